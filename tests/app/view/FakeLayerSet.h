// The measurement module's layer sets in a test: every document's set answers with the counts,
// name and calibration given here, records what it was asked to draw, and serialises by filling
// the buffer with a mark. In force while installed (until Uninstall or its end); a set made
// meanwhile answers "none" once its fake is gone.
#pragma once

#include <QColor>
#include <QPainter>
#include <QString>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/LayerSet.h"
#include "app/view/ViewEnv.h"
#include "tests/app/ScopedService.h"

class FakeLayerSet : public core::MeasurementLayers {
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
  mutable std::vector<std::pair<uint64_t, bool>> serialized;  // size, with objects
  int dialogs = 0;
  bool dialogAnswer = true;
  int cancels = 0;  // objects being drawn given up
  core::MeasurementRecord record;

  void Install() {
    if (!scope_) scope_.emplace(*this);
  }
  void Uninstall() { scope_.reset(); }

  std::unique_ptr<core::LayerSet> CreateLayerSet(core::ImageDocument&) override { return std::make_unique<Set>(); }

 private:
  class Set : public core::LayerSet {
   public:
    int ObjectCount() const override { return F() ? F()->objects : 0; }
    int LayerCount() const override { return F() ? F()->layers : 0; }
    QString Name() const override { return F() ? F()->name : QString(); }
    double Resolution() const override { return F() ? F()->calibration : 0; }
    void SetZoom(int32_t num, int32_t den) override {
      if (F()) F()->zooms.emplace_back(num, den);
    }
    void DrawForExport(QPainter& painter, int labelSize, int weight) override {
      if (!F()) return;
      F()->drawn.push_back({labelSize, weight});
      F()->paint(painter);
    }
    void CancelCreation() override {
      if (F()) ++F()->cancels;
    }
    uint64_t SerializedSize() const override { return F() ? F()->size : 0; }
    bool Serialize(uint8_t* buffer, uint64_t n, bool withObjects) const override {
      const FakeLayerSet* f = F();
      if (!f) return false;
      f->serialized.emplace_back(n, withObjects);
      std::memset(buffer, f->fill, size_t(n));
      return !f->failSerialize;
    }
    bool ExportOptionsDialog(QWidget*, int, core::ExportOptions& options) override {
      if (!F()) return true;
      ++F()->dialogs;
      options.labelSize += 1;  // the user's change
      return F()->dialogAnswer;
    }
    core::MeasurementRecord CollectMeasurementData() const override {
      return F() ? F()->record : core::MeasurementRecord{};
    }

   private:
    // The fake in force, as the set finds it when it is asked.
    static FakeLayerSet* F() {
      core::ModuleRegistry* r = EnvRegistry();
      return r ? dynamic_cast<FakeLayerSet*>(r->Service<core::MeasurementLayers>()) : nullptr;
    }
  };

  std::optional<ScopedService<core::MeasurementLayers>> scope_;
};
