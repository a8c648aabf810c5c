// The count result list with 10^5 objects, beside its peers:
// - loading (statistics), sorting by a column and filling what a list view shows first, in each
//   layout, against std::sort of the same records plus a bare model reset (goal: within 3x);
// - the CSV export of the object layout along the pane's path (a temporary file synced and renamed
//   over the target) against writing the same bytes with one fwrite, a sync and a rename (goal:
//   within 2x).
#include <QAbstractTableModel>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include <unistd.h>

#include "app/count/CountResultTable.h"
#include "bench/BenchCommon.h"
#include "bench/QtBenchMain.h"

namespace {

constexpr int kObjects = 100000;

std::vector<count::ResultObject> Objects() {
  std::vector<count::ResultObject> objects(kObjects);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> area(5, 5000), x(0, 5000), intensity(0, 255);
  for (int i = 0; i < kObjects; ++i) {
    auto& o = objects[size_t(i)];
    o.number = i + 1;
    o.classIndex = int(rng() % 4);
    o.x = float(x(rng)), o.y = float(x(rng));
    o.area = area(rng), o.perimeter = 4 * std::sqrt(o.area), o.intensity = intensity(rng);
  }
  return objects;
}

// What a header click or a load costs: the rows loaded, sorted and the first screen of cells made.
void BM_ResultList_Ours(benchmark::State& state) {
  const std::vector<count::ResultObject> objects = Objects();
  const int layout = int(state.range(0));
  count::CountResultTable table;
  table.SetScenario(layout == 0 ? 2 : 0);
  table.SetObjectLayout(layout != 2);
  table.SetCategories({"A", "B", "C", "D"});
  for (auto _ : state) {
    table.Load(objects, 5000.0 * 5000.0, 4);
    table.Sort(layout == 2 ? 5 : 4, true);
    size_t n = 0;
    for (int r = 0; r < std::min(table.RowCount(), 50); ++r)
      for (int c = 0; c < count::ResultColumnCount(table.Layout()); ++c) n += size_t(table.Cell(r, c).size());
    benchmark::DoNotOptimize(n);
  }
}

class BareModel : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex&) const override { return kObjects; }
  int columnCount(const QModelIndex&) const override { return 7; }
  QVariant data(const QModelIndex&, int) const override { return {}; }
  void Reset() {
    beginResetModel();
    endResetModel();
  }
};

void BM_ResultList_Peer(benchmark::State& state) {
  const std::vector<count::ResultObject> objects = Objects();
  BareModel model;
  for (auto _ : state) {
    std::vector<count::ResultObject> sorted = objects;
    std::sort(sorted.begin(), sorted.end(),
              [](const count::ResultObject& a, const count::ResultObject& b) { return a.area < b.area; });
    model.Reset();
    benchmark::DoNotOptimize(sorted.data());
  }
}

void BM_ResultCsv_Ours(benchmark::State& state) {
  count::CountResultTable table;
  table.SetCategories({"A", "B", "C", "D"});
  table.Load(Objects(), 5000.0 * 5000.0, 4);
  const QString path = QStringLiteral("/tmp/count-result-bench-%1.csv").arg(getpid());
  for (auto _ : state) {
    // The pane's export path: a temporary file beside the target, flushed, synced and renamed
    // over it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !table.WriteCsv(file, false) || !file.flush() || !file.commit())
      state.SkipWithError("the CSV was not written");
  }
  std::remove(path.toLocal8Bit().constData());
}

void BM_ResultCsv_Peer(benchmark::State& state) {
  count::CountResultTable table;
  table.SetCategories({"A", "B", "C", "D"});
  table.Load(Objects(), 5000.0 * 5000.0, 4);
  const QByteArray bytes = table.Csv(false);
  const QString path = QStringLiteral("/tmp/count-result-peer-%1.csv").arg(getpid());
  const QByteArray target = path.toLocal8Bit(), temporary = target + ".part";
  for (auto _ : state) {
    // The same atomic replacement done by hand: one write, a sync and a rename.
    std::FILE* f = std::fopen(temporary.constData(), "wb");
    const bool written = f && std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f) == size_t(bytes.size()) &&
                         std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    if (f) std::fclose(f);
    if (!written || std::rename(temporary.constData(), target.constData()) != 0) state.SkipWithError("not written");
  }
  std::remove(path.toLocal8Bit().constData());
}

}  // namespace

BENCHMARK(BM_ResultList_Ours)->Arg(0)->Arg(1)->Arg(2)->Apply(bench::Steady);
BENCHMARK(BM_ResultList_Peer)->Apply(bench::Steady);
BENCHMARK(BM_ResultCsv_Ours)->Apply(bench::Steady);
BENCHMARK(BM_ResultCsv_Peer)->Apply(bench::Steady);
static const int kRatios = (bench::Ratio("BM_ResultList_Ours/0", "BM_ResultList_Peer"),
                            bench::Ratio("BM_ResultList_Ours/1", "BM_ResultList_Peer"),
                            bench::Ratio("BM_ResultList_Ours/2", "BM_ResultList_Peer"),
                            bench::Ratio("BM_ResultCsv_Ours", "BM_ResultCsv_Peer"), 0);

NEMBRA_QT_BENCH_MAIN()
