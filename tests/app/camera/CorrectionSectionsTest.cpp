// Correction sections on a real pane: the count, the state word, the mechanical shutter around a
// dark-field capture, the file exchange by backend and the import errors.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/CorrectionSections.h"
#include "app/core/Profile.h"
#include "platform/ui/Prompter.h"
#include "tests/TempDir.h"
#include "tests/sim/ProbeCam.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <fstream>

using namespace panetest;

namespace {

const std::vector<std::string> kRealCorrection = {"CCameraDfcDlg", "CCameraFfcDlg", "CCameraFpncDlg"};

std::vector<std::string> CorrectionTestSectionsOnly() { return ClassesOtherThan(kRealCorrection); }

// Answers the next file dialog with the path (empty: cancels it) and keeps its filter.
struct DialogAnswer {
  explicit DialogAnswer(QString p) : path(std::move(p)) {
    // The timer fires once an event loop runs, which is the loop of the modal dialog opened by the
    // next click. The object must be built before that click and stay in scope until it returns,
    // because the lambda uses its members.
    QTimer::singleShot(0, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->objectName() == "FileDialog" && d->isVisible()) {
          // The filters stay empty if no dialog was found, so a test that checks them also proves
          // that the dialog opened.
          filters = d->nameFilters();
          if (path.isEmpty()) {
            d->reject();
          } else {
            d->selectFile(path);
            // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call
            // is virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(d)->accept();
          }
        }
    });
  }
  QString path;
  QStringList filters;
};

struct CorrectionFixture {
  explicit CorrectionFixture(int profileNum = -1) : f(false, CorrectionTestSectionsOnly()) {
    // The count is stored before the pane is made, so the section can find it at creation. The
    // default of -1 leaves the profile without an entry.
    if (profileNum >= 0) f.profile->WriteInt("CameraDfc", "Num", profileNum);
    cam.optionsOnly = true;
    f.Make();
  }
  void Open(TrelvoSource* engine = FakeHandle()) {
    model = ModelOf(0);
    f.pane->OnCameraChanged(engine, &cam, kBackendSdk, 0, model.data());
  }
  CCameraBaseDlg* Get(const char* cls, int templateId) { return RefreshedSection(*f.pane, cls, templateId); }
  PaneFixture f;
  sim::ProbeCam cam;
  std::array<uint8_t, 176> model{};
  ui::ScriptedPrompter prompter;
  // Built from prompter, so it must be declared after it. Members are destroyed in reverse order,
  // which ends the scope while the prompter still exists.
  ui::ScopedPrompter scoped{prompter};
};

TEST(CorrectionSection, CountFromTheProfileAndTheEdit) {
  // A stored count is brought into the range 1 to 99 before it is shown: 0 becomes 1, 100 becomes
  // 99 and 7 stays.
  for (auto [stored, shown] : {std::pair{0, "1"}, std::pair{100, "99"}, std::pair{7, "7"}}) {
    CorrectionFixture x(stored);
    x.Open();
    CCameraBaseDlg* s = x.Get("CCameraDfcDlg", 1348);
    EXPECT_EQ(Text(s, 1039), shown) << stored;
  }
  CorrectionFixture x;
  x.cam.options[29].value = 0;
  // Call 110 starts the capture. It is made to succeed here, so the click can run its full course.
  x.cam.SetAnswer(sim::Iface::ICam, 110, S_OK);
  x.Open();
  CCameraBaseDlg* s = x.Get("CCameraDfcDlg", 1348);
  EXPECT_EQ(Text(s, 1039), "5");
  for (const char* typed : {"", "0"}) {
    x.cam.optionWrites.clear();
    SetSectionText(s, 1039, typed);
    Button(s, 1092)->click();
    // The command carries 0xff in its top byte and the count in the low part. An empty edit and a
    // 0 both count as 1, which gives 0xff000001, and the same 1 goes into the profile.
    EXPECT_EQ(x.cam.optionWrites, (Writes{{29, int(0xff000001u)}})) << typed;
    EXPECT_EQ(x.f.profile->GetInt("CameraDfc", "Num", -1), 1);
  }
  // The camera's factory defaults put 5 in the edit and leave the stored count.
  x.f.pane->BroadcastSettingsReloaded(1);
  EXPECT_EQ(Text(s, 1039), "5");
  EXPECT_EQ(x.f.profile->GetInt("CameraDfc", "Num", -1), 1);
}

TEST(CorrectionSection, StateWordShowsEnableAndProgress) {
  struct Case {
    uint32_t word;
    bool checked, enabled;
    const char* progress;
  };
  // The low byte is the state: 0 for no correction data, 1 for on and 2 for present but off. In
  // 0x000A0301 the next byte, 3, is the number taken and the upper half, 0x000A, is the total of
  // 10, hence "3 / 10".
  const Case cases[] = {{0, false, false, ""},
                        {1, true, true, ""},
                        {2, false, true, ""},
                        {0x000A0301, true, true, "3 / 10"}};
  CorrectionFixture x;
  x.Open();
  CCameraBaseDlg* s = x.Get("CCameraFpncDlg", 1744);
  for (const Case& c : cases) {
    x.cam.options[103].value = int(c.word);
    static_cast<CCameraCorrectionBase*>(s)->UpdateState();
    EXPECT_EQ(Button(s, 1745)->isChecked(), c.checked) << std::hex << c.word;
    EXPECT_EQ(Enabled(s, 1745), c.enabled) << std::hex << c.word;
    EXPECT_EQ(Enabled(s, 1131), c.enabled) << std::hex << c.word;
    EXPECT_EQ(Text(s, 1141), c.progress) << std::hex << c.word;
  }
  // Another state leaves the boxes; the end of the capture empties the progress.
  x.cam.options[103].value = 7;
  static_cast<CCameraCorrectionBase*>(s)->UpdateState();
  EXPECT_TRUE(Button(s, 1745)->isChecked());
  EXPECT_EQ(Text(s, 1141), "");
}

TEST(CorrectionSection, DarkFieldCaptureClosesTheShutterAndOpensItOnce) {
  CorrectionFixture x;
  x.cam.options[29].value = 0;
  x.cam.options[118].value = 0;
  x.cam.SetAnswer(sim::Iface::ICam, 110, S_OK);
  x.Open();
  auto* s = dynamic_cast<CCameraDfcDlg*>(x.Get("CCameraDfcDlg", 1348));
  ASSERT_TRUE(s && s->shutterSection);
  if (!s->shutterSection->Created()) s->shutterSection->CreateSection(1766, x.f.pane->Tasks());
  MessageSpy spy;
  s->shutterSection->installEventFilter(&spy);
  x.cam.optionWrites.clear();
  Button(s, 1092)->click();
  QCoreApplication::sendPostedEvents();
  // With no stored count the default of 5 is used. The count is written before the shutter is
  // closed (option 118 at 1), so a refused count can stop the sequence before the shutter moves.
  EXPECT_EQ(x.cam.optionWrites, (Writes{{29, int(0xff000005u)}, {118, 1}}));
  EXPECT_EQ(spy.got, std::vector<UINT>{1183});
  // While the capture runs the shutter stays closed; at its end it opens, once.
  x.cam.options[29].value = 0x00050201;
  s->UpdateState();
  // The progress part is now 0, which marks the end of the capture. The extra refresh after the
  // update checks that the opening write is not repeated.
  x.cam.options[29].value = 1;
  s->UpdateState();
  s->RefreshFromCamera();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(x.cam.optionWrites, (Writes{{29, int(0xff000005u)}, {118, 1}, {118, 0}}));
  EXPECT_EQ(spy.got, (std::vector<UINT>{1183, 1183}));
  // A "closed" the user chose survives later refreshes.
  x.cam.options[118].value = 1;
  x.f.pane->BroadcastSettingsReloaded(0);
  s->RefreshFromCamera();
  EXPECT_EQ(x.cam.options[118].value, 1);
  // A refused count starts nothing.
  x.cam.options[29].write = E_INVALIDARG;
  x.cam.calls.clear();
  Button(s, 1092)->click();
  for (const auto& c : x.cam.calls) EXPECT_NE(c.pos, 110u);
}

TEST(CorrectionSection, FilesByBackendAndImportErrors) {
  testutil::TempDir dir;
  const QString file = QString::fromStdString((dir.path / "c.dfc").string());
  std::ofstream(file.toStdString()) << "x";
  {
    CorrectionFixture x;
    x.cam.options[29].value = 1;
    x.Open();
    CCameraBaseDlg* s = x.Get("CCameraDfcDlg", 1348);
    // The camera's error code selects the message: E_INVALIDARG reports a mismatch, while E_FAIL
    // gives the general import failure.
    for (auto [hr, key] : {std::pair{E_INVALIDARG, "ids_dfcimportmis"}, std::pair{E_FAIL, "ids_dfcimportfail"}}) {
      x.cam.SetAnswer(sim::Iface::ICam, 124, hr);
      DialogAnswer answer(file);
      Button(s, 1101)->click();
      EXPECT_TRUE(answer.filters.join(";").contains("*.dfc"));
      ASSERT_FALSE(x.prompter.shown.empty());
      EXPECT_EQ(x.prompter.shown.back().text, LoText(key));
      EXPECT_EQ(x.prompter.shown.back().icon, ui::Icon::Error);
    }
    x.cam.SetAnswer(sim::Iface::ICam, 124, S_OK);
    x.prompter.shown.clear();
    {
      DialogAnswer answer(file);
      Button(s, 1101)->click();
    }
    {
      // An empty path cancels the export dialog. Like a successful import, this must not bring up
      // a message box.
      DialogAnswer cancel{QString()};
      Button(s, 1131)->click();
    }
    EXPECT_TRUE(x.prompter.shown.empty());
  }
  // An engine device exchanges bitmap files through the engine, which has no correction of
  // its own here.
  EngineDevice dev;
  CorrectionFixture x;
  x.f.pane->OnCameraChanged(dev.source, nullptr, kBackendEngine, 0, nullptr);
  CCameraBaseDlg* s = x.Get("CCameraDfcDlg", 1348);
  // A capture can be started, but there is no result yet to switch on or export.
  EXPECT_TRUE(Enabled(s, 1092));
  EXPECT_FALSE(Enabled(s, 1450));
  EXPECT_FALSE(Enabled(s, 1131));
  DialogAnswer answer(file);
  Button(s, 1101)->click();
  EXPECT_TRUE(answer.filters.join(";").contains("*.bmp"));
  ASSERT_EQ(x.prompter.shown.size(), 1u);
  EXPECT_EQ(x.prompter.shown[0].text, LoText("ids_dfcimportfail"));
}

// An engine device with the engine's own dark-field correction: the capture, the switch and the
// bitmap files go through the engine to the device.
TEST(CorrectionSection, DarkFieldOfAnEngineDeviceGoesThroughTheEngine) {
  testutil::TempDir dir;
  const QString in = QString::fromStdString((dir.path / "in.bmp").string());
  const QString out = QString::fromStdString((dir.path / "out.bmp").string());
  std::ofstream(in.toStdString()) << "BM";
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  // Set before the source is opened, so the engine finds a device that has corrections from the
  // start.
  device->corrections = true;
  EngineDevice dev(device);
  ASSERT_NE(dev.source, nullptr);
  CorrectionFixture x(7);
  x.f.pane->OnCameraChanged(dev.source, nullptr, kBackendEngine, 0, nullptr);
  CCameraBaseDlg* s = x.Get("CCameraDfcDlg", 1348);
  // Nothing taken yet: no switch and nothing to export.
  EXPECT_FALSE(Enabled(s, 1450));
  EXPECT_FALSE(Enabled(s, 1131));
  Button(s, 1092)->click();
  // The stored count 7 reaches the device as the number of frames. The letter 'd' selects the dark
  // field and 'f' the flat field, which the switch must leave off.
  EXPECT_EQ(device->correction['d'].captures, std::vector<int>{7});
  // The switch and the export button depend on a finished capture, and this refresh makes the
  // section look again.
  s->RefreshFromCamera();
  EXPECT_TRUE(Enabled(s, 1450));
  EXPECT_TRUE(Enabled(s, 1131));
  Button(s, 1450)->click();
  EXPECT_TRUE(device->correction['d'].on);
  EXPECT_FALSE(device->correction['f'].on);
  {
    DialogAnswer answer(out);
    Button(s, 1131)->click();
  }
  std::ifstream written(out.toStdString());
  std::string bytes;
  std::getline(written, bytes);
  EXPECT_EQ(bytes, trelvo::FakeFamilyDevice::kCorrectionBytes);
  {
    DialogAnswer answer(in);
    Button(s, 1101)->click();
  }
  EXPECT_EQ(device->correction['d'].imported, std::vector<std::u16string>{in.toStdU16String()});
  EXPECT_TRUE(x.prompter.shown.empty());
  // A file the engine refuses (not a bitmap) gives the error box.
  const QString bad = QString::fromStdString((dir.path / "bad.bmp").string());
  std::ofstream(bad.toStdString()) << "no bitmap";
  {
    DialogAnswer answer(bad);
    Button(s, 1101)->click();
  }
  ASSERT_EQ(x.prompter.shown.size(), 1u);
  EXPECT_EQ(x.prompter.shown[0].text, LoText("ids_dfcimportfail"));
}

TEST(CorrectionSection, WhichBackendsEachCorrectionServes) {
  struct Case {
    int kind;
    uint32_t family;
    bool ffc, fpnc;
  };
  // Both corrections work with an SDK camera and neither with the second library. For engine
  // devices the flat field depends on the family: sam or his generation 10 has it, while his
  // without the generation bit does not. The fixed-pattern section serves the SDK alone.
  const Case cases[] = {{kBackendSdk, 0, true, true},
                        {kBackendHarvex, 0, false, false},
                        {kBackendEngine, 0, false, false},
                        {kBackendEngine, kFamilySam, true, false},
                        {kBackendEngine, kFamilyHis | kFamilyHisGen10, true, false},
                        {kBackendEngine, kFamilyHis, false, false}};
  for (const Case& c : cases) {
    EngineDevice dev;
    CorrectionFixture x;
    int handle = 0;
    if (c.kind == kBackendSdk) x.Open();
    else if (c.kind == kBackendHarvex) x.f.pane->OnCameraChanged(dev.source, &handle, c.kind, 0, nullptr);
    else x.f.pane->OnCameraChanged(dev.source, nullptr, c.kind, c.family, nullptr);
    CCameraBaseDlg* ffc = x.Get("CCameraFfcDlg", 1565);
    CCameraBaseDlg* fpnc = x.Get("CCameraFpncDlg", 1744);
    EXPECT_EQ(Enabled(ffc, 1570), c.ffc) << c.kind << " " << c.family;
    EXPECT_EQ(Enabled(ffc, 1101), c.ffc) << c.kind << " " << c.family;
    EXPECT_EQ(Enabled(fpnc, 1092), c.fpnc) << c.kind << " " << c.family;
    EXPECT_EQ(Enabled(fpnc, 1039), c.fpnc) << c.kind << " " << c.family;
    // On an SDK camera these two controls follow the state word instead of the backend, so they
    // are checked just for the backends the section does not serve.
    if (!c.fpnc) {
      EXPECT_FALSE(Enabled(fpnc, 1745) || Enabled(fpnc, 1131));
    }
  }
}

}  // namespace
