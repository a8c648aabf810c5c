// Camera options over the simulated camera: one table of cases per option group, applied in
// order to one camera, plus the procedures that a table cannot show (restarts, streaming
// refusals, the temperature bridge, accessories).
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "sdk/api/OptionTable.h"
#include "sdk/base/Log.h"
#include "sdk/usb/Accessories.h"
#include "tests/sdk/api/BaseImplFixture.h"
#include "tests/FakeClock.h"

namespace {

constexpr int kNone = 0x7EADBEEF;  // no read-back expected

struct OptionCase {
  unsigned code;
  int value;
  HRESULT put;
  int read = kNone;  // what get_Option gives afterwards (checked only when set)
};

class OptionsTest : public BaseImplTest {
 protected:
  // A fresh camera; the one before is closed first, as it points at the fixture's model.
  SimImpl* Make(uint64_t flags = 0, win::Clock* clock = nullptr) {
    if (cam) cam->Close();
    cam = nullptr;
    impl = nullptr;
    return BaseImplTest::Make(flags, clock);
  }
  void LogToFile() {
    logPath = dir / "opt.log";
    std::string p = logPath.string();
    std::u16string path(p.begin(), p.end());
    ASSERT_EQ(Nembra_log_File(path.c_str()), S_OK);
    DllputPrivateFlag(LogClassError | LogClassDebug, LogClassError | LogClassDebug);
  }
  std::string LogText() {
    std::ifstream in(logPath);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  void TearDown() override {
    BaseImplTest::TearDown();
    LogResetForTest();
  }
  std::filesystem::path logPath;
  // Applies the cases in order; each failure names the case.
  void Run(const std::vector<OptionCase>& cases) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const OptionCase& c = cases[i];
      SCOPED_TRACE("case " + std::to_string(i) + ": code 0x" + Hex(c.code) + ", value " + std::to_string(c.value));
      EXPECT_EQ(cam->put_Option(c.code, c.value), c.put);
      if (c.read != kNone) {
        int v = kNone;
        EXPECT_EQ(cam->get_Option(c.code, &v), S_OK);
        EXPECT_EQ(v, c.read);
      }
    }
  }
  static std::string Hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
  }
  int Get(unsigned code) {
    int v = kNone;
    EXPECT_EQ(cam->get_Option(code, &v), S_OK) << "code 0x" << Hex(code);
    return v;
  }
  // A camera whose device side counts as opened, with its pipeline built but not streaming.
  SimImpl* MakeWithPipeline(uint64_t flags = 0) {
    Make(flags);
    impl->openStatus_ = S_OK;
    impl->PlbNew(nullptr);
    return impl;
  }
  // The image settings as the first open and a start leave them: pipeline built, running.
  void StartSettings() {
    impl->PlbNew(nullptr);
    impl->InitPipeLineStep1(0);
    ASSERT_TRUE(impl->HasPipeline());
  }
  void StartPush() {
    ASSERT_EQ(
        cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
        S_OK);
  }
  bool Called(const std::string& call) {
    for (const auto& c : impl->calls)
      if (c == call) return true;
    return false;
  }
};

TEST_F(OptionsTest, AcquisitionAndDeliveryRows) {
  Make();
  Run({
      {0x01, 1, S_OK, 1},
      {0x01, 500, S_OK, 500},
      {0x01, 500, S_FALSE},
      {0x01, 2, E_INVALIDARG, 500},
      {0x01, 499, E_INVALIDARG},
      {0x01, -1, E_INVALIDARG},
      {0x02, 4, E_INVALIDARG},
      {0x02, 3, S_OK, 3},
      {0x02, 3, S_FALSE},
      {0x04, 5, S_OK, 1},
      {0x04, -5, S_OK, -1},
      {0x04, 0, S_OK, 0},
      {0x05, 7, S_OK, 1},
      {0x11, 64, E_INVALIDARG},
      {0x11, 63, S_OK, 63},
      {0x2B, 499, E_INVALIDARG},
      {0x2B, 800, S_OK, 800},
      {0x30, 1, S_OK, 1},
      {0x30, 5, S_FALSE},
      {0x31, 1, E_INVALIDARG},
      {0x31, 1025, E_INVALIDARG},
      {0x31, 6, S_OK, 6},
      {0x31, 6, S_FALSE},
      {0x41, 1024, S_OK, 1024},
      {0x44, 100, E_NOTIMPL},  // no hardware events on this model
      {0x3B, 0, E_INVALIDARG},
      {0x3E, 0, E_INVALIDARG},
      {0x45, 0, E_NOTIMPL},
      {0x46, 0, E_NOTIMPL},
      {0x47, 0, E_NOTIMPL},  // the simulated backend is no USB device
      {0x84, 0, E_INVALIDARG},
  });
  EXPECT_EQ(Get(0x3E), 0);
  EXPECT_EQ(Get(0x45), 0);
  EXPECT_EQ(Get(0x46), 0);
  EXPECT_EQ(Get(0x84), 0);
  impl->openStatus_ = HRESULT(0x8007001F);
  EXPECT_EQ(Get(0x3B), int(0x8007001F));  // the result of the device side's open
}

TEST_F(OptionsTest, UnknownReadOnlyAndWriteOnlyCodes) {
  Make();
  for (unsigned code : {0x00u, 0x03u, 0x26u, 0x3Cu, 0x59u, 0x8Bu, 0x1000u, 0x1009u, 0x08000000u, 0x80000016u}) {
    int v = 0;
    EXPECT_EQ(cam->put_Option(code, 0), E_INVALIDARG) << std::hex << code;
    EXPECT_EQ(cam->get_Option(code, &v), E_INVALIDARG) << std::hex << code;
  }
  for (unsigned code : {0x1Fu, 0x22u, 0x5Eu, 0x3Du, 0x1004u, 0x1005u, 0x1006u}) {
    int v = 0;
    EXPECT_EQ(cam->get_Option(code, &v), code == 0x1005 ? E_NOTIMPL : E_INVALIDARG) << std::hex << code;
  }
  EXPECT_EQ(cam->get_Option(0x01, nullptr), E_POINTER);
  EXPECT_EQ(cam->get_Option(0x3B, nullptr), E_POINTER);
}

TEST_F(OptionsTest, CapabilityTestsComeFirst) {
  Make();  // colour, 8-bit, no cooling, no hardware events, no backend features
  for (unsigned code : {0x07u, 0x08u, 0x0Fu, 0x6Du, 0x37u, 0x43u, 0x5Fu, 0x24u, 0x25u, 0x19u, 0x2Du, 0x2Eu, 0x06u,
                        0x5Au, 0x71u, 0x1007u, 0x33u, 0x75u, 0x76u, 0x4Eu, 0x6Au, 0x69u, 0x4Bu, 0x7Bu, 0x04004001u,
                        0x7Cu, 0x20000000u, 0x57u, 0x1003u, 0x79u, 0x15u}) {
    int v = 0;
    EXPECT_EQ(cam->put_Option(code, 1), E_NOTIMPL) << std::hex << code;
    EXPECT_EQ(cam->get_Option(code, &v), E_NOTIMPL) << std::hex << code;
  }
  // Range before capability.
  EXPECT_EQ(cam->put_Option(0x35, 101), E_INVALIDARG);
  EXPECT_EQ(cam->put_Option(0x35, 50), E_NOTIMPL);
  EXPECT_EQ(cam->put_Option(0x34, 0), E_INVALIDARG);
  EXPECT_EQ(cam->put_Option(0x34, 5), E_NOTIMPL);
  // The curve row refuses a missing curve as a bad argument, its getter as not implemented.
  int v = 0;
  EXPECT_EQ(cam->put_Option(0x0A, 1), E_INVALIDARG);
  EXPECT_EQ(cam->get_Option(0x0A, &v), E_NOTIMPL);
  // Getters that answer without the pointer.
  EXPECT_EQ(cam->get_Option(0x2F, nullptr), E_NOTIMPL);
  EXPECT_EQ(cam->get_Option(0x74, nullptr), E_INVALIDARG);
  impl->features = 1ull << 0 | 1ull << 23 | 1ull << 15;
  EXPECT_EQ(cam->get_Option(0x2F, nullptr), S_OK);
  EXPECT_EQ(cam->get_Option(0x74, nullptr), E_NOTIMPL);
  EXPECT_EQ(cam->get_Option(0x1003, nullptr), E_INVALIDARG);
}

TEST_F(OptionsTest, MonoAndEventModelTests) {
  Make(FLAG_MONO | FLAG_EVENT_HARDWARE);
  int v = 0;
  for (unsigned code : {0x0Du, 0x0Eu, 0x12u, 0x13u, 0x14u, 0x6Cu}) {
    EXPECT_EQ(cam->put_Option(code, 1), E_NOTIMPL) << std::hex << code;
    EXPECT_EQ(cam->get_Option(code, &v), E_NOTIMPL) << std::hex << code;
  }
  Run({
      {0x04004005, 1, E_INVALIDARG},
      {0x04000000, 1, S_OK, 1},
      {0x04004000, 1, S_OK},
      {0x0C, 3, S_OK, 3},  // grey output on a mono camera
      {0x0C, 4, E_NOTIMPL},  // but not 16-bit on an 8-bit one
      {0x0C, 6, E_INVALIDARG},
  });
  Make();
  EXPECT_EQ(cam->put_Option(0x04004005, 1), E_NOTIMPL);
  EXPECT_EQ(cam->put_Option(0x0C, 3), E_NOTIMPL);
}

TEST_F(OptionsTest, PixelFormatBitDepthAndBinning) {
  Make(FLAG_RAW12);
  model.maxbitdepth = 12;
  Run({
      {0x0C, 4, E_NOTIMPL},  // 16-bit grey on a colour camera
      {0x0C, 6, E_INVALIDARG},
      {0x0C, 1, S_OK, 1},
      {0x06, 1, S_OK, 1},
      {0x1A, 2, S_FALSE},  // RAW12 is already in use
      {0x06, 1, S_FALSE},
      {0x06, 0, S_OK, 0},
      {0x1A, 20, E_INVALIDARG},
      {0x1A, 4, E_NOTIMPL},  // RAW16 is not on this model
      {0x1A, 2, S_OK, 2},
      {0x17, 0x02, S_OK, 0x02},
      {0x17, 0x41, S_OK, 1},  // factor 1 ignores the method
      {0x17, 0x41, S_FALSE},
      {0x17, 0x42, E_NOTIMPL},  // averaging needs raw output
      {0x17, 0x22, E_INVALIDARG},
      {0x17, 0x09, E_INVALIDARG},
      {0x17, 0x00, E_INVALIDARG},
      {0x17, 0x84, S_OK, 0x84},
      {0x04, 1, S_OK},
      {0x17, 0x43, S_OK, 0x43},
  });
  Make();
  EXPECT_EQ(cam->put_Option(0x0C, 1), E_NOTIMPL);  // 48-bit output needs a deep sensor
  EXPECT_EQ(cam->put_Option(0x06, 1), E_NOTIMPL);
}

TEST_F(OptionsTest, BlackLevelSpeaksTheFormatsDepth) {
  Make(FLAG_BLACKLEVEL | FLAG_RAW12);
  model.maxbitdepth = 12;
  StartSettings();  // running: the level reaches the device
  ASSERT_EQ(impl->PlBase::pixelFormat, 0);  // RAW8
  Run({
      {0x15, 10, S_OK, 10},
      {0x15, 10, S_FALSE},
      {0x80000015, 160, S_FALSE, 160},
      {0x15, -1, E_INVALIDARG},
      {0x15, 0x10000, E_INVALIDARG},  // would wrap the native 16-bit value
      {0x80000015, 496, S_OK, 496},
      {0x80000015, 497, E_INVALIDARG},  // above the model's limit
  });
  EXPECT_EQ(impl->PlBase::blackLevel, 496);
}

TEST_F(OptionsTest, PipelineRows) {
  MakeWithPipeline();
  Run({
      {0x13, 0, S_FALSE},
      {0x13, 0x103, S_OK, 3},
      {0x13, 5, E_INVALIDARG},
      {0x14, 2, S_OK, 2},
      {0x12, 4, S_OK, 4},
      {0x12, 4, S_FALSE},
      {0x12, 0x105, E_INVALIDARG},
      {0x09, 1, S_OK, 1},
      {0x09, 0, S_OK, 0},
      {0x10, 4, E_INVALIDARG},
      {0x10, 2, S_OK, 2},
      {0x10, 2, S_FALSE},
      {0x29, 1, E_INVALIDARG},
      {0x29, 16, E_INVALIDARG},
      {0x29, 7, S_OK, 7},
      {0x29, 7, S_FALSE},
      {0x7D, 65, E_INVALIDARG},
      {0x7D, 33, S_OK, 33},
      {0x60, 1001, E_INVALIDARG},
      {0x60, 250, S_OK, 250},
      {0x61, 40, S_OK, 40},
      {0x68, 3, S_OK, 3},
      {0x4A, 101, E_INVALIDARG},
      {0x4A, 10, S_OK, 10},
      {0x56, 101 << 16, E_INVALIDARG},
      {0x56, 50 << 16 | 20, S_OK, 50 << 16 | 20},
      {0x56, 50 << 16 | 20, S_FALSE},
      {0x63, 0x01000000, E_INVALIDARG},
      {0x63, 0x00FF0000, S_OK, 0x00FF0000},
      {0x63, 0x00FF0000, S_FALSE},
      {0x65, 27, E_INVALIDARG},
      {0x65, 0xFF, S_OK, -1},
      {0x65, 26, S_OK, 26},
      {0x6C, 2, S_OK, 2},
      {0x6C, 2, S_FALSE},
      {0x40, 0, S_OK, 0},
      {0x1006, 1, S_OK},
      {0x1B, 1, E_UNEXPECTED},  // no flat-field data yet
      {0x1B, -1, S_FALSE},
      {0x1B, int(0xFF000005), S_OK, 0},
      {0x1D, 7, E_INVALIDARG},
      {0x18, 45, E_INVALIDARG},
      {0x18, 180, S_OK, 180},
  });
  int v = 0;
  EXPECT_EQ(cam->get_Option(0x64, &v), E_NOTIMPL);  // no end colour set
  EXPECT_EQ(Get(0x40), 1);                          // switched back on by the software row
  EXPECT_EQ(Get(0x13), 4);
}

TEST_F(OptionsTest, PipelineRowsWithoutPipeline) {
  Make();
  int v = -7;
  for (unsigned code : {0x10u, 0x29u, 0x12u, 0x18u, 0x1Bu, 0x63u, 0x65u, 0x4Au}) {
    EXPECT_EQ(cam->get_Option(code, &v), E_UNEXPECTED) << std::hex << code;
  }
  for (unsigned code : {0x09u, 0x50u, 0x56u}) EXPECT_EQ(Get(code), 0) << std::hex << code;
  EXPECT_EQ(Get(0x40), 1);
  // A rotation with nothing to rotate is not reported as done.
  EXPECT_EQ(cam->put_Option(0x18, 90), E_UNEXPECTED);
  EXPECT_EQ(cam->put_Option(0x1B, 0), E_UNEXPECTED);
}

TEST_F(OptionsTest, TriggerModes) {
  Make(FLAG_TRIGGER_SOFTWARE);
  Run({
      {0x0B, 1, S_OK, 1},
      {0x0B, 1, S_FALSE},
      {0x0B, 2, E_NOTIMPL},
      {0x0B, 3, E_NOTIMPL},
      {0x0B, 4, E_INVALIDARG},
      {0x0B, 5, E_INVALIDARG},
      {0x0B, -1, E_INVALIDARG},
      {0x0B, 0, S_OK, 0},
  });
  Make(FLAG_TRIGGER_EXTERNAL);
  model.ioctrol = 2;
  impl->features = 1ull << 1;
  Run({
      {0x0B, 2, S_OK, 2},
      {0x0B, 3, S_OK, 3},  // external and software together
      {0x0B, 2, S_OK, 2},
      {0x0B, 1, E_NOTIMPL},
  });
  Make();  // neither: the camera object triggers by itself
  Run({{0x0B, 1, S_OK, 1}, {0x0B, 2, E_NOTIMPL}});
}

TEST_F(OptionsTest, SequencerTables) {
  Make();
  impl->features = 1ull << 28;
  Run({
      {0x34, 256, E_INVALIDARG},
      {0x34, 3, S_OK, 3},
      {0x01000001, 1000, S_OK, 1000},
      {0x01000002, 2000, S_OK, 2000},
      {0x01000003, 1000, E_INVALIDARG},
      {0x01000100, 1000, E_INVALIDARG},
      {0x01000001, 50, E_INVALIDARG},  // below the exposure range
      {0x02000002, 300, S_OK, 300},
      {0x02000002, 1001, E_INVALIDARG},
      {0x02000003, 300, E_INVALIDARG},
  });
  // Not running: only the tables change.
  for (const auto& c : impl->calls) EXPECT_EQ(c.rfind("SetSequencer", 0), std::string::npos) << c;
  int v = 0;
  EXPECT_EQ(cam->get_Option(0x01000003, &v), E_INVALIDARG);
  EXPECT_EQ(cam->get_Option(0x01000000, &v), E_UNEXPECTED);  // the live exposure needs a pipeline
  model.maxgain = model.mingain;
  EXPECT_EQ(cam->put_Option(0x02000001, 100), E_NOTIMPL);
}

TEST_F(OptionsTest, TimedTriggersSendCalendarFields) {
  Make();
  impl->features = 1ull << 31 | 1ull << 23;
  // 2024-01-02T03:04:05.006007008 UTC
  const uint64_t ns = 1704164645ull * 1000000000ull + 6007008ull;
  Run({
      {0x7C, -1, E_INVALIDARG},
      {0x7C, 2, S_OK, 2},
      {0x20000002, 1, E_INVALIDARG},
      {0x40000002, 1, E_INVALIDARG},
      {0x20000000, 0, S_OK, 0},
      {0x40000000, 0, S_OK, 0},
      {0x20000001, int(uint32_t(ns)), S_OK, int(uint32_t(ns))},
      {0x40000001, int(uint32_t(ns >> 32)), S_OK, int(uint32_t(ns >> 32))},
  });
  EXPECT_TRUE(Called("SetTimedTrigger(0, 63536, 0, 0, 0, 0, 0, 0, 0, 0)"));  // year field 0 - 2000
  EXPECT_TRUE(Called("SetTimedTrigger(1, 24, 1, 2, 3, 4, 5, 6, 7, 8)"));
  // Writing the low half clears the high half.
  EXPECT_EQ(cam->put_Option(0x20000001, 5), S_OK);
  EXPECT_EQ(Get(0x40000001), 0);
}

TEST_F(OptionsTest, MotorsAndDeviceRows) {
  Make();
  Run({
      {0x62, 21, E_INVALIDARG},
      {0x62, 3, S_OK, 3},
      {0x10000003, 10, E_INVALIDARG},  // motor m equal to the count
      {0x10000015, 10, E_INVALIDARG},
      {0x10000001, 703, E_INVALIDARG},
      {0x10000001, 10, S_OK, 10},
      {0x28, 2, S_FALSE, 2},  // stored for the next start
      {0x28, 2, S_FALSE},
      {0x1E, 600, E_INVALIDARG},
      {0x1E, 0x05030064, S_OK, 0x05030064},
      {0x1E, 0x00000064, S_OK, 0x00020064},  // radius 0 means 2
  });
  EXPECT_TRUE(Called("SetMotorPos(1, 10)"));
  EXPECT_EQ(impl->sim::SimCam::testPattern, 0);
  impl->fail = E_FAIL;  // the backend refuses the next position: the table keeps the old one
  EXPECT_EQ(cam->put_Option(0x10000001, 20), E_FAIL);
  EXPECT_EQ(Get(0x10000001), 10);
}

TEST_F(OptionsTest, RunningRowsForwardAtOnce) {
  Make();
  impl->features = 1ull << 4 | 1ull << 25;
  impl->openStatus_ = S_OK;
  Run({
      {0x6A, 0, S_FALSE, 0},  // not running: stored and kept in the store
      {0x76, 1, S_FALSE, 1},
  });
  EXPECT_EQ(impl->BaseImpl::config_->Text("Taillight").value_or(""), "0");
  EXPECT_TRUE(impl->calls.empty());
  StartSettings();
  impl->calls.clear();
  Run({
      {0x6A, 1, S_OK, 1},
      {0x76, 0, E_NOTIMPL, 0},  // the backend's own answer
      {0x28, 3, S_OK, 3},
  });
  EXPECT_TRUE(Called("SetTailLight(1)"));
  EXPECT_EQ(impl->sim::SimCam::testPattern, 3);
}

TEST_F(OptionsTest, CoolingRows) {
  Make(FLAG_FAN | FLAG_TEC | FLAG_TEC_ONOFF | FLAG_HEAT | FLAG_LIGHTSOURCE | FLAG_TEMPERATURE);
  model.maxfanspeed = 3;
  model.deffanspeed = 2;
  model.maxheat = 5;
  model.maxlightsource = 100;
  model.mintectarget = -500;
  model.maxtectarget = 300;
  model.tecvoltagerange = 100 << 16 | 10;
  impl->openStatus_ = S_OK;
  Run({
      {0x07, 4, E_INVALIDARG},
      {0x07, 0x8000, S_OK, 2},  // bit 15 asks for the default speed
      {0x07, 1, S_OK, 1},
      {0x07, 0x10001, E_INVALIDARG},
      {0x08, 1, S_OK, 1},
      {0x37, 6, E_INVALIDARG},
      {0x37, -1, E_INVALIDARG},
      {0x37, 5, S_OK, 5},
      {0x43, 101, E_INVALIDARG},
      {0x43, 60, S_OK, 60},
      {0x21, 9, E_INVALIDARG},
      {0x21, 50, S_OK, 50},
      {0x21, 50, S_FALSE},
      {0x6D, 0, E_INVALIDARG},
      {0x54, 0, E_INVALIDARG},
  });
  EXPECT_EQ(Get(0x6D), int(300u << 16 | uint16_t(-500)));
  EXPECT_EQ(Get(0x54), 100 << 16 | 10);
  EXPECT_EQ(Get(0x36), 5);
  EXPECT_EQ(Get(0x42), 100);
  EXPECT_TRUE(Called("SetFan(2)"));
  EXPECT_TRUE(Called("SetTecEnable(1)"));
  EXPECT_TRUE(Called("SetHeat(5)"));
  int v = 0;
  EXPECT_EQ(cam->get_Option(0x20, &v), E_NOTIMPL);  // the backend has no TEC voltage
  EXPECT_EQ(cam->get_FanMaxSpeed(), 3);
  EXPECT_EQ(cam->get_Field(), 0);
  unsigned short speed = 0;
  EXPECT_EQ(cam->get_Fan(&speed), S_OK);
  EXPECT_EQ(speed, 1);
  EXPECT_EQ(cam->get_TEC(&v), S_OK);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(cam->get_TECTarget(nullptr), E_POINTER);
  Make();
  EXPECT_EQ(cam->get_FanMaxSpeed(), int(E_NOTIMPL));
  EXPECT_EQ(cam->get_Fan(&speed), E_NOTIMPL);
  EXPECT_EQ(cam->get_TEC(&v), E_NOTIMPL);
  short t = 0;
  EXPECT_EQ(cam->get_Temperature(&t), E_NOTIMPL);
}

TEST_F(OptionsTest, DeviceSideOpenFailureIsReturned) {
  Make(FLAG_FAN | FLAG_HEAT);
  model.maxfanspeed = 3;
  model.maxheat = 3;
  impl->openStatus_ = HRESULT(0x8007001F);
  EXPECT_EQ(cam->put_Option(0x07, 1), HRESULT(0x8007001F));
  EXPECT_EQ(cam->put_Option(0x37, 1), HRESULT(0x8007001F));
  EXPECT_EQ(cam->put_Option(0x22, 0), HRESULT(0x8007001F));
  EXPECT_TRUE(impl->calls.empty());
}

TEST_F(OptionsTest, TemperatureIsBridgedForOneSecond) {
  win::FakeClock clock;
  Make(FLAG_TEMPERATURE, &clock);
  impl->openStatus_ = S_OK;
  short t = 0;
  EXPECT_EQ(cam->get_Temperature(nullptr), E_POINTER);
  EXPECT_EQ(cam->get_Temperature(&t), S_OK);
  EXPECT_EQ(t, 250);
  impl->temperatureResult = E_FAIL;
  clock.AdvanceMs(600);
  t = 0;
  EXPECT_EQ(cam->get_Temperature(&t), S_OK);
  EXPECT_EQ(t, 250);
  impl->temperatureResult = S_OK;
  impl->temperature = 1500;  // implausible: bridged like a failure
  t = 0;
  EXPECT_EQ(cam->get_Temperature(&t), S_OK);
  EXPECT_EQ(t, 250);
  impl->temperatureResult = E_FAIL;
  clock.AdvanceMs(600);
  EXPECT_EQ(cam->get_Temperature(&t), E_FAIL);
  impl->temperatureResult = S_OK;
  EXPECT_EQ(cam->get_Temperature(&t), E_FAIL);  // still implausible, and nothing to bridge with
}

TEST_F(OptionsTest, PreciseRangeAndRawSwitchesAreLogged) {
  Make(FLAG_PRECISE_FRAMERATE);
  LogToFile();
  // The simulated backend gives 1 and 0 as minimum and maximum: the range is [1, 2].
  Run({
      {0x2D, 0, E_INVALIDARG},
      {0x2D, 3, E_INVALIDARG},
      {0x2D, 2, S_OK, 2},
      {0x2D, 2, S_FALSE},
  });
  EXPECT_EQ(impl->BaseImpl::config_->Text(CameraConfig::PreciseKey(0, 0)).value_or(""), "2");
  int v = 0;
  EXPECT_EQ(cam->get_Option(0x2C, &v), E_UNEXPECTED);  // only while streaming
  EXPECT_EQ(cam->put_Option(0x04, 1), S_OK);
  StartPush();
  EXPECT_EQ(cam->put_Option(0x04, 0), E_UNEXPECTED);
  EXPECT_EQ(cam->put_Option(0x04, -1), S_OK);  // raw stays on: only raw2 changes
  cam->Stop(0);
  EXPECT_EQ(cam->put_Option(0x04, 0), S_OK);
  StartPush();
  EXPECT_EQ(cam->put_Option(0x04, 1), E_UNEXPECTED);
  cam->Stop(0);
  std::string text = LogText();
  EXPECT_NE(text.find("putOption: 0, out of range [1, 2]"), std::string::npos) << text;
  EXPECT_NE(text.find("putOption: raw, started"), std::string::npos);
  EXPECT_NE(text.find("putOption: precise framerate = 3"), std::string::npos);
}

TEST_F(OptionsTest, StreamingRefusalsAndRestarts) {
  Make(FLAG_EVENT_HARDWARE);
  StartSettings();
  StartPush();
  Run({
      {0x30, 1, E_UNEXPECTED},
      {0x31, 8, E_UNEXPECTED},
      {0x41, 8, E_UNEXPECTED},
      {0x0C, 2, E_UNEXPECTED},
      {0x23, 0, E_UNEXPECTED},
      {0x16, 0, E_UNEXPECTED},
      {0x04000000, 1, E_UNEXPECTED},
      {0x2C, 0, E_NOTIMPL},
  });
  // A rotation that swaps width and height restarts the stream; one that does not, does not.
  LogToFile();
  EXPECT_EQ(cam->put_Option(0x18, 90), S_OK);
  EXPECT_EQ(Count(LogText(), "stopStep: <--"), 1u);
  EXPECT_EQ(cam->put_Option(0x18, 270), S_OK);
  EXPECT_EQ(Count(LogText(), "stopStep: <--"), 1u);
  EXPECT_EQ(Get(0x18), 270);
  EXPECT_EQ(cam->put_Option(0x2A, 0), S_OK);
  EXPECT_EQ(Count(LogText(), "stopStep: <--"), 2u);
  EXPECT_EQ(Get(0x2A), 0);
  EXPECT_TRUE(impl->Started());
}

TEST_F(OptionsTest, FailedRestartIsReported) {
  Make(FLAG_TRIGGER_SOFTWARE);
  StartPush();
  const uint32_t frameSize = model.framesize;
  model.framesize = 0;  // a device record with no room for a frame: the next ring cannot be built
  EXPECT_EQ(cam->put_Option(0x0B, 1), E_INVALIDARG);
  // The failed restart stopped the camera: it is not left marked started without threads.
  EXPECT_FALSE(impl->Started());
  EXPECT_FALSE(impl->HasThread(BaseImpl::Thread::kGrab));
  EXPECT_EQ(cam->put_Option(0x17, 3), S_OK);
  model.framesize = frameSize;
  StartPush();  // a later start works again
  EXPECT_EQ(cam->put_Option(0x17, 2), S_OK);
}

struct WrongThreadProbe {
  ICam* cam = nullptr;
  std::atomic<int> calls{0};
  std::atomic<HRESULT> result{S_OK};
  static void Push(const void* data, const FrameInfo*, int, void* ctx) {
    auto* p = static_cast<WrongThreadProbe*>(ctx);
    if (data && p->calls++ == 0) p->result = p->cam->put_Option(0x2A, 0);
  }
};

TEST_F(OptionsTest, RestartFromTheCamerasOwnThreadIsRefused) {
  Make();
  WrongThreadProbe probe;
  probe.cam = cam;
  ASSERT_EQ(cam->Start(nullptr, nullptr, WrongThreadProbe::Push, nullptr, nullptr, &probe, nullptr, nullptr, nullptr,
                       nullptr, 0),
            S_OK);
  ASSERT_TRUE(Eventually([&] { return probe.calls > 0; }));
  cam->Stop(0);
  EXPECT_EQ(probe.result.load(), RPC_E_WRONG_THREAD);
  EXPECT_EQ(Get(0x2A), 1);
}

TEST_F(OptionsTest, UserSetsCameraMemoryAndHdr) {
  Make(FLAG_MONO | FLAG_DDR | FLAG_CGHDR);
  impl->features = 1ull << 14;
  model.defHdrK = 300;
  model.defHdrB = 7;
  int v = 0;
  EXPECT_EQ(cam->put_Option(0x8A, 1), E_NOTIMPL);  // no user sets
  impl->userSets = 4;
  Run({
      {0x8A, 3, S_OK},
      {0x1C, 2, E_INVALIDARG},
      {0x1C, 1, S_FALSE, 1},  // kept for the next start
      {0x57, 30000 << 16, E_INVALIDARG},
      {0x57, -1, S_OK, 300 << 16 | 7},
      {0x57, 200 << 16 | 5, S_OK, 200 << 16 | 5},
      {0x58, 4095, E_INVALIDARG},
      {0x58, 4094, S_OK, 4094},
  });
  v = 2;
  EXPECT_EQ(cam->get_Option(0x8A, &v), S_OK);  // loads the set the caller names
  EXPECT_TRUE(Called("UserSetSave(3)"));
  EXPECT_TRUE(Called("UserSetLoad(2)"));
  EXPECT_TRUE(Called("SetHdrBK(300, 7)"));
  StartPush();
  EXPECT_EQ(cam->get_Option(0x8A, &v), E_UNEXPECTED);
  EXPECT_EQ(cam->put_Option(0x1C, 0), S_OK);  // streaming: the device is told at once
  cam->Stop(0);
}

TEST_F(OptionsTest, GigeLinkRows) {
  Make(FLAG_GIGE_CLASS1);
  Run({
      {0x5A, 3, E_INVALIDARG},
      {0x5A, 2, S_OK, 2},
      {0x5A, 1, S_OK, 1},
      {0x71, 2, E_INVALIDARG},
      {0x71, 76, E_INVALIDARG},
      {0x71, 10, S_OK},
      {0x72, 9, E_INVALIDARG},
      {0x73, 101, E_INVALIDARG},
      {0x1007, 10001, E_INVALIDARG},
      {0x1008, 10000, S_OK},
  });
  EXPECT_TRUE(Called("SetNamedValue(heartbeattimeout, 1)"));
  EXPECT_TRUE(Called("SetNamedValue(heartbeattimeout, 0)"));
  EXPECT_TRUE(Called("SetNamedValue(gvcptimeout, 10)"));
  EXPECT_TRUE(Called("SetNamedValue(gvcplost, 10000)"));
}

TEST_F(OptionsTest, ConfigurationDumpAndSaveOnStop) {
  Make();
  Run({
      {0x3F, 2, E_INVALIDARG},
      {0x3F, 1, S_FALSE, 1},
      {0x3F, 0, S_OK, 0},
      {0x3F, -1, S_OK},
  });
  EXPECT_TRUE(std::filesystem::exists(dir / "c.ini"));
  EXPECT_EQ(cam->put_Option(0x1F, 1), E_INVALIDARG);
  EXPECT_EQ(cam->put_Option(0x1F, 0), -1);  // the factory load's own refusal: no pipeline yet
}

struct FakeWheel : IFILTERWHEEL {
  int slots = 5, position = 0, lastSet = -100;
  HRESULT SetPosition(int v) override { return lastSet = v, S_OK; }
  int QueryPosition() override { return position; }
  HRESULT SetSlot(int n) override { return slots = n, S_OK; }
  int GetSlotCount() override { return slots; }
};

TEST_F(OptionsTest, FilterWheelAccessory) {
  Make(FLAG_FILTERWHEEL);
  int v = 0;
  EXPECT_EQ(cam->put_Option(0x48, 7), E_UNEXPECTED);  // no wheel behind the object
  FakeWheel wheel;
  impl->filterWheel_ = &wheel;
  EXPECT_EQ(cam->put_Option(0x48, 7), S_OK);
  EXPECT_EQ(wheel.slots, 7);
  EXPECT_EQ(cam->put_Option(0x49, 0x102), S_OK);
  EXPECT_EQ(wheel.lastSet, 0x102);
  wheel.position = -1;  // moving
  EXPECT_EQ(cam->get_Option(0x49, &v), S_OK);
  EXPECT_EQ(v, -1);
  wheel.position = int(E_FAIL);
  EXPECT_EQ(cam->get_Option(0x49, &v), E_FAIL);
  EXPECT_EQ(cam->get_Option(0x48, nullptr), E_POINTER);
  for (unsigned code : {0x01u, 0x0Bu, 0x3Fu}) {
    EXPECT_EQ(cam->put_Option(code, 0), E_NOTIMPL);
    EXPECT_EQ(cam->get_Option(code, &v), E_NOTIMPL);
  }
  EXPECT_EQ(cam->get_Option(0x3B, &v), S_OK);  // answered before the accessory test
  EXPECT_EQ(cam->get_Option(0x5B, &v), HRESULT(impl->eeprom.size()));
  EXPECT_EQ(cam->get_Option(0x1002, &v), E_NOTIMPL);
  Make();
  EXPECT_EQ(cam->put_Option(0x48, 7), E_NOTIMPL);
  EXPECT_EQ(cam->get_Option(0x49, &v), E_NOTIMPL);
}

TEST_F(OptionsTest, FrameStatsWithAnyPointers) {
  Make();
  EXPECT_EQ(cam->get_FrameStats(nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  unsigned frames = 9, time = 0, total = 9, passed = 9, passedTotal = 9;
  EXPECT_EQ(cam->get_FrameStats(&frames, &time, &total, &passed, &passedTotal), S_OK);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(passedTotal, 0u);
  EXPECT_GE(time, 1u);
}

TEST(LensState, RecordRoundTripsOnlyForItsLens) {
  uint8_t lens[48] = {};
  lens[0] = 0x34;
  lens[1] = 0x12;
  lens[23] = 7;
  int32_t target = -300;
  std::memcpy(lens + 24, &target, 4);
  LensStateRecord r = LensStateFromLens(lens);
  const uint8_t want[6] = {1, 7, 0x34, 0x12, uint8_t(-300 & 0xFF), uint8_t((-300 >> 8) & 0xFF)};
  EXPECT_EQ(std::memcmp(r.bytes, want, 6), 0);
  uint8_t other[48] = {};
  other[0] = 0x34;
  other[1] = 0x12;
  EXPECT_TRUE(LensStateRestore(r, other));
  int32_t back = 0;
  std::memcpy(&back, other + 24, 4);
  EXPECT_EQ(back, -300);  // sign-extended from 16 bits
  EXPECT_EQ(other[23], 7);
  other[0] = 0x35;
  EXPECT_FALSE(LensStateRestore(r, other));
}

}  // namespace
