// The thumbnail thread against the user-interface thread, with a maker that holds each file
// until the test lets it go: scrolling moves the pass, the view takes the list while a file is
// made, and shut-down joins. Also run under ThreadSanitizer.
#include "tests/app/browse/BrowseFixture.h"

using namespace browsetest;

namespace {

class BrowseThread : public BrowseModuleFixture {
 protected:
  void Fill(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(WriteImage(dir.path / QString::asprintf("f%02d.png", i).toStdString(), 8, 8));
    maker->hold = true;
    auto held = M().AcquireList();
    M().folder = Folder();
    M().ScanFolder();
    M().Sort();
    M().Resume(held, 0);
    ASSERT_TRUE(maker->WaitCalls(1));
  }
  // Lets the held item finish once the user-interface side has asked for the lock.
  std::thread ReleaseOnAbort() {
    return std::thread([this] {
      while (M().state.load() != browse::BrowseModule::kAbort) std::this_thread::yield();
      maker->Allow(1);
    });
  }
};

}  // namespace

TEST_F(BrowseThread, ScrollingMovesThePassToTheNewFirstVisibleItem) {
  Fill(20);
  EXPECT_EQ(maker->Made()[0], Folder() + "f00.png");
  // What the view does when it scrolls while thumbnails are pending.
  M().firstVisible.store(12);
  M().state.store(browse::BrowseModule::kRestart);
  M().Wake();
  maker->Allow(1);
  ASSERT_TRUE(maker->WaitCalls(2));
  EXPECT_EQ(maker->Made()[1], Folder() + "f12.png") << "the next item made is the new top one";
  maker->Allow(1000);
  ASSERT_TRUE(WaitUntil([&] { return M().thumbsDone.load() == 1; }));
  EXPECT_EQ(maker->Made().size(), 20u) << "every item once";
  for (const auto& item : M().Items()) EXPECT_TRUE(item->Ready());
}

TEST_F(BrowseThread, TheViewTakesTheListWhileAFileIsDecoded) {
  // The thread lets go of the list while it makes a file: the view takes it at once and may change
  // it; the file's work is kept when its item is still listed, dropped when it is gone.
  for (const bool dropTheItem : {false, true}) {
    SCOPED_TRACE(dropTheItem);
    if (dropTheItem) Start(false);
    Fill(10);
    auto held = M().AcquireList();  // the maker still holds f00
    EXPECT_EQ(maker->Made().size(), 1u);
    EXPECT_EQ(M().thumbsDone.load(), 0);
    if (dropTheItem) std::erase_if(M().Items(), [](const auto& i) { return i->FileName() == "f00.png"; });
    std::reverse(M().Items().begin(), M().Items().end());
    maker->hold = false;
    maker->Allow(1000);
    M().Resume(held, 0);
    ASSERT_TRUE(WaitUntil([&] { return M().thumbsDone.load() == 1; }));
    EXPECT_EQ(maker->Made().size(), 10u) << "every file made once";
    EXPECT_EQ(M().Items().size(), dropTheItem ? 9u : 10u);
    for (const auto& item : M().Items()) EXPECT_TRUE(item->Ready()) << item->FileName().toStdString();
  }
}

TEST_F(BrowseThread, ShutdownJoinsAfterTheCurrentItem) {
  Fill(10);
  std::thread helper = ReleaseOnAbort();
  M().Shutdown();
  helper.join();
  EXPECT_EQ(maker->Made().size(), 1u);
  EXPECT_FALSE(M().InitDone());
  EXPECT_TRUE(M().Items().empty());
}
