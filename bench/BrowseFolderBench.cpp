// The folder browser's whole pass over a folder of camera images (2 to 12 MP, JPEG and TIFF):
// with an empty cache beside reading and shrinking the same files with OpenCV on one thread, and
// from the cache beside reading the cache files' bytes alone; the memory the pass keeps; and the
// longest wait of the window for the list while 12 MP images are decoded, beside one decode.
// NEMBRA_BENCH_FOLDER_FILES sets the folder's size (5000 by default).
#include "bench/QtBenchMain.h"
#include "bench/ResidentMemory.h"

#include <QFile>
#include <QObject>
#include <QString>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/browse/BrowseModule.h"
#include "app/browse/ThumbnailMaking.h"
#include "app/core/PackedDib.h"
#include "app/shell/ImageFiles.h"
#include "platform/florix/Florix.h"

namespace {

namespace fs = std::filesystem;
using FolderClock = std::chrono::steady_clock;

int FolderFileCount() {
  const char* v = std::getenv("NEMBRA_BENCH_FOLDER_FILES");
  const int n = v ? std::atoi(v) : 5000;
  return n > 0 ? n : 5000;
}

PackedDib* FolderPicture(int w, int h, int seed) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = d->Row(y);
    for (int x = 0; x < 3 * w; ++x) row[x] = uint8_t((x / 3) * 255 / w + y * 97 / h + (x % 3) * 40 + seed * 13 + ((x * 31 + y * 17) & 7));
  }
  return d;
}

// Eight encoded sources (four sizes, JPEG and deflate TIFF) copied under the folder's names.
struct FolderBenchFiles {
  fs::path root, folder, cache, lockFolder;
  std::vector<fs::path> files;
  FolderBenchFiles() {
    char tmpl[] = "/var/tmp/browsefolderbench.XXXXXX";
    root = mkdtemp(tmpl);
    folder = root / "images";
    cache = root / "cache";
    lockFolder = root / "large";
    fs::create_directories(folder);
    fs::create_directories(lockFolder);
    const int sizes[4][2] = {{1600, 1200}, {2400, 1800}, {3264, 2448}, {4000, 3000}};
    std::vector<fs::path> sources;
    for (int s = 0; s < 4; ++s)
      for (int tiff = 0; tiff < 2; ++tiff) {
        const fs::path p = root / ("source" + std::to_string(s) + (tiff ? ".tif" : ".jpg"));
        PackedDib* d = FolderPicture(sizes[s][0], sizes[s][1], s);
        FlorixOptions o{};
        o.compression = 2;
        Florix_Save(p.u16string().c_str(), d, &o);
        PackedDib::Free(d);
        sources.push_back(p);
      }
    const int n = FolderFileCount();
    for (int i = 0; i < n; ++i) {
      const fs::path& from = sources[size_t(i) % sources.size()];
      const fs::path to = folder / ("img" + std::to_string(i) + from.extension().string());
      fs::copy_file(from, to);
      files.push_back(to);
    }
    for (int i = 0; i < 6; ++i) fs::copy_file(sources[6], lockFolder / ("large" + std::to_string(i) + ".jpg"));
    BuildFileFormatTable(nullptr, false);
  }
  ~FolderBenchFiles() {
    browse::BrowseModule::Instance().Shutdown();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

FolderBenchFiles& Folder() {
  static FolderBenchFiles f;
  return f;
}

browse::BrowseModule& StartModule() {
  browse::BrowseModule::ResetForTests();
  browse::BrowseSettings s;
  s.cacheRoot = QString::fromStdString(Folder().cache.string()) + "/";
  browse::BrowseModule& m = browse::BrowseModule::Instance();
  m.Init(s);
  return m;
}

// Shows the folder and waits for the pass to end; the seconds it took.
double WholePass(browse::BrowseModule& m, const fs::path& folder) {
  auto held = m.AcquireList();
  m.folder = QString::fromStdString(folder.string()) + "/";
  m.ScanFolder();
  m.Sort();
  const auto t0 = FolderClock::now();
  m.Resume(held, 0);
  while (m.thumbsDone.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::chrono::duration<double>(FolderClock::now() - t0).count();
}

void FirstPass(benchmark::State& state) {
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(Folder().cache, ec);
    const double before = bench::ResidentBytes();
    browse::BrowseModule& m = StartModule();
    state.SetIterationTime(WholePass(m, Folder().folder));
    // What the pass keeps: the thumbnails of every item, not the images.
    double thumbs = 0;
    for (const auto& item : m.Items()) {
      if (const auto* t = item->Large()) thumbs += double(t->bits.size());
      if (const auto* t = item->Small()) thumbs += double(t->bits.size());
    }
    state.counters["keptMB"] = (bench::ResidentBytes() - before) / 1048576.0;
    state.counters["thumbMB"] = thumbs / 1048576.0;
  }
}

void SecondPass(benchmark::State& state) {
  for (auto _ : state) {
    browse::BrowseModule& m = StartModule();
    state.SetIterationTime(WholePass(m, Folder().folder));
  }
}

void OpenCvLoop(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = FolderClock::now();
    for (const fs::path& p : Folder().files) {
      const cv::Mat in = cv::imread(p.string(), cv::IMREAD_COLOR);
      cv::Mat large, small;
      int32_t w = 0, h = 0;
      browse::FitSize(in.cols, in.rows, 96, 96, &w, &h);
      cv::resize(in, large, cv::Size(w, h), 0, 0, cv::INTER_AREA);
      browse::FitSize(in.cols, in.rows, 32, 32, &w, &h);
      cv::resize(in, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
      benchmark::DoNotOptimize(small.data);
    }
    state.SetIterationTime(std::chrono::duration<double>(FolderClock::now() - t0).count());
  }
}

void CacheBytes(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = FolderClock::now();
    size_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(Folder().cache)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      total += bytes.size();
    }
    benchmark::DoNotOptimize(total);
    state.SetIterationTime(std::chrono::duration<double>(FolderClock::now() - t0).count());
  }
}

// The window takes the list again and again while the thread decodes 12 MP images; the longest
// wait counts.
void LockWait(benchmark::State& state) {
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(Folder().cache, ec);
    browse::BrowseModule& m = StartModule();
    auto held = m.AcquireList();
    m.folder = QString::fromStdString(Folder().lockFolder.string()) + "/";
    m.ScanFolder();
    m.Sort();
    m.Resume(held, 0);
    double longest = 0;
    while (m.thumbsDone.load() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
      const auto t0 = FolderClock::now();
      auto again = m.AcquireList();
      longest = std::max(longest, std::chrono::duration<double>(FolderClock::now() - t0).count());
      m.Resume(again, 0);
    }
    state.SetIterationTime(longest);
  }
}

void DecodeOne(benchmark::State& state) {
  const std::u16string p = (Folder().lockFolder / "large0.jpg").u16string();
  for (auto _ : state) {
    const auto t0 = FolderClock::now();
    FlorixOptions o{};
    o.quick = 1;
    BITMAPINFOHEADER* img = Florix_Open(p.c_str(), &o);
    benchmark::DoNotOptimize(img);
    Florix_Free(img);
    state.SetIterationTime(std::chrono::duration<double>(FolderClock::now() - t0).count());
  }
}

void OncePerRun(benchmark::internal::Benchmark* b) { b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond); }

BENCHMARK(OpenCvLoop)->Apply(OncePerRun);
BENCHMARK(FirstPass)->Apply(OncePerRun);
BENCHMARK(CacheBytes)->Apply(OncePerRun);
BENCHMARK(SecondPass)->Apply(OncePerRun);
BENCHMARK(LockWait)->Apply(OncePerRun);
BENCHMARK(DecodeOne)->Apply(bench::ManualMinimum<500>);
// Goals: the first pass within 1.25x of the OpenCV loop (at least 0.8); the second within 2x of
// the bytes (at least 0.5) and at least 20x faster than the first; the longest wait below one
// decode (at least 1).
const int kFolderRatios = bench::Ratio("FirstPass", "OpenCvLoop") + bench::Ratio("SecondPass", "CacheBytes") +
                          bench::Ratio("SecondPass", "FirstPass") + bench::Ratio("LockWait", "DecodeOne");

}  // namespace

NEMBRA_QT_BENCH_MAIN()
