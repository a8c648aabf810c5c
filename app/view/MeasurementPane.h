// The Measurement pane: the measurement list of the current image beside a vertical toolbar of
// exports (spreadsheet, CSV, HTML), the CSV log of deleted measurements, the switch that shows
// the members of user-defined objects, and the measurement list options.
#pragma once

#include <QWidget>

#include <cstdint>

class CMeasureList;
class QToolBar;
namespace core {
class ModuleRegistry;
}

constexpr uint32_t kExportSpreadsheetCommand = 31565;
constexpr uint32_t kExportCsvCommand = 31566;
constexpr uint32_t kExportHtmlCommand = 30327;
constexpr uint32_t kToggleLoggingCommand = 31567;
constexpr uint32_t kToggleShowSubobjCommand = 31584;
constexpr uint32_t kMeasureOptionsCommand = 30338;
constexpr uint32_t kHideColumnCommand = 31575;
constexpr uint32_t kSelectColumnsCommand = 31576;
constexpr uint32_t kSavePresetCommand = 31598;
constexpr uint32_t kManagePresetsCommand = 31599;
constexpr uint32_t kFirstPresetCommand = 31600;

class CMeasurementPane : public QWidget {
 public:
  explicit CMeasurementPane(QWidget* parent);
  CMeasureList* List() const { return list_; }
  QToolBar* ToolBar() const { return toolbar_; }
  bool RunCommand(uint32_t id);
  void UpdateToolBar();
  // The logging switch's save dialog (the object "FileDialog"): the chosen path or empty.
  QString AskLogPath();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void AdjustLayout();
  QToolBar* toolbar_;
  CMeasureList* list_;
};

// The start-up list's entry: the pane of dock 541 and its commands.
void RegisterMeasurementPane(core::ModuleRegistry& registry);
