// Screenshots of the focus-stacking wizard on its alignment page and of the run dialog showing a
// job's progress, drawn by the program's X11 platform on a virtual screen.
#include "app/imaging/PackedDib.h"
#include "app/multi/EdfWizard.h"
#include "app/multi/edf/EdfService.h"
#include "platform/ui/Message.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"

#include <QComboBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The child: the wizard moved on to the alignment page with rotation chosen, and the run dialog
// of an images job told 45 % by the worker's message; both saved into the folder.
int RunEdfShotsChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  TempProfile profile;
  CEdfPropertySheet sheet(0, profile.profile.get());
  sheet.show();
  if (auto* method = sheet.findChild<QComboBox*>("1143")) method->setCurrentIndex(0);
  sheet.next();
  sheet.next();
  if (sheet.currentPage()->objectName() != "IDD_EDF_ALIGN") return 2;
  if (auto* rotate = sheet.currentPage()->findChild<QRadioButton*>("1206")) rotate->setChecked(true);
  PackedDib* a = PackedDib::Create(64, 48, 24);
  PackedDib* b = PackedDib::Create(64, 48, 24);
  edf::EdfService service;
  CEDFProgessDlg run(service, 1, {a, b}, {}, 0, 0, edf::Params{}, false, 0);
  run.resize(420, 90);
  run.move(0, 520);
  run.show();
  ui::Send(&run, 2030, 0, 45);
  for (int i = 0; i < 20; ++i) PumpEvents();
  int rc = 0;
  if (run.findChild<QProgressBar*>("1169")->value() != 45) rc = 3;
  else if (!sheet.grab().save(dir + "/edf-align-page.png")) rc = 4;
  else if (!run.grab().save(dir + "/edf-run-dialog.png")) rc = 5;
  run.hide();
  PackedDib::Free(a);
  PackedDib::Free(b);
  return rc;
}

TEST(EdfScreenshots, AlignmentPageAndRunDialogAreDrawn) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-edf-shots", dir.path()}, 60000), 0);
  for (const char* name : {"edf-align-page.png", "edf-run-dialog.png"}) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 100);
    EXPECT_GE(DistinctColours(shot), 8u) << "blank";
  }
}
