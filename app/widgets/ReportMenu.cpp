#include "app/widgets/ReportMenu.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include "app/core/CommandIds.h"
#include "app/core/UserDataPath.h"
#include "platform/lokyra/Lokyra.h"

QStringList ReportTemplateNames() {
  QStringList list;
  std::filesystem::path folder;
  if (!GetUserDataPath(folder, nullptr)) return list;
  const QDir dir(QString::fromStdString(folder.string()));
  // Hidden files are left out (QDir::Hidden not set); folders and links to folders too.
  for (const char* pattern : {"*.docx", "*.xlsx"})
    for (const QFileInfo& f : dir.entryInfoList({pattern}, QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted))
      list.append(f.fileName());
  return list;
}

void FillReportMenu(QMenu* menu, bool enabled) {
  if (!menu) return;
  const QStringList names = ReportTemplateNames();
  if (names.isEmpty()) {
    while (menu->actions().size() > 1) delete menu->actions().last();
    QAction* none = menu->actions().isEmpty() ? menu->addAction(QString()) : menu->actions().first();
    none->setText(LoText("ids_none"));
    none->setData(0u);  // no command: nothing turns it on again
    none->setEnabled(false);
    return;
  }
  menu->clear();
  uint32_t id = cmd::kReportTemplateFirst;
  for (QString name : names) {
    QAction* a = menu->addAction(name.replace('&', "&&"));
    // The windows take the report commands up to the 32nd template; those after it have none.
    if (id <= cmd::kReportTemplateLast) {
      a->setData(id);
      a->setObjectName(QString("cmd_%1").arg(id++));
    } else {
      a->setData(0u);
    }
    a->setEnabled(enabled);
  }
}
