// The Miscellaneous preferences over a live camera: the simulated network camera streams through
// the camera library and the capture engine while the preferences change from the menu, and the
// camera pane and the status bar follow at OK. Each run is a fresh program (this binary started
// with "--child-misc-live").
#include "app/camera/CameraPane.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MiscPage.h"
#include "app/frame/OptionsTree.h"
#include "app/frame/PreferencesSheet.h"
#include "app/frame/StatusBar.h"
#include "app/core/CommandIds.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/include/ICam.h"
#include "tests/ChildProcess.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int kSensorTenths = 215;  // 21.5 °C, reported by the camera itself
constexpr uint32_t kTemperaturePane = 31260;

QStringList Groups(CCameraPane& pane) {
  QStringList captions;
  CTaskGroupPane* tasks = pane.Tasks();
  for (int g = 0; g < tasks->GroupCount(); ++g) captions << tasks->GroupCaption(g);
  return captions;
}

QString TemperatureShown(CMainFrame& frame) {
  QLabel* pane = frame.StatusBarEx()->Pane(kTemperaturePane);
  return pane ? pane->text() : QString();
}

int MiscLiveSession() {
  gige::sim::SimGigeCamera::Options o;
  o.info.flags |= FLAG_TEMPERATURE;
  o.temperature = kSensorTenths;
  SimCameraSession session(o);
  // As in the program, the camera pane reads the same profile as the preferences write.
  session.engineStore = true;
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  if (const int failed = session.OpenWithPane(1100, 900)) return failed;
  CCameraPane& pane = *session.pane;
  CMainFrame& frame = *session.frame;
  QStringList groups = Groups(pane);
  CHILD_CHECK(groups.contains(LoText("ids_framerate")) && groups.contains(LoText("ids_histogram")), 10);
  const QString celsius = QString::asprintf("%.1f", kSensorTenths / 10.0) + LoText("ids_ucelsius");
  CHILD_CHECK(WaitFor([&] { return TemperatureShown(frame) == celsius; }), 11);

  // Tools > Preferences, the Miscellaneous page: two sections off and degrees Fahrenheit, then OK.
  bool changed = false;
  OnModal([&](QDialog* d) {
    auto* sheet = dynamic_cast<CPreferencesSheet*>(d);
    if (!sheet) return d->reject();
    for (int i = 0; i < sheet->PageCount(); ++i)
      if (sheet->PageClass(i) == "CMiscPage") sheet->Navigation()->setCurrentRow(i);
    PumpEvents();
    auto* misc = dynamic_cast<CMiscPage*>(sheet->Pages()->currentWidget());
    if (!misc) return d->reject();
    COptionsTree* tree = misc->Tree();
    QTreeWidgetItem* rate = misc->Item("ids_camsidebar/ids_shsidebar/ids_framerate");
    QTreeWidgetItem* histogram = misc->Item("ids_camsidebar/ids_shsidebar/ids_histogram");
    QTreeWidgetItem* unit = misc->Item("ids_tempunit");
    if (!rate || !histogram || !unit) return d->reject();
    tree->SetChecked(rate, false);
    tree->SetChecked(histogram, false);
    tree->SetRadioIndex(unit, 1);
    changed = true;
    QTest::mouseClick(d->findChild<QPushButton*>("1"), Qt::LeftButton);
  });
  ui::Post(&frame, msg::kCommand, cmd::kPreferences);
  CHILD_CHECK(WaitFor([&] { return changed && !QApplication::activeModalWidget(); }), 20);
  PumpEvents();
  // At once, not at the next start nor at the next reading of the camera's temperature.
  const QString fahrenheit = QString::asprintf("%.1f", kSensorTenths / 10.0 * 9 / 5 + 32) + LoText("ids_ufahrenheit");
  CHILD_CHECK(TemperatureShown(frame) == fahrenheit, 21);
  // The two sections are gone, the others stay in their order.
  groups.removeAll(LoText("ids_framerate"));
  groups.removeAll(LoText("ids_histogram"));
  CHILD_CHECK(Groups(pane) == groups, 22);
  CHILD_CHECK(script.shown.empty(), 24);
  session.live->CloseFrame(false);
  CHILD_CHECK(WaitFor([&] { return g_activeCaptureFrame == nullptr; }), 90);
  return 0;
}

}  // namespace

// Entry of the child program (see Main.cpp).
int RunMiscLiveChild() { return MiscLiveSession(); }

TEST(PreferencesLive, SectionsAndTemperatureUnitApplyAtOkOverALiveCamera) {
  EXPECT_EQ(RunSelfOffscreen({"--child-misc-live"}, 120000), 0) << "the session crashed or did not end";
}
