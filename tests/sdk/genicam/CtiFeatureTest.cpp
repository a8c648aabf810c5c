// The GenTL camera backend's operations against the fake producer's write log: each
// operation's feature, register width and byte order, the mirror to a grabber's description,
// and the edge cases of the conversions, pixel format, region, memory and I/O operations.
#include <functional>

#include "sdk/base/GlobalConfig.h"
#include "tests/sdk/genicam/CtiCameraHarness.h"

namespace {

using namespace gtest_genicam;
using Write = fakegentl::Control::Write;

// Copies the first n bytes of v as they lie in memory, so the result is little-endian only on a
// little-endian host, and n must not exceed 8. LE(5000, 4) gives 88 13 00 00. Higher bytes are
// dropped, which is how the narrow registers' expectations are formed.
std::string LE(uint64_t v, size_t n) { return std::string(reinterpret_cast<const char*>(&v), n); }

// One expected register write. Since the bytes are compared as a whole string, their count checks
// the register width and their sequence the byte order.
struct Want {
  PortKind kind;
  uint64_t address;
  // A plain literal converts only up to its first zero byte, so values that contain zero bytes
  // have to be built with LE or with an explicit length.
  std::string bytes;
};

// Compares the log with the expectation entry by entry, so the order of the writes counts too. An
// empty want list states that the operation wrote nothing.
void ExpectWrites(const std::string& what, const std::vector<Write>& got, const std::vector<Want>& want) {
  // Guards the indexing below. ASSERT returns from this helper only; the calling test goes on with
  // its next case.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(int(got[i].kind), int(want[i].kind)) << what << " #" << i;
    EXPECT_EQ(got[i].address, want[i].address) << what << " #" << i;
    EXPECT_EQ(got[i].bytes, want[i].bytes) << what << " #" << i;
  }
}

// Fixture for tests that drive the backend object directly. OpenCamera covers the usual single
// camera; tests with several cameras or a description of their own repeat its steps by hand, in
// the same order: Start, add the cameras, Listed, Open.
class CtiFeature : public CtiCamera {
 protected:
  // One camera per interface: an open camera holds its interface.
  cti::CtiImpl& OpenCamera(const char* cls, const char* file = "feat.cti", const std::string& tltype = "USB3") {
    // Each test uses class names of its own, because the model table that holds a record per
    // camera kind is shared by the whole process.
    spec.cls = cls;
    Start(file, tltype);
    AddFeatureCamera();
    // The grabber's description has to be there before the open, since the link set-up during the
    // open already writes to it.
    if (grabber) AddGrabber();
    Listed();
    h = Open(u"^0^DEV");
    // ASSERT cannot be used here: it returns void, and this function returns a reference.
    EXPECT_NE(h, nullptr);
    // Opening writes registers itself. Clearing the log makes the test's first operation start
    // from an empty one.
    c->ClearCalls();
    return Backend(h);
  }
  ICam* h = nullptr;
  // Set this before OpenCamera; it is read only there.
  bool grabber = false;
};

// R marks registers of the camera itself, D those of the grabber's description. The same address
// on the two ports names different registers.
constexpr PortKind R = PortKind::Remote;
constexpr PortKind D = PortKind::Device;

TEST_F(CtiFeature, EachOperationWritesItsFeatureInItsWidthAndOrder) {
  cti::CtiImpl& b = OpenCamera("FeatTable");
  using Op = std::function<HRESULT(cti::CtiImpl&)>;
  // Arguments are often wider than the register on purpose. SetBlackLevel(0x10005) must leave 5 in
  // two bytes and SetFan(0x102) must leave 2 in one. SetTecEnable(0x100) counts as on because the
  // whole value is tested, while SetReadoutMode(0x100) looks at the low byte only and gets 0.
  // SetExpoGain expects the high byte first. Index 2 of the sequencer lands 16 bytes on, so its
  // step is 8.
  const struct {
    const char* what;
    Op op;
    HRESULT result;
    std::vector<Want> want;
  } cases[] = {
      {"SetExpoTime", [](cti::CtiImpl& x) { return x.SetExpoTime(5000); }, S_OK, {{R, camreg::kExposure, LE(5000, 4)}}},
      {"SetExpoGain big-endian", [](cti::CtiImpl& x) { return x.SetExpoGain(0x1234); }, S_OK,
       {{R, camreg::kGain, "\x12\x34"}}},
      {"SetBlackLevel 16-bit", [](cti::CtiImpl& x) { return x.SetBlackLevel(0x10005); }, S_OK,
       {{R, camreg::kBlackLevel, LE(5, 2)}}},
      {"SetHeat", [](cti::CtiImpl& x) { return x.SetHeat(2); }, S_OK, {{R, camreg::kHeat, LE(2, 2)}}},
      {"SetFan into a 1-byte register", [](cti::CtiImpl& x) { return x.SetFan(0x102); }, S_OK,
       {{R, camreg::kFan, LE(2, 1)}}},
      {"SetTecEnable whole value", [](cti::CtiImpl& x) { return x.SetTecEnable(0x100); }, S_OK,
       {{R, camreg::kTecEnable, LE(5, 4)}}},
      {"SetTecEnable off value", [](cti::CtiImpl& x) { return x.SetTecEnable(0); }, S_OK,
       {{R, camreg::kTecEnable, LE(4, 4)}}},
      {"SetTecTarget signed", [](cti::CtiImpl& x) { return x.SetTecTarget(-100); }, S_OK,
       {{R, camreg::kTecTarget, LE(0xFFFFFF9C, 4)}}},
      {"SoftwareTrigger", [](cti::CtiImpl& x) { return x.SoftwareTrigger(0x10003); }, S_OK,
       {{R, camreg::kBurstCounter, LE(3, 2)}, {R, camreg::kSoftwareTrigger, LE(1, 4)}}},
      {"SetFrameRate", [](cti::CtiImpl& x) { return x.SetFrameRate(30); }, S_OK, {{R, camreg::kFrameRate, LE(30, 4)}}},
      {"SetSequencerExpoTime at index x SequencerInc",
       [](cti::CtiImpl& x) { return x.SetSequencerExpoTime(2, 777); }, S_OK,
       {{R, camreg::kSequencerExposure + 16, LE(777, 4)}}},
      {"SetReadoutMode ITR", [](cti::CtiImpl& x) { return x.SetReadoutMode(1); }, S_OK,
       {{R, camreg::kReadoutMode, LE(1, 4)}}},
      {"SetReadoutMode low byte 0 is IWR", [](cti::CtiImpl& x) { return x.SetReadoutMode(0x100); }, S_OK,
       {{R, camreg::kReadoutMode, LE(0, 4)}}},
      {"SetBlacklevelAutoadjust", [](cti::CtiImpl& x) { return x.SetBlacklevelAutoadjust(1); }, S_OK,
       {{R, camreg::kBlacklevelAuto, LE(1, 4)}}},
      {"SetCDS is an integer", [](cti::CtiImpl& x) { return x.SetCDS(3); }, S_OK, {{R, camreg::kCds, LE(3, 4)}}},
      {"SetFpncEnable is an integer", [](cti::CtiImpl& x) { return x.SetFpncEnable(2); }, S_OK,
       {{R, camreg::kFpnc, LE(2, 4)}}},
      {"SetLane 8-bit", [](cti::CtiImpl& x) { return x.SetLane(0x104); }, S_OK, {{R, camreg::kLane, LE(4, 4)}}},
      {"SetTecVoltageMax", [](cti::CtiImpl& x) { return x.SetTecVoltageMax(1200); }, S_OK,
       {{R, camreg::kTecVoltage, LE(1200, 4)}}},
      {"UserSetSave", [](cti::CtiImpl& x) { return x.UserSetSave(1); }, S_OK,
       {{R, camreg::kUserSetSelector, LE(1, 4)}, {R, camreg::kUserSetSave, LE(1, 4)}}},
      {"UserSetLoad beyond the sets", [](cti::CtiImpl& x) { return x.UserSetLoad(2); }, E_INVALIDARG, {}},
      {"DeviceReset missing", [](cti::CtiImpl& x) { return x.DeviceReset(); }, E_NOTIMPL, {}},
      {"SetRealtime missing", [](cti::CtiImpl& x) { return x.SetRealtime(1); }, E_NOTIMPL, {}},
      {"SetAePercent missing", [](cti::CtiImpl& x) { return x.SetAePercent(50); }, E_NOTIMPL, {}},
      // Declared by the camera's description, but not features of the camera feature table.
      {"IspSetMatrix not in the feature table",
       [](cti::CtiImpl& x) { const double m[9] = {1}; return x.IspSetMatrix(m); }, E_NOTIMPL, {}},
      {"IspSetGamma not in the feature table",
       [](cti::CtiImpl& x) { std::vector<unsigned short> t(1024); return x.IspSetGamma(t.data(), 10); }, E_NOTIMPL,
       {}},
      {"SetLEDState not in the feature table", [](cti::CtiImpl& x) { return x.SetLEDState(1, 2, 3); }, E_NOTIMPL,
       {}},
      {"delays need a capability bit", [](cti::CtiImpl& x) { return x.SetExposurePostDelay(5); }, E_NOTIMPL, {}},
      {"ResetDefect needs the model bit", [](cti::CtiImpl& x) { return x.ResetDefect(); }, E_NOTIMPL, {}},
      {"SetHwEvent needs the model bit", [](cti::CtiImpl& x) { return x.SetHwEvent(1, 1); }, E_NOTIMPL, {}},
      {"WriteUart not in the feature table",
       [](cti::CtiImpl& x) { const unsigned char d[2] = {1, 2}; return x.WriteUart(d, 2); }, E_NOTIMPL, {}},
      {"ReadUart not in the feature table",
       [](cti::CtiImpl& x) { unsigned char d[2] = {}; return x.ReadUart(d, 2); }, E_NOTIMPL, {}},
  };
  for (const auto& k : cases) {
    // Without this the writes of earlier cases would count against the current one.
    c->ClearCalls();
    EXPECT_EQ(k.op(b), k.result) << k.what;
    ExpectWrites(k.what, c->Writes(), k.want);
  }
  EXPECT_EQ(b.GetOverClockMax(), 3u);  // low byte of the maximum, no device access
  // Two sets means the indexes 0 and 1, which is why UserSetLoad(2) is refused in the table above.
  EXPECT_EQ(b.GetUserSetNumber(), 2);
  EXPECT_EQ(b.GetBinningValues().count, 2u);
  EXPECT_STREQ(b.GetBinningMethods().items[1], "Average");
  const ByteList lanes = b.GetLanes();
  // ASSERT, because the next line reads index 2.
  ASSERT_EQ(lanes.count, 3u);
  EXPECT_EQ(lanes.values[2], 4u);
  // The log was last cleared before the final table case, which expects no write either, so an
  // empty log covers all the getters above.
  EXPECT_TRUE(c->Writes().empty());
}

// Opens three cameras at once, each on an interface of its own, that differ only in class and
// conversion gain entries. After the gain cases the test works on the first camera alone.
TEST_F(CtiFeature, ConversionSharpenDenoiseTemperatureAndReadBack) {
  Start("conv.cti");
  c->AddInterface("IF1", "USB3");
  c->AddInterface("IF2", "USB3");
  // The one spec is changed step by step, and each AddFeatureCamera uses it as it stands at that
  // moment. The order of these assignments and calls therefore decides what each camera offers.
  spec.cls = "ConvHdr";
  AddFeatureCamera("DEV", "IF0");
  spec.cls = "ConvMcg";
  spec.conversionGains = {{"LCG", 0}, {"HCG", 1}, {"MCG", 3}};
  AddFeatureCamera("MCG", "IF1");
  spec.cls = "ConvNone";
  spec.conversionGains = {};
  AddFeatureCamera("NONE", "IF2");
  Listed();
  h = Open(u"^0^DEV");
  ICam* mcg = Open(u"^0^MCG");
  ICam* none = Open(u"^0^NONE");
  ASSERT_TRUE(h && mcg && none);
  // The mode picks an entry by name and the entry's own value is written, not the mode. Mode 2
  // writes 2 on the first camera but 3 on the second, whose MCG entry has the value 3. A camera
  // with no entries answers E_NOTIMPL.
  const struct {
    ICam* cam;
    int mode;
    HRESULT result;
    std::vector<Want> want;
  } gains[] = {
      {h, 2, S_OK, {{R, camreg::kConversionGain, LE(2, 4)}}},       // "HDR"
      {mcg, 2, S_OK, {{R, camreg::kConversionGain, LE(3, 4)}}},     // "MCG"
      {h, 0x101, S_OK, {{R, camreg::kConversionGain, LE(1, 4)}}},   // low byte: "HCG"
      {mcg, 0, S_OK, {{R, camreg::kConversionGain, LE(0, 4)}}},     // "LCG"
      {none, 1, E_NOTIMPL, {}},
  };
  for (const auto& g : gains) {
    c->ClearCalls();
    EXPECT_EQ(Backend(g.cam).SetConversionGain(g.mode), g.result) << g.mode;
    ExpectWrites("conversion gain " + std::to_string(g.mode), c->Writes(), g.want);
  }

  cti::CtiImpl& b = Backend(h);
  // Readings of -2730 and below are refused, and -2729 is the first one accepted.
  const struct {
    int32_t device;
    HRESULT result;
    short out;
  } temps[] = {{-2730, E_FAIL, 77}, {-3000, E_FAIL, 77}, {-2729, S_OK, -2729}, {215, S_OK, 215}};
  for (const auto& t : temps) {
    Put32("DEV", camreg::kTemperature, uint32_t(t.device));
    // 77 is a marker: a refused reading must leave the caller's variable as it was.
    short out = 77;
    EXPECT_EQ(b.GetTemperature(&out), t.result) << t.device;
    EXPECT_EQ(out, t.out) << t.device;
  }

  // The host's range is scaled to the feature's maximum: 250 * 100 / 500 = 50 for sharpen and 30 *
  // 50 / 100 = 15 for denoise. Denoise writes its level before it switches on. 0x100 has a low
  // byte of 0, so it only switches off and leaves the level alone.
  const struct {
    const char* what;
    std::function<HRESULT()> op;
    std::vector<Want> want;
  } scaled[] = {
      {"sharpen 250 of 500 with maximum 100", [&] { return b.SetSharpen(250); }, {{R, camreg::kSharpen, LE(50, 4)}}},
      {"sharpen 500", [&] { return b.SetSharpen(500); }, {{R, camreg::kSharpen, LE(100, 4)}}},
      {"denoise 0 only switches off", [&] { return b.SetDenoise(0x100); }, {{R, camreg::kDenoiseEnable, LE(0, 4)}}},
      {"denoise 30 of 100 with maximum 50", [&] { return b.SetDenoise(30); },
       {{R, camreg::kDenoiseLevel, LE(15, 4)}, {R, camreg::kDenoiseEnable, LE(1, 4)}}},
  };
  for (const auto& s : scaled) {
    c->ClearCalls();
    EXPECT_EQ(s.op(), S_OK) << s.what;
    ExpectWrites(s.what, c->Writes(), s.want);
  }

  // A device that rounds the exposure it is given reports what it really uses.
  c->SetReadBack(R, "DEV", camreg::kActualExposure, 3);
  EXPECT_EQ(b.GetActualExposureTime(20000), 20003u);
  // If the write fails there is nothing to read back, and the requested exposure is returned
  // unchanged.
  c->SetFailure("GCWritePort", -1010);
  EXPECT_EQ(b.GetActualExposureTime(20000), 20000u);
  // Cleared so that the errors expected below come from the release and not from a failing port.
  c->SetFailure("GCWritePort", 0);

  // After Release nothing reaches the device; the answers that need none still come.
  b.release();
  uint32_t up = 0;
  EXPECT_EQ(b.GetUptime(&up), E_UNEXPECTED);
  EXPECT_EQ(b.GetOverClockMax(), 0u);
  EXPECT_EQ(b.SetExpoTime(1), E_UNEXPECTED);
  EXPECT_EQ(b.GetNamedValue("revision", nullptr, 0), S_OK);
  char text[64] = {};
  EXPECT_EQ(b.GetNamedValue("vendor", text, sizeof text), S_OK);
  // Unlike the vendor name, the transport type is not available once the camera is released.
  EXPECT_EQ(b.GetNamedValue("tltype", text, sizeof text), E_UNEXPECTED);
  EXPECT_EQ(b.OpenCam(nullptr, nullptr), E_UNEXPECTED);
  // Three devices were opened; the release closed the first, and the other two cameras are still
  // open.
  EXPECT_EQ(c->OpenDevices(), 2);
}

TEST_F(CtiFeature, BinningIsWrittenOnlyWhenTheDescriptionOffersAChoice) {
  Start("bin.cti");
  c->AddInterface("IF1", "USB3");
  spec.cls = "BinTwo";
  AddFeatureCamera("DEV", "IF0");
  spec.cls = "BinOne";
  // A single entry leaves nothing to choose, unlike the spec's default list used for the first
  // camera.
  spec.binnings = {{"1x1", 1}};
  AddFeatureCamera("ONE", "IF1");
  // A marker value placed before the open, so that a binning write during the link set-up would
  // show as a change.
  Put32("ONE", camreg::kBinning, 0x55);
  Listed();
  ICam* two = Open(u"^0^DEV");
  ICam* one = Open(u"^0^ONE");
  ASSERT_TRUE(two && one);
  EXPECT_EQ(Reg32(camreg::kBinning), 1u);  // the link set-up at open selects the first entry

  c->ClearCalls();
  EXPECT_EQ(Nembra_put_Binning(two, "2x2", "Average"), S_OK);
  // The binning register gets the entry's value, 2 for 2x2, and the mode register the index of the
  // method, 1 for Average. The binning goes first.
  ExpectWrites("two entries", c->Writes(), {{R, camreg::kBinning, LE(2, 4)}, {R, camreg::kBinningMode, LE(1, 4)}});

  // One entry: nothing to select. The camera offers no binning choice and the device gets
  // no write, from the host or from the link set-up.
  c->ClearCalls();
  // The result is 1 and not S_OK, although nothing fails.
  EXPECT_EQ(Backend(one).SetBinning(1), 1);
  EXPECT_EQ(Nembra_get_BinningNumber(one), 0);
  EXPECT_EQ(Nembra_put_Binning(one, "1x1", "Skip"), E_NOTIMPL);
  EXPECT_TRUE(c->Writes().empty());
  EXPECT_EQ(Reg32(camreg::kBinning, R, "ONE"), 0x55u);  // nor did the link set-up at open
  // The rest of the link set-up still runs.
  c->ClearCalls();
  // Run again by hand, since the log of the set-up made at open was cleared.
  EXPECT_EQ(Backend(one).ConfigureLink(), S_OK);
  EXPECT_EQ(Reg32(camreg::kWidth, R, "ONE"), spec.width);
  for (const Write& w : c->Writes()) EXPECT_NE(w.address, camreg::kBinning);
}

TEST_F(CtiFeature, GrabberMirrorTapsAndLinkOnAFamilyThreeCoaXPressInterface) {
  LogCapture log;
  // Turns on the read-back whose log line is checked below. The setting is global, so the test
  // switches it off again before it ends.
  g_cfg.ReadFlexIO = true;
  grabber = true;
  spec.tapGeometries = {{"Geometry_1X2_1Y", 0x22000000}};
  // Opening configures the link: payload size, tap configuration and area geometry.
  cti::CtiImpl& b = OpenCamera("FeatGrab", "cxplink_gentl.cti", "CXP");
  EXPECT_EQ(Reg32(0x34, D), 1024u);
  EXPECT_EQ(Reg32(0x2C, D), 7u);  // SelectAreaGeometry 1X2_1Y

  // The camera is written first and the grabber second. In the last case pixel format 2 means 12
  // bits, which together with the geometry 0x22000000 names the tap configuration MEDIUM_4T12,
  // written as 3 to 0x28; the area geometry follows at 0x2C.
  const struct {
    const char* what;
    std::function<HRESULT()> op;
    std::vector<Want> want;
  } cases[] = {
      {"Width mirrored to CLPixelWidth", [&] { return b.WriteIntegralFeature("Width", 100); },
       {{R, camreg::kWidth, LE(100, 4)}, {D, 0x20, LE(100, 4)}}},
      {"Height mirrored to CLPixelHeight", [&] { return b.WriteIntegralFeature("Height", 50); },
       {{R, camreg::kHeight, LE(50, 4)}, {D, 0x24, LE(50, 4)}}},
      {"Exposure has no grabber feature", [&] { return b.SetExpoTime(1000); }, {{R, camreg::kExposure, LE(1000, 4)}}},
      {"12-bit taps", [&] {
         // SetPixelFormat takes no argument: it works from this member, which has to be set first.
         b.pixelFormat = 2;
         return b.SetPixelFormat();
       },
       {{R, camreg::kPixelFormat, LE(2, 4)}, {D, 0x28, LE(3, 4)}, {D, 0x2C, LE(7, 4)}}},
  };
  for (const auto& k : cases) {
    c->ClearCalls();
    EXPECT_EQ(k.op(), S_OK) << k.what;
    ExpectWrites(k.what, c->Writes(), k.want);
  }
  EXPECT_TRUE(log.Has("put_integral: Width, write = 100, read = 100"));
  EXPECT_FALSE(log.Has("put_integral: ExposureTime"));

  // A failed grabber write fails the operation although the camera took the value.
  c->SetWriteFailure(D, "DEV", -1010);
  c->ClearCalls();
  // Status -1010 is translated to the Win32 error 31, that is 0x8007001F.
  EXPECT_EQ(b.WriteIntegralFeature("Width", 120), HRESULT_FROM_WIN32(31));
  EXPECT_EQ(Reg32(camreg::kWidth), 120u);
  // The camera's value is not rolled back, so the two sides differ after a failure: 120 on the
  // camera, 100 on the grabber.
  EXPECT_EQ(Reg32(0x20, D), 100u);
  // The log holds successful writes only; the refused grabber write does not appear.
  ExpectWrites("failed mirror", c->Writes(), {{R, camreg::kWidth, LE(120, 4)}});
  c->SetWriteFailure(D, "DEV", 0);
  g_cfg.ReadFlexIO = false;

  // The stream of a CoaXPress camera starts and ends with the camera's commands.
  c->ClearCalls();
  ASSERT_EQ(Nembra_StartPullModeWithCallback(h, [](unsigned, void*) {}, nullptr), S_OK);
  EXPECT_EQ(Reg32(camreg::kAcqStart), 1u);
  EXPECT_TRUE(c->Streaming("DEV"));
  EXPECT_EQ(Nembra_Stop(h), S_OK);
  EXPECT_EQ(Reg32(camreg::kAcqStop), 1u);
}

// The area geometry is derived from the tap geometry entry's name. If the name cannot be split, or
// the register matches no entry, the operation must fail before anything reaches the grabber.
TEST_F(CtiFeature, TapGeometryWithoutAnAreaPartIsRefusedWithoutAWrite) {
  grabber = true;
  // The first name lacks the underscores that separate its parts, and the second is well formed.
  // The register value decides which of them is looked at.
  spec.tapGeometries = {{"Geometry1X2", 0x22000000}, {"Geometry_1X_1Y", 0x11000000}};
  cti::CtiImpl& b = OpenCamera("FeatBadTap", "cxplink_gentl.cti", "CL");
  EXPECT_EQ(Reg32(0x30, D), 1u);  // CLCameraType AreaScan on a CameraLink interface
  Put32("DEV", camreg::kTapGeometry, 0x22000000);
  c->ClearCalls();
  EXPECT_EQ(b.SetPixelFormat(), E_INVALIDARG);
  // Only grabber writes are ruled out; the camera may have been written before the refusal.
  for (const Write& w : c->Writes()) EXPECT_NE(int(w.kind), int(D)) << w.address;
  Put32("DEV", camreg::kTapGeometry, 0x33000000);  // names no entry
  c->ClearCalls();
  EXPECT_EQ(b.SetPixelFormat(), E_INVALIDARG);
  for (const Write& w : c->Writes()) EXPECT_NE(int(w.kind), int(D)) << w.address;
}

TEST(CtiNames, PixelFormatEntriesAndTapConfigurations) {
  // The pattern picks the prefix for the ordinary formats: 0 is BayerGB, 1 BayerRG, 2 BayerBG, 3
  // BayerGR and 4 Mono. The HDR names carry no prefix, whatever the pattern. A null name stands
  // for a pair without a feature entry.
  const struct {
    uint8_t code, pattern;
    const char* name;
  } formats[] = {
      {2, 2, "BayerBG12"}, {19, 4, "Mono10Packed"}, {3, 1, "BayerRG14"}, {0, 0, "BayerGB8"},
      {12, 3, "BayerGR12Packed"}, {4, 4, "Mono16"}, {16, 1, "HDR11HL"}, {18, 4, "HDR14HL"},
      {5, 1, nullptr}, {13, 4, nullptr}, {20, 1, nullptr},
  };
  for (const auto& f : formats) {
    const char* got = cti::GetPixelFormatFeatureName(f.code, f.pattern);
    if (f.name)
      EXPECT_STREQ(got, f.name) << int(f.code);
    else
      EXPECT_EQ(got, nullptr) << int(f.code);
  }
  // The name carries the tap count and the bit depth, so MEDIUM_4T12 is four taps of 12 bits. Both
  // arguments are needed to find it.
  const struct {
    uint32_t geometry;
    unsigned bits;
    const char* name;
  } taps[] = {
      {0x18000000, 8, "FULL_8T8"},  {0x1A000000, 8, "DECA_10T8"},   {0x13000000, 8, "BASE_3T8"},
      {0x14000000, 10, "MEDIUM_4T10"}, {0x22000000, 12, "MEDIUM_4T12"}, {0x12000000, 12, "BASE_2T12"},
  };
  for (const auto& t : taps) EXPECT_EQ(cti::TapConfigurationName(t.geometry, t.bits), t.name) << t.name;
  // A code can have a bit depth without having a name: 13 gives 11 bits here, yet the table above
  // finds no name for it with pattern 4.
  EXPECT_EQ(cti::PixelFormatBitDepth(13), 11u);
  EXPECT_EQ(cti::PixelFormatBitDepth(17), 16u);
  EXPECT_EQ(cti::PixelFormatBitDepth(11), 8u);
}

// A description without OffsetX, OffsetY, Width and Height aligns nothing: increment 1 and
// minimum 0 for each.
TEST_F(CtiFeature, RegionsOfADescriptionWithoutRegionFeaturesAreTakenAsGiven) {
  spec.cls = "FeatBare";
  spec.width = 1000;
  spec.height = 600;
  Start("bare.cti");
  // Uses the plain builder's description instead of AddFeatureCamera, because that one would bring
  // the region features along.
  AddCamera(c, "IF0", "DEV", spec, CameraBuilder(spec).Xml());
  Listed();
  h = Open(u"^0^DEV");
  ASSERT_NE(h, nullptr);
  cti::CtiImpl& b = Backend(h);
  const struct {
    // A region is given by its edges, x0, y0, x1, y1, and not by its size. All zeros stands for
    // the whole frame.
    RealRoi in, out;
  } adjust[] = {
      {{5, 3, 101, 50}, {5, 3, 101, 50}},
      {{1, 1, 2, 2}, {1, 1, 2, 2}},
      {{0, 0, 0, 0}, {0, 0, 1000, 600}},
  };
  for (const auto& a : adjust) EXPECT_EQ(b.AdjustRoi(a.in), a.out) << a.in.x0 << "," << a.in.x1;
}

TEST_F(CtiFeature, RegionsAreAlignedAndWrittenSingleOrAsAGrid) {
  spec.width = 1000;
  spec.height = 600;
  cti::CtiImpl& b = OpenCamera("FeatRoi");
  // OffsetX steps 8, OffsetY steps 1, Width at least 16, Height at least 0.
  const struct {
    // The edges move outwards to multiples of 8: 5 to 101 becomes 0 to 104. 960 to 968 is only 8
    // wide, below the minimum of 16, so the left edge moves back to 952. Rows step by 1 and stay
    // as they are.
    RealRoi in, out;
  } adjust[] = {
      {{5, 0, 101, 50}, {0, 0, 104, 50}},
      {{10, 0, 20, 100}, {8, 0, 24, 100}},
      {{960, 0, 968, 100}, {952, 0, 968, 100}},
      {{0, 0, 0, 0}, {0, 0, 1000, 600}},
  };
  for (const auto& a : adjust) EXPECT_EQ(b.AdjustRoi(a.in), a.out) << a.in.x0 << "," << a.in.x1;

  c->ClearCalls();
  EXPECT_EQ(b.WriteRoi(RealRoi{0, 0, 0, 0}), S_OK);
  ExpectWrites("whole frame", c->Writes(),
               {{R, camreg::kOffsetX, LE(0, 4)}, {R, camreg::kOffsetY, LE(0, 4)}, {R, camreg::kWidth, LE(1000, 4)},
                {R, camreg::kHeight, LE(600, 4)}, {R, camreg::kRoiEnable, LE(1, 4)}});

  // Two regions side by side that share their rows, which makes a grid of two columns and one row.
  const unsigned x[] = {0, 200}, y[] = {0, 0}, w[] = {100, 100}, hh[] = {100, 100};
  // This only stores the regions. The log is cleared afterwards, and the registers are written
  // when the stream starts.
  ASSERT_EQ(Nembra_put_RoiN(h, x, y, w, hh, 2), S_OK);
  c->ClearCalls();
  ASSERT_EQ(Nembra_StartPullModeWithCallback(h, [](unsigned, void*) {}, nullptr), S_OK);
  std::vector<Write> roi;
  // Starting the stream writes other registers as well, so only those of the grid are kept, in
  // their original order.
  for (const Write& wr : c->Writes())
    if (wr.address == camreg::kHMultiNumber || wr.address == camreg::kVMultiNumber ||
        (wr.address >= camreg::kHMultiOffset && wr.address < 0x900))
      roi.push_back(wr);
  // The counts are 8 bytes wide and the entries 4, with 64 bytes from one column to the next. The
  // host's y counts from the bottom of the image: 600 - 0 - 100 = 500 is the row offset. Both
  // regions have the same rows, so one row entry serves them.
  ExpectWrites("grid", roi,
               {{R, camreg::kHMultiNumber, LE(2, 8)},
                {R, camreg::kVMultiNumber, LE(1, 8)},
                {R, camreg::kHMultiOffset, LE(0, 4)},
                {R, camreg::kHMultiWidth, LE(100, 4)},
                {R, camreg::kHMultiOffset + 64, LE(200, 4)},
                {R, camreg::kHMultiWidth + 64, LE(100, 4)},
                {R, camreg::kVMultiOffset, LE(500, 4)},  // rows from the sensor's first row
                {R, camreg::kVMultiHeight, LE(100, 4)}});
  EXPECT_EQ(Nembra_Stop(h), S_OK);
}

TEST_F(CtiFeature, EepromFlashAndIoRanges) {
  cti::CtiImpl& b = OpenCamera("FeatMem");
  c->SetMemory(R, "DEV", camreg::kEepromAddress + 72, "0123456789abcdef");
  uint8_t buf[32] = {};
  // The end must stay below the size of 256: 239 + 16 = 255 passes, 240 + 16 = 256 does not. 16 +
  // 0xFFFFFFF8 would wrap to 8 in 32 bits and look valid. A good read returns the number of bytes,
  // not S_OK.
  const struct {
    unsigned address, length;
    HRESULT result;
  } eeprom[] = {
      {72, 16, 16},
      {240, 16, E_INVALIDARG},  // ends exactly at the end
      {239, 16, 16},
      {256, 1, E_INVALIDARG},
      {16, 0xFFFFFFF8u, E_INVALIDARG},  // would wrap in 32 bits
  };
  for (const auto& e : eeprom) {
    c->ClearCalls();
    EXPECT_EQ(b.ReadEEPROM(e.address, buf, e.length), e.result) << e.address << "+" << e.length;
  }
  // Read again because the case at address 239 has overwritten the buffer since.
  EXPECT_EQ(b.ReadEEPROM(72, buf, 16), 16);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 16), "0123456789abcdef");
  c->ClearCalls();
  EXPECT_EQ(b.WriteEEPROM(16, "abcd", 4), S_OK);
  ExpectWrites("eeprom write", c->Writes(), {{R, camreg::kEepromAddress + 16, "abcd"}});
  // 16 + 0xFFFFFFF0 is exactly 2 to the power of 32 and would wrap to 0.
  EXPECT_EQ(b.WriteEEPROM(16, "abcd", 0xFFFFFFF0u), E_INVALIDARG);
  // The size is taken from the device at each call, so a change of the register takes effect at
  // once. Size 0 counts as having no EEPROM.
  Put32("DEV", camreg::kEepromSize, 0);
  EXPECT_EQ(b.ReadEEPROM(0, buf, 1), E_NOTIMPL);
  EXPECT_EQ(b.GetEEPROMLength(), 0);

  // Zone "User" (selector value 2): size at offset 8, base at offset 8 of their registers.
  Put32("DEV", camreg::kFlashZoneSize + 8, 0x1000);
  Put32("DEV", camreg::kFlashZoneAddress + 8, camreg::kFlashBase);
  c->SetMemory(R, "DEV", camreg::kFlashBase + 0x10, "flash");
  Put32("DEV", camreg::kFlashStatus, 1);
  // The command word holds the zone in its top byte and the action in the low bits.
  const unsigned user = 2u << 24;
  char fb[8] = {};
  // A result is either an error or the number asked for, such as the zone size or the count of
  // bytes read. The zone is 0x1000 bytes long, so reading 5 bytes from 0xFFE would end at 0x1003
  // and is refused. Zone 9 does not exist. Action 3 reports E_PENDING while the status register
  // reads 1.
  const struct {
    unsigned word, address, length;
    void* buffer;
    HRESULT result;
  } flash[] = {
      {user | 0, 0, 0, nullptr, 0x1000},
      {user | 1, 0, 0, nullptr, 65536},
      {user | 2, 0, 0, nullptr, 1024},
      {user | 3, 0, 0, nullptr, E_PENDING},
      {user | 4, 0x10, 5, fb, 5},
      {user | 4, 0x10, 5, nullptr, E_INVALIDARG},
      {user | 4, 0xFFE, 5, fb, E_INVALIDARG},
      {user | 6, 0, 4096, nullptr, E_INVALIDARG},  // not a multiple of the erase block
      {user | 84, 0, 0, nullptr, 3000},
      {user | 7, 0, 0, nullptr, E_INVALIDARG},
      {(9u << 24) | 0, 0, 0, nullptr, E_INVALIDARG},
  };
  for (const auto& f : flash)
    EXPECT_EQ(b.RwcFlash(f.word, f.address, f.length, f.buffer), f.result) << std::hex << f.word;
  // Also shows that the refused read at 0xFFE, which was given the same buffer, left it alone.
  EXPECT_EQ(std::string(fb, 5), "flash");
  Put32("DEV", camreg::kFlashStatus, 0);
  EXPECT_EQ(b.RwcFlash(user | 3, 0, 0, nullptr), S_OK);

  // I/O lines: per line at line x IOInc, device-wide at offset 0, line 4's trigger delay.
  Put32("DEV", camreg::kGpioDir + 8, 1);
  // -1 cannot be mistaken for the 1 expected from the register.
  int out = -1;
  EXPECT_EQ(b.IoControl(2, 3, 0, &out), S_OK);
  EXPECT_EQ(out, 1);
  const struct {
    unsigned line, type;
    int value;
    HRESULT result;
    std::vector<Want> want;
  } io[] = {
      {2, 4, 1, S_OK, {{R, camreg::kGpioDir + 8, LE(1, 4)}}},
      {2, 18, 7, S_OK, {{R, camreg::kBurstCounter, LE(7, 2)}}},
      {4, 16, 99, S_OK, {{R, camreg::kSwTriggerDelay, LE(99, 4)}}},
      {1, 16, 98, S_OK, {{R, camreg::kTriggerDelay + 4, LE(98, 4)}}},
      {0, 2, 0, E_INVALIDARG, {}},
      {0, 23, 0, E_INVALIDARG, {}},
      {0, 26, 0, E_NOTIMPL, {}},  // PWMFreq: not in this description
  };
  for (const auto& k : io) {
    c->ClearCalls();
    EXPECT_EQ(b.IoControl(k.line, k.type, k.value, nullptr), k.result) << k.type;
    ExpectWrites("io " + std::to_string(k.type), c->Writes(), k.want);
  }
  // The missing feature is reported ahead of the null pointer; the next check, on a feature that
  // exists, gets E_POINTER for the same null.
  EXPECT_EQ(b.IoControl(0, 1, 0, nullptr), E_NOTIMPL);  // SupportedMode absent
  EXPECT_EQ(b.IoControl(0, 3, 0, nullptr), E_POINTER);
}

// Real descriptions point features at constants and at nodes this reader does not know (a
// formula, a locked flag). Such features have no register: a host's operations write none of
// them, and nothing reaches address 0. A constant reads as its value; a Boolean's on and off
// values keep their width.
TEST_F(CtiFeature, FeaturesWithoutARegisterAreNeverWritten) {
  using genicam::sim::DescriptionBuilder;
  spec.cls = "FeatConstants";
  Start("constants.cti");
  DescriptionBuilder d = CameraBuilder(spec);
  // Covers the ways a feature can end without a register: a link to a constant, a link to a node
  // that is not defined, a link to a formula, a chain of two links to a constant, and a value
  // given directly. LowNoise is the contrast, with a real register of 8 bytes.
  d.Element("Boolean", "TriggerMode", {{"pValue", "TriggerModeConst"}})
      .Element("Integer", "TriggerModeConst", {{"Value", "0"}})
      .Element("Boolean", "SoftwareTriggerAlwaysEnable", {{"pValue", "ParamsLocked"}})
      .Element("Integer", "ExposureTime", {{"pValue", "ExposureCalc"}, {"Min", "10"}, {"Max", "100000"}})
      .Raw("<IntSwissKnife Name=\"ExposureCalc\"><Formula>1</Formula></IntSwissKnife>")
      .Element("Boolean", "TECEnable", {{"pValue", "TecChain"}})
      .Element("Integer", "TecChain", {{"pValue", "TecConst"}})
      .Element("Integer", "TecConst", {{"Value", "1"}})
      .Element("Integer", "MaxFrameRate", {{"Value", "30"}})
      .Boolean("LowNoise", camreg::kLowNoise, {{"Length", "8"}, {"OnValue", "321"}, {"OffValue", "0x100000000"}});
  AddCamera(c, "IF0", "DEV", spec, d.Xml());
  Listed();
  h = Open(u"^0^DEV");
  ASSERT_NE(h, nullptr);
  c->ClearCalls();
  ASSERT_EQ(Nembra_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
  EXPECT_EQ(Nembra_Stop(h), S_OK);
  // The results of these two host calls are not checked; what matters is the log below.
  Nembra_put_ExpoTime(h, 5000);
  Nembra_put_Option(h, 0x08, 1);  // cooler on
  EXPECT_EQ(Backend(h).WriteBoolFeature("TriggerMode", true), E_NOTIMPL);
  EXPECT_EQ(Backend(h).WriteIntegralFeature("ExposureTime", 5000), E_NOTIMPL);
  EXPECT_EQ(Backend(h).GetMaxFrameRate(), 30);
  // Address 0 is where a write would land if a missing register were taken for a default one.
  for (const Write& w : c->Writes()) EXPECT_NE(w.address, 0u) << w.bytes.size() << " bytes";

  c->ClearCalls();
  EXPECT_EQ(Backend(h).SetLowNoise(1), S_OK);
  EXPECT_EQ(Backend(h).WriteBoolFeature("LowNoise", true), S_OK);
  EXPECT_EQ(Backend(h).WriteBoolFeature("LowNoise", false), S_OK);
  const std::vector<Write> w = c->Writes();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1].address, camreg::kLowNoise);
  EXPECT_EQ(w[1].bytes, LE(321, 8));
  // The off value needs 33 bits. Cut to 32 it would be written as 0, and the 321 of the on value
  // would not fit into one byte.
  EXPECT_EQ(w[2].bytes, LE(0x100000000ull, 8));
}

// The report an open writes with the log on names the description's lanes, or none when it
// has no Lane feature (an empty lane list is copied from nowhere).
TEST_F(CtiFeature, TheOpenReportNamesTheLanesOrNone) {
  // Has to exist before the cameras are opened, since the report is written during the open.
  LogCapture log;
  Start("lanes.cti");
  // Copied before spec gets its own class, so the two cameras differ in class and get separate
  // records.
  CameraSpec plain = spec;
  plain.cls = "FeatNoLane";
  AddCamera(c, "IF0", "PLAIN", plain);
  spec.cls = "FeatLanes";
  AddFeatureCamera("LANES");
  Listed();
  const std::pair<std::u16string, const char*> cases[] = {{u"^0^PLAIN", "log: lane, na"},
                                                          {u"^0^LANES", "log: lane, 1,2,4, def = 3"}};
  for (const auto& [id, line] : cases) {
    ICam* cam = Open(id);
    ASSERT_NE(cam, nullptr) << line;
    EXPECT_TRUE(log.Has(line)) << line;
    // Both cameras sit on the same interface, and an open camera holds it, so the first must be
    // closed before the second can open.
    Close(cam);
  }
}

TEST_F(CtiFeature, NamedValuesAreBoundedByTheCallersBuffer) {
  spec.deviceId = std::string(40, 'S');  // longer than the serial number field
  cti::CtiImpl& b = OpenCamera("FeatNamed", "cameralink_gentl.cti", "CL");
  c->SetMemory(R, "DEV", camreg::kProductionDate, std::string("20261214") + '\0');
  char sn[64] = {};
  EXPECT_EQ(b.CopySerialNumber(sn), S_OK);
  // The field has room for 32 characters with the terminator, so 31 of the 40 remain.
  EXPECT_EQ(std::string(sn), std::string(31, 'S'));

  char text[64] = {};
  EXPECT_EQ(b.GetNamedValue("vendor", text, sizeof text), S_OK);
  EXPECT_STREQ(text, "Magewell");
  EXPECT_EQ(b.GetNamedValue("tltype", text, sizeof text), S_OK);
  EXPECT_STREQ(text, "CL");
  // The error is the one for more data available: a value that does not fit is refused, not cut as
  // the serial number is.
  EXPECT_EQ(b.GetNamedValue("vendor", text, 8), HRESULT(0x800700EA));  // 9 bytes with the terminator
  EXPECT_EQ(b.GetNamedValue("ctipath", nullptr, 0), 1);
  char16_t wide[256] = {};
  // This value is UTF-16, but the size is still given in bytes: 512 for 256 characters.
  EXPECT_EQ(b.GetNamedValue("ctipath", wide, sizeof wide), S_OK);
  EXPECT_EQ(std::u16string(wide), path.u16string());
  EXPECT_EQ(b.GetNamedValue("hwversion", text, sizeof text), S_OK);
  // Names are compared with their case, for reading as well as for writing.
  EXPECT_EQ(b.GetNamedValue("Vendor", text, sizeof text), E_NOTIMPL);
  EXPECT_EQ(b.GetNamedValue("serial", text, sizeof text), E_NOTIMPL);
  EXPECT_EQ(b.SetNamedValue("name", "Left", 4), S_OK);
  // The length passed was 4, without the terminator, yet a zero byte follows the text on the
  // device. The expected string needs its explicit length of 5 to keep that byte.
  EXPECT_EQ(c->Memory(R, "DEV", kUserAddr, 5), std::string("Left\0", 5));
  EXPECT_EQ(b.SetNamedValue("Name", "Left", 4), E_NOTIMPL);
}

}  // namespace
