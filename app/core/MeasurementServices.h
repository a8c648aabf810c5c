// What the windows take from the measurement module: an image's layer set as the export, the
// saved files and the reports take it, and the module's panes, dialogs and settings. Services of
// the module registry; without them nothing is drawn over an exported image, no measurement
// block is stored and the pane commands stay disabled. Every call has a default that does
// nothing and answers "none" (a dialog keeps the values it was given).
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "app/core/DocumentKey.h"

class QDockWidget;
class QObject;
class QPainter;
class QWidget;

namespace core {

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
  std::vector<QStringList> rows;
};

// The measurement layer set of an image.
class LayerSetExport {
 public:
  virtual ~LayerSetExport() = default;
  // Objects over all layers, layers, the set's name and calibration (pixels per metre).
  virtual int ObjectCount(DocumentKey document) { return (void)document, 0; }
  virtual int LayerCount(DocumentKey document) { return (void)document, 0; }
  virtual QString Name(DocumentKey document) { return (void)document, QString(); }
  virtual double Calibration(DocumentKey document) { return (void)document, 0.0; }
  // The set's drawing zoom (its change mark set).
  virtual void SetZoom(DocumentKey document, int32_t num, int32_t den) { (void)document, (void)num, (void)den; }
  // Draws all visible layers with the export switch on.
  virtual void DrawForExport(DocumentKey document, QPainter& painter, int labelSize, int weight) {
    (void)document, (void)painter, (void)labelSize, (void)weight;
  }
  // Bytes the serialised set takes with its objects; serialises into exactly `size` bytes.
  virtual uint64_t SerializedSize(DocumentKey document) { return (void)document, 0; }
  virtual bool Serialize(DocumentKey document, uint8_t* buffer, uint64_t size, bool withObjects) {
    return (void)document, (void)buffer, (void)size, (void)withObjects, false;
  }
  // The export options dialog over `parent`, starting from the given values; false after Cancel.
  // Without a dialog the values stay as they are.
  virtual bool ExportOptionsDialog(DocumentKey document, QWidget* parent, int imageHeight, ExportOptions& options) {
    return (void)document, (void)parent, (void)imageHeight, (void)options, true;
  }
  // The set's measurement results for a report.
  virtual MeasurementRecord CollectMeasurementData(DocumentKey document) { return (void)document, MeasurementRecord{}; }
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
  virtual void MeasurementEvent(DocumentKey document, int type) { (void)document, (void)type; }
};

}  // namespace core
