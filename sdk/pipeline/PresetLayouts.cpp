// Readers of the fourteen earlier preset-table layouts, through the shared preset reader. Each
// converts its records into the current 520-byte record; nothing is ever written in them.
#include <array>
#include <cstring>

#include "sdk/pipeline/PresetRead.h"

namespace PgtTable {

// The first call builds the table once; later calls hand out references into it, which stay valid
// for the life of the program. Layouts count from 1, so layout 1 is entry 0, and the caller must
// keep the number within 1 to 15 because the index is not checked.
const Layout& LayoutOf(int layout) {
  // The shared reader's table in this library's description.
  static const auto table = [] {
    std::array<Layout, presetfile::kLayoutCount> t{};
    for (int i = 0; i < presetfile::kLayoutCount; ++i) {
      const presetfile::Layout& s = presetfile::LayoutOf(i + 1);
      Layout& d = t[size_t(i)];
      d.tag = s.tag;
      d.recordSize = s.recordSize;
      d.settingsBytes = s.settingsBytes;
      for (int c = 0; c < 3; ++c) d.copies[c] = {s.copies[c].from, s.copies[c].to, s.copies[c].dest};
      d.copyCount = s.copyCount;
      d.fixed = s.defaults;
      d.header = s.header;
    }
    return t;
  }();
  return table[size_t(layout - 1)];
}

int OlderLayout(const uint8_t* tag) {
  const int layout = presetfile::LayoutOfTag(tag);
  // The current layout, 15, is answered with 0 just like an unknown tag; a tag of layout 14 gives
  // 14.
  return layout < presetfile::kCurrentLayout ? layout : 0;
}

int ReadLayout(int layout, const uint8_t* blob, size_t length, const char16_t* cameraName,
               std::vector<PresetRecord>& table) {
  std::vector<uint8_t> bytes;
  const int r = presetfile::Read(blob, length, cameraName, kPresetNameUnits, bytes, layout);
  if (r < 0) return r;
  // The records are filled by a raw byte copy, so the struct must match the converted record
  // exactly.
  static_assert(sizeof(PresetRecord) == presetfile::kRecordSize);
  std::vector<PresetRecord> out(bytes.size() / presetfile::kRecordSize);
  // 1040 bytes make two records. A table with no records is valid and skips the copy.
  if (!out.empty()) std::memcpy(static_cast<void*>(out.data()), bytes.data(), bytes.size());
  // The caller's table is replaced only here, after every step that can fail.
  table = std::move(out);
  return 0;
}

int ReadFormat(int layout, const uint8_t* blob, size_t length, const char16_t* cameraName,
               std::vector<PresetRecord>& table) {
  // Layout 0 must be refused here, since ReadLayout would take it as "any layout".
  if (layout < 1 || layout >= presetfile::kCurrentLayout) return kPresetBadFormat;
  return ReadLayout(layout, blob, length, cameraName, table);
}

#define NEMBRA_PGT_READER(n)                                                                     \
  int ReadFormat##n(const uint8_t* b, size_t len, const char16_t* name, std::vector<PresetRecord>& t) { \
    return ReadFormat(n, b, len, name, t);                                                       \
  }
NEMBRA_PGT_READER(1)
NEMBRA_PGT_READER(2)
NEMBRA_PGT_READER(3)
NEMBRA_PGT_READER(4)
NEMBRA_PGT_READER(5)
NEMBRA_PGT_READER(6)
NEMBRA_PGT_READER(7)
NEMBRA_PGT_READER(8)
NEMBRA_PGT_READER(9)
NEMBRA_PGT_READER(10)
NEMBRA_PGT_READER(11)
NEMBRA_PGT_READER(12)
NEMBRA_PGT_READER(13)
NEMBRA_PGT_READER(14)
#undef NEMBRA_PGT_READER

}  // namespace PgtTable
