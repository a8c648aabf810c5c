// A layer set on a window of its own with a recording of every change it sends, and a plain
// shape of the root's kind for the root's defaults.
#pragma once

#include "MeasureFixture.h"

#include "app/measure/layers/Layers.h"
#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/objects/NamePrefixes.h"
#include "app/measure/objects/ObjectRecord.h"
#include "app/measure/objects/Point.h"
#include "app/measure/objects/PropertyRows.h"
#include "platform/lokyra/Lokyra.h"

#include <QWidget>

#include <algorithm>
#include <cstring>
#include <functional>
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
  // A block of the first layer holding a point, the object `make` adds, a point and a group of
  // the two points, with the 4 bytes at `field`(object, record size) of the object's record set
  // to `value`, read into a new set: the points and their group load, the object only when
  // `loads`; a dropped record is told once with "ids_errorfile".
  void ExpectOnlyTheRecordDropped(const std::function<Mobj*()>& make,
                                  const std::function<size_t(const Mobj&, size_t)>& field, int32_t value, bool loads) {
    CLayer* layer = set_->GetLayer(0);
    ASSERT_TRUE(layer);
    while (!layer->Objects().empty()) layer->RemoveObject(layer->Objects().front().get());
    Point* first = AddPoint(layer, 5, 5);
    Mobj* object = make();
    ASSERT_TRUE(object);
    Point* last = AddPoint(layer, 9, 9);
    CMobjGroup g;
    g.members = {first, last};
    layer->Groups().push_back(g);
    const std::vector<uint8_t> record = SerializeMobj(*object);
    std::vector<uint8_t> block = WriteBlock(*set_, true);
    auto at = std::search(block.begin(), block.end(), record.begin(), record.end());
    ASSERT_NE(at, block.end());
    std::memcpy(&*(at + std::ptrdiff_t(field(*object, record.size()))), &value, 4);
    SealBlock(block.data(), block.size(), kBlockVersion);

    CLayerSet other(nullptr, nullptr);
    prompter_.shown.clear();
    ASSERT_TRUE(ReadBlock(other, block.data(), block.size()));
    ASSERT_EQ(prompter_.shown.size(), loads ? 0u : 1u);
    if (!loads) {
      EXPECT_EQ(prompter_.shown[0].text, LoText("ids_errorfile"));
    }
    ASSERT_EQ(other.LayerCount(), 1);
    const CLayer* l = other.GetLayer(0);
    ASSERT_EQ(l->Objects().size(), loads ? 3u : 2u);
    EXPECT_EQ(l->Objects().front()->rect, first->rect);
    EXPECT_EQ(l->Objects().back()->rect, last->rect);
    ASSERT_EQ(l->Groups().size(), 1u);
    EXPECT_EQ(l->Groups()[0].members, (std::vector<Mobj*>{l->Objects().front().get(), l->Objects().back().get()}));
  }

  std::unique_ptr<QWidget> view_;
  std::unique_ptr<CLayerSet> set_;
  std::vector<int> codes_;
  int callbacks_ = 0;
};
