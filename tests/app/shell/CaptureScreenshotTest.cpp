// Screenshots of the capture pages, the time-lapse wizard's second step and the save-as dialog
// with its Option button, drawn by the program's X11 platform on a virtual screen.
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/shell/AutoSheet.h"
#include "app/shell/CaptureFiles.h"
#include "app/shell/NamingPages.h"
#include "app/shell/SaveDlg.h"
#include "app/view/ViewEnv.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"

namespace {

// Draws the capture dialogs in a child process on a virtual X screen, saves one picture of each,
// and has the parent test check that the pictures are not blank. The test starts the program again
// with a folder argument, and RunCaptureShotsChild fills that folder. Both sides share
// kCaptureShots: the child writes by index and the parent reads by name, so a changed order or
// entry must fit both.
bool ShootCaptureDialog(QWidget& w, const QString& file) {
  w.resize(std::max(w.sizeHint().width(), 520), std::max(w.sizeHint().height(), 300));
  w.show();
  for (int i = 0; i < 20; ++i) PumpEvents();
  return w.grab().save(file);
}

const char* const kCaptureShots[] = {"quick-save.png", "record.png", "capture.png", "wizard-step2.png", "save-as.png"};

}  // namespace

int RunCaptureShotsChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  TempProfile profile;
  Env().profile = profile.profile.get();
  profile->WriteString("Auto", "Path", dir + "/auto");
  profile->WriteString("QuickSave", "Path", dir + "/quick");
  profile->WriteString("Record", "Path", dir + "/rec");
  profile->WriteString("Autoastro", "Path", dir + "/astro");
  TheCaptureFileSettings().fileType = "png";
  // A later failure overwrites an earlier one, so a non-zero result names the last dialog that
  // failed.
  int rc = 0;
  Env().astronomy = false;
  {
    CQuickSavePage page;
    if (!ShootCaptureDialog(page, dir + "/" + kCaptureShots[0])) rc = 1;
  }
  Env().astronomy = true;
  {
    CRecordPage page;
    if (!ShootCaptureDialog(page, dir + "/" + kCaptureShots[1])) rc = 2;
  }
  {
    CAutoastroPage page(0);
    if (!ShootCaptureDialog(page, dir + "/" + kCaptureShots[2])) rc = 3;
  }
  Env().astronomy = false;
  {
    AutoCaptureSettings record;
    CAutoSheet sheet(false, &record);
    sheet.show();
    sheet.next();
    // The step is checked first, so a wizard that stopped elsewhere fails without leaving a
    // misleading picture.
    if (sheet.currentId() != CAutoSheet::kStep2 || !ShootCaptureDialog(sheet, dir + "/" + kCaptureShots[3])) rc = 4;
  }
  {
    CSaveDlg dlg(8, dir + "/image.png");
    dlg.ParseFilterPatterns("PNG|*.png|TIFF|*.tif;*.tiff||", 2);
    dlg.SelectInitialType({});
    // Visibility is tested last because the dialog is first shown inside ShootCaptureDialog.
    if (!dlg.optionButton || !ShootCaptureDialog(dlg, dir + "/" + kCaptureShots[4]) || !dlg.optionButton->isVisible()) rc = 5;
  }
  // The profile belongs to this function, so the global pointer is cleared before it is destroyed.
  Env().profile = nullptr;
  return rc;
}

TEST(CaptureScreenshots, PagesWizardAndSaveDialogAreDrawn) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-capture-shots", dir.path()}, 90000), 0);
  for (const char* name : kCaptureShots) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 300);
    EXPECT_GE(DistinctColours(shot), 8u) << "blank";
  }
}
