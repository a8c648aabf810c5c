/*
 * Serves the measurement dialogs to the other windows through core::MeasurementPanes. Dialogs open
 * over the active window, while the report columns and decimals are read from the shared
 * measureListLayout and measureDefaults at each call, so nothing is cached here.
 * RegisterMeasureDialogs puts one instance into the registry.
 */
#include "app/shell/MeasureDialogs.h"

#include "app/core/ModuleRegistry.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/tools/MeasureTools.h"
#include "app/view/MeasureSheet.h"
#include "app/shell/MagDlg.h"
#include "app/view/PropertyPane.h"

#include "platform/ui/Message.h"

#include <QApplication>

#include <memory>

namespace {

// The measurement tools' window as the panes' reset reaches it: message 4105 leaves the tool.
class MeasureToolResetWindow : public QObject, public ui::MessageTarget {
 public:
  MeasureToolResetWindow() {
    OnMessage(4105, [](ui::MessageEvent&) -> LRESULT {
      LeaveCurrentMeasureTool();
      return 0;
    });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
};

}  // namespace

QObject* MeasureDialogsService::ToolWindow() {
  // Made at the first request and owned by the service; callers get the same object each time and
  // must not delete it.
  if (!toolWindow_) toolWindow_ = std::make_unique<MeasureToolResetWindow>();
  return toolWindow_.get();
}

void MeasureDialogsService::OpenSettings(int page) { OpenMeasurementSettings(page, QApplication::activeWindow()); }

bool MeasureDialogsService::EditMagnifications(core::MagnificationTable& table) {
  CMagDlg dlg(table, QApplication::activeWindow());
  if (dlg.exec() != QDialog::Accepted) return false;
  // The caller's table is assigned only after OK.
  table = dlg.Entries();
  return true;
}

void MeasureDialogsService::RefreshPropertyList() { RefreshPropertyPanes(); }

std::vector<std::pair<int, QString>> MeasureDialogsService::ReportColumns() const {
  std::vector<std::pair<int, QString>> columns;
  for (int k = 0; k < kListPositions; ++k) {
    const ListColumnRef& c = measureListLayout.columns[k];
    // Position 0 is reported even when hidden or without an id; later ones must be in use and
    // visible. With position 1 hidden the pairs run 0, 2.
    const bool inUse = k == 0 || c.id != 0 || c.IsUser();
    if (inUse && (k == 0 || measureListLayout.visible[k] != 0))
      columns.push_back({k, QString::fromStdU16String(measureListLayout.headers[size_t(k)])});
  }
  return columns;
}
int MeasureDialogsService::Decimals() { return measureDefaults.Decimal; }

void RegisterMeasureDialogs(core::ModuleRegistry& registry) {
  registry.Provide<core::MeasurementPanes>(std::make_shared<MeasureDialogsService>());
}
