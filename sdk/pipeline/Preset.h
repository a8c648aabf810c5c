// The per-camera table of named presets and its stored form.
//
// A preset is one 520-byte record: the UTF-16 name, the pipeline's settings block and the
// device settings. The table is kept in the camera configuration as one blob: a 16-byte
// layout tag, the 128-byte model name, the records and a CRC-32 of everything before it.
// Blobs of fourteen earlier layouts are still read (PgtTable); only the current one is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win/WinTypes.h"
#include "sdk/pipeline/PlSettings.h"

class CameraConfig;
struct DeviceModel;

// Marker at record byte 434 saying that byte 433 holds the pixel format.
constexpr uint8_t kPresetFormatMarker = 0x46;  // 'F'

struct PresetRecord {
  char16_t name[128];  // terminated; empty: an unusable record
  PlSettings settings;  // reserved177[0] pixel format, reserved177[1] its marker
  uint8_t speed;
  uint8_t binSkip;
  uint8_t hz;
  uint8_t fanSpeed;
  uint8_t tecOn;
  uint8_t binning;
  uint16_t blackLevel;
  int32_t tecTarget;
  uint32_t triggerExpoTime;
  uint32_t videoExpoTime;
  uint32_t aeMaxTime;
  uint32_t aeMaxGain;
  uint32_t precise;
  uint8_t bandwidth;
  uint8_t denoise;
  uint8_t heat;
  uint8_t switches;  // bit 0 global reset, bit 1 automatic black level
  uint16_t usmStrength;
  uint8_t usmRadius;
  uint8_t usmThreshold;
  uint8_t levelRangeMode;
  uint8_t lightSource;
  uint8_t highFullwell;
  uint8_t reserved491;
  uint16_t hdrK;
  uint16_t hdrB;
  uint16_t hdrThreshold;
  uint8_t overclock;
  uint8_t lowPower;
  uint8_t readoutMode;
  uint8_t cds;
  uint8_t triggerCancelMode;
  uint8_t bitRange;
  uint32_t lowPowerTime;
  uint8_t tailLightOff;
  uint8_t lane;
  uint16_t voltageBias;
  uint8_t reserved512[8];

  uint8_t& PixelFormat() { return settings.reserved177[0]; }
  uint8_t& FormatMarker() { return settings.reserved177[1]; }
};
static_assert(sizeof(PresetRecord) == 520);
static_assert(offsetof(PresetRecord, settings) == 256);
static_assert(offsetof(PresetRecord, speed) == 448);
static_assert(offsetof(PresetRecord, blackLevel) == 454);
static_assert(offsetof(PresetRecord, tecTarget) == 456);
static_assert(offsetof(PresetRecord, aeMaxGain) == 472);
static_assert(offsetof(PresetRecord, bandwidth) == 480);
static_assert(offsetof(PresetRecord, usmStrength) == 484);
static_assert(offsetof(PresetRecord, hdrK) == 492);
static_assert(offsetof(PresetRecord, overclock) == 498);
static_assert(offsetof(PresetRecord, lowPowerTime) == 504);
static_assert(offsetof(PresetRecord, voltageBias) == 510);

// Results of reading a blob.
constexpr int kPresetEmpty = -1;
constexpr int kPresetBadFormat = -5;
constexpr int kPresetOtherModel = -6;
constexpr int kPresetOtherUsb = -7;    // same camera on another USB generation
constexpr int kPresetOtherWbMode = -8;  // the table of the other white-balance mode

// Units of the model-name buffer and of a record name.
constexpr size_t kPresetNameUnits = 64;
constexpr size_t kPresetBlobHeader = 148;  // tag, name and CRC-32

// The current layout tag {205B1ADE-4D8A-488B-92CE-97975B32B894}.
extern const GUID kPresetTag;

// The standard reflected CRC-32 (as zlib computes it).
uint32_t PresetCrc32(const uint8_t* data, size_t length);

namespace PgtTable {
// Model-name comparison of a stored table against the camera's (both terminated within their
// buffers): 0 equal, -8 equal but for "@WBRGB", -7 equal but for "(USB2.0)"/"(USB3.0)", -6 else.
int MatchModelName(const char16_t* blobName, size_t blobUnits, const char16_t* cameraName);

// Readers of the older layouts (1..14): 0, or a negative code with the table untouched.
int ReadFormat(int layout, const uint8_t* blob, size_t length, const char16_t* cameraName,
               std::vector<PresetRecord>& table);
int ReadFormat1(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);
int ReadFormat2(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);
int ReadFormat3(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);
int ReadFormat4(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);
int ReadFormat5(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);
int ReadFormat6(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);
int ReadFormat7(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);
int ReadFormat8(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);
int ReadFormat9(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);
int ReadFormat10(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);
int ReadFormat11(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);
int ReadFormat12(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);
int ReadFormat13(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);
int ReadFormat14(const uint8_t* b, size_t n, const char16_t* name, std::vector<PresetRecord>& t);

// Layout number (1..14) of an older tag at the start of a blob of at least 16 bytes; 0 none.
int OlderLayout(const uint8_t* tag);

// Description of one older layout (what the fixtures of the tests are built from).
struct CopyRange {
  uint16_t from, to, dest;  // old bytes from..to (inclusive) go to dest..
};
struct Layout {
  GUID tag;
  uint16_t recordSize;
  uint16_t settingsBytes;  // 0: the whole record is copied unchanged
  CopyRange copies[3];
  uint8_t copyCount;
  char fixed;  // 'A', 'B' or 0
  uint16_t header;  // tag, name and CRC: 84, or 148 for layout 14
};
const Layout& LayoutOf(int layout);
}  // namespace PgtTable

// Parses a blob in any known layout into records: 0, or -1, -5, -6, -7, -8 (table untouched).
int PresetParseBlob(const uint8_t* blob, size_t length, const char16_t* cameraName,
                    std::vector<PresetRecord>& table);
// The current-layout blob of a table (empty for an empty table).
std::vector<uint8_t> PresetBuildBlob(const char16_t name[kPresetNameUnits],
                                     const std::vector<PresetRecord>& table);

// The table and its configuration; the first base of the image-settings layer.
class Preset {
 public:
  // Forms the model name (display name, "@WBRGB" in RGB-gain mode) and loads the table.
  Preset(const DeviceModel* model, CameraConfig* config);

  // Reads the blob of the current white-balance mode: 0, -1 empty, -5, -6, -7, -8.
  int Load();
  // Writes the table back (an empty table as an empty blob): 0, or -1.
  int Save();
  // A copy of record n; 520 zero bytes past the end.
  PresetRecord GetRecord(size_t n) const;

  const char16_t* ModelName() const { return modelName_; }
  const char* BlobKey() const;
  std::vector<PresetRecord>& Records() { return records_; }
  const std::vector<PresetRecord>& Records() const { return records_; }
  int LoadResult() const { return loadResult_; }

 protected:
  CameraConfig* config_;
  char16_t modelName_[kPresetNameUnits] = {};
  std::vector<PresetRecord> records_;
  int loadResult_ = kPresetEmpty;
};
