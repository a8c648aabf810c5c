// The Properties grid while an object is dragged: each move refreshes the shown object's values
// in place (a 300-vertex polygon and a circle), beside a full rebuild of the groups for the same
// rows, the floor no outside grid offers. Goals: the polygon's in-place refresh within a quarter
// of a 60 Hz frame (4.2 ms), and ratio (rebuild time / in-place time) at least 3.
#include <QWidget>

#include <cmath>
#include <memory>

#include "app/measure/layers/Layers.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/shapes/CircleObject.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/view/PropertyList.h"
#include "bench/QtBenchMain.h"

namespace {

// One object in a set of its own, selected and shown in a grid.
struct GridScene {
  QWidget view;
  CLayerSet set{&view, nullptr};
  std::unique_ptr<CPropertyList> grid;
  Mobj* object = nullptr;

  explicit GridScene(bool polygon) {
    ResetDefinitionListsForTest();
    set.imageRect = MRect{0, 0, 4000, 4000};
    CLayer* layer = set.AddLayer(nullptr);
    if (polygon) {
      auto p = std::make_unique<Poly>(kPolyPolygon, QPoint(2000, 1000), false);
      p->points.clear();
      for (int i = 0; i < 300; ++i) {
        const double a = i * 2 * 3.14159265358979 / 300;
        p->points.push_back(QPoint(2000 + int(900 * std::cos(a)), 2000 + int(700 * std::sin(a))));
      }
      p->complete = true;
      p->RecomputeBounds();
      object = layer->AppendObject(std::move(p));
    } else {
      auto c = std::make_unique<Circle>(QPoint(1000, 1000), kCircle1);
      c->points1[0] = QPoint(1000, 1000);
      c->points1[1] = QPoint(1400, 1000);
      c->complete = true;
      object = layer->AppendObject(std::move(c));
    }
    SetCurrentLayerSet(&set);
    set.ViewState().selection = {object};
    grid = std::make_unique<CPropertyList>();
    grid->resize(300, 800);
    grid->Refresh();
  }
  ~GridScene() {
    grid.reset();
    SetCurrentLayerSet(nullptr);
  }
  // A move by one pixel to and fro, as a drag makes them.
  void Nudge(int step) {
    const int d = step % 2 ? 1 : -1;
    object->Translate(d, 0);
  }
};

void BM_InPlace(benchmark::State& state) {
  GridScene scene(state.range(0) == 0);
  int step = 0;
  for (auto _ : state) {
    scene.Nudge(++step);
    scene.grid->RefreshObjectValues();
  }
}

void BM_Rebuild(benchmark::State& state) {
  GridScene scene(state.range(0) == 0);
  int step = 0;
  for (auto _ : state) {
    scene.Nudge(++step);
    scene.grid->ClearGroups(true);
    scene.grid->Forget();
    scene.grid->Refresh();
  }
}

}  // namespace

// Argument 0: the 300-vertex polygon, 1: the circle.
BENCHMARK(BM_InPlace)->Arg(0)->Arg(1)->Apply(bench::Steady);
BENCHMARK(BM_Rebuild)->Arg(0)->Arg(1)->Apply(bench::Steady);
static const int kPolygonRatio = bench::Ratio("BM_InPlace/0", "BM_Rebuild/0");
static const int kCircleRatio = bench::Ratio("BM_InPlace/1", "BM_Rebuild/1");

NEMBRA_QT_BENCH_MAIN()
