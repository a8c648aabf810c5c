// Screenshots of the About box, the folders pane beside the browse window and the Open dialog
// with the preview of a picture, drawn by the program's X11 platform on a virtual screen.
#include <QDockWidget>
#include <QLabel>
#include <QMdiArea>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/frame/FoldersPane.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/OpenDialogs.h"
#include "app/core/PackedDib.h"
#include "app/shell/AboutBox.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Florix.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// Pumps twenty times because handling one event can post others, such as layout and paint
// requests, that a single pass may leave waiting.
void Settle() {
  for (int i = 0; i < 20; ++i) PumpEvents();
}

// Takes the size hint but no less than 420 x 240: a hint of 300 x 500 gives 420 x 500. The result
// is false when the image cannot be written.
bool ShootShellDialog(QWidget& w, const QString& file) {
  w.resize(std::max(w.sizeHint().width(), 420), std::max(w.sizeHint().height(), 240));
  w.show();
  Settle();
  return w.grab().save(file);
}

// The child picks these names by index and the test reads them all back, so the order must match
// the three blocks below.
const char* const kShellShots[] = {"about.png", "folders-browse.png", "open-preview.png"};

}  // namespace

// Returns 0 only when all three shots succeed. Codes 2, 3 and 6 end the run at once; the others
// let it go on, so a later failure replaces an earlier one: 1 followed by 7 returns 7.
int RunShellDialogShotsChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  TempProfile profile;
  Env().profile = profile.profile.get();
  int rc = 0;
  {
    AboutInfo info;
    Identity& id = info.identity;
    id.product = "Quarvel";
    id.company = "Corvessa";
    id.appTmr = "tm";
    id.version = "4.12.20417.20261130";
    id.url = "https://example.invalid/";
    id.display = "example.invalid";
    id.tel = "+00 000 0000";
    id.email = "support@example.invalid";
    CAboutDlg about(info);
    if (!ShootShellDialog(about, dir + "/" + kShellShots[0]) || about.Text(1141)->text().isEmpty()) rc = 1;
  }
  {
    auto frame = MakeShownMainFrame(profile);
    if (!frame) return 2;
    InstallFoldersPane(frame.get());
    if (QDockWidget* dock = frame->Pane(421)) dock->show();
    CFoldersPane* pane = TheFoldersPane();
    // The folder shown is the output folder, which already holds the first shot if that was saved.
    if (!pane || !pane->SelectPath(dir)) return 3;
    CBrowseFrame* browse = ActivateBrowseFrame();
    frame->resize(1000, 700);
    Settle();
    if (!browse || !pane->isVisible() || !browse->isVisible()) rc = 4;
    if (!frame->grab().save(dir + "/" + kShellShots[1])) rc = 5;
    frame.reset();
    g_mainFrame = nullptr;
  }
  {
    // A picture of bands in three colours, 200 x 100.
    PackedDib* dib = PackedDib::Create(200, 100, 24);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) {
        // Bytes run blue, green, red: x = 150, y = 40 gives 150, 80, 30.
        uint8_t* p = dib->Row(y) + 3 * x;
        p[0] = uint8_t(x), p[1] = uint8_t(2 * y), p[2] = uint8_t(x < 100 ? 230 : 30);
      }
    FlorixOptions o{};
    const QString picture = dir + "/picture.png";
    const bool saved = Florix_Save(picture.toStdU16String().c_str(), dib, &o) == S_OK;
    // Freed before the result is tested, so the early return does not leak it.
    PackedDib::Free(dib);
    if (!saved) return 6;
    COpenDlg open("Images (*.png)");
    open.setDirectory(dir);
    open.selectFile(picture);
    open.OnFileNameChange(picture);
    // The width must come from the file just written, 200 pixels across.
    if (!open.Preview()->Image() || open.WidthText()->text() != "200") rc = 7;
    if (!ShootShellDialog(open, dir + "/" + kShellShots[2])) rc = 8;
  }
  Env().profile = nullptr;
  return rc;
}

TEST(ShellScreenshots, AboutBoxFoldersPaneAndOpenPreviewAreDrawn) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-shell-dialog-shots", dir.path()}, 90000), 0);
  for (const char* name : kShellShots) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 300);
    // A window filled with one flat colour fails here.
    EXPECT_GE(DistinctColours(shot), 8u) << "blank";
  }
}
