// The histogram pane's work per live frame and per window activation, beside their peers:
// - painting 3 x 65536 bins into a 600 px graph against a bare QPainter::drawPolyline of
//   3 x 600 points on the same image (goal: well inside 10 ms, a frame at 100 fps);
// - the camera-thread copy of a 768 KB block into the pane against memcpy of it;
// - the still-image counts of a 20 MP 48-bit image (CScopeView::ComputeHistogram) against
//   cv::calcHist over the same samples.
#include <QComboBox>
#include <QImage>
#include <QPainter>

#include <cstring>
#include <random>

#include "app/imaging/HistogramCtrl.h"
#include "app/core/PackedDib.h"
#include "app/view/ScopeView.h"
#include "bench/BenchCommon.h"
#include "bench/QtBenchMain.h"

namespace {

std::vector<uint32_t> Counts(size_t n) {
  std::vector<uint32_t> c(n);
  std::mt19937 rng(7);
  for (auto& v : c) v = rng() % 5000;
  return c;
}

void BM_PanePaint_Ours(benchmark::State& state) {
  CHistogramCtrl ctrl;
  ctrl.resize(600, 200);
  ctrl.SetFormat(16, false, false);
  const std::vector<uint32_t> counts = Counts(3 * 65536);
  ctrl.PushData(counts.data());
  QImage target(600, 200, QImage::Format_RGB32);
  for (auto _ : state) {
    ctrl.render(&target);
    benchmark::DoNotOptimize(target.bits());
  }
}

void BM_PanePaint_Polyline(benchmark::State& state) {
  QImage target(600, 200, QImage::Format_RGB32);
  std::vector<QPoint> points(600);
  std::mt19937 rng(7);
  for (int i = 0; i < 600; ++i) points[size_t(i)] = QPoint(i, int(rng() % 200));
  for (auto _ : state) {
    QPainter p(&target);
    p.fillRect(target.rect(), Qt::white);
    for (const QColor& c : {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)}) {
      p.setPen(c);
      p.drawPolyline(points.data(), int(points.size()));
    }
    p.end();
    benchmark::DoNotOptimize(target.bits());
  }
}

void BM_CameraCopy_Ours(benchmark::State& state) {
  CHistogramCtrl ctrl;
  ctrl.SetFormat(16, false, true);  // 3 x 65536 counts: 768 KB
  const std::vector<uint32_t> counts = Counts(3 * 65536);
  for (auto _ : state) {
    ctrl.PushLiveFrame(counts.data(), 16);
    ctrl.TakeWaitingData();  // hands the block back as a paint would
    QCoreApplication::removePostedEvents(&ctrl);
  }
}

void BM_CameraCopy_Memcpy(benchmark::State& state) {
  const std::vector<uint32_t> counts = Counts(3 * 65536);
  std::vector<uint32_t> block(counts.size());
  for (auto _ : state) {
    std::memcpy(block.data(), counts.data(), counts.size() * sizeof(uint32_t));
    benchmark::DoNotOptimize(block.data());
  }
}

PackedDib* Image48() {
  static PackedDib* image = [] {
    PackedDib* d = PackedDib::Create(5472, 3648, 48);
    std::mt19937 rng(3);
    for (int y = 0; y < 3648; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(d->Row(y));
      for (int x = 0; x < 3 * 5472; ++x) row[x] = uint16_t(rng());
    }
    return d;
  }();
  return image;
}

void BM_StillCounts_Ours(benchmark::State& state) {
  const PackedDib* image = Image48();
  int bits = 0;
  bool grey = false;
  std::vector<uint32_t> bins;
  for (auto _ : state) {
    CScopeView::ComputeHistogram(image, bits, grey, bins);
    benchmark::DoNotOptimize(bins.data());
  }
}

void BM_StillCounts_CalcHist(benchmark::State& state) {
  const PackedDib* image = Image48();
  const cv::Mat samples(image->biHeight, image->biWidth, CV_16UC3, const_cast<uint8_t*>(image->Bits()), image->Stride());
  const int size[] = {65536};
  const float range[] = {0, 65536};
  const float* ranges[] = {range};
  cv::Mat hist[3];
  for (auto _ : state) {
    for (int c = 0; c < 3; ++c) cv::calcHist(&samples, 1, &c, cv::Mat(), hist[c], 1, size, ranges);
    benchmark::DoNotOptimize(hist[2].data);
  }
}

BENCHMARK(BM_PanePaint_Ours)->Apply(bench::Steady);
BENCHMARK(BM_PanePaint_Polyline)->Apply(bench::Steady);
BENCHMARK(BM_CameraCopy_Ours)->Apply(bench::Steady);
BENCHMARK(BM_CameraCopy_Memcpy)->Apply(bench::Steady);
BENCHMARK(BM_StillCounts_Ours)->Apply(bench::Steady);
BENCHMARK(BM_StillCounts_CalcHist)->Apply(bench::Steady);
const int kRatios = bench::Ratio("BM_PanePaint_Ours", "BM_PanePaint_Polyline") +
                    bench::Ratio("BM_CameraCopy_Ours", "BM_CameraCopy_Memcpy") +
                    bench::Ratio("BM_StillCounts_Ours", "BM_StillCounts_CalcHist");

}  // namespace

NEMBRA_QT_BENCH_MAIN()
