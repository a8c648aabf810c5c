// Speed level, fan and cooler over the simulated camera: capability checks, defaults, the
// unchanged shortcut of a streaming camera, the one-time device open and the stored level.
#include <condition_variable>
#include <functional>
#include <thread>

#include "tests/sdk/api/BaseImplFixture.h"

namespace {

// The simulated camera with a device open that can be made to fail and is counted.
class CoolImpl : public SimImpl {
 public:
  using SimImpl::SimImpl;
  HRESULT NewOpen() override {
    ++opens;
    return openResult;
  }
  HRESULT GetTemperature(short* t) override {
    if (onTemperature) onTemperature();
    return sim::SimCam::GetTemperature(t);
  }
  HRESULT SetTecEnable(int on) override {
    if (onTec) onTec();
    return sim::SimCam::SetTecEnable(on);
  }
  int opens = 0;
  HRESULT openResult = S_OK;
  std::function<void()> onTemperature, onTec;
};

constexpr uint64_t kCooled = FLAG_FAN | FLAG_TEC | FLAG_TEC_ONOFF;

class CoolingTest : public BaseImplTest {
 protected:
  CoolImpl* MakeCool(uint64_t flags = kCooled, uint32_t maxSpeed = 3) {
    model = SimImplModel(flags);
    model.maxspeed = maxSpeed;
    model.maxfanspeed = 4;
    model.deffanspeed = 2;
    model.deftectarget = -100;
    model.mintectarget = -500;
    model.maxtectarget = 300;
    std::string opt = "ini=" + (dir / "c.ini").string();
    CameraConfig* cfg = Implcfg(&model, std::u16string(opt.begin(), opt.end()).c_str());
    cfg->tecfan = false;  // fan and cooler switched independently here
    cool = new CoolImpl(&model, cfg, nullptr);
    impl = cool;
    cam = impl->cam();
    impl->PlbFirstOpen1();
    impl->PlbFirstOpen2();
    impl->calls.clear();
    return cool;
  }
  HRESULT StartIdle() {
    impl->SetIdleAfterScript(true);
    HRESULT hr =
        cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0);
    impl->calls.clear();
    return hr;
  }
  std::vector<std::string> Calls() {
    auto c = impl->calls;
    impl->calls.clear();
    return c;
  }
  using V = std::vector<std::string>;
  CoolImpl* cool = nullptr;
};

TEST_F(CoolingTest, ModelsWithoutTheFeatureRefuse) {
  MakeCool(0, 0);
  unsigned short level = 7;
  EXPECT_EQ(cam->put_Speed(0), E_NOTIMPL);
  EXPECT_EQ(cam->get_Speed(&level), E_UNEXPECTED);
  EXPECT_EQ(cam->put_Fan(1), E_NOTIMPL);
  EXPECT_EQ(cam->put_TEC(1), E_NOTIMPL);
  EXPECT_EQ(cam->put_TECTarget(0), E_NOTIMPL);
  EXPECT_EQ(level, 7);
  EXPECT_EQ(cool->opens, 0);
}

TEST_F(CoolingTest, SpeedIsClampedStoredAndReadBack) {
  MakeCool();
  unsigned short level = 0;
  EXPECT_EQ(cam->get_Speed(nullptr), E_POINTER);
  const struct {
    unsigned short put, stored;
  } steps[] = {{2, 2}, {9, 3}, {3, 3}, {0, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.put);
    impl->preciseOn = true;
    EXPECT_EQ(cam->put_Speed(s.put), S_OK);
    EXPECT_EQ(cam->get_Speed(&level), S_OK);
    EXPECT_EQ(level, s.stored);
    EXPECT_EQ(impl->config->Text("FrameRate"), std::to_string(s.stored));
    EXPECT_FALSE(impl->preciseOn);
  }
}

TEST_F(CoolingTest, FanTakesTheDefaultAndSkipsOnlyAStreamingRepeat) {
  MakeCool();
  EXPECT_EQ(cam->put_Fan(0x8000), S_OK);
  EXPECT_EQ(Calls(), (V{"SetFan(2)"}));
  EXPECT_EQ(cam->put_Fan(2), S_OK);  // stopped: the device hears it again
  EXPECT_EQ(Calls(), (V{"SetFan(2)"}));
  EXPECT_EQ(cam->put_Fan(5), E_INVALIDARG);  // above the model's maximum
  // Above 16 bits: cut to 16 bits it would read as fan off.
  EXPECT_EQ(cam->put_Fan(0x10000), E_INVALIDARG);
  EXPECT_EQ(impl->fanSpeed, 2);
  EXPECT_TRUE(Calls().empty());

  ASSERT_EQ(StartIdle(), S_OK);
  EXPECT_EQ(cam->put_Fan(0xFFFF8000), S_FALSE);  // bit 15: the default, already running
  EXPECT_EQ(cam->put_Fan(2), S_FALSE);
  EXPECT_EQ(cam->put_Fan(3), S_OK);
  EXPECT_EQ(Calls(), (V{"SetFan(3)"}));
}

TEST_F(CoolingTest, CoolerSwitchComparesTheCallersValueUnchanged) {
  MakeCool();
  ASSERT_EQ(cam->put_TEC(1), S_OK);
  EXPECT_EQ(cam->put_TEC(1), S_OK);  // stopped: reaches the device again
  EXPECT_EQ(Calls(), (V{"SetTecEnable(1)", "SetTecEnable(1)"}));
  ASSERT_EQ(StartIdle(), S_OK);
  EXPECT_EQ(cam->put_TEC(1), S_FALSE);
  EXPECT_EQ(cam->put_TEC(2), S_OK);
  EXPECT_EQ(cam->put_TEC(0), S_OK);
  EXPECT_EQ(Calls(), (V{"SetTecEnable(2)", "SetTecEnable(0)"}));
}

TEST_F(CoolingTest, CoolerWithoutASwitchCountsAsOff) {
  MakeCool(FLAG_TEC);
  ASSERT_EQ(StartIdle(), S_OK);
  EXPECT_EQ(cam->put_TEC(0), S_FALSE);
  EXPECT_EQ(cam->put_TEC(1), E_NOTIMPL);  // the settings cannot switch it
}

TEST_F(CoolingTest, TargetDefaultsComeFromTheGlobalSettingThenTheModel) {
  const struct {
    int32_t global;
    int put, sent;
  } cases[] = {
      {kTecTargetNotSet, -3000, -100},
      {kTecTargetNotSet, -2730, -100},
      {50, -2731, 50},
      {-2731, -3000, -100},  // below -2730 counts as not set
      {50, -2729, -2729 /* refused by range */},
      {kTecTargetNotSet, 120, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.global << " " << c.put);
    MakeCool();
    g_cfg.DefTecTarget = c.global;
    const HRESULT hr = cam->put_TECTarget(c.put);
    if (c.sent < -500) {
      EXPECT_EQ(hr, E_INVALIDARG);
      EXPECT_TRUE(Calls().empty());
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(Calls(), (V{"SetTecTarget(" + std::to_string(c.sent) + ")"}));
    }
    cam->Close();
    cam = nullptr;
    impl = cool = nullptr;
  }
}

TEST_F(CoolingTest, TargetRepeatIsSkippedOnlyWhileStreaming) {
  MakeCool();
  ASSERT_EQ(cam->put_TECTarget(-3000), S_OK);
  ASSERT_EQ(cam->put_TECTarget(-100), S_OK);
  EXPECT_EQ(Calls().size(), 2u);
  ASSERT_EQ(StartIdle(), S_OK);
  EXPECT_EQ(cam->put_TECTarget(-100), S_FALSE);
  EXPECT_EQ(cam->put_TECTarget(-3000), S_FALSE);  // the default is what is set
  EXPECT_EQ(cam->put_TECTarget(-50), S_OK);
  EXPECT_EQ(Calls(), (V{"SetTecTarget(-50)"}));
}

TEST_F(CoolingTest, FailedOpenIsReturnedByEveryCoolingCallWithoutRetry) {
  MakeCool();
  impl->openStatus_ = E_UNEXPECTED;  // not opened yet
  cool->openResult = E_ACCESSDENIED;
  EXPECT_EQ(cam->put_Fan(1), E_ACCESSDENIED);
  EXPECT_EQ(cam->put_TEC(1), E_ACCESSDENIED);
  EXPECT_EQ(cam->put_TECTarget(0), E_ACCESSDENIED);
  EXPECT_EQ(cool->opens, 1);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(CoolingTest, FirstCoolingCallOpensTheDeviceOnce) {
  MakeCool();
  impl->openStatus_ = E_UNEXPECTED;
  EXPECT_EQ(cam->put_TECTarget(-3000), S_OK);
  EXPECT_EQ(cam->put_Fan(1), S_OK);
  EXPECT_EQ(cool->opens, 1);
  EXPECT_EQ(Calls(), (V{"SetTecTarget(-100)", "SetFan(1)"}));
}

}  // namespace

// The sensor temperature read and the cooler switch share one lock: a switch from another
// thread reaches the device only after the read in progress has ended.
TEST_F(CoolingTest, CoolerSwitchWaitsForATemperatureReadInProgress) {
  MakeCool(kCooled | FLAG_TEMPERATURE);
  std::mutex mu;
  std::condition_variable cv;
  bool reading = false, switched = false, overlap = false;
  cool->onTemperature = [&] {
    std::unique_lock l(mu);
    reading = true;
    cv.notify_all();
    // A switch that gets past the lock arrives at once; a held one never does.
    overlap = cv.wait_for(l, std::chrono::milliseconds(20), [&] { return switched; });
  };
  cool->onTec = [&] {
    std::lock_guard l(mu);
    switched = true;
    cv.notify_all();
  };
  std::thread reader([&] {
    short t = 0;
    EXPECT_EQ(cam->get_Temperature(&t), S_OK);
  });
  {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return reading; });
  }
  std::thread toggler([&] { EXPECT_EQ(cam->put_TEC(1), S_OK); });
  reader.join();
  toggler.join();
  EXPECT_FALSE(overlap);
  EXPECT_TRUE(switched);
}
