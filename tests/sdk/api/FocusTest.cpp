// Auto-focus and lens operations over the simulated camera.
#include <algorithm>
#include <cstring>

#include "sdk/usb/Accessories.h"
#include "tests/sdk/api/ScriptedImplFixture.h"

namespace {

// Sets the frame size that the window limits and the flipped y values below are calculated from.
void FullHd(DeviceModel& m) { m.res[0] = {1920, 1080}; }

using Reg = std::pair<unsigned, unsigned short>;

// A backend that is also a focuser accessory.
class FocuserImpl : public ScriptedImpl, public IAAF {
 public:
  using ScriptedImpl::ScriptedImpl;
  // Answers with S_FALSE and 77, values a plain success would not give, so the test can tell that
  // result and output pass through unchanged.
  HRESULT AAF(int type, int value, int* out) override {
    commands.emplace_back(type, value);
    if (out) *out = 77;
    return S_FALSE;
  }
  std::vector<std::pair<int, int>> commands;
};

// Fixture for cameras with an auto-focus engine. Focus makes the camera and Started keeps it
// streaming for the length of a scope, which the setters require.
class FocusTest : public ScriptedImplTest {
 protected:
  // A focus-capable camera.
  ScriptedImpl* Focus(uint64_t flags = 0, const std::string& options = "") {
    MakeScripted(FLAG_AUTOFOCUS | flags, FullHd, options);
    return scripted;
  }
  // Started for the setters that need a stream, with no frames arriving.
  struct Started {
    ScriptedImpl* s;
    explicit Started(ScriptedImpl* s) : s(s) {
      // Must come before Start, so that the stream runs idle and no frame reaches the focus
      // engine.
      s->SetIdleAfterScript(true);
      EXPECT_EQ(s->cam()->Start(nullptr, nullptr, [](const void*, const FrameInfo*, int, void*) {}, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, 0),
                S_OK);
    }
    // Stopping in the destructor also covers a test that leaves early through a failed ASSERT.
    ~Started() { s->cam()->Stop(0); }
  };
};

}  // namespace

// There are two ways to have no engine: a model without the auto-focus flag, or a model with it
// and disableaf=1 in the options.
TEST_F(FocusTest, CamerasWithoutAnEngineAnswerNotImplemented) {
  for (const std::string& options : {std::string(""), std::string("disableaf=1")}) {
    MakeScripted(options.empty() ? 0 : FLAG_AUTOFOCUS, FullHd,
                 options.empty() ? "" : "ini=" + (dir / "c.ini").string() + ";" + options);
    EXPECT_EQ(scripted->Af(), nullptr) << options;
    {
      // Streaming rules out E_UNEXPECTED as the answer. The null pointers and the invalid mode 9
      // show that the missing engine is reported before arguments are checked. The scope ends
      // before Close, so the stream stops first.
      Started on(scripted);
      EXPECT_EQ(cam->get_LensInfo(nullptr), E_NOTIMPL);
      EXPECT_EQ(cam->get_AFState(nullptr), E_NOTIMPL);
      EXPECT_EQ(cam->put_AFMode(9, 0, 0, 0), E_NOTIMPL);
      EXPECT_EQ(cam->put_AFRoi(0, 0, 1, 1), E_NOTIMPL);
      EXPECT_EQ(cam->get_AFRoi(nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
      EXPECT_EQ(cam->put_AFAperture(1), E_NOTIMPL);
      EXPECT_EQ(cam->put_AFFMPos(1), E_NOTIMPL);
      EXPECT_EQ(cam->AAF(0, 0, nullptr), E_NOTIMPL);  // no focuser accessory either
    }
    cam->Close();
    cam = nullptr;
  }
}

TEST_F(FocusTest, EngineCreationSwitchesHardwareEvents) {
  Focus(FLAG_EVENT_HARDWARE);
  ASSERT_NE(scripted->Af(), nullptr);
  EXPECT_EQ(scripted->Af()->Iaf(), &scripted->afFace_);
  // State 2 stands until a window is set; put_AFRoi then moves it to 0 for a window or 1 for the
  // whole frame.
  EXPECT_EQ(scripted->Af()->RoiState(), 2);
  EXPECT_EQ(std::count(scripted->calls.begin(), scripted->calls.end(), "SetHwEvent(61441, 1)"), 1);
  EXPECT_EQ(std::count(scripted->calls.begin(), scripted->calls.end(), "SetHwEvent(61442, 1)"), 1);
  // The caller's switch goes to the backend as it is.
  EXPECT_EQ(cam->SetHwEvent(5, 7), S_OK);
  // The event id arrives unchanged, while the switch value 7 is recorded as 1.
  EXPECT_EQ(scripted->calls.back(), "SetHwEvent(5, 1)");
}

// Setters answer E_UNEXPECTED without a stream. Getters work as soon as the engine exists and
// check only their pointers, though get_AFRoi accepts null for each of its outputs.
TEST_F(FocusTest, SettersNeedAStartedCameraGettersDoNot) {
  Focus();
  EXPECT_EQ(cam->put_AFMode(1, 0, 0, 0), E_UNEXPECTED);
  EXPECT_EQ(cam->put_AFRoi(0, 0, 8, 8), E_UNEXPECTED);
  EXPECT_EQ(cam->put_AFAperture(1), E_UNEXPECTED);
  EXPECT_EQ(cam->put_AFFMPos(1), E_UNEXPECTED);
  AfState st{};
  EXPECT_EQ(cam->get_AFState(&st), S_OK);
  EXPECT_EQ(cam->get_AFState(nullptr), E_POINTER);
  EXPECT_EQ(cam->get_LensInfo(nullptr), E_POINTER);
  // No window yet: x 0, y the binned height, no size.
  unsigned x = 9, y = 9, w = 9, h = 9;
  EXPECT_EQ(cam->get_AFRoi(&x, &y, &w, &h), S_OK);
  // Vertical positions are counted from the bottom in the registers, so an empty window at 0 reads
  // back as 1080 - 0 - 0.
  EXPECT_EQ(std::vector<unsigned>({x, y, w, h}), std::vector<unsigned>({0, 1080, 0, 0}));
}

// A window is written as five registers: 1, x / 4, the distance from the bottom, w / 4 and h. For
// 100, 200, 40, 60 that gives 25, 1080 - 200 - 60 = 820, 10 and 60. Width 0 selects the whole
// frame, whatever the height, and writes nothing. The wrapping rows would pass a plain 32-bit sum:
// 0xFFFFFFF8 + 16 is 8.
TEST_F(FocusTest, FocusWindowChecksAndRegisters) {
  Focus();
  Started on(scripted);
  struct Case {
    unsigned x, y, w, h;
    HRESULT result;
    std::vector<Reg> regs;  // written by the call
    int wholeFrame;
  } cases[] = {
      {0, 0, 0, 5, S_OK, {}, 1},
      {0, 0, 8, 8, S_OK, {{0x3030, 1}, {0x3031, 0}, {0x3032, 1072}, {0x3033, 2}, {0x3034, 8}}, 0},
      {100, 200, 40, 60, S_OK, {{0x3030, 1}, {0x3031, 25}, {0x3032, 820}, {0x3033, 10}, {0x3034, 60}}, 0},
      {1913, 0, 8, 8, E_INVALIDARG, {}, 0},        // x + w one beyond the width
      {0, 1073, 8, 8, E_INVALIDARG, {}, 0},        // y + h one beyond the height
      {0, 0, 7, 8, E_INVALIDARG, {}, 0},           // below the smallest window
      {0, 0, 8, 7, E_INVALIDARG, {}, 0},
      {0xFFFFFFF8u, 0, 16, 8, E_INVALIDARG, {}, 0},  // a sum that would wrap
      {8, 0xFFFFFFF0u, 8, 32, E_INVALIDARG, {}, 0},
      {0, 0, 1921, 8, E_INVALIDARG, {}, 0},
  };
  for (const Case& c : cases) {
    // Cleared per case, so a refused window must show no register write at all.
    scripted->regWrites.clear();
    EXPECT_EQ(cam->put_AFRoi(c.x, c.y, c.w, c.h), c.result) << c.x << "," << c.y << "," << c.w << "," << c.h;
    EXPECT_EQ(scripted->regWrites, c.regs) << c.x << "," << c.y;
    // The valid windows leave the state at 0, and the refused ones after them must not change it.
    EXPECT_EQ(scripted->Af()->RoiState(), c.wholeFrame) << c.x << "," << c.y;
    // Only real windows are read back; this also proves that the flip and the division by 4 are
    // undone.
    if (c.result == S_OK && c.w) {
      unsigned x, y, w, h;
      ASSERT_EQ(cam->get_AFRoi(&x, &y, &w, &h), S_OK);
      EXPECT_EQ(std::vector<unsigned>({x, y, w, h}), std::vector<unsigned>({c.x, c.y, c.w, c.h}));
    }
  }
  EXPECT_EQ(cam->get_AFRoi(nullptr, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(FocusTest, ModeApertureAndMotorPosition) {
  Focus();
  Started on(scripted);
  AfEngine& e = *scripted->Af();
  // An unknown mode is refused without touching the current one.
  EXPECT_EQ(cam->put_AFMode(5, 0, 0, 0), E_INVALIDARG);
  EXPECT_EQ(e.Mode(), unsigned(kAfModeIdle));
  // The non-zero second argument switches to a fixed distance, with 10 and 20 as its near and far
  // ends.
  EXPECT_EQ(cam->put_AFMode(1, 7, 10, 20), S_OK);
  EXPECT_EQ(e.Mode(), 1u);
  EXPECT_TRUE(e.FixedDistance());
  EXPECT_EQ(e.NearDistance(), 10u);
  EXPECT_EQ(e.FarDistance(), 20u);

  EXPECT_EQ(cam->put_AFAperture(0x1FF), S_OK);
  EXPECT_EQ(e.Lens().stopWanted, 0xFF);  // low 8 bits

  AfLensRecord lens;
  lens.id = 0x4242;
  lens.focalCur = 50;
  // Motor positions are seen from outside as offsets from the lower end. Here the range is 900 -
  // (-100) = 1000, the current position is -50 - (-100) = 50, and a request for 250 becomes -100 +
  // 250 = 150 inside the engine.
  lens.lowerEnd = -100;
  lens.upperEnd = 900;
  lens.position = -50;
  lens.aperture = 32;
  e.SetLens(lens);
  EXPECT_EQ(cam->put_AFFMPos(0), S_OK);
  EXPECT_EQ(e.Lens().positionWanted, -100);  // position 0 is the lower end
  EXPECT_EQ(cam->put_AFFMPos(250), S_OK);
  EXPECT_EQ(e.Lens().positionWanted, 150);

  LensInfo info;
  // Filled with 0xEE, so the zero field and the null name checked below must have been written by
  // the call.
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(cam->get_LensInfo(&info), S_OK);
  EXPECT_EQ(info.id, 0x4242);
  EXPECT_EQ(info.focalCurrent, 50);
  EXPECT_EQ(info.motorRange, 1000);
  EXPECT_EQ(info.motorPosition, 50);
  EXPECT_EQ(info.zero, 0);
  EXPECT_EQ(info.engine16[4], 32);  // current aperture code
  int32_t wanted;
  std::memcpy(&wanted, info.engine16 + 8, 4);
  // This copy holds the engine's own motor unit, not the offset of 250 that the caller passed.
  EXPECT_EQ(wanted, 150);
  const char* name;
  std::memcpy(&name, info.engine16 + 24, sizeof name);
  EXPECT_EQ(name, nullptr);  // a lens the table does not list

  AfState st{};
  ASSERT_EQ(cam->get_AFState(&st), S_OK);
  EXPECT_EQ(st.mode, 1u);
  EXPECT_EQ(st.status, unsigned(kAfResultNone));
  EXPECT_EQ(st.statusByte, 0);
}

// The engine's EEPROM addresses are shifted on USB cameras: address 0 is byte 106, while on
// network cameras it is byte 0. Reads and writes return the byte count, a null buffer is E_POINTER
// and a zero length E_INVALIDARG.
TEST_F(FocusTest, EngineCallbacksReachRegistersAndEeprom) {
  struct Case {
    const char* what;
    uint64_t flags;
    unsigned address;
    size_t read;  // EEPROM byte the engine's address 0 lands on
  } cases[] = {{"usb", 0, 0, 106}, {"gige", FLAG_GIGE_CLASS1, 0, 0}};
  for (const Case& c : cases) {
    Focus(c.flags);
    if (c.flags) {  // a network camera opens at its first start, which makes the engine
      Started once(scripted);
    }
    ASSERT_NE(scripted->Af(), nullptr) << c.what;
    IAF* iaf = scripted->Af()->Iaf();
    for (size_t i = 0; i < 4; ++i) scripted->eeprom[c.read + i] = uint8_t(0x10 + i);
    uint8_t buf[4] = {};
    EXPECT_EQ(iaf->ReadEEPROM(c.address, buf, 4), 4) << c.what;
    EXPECT_EQ(buf[0], 0x10) << c.what;
    EXPECT_EQ(buf[3], 0x13) << c.what;
    const uint8_t data[2] = {0xCA, 0xFE};
    EXPECT_EQ(iaf->WriteEEPROM(2, data, 2), 2) << c.what;
    EXPECT_EQ(scripted->eeprom[c.read + 2], 0xCA) << c.what;
    EXPECT_EQ(iaf->ReadEEPROM(0, nullptr, 4), E_POINTER) << c.what;
    EXPECT_EQ(iaf->ReadEEPROM(0, buf, 0), E_INVALIDARG) << c.what;
    EXPECT_EQ(iaf->WriteEEPROM(0, nullptr, 4), E_POINTER) << c.what;
    EXPECT_EQ(iaf->WriteEEPROM(0, data, 0), E_INVALIDARG) << c.what;
    // With the USB shift added, 0xFFFFFFF0 + 106 would wrap to 90 in 32 bits and read valid
    // memory.
    EXPECT_LT(iaf->ReadEEPROM(0xFFFFFFF0u, buf, 4), 0) << c.what;  // beyond the memory, no wrap
    unsigned short v = 0;
    EXPECT_EQ(iaf->ReadReg(0x3035, &v), S_OK);
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(iaf->WriteReg(0x3030, 1), S_OK);
    EXPECT_EQ(scripted->regWrites.back(), Reg(0x3030, 1));
    cam->Close();
    cam = nullptr;
  }
}

// The first access tries to open the device and fails. The second returns the same error without
// another attempt, which is why opens stays at 1.
TEST_F(FocusTest, EngineEepromAccessOpensTheDeviceOnceAndKeepsItsFailure) {
  MakeScripted(FLAG_AUTOFOCUS, FullHd, "", false);
  scripted->openResult = E_ACCESSDENIED;
  uint8_t buf[4];
  EXPECT_EQ(scripted->afFace_.ReadEEPROM(0, buf, 4), E_ACCESSDENIED);
  EXPECT_EQ(scripted->afFace_.WriteEEPROM(0, buf, 4), E_ACCESSDENIED);
  EXPECT_EQ(scripted->opens, 1);
}

TEST_F(FocusTest, FocuserCommandsPassThrough) {
  model = SimImplModel(FLAG_FOCUSER);
  std::string opt = "ini=" + (dir / "c.ini").string();
  // Built by hand because the object must also be a focuser; impl and cam are then set so that the
  // fixture works with it.
  auto* f = new FocuserImpl(&model, Implcfg(&model, std::u16string(opt.begin(), opt.end()).c_str()), nullptr);
  impl = f;
  cam = f->cam();
  int out = 0;
  EXPECT_EQ(cam->AAF(3, -20, &out), S_FALSE);
  EXPECT_EQ(out, 77);
  EXPECT_EQ(f->commands, (std::vector<std::pair<int, int>>{{3, -20}}));
}

TEST_F(FocusTest, AutoFocusOptionsReachTheEngine) {
  Focus();
  // The reference is used across the end of the stream below, so the engine has to outlive a stop.
  AfEngine& e = *scripted->Af();
  EXPECT_EQ(cam->put_Option(0x25, 1), E_UNEXPECTED);  // only while streaming
  int v = -1;
  EXPECT_EQ(cam->get_Option(0x27, &v), S_OK);
  EXPECT_EQ(v, int(kAfResultNone));
  {
    Started on(scripted);
    EXPECT_EQ(cam->put_Option(0x25, 5), E_INVALIDARG);
    EXPECT_EQ(cam->put_Option(0x25, 1), S_OK);
    EXPECT_EQ(cam->get_Option(0x25, &v), S_OK);
    EXPECT_EQ(v, 1);
    // Setting the mode through the option leaves the fixed distance off, unlike put_AFMode with a
    // non-zero second argument.
    EXPECT_FALSE(e.FixedDistance());
  }

  // Lens state: saved to the engine's memory and put back for the same lens only.
  AfLensRecord lens;
  // The saved record is tied to this id, whose low byte 0x02 shows up two bytes into it. Saving
  // and restoring both happen with the stream stopped.
  lens.id = 0x0102;
  lens.stopWanted = 7;
  lens.positionWanted = -300;
  e.SetLens(lens);
  EXPECT_EQ(cam->put_Option(0x6B, 1), 6);  // the bytes written
  EXPECT_EQ(scripted->eeprom[106], 1);  // USB cameras: behind the camera's own records
  EXPECT_EQ(scripted->eeprom[106 + 2], 0x02);
  // Both wanted values are wiped, so what returns after the restore can only come from the EEPROM.
  lens.stopWanted = 0;
  lens.positionWanted = 0;
  e.SetLens(lens);
  EXPECT_EQ(cam->put_Option(0x6B, 0), S_OK);
  EXPECT_EQ(e.Lens().stopWanted, 7);
  EXPECT_EQ(e.Lens().positionWanted, -300);
  lens.id = 0x0103;  // another lens
  e.SetLens(lens);
  // The stored id 0x0102 does not match 0x0103, so the restore fails.
  EXPECT_EQ(cam->put_Option(0x6B, 0), HRESULT(0x80070017));
}
