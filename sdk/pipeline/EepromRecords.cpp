/*
 * Reads and writes a small bzip2-packed configuration block at EEPROM address 0, and unpacks
 * factory defect lists into tables. LoadEEPROMCfg and SaveEEPROMCfg mirror each other around one
 * five-byte header, so a change to the layout or limits must be made in both. ParseDefectBlock
 * decompresses a whole list and checks its version and table count, then calls ParseDefectV2 once
 * per table. Each call returns the bytes it consumed, which is how the next table's start is
 * found.
 */
#include "sdk/pipeline/EepromRecords.h"

#include <bzlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "sdk/base/Cam.h"
#include "sdk/base/LittleEndian.h"
#include "sdk/base/Log.h"

// ---- Configuration block ----

EepromConfig LoadEEPROMCfg(Cam& cam) {
  EepromConfig none;
  uint8_t head[kEepromBlockHeader];
  if (cam.ReadEEPROM(0, head, sizeof head) != HRESULT(sizeof head)) return none;
  if (head[0] != 'X' || head[1] != 'W') return none;
  // The packed length is little-endian, and its range check must come before the read, because
  // data holds only kEepromBlockMaxPacked bytes.
  uint16_t packed = uint16_t(head[3] | head[4] << 8);
  if (packed < 1 || packed > kEepromBlockMaxPacked) return none;
  uint8_t data[kEepromBlockMaxPacked];
  if (cam.ReadEEPROM(kEepromBlockHeader, data, packed) != HRESULT(packed)) return none;
  char out[kEepromBlockMaxPayload];
  // In and out value: the capacity on entry, the unpacked size afterwards. A stream that unpacks
  // to more than 128 bytes fails here and yields the empty config.
  unsigned outLen = sizeof out;
  if (BZ2_bzBuffToBuffDecompress(out, &outLen, reinterpret_cast<char*>(data), packed, 0, 0) != BZ_OK) return none;
  EepromConfig cfg;
  cfg.version = head[2];
  cfg.payload.assign(out, out + outLen);
  if (LogDebugOn()) LogPrint("%s: ok, len = %u", "LoadEEPROMCfg", outLen);
  return cfg;
}

void SaveEEPROMCfg(Cam& cam, uint8_t version, const void* payload, size_t length, size_t maxlen) {
  if (LogDebugOn())
    LogPrint("%s: ver = %hhu, len = %u, maxlen = %u", "SaveEEPROMCfg", version, unsigned(length), unsigned(maxlen));
  // Only blocks that LoadEEPROMCfg reads back are written.
  if (!payload || length == 0 || length > kEepromBlockMaxPayload || maxlen <= kEepromBlockHeader) return;
  // Cannot wrap, since maxlen is above 5 here. A maxlen of 64 leaves 59 bytes; 256 leaves 251, cut
  // to 123.
  size_t room = maxlen - kEepromBlockHeader;
  if (room > kEepromBlockMaxPacked) room = kEepromBlockMaxPacked;
  uint8_t block[kEepromBlockHeader + kEepromBlockMaxPacked];
  unsigned packed = unsigned(room);
  char src[kEepromBlockMaxPayload];
  std::memcpy(src, payload, length);
  // Packing comes before the header because the header stores the resulting length. Data that does
  // not fit in room fails here, before anything is written.
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(block + kEepromBlockHeader), &packed, src, unsigned(length), 1,
                               0, 30) != BZ_OK)
    return;
  block[0] = 'X';
  block[1] = 'W';
  block[2] = version;
  block[3] = uint8_t(packed);
  block[4] = uint8_t(packed >> 8);
  cam.WriteEEPROM(0, block, unsigned(packed + kEepromBlockHeader));
}


// ---- Defect lists ----

namespace {


}  // namespace

// The layouts are cumulative: version '2' has grouped points only, '3' appends 13-byte entries,
// and '4' appends 7-byte records after those. A return of -1 can leave the table partly filled.
int ParseDefectV2(StoredDefectTable& table, const uint8_t* data, size_t n, char version) {
  size_t pos = 0;
  if (n < 4) return -1;
  uint32_t count = Le32(data);
  pos = 4;
  if (count > kDefectMaxCount) {
    if (LogErrorOn()) LogPrint("%s: bad defect, %d", "ParseDefectV2", int(count));
    return -1;
  }
  // Every point takes at least two bytes, so a count the data cannot hold fails before the
  // table is allocated.
  if (uint64_t(count) * 2 > n - pos) return -1;
  table.entries.assign(count, DefectEntry{});
  uint32_t filled = 0;
  while (filled < count) {
    if (n - pos < 4) return -1;
    // A group is two high bytes shared by its k points, k itself, then k low bytes of y followed
    // by k of x. With k = 3 it takes 4 + 3 + 3 = 10 bytes.
    uint8_t xh = data[pos], yh = data[pos + 1];
    uint16_t k = Le16(data + pos + 2);
    pos += 4;
    // Keeps the indexed writes below inside entries, which was sized to count.
    if (uint64_t(filled) + k > count) {
      if (LogErrorOn()) LogPrint("%s: bad defect, overflow", "ParseDefectV2");
      return -1;
    }
    if (n - pos < 2u * k) return -1;
    const uint8_t* ylow = data + pos;
    const uint8_t* xlow = data + pos + k;
    for (unsigned i = 0; i < k; ++i) {
      table.entries[filled + i].x = int16_t(xh * 255 + xlow[i]);
      table.entries[filled + i].y = int16_t(yh * 255 + ylow[i]);
    }
    filled += k;
    pos += 2u * k;
  }
  table.count = int32_t(count);
  if (version == '2') return int(pos);

  if (n - pos < 4) return -1;
  uint32_t m = Le32(data + pos);
  pos += 4;
  if (m > kDefectMaxCount) {
    if (LogErrorOn()) LogPrint("%s: bad defect, v3size = %u", "ParseDefectV2", m);
    return -1;
  }
  if (uint64_t(m) * 13 > n - pos) return -1;
  for (uint32_t i = 0; i < m; ++i, pos += 13) {
    DefectEntry e{};
    std::memcpy(&e, data + pos, 13);
    table.entries.push_back(e);
  }
  table.count = int32_t(table.entries.size());
  if (version == '3') return int(pos);

  if (n - pos < 4) return -1;
  uint32_t m4 = Le32(data + pos);
  pos += 4;
  if (m4 == 0) return int(pos);
  // The same limit as kDefectMaxCount, written as the first value refused.
  if (m4 >= 0x100000) {
    if (LogErrorOn()) LogPrint("%s: bad defect, v4size = %u", "ParseDefectV2", m4);
    return -1;
  }
  if (uint64_t(m4) * 7 > n - pos) return -1;
  for (uint32_t i = 0; i < m4; ++i, pos += 7) {
    const uint8_t* p = data + pos;
    DefectEntry e{};
    std::memcpy(e.dx, p, 2);  // the first further value
    e.x = int16_t(Le16(p + 2));
    e.y = int16_t(Le16(p + 4));
    // The stored kind is shifted up by 6, so 1 becomes 7; the sum is cut to 8 bits.
    e.kind = uint8_t(p[6] + 6);
    table.entries.push_back(e);
  }
  table.count = int32_t(table.entries.size());
  return int(pos);
}

bool ParseDefectBlock(const uint8_t* block, uint32_t L, uint64_t areaLength, unsigned tableCount,
                      StoredDefectTable* tables) {
  if (LogDebugOn()) LogPrint("%s: bytelength = %u, eepromlength = %u", "PlbOnReadDefectV2", L, unsigned(areaLength));
  // Nine bytes are the version byte, the four-byte unpacked size and four closing bytes that are
  // not passed to the decompressor. L = 109 therefore leaves 100 packed bytes.
  if (L < 9 || uint64_t(L) > areaLength) return false;
  uint32_t U = Le32(block + 1);
  // Bounds the allocation below by the area size: a 4096-byte area allows at most 131072 unpacked
  // bytes.
  if (uint64_t(U) > 32 * areaLength) {
    if (LogErrorOn()) LogPrint("%s: bad, orglength = %u, eepromlength = %u", "PlbOnReadDefectV2", U, unsigned(areaLength));
    return false;
  }
  // At least one byte, so that the decompressor gets a non-null destination even when U is 0.
  std::vector<char> out(U ? U : 1);
  unsigned produced = U;
  std::vector<char> packed(block + 5, block + 5 + (L - 9));
  int rc = BZ2_bzBuffToBuffDecompress(out.data(), &produced, packed.data(), unsigned(packed.size()), 0, 0);
  if (rc != BZ_OK) {
    if (LogErrorOn()) LogPrint("%s: decompress failed", "PlbOnReadDefectV2");
    return false;
  }
  if (produced != U) {
    if (LogErrorOn()) LogPrint("%s: bad, bzlength = %u, orglength = %u", "PlbOnReadDefectV2", produced, U);
    return false;
  }
  if (U == 0) return true;
  const auto* d = reinterpret_cast<const uint8_t*>(out.data());
  char version = char(d[0]);
  if (version < '2' || version > '4') {
    if (LogErrorOn()) LogPrint("%s: bad ver, %c", "PlbOnReadDefectV2", version);
    return false;
  }
  // Too short to hold a table count: accepted, with the tables left untouched, as for an empty
  // list.
  if (U < 3) return true;
  uint16_t count = Le16(d + 1);
  if (count != tableCount || count > kDefectTableSlots) {
    if (LogErrorOn()) LogPrint("%s: bad number, %hu, %u", "PlbOnReadDefectV2", count, tableCount);
    return false;
  }
  size_t pos = 3;
  for (unsigned i = 0; i < count; ++i) {
    // U - pos cannot wrap, because a table never reports more bytes than it was given. Bytes left
    // after the last table are ignored.
    int used = ParseDefectV2(tables[i], d + pos, U - pos, version);
    if (used < 0) return false;
    tables[i].index = uint16_t(i);
    tables[i].resolution = uint16_t(i);
    pos += size_t(used);
  }
  if (LogDebugOn()) LogPrint("%s: ok, ret = %d, orglength = %u", "PlbOnReadDefectV2", 1, U);
  return true;
}
