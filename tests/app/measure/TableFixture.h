// Layers of plain shapes for the measurement table, statistics, exports and the list: discs of
// a chosen radius, lines, texts and user-defined groups, with the factory column layout.
#pragma once

#include "LayerFixture.h"

#include "app/measure/list/MeasureRows.h"
#include "app/measure/list/MeasureTable.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/shapes/AngleObject.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "app/measure/shapes/TextObject.h"

#include <cmath>
#include <string>

// A circle's answers without the circle's geometry: radius, area and perimeter of kind 10.
class Disc : public PlainShape {
 public:
  explicit Disc(double radius) : PlainShape(MT_CIRCLE1), radius_(radius) { complete = true; }
  int GetShapeKind() const override { return 10; }
  bool GetRadius(double& v) const override { return v = radius_ / PixelsPerUnit(), true; }
  bool GetArea(double& v) const override { return v = M_PI * radius_ * radius_, true; }

 private:
  double radius_;
};

class TableTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    SetFactoryListLayout(measureListLayout);
    ResolveListLayoutHeaders();
    layer_ = set_->AddLayer(nullptr);
  }
  void TearDown() override {
    measureDefaults.ShowSubobj = true;
    SetFactoryListLayout(measureListLayout);
    LayerTest::TearDown();
  }
  template <class T>
  T* Add(std::unique_ptr<T> o, CLayer* layer = nullptr) {
    o->complete = true;
    return static_cast<T*>((layer ? layer : layer_)->AppendObject(std::move(o)));
  }
  Disc* AddDisc(double radius, CLayer* layer = nullptr) { return Add(std::make_unique<Disc>(radius), layer); }
  Rect* AddLine(QPoint a, QPoint b, CLayer* layer = nullptr) {
    auto r = std::make_unique<Rect>(kLine, a);
    r->rect = MRect{a.x(), a.y(), b.x(), b.y()};
    return Add(std::move(r), layer);
  }
  Angle* AddRightAngle() {
    auto a = std::make_unique<Angle>(QPoint(10, 0), Angle::kThreePoint);
    a->points[0] = {10, 0}, a->points[1] = {0, 0}, a->points[2] = {0, 10}, a->pointCount = 3;
    return Add(std::move(a));
  }
  // A group of a user-defined type over the objects, listed unless `shown` is false.
  CMobjGroup& Group(std::vector<Mobj*> members, bool shown = true, const std::u16string& name = u"Pair") {
    CMobjGroup g;
    g.combinationKey = &typeKey_;
    g.showLabel = shown;
    g.members = std::move(members);
    g.name = name;
    layer_->Groups().push_back(g);
    return layer_->Groups().back();
  }
  void EnableStatistics() {
    measureDefaults.StaCount = measureDefaults.StaMean = measureDefaults.StaPopulation = true;
    measureDefaults.StaMin = measureDefaults.StaMax = measureDefaults.StaSample = true;
    EnsureBuiltinRowTypes();
  }
  // The statistic row of that name key in a table of the set.
  static const MeasureTableRow* StatisticRow(const CMeasureTable& t, const char* key) {
    for (const MeasureTableRow& r : t.rows)
      if (QString::fromStdU16String(t.Cell(r, 1)) == LoText(key)) return &r;
    return nullptr;
  }
  CMeasureTable Table() {
    CMeasureTable t;
    BuildMeasureTable(*set_, t);
    return t;
  }
  static std::u16string Column(const CMeasureTable& t, int slot, const char* sep = ",") {
    std::u16string out;
    for (const MeasureTableRow& r : t.rows) {
      if (!out.empty()) out += QString(sep).toStdU16String();
      out += t.Cell(r, slot);
    }
    return out;
  }

  std::string typeKey_ = "99999999-8888-4777-8666-555555555555";
  CLayer* layer_ = nullptr;
};
