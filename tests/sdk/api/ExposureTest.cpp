// Exposure and correction switches of the camera object over the simulated camera.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/sdk/api/BaseImplFixture.h"

namespace {

// Checks exposure time, gain, automatic exposure, metering rectangles, bin/skip mode and
// correction captures on a camera object backed by a simulated device. Tests build the object with
// Make alone, or with Open when they need a pipeline, and some then start the stream. They act
// through cam or impl and judge the outcome by return codes, the recorded device calls, the stored
// configuration and the pipeline's fields. The simulated limits sit in model, which tests change
// after opening. Loops close the object with Done before building the next one.
class ExposureTest : public BaseImplTest {
 protected:
  // Runs both opening steps in order but does not start the stream. The pipeline check is an
  // expectation because an assertion can only be used in a function that returns void.
  SimImpl* Open(uint64_t extra = 0) {
    Make(extra);
    impl->PlbFirstOpen1();
    impl->PlbFirstOpen2();
    EXPECT_TRUE(impl->HasPipeline());
    return impl;
  }
  std::string Key(const char* k) { return impl->PlBase::config->Text(k).value_or("<none>"); }
  // Clears the pointer after closing so that the rest of the test cannot use the closed object
  // through it.
  void Done() {
    cam->Close();
    cam = nullptr;
  }
};

// One refusal: how to prepare the camera, the call to make and the code it must give.
struct ExposureCheckCase {
  const char* name;
  uint64_t flags;
  // True goes through Open; false stops after Make, so the object exists without a pipeline.
  bool pipeline;
  // Collapses the model's gain limits to a single value, which the gain calls must treat as having
  // no adjustable gain.
  bool noGainRange;
  std::function<HRESULT(SimImpl*)> call;
  HRESULT want;
};

}  // namespace

// Several rows break two rules at once to fix which check wins. Reading the gain with a null
// pointer on a camera without a gain range gives E_NOTIMPL, so capability comes first;
// get_ModeTime with a null pointer and no trigger support gives E_POINTER, so there the pointer
// comes first. The target row with 16 + 256 passes 272, whose low byte is 16: cut to eight bits
// before the range check, it would look like 16.
TEST_F(ExposureTest, RefusalsComeInCheckOrder) {
  const ExposureCheckCase cases[] = {
      {"gain without range", 0, true, true, [](SimImpl* c) { return c->put_ExpoAGain(200); }, E_NOTIMPL},
      {"get gain without range first", 0, true, true, [](SimImpl* c) { return c->get_ExpoAGain(nullptr); }, E_NOTIMPL},
      {"get gain pointer", 0, true, false, [](SimImpl* c) { return c->get_ExpoAGain(nullptr); }, E_POINTER},
      {"get gain no pipeline", 0, false, false,
       [](SimImpl* c) {
         // The pointer is valid, so the missing pipeline is the only reason left to refuse.
         unsigned short g;
         return c->get_ExpoAGain(&g);
       },
       E_UNEXPECTED},
      {"target no pipeline is a failure", 0, false, false,
       [](SimImpl* c) {
         // The target getter reports a missing pipeline as E_FAIL, where the gain getter gives
         // E_UNEXPECTED. The row pins that difference.
         unsigned short t;
         return c->get_AutoExpoTarget(&t);
       },
       E_FAIL},
      {"target range", 0, true, false, [](SimImpl* c) { return c->put_AutoExpoTarget(15); }, E_INVALIDARG},
      {"target not narrowed", 0, true, false, [](SimImpl* c) { return c->put_AutoExpoTarget(16 + 256); }, E_INVALIDARG},
      {"get ae pointer", 0, true, false, [](SimImpl* c) { return c->get_AutoExpoEnable(nullptr); }, E_POINTER},
      {"expo range", 0, true, false, [](SimImpl* c) { return c->put_ExpoTime(99); }, E_INVALIDARG},
      {"expo no pipeline", 0, false, false, [](SimImpl* c) { return c->put_ExpoTime(1000); }, E_UNEXPECTED},
      {"real time pointer", 0, true, false, [](SimImpl* c) { return c->get_RealExpoTime(nullptr); }, E_POINTER},
      {"awb rect mono", FLAG_MONO, true, false,
       [](SimImpl* c) {
         // A well-formed rectangle, so the refusal can come only from the mono flag.
         RECT r{0, 0, 8, 8};
         return c->put_AWBAuxRect(&r);
       },
       E_NOTIMPL},
      {"get awb rect mono first", FLAG_MONO, true, false, [](SimImpl* c) { return c->get_AWBAuxRect(nullptr); }, E_NOTIMPL},
      {"rect outside", 0, true, false,
       [](SimImpl* c) {
         // Only the right edge, 65, is out of bounds; the other edges are acceptable.
         RECT r{0, 0, 65, 8};
         return c->put_AEAuxRect(&r);
       },
       E_INVALIDARG},
      {"rect pointer", 0, true, false, [](SimImpl* c) { return c->put_AuxRect(nullptr); }, E_POINTER},
      {"blink no pipeline", 0, false, false, [](SimImpl* c) { return c->put_AERectBlink(1); }, E_UNEXPECTED},
      {"hz range", 0, true, false, [](SimImpl* c) { return c->put_HZ(3); }, E_INVALIDARG},
      {"mode without bin/skip", 0, true, false, [](SimImpl* c) { return c->put_Mode(1); }, E_NOTIMPL},
      {"get mode capability first", 0, true, false, [](SimImpl* c) { return c->get_Mode(nullptr); }, E_NOTIMPL},
      {"get mode pointer", FLAG_BINSKIP, true, false, [](SimImpl* c) { return c->get_Mode(nullptr); }, E_POINTER},
      {"high depth pointer", 0, true, false, [](SimImpl* c) { return c->get_HighBitDepth(nullptr); }, E_POINTER},
      {"ffc not started", 0, true, false, [](SimImpl* c) { return c->FfcOnce(); }, E_UNEXPECTED},
      {"dfc not started", 0, true, false, [](SimImpl* c) { return c->DfcOnce(); }, E_UNEXPECTED},
      {"fpnc not started", 0, true, false, [](SimImpl* c) { return c->FpncOnce(); }, E_UNEXPECTED},
      {"status pointer before accessory", FLAG_FILTERWHEEL, false, false,
       [](SimImpl* c) { return c->get_FfcStatus(nullptr); }, E_POINTER},
      {"status accessory", FLAG_FILTERWHEEL, false, false,
       [](SimImpl* c) {
         // With a valid pointer the accessory check decides. The row before passes null on the
         // same kind of device and gets E_POINTER, so the pointer is checked first.
         unsigned s;
         return c->get_DfcStatus(&s);
       },
       E_NOTIMPL},
      {"put status accessory", FLAG_FILTERWHEEL, false, false, [](SimImpl* c) { return c->put_FpncStatus(1); },
       E_NOTIMPL},
      {"pixel format accessory", FLAG_FILTERWHEEL, false, false,
       [](SimImpl* c) {
         unsigned f;
         return c->get_PixelFormat(&f);
       },
       E_NOTIMPL},
      {"mode time without trigger", 0, true, false, [](SimImpl* c) { return c->put_ModeTime(1, 1000); }, E_NOTIMPL},
      {"get mode time pointer first", 0, true, false, [](SimImpl* c) { return c->get_ModeTime(1, nullptr); },
       E_POINTER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pipeline) {
      Open(c.flags);
    } else {
      Make(c.flags);
    }
    // Done after opening, so the calls under test must look at the limits at the time they run.
    if (c.noGainRange) model.maxgain = model.mingain;
    // Drops what opening recorded; from here on an entry can only come from the refused call.
    impl->calls.clear();
    // Core() is read only when a pipeline exists. The 0 is a filler that is not compared.
    uint16_t gainBefore = c.pipeline ? impl->Core()->gain : 0;
    EXPECT_EQ(c.call(impl), c.want);
    // A refusal never reaches the device or the pipeline's gain.
    EXPECT_EQ(impl->calls, std::vector<std::string>{});
    if (c.pipeline) {
      EXPECT_EQ(impl->Core()->gain, gainBefore);
    }
    Done();
  }
}

// Follows settings from the public setters to the values the simulated device holds, including the
// S_FALSE given when a setting is repeated unchanged.
TEST_F(ExposureTest, ExposureTimeGainAndMains) {
  Open();
  impl->InitPipeLineStep1(0);
  ASSERT_EQ(cam->put_ExpoTime(15000), S_OK);
  unsigned t = 0;
  ASSERT_EQ(cam->get_ExpoTime(&t), S_OK);
  EXPECT_EQ(t, 15000u);
  // 50 Hz light: the camera runs whole mains periods.
  ASSERT_EQ(cam->put_HZ(1), S_OK);
  EXPECT_EQ(cam->put_HZ(1), S_FALSE);
  int hz = -1;
  ASSERT_EQ(cam->get_HZ(&hz), S_OK);
  EXPECT_EQ(hz, 1);
  ASSERT_EQ(cam->get_RealExpoTime(&t), S_OK);
  // One period at 50 Hz is 1/50 s, or 20000 microseconds. The 15000 asked for is not a whole
  // period, so the time in use becomes 20000, and the device field must agree.
  EXPECT_EQ(t, 20000u);
  EXPECT_EQ(impl->expoTime, 20000u);

  ASSERT_EQ(cam->put_ExpoAGain(250), S_OK);
  unsigned short g = 0;
  ASSERT_EQ(cam->get_ExpoAGain(&g), S_OK);
  EXPECT_EQ(g, 250);
  EXPECT_EQ(impl->expoGain, 250);

  ASSERT_EQ(cam->put_AutoExpoEnable(1), S_OK);
  int ae = 0;
  ASSERT_EQ(cam->get_AutoExpoEnable(&ae), S_OK);
  EXPECT_EQ(ae, 1);
  ASSERT_EQ(cam->put_AutoExpoTarget(200), S_OK);
  EXPECT_EQ(cam->put_AutoExpoTarget(200), S_FALSE);
  unsigned short target = 0;
  ASSERT_EQ(cam->get_AutoExpoTarget(&target), S_OK);
  EXPECT_EQ(target, 200);
  Done();

  // Without a pipeline the mains setting reads as none.
  Make();
  // Reset to a value the getter does not return here, so the 2 below must have been written by the
  // call.
  hz = -1;
  EXPECT_EQ(cam->get_HZ(&hz), S_OK);
  EXPECT_EQ(hz, 2);
}

// Runs once with a gain range and once without. The time limits must work in both; the gain limits
// are reported only in the first.
TEST_F(ExposureTest, AutoExposureLimitsAndTheirGains) {
  for (bool gainRange : {true, false}) {
    SCOPED_TRACE(gainRange);
    Open();
    if (!gainRange) model.maxgain = model.mingain;
    ASSERT_EQ(cam->put_AutoExpoRange(200000, 1000, 800, 150), S_OK);
    unsigned maxT = 0, minT = 0;
    // The gains start at 1, a value no limit uses, so an output left unwritten can be recognised.
    unsigned short maxG = 1, minG = 1;
    // Without a gain range the call fails, yet the two times are still filled in. A caller cannot
    // take the error to mean that nothing was written.
    EXPECT_EQ(cam->get_AutoExpoRange(&maxT, &minT, &maxG, &minG), gainRange ? S_OK : E_UNEXPECTED);
    EXPECT_EQ(maxT, 200000u);
    EXPECT_EQ(minT, 1000u);
    EXPECT_EQ(maxG, gainRange ? 800 : 1);
    EXPECT_EQ(minG, gainRange ? 150 : 1);
    // Null outputs are accepted and skipped, and the result code stays the same as with real
    // pointers.
    EXPECT_EQ(cam->get_AutoExpoRange(nullptr, nullptr, nullptr, nullptr), gainRange ? S_OK : E_UNEXPECTED);

    ASSERT_EQ(cam->put_MaxAutoExpoTimeAGain(300000, 900), S_OK);
    ASSERT_EQ(cam->put_MinAutoExpoTimeAGain(2000, 200), S_OK);
    maxG = minG = 1;
    // Unlike the combined getter, these two succeed without a gain range and simply leave the gain
    // output alone.
    EXPECT_EQ(cam->get_MaxAutoExpoTimeAGain(&maxT, &maxG), S_OK);
    EXPECT_EQ(cam->get_MinAutoExpoTimeAGain(&minT, &minG), S_OK);
    EXPECT_EQ(maxT, 300000u);
    EXPECT_EQ(minT, 2000u);
    EXPECT_EQ(maxG, gainRange ? 900 : 1);
    EXPECT_EQ(minG, gainRange ? 200 : 1);
    EXPECT_EQ(Key("AeMaxTime"), "300000");
    // The maximum is 300000 at this point, so a minimum of 400000 would turn the range upside
    // down.
    EXPECT_EQ(cam->put_MinAutoExpoTimeAGain(400000, 200), E_INVALIDARG);
    Done();
  }
}

TEST_F(ExposureTest, RectanglesAndTheirMarking) {
  Open();
  RECT ae{8, 8, 24, 24};
  ASSERT_EQ(cam->put_AEAuxRect(&ae), S_OK);
  EXPECT_EQ(cam->put_AEAuxRect(&ae), S_FALSE);
  RECT got{};
  ASSERT_EQ(cam->get_AEAuxRect(&got), S_OK);
  EXPECT_EQ(got.right, 24);
  RECT all{0, 0, 32, 16};
  // One call sets the exposure, white balance and black balance rectangles together; the loop
  // reads each back.
  ASSERT_EQ(cam->put_AuxRect(&all), S_OK);
  for (auto get : {&ICam::get_AEAuxRect, &ICam::get_AWBAuxRect, &ICam::get_ABBAuxRect, &ICam::get_AuxRect}) {
    // Emptied on each pass, so a getter that wrote nothing could not pass on the previous result.
    got = RECT{};
    ASSERT_EQ((cam->*get)(&got), S_OK);
    EXPECT_EQ(got.right, 32);
    EXPECT_EQ(got.bottom, 16);
  }
  // After the common setting, a single rectangle can still be changed by itself.
  RECT bb{4, 4, 8, 8};
  ASSERT_EQ(cam->put_ABBAuxRect(&bb), S_OK);
  ASSERT_EQ(cam->get_ABBAuxRect(&got), S_OK);
  EXPECT_EQ(got.left, 4);
  // Any non-zero value means on: 5 is stored and read back as 1.
  ASSERT_EQ(cam->put_AERectBlink(5), S_OK);
  int on = 0;
  ASSERT_EQ(cam->get_AERectBlink(&on), S_OK);
  EXPECT_EQ(on, 1);
}

TEST_F(ExposureTest, BinSkipModeIsPersisted) {
  Open(FLAG_BINSKIP);
  ASSERT_EQ(cam->put_Mode(1), S_FALSE);  // stored; the stream has not started
  EXPECT_EQ(Key("Skip"), "1");
  EXPECT_EQ(cam->put_Mode(7), S_FALSE);   // any non-zero value is skip: unchanged
  int mode = 0;
  ASSERT_EQ(cam->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, 1);
  // S_FALSE comes back although the value does change, so the code cannot tell stored from
  // unchanged here. The stored key settles it.
  ASSERT_EQ(cam->put_Mode(0), S_FALSE);
  EXPECT_EQ(Key("Skip"), "0");
}

TEST_F(ExposureTest, PixelDepthAndCorrectionCaptures) {
  Open(FLAG_RAW12);
  int high = -1;
  ASSERT_EQ(cam->get_HighBitDepth(&high), S_OK);
  EXPECT_EQ(high, 0);
  // Set directly on the object: format 2 counts as high depth and format 0 does not. It is put
  // back to 0 before the stream starts.
  impl->PlBase::pixelFormat = 2;
  ASSERT_EQ(cam->get_HighBitDepth(&high), S_OK);
  EXPECT_EQ(high, 1);
  impl->PlBase::pixelFormat = 0;
  // Started (no frames yet): each capture arms its kind on the pipeline.
  EXPECT_EQ(cam->FfcOnce(), E_UNEXPECTED);
  impl->SetIdleAfterScript(true);
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
            S_OK);
  ASSERT_EQ(cam->FfcOnce(), S_OK);
  ASSERT_EQ(cam->DfcOnce(), S_OK);
  ASSERT_EQ(cam->FpncOnce(), S_OK);
  // Checked after all three calls, so arming one kind must not disarm another.
  EXPECT_EQ(impl->pipeline8->ffcCapturing, 1);
  EXPECT_EQ(impl->pipeline8->dfcCapturing, 1);
  EXPECT_EQ(impl->pipeline8->fpncCapturing, 1);
  cam->Stop(0);
}

// The times kept per trigger mode: the one of the mode in force is applied at once; a
// failure of that is returned and leaves everything as it was.
TEST_F(ExposureTest, ModeTimesPerTriggerMode) {
  struct Case {
    const char* name;
    bool pipeline;
    uint8_t backendMode;  // 0 video, 1 trigger
    int trigger;
    unsigned time;
    HRESULT want;
    // True when the call succeeds and the time belongs to the mode in force. Setting 5000 for
    // trigger mode while in video mode is stored but leaves the exposure alone; 6000 for video
    // mode takes effect at once.
    bool applied;
  } cases[] = {
      {"trigger time in video mode", true, 0, 1, 5000, S_OK, false},
      {"video time in video mode", true, 0, 0, 6000, S_OK, true},
      {"trigger time in trigger mode", true, 1, 1, 7000, S_OK, true},
      {"video time in trigger mode", true, 1, 0, 8000, S_OK, false},
      {"no pipeline for the mode in force", false, 0, 0, 6000, E_UNEXPECTED, false},
      {"below the exposure range", true, 0, 1, 99, E_INVALIDARG, false},
      {"above the exposure range", true, 0, 0, 2000001, E_INVALIDARG, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pipeline) {
      Open(FLAG_TRIGGER_SOFTWARE);
      impl->InitPipeLineStep1(0);
    } else {
      Make(FLAG_TRIGGER_SOFTWARE);
    }
    impl->triggerMode_ = c.backendMode;
    // Both times are noted beforehand, since a failed call must leave its own and any call must
    // leave the other.
    const unsigned trigBefore = impl->triggerExpoTime, videoBefore = impl->videoExpoTime;
    unsigned expoBefore = 0;
    if (c.pipeline) cam->get_ExpoTime(&expoBefore);
    const char* key = c.trigger ? "TriggerModeTime" : "VideoModeTime";
    const std::string keyBefore = Key(key);
    EXPECT_EQ(impl->put_ModeTime(c.trigger, c.time), c.want);
    unsigned stored = 0;
    ASSERT_EQ(impl->get_ModeTime(c.trigger, &stored), S_OK);
    if (SUCCEEDED(c.want)) {
      EXPECT_EQ(stored, c.time);
      EXPECT_EQ(Key(key), std::to_string(c.time));
    } else {
      EXPECT_EQ(stored, c.trigger ? trigBefore : videoBefore);
      EXPECT_EQ(Key(key), keyBefore);
    }
    // The other mode's time is never touched.
    unsigned other = 0;
    impl->get_ModeTime(!c.trigger, &other);
    EXPECT_EQ(other, c.trigger ? videoBefore : trigBefore);
    if (c.pipeline) {
      unsigned expo = 0;
      cam->get_ExpoTime(&expo);
      EXPECT_EQ(expo, c.applied ? c.time : expoBefore);
    }
    // The mode was forced by hand, so it is put back before the object is closed.
    impl->triggerMode_ = 0;
    Done();
  }
}

// Cameras with frame memory deliver in real time while automatic exposure runs, unless the
// memory depth option asks for something else.
TEST_F(ExposureTest, AutoExposureSwitchesFrameMemoryRealTime) {
  struct Case {
    int32_t ddrDepth;
    bool started;
    int ae;
    // The exact real-time calls expected, in order; an empty list means none may be made.
    std::vector<std::string> want;
  } cases[] = {
      {0, true, 1, {"SetRealtime(1)"}},
      {0, true, 0, {"SetRealtime(0)"}},
      {1, true, 0, {}},   // the depth option decides: nothing here
      {0, false, 1, {}},  // applied at the next start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ae);
    Open(FLAG_DDR);
    impl->PlBase::ddrDepth = c.ddrDepth;
    impl->SetIdleAfterScript(true);
    if (c.started)
      ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr,
                           0),
                S_OK);
    // Cleared after the start, because starting may make real-time calls of its own and only those
    // of the switch count.
    impl->calls.clear();
    EXPECT_EQ(cam->put_AutoExpoEnable(c.ae), S_OK);
    std::vector<std::string> got;
    // Keeps the entries that begin with the prefix, so other device calls made by the switch do
    // not matter.
    for (const auto& s : impl->calls)
      if (s.rfind("SetRealtime", 0) == 0) got.push_back(s);
    EXPECT_EQ(got, c.want);
    cam->Stop(0);
    Done();
  }
}

// Closed loop on the simulated camera: its frames are as bright as the time and gain the device
// holds, and the model evaluates no frame taken with other settings (interval 0). Auto
// exposure reaches the target only when each frame carries the settings it was taken with.
TEST_F(ExposureTest, AutoExposureSettlesOnFramesTakenWithItsSettings) {
  Open();
  impl->InitPipeLineStep1(0);  // the device is open: settings reach it
  model.autoexpostep = 0;
  // Brightness grows with time times gain and stops at 255. At gain 100 a time of 10000 gives 25,
  // and 48000 gives 120. The product is formed in 64 bits so long times cannot overflow it.
  auto level = [](unsigned t, unsigned short g) { return int(std::min<uint64_t>(255, uint64_t(t) * g / 40000)); };
  impl->SetScene(level);
  ASSERT_EQ(cam->put_ExpoTime(10000), S_OK);  // a quarter of the target's brightness
  ASSERT_EQ(cam->put_AutoExpoEnable(1), S_OK);
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
            S_OK);
  unsigned t = 0;
  unsigned short g = 0;
  // The settings change while frames arrive, so the check is repeated until the brightness lies
  // between 115 and 125. Time and gain live outside the lambda so that the failure message shows
  // the last values read.
  EXPECT_TRUE(Eventually([&] {
    cam->get_ExpoTime(&t);
    cam->get_ExpoAGain(&g);
    return std::abs(level(t, g) - 120) <= 5;
  })) << "time " << t << " gain " << g;
  cam->Stop(0);
}
