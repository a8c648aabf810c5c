// A layer set on a window of its own with a recording of every change it sends, and a plain
// shape of the root's kind for the root's defaults.
#pragma once

#include "MeasureFixture.h"

#include "app/measure/layers/Layers.h"
#include "app/measure/objects/NamePrefixes.h"
#include "app/measure/objects/ObjectRecord.h"
#include "app/measure/objects/Point.h"
#include "app/measure/objects/PropertyRows.h"

#include <QWidget>

#include <memory>
#include <vector>

// The root's behaviour under a measurement type of the test's choice.
class PlainShape : public Mobj {
 public:
  explicit PlainShape(int type = MT_NONE, MRect r = {}) : Mobj(3, r), type_(type) {}
  int GetMeasureType() const override { return type_; }
  void Draw(QPainter& painter, bool output) override { DrawLabel(painter, output); }
  int GetLabelAnchor(QPoint& out) const override { return out = QPoint(rect.left, rect.top), kLabelBelowRight; }
  bool HasValueItems() const override { return true; }
  // Values of label items 2 (length) and 9 (area) when their bits are set.
  bool BuildLabelItems(QString& out) override {
    if (labelMix & (1u << 2)) AppendLabelLine(out, "5", "ids_sheet5");
    if (labelMix & (1u << 9)) AppendLabelLine(out, "7", "ids_sheet4");
    return !out.isEmpty();
  }

 private:
  int type_;
};

class LayerTest : public MeasureTest, public MeasureChangeListener, public LayerSetOwner {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    MIN_HIT_DISTANCE = 3.2;
    HANDLE_HALF_SIZE = 3;
    ResetNamePrefixesForTest();
    AddMeasureChangeListener(this);
    view_ = std::make_unique<QWidget>();
    set_ = std::make_unique<CLayerSet>(view_.get(), this);
    set_->imageRect = MRect{0, 0, 100, 100};
    codes_.clear();
  }
  void TearDown() override {
    set_.reset();
    RemoveMeasureChangeListener(this);
    MeasureTest::TearDown();
  }
  void OnMeasureChanged(CLayerSet* set, int code, void* extra) override {
    (void)extra;
    if (set == set_.get()) codes_.push_back(code);
  }
  void MeasurementsChanged() override { ++callbacks_; }
  Point* AddPoint(CLayer* layer, int x, int y) {
    return static_cast<Point*>(layer->AppendObject(std::make_unique<Point>(QPoint(x, y))));
  }
  int Count(int code) const { return int(std::count(codes_.begin(), codes_.end(), code)); }

  std::unique_ptr<QWidget> view_;
  std::unique_ptr<CLayerSet> set_;
  std::vector<int> codes_;
  int callbacks_ = 0;
};
