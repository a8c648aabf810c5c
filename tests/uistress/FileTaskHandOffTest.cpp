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
#include <vector>

#include "app/browse/FileTaskContexts.h"
#include "app/core/PackedDib.h"
#include "app/shell/ProgressDialogs.h"
#include "platform/florix/Florix.h"
#include "platform/ui/Message.h"
#include "tests/TempDir.h"
#include "tests/app/TestUtil.h"

namespace {

// Takes the file tasks' results the way the main frame does.
class TaskResultWindow : public QObject, public ui::MessageTarget {
 public:
  TaskResultWindow() {
    for (uint32_t m : {kStitchFileResult, kHdrFileResult})
      OnMessage(m, [this](ui::MessageEvent& e) -> LRESULT {
        ++results;
        if (deleted) deletedInHandler = deleted->load();
        ProcessContextBase* task = FileTaskOf(e);
        if (!task) return 0;
        cancelled = task->cancel.load() != 0;
        if (PackedDib* r = std::exchange(task->result, nullptr)) {
          width = r->biWidth;
          PackedDib::Free(r);
        }
        if (auto* hdr = dynamic_cast<HdrFileContext*>(task)) error = int(hdr->error);
        return 0;
      });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  int results = 0, width = 0, error = -1;
  bool cancelled = false;
  // When set, how many contexts were gone as the handler ran.
  std::atomic<int>* deleted = nullptr;
  int deletedInHandler = -1;
};

// Stands in for the progress dialog: records what the worker posts to it.
class TaskProgressRecorder : public QObject, public ui::MessageTarget {
 public:
  TaskProgressRecorder() {
    OnMessage(kProgressMessage, [this](ui::MessageEvent& e) -> LRESULT {
      values.push_back(int(e.wParam));
      return 0;
    });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  std::vector<int> values;
};

// Stitching answers an image as wide as its inputs; the slow one runs until it is cancelled.
struct HandOffLibrary : core::MultiImageWindows {
  bool Offers(Operation) const override { return true; }
  PackedDib* Stitch(const core::StitchChoice&, const std::vector<PackedDib*>& images, core::JobProgress& progress) override {
    if (slow) {
      started.store(true);
      int p = 0;
      while (progress.Report(p++ % 100)) std::this_thread::yield();
      return nullptr;
    }
    while (held.load()) std::this_thread::yield();
    int w = 0;
    for (PackedDib* i : images) w += i->biWidth;
    return progress.Report(50) ? PackedDib::Create(w, 4, 24) : nullptr;
  }
  PackedDib* Hdr(const std::vector<PackedDib*>& images) override { return PackedDib::Copy(images.front()); }
  bool slow = false;
  std::atomic<bool> held{false};  // stitching waits while set
  std::atomic<bool> started{false};
};

template <class Base>
class CountedTask : public Base {
 public:
  template <class... A>
  explicit CountedTask(std::atomic<int>& deleted, A&&... a) : Base(std::forward<A>(a)...), deleted_(deleted) {}
  ~CountedTask() override { ++deleted_; }

 private:
  std::atomic<int>& deleted_;
};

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
    EXPECT_EQ(Florix_Save(QString::fromStdString(path).toStdU16String().c_str(), d, &o), S_OK);
    PackedDib::Free(d);
    return path;
  }
  // The command's reference given back while the dialog still shows: the task stays.
  static void ReleaseWhileShown(ProcessContextBase* task, const std::atomic<int>& deleted, bool& released) {
    task->Release();
    released = true;
    EXPECT_EQ(deleted.load(), 0) << "the dialog still holds the task";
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
      void* handle = ui::HandleOf(window.get());
      if (receiverGone) window.reset();
      std::atomic<int> deleted{0};
      auto* task = new CountedTask<StitchFileContext>(deleted, values);
      task->library = &library_;
      task->mainFrame = handle;
      task->fileNames = {a, b};
      bool released = false;
      if (commandFirst) {
        // Held until the dialog is up, so the release below happens while it shows.
        library_.held.store(true);
        OnModal([&](QDialog*) {
          task->Release();
          released = true;
          library_.held.store(false);
        });
      }
      {
        CProgressDlg dlg(task);
        EXPECT_EQ(dlg.exec(), QDialog::Accepted);
      }
      if (!released) task->Release();
      if (window) {
        ASSERT_TRUE(HandOffPumpUntil([&] { return window->results == 1; }));
        EXPECT_EQ(window->width, 32);
        EXPECT_FALSE(window->cancelled);
      }
      ASSERT_TRUE(HandOffPumpUntil([&] { return deleted.load() != 0; }));
      PumpEvents();
      EXPECT_EQ(deleted.load(), 1);
    }
}

TEST_F(FileTaskHandOff, CancelStopsTheLibraryAndTheResultMessageStillComes) {
  const QString a = QString::fromStdString(Write("a.bmp", 12, 4)), b = QString::fromStdString(Write("b.bmp", 20, 4));
  library_.slow = true;
  TaskResultWindow window;
  std::atomic<int> deleted{0};
  const int32_t values[10] = {};
  auto* task = new CountedTask<StitchFileContext>(deleted, values);
  task->library = &library_;
  task->mainFrame = ui::HandleOf(&window);
  task->fileNames = {a, b};
  OnModal([this](QDialog* d) {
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
  EXPECT_EQ(window.width, 0);
  ASSERT_TRUE(HandOffPumpUntil([&] { return deleted.load() != 0; }));
  EXPECT_EQ(deleted.load(), 1);
}

// A cancelled run: the main frame's handler always finds the context; then the command's and the
// dialog's references go in either order, and the context goes once, after the last of them.
TEST_F(FileTaskHandOff, ACancelledContextOutlivesItsHandlerInEitherOrder) {
  const QString a = QString::fromStdString(Write("a.bmp", 12, 4)), b = QString::fromStdString(Write("b.bmp", 20, 4));
  library_.slow = true;
  const int32_t values[10] = {};
  for (bool commandBeforeDialog : {false, true}) {
    SCOPED_TRACE(testing::Message() << "command before dialog " << commandBeforeDialog);
    library_.started.store(false);
    TaskResultWindow window;
    std::atomic<int> deleted{0};
    window.deleted = &deleted;
    auto* task = new CountedTask<StitchFileContext>(deleted, values);
    task->library = &library_;
    task->mainFrame = ui::HandleOf(&window);
    task->fileNames = {a, b};
    bool released = false;
    OnModal([&](QDialog* d) {
      ASSERT_TRUE(HandOffPumpUntil([this] { return library_.started.load(); }));
      static_cast<CProgressDlg*>(d)->OnCancel();
      ASSERT_TRUE(HandOffPumpUntil([&] { return window.results == 1; }));
      EXPECT_EQ(deleted.load(), 0);
      if (commandBeforeDialog) ReleaseWhileShown(task, deleted, released);
    });
    {
      CProgressDlg dlg(task);
      EXPECT_EQ(dlg.exec(), QDialog::Rejected);
      EXPECT_EQ(deleted.load(), 0);
    }
    EXPECT_TRUE(window.cancelled);
    EXPECT_EQ(window.width, 0);
    EXPECT_EQ(window.deletedInHandler, 0);
    if (!released) {
      EXPECT_EQ(deleted.load(), 0) << "the command still holds the task";
      task->Release();
    }
    ASSERT_TRUE(HandOffPumpUntil([&] { return deleted.load() != 0; }));
    EXPECT_EQ(deleted.load(), 1);
  }
}

TEST_F(FileTaskHandOff, HdrReportsTheFirstFileOfAnotherSize) {
  const QString a = QString::fromStdString(Write("a.bmp", 12, 4)), b = QString::fromStdString(Write("b.bmp", 13, 4));
  TaskResultWindow window;
  std::atomic<int> deleted{0};
  auto* task = new CountedTask<HdrFileContext>(deleted);
  task->library = &library_;
  task->mainFrame = ui::HandleOf(&window);
  task->fileNames = {a, b, a};
  {
    CProgressDlg dlg(task);
    dlg.exec();
  }
  ASSERT_TRUE(HandOffPumpUntil([&] { return window.results == 1; }));
  EXPECT_EQ(window.error, int(FileTaskError::kSizeMismatch));
  EXPECT_EQ(task->errorFile, b);
  EXPECT_EQ(window.width, 0);
  task->Release();
  ASSERT_TRUE(HandOffPumpUntil([&] { return deleted.load() != 0; }));
  EXPECT_EQ(deleted.load(), 1);
}

// Both loaders tell the dialog where they are before each file is read, so the bar moves
// before the first long read ends: also when that first read fails.
TEST_F(FileTaskHandOff, LoadingTellsItsProgressBeforeEachFileIsRead) {
  const QString a = QString::fromStdString(Write("a.bmp", 12, 4)), b = QString::fromStdString(Write("b.bmp", 12, 4)),
                c = QString::fromStdString(Write("c.bmp", 12, 4));
  const QString missing = QString::fromStdString((dir_.path / "gone.bmp").string());
  const int32_t values[10] = {};
  const struct {
    bool hdr;
    std::vector<QString> files;
    std::vector<int> posted;  // the loader's steps, the library's 50 (stitching), the end
  } cases[] = {
      {false, {a, b, c}, {0, 33, 66, 50, 101}},
      {true, {a, b, c}, {0, 33, 66, 101}},
      {false, {missing, b}, {0, 101}},
      {true, {missing, b}, {0, 101}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.hdr ? "hdr " : "stitch ") << c.files.size());
    TaskResultWindow window;
    TaskProgressRecorder dialog;
    std::atomic<int> deleted{0};
    ProcessContextBase* task = nullptr;
    if (c.hdr) {
      auto* t = new CountedTask<HdrFileContext>(deleted);
      t->fileNames = c.files;
      task = t;
    } else {
      auto* t = new CountedTask<StitchFileContext>(deleted, values);
      t->fileNames = c.files;
      task = t;
    }
    task->library = &library_;
    task->mainFrame = ui::HandleOf(&window);
    task->dialog.store(ui::HandleOf(&dialog));
    ASSERT_TRUE(task->Start());
    task->Join();
    ASSERT_TRUE(HandOffPumpUntil([&] { return window.results == 1; }));
    EXPECT_EQ(dialog.values, c.posted);
    task->Release();
    ASSERT_TRUE(HandOffPumpUntil([&] { return deleted.load() != 0; }));
    EXPECT_EQ(deleted.load(), 1);
  }
}

// The worker's references (its thread's and the result message's) given back first, while the
// dialog still shows; then the dialog's and the command's, in either order.
TEST_F(FileTaskHandOff, TheWorkerCanGiveItsReferencesBackFirst) {
  const QString a = QString::fromStdString(Write("a.bmp", 12, 4)), b = QString::fromStdString(Write("b.bmp", 20, 4));
  const int32_t values[10] = {};
  for (bool commandBeforeDialog : {false, true}) {
    SCOPED_TRACE(testing::Message() << "command before dialog " << commandBeforeDialog);
    TaskResultWindow window;
    std::atomic<int> deleted{0};
    auto* task = new CountedTask<StitchFileContext>(deleted, values);
    task->library = &library_;
    task->mainFrame = ui::HandleOf(&window);
    task->fileNames = {a, b};
    bool released = false;
    // Held until the dialog is certainly up: the worker cannot end it before this runs.
    library_.held.store(true);
    OnModal([&](QDialog*) {
      library_.held.store(false);
      // The main frame's handler has run and the worker has left its thread.
      ASSERT_TRUE(HandOffPumpUntil([&] { return window.results == 1 && task->Finished(); }));
      task->Join();
      EXPECT_EQ(deleted.load(), 0);
      if (commandBeforeDialog) ReleaseWhileShown(task, deleted, released);
    });
    {
      CProgressDlg dlg(task);
      EXPECT_EQ(dlg.exec(), QDialog::Accepted);
      EXPECT_EQ(window.width, 32);
      EXPECT_EQ(deleted.load(), 0);
    }
    if (!released) {
      EXPECT_EQ(deleted.load(), 0) << "the command still holds the task";
      task->Release();
    }
    EXPECT_EQ(deleted.load(), 1);
  }
}

}  // namespace
