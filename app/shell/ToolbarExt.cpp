/*
 * Fills toolbars from resources and finds their localised texts and tips. LoadLocalizedToolBar
 * first registers its table in the shared text map, then builds the buttons, whose tips ToolBarTip
 * looks up in that map. The map lasts for the whole run, so texts registered for one toolbar also
 * serve later ones.
 */
#include "app/shell/ToolbarExt.h"

#include "app/widgets/Resources.h"
#include "platform/lokyra/Lokyra.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>

#include <map>

namespace {
std::map<uint32_t, QString>& TextMap() {
  static std::map<uint32_t, QString> m;
  return m;
}
}  // namespace

std::optional<QString> CommandText(uint32_t id) {
  auto it = TextMap().find(id);
  if (it == TextMap().end()) return std::nullopt;
  return it->second;
}

void RegisterCommandText(uint32_t id, const QString& text) {
  // emplace leaves an existing entry alone, so the first text for an id wins.
  if (!text.isEmpty()) TextMap().emplace(id, text);
}

void ClearCommandTexts() { TextMap().clear(); }

bool LoadLocalizedToolBar(QToolBar* toolbar, int resourceId, bool locked, const CommandTextKey* table) {
  // Must precede the button loop, which reads these texts for its tips. They stay registered even
  // if the resource is not found.
  for (const CommandTextKey* r = table; r && r->id != 0; ++r) RegisterCommandText(r->id, LoText(r->key));
  toolbar->setProperty("permanent", locked);
  toolbar->setProperty("locked", locked);
  const ToolBarResource* res = FindToolBarResource(resourceId);
  if (!res) return false;
  // The id ~0u ends the button list; id 0 is a separator.
  for (const ToolBarButton* b = res->buttons; b->id != ~0u; ++b) {
    if (b->id == 0) {
      toolbar->addSeparator();
      continue;
    }
    QAction* a = toolbar->addAction(LoText(b->key));
    a->setData(b->id);
    a->setObjectName(QString("cmd_%1").arg(b->id));
    a->setToolTip(ToolBarTip(b->id, locked, a->text()).value_or(a->text()));
  }
  return true;
}

// For example, "&Open...\tCtrl+O" loses the ampersand, is cut at the tab to "Open..." and ends as
// "Open".
std::optional<QString> ToolBarTip(uint32_t id, bool locked, const QString& buttonText) {
  if (auto t = CommandText(id)) return t;
  if (locked || buttonText.isEmpty()) return std::nullopt;
  QString tip = buttonText;
  tip.remove('&');
  if (qsizetype tab = tip.indexOf('\t'); tab >= 0) tip.truncate(tab);
  tip.remove(QLatin1String("..."));
  return tip;
}

void LocalizePaneContextMenu(QMenu* menu) {
  QList<QAction*> items = menu->actions();
  if (items.size() > 2) {
    // Removed before relabelling and in every language, so that positions 0..3 line up with the
    // four keys below.
    menu->removeAction(items[2]);
    items.removeAt(2);
  }
  const LokyraLanguage* cur = lokyra_current();
  if (cur && cur->code && std::u16string_view(cur->code) == u"en") return;
  const char* keys[] = {"ids_panefloating", "ids_panedocking", "ids_paneautohide", "ids_panehide"};
  for (int i = 0; i < 4 && i < items.size(); ++i) {
    const QString t = LoText(keys[i]);
    // An entry without a translation keeps its present text.
    if (!t.isEmpty()) items[i]->setText(t);
  }
}
