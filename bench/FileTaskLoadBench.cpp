// The browser's file tasks read their files on the worker before the library runs: the HDR
// task's loading of 20 files of 12 MP (BMP and PNG) beside cv::imread of the same files, both on
// one thread; and the time from the worker's start to the first progress message the dialog
// receives, beside one file's load.
#include "bench/QtBenchMain.h"

#include <QCoreApplication>
#include <QObject>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/browse/FileTaskContexts.h"
#include "platform/ui/Message.h"

namespace {

constexpr int kLoadFiles = 20;
constexpr int kLoadW = 4000, kLoadH = 3000;

namespace fs = std::filesystem;

// 20 files per format, written once: a smooth picture with sensor-like noise, so PNG neither
// collapses nor balloons.
const std::vector<QString>& LoadBenchFiles(int format) {
  static std::vector<QString> files[2];
  static const fs::path dir = fs::temp_directory_path() / ("filetask-load-" + std::to_string(::getpid()));
  std::vector<QString>& list = files[format];
  if (!list.empty()) return list;
  fs::create_directories(dir);
  cv::Mat image(kLoadH, kLoadW, CV_8UC3), noise(kLoadH, kLoadW, CV_8UC3);
  cv::RNG rng(11);
  for (int i = 0; i < kLoadFiles; ++i) {
    for (int y = 0; y < kLoadH; ++y) {
      auto* row = image.ptr<cv::Vec3b>(y);
      for (int x = 0; x < kLoadW; ++x)
        row[x] = cv::Vec3b(uint8_t((x + i * 7) / 16), uint8_t((y + x / 3) / 12), uint8_t((x * y / 4096 + i) & 255));
    }
    rng.fill(noise, cv::RNG::UNIFORM, 0, 6);
    image += noise;
    const fs::path path = dir / ("f" + std::to_string(i) + (format == 0 ? ".bmp" : ".png"));
    cv::imwrite(path.string(), image);
    list.push_back(QString::fromStdString(path.string()));
  }
  return list;
}

void RemoveLoadBenchFiles() {
  fs::remove_all(fs::temp_directory_path() / ("filetask-load-" + std::to_string(::getpid())));
}

// The HDR task's loading: every file read, size-checked and kept, on this thread.
void OursLoad(benchmark::State& state) {
  const std::vector<QString>& files = LoadBenchFiles(int(state.range(0)));
  for (auto _ : state) {
    auto* task = new HdrFileContext;
    task->fileNames = files;
    if (!task->LoadImages() || task->images.size() != size_t(kLoadFiles)) state.SkipWithError("a file did not load");
    task->Release();
  }
}

// OpenCV: cv::imread of the same files, one after the other, each kept until the end.
void PeerImread(benchmark::State& state) {
  const std::vector<QString>& files = LoadBenchFiles(int(state.range(0)));
  std::vector<cv::Mat> kept;
  for (auto _ : state) {
    kept.clear();
    for (const QString& f : files) {
      kept.push_back(cv::imread(f.toStdString(), cv::IMREAD_COLOR));
      if (kept.back().empty()) state.SkipWithError("a file did not load");
    }
  }
}

// The progress dialog's side: the arrival time of the first progress message.
class FirstPostReceiver : public QObject, public ui::MessageTarget {
 public:
  FirstPostReceiver() {
    OnMessage(kProgressMessage, [this](ui::MessageEvent&) -> LRESULT {
      if (!arrived) arrived = std::chrono::steady_clock::now();
      return 0;
    });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  std::optional<std::chrono::steady_clock::time_point> arrived;
};

// The worker loads while this thread runs the event loop as the dialog does; the time is the
// first message's arrival after the worker's start. Counter: that time over one file's load.
void FirstProgressPost(benchmark::State& state) {
  const std::vector<QString>& files = LoadBenchFiles(int(state.range(0)));
  double oneFile = 1e30;
  {
    auto* task = new HdrFileContext;
    task->fileNames = {files.front()};
    for (int r = 0; r < 3; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      task->LoadImages();
      oneFile = std::min(oneFile, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      task->images.clear();
    }
    task->Release();
  }
  double worst = 0;
  for (auto _ : state) {
    FirstPostReceiver receiver;
    auto* task = new HdrFileContext;
    task->fileNames = files;
    task->dialog.store(ui::HandleOf(&receiver));
    std::atomic<bool> done{false};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread worker([&] {
      task->LoadImages();
      done.store(true);
    });
    while (!receiver.arrived && !done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QCoreApplication::processEvents();
    const double first = receiver.arrived ? std::chrono::duration<double>(*receiver.arrived - t0).count() : 1e30;
    state.SetIterationTime(first);
    worst = std::max(worst, first);
    worker.join();
    task->dialog.store(nullptr);
    QCoreApplication::processEvents();
    task->Release();
  }
  state.counters["one_file_ms"] = oneFile * 1e3;
  state.counters["first_post_over_one_file"] = worst / oneFile;
}

const int kLoadRatios = [] {
  for (const char* f : {"/0", "/1"}) bench::Ratio(std::string("OursLoad") + f, std::string("PeerImread") + f);
  return 0;
}();

// Format 0 BMP, 1 PNG.
BENCHMARK(OursLoad)->Arg(0)->Arg(1)->Apply([](benchmark::internal::Benchmark* b) {
  bench::MinimumOf(b->Iterations(1), 3)->Unit(benchmark::kMillisecond);
});
BENCHMARK(PeerImread)->Arg(0)->Arg(1)->Apply([](benchmark::internal::Benchmark* b) {
  bench::MinimumOf(b->Iterations(1), 3)->Unit(benchmark::kMillisecond);
});
BENCHMARK(FirstProgressPost)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

struct LoadBenchCleanup {
  ~LoadBenchCleanup() { RemoveLoadBenchFiles(); }
} loadBenchCleanup;

}  // namespace

NEMBRA_QT_BENCH_MAIN()
