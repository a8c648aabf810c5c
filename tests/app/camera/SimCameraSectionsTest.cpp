// The pane's sections on the camera object over the simulated camera: colour and mono models
// with 8- and 12-bit raw formats, one still and two preview resolutions.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/ExposureSectionParts.h"
#include "app/camera/RoiPresets.h"
#include "platform/registry/Registry.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/GlobalConfig.h"
#include "tests/TempDir.h"
#include "tests/sim/SimCameraObject.h"

#include <gtest/gtest.h>

using namespace panetest;

namespace {

// A camera object of the model over the simulated camera, with the public record the device
// list would hand the pane.
struct SimSdkCamera {
  explicit SimSdkCamera(uint64_t flags, int maxBitDepth) {
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", (dir.path / "user.ini").string()));
    GlobalConfigResetForTest();
    model.name = u"Sim Sections";
    model.flag = FLAG_CMOS | flags;
    model.preview = 2;
    model.still = 1;
    model.res[0] = {640, 480};
    model.res[1] = {320, 240};
    model.framesize = 640 * 480 * 2 + 8192;
    model.mingain = 100, model.maxgain = 1000, model.defgain = 100;
    model.minexpotime = 100, model.maxexpotime = 2000000, model.defexpotime = 10000;
    model.maxbitdepth = uint16_t(maxBitDepth);
    model.maxlightsource = 50;
    const std::string opt = "ini=" + (dir.path / "c.ini").string();
    obj = new sim::SimCameraObject(&model, Implcfg(&model, std::u16string(opt.begin(), opt.end()).c_str()));
    obj->FirstOpen();
    cam = obj->cam();
    info = ModelOf(model.flag, model.still);
    const uint32_t n = model.preview;
    std::memcpy(info.data() + 20, &n, 4);
    for (uint32_t i = 0; i < n; ++i) {
      std::memcpy(info.data() + 44 + 8 * i, &model.res[i].width, 4);
      std::memcpy(info.data() + 48 + 8 * i, &model.res[i].height, 4);
    }
  }
  // Streams once, so that the camera object answers its frame-rate range.
  bool Start() {
    obj->buildsPipeline = true;
    obj->SetFramePeriodMs(5);
    return cam->Start(nullptr, nullptr, [](const void*, const FrameInfo*, int, void*) {}, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, 0) == S_OK;
  }
  ~SimSdkCamera() {
    cam->Close();
    reg::Registry::ResetSdk();
    GlobalConfigResetForTest();
  }
  testutil::TempDir dir;
  DeviceModel model{};
  sim::SimCameraObject* obj = nullptr;
  ICam* cam = nullptr;
  std::array<uint8_t, 176> info{};
};

QStringList SimItems(CCameraBaseDlg* s, int id) {
  QStringList out;
  auto* c = qobject_cast<QComboBox*>(s->Control(id));
  for (int i = 0; c && i < c->count(); ++i) out << c->itemText(i);
  return out;
}
int Max(CCameraBaseDlg* s, int id) {
  auto* q = s ? qobject_cast<QSlider*>(s->Control(id)) : nullptr;
  return q ? q->maximum() : -1;
}

// The bit depth section's choice reaches the capture formats, the black balance and the black
// level through the camera object; mono black balance sends three equal values.
TEST(SimCameraSections, FormatsAndRangesFollowTheBitDepth) {
  struct Case {
    const char* what;
    uint64_t flags;
    int depth;
    int storedFormat;  // CameraPreview\eCapture before the camera opens
    QStringList formats, formatsHigh;
    int chosen, chosenHigh;  // capture format shown
    int balanceHigh, levelHigh;
  };
  const QStringList low = {"RGB24", "RAW"}, high = {"RGB24", "RAW", "RGB48"};
  const Case cases[] = {
      {"8-bit colour: a stored RGB48 falls back", FLAG_RAW8 | FLAG_BLACKLEVEL, 8, 2, low, low, 0, 0, 255, 31},
      {"12-bit colour keeps a RAW choice", FLAG_RAW8 | FLAG_RAW12 | FLAG_BLACKLEVEL, 12, 1, low, high, 1, 1, 4095, 496},
      {"12-bit mono selects RGB48", FLAG_MONO | FLAG_RAW8 | FLAG_RAW12 | FLAG_BLACKLEVEL, 12, 0, low, high, 0, 2, 4095, 496},
  };
  for (const Case& c : cases) {
    SimSdkCamera sim(c.flags, c.depth);
    EngineDevice dev;
    ASSERT_NE(dev.source, nullptr);
    PaneFixture f(false, {"CCameraFwDlg"});
    f.profile->WriteInt("CameraPreview", "eCapture", c.storedFormat);
    CCameraPane& pane = f.Make();
    pane.OnCameraChanged(dev.source, sim.cam, kBackendSdk, 0, sim.info.data());
    ASSERT_EQ(pane.LayoutType(), 0) << c.what;
    const bool mono = c.flags & FLAG_MONO;
    CCameraBaseDlg* preview = pane.Section("CCameraPreviewDlg");
    CCameraBaseDlg* balance = pane.Section(mono ? "CCameraAbbMonoDlg" : "CCameraAbbRgbDlg");
    CCameraBaseDlg* level = pane.Section("CCameraBlackLevelDlg");
    CCameraBaseDlg* depth = pane.Section("CCameraBitDepthDlg");
    ASSERT_TRUE(preview->Created() && balance->Created() && level->Created() && depth->Created()) << c.what;
    auto* format = qobject_cast<QComboBox*>(preview->Control(1152));
    EXPECT_EQ(SimItems(preview, 1152), c.formats) << c.what;
    EXPECT_EQ(format->currentIndex(), c.chosen) << c.what;
    EXPECT_EQ(SimItems(preview, 1143), (QStringList{"640 x 480", "320 x 240"})) << c.what;
    EXPECT_EQ(Max(balance, 1452), 255) << c.what;
    EXPECT_EQ(Max(level, 1409), 31) << c.what;

    Button(depth, 1443)->click();
    PumpEvents();
    EXPECT_EQ(SimItems(preview, 1152), c.formatsHigh) << c.what;
    EXPECT_EQ(format->currentIndex(), c.chosenHigh) << c.what;
    EXPECT_EQ(Max(balance, 1452), c.balanceHigh) << c.what;
    EXPECT_EQ(Max(level, 1409), c.levelHigh) << c.what;

    // Black balance reaches the camera object: a mono slider as three equal values; Defaults zero.
    qobject_cast<QSlider*>(balance->Control(1452))->setValue(40);
    unsigned short bb[3] = {1, 1, 1};
    ASSERT_EQ(sim.cam->get_BlackBalance(bb), S_OK) << c.what;
    if (mono) EXPECT_EQ((std::array<int, 3>{bb[0], bb[1], bb[2]}), (std::array<int, 3>{40, 40, 40})) << c.what;
    else EXPECT_EQ(bb[1], 40) << c.what;
    Button(balance, 1568)->click();
    ASSERT_EQ(sim.cam->get_BlackBalance(bb), S_OK);
    EXPECT_EQ((std::array<int, 3>{bb[0], bb[1], bb[2]}), (std::array<int, 3>{0, 0, 0})) << c.what;
    EXPECT_EQ(balance->Control(1455)->property("text").toString(), "0") << c.what;
  }
}

// The precise frame rate with bandwidth: the range, the position and the bandwidth come from
// the camera object; the sliders' positions reach it (the simulated range does not depend on
// the bandwidth, so the range shown stays the camera's).
TEST(SimCameraSections, PreciseFrameRateAndBandwidth) {
  SimSdkCamera sim(FLAG_RAW8 | FLAG_PRECISE_FRAMERATE, 8);
  ASSERT_TRUE(sim.Start());
  EngineDevice dev;
  ASSERT_NE(dev.source, nullptr);
  PaneFixture f(false, {"CCameraFwDlg"});
  CCameraPane& pane = f.Make();
  pane.OnCameraChanged(dev.source, sim.cam, kBackendSdk, 0, sim.info.data());
  CCameraBaseDlg* s = pane.Section("CCameraPreciseDlg");
  ASSERT_TRUE(s && s->Created());
  auto text = [s](int id) { return s->Control(id)->property("text").toString(); };
  auto range = [&] {
    int low = 0, high = 0;
    EXPECT_EQ(sim.cam->get_Option(50, &low), S_OK);
    EXPECT_EQ(sim.cam->get_Option(44, &high), S_OK);
    return std::pair{low, high};
  };
  auto tenths = [](int v) { return QString::number(v / 10.0, 'f', 1); };
  auto [low, high] = range();
  ASSERT_LT(low, high);
  auto* rate = qobject_cast<QSlider*>(s->Control(1409));
  EXPECT_TRUE(rate->isEnabled());
  EXPECT_EQ(rate->minimum(), low);
  EXPECT_EQ(rate->maximum(), high);
  EXPECT_EQ(text(1182), QString("[%1, %2]").arg(tenths(low), tenths(high)));
  int bw = 0;
  ASSERT_EQ(sim.cam->get_Option(46, &bw), S_OK);
  EXPECT_EQ(text(1177), QString("%1%").arg(bw));

  rate->setValue(low);
  int precise = 0;
  ASSERT_EQ(sim.cam->get_Option(45, &precise), S_OK);
  EXPECT_EQ(precise, low);
  EXPECT_EQ(text(1141), tenths(low));

  qobject_cast<QSlider*>(s->Control(1646))->setValue(50);
  ASSERT_EQ(sim.cam->get_Option(46, &bw), S_OK);
  EXPECT_EQ(bw, 50);
  EXPECT_EQ(text(1177), "50%");
  std::tie(low, high) = range();
  EXPECT_EQ(text(1182), QString("[%1, %2]").arg(tenths(low), tenths(high)));
  EXPECT_EQ(rate->maximum(), high);
  sim.cam->Stop(0);
}

// The light source and hardware binning sections on the camera object, and region presets kept
// per binning of the camera: the level reaches the camera within its maximum, a binning choice
// goes to the live window as factors, a method straight to the camera.
TEST(SimCameraSections, LightSourceBinningAndRegionPresets) {
  SimSdkCamera sim(FLAG_RAW8 | FLAG_LIGHTSOURCE, 8);
  sim.obj->binValues = {"1x1", "2x2", "3x3"};
  sim.obj->binMethods = {"Add", "Average"};
  EngineDevice dev;
  ASSERT_NE(dev.source, nullptr);
  PaneFixture f(false, {"CCameraFwDlg"});
  CCameraPane& pane = f.Make();
  pane.OnCameraChanged(dev.source, sim.cam, kBackendSdk, 0, sim.info.data());
  CCameraBaseDlg* light = pane.Section("CCameraLightSourceDlg");
  CCameraBaseDlg* bin = pane.Section("CCameraHardwareBinDlg");
  ASSERT_TRUE(light && light->Created() && bin && bin->Created());

  auto* level = qobject_cast<QSlider*>(light->Control(1409));
  EXPECT_TRUE(level->isEnabled());
  EXPECT_EQ(level->maximum(), 50);
  level->setValue(30);
  int v = 0;
  ASSERT_EQ(sim.cam->get_Option(67, &v), S_OK);
  EXPECT_EQ(v, 30);
  EXPECT_EQ(light->Control(1576)->property("text").toString(), "30");

  const QString mul = LoText("ids_mul");
  EXPECT_EQ(SimItems(bin, 1147), (QStringList{"1" + mul + "1", "2" + mul + "2", "3" + mul + "3"}));
  EXPECT_EQ(SimItems(bin, 1143), (QStringList{LoText("ids_sk"), LoText("ids_avg")}));
  auto choose = [bin](int id, int index) {
    auto* c = qobject_cast<QComboBox*>(bin->Control(id));
    c->setCurrentIndex(index);
    emit c->activated(index);
  };
  f.capture.Take();
  choose(1147, 0);  // the current binning
  choose(1147, 2);
  EXPECT_EQ(f.capture.Take(), (std::vector<Receiver::Msg>{{1184, 3, 3}}));
  choose(1143, 1);
  const char* value = nullptr;
  const char* method = nullptr;
  ASSERT_EQ(sim.cam->get_Binning(&value, &method), S_OK);
  EXPECT_STREQ(method, "Average");
  EXPECT_STREQ(value, "1x1");

  // The live window applies 2x2: presets now belong to the binned list of the resolution.
  ASSERT_EQ(sim.cam->put_Binning("2x2", nullptr), S_OK);
  Profile* profile = f.profile.profile.get();
  ASSERT_TRUE(SaveRoiPresets(profile, {{0, 0, 320, 240, 1, "half"}, {0, 0, 322, 240, 0, "too wide"}}, sim.cam));
  EXPECT_TRUE(profile->GetBinary("Roi", "Sim Sections022").has_value());
  ASSERT_EQ(ReadCurrentRoiPresets(profile, sim.cam).size(), 1u);
  const std::vector<RoiRect> table = DefaultRoiTable(profile, sim.cam);
  ASSERT_EQ(table.size(), 6u);  // three binnings of two resolutions
  EXPECT_EQ(table[1].right, 320);
  EXPECT_EQ(table[0].right, 0);
  ASSERT_EQ(sim.cam->put_Binning("1x1", nullptr), S_OK);
  EXPECT_TRUE(ReadCurrentRoiPresets(profile, sim.cam).empty());
}

}  // namespace
