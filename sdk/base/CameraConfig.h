// The per-camera configuration: switches from the open string plus the key/value store in
// which the camera object and the image settings keep their settings between runs.
//
// The store lives in one back-end chosen at open: the camera's EEPROM (one bzip2-packed INI
// image), an INI file, a JSON file, or a key of the user scope of the registry store. Without
// a store every read gives its default and every write is dropped. Writes reach the back-end
// only when the store is dumped.
//
// Keys are paths with "." as separator (no key of the library contains a dot). Values are
// text: integers in decimal, byte blobs as "x" and two lower-case hex digits per byte.
//
// Thread safety: every operation takes the store's own lock; the camera's worker threads and
// its callers may use one store at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "platform/win/WinTypes.h"

struct DeviceModel;
struct ICam;

enum StorageKind : char { kStoreNone = 0, kStoreEeprom = 'e', kStoreIni = 'i', kStoreJson = 'j', kStoreRegistry = 'r' };

// EEPROM image: "CFBZ", packed length N, text length T, then N bytes of one bzip2 stream.
constexpr size_t kConfigImageHeader = 12;
// Images are limited to below 64 KiB of text and of packed data.
constexpr uint32_t kConfigImageLimit = 65536;

class CameraConfig {
 public:
  explicit CameraConfig(const DeviceModel* model);
  ~CameraConfig();
  CameraConfig(const CameraConfig&) = delete;
  CameraConfig& operator=(const CameraConfig&) = delete;

  // Reads the open-string switches ("eeprom", "ini", "json", "registry" with or without a
  // value; "wb", "ae", "god", "disableaf", "tecfan", "usbblocksize", "cpulatency",
  // "gigebusy" with a value). Called by Implcfg only.
  void parse(const char16_t* options);
  static bool ParseBool(std::string_view text);

  bool HasStore() const;

  // Loads the EEPROM image once the camera is open (kind 'e' only).
  void init_eeprom(ICam* camera);
  // Writes the store to its back-end.
  HRESULT dump(ICam* camera);
  // Writes the store to an EEPROM address (-1: the configured one) or a file (".json": JSON,
  // else INI), whatever the back-end.
  HRESULT dump_to_eeprom(ICam* camera, int64_t address);
  HRESULT dump_to_file(const std::string& path);

  // Typed readers: the tree, else a REG_DWORD of the registry key (copied into the tree),
  // else the default. Ranged readers clamp what they find; a default is never clamped.
  uint32_t ReadUInt(const std::string& key, uint32_t def);
  uint16_t ReadUShort(const std::string& key, uint16_t def, uint16_t min, uint16_t max);
  uint8_t ReadByte(const std::string& key, uint8_t def, uint8_t min, uint8_t max);
  uint32_t ReadUIntInRange(const std::string& key, uint32_t def, uint32_t min, uint32_t max);
  // The same family as the image settings use it.
  uint8_t GetBool(const std::string& key);  // 0 when missing
  int32_t GetInt(const std::string& key, int32_t def);
  uint32_t GetUInt(const std::string& key, uint32_t def);
  int32_t GetIntRange(const std::string& key, int32_t def, int32_t min, int32_t max);
  uint32_t GetUIntRange(const std::string& key, uint32_t def, uint32_t min, uint32_t max);

  void WriteUInt(const std::string& key, uint32_t value);
  void WriteUShort(const std::string& key, uint16_t value);
  void WriteByte(const std::string& key, uint8_t value);
  void WriteInt(const std::string& key, int32_t value);
  void PutInt(const std::string& key, int32_t value) { WriteInt(key, value); }
  void PutUInt(const std::string& key, uint32_t value) { WriteUInt(key, value); }

  std::vector<uint8_t> GetBlob(const std::string& key);
  void SetBlob(const std::string& key, const void* data, size_t length);
  static std::optional<std::vector<uint8_t>> DecodeBlob(std::string_view text);  // nullopt: bad text
  static std::string EncodeBlob(const void* data, size_t length);

  uint32_t GetPrecise(uint32_t& value, unsigned resolution, uint8_t pixelFormat);
  void SetPrecise(uint32_t value, unsigned resolution, uint8_t pixelFormat);
  static std::string PreciseKey(unsigned resolution, uint8_t pixelFormat);
  void SetLevelRange(uint16_t mode, const uint16_t* low, const uint16_t* high);

  // The whole store, to put back after a change that failed half way (no store: empty).
  std::optional<boost::property_tree::ptree> Snapshot() const;
  void Restore(const std::optional<boost::property_tree::ptree>& snapshot);

  // The stored text of a key (tests and diagnostics); nullopt when absent or no store.
  std::optional<std::string> Text(const std::string& key) const;

  // Fields, fixed after creation except raw and raw2 (set by the raw option).
  const DeviceModel* model;
  std::string location;
  StorageKind kind = kStoreNone;
  bool temptint;
  bool ae = true;
  bool tecfan;
  bool raw = false;
  bool raw2 = false;
  bool god = false;
  bool disableaf = false;
  bool gigebusy;
  int32_t ispenable;
  int32_t cpulatency;
  uint32_t usbblocksize = 100;
  std::unique_ptr<boost::property_tree::ptree> tree;  // absent: no store
  std::optional<std::string> regkey;                  // open key of the registry back-end

 private:
  friend CameraConfig* Implcfg(const DeviceModel*, const char16_t*, const char*);
  template <typename T>
  T Read(const std::string& key, T def, bool ranged, T lo, T hi);
  uint32_t LocationAddress() const;
  void DumpToRegistry();

  mutable std::recursive_mutex mu_;
};

// Creates the configuration of a camera of the given model from its open options (may be
// null). serial, when known, makes the default file or registry location per camera, so two
// cameras of one model keep separate stores; a store that the model shared before is taken
// over the first time.
CameraConfig* Implcfg(const DeviceModel* model, const char16_t* options, const char* serial = nullptr);

// Loads an INI ('i') or JSON ('j') file or text into a tree. A text that does not parse
// empties the tree.
void CfgFile(const std::string& path, char kind, boost::property_tree::ptree& tree);
void CfgStr(std::string_view text, char kind, boost::property_tree::ptree& tree);

// The packed EEPROM image of an INI text: header and bzip2 data; empty on failure or when the
// image would exceed what the reader accepts.
std::vector<uint8_t> PackConfigImage(std::string_view text);
// The INI text of an image; nullopt when the image is damaged.
std::optional<std::string> UnpackConfigImage(const uint8_t* image, size_t size);

// The application part of the default registry location ("capi" until a host names itself).
void SetConfigAppName(const char* name);
std::string ConfigAppName();
