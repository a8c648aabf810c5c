/*
 * Keeps the list of image files of one folder and fills in their thumbnails on a background
 * thread. The window takes the list with AcquireList, which makes the thread leave its pass after
 * the current item, and gives it back with Resume, which wakes the thread for a new pass. For each
 * item the thread tries the cache first and otherwise decodes the source with the list lock let
 * go; a generation counter then tells it whether the list was taken meanwhile. Results reach the
 * view as posted messages. Init starts the thread, and Shutdown joins it before the list is freed.
 */
#include "app/browse/BrowseModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <sched.h>

#include "app/browse/ThumbnailCache.h"
#include "app/browse/ThumbnailMaking.h"
#include "app/core/MulDiv.h"
#include "app/core/Profile.h"
#include "app/core/FileFormats.h"
#include "platform/florix/Florix.h"
#include "platform/ui/Message.h"

namespace browse {

namespace {

std::string BrowseNative(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The extension after the last "." of the name part; empty for none.
QString BrowseExtension(const QString& path) {
  // A dot counts only after the last slash, so "/a.b/c" has no extension. With neither character
  // both positions are -1 and the test fails as well. "/d/x." also gives an empty string, although
  // BrowseHasDot is true for it.
  const qsizetype slash = path.lastIndexOf('/'), dot = path.lastIndexOf('.');
  return dot > slash ? path.mid(dot + 1) : QString();
}

bool BrowseHasDot(const QString& path) { return path.lastIndexOf('.') > path.lastIndexOf('/'); }

// The seconds are widened before the multiplication so that it runs in 64 bits: 2 s and 5 ns give
// 2000000005.
int64_t BrowseNs(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Code unit order, shorter first when one is a prefix of the other.
int BrowseComparePaths(const QString& a, const QString& b) {
  // "ab" against "abc" finds no difference in two units, so the length decides and the result is
  // -1. Zero means identical strings, which makes this usable both for sorting and for look-up.
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t x = a[i].unicode(), y = b[i].unicode();
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The static is built at first use and destroyed at process exit, where the module's destructor
// still ends the thread.
std::unique_ptr<BrowseModule>& BrowseSlot() {
  static std::unique_ptr<BrowseModule> module;
  return module;
}

}  // namespace

// ---- items ------------------------------------------------------------------------------------

BrowseItem::BrowseItem(QString path, QString target) : path_(std::move(path)), target_(std::move(target)) {}

// The atomics hold raw pointers that the item owns; Publish and DiscardThumbnails free what they
// replace, and this frees what is left.
BrowseItem::~BrowseItem() {
  delete large_.load();
  delete small_.load();
}

QString BrowseItem::FileName() const { return path_.mid(path_.lastIndexOf('/') + 1); }

void BrowseItem::DiscardThumbnails() {
  // The ready bit goes first, so that Ready is already false by the time the thumbnails are freed.
  // The selected bit stays as it was.
  flags_.fetch_and(~kItemReady, std::memory_order_acq_rel);
  delete large_.exchange(nullptr, std::memory_order_acq_rel);
  delete small_.exchange(nullptr, std::memory_order_acq_rel);
  sourceBitCount.store(0, std::memory_order_relaxed);
}

void BrowseItem::Publish(std::unique_ptr<Thumbnail> large, std::unique_ptr<Thumbnail> small, uint16_t k) {
  // The kind is stored before the release operations that follow, so whoever sees the ready bit
  // with acquire order also sees this kind. SetReady must stay last.
  kind.store(k, std::memory_order_relaxed);
  delete large_.exchange(large.release(), std::memory_order_acq_rel);
  delete small_.exchange(small.release(), std::memory_order_acq_rel);
  SetReady();
}

// Atomic bit operations rather than a load and a store: the thread may set the ready bit in the
// same word at the same moment, and neither change may be lost.
void BrowseItem::SetSelected(bool on) {
  if (on) flags_.fetch_or(kItemSelected, std::memory_order_relaxed);
  else flags_.fetch_and(~kItemSelected, std::memory_order_relaxed);
}

BrowseLayout BrowseLayout::Scaled(int dpi) {
  BrowseLayout l;
  // At 144 dpi the large box becomes 96 * 144 / 96 = 144 and the small text width 144 * 144 / 96 =
  // 216.
  for (int* v : {&l.largeBox, &l.largeMargin, &l.largeCaption, &l.smallBox, &l.smallMargin, &l.smallGap, &l.smallText})
    *v = MulDiv(*v, dpi, 96);
  return l;
}

// ---- the module -------------------------------------------------------------------------------

BrowseModule::BrowseModule() : random_(std::random_device{}()) {}

// A std::thread that is still joinable when destroyed ends the process, so the join in Shutdown
// has to happen here at the latest.
BrowseModule::~BrowseModule() { Shutdown(); }

BrowseModule& BrowseModule::Instance() {
  auto& slot = BrowseSlot();
  if (!slot) slot.reset(new BrowseModule);
  return *slot;
}

void BrowseModule::ResetForTests() {
  auto& slot = BrowseSlot();
  if (slot) slot->settings_.profile = nullptr;  // a test's profile is gone by now
  // Replacing the module destroys the old one, whose destructor joins its thread; with the profile
  // set to null above, Shutdown writes no values.
  slot.reset(new BrowseModule);
}

bool BrowseModule::Init(const BrowseSettings& settings) {
  // A second call changes nothing and ignores its settings. After a failure initDone_ is still
  // false and no thread exists, so Init can be called again.
  if (initDone_) return true;
  settings_ = settings;
  layout = BrowseLayout::Scaled(settings.dpi > 0 ? settings.dpi : 96);
  if (Profile* p = settings.profile) {
    // Held to 0 to 4, the orders ComesBefore tells apart; 0 is the plain path order.
    sortBy = std::clamp(p->GetInt("browse", "sortby", 0), 0, 4);
    sortMode = p->GetInt("browse", "sortmode", 0) ? 1 : 0;
    largeMode = p->GetInt("browse", "bLargemode", 1) ? 1 : 0;
  }
  largeModeForThread = largeMode != 0;
  folder.clear();
  cacheRoot_ = settings.cacheRoot;
  if (cacheRoot_.isEmpty()) {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) return false;
    cacheRoot_ = base + "/" + QCoreApplication::organizationName() + "/" + QCoreApplication::applicationName() + "/cache/";
  }
  if (!cacheRoot_.endsWith('/')) cacheRoot_ += '/';
  if (!QDir().mkpath(cacheRoot_)) return false;
  mulText_ = settings.mulText.isEmpty() ? QStringLiteral("x") : settings.mulText;
  // Both must be set before the thread starts: ThreadMain tests running first, and an earlier
  // Shutdown leaves it at 0 and the state at kAbort.
  running = 1;
  state = kRun;
  // The thread begins by waiting on wake_, so no thumbnail is made until Resume or Wake is called.
  thread_ = std::thread([this] { ThreadMain(); });
  initDone_ = true;
  return true;
}

void BrowseModule::Shutdown() {
  // kAbort cuts a running pass short, running at 0 ends the outer loop, and the event releases a
  // thread that is only waiting. All three come before the join, which could otherwise block for
  // good.
  state.store(kAbort);
  running.store(0);
  wake_.Set();
  if (thread_.joinable()) thread_.join();
  // After a failed Init or an earlier Shutdown there is nothing to free or write back, so repeated
  // calls do no harm.
  if (!initDone_) return;
  Clear();
  if (Profile* p = settings_.profile) {
    p->WriteInt("browse", "sortby", sortBy);
    p->WriteInt("browse", "sortmode", sortMode);
    p->WriteInt("browse", "bLargemode", largeMode);
  }
  initDone_ = false;
}

std::unique_lock<std::recursive_mutex> BrowseModule::AcquireList() {
  // Set before waiting for the lock: the thread holds it through a whole pass except while
  // decoding, and checks the state after each item. The state stays kAbort until Resume.
  state.store(kAbort);
  std::unique_lock<std::recursive_mutex> held(lock_);
  // Counted under the lock, so that HandleItem, coming back from a decode, can tell that the list
  // was taken.
  ++listGeneration_;
  return held;
}

void BrowseModule::Resume(std::unique_lock<std::recursive_mutex>& held, int first) {
  // The values for the next pass are set while the lock is still held, so the thread cannot start
  // on old ones.
  thumbsDone.store(0);
  firstVisible.store(std::max(0, first));
  largeModeForThread = largeMode != 0;
  if (held.owns_lock()) held.unlock();
  // A thread that gets the lock before this store still sees kAbort and drops its old pass; the
  // wake-up after it starts a new one. Waking before the store could make the new pass abort too.
  state.store(kRun);
  wake_.Set();
}

void BrowseModule::SetView(QObject* view) { view_.store(view ? ui::HandleOf(view) : nullptr); }

void BrowseModule::SetMaker(std::shared_ptr<ThumbnailMaker> maker) {
  std::lock_guard g(seamLock_);
  // ThreadMain takes its own shared pointer at each wake-up, so a running pass keeps the old maker
  // alive and the new one serves from the next pass.
  maker_ = std::move(maker);
}

void BrowseModule::SetVolumeTest(std::shared_ptr<CacheVolumeTest> test) {
  std::lock_guard g(seamLock_);
  volumeTest_ = std::move(test);
}

CacheVolumeTest& BrowseModule::VolumeTest() {
  std::lock_guard g(seamLock_);
  if (!volumeTest_) volumeTest_ = MakeStandardVolumeTest();
  return *volumeTest_;
}

// ---- files ------------------------------------------------------------------------------------

bool BrowseModule::ResolveShortcut(const QString& linkPath, QString* target) {
  std::error_code ec;
  const std::filesystem::path link(BrowseNative(linkPath));
  // symlink_status looks at the link itself; a status that followed it would never report a link.
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) return false;
  const std::filesystem::path to = std::filesystem::read_symlink(link, ec);
  if (ec) return false;
  QString resolved = QFile::decodeName(QByteArray::fromStdString(to.string()));
  // A relative target counts from the link's folder: "/p/a.lnk" to "../q/b.png" becomes
  // "/p/../q/b.png" and then "/q/b.png".
  if (!resolved.startsWith('/')) resolved = QFileInfo(linkPath).absolutePath() + "/" + resolved;
  resolved = QDir::cleanPath(resolved);
  struct stat st {};
  // stat follows further links, so a chain that ends in a file is accepted, but the target handed
  // out is only the first step of it.
  if (::stat(BrowseNative(resolved).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (target) *target = resolved;
  return true;
}

int BrowseModule::Classify(const QString& path, QString* target) const {
  if (!BrowseHasDot(path)) return 0;
  const QString ext = BrowseExtension(path);
  // Only the name makes a shortcut: a symbolic link called "a.png" is judged as an ordinary image
  // file and gets no target.
  if (ext.compare("lnk", Qt::CaseInsensitive) != 0) return IsFileFormatEnabled(ext) ? 1 : 0;
  QString to;
  if (!ResolveShortcut(path, &to)) return 0;
  // For a shortcut the target's extension decides. The caller's target is left untouched unless
  // the result is -1.
  if (!BrowseHasDot(to) || !IsFileFormatEnabled(BrowseExtension(to))) return 0;
  if (target) *target = to;
  return -1;
}

// The name is appended as it is, so dir must end in "/". Null means that the entry is not to be
// listed.
std::unique_ptr<BrowseItem> BrowseModule::NewItem(const QString& dir, const QString& name) const {
  const QString path = dir + name;
  struct stat st {};
  // Folders, and links to nothing or to a folder, are not listed.
  if (::stat(BrowseNative(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  QString target;
  const int kind = Classify(path, &target);
  if (kind == 0) return nullptr;
  return std::make_unique<BrowseItem>(path, kind < 0 ? target : QString());
}

namespace {
// The names of a folder in the file system's order; empty when it cannot be read.
std::vector<QString> BrowseFolderNames(const QString& dir, bool* opened) {
  std::vector<QString> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(BrowseNative(dir), ec), end;
  *opened = !ec;
  // The error_code overload keeps a failing read from throwing; the loop then ends with the names
  // read so far, while opened still says true.
  for (; !ec && it != end; it.increment(ec))
    names.push_back(QFile::decodeName(QByteArray::fromStdString(it->path().filename().string())));
  return names;
}
}  // namespace

void BrowseModule::ScanFolder() {
  // Clearing comes before the test for an empty folder, so that having no folder leaves an empty
  // list instead of the old one.
  Clear();
  if (folder.isEmpty()) return;
  bool opened = false;
  std::lock_guard g(lock_);
  for (const QString& name : BrowseFolderNames(folder, &opened))
    if (auto item = NewItem(folder, name)) items_.push_back(std::move(item));
}

bool BrowseModule::AddNewFiles(const QString& dir) {
  if (dir.isEmpty()) return false;
  bool opened = false;
  const std::vector<QString> present = BrowseFolderNames(dir, &opened);
  // False stands both for an unreadable folder and for no new files.
  if (!opened) return false;
  std::vector<QString> listed;
  listed.reserve(items_.size());
  for (const auto& item : items_) listed.push_back(item->FileName());
  const auto less = [](const QString& a, const QString& b) { return BrowseComparePaths(a, b) < 0; };
  // A sorted copy of the names makes each look-up a binary search and leaves the order of items_
  // alone. The search needs the same comparison as the sort. New items go to the end, so the list
  // is unsorted until Sort runs.
  std::sort(listed.begin(), listed.end(), less);
  bool added = false;
  for (const QString& name : present) {
    if (std::binary_search(listed.begin(), listed.end(), name, less)) continue;
    if (auto item = NewItem(dir, name)) {
      items_.push_back(std::move(item));
      added = true;
    }
  }
  return added;
}

int BrowseModule::Recheck(BrowseItem& item) {
  // Zero means that no source time has been recorded yet, so there is nothing to compare with and
  // the disk is not touched.
  if (item.sourceTime.load() == 0) return 0;
  struct stat st {};
  if (item.IsShortcut()) {
    // lstat asks about the link itself. Only ENOENT counts as gone; another error, such as a
    // denied permission, reports the item as unchanged.
    if (::lstat(BrowseNative(item.Path()).c_str(), &st) != 0) return errno == ENOENT ? 1 : 0;
    QString to;
    if (!ResolveShortcut(item.Path(), &to)) return 1;
    // The link now leads to another file, so the thumbnails no longer fit. The old target's cache
    // file is left alone.
    if (to != item.Target()) {
      item.SetTarget(to);
      item.DiscardThumbnails();
      return 2;
    }
  }
  if (::stat(BrowseNative(item.Source()).c_str(), &st) != 0) return errno == ENOENT ? 1 : 0;
  // Any difference counts, not only a later time, so an older file copied over the source is
  // noticed too.
  if (BrowseNs(st.st_mtim) != item.sourceTime.load()) {
    item.DiscardThumbnails();
    QString cache;
    // The cache file was made from the former contents; the thread tries the cache first and has
    // to find none here.
    if (ThumbnailCachePath(cacheRoot_, item.Source(), VolumeTest(), &cache)) QFile::remove(cache);
    return 2;
  }
  return 0;
}

void BrowseModule::Clear() {
  // The lock is recursive, so this also works for a caller that already holds it. Item pointers
  // taken from the list are invalid afterwards.
  std::lock_guard g(lock_);
  items_.clear();
}

bool BrowseModule::RemoveVanished(bool selectedOnly) {
  const auto before = items_.size();
  std::erase_if(items_, [&](const std::unique_ptr<BrowseItem>& item) {
    if (selectedOnly && !item->Selected()) return false;
    struct stat st {};
    // lstat keeps a shortcut whose target is gone, because the link is still there. errno is read
    // only after a failed call.
    return ::lstat(BrowseNative(item->Path()).c_str(), &st) != 0 && errno == ENOENT;
  });
  return items_.size() != before;
}

int BrowseModule::FormatIndex(const BrowseItem& item) const {
  if (!BrowseHasDot(item.Source())) return -1;
  const QString ext = BrowseExtension(item.Source());
  int i = 0;
  // The table ends at an entry with a null extension. The index is the entry's position, and a
  // shortcut is ranked by its target's type.
  for (const FlorixExt* e = Florix_ExtFmt(); e->extension; ++e, ++i)
    if (ext.compare(QLatin1String(e->extension), Qt::CaseInsensitive) == 0) return i;
  return -1;
}

bool BrowseModule::ComesBefore(const BrowseItem& a, const BrowseItem& b) const {
  // Ascending order; descending reverses every step, the path rule included.
  const auto key = [&](const BrowseItem& x, const BrowseItem& y) -> int {
    auto cmp = [](int64_t p, int64_t q) { return p < q ? -1 : p > q ? 1 : 0; };
    const int64_t xw = x.sourceWidth.load(), xh = x.sourceHeight.load(), yw = y.sourceWidth.load(), yh = y.sourceHeight.load();
    int c = 0;
    // Sizes not yet known are 0, which puts such items first in ascending width or height order.
    // In case 2, 200x100 and 100x200 have the same product 20000, so the width puts 100x200 first.
    switch (sortBy) {
      case 1: c = cmp(FormatIndex(x), FormatIndex(y)); break;
      case 2:
        c = cmp(int32_t(uint32_t(xw) * uint32_t(xh)), int32_t(uint32_t(yw) * uint32_t(yh)));
        if (!c) c = cmp(xw, yw);
        break;
      case 3:
        c = cmp(xw, yw);
        if (!c) c = cmp(xh, yh);
        break;
      case 4:
        c = cmp(xh, yh);
        if (!c) c = cmp(xw, yw);
        break;
      default: break;
    }
    // The path settles every tie, so the order does not depend on how the items stood before.
    return c ? c : BrowseComparePaths(x.Path(), y.Path());
  };
  const int c = key(a, b);
  // Both forms give false for equal items, which std::sort requires of its comparison.
  return sortMode ? c > 0 : c < 0;
}

bool BrowseModule::Sort() {
  // The thread stores sizes while holding the list lock, so the caller must hold it too, or the
  // keys could change during the sort. The pointers noted here show afterwards whether any item
  // moved.
  std::vector<BrowseItem*> before;
  before.reserve(items_.size());
  for (const auto& i : items_) before.push_back(i.get());
  std::sort(items_.begin(), items_.end(),
            [this](const std::unique_ptr<BrowseItem>& a, const std::unique_ptr<BrowseItem>& b) { return ComesBefore(*a, *b); });
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() != before[i]) return true;
  return false;
}

// ---- queries ------------------------------------------------------------------------------------

int BrowseModule::CountSelected() const {
  int n = 0;
  for (const auto& i : items_) n += i->Selected() ? 1 : 0;
  return n;
}

// Counts from 1: the third item selected alone gives 3. None or several selected give -1, so
// callers test for a value above 0.
int BrowseModule::SingleSelectedIndex() const {
  int found = -1;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i]->Selected()) continue;
    if (found >= 0) return -1;
    found = int(i) + 1;
  }
  return found;
}

BrowseItem* BrowseModule::SingleSelected() const {
  const int i = SingleSelectedIndex();
  return i > 0 ? items_[size_t(i - 1)].get() : nullptr;
}

int BrowseModule::SelectionCommonSize(int* width, int* height) const {
  bool seen = false;
  for (const auto& i : items_) {
    if (!i->Selected()) continue;
    // The scan stops at the first selected item that is not ready (-1) or differs in size (0),
    // whichever comes first. With nothing selected the result is also 0. Width and height are
    // meaningful only for 1.
    if (!i->Ready()) return -1;
    const int w = i->sourceWidth.load(), h = i->sourceHeight.load();
    if (!seen) {
      *width = w;
      *height = h;
      seen = true;
    } else if (w != *width || h != *height) {
      return 0;
    }
  }
  return seen ? 1 : 0;
}

QString BrowseModule::ItemStatusText() const {
  const BrowseItem* item = SingleSelected();
  if (!item) return QString();
  QString text = item->FileName();
  if (item->IsShortcut()) {
    const QString& t = item->Target();
    // Both folders keep their "/". "/p/a.lnk" to "/p/b.png" reads "a.lnk --> b.png"; a target in
    // another folder is shown with its full path.
    const QString linkDir = item->Path().left(item->Path().lastIndexOf('/') + 1);
    const QString targetDir = t.left(t.lastIndexOf('/') + 1);
    text += " --> " + (linkDir == targetDir ? t.mid(t.lastIndexOf('/') + 1) : t);
  }
  return text;
}

QString BrowseModule::CountPaneText() const {
  const int one = SingleSelectedIndex(), n = int(items_.size());
  // The third of 12 items selected alone gives "3/12"; four selected give "4, 12" and none "0,
  // 12".
  if (one > 0) return QString::asprintf("%d/%d", one, n);
  return QString::asprintf("%d, %d", CountSelected(), n);
}

QString BrowseModule::SizePaneText() const {
  int w = 0, h = 0;
  switch (SelectionCommonSize(&w, &h)) {
    case -1: return QStringLiteral("Waiting...");
    case 1: return QString("%1 %2 %3").arg(w).arg(mulText_).arg(h);
    default: return QString();
  }
}

// ---- the thread -------------------------------------------------------------------------------

// Makes the item's thumbnails. The list lock is let go while the file is decoded and fitted, so
// the window waits for the list only while a cache file is read or written, never for a decode.
// False when the list changed meanwhile: the caller starts its pass again over the new list.
bool BrowseModule::HandleItem(std::unique_lock<std::recursive_mutex>& held, size_t index, ThumbnailMaker& maker) {
  BrowseItem* item = items_[index].get();
  // Finished items return at once, which makes starting a pass again cheap.
  if (item->Ready()) return true;
  if (ReadThumbnailCache(*this, *item)) {
    // The view repaints the cell on its own thread.
    if (void* view = view_.load()) ui::PostToHandle(view, kCellReady, index, 0, nullptr);
    return true;
  }
  // A copy, not a reference: while the lock is let go the window may free the item or change its
  // target.
  const QString source = item->Source();
  const uint64_t generation = listGeneration_;
  held.unlock();
  ThumbnailMaker::Result made = maker.Make(source, layout.largeBox, layout.smallBox);
  held.lock();
  // The order of the tests matters: item may have been freed, so it is dereferenced only after it
  // is found at its index again.
  const bool unchanged = listGeneration_ == generation && index < items_.size() && items_[index].get() == item &&
                         item->Source() == source;
  if (!unchanged) {
    // The window changed the list: the item may be gone or elsewhere; keep the work if it is there.
    item = nullptr;
    for (size_t k = 0; k < items_.size() && !item; ++k)
      if (items_[k]->Source() == source && !items_[k]->Ready()) {
        item = items_[k].get();
        index = k;
      }
    // No listed item still wants this file, so the result is dropped.
    if (!item) return false;
  }
  if (made.opened) {
    item->sourceWidth.store(made.sourceWidth, std::memory_order_relaxed);
    item->sourceHeight.store(made.sourceHeight, std::memory_order_relaxed);
    item->sourceBitCount.store(made.bitCount, std::memory_order_relaxed);
  }
  if (WriteThumbnailCache(*this, *item, made))
    if (void* view = view_.load()) ui::PostToHandle(view, kCellReady, index, 0, nullptr);
  // False even when the work was kept, because the caller's index belongs to the old list.
  return unchanged;
}

void BrowseModule::ThreadMain() {
  // Idle priority where the system allows it; refused, the thread runs at the normal one.
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
  while (running.load() != 0) {
    wake_.Wait();
    // Held for the whole pass apart from the decoding in HandleItem, and released at the end of
    // the loop body, before the next wait.
    std::unique_lock held(lock_);
    std::shared_ptr<ThumbnailMaker> maker;
    {
      std::lock_guard g(seamLock_);
      if (!maker_) maker_ = MakeStandardThumbnailMaker(settings_.astronomy);
      maker = maker_;
    }
    bool aborted = false;
    // Phase 1 runs from the first visible item to the end, phase 2 over the whole list. With 100
    // items and 40 as the first visible, 40 to 99 come first; phase 2 then does 0 to 39 and passes
    // over those already ready.
    for (int phase = 1; phase <= 2 && !aborted;) {
      size_t i = phase == 1 ? size_t(std::max(0, firstVisible.load())) : 0;
      bool restarted = false;
      for (; i < items_.size(); ++i) {
        const bool sameList = HandleItem(held, i, *maker);
        itemsHandled.fetch_add(1);
        // An aborted pass sends no done message; Resume wakes the thread for another.
        if (state.load() == kAbort) {
          aborted = true;
          break;
        }
        // Compare and exchange turns only kRestart back into kRun; a plain store could wipe out a
        // kAbort set at the same moment.
        int32_t expected = kRestart;
        if (state.compare_exchange_strong(expected, kRun) || !sameList) {
          restarted = true;
          break;
        }
      }
      if (aborted) break;
      // Going back to phase 1 reads firstVisible again, so a restart follows the view to its new
      // position.
      phase = restarted ? 1 : phase + 1;
    }
    if (!aborted && running.load() != 0) {
      thumbsDone.store(1);
      if (void* view = view_.load()) ui::PostToHandle(view, kThumbnailsDone, 0, 0, nullptr);
    }
  }
}

}  // namespace browse
