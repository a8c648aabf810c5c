/*
 * Tests loading and saving of the unit file against a second, independent writer kept in this
 * file. UnitFile builds the bytes from plain records, with switches for the older layout and a
 * spoiled digest; a test puts them in the data folder, calls LoadUnitsFile and reads the global
 * unit table and the two settings. Because those globals outlast a load, tests that load
 * repeatedly reset the table in between. The last test closes the circle by comparing a real save
 * byte for byte with this writer's output.
 */
#include "MeasureFixture.h"

#include "app/core/UserDataPath.h"
#include "app/core/Md5Digest.h"
#include "platform/lokyra/Lokyra.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Each tag is 38 characters long; the writer appends 39 bytes, which includes the terminating
// zero.
constexpr char kTag[] = "{8B4322F0-9DAB-457B-83EB-EDE329A98826}";
constexpr char kOldTag[] = "{DC4CBA58-0D0B-44AB-82DD-BC7E93A1A744}";

struct Unit {
  uint32_t kind = 0, used = 0;
  double ratio = 0;
  std::u16string name, symbol;  // symbol: up to 16 units, stored without terminator when 16 long
};

// Low byte first whatever the machine, so 11 becomes 0B 00 00 00.
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}
// Writes exactly the given number of units: shorter text is padded with zeros, longer text is cut.
void PutText(std::string& s, const std::u16string& t, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = i < t.size() ? t[i] : 0;
    s.push_back(char(c & 0xFF));
    s.push_back(char(c >> 8));
  }
}

// A body takes 4 + 4 + 8 + 128 + 32 = 176 bytes, with the name at offset 16 and the symbol at 144.
// With its tag a record is 215 bytes, the step used for offsets further down.
std::string Body(const Unit& u) {
  std::string b;
  Put32(b, u.kind);
  Put32(b, u.used);
  uint64_t bits;
  std::memcpy(&bits, &u.ratio, 8);
  for (int i = 0; i < 8; ++i) b.push_back(char(bits >> (8 * i)));
  PutText(b, u.name, 64);
  PutText(b, u.symbol, 16);
  return b;
}

// A unit file of 24 (or 12, older) records; the built-in records of the first ten records are
// written as the program writes them.
std::string UnitFile(std::vector<Unit> records, uint32_t angle, uint32_t length, bool older = false, bool spoil = false) {
  const size_t n = older ? 12 : 24;
  records.resize(n);
  const char* tag = older ? kOldTag : kTag;
  // The digest covers record bodies and settings but not the tags, so a damaged tag has to be
  // found by comparing it.
  std::string out, digested;
  for (const Unit& u : records) {
    out.append(tag, 39);
    const std::string b = Body(u);
    out += b;
    digested += b;
  }
  for (uint32_t v : {angle, length}) {
    out.append(tag, 39);
    std::string w;
    Put32(w, v);
    out += w;
    digested += w;
  }
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, digested.data(), uint32_t(digested.size()));
  uint8_t digest[16];
  MD5Final(digest, &ctx);
  if (spoil) digest[3] ^= 1;
  out.append(reinterpret_cast<const char*>(digest), 16);
  return out;
}

// The placeholder names differ from the real ones, so a test can tell whether a built-in name was
// taken from the file.
std::vector<Unit> BuiltinRecords() {
  std::vector<Unit> s(10);
  for (auto& u : s) u = Unit{1, 1, 1, u"Stored name", u"x"};
  return s;
}

std::u16string Name(int i) { return std::u16string(lengthUnits[i].name); }
std::u16string Abbr(int i) { return std::u16string(lengthUnits[i].abbreviation); }

}  // namespace

using UnitFileTest = MeasureTest;

TEST_F(UnitFileTest, UserDataPathMakesItsFoldersAndNamesTheFileAfterTheProgram) {
  std::filesystem::path p;
  ASSERT_FALSE(std::filesystem::exists(DataFolder()));
  ASSERT_TRUE(GetUserDataPath(p, u".unit"));
  EXPECT_TRUE(std::filesystem::is_directory(DataFolder()));
  EXPECT_EQ(p, DataFile(".unit"));
  EXPECT_EQ(p.filename().string(), "test_measure.unit");
  ASSERT_TRUE(GetUserDataPath(p, nullptr));
  EXPECT_EQ(p, DataFolder());
}

// Used records at 13, 17 and 22 close up into slots 10, 11 and 12. The stored current unit 11
// counts slots after that closing up, so it means Stride.
TEST_F(UnitFileTest, UserUnitsLoadInFileOrderAfterTheBuiltInUnits) {
  auto records = BuiltinRecords();
  records.resize(24);
  records[13] = {0, 1, 1e5, u"Tenth mm", u"tmm"};
  records[17] = {0, 1, 2.5, u"Stride", u"st"};
  records[22] = {0, 1, 3e9, u"Third nm", u"tnm"};
  WriteDataFile(".unit", UnitFile(records, 0, 11));
  LoadUnitsFile();
  EXPECT_EQ(UsedLengthUnitCount(), 13);
  EXPECT_EQ(Name(10), u"Tenth mm");
  EXPECT_EQ(Name(11), u"Stride");
  EXPECT_EQ(Name(12), u"Third nm");
  EXPECT_EQ(Abbr(11), u"st");
  EXPECT_EQ(std::u16string(lengthUnits[11].key), u"st");
  EXPECT_EQ(lengthUnits[11].ratio, 2.5);
  EXPECT_EQ(lengthUnits[11].kind, 0u);
  EXPECT_EQ(angleUnit, 0);
  EXPECT_EQ(currentLengthUnit, 11);
  // Built-in names follow the running language, not the file.
  EXPECT_EQ(QString::fromUtf16(lengthUnits[4].name), LoText("ids_um"));
  EXPECT_EQ(QString::fromUtf16(lengthUnits[4].abbreviation), LoText("ids_abbrum"));
  EXPECT_EQ(std::u16string(lengthUnits[4].key), u"um");
  EXPECT_TRUE(prompter_.shown.empty());
}

// Settings are read as signed numbers and clamped: length 30 with 12 units becomes 11, length -5
// becomes 0, and angles end within 0..2. A doubtful unit is left out without a message and the
// rest of the file still loads.
TEST_F(UnitFileTest, StoredSettingsAreClampedAndDoubtfulUnitsDropped) {
  struct Case {
    const char* what;
    std::vector<Unit> users;
    uint32_t angle, length;
    int used, expectAngle, expectLength;
  } cases[] = {
      {"length 30 with 12 units", {{0, 1, 2, u"a", u"a"}, {0, 1, 3, u"b", u"b"}}, 1, 30, 12, 1, 11},
      {"length -5", {}, 1, uint32_t(-5), 10, 1, 0},
      {"angle 7", {}, 7, 2, 10, 2, 2},
      {"angle -1", {}, uint32_t(-1), 2, 10, 0, 2},
      {"ratio 1e36 kept", {{0, 1, 1e36, u"big", u"B"}}, 1, 0, 11, 1, 0},
      {"ratio 1.1e36 dropped", {{0, 1, 1.1e36, u"big", u"B"}}, 1, 0, 10, 1, 0},
      {"ratio below 1e-36 dropped", {{0, 1, 9e-37, u"small", u"s"}}, 1, 0, 10, 1, 0},
      {"NaN dropped", {{0, 1, std::numeric_limits<double>::quiet_NaN(), u"nan", u"n"}}, 1, 0, 10, 1, 0},
      {"empty name dropped", {{0, 1, 5, u"", u"e"}}, 1, 0, 10, 1, 0},
      {"free slot skipped", {{0, 0, 5, u"free", u"f"}}, 1, 0, 10, 1, 0},
      {"built-in body skipped", {{1, 1, 5, u"builtin", u"b"}}, 1, 0, 10, 1, 0},
  };
  for (const Case& c : cases) {
    ResetLengthUnitsForTest();
    auto records = BuiltinRecords();
    for (const Unit& u : c.users) records.push_back(u);
    WriteDataFile(".unit", UnitFile(records, c.angle, c.length));
    LoadUnitsFile();
    EXPECT_EQ(UsedLengthUnitCount(), c.used) << c.what;
    EXPECT_EQ(angleUnit, c.expectAngle) << c.what;
    EXPECT_EQ(currentLengthUnit, c.expectLength) << c.what;
  }
  // A symbol that fills all 16 units keeps the first 15.
  ResetLengthUnitsForTest();
  auto records = BuiltinRecords();
  records.push_back({0, 1, 7, u"Long", u"ABCDEFGHIJKLMNOP"});
  WriteDataFile(".unit", UnitFile(records, 1, 0));
  LoadUnitsFile();
  EXPECT_EQ(Abbr(10), u"ABCDEFGHIJKLMNO");
  EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(UnitFileTest, DamagedFileKeepsNoUserUnitIsSetAsideAndTheUserIsToldOnce) {
  auto records = BuiltinRecords();
  records.push_back({0, 1, 2, u"Mine", u"mi"});
  const std::string sound = UnitFile(records, 2, 10);
  std::string wrongTag = sound;
  // Byte 5 of the tag in front of record 3; the digest still matches, which leaves the tag
  // comparison to notice it.
  wrongTag[215 * 3 + 5] ^= 1;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"wrong digest", UnitFile(records, 2, 10, false, true)},
      {"short", sound.substr(0, 5000)},
      {"tag of record 3", wrongTag},
      {"fewer than 39 bytes", sound.substr(0, 20)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    ResetLengthUnitsForTest();
    prompter_.shown.clear();
    // Clearing the folder frees the plain .damaged name for each case. The settings are then set
    // away from 1 and 0, so those values afterwards prove a reset.
    std::filesystem::remove_all(DataFolder());
    angleUnit = 0;
    currentLengthUnit = 3;
    WriteDataFile(".unit", c.bytes);
    LoadUnitsFile();
    EXPECT_EQ(UsedLengthUnitCount(), 10) << c.what;
    EXPECT_EQ(lengthUnits[10].used, 0u) << c.what;
    EXPECT_EQ(angleUnit, 1) << c.what;
    EXPECT_EQ(currentLengthUnit, 0) << c.what;
    // The damaged bytes are kept under another name; the exit save cannot overwrite them.
    EXPECT_FALSE(std::filesystem::exists(DataFile(".unit"))) << c.what;
    EXPECT_EQ(ReadFile(DataFile(".unit.damaged")), c.bytes) << c.what;
    EXPECT_EQ(prompter_.shown.size(), 1u) << c.what;
  }
  // A second damaged file does not replace the first one set aside.
  WriteDataFile(".unit", "again");
  LoadUnitsFile();
  EXPECT_EQ(ReadFile(DataFile(".unit.damaged2")), "again");
  EXPECT_EQ(ReadFile(DataFile(".unit.damaged")), "");
  // No file at all: the built-in units only, settings as they were, nothing shown.
  prompter_.shown.clear();
  angleUnit = 2;
  currentLengthUnit = 4;
  LoadUnitsFile();
  EXPECT_EQ(angleUnit, 2);
  EXPECT_EQ(currentLengthUnit, 4);
  EXPECT_TRUE(prompter_.shown.empty());
}

// Ten built-in and two user records fill the older layout completely: 12 * 215 + 2 * 43 + 16 =
// 2682 bytes. The current layout has 24 records and comes to 5262.
TEST_F(UnitFileTest, OlderLayoutLoadsAndTheNextSaveWritesTheCurrentLayout) {
  auto records = BuiltinRecords();
  records.push_back({0, 1, 4, u"Older one", u"o1"});
  records.push_back({0, 1, 8, u"Older two", u"o2"});
  const std::string older = UnitFile(records, 0, 11, true);
  ASSERT_EQ(older.size(), 2682u);
  WriteDataFile(".unit", older);
  LoadUnitsFile();
  ASSERT_EQ(UsedLengthUnitCount(), 12);
  EXPECT_EQ(Name(11), u"Older two");
  EXPECT_EQ(currentLengthUnit, 11);
  EXPECT_EQ(angleUnit, 0);

  ASSERT_TRUE(SaveUnitsFile());
  const std::string saved = ReadDataFile(".unit");
  ASSERT_EQ(saved.size(), 5262u);
  // Known places of the layout: tags, settings and a user record's body.
  EXPECT_EQ(saved.substr(0, 39), std::string(kTag, 39));
  // The settings begin after 24 * 215 = 5160 bytes. Each is a 39-byte tag and a 4-byte value,
  // which puts the angle at 5199 and the length unit at 5242.
  EXPECT_EQ(saved.substr(5160, 39), std::string(kTag, 39));
  EXPECT_EQ(saved.substr(5199, 4), std::string("\0\0\0\0", 4));
  EXPECT_EQ(saved.substr(5242, 4), std::string("\x0b\0\0\0", 4));
  EXPECT_EQ(saved.substr(215 * 10 + 39, 8), std::string("\0\0\0\0\1\0\0\0", 8));
  EXPECT_EQ(saved[215 * 10 + 39 + 16], 'O');
  EXPECT_EQ(saved[215 * 10 + 39 + 144], 'o');
  // What a save writes is what this test's own writer makes of the same table.
  std::vector<Unit> table;
  // The key goes in as the symbol, since that is the text a save stores.
  for (const auto& r : lengthUnits) table.push_back({r.kind, r.used, r.ratio, r.name, r.key});
  EXPECT_EQ(saved, UnitFile(table, 0, 11));

  // Emptying the table first makes sure the units seen below come from the saved file.
  ResetLengthUnitsForTest();
  LoadUnitsFile();
  EXPECT_EQ(UsedLengthUnitCount(), 12);
  EXPECT_EQ(Name(10), u"Older one");
  EXPECT_EQ(currentLengthUnit, 11);
}
