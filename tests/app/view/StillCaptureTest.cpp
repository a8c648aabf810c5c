// Still capture and frame grab of a live window over the capture engine with fake sources:
// captured windows hold the source's pixels, stills finish through the engine's message, the
// second library's stills cross threads by posting, raw files keep their layout.
#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "app/camera/RoiPresets.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/core/MetadataTable.h"
#include "app/shell/ImageOpening.h"
#include "app/view/DibFunctions.h"
#include "app/view/OpenImageViews.h"
#include "app/shell/Magnification.h"
#include "app/core/CaptureSizes.h"
#include "platform/florix/Florix.h"
#include "app/view/CaptureMetadata.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/StillCapture.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewSaving.h"
#include "tests/sim/trelvo/FakeEngine.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/app/BurntText.h"
#include "app/frame/OverlayPages.h"
#include "app/engine/Overlay.h"
#include "app/shell/KeepAwake.h"
#include "tests/app/view/MainFrameFixture.h"
#include "sdk/base/DeviceModel.h"
#include "tests/sim/ProbeCam.h"

namespace {

// A camera object whose exposure, gain, serial number and temperature answer with values.
class ValueCam : public sim::ProbeCam {
 public:
  // Writes the value and returns S_OK through the comma operator, as the getters below do. The
  // values differ from one another, so the metadata test can tell which getter filled which field.
  HRESULT get_RealExpoTime(unsigned* t) override { return *t = 125000, S_OK; }
  HRESULT get_ExpoAGain(unsigned short* g) override { return *g = 250, S_OK; }
  HRESULT get_Chrome(int* mono) override { return *mono = 1, S_OK; }
  HRESULT get_SerialNumber(char* sn) override {
    // Copies eight bytes with the ending zero, so the caller's buffer must hold at least that
    // many.
    std::strcpy(sn, "SN-0042");
    return S_OK;
  }
  HRESULT get_Temperature(short* t) override {
    // The failing case returns before it writes, so the caller's variable keeps what it held.
    if (failTemperature) return E_NOTIMPL;
    return *t = temperature, S_OK;
  }
  int get_Field() override { return fields; }
  short temperature = 235;
  bool failTemperature = false;
  int fields = 1;
};

// Joins a real main frame, a scripted prompter and a fake capture engine. A test opens a live
// window with OpenLive, pushes a frame or a still into the engine, and calls PumpEvents so that
// the engine's messages reach the window. The hooks in Capture() are global; a test replaces the
// ones it needs and TearDown empties them.
class StillCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(main_);
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
    TrelvoInit init{};
    // The engine reports by window message, and these are the numbers it is told to use. The live
    // window finishes its frames and stills on them, so the setup must come before a source is
    // made.
    init.msgFrameEvent = 1128, init.msgEngineEvent = 1131, init.msgFrameReady = 2124, init.msgCaptureDone = 2125;
    ASSERT_EQ(trelvo_init(&init), 0);
    trelvo::FakeEngine::Options o;
    o.width = 40, o.height = 30;
    o.camera = static_cast<ICam*>(&engineCamera_);  // the engine takes stills only from cameras
    engine_ = std::make_unique<trelvo::FakeEngine>(o);
    Capture() = CaptureEnv{};
    // Records a bit going on as its number and going off as the negative number, so a finished
    // still leaves {4, -4}.
    Capture().setActivityBit = [this](int bit, bool on) { activity_.push_back(on ? bit : -bit); };
  }

  // The order matters: the source is stopped and freed first, then the windows close, then the
  // engine goes, and the engine library is shut down last. The prompter stays until the windows
  // are gone, so a question asked on closing still meets the script.
  void TearDown() override {
    if (live_ && live_->engineSource) {
      trelvo_stop(live_->engineSource, 0);
      trelvo_free(live_->engineSource);
      live_->engineSource = nullptr;
    }
    // A test's camera goes with its body: the window must not keep it.
    if (live_) live_->camera = nullptr;
    CloseAllFrames(main_.get());
    PumpEvents();
    // The engine holds a plain pointer to engineCamera_, which is declared after engine_ and so
    // would be destroyed before it. Releasing the engine here avoids that.
    engine_.reset();
    trelvo_fini();
    // The hooks, the metadata table and the profile are global pointers or functions that refer to
    // this test's objects, so they are cleared before the next test starts.
    Capture() = CaptureEnv{};
    SetMetadataTable(nullptr);
    prompter_.reset();
    main_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
  }

  // A live window showing a started fake camera.
  CScopeFrame* OpenLive(int kind = 1, void* camera = nullptr) {
    // Makes the window first, since the source needs the handles of the frame and its view to send
    // messages to. The test calls later work on the same window through live_.
    live_ = CreateChildFrame(kLive);
    EXPECT_NE(live_, nullptr);
    SetActiveCaptureFrame(live_);
    TrelvoSourceRecord rec{u"cam-1", u"Test camera", kind, 0, nullptr};
    live_->engineSource =
        trelvo_device(ui::HandleOf(live_), ui::HandleOf(static_cast<QObject*>(live_->View())), 0, &rec);
    EXPECT_NE(live_->engineSource, nullptr);
    EXPECT_EQ(trelvo_start(live_->engineSource, 4, 3, 0), 0);
    // The frame's own fields are filled before PumpEvents, so whatever the start has queued finds
    // them set.
    live_->sourceKind = kind;
    live_->camera = camera;
    live_->displayName = "Test camera";
    PumpEvents();
    return live_;
  }

  // The still views opened since the fixture started, newest last.
  static std::vector<CScopeView*> Stills() { return OpenImageViews(); }

  // Compares pixel (x, y) of the image with pixel (x + dx, y + dy) of the engine's pattern, so a
  // cut region is proved by its place as well as its size. The checks end this helper at the first
  // wrong pixel, but the calling test goes on.
  static void ExpectPattern(const PackedDib* image, int dx, int dy, int w, int h) {
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->biBitCount, 24);
    ASSERT_EQ(image->biWidth, w);
    ASSERT_EQ(image->biHeight, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t want[3];
        trelvo::FakeEngine::PatternPixel(x + dx, y + dy, want);
        const uint8_t* got = image->Row(y) + 3 * x;
        ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) << "pixel " << x << "," << y;
      }
  }

  TempProfile profile_;
  ui::ScriptedPrompter script_;
  // Held by pointer so that TearDown can release it at a chosen point, while script_ is still
  // alive.
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  std::unique_ptr<CMainFrame> main_;
  std::unique_ptr<trelvo::FakeEngine> engine_;
  CScopeFrame* live_ = nullptr;
  std::vector<int> activity_;
  sim::ProbeCam engineCamera_;
};

TEST_F(StillCaptureTest, CaptureCommandOpensTheLiveFrameInANewWindow) {
  CScopeFrame* f = OpenLive();
  EXPECT_FALSE(f->CanGrab()) << "nothing to grab before the first frame";
  // The argument chooses the kind of picture: false pushes a live frame, true a still. The window
  // learns of it when PumpEvents runs.
  ASSERT_EQ(engine_->PushPattern(false), 1);
  PumpEvents();
  EXPECT_TRUE(f->CanGrab());
  // Counted before the capture, because the test is about one more window and not about a fixed
  // number.
  const size_t before = Stills().size();
  f->OnCapture();
  PumpEvents();
  ASSERT_EQ(Stills().size(), before + 1);
  ExpectPattern(Stills().back()->Image(), 0, 0, 40, 30);
  EXPECT_TRUE(activity_.empty()) << "a frame grab is no still";
}

TEST_F(StillCaptureTest, LiveWindowAndItsCapturesTakeTheCurrentMagnification) {
  // The table is global, so a copy is kept and written back at the end of the test.
  const MagnificationTable saved = TheMagnificationTable();
  MagnificationTable& t = TheMagnificationTable();
  t.Clear();
  // Six bytes are the three 16-bit characters without the ending zero, which is left to the
  // cleared entry.
  std::memcpy(t.entries[0].name, u"40x", 6);
  t.entries[0].calibration = 2.5e6;  // image pixels per metre
  t.index = 0;
  CScopeFrame* f = OpenLive();
  ui::Send(f, 1138, 0, 1);  // the magnification changed
  // The message is sent and not posted, so its effect can be checked at once without PumpEvents.
  EXPECT_EQ(g_captureSizes.liveCalibration, 2.5e6);
  ASSERT_EQ(engine_->PushPattern(false), 1);
  PumpEvents();
  f->OnCapture();
  PumpEvents();
  ASSERT_FALSE(Stills().empty());
  CScopeView* still = Stills().back();
  EXPECT_EQ(still->Calibration(), 2.5e6);
  // The calibration travels with the image through a file (captures are TIFF by default) and
  // comes back with the window that opens it.
  QTemporaryDir dir;
  for (const char* name : {"c.tif", "c.png"}) {
    SCOPED_TRACE(name);
    const QString file = dir.filePath(name);
    FlorixOptions o{};
    // The image does not carry the calibration by itself here; it reaches the file through the
    // options.
    o.calibration = still->Calibration();
    ASSERT_EQ(Florix_Save(file.toStdU16String().c_str(), still->Image(), &o), S_OK);
    FlorixOptions in{};
    // Reads the file directly first, so a failure shows whether the file or the opening of the
    // window lost the value.
    BITMAPINFOHEADER* back = Florix_Open(file.toStdU16String().c_str(), &in);
    ASSERT_NE(back, nullptr);
    Florix_Free(back);
    EXPECT_EQ(in.calibration, 2.5e6);
    CScopeFrame* reopened = OpenImageFile(file);
    PumpEvents();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->View()->Calibration(), 2.5e6);
  }

  t.index = -1;  // no entry: uncalibrated again
  ui::Send(f, 1138, 0, 1);
  EXPECT_EQ(g_captureSizes.liveCalibration, 0.0);
  TheMagnificationTable() = saved;
}

TEST_F(StillCaptureTest, StillCaptureFinishesThroughTheEngineMessage) {
  // This hook decides the path of a capture: true asks the camera for a still, while an empty hook
  // grabs the live frame.
  Capture().isStillCaptureNeeded = [] { return true; };
  CScopeFrame* f = OpenLive();
  // The live frame is one flat colour, so the pattern found in the new window can have come only
  // from the still.
  engine_->PushFrame(0, 0, 0);
  PumpEvents();
  const size_t before = Stills().size();
  f->OnCapture();
  EXPECT_TRUE(f->StillPending());
  // A frame has arrived, so it is the waiting still that blocks the grab.
  EXPECT_FALSE(f->CanGrab());
  // SnapStill answers 0 when a still was started, 1 when one is already waiting, and a negative
  // number when the request failed.
  EXPECT_EQ(f->SnapStill(0), 1) << "a second still waits for the first";
  // The refused second request adds no entry, so the bit goes on once for one still.
  EXPECT_EQ(activity_, std::vector<int>{4});
  ASSERT_EQ(engine_->PushPattern(true), 1);
  PumpEvents();
  EXPECT_FALSE(f->StillPending());
  EXPECT_EQ(activity_, (std::vector<int>{4, -4}));
  ASSERT_EQ(Stills().size(), before + 1);
  ExpectPattern(Stills().back()->Image(), 0, 0, 40, 30);
}

// A camera previewing at its first resolution and taking stills at the one chosen.
class StillIndexCam : public sim::ProbeCam {
 public:
  HRESULT get_eSize(unsigned* i) override { return *i = 0, S_OK; }
  // A still index different from the preview index 0 is what makes the default region apply in the
  // test below.
  HRESULT get_eStillSize(unsigned* i) override { return *i = stillIndex, S_OK; }
  unsigned stillIndex = 1;
};

TEST_F(StillCaptureTest, StillOfAnotherResolutionKeepsToItsDefaultRegion) {
  // Both outlive the window, which the fixture closes after the test.
  static StillIndexCam cam;
  static DeviceModel model{};
  cam.stillIndex = 1;
  model.name = u"Still Cam";
  model.preview = 2;
  model.res[0] = {48, 32};
  model.res[1] = {96, 64};
  cam.model = &model;
  // The old engine is released before the new one is built; assigning alone would make the second
  // while the first still exists. The new size matches the still resolution, 96 x 64.
  engine_.reset();
  trelvo::FakeEngine::Options o;
  o.width = 96, o.height = 64;
  o.camera = static_cast<ICam*>(&cam);
  engine_ = std::make_unique<trelvo::FakeEngine>(o);
  // A row gives left, top, right and bottom, then a mark for the default region. The second row is
  // marked and spans 48 - 8 = 40 by 40 - 4 = 36 pixels, which is the size expected below.
  const auto blob = BuildRoiPresetBlob("Still Cam", 1, {{0, 0, 64, 64, 0, "plain"}, {8, 4, 48, 40, 1, "default"}});
  // Stored under the camera's name and resolution index 1, the place where a still of that
  // resolution looks for its regions.
  profile_->WriteBinary("Roi", RoiPresetKey{"Still Cam", 1}.ValueName().toUtf8().constData(), blob.data(), blob.size());
  Capture().isStillCaptureNeeded = [] { return true; };
  CScopeFrame* f = OpenLive(1);
  engine_->PushFrame(0, 0, 0);
  PumpEvents();
  // Takes one still and returns its image, or null if the engine refused it or no single new
  // window opened. ExpectPattern reports the null.
  auto snap = [&]() -> const PackedDib* {
    const size_t before = Stills().size();
    f->OnCapture();
    if (engine_->PushPattern(true) != 1) return nullptr;
    PumpEvents();
    return Stills().size() == before + 1 ? Stills().back()->Image() : nullptr;
  };
  ExpectPattern(snap(), 8, 4, 40, 36);
  // The preview's own resolution: the still stays whole.
  cam.stillIndex = 0;
  // Preview and still now both have index 0, so the offset is gone and the full 96 x 64 pattern is
  // expected.
  ExpectPattern(snap(), 0, 0, 96, 64);
}

TEST_F(StillCaptureTest, CropOnALiveWindowCapturesInsteadOfCutting) {
  CScopeFrame* f = OpenLive();
  ASSERT_EQ(engine_->PushPattern(false), 1);
  PumpEvents();
  const size_t before = Stills().size();
  EXPECT_TRUE(f->OnCommand(30902));  // Image > Crop
  PumpEvents();
  ASSERT_EQ(Stills().size(), before + 1) << "the live frame opens whole in a new window";
  ExpectPattern(Stills().back()->Image(), 0, 0, 40, 30);
  EXPECT_TRUE(activity_.empty());

  // With a still resolution chosen the camera is asked for a still instead.
  Capture().isStillCaptureNeeded = [] { return true; };
  EXPECT_TRUE(f->OnCommand(30902));
  // The command has returned, but the window opens only after the engine delivers the still.
  EXPECT_TRUE(f->StillPending());
  ASSERT_EQ(engine_->PushPattern(true), 1);
  PumpEvents();
  EXPECT_FALSE(f->StillPending());
  // One window from the grab and one from the still.
  ASSERT_EQ(Stills().size(), before + 2);
  ExpectPattern(Stills().back()->Image(), 0, 0, 40, 30);
}

TEST_F(StillCaptureTest, EngineSourceDialogsAreNotOfferedWhereTheEngineHasNone) {
  // The format section's Properties and Format buttons reach the capture frame as 30801/30802.
  CScopeFrame* f = OpenLive();
  for (const uint32_t id : {30801u, 30802u}) {
    // Starts as true, so the check proves that the call switched it off.
    bool enabled = true, checked = false;
    ASSERT_TRUE(f->UpdatePlaybackCommand(id, enabled, checked)) << id;
    EXPECT_FALSE(enabled) << id << ": the engine's own dialogs are not available here";
    // The command still counts as handled although it is disabled and does nothing.
    EXPECT_TRUE(f->OnCommand(id));
  }
  EXPECT_TRUE(activity_.empty()) << "nothing was opened, so no activity bit changes";
}

// Records what the computer is asked to keep awake.
struct RecordingInhibitor : AwakeInhibitor {
  bool HoldSystem(bool on) override {
    // A leading minus marks a release, so one list shows both the calls and their order.
    calls.push_back(on ? "system" : "-system");
    return true;
  }
  bool HoldScreen(bool on) override {
    calls.push_back(on ? "screen" : "-screen");
    return true;
  }
  std::vector<std::string> calls;
};

TEST_F(StillCaptureTest, ARunningLiveSourceKeepsTheComputerAwake) {
  RecordingInhibitor inhibitor;
  // The recorder is a local object, so the former inhibitor is remembered and put back before the
  // test ends.
  AwakeInhibitor& before = TheAwakeInhibitor();
  SetAwakeInhibitor(&inhibitor);
  CScopeFrame* f = OpenLive();  // the timer's start is seen in the end-to-end session
  using Calls = std::vector<std::string>;
  f->KeepAwakeTick();
  f->KeepAwakeTick();  // held already: nothing asked again
  EXPECT_EQ(inhibitor.calls, (Calls{"system", "screen"}));
  // Without the screen-saver setting only the system stays awake.
  Env().profile->WriteInt("Settings", "ScreenSaver", 0);
  // The setting is read again on a tick, so a change takes effect without restarting the source.
  f->KeepAwakeTick();
  EXPECT_EQ(inhibitor.calls, (Calls{"system", "screen", "-screen"}));
  // A paused source lets the computer sleep; running again holds it again.
  ASSERT_GE(trelvo_put_state(f->engineSource, 2), 0);
  f->KeepAwakeTick();
  EXPECT_EQ(inhibitor.calls.back(), "-system");
  ASSERT_GE(trelvo_put_state(f->engineSource, 1), 0);
  f->KeepAwakeTick();
  EXPECT_EQ(inhibitor.calls.back(), "system");
  // Closing the source gives the hold back.
  inhibitor.calls.clear();
  f->CloseFrame(false);
  PumpEvents();
  // The window is closed already. Clearing the pointer keeps TearDown from stopping its source a
  // second time.
  live_ = nullptr;
  // The screen was given back when the setting changed, so only the system hold is left to
  // release.
  EXPECT_EQ(inhibitor.calls, (Calls{"-system"}));
  SetAwakeInhibitor(&before);
}

TEST_F(StillCaptureTest, FailedStillRequestClearsTheCaptureState) {
  Capture().isStillCaptureNeeded = [] { return true; };
  CScopeFrame* f = OpenLive();
  trelvo_stop(f->engineSource, 0);  // a stopped source takes no still
  EXPECT_LT(f->SnapStill(0), 0);
  EXPECT_FALSE(f->StillPending());
  // The bit is switched on before the engine is asked, so a failed request has to switch it off
  // again.
  EXPECT_EQ(activity_, (std::vector<int>{4, -4}));
}

TEST_F(StillCaptureTest, FinishedStillsOfOtherPurposesGoToTheSavePathsAndShowTheQuickSave) {
  Capture().isStillCaptureNeeded = [] { return true; };
  // The first number is this test's own label for the hook that was called: 1 for saveLiveFrameAs,
  // 2 for saveLiveFrame. It is not the purpose passed to SnapStill.
  std::vector<std::pair<int, bool>> saves;
  QStringList opened;
  Capture().saveLiveFrameAs = [&](CScopeView*, bool still) { return saves.push_back({1, still}), QString(); };
  Capture().saveLiveFrame = [&](CScopeView*, bool still) {
    saves.push_back({2, still});
    return QString("/data/caps/0001.tif");
  };
  Capture().openWithProgram = [&](const QString& p) { opened << p; };
  CScopeFrame* f = OpenLive();
  engine_->PushFrame(0, 0, 0);
  // Purpose 1 goes to the save-as hook and purpose 3 to the quick save, whose file is then opened
  // with a program. A still must be finished before the next request, or SnapStill would answer 1.
  for (int purpose : {1, 3}) {
    ASSERT_EQ(f->SnapStill(purpose), 0);
    engine_->PushStill(1, 2, 3);
    PumpEvents();
    EXPECT_FALSE(f->StillPending());
  }
  EXPECT_EQ(saves, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));
  // One path is listed, since the save-as hook returned an empty one and its purpose opens
  // nothing.
  EXPECT_EQ(opened, QStringList{"/data/caps/0001.tif"});
  EXPECT_EQ(f->QuickSaveText(), "Quick Save: /data/caps/0001.tif");
  EXPECT_EQ(f->QuickSaveFolder(), "/data/caps");
}

TEST_F(StillCaptureTest, StillWithQuickSaveIntentLandsInTheQuickSaveFolder) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("quick");
  // The folder does not exist yet; saving into it has to create it.
  profile_->WriteString("QuickSave", "Path", folder);
  // Puts the real save functions into the hooks that SetUp left empty, so this test writes a real
  // file.
  InstallSaveHooks();
  Capture().isStillCaptureNeeded = [] { return true; };
  CScopeFrame* f = OpenLive();
  engine_->PushFrame(0, 0, 0);
  // Purpose 2 is a quick save, like purpose 3 above, here carried through to the disk.
  ASSERT_EQ(f->SnapStill(2), 0);
  engine_->PushStill(1, 2, 3);
  PumpEvents();
  const QStringList files = QDir(folder).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(f->QuickSaveFolder(), folder);
  EXPECT_TRUE(f->QuickSaveText().endsWith(QDir(folder).filePath(files[0])));
}

TEST(CaptureRect, SelectionCropRules) {
  // A case holds the selection, whether a still is taken, the expected answer and the expected
  // region. An empty selection means the whole image. A selection from 30 with width 11 ends at
  // 41, past the width of 40, and is replaced by the whole image instead of being trimmed.
  struct Case {
    QRect sel;
    bool still;
    bool ok;
    QRect want;
  } cases[] = {
      {QRect(), false, true, QRect(0, 0, 40, 30)},
      {QRect(10, 5, 20, 10), false, true, QRect(10, 5, 20, 10)},
      // Reaching outside the live image: the whole image.
      {QRect(30, 5, 11, 10), false, true, QRect(0, 0, 40, 30)},
      {QRect(-1, 0, 5, 5), false, true, QRect(0, 0, 40, 30)},
      // Stills scale the selection from the live to the still size (80 x 60).
      {QRect(10, 5, 20, 10), true, true, QRect(20, 10, 40, 20)},
  };
  for (const Case& c : cases) {
    QRect got;
    // The still is twice the live size in both directions, so (10, 5, 20, 10) becomes (20, 10, 40,
    // 20).
    const int W = c.still ? 80 : 40, H = c.still ? 60 : 30;
    EXPECT_EQ(CaptureRect(c.sel, 40, 30, W, H, c.still, &got), c.ok) << c.sel.x();
    EXPECT_EQ(got, c.want) << c.sel.x() << "," << c.sel.y();
  }
  QRect none;
  // A target of zero width has no valid region, so the call fails.
  EXPECT_FALSE(CaptureRect(QRect(), 40, 30, 0, 30, false, &none));
}

TEST_F(StillCaptureTest, FrameGrabFillsTheMetadataTable) {
  MetadataTable table(false);
  table.SetItem("description", true, "Slide 7");
  table.SetItem("copyright", false, "Lab");
  table.SetItem("gain", true);
  table.SetItem("latitude", true, "48.5N");
  table.SetItem("longitude", true, "11.25W");
  SetMetadataTable(&table);
  ValueCam cam;
  CScopeFrame* f = OpenLive(1, &cam);
  engine_->PushPattern(false);
  PumpEvents();
  CaptureMetadata md{};
  // Returns the image and fills the metadata in one call. The caller owns the image and frees it.
  PackedDib* dib = f->GrabCurrentFrame(false, kCaptureRgb24, &md, false);
  ASSERT_NE(dib, nullptr);
  PackedDib::Free(dib);
  EXPECT_STREQ(md.description, "Slide 7");
  EXPECT_STREQ(md.copyright, "") << "switched off";
  // The time changes from run to run, so only its form is checked.
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$").match(md.dateTimeOrg).hasMatch())
      << md.dateTimeOrg;
  // Coordinates are stored as whole millionths of a degree: 48.5 becomes 48500000, and 11.25 west
  // becomes -11250000.
  EXPECT_EQ(md.latitude, 48500000);
  EXPECT_EQ(md.longitude, -11250000);
  EXPECT_EQ(md.exposure, 125000u);
  // Exposure is kept as a fraction: 125000 / 1000000 is 0.125.
  EXPECT_EQ(md.exposureScale, 1000000u);
  EXPECT_EQ(md.gain, 250u);
  // The test has not set this item, so the serial number is written unless it is switched off, as
  // happens further down.
  EXPECT_STREQ(md.serialNumber, "SN-0042");
  EXPECT_EQ(md.monochrome, 1);
  EXPECT_EQ(md.imageIdEnabled, 1);

  table.SetItem("exptime", false);
  table.SetItem("sn", false);
  // The item stays on but its text is empty. That drops the latitude too, although its own text is
  // still there.
  table.SetItem("longitude", true, "");
  CaptureMetadata off{};
  PackedDib::Free(f->GrabCurrentFrame(false, kCaptureRgb24, &off, false));
  EXPECT_EQ(off.exposure, 0u);
  EXPECT_STREQ(off.serialNumber, "");
  EXPECT_EQ(off.latitude, 0) << "both coordinates must be configured";
}

TEST(GeoCoordinate, Forms) {
  // One dot means decimal degrees, two dots mean degrees, minutes and seconds: 12.30.36 is 12 +
  // 30/60 + 36/3600 = 12.51. S and W make the value negative, and the letter may stand before or
  // after the number. A letter of the other axis is refused, so 11.5E fails as a latitude.
  struct Case {
    const char* text;
    bool latitude;
    bool ok;
    double want;
  } cases[] = {
      {"48.25", true, true, 48.25},      {"48.25S", true, true, -48.25},  {"11.5E", false, true, 11.5},
      {"11.5W", false, true, -11.5},     {"11.5E", true, false, 0},       {"12.30.36", true, true, 12.51},
      {"N12.30.36", true, true, 12.51},  {"12.30.36S", true, true, -12.51}, {"12º30'36\"W", false, true, -12.51},
      {"", true, false, 0},              {"north", true, false, 0},       {"12.30.36X", true, false, 0},
      {"12.30.00", true, true, 12.5},    {"W12.30.00", false, true, -12.5}, {"45N", true, true, 45},
  };
  for (const Case& c : cases) {
    double v = 0;
    EXPECT_EQ(ParseGeoCoordinate(QString::fromUtf8(c.text), v, c.latitude), c.ok) << c.text;
    // The value is compared only where parsing is expected to succeed.
    if (c.ok) {
      EXPECT_NEAR(v, c.want, 1e-9) << c.text;
    }
  }
}

// Completion on the library's own thread, as the second camera library would call it.
HRESULT ThreadedLibraryCapture(void* camera, int, LibraryStillCallback cb, intptr_t purpose) {
  // The test passes its JPEG bytes where a camera handle is expected, so this function gets them
  // back from that pointer.
  auto* jpeg = static_cast<std::vector<uint8_t>*>(camera);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 16, h.biHeight = 8, h.biBitCount = 24, h.biCompression = 0x4745504Au;
  // The header is a local variable, so the callback has to copy what it wants to keep after this
  // function returns.
  std::thread t([&] { cb(jpeg->data(), uint32_t(jpeg->size()), &h, purpose); });
  // The callback has finished before the capture call returns, so a still that is waiting
  // afterwards waits for the posted message and not for the thread.
  t.join();
  return S_OK;
}

TEST_F(StillCaptureTest, LibraryStillsCrossThreadsByPostingAndOnlyKnownEncodingsOpen) {
  // A solid grey JPEG as the library would deliver it.
  PackedDib* src = PackedDib::Create(16, 8, 24);
  std::memset(src->Bits(), 0x80, src->PixelBytes());
  FlorixOptions o{};
  o.format = Florix_GetExtFmt("jpg");
  void* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(Florix_SaveMemory(src, &o, &data, &size), S_OK);
  // The bytes are copied into a vector, so the library's buffer can be freed at once.
  std::vector<uint8_t> jpeg(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  Florix_Free(data);
  PackedDib::Free(src);

  Capture().libraryCapture = &ThreadedLibraryCapture;
  CScopeFrame* f = OpenLive(2, &jpeg);
  // Sends the capture to the libraryCapture hook; the engine delivers no picture in this test.
  f->usesLibraryStill = true;
  const size_t before = Stills().size();
  f->OnCapture();
  EXPECT_TRUE(f->StillPending()) << "finished only when the main frame takes the posted still";
  PumpEvents();
  EXPECT_FALSE(f->StillPending());
  ASSERT_EQ(Stills().size(), before + 1);
  const PackedDib* got = Stills().back()->Image();
  ASSERT_EQ(got->biWidth, 16);
  // Row 4, byte 24 is the first byte of pixel 8, in the middle of the 16 x 8 image. JPEG is lossy,
  // so a small difference is allowed.
  EXPECT_NEAR(got->Row(4)[3 * 8], 0x80, 3);

  // Another compressed form is dropped, and the capture state still clears.
  LibraryStillResult other;
  other.hasHeader = true;
  other.header.biSize = sizeof(BITMAPINFOHEADER);
  other.header.biCompression = 0x20474E50;  // "PNG "
  other.bytes.assign(64, 1);
  // This hook accepts the request but calls nothing back, so the still remains pending until the
  // test hands over the result itself.
  Capture().libraryCapture = [](void*, int, LibraryStillCallback, intptr_t) -> HRESULT { return S_OK; };
  ASSERT_EQ(f->SnapStill(0), 0);
  EXPECT_TRUE(f->StillPending());
  EXPECT_FALSE(HandleLibraryStill(&other, 0));
  // Refusing the data must still end the waiting, or the next capture would be turned away.
  EXPECT_FALSE(f->StillPending());
  PumpEvents();
  EXPECT_EQ(Stills().size(), before + 1);
}


// The date stamp the text overlay page switches on is burnt into the live frames right way up:
// the grabbed frame's corner holds the date as Qt draws it in the overlay's font.
TEST_F(StillCaptureTest, DateStampBurntIntoTheLiveFrameReadsUpright) {
  // The stamp needs a larger frame than the fixture's 40 x 30, so the engine is replaced before
  // the window opens.
  engine_.reset();
  trelvo::FakeEngine::Options o;
  o.width = 640, o.height = 480;
  o.camera = static_cast<ICam*>(&engineCamera_);
  engine_ = std::make_unique<trelvo::FakeEngine>(o);
  CScopeFrame* f = OpenLive();
  {
    CMarkerTxtPage page(false);
    page.DateCombo()->setCurrentIndex(page.DateCombo()->findData(4));  // the short date
    // Applying the page stores the settings in the engine, which is where marker_get_txt reads
    // them back.
    ASSERT_TRUE(page.OnApply());
  }
  PumpEvents();
  trelvo::MarkerTxt txt{};
  ASSERT_GE(marker_get_txt(&txt), 0);
  ASSERT_EQ(txt.dateType, 4);
  ASSERT_EQ(txt.position, 1) << "the stamp is looked for at the top left";
  const win::WallTime now = win::LocalWallTime();
  engine_->PushPattern(false);
  PumpEvents();
  CaptureMetadata md{};
  PackedDib* dib = f->GrabCurrentFrame(false, kCaptureRgb24, &md, false);
  ASSERT_NE(dib, nullptr);
  // Month, day and year with leading zeros: 7 March 2030 reads 03/07/2030.
  const QString date = QString::asprintf("%02d/%02d/%04d", now.month, now.day, now.year);
  // The overlay's font and margin on a 640 x 480 frame.
  QFont font;
  // At a height of 480 the formula gives 10 + 3 * fontSize, so size 2 means 16 pixels, and 8 is
  // the least.
  font.setPixelSize(std::max(8, 480 * (10 + 3 * txt.fontSize) / 480));
  font.setWeight(txt.weight == 2 ? QFont::Black : txt.weight == 1 ? QFont::Bold : QFont::Normal);
  const QFontMetrics fm(font);
  // Whole-number division gives 480 / 50 = 9, which is above the minimum of 4.
  const int margin = std::max(4, 480 / 50);
  // Background 1 is black and other filled backgrounds are white. Background 0 has no fill, so the
  // pixels are compared with the engine's pattern instead.
  const uint8_t fill = txt.background == 1 ? 0 : 255;
  // Collects as ink the pixels that differ from what would be there without text, inside the box
  // the date should cover.
  const burnt_text::Ink burnt = burnt_text::BurntInk(
      dib, QRect(margin, margin, fm.horizontalAdvance(date), fm.height()), [&](const uint8_t* p, int x, int y) {
        uint8_t pattern[3];
        trelvo::FakeEngine::PatternPixel(x, y, pattern);
        const uint8_t back[3] = {fill, fill, fill};
        return burnt_text::Differs(p, txt.background == 0 ? pattern : back);
      });
  PackedDib::Free(dib);
  burnt_text::ExpectReadsUpright(burnt, date, font, true);
}

}  // namespace

TEST_F(StillCaptureTest, StoredDescriptionReachesTheSavedStillAfterARestart) {
  {
    // The block ends this table before the second one is built, so the text can reach that one
    // only through the profile.
    MetadataTable first(false, profile_.profile.get());
    // The semicolon checks that the stored text comes back whole and is not cut at a separator.
    first.SetItem("description", true, "Slide 7; stained");
    ASSERT_TRUE(first.SaveItems());
  }
  QTemporaryDir dir;
  auto saveStill = [&](const QString& name) {
    // The first call opens the live window and the second uses it again.
    CScopeFrame* f = live_ ? live_ : OpenLive(1, nullptr);
    engine_->PushPattern(false);
    PumpEvents();
    CaptureMetadata md{};
    PackedDib* dib = f->GrabCurrentFrame(false, kCaptureRgb24, &md, false);
    EXPECT_NE(dib, nullptr);
    FlorixOptions o{};
    // The save sees only the options, so the grabbed metadata has to be copied into them first.
    CopyMetadataToOptions(md, o);
    const std::u16string path = dir.filePath(name).toStdU16String();
    EXPECT_EQ(Florix_Save(path.c_str(), dib, &o), S_OK);
    PackedDib::Free(dib);
    FlorixOptions back{};
    // Only the options read from the file matter here, so the opened image is freed at once.
    Florix_Free(Florix_Open(path.c_str(), &back));
    return std::string(back.hasInfo ? back.info.description : "");
  };
  MetadataTable restarted(false, profile_.profile.get());  // as start-up builds it
  SetMetadataTable(&restarted);
  EXPECT_EQ(saveStill("on.jpg"), "Slide 7; stained");
  // The text stays in the table while the item is off, so an empty result comes from the switch
  // and not from missing text.
  restarted.SetItem("description", false, "Slide 7; stained");
  EXPECT_EQ(saveStill("off.jpg"), "");
}

TEST_F(StillCaptureTest, EditCopyOfALiveWindowPutsAGrabbedFrameOnTheClipboard) {
  CScopeFrame* f = OpenLive();
  // Starts as true, so the first check proves that the call wrote false.
  bool enabled = true;
  ASSERT_TRUE(f->View()->UpdateEditCommand(57634, enabled));
  EXPECT_FALSE(enabled) << "nothing to grab before the first frame";
  ASSERT_EQ(engine_->PushPattern(false), 1);
  PumpEvents();
  ASSERT_TRUE(f->View()->UpdateEditCommand(57634, enabled));
  EXPECT_TRUE(enabled);
  // Emptied first, so that data found afterwards must come from this copy.
  QGuiApplication::clipboard()->clear();
  // The command goes to the frame, as it would from the menu, and not straight to the view.
  ui::Send(f, msg::kCommand, 57634);
  PumpEvents();
  const QMimeData* m = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(m && m->hasFormat(kDibMime));
  const QByteArray block = m->data(kDibMime);
  // Builds a separate image from the clipboard bytes, which the test frees after comparing it.
  PackedDib* copied = DibFromClipboardBlock(block.constData(), size_t(block.size()));
  ExpectPattern(copied, 0, 0, 40, 30);
  PackedDib::Free(copied);
}
