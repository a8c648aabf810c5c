// The thumbnail strip over camera-sized open images (24 MP, 24- and 48-bit): its first paint,
// which makes every deep image's thumbnail, beside OpenCV's area resize of the same images (deep
// ones converted to 24 bits first); and a repaint after a scroll beside drawing the visible
// cells' pictures once more. The windows live in a main window on the offscreen platform.
//
//   bench_ThumbnailStripBench [--images=N] [--folder=DIR] [benchmark options]
//
// N open images, half of each depth (8 by default: 24 MP images take 72 and 144 MB each). With a
// folder, each image lives in a nameless file there, mapped into the process: 100 images take
// about 11 GB, which the kernel may then write out and read back under memory pressure instead
// of failing; the files go with the process.
#include "bench/QtBenchMain.h"

#include <QMdiArea>
#include <QPainter>
#include <QScrollBar>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/browse/ThumbnailStrip.h"
#include "app/core/CommandIds.h"
#include "app/core/ThumbnailStrip.h"
#include "app/core/PackedDib.h"
#include "app/shell/ImageOpening.h"
#include "app/view/DibFunctions.h"
#include "app/view/ScopeView.h"
#include "platform/florix/DibBlock.h"
#include "platform/ui/Message.h"
#include "tests/app/TestModules.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

constexpr int kStripW = 6000, kStripH = 4000;

struct StripBenchConfig {
  int images = 8;
  std::string folder;  // empty: the images are ordinary blocks of the process
};

StripBenchConfig& StripConfig() {
  static StripBenchConfig c;
  return c;
}

void FillStripImage(PackedDib* d, int seed) {
  const unsigned bits = d->biBitCount;
  for (int y = 0; y < kStripH; ++y) {
    uint8_t* row = d->Row(y);
    const size_t n = size_t(kStripW) * 3;
    for (size_t x = 0; x < n; ++x) {
      const unsigned v = unsigned(x * 3 + size_t(y) * 5 + size_t(seed) * 17);
      if (bits == 48) reinterpret_cast<uint16_t*>(row)[x] = uint16_t(v * 37);
      else row[x] = uint8_t(v);
    }
  }
}

// An image block in a nameless file of the folder, laid out as the large image blocks that have
// a mapping of their own (16 bytes in front: the block's size, then the mapping's length), so the
// window that takes it frees it as any other and the mapping goes back to the system.
PackedDib* FileBackedStripImage(const std::string& folder, unsigned bits, int seed) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = kStripW;
  h.biHeight = kStripH;
  h.biPlanes = 1;
  h.biBitCount = WORD(bits);
  h.biCompression = BI_RGB;
  const uint64_t bytes = florix::DibBytesFor(h);
  constexpr size_t kPrefix = 16;
  const uint64_t length = (bytes + kPrefix + 4095) / 4096 * 4096;
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) return nullptr;
  void* map = MAP_FAILED;
  if (bytes && ftruncate(fd, off_t(length)) == 0)
    map = mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  auto* raw = static_cast<uint8_t*>(map);
  std::memcpy(raw, &bytes, 8);
  std::memcpy(raw + 8, &length, 8);
  auto* d = reinterpret_cast<PackedDib*>(raw + kPrefix);
  *static_cast<BITMAPINFOHEADER*>(d) = h;
  d->biSizeImage = DWORD(bytes - 40);
  FillStripImage(d, seed);
  // Written out now, so the pages are clean and the kernel can take them back without waiting.
  fdatasync(fd);
  close(fd);
  return d;
}

PackedDib* StripBenchImage(unsigned bits, int seed) {
  if (!StripConfig().folder.empty()) return FileBackedStripImage(StripConfig().folder, bits, seed);
  PackedDib* d = PackedDib::Create(kStripW, kStripH, bits);
  if (d) FillStripImage(d, seed);
  return d;
}

struct StripBenchWindow {
  TestModules modules;
  TempProfile profile;
  std::unique_ptr<CMainFrame> frame;
  std::vector<CScopeView*> views;
  CThumbnailView* strip = nullptr;
  int columns = 1, rows = 1;

  StripBenchWindow() {
    frame = MakeShownMainFrame(profile);
    frame->resize(1200, 900);
    const int n = StripConfig().images;
    for (int i = 0; i < n; ++i) {
      PackedDib* image = StripBenchImage(i % 2 ? 48u : 24u, i / 2);
      if (!image) {
        std::fprintf(stderr, "image %d of %d could not be made\n", i + 1, n);
        std::exit(1);
      }
      views.push_back(OpenImageWindow(image, nullptr, nullptr, false, 0, true, 0, 0, "bench"));
    }
    ui::Post(frame.get(), msg::kCommand, cmd::kThumbnail);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    strip = TheThumbnailView();
    columns = std::max(1, int(std::ceil(std::sqrt(double(n)))));
    rows = (n + columns - 1) / columns;
    ShowRows(rows);
  }
  ~StripBenchWindow() {
    CloseAllFrames(frame.get());
    QCoreApplication::processEvents();
  }
  // The strip's client sized to the grid's columns and this many rows (room kept for a scroll
  // bar, so the column count stays).
  void ShowRows(int shown) {
    const strip::Geometry& g = strip->Grid();
    const QSize want(columns * g.CellWidth() + 24, shown * g.CellHeight());
    frame->resize(frame->size() + want - strip->viewport()->size());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  void Paint() {
    QImage target(strip->viewport()->size(), QImage::Format_RGB32);
    strip->viewport()->render(&target);
  }
};

// Made by the first benchmark that needs it; closed by main while the application still exists.
std::unique_ptr<StripBenchWindow>& StripWindowHolder() {
  static std::unique_ptr<StripBenchWindow> w;
  return w;
}

StripBenchWindow& StripWindow() {
  if (!StripWindowHolder()) StripWindowHolder() = std::make_unique<StripBenchWindow>();
  return *StripWindowHolder();
}

// Every cell is in view: the one paint makes every deep image's thumbnail.
void BM_StripFirstPaint(benchmark::State& state) {
  StripBenchWindow& w = StripWindow();
  w.ShowRows(w.rows);
  if (w.strip->CellRect(int(w.views.size()) - 1).bottom() >= w.strip->viewport()->height()) {
    state.SkipWithError("not every cell is in view");
    return;
  }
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

// About half the rows in view; each repaint follows a scroll between the top and the bottom.
void BM_StripRepaintAfterScroll(benchmark::State& state) {
  StripBenchWindow& w = StripWindow();
  w.ShowRows(w.rows);
  w.Paint();  // the thumbnails are made
  w.ShowRows(std::max(1, w.rows / 2));
  QScrollBar* bar = w.strip->verticalScrollBar();
  int step = 0;
  for (auto _ : state) {
    bar->setValue(++step % 2 ? bar->maximum() : 0);
    w.Paint();
  }
}

// Drawing the picture of each cell in view as it is held (the cached thumbnails, the 24-bit
// images shrunk by the painter) into a picture of the strip's size, at the same scroll places.
void BM_BlitCellPictures(benchmark::State& state) {
  StripBenchWindow& w = StripWindow();
  w.ShowRows(w.rows);
  w.Paint();
  w.ShowRows(std::max(1, w.rows / 2));
  QScrollBar* bar = w.strip->verticalScrollBar();
  int step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bar->setValue(++step % 2 ? bar->maximum() : 0);
    const QPoint offset = w.strip->ScrollOffset();
    const QRect client = w.strip->viewport()->rect();
    state.ResumeTiming();
    QImage target(client.size(), QImage::Format_RGB32);
    QPainter p(&target);
    for (int i = 0; i < int(w.strip->Entries().size()); ++i) {
      const QRect drawn = w.strip->DrawnRect(i).translated(-offset);
      if (!drawn.intersects(client)) continue;
      const TThumbnail& e = *w.strip->Entries()[size_t(i)];
      const PackedDib* image = e.thumbnail ? e.thumbnail : static_cast<CScopeView*>(e.view.data())->Image();
      DrawDib(image, p, drawn, QRect(0, 0, image->biWidth, image->biHeight));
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

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Our own options are taken out before the benchmark library reads the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--images=", 0) == 0) StripConfig().images = std::max(1, std::atoi(a.c_str() + 9));
    else if (a.rfind("--folder=", 0) == 0) StripConfig().folder = a.substr(9);
    else argv[kept++] = argv[i];
  }
  argc = kept;
  QApplication app(argc, argv);
  bench::RunWithRatios(argc, argv);
  StripWindowHolder().reset();
  return 0;
}
