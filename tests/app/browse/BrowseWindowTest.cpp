// The folder browser reached from the running program: a folder picked in the folders pane, the
// browser opened from the View menu, a thumbnail double-clicked into an image window, and the
// browser's activation closing another view's automatic count dialog.
#include "tests/app/MainWindowFixture.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>

#include "app/browse/BrowseModule.h"
#include "app/browse/BrowseView.h"
#include "app/core/CountWindows.h"
#include "app/frame/FoldersPane.h"
#include "app/frame/MainFrame.h"
#include "app/shell/ImageFiles.h"
#include "tests/app/ScopedService.h"
#include "tests/app/browse/BrowseFixture.h"

namespace {

// The test goes through the running main window: it picks a folder in the pane, opens the browser
// by its menu command, and clicks and double-clicks a thumbnail until an image window is active.
// The fixture gives the browse module a temporary cache before each test and resets it afterwards.
// This spy replaces the count windows service and counts the requests to close dialogs.
class CountDialogsSpy : public core::CountWindows {
 public:
  void CloseOtherAutoDialogs() override { ++closed; }
  int closed = 0;
};

class BrowseWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    browse::BrowseModule::ResetForTests();
    BuildFileFormatTable(nullptr, false);
    browse::BrowseSettings s;
    s.cacheRoot = browsetest::Q(cache_.path) + "/";
    ASSERT_TRUE(browse::BrowseModule::Instance().Init(s));
  }
  void TearDown() override {
    // The main window is taken down before the module is reset, because its browse view works on
    // the module's items.
    MainWindowTest::TearDown();
    browse::BrowseModule::ResetForTests();
  }
  testutil::TempDir dir_{"browsewin"}, cache_{"browsecache"};
};

}  // namespace

TEST_F(BrowseWindowTest, FolderPaneViewMenuAndDoubleClickOpenAnImage) {
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "one.png", 40, 30));
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "two.png", 60, 20));
  if (!TheFoldersPane()) InstallFoldersPane(frame_.get());
  CFoldersPane* pane = TheFoldersPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(pane->SelectPath(browsetest::Q(dir_.path)));
  CountDialogsSpy spy;
  // The spy has to be in place before the browse command runs, as activating the browser is what
  // triggers the call.
  ScopedService<core::CountWindows> fake(spy);
  Command(cmd::kBrowse);
  CBrowseView* view = TheBrowseView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(browsetest::WaitUntil([] { return browse::BrowseModule::Instance().thumbsDone.load() == 1; }));
  PumpEvents();
  auto& m = browse::BrowseModule::Instance();
  EXPECT_EQ(m.folder, browsetest::Q(dir_.path) + "/");
  ASSERT_EQ(m.Items().size(), 2u);
  EXPECT_GE(spy.closed, 1) << "activating the browser closes the automatic count dialogs";
  // The status panes of the browse mode.
  const QPoint at = m.Items()[1]->largeCell.center() - view->ScrollOffset();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  PumpEvents();
  EXPECT_EQ(m.CountPaneText(), "2/2");
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(browsetest::WaitUntil([] { return ActiveScopeFrame() != nullptr; }));
  CScopeView* image = ActiveScopeFrame()->View();
  ASSERT_TRUE(image && image->Image());
  // A width of 60 identifies two.png, since one.png is 40 wide.
  EXPECT_EQ(image->Image()->biWidth, 60);
}
