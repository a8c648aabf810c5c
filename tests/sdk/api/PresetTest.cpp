// Stored presets through IPreset and the restarts that loading one needs.
#include <cstring>

#include "sdk/pipeline/PipelineObject.h"
#include "tests/sdk/api/ScriptedImplFixture.h"

namespace {

// A failed query is only an EXPECT, so the test would go on with whatever pointer it got.
IPreset* Presets(ICam* cam) {
  void* p = nullptr;
  EXPECT_EQ(cam->QueryInterface(&IID_IPreset, &p), S_OK);
  return static_cast<IPreset*>(p);
}

// Two resolutions (default 0), RAW8 only, and a fan when FLAG_FAN is given.
void TwoSizes(DeviceModel& m) {
  // The fan range is set for each model built here; whether the camera has a fan depends on the
  // flags handed to MakeScripted.
  m.maxfanspeed = 3;
  m.preview = 2;
  // Entry 0 keeps the fixture's own size, 64 pixels wide, so a frame's width tells which of the
  // two sizes is in use.
  m.res[1] = {32, 24};
}

class PresetTest : public ScriptedImplTest {
 protected:
  // A camera that has streamed once, so its image settings hold a pipeline.
  IPreset* Ready(uint64_t flags = 0) {
    // A store of its own each time: the table outlives the camera in its store.
    const std::string ini = (dir / (std::string("p") += std::to_string(++made) + ".ini")).string();
    MakeScripted(flags, TwoSizes, "ini=" + ini + ";ae=0");
    EXPECT_EQ(StartPush(), S_OK);
    return Presets(cam);
  }
  // Starts at 0 for each test, because gtest builds a new fixture object per test; the
  // pre-increment makes the first store p1.ini.
  int made = 0;
  size_t StoredBlob() { return scripted->PlBase::config->GetBlob("pgt").size(); }
};

}  // namespace

// The steps build on one table: each block relies on the presets that the blocks before it left
// behind.
TEST_F(PresetTest, TableOperationsAndTheirRefusals) {
  MakeScripted(0, {}, "", false);
  IPreset* p = Presets(cam);
  EXPECT_EQ(p->AddPreset(u"early"), -1);  // no image pipeline yet
  // Called by hand, after the early AddPreset, so that the refusal above is seen before the camera
  // is opened.
  scripted->FirstOpen();
  ASSERT_EQ(StartPush(), S_OK);

  std::u16string tooLong(128, u'x');  // no room for the terminator
  // The count is the running total after the step, so a refused add must leave it as it was. A
  // duplicate name gives -3; an empty, null or overlong one gives -2. Skipping one unit of the 128
  // leaves 127, which fits with its terminator.
  struct Step {
    const char16_t* name;
    int result;
    int count;
  } adds[] = {{u"one", 0, 1}, {u"two", 0, 2}, {u"one", -3, 2}, {u"", -2, 2}, {nullptr, -2, 2},
              {tooLong.c_str(), -2, 2}, {tooLong.c_str() + 1, 0, 3}};
  for (const Step& s : adds) {
    EXPECT_EQ(p->AddPreset(s.name), s.result);
    EXPECT_EQ(p->get_PresetCount(), s.count);
  }
  // Only the three accepted adds take up space: 148 + 3 * 520 = 1708 bytes.
  EXPECT_EQ(StoredBlob(), 148u + 3 * 520u);

  PresetRecord rec;
  ASSERT_EQ(p->get_Preset(1, &rec), S_OK);
  EXPECT_EQ(std::u16string(rec.name), u"two");
  // The call still returns S_OK, so only the empty name marks a missing preset. The record held
  // "two" until now, which proves that it was overwritten.
  ASSERT_EQ(p->get_Preset(3, &rec), S_OK);  // beyond the table: a zero record
  EXPECT_EQ(rec.name[0], 0);
  EXPECT_EQ(p->get_Preset(0, nullptr), E_POINTER);

  EXPECT_EQ(p->UpdatePreset(3), -1);  // n == count
  EXPECT_EQ(p->UpdatePreset(0), 0);
  ASSERT_EQ(p->get_Preset(0, &rec), S_OK);
  EXPECT_EQ(std::u16string(rec.name), u"one");  // the name stays

  // Both records are read out first because put_Presets replaces the whole table: the count goes
  // from 3 to 2, not to 5.
  PresetRecord two[2];
  p->get_Preset(0, &two[0]);
  p->get_Preset(1, &two[1]);
  EXPECT_EQ(p->put_Presets(two, 2), 0);
  EXPECT_EQ(p->get_PresetCount(), 2);
  EXPECT_EQ(p->put_Presets(nullptr, 0), 0);
  EXPECT_EQ(p->get_PresetCount(), 0);
  EXPECT_EQ(StoredBlob(), 0u);  // an empty table is an empty blob
}

TEST_F(PresetTest, CurrentPresetNameIsCappedAtTheNameBuffer) {
  std::u16string longName(100, u'N');
  for (const std::u16string& name : {std::u16string(u"Sim BaseImpl"), longName}) {
    // The model keeps a pointer into name, which stays valid because the list being looped over
    // outlives each camera made from it.
    MakeScripted(0, [&](DeviceModel& m) { m.name = name.c_str(); });
    IPreset* p = Presets(cam);
    // The eight extra units lie beyond what the call may write and serve as a guard zone.
    char16_t buffer[kPresetNameUnits + 8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    ASSERT_EQ(p->get_CurrentPreset(buffer), S_OK);
    const std::u16string want = name.substr(0, kPresetNameUnits - 1);
    EXPECT_EQ(std::u16string(buffer), want);
    // Starts just after the terminator: for the 12-unit name, index 12 holds the zero and checking
    // begins at 13.
    for (size_t i = want.size() + 1; i < std::size(buffer); ++i) EXPECT_EQ(buffer[i], u'#') << i;
    EXPECT_EQ(p->get_CurrentPreset(nullptr), E_POINTER);
    cam->Close();
    cam = nullptr;
  }
}

TEST_F(PresetTest, FactoryLoadOnAStoppedCameraResetsSizesAndCorrections) {
  IPreset* p = Ready(FLAG_TRIGGER_SOFTWARE);
  cam->Stop(0);
  ASSERT_EQ(cam->put_eSize(1), S_OK);
  // These fields are written straight into the object, past the setters, so that the load finds
  // something other than the defaults to reset.
  scripted->binX_ = scripted->binY_ = 2;
  scripted->binning_ = 2;
  scripted->realRoi_ = RealRoi{0, 0, 16, 16};
  scripted->roi_ = RECT{0, 0, 16, 16};
  scripted->triggerMode_ = 1;
  scripted->ddrDepth = 1;
  Pipeline8* pl = scripted->pipeline8;
  ASSERT_NE(pl, nullptr);
  PlCalKindOf(*pl, CalCorrection::kFlat).ready = 1;
  const int applies = scripted->applies;

  EXPECT_EQ(p->LoadPreset(-1), 0);
  // 9 is not a valid size index here, so a getter that wrote nothing would be noticed.
  unsigned res = 9;
  cam->get_eSize(&res);
  EXPECT_EQ(res, 0u);
  EXPECT_EQ(scripted->realRoi_, (RealRoi{0, 0, 0, 0}));
  EXPECT_EQ(scripted->binning_, 1);
  EXPECT_EQ(scripted->triggerMode_, 0);
  EXPECT_EQ(scripted->ddrDepth, 0);
  // Reads the pipeline pointer again instead of using pl, so the check also holds if the load put
  // another pipeline in place.
  EXPECT_EQ(PlCalKindOf(*scripted->pipeline8, CalCorrection::kFlat).ready, 0);
  EXPECT_FALSE(scripted->Started());
  EXPECT_EQ(scripted->applies, applies);  // not started again
}

TEST_F(PresetTest, LoadingRestartsOnlyWhenTheSettingsNeedIt) {
  struct Case {
    const char* what;
    int index;
    bool nonDefaultSize;
    bool smallRoi;
    int stops, applies, streamStarts;  // added by the load
  } cases[] = {
      {"stored, same format, no region", 0, false, false, 0, 0, 0},
      {"stored, region smaller than the image", 0, false, true, 0, 0, 1},
      {"factory at another size: full restart", -1, true, false, 1, 1, 0},
  };
  CaptureLog();
  // A stream-only restart shows up in neither stops nor applies, so it is counted by its log line.
  // The search depends on that exact text, and rewording the message would break the count.
  auto streamStarts = [&] {
    int n = 0;
    for (const std::string& l : LogLines()) n += l.find("startStep: startcamera = 0") != std::string::npos;
    return n;
  };
  for (const Case& c : cases) {
    IPreset* p = Ready();
    // Stored while the camera runs at size 0, so loading it later asks for no change of size.
    ASSERT_EQ(p->AddPreset(u"a"), 0);
    if (c.nonDefaultSize) {
      cam->Stop(0);
      ASSERT_EQ(cam->put_eSize(1), S_OK);
      ASSERT_EQ(StartPush(), S_OK);
    }
    if (c.smallRoi) scripted->realRoi_ = RealRoi{0, 0, 16, 16};
    // Baselines are taken right before the load, since the setup above starts and stops the camera
    // itself and the log keeps growing from case to case.
    const int stops = scripted->stops, applies = scripted->applies, starts = streamStarts();
    EXPECT_EQ(p->LoadPreset(c.index), 0) << c.what;
    EXPECT_EQ(streamStarts() - starts, c.streamStarts) << c.what;
    EXPECT_EQ(scripted->stops - stops, c.stops) << c.what;
    EXPECT_EQ(scripted->applies - applies, c.applies) << c.what;
    EXPECT_TRUE(scripted->Started()) << c.what;
    unsigned res = 9;
    cam->get_eSize(&res);
    EXPECT_EQ(res, 0u) << c.what;
    const size_t before = r.seqs.size();
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard l(r.mu);
      // The recorder is filled while the test waits, so its list is read under its lock.
      return r.seqs.size() > before + 2;
    })) << c.what << ": frames flow after the load";
    cam->Close();
    cam = nullptr;
  }
}

TEST_F(PresetTest, FailedLoadsAreReportedAndLeaveTheStreamRunning) {
  struct Case {
    const char* what;
    int index;
    HRESULT deviceFail;  // the first device setting of the load fails
    HRESULT restartFail;  // the device refuses to start again
    int result;
  } cases[] = {
      {"index beyond the table", 4, S_OK, S_OK, -1},
      {"index below -1", -2, S_OK, S_OK, -1},
      {"device refuses a setting", 0, E_FAIL, S_OK, int(E_FAIL)},
      {"restart after a factory load fails", -1, S_OK, E_FAIL, int(E_FAIL)},
  };
  for (const Case& c : cases) {
    IPreset* p = Ready(FLAG_FAN);  // the fan setting reaches the device
    ASSERT_EQ(p->AddPreset(u"a"), 0);
    // A factory load restarts fully only when the size differs, so this case first moves to size
    // 1. The refusal is armed after StartPush, which would otherwise fail itself.
    if (c.restartFail) {
      cam->Stop(0);
      ASSERT_EQ(cam->put_eSize(1), S_OK);
      ASSERT_EQ(StartPush(), S_OK);
      scripted->applyResult = c.restartFail;
    }
    scripted->realRoi_ = RealRoi{0, 0, 16, 16};
    scripted->fail = c.deviceFail;
    const int stops = scripted->stops;
    EXPECT_EQ(p->LoadPreset(c.index), c.result) << c.what;
    if (!c.restartFail) {
      EXPECT_TRUE(scripted->Started()) << c.what;
      // An unchanged stop count shows that the failed load never went through a full stop.
      EXPECT_EQ(scripted->stops, stops) << c.what;
      const size_t before = r.seqs.size();
      EXPECT_TRUE(Eventually([&] {
        std::lock_guard l(r.mu);
        return r.seqs.size() > before + 2;
      })) << c.what;
    } else {
      EXPECT_FALSE(scripted->Started()) << c.what;  // cleaned up like a failed Start
    }
    cam->Close();
    cam = nullptr;
  }
}

TEST_F(PresetTest, PullModeStillDeliversAfterAFullRestart) {
  MakeScripted(0, TwoSizes, "ini=" + (dir / "pull.ini").string() + ";ae=0");
  // Chosen before the start, so that the factory load has to change the size back and restart.
  ASSERT_EQ(cam->put_eSize(1), S_OK);
  // Only an event callback is given, so the frames have to be fetched with WaitImage.
  ASSERT_EQ(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Recorder::EventCb, nullptr, &r, nullptr, 0),
            S_OK);
  ASSERT_EQ(Presets(cam)->LoadPreset(-1), 0);  // full restart at the default size
  const size_t before = r.Count(kEvtImage);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtImage) > before; }));
  // Room for one 24-bit frame at the default size: 64 * 48 * 3 = 9216 bytes.
  std::vector<uint8_t> buf(64 * 48 * 3);
  FrameInfo info{};
  EXPECT_EQ(cam->WaitImage(1000, buf.data(), 24, 0, &info), S_OK);
  EXPECT_EQ(info.width, 64u);
}

TEST_F(PresetTest, FailedLoadPutsBackSettingsAndStore) {
  IPreset* p = Ready(FLAG_FAN);
  ASSERT_EQ(cam->put_Contrast(50), S_OK);
  ASSERT_EQ(cam->put_Gamma(120), S_OK);
  ASSERT_EQ(p->AddPreset(u"a"), 0);
  // The live values now differ from the stored 50 and 120, so any part of the preset left behind
  // by the failed load would show.
  ASSERT_EQ(cam->put_Contrast(-30), S_OK);
  ASSERT_EQ(cam->put_Gamma(80), S_OK);
  CameraConfig* store = scripted->PlBase::config;
  const auto before = store->Snapshot();
  ASSERT_TRUE(before);
  // The failure is used up by one setting: nothing clears it here, yet the second load below is
  // expected to succeed.
  scripted->fail = E_FAIL;  // the device refuses the first setting of the load
  EXPECT_EQ(p->LoadPreset(0), int(E_FAIL));
  int contrast = 0, gamma = 0;
  ASSERT_EQ(cam->get_Contrast(&contrast), S_OK);
  ASSERT_EQ(cam->get_Gamma(&gamma), S_OK);
  EXPECT_EQ(contrast, -30);
  EXPECT_EQ(gamma, 80);
  EXPECT_TRUE(store->Snapshot() == before);
  // The same load succeeds once the device takes it.
  EXPECT_EQ(p->LoadPreset(0), 0);
  ASSERT_EQ(cam->get_Contrast(&contrast), S_OK);
  EXPECT_EQ(contrast, 50);
}

// A camera's first settings and the model-default preset come from one set of defaults: the
// identity level range (high end 255), and the conversion-gain and low-noise defaults only on
// models that have the mode.
TEST_F(PresetTest, FirstSettingsEqualTheModelDefaultPreset) {
  const struct {
    const char* name;
    uint64_t flags;
    // The mode bits add to the common 0x1100: conversion gain 0x40 gives 0x1140, low noise 0x4000
    // gives 0x5100.
    uint32_t wantFlags;  // tone mapping 2 and defect correction, plus the modes
  } cases[] = {
      {"neither mode", 0, 0x1100},
      {"conversion gain", FLAG_CG, 0x1140},
      {"low noise", FLAG_LOW_NOISE, 0x5100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ini = (dir / (std::string("d") += std::to_string(++made) + ".ini")).string();
    // Both defaults are 1 in every case, so only the model flags can decide whether a mode bit
    // appears.
    MakeScripted(c.flags, [](DeviceModel& m) { m.defcg = 1, m.deflownoise = 1; }, "ini=" + ini);
    ASSERT_EQ(StartPush(), S_OK);
    unsigned short low[4] = {}, high[4] = {};
    ASSERT_EQ(cam->get_LevelRange(low, high), S_OK);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(high[i], 255) << i;
    IPreset* p = Presets(cam);
    // AddPreset records the settings in force, so one taken before the factory load and one after
    // it can be compared. Their names must differ, as duplicates are refused.
    ASSERT_EQ(p->AddPreset(u"first"), 0);
    ASSERT_EQ(p->LoadPreset(-1), 0);
    ASSERT_EQ(p->AddPreset(u"factory"), 0);
    PresetRecord first, factory;
    ASSERT_EQ(p->get_Preset(0, &first), S_OK);
    ASSERT_EQ(p->get_Preset(1, &factory), S_OK);
    for (const PresetRecord* rec : {&first, &factory}) {
      EXPECT_EQ(rec->settings.flags, c.wantFlags) << std::hex << rec->settings.flags;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(rec->settings.levelHigh[i], 255) << i;
    }
    cam->Close();
    cam = nullptr;
  }
}
