// The stitching of open images handed between the user-interface thread, its worker, the progress dialog
// and the main frame's result message, on the offscreen platform: every reference is given back
// exactly once, whoever gives the last (AddressSanitizer), and what the worker writes is read
// only after a visible hand-over (this file is also built under ThreadSanitizer).
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "app/browse/FileTaskContexts.h"
#include "app/core/PackedDib.h"
#include "app/shell/ProgressDialogs.h"
#include "platform/ui/Message.h"
#include "tests/app/TestUtil.h"

namespace {

// Takes the stitch result message the way the main frame does.
class ResultWindow : public QObject, public ui::MessageTarget {
 public:
  ResultWindow() {
    OnMessage(kStitchResultMessage, [this](ui::MessageEvent& m) -> LRESULT {
      auto* job = dynamic_cast<StitchImageContext*>(FileTaskOf(m));
      ++results;
      if (!job) return 0;
      cancelled = job->cancel.load();
      if (PackedDib* r = std::exchange(job->result, nullptr)) {
        width = r->biWidth;
        firstByte = r->Bits()[0];
        PackedDib::Free(r);
      }
      return 0;
    });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }

  int results = 0, width = 0, firstByte = -1;
  bool cancelled = false;
};

// A stitch context that counts its destructions.
class CountedJob : public StitchImageContext {
 public:
  explicit CountedJob(std::atomic<int>& deleted) : StitchImageContext(kHandOffValues), deleted_(deleted) {}
  static constexpr int32_t kHandOffValues[10] = {1, 2, 3, 4, 5, 6, 0, 8, 9, 10};
  ~CountedJob() override { ++deleted_; }

 private:
  std::atomic<int>& deleted_;
};

CountedJob* NewJob(std::atomic<int>& deleted, void* mainFrame, core::MultiImageWindows& stitcher) {
  auto* job = new CountedJob(deleted);
  job->library = &stitcher;
  job->mainFrame = mainFrame;
  for (uint8_t fill : {0x10, 0x20}) {
    PackedDib* d = PackedDib::Create(16, 8, 24);
    std::memset(d->Bits(), fill, 48 * 8);
    job->copies.push_back(d);
  }
  return job;
}

// Handles events until `done` holds (a safety bound instead of a hang).
bool PumpUntil(const std::function<bool()>& done) {
  QDeadlineTimer limit(20000);
  while (!done()) {
    if (limit.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::yield();
  }
  return true;
}

// The stitching the worker runs: reads the copies, reports, and answers an image whose first
// byte is the sum of the inputs' first bytes.
struct SummingStitcher : core::MultiImageWindows {
  PackedDib* Stitch(const core::StitchChoice& choice, const std::vector<PackedDib*>& images,
                    core::JobProgress& progress) override {
    valuesInOrder = std::equal(std::begin(choice.options), std::end(choice.options), std::begin(CountedJob::kHandOffValues));
    for (int p = 10; p <= 90; p += 20)
      if (!progress.Report(p)) return nullptr;
    if (images.size() != 2) return nullptr;
    PackedDib* out = PackedDib::Create(32, 8, 24);
    if (out) out->Bits()[0] = uint8_t(images[0]->Bits()[0] + images[1]->Bits()[0]);
    return out;
  }
  std::atomic<bool> valuesInOrder{false};
};

// A stitching that watches the cancel flag it is given, as the library does, and answers
// nothing: after its first report only the flag can stop it.
struct EndlessStitcher : core::MultiImageWindows {
  PackedDib* Stitch(const core::StitchChoice&, const std::vector<PackedDib*>&, core::JobProgress& progress) override {
    watched.store(&progress.Cancel());
    progress.Report(1);
    while (!progress.Cancel().load()) std::this_thread::yield();
    return nullptr;
  }
  std::atomic<const std::atomic<int32_t>*> watched{nullptr};
};

TEST(JobHandOff, ResultReachesTheMainFrameOrGoesWithTheMessageAndTheJobIsFreedOnce) {
  SummingStitcher stitcher;
  for (bool receiverGone : {false, true}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << "receiver gone " << receiverGone << ", round " << round);
      auto window = std::make_unique<ResultWindow>();
      void* handle = ui::HandleOf(window.get());
      // A main frame closed meanwhile: the result message finds no window and frees its
      // reference on the worker's thread.
      if (receiverGone) window.reset();
      std::atomic<int> deleted{0};
      CountedJob* job = NewJob(deleted, handle, stitcher);
      {
        CProgressDlg dlg(job);
        EXPECT_EQ(dlg.exec(), QDialog::Accepted);
        EXPECT_TRUE(dlg.Started());
      }
      job->Release();  // the command's own reference
      if (window) {
        ASSERT_TRUE(PumpUntil([&] { return window->results == 1; }));
        EXPECT_EQ(window->width, 32);
        EXPECT_EQ(window->firstByte, 0x30);
        EXPECT_FALSE(window->cancelled);
        EXPECT_TRUE(stitcher.valuesInOrder.load()) << "the ten stitch values reach the library in their order";
      }
      ASSERT_TRUE(PumpUntil([&] { return deleted.load() != 0; }));
      PumpEvents();
      EXPECT_EQ(deleted.load(), 1);
      if (window) {
        EXPECT_EQ(window->results, 1);
      }
    }
  }
}

TEST(JobHandOff, CancelWaitsForTheWorkerAndTheMainFrameSeesACancelledJob) {
  EndlessStitcher stitcher;
  ResultWindow window;
  std::atomic<int> deleted{0};
  CountedJob* job = NewJob(deleted, ui::HandleOf(&window), stitcher);
  // Cancelled once the stitch runs: only the flag it watches can stop it then.
  OnModal([&stitcher](QDialog* d) {
    EXPECT_TRUE(PumpUntil([&] { return stitcher.watched.load() != nullptr; }));
    static_cast<CProgressDlg*>(d)->OnCancel();
  });
  {
    CProgressDlg dlg(job);
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    EXPECT_TRUE(job->Finished());  // the cancel returned only after the worker's end
  }
  EXPECT_EQ(stitcher.watched.load(), &job->cancel) << "the stitch watches the job's own flag";
  job->Release();
  ASSERT_TRUE(PumpUntil([&] { return window.results == 1 && deleted.load() == 1; }));
  EXPECT_TRUE(window.cancelled);
}

TEST(JobHandOff, ProgressDialogEndsAtAReportAboveAHundred) {
  struct Job : JobContext {
    void Run() override {
      if (void* d = dialog.load()) {
        ui::PostToHandle(d, kProgressMessage, 40, 0, nullptr);
        ui::PostToHandle(d, kProgressMessage, 101, 0, nullptr);
      }
    }
  };
  auto* job = new Job;
  {
    CProgressDlg dlg(job);
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(dlg.Started());
    EXPECT_EQ(dlg.Bar()->value(), 40);
    job->Join();
  }
  job->Release();  // the last holder: ASan reports a double free or a leak
}

}  // namespace
