// Per-camera configuration store: option strings, each back-end's round trip and damaged
// stored data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/registry/Registry.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "tests/sdk/api/LogTestUtil.h"
#include "tests/sim/ProbeCam.h"

namespace fs = std::filesystem;

namespace {

// Checks how a camera's settings are chosen from an option string and the global settings, and how
// they are kept in an INI or JSON file, the registry or the camera's EEPROM. Each test gets a
// temporary directory, a registry file inside it and reset global settings, and Open builds a
// configuration for the shared model "M". Written values live in the configuration's tree until
// dump stores them, so the round trips dump first and then open a second configuration on the same
// location. An EEPROM store also needs init_eeprom after Open, because reading it takes a camera.
class CameraConfigTest : public ::testing::Test {
 protected:
  // The library's registry is replaced by one kept in user.ini of the new directory. With a null
  // application name the default registry key falls under "capi", which the registry test relies
  // on.
  void SetUp() override {
    char tmpl[] = "/tmp/camcfg.XXXXXX";
    dir = mkdtemp(tmpl);
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", dir / "user.ini"));
    GlobalConfigResetForTest();
    SetConfigAppName(nullptr);
    model.name = u"M";
  }
  // ServiceMode is a process-wide flag that one test sets; left on, it would leave the
  // configurations of later tests without a store. The directory goes last, after the registry
  // that uses a file in it has been replaced.
  void TearDown() override {
    reg::Registry::ResetSdk();
    GlobalConfigResetForTest();
    PrivateFlagClear(ServiceMode);
    fs::remove_all(dir);
  }
  // Implcfg returns a raw pointer that the caller owns. With null options the global settings
  // alone decide the store and its location.
  std::unique_ptr<CameraConfig> Open(const char16_t* options, const char* serial = nullptr) {
    return std::unique_ptr<CameraConfig>(Implcfg(&model, options, serial));
  }
  // Widens byte by byte, which is right for ASCII text only; the temporary paths and keywords used
  // here are ASCII.
  std::u16string Opt(const std::string& s) { return std::u16string(s.begin(), s.end()); }

  fs::path dir;
  DeviceModel model{};
};

TEST_F(CameraConfigTest, OptionStringSwitches) {
  struct Case {
    const char16_t* options;
    std::function<void(const CameraConfig&)> check;
  };
  // Some switches read against their text: "god=0" and "disableaf=0" set their member, and a bare
  // "god" clears it, while "ae=false" clears ae. For usbblocksize, 9 is raised to 100, 1000.9
  // loses its fraction, and "nan" is ignored so that the earlier 150 stays. The unknown entry
  // "a=b=c" does not stop the ones after it.
  const Case cases[] = {
      {u"eeprom;wb=RGB",
       [](const CameraConfig& c) {
         // The keyword without "=address" selects the store but leaves the location empty.
         EXPECT_EQ(c.kind, kStoreEeprom);
         EXPECT_EQ(c.location, "");
         EXPECT_TRUE(c.temptint);  // values compare case-sensitively
       }},
      {u"wb=rgb", [](const CameraConfig& c) { EXPECT_FALSE(c.temptint); }},
      {u"wb=rgb;wb=temptint", [](const CameraConfig& c) { EXPECT_TRUE(c.temptint); }},
      {u"god=0", [](const CameraConfig& c) { EXPECT_TRUE(c.god); }},
      {u"god", [](const CameraConfig& c) { EXPECT_FALSE(c.god); }},
      {u"disableaf=0", [](const CameraConfig& c) { EXPECT_TRUE(c.disableaf); }},
      {u"usbblocksize=9", [](const CameraConfig& c) { EXPECT_EQ(c.usbblocksize, 100u); }},
      {u"usbblocksize=1000.9", [](const CameraConfig& c) { EXPECT_EQ(c.usbblocksize, 1000u); }},
      {u"usbblocksize=150;usbblocksize=nan", [](const CameraConfig& c) { EXPECT_EQ(c.usbblocksize, 150u); }},
      {u"a=b=c;ae=false", [](const CameraConfig& c) { EXPECT_FALSE(c.ae); }},
      {u"ae;;tecfan=0", [](const CameraConfig& c) {
         // A bare "ae" means true, and the empty entry between the two semicolons is passed over.
         EXPECT_TRUE(c.ae);
         EXPECT_FALSE(c.tecfan);
       }},
      {u"cpulatency=-1;gigebusy=7", [](const CameraConfig& c) {
         // -1 is kept as a number and not clamped to 0, and 7 counts as true for a switch.
         EXPECT_EQ(c.cpulatency, -1);
         EXPECT_TRUE(c.gigebusy);
       }},
      {u"registry=Software\\X;json", [](const CameraConfig& c) {
         EXPECT_EQ(c.kind, kStoreJson);  // a later storage keyword wins, its location stays
         EXPECT_EQ(c.location, "Software\\X");
       }},
  };
  for (const auto& c : cases) {
    // A new object for each row keeps a switch set by one row from reaching the next.
    CameraConfig cfg(&model);
    cfg.parse(c.options);
    SCOPED_TRACE(std::string(c.options, c.options + std::char_traits<char16_t>::length(c.options)));
    c.check(cfg);
  }
  // "12abc" counts as true although ReadUInt refuses "42abc", so the two follow different number
  // rules. "TRUE" is neither a number nor the exact lower-case word, hence false.
  EXPECT_TRUE(CameraConfig::ParseBool("true"));
  EXPECT_FALSE(CameraConfig::ParseBool("false"));
  EXPECT_TRUE(CameraConfig::ParseBool("12abc"));
  EXPECT_FALSE(CameraConfig::ParseBool("TRUE"));
}

// The global values are changed before Open, because a configuration takes its defaults when it is
// made. The -1 of IspEnable has to arrive unchanged and not as a plain true.
TEST_F(CameraConfigTest, DefaultsComeFromTheGlobalSettings) {
  g_cfg.TempTint = false;
  g_cfg.IspEnable = -1;
  g_cfg.CpuLatency = 25;
  auto cfg = Open(nullptr);
  EXPECT_FALSE(cfg->temptint);
  EXPECT_EQ(cfg->ispenable, -1);
  EXPECT_EQ(cfg->cpulatency, 25);
  EXPECT_FALSE(cfg->HasStore());
}

TEST_F(CameraConfigTest, WithoutAStoreReadsGiveDefaultsAndDumpsFail) {
  // The keyword names no file and no default directory is set in this test, so there is nowhere to
  // store anything.
  auto cfg = Open(u"ini");
  EXPECT_FALSE(cfg->HasStore());
  // The write is dropped without an error; the read after it returns its default 3, not 7.
  cfg->WriteUInt("A", 7);
  EXPECT_EQ(cfg->ReadUInt("A", 3), 3u);
  EXPECT_EQ(cfg->ReadByte("B", 5, 10, 20), 5);  // a default is not clamped
  EXPECT_TRUE(cfg->GetBlob("pgt").empty());
  EXPECT_EQ(cfg->dump(nullptr), E_INVALIDARG);

  // Service mode keeps every camera without a store.
  PrivateFlagOr(ServiceMode);
  // The same kind of option gives a working store elsewhere, so only the service flag can be the
  // cause here.
  EXPECT_FALSE(Open(Opt("ini=" + (dir / "s.ini").string()).c_str())->HasStore());
}

TEST_F(CameraConfigTest, TypedReadersAndKeys) {
  auto cfg = Open(Opt("ini=" + (dir / "t.ini").string()).c_str());
  ASSERT_TRUE(cfg->HasStore());
  cfg->WriteByte("B", 3);
  // A stored value is clamped into the range, 3 up to the minimum 10, unlike a default.
  EXPECT_EQ(cfg->ReadByte("B", 5, 10, 20), 10);
  EXPECT_EQ(*cfg->Text("B"), "3");  // a number, not a character
  cfg->WriteInt("I", -5);
  EXPECT_EQ(cfg->GetInt("I", 0), -5);
  EXPECT_EQ(cfg->ReadUInt("I", 9), 9u);  // not an unsigned number
  cfg->tree->put("W", " 42 ");
  // Spaces around a number are accepted, while the letters after "42" in the next case make the
  // reader fall back to its default.
  EXPECT_EQ(cfg->ReadUShort("W", 0, 0, 100), 42);
  cfg->tree->put("J", "42abc");
  EXPECT_EQ(cfg->ReadUInt("J", 1), 1u);
  cfg->WriteUInt("Big", 300);
  // The range limit of 255 does not help: 300 is rejected for its width before any clamping, so
  // the default 7 comes back.
  EXPECT_EQ(cfg->ReadByte("Big", 7, 0, 255), 7);  // does not fit 8 bits
  EXPECT_EQ(cfg->GetBool("missing"), 0);

  // The key is the second number followed by the first, with nothing between them: 1 and 12 give
  // "112", and so do 11 and 2. The two pairs share one entry, which is why the value set for (2,
  // 11) is found for (12, 1) below.
  EXPECT_EQ(CameraConfig::PreciseKey(12, 1), "Precise112");
  EXPECT_EQ(CameraConfig::PreciseKey(2, 11), "Precise112");
  uint32_t rate = 77;
  // Nothing is stored yet, so the caller's 77 comes back. Once a value exists, GetPrecise returns
  // it and also writes it into the variable passed in.
  EXPECT_EQ(cfg->GetPrecise(rate, 12, 1), 77u);
  cfg->SetPrecise(150, 2, 11);
  EXPECT_EQ(cfg->GetPrecise(rate, 12, 1), 150u);
  EXPECT_EQ(rate, 150u);

  const uint16_t low[4] = {1, 2, 3, 4};
  const uint16_t high[4] = {0x1FF, 0, 0, 0};  // above 255 spills into the next byte
  // The four levels are packed into one integer, the first in the lowest byte: 1, 2, 3, 4 become
  // 0x04030201. Values are not masked to 8 bits, so 0x1FF stays 0x1FF and its top bit lands where
  // the second level belongs.
  cfg->SetLevelRange(2, low, high);
  EXPECT_EQ(*cfg->Text("LevelRange"), "2");
  EXPECT_EQ(cfg->GetInt("LevelRangeLow", 0), 0x04030201);
  EXPECT_EQ(cfg->GetInt("LevelRangeHigh", 0), 0x1FF);
  // A null array is allowed; the mode and the other array are still written.
  cfg->SetLevelRange(3, low, nullptr);
  EXPECT_EQ(*cfg->Text("LevelRange"), "3");
  EXPECT_EQ(cfg->GetInt("LevelRangeLow", 0), 0x04030201);
}

TEST_F(CameraConfigTest, Blobs) {
  // The "x" prefix is optional but must be lower case, and the digits may be of either case. Odd
  // digit counts and non-hex characters decode to nothing. value_or turns a refusal into an empty
  // vector, so this table does not tell "refused" from "empty".
  const struct {
    const char* text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"x", {}}, {"X00", {}}, {"00ff", {0x00, 0xFF}}, {"x0aB1", {0x0A, 0xB1}}, {"x0g", {}}, {"abc", {}}, {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CameraConfig::DecodeBlob(c.text).value_or(std::vector<uint8_t>()), c.bytes) << c.text;
  auto cfg = Open(Opt("ini=" + (dir / "b.ini").string()).c_str());
  const uint8_t data[] = {0, 0x7F, 0xFF};
  cfg->SetBlob("pgt", data, 3);
  EXPECT_EQ(*cfg->Text("pgt"), "x007fff");
  EXPECT_EQ(cfg->GetBlob("pgt"), std::vector<uint8_t>(data, data + 3));
  // Null data gives an empty blob whatever the length says, and it replaces the old bytes.
  cfg->SetBlob("pgt", nullptr, 10);
  EXPECT_EQ(*cfg->Text("pgt"), "x");
}

TEST_F(CameraConfigTest, IniAndJsonFilesRoundTrip) {
  for (const char* name : {"cam.ini", "cam.json"}) {
    const fs::path file = dir / name;
    const bool json = fs::path(name).extension() == ".json";
    const std::string opt = std::string(json ? "json=" : "ini=") + file.string();
    {
      auto cfg = Open(Opt(opt).c_str());
      ASSERT_TRUE(cfg->HasStore());
      cfg->WriteUInt("Speed", 3);
      cfg->WriteInt("Offset", -12);
      const uint8_t blob[] = {1, 2};
      cfg->SetBlob("pgt", blob, 2);
      EXPECT_FALSE(fs::exists(file));  // nothing reaches the file before a dump
      EXPECT_EQ(cfg->dump(nullptr), S_OK);
    }
    const std::string text = logtest::ReadAll(file);
    if (json) {
      // JSON output is indented by four spaces and holds numbers as quoted strings.
      EXPECT_NE(text.find("    \"Speed\": \"3\""), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("Speed=3"), std::string::npos) << text;
    }
    auto again = Open(Opt(opt).c_str());
    EXPECT_EQ(again->ReadUInt("Speed", 0), 3u);
    EXPECT_EQ(again->GetInt("Offset", 0), -12);
    EXPECT_EQ(again->GetBlob("pgt"), (std::vector<uint8_t>{1, 2}));
    // Export to a file of the other form.
    const fs::path other = dir / (json ? "out.INI" : "out.JSON");
    EXPECT_EQ(again->dump_to_file(other.string()), S_OK);
    EXPECT_EQ(logtest::ReadAll(other).front() == '{', !json);
  }
  auto cfg = Open(Opt("ini=" + (dir / "x.ini").string()).c_str());
  // Missing directories are not created. An export into one fails with E_FAIL, while a store
  // opened on such a path answers dump with E_INVALIDARG, the same code as a configuration with no
  // store.
  EXPECT_EQ(cfg->dump_to_file((dir / "no" / "such" / "dir.ini").string()), E_FAIL);
  auto lost = Open(Opt("ini=" + (dir / "no" / "dir.ini").string()).c_str());
  EXPECT_EQ(lost->dump(nullptr), E_INVALIDARG);
}

TEST_F(CameraConfigTest, JsonKeepsNestingListsAndEmptyStores) {
  const fs::path file = dir / "n.json";
  logtest::WriteAll(file, R"({"Speed": 3, "On": true, "Io": {"Line0": "5"}, "List": [1, "two"]})");
  {
    auto cfg = Open(Opt("json=" + file.string()).c_str());
    EXPECT_EQ(cfg->ReadUInt("Speed", 0), 3u);  // numbers arrive as their text
    EXPECT_EQ(*cfg->Text("On"), "true");
    // A dot in the key steps into a nested object, so "Io.Line0" finds Line0 inside Io.
    EXPECT_EQ(cfg->ReadByte("Io.Line0", 0, 0, 9), 5);
    EXPECT_EQ(cfg->dump(nullptr), S_OK);
  }
  auto again = Open(Opt("json=" + file.string()).c_str());
  // The dump rewrote the number 3 as the string "3", and both forms read back as the same text.
  // List elements change in the same way.
  EXPECT_EQ(*again->Text("Speed"), "3");
  EXPECT_EQ(again->ReadByte("Io.Line0", 0, 0, 9), 5);
  EXPECT_NE(logtest::ReadAll(file).find("\"List\": [\n        \"1\",\n        \"two\"\n    ]"), std::string::npos) << logtest::ReadAll(file);

  auto empty = Open(Opt("json=" + (dir / "e.json").string()).c_str());
  EXPECT_EQ(empty->dump(nullptr), S_OK);
  EXPECT_EQ(logtest::ReadAll(dir / "e.json"), "{}\n");
}

TEST_F(CameraConfigTest, DamagedFilesGiveAnEmptyStore) {
  // The 200 brackets are balanced, so it is the depth alone that makes this document unusual.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  // Two texts hold a good Speed before the damage, and dup.ini holds two of them; the expected
  // default 99 shows that a damaged file is dropped whole and not read up to the fault. binary.ini
  // needs its explicit length of 11 (8 for the first line, then 3 bytes), because the zero byte
  // would otherwise end the string.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"cut.json", "{\"Speed\": \"3\", \"Fan\": "},
      {"deep.json", "{\"a\": " + deep + "}"},
      {"array.json", "[1, 2"},
      {"dup.ini", "Speed=1\nSpeed=2\n"},
      {"binary.ini", std::string("Speed=1\n[\0\xff", 11)},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / c.name;
    logtest::WriteAll(file, c.text);
    const char* kindWord = fs::path(c.name).extension() == ".json" ? "json=" : "ini=";
    auto cfg = Open(Opt(kindWord + file.string()).c_str());
    // A damaged file still counts as a store, only an empty one, so later writes and dumps have a
    // place to go.
    ASSERT_TRUE(cfg->HasStore()) << c.name;
    EXPECT_EQ(cfg->ReadUInt("Speed", 99), 99u) << c.name;
  }
  // A missing file is an empty store that the first dump creates.
  auto cfg = Open(Opt("json=" + (dir / "new.json").string()).c_str());
  cfg->WriteUInt("Fan", 2);
  EXPECT_EQ(cfg->dump(nullptr), S_OK);
  EXPECT_TRUE(fs::exists(dir / "new.json"));
}

TEST_F(CameraConfigTest, DefaultLocationsArePerCamera) {
  // CfgIni names a directory; the file name is made from the model name and, if there is one, the
  // serial number.
  g_cfg.CfgIni = dir.string();
  logtest::WriteAll(dir / "M.ini", "Speed=4\n");
  auto shared = Open(nullptr);
  EXPECT_EQ(shared->location, (dir / "M.ini").string());
  auto one = Open(nullptr, "SN/../1");
  EXPECT_EQ(one->location, (dir / "M_SN1.ini").string());  // path characters dropped
  EXPECT_EQ(one->ReadUInt("Speed", 0), 4u);                 // the shared store is taken over
  one->WriteUInt("Speed", 5);
  EXPECT_EQ(one->dump(nullptr), S_OK);
  // The dump for SN1 went to its own file, so the shared file still says 4 and a second camera
  // starts from that. Opened again, SN1 finds its own file and gets 5: the shared one is used only
  // until then.
  auto two = Open(nullptr, "SN2");
  EXPECT_EQ(two->ReadUInt("Speed", 0), 4u);
  EXPECT_EQ(Open(nullptr, "SN1")->ReadUInt("Speed", 0), 5u);

  // The EEPROM setting wins although CfgIni is still set. The address becomes the location as
  // decimal text.
  g_cfg.CfgEEPROM = true;
  g_cfg.AddrEEPROM = 512;
  auto e = Open(nullptr, "SN1");
  EXPECT_EQ(e->kind, kStoreEeprom);
  EXPECT_EQ(e->location, "512");
}

TEST_F(CameraConfigTest, RegistryStore) {
  auto& r = reg::Registry::Sdk();
  {
    auto cfg = Open(u"registry");
    ASSERT_TRUE(cfg->HasStore());
    EXPECT_EQ(cfg->location, "Software\\Velmora\\capi\\M");
    // The key exists as soon as the store is opened, before any dump.
    EXPECT_TRUE(r.KeyExists(reg::Scope::User, "Software\\Velmora\\capi\\M"));
    const std::string key = cfg->location;
    r.Set(reg::Scope::User, key, "Text", reg::Value::String("7"));
    r.Set(reg::Scope::User, key, "Count", reg::Value::Dword(7));
    r.Set(reg::Scope::User, key, "Wide", reg::Value::Dword(0x12345));
    const uint8_t raw[] = {9, 8};
    r.Set(reg::Scope::User, key, "pgt", reg::Value::Binary(raw, 2));
    EXPECT_EQ(cfg->ReadUInt("Text", 1), 1u);  // only a DWORD counts
    EXPECT_EQ(cfg->ReadUInt("Count", 1), 7u);
    EXPECT_EQ(cfg->ReadUShort("Wide", 0, 0, 0xFFFF), 0x2345);  // narrowed to the reader's width
    EXPECT_EQ(cfg->GetBlob("pgt"), (std::vector<uint8_t>{9, 8}));
    // The value was read above, so the tree still holds it although the registry entry is gone,
    // and the dump creates it again.
    r.Delete(reg::Scope::User, key, "Count");
    cfg->WriteInt("Neg", -1);
    cfg->tree->put("Name", "hello");
    EXPECT_EQ(cfg->dump(nullptr), S_OK);
    EXPECT_EQ(r.Get(reg::Scope::User, key, "Count")->AsDword(), 7u);  // what was read is written back
    // The registry holds DWORDs, so -1 is stored as its 32-bit pattern.
    EXPECT_EQ(r.Get(reg::Scope::User, key, "Neg")->AsDword(), 0xFFFFFFFFu);
    EXPECT_EQ(r.Get(reg::Scope::User, key, "pgt")->type, reg::Type::Binary);
    EXPECT_EQ(r.Get(reg::Scope::User, key, "Text")->type, reg::Type::Sz);  // untouched
    EXPECT_FALSE(r.Get(reg::Scope::User, key, "Name").has_value());        // not a number
  }
  // A default key of 256 characters or more is not made.
  std::u16string longName(260, u'n');
  // name points into longName, which therefore has to live as long as this model is used.
  DeviceModel longModel{};
  longModel.name = longName.c_str();
  EXPECT_FALSE(std::unique_ptr<CameraConfig>(Implcfg(&longModel, u"registry"))->HasStore());
  // A camera with a serial number gets its own key, seeded from the model's key.
  SetConfigAppName("viewer");
  r.Set(reg::Scope::User, "Software\\Velmora\\viewer\\M", "Speed", reg::Value::Dword(2));
  auto own = Open(u"registry", "S1");
  EXPECT_EQ(own->location, "Software\\Velmora\\viewer\\M\\S1");
  EXPECT_EQ(own->ReadUInt("Speed", 0), 2u);
  own->WriteUInt("Speed", 3);
  own->dump(nullptr);
  // The dump wrote only to the camera's own key; the model's key keeps 2 as the starting value for
  // other cameras.
  EXPECT_EQ(r.Get(reg::Scope::User, "Software\\Velmora\\viewer\\M", "Speed")->AsDword(), 2u);
}

TEST_F(CameraConfigTest, EepromImageRoundTripsAndDecodesWithBzip2) {
  sim::ProbeCam cam(8192);
  {
    auto cfg = Open(u"eeprom=100");
    cfg->init_eeprom(&cam);  // erased EEPROM: bad header, empty store
    EXPECT_TRUE(cfg->HasStore());
    cfg->WriteUInt("Speed", 3);
    cfg->SetBlob("pgt", "\x01\x02", 2);
    EXPECT_GT(cfg->dump(&cam), 0);
  }
  EXPECT_EQ(std::string(cam.eeprom.begin() + 100, cam.eeprom.begin() + 104), "CFBZ");
  auto cfg = Open(u"eeprom=100");
  cfg->init_eeprom(&cam);
  EXPECT_EQ(cfg->ReadUInt("Speed", 0), 3u);
  EXPECT_EQ(cfg->GetBlob("pgt"), (std::vector<uint8_t>{1, 2}));

  // The payload is a plain bzip2 stream of the INI text.
  const uint32_t n = cam.eeprom[104] | cam.eeprom[105] << 8;
  // An image at address 100 has a 12-byte header: 4 bytes of magic, then the packed length and the
  // text length with 4 bytes each. The stream therefore starts at 112.
  const fs::path packed = dir / "image.bz2";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before bzip2 reads it.
  std::ofstream(packed, std::ios::binary)
      .write(reinterpret_cast<const char*>(cam.eeprom.data() + 112), n);
  const std::string cmd = "bzip2 -dc " + packed.string() + " > " + (dir / "image.ini").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(logtest::ReadAll(dir / "image.ini"), "Speed=3\npgt=x0102\n");

  // Export to another address with the "configured" form and an explicit one.
  EXPECT_GT(cfg->dump_to_eeprom(&cam, 4000), 0);
  // 4192 is the rest of the 8192-byte EEPROM after address 4000. The unpacker accepts more bytes
  // than the image uses, as it goes by the packed length in the header.
  EXPECT_EQ(UnpackConfigImage(cam.eeprom.data() + 4000, 4192).value_or(""), "Speed=3\npgt=x0102\n");
}

TEST_F(CameraConfigTest, DamagedEepromImagesLeaveTheStoreEmpty) {
  const std::vector<uint8_t> good = PackConfigImage("Speed=3\n");
  ASSERT_GT(good.size(), kConfigImageHeader);
  // Copies the good image and overwrites its two length fields, lowest byte first: n at offsets 4
  // to 7 and t at 8 to 11. The true text length is 8, so the rows with 9 and 7 miss it by one on
  // either side.
  auto withLengths = [&](uint32_t n, uint32_t t) {
    std::vector<uint8_t> img = good;
    for (int i = 0; i < 4; ++i) {
      img[4 + i] = uint8_t(n >> (8 * i));
      img[8 + i] = uint8_t(t >> (8 * i));
    }
    return img;
  };
  const uint32_t n = uint32_t(good.size() - kConfigImageHeader);
  std::vector<uint8_t> badMagic = good;
  badMagic[0] = 'X';
  std::vector<uint8_t> garbage = good;
  // The first four bytes of the stream stay intact, so the bzip2 signature still matches and the
  // damage is met only while unpacking.
  for (size_t i = kConfigImageHeader + 4; i < garbage.size(); ++i) garbage[i] ^= 0x5A;
  const struct {
    const char* what;
    std::vector<uint8_t> image;
  } cases[] = {
      {"text length 65536", withLengths(n, 65536)},
      {"packed length 65536", withLengths(65536, 8)},
      {"zero lengths", withLengths(0, 0)},
      {"unpacks to T-1", withLengths(n, 9)},
      {"unpacks past T", withLengths(n, 7)},
      {"bad magic", badMagic},
      {"damaged stream", garbage},
      {"packed length past the end", withLengths(60000, 8)},
  };
  for (const auto& c : cases) {
    sim::ProbeCam cam(4096);
    std::copy(c.image.begin(), c.image.end(), cam.eeprom.begin());
    auto cfg = Open(u"eeprom");
    cfg->init_eeprom(&cam);
    EXPECT_EQ(cfg->ReadUInt("Speed", 0), 0u) << c.what;
    EXPECT_FALSE(UnpackConfigImage(c.image.data(), c.image.size()).has_value()) << c.what;
  }
  // Short reads of a good image.
  for (long limit : {4L, 12L}) {
    sim::ProbeCam cam(4096);
    std::copy(good.begin(), good.end(), cam.eeprom.begin());
    // A limit of 4 covers just the magic and 12 just the header, so the read stops short once
    // before the lengths and once before the payload.
    cam.eepromReadLimit = limit;
    auto cfg = Open(u"eeprom");
    cfg->init_eeprom(&cam);
    EXPECT_EQ(cfg->ReadUInt("Speed", 0), 0u);
  }
  // With one byte missing, the packed length in the header reaches past the end of the data.
  EXPECT_FALSE(UnpackConfigImage(good.data(), good.size() - 1).has_value());
  EXPECT_EQ(UnpackConfigImage(good.data(), good.size()).value_or(""), "Speed=3\n");
}

TEST_F(CameraConfigTest, ImagesTheReaderWouldRefuseAreNotWritten) {
  sim::ProbeCam cam(1 << 20);
  auto cfg = Open(u"eeprom");
  // The multiplier scatters the values over 32 bits, which makes most lines about 18 characters
  // long and the whole text roughly 90,000, too long for an image. The single-letter text of
  // 70,000 below packs very small, so there it is the text length that is refused.
  for (int i = 0; i < 5000; ++i) cfg->WriteUInt("Key" + std::to_string(i), uint32_t(i) * 2654435761u);
  EXPECT_EQ(cfg->dump(&cam), E_FAIL);
  EXPECT_EQ(cam.eeprom[0], 0xFF);  // the old image stays
  EXPECT_TRUE(PackConfigImage(std::string(70000, 'a')).empty());
  // A failing EEPROM write is passed on.
  auto small = Open(u"eeprom");
  small->WriteUInt("A", 1);
  // The write error stays set for the rest of the test. The empty store still answers E_FAIL and
  // not E_ACCESSDENIED, which shows that it does not get as far as writing.
  cam.eepromWriteResult = E_ACCESSDENIED;
  EXPECT_EQ(small->dump(&cam), E_ACCESSDENIED);
  // An empty store writes nothing.
  EXPECT_EQ(Open(u"eeprom")->dump(&cam), E_FAIL);
}

TEST_F(CameraConfigTest, ConcurrentUseIsSerialised) {
  auto cfg = Open(Opt("ini=" + (dir / "c.ini").string()).c_str());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // The threads write the same 50 keys, each shifted by its own number, and dump now and then
      // while the others go on. The values read are not checked, as they depend on timing.
      for (int i = 0; i < 500; ++i) {
        cfg->WriteUInt("K" + std::to_string((i + t) % 50), uint32_t(i));
        cfg->ReadUInt("K" + std::to_string(i % 50), 0);
        if (i % 100 == 0) cfg->dump(nullptr);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(cfg->dump(nullptr), S_OK);
  // A torn file or one with repeated keys would load as an empty store, so a size of 50 means that
  // K0 to K49 all arrived intact.
  EXPECT_EQ(Open(Opt("ini=" + (dir / "c.ini").string()).c_str())->tree->size(), 50u);
}

}  // namespace
