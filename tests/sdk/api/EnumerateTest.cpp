// The device list and the open calls over simulated USB cameras: the list is what the host
// sees, and an open reaches the factory of the device's model record with the id and the
// option text the open string carries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/win/Utf.h"
#include "sdk/api/Enumerate.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/usb/ModelTable.h"
#include "tests/sim/SimCam.h"
#include "tests/sim/SimCameraObject.h"
#include "tests/sim/usb/SimUsbCamera.h"

namespace {

namespace fs = std::filesystem;

// Lists and opens simulated USB cameras and checks which id and options reach the factory of the
// model. Models registered by the Model helper use RecordAndMake, which notes the path and three
// config values in a shared log before it builds the camera. Plug attaches a camera to the
// simulated host and returns its id, which tests compare with the list and the log. SetUp
// registers the models, empties the log and installs the host, so each test starts without cameras
// and plugs in its own.
struct Opened {
  std::u16string path;
  bool ae;
  bool temptint;
  uint32_t usbblocksize;
};
std::vector<Opened>& OpenLog() {
  static std::vector<Opened> log;
  return log;
}

// The config is passed on to the camera object, so its values are copied into the log first. The
// path is turned into a string and must not be null.
ICam* RecordAndMake(const char16_t* path, CameraConfig* config, const DeviceModel* model) {
  OpenLog().push_back({path, config->ae, config->temptint, config->usbblocksize});
  return sim::MakeSimCameraObject(model, config);
}

constexpr uint16_t kPidA = 0x5E01, kPidB = 0x5E02, kPidWheel = 0x5E03, kPidLong = 0x5E05;

const DeviceModel* Model(const char* cls, const std::u16string& name, uint16_t pid, uint64_t extra = 0) {
  return sim::SimModelBuilder(cls)
      .Name(name)
      .ProductId(pid)
      .Flags(FLAG_CMOS | FLAG_RAW8 | extra)
      .Maker(&RecordAndMake)
      .Register();
}

std::u16string Text(const char16_t* field) { return std::u16string(field); }

class EnumerateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/enumerate.XXXXXX";
    dir = mkdtemp(tmpl);
    // Names stored by a test go into this temporary registry file, so the next test does not find
    // them.
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", dir / "user.ini"));
    GlobalConfigResetForTest();
    Model("ExpCamA", u"Exp Cam A", kPidA);
    Model("ExpCamB", u"Exp Cam B", kPidB);
    Model("ExpWheel", u"Exp Wheel", kPidWheel, FLAG_FILTERWHEEL);
    OpenLog().clear();
    host.Install();
  }
  void TearDown() override {
    host.Uninstall();
    reg::Registry::ResetSdk();
    GlobalConfigResetForTest();
    fs::remove_all(dir);
  }
  std::u16string Plug(uint16_t pid) {
    auto cam = std::make_shared<sim::SimUsbCamera>(kMakerUsbVendorId, pid, 0x0100);
    cams.push_back(cam);
    host.Add(cam);
    return win::Utf8ToUtf16(host.IdOf(*cam));
  }
  // The list functions take no buffer size, so the vector starts at kMaxDeviceList entries and is
  // then cut to the returned count.
  std::vector<DeviceListEntry> List(unsigned (*fn)(DeviceListEntry*)) {
    std::vector<DeviceListEntry> out(kMaxDeviceList);
    out.resize(fn(out.data()));
    return out;
  }
  // Opens, checks what the factory saw and closes.
  Opened OpenAndClose(const std::u16string& text) {
    ICam* h = Nembra_Open(text.c_str());
    EXPECT_NE(h, nullptr);
    if (h) h->Close();
    // After a failed open this would be the entry of an earlier one, which is why the handle is
    // checked above; an empty log gives a zeroed record.
    return OpenLog().empty() ? Opened{} : OpenLog().back();
  }

  fs::path dir;
  sim::SimUsbHost host;
  std::vector<std::shared_ptr<sim::SimUsbCamera>> cams;
};

TEST_F(EnumerateTest, EqualNamesGetNumberedSuffixes) {
  const std::u16string a1 = Plug(kPidA), b = Plug(kPidB), a2 = Plug(kPidA);
  const auto list = List(&Nembra_EnumV2);
  ASSERT_EQ(list.size(), 3u);
  // Numbers count cameras of equal name in list order and not list positions: the third entry is
  // #2, and a name that occurs once gets no number.
  EXPECT_EQ(Text(list[0].displayname), u"Exp Cam A #1");
  EXPECT_EQ(Text(list[1].displayname), u"Exp Cam B");
  EXPECT_EQ(Text(list[2].displayname), u"Exp Cam A #2");
  EXPECT_EQ(Text(list[0].id), a1);
  EXPECT_EQ(Text(list[2].id), a2);
  EXPECT_EQ(list[1].model, ModelTable::Instance().FindByProductId(kPidB));
  // A null buffer asks for the count alone.
  EXPECT_EQ(Nembra_EnumV2(nullptr), 3u);
  EXPECT_EQ(DllEnumV2(nullptr), 3u);

  // The legacy list points to the legacy part of the same record.
  std::vector<LegacyDeviceListEntry> legacy(kMaxDeviceList);
  ASSERT_EQ(Nembra_Enum(legacy.data()), 3u);
  EXPECT_EQ(Text(legacy[1].displayname), u"Exp Cam B");
  // Addresses are compared, not contents: the legacy entry must point into the table's own slot
  // and not to a copy.
  EXPECT_EQ(legacy[1].model, &ModelTable::Instance().SlotOf(list[1].model)->legacy);
}

TEST_F(EnumerateTest, SuffixedNamesStayWithinTheirField) {
  // 63 characters and the closing zero fill the 64-element field, so " #1" has no room and both
  // entries keep the same plain name.
  const std::u16string longName(63, u'L');
  Model("ExpLong", longName, kPidLong);
  Plug(kPidLong);
  Plug(kPidLong);
  const auto list = List(&Nembra_EnumV2);
  ASSERT_EQ(list.size(), 2u);
  for (const DeviceListEntry& e : list) {
    // The last element is checked before Text is used, because Text reads up to the first zero and
    // would run past an unterminated field.
    EXPECT_EQ(e.displayname[63], 0);
    EXPECT_EQ(Text(e.displayname), longName);  // the suffix did not fit
  }
}

TEST_F(EnumerateTest, CameraListsLeaveAccessoriesOut) {
  Plug(kPidWheel);
  Plug(kPidA);
  EXPECT_EQ(List(&Nembra_EnumV2).size(), 2u);
  // The filter wheel counts in the full list but must be missing from both camera lists.
  for (auto fn : {&DllEnumCamera, &Nembra_EnumWithName}) {
    const auto list = List(fn);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Text(list[0].displayname), u"Exp Cam A");
  }
}

TEST_F(EnumerateTest, UserGivenNamesAreStoredReadAndListed) {
  const std::u16string named = Plug(kPidA);
  Plug(kPidA);
  char name[64] = {};
  EXPECT_EQ(Nembra_get_Name(named.c_str(), name), E_UNEXPECTED);  // no name record yet
  // A leading "!" and an option tail still name the device between them.
  EXPECT_EQ(Nembra_put_Name((u"!" + named + u";x=1").c_str(), "Scope left"), S_OK);
  EXPECT_EQ(Nembra_get_Name(named.c_str(), name), S_OK);
  EXPECT_STREQ(name, "Scope left");
  const auto list = List(&Nembra_EnumWithName);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(Text(list[0].displayname), u"Scope left");
  // No number is added although both cameras are of one model, because the other one is now listed
  // under its own name.
  EXPECT_EQ(Text(list[1].displayname), u"Exp Cam A");  // no name stored: the model's name
  // ...and the name opens the camera.
  const Opened o = OpenAndClose(u"name:Scope left");
  EXPECT_EQ(o.path, named);
  // An unknown name or serial number must open nothing and not fall back to the first camera, as
  // an empty string does.
  EXPECT_EQ(Nembra_Open(u"name:Nobody"), nullptr);
  EXPECT_EQ(Nembra_Open(u"sn:NO-SUCH-SERIAL"), nullptr);
}

TEST_F(EnumerateTest, NameCallsRefuseBadArguments) {
  const std::u16string id = Plug(kPidA);
  // 64 characters need 65 elements with the closing zero, one more than the 64-element buffers
  // used for reading names.
  const std::string name64(64, 'n');
  char buf[64];
  EXPECT_EQ(Nembra_put_Name(nullptr, "x"), E_INVALIDARG);
  EXPECT_EQ(Nembra_put_Name(u"", "x"), E_INVALIDARG);
  EXPECT_EQ(Nembra_put_Name(u"!", "x"), E_INVALIDARG);
  EXPECT_EQ(Nembra_put_Name(id.c_str(), name64.c_str()), E_INVALIDARG);
  // Reading checks its id too.
  EXPECT_EQ(Nembra_get_Name(nullptr, buf), E_INVALIDARG);
  EXPECT_EQ(Nembra_get_Name(u"", buf), E_INVALIDARG);
  // Without the prefix and the option tail nothing is left of this id, so it counts as empty.
  EXPECT_EQ(Nembra_get_Name(u"$;x", buf), E_INVALIDARG);
  EXPECT_EQ(Nembra_get_Name(id.c_str(), nullptr), E_POINTER);
  // The id is well formed but no camera is at that place, so only failure is required and not a
  // particular code.
  EXPECT_LT(Nembra_get_Name(u"\\\\?\\usb#vid_3e7a&pid_5e01#9-9", buf), 0);  // no such device
  EXPECT_EQ(Nembra_set_Name(nullptr, "x"), E_INVALIDARG);
  EXPECT_EQ(Nembra_query_Name(nullptr, buf), E_INVALIDARG);
}

TEST_F(EnumerateTest, OpenStringsGiveIdAndOptionText) {
  const std::u16string first = Plug(kPidA);
  const std::u16string second = Plug(kPidB);
  // Open strings without a prefix take this setting over, so the expected value is read from the
  // settings and not written as a constant.
  const bool defaultTempTint = g_cfg.TempTint.load();
  struct Case {
    std::u16string text;
    std::u16string id;
    bool ae, temptint;
    uint32_t blocks;
  };
  // "$" turns both ae and temptint off, "@" only temptint. Without an id the first camera is
  // opened. The option tail replaces the block size of 100, with or without a prefix.
  const Case cases[] = {
      {u"", first, true, defaultTempTint, 100},
      {u"$", first, false, false, 100},
      {u"@", first, true, false, 100},
      {u"@" + second + u";usbblocksize=50", second, true, false, 50},
      {second + u";usbblocksize=50", second, true, defaultTempTint, 50},
      {u"$" + second, second, false, false, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::Utf16ToUtf8(c.text));
    const Opened o = OpenAndClose(c.text);
    EXPECT_EQ(o.path, c.id);
    EXPECT_EQ(o.ae, c.ae);
    EXPECT_EQ(o.temptint, c.temptint);
    EXPECT_EQ(o.usbblocksize, c.blocks);
  }
  ICam* any = Nembra_Open(nullptr);
  ASSERT_NE(any, nullptr);
  any->Close();
  // By index: within the list only.
  ICam* h = Nembra_OpenByIndex(1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(OpenLog().back().path, second);
  h->Close();
  EXPECT_EQ(Nembra_OpenByIndex(2), nullptr);
}

TEST_F(EnumerateTest, IdsNoBackendOwnsOpenNothing) {
  Plug(kPidA);
  for (const char16_t* text : {u"|card0", u"^0^dev", u"~gige-1", u"ip:127.0.0.9", u";x=1", u"0-0000", u"12-ffff",
                               u"\\\\?\\usb#vid_1111&pid_5e01#1-1", u"not an id"}) {
    SCOPED_TRACE(win::Utf16ToUtf8(text));
    EXPECT_EQ(Nembra_Open(text), nullptr);
  }
  // An empty log shows that these ids were turned away before any factory was called, not that a
  // factory failed.
  EXPECT_TRUE(OpenLog().empty());
}

TEST_F(EnumerateTest, DriverIdsAreListedAndOpened) {
  auto cam = std::make_shared<sim::SimUsbCamera>(kMakerUsbVendorId, kPidB, 0x0100);
  // The listed id is this name without its leading word: "kestrix-3-5e02" becomes "3-5e02", whose
  // last part is the product id in hex.
  host.AddDriver(cam, "kestrix-3-5e02");
  Plug(kPidA);  // reached through the generic class, which is not scanned now
  const auto list = List(&Nembra_EnumV2);
  // Camera A is plugged in but must not appear: once a driver device is present, the list holds
  // that one alone.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(Text(list[0].id), u"3-5e02");
  EXPECT_EQ(OpenAndClose(u"3-5e02").path, u"3-5e02");
}

TEST_F(EnumerateTest, NormalisedIds) {
  // At most one prefix character is removed, so "$%abc" keeps its "%". The text ends at the first
  // semicolon, so "%a;b;c" gives "a", and null is treated like an empty string.
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {{u"!abc;x", u"abc"}, {u"@abc", u"abc"}, {u"$%abc", u"%abc"}, {u"%a;b;c", u"a"},
               {u";x", u""},       {u"", u""},         {nullptr, u""}};
  for (const auto& c : cases) EXPECT_EQ(NormaliseDeviceId(c.in), c.out);
  EXPECT_TRUE(IsGigeId(u"~x"));
  EXPECT_TRUE(IsGigeId(u"mac:00"));
  EXPECT_FALSE(IsGigeId(u"0-1234"));
}

}  // namespace
