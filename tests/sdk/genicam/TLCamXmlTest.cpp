// The device model a camera description yields, its feature mask, lanes, user sets and
// flash zones.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "sdk/genicam/TLCamXml.h"
#include "tests/sdk/genicam/CameraDescription.h"
#include "tests/sdk/genicam/GenicamTestUtil.h"

namespace {

using namespace genicam;
using namespace gtest_genicam;
using genicam::sim::DescriptionBuilder;
using genicam::sim::Entries;

// Gives each test one simulated register memory and a short way to a parsed model. A TLCamXml
// needs both halves: the XML says where a value lies and the port supplies the bytes found there.
// Tests that must edit the XML text, or build several models over one memory, fill the port
// themselves and call the constructor directly.
class CamXml : public ::testing::Test {
 protected:
  // The registers are filled before the model is built, because the constructor already reads the
  // camera through the port and settles status() from what it finds. The add callback runs on the
  // finished base description, so a test can append nodes before the XML text is made.
  std::unique_ptr<TLCamXml> Make(const CameraSpec& s, const std::function<void(DescriptionBuilder&)>& add = {}) {
    for (const auto& [addr, bytes] : CameraMemory(s)) port.Put(addr, bytes);
    DescriptionBuilder b = CameraBuilder(s);
    if (add) add(b);
    return std::make_unique<TLCamXml>(b.Xml(), port.Reader());
  }
  // Bytes stay here for the whole test. Building another camera overwrites only the addresses its
  // own CameraMemory names.
  MemPort port;
};

// The flag word is shifted down instead of a 1 being shifted up: the tests ask for bits as high as
// 57, which an int constant could not reach.
bool Bit(const DeviceModel& m, int bit) { return (m.flag >> bit) & 1; }

TEST_F(CamXml, IdentificationAndRecord) {
  CameraSpec s;
  s.userId = "bench";
  auto x = Make(s, [](DescriptionBuilder& b) {
    // Only the pixel width is given, and the checks below expect the height to follow it: both
    // come out as 2.4. MultiROIInc and FlashZoneInc set two of the strides; the test adds no node
    // for the sequencer and IO strides, which are expected at 16 and 4.
    b.Element("Float", "PhysicalPixelWidth", {{"Value", "2.4"}})
        .Element("Integer", "MultiROIInc", {{"Value", "32"}})
        .Element("Integer", "FlashZoneInc", {{"Value", "8"}});
  });
  ASSERT_EQ(x->status(), S_OK);
  EXPECT_EQ(x->clsName, "TestCls");
  EXPECT_EQ(x->modelName, "Test Model");
  EXPECT_EQ(x->fpgaVersion, "0.1.12345678");
  EXPECT_EQ(x->deviceId, "SER0001");
  EXPECT_EQ(x->userId, "bench");
  const DeviceModel& m = x->model();
  EXPECT_EQ(std::u16string(m.name), u"Test Model");
  EXPECT_STREQ(m.cls, "TestCls");
  EXPECT_EQ(m.preview, 1u);
  ASSERT_NE(m.restable, nullptr);
  EXPECT_EQ(m.restable[0].width, 1920u);
  EXPECT_EQ(m.restable[0].height, 1080u);
  EXPECT_EQ(m.restable[0].numerator, 1u);
  // The table holds the sensor's full size alone; a zero width marks the entry after it.
  EXPECT_EQ(m.restable[1].width, 0u);
  EXPECT_EQ(m.field, 1);
  EXPECT_EQ(m.maxspeed, 9u);
  EXPECT_EQ(m.defspeed, 9);
  // The step expected when the test adds no AutoExposureStep node; LimitsDefaultsAndFlags adds one
  // with the value 7 and gets 7.
  EXPECT_EQ(m.autoexpostep, 3u);
  EXPECT_FLOAT_EQ(m.xpixsz, 2.4f);
  EXPECT_FLOAT_EQ(m.ypixsz, 2.4f);
  EXPECT_EQ(x->multiRoiStride, 32u);
  EXPECT_EQ(x->sequencerStride, 16u);
  EXPECT_EQ(x->ioStride, 4u);
  EXPECT_EQ(x->flashZoneStride, 8u);
  // Bits 0 and 36 are the pair that SensorTypes ties to a global shutter CMOS sensor, which is why
  // 1 and 2 must be clear. Bits 51 and 52 appear here as clear and set, the reverse of the fully
  // equipped camera in LimitsDefaultsAndFlags.
  for (int bit : {0, 36, 24, 25, 38, 52}) EXPECT_TRUE(Bit(m, bit)) << bit;
  for (int bit : {1, 2, 4, 51}) EXPECT_FALSE(Bit(m, bit)) << bit;
}

TEST_F(CamXml, StatusOfIncompleteCameras) {
  LogCapture log;
  auto rename = [](const char* from, const char* to) {
    // The quotes in the search text keep it from matching inside a longer name. If the name is not
    // in the XML at all, find gives npos and replace throws, so a case cannot pass with an
    // unchanged description.
    return [=](std::string& xml) { xml.replace(xml.find(from), std::strlen(from), to); };
  };
  // A case changes either the spec, before the XML is built, or the finished text. An empty
  // function means that step is skipped. A missing class name is the one case with E_NOTIMPL; the
  // others give E_INVALIDARG.
  const struct {
    const char* what;
    std::function<void(CameraSpec&)> spec;
    std::function<void(std::string&)> text;
    HRESULT status;
  } cases[] = {
      {"empty model name", [](CameraSpec& s) { s.model = ""; }, {}, E_INVALIDARG},
      {"zero width", [](CameraSpec& s) { s.width = 0; }, {}, E_INVALIDARG},
      {"only YUV formats", [](CameraSpec& s) { s.pixelFormats = {{"YUV422_8", 3}}; }, {}, E_INVALIDARG},
      {"no class name", {}, rename("\"ClsName\"", "\"Other\""), E_NOTIMPL},
      {"no model name node", {}, rename("\"DeviceModelName\"", "\"Other\""), E_INVALIDARG},
      {"no sensor type", {}, rename("\"SensorType\"", "\"Other\""), E_INVALIDARG},
      {"no pixel format", {}, rename("\"PixelFormat\"", "\"Other\""), E_INVALIDARG},
  };
  for (const auto& c : cases) {
    CameraSpec s;
    if (c.spec) c.spec(s);
    std::string xml = CameraBuilder(s).Xml();
    if (c.text) c.text(xml);
    // A new port for each case, so no register bytes of the previous camera can stand in for ones
    // this case lacks.
    MemPort p;
    for (const auto& [addr, bytes] : CameraMemory(s)) p.Put(addr, bytes);
    TLCamXml x(xml, p.Reader());
    EXPECT_EQ(x.status(), c.status) << c.what;
  }
  EXPECT_TRUE(log.Has("init: no cls"));
  EXPECT_TRUE(log.Has("initmodel: pixelformat empty"));

  // A failed sensor size read is the status; a failed string read only leaves zero bytes.
  CameraSpec s;
  for (const auto& [addr, bytes] : CameraMemory(s)) port.Put(addr, bytes);
  // The description is passed in as text, so a failing port costs only the register values. The
  // model name is then all zero bytes, which counts as no name, and the status is E_INVALIDARG
  // instead of the port's timeout.
  port.failWith = RPC_E_TIMEOUT;
  TLCamXml failed(CameraBuilder(s).Xml(), port.Reader());
  EXPECT_EQ(failed.status(), E_INVALIDARG);  // the model name could not be read
  // Built with an explicit length, since a literal of zero bytes would compare as an empty string.
  EXPECT_EQ(failed.modelName, std::string(kModelLength, '\0'));
  // General failure has to be switched off first. Now the name is read normally and only the
  // height read fails, so its own error code reaches status().
  port.failWith = S_OK;
  port.failAddr = kHeightAddr;
  port.failAddrWith = RPC_E_TIMEOUT;
  TLCamXml sizeFails(CameraBuilder(s).Xml(), port.Reader());
  EXPECT_EQ(sizeFails.status(), RPC_E_TIMEOUT);
  EXPECT_EQ(sizeFails.modelName, "Test Model");
}

TEST_F(CamXml, PixelFormats) {
  // Each name becomes a format code, in description order: BayerRG8, BayerRG12 and BayerRG12Packed
  // give 0, 2 and 12. A code met twice is listed once, and RGB8 is dropped. BayerXY14 still gives
  // code 3, so an unknown colour order does not exclude a format. The bayer field follows the
  // first format, and mono cameras get 4.
  const struct {
    Entries formats;
    const char* def;
    std::vector<uint8_t> list;
    std::vector<int> bits;
    uint8_t bayer;
    uint8_t defFormat;
  } cases[] = {
      {{{"BayerRG8", 0}, {"BayerRG12", 1}, {"BayerRG12Packed", 2}}, nullptr, {0, 2, 12}, {31, 13, 53}, 1, 0},
      {{{"Mono8", 0}, {"Mono10Packed", 1}}, nullptr, {0, 19}, {4, 31, 57}, 4, 0},
      {{{"BayerGB8", 0}, {"BayerGB8", 1}}, nullptr, {0}, {31}, 0, 0},
      {{{"BayerRG8", 0}, {"BayerRG12", 2}}, "2", {0, 2}, {31, 13}, 1, 2},
      {{{"BayerBG10", 0}, {"BayerGR16", 1}, {"BayerXY14", 2}, {"RGB8", 3}}, nullptr, {1, 4, 3}, {12, 15, 14}, 3, 1},
      {{{"Mono16", 4}, {"Mono12Packed", 2}, {"Mono12Packed", 3}, {"Mono14", 1}}, "4", {4, 12, 3}, {15, 53, 14}, 4, 4},
  };
  for (const auto& c : cases) {
    CameraSpec s;
    s.pixelFormats = c.formats;
    for (const auto& [addr, bytes] : CameraMemory(s)) port.Put(addr, bytes);
    DescriptionBuilder b = CameraBuilder(s);
    // With no default the first listed format is used, as in the BayerBG10 row, where it is code
    // 1. A given default is not a position in the list: "2" with just two formats selects
    // BayerRG12.
    if (c.def) b.Default("PixelFormat", c.def);
    TLCamXml x(b.Xml(), port.Reader());
    ASSERT_EQ(x.status(), S_OK) << c.formats[0].first;
    EXPECT_EQ(x.rawFormats(), c.list) << c.formats[0].first;
    // Only the bits named in the row are checked; a format may set others as well.
    for (int bit : c.bits) EXPECT_TRUE(Bit(x.model(), bit)) << c.formats[0].first << " bit " << bit;
    EXPECT_EQ(x.model().bayer, c.bayer) << c.formats[0].first;
    EXPECT_EQ(x.model().defpixelformat, c.defFormat) << c.formats[0].first;
    EXPECT_FALSE(x.WideFormats());
  }
}

TEST_F(CamXml, SensorTypes) {
  // The node's value picks the entry, and that entry's name decides the bits. With value 0 or 7 an
  // interlaced camera is not recognised as one and gets bit 0 alone, the same result for "Other"
  // as for a position without an entry.
  const struct {
    const char* type;
    const char* value;
    std::vector<int> set, clear;
  } cases[] = {
      {"GlobalShutterCMOS", "1", {0, 36}, {1, 2}},
      {"ProgressiveCCD", "1", {0, 1}, {2, 36}},
      {"InterlacedCCD", "1", {2}, {0, 1, 36}},
      {"InterlacedCCD", "0", {0}, {1, 2, 36}},   // the current entry is "Other"
      {"InterlacedCCD", "7", {0}, {1, 2, 36}},   // no entry at that position
  };
  for (const auto& c : cases) {
    CameraSpec s;
    s.sensorType = c.type;
    for (const auto& [addr, bytes] : CameraMemory(s)) port.Put(addr, bytes);
    std::string xml = CameraBuilder(s).Xml();
    // The replacement hits the first enumeration that closes with the value 1, so this relies on
    // the sensor type's node being that one and on Value being its last child. For rows with value
    // 1 the text stays as it was.
    const std::string from = "<Value>1</Value></Enumeration>";
    xml.replace(xml.find(from), from.size(), std::string("<Value>") + c.value + "</Value></Enumeration>");
    TLCamXml x(xml, port.Reader());
    ASSERT_EQ(x.status(), S_OK);
    for (int b : c.set) EXPECT_TRUE(Bit(x.model(), b)) << c.type << c.value << " " << b;
    for (int b : c.clear) EXPECT_FALSE(Bit(x.model(), b)) << c.type << c.value << " " << b;
  }
}

TEST_F(CamXml, LimitsDefaultsAndFlags) {
  CameraSpec s;
  // Only the base camera's registers are filled. The limits and defaults checked below come from
  // the Min, Max and Default entries of the nodes, not from bytes put at their addresses.
  for (const auto& [addr, bytes] : CameraMemory(s)) port.Put(addr, bytes);
  DescriptionBuilder b = CameraBuilder(s);
  b.Integer("ExposureTime", 0x600, 4, {{"Min", "10"}, {"Max", "1000000"}})
      .Default("ExposureTime", "0")
      .Integer("Gain", 0x604, 2, {{"Min", "100"}, {"Max", "5000"}})
      .Default("Gain", "50")
      .Integer("Heat", 0x608, 4, {{"Max", "3"}})
      .Default("Heat", "2")
      .Integer("Fan", 0x60C, 4, {{"Max", "70000"}})
      .Default("Fan", "1")
      .Boolean("TECEnable", 0x610)
      .Default("TECEnable", "1")
      .Integer("TECTarget", 0x614, 4, {{"Min", "0xFFFFFE0C"}, {"Max", "400"}})
      .Default("TECTarget", "100")
      .Integer("TecVoltage", 0x618, 4, {{"Min", "5"}, {"Max", "140"}})
      .Enumeration("ConversionGain", 0x61C, {{"LCG", 0}, {"HDR", 2}})
      .Default("ConversionGain", "2")
      .Boolean("LowNoise", 0x620)
      .Integer("OffsetY", 0x624)
      .Command("SoftwareTrigger", 0x628, 1)
      .Integer("SensorTemperature", 0x62C)
      .Integer("LightSource", 0x630)
      .Enumeration("IOLine", 0x634, {{"L0", 0}, {"L1", 1}, {"L2", 2}})
      .Integer("HorizontalMultiROINumber", 0x638, 4, {{"Max", "4"}})
      .Integer("VerticalMultiROINumber", 0x63C, 4, {{"Max", "3"}})
      .Integer("AutoExposureStep", 0x640, 4, {{"Value", "7"}})
      .Enumeration("ClConfiguration", 0x644, {{"Base", 0}})
      .Integer("VoltageBias", 0x648, 4, {{"Min", "1"}, {"Max", "9"}})
      .Default("VoltageBias", "4")
      .Enumeration("Lane", 0x64C, {{"One", 0x101}, {"Two", 2}})
      .Enumeration("UserSetSelector", 0x650, {{"Default", 0}, {"U1", 1}, {"U2", 2}})
      .Integer("DenoiseLevel", 0x654, 4, {{"Max", "300"}})
      .Default("DenoiseLevel", "3")
      .Integer("CDS", 0x658)
      .Default("CDS", "2")
      .Boolean("BlacklevelAutoadjust", 0x65C)
      .Default("BlacklevelAutoadjust", "1")
      .Boolean("GlobalReset", 0x660)
      .Integer("FPNCEnable", 0x664);
  TLCamXml x(b.Xml(), port.Reader());
  ASSERT_EQ(x.status(), S_OK);
  const DeviceModel& m = x.model();
  EXPECT_EQ(m.minexpotime, 10u);
  EXPECT_EQ(m.maxexpotime, 1000000u);
  // A default of 0 gives 10000 and not the minimum of 10.
  EXPECT_EQ(m.defexpotime, 10000u);
  EXPECT_EQ(m.mingain, 100);
  EXPECT_EQ(m.maxgain, 5000);
  // The default of 50 lies below the minimum of 100 and is raised to it.
  EXPECT_EQ(m.defgain, 100);
  EXPECT_EQ(m.maxheat, 3);
  EXPECT_EQ(m.defheat, 2);
  // 70000 does not fit in 16 bits, so this also checks that the fan limit is not cut.
  EXPECT_EQ(m.maxfanspeed, 70000u);
  EXPECT_EQ(m.deffanspeed, 1);
  EXPECT_EQ(m.deftec, 1);
  // 0xFFFFFE0C is read as a signed 32-bit number: it is 500 below 2^32, hence -500.
  EXPECT_EQ(m.mintectarget, -500);
  EXPECT_EQ(m.maxtectarget, 400);
  EXPECT_EQ(m.deftectarget, 100);
  EXPECT_EQ(m.deftecvoltagemax, 140);
  // Both limits share one word, the maximum in the high half and the minimum in the low half: 140
  // * 65536 + 5 = 9175045.
  EXPECT_EQ(m.tecvoltagerange, 140u * 65536 + 5);
  EXPECT_EQ(m.defcg, 2);
  // The number of IOLine entries.
  EXPECT_EQ(m.ioctrol, 3u);
  // Horizontal times vertical regions, 4 * 3.
  EXPECT_EQ(m.roin, 12);
  EXPECT_EQ(m.autoexpostep, 7u);
  EXPECT_EQ(m.minvoltagebias, 1);
  EXPECT_EQ(m.maxvoltagebias, 9);
  EXPECT_EQ(m.voltagebiasdef, 4);
  // The test sets no default for Lane, and the result is not simply the first entry, whose low
  // byte is 1.
  EXPECT_EQ(m.deflane, 2);
  EXPECT_EQ(m.defdenoise, 3);
  // The field is one byte wide, so 300 is stored as 300 - 256 = 44.
  EXPECT_EQ(m.maxdenoise, uint8_t(300));
  EXPECT_EQ(m.defCDS, 2);
  EXPECT_EQ(m.defblacklevelauto, 1);
  for (int bit : {3, 7, 10, 16, 17, 19, 20, 26, 35, 39, 40, 43, 51}) EXPECT_TRUE(Bit(m, bit)) << bit;
  EXPECT_FALSE(Bit(m, 52));
  // The camera without these nodes, further down, has a mask of 0, so all five bits come from
  // nodes added above. One of them is bit 32, so the mask must be handled as 64 bits.
  EXPECT_EQ(x.FeatureMask(), 0x400u | 0x20u | 0x100000u | 0x100000000ull | 0x8000u);
  std::vector<uint8_t> lanes;
  x.LaneList(lanes);
  // Lanes are kept as bytes: 0x101 becomes 1.
  EXPECT_EQ(lanes, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(x.UserSetCount(), 3u);
  // No TEC: the target and voltage ranges are not taken.
  CameraSpec plain;
  // TECTarget is present but TECEnable is not, so its maximum of 400 must not reach the model.
  TLCamXml y(CameraBuilder(plain).Integer("TECTarget", 0x614, 4, {{"Max", "400"}}).Xml(), port.Reader());
  EXPECT_EQ(y.model().maxtectarget, 0);
  EXPECT_EQ(y.FeatureMask(), 0u);
  // The vector still holds the two lanes of the first camera, which shows that LaneList empties
  // its output even when there is nothing to add.
  y.LaneList(lanes);
  EXPECT_TRUE(lanes.empty());
  EXPECT_EQ(y.UserSetCount(), 0u);
}

TEST_F(CamXml, BinningLists) {
  CameraSpec s;
  for (const auto& [addr, bytes] : CameraMemory(s)) port.Put(addr, bytes);
  {
    TLCamXml x(CameraBuilder(s).Xml(), port.Reader());
    EXPECT_TRUE(x.binning().empty());
    EXPECT_TRUE(x.binningModes().empty());
  }
  {
    // Binning without a BinningMode node still offers one mode, "Skip". With no Binning node, as
    // in the block above, the mode list is empty too.
    TLCamXml x(CameraBuilder(s).Enumeration("Binning", 0x700, {{"1x1", 0}, {"2x2", 1}}).Xml(), port.Reader());
    ASSERT_EQ(x.binning().size(), 2u);
    EXPECT_STREQ(x.binning()[1], "2x2");
    ASSERT_EQ(x.binningModes().size(), 1u);
    EXPECT_STREQ(x.binningModes()[0], "Skip");
  }
  {
    Entries many;
    // More entries than the model keeps. The surplus is cut from the end, so index 63 is still
    // B63.
    for (uint32_t i = 0; i < 70; ++i) many.emplace_back("B" + std::to_string(i), i);
    TLCamXml x(CameraBuilder(s)
                   .Enumeration("Binning", 0x700, many)
                   .Enumeration("BinningMode", 0x704, {{"Sum", 0}, {"Average", 1}})
                   .Xml(),
               port.Reader());
    EXPECT_EQ(x.binning().size(), TLCamXml::kMaxBinningEntries);
    EXPECT_STREQ(x.binning()[63], "B63");
    ASSERT_EQ(x.binningModes().size(), 2u);
    EXPECT_STREQ(x.binningModes()[1], "Average");
  }
}

TEST(FpgaVersion, Reformatting) {
  // Twelve characters are split 2, 2 and 8, and each of the two pairs loses one leading zero: "00"
  // and "01" give "0.1", while "10" and "23" stay whole. Letters pass unchanged. Any other length
  // tested, 11 characters or none, comes back as it was.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"000112345678", "0.1.12345678"}, {"ABCDEFGHIJKL", "AB.CD.EFGHIJKL"}, {"102312345678", "10.23.12345678"},
               {"010212345678", "1.2.12345678"}, {"00011234567", "00011234567"},      {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(FormatFpgaVersion(c.in), c.out) << c.in;
}

TEST_F(CamXml, LongModelNamesAreCutOnACharacterBoundary) {
  CameraSpec s;
  // 126 ASCII characters and then a character outside the basic plane (two UTF-16 units).
  s.model = std::string(126, 'M') + "\xF0\x9F\x93\xB7" + "tail";
  auto x = Make(s);
  ASSERT_EQ(x->status(), S_OK);
  const std::u16string name(x->model().name);
  // The surrogate pair would take units 127 and 128. It is dropped whole and the name ends before
  // it, since half a pair is not valid UTF-16.
  EXPECT_EQ(name, std::u16string(126, u'M'));
  s.model = std::string(200, 'N');
  x = Make(s);
  // Without a pair at the cut, the name fills the limit completely.
  EXPECT_EQ(std::u16string(x->model().name).size(), TLCamXml::kDisplayNameChars);
}

TEST_F(CamXml, FlashZones) {
  LogCapture log;
  CameraSpec s;
  for (const auto& [addr, bytes] : CameraMemory(s)) port.Put(addr, bytes);
  TLCamXml x(CameraBuilder(s)
                 .Enumeration("FlashZoneSelector", 0x800, {{"Sensor", 0}, {"Defect", 1}, {"User", 2}, {"Code", 7}})
                 .Integer("FlashZoneSize", 0x810)
                 .Integer("FlashZoneAddress", 0x840)
                 .Integer("FlashEraseAddress", 0x880)
                 .Integer("FlashEraseSize", 0x884)
                 .Command("FlashErase", 0x888, 0x55)
                 .Xml(),
             port.Reader());
  ASSERT_EQ(x.status(), S_OK);
  // The result is the value of the matching selector entry, not its position: 255 finds "Code",
  // fourth in the list, and gives 7. A known zone whose entry is absent and an unknown zone number
  // both give -1, but the unknown one is logged.
  EXPECT_EQ(x.FlashZone(2), 2);
  EXPECT_EQ(x.FlashZone(255), 7);
  EXPECT_EQ(x.FlashZone(3), -1);  // no "Gold" entry
  EXPECT_EQ(x.FlashZone(4), -1);
  EXPECT_TRUE(log.Has("FlashZone: bad zone, 4"));

  // A zone's register lies at the node's address plus the zone number times the stride, 4 here as
  // no FlashZoneInc is given. For zone 2 that is 0x818.
  port.Put32(0x810 + 2 * 4, 4096);
  // A range may end exactly at the zone's size, 4000 + 96 = 4096, and one byte more is refused. A
  // start at 4096 is refused even with length 0.
  EXPECT_EQ(x.FlashCheckSize(2, 4000, 96, port.Reader()), S_OK);
  EXPECT_EQ(x.FlashCheckSize(2, 4000, 97, port.Reader()), E_INVALIDARG);
  EXPECT_EQ(x.FlashCheckSize(2, 4096, 0, port.Reader()), E_INVALIDARG);
  EXPECT_TRUE(log.Has("FlashCheckSize: invalidarg, size = 4096, addr = 4000, len = 97"));
  // A size with the top bit set is a failure code from the camera, and it is returned as the
  // result instead of being compared.
  port.Put32(0x810 + 2 * 4, 0x80000005u);
  EXPECT_EQ(x.FlashCheckSize(2, 0, 1, port.Reader()), NEMBRA_HR(0x80000005u));

  port.Put32(0x840 + 1 * 4, 0x10000);
  // Clears the record so that the three entries checked next are those of the erase alone.
  port.writes.clear();
  // The erase writes the address, then the size, then the command, which must come last because it
  // starts the work with the other two in place. The address is the zone's base plus the offset,
  // 0x10000 + 0x20 = 0x10020, sent low byte first as 20 00 01 00.
  EXPECT_EQ(x.FlashErase(port.Reader(), port.Writer(), 1, 0x20, 0x400), S_OK);
  ASSERT_EQ(port.writes.size(), 3u);
  EXPECT_EQ(port.writes[0].first, 0x880u);
  EXPECT_EQ(port.writes[0].second, (std::vector<uint8_t>{0x20, 0x00, 0x01, 0x00}));
  EXPECT_EQ(port.writes[1].second, (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x00}));
  EXPECT_EQ(port.writes[2].first, 0x888u);
  EXPECT_EQ(port.writes[2].second, (std::vector<uint8_t>{0x55, 0, 0, 0}));

  // The zone's base can be read here, but there is no node to write the erase address to. The call
  // stops there with E_NOTIMPL and logs the name of the missing node.
  TLCamXml bare(CameraBuilder(s).Integer("FlashZoneAddress", 0x840).Xml(), port.Reader());
  EXPECT_EQ(bare.FlashErase(port.Reader(), port.Writer(), 1, 0, 1), E_NOTIMPL);
  EXPECT_TRUE(log.Has("TLWriteIntegral: notimpl, FlashEraseAddress"));
}

}  // namespace
