// A browser file task handed between the command, its worker, the progress dialog and the main
// frame's result message, on the offscreen platform with real files: the context is freed exactly
// once whichever of the three references goes last (AddressSanitizer), and what the worker wrote
// is read only after the message handed it over (this file is also built under ThreadSanitizer).
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/browse/FileTaskContexts.h"
#include "app/imaging/PackedDib.h"
#include "app/shell/ProgressDialogs.h"
#include "platform/florix/Florix.h"
#include "platform/ui/Message.h"
#include "tests/TempDir.h"
#include "tests/app/TestUtil.h"

namespace {

// Takes the file tasks' results the way the main frame does.
class TaskResultWindow : public QObject, public ui::MessageTarget {
 public:
  // One handler serves both messages. A message is counted even when it carries no task, and the
  // fields are written only from a task that is there.
  TaskResultWindow() {
    for (uint32_t m : {kStitchFileResult, kHdrFileResult})
      OnMessage(m, [this](ui::MessageEvent& e) -> LRESULT {
        ++results;
        ProcessContextBase* task = FileTaskOf(e);
        if (!task) return 0;
        cancelled = task->cancel.load() != 0;
        // Taking the pointer out leaves null in the context, so the image freed here cannot be
        // reached through it again.
        if (PackedDib* r = std::exchange(task->result, nullptr)) {
          width = r->biWidth;
          PackedDib::Free(r);
        }
        // Only an HDR context has this error, so after a stitch result the field keeps its initial
        // -1.
        if (auto* hdr = dynamic_cast<HdrFileContext*>(task)) error = int(hdr->error);
        return 0;
      });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  int results = 0, width = 0, error = -1;
  bool cancelled = false;
};

// Stitching answers an image as wide as its inputs; the slow one runs until it is cancelled.
struct HandOffLibrary : core::MultiImageWindows {
  bool Offers(Operation) const override { return true; }
  // Inputs 12 and 20 wide give an image 32 wide. A null answer means that a progress report
  // returned false, which is how cancelling reaches the library.
  PackedDib* Stitch(const core::StitchChoice&, const std::vector<PackedDib*>& images, core::JobProgress& progress) override {
    if (slow) {
      // Tells the test that the worker is inside this call, so a cancel from then on meets a
      // running operation.
      started.store(true);
      int p = 0;
      while (progress.Report(p++ % 100)) std::this_thread::yield();
      return nullptr;
    }
    int w = 0;
    for (PackedDib* i : images) w += i->biWidth;
    return progress.Report(50) ? PackedDib::Create(w, 4, 24) : nullptr;
  }
  // Needs at least one image, since it copies the first.
  PackedDib* Hdr(const std::vector<PackedDib*>& images) override { return PackedDib::Copy(images.front()); }
  // A plain bool, so it must be set before the worker starts; the flag below is atomic because the
  // test polls it while the worker runs.
  bool slow = false;
  std::atomic<bool> started{false};
};

// Wraps a context to count its destructions. The counter is held by reference and must outlive the
// task; it is atomic because the last reference may be dropped on the worker's thread.
template <class Base>
class CountedTask : public Base {
 public:
  template <class... A>
  explicit CountedTask(std::atomic<int>& deleted, A&&... a) : Base(std::forward<A>(a)...), deleted_(deleted) {}
  ~CountedTask() override { ++deleted_; }

 private:
  std::atomic<int>& deleted_;
};

// Runs the event loop on the calling thread until the condition holds, so queued messages are
// delivered while the worker goes on. Gives up with false after 20 seconds instead of hanging the
// test run.
bool HandOffPumpUntil(const std::function<bool()>& done) {
  QDeadlineTimer limit(20000);
  while (!done()) {
    if (limit.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::yield();
  }
  return true;
}

class FileTaskHandOff : public ::testing::Test {
 protected:
  std::string Write(const char* name, int w, int h) {
    PackedDib* d = PackedDib::Create(w, h, 24);
    const std::string path = (dir_.path / name).string();
    FlorixOptions o{};
    // A non-fatal check, because the fatal kind cannot be used in a function that returns a value.
    EXPECT_EQ(Florix_Save(QString::fromStdString(path).toStdU16String().c_str(), d, &o), S_OK);
    PackedDib::Free(d);
    return path;
  }
  testutil::TempDir dir_{"handoff"};
  HandOffLibrary library_;
};

TEST_F(FileTaskHandOff, TheContextGoesOnceWhicheverReferenceIsLast) {
  const QString a = QString::fromStdString(Write("a.bmp", 12, 4)), b = QString::fromStdString(Write("b.bmp", 20, 4));
  const int32_t values[10] = {};
  // The command's reference given back before the dialog closes or after it; the main frame
  // gone before the result arrives (the message frees its reference on the worker's thread).
  for (bool commandFirst : {false, true})
    for (bool receiverGone : {false, true}) {
      SCOPED_TRACE(testing::Message() << "command first " << commandFirst << ", receiver gone " << receiverGone);
      auto window = std::make_unique<TaskResultWindow>();
      // Taken while the window exists; in the receiver-gone case the task then carries the handle
      // of a destroyed window.
      void* handle = ui::HandleOf(window.get());
      if (receiverGone) window.reset();
      std::atomic<int> deleted{0};
      auto* task = new CountedTask<StitchFileContext>(deleted, values);
      task->library = &library_;
      task->mainFrame = handle;
      task->fileNames = {a, b};
      bool released = false;
      // The hook runs while the dialog is open, so the command's reference goes before the
      // dialog's. Otherwise it is released after the dialog's scope has ended.
      if (commandFirst)
        OnModal([&](QDialog*) {
          task->Release();
          released = true;
        });
      {
        CProgressDlg dlg(task);
        EXPECT_EQ(dlg.exec(), QDialog::Accepted);
      }
      // The flag keeps the command to exactly one release in either order.
      if (!released) task->Release();
      if (window) {
        ASSERT_TRUE(HandOffPumpUntil([&] { return window->results == 1; }));
        EXPECT_EQ(window->width, 32);
        EXPECT_FALSE(window->cancelled);
      }
      ASSERT_TRUE(HandOffPumpUntil([&] { return deleted.load() != 0; }));
      // The wait above ends at the first deletion; pumping once more gives a second one the chance
      // to show in the count.
      PumpEvents();
      EXPECT_EQ(deleted.load(), 1);
    }
}

TEST_F(FileTaskHandOff, CancelStopsTheLibraryAndTheResultMessageStillComes) {
  const QString a = QString::fromStdString(Write("a.bmp", 12, 4)), b = QString::fromStdString(Write("b.bmp", 20, 4));
  // Set before the dialog exists, so the worker sees it from the start.
  library_.slow = true;
  TaskResultWindow window;
  std::atomic<int> deleted{0};
  const int32_t values[10] = {};
  auto* task = new CountedTask<StitchFileContext>(deleted, values);
  task->library = &library_;
  task->mainFrame = ui::HandleOf(&window);
  task->fileNames = {a, b};
  OnModal([this](QDialog* d) {
    // Cancelling before the library has started would test only the early way out, not the
    // stopping of a running stitch.
    ASSERT_TRUE(HandOffPumpUntil([this] { return library_.started.load(); }));
    static_cast<CProgressDlg*>(d)->OnCancel();
  });
  {
    CProgressDlg dlg(task);
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
  }
  task->Release();
  ASSERT_TRUE(HandOffPumpUntil([&] { return window.results == 1; }));
  EXPECT_TRUE(window.cancelled);
  // The cancelled stitch returned null, so the handler never set a width.
  EXPECT_EQ(window.width, 0);
  ASSERT_TRUE(HandOffPumpUntil([&] { return deleted.load() != 0; }));
  EXPECT_EQ(deleted.load(), 1);
}

TEST_F(FileTaskHandOff, HdrReportsTheFirstFileOfAnotherSize) {
  const QString a = QString::fromStdString(Write("a.bmp", 12, 4)), b = QString::fromStdString(Write("b.bmp", 13, 4));
  TaskResultWindow window;
  std::atomic<int> deleted{0};
  auto* task = new CountedTask<HdrFileContext>(deleted);
  task->library = &library_;
  task->mainFrame = ui::HandleOf(&window);
  // The second file is 13 wide against 12 for the first, so it is the one to be reported; the
  // third matches the first again.
  task->fileNames = {a, b, a};
  {
    CProgressDlg dlg(task);
    dlg.exec();
  }
  ASSERT_TRUE(HandOffPumpUntil([&] { return window.results == 1; }));
  EXPECT_EQ(window.error, int(FileTaskError::kSizeMismatch));
  // The context can still be read because the command's reference is released only below, and the
  // result has arrived, so the worker's writes are complete.
  EXPECT_EQ(task->errorFile, b);
  EXPECT_EQ(window.width, 0);
  task->Release();
  ASSERT_TRUE(HandOffPumpUntil([&] { return deleted.load() != 0; }));
  EXPECT_EQ(deleted.load(), 1);
}

}  // namespace
