// The browse window drawn by the program's X11 platform on a virtual screen: a folder of test
// images in large and in small icons, with two of them selected.
#include <QDockWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/browse/BrowseModule.h"
#include "app/browse/BrowseView.h"
#include "app/frame/FoldersPane.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/ImageFiles.h"
#include "app/view/ViewEnv.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"
#include "tests/app/browse/BrowseFixture.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {
// The test runs the program again as a child under a virtual X server. The child fills a temporary
// folder with images, shows the main frame with the browser over it and saves one grab per icon
// mode. The parent then judges the saved pictures alone, so the two sides share just these names
// and the folder passed on the command line.
const char* const kBrowseShots[] = {"browse-large.png", "browse-small.png"};
}  // namespace

// Each failing step has its own exit code, from 2 for an image that could not be written to 9 for
// the second grab, so the parent's comparison with 0 also tells where the child stopped.
int RunBrowseShotsChild(const char* folder) {
  const QString out = QString::fromLocal8Bit(folder);
  QTemporaryDir images, cache;
  const struct {
    const char* name;
    int w, h;
  } files[] = {{"bands.png", 300, 200}, {"tall.tif", 80, 240}, {"wide.jpg", 640, 120}, {"grey.bmp", 100, 100},
               {"square.png", 96, 96},  {"small.png", 40, 30},  {"a file with a long name.png", 200, 150}};
  for (const auto& f : files)
    if (!browsetest::WriteImage((images.path() + "/" + f.name).toStdString(), f.w, f.h, std::string(f.name).find("grey") != std::string::npos ? 8 : 24))
      return 2;
  TempProfile profile;
  Env().profile = profile.profile.get();
  BuildFileFormatTable(nullptr, false);
  browse::BrowseSettings s;
  s.cacheRoot = cache.path() + "/";
  if (!browse::BrowseModule::Instance().Init(s)) return 3;
  auto frame = MakeShownMainFrame(profile);
  if (!frame) return 4;
  InstallFoldersPane(frame.get());
  if (QDockWidget* dock = frame->Pane(421)) dock->show();
  if (!TheFoldersPane() || !TheFoldersPane()->SelectPath(images.path())) return 5;
  ActivateBrowseFrame();
  frame->resize(1000, 700);
  CBrowseView* view = TheBrowseView();
  if (!view) return 6;
  auto& m = browse::BrowseModule::Instance();
  // Waiting for all seven items as well as the finished pass makes the indexes 1 and 3 below
  // valid.
  if (!browsetest::WaitUntil([&] { return m.thumbsDone.load() == 1 && m.Items().size() == 7; })) return 7;
  m.Items()[1]->SetSelected(true);
  m.Items()[3]->SetSelected(true);
  int rc = 0;
  for (int i = 0; i < 20; ++i) PumpEvents();
  // A failed save is noted instead of returned, so the second grab and the orderly shut-down below
  // still run.
  if (!frame->grab().save(out + "/" + kBrowseShots[0])) rc = 8;
  view->RunCommand(CBrowseView::kSmallIcons);
  for (int i = 0; i < 20; ++i) PumpEvents();
  if (!frame->grab().save(out + "/" + kBrowseShots[1])) rc = 9;
  frame.reset();
  g_mainFrame = nullptr;
  browse::BrowseModule::Instance().Shutdown();
  return rc;
}

TEST(BrowseScreenshots, LargeAndSmallIconsWithASelection) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-browse-shots", dir.path()}, 120000), 0);
  for (const char* name : kBrowseShots) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 600);
    EXPECT_GE(DistinctColours(shot), 64u) << "thumbnails drawn";
  }
}
