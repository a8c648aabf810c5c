// The camera pane on camera changes: the three probes, the rebuild decision, the state a
// closing camera leaves, and the sections' calls.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/FormatTables.h"
#include "app/shell/LibraryBinding.h"
#include "app/engine/Trelvo.h"
#include "app/engine/UvcControls.h"
#include "sdk/include/nembra.h"
#include "tests/sim/ProbeCam.h"
#include "tests/sim/trelvo/FakeEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace panetest;

namespace {

using Model = std::array<uint8_t, 176>;
// The still count defaults to 0; a test passes another only where it takes part in choosing the
// layout.
Model MakeModel(uint64_t flags, uint32_t still = 0) { return ModelOf(flags, still); }
// Moves a 32-bit value into the upper half of the model flags: Hi(0x1000) is bit 44 and Hi(0x80)
// is bit 39.
constexpr uint64_t Hi(uint32_t v) { return uint64_t(v) << 32; }

// A second enumerated camera of a model with bit 44 (filter wheel).
NembraModel g_fwModel{};
// The plain model is static because the entry keeps only a pointer to it after the return. The
// memset clears every field that is not set here, the ids included.
unsigned EnumWithWheel(void* list) {
  auto* e = static_cast<NembraDeviceEntry*>(list);
  std::memset(e, 0, 2 * sizeof(NembraDeviceEntry));
  static NembraModel plain{};
  e[0].model = &plain;
  g_fwModel.flag = Hi(0x1000);
  e[1].model = &g_fwModel;
  return 2;
}

// Either function may be empty: without a setup the camera keeps its default answers, and without
// a check the loop makes only its common checks.
struct SdkCase {
  const char* what;
  uint64_t flags;
  std::function<void(sim::ProbeCam&)> setup;
  std::function<void(const CCameraPane&)> check;
};

// Sets the result of reading the option and leaves its other fields alone, so a row can have an
// option whose read fails.
void Opt(sim::ProbeCam& c, unsigned n, HRESULT read = S_OK) {
  c.options[n].read = read;
}

// Each row opens a fresh camera in a fresh pane, so no capability carries over. Rows with E_FAIL
// show capabilities that are granted although the option cannot be read, such as 75, 105, 126 and
// 127; option 53 counts only if its read succeeds. Conversion gain is graded: 0x4000000 alone
// gives 1, with Hi(8) 2, and with Hi(0x1000000) 3. Bandwidth needs the bit Hi(0x40) besides option
// 46.
TEST(CameraPaneProbe, SdkCameraStepByStep) {
  auto cap = [](int c, int v) { return [c, v](const CCameraPane& p) { EXPECT_EQ(p.Capability(c), v) << CameraCapName(c); }; };
  const std::vector<SdkCase> cases = {
      {"monochrome", 0x10, nullptr, [](const CCameraPane& p) { EXPECT_EQ(p.State().colorMode, 0); }},
      {"colour", 0, nullptr, [](const CCameraPane& p) { EXPECT_EQ(p.State().colorMode, 1); }},
      {"cooling by TEC on/off", 0x80, nullptr, cap(CapIsCool, 1)},
      {"cooling by fan", 0x10000, nullptr, cap(CapIsCool, 1)},
      {"no cooling", 0, nullptr, cap(CapIsCool, 0)},
      {"sampling", 0x20, nullptr, cap(CapIsSampling, 1)},
      {"readout supported", 0, [](sim::ProbeCam& c) { Opt(c, 105, E_FAIL); }, cap(CapReadout, 1)},
      {"black level", 0x400000, nullptr, cap(CapIsBlackLevel, 1)},
      {"heating", Hi(0x80), nullptr, cap(CapIsHeat, 1)},
      {"auto focus with option 37", 0x800000, [](sim::ProbeCam& c) { Opt(c, 37); }, cap(CapSupportAF, 1)},
      {"focus motor without option 37", Hi(0x20), nullptr, cap(CapSupportMotor, 1)},
      {"conversion gain HDR", Hi(8) | 0x4000000, nullptr, cap(CapSupportCG, 2)},
      {"conversion gain HML", Hi(0x1000000) | 0x4000000, nullptr, cap(CapSupportCG, 3)},
      {"conversion gain", 0x4000000, nullptr, cap(CapSupportCG, 1)},
      {"precise with bandwidth", Hi(0x40), [](sim::ProbeCam& c) { Opt(c, 46, E_FAIL); },
       [](const CCameraPane& p) { EXPECT_EQ(p.Capability(CapPrecise) + p.Capability(CapSupportBandwidth), 2); }},
      {"bandwidth needs precise", 0, [](sim::ProbeCam& c) { Opt(c, 46); }, cap(CapSupportBandwidth, 0)},
      {"noise reduction readable", 0, [](sim::ProbeCam& c) { Opt(c, 53); }, cap(CapSupportNR, 1)},
      {"noise reduction unreadable", 0, [](sim::ProbeCam& c) { Opt(c, 53, E_FAIL); }, cap(CapSupportNR, 0)},
      {"CDS", 0, [](sim::ProbeCam& c) { Opt(c, 110); }, cap(CapSupportCDS, 1)},
      {"HDR", 0, [](sim::ProbeCam& c) { Opt(c, 87); }, cap(CapSupportHDR, 1)},
      {"overclock", 0, [](sim::ProbeCam& c) { Opt(c, 92); }, cap(CapSupportOverclock, 1)},
      {"shutter by 75", 0, [](sim::ProbeCam& c) { Opt(c, 75, E_FAIL); }, cap(CapSupportShutter, 1)},
      {"lane", 0, [](sim::ProbeCam& c) { Opt(c, 126, E_FAIL); }, cap(CapSupportLane, 1)},
      {"voltage bias", 0, [](sim::ProbeCam& c) { Opt(c, 127, E_FAIL); }, cap(CapSupportVoltageBias, 1)},
      {"hardware binning", 0, [](sim::ProbeCam& c) { c.SetAnswer(sim::Iface::ICam, 153, 2); }, cap(CapSupportHardwareBin, 1)},
      {"one binning", 0, [](sim::ProbeCam& c) { c.SetAnswer(sim::Iface::ICam, 153, 1); }, cap(CapSupportHardwareBin, 0)},
      {"light source", Hi(0x800), nullptr, cap(CapSupportLightSource, 1)},
      {"trigger with gain and stills", 0x80000, [](sim::ProbeCam& c) { c.namedValues["issupportgain"] = 1; },
       [](const CCameraPane& p) { EXPECT_EQ(p.LayoutType(), 13); }},
      {"trigger with gain, no stills", 0x100000, nullptr, nullptr},
      {"trigger without gain", 0x180000, [](sim::ProbeCam& c) { c.namedValues["issupportgain"] = 0; },
       [](const CCameraPane& p) { EXPECT_EQ(p.LayoutType(), 15); }},
      {"no trigger", 0, nullptr, [](const CCameraPane& p) { EXPECT_EQ(p.LayoutType(), 0); }},
  };
  for (const SdkCase& c : cases) {
    SCOPED_TRACE(c.what);
    PaneFixture f;
    CCameraPane& p = f.Make();
    sim::ProbeCam cam;
    cam.optionsOnly = true;
    if (c.setup) c.setup(cam);
    // The two trigger rows with gain differ in their still count: 2 stills lead to layout 13 and
    // none to layout 8. The row without stills has no setup or check of its own, so its gain
    // answer and its expectation are handled in this loop.
    const bool stillCase = std::string(c.what) == "trigger with gain and stills";
    const Model m = MakeModel(c.flags, stillCase ? 2 : 0);
    if (std::string(c.what) == "trigger with gain, no stills") cam.namedValues["issupportgain"] = 1;
    p.OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
    if (c.check) c.check(p);
    if (std::string(c.what) == "trigger with gain, no stills") {
      EXPECT_EQ(p.LayoutType(), 8);
    }
    // Vignetting correction goes off on every SDK camera.
    bool vignetOff = false;
    // The position in the interface identifies the call. The |= keeps an earlier hit while the
    // loop goes on through the other calls.
    for (const auto& call : cam.calls) vignetOff |= call.iface == sim::Iface::ICam && call.pos == 19;
    EXPECT_TRUE(vignetOff);
    EXPECT_EQ(p.State().backendKind, 1);
  }
}

// Without gain the still count has no influence, unlike the trigger rows with gain above, where it
// decides between 8 and 13.
TEST(CameraPaneProbe, TriggerModelWithoutGainIsLayout15WhateverItsStills) {
  for (uint32_t stills : {0u, 3u}) {
    PaneFixture f;
    CCameraPane& p = f.Make();
    sim::ProbeCam cam;
    cam.namedValues["issupportgain"] = 0;
    const Model m = MakeModel(0x180000, stills);
    p.OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
    EXPECT_EQ(p.LayoutType(), 15);
  }
}

// The open camera has no flags at all, so the capability can come only from the second enumerated
// entry. The group check shows that the section was really added to the pane and not just noted as
// a capability.
TEST(CameraPaneProbe, FilterWheelFromAnotherEnumeratedCamera) {
  PaneFixture f;
  KestrixApi api;
  api.enumV2 = &EnumWithWheel;
  f.env.kestrix = &api;
  CCameraPane& p = f.Make();
  sim::ProbeCam cam;
  const Model m = MakeModel(0);
  p.OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
  EXPECT_EQ(p.Capability(CapFw), 1);
  EXPECT_NE(p.GroupOf(35), -1);
}

// The rules apply in order. High bits 2 and 1 decide alone and give 1 and 0, and exclusions per
// resolution give 3. Next come the device formats: two of them give 3, and a single HDR one gives
// 2 only if the model has RAW8 and exactly one other format. With no device formats the model
// decides: one format gives 0, two raw ones 1, and a third format or a YUV one 3.
TEST(CameraPaneProbe, FormatTypeFromTheModelAndTheDeviceFormats) {
  struct Case {
    const char* what;
    uint64_t flags;
    int isepf;
    std::vector<unsigned> device;  // empty: none reported
    int expected;
  };
  const uint64_t raw8 = 0x80000000u, raw16 = 0x8000, raw12 = 0x2000, yuv = 0x8000000;
  const Case cases[] = {
      {"high bit 2", Hi(2) | raw8 | raw16, 0, {}, 1},
      {"high bit 1", Hi(1) | raw8 | raw16, 0, {}, 0},
      {"exclusions per resolution", raw8, 1, {}, 3},
      {"two device formats", raw8, 0, {0, 4}, 3},
      {"one HDR device format with RAW8 and one more raw", raw8 | raw16, 0, {15}, 2},
      {"one HDR device format, three model formats", raw8 | raw16 | raw12, 0, {15}, 3},
      {"one plain device format", raw8 | raw16, 0, {4}, 3},
      {"HDR device format without RAW8", raw12 | raw16, 0, {16}, 3},
      {"no device formats, one model format", raw8, 0, {}, 0},
      {"no device formats, two raw", raw8 | raw12, 0, {}, 1},
      {"no device formats, raw and YUV", raw8 | yuv, 0, {}, 3},
      {"no device formats, three raw", raw8 | raw12 | raw16, 0, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaneFixture f;
    CCameraPane& p = f.Make();
    sim::ProbeCam cam;
    cam.namedValues["isepf"] = c.isepf;
    // An empty list stands for a camera that does not report formats at all, not for one that
    // reports none.
    cam.hasDevicePixelFormats = !c.device.empty();
    cam.devicePixelFormats = c.device;
    const Model m = MakeModel(c.flags);
    p.OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
    EXPECT_EQ(p.State().formatType, c.expected);
    // The format type from before the probe is kept beside the new one; it is 1 for a fresh pane,
    // whatever the row expects.
    EXPECT_EQ(p.State().previousFormatType, 1);
  }
}

TEST(CameraPaneProbe, FormatTablesCountModelBitsAndRawness) {
  EXPECT_EQ(CountModelFormats(0, 0), 0);
  // With no format bits set there is none that is not raw, so the answer is true. A caller that
  // needs at least one format must look at the count as well.
  EXPECT_TRUE(AllModelFormatsRaw(0, 0));
  // Two bits in the low word and three in the high word add up to five formats.
  EXPECT_EQ(CountModelFormats(0x80000000u | 0x1000, 0x800000 | 0x200000 | 0x2000000), 5);
  EXPECT_TRUE(AllModelFormatsRaw(0x80000000u | 0x1000, 0x800000 | 0x200000 | 0x2000000));
  EXPECT_FALSE(AllModelFormatsRaw(0x80000000u, 1));  // GMCY8
  // All 64 bits are set, but only 15 of them belong to formats in the table; the other flags must
  // not be counted.
  EXPECT_EQ(CountModelFormats(0xFFFFFFFFu, 0xFFFFFFFFu), 15);
  EXPECT_STREQ(PixelFormatTable[19].name, "RAW10PACK");
  EXPECT_TRUE(PixelFormatTable[14].hdr);
  EXPECT_EQ(PixelFormatTable[5].labelBits, 12);
}

// ---- second library ----

HarvexDeviceRecord g_changesRecord{};
// The record is returned by value from a global, so a test has to fill it before OnCameraChanged;
// later edits do not reach the pane's copy.
HarvexDeviceRecord ChangesGetDevice(void*) { return g_changesRecord; }
// Every parameter read and write fails, so a capability found in these tests cannot come from a
// parameter's value.
int32_t ChangesGetPara(void*, int32_t, int32_t*) { return -1; }
int32_t ChangesPutPara(void*, int32_t, int32_t) { return -1; }
int32_t GetCodec(const HarvexDeviceRecord*, int32_t*) { return 0; }
// The entries the offered parameters go through.
void BindHarvex(HarvexEntries& e) {
  e.getDevice = &ChangesGetDevice;
  e.getPara = &ChangesGetPara;
  e.putPara = &ChangesPutPara;
  e.getCodec = &GetCodec;
}

// The flag 0x10 gives layout 3, but together with 0x40 it gives 7, and 0x40 alone gives 6. No flag
// at all gives the default layout 2. Marking parameters 15, 24 and 40 read-only takes away the
// three capabilities summed at the end of each pass.
TEST(CameraPaneProbe, HarvexFlagsChooseTheLayoutAndCapabilities) {
  const std::pair<uint32_t, int> cases[] = {{0x20, 4}, {0x10 | 0x40, 7}, {0x10, 3}, {0x800, 11}, {0x40, 6}, {0, 2}};
  for (const auto& [flags, layout] : cases) {
    PaneFixture f;
    BindHarvex(f.env.harvex);
    CCameraPane& p = f.Make();
    g_changesRecord = {};
    g_changesRecord.flags = flags;
    for (int n : {15, 24, 40}) g_changesRecord.params[n].readOnly = 1;
    // Only the address matters: it serves as a handle that is not null, and the functions bound
    // above ignore it.
    int handle = 0;
    p.OnCameraChanged(FakeHandle(), &handle, 2, 0, nullptr);
    EXPECT_EQ(p.LayoutType(), layout) << std::hex << flags;
    EXPECT_EQ(p.State().harvexDevice.flags, flags);
    EXPECT_EQ(p.Capability(CapSupportBps) + p.Capability(CapSupportCodec) + p.Capability(CapSupportLightSource), 0);
  }
  PaneFixture f;
  BindHarvex(f.env.harvex);
  CCameraPane& p = f.Make();
  // The cleared record makes the three parameters writable again, so all three capabilities return
  // and their sum is 3. The flags now ask for AFDM, which must not switch on the plain auto focus
  // as well.
  g_changesRecord = {};
  g_changesRecord.flags = 0x8000 | 0x100;
  int handle = 0;
  p.OnCameraChanged(FakeHandle(), &handle, 2, 0, nullptr);
  EXPECT_EQ(p.Capability(CapSupportAFDM), 1);
  EXPECT_EQ(p.Capability(CapSupportAF), 0);
  EXPECT_EQ(p.Capability(CapSupportBps) + p.Capability(CapSupportCodec) + p.Capability(CapSupportLightSource), 3);
  // An SDK camera after it leaves the record zero.
  sim::ProbeCam cam;
  const Model m = MakeModel(0);
  p.OnCameraChanged(nullptr, nullptr, 0, 0, nullptr);
  p.OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
  const HarvexDeviceRecord zero{};
  // The whole record is compared, so no field of the earlier camera may survive in the state once
  // an SDK camera is open.
  EXPECT_EQ(std::memcmp(&p.State().harvexDevice, &zero, sizeof zero), 0);
}

// ---- engine devices ----

class WbAmp : public IVideoProcAmp {
 public:
  explicit WbAmp(long flags, HRESULT hr = S_OK) : flags_(flags), hr_(hr) {}
  // The outputs are filled even when the result is a failure. A caller that ignores the result
  // would see usable flags and choose the wrong layout, which the row "typed range fails" relies
  // on.
  HRESULT getRange_WhiteBalance(long* a, long* b, long* c, long* d, long* f) override {
    *a = 2800, *b = 6500, *c = 1, *d = 4600, *f = flags_;
    return hr_;
  }
  HRESULT get_Gain(long*, long*) override { return E_NOTIMPL; }
  HRESULT put_Gain(long, long) override { return E_NOTIMPL; }
  HRESULT getRange_Gain(long*, long*, long*, long*, long*) override { return E_NOTIMPL; }
  HRESULT get_Sharpness(long*, long*) override { return E_NOTIMPL; }
  HRESULT put_Sharpness(long, long) override { return E_NOTIMPL; }
  HRESULT getRange_Sharpness(long*, long*, long*, long*, long*) override { return E_NOTIMPL; }
  HRESULT get_PowerlineFrequency(long*, long*) override { return E_NOTIMPL; }
  HRESULT put_PowerlineFrequency(long, long) override { return E_NOTIMPL; }
  HRESULT getRange_PowerlineFrequency(long*, long*, long*, long*, long*) override { return E_NOTIMPL; }
  // The objects live on the test's stack, so a release only counts and must not delete.
  ULONG Release() override { return ++releases; }
  int releases = 0;

 private:
  long flags_;
  HRESULT hr_;
};

class NumberedAmp : public IAMVideoProcAmp {
 public:
  explicit NumberedAmp(long flags) : flags_(flags) {}
  // Keeps the property number that was asked for, so that the test can tell whether the white
  // balance was meant. It stays -1 if nobody asks.
  HRESULT GetRange(long property, long* a, long* b, long* c, long* d, long* f) override {
    asked = property;
    *a = *b = *c = *d = 0;
    *f = flags_;
    return S_OK;
  }
  HRESULT Set(long, long, long) override { return E_NOTIMPL; }
  HRESULT Get(long, long*, long*) override { return E_NOTIMPL; }
  ULONG Release() override { return ++releases; }
  long asked = -1;
  int releases = 0;

 private:
  long flags_;
};

// Engine devices are real sources from a fake device, which every Probe call of one test shares. A
// test shapes the device's ranges or interfaces first and then probes it. The pane stays alive in
// its own fixture, and its capabilities can still be read after the close, because closing does
// not probe.
class EngineProbe : public ::testing::Test {
 protected:
  // Opens a fake device with the family table, lets the pane probe it, and closes it.
  int Probe(PaneFixture& f, uint32_t family) {
    // The source lives only as long as this local, so the pane is told to close before the
    // function returns and does not keep a dead pointer. The layout is read before that.
    EngineDevice e(device);
    EXPECT_TRUE(e.source);
    // Reuses the pane of a fixture that already has one; otherwise the pane is made only now,
    // after the test has set up the environment.
    CCameraPane& p = f.pane ? *f.pane : f.Make();
    p.OnCameraChanged(e.source, nullptr, 3, family, nullptr);
    const int layout = p.LayoutType();
    p.OnCameraChanged(nullptr, nullptr, 0, 0, nullptr);
    return layout;
  }
  std::shared_ptr<trelvo::FakeFamilyDevice> device = std::make_shared<trelvo::FakeFamilyDevice>();
};

TEST_F(EngineProbe, FamiliesChooseTheirLayouts) {
  PaneFixture a;
  EXPECT_EQ(Probe(a, kFamilyFbs), 5);
  PaneFixture b;
  EXPECT_EQ(Probe(b, kFamilyHis | kFamilyHisGen2), 10);
  PaneFixture c;
  EXPECT_EQ(Probe(c, kFamilySam), 12);
  EXPECT_EQ(c.pane->Capability(CapSupportLightSource), 0);
  // With a range from 0 to 10 the light source becomes available; the probe before this line found
  // none on the same device. The codec capability follows from the count of 2 in the environment.
  device->ranges[{'s', 39}] = {0, 10, 5};
  PaneFixture d;
  // Set before Probe makes the pane, so it is in place when the family is examined.
  d.env.activeCodecCount = [] { return 2; };
  EXPECT_EQ(Probe(d, kFamilySam), 12);
  EXPECT_EQ(d.pane->Capability(CapSupportLightSource), 1);
  EXPECT_EQ(d.pane->Capability(CapSupportCodec), 1);
}

// Families 0x232 and 0xB2 share the bits 0x32, and both lead to layout 14. Their other bits and
// the device path make the difference in the capabilities checked here. A range gives a capability
// only if its maximum is above its minimum: 0 to 100 does, 3 to 3 does not.
TEST_F(EngineProbe, HisOfGeneration10ReadsItsRangesAndLensBits) {
  device->ranges[{'h', 50}] = {0, 100, 50};
  device->ranges[{'h', 51}] = {3, 3, 3};  // no room: no light source
  PaneFixture f;
  // The maker's own vendor id, in capitals: the path is compared without case.
  f.env.activeDevicePath = [] { return QString("usb#VID_%1&pid_1234").arg(kMakerUsbVendorId, 4, 16, QChar('0')).toUpper(); };
  EXPECT_EQ(Probe(f, 0x232), 14);
  CCameraPane& p = *f.pane;
  EXPECT_EQ(p.Capability(CapSupportBps), 1);
  EXPECT_EQ(p.Capability(CapSupportEfl), 1);
  EXPECT_EQ(p.Capability(CapSupportLightSource), 0);
  EXPECT_EQ(p.Capability(CapSupportCodec), 1);
  PaneFixture g;
  // The maker's number now stands in the product field. The codec capability must stay off, so the
  // match has to include the "vid_" prefix and not just the four digits.
  g.env.activeDevicePath = [] { return QString("usb#vid_1234&pid_%1").arg(kMakerUsbVendorId, 4, 16, QChar('0')); };
  EXPECT_EQ(Probe(g, 0xB2), 14);
  EXPECT_EQ(g.pane->Capability(CapSupportAFDM), 1);
  EXPECT_EQ(g.pane->Capability(CapSupportCodec), 0);
}

// The typed interface is asked first and, if the device has it, decides alone, even when its range
// call fails or its flags are 0. The numbered one is asked only when the typed one is missing.
// Automatic or manual control gives layout 1, anything else 9.
TEST_F(EngineProbe, UvcWhiteBalanceControlChoosesLayout1Or9) {
  struct Case {
    const char* what;
    long typedFlags;  // -1: no typed interface
    long numberedFlags;  // -1: no numbered interface
    HRESULT typedResult;
    int layout;
  } cases[] = {
      {"typed automatic", kUvcAuto, -1, S_OK, 1},
      {"typed manual", kUvcManual, kUvcAuto, S_OK, 1},
      {"typed neither (numbered not asked)", 0, kUvcAuto, S_OK, 9},
      {"typed range fails", kUvcAuto, -1, E_FAIL, 9},
      {"numbered manual", -1, kUvcManual, S_OK, 1},
      {"numbered neither", -1, 0, S_OK, 9},
      {"no interface", -1, -1, S_OK, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WbAmp typed(c.typedFlags, c.typedResult);
    NumberedAmp numbered(c.numberedFlags);
    // The device is shared by all rows, so the interfaces of the row before must go; they point to
    // objects that no longer exist.
    device->interfaces.clear();
    if (c.typedFlags >= 0) device->interfaces.emplace_back(IID_IVideoProcAmp, static_cast<IVideoProcAmp*>(&typed));
    if (c.numberedFlags >= 0)
      device->interfaces.emplace_back(IID_IAMVideoProcAmp, static_cast<IAMVideoProcAmp*>(&numbered));
    PaneFixture f;
    EXPECT_EQ(Probe(f, 0), c.layout);
    // An interface that was handed out must be given back exactly once, also on the path where the
    // range call fails.
    EXPECT_EQ(typed.releases, c.typedFlags >= 0 ? 1 : 0);
    if (c.typedFlags < 0 && c.numberedFlags >= 0) {
      EXPECT_EQ(numbered.asked, VideoProcAmp_WhiteBalance);
    }
  }
}

// ---- rebuild decision and the closing state ----

TEST(CameraPaneChange, ReopeningTheSameClassRebuildsNothingUntil1524) {
  PaneFixture f;
  CCameraPane& p = f.Make();
  sim::ProbeCam cam;
  // The same model is used for every opening in this test, so a rebuild can come only from the
  // request and not from a changed capability.
  const Model m = MakeModel(0x10 | 0x80 | 0x20 | 0x400000);  // monochrome, cooled
  p.OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
  EXPECT_EQ(f.profile->GetInt("CameraPane", "ColorMode", -1), 0);
  EXPECT_EQ(f.profile->GetInt("CameraPane", "Fw", -1), 0);
  EXPECT_EQ(f.profile->GetInt("CameraPane", "SupportHardwareBin", -1), 0);
  const size_t builds = CountCalls("CCameraAbbMonoDlg.BuildTemplate:550");
  EXPECT_EQ(builds, 1u);
  const int groups = p.Tasks()->GroupCount();
  p.OnCameraChanged(nullptr, nullptr, 0, 0, nullptr);
  // The 5 is a marker that no probe would write. As long as it stays, the pane has not stored its
  // capabilities again.
  f.profile->WriteInt("CameraPane", "ColorMode", 5);  // a rewrite would put 0 back
  CallLog().clear();
  p.OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
  EXPECT_EQ(f.profile->GetInt("CameraPane", "ColorMode", -1), 5);
  EXPECT_EQ(p.Tasks()->GroupCount(), groups);
  // The section is kept and not built anew, but the reopening still makes it let go of the earlier
  // camera once.
  EXPECT_EQ(CountCalls("CCameraAbbMonoDlg.ReleaseCameraHooks"), 1u);
  // A request by message 1524 forces the rebuild at the next change.
  ui::Post(&p, 1524);
  QCoreApplication::sendPostedEvents(&p);
  p.OnCameraChanged(nullptr, nullptr, 0, 0, nullptr);
  EXPECT_EQ(f.profile->GetInt("CameraPane", "ColorMode", -1), 5);  // no probe on closing
  p.OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
  EXPECT_EQ(f.profile->GetInt("CameraPane", "ColorMode", -1), 0);
  // After a rebuild every section group is collapsed again.
  for (int g = 2; g < p.Tasks()->GroupCount(); ++g) EXPECT_TRUE(p.Tasks()->IsCollapsed(g));
}

// The state is first filled with values that differ from those expected after a close, so a field
// that passes by chance is ruled out. Fields tied to the device go back to zero, while the colour
// mode and format type stay as they were.
TEST(CameraPaneChange, ClosingKeepsColourAndFormatAndRefreshesEverySectionWithKind0) {
  PaneFixture f;
  BindHarvex(f.env.harvex);
  CCameraPane& p = f.Make();
  g_changesRecord = {};
  g_changesRecord.flags = 0x40;
  int handle = 0;
  p.OnCameraChanged(FakeHandle(), &handle, 2, 0x200, nullptr);
  p.SetActivityFlags(1, kActivityRecording | kActivityTimeLapse);
  p.MutableState().colorMode = 0;
  p.MutableState().formatType = 3;
  p.AppendTemperature(100, 250);
  // Drops the calls made by the opening, so that the order and counts below belong to the close
  // alone.
  CallLog().clear();
  p.OnCameraChanged(nullptr, nullptr, 0, 0, nullptr);
  const CameraControlState& s = p.State();
  EXPECT_EQ(s.backendKind, 0);
  EXPECT_EQ(s.camera, nullptr);
  EXPECT_EQ(s.engineHandle, nullptr);
  EXPECT_EQ(s.familyFlags, 0u);
  EXPECT_EQ(s.activityFlags, 0u);
  EXPECT_EQ(s.harvexDevice.flags, 0u);
  EXPECT_EQ(s.colorMode, 0);
  EXPECT_EQ(s.formatType, 3);
  EXPECT_TRUE(p.TemperatureLog().empty());
  EXPECT_EQ(p.FocusZoneCache(), -1);
  // Every shown section: hooks released first, then refreshed, in group order, with kind 0.
  std::vector<std::string> releases, refreshes;
  bool refreshSeen = false, releaseAfterRefresh = false;
  // An entry starts with the class name, which ends at the first dot, and a refresh entry ends
  // with the kind of camera the section saw. All hooks must be released before the first refresh,
  // or a section could refresh while another still holds on to the old camera.
  for (const auto& e : CallLog()) {
    if (e.find(".ReleaseCameraHooks") != std::string::npos) {
      releases.push_back(e.substr(0, e.find('.')));
      releaseAfterRefresh |= refreshSeen;
    } else if (e.find(".RefreshFromCamera") != std::string::npos) {
      refreshSeen = true;
      refreshes.push_back(e.substr(0, e.find('.')));
      EXPECT_EQ(e.substr(e.size() - 2), ":0");
    }
  }
  EXPECT_FALSE(releaseAfterRefresh);
  // Equal lists prove that the same sections take part in both rounds and in the same order.
  EXPECT_EQ(releases, refreshes);
  // One group of the pane has no section that takes part, hence the count less one.
  EXPECT_EQ(releases.size(), size_t(p.Tasks()->GroupCount() - 1));
}

// A new section is created, and refreshed once, while the state still says that no camera is open.
// Only then is the state updated and the section refreshed again with kind 1. Sections must
// therefore cope with a first refresh that has no camera.
TEST(CameraPaneChange, NewSectionsRefreshFirstWithTheStateBeforeTheChange) {
  PaneFixture f;
  CCameraPane& p = f.Make();
  sim::ProbeCam cam;
  const Model m = MakeModel(Hi(0x800));  // adds the light source section
  p.OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
  const std::vector<std::string> expected = {"CCameraLightSourceDlg.RefreshFromCamera:0",
                                             "CCameraLightSourceDlg.RefreshFromCamera:1"};
  std::vector<std::string> got;
  for (const auto& e : CallLog())
    if (e.rfind("CCameraLightSourceDlg.RefreshFromCamera", 0) == 0) got.push_back(e);
  EXPECT_EQ(got, expected);
}

}  // namespace
