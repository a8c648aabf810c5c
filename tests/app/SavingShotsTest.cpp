// Screenshots on a virtual screen: the preferences sheet of both editions, and a live window of
// the simulated camera while a time lapse runs, with its counters in the status line.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWizard>

#include <gtest/gtest.h>

#include "app/frame/PreferencesSheet.h"
#include "app/frame/StatusBar.h"
#include "app/shell/AutoSheet.h"
#include "app/shell/CaptureFiles.h"
#include "app/shell/NamingPages.h"
#include "app/view/CaptureQueues.h"
#include "app/view/FrameStatusText.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// The sheet of one edition over a main window of its own, saved as a picture: 0 or a failing step.
int ShootPreferences(bool astronomy, const QString& png) {
  TempProfile profile;
  QTemporaryDir folders;
  ui::ScriptedPrompter script;  // the pages' questions, if any
  ui::ScopedPrompter prompter(script);
  std::unique_ptr<CMainFrame> frame = MakeShownMainFrame(profile, astronomy);
  if (!frame) return 1;
  for (const char* section : {"Auto", "Autoastro", "QuickSave", "Record"})
    profile->WriteString(section, "Path", folders.filePath(section));
  const CaptureFileSettings saved = TheCaptureFileSettings();
  TheCaptureFileSettings() = LoadCaptureFileSettings(*profile, astronomy);
  int rc = 0;
  {
    CPreferencesSheet sheet(frame.get(), nullptr, 0);
    sheet.show();
    for (int i = 0; i < 20; ++i) PumpEvents();
    if (!sheet.grab().save(png)) rc = 2;
    sheet.reject();
  }
  TheCaptureFileSettings() = saved;
  frame.reset();
  g_mainFrame = nullptr;
  Env().profile = nullptr;
  Env().astronomy = false;
  return rc;
}

// A time lapse of numbered images from the simulated camera, started through the wizard: 0 or
// a failing step.
int ShootTimeLapse(const QString& dir) {
  SimCameraSession session;
  if (const int rc = session.Open(1000, 720)) return 30 + rc;
  session.profile->WriteString("Auto", "Path", dir + "/auto");
  session.profile->WriteInt("Auto", "Limit", 1);
  session.profile->WriteInt("Auto", "Times", 50);
  session.profile->WriteInt("Auto", "Slot", 60);
  TheCaptureFileSettings().fileType = "png";
  TheCaptureFileSettings().nameFormat = 6;
  ui::ScriptedPrompter script;
  ui::ScopedPrompter prompter(script);
  OnModal([](QDialog* d) {
    auto* sheet = dynamic_cast<CAutoSheet*>(d);
    if (!sheet) return d->reject();
    sheet->next();
    CNamingBlock* b = sheet->step2->block;
    b->nameFormat->setCurrentIndex(6);
    b->seqCheck->setChecked(true);
    b->seqEdit->setText("1");
    sheet->button(QWizard::FinishButton)->click();
  });
  ui::Post(session.frame.get(), msg::kCommand, 30844);
  CScopeFrame* live = session.live;
  if (!WaitFor([&] { return live->TimeLapseRunning(); })) return 40;
  // A tick takes the newest frame, and a tick without one ends the run: the camera's first frame
  // must have come (the source runs before it sends any).
  int w = 0, h = 0;
  if (!WaitFor([&] { return trelvo_frame_size(live->EngineSource(), 0, &w, &h) != 0; })) return 45;
  for (int i = 0; i < 3; ++i) {
    live->TimeLapseTick();
    PumpEvents();
  }
  if (!WaitFor([] { return PendingSaveJobs() == 0; })) return 41;
  live->UpdateRecordStatus();
  for (int i = 0; i < 20; ++i) PumpEvents();
  const QLabel* status = session.frame->StatusBarEx()->Pane(kPaneRecordStatus);
  if (!status || !status->text().startsWith(LoText("ids_autocapture") + ": 3/50")) return 42;
  if (!session.frame->grab().save(dir + "/live-timelapse.png")) return 43;
  live->StopTimeLapse();
  WaitFor([] { return PendingSaveJobs() == 0; });
  if (QDir(dir + "/auto").entryList(QDir::Files).size() != 3) return 44;
  CloseAllFrames(session.frame.get());
  PumpEvents();
  return 0;
}

}  // namespace

int RunSavingShotsChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  // The live window first: its main frame loads the camera library, which a frame made before
  // without one would keep from loading.
  if (const int rc = ShootTimeLapse(dir)) return rc;
  if (const int rc = ShootPreferences(false, dir + "/preferences-microscopy.png")) return 10 + rc;
  if (const int rc = ShootPreferences(true, dir + "/preferences-astronomy.png")) return 20 + rc;
  return 0;
}

namespace {

TEST(SavingShots, PreferencesSheetsAndATimeLapseOnALiveWindow) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-saving-shots", dir.path()}, 120000), 0);
  for (const char* name : {"preferences-microscopy.png", "preferences-astronomy.png", "live-timelapse.png"}) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 300);
    EXPECT_GE(DistinctColours(shot), 16u) << "blank";
  }
}

}  // namespace
