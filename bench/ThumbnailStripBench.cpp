// The thumbnail strip over camera-sized open images (24 MP, 24- and 48-bit): its first paint,
// which makes every deep image's thumbnail, beside OpenCV's area resize of the same images (deep
// ones converted to 24 bits first); and a repaint after a scroll beside drawing the cells'
// pictures once more. The windows live in a main window on the offscreen platform.
#include "bench/QtBenchMain.h"

#include <QMdiArea>
#include <QPainter>
#include <QScrollBar>

#include <opencv2/imgproc.hpp>

#include <memory>
#include <vector>

#include "app/browse/ThumbnailStrip.h"
#include "app/core/CommandIds.h"
#include "app/core/ThumbnailStrip.h"
#include "app/imaging/PackedDib.h"
#include "app/shell/ImageOpening.h"
#include "app/view/DibFunctions.h"
#include "app/view/ScopeView.h"
#include "platform/ui/Message.h"
#include "tests/app/TestModules.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// Images per bit depth (24 MP each: memory bounds the count on a shared machine).
constexpr int kStripImagesPerDepth = 4;
constexpr int kStripW = 6000, kStripH = 4000;

PackedDib* StripBenchImage(unsigned bits, int seed) {
  PackedDib* d = PackedDib::Create(kStripW, kStripH, bits);
  for (int y = 0; y < kStripH; ++y) {
    uint8_t* row = d->Row(y);
    const size_t n = size_t(kStripW) * 3;
    for (size_t x = 0; x < n; ++x) {
      const unsigned v = unsigned(x * 3 + size_t(y) * 5 + size_t(seed) * 17);
      if (bits == 48) reinterpret_cast<uint16_t*>(row)[x] = uint16_t(v * 37);
      else row[x] = uint8_t(v);
    }
  }
  return d;
}

struct StripBenchWindow {
  TestModules modules;
  TempProfile profile;
  std::unique_ptr<CMainFrame> frame;
  std::vector<CScopeView*> views;
  CThumbnailView* strip = nullptr;

  StripBenchWindow() {
    frame = MakeShownMainFrame(profile);
    frame->resize(1200, 900);
    for (int i = 0; i < kStripImagesPerDepth; ++i)
      for (unsigned bits : {24u, 48u})
        views.push_back(OpenImageWindow(StripBenchImage(bits, i), nullptr, nullptr, false, 0, true, 0, 0, "bench"));
    ui::Post(frame.get(), msg::kCommand, cmd::kThumbnail);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    strip = TheThumbnailView();
  }
  ~StripBenchWindow() {
    CloseAllFrames(frame.get());
    QCoreApplication::processEvents();
  }
  void Paint() {
    QImage target(strip->viewport()->size(), QImage::Format_RGB32);
    strip->viewport()->render(&target);
  }
};

StripBenchWindow& StripWindow() {
  static StripBenchWindow w;
  return w;
}

void BM_StripFirstPaint(benchmark::State& state) {
  StripBenchWindow& w = StripWindow();
  for (auto _ : state) {
    state.PauseTiming();
    // Every cached thumbnail goes, as after an edit of each image.
    for (CScopeView* v : w.views) w.strip->RefreshItem(v);
    state.ResumeTiming();
    w.Paint();
  }
}

void BM_OpenCvAreaResize(benchmark::State& state) {
  StripBenchWindow& w = StripWindow();
  for (auto _ : state) {
    for (int i = 0; i < int(w.views.size()); ++i) {
      const PackedDib* image = w.views[size_t(i)]->Image();
      const QRect drawn = w.strip->DrawnRect(i);
      PackedDib* copy = IsHighBitColorDib(image) ? ConvertHighBitDibTo24(image) : nullptr;
      const PackedDib* src = copy ? copy : image;
      const cv::Mat in(src->biHeight, src->biWidth, CV_8UC3, const_cast<uint8_t*>(src->Bits()), src->Stride());
      cv::Mat out;
      cv::resize(in, out, cv::Size(drawn.width(), drawn.height()), 0, 0, cv::INTER_AREA);
      benchmark::DoNotOptimize(out.data);
      PackedDib::Free(copy);
    }
  }
}

void BM_StripRepaintAfterScroll(benchmark::State& state) {
  StripBenchWindow& w = StripWindow();
  w.Paint();  // the thumbnails are made
  QScrollBar* bar = w.strip->verticalScrollBar();
  int step = 0;
  for (auto _ : state) {
    bar->setValue(++step % 2 ? bar->maximum() : 0);
    w.Paint();
  }
}

// Drawing each cell's picture as it is held (the cached thumbnails, the 24-bit images shrunk
// by the painter) into a picture of the strip's size.
void BM_BlitCellPictures(benchmark::State& state) {
  StripBenchWindow& w = StripWindow();
  w.Paint();
  for (auto _ : state) {
    QImage target(w.strip->viewport()->size(), QImage::Format_RGB32);
    QPainter p(&target);
    for (int i = 0; i < int(w.strip->Entries().size()); ++i) {
      const TThumbnail& e = *w.strip->Entries()[size_t(i)];
      const PackedDib* image = e.thumbnail ? e.thumbnail : e.view->Image();
      DrawDib(image, p, w.strip->DrawnRect(i), QRect(0, 0, image->biWidth, image->biHeight));
    }
  }
}

BENCHMARK(BM_StripFirstPaint)->Apply(bench::Steady);
BENCHMARK(BM_OpenCvAreaResize)->Apply(bench::Steady);
BENCHMARK(BM_StripRepaintAfterScroll)->Apply(bench::Steady);
BENCHMARK(BM_BlitCellPictures)->Apply(bench::Steady);
const int kStripRatios = bench::Ratio("BM_StripFirstPaint", "BM_OpenCvAreaResize") +
                         bench::Ratio("BM_StripRepaintAfterScroll", "BM_BlitCellPictures");

}  // namespace

NEMBRA_QT_BENCH_MAIN()
