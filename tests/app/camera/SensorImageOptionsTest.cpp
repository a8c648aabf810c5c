// Frame-rate, sampling, bandwidth and codec sections, and the image option sections (black
// level, sharpening, noise reduction, binning, light source) on a real pane.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/BlackBalanceSections.h"
#include "app/camera/FrameRateSections.h"
#include "app/camera/ImageOptionSections.h"
#include "app/frame/Globals.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "tests/app/camera/ExposureFakes.h"
#include "tests/app/camera/ResolutionCam.h"

#include <gtest/gtest.h>

#include <QLabel>

using namespace panetest;
using expotest::Harvex;

namespace {

// Drives the real sensor and image option sections in a camera pane, checking both what their
// controls show and what reaches a fake camera. The fixture can open the pane on the SDK or on
// Harvex, and tests that need an engine family device pass it to the pane directly. Values are
// seeded before the camera is opened, since the sections read them then; afterwards a control is
// moved or a message sent, and the recorded writes and texts are compared. Harvex data, the
// capture sizes and the active capture frame are shared by the whole process, so they are reset or
// cleared around their use.
constexpr uint64_t kPrecise = 1ull << 38;
// The default exceptions handed to ClassesOtherThan. A test that needs a further section has to
// add its class name before building the fixture, as the low noise test does with
// CCameraMiscMicroDlg.
const std::vector<std::string> kRealSensorImage = {"CCameraSampleDlg",     "CCameraReadoutDlg",     "CCameraSpeedDlg",
                                                   "CCameraFramerateDlg",  "CCameraPreciseDlg",     "CCameraOverclockDlg",
                                                   "CCameraBpsDlg",        "CCameraCodecDlg",       "CCameraBlackLevelDlg",
                                                   "CCameraUsmDlg",        "CCameraNrDlg",          "CCameraDigitalBinDlg",
                                                   "CCameraHardwareBinDlg", "CCameraLightSourceDlg", "CCameraAbbRgbDlg",
                                                   "CCameraAbbMonoDlg"};

// A user's move: the slider is held, moved and let go.
void DragValue(CCameraBaseDlg* s, int id, int value) {
  QSlider* sl = Slider(s, id);
  // In Qt, setValue emits sliderMoved only while the slider is down, and letting go emits
  // sliderReleased. Keeping this order lets a section that reacts to either signal see the same
  // sequence as with a mouse drag.
  sl->setSliderDown(true);
  sl->setValue(value);
  sl->setSliderDown(false);
}
// Writes four bytes at a byte offset into the record. Nothing checks the range, so offset + 4 must
// stay inside HarvexDeviceRecord.
void SetField(HarvexDeviceRecord& r, size_t offset, int32_t v) { std::memcpy(reinterpret_cast<uint8_t*>(&r) + offset, &v, 4); }

// Owns the pane, the family device, the SDK camera and the model record together, so the pointers
// passed to the pane stay valid while a test body runs.
struct SensorImageFixture {
  explicit SensorImageFixture(std::shared_ptr<trelvo::FakeFamilyDevice> device = std::make_shared<trelvo::FakeFamilyDevice>(),
                   std::vector<std::string> real = kRealSensorImage)
      : f(false, ClassesOtherThan(real)), dev(std::move(device)) {
    cam.optionsOnly = true;
    // The Harvex fakes are static and would carry values over from an earlier test. A test
    // therefore sets its record and params after constructing the fixture, and before OpenHarvex.
    Harvex::Reset();
    f.env.harvex = Harvex::Entries();
    f.Make();
  }
  // Options have to be seeded before this call. The model record is kept in a member because the
  // pane receives a pointer to its bytes.
  void OpenSdk(uint64_t flags) {
    model = ModelOf(flags);
    f.pane->OnCameraChanged(dev.source, &cam, kBackendSdk, 0, model.data());
  }
  void OpenHarvex() {
    // Only the address matters: it gives the pane a non-null camera pointer that outlives the
    // call.
    static int handle;
    f.pane->OnCameraChanged(FakeHandle(), &handle, kBackendHarvex, 0, nullptr);
  }
  CCameraBaseDlg* Get(const char* cls, int templateId) { return RefreshedSection(*f.pane, cls, templateId); }
  PaneFixture f;
  EngineDevice dev;
  ResolutionCam cam;
  std::array<uint8_t, 176> model{};
};

// Frame rates are held in tenths, so 50 and 1200 show as "[5.0, 120.0]". Switching low noise on
// writes option 56, after which the precise section must pick up a new maximum without being
// refreshed by the test.
TEST(FrameRateSections, LowNoiseMakesTheSectionInUseReadItsRangeAgain) {
  std::vector<std::string> real = kRealSensorImage;
  real.push_back("CCameraMiscMicroDlg");
  SensorImageFixture x(std::make_shared<trelvo::FakeFamilyDevice>(), real);
  x.cam.options[50].value = 50;
  x.cam.options[44].value = 1200;
  x.cam.options[45].value = 300;
  x.cam.options[46].value = 80;
  x.cam.options[56].value = 0;
  x.OpenSdk(kPrecise | (1ull << 40));
  CCameraBaseDlg* p = x.Get("CCameraPreciseDlg", 1645);
  ASSERT_EQ(x.f.pane->FrameRateSectionInUse(), p);
  EXPECT_EQ(Text(p, 1182), "[5.0, 120.0]");
  CCameraBaseDlg* misc = x.Get("CCameraMiscMicroDlg", 1578);
  auto* lowNoise = qobject_cast<QAbstractButton*>(misc->Control(1354));
  ASSERT_TRUE(lowNoise && lowNoise->isEnabled());
  // The test sets the new maximum itself, and before the click, so that the read triggered by the
  // click finds 600.
  x.cam.options[44].value = 600;  // low noise halves this sensor's fastest rate
  lowNoise->click();
  // The range is checked only after pending events have run, so the notice to the other section
  // may arrive through the queue.
  PumpEvents();
  EXPECT_EQ(x.cam.optionWrites.back(), (std::pair<unsigned, int>{56, 1}));
  EXPECT_EQ(Text(p, 1182), "[5.0, 60.0]");
  EXPECT_EQ(Slider(p, 1409)->maximum(), 600);
}

// Options 50 and 44 are the ends of the range and 45 is the current rate, all in tenths; option 46
// is the bandwidth in percent.
TEST(FrameRateSections, PreciseRangeBandwidthAndSampling) {
  SensorImageFixture x;
  x.cam.options[50].value = 50;
  x.cam.options[44].value = 1200;
  x.cam.options[45].value = 300;
  x.cam.options[46].value = 80;
  x.cam.mode = 0;
  x.OpenSdk(kPrecise);
  CCameraBaseDlg* p = x.Get("CCameraPreciseDlg", 1645);
  EXPECT_EQ(Text(p, 1182), "[5.0, 120.0]");
  EXPECT_EQ(Slider(p, 1409)->minimum(), 50);
  EXPECT_EQ(Slider(p, 1409)->maximum(), 1200);
  EXPECT_EQ(Text(p, 1141), "30.0");
  EXPECT_EQ(Text(p, 1177), "80%");
  EXPECT_EQ(Slider(p, 1646)->minimum(), 1);

  // The bandwidth changes the camera's frame-rate range: it is read again.
  x.cam.options[44].value = 600;
  // The current rate changes along with the maximum, so the text "25.0" below proves that the rate
  // is read again as well as the range.
  x.cam.options[45].value = 250;
  DragValue(p, 1646, 60);
  // Comparing the whole list shows that updating the rate slider after the re-read doesn't send
  // option 45 back to the camera.
  EXPECT_EQ(x.cam.optionWrites, (Writes{{46, 60}}));
  EXPECT_EQ(Text(p, 1182), "[5.0, 60.0]");
  EXPECT_EQ(Text(p, 1141), "25.0");
  // The slider works in tenths too: 455 is sent unchanged and shown as "45.5".
  DragValue(p, 1409, 455);
  EXPECT_EQ(Text(p, 1141), "45.5");
  EXPECT_EQ(x.cam.optionWrites.back(), (std::pair<unsigned, int>{45, 455}));

  // A failed read leaves what it would have set.
  x.cam.options[50].read = E_FAIL;
  // This maximum can be read, yet the range must stay at 60.0, because the minimum can't be. The
  // range is applied only when both ends are known.
  x.cam.options[44].value = 900;
  x.cam.options[45].read = E_FAIL;
  p->OnSettingsReloaded(false);
  EXPECT_EQ(Text(p, 1182), "[5.0, 60.0]");
  EXPECT_EQ(Slider(p, 1409)->maximum(), 600);
  EXPECT_EQ(Text(p, 1141), "45.5");
  // Reads must work again here, or the re-read caused by the sampling switch below would also
  // leave the old range.
  x.cam.options[50].read = S_OK;
  x.cam.options[45].read = S_OK;

  // Switching sampling asks the frame-rate section in use to read its range again.
  CCameraBaseDlg* s = x.Get("CCameraSampleDlg", 446);
  EXPECT_TRUE(qobject_cast<QAbstractButton*>(s->Control(1394))->isChecked());
  if (x.f.pane->FrameRateSectionInUse() == p) {
    x.cam.options[44].value = 1000;
    qobject_cast<QAbstractButton*>(s->Control(1395))->click();
    PumpEvents();
    EXPECT_EQ(x.cam.modeWrites, std::vector<int>{1});
    EXPECT_EQ(Text(p, 1182), "[5.0, 100.0]");
  } else {
    ADD_FAILURE() << "the pane shows no precise frame-rate section";
  }
}

// Mode -1 stands for a camera without sampling modes. Options 92 and 93 are the overclock maximum
// and current value. Both maxima, 400 and 300, lie above what fits in 8 bits.
TEST(FrameRateSections, SamplingReadoutAndEightBitSliders) {
  SensorImageFixture x;
  x.cam.mode = -1;
  x.cam.options[105].value = 1;
  x.cam.options[92].value = 300;
  x.cam.options[93].value = 20;
  x.cam.maxSpeed = 400;
  x.cam.speed = 3;
  x.OpenSdk(0);
  CCameraBaseDlg* sample = x.Get("CCameraSampleDlg", 446);
  EXPECT_FALSE(sample->Control(1394)->isEnabled());  // no sampling mode
  CCameraBaseDlg* readout = x.Get("CCameraReadoutDlg", 1754);
  EXPECT_TRUE(qobject_cast<QAbstractButton*>(readout->Control(1395))->isChecked());
  qobject_cast<QAbstractButton*>(readout->Control(1394))->click();
  EXPECT_EQ(x.cam.optionWrites, (Writes{{105, 0}}));

  // Speed and overclock reach the camera as 8 bits: the sliders stop at 255.
  CCameraBaseDlg* speed = x.Get("CCameraSpeedDlg", 126);
  // The camera's 400 is cut to 255; a value of 256 would turn into 0 once reduced to 8 bits.
  EXPECT_EQ(Slider(speed, 1409)->maximum(), 255);
  EXPECT_EQ(Slider(speed, 1409)->value(), 3);
  DragValue(speed, 1409, 255);
  // One entry only: letting the slider go must not send the same speed a second time.
  EXPECT_EQ(x.cam.speedWrites, std::vector<unsigned>{255});
  CCameraBaseDlg* oc = x.Get("CCameraOverclockDlg", 570);
  EXPECT_EQ(Slider(oc, 1409)->maximum(), 255);
  EXPECT_EQ(Slider(oc, 1409)->value(), 20);
  // Drops the readout write of option 105, so the next comparison covers the overclock drag alone.
  x.cam.optionWrites.clear();
  DragValue(oc, 1409, 255);
  EXPECT_EQ(x.cam.optionWrites, (Writes{{93, 255}}));
  // Without the overclock maximum the slider is off.
  x.cam.options.erase(92);
  oc->RefreshFromCamera();
  EXPECT_FALSE(oc->Control(1409)->isEnabled());
}

// The texts are the raw values divided by 1024, so 2560 shows as "2.5". Offsets 892, 896 and 900
// hold the minimum, maximum and default, and param 15 holds the current value.
TEST(FrameRateSections, BandwidthTextsAndDragging) {
  SensorImageFixture x;
  SetField(Harvex::record, 892, 1024);
  SetField(Harvex::record, 896, 10240);
  SetField(Harvex::record, 900, 5120);
  Harvex::params[15] = 2560;
  x.OpenHarvex();
  auto* s = dynamic_cast<CCameraBpsDlg*>(x.Get("CCameraBpsDlg", 1269));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Text(s, 1576), "2.5");
  EXPECT_EQ(Text(s, 1341), "10.0");
  EXPECT_EQ(Text(s, 1337), "1.0");
  // Zero is written as plain "0", without the decimal that other values get.
  s->SetBandwidthText(1576, 0);
  EXPECT_EQ(Text(s, 1576), "0");
  // While held the section sends; on release it shows what the camera took.
  QSlider* sl = Slider(s, 1409);
  // DragValue can't be used here, since the camera's value has to change between the move and the
  // release.
  sl->setSliderDown(true);
  sl->setValue(4096);
  EXPECT_TRUE(s->Dragging());
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{15, 4096}));
  // Acts as a camera that settled on 4000 instead of the 4096 it was sent. The slider must end on
  // 4000, which shows that the release reads the value back.
  Harvex::params[15] = 4000;
  sl->setSliderDown(false);
  EXPECT_FALSE(s->Dragging());
  EXPECT_EQ(sl->value(), 4000);
  // The default button sends the record's 5120, which is 5.0 after the division by 1024.
  qobject_cast<QAbstractButton*>(s->Control(1344))->click();
  EXPECT_EQ(Harvex::puts.back(), (std::pair<int, int32_t>{15, 5120}));
  EXPECT_EQ(Text(s, 1576), "5.0");
  // The no-bandwidth flag leaves the section off with zero texts.
  SetField(Harvex::record, 888, 1);
  // The section object stays the same across the camera change, so s can still be used and is
  // refreshed by hand.
  x.OpenHarvex();
  s->RefreshFromCamera();
  EXPECT_FALSE(s->Control(1409)->isEnabled());
  EXPECT_EQ(Text(s, 1341), "0");
}

TEST(FrameRateSections, CodecTexts) {
  EXPECT_EQ(EngineCodecText(0), "RGB");
  // The characters are packed with the first one in the lowest byte, so the text is read from the
  // low byte upwards. Code 0 has no characters and gets the name "RGB" instead.
  EXPECT_EQ(EngineCodecText('M' | 'J' << 8 | 'P' << 16 | uint32_t('G') << 24), "MJPG");
}

TEST(FrameRateSections, EngineCodecListedOnce) {
  // Two video sizes of one codec (code 0): the box offers it once, as "RGB".
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  device->videoSizes = {{64, 48}, {32, 24}};
  SensorImageFixture x(device);
  x.f.pane->OnCameraChanged(x.dev.source, nullptr, kBackendEngine, kFamilyHis | kFamilyMakerUsb, nullptr);
  CCameraBaseDlg* s = x.Get("CCameraCodecDlg", 1591);
  ASSERT_NE(s, nullptr);
  QComboBox* box = Combo(s, 1143);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->count(), 1);
  EXPECT_EQ(box->itemText(0), "RGB");
  // The list itself already holds the code once, so the duplicate is dropped before the box is
  // involved.
  EXPECT_EQ(GetCodecList(x.dev.source), std::vector<uint32_t>{0});
}

// The maximum is 31 at 8 bits and doubles with each further bit of the supported depths: 31 * 16 =
// 496 at 12 bits and 31 * 256 = 7936 at 16.
TEST(ImageOptionSections, BlackLevelFollowsTheBitDepth) {
  SensorImageFixture x;
  x.cam.options[21].value = 5;
  x.cam.options[26].value = 2;  // 12-bit raw
  x.cam.options[6].value = 0;
  x.OpenSdk(0x2000 | 0x1);
  CCameraBaseDlg* s = x.Get("CCameraBlackLevelDlg", 1553);
  EXPECT_EQ(Slider(s, 1409)->maximum(), 496);
  EXPECT_EQ(Text(s, 1698), "496");
  EXPECT_EQ(Text(s, 1552), "5");
  // 8-bit output: a level above 31 is sent as 31.
  DragValue(s, 1409, 100);
  EXPECT_EQ(x.cam.optionWrites, (Writes{{21, 31}}));
  EXPECT_EQ(Text(s, 1552), "31");
  x.cam.options[6].value = 1;
  // The section isn't told that option 6 changed, yet 200 now passes uncut. The output depth is
  // therefore looked up at each move, not remembered from opening.
  DragValue(s, 1409, 200);
  EXPECT_EQ(x.cam.optionWrites.back(), (std::pair<unsigned, int>{21, 200}));
  // A pixel-format change re-reads the range (message 1129).
  x.cam.options[26].value = 0;
  ui::Send(s, 1129);
  EXPECT_EQ(Slider(s, 1409)->maximum(), 31);
  EXPECT_EQ(BlackLevelMaximum(16), 7936);
  // A depth of 9 isn't scaled to 62 but falls back to the 8-bit maximum.
  EXPECT_EQ(BlackLevelMaximum(9), 31);
  EXPECT_EQ(ModelMaxBitDepth(uint64_t(1) << 55), 11);
}

// Option 30 holds three values in one integer: the top byte (10), the next byte (3) and the low 16
// bits (250). Any change has to send all three together.
TEST(ImageOptionSections, SharpeningPacksItsThreeValues) {
  SensorImageFixture x;
  x.cam.options[30].value = int(10u << 24 | 3u << 16 | 250u);
  x.OpenSdk(0);
  CCameraBaseDlg* s = x.Get("CCameraUsmDlg", 1579);
  EXPECT_EQ(Text(s, 1141), "250");
  EXPECT_EQ(Text(s, 1177), "3");
  EXPECT_EQ(Text(s, 1182), "10");
  qobject_cast<QAbstractButton*>(s->Control(1352))->click();
  // The default is 0x20000, which unpacks to 0, 2 and 0.
  EXPECT_EQ(x.cam.optionWrites, (Writes{{30, 0x20000}}));
  EXPECT_EQ(Text(s, 1177), "2");
  DragValue(s, 1729, 7);
  // Only the top byte moves to 7; the 2 set by the default button must survive in the packed
  // value.
  EXPECT_EQ(x.cam.optionWrites.back(), (std::pair<unsigned, int>{30, int(7u << 24 | 2u << 16)}));
  EXPECT_EQ(Text(s, 1182), "7");
}

// The section doesn't write the choice to the camera itself. It sends message 1184 to the capture
// receiver with both factors, so "4x4" arrives as 4 and 4.
TEST(ImageOptionSections, HardwareBinningSendsTheFactors) {
  SensorImageFixture x;
  x.cam.binnings = {"1x1", "2x2", "4x4"};
  x.OpenSdk(0);
  CCameraBaseDlg* s = x.Get("CCameraHardwareBinDlg", 104);
  EXPECT_EQ(Combo(s, 1147)->count(), 3);
  EXPECT_EQ(Combo(s, 1147)->itemText(2), "4x4");
  // Empties the receiver, so messages from opening the camera can't be mistaken for the result of
  // a choice.
  x.f.capture.Take();
  Choose(s, 1147, 0);  // the current binning: nothing
  Choose(s, 1147, 2);
  EXPECT_EQ(x.f.capture.Take(), (std::vector<Receiver::Msg>{{1184, 4, 4}}));
  // A trigger run or a recording locks the number box.
  x.f.pane->SetActivityFlags(1, kActivityRecording);
  EXPECT_FALSE(s->Control(1147)->isEnabled());
  x.f.pane->SetActivityFlags(0, kActivityRecording);
  EXPECT_TRUE(s->Control(1147)->isEnabled());
}

// The two boxes build the camera's binning value, and the view follows it; after a preset
// load the value the camera reads is forced onto the view even when nothing changed.
TEST(ImageOptionSections, DigitalBinningValuesAndThePresetReload) {
  PaneFixture f(false, ClassesOtherThan({"CCameraDigitalBinDlg"}));
  f.Make();
  TrelvoInit init{};
  // The engine must be initialised before trelvo_device is called, and trelvo_fini runs only after
  // the inner block has destroyed the frame, the fake engine and the camera.
  ASSERT_EQ(trelvo_init(&init), 0);
  {
    // Declared before the engine and the frame, so it is destroyed after both of them.
    ResolutionCam cam;
    cam.optionsOnly = true;
    cam.options[23].value = 1;
    trelvo::FakeEngine::Options o;
    o.camera = static_cast<ICam*>(&cam);
    o.width = 800, o.height = 600;
    trelvo::FakeEngine engine(o);
    CScopeFrame frame(kLive);
    ASSERT_TRUE(frame.Create());
    TrelvoSourceRecord rec{u"cam-1", u"Camera", 1, 0, nullptr};
    frame.engineSource = trelvo_device(ui::HandleOf(&frame), ui::HandleOf(frame.View()), 0, &rec);
    ASSERT_NE(frame.engineSource, nullptr);
    ResetCaptureSizes();
    UpdatePreviewSizes(800, 600, 0, 0);
    // This global points at a local object, so it has to be cleared before the block ends.
    g_activeCaptureFrame = &frame;
    const auto model = ModelOf(0);
    f.pane->OnCameraChanged(frame.engineSource, &cam, kBackendSdk, 0, model.data());
    CCameraBaseDlg* s = RefreshedSection(*f.pane, "CCameraDigitalBinDlg", 104);
    ASSERT_NE(s, nullptr);
    // The entries run from 1 to 8, so the factor is the index plus one: index 3 is "4".
    ASSERT_EQ(Combo(s, 1147)->count(), 8);
    EXPECT_EQ(Combo(s, 1147)->itemText(3), "4" + LoText("ids_mul") + "4");
    EXPECT_EQ(Combo(s, 1143)->itemText(1), LoText("ids_avg"));

    // One choice in one of the boxes, with the writes it must cause and the binning the view must
    // have afterwards. An empty list means that nothing may be sent.
    struct Step {
      int box, index;
      Writes sent;
      int binning;
    };
    // The value is the factor, plus 0x80 for averaging: 4 averaged is 0x84. The rows build on each
    // other: averaging chosen in the first row is still in force in the second, and the fourth
    // switches it off so that the last sends 2 and not 0x82.
    const Step steps[] = {
        {1143, 1, {}, 1},           // averaging at 1x1 is still 1: nothing to change
        {1147, 3, {{23, 0x84}}, 4}, // 4x4 averaged
        {1147, 0, {{23, 1}}, 1},    // 1x1 whatever the method
        {1143, 0, {}, 1},
        {1147, 1, {{23, 2}}, 2},    // 2x2 added
    };
    for (const Step& st : steps) {
      cam.optionWrites.clear();
      Choose(s, st.box, st.index);
      EXPECT_EQ(cam.optionWrites, st.sent) << st.box << "," << st.index;
      EXPECT_EQ(g_captureSizes.binning, st.binning) << st.box << "," << st.index;
    }
    // The last step left 2x2, so the 800 pixel width is halved.
    EXPECT_EQ(GetLiveImageWidth(), 400);

    // One value read back after a preset, with the write, box indices and view binning it must
    // give. 0x83 splits into averaging and factor 3, hence method 1 and number index 2. A factor
    // outside 1 to 8, such as 0 or the 10 in 0x8A, becomes 1, and 0x81 is reduced to plain 1.
    struct Reload {
      int read;  // what the camera holds after the preset
      int sent, method, number, binning;
    };
    // The first row holds what the camera already has: it is sent all the same.
    const Reload reloads[] = {{2, 2, 0, 1, 2}, {0x83, 0x83, 1, 2, 3}, {0x81, 1, 0, 0, 1}, {0x8A, 1, 0, 0, 1}, {0, 1, 0, 0, 1}};
    for (const Reload& r : reloads) {
      cam.options[23].value = r.read;
      cam.optionWrites.clear();
      f.pane->BroadcastSettingsReloaded(0);
      EXPECT_EQ(cam.optionWrites, (Writes{{23, r.sent}})) << r.read;
      EXPECT_EQ(Combo(s, 1143)->currentIndex(), r.method) << r.read;
      EXPECT_EQ(Combo(s, 1147)->currentIndex(), r.number) << r.read;
      EXPECT_EQ(g_captureSizes.binning, r.binning) << r.read;
    }
    g_activeCaptureFrame = nullptr;
    // The pane outlives this block, so it must let go of the source and camera before they are
    // destroyed.
    f.pane->OnCameraChanged(nullptr, nullptr, kBackendNone, 0, nullptr);
  }
  trelvo_fini();
  ResetCaptureSizes();
}

TEST(ImageOptionSections, LightSourceOfFamilyDevices) {
  // A his range with minimum equal to maximum stays off.
  {
    auto device = std::make_shared<trelvo::FakeFamilyDevice>();
    // Minimum, maximum and default are all 5, which leaves the slider nothing to choose from.
    device->ranges[{'h', 51}] = {5, 5, 5};
    device->values[{'h', 51}] = 5;
    SensorImageFixture x(device);
    x.f.pane->OnCameraChanged(x.dev.source, nullptr, kBackendEngine, kFamilyHis, nullptr);
    CCameraBaseDlg* s = x.Get("CCameraLightSourceDlg", 1717);
    EXPECT_FALSE(s->Control(1409)->isEnabled());
  }
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  device->ranges[{'s', 39}] = {0, 100, 50};
  device->values[{'s', 39}] = 40;
  SensorImageFixture x(device);
  x.f.pane->OnCameraChanged(x.dev.source, nullptr, kBackendEngine, kFamilySam, nullptr);
  auto* s = dynamic_cast<CCameraLightSourceDlg*>(x.Get("CCameraLightSourceDlg", 1717));
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(x.f.pane->Capability(CapSupportLightSource));
  EXPECT_TRUE(s->Control(1409)->isEnabled());
  EXPECT_EQ(Text(s, 1576), "40");
  DragValue(s, 1409, 70);
  EXPECT_EQ(device->puts.back(), (std::tuple<char, int, int32_t>{'s', 39, 70}));
  // A level changed on the device shows at the next tick while the section is expanded.
  device->values[{'s', 39}] = 90;
  // The group index is needed to collapse and expand the section; a negative one would mean that
  // the pane has no such group.
  const int group = x.f.pane->RememberedGroups().lightSource;
  ASSERT_GE(group, 0);
  // Collapses the group if it is open. The tick that follows must leave the text at 70 although
  // the device already holds 90, because a collapsed section doesn't poll.
  if (!x.f.pane->Tasks()->IsCollapsed(group)) x.f.Click(group);
  s->OnTimer();
  EXPECT_EQ(Text(s, 1576), "70");
  x.f.Click(group);
  ASSERT_FALSE(x.f.pane->Tasks()->IsCollapsed(group));
  s->OnTimer();
  EXPECT_EQ(Text(s, 1576), "90");
  EXPECT_EQ(Slider(s, 1409)->value(), 90);
}

TEST(BlackBalanceSections, RangesMonoValuesOnceAndDefaults) {
  SensorImageFixture x;
  x.cam.maxBitDepth = 12;
  x.cam.blackBalance[0] = 3, x.cam.blackBalance[1] = 4, x.cam.blackBalance[2] = 5;
  x.OpenSdk(0);
  CCameraBaseDlg* s = x.Get("CCameraAbbRgbDlg", 549);
  // The camera can do 12 bits but isn't in a high depth format yet, so the limit is the 8-bit 255.
  // After the switch it is 4095, or 2^12 - 1.
  EXPECT_EQ(Slider(s, 1451)->maximum(), 255);
  EXPECT_EQ(Text(s, 1456), "5");
  // A 12-bit pixel format: the bit depth section's 1129 widens the sliders.
  x.cam.highBitDepth = 1;
  ui::Send(s, 1129);
  EXPECT_EQ(Slider(s, 1453)->maximum(), 4095);
  DragValue(s, 1452, 40);
  // The three channels are sent together, so moving the middle one repeats the other two
  // unchanged.
  EXPECT_EQ(x.cam.blackBalanceWrites.back(), (std::vector<unsigned short>{3, 40, 5}));
  // The one-shot result comes back as 1027 from the camera's thread.
  qobject_cast<QAbstractButton*>(s->Control(1566))->click();
  ASSERT_NE(x.cam.abbCallback, nullptr);
  // The camera and the measured array hold the same values, so the check doesn't depend on which
  // of them the section shows.
  x.cam.blackBalance[0] = 11;
  const unsigned short measured[3] = {11, 40, 5};
  x.cam.abbCallback(measured, x.cam.abbContext);
  // The callback only leads to a message, and the text changes once that message has been handled.
  PumpEvents();
  EXPECT_EQ(Text(s, 1454), "11");
  qobject_cast<QAbstractButton*>(s->Control(1568))->click();
  EXPECT_EQ(x.cam.blackBalanceWrites.back(), (std::vector<unsigned short>{0, 0, 0}));
  for (int id : {1454, 1455, 1456}) EXPECT_EQ(Text(s, id), "0");
  // The mono section stays off on a colour camera.
  CCameraBaseDlg* mono = x.Get("CCameraAbbMonoDlg", 550);
  EXPECT_FALSE(mono->Control(1452)->isEnabled());
}

// A mono camera has one level, but the call takes three, so the single slider's value is repeated
// for each. The section has no control 1451, and the slider is found under 1452.
TEST(BlackBalanceSections, MonoSendsThreeEqualValues) {
  SensorImageFixture x;
  x.OpenSdk(0x10);  // mono
  CCameraBaseDlg* s = x.Get("CCameraAbbMonoDlg", 550);
  ASSERT_TRUE(s->Control(1452)->isEnabled());
  EXPECT_EQ(s->Control(1451), nullptr);
  DragValue(s, 1452, 40);
  EXPECT_EQ(x.cam.blackBalanceWrites.back(), (std::vector<unsigned short>{40, 40, 40}));
}

}  // namespace
