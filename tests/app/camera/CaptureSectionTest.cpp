// The capture section (live and snap resolutions, capture format, Snap and Record) on a real
// pane and a real engine source, and the trigger state the frame callback reads.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/CameraPreviewDlg.h"
#include "app/camera/TriggerState.h"
#include "app/core/CaptureSizes.h"
#include "tests/app/camera/ExposureFakes.h"
#include "tests/app/camera/ResolutionCam.h"

#include <gtest/gtest.h>

using namespace panetest;

namespace {

using ResCam = ResolutionCam;

// Drives the capture section inside a real pane and checks its boxes, its buttons and the messages
// it sends, then checks the trigger state by itself. A test sets up the fake camera or engine
// device first, opens it through OnCameraChanged, then works the controls by id. Size changes
// arrive at the capture receiver as message 1153, with 0 for the live size and 1 for the snap
// size, and Record arrives at the main receiver. Take() empties a receiver, so tests call it
// before the step they measure.
constexpr uint32_t kYuyv = 'Y' | 'U' << 8 | 'Y' << 16 | uint32_t('V') << 24;

// Returns the visible texts in box order, so a comparison checks the order and repeated entries as
// well as the contents.
QStringList CaptureItems(CCameraBaseDlg* s, int id) {
  QStringList out;
  for (int i = 0; i < Combo(s, id)->count(); ++i) out << Combo(s, id)->itemText(i);
  return out;
}
QString Res(int w, int h) { return ResolutionText(w, h); }

struct CaptureSectionFixture {
  // The stored format is written before Make(), so it is in the profile when the pane is built.
  // The default -1 writes nothing, which leaves the profile without a value.
  explicit CaptureSectionFixture(int storedFormat = -1) : f(false, ClassesOtherThan({"CCameraPreviewDlg"})) {
    if (storedFormat >= 0) f.profile->WriteInt("CameraPreview", "eCapture", storedFormat);
    f.Make();
  }
  // Fill in cam before this call: the model record is made from its lists here. The number of
  // preview sizes goes to byte 20 and the sizes follow from byte 44 as width and height pairs of 8
  // bytes. Sixteen pairs end at 44 + 128 = 172, within the 176 bytes of the record.
  CCameraPreviewDlg* OpenSdk(uint64_t flags = 0) {
    model = ModelOf(flags, uint32_t(cam.stills.size()));
    const uint32_t n = uint32_t(cam.preview.size());
    std::memcpy(model.data() + 20, &n, 4);
    for (size_t i = 0; i < cam.preview.size() && i < 16; ++i) {
      std::memcpy(model.data() + 44 + 8 * i, &cam.preview[i].first, 4);
      std::memcpy(model.data() + 48 + 8 * i, &cam.preview[i].second, 4);
    }
    f.pane->OnCameraChanged(dev.source, &cam, kBackendSdk, 0, model.data());
    return Get();
  }
  CCameraPreviewDlg* Get() {
    return dynamic_cast<CCameraPreviewDlg*>(RefreshedSection(*f.pane, "CCameraPreviewDlg", 449));
  }
  // -1 means that nothing was stored, which differs from a stored 0 (RGB24).
  int Stored() { return f.profile->GetInt("CameraPreview", "eCapture", -1); }
  PaneFixture f;
  EngineDevice dev;
  ResCam cam;
  std::array<uint8_t, 176> model{};
};

TEST(CaptureSection, CaptureFormatsFollowTheRawFormat) {
  struct Case {
    const char* name;
    uint32_t fourcc;
    unsigned bits;
    int stored;
    int rgb48Setting;  // -1: default
    QStringList items;
    int format;
  };
  // Format codes are 0 for RGB24, 1 for RAW and 2 for RGB48. A stored RAW is kept whenever RAW is
  // offered. A stored 0 at 12 bits still becomes 2 unless the CaptureRGB48 setting is 0, and a
  // stored code that is not on offer falls back to 0.
  const Case cases[] = {
      {"8-bit raw drops a stored RGB48", kRggb, 8, 2, -1, {"RGB24", "RAW"}, 0},
      {"8-bit raw keeps RAW", kRggb, 8, 1, -1, {"RGB24", "RAW"}, 1},
      {"12-bit raw prefers RGB48", kRggb, 12, 0, -1, {"RGB24", "RAW", "RGB48"}, 2},
      {"12-bit raw keeps a RAW choice", kRggb, 12, 1, -1, {"RGB24", "RAW", "RGB48"}, 1},
      {"12-bit raw without the RGB48 preference", kRggb, 12, 0, 0, {"RGB24", "RAW", "RGB48"}, 0},
      {"colour camera", kYuyv, 8, 1, -1, {"RGB24"}, 0},
      {"no raw format at all", 0, 0, 2, -1, {"RGB24"}, 0},
      {"a stored value out of range", kRggb, 12, 7, 0, {"RGB24", "RAW", "RGB48"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureSectionFixture x(c.stored);
    // Written before OpenSdk(), because the format is chosen while the camera is being opened.
    if (c.rgb48Setting >= 0) x.f.profile->WriteInt("Settings", "CaptureRGB48", c.rgb48Setting);
    x.cam.fourcc = c.fourcc;
    x.cam.bits = c.bits;
    CCameraPreviewDlg* s = x.OpenSdk();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CaptureItems(s, 1152), c.items);
    EXPECT_EQ(s->CaptureFormat(), c.format);
    EXPECT_EQ(Combo(s, 1152)->currentData().toInt(), c.format);
    EXPECT_EQ(x.dev.device->captureFormat, c.format);  // the engine is told every time
    EXPECT_EQ(x.f.pane->GetCaptureFormat(), c.format);
  }
}

TEST(CaptureSection, TheUsersFormatChoiceIsStoredAndSurvivesRefreshes) {
  CaptureSectionFixture x(0);
  x.cam.fourcc = kRggb;
  x.cam.bits = 12;
  CCameraPreviewDlg* s = x.OpenSdk();
  EXPECT_EQ(s->CaptureFormat(), 2);
  EXPECT_EQ(x.Stored(), 0);  // refills never write the profile
  // Unlike the automatic switch to RGB48 above, a choice made in the box is written to the profile
  // and passed to the engine. The refresh that follows must keep RAW and not go back to the
  // preferred RGB48.
  Choose(s, 1152, 1);
  EXPECT_EQ(x.Stored(), 1);
  EXPECT_EQ(x.dev.device->captureFormat, 1);
  s->RefreshFromCamera();
  EXPECT_EQ(s->CaptureFormat(), 1);
  // A user preset leaves the format; the factory preset resets it and writes 0.
  s->OnSettingsReloaded(false);
  EXPECT_EQ(s->CaptureFormat(), 1);
  // The factory preset gives RGB24 even though this 12-bit camera would otherwise get RGB48, so
  // the preference is not applied on this path.
  s->OnSettingsReloaded(true);
  EXPECT_EQ(s->CaptureFormat(), 0);
  EXPECT_EQ(Combo(s, 1152)->currentIndex(), 0);
  EXPECT_EQ(x.dev.device->captureFormat, 0);
  EXPECT_EQ(x.Stored(), 0);
}

TEST(CaptureSection, ResolutionBoxesAndTheMessagesTheySend) {
  CaptureSectionFixture x;
  x.cam.eSize = 1;
  x.cam.stills = {{2560, 1920}, {1280, 960}};
  x.cam.eStill = 0;
  CCameraPreviewDlg* s = x.OpenSdk();
  EXPECT_EQ(CaptureItems(s, 1143), (QStringList{Res(1280, 960), Res(640, 480), Res(320, 240)}));
  EXPECT_EQ(Combo(s, 1143)->currentIndex(), 1);
  EXPECT_EQ(CaptureItems(s, 1147), (QStringList{Res(2560, 1920), Res(1280, 960)}));
  EXPECT_EQ(s->StillFlags(), CCameraPreviewDlg::kStillReal);
  x.f.capture.Take();
  Choose(s, 1143, 1);  // the current size: nothing to do
  Choose(s, 1143, 2);
  Choose(s, 1147, 1);
  Choose(s, 1147, 0);  // the current still size
  // For an SDK camera the second value is the index in the box. The four choices leave two
  // messages, live index 2 and still index 1, because picking the size already in use sends
  // nothing. The camera's own still index stays 0, as the receiver only records the request.
  EXPECT_EQ(x.f.capture.Take(), (std::vector<Receiver::Msg>{{1153, 2, 0}, {1153, 1, 1}}));
  EXPECT_EQ(Combo(s, 1147)->currentIndex(), 0);  // real stills: the snap box keeps its own choice
}

TEST(CaptureSection, OneStillSizeOffersThePreviewSizesForSnapping) {
  CaptureSectionFixture x;
  x.cam.stills = {{2560, 1920}};
  x.cam.eSize = 0;
  CCameraPreviewDlg* s = x.OpenSdk();
  EXPECT_EQ(s->StillFlags(), CCameraPreviewDlg::kStillReal | CCameraPreviewDlg::kStillFromPreview);
  EXPECT_EQ(CaptureItems(s, 1147), CaptureItems(s, 1143));
  EXPECT_TRUE(Combo(s, 1147)->isEnabled());
  // The still differs from the preview: the first entry grabs a still.
  ResetCaptureSizes();
  // The sizes are program-wide globals, set by hand here. With the first entry selected, a still
  // of 2560x1920 against a live picture of 1280x960 means that a real still is needed. The reset
  // at the end of the test keeps these values from reaching other tests.
  g_captureSizes.previewWidth = 1280, g_captureSizes.previewHeight = 960;
  g_captureSizes.stillWidth = 2560, g_captureSizes.stillHeight = 1920;
  EXPECT_TRUE(s->IsStillCaptureNeeded());
  EXPECT_TRUE(x.f.pane->IsStillCaptureNeeded());
  // A smaller entry is taken from the live stream, with no camera call and no message.
  x.f.capture.Take();
  Choose(s, 1147, 2);
  EXPECT_TRUE(x.f.capture.Take().empty());
  EXPECT_FALSE(s->IsStillCaptureNeeded());
  // The choice survives the source restarting.
  s->OnActivityChanged(0, kEventSourceStarted);
  EXPECT_EQ(Combo(s, 1147)->currentIndex(), 2);
  ResetCaptureSizes();
}

TEST(CaptureSection, RecordTwiceSendsOneCommand) {
  CaptureSectionFixture x;
  CCameraPreviewDlg* s = x.OpenSdk();
  x.f.main.Take();
  Press(s, 1101);
  Press(s, 1101);
  // The second press is swallowed because the first request is still pending. Only a change of the
  // recording state clears that, so a quick double click can't start and stop again.
  EXPECT_EQ(x.f.main.Take(), (std::vector<Receiver::Msg>{{0x0111, 30823, 0}}));
  EXPECT_TRUE(s->RecordRequestPending());
  // The recording state changed: the button shows stop, and a new press is taken.
  x.f.pane->SetActivityFlags(1, kActivityRecording);
  EXPECT_FALSE(s->RecordRequestPending());
  EXPECT_EQ(s->Control(1101)->property("iconRole").toString(), "stop");
  x.f.pane->SetActivityFlags(0, kActivityRecording);
  EXPECT_EQ(s->Control(1101)->property("iconRole").toString(), "record");
  Press(s, 1101);
  EXPECT_EQ(x.f.main.Take().size(), 1u);
}

TEST(CaptureSection, StillCaptureLocksTheBoxesAndSnap) {
  CaptureSectionFixture x;
  x.cam.stills = {{2560, 1920}, {1280, 960}};
  CCameraPreviewDlg* s = x.OpenSdk();
  x.f.pane->SetActivityFlags(1, kActivityStillCapture);
  // The ids are the live size, snap size and capture format boxes, then Snap and Record. All five
  // must come back when the flag is cleared.
  for (int id : {1143, 1147, 1152, 1092, 1101}) EXPECT_FALSE(s->Control(id)->isEnabled()) << id;
  x.f.pane->SetActivityFlags(0, kActivityStillCapture);
  for (int id : {1143, 1147, 1152, 1092, 1101}) EXPECT_TRUE(s->Control(id)->isEnabled()) << id;
  // Time lapse: no live size change, stills still chosen, no Record.
  x.f.pane->SetActivityFlags(1, kActivityTimeLapse);
  EXPECT_FALSE(s->Control(1143)->isEnabled());
  EXPECT_TRUE(s->Control(1147)->isEnabled());
  EXPECT_FALSE(s->Control(1101)->isEnabled());
}

TEST(CaptureSection, EngineDevicesAndFiles) {
  {
    CaptureSectionFixture x;
    x.dev.device->videoSizes = {{640, 480}, {320, 240}, {640, 480}};
    x.dev.device->noStill = true;
    x.f.pane->OnCameraChanged(x.dev.source, nullptr, kBackendEngine, 0, nullptr);
    CCameraPreviewDlg* s = x.Get();
    EXPECT_EQ(CaptureItems(s, 1143), (QStringList{Res(640, 480), Res(320, 240)}));  // a repeated size once
    EXPECT_EQ(CaptureItems(s, 1147), CaptureItems(s, 1143));
    EXPECT_FALSE(Combo(s, 1147)->isEnabled());
    x.f.capture.Take();
    Choose(s, 1143, 1);
    // Engine devices have no size index to send, so the message carries the size itself, with the
    // width in the low 16 bits and the height above: 320 | 240 << 16 is 15728960.
    EXPECT_EQ(x.f.capture.Take(), (std::vector<Receiver::Msg>{{1153, 320 | 240 << 16, 0}}));
    EXPECT_EQ(CaptureItems(s, 1152), QStringList{"RGB24"});
  }
  {
    CaptureSectionFixture x;
    x.dev.device->videoSizes = {{640, 480}};
    x.dev.device->stillSizes = {{2048, 1536}, {1024, 768}, {2048, 1536}};
    // The device's current still size picks the entry: 1024x768 is index 1 once the repeated
    // 2048x1536 has been listed a single time.
    x.dev.device->stillSize = {1024, 768};
    x.f.pane->OnCameraChanged(x.dev.source, nullptr, kBackendEngine, 0, nullptr);
    CCameraPreviewDlg* s = x.Get();
    EXPECT_EQ(CaptureItems(s, 1147), (QStringList{Res(2048, 1536), Res(1024, 768)}));
    EXPECT_EQ(Combo(s, 1147)->currentIndex(), 1);
    x.f.capture.Take();
    Choose(s, 1147, 0);
    EXPECT_EQ(x.f.capture.Take(), (std::vector<Receiver::Msg>{{1153, 2048 | 1536 << 16, 1}}));
  }
  {
    // The stored RGB48 must not leak into a file source: only RGB24 is offered and the format in
    // use is 0.
    CaptureSectionFixture x(2);
    x.f.pane->OnCameraChanged(x.dev.source, nullptr, kBackendFile, 0, nullptr);
    CCameraPreviewDlg* s = x.Get();
    EXPECT_EQ(Combo(s, 1143)->count(), 0);
    EXPECT_FALSE(Combo(s, 1143)->isEnabled());
    EXPECT_FALSE(Combo(s, 1147)->isEnabled());
    EXPECT_EQ(CaptureItems(s, 1152), QStringList{"RGB24"});
    EXPECT_EQ(s->CaptureFormat(), 0);
    EXPECT_FALSE(s->Control(1101)->isEnabled());
  }
  {
    CaptureSectionFixture x;
    x.f.pane->OnCameraChanged(nullptr, nullptr, kBackendNone, 0, nullptr);
    CCameraPreviewDlg* s = x.Get();
    for (int id : {1143, 1147, 1152, 1092, 1101}) EXPECT_FALSE(s->Control(id)->isEnabled()) << id;
  }
}

// The second library's sizes: listed by index, the current one selected, a fixed capture size
// as the snap box's only entry.
struct LibrarySizes {
  // The callbacks are plain functions without an object, so their data is static and outlives a
  // test. Set all three values before a pane opens the camera.
  static inline std::vector<std::pair<int32_t, int32_t>> sizes;
  static inline std::pair<int32_t, int32_t> current, capture;
  // The comma expression fills both outputs and then returns 0 for success.
  static int32_t Size(void*, int32_t* w, int32_t* h) { return *w = current.first, *h = current.second, 0; }
  static int32_t CapSize(void*, int32_t* w, int32_t* h) { return *w = capture.first, *h = capture.second, 0; }
  static int32_t SizeById(const HarvexDeviceRecord*, int32_t i, int32_t* w, int32_t* h) {
    // An index outside the list returns -1 and leaves the outputs untouched.
    if (i < 0 || size_t(i) >= sizes.size()) return -1;
    return *w = sizes[size_t(i)].first, *h = sizes[size_t(i)].second, 0;
  }
};

TEST(CaptureSection, SecondLibraryCameraSizes) {
  LibrarySizes::sizes = {{1920, 1080}, {1280, 720}, {640, 480}};
  LibrarySizes::current = {1280, 720};
  // Only the address matters: it serves as a non-null camera handle, and the functions supplied
  // here never read it.
  static int handle;
  struct Case {
    std::pair<int32_t, int32_t> capture;
    QStringList snapItems;
    bool snapEnabled;
  };
  const QStringList all = {Res(1920, 1080), Res(1280, 720), Res(640, 480)};
  // A capture size of 0x0 means no fixed size: the snap box then lists the live sizes, is disabled
  // and follows the live box. With 2592x1944 it holds that one entry and stays enabled.
  for (const Case& c : {Case{{0, 0}, all, false}, Case{{2592, 1944}, {Res(2592, 1944)}, true}}) {
    SCOPED_TRACE(c.capture.first);
    LibrarySizes::capture = c.capture;
    PaneFixture f(false, ClassesOtherThan({"CCameraPreviewDlg"}));
    expotest::Harvex::Reset();
    f.env.harvex = expotest::Harvex::Entries();
    // These three replace entries of the fake library's table and must be in place before Make()
    // builds the pane from env.
    f.env.harvex.getSize = &LibrarySizes::Size;
    f.env.harvex.getCapSize = &LibrarySizes::CapSize;
    f.env.harvex.getSizeById = &LibrarySizes::SizeById;
    f.Make();
    EngineDevice dev;
    f.pane->OnCameraChanged(dev.source, &handle, kBackendHarvex, 0, nullptr);
    auto* s = dynamic_cast<CCameraPreviewDlg*>(RefreshedSection(*f.pane, "CCameraPreviewDlg", 449));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CaptureItems(s, 1143), all);
    EXPECT_EQ(Combo(s, 1143)->currentIndex(), 1);
    EXPECT_EQ(CaptureItems(s, 1147), c.snapItems);
    EXPECT_EQ(Combo(s, 1147)->isEnabled(), c.snapEnabled);
    EXPECT_EQ(CaptureItems(s, 1152), QStringList{"RGB24"});
    f.capture.Take();
    Choose(s, 1143, 1);  // the current size
    Choose(s, 1143, 2);
    EXPECT_EQ(f.capture.Take(), (std::vector<Receiver::Msg>{{1153, 2, 0}}));
    // Choosing live index 2 moves the snap box to 2 in the first case. In the second it stays at
    // 0, its only entry.
    EXPECT_EQ(Combo(s, 1147)->currentIndex(), c.snapEnabled ? 0 : 2);  // the snap box follows unless fixed
    // A snap box change sends nothing: the library's handle is no SDK camera.
    Choose(s, 1147, 0);
    EXPECT_TRUE(f.capture.Take().empty());
  }
}

TEST(TriggerState, TriggeredFramesAndTheMixSetting) {
  TempProfile profile;
  TriggerState& t = TheTriggerState();
  profile->WriteInt("Settings", "TriggerMix", 1);
  t.mixSupported = false;
  // SetMode() works out mixSetting anew on each call. It comes out true only with support present,
  // mode 2 and the profile value set; mode 1 turns it off again although the other two still hold.
  t.SetMode(2, profile.profile.get());
  EXPECT_FALSE(t.mixSetting);  // no support: off whatever the profile holds
  t.mixSupported = true;
  t.SetMode(2, profile.profile.get());
  EXPECT_TRUE(t.mixSetting);
  t.SetMode(1, profile.profile.get());
  EXPECT_FALSE(t.mixSetting);

  struct Case {
    uint8_t mode;
    int run;
    bool mix;
    bool expected;
  };
  // In run state 4, mode 1 expects triggered frames and mode 2 does so only with the mix setting.
  // In run state 0, mode 2 expects them even without it, while mode 1 does not. Mode 0 expects
  // none in either state.
  const Case cases[] = {{1, 4, false, true},  {2, 4, true, true},  {2, 4, false, false}, {0, 4, false, false},
                        {2, 0, false, true},  {2, 1, false, false}, {1, 0, false, false}, {0, 0, false, false}};
  for (const Case& c : cases) {
    // The fields are set directly, as SetMode() would work out mixSetting again and some
    // combinations could not be reached.
    t.mode = c.mode;
    t.runState = c.run;
    t.mixSetting = c.mix;
    EXPECT_EQ(IsTriggeredFrameExpected(), c.expected) << int(c.mode) << "," << c.run << "," << c.mix;
  }
  // The state is one object shared by the whole program, so it is put back for the tests that run
  // later.
  t.Reset();
  t.mixSupported = false;
  EXPECT_EQ(t.mode, 0);
  EXPECT_EQ(t.runState, 0);
}

}  // namespace
