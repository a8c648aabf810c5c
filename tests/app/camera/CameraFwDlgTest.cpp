// The filter wheel section: found beside the open camera through the camera library's device
// list, slot count and names from the profile or the wheel, moves, reset, state, disconnects,
// the slot-name dialog; and once against the simulated camera library's own filter wheel.
#include "TestPaths.h"
#include "app/camera/CameraFwDlg.h"
#include "app/camera/NosepieceInfo.h"
#include "app/shell/LibraryBinding.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/nembra.h"
#include "tests/app/camera/PaneHarness.h"
#include "tests/sim/ProbeCam.h"

#include <QCheckBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <set>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace panetest;

// The library entries are plain function pointers without a context argument, so the doubles reach
// them through globals. WheelPane sets the wheel and resets the counter, which allows one
// WheelPane at a time.
NembraModel g_plainModel{}, g_wheelModel{};
sim::ProbeCam* g_wheel = nullptr;
int g_opens = 0;

// The caller's buffer must have room for two entries. Clearing both leaves the first id empty and
// also ends the copied id "wheel" with zeros, since the copy brings no terminator.
unsigned ListWithWheel(void* list) {
  auto* e = static_cast<NembraDeviceEntry*>(list);
  std::memset(e, 0, 2 * sizeof(NembraDeviceEntry));
  e[0].model = &g_plainModel;
  g_wheelModel.flag = 1ull << 44;
  e[1].model = &g_wheelModel;
  std::u16string id = u"wheel";
  std::copy(id.begin(), id.end(), e[1].id);
  return 2;
}

// The cast to ICam* comes before the conversion to void*, because the receiver can only turn the
// pointer back into an ICam*. Every attempt is counted, even one with a wrong id.
void* OpenWheel(const char16_t* id) {
  ++g_opens;
  return std::u16string(id) == u"wheel" ? static_cast<ICam*>(g_wheel) : nullptr;
}

// A pane whose camera library lists a filter wheel (a camera double) after the camera.
struct WheelPane {
  // The library is put into the environment before a pane exists; the pane itself is made in Open.
  explicit WheelPane(bool sectionOwnsCount = true, int wheelSlots = 8) : f(false, ClassesOtherThan({"CCameraFwDlg"})) {
    wheel.optionsOnly = true;
    wheel.options[0x1002].support = sectionOwnsCount ? 1 : 0;
    wheel.options[72].value = wheelSlots;
    wheel.options[73].value = 0;
    g_wheel = &wheel;
    g_opens = 0;
    api.enumV2 = &ListWithWheel;
    api.open = &OpenWheel;
    f.env.kestrix = &api;
  }
  // Kept apart from the constructor so that a test can write profile values first, which the
  // section reads while it opens.
  CCameraFwDlg* Open() {
    f.Make();
    const auto m = ModelOf(0);
    f.pane->OnCameraChanged(FakeHandle(), &camera, 1, 0, m.data());
    return static_cast<CCameraFwDlg*>(f.pane->Section("CCameraFwDlg"));
  }
  // The wheel, the camera and the library table are declared after the fixture and would be
  // destroyed before it. The pane points to them, so it has to go first.
  ~WheelPane() { f.pane.reset(); }
  QPushButton* Button(CCameraFwDlg* s, int i) {
    return qobject_cast<QPushButton*>(s->Control(kPositionButtonIds[size_t(i)]));
  }
  QString StateText(CCameraFwDlg* s) { return qobject_cast<QLabel*>(s->Control(1141))->text(); }
  PaneFixture f;
  KestrixApi api;
  sim::ProbeCam wheel, camera;
};

// With support for 0x1002 the profile decides and the count is written to option 72; a stored 6
// becomes 7 and a stored 5 stays. Without it nothing is written to the wheel: its 8 replaces a
// stored 5 in the profile, but its 6 does not lower a stored 7.
TEST(CameraFwDlg, SlotCountFromTheProfileOrTheWheel) {
  struct Case {
    bool sectionOwns;
    int stored, wheelSlots, expected;
  } cases[] = {{true, 6, 8, 7}, {true, 5, 8, 5}, {false, 5, 8, 8}, {false, 7, 6, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    WheelPane w(c.sectionOwns, c.wheelSlots);
    w.f.profile->WriteInt("Fw", "Slot", c.stored);
    CCameraFwDlg* s = w.Open();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Wheel(), static_cast<ICam*>(&w.wheel));
    EXPECT_EQ(s->SlotCount(), c.expected);
    // The pane is not on screen, so isVisible would be false for every button; isVisibleTo asks
    // only about the state below the section.
    for (int i = 0; i < 9; ++i) { EXPECT_EQ(w.Button(s, i)->isVisibleTo(s), i < c.expected) << i; }
    if (c.sectionOwns) {
      EXPECT_EQ(w.wheel.optionWrites, (std::vector<std::pair<unsigned, int>>{{72, c.expected}}));
    } else {
      EXPECT_TRUE(w.wheel.optionWrites.empty());
      EXPECT_EQ(w.f.profile->GetInt("Fw", "Slot", 0), c.expected);
    }
  }
}

TEST(CameraFwDlg, MovesResetStateAndNames) {
  WheelPane w;
  w.f.profile->WriteString("Fw", "Name0", "Red");
  CCameraFwDlg* s = w.Open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(w.Button(s, 0)->text(), "Red");
  // A slot without a name shows its number counted from one, while the code counts from zero.
  EXPECT_EQ(w.Button(s, 1)->text(), "2");
  EXPECT_EQ(w.StateText(s), "State: Idle");
  EXPECT_EQ(s->MarkedSlot(), 0);
  auto* oneWay = qobject_cast<QCheckBox*>(s->Control(1059));
  EXPECT_TRUE(oneWay->isChecked());
  // Opening has already written the slot count, which would otherwise stand at the head of the
  // list compared below.
  w.wheel.optionWrites.clear();
  w.Button(s, 2)->click();
  oneWay->click();
  EXPECT_EQ(w.f.profile->GetInt("Fw", "Dir", 1), 0);
  w.Button(s, 2)->click();
  qobject_cast<QPushButton*>(s->Control(1758))->click();
  // The one-way box adds 0x100 to the slot, so slot 2 is written as 0x102 while it is checked and
  // as 2 after it is cleared. The reset button writes -1.
  EXPECT_EQ(w.wheel.optionWrites, (std::vector<std::pair<unsigned, int>>{{73, 0x102}, {73, 2}, {73, -1}}));
  w.wheel.options[73].value = 2;
  s->OnTimer(1);
  EXPECT_EQ(s->MarkedSlot(), 2);
  // A position of -1 means that the wheel is still turning, so the mark stays on the last known
  // slot.
  w.wheel.options[73].value = -1;
  s->OnTimer(1);
  EXPECT_EQ(w.StateText(s), "State: Moving");
  EXPECT_EQ(s->MarkedSlot(), 2);
  // A failed read shows the error state but does not drop the wheel, unlike the failed write in
  // the disconnect test.
  w.wheel.options[73].read = E_FAIL;
  s->OnTimer(1);
  EXPECT_EQ(w.StateText(s), "State: Error");
  EXPECT_EQ(s->Wheel(), static_cast<ICam*>(&w.wheel));
  // A second refresh keeps the wheel that is open.
  s->RefreshFromCamera();
  EXPECT_EQ(g_opens, 1);
}

TEST(CameraFwDlg, DisconnectDropsTheWheelAndOtherFailuresShowAnError) {
  // Declared before the pane so that the prompter is still in place while the pane is destroyed.
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  WheelPane w;
  CCameraFwDlg* s = w.Open();
  ASSERT_NE(s, nullptr);
  w.wheel.options[73].write = E_ACCESSDENIED;
  w.Button(s, 1)->click();
  EXPECT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(s->Wheel(), static_cast<ICam*>(&w.wheel));
  // This result counts as a disconnect: the section closes the wheel, forgets it and disables its
  // buttons. The access error above only shows a box and keeps the wheel.
  w.wheel.options[73].write = HRESULT(0x8007001F);
  w.Button(s, 1)->click();
  EXPECT_EQ(s->Wheel(), nullptr);
  EXPECT_TRUE(w.wheel.closed);
  EXPECT_FALSE(w.Button(s, 0)->isEnabled());
  EXPECT_FALSE(s->Control(1758)->isEnabled());
  s->UpdateState();
  EXPECT_EQ(w.StateText(s), "State: Not connected");
}

TEST(CameraFwDlg, SlotNameDialogChangesTheCount) {
  WheelPane w;
  CCameraFwDlg* s = w.Open();
  ASSERT_NE(s, nullptr);
  w.wheel.optionWrites.clear();
  // OnDefine does not return until its dialog closes, so the steps inside the dialog are
  // registered beforehand.
  OnModal([](QDialog* d) {
    auto* combo = d->findChild<QComboBox*>("1143");
    combo->setCurrentIndex(0);  // 5
    auto* list = d->findChild<QTreeWidget*>("1136");
    EXPECT_EQ(list->topLevelItemCount(), 5);
    list->topLevelItem(4)->setText(1, "Blue");
    d->findChild<QPushButton*>("1")->click();
  });
  s->OnDefine();
  EXPECT_EQ(s->SlotCount(), 5);
  EXPECT_EQ(w.f.profile->GetString("Fw", "Name4", "?"), "Blue");
  // The default "?" tells an empty stored name from a missing one: the names of the five slots are
  // stored even when empty, and nothing is stored for slot 5.
  EXPECT_EQ(w.f.profile->GetString("Fw", "Name0", "?"), "");
  EXPECT_EQ(w.f.profile->GetString("Fw", "Name5", "?"), "?");
  EXPECT_EQ(w.Button(s, 4)->text(), "Blue");
  for (int i = 0; i < 9; ++i) { EXPECT_EQ(w.Button(s, i)->isVisibleTo(s), i < 5) << i; }
  EXPECT_EQ(w.wheel.optionWrites, (std::vector<std::pair<unsigned, int>>{{72, 5}}));
}

#ifdef NEMBRA_SIM_LIB_DIR
TEST(CameraFwDlg, SimulatedLibraryFilterWheel) {
  LibraryBinding binding;
  QString error;
  ASSERT_TRUE(binding.BindFirst(NEMBRA_SIM_LIB_DIR, NEMBRA_SIM_LIB_NAME, &error)) << error.toStdString();
  PaneFixture f(false, ClassesOtherThan({"CCameraFwDlg"}));
  f.env.kestrix = &binding.Kestrix();
  CCameraPane& p = f.Make();
  sim::ProbeCam camera;
  const auto m = ModelOf(0);
  p.OnCameraChanged(FakeHandle(), &camera, 1, 0, m.data());
  ASSERT_EQ(p.Capability(CapFw), 1);
  auto* s = static_cast<CCameraFwDlg*>(p.Section("CCameraFwDlg"));
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->Wheel(), nullptr);
  EXPECT_EQ(s->SlotCount(), 7);
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  qobject_cast<QPushButton*>(s->Control(kPositionButtonIds[3]))->click();
  EXPECT_TRUE(prompter.shown.empty());
  int slot = -2;
  EXPECT_GE(s->Wheel()->get_Option(73, &slot), 0);
  s->UpdateState();
  // Only the prefix is compared, because the rest depends on how far the move has come.
  EXPECT_TRUE(qobject_cast<QLabel*>(s->Control(1141))->text().startsWith("State: "));
  // The camera is declared after the fixture and is destroyed before it, so the pane that points
  // to it is removed here.
  f.pane.reset();
}
#endif

}  // namespace

// The child of the screenshot test: the pane with the nosepiece section (four objectives, the
// second one reported) above the filter wheel section, saved into the folder.
int RunHardwareSectionsShotChild(const char* folder) {
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  TheNosepieceInfo() = NosepieceInfo{"ttyS0", "generic", true, {{0, "4X", "um"}, {0, "10X", "um"}, {0, "40X", "um"},
                                                                {0, "100X", "um"}}};
  CurrentNoseProtocol() = "quenmaris";
  WheelPane w;
  // The section must be registered and the nosepiece reported as configured before Open builds the
  // pane.
  RegisterNosepieceSection(Sections());
  w.f.env.nosepieceConfigured = [] { return true; };
  CCameraFwDlg* fw = w.Open();
  auto* nose = dynamic_cast<CCameraNoseDlg*>(w.f.pane->Section("CCameraNoseDlg"));
  // Each exit code marks one step: 2 a missing section, 3 a wrong marked position, 4 a picture
  // that was not saved.
  if (!fw || !nose) return 2;
  nose->SetCurrentPosition(1);
  w.f.pane->resize(320, 500);
  w.f.pane->show();
  // Several rounds are needed because handling layout and paint events can post further events.
  for (int i = 0; i < 20; ++i) PumpEvents();
  if (nose->MarkedPosition() != 1) return 3;
  return w.f.pane->grab().save(QString::fromLocal8Bit(folder) + "/hardware-sections.png") ? 0 : 4;
}

namespace {

// The picture is drawn in a child process with its own virtual display, since a running Qt
// application cannot change its platform.
TEST(HardwareSectionsScreenshot, NosepieceAndFilterWheelAreDrawn) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-hardware-shot", dir.path()}, 60000), 0);
  const QImage shot(dir.filePath("hardware-sections.png"));
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 300);
  std::set<QRgb> colours;
  const QImage img = shot.convertToFormat(QImage::Format_RGB32);
  // The scan ends after the row in which 64 colours are reached, well above the 8 that tell a
  // drawn pane from a blank one.
  for (int y = 0; y < img.height() && colours.size() < 64; ++y)
    for (int x = 0; x < img.width(); ++x) colours.insert(img.pixel(x, y));
  EXPECT_GE(colours.size(), 8u) << "blank";
}

}  // namespace
