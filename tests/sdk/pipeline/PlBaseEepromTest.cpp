/*
 * Checks the readers of three kinds of stored camera data: a packed configuration block, the
 * serial number and the packed defect list. Configuration blocks go through SaveEEPROMCfg into a
 * simulated camera's memory and come back through LoadEEPROMCfg. Defect lists are built byte by
 * byte, wrapped by Area and read by ReadArea into one StoredDefectTable per table. The refusal
 * cases damage one property at a time, so that a failure points to a single rule.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/pipeline/EepromRecords.h"
#include "tests/sdk/pipeline/PlBaseFixture.h"
#include "tests/sim/SimCam.h"

namespace {

// ---- defect list builders ----
struct Group {
  // The points of a group share these high parts; ylow[i] and xlow[i] belong to the same point.
  uint8_t xh, yh;
  std::vector<uint8_t> ylow, xlow;
};

// count is the number of points over all groups and is written as given, so tests can make it
// disagree with the data. The group size is taken from ylow alone, so xlow must have the same
// length.
void PutGroups(std::vector<uint8_t>& b, uint32_t count, const std::vector<Group>& groups) {
  Le(b, count, 4);
  for (auto& g : groups) {
    b.push_back(g.xh);
    b.push_back(g.yh);
    Le(b, g.ylow.size(), 2);
    b.insert(b.end(), g.ylow.begin(), g.ylow.end());
    b.insert(b.end(), g.xlow.begin(), g.xlow.end());
  }
}

// The area starts with a little-endian 32-bit length and the block follows at byte 4, so the area
// must hold at least four bytes.
bool ReadArea(const std::vector<uint8_t>& area, unsigned tables, StoredDefectTable* out) {
  uint32_t L = uint32_t(area[0] | area[1] << 8 | area[2] << 16 | area[3] << 24);
  return ParseDefectBlock(area.data() + 4, L, area.size(), tables, out);
}

}  // namespace

TEST(EepromConfigBlock, RoundTripAndRefusals) {
  sim::SimCam cam(nullptr, nullptr, 256);
  std::vector<uint8_t> payload(32);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 3);
  SaveEEPROMCfg(cam, 7, payload.data(), payload.size(), 256);
  EXPECT_EQ(cam.eeprom[0], 'X');
  EXPECT_EQ(cam.eeprom[1], 'W');
  EXPECT_EQ(cam.eeprom[2], 7);
  EepromConfig got = LoadEEPROMCfg(cam);
  EXPECT_EQ(got.version, 7);
  EXPECT_EQ(got.payload, payload);

  // Writes that the reader could not read back leave the EEPROM unchanged.
  auto before = cam.eeprom;
  std::vector<uint8_t> noise(128);
  uint32_t x = 12345;
  // The fixed seed gives the same bytes in each run. The upper bits are taken because the low bits
  // of such a generator repeat quickly.
  for (auto& b : noise) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
  SaveEEPROMCfg(cam, 1, noise.data(), noise.size(), 256);  // packs to more than 123 bytes
  EXPECT_EQ(cam.eeprom, before);
  // Zeros pack tightly, so it is the unpacked size, one over the limit, that gets this block
  // refused.
  std::vector<uint8_t> big(129, 0);
  SaveEEPROMCfg(cam, 1, big.data(), big.size(), 256);  // unpacks past the reader's 128 bytes
  EXPECT_EQ(cam.eeprom, before);
  SaveEEPROMCfg(cam, 1, payload.data(), payload.size(), 20);  // does not fit maxlen - 5
  EXPECT_EQ(cam.eeprom, before);
  SaveEEPROMCfg(cam, 1, payload.data(), 0, 256);
  EXPECT_EQ(cam.eeprom, before);
}

TEST(EepromConfigBlock, InvalidBlocksReadAsAbsent) {
  sim::SimCam cam(nullptr, nullptr, 256);
  std::vector<uint8_t> payload = {1, 2, 3};
  SaveEEPROMCfg(cam, 2, payload.data(), payload.size(), 256);
  ASSERT_EQ(LoadEEPROMCfg(cam).payload, payload);

  cam.eeprom[1] = 'V';
  EXPECT_TRUE(LoadEEPROMCfg(cam).payload.empty());
  EXPECT_EQ(LoadEEPROMCfg(cam).version, 0);
  // The mark is restored before the length byte is damaged, so each refusal has one cause. 124 is
  // one above the largest packed length.
  cam.eeprom[1] = 'W';
  cam.eeprom[3] = 124;
  EXPECT_TRUE(LoadEEPROMCfg(cam).payload.empty());
  cam.eeprom[3] = 0;
  EXPECT_TRUE(LoadEEPROMCfg(cam).payload.empty());
  cam.eeprom[3] = 10;  // truncated stream
  EXPECT_TRUE(LoadEEPROMCfg(cam).payload.empty());

  sim::SimCam tiny(nullptr, nullptr, 4);  // the header itself cannot be read
  EXPECT_TRUE(LoadEEPROMCfg(tiny).payload.empty());
}

TEST(SerialNumber, Forms) {
  // The result is the length of an accepted number and 0 for a refused one. The long form has 2 +
  // 12 + 17 = 31 characters.
  struct Case {
    const char* text;
    int length;
  } cases[] = {
      {"AB1611221530450123456789ABCDEFG", 31},  // two capitals, 16-11-22 15:30:45, 17 digits/capitals
      {"aB1611221530450123456789ABCDEFG", 0},   // lower-case first letter
      {"AB1613221530450123456789ABCDEFG", 0},   // month 13
      {"AB1611221530450123456789ABCDEFg", 0},   // lower-case tail
      {"XY123456A", 9},
      {"XYabcdefg", 0},
      {"XY1234", 0},      // too short
      {"XY12 3456789", 0},  // blank
  };
  for (const auto& c : cases) {
    char buf[32] = {};
    std::memcpy(buf, c.text, std::strlen(c.text));
    EXPECT_EQ(ValidateSN(buf), c.length) << c.text;
  }
  char unterminated[32];
  std::memset(unterminated, 'A', sizeof unterminated);
  EXPECT_EQ(ValidateSN(unterminated), 0);  // 31 characters that are no date
}

TEST(DefectArea, VersionsTwoThreeAndFour) {
  // Table 0 of each list: one group x-high 2, y-high 1 with low bytes y 10, x 20 and one more point.
  for (char version : {'2', '3', '4'}) {
    SCOPED_TRACE(version);
    std::vector<uint8_t> list = {uint8_t(version)};
    Le(list, 2, 2);  // two tables
    PutGroups(list, 2, {{2, 1, {10, 11}, {20, 21}}});
    // Version 3 adds a counted list of 13-byte records: x and y as little-endian 16-bit values,
    // eight offset bytes and the kind. Version 4 keeps that list and appends a counted list of
    // 7-byte records.
    if (version >= '3') {
      Le(list, 1, 4);
      std::vector<uint8_t> rec = {0x34, 0x12, 0x78, 0x56, 1, 2, 3, 4, 5, 6, 7, 8, 9};
      list.insert(list.end(), rec.begin(), rec.end());
    }
    if (version == '4') {
      Le(list, 1, 4);
      std::vector<uint8_t> rec = {0xAA, 0xBB, 0x10, 0x00, 0x20, 0x00, 1};
      list.insert(list.end(), rec.begin(), rec.end());
    }
    // An empty table still carries a zero count for each list its version has.
    PutGroups(list, 0, {});  // table 1: empty
    if (version >= '3') Le(list, 0, 4);
    if (version == '4') Le(list, 0, 4);

    StoredDefectTable tables[kDefectTableSlots];
    ASSERT_TRUE(ReadArea(Area(list), 2, tables));
    const auto& t = tables[0];
    size_t want = version == '2' ? 2 : version == '3' ? 3 : 4;
    ASSERT_EQ(t.entries.size(), want);
    EXPECT_EQ(t.count, int(want));
    // The high part counts 255, not 256: x = 2 * 255 + 20 = 530 and y = 1 * 255 + 10 = 265.
    EXPECT_EQ(t.entries[0].x, 530);
    EXPECT_EQ(t.entries[0].y, 265);
    EXPECT_EQ(t.entries[1].x, 531);
    if (version >= '3') {
      EXPECT_EQ(t.entries[2].x, 0x1234);
      EXPECT_EQ(t.entries[2].y, 0x5678);
      EXPECT_EQ(t.entries[2].dx[0], 1);
      EXPECT_EQ(t.entries[2].dy[3], 8);
      EXPECT_EQ(t.entries[2].kind, 9);
    }
    if (version == '4') {
      EXPECT_EQ(t.entries[3].x, 0x10);
      EXPECT_EQ(t.entries[3].y, 0x20);
      // The cast compares the plain byte, since 0xAA is -86 as a signed one. The kind below is 7
      // although the record's last byte is 1.
      EXPECT_EQ(uint8_t(t.entries[3].dx[0]), 0xAA);
      EXPECT_EQ(t.entries[3].kind, 7);
    }
    EXPECT_EQ(tables[1].index, 1);
    EXPECT_TRUE(tables[1].entries.empty());
  }
}

TEST(DefectArea, DamagedListsAreRefused) {
  auto base = [] {
    std::vector<uint8_t> l = {'2'};
    Le(l, 1, 2);
    return l;
  };
  StoredDefectTable tables[kDefectTableSlots];

  auto wrongCount = base();
  PutGroups(wrongCount, 0, {});
  EXPECT_FALSE(ReadArea(Area(wrongCount), 2, tables));  // the model has two tables

  // One point is announced, but the group brings two.
  auto overflow = base();
  PutGroups(overflow, 1, {{0, 0, {1, 2}, {3, 4}}});
  EXPECT_FALSE(ReadArea(Area(overflow), 1, tables));

  auto huge = base();
  Le(huge, 0x100000, 4);
  EXPECT_FALSE(ReadArea(Area(huge), 1, tables));

  auto shortData = base();
  PutGroups(shortData, 3, {{0, 0, {1, 2}, {3, 4}}});  // ends after two of three points
  EXPECT_FALSE(ReadArea(Area(shortData), 1, tables));

  auto badVersion = base();
  badVersion[0] = '5';
  PutGroups(badVersion, 0, {});
  EXPECT_FALSE(ReadArea(Area(badVersion), 1, tables));

  auto v4 = std::vector<uint8_t>{'4'};
  Le(v4, 1, 2);
  PutGroups(v4, 0, {});
  Le(v4, 0, 4);
  Le(v4, 2, 4);  // two 7-byte records announced, one given
  std::vector<uint8_t> rec(7, 1);
  v4.insert(v4.end(), rec.begin(), rec.end());
  EXPECT_FALSE(ReadArea(Area(v4), 1, tables));

  // The unpacked length must match and may not exceed 32 times the area.
  auto good = base();
  PutGroups(good, 0, {});
  auto area = Area(good);
  ASSERT_TRUE(ReadArea(area, 1, tables));
  auto lie = area;
  // Byte 5 is the low byte of the unpacked length: it follows the four length bytes and the
  // block's first byte.
  lie[5] += 1;
  EXPECT_FALSE(ReadArea(lie, 1, tables));
  uint8_t block[9] = {'2', 0x21, 0x01, 0, 0};
  // The limit is 32 * 9 = 288, so 289 is one too many.
  EXPECT_FALSE(ParseDefectBlock(block, 9, 9, 1, tables));  // U = 289 with a 9-byte area
  auto damaged = area;
  damaged[12] ^= 0xFF;
  EXPECT_FALSE(ReadArea(damaged, 1, tables));
}
