// Real folders of images for the folder browser's tests: files written through the image file
// library, links, set times, and the browse module started over a temporary cache root, with a
// receiver standing in for the view's window.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <cstring>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "app/browse/BrowseModule.h"
#include "app/browse/ThumbnailMaking.h"
#include "app/core/PackedDib.h"
#include "app/shell/ImageFiles.h"
#include "platform/florix/Florix.h"
#include "platform/ui/Message.h"
#include "tests/TempDir.h"

namespace browsetest {

namespace fs = std::filesystem;

// A w x h image of the bit count with a gradient (8 bits: identity grey, or a colour palette).
inline PackedDib* GradientDib(int w, int h, unsigned bits, bool colourPalette = false) {
  PackedDib* d = PackedDib::Create(w, h, bits);
  if (!d) return nullptr;
  if (bits == 8 && colourPalette)
    for (int i = 0; i < 256; ++i) d->Table()[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
  const int bytesPerSample = bits == 16 || bits == 48 ? 2 : 1;
  const int samples = bits == 24 || bits == 48 ? 3 : 1;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = d->Row(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < samples; ++c) {
        const unsigned v = unsigned(x * 7 + y * 13 + c * 50);
        if (bytesPerSample == 2) {
          const uint16_t s = uint16_t(v * 97);
          std::memcpy(row + 2 * (size_t(x) * samples + c), &s, 2);
        } else {
          row[size_t(x) * samples + c] = uint8_t(v);
        }
      }
  }
  return d;
}

inline bool SaveDib(const fs::path& path, PackedDib* d) {
  FlorixOptions o{};
  const bool ok = d && Florix_Save(path.u16string().c_str(), d, &o) == S_OK;
  PackedDib::Free(d);
  return ok;
}

inline bool WriteImage(const fs::path& path, int w, int h, unsigned bits = 24) { return SaveDib(path, GradientDib(w, h, bits)); }

inline void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Sets both times of a file (seconds since the epoch) without following links.
inline void SetMTime(const fs::path& path, int64_t seconds) {
  struct timespec t[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), t, 0);
}

inline QString Q(const fs::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.string())); }

// Waits on events (posted messages included) until the condition holds; false after a long limit.
inline bool WaitUntil(const std::function<bool()>& done, int limitMs = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::yieldCurrentThread();
  }
  return true;
}

// Stands in for the view's window: counts the thread's messages.
class ViewStandIn : public QObject, public ui::MessageTarget {
 public:
  ViewStandIn() {
    OnMessage(browse::BrowseModule::kThumbnailsDone, [this](ui::MessageEvent&) -> LRESULT {
      ++done;
      return 0;
    });
    OnMessage(browse::BrowseModule::kCellReady, [this](ui::MessageEvent&) -> LRESULT {
      ++cells;
      return 0;
    });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  int done = 0, cells = 0;
};

// Counts the files it makes, refuses the names it is told to (a read refused), and can hold each
// file until released (a slow decoder).
class CountingMaker : public browse::ThumbnailMaker {
 public:
  explicit CountingMaker(bool astronomy = false) : astronomy_(astronomy) {}
  Result Make(const QString& source, int largeBox, int smallBox) override {
    {
      std::unique_lock l(m_);
      made.push_back(source);
      ++calls;
      cv_.notify_all();
      cv_.wait(l, [&] { return !hold || permits > 0; });
      if (hold) --permits;
    }
    if (refuse.count(source.mid(source.lastIndexOf('/') + 1))) return {};
    return browse::MakeBrowseThumbnail(source, astronomy_, largeBox, smallBox);
  }
  // Lets the held maker finish n more files.
  void Allow(int n) {
    std::lock_guard l(m_);
    permits += n;
    cv_.notify_all();
  }
  // Waits until at least n files were started.
  bool WaitCalls(int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(60), [&] { return calls >= n; });
  }
  std::vector<QString> Made() {
    std::lock_guard l(m_);
    return made;
  }
  std::set<QString> refuse;
  bool hold = false;

 private:
  bool astronomy_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<QString> made;
  int calls = 0, permits = 0;
};

// Every source counts as on a local disk, except those under `removablePrefix`.
class FakeVolumes : public browse::CacheVolumeTest {
 public:
  bool IsFixed(const QString& path) override { return removablePrefix.isEmpty() || !path.startsWith(removablePrefix); }
  QString removablePrefix;
};

// The module started over a temporary cache root, with the microscopy format table.
class BrowseModuleFixture : public ::testing::Test {
 protected:
  void SetUp() override { Start(false); }
  void TearDown() override {
    browse::BrowseModule::ResetForTests();
    BuildFileFormatTable(nullptr, false);
  }
  void Start(bool astronomy) {
    browse::BrowseModule::ResetForTests();
    BuildFileFormatTable(nullptr, astronomy);
    browse::BrowseSettings s;
    s.astronomy = astronomy;
    s.cacheRoot = Q(cache.path) + "/";
    s.mulText = "x";
    maker = std::make_shared<CountingMaker>(astronomy);
    volumes = std::make_shared<FakeVolumes>();
    M().SetMaker(maker);
    M().SetVolumeTest(volumes);
    ASSERT_TRUE(M().Init(s));
    M().SetView(&view);
  }
  static browse::BrowseModule& M() { return browse::BrowseModule::Instance(); }
  // A cache counts as fresh only when written strictly after its source last changed, and the file
  // system's clock is coarse: a cache written in the same tick as its source is made again. Waits
  // until the clock has moved past every file's change in the folder, so the pass's caches are fresh.
  static void SettleTimes(const fs::path& folder) {
    auto ns = [](const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    int64_t newest = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      struct stat st;
      if (::lstat(e.path().c_str(), &st) == 0) newest = std::max({newest, ns(st.st_mtim), ns(st.st_ctim)});
    }
    const fs::path d = folder.has_filename() ? folder : folder.parent_path();
    const fs::path probe = d.parent_path() / (d.filename().string() + ".tick");
    for (int i = 0; i < 1000000; ++i) {
      WriteText(probe, "t");
      struct stat st;
      if (::stat(probe.c_str(), &st) != 0 || ns(st.st_mtim) > newest) break;
      std::this_thread::yield();
    }
    fs::remove(probe, ec);
  }
  QString Folder() const { return Q(dir.path) + "/"; }
  // Shows the folder and runs one whole pass of the thread.
  bool ShowAndPass(const QString& folder) {
    SettleTimes(fs::path(QFile::encodeName(folder).toStdString()));
    auto held = M().AcquireList();
    M().folder = folder;
    M().ScanFolder();
    M().Sort();
    const int before = view.done;
    M().Resume(held, 0);
    return WaitUntil([&] { return view.done > before; });
  }
  bool PassAgain() {
    auto held = M().AcquireList();
    const int before = view.done;
    M().Resume(held, 0);
    return WaitUntil([&] { return view.done > before; });
  }
  std::vector<QString> Names() const {
    std::vector<QString> n;
    for (const auto& i : M().Items()) n.push_back(i->FileName());
    return n;
  }
  browse::BrowseItem* Find(const QString& name) const {
    for (const auto& i : M().Items())
      if (i->FileName() == name) return i.get();
    return nullptr;
  }
  testutil::TempDir dir{"browsetest"}, cache{"browsecache"};
  ViewStandIn view;
  std::shared_ptr<CountingMaker> maker;
  std::shared_ptr<FakeVolumes> volumes;
};

}  // namespace browsetest
