// The second camera library's device record, its feature bits and its parameter numbers: one
// definition shared by the application, the stand-in library and the tests' fake library.
#pragma once

#include <cstddef>
#include <cstdint>

// One parameter of the device record.
struct HarvexParamInfo {
  int32_t readOnly;  // non-zero: not offered through get_Para/put_Para
  int32_t min, max, def;
};
static_assert(sizeof(HarvexParamInfo) == 16);

// The device record as get_Device returns it (by value).
#pragma pack(push, 1)
struct HarvexDeviceRecord {
  uint8_t head[644];  // name and identity texts; the sections do not read them
  uint32_t flags;
  HarvexParamInfo params[64];
};
#pragma pack(pop)

// Parameter numbers of get_Para/put_Para (and of the change reports).
enum HarvexParam : int32_t {
  kHarvexParaTemperature = 4,
  kHarvexParaTint = 5,
  kHarvexParaContrast = 6,
  kHarvexParaHue = 7,
  kHarvexParaSaturation = 8,
  kHarvexParaBrightness = 9,
  kHarvexParaGamma = 10,
  kHarvexParaWbMode = 12,  // 0 manual, 1 automatic or one-shot, 2 region
  kHarvexParaSampling = 13,  // 0 bin, 1 skip
  kHarvexParaBandwidth = 15,
  kHarvexParaRedGain = 19,
  kHarvexParaGreenGain = 20,
  kHarvexParaBlueGain = 21,
  kHarvexParaCodec = 24,
  kHarvexParaLightSource = 40,
};

// The callers read these fields at fixed byte offsets.
static_assert(sizeof(HarvexDeviceRecord) == 1672);
static_assert(offsetof(HarvexDeviceRecord, flags) == 644);
static_assert(offsetof(HarvexDeviceRecord, params) == 648);
static_assert(offsetof(HarvexDeviceRecord, params[kHarvexParaSampling].readOnly) == 856);
static_assert(offsetof(HarvexDeviceRecord, params[kHarvexParaBandwidth].readOnly) == 888);
static_assert(offsetof(HarvexDeviceRecord, params[kHarvexParaBandwidth].min) == 892);
static_assert(offsetof(HarvexDeviceRecord, params[kHarvexParaBandwidth].max) == 896);
static_assert(offsetof(HarvexDeviceRecord, params[kHarvexParaBandwidth].def) == 900);
static_assert(offsetof(HarvexDeviceRecord, params[kHarvexParaCodec].readOnly) == 1032);
static_assert(offsetof(HarvexDeviceRecord, params[kHarvexParaCodec].def) == 1044);
static_assert(offsetof(HarvexDeviceRecord, params[kHarvexParaLightSource].readOnly) == 1288);
static_assert(offsetof(HarvexDeviceRecord, params[kHarvexParaLightSource].min) == 1292);
static_assert(offsetof(HarvexDeviceRecord, params[kHarvexParaLightSource].max) == 1296);
static_assert(offsetof(HarvexDeviceRecord, params[kHarvexParaLightSource].def) == 1300);

// Feature bits of the record's flag word.
enum : uint32_t {
  kHarvexCheckWb = 0x10,
  kHarvexUvcControls = 0x20,
  kHarvexWbGains = 0x40,
  kHarvexFocusScale = 0x100,
  kHarvex4k = 0x800,
  kHarvexAeByPower = 0x4000,
  kHarvexFocusZoom = 0x8000,
  kHarvexEfl = 0x10000,
};

// One camera of the library's device list, as its prefixed "Enum"(entries, capacity) fills it:
// the id that "Open" takes and the name shown in the camera list, both NUL-terminated UTF-8.
// Enum answers the number of cameras (it fills at most `capacity` entries), negative on failure.
struct HarvexListEntry {
  char id[128];
  char name[128];
};
