/*
 * Runs the Measurement pane, a vertical toolbar beside the measurement list. The command table
 * pairs command ids with an update function that fills in the button state and a run function that
 * does the work. A toolbar click takes the id from the action's data to RunCommand, which runs the
 * row and then refreshes the toolbar. The handlers work on the current layer set and on the global
 * measurement defaults, so the pane itself holds just its two child widgets.
 */
#include "app/view/MeasurementPane.h"

#include "app/core/CommandIds.h"
#include "app/core/Dpi.h"
#include "app/widgets/FileDialogs.h"
#include "app/core/MeasurementServices.h"
#include "app/core/ModuleRegistry.h"
#include "app/measure/list/MeasureExports.h"
#include "app/measure/list/MeasureLog.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/shell/ToolbarExt.h"
#include "app/view/MeasureList.h"
#include "app/view/PaneCommands.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/registry/Registry.h"

#include <QFileDialog>
#include <QPainter>
#include <QToolBar>

namespace {

constexpr int kMeasurementToolBarResource = 308;
constexpr int kShowSubobjChange = 28;

// Tooltip text keys by command id; the row with id 0 ends the table.
const CommandTextKey kMeasurementPaneTips[] = {{kExportSpreadsheetCommand, "ids_exportspreadsheet"},
                                               {kExportCsvCommand, "ids_exportcsv"},
                                               {kExportHtmlCommand, "ids_toolbarhtml"},
                                               {kToggleLoggingCommand, "ids_csvplus"},
                                               {kToggleShowSubobjCommand, "ids_showsub"},
                                               {kMeasureOptionsCommand, "ids_settings"},
                                               {0, nullptr}};

// No current layer set counts as having no objects, which disables the three exports.
bool PaneSetHasObjects() {
  const CLayerSet* set = CurrentLayerSet();
  return set && set->CountObjects() > 0;
}

bool PaneUpdateExport(CMeasurementPane&, uint32_t, core::CommandState& s) {
  s.enabled = PaneSetHasObjects();
  return true;
}

// Exports the current layer alone, whereas the CSV and HTML commands hand over the whole set. The
// button is enabled when the set has objects, so the current layer can still be empty here, and
// then nothing is exported.
bool PaneRunSpreadsheet(CMeasurementPane& p, uint32_t) {
  CLayerSet* set = CurrentLayerSet();
  CLayer* layer = set ? set->CurrentLayer() : nullptr;
  if (!layer || layer->Objects().empty()) return true;
  CMeasureTable table;
  AppendTableRows(*layer, table);
  table.calibrated = IsSetCalibrated(*set);
  ExportTablesToSpreadsheet({&table}, &p);
  return true;
}

bool PaneRunCsv(CMeasurementPane& p, uint32_t) {
  if (CLayerSet* set = CurrentLayerSet()) ExportMeasurementCsv(*set, &p);
  return true;
}

bool PaneRunHtml(CMeasurementPane&, uint32_t) {
  if (CLayerSet* set = CurrentLayerSet()) ExportMeasurementHtml(*set);
  return true;
}

bool PaneUpdateLogging(CMeasurementPane&, uint32_t, core::CommandState& s) {
  s.checked = MeasureLoggingOn();
  return true;
}

// One command both starts and stops the log. Stopping asks nothing, and a cancelled dialog gives
// an empty path and leaves logging off.
bool PaneRunLogging(CMeasurementPane& p, uint32_t) {
  if (MeasureLoggingOn()) {
    StopMeasureLog();
    return true;
  }
  const QString path = p.AskLogPath();
  if (!path.isEmpty()) StartMeasureLog(path);
  return true;
}

bool PaneUpdateShowSubobj(CMeasurementPane&, uint32_t, core::CommandState& s) {
  s.checked = measureDefaults.ShowSubobj;
  return true;
}

// The switch is flipped in memory first and then written to the store when that is available, so
// it works for the session even without a store.
bool PaneRunShowSubobj(CMeasurementPane& p, uint32_t) {
  measureDefaults.ShowSubobj = !measureDefaults.ShowSubobj;
  if (reg::Registry* store = MeasureStore(); store && MeasureKeyOpen())
    store->Set(reg::Scope::User, MeasureKeyPath(), "ShowSubobj", reg::Value::Dword(measureDefaults.ShowSubobj ? 1 : 0));
  const CLayerSet* set = CurrentLayerSet();
  // A missing set counts as not loading, so the list is still reloaded. During loading or in
  // astronomy mode the new value is kept but neither the list nor the hook is told.
  if (!(set && set->loading) && !Env().astronomy) {
    p.List()->Reload();
    CallMeasureChangeHook(kShowSubobjChange, nullptr, nullptr);
  }
  return true;
}

bool PaneRunOptions(CMeasurementPane&, uint32_t) {
  // The measurement options sheet at its list page, when the module that shows it is there.
  if (core::MeasurementPanes* panes = EnvService<core::MeasurementPanes>()) panes->OpenSettings(3);
  return true;
}

constexpr core::CommandRow<CMeasurementPane> kMeasurementPaneRows[] = {
    {kExportSpreadsheetCommand, nullptr, PaneUpdateExport, PaneRunSpreadsheet},
    {kExportCsvCommand, nullptr, PaneUpdateExport, PaneRunCsv},
    {kExportHtmlCommand, nullptr, PaneUpdateExport, PaneRunHtml},
    {kToggleLoggingCommand, nullptr, PaneUpdateLogging, PaneRunLogging},
    {kToggleShowSubobjCommand, nullptr, PaneUpdateShowSubobj, PaneRunShowSubobj},
    {kMeasureOptionsCommand, nullptr, nullptr, PaneRunOptions},
};

}  // namespace

CMeasurementPane::CMeasurementPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QString("pane_%1_body").arg(cmd::kMeasurementSheetPane));
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("2");
  toolbar_->setOrientation(Qt::Vertical);
  toolbar_->setIconSize(QSize(16, 16));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  LoadLocalizedToolBar(toolbar_, kMeasurementToolBarResource, true, kMeasurementPaneTips);
  // These two commands report a checked state, which a QAction shows only once it is checkable, so
  // this precedes the first UpdateToolBar.
  for (QAction* a : toolbar_->actions())
    if (a->data().toUInt() == kToggleLoggingCommand || a->data().toUInt() == kToggleShowSubobjCommand) a->setCheckable(true);
  // The toolbar's commands stay within the pane.
  connect(toolbar_, &QToolBar::actionTriggered, this, [this](QAction* a) {
    if (const uint32_t id = a->data().toUInt()) RunCommand(id);
  });
  list_ = new CMeasureList(this);
  setMinimumSize(ScaleDpi(300) / 2, 120);
  // Both children must exist by now, since AdjustLayout uses them without a check.
  AdjustLayout();
  UpdateToolBar();
}

// The refresh follows the command because a run may flip the logging or sub-object switch that the
// buttons show.
bool CMeasurementPane::RunCommand(uint32_t id) {
  const bool ran = RunPaneCommand(*this, id);
  UpdateToolBar();
  return ran;
}

void CMeasurementPane::UpdateToolBar() { UpdatePaneToolBar(*this, toolbar_); }

QString CMeasurementPane::AskLogPath() {
  // Appended to, so choosing an existing file asks nothing.
  QFileDialog dialog(this);
  dialog.setObjectName("FileDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without an extension gets one, so "run1" becomes "run1.csv".
  dialog.setDefaultSuffix("csv");
  dialog.setNameFilters(FilterToNameFilters(QStringLiteral("CSV Files|*.csv|") + LoText("ids_allfiles") + "|*.*||"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

void CMeasurementPane::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  AdjustLayout();
}

// Leaves a one-pixel border around the list for paintEvent. With a bar 30 wide in a pane of 300 by
// 200, the list starts at (31, 1) and measures 268 by 198. The max calls keep the size from going
// negative when the pane is smaller than the bar.
void CMeasurementPane::AdjustLayout() {
  const int bar = toolbar_->sizeHint().width();
  toolbar_->setGeometry(0, 0, bar, height());
  list_->setGeometry(bar + 1, 1, std::max(0, width() - bar - 2), std::max(0, height() - 2));
}

void CMeasurementPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Dark));
  // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and height, so
  // moving just the top left corner out puts the frame around all four sides of the list.
  painter.drawRect(list_->geometry().adjusted(-1, -1, 0, 0));
}

void RegisterMeasurementPane(core::ModuleRegistry& registry) {
  registry.AddCommands<CMeasurementPane>(kMeasurementPaneRows);
  registry.AddPane({cmd::kMeasurementSheetPane, "ids_sheet",
                    [](core::AppContext&, QWidget* parent) -> QWidget* { return new CMeasurementPane(parent); }});
}
