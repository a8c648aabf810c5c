// A layer set of the tests in the measurement module's place: its counts, name and calibration,
// what it was asked to draw, and a serialiser that fills the buffer with a mark. In force while
// installed (until Uninstall or its end).
#pragma once

#include <QColor>
#include <QPainter>
#include <QString>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/MeasurementServices.h"
#include "tests/app/ScopedService.h"

class FakeLayerSet : public core::LayerSetExport {
 public:
  int objects = 0, layers = 0;
  QString name;
  double calibration = 0;
  uint64_t size = 300;
  uint8_t fill = 0x5A;
  bool failSerialize = false;
  // What the drawing paints; one red pixel at (1, 1) stands for the objects.
  std::function<void(QPainter&)> paint = [](QPainter& p) { p.fillRect(QRect(1, 1, 1, 1), QColor(255, 0, 0)); };
  std::vector<std::pair<int32_t, int32_t>> zooms;
  std::vector<core::ExportOptions> drawn;
  std::vector<std::pair<uint64_t, bool>> serialized;  // size, with objects
  int dialogs = 0;
  bool dialogAnswer = true;
  core::MeasurementRecord record;

  void Install() {
    if (!scope_) scope_.emplace(*this);
  }
  void Uninstall() { scope_.reset(); }

  int ObjectCount(core::DocumentKey) override { return objects; }
  int LayerCount(core::DocumentKey) override { return layers; }
  QString Name(core::DocumentKey) override { return name; }
  double Calibration(core::DocumentKey) override { return calibration; }
  void SetZoom(core::DocumentKey, int32_t num, int32_t den) override { zooms.emplace_back(num, den); }
  void DrawForExport(core::DocumentKey, QPainter& painter, int labelSize, int weight) override {
    drawn.push_back({labelSize, weight});
    paint(painter);
  }
  uint64_t SerializedSize(core::DocumentKey) override { return size; }
  bool Serialize(core::DocumentKey, uint8_t* buffer, uint64_t n, bool withObjects) override {
    serialized.emplace_back(n, withObjects);
    std::memset(buffer, fill, size_t(n));
    return !failSerialize;
  }
  bool ExportOptionsDialog(core::DocumentKey, QWidget*, int, core::ExportOptions& options) override {
    ++dialogs;
    options.labelSize += 1;  // the user's change
    return dialogAnswer;
  }
  core::MeasurementRecord CollectMeasurementData(core::DocumentKey) override { return record; }

 private:
  std::optional<ScopedService<core::LayerSetExport>> scope_;
};
