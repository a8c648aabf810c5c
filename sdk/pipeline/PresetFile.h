// The byte-level reader of camera preset tables (".pgt" files and the tables the camera keeps):
// fifteen layouts named by a version tag, each converted into the current 520-byte record.
// Shared by the camera library and the application; it knows bytes only, never the meaning of
// a setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win/WinTypes.h"

namespace presetfile {

constexpr size_t kRecordSize = 520;
constexpr size_t kMinSize = 84;      // the smallest header with its CRC
constexpr size_t kNameUnits = 64;    // model-name buffer, zero-terminated
constexpr int kBadFormat = -5;
constexpr int kOtherModel = -6;
constexpr int kOtherUsb = -7;     // the same model on another USB generation
constexpr int kOtherWbMode = -8;  // the same model in the other white-balance mode
constexpr int kLayoutCount = 15;
constexpr int kCurrentLayout = 15;

// Old bytes from..to (inclusive) go to dest.. of the new record.
struct CopyRange {
  uint16_t from, to, dest;
};
struct Layout {
  GUID tag;
  uint16_t recordSize;
  uint16_t settingsBytes;  // the first 256 + settingsBytes bytes are copied; 0: the whole record
  CopyRange copies[3];
  uint8_t copyCount;
  char defaults;  // 'A' all word defaults, 'B' those of bytes 400, 408 and 412, 0 none
  uint16_t header;  // tag, model name and CRC: 84, or 148
};
// Layout 1..15, in the order the reader tests the tags.
const Layout& LayoutOf(int layout);
// The layout of a tag (16 bytes), 0 for none.
int LayoutOfTag(const uint8_t* tag);

// The standard reflected CRC-32 (IEEE 802.3, zlib).
uint32_t Crc32(const uint8_t* data, size_t length);

// Model names, each read within its field of at most the given units (a full field is taken as
// it stands): 0 equal, -8 equal but for "@WBRGB", -7 equal but for "(USB2.0)"/"(USB3.0)", -6.
int CompareModelName(const char16_t* fileName, size_t fileUnits, const char16_t* cameraName, size_t cameraUnits);

// Reads an image of a table (a whole file): 0 with `records` replaced by n converted records
// of 520 bytes each (n may be 0), or a negative code with `records` untouched. The model
// name is compared before the record size and the CRC, but only once the header is there.
// onlyLayout: 0 any layout, else only that one.
int Read(const uint8_t* data, size_t size, const char16_t* cameraName, size_t cameraUnits,
         std::vector<uint8_t>& records, int onlyLayout = 0);

}  // namespace presetfile
