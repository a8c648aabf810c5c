// The mixed scene of the measurement benchmarks: objects cycling through every class (points,
// lines, rectangles, ellipses, polygons, curves, angles, circles, arcs, annuli, two-line
// constructions, scale bars and texts), each made as its tool makes it.
#pragma once

#include "app/measure/layers/Layers.h"
#include "app/measure/objects/Point.h"
#include "app/measure/settings/MeasureText.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "app/measure/tools/ToolObjects.h"

#include <memory>
#include <random>

namespace bench {

// One object of a class at `at`: made as its tool makes it, from clicks around the point, until
// it takes no more; polygons, scale bars and points from their vertices or anchor.
inline std::unique_ptr<Mobj> MixObject(int kind, QPoint at) {
  static const int kTypes[] = {MT_LINE,     MT_RECT2,      MT_ELLIPSE2P,   MT_VLINE,      MT_HLINE,     MT_ARROW,
                               MT_LINE3P,   MT_ANGLE3,     MT_ANGLE4,      MT_ARC,        MT_CIRCLE1,   MT_CIRCLE2,
                               MT_CIRCLE3,  MT_ANNULUS,    MT_ANNULUS3,    MT_TWOCIRCLE1, MT_TWOCIRCLE3,
                               MT_PARALLEL2, MT_VERTICAL4, MT_VERTICAL3,   MT_PARALLEL4,  MT_PARALLEL3,
                               MT_CIRCLEHOLLOWNESS, MT_PROFILEDEGREE, MT_FLATNESSRATIO, MT_TEXT};
  constexpr int kTyped = int(sizeof kTypes / sizeof kTypes[0]);
  static const uint32_t kPolys[] = {kPolyRect3,  kPolyEllipseFit, kPolyPolygon,    kPolyCurve1, kPolyCurve2,
                                    kPolyLineMulti, kPolyHollowness, kPolyFreehand, kPolyNcr1,   kPolyNcr2};
  constexpr int kPolyKinds = int(sizeof kPolys / sizeof kPolys[0]);
  const int k = kind % (kTyped + kPolyKinds + 2);
  std::unique_ptr<Mobj> o;
  if (k < kTyped) {
    o = CreateObjectForType(kTypes[k], at);
    if (!o) return nullptr;
    static const QPoint kClicks[] = {{30, 0}, {30, 24}, {4, 30}, {16, 12}, {40, 8}, {44, 34}, {10, 40}};
    for (const QPoint& d : kClicks) {
      o->TrackCreation(at + d, 0);
      if (!o->AddCreationPoint(at + d, 0)) break;
    }
    EndOpenList(o.get());
  } else if (k < kTyped + kPolyKinds) {
    const uint32_t polyKind = kPolys[k - kTyped];
    auto p = std::make_unique<Poly>(polyKind, at, polyKind == kPolyEllipseFit);
    p->points = {at, at + QPoint(30, 0), at + QPoint(30, 30), at + QPoint(10, 40), at + QPoint(2, 20)};
    if (p->IsTwoPolygonKind()) p->innerPoints = {at + QPoint(10, 10), at + QPoint(20, 10), at + QPoint(20, 20)};
    p->RecomputeBounds();
    p->Refit();
    o = std::move(p);
  } else if (k == kTyped + kPolyKinds) {
    auto bar = std::make_unique<Scalebar>(at);
    bar->pixelLength = 40;
    o = std::move(bar);
  } else {
    o = std::make_unique<Point>(at);
    o->labelMix = 0x2;  // the position line
  }
  o->complete = true;
  return o;
}

// A set of one layer with `count` objects cycling through every class, spread over the image.
inline std::unique_ptr<CLayerSet> MakeMixSet(int count, int width, int height) {
  auto set = std::make_unique<CLayerSet>(nullptr, nullptr);
  set->imageRect = MRect{0, 0, width, height};
  const std::u16string name = u"Mix";
  CLayer* layer = set->AddLayer(&name);
  std::mt19937 random(89);
  std::uniform_int_distribution<int> x(8, width - 60), y(8, height - 50);
  for (int i = 0; i < count; ++i)
    if (std::unique_ptr<Mobj> o = MixObject(i, QPoint(x(random), y(random)))) layer->AppendObject(std::move(o));
  set->SetCurrentIndexSilently(-1);
  return set;
}

}  // namespace bench
