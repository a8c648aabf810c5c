// Screenshots of the focus-stacking wizard on its alignment page and of the run dialog during a
// job, drawn by the program's X11 platform on a virtual screen.
#include "app/core/AppContext.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/PackedDib.h"
#include "app/multi/EdfWizard.h"
#include "app/multi/edf/EdfService.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"

#include <QComboBox>
#include <QPushButton>
#include <QProgressBar>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>

#include <gtest/gtest.h>

namespace {

// The fast method's registration of image 1 holds the job until the shot is taken.
struct EdfShotHold {
  static inline std::atomic<bool> reached{false}, release{false};
  static int Match(void*, const void*, int, int) {
    reached.store(true);
    release.wait(false);
    return 0;
  }
};

}  // namespace

// The child: the wizard moved on to the alignment page with rotation chosen, and the run dialog
// of a running images job, held in its second image at 40 %; both saved into the folder.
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
  edf::EdfService service(edf::EdfService::Hooks{EdfShotHold::Match, nullptr, 0});
  service.Start();
  // No main window takes the result.
  core::ModuleRegistry registry;
  core::AppContext context(registry);
  CEDFProgessDlg run(context, service, 1, {a, b}, {}, edf::kFast, 0, edf::Params{}, false, 0);
  run.resize(420, 90);
  run.move(0, 520);
  int rc = 0;
  QTimer::singleShot(0, &run, [&] {
    // Image 0 done (40 % of two images) and the job waiting in image 1.
    QProgressBar* bar = run.findChild<QProgressBar*>("1169");
    while (!EdfShotHold::reached.load() || bar->value() != 40) PumpEvents();
    for (int i = 0; i < 20; ++i) PumpEvents();
    if (!sheet.grab().save(dir + "/edf-align-page.png")) rc = 4;
    else if (!run.grab().save(dir + "/edf-run-dialog.png")) rc = 5;
    service.RequestStop();
    EdfShotHold::release.store(true);
    EdfShotHold::release.notify_all();
    run.findChild<QPushButton*>("1216")->click();
  });
  run.exec();
  service.Stop();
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
