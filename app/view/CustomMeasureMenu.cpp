// The menus of the user-defined measurement types: the Measurements submenu and the toolbar's
// drop-down, rebuilt from the type list each time they open.
#include "app/core/CommandIds.h"
#include "app/core/LayerSet.h"
#include "app/core/MeasureToolState.h"
#include "app/measure/settings/Definitions.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewLayers.h"
#include "app/view/ViewModules.h"
#include "platform/lokyra/Lokyra.h"

#include <QAction>
#include <QMenu>

void UpdateCustomMeasureMenu(QMenu* menu, const CScopeView* view, bool markArmed) {
  if (!menu) return;
  if (!measureTypeList || measureTypeList->empty()) {
    while (menu->actions().size() > 1) delete menu->actions().last();
    QAction* none = menu->actions().isEmpty() ? menu->addAction(QString()) : menu->actions().first();
    none->setText(LoText("ids_none"));
    none->setData(0u);  // no command: nothing turns it on again
    none->setCheckable(false);
    none->setEnabled(false);
    return;
  }
  menu->clear();
  const core::LayerSet* layers = view ? modules::Layers(view) : nullptr;
  const bool enabled = layers && layers->HasCurrentLayer();
  const bool marking = markArmed && view && view->ToolMode() == 2 && g_currentToolKind == kCustomMeasureType;
  const CustomMeasureTool& armed = TheCustomMeasureTool();
  uint32_t id = cmd::kCustomMeasureFirst;
  // The views take commands for the first 30 types.
  for (const MeasureTypeDefinition& type : *measureTypeList) {
    if (id > cmd::kCustomMeasureLast) break;
    QAction* a = menu->addAction(QString::fromStdU16String(type.name).replace('&', "&&"));
    a->setData(id);
    a->setObjectName(QString("cmd_%1").arg(id++));
    a->setEnabled(enabled);
    const bool checked = enabled && marking && armed.index >= 0 && armed.key == type.guid;
    a->setCheckable(checked);
    a->setChecked(checked);
  }
}
