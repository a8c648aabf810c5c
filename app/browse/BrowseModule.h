// The folder browser's model: the process-wide list of browse items, the lock that guards it, the
// thumbnail thread, the folder scan and re-check, the sort order and the queries of the status
// panes and commands. No widgets: the view reaches it through this one object.
#pragma once

#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "app/browse/ThumbnailCacheFormat.h"
#include "platform/win/Event.h"

class Profile;
class QObject;

namespace browse {

// Bits of BrowseItem::flags.
constexpr uint32_t kItemSelected = 1, kItemReady = 2;
// Bit of BrowseItem::kind: an 8-bit image with the identity grey table.
constexpr uint16_t kKindGray8 = 2;

// One listed file. The thumbnail thread writes the source size, bit count, kind and time first and
// then publishes the thumbnails and the ready bit with release order; the view reads the ready bit
// and the thumbnails with acquire order and so sees a thumbnail with its own size or none.
class BrowseItem {
 public:
  BrowseItem(QString path, QString target);
  ~BrowseItem();
  BrowseItem(const BrowseItem&) = delete;
  BrowseItem& operator=(const BrowseItem&) = delete;

  const QString& Path() const { return path_; }
  const QString& Target() const { return target_; }
  void SetTarget(QString target) { target_ = std::move(target); }
  bool IsShortcut() const { return !target_.isEmpty(); }
  // The target of a shortcut, else the path.
  const QString& Source() const { return target_.isEmpty() ? path_ : target_; }
  // The path after its last "/".
  QString FileName() const;

  // Clears the ready bit, frees both thumbnails, zeroes the bit count (under the lock).
  void DiscardThumbnails();
  // Publishes both thumbnails (either may be null), the kind and the ready bit.
  void Publish(std::unique_ptr<Thumbnail> large, std::unique_ptr<Thumbnail> small, uint16_t kind);
  const Thumbnail* Large() const { return large_.load(std::memory_order_acquire); }
  const Thumbnail* Small() const { return small_.load(std::memory_order_acquire); }
  const Thumbnail* Thumb(bool largeMode) const { return largeMode ? Large() : Small(); }

  bool Ready() const { return (flags_.load(std::memory_order_acquire) & kItemReady) != 0; }
  void SetReady() { flags_.fetch_or(kItemReady, std::memory_order_release); }
  bool Selected() const { return (flags_.load(std::memory_order_relaxed) & kItemSelected) != 0; }
  void SetSelected(bool on);

  std::atomic<int32_t> sourceWidth{0}, sourceHeight{0};
  std::atomic<uint32_t> sourceBitCount{0};
  std::atomic<uint16_t> kind{0};
  // Last-write time of the source (ns since the epoch) when the thumbnail was loaded or made.
  std::atomic<int64_t> sourceTime{0};
  int32_t selectionSeq = 0;
  QRect largeCell, smallCell;  // view coordinates, user-interface thread only
  const QRect& Cell(bool largeMode) const { return largeMode ? largeCell : smallCell; }

 private:
  QString path_, target_;
  std::atomic<uint32_t> flags_{0};
  std::atomic<Thumbnail*> large_{nullptr}, small_{nullptr};
};

// Layout sizes, scaled to the screen from their 96-DPI values.
struct BrowseLayout {
  int largeBox = 96, largeMargin = 8, largeCaption = 24;
  int smallBox = 32, smallMargin = 6, smallGap = 8, smallText = 144;
  int LargeCellWidth() const { return largeBox + 2 * largeMargin; }
  int LargeCellHeight() const { return largeCaption + 2 * largeMargin + largeBox; }
  int SmallCellWidth() const { return smallText + smallGap + 2 * smallMargin; }
  int SmallCellHeight() const { return smallBox + 2 * smallMargin; }
  // Every value through MulDiv(value, dpi, 96).
  static BrowseLayout Scaled(int dpi);
};

// Makes the two thumbnails of one file (the thumbnail thread's one call per uncached file).
class ThumbnailMaker {
 public:
  virtual ~ThumbnailMaker() = default;
  struct Result {
    std::unique_ptr<Thumbnail> large, small;
    int32_t sourceWidth = 0, sourceHeight = 0;
    uint32_t bitCount = 0;
    uint16_t kind = 0;
    bool opened = false;  // false: no reader opened the file (sizes untouched)
  };
  virtual Result Make(const QString& source, int largeBox, int smallBox) = 0;
};

// Whether a file lies on a local, non-removable file system (one that gets cache files).
class CacheVolumeTest {
 public:
  virtual ~CacheVolumeTest() = default;
  virtual bool IsFixed(const QString& path) = 0;
};

// What start-up hands the module.
struct BrowseSettings {
  bool astronomy = false;
  QString cacheRoot;  // with a trailing "/"; empty: the user's cache folder
  int dpi = 96;
  QString mulText;    // "ids_mul", looked up once
  Profile* profile = nullptr;  // section "browse"; null: defaults, nothing written back
};

class BrowseModule {
 public:
  // Thread states.
  enum : int32_t { kRun = 1, kAbort = 2, kRestart = 3 };
  // Message numbers the view receives from the thread.
  static constexpr uint32_t kThumbnailsDone = 1129;
  static constexpr uint32_t kCellReady = 0x7E01;  // wParam: item index, lParam: 0

  // The one module of the process.
  static BrowseModule& Instance();
  // Ends the thread and starts over with a fresh module (tests).
  static void ResetForTests();

  // Start-up: profile values, cache root, thread. False (and no thread) on failure.
  bool Init(const BrowseSettings& settings);
  // Exit: ends the thread, frees the list, writes the profile values back.
  void Shutdown();
  bool InitDone() const { return initDone_; }

  std::recursive_mutex& Lock() { return lock_; }
  // Asks the thread to let go of the list and takes the lock.
  std::unique_lock<std::recursive_mutex> AcquireList();
  // Hands the list back: done flag cleared, first visible item set, lock released, thread woken.
  void Resume(std::unique_lock<std::recursive_mutex>& held, int firstVisible);

  // ---- the list (change it under the lock, or while the thread is idle) ----
  std::vector<std::unique_ptr<BrowseItem>>& Items() { return items_; }
  const std::vector<std::unique_ptr<BrowseItem>>& Items() const { return items_; }
  void ScanFolder();
  bool AddNewFiles(const QString& folder);
  // 1 image file, -1 shortcut to an image file (target set), 0 anything else.
  int Classify(const QString& path, QString* target) const;
  static bool ResolveShortcut(const QString& linkPath, QString* target);
  // 0 unchanged, 1 gone, 2 changed.
  int Recheck(BrowseItem& item);
  void Clear();
  bool Sort();
  int FormatIndex(const BrowseItem& item) const;
  // Frees items whose files are gone (after a delete); true when any went.
  bool RemoveVanished(bool selectedOnly);

  // ---- queries ----
  int CountSelected() const;
  bool AnySelected() const { return CountSelected() > 0; }
  int SingleSelectedIndex() const;
  BrowseItem* SingleSelected() const;
  int SelectionCommonSize(int* width, int* height) const;
  QString ItemStatusText() const;
  QString CountPaneText() const;
  QString SizePaneText() const;

  // ---- settings and shared state ----
  QString folder;  // the shown folder with a trailing "/", empty for none
  int32_t sortBy = 0, sortMode = 0, largeMode = 1;
  int32_t selectionSequence = 0;
  BrowseLayout layout;
  std::atomic<int32_t> state{kRun};
  std::atomic<int32_t> firstVisible{0};
  std::atomic<int32_t> thumbsDone{0};
  std::atomic<int32_t> running{1};
  std::atomic<bool> largeModeForThread{true};
  const QString& CacheRoot() const { return cacheRoot_; }
  bool Astronomy() const { return settings_.astronomy; }

  // The view that gets the thread's messages (any thread may post to it); null for none.
  void SetView(QObject* view);
  void Wake() { wake_.Set(); }

  // Seams: the maker of thumbnails, the cache volume test, the clean-up's random numbers. The
  // module keeps the first two; null restores its own.
  void SetMaker(std::shared_ptr<ThumbnailMaker> maker);
  void SetVolumeTest(std::shared_ptr<CacheVolumeTest> test);
  CacheVolumeTest& VolumeTest();
  std::mt19937& Random() { return random_; }
  // Items handled by the thread since start (tests wait on it).
  std::atomic<int64_t> itemsHandled{0};

 ~BrowseModule();

 private:
  BrowseModule();
  void ThreadMain();
  bool HandleItem(std::unique_lock<std::recursive_mutex>& held, size_t index, ThumbnailMaker& maker);
  bool ComesBefore(const BrowseItem& a, const BrowseItem& b) const;
  std::unique_ptr<BrowseItem> NewItem(const QString& folder, const QString& name) const;

  BrowseSettings settings_;
  QString cacheRoot_;
  bool initDone_ = false;
  std::recursive_mutex lock_;
  uint64_t listGeneration_ = 0;  // under lock_: counts the window's takings of the list
  win::Event wake_{false, false};
  std::thread thread_;
  std::vector<std::unique_ptr<BrowseItem>> items_;
  std::atomic<void*> view_{nullptr};  // window handle (ui::HandleOf)
  std::mutex seamLock_;
  std::shared_ptr<ThumbnailMaker> maker_;
  std::shared_ptr<CacheVolumeTest> volumeTest_;
  std::mt19937 random_;
  QString mulText_;
};

// The module's own maker (thumbnail making by edition) and volume test (mount table, sysfs).
std::shared_ptr<ThumbnailMaker> MakeStandardThumbnailMaker(bool astronomy);
std::shared_ptr<CacheVolumeTest> MakeStandardVolumeTest();

}  // namespace browse
