// The measurement table, its CSV export and the list's cell formatting, beside their peers:
// - the table of 2000 lines with six statistic rows and a script column against 2000 bare runs
//   of a sandboxed state each (goal: ratio at least 0.8), and the same table without the script
//   column (the floor); the CSV export of that table to a file (goal: within 2 s);
// - the table and CSV export of 10 000 objects against fprintf of the same cells (goal: ratio
//   at least 0.5), with the heap the table keeps and the peak resident memory above the set
//   while table and CSV are made (goal: at most 64 MB);
// - one screen of the list (40 rows x 20 columns) formatted by its model (goal: 4.2 ms);
// - 10 000 objects of every class over a textured image, with the mean intensity, the type and
//   a script column: the table's script work against as many bare sandboxed runs (goal: ratio at
//   least 0.8), and the whole CSV export against a peer that computes the same cells with the
//   objects' own getters, one sandboxed run and fprintf (goal: within 2x, ratio at least 0.5);
//   both sides in interleaved rounds, their median ratio.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <lua.hpp>

#include <cstdio>
#include <malloc.h>
#include <memory>
#include <set>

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
#include "app/core/PackedDib.h"
#include "app/measure/list/ScriptBridge.h"
#include "app/measure/settings/MeasureTypeNames.h"
#include "bench/BenchRatio.h"
#include "bench/MeasureMix.h"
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

// ---- 10 000 objects of every class ----

constexpr int kMixObjects = 10000;
const char* const kMixScript = "function main(o, info) return (o[1].length or o[1].area or 1) * 2 end";

// The mix over a 1920 x 1080 image with a texture, so that every mean intensity differs; the
// first ten built-in columns, the mean intensity, the type and the script column shown (one
// script object per measurement type of the mix), and the six statistic rows.
struct MixScene {
  std::unique_ptr<CLayerSet> set = bench::MakeMixSet(kMixObjects, 1920, 1080);
  PackedDib* image = PackedDib::Create(1920, 1080, 24);
  MixScene() {
    for (int y = 0; y < 1080; ++y) {
      uint8_t* row = image->Row(y);
      for (int x = 0; x < 1920; ++x)
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uint8_t((x * 7 + y * 13 + (x * y) % 31) & 0xff);
    }
    set->imageSlot = &image;
    ResetLengthUnitsForTest();
    SetFactoryListLayout(measureListLayout);
    for (int i = 0; i < kListPositions; ++i) measureListLayout.visible[size_t(i)] = i < 13 || i == 24 || i == 26;
    ResetDefinitionListsForTest();
    columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
    columnTypeList->push_back({kScriptColumn, u"Twice"});
    measureListLayout.columns[27] = ListColumnRef{0, kScriptColumn};
    measureListLayout.headers[27] = u"Twice";
    measureListLayout.visible[27] = 1;
    ResolveListLayoutHeaders();
    scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
    std::set<int> types;
    for (const auto& o : set->GetLayer(0)->Objects()) types.insert(o->GetMeasureType());
    for (int type : types) {
      ScriptObjectDefinition s;
      s.guid = "0d0d0d0d-1111-4222-8333-" + std::to_string(100000000000 + type), s.column = kScriptColumn;
      s.drawType = MeasureType(type), s.code = kMixScript;
      scriptObjectList->push_back(s);
    }
    measureDefaults.StaCount = measureDefaults.StaMean = measureDefaults.StaPopulation = true;
    measureDefaults.StaMin = measureDefaults.StaMax = measureDefaults.StaSample = true;
    EnsureBuiltinRowTypes();
  }
  ~MixScene() {
    set.reset();
    PackedDib::Free(image);
  }
  // Every value afresh, as after a change of every object.
  void Forget() {
    for (const auto& o : set->GetLayer(0)->Objects()) {
      o->scriptValueCache.clear();
      o->intensityCache.count = -1;
    }
  }
};

MixScene& TheMix() {
  static MixScene scene;
  return scene;
}

double Seconds(const QElapsedTimer& t) { return double(t.nsecsElapsed()) * 1e-9; }

// The mix's table with every value afresh, and with `csv` its CSV export; the seconds taken.
double MixRound(bool csv) {
  MixScene& m = TheMix();
  m.Forget();
  QElapsedTimer t;
  t.start();
  CMeasureTable table;
  BuildMeasureTable(*m.set, table);
  benchmark::DoNotOptimize(table.rows.data());
  if (csv) {
    QFile out(QStringLiteral("/dev/null"));
    if (!out.open(QIODevice::WriteOnly) || !CsvWriteRows(out, HideEmptyColumns(table), table, false)) return -1;
  }
  return Seconds(t);
}

// The table's script work: ours is the whole table with the scripts run afresh; the peer is the
// same table without the script column plus as many bare sandboxed runs as the column needs.
double MixTableRound() { return MixRound(false); }

// A bare run: a fresh state, the script loaded, main called with the object as the table gives
// it and the info table.
double BareRun(lua_State* L, const Mobj& o) {
  lua_getglobal(L, "main");
  lua_createtable(L, 1, 0);
  if (!PushToLua(L, o)) {
    lua_pop(L, 2);
    return 0;
  }
  lua_rawseti(L, -2, 1);
  lua_createtable(L, 0, 3);
  lua_pushnumber(L, 0);
  lua_setfield(L, -2, "resolution");
  lua_pcall(L, 2, 1, 0);
  const double v = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return v;
}

double MixScriptPeerRound() {
  MixScene& m = TheMix();
  m.Forget();
  QElapsedTimer t;
  t.start();
  double sum = 0;
  for (const auto& o : m.set->GetLayer(0)->Objects()) {
    if (o->GetShapeKind() == 7 || o->GetShapeKind() == 15 || o->GetShapeKind() == 18) continue;
    luabox::State lua;
    lua.Run(kMixScript, nullptr);
    sum += BareRun(lua.get(), *o);
  }
  benchmark::DoNotOptimize(sum);
  measureListLayout.visible[27] = 0;
  CMeasureTable table;
  BuildMeasureTable(*m.set, table);
  measureListLayout.visible[27] = 1;
  benchmark::DoNotOptimize(table.rows.data());
  return Seconds(t);
}

void BM_MixScriptTable(benchmark::State& state) {
  for (auto _ : state) bench::PairedRounds(state, 6, 1, MixTableRound, MixScriptPeerRound);
}

// The whole export: the table afresh (intensities and scripts included) and its CSV.
double MixExportRound() { return MixRound(true); }

// The same cells from the objects' getters, a sandboxed run for the script column, the mean
// intensity computed afresh, the type's name, and fprintf; the statistic rows from the values
// gathered on the way.
double MixExportPeerRound() {
  MixScene& m = TheMix();
  m.Forget();
  FILE* f = std::fopen("/dev/null", "w");
  if (!f) return -1;
  QElapsedTimer t;
  t.start();
  std::vector<std::vector<double>> columns(6);
  int index = 0;
  for (const auto& o : m.set->GetLayer(0)->Objects()) {
    const int kind = o->GetShapeKind();
    if (kind == 7 || kind == 15 || kind == 18) continue;
    QPointF c, p1, p2;
    double r = 0, area = 0, len = 0, angle = 0, d = 0, w = 0, h = 0, e = 0;
    const bool hc = o->GetCenter(c), hr = o->GetRadius(r), ha = o->GetArea(area), hl = o->GetPerimeter(len);
    const bool hg = o->GetAngle(angle), h1 = o->GetFirstPoint(p1), h2 = o->GetSecondPoint(p2);
    const bool hd = o->GetDistance(d), hw = o->GetWidth(w), hh = o->GetHeight(h), he = o->GetEccentricity(e);
    double mean = 0;
    const bool hm = o->GetCachedMeanIntensity(mean, false);
    luabox::State lua;
    lua.Run(kMixScript, nullptr);
    const double twice = BareRun(lua.get(), *o);
    const std::string type = GetMeasureTypeName(o->GetMeasureType()).toStdString();
    std::fprintf(f, "%d,%s,", ++index, o->GetName().toUtf8().constData());
    if (hc) std::fprintf(f, "\"(%.2f, %.2f)\"", c.x(), c.y());
    std::fprintf(f, ",");
    if (hr) std::fprintf(f, "%.2f", 2 * r);
    std::fprintf(f, ",");
    if (ha) std::fprintf(f, "%.2f", area);
    std::fprintf(f, ",");
    if (hl) std::fprintf(f, "%.2f", len);
    std::fprintf(f, ",");
    if (hg) std::fprintf(f, "%.2f", angle * 57.29577951308232);
    std::fprintf(f, ",");
    if (h1) std::fprintf(f, "\"(%.2f, %.2f)\"", p1.x(), p1.y());
    std::fprintf(f, ",");
    if (h2) std::fprintf(f, "\"(%.2f, %.2f)\"", p2.x(), p2.y());
    std::fprintf(f, ",");
    if (hd) std::fprintf(f, "%.2f", d);
    std::fprintf(f, ",");
    if (hw) std::fprintf(f, "%.2f", w);
    std::fprintf(f, ",");
    if (hh) std::fprintf(f, "%.2f", h);
    std::fprintf(f, ",");
    if (he) std::fprintf(f, "%.2f", e);
    std::fprintf(f, ",");
    if (hm) std::fprintf(f, "%.2f", mean);
    std::fprintf(f, ",%s,%.2f\r\n", type.c_str(), twice);
    if (ha) columns[0].push_back(area);
    if (hl) columns[1].push_back(len);
    if (hr) columns[2].push_back(2 * r);
    if (hm) columns[3].push_back(mean);
    columns[4].push_back(twice);
    if (hw) columns[5].push_back(w);
  }
  for (int row = 0; row < 6; ++row) {
    for (const std::vector<double>& v : columns) {
      double sum = 0;
      for (double x : v) sum += x;
      std::fprintf(f, "%.2f,", v.empty() ? 0 : sum / double(v.size()));
    }
    std::fprintf(f, "\r\n");
  }
  const double seconds = Seconds(t);
  std::fclose(f);
  return seconds;
}

void BM_MixExport(benchmark::State& state) {
  for (auto _ : state) bench::PairedRounds(state, 6, 1, MixExportRound, MixExportPeerRound);
}

}  // namespace

BENCHMARK(BM_TableScript_Ours)->Apply(bench::Steady);
BENCHMARK(BM_TableScript_Peer)->Apply(bench::Steady);
BENCHMARK(BM_TableScript_Floor)->Apply(bench::Steady);
BENCHMARK(BM_ExportScript_Ours)->Apply(bench::Steady);
BENCHMARK(BM_TableCsv_Ours)->Apply(bench::Steady);
BENCHMARK(BM_TableCsv_Peer)->Apply(bench::Steady);
BENCHMARK(BM_MixScriptTable)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixExport)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListScreen)->MinTime(0.5)->Repetitions(5)->DisplayAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
static const int kRatios = (bench::Ratio("BM_TableScript_Ours", "BM_TableScript_Peer"),
                            bench::Ratio("BM_ExportScript_Ours", "BM_TableScript_Peer"),
                            bench::Ratio("BM_TableCsv_Ours", "BM_TableCsv_Peer"), 0);

NEMBRA_QT_BENCH_MAIN()
