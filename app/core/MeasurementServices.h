// What the windows take from the measurement module besides each image's layer set
// (app/core/LayerSet.h): its panes, dialogs and settings, and the records and option values
// the export and the reports pass around. A service of the module registry; without it the pane
// commands stay disabled. Every call has a default that does nothing and answers "none" (a
// dialog keeps the values it was given).
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

class QDockWidget;
class QObject;

namespace core {

class ImageDocument;
struct MagnificationTable;

// Label size and line weight of burnt-in measurement labels (or mark size and weight of the
// manual-count marks).
struct ExportOptions {
  int labelSize = 0;
  int weight = 1;
};

// One record of an image's measurement results as the reports take it.
struct MeasurementRecord {
  QString title;
  // One a measurement: the texts of the measurement list's columns by position (0..127).
  std::vector<QStringList> rows;
  // The layer set has a resolution and the current length unit a ratio.
  bool calibrated = false;
};

// The measurement panes, the measurement sheet and the module's settings.
class MeasurementPanes {
 public:
  virtual ~MeasurementPanes() = default;
  // The docking pane a toggle command shows (layer, measurement, measurement sheet); null: none.
  virtual QDockWidget* Pane(uint32_t command) { return (void)command, nullptr; }
  // The measurement options sheet at page 0 (measurement), 1 (length units) or 2 (angle units).
  virtual void OpenSettings(int page) { (void)page; }
  // The magnification dialog on a copy of the table; true on OK (the copy then holds the edit).
  virtual bool EditMagnifications(MagnificationTable& table) { return (void)table, false; }
  // The measurement cursor's style (0..3) as the options page shows and stores it; false: the
  // module keeps none.
  virtual bool CursorStyle(int& style) { return (void)style, false; }
  virtual void SetCursorStyle(int style) { (void)style; }
  // The decimals (0..6) measured values are shown with; the count results share them.
  virtual int Decimals() { return 2; }
  // The measurement tool window (it takes the tool reset message); null: none.
  virtual QObject* ToolWindow() { return nullptr; }
  // Forgets the active measurement object; true when there was one.
  virtual bool ForgetActiveObject() { return false; }
  virtual void RefillLayerList() {}
  virtual void ReloadMeasurementList() {}
  // The property list refreshes only while it is visible.
  virtual void RefreshPropertyList() {}
  // The measurement sheet window while it exists.
  virtual QObject* MeasurementSheet() { return nullptr; }
  // A measurement change event for an image's layer set.
  virtual void MeasurementEvent(ImageDocument& document, int type) { (void)document, (void)type; }
  // The measurement list's columns a report takes (position 0, and the shown columns in use), in
  // list order: each one's position in a record's rows and its header. Empty: none.
  virtual std::vector<std::pair<int, QString>> ReportColumns() const { return {}; }
};

}  // namespace core
