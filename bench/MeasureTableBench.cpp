// The measurement table, its CSV export and the list's cell formatting, beside their peers:
// - the table of 2000 lines with six statistic rows and a script column against 2000 bare runs
//   of a sandboxed state each (goal: ratio at least 0.8), and the same table without the script
//   column (the floor); the CSV export of that table to a file (goal: within 2 s);
// - the table and CSV export of 10 000 objects against fprintf of the same cells (goal: ratio
//   at least 0.5), with the heap the table keeps and the peak resident memory above the set
//   while table and CSV are made (goal: at most 64 MB);
// - one screen of the list (40 rows x 20 columns) formatted by its model (goal: 4.2 ms).
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <lua.hpp>

#include <cstdio>
#include <malloc.h>
#include <memory>

#include "app/core/LengthUnits.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/list/LuaSandbox.h"
#include "app/measure/list/MeasureExports.h"
#include "app/measure/list/MeasureTable.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/shapes/RectObject.h"
#include "app/view/MeasureList.h"
#include "bench/BenchCommon.h"
#include "bench/QtBenchMain.h"
#include "bench/ResidentMemory.h"

namespace {

const char* const kScriptColumn = "0b0b0b0b-1111-4222-8333-444444444444";
const char* const kLengthScript = "function main(o, info) return o[1].length * 2 end";

// A set of `n` lines in one layer, the layout with the first `columns` built-in columns shown
// (and the script column when asked) and the six statistic rows on.
struct TableScene {
  QWidget view;
  CLayerSet set{&view, nullptr};
  TableScene(int n, int columns, bool script) {
    ResetLengthUnitsForTest();
    SetFactoryListLayout(measureListLayout);
    for (int i = 0; i < kListPositions; ++i) measureListLayout.visible[size_t(i)] = i < columns;
    ResolveListLayoutHeaders();
    ResetDefinitionListsForTest();
    measureDefaults.StaCount = measureDefaults.StaMean = measureDefaults.StaPopulation = true;
    measureDefaults.StaMin = measureDefaults.StaMax = measureDefaults.StaSample = true;
    EnsureBuiltinRowTypes();
    if (script) {
      columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
      columnTypeList->push_back({kScriptColumn, u"Twice"});
      scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
      ScriptObjectDefinition s;
      s.guid = "0c0c0c0c-1111-4222-8333-444444444444", s.column = kScriptColumn, s.drawType = MT_LINE;
      s.code = kLengthScript;
      scriptObjectList->push_back(s);
      measureListLayout.columns[size_t(columns - 1)] = ListColumnRef{0, kScriptColumn};
      measureListLayout.headers[size_t(columns - 1)] = u"Twice";
    }
    set.imageRect = MRect{0, 0, 4000, 4000};
    CLayer* layer = set.AddLayer(nullptr);
    for (int i = 0; i < n; ++i) {
      auto r = std::make_unique<Rect>(kLine, QPoint(i % 4000, i / 4000));
      r->rect = MRect{i % 4000, i / 4000, i % 4000 + 10 + i % 37, i / 4000 + 5};
      r->complete = true;
      layer->AppendObject(std::move(r));
    }
  }
};

void BM_TableScript_Ours(benchmark::State& state) {
  TableScene scene(2000, 10, true);
  for (auto _ : state) {
    // Every build runs the scripts afresh.
    for (const auto& o : scene.set.GetLayer(0)->Objects()) o->scriptValueCache.clear();
    CMeasureTable table;
    BuildMeasureTable(scene.set, table);
    benchmark::DoNotOptimize(table.rows.data());
  }
}

// The pane's CSV export of those lines: the table with a fresh run per script cell, then the
// file written whole.
void BM_ExportScript_Ours(benchmark::State& state) {
  TableScene scene(2000, 10, true);
  QTemporaryDir dir;
  const QString path = dir.filePath("measurements.csv");
  for (auto _ : state) {
    for (const auto& o : scene.set.GetLayer(0)->Objects()) o->scriptValueCache.clear();
    CMeasureTable table;
    BuildMeasureTable(scene.set, table);
    if (!WriteMeasurementCsv(table, path)) state.SkipWithError("the export failed");
  }
}

void BM_TableScript_Floor(benchmark::State& state) {
  TableScene scene(2000, 10, false);
  for (auto _ : state) {
    CMeasureTable table;
    BuildMeasureTable(scene.set, table);
    benchmark::DoNotOptimize(table.rows.data());
  }
}

// The bare cost the table cannot avoid: 2000 fresh sandboxed states, each loading a one-line
// main and calling it with a ten-field table.
void BM_TableScript_Peer(benchmark::State& state) {
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < 2000; ++i) {
      luabox::State lua;
      lua_State* L = lua.get();
      lua.Run("function main(o) return o.a * 2 end", nullptr);
      lua_getglobal(L, "main");
      lua_createtable(L, 0, 10);
      for (const char* f : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}) {
        lua_pushnumber(L, i);
        lua_setfield(L, -2, f);
      }
      lua_pcall(L, 1, 1, 0);
      sum += lua_tonumber(L, -1);
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The table of the set and its CSV; the rows written, the heap the table holds in `tableHeap`.
size_t TableAndCsv(CLayerSet& set, size_t& tableHeap) {
  const size_t before = mallinfo2().uordblks;
  CMeasureTable table;
  BuildMeasureTable(set, table);
  tableHeap = mallinfo2().uordblks - before;
  // Written where the floor's fprintf writes, so neither side pays for keeping the text.
  QFile out(QStringLiteral("/dev/null"));
  if (!out.open(QIODevice::WriteOnly) || !CsvWriteRows(out, HideEmptyColumns(table), table, false)) return 0;
  return size_t(table.rows.size());
}

void BM_TableCsv_Ours(benchmark::State& state) {
  TableScene scene(10000, 13, false);
  // The peak resident memory above the set while the table and its CSV are made, taken the
  // first time in the process, before freed heap of an earlier run can hide it.
  static double peak = -1;
  if (peak < 0 && bench::ResetPeakResident()) {
    const double before = bench::ResidentBytes();
    size_t kept = 0;
    benchmark::DoNotOptimize(TableAndCsv(scene.set, kept));
    peak = bench::PeakResidentBytes() - before;
  }
  size_t heap = 0;
  for (auto _ : state) {
    size_t kept = 0;
    benchmark::DoNotOptimize(TableAndCsv(scene.set, kept));
    heap = std::max(heap, kept);
  }
  state.counters["table_MB"] = double(heap) / (1 << 20);
  if (peak >= 0) state.counters["peak_MB"] = peak / (1 << 20);
}

// The floor: the same cells formatted and written with fprintf.
void BM_TableCsv_Peer(benchmark::State& state) {
  TableScene scene(10000, 13, false);
  FILE* f = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    for (const auto& o : scene.set.GetLayer(0)->Objects()) {
      QPointF c, p1, p2;
      double len = 0, angle = 0;
      o->GetCenter(c), o->GetFirstPoint(p1), o->GetSecondPoint(p2), o->GetPerimeter(len), o->GetAngle(angle);
      std::fprintf(f, "\"(%.2f, %.2f)\",,,%.2f,%.2f,\"(%.2f, %.2f)\",\"(%.2f, %.2f)\"\r\n", c.x(), c.y(), len, angle,
                   p1.x(), p1.y(), p2.x(), p2.y());
    }
  }
  std::fclose(f);
}

void BM_ListScreen(benchmark::State& state) {
  TableScene scene(10000, 20, false);
  SetCurrentLayerSet(&scene.set);
  MeasureListModel model;
  model.SetupColumns();
  model.Reload();
  for (auto _ : state) {
    size_t n = 0;
    for (int r = 5000; r < 5040; ++r)
      for (int c = 0; c < model.columnCount(); ++c) n += size_t(model.CellText(r, c).size());
    benchmark::DoNotOptimize(n);
  }
  SetCurrentLayerSet(nullptr);
}

}  // namespace

BENCHMARK(BM_TableScript_Ours)->Apply(bench::Steady);
BENCHMARK(BM_TableScript_Peer)->Apply(bench::Steady);
BENCHMARK(BM_TableScript_Floor)->Apply(bench::Steady);
BENCHMARK(BM_ExportScript_Ours)->Apply(bench::Steady);
BENCHMARK(BM_TableCsv_Ours)->Apply(bench::Steady);
BENCHMARK(BM_TableCsv_Peer)->Apply(bench::Steady);
BENCHMARK(BM_ListScreen)->MinTime(0.5)->Repetitions(5)->DisplayAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
static const int kRatios = (bench::Ratio("BM_TableScript_Ours", "BM_TableScript_Peer"),
                            bench::Ratio("BM_ExportScript_Ours", "BM_TableScript_Peer"),
                            bench::Ratio("BM_TableCsv_Ours", "BM_TableCsv_Peer"), 0);

NEMBRA_QT_BENCH_MAIN()
