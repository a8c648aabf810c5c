/*
 * Keeps one camera's settings as a tree of text values in memory and moves that tree to and from a
 * camera's EEPROM, an INI or JSON file, or a registry key. Implcfg picks the store and creates the
 * tree. File contents are loaded there and then, EEPROM contents wait for init_eeprom, and
 * registry values are fetched one at a time as they are read. Typed reads and writes work on the
 * tree, and changes reach the store only through dump. A null tree means there is no store: reads
 * then give defaults and writes do nothing. Methods call each other while holding mu_, so that
 * mutex has to stay recursive.
 */
#include "sdk/base/CameraConfig.h"

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <boost/property_tree/ini_parser.hpp>
#include <nlohmann/json.hpp>

#include "platform/registry/Registry.h"
#include "platform/win/AtomicFile.h"
#include "platform/win/Utf.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/LittleEndian.h"
#include "sdk/base/Log.h"
#include "sdk/include/ICam.h"

using boost::property_tree::ptree;

namespace {

// Counted in UTF-16 units. Longer option strings are cut here, not refused.
constexpr size_t kMaxOptionChars = 4095;
// A store file is a few KB; anything this large is not one of ours.
constexpr uint64_t kMaxStoreFile = 64ull << 20;
// Deeper JSON nesting than any store uses is refused rather than recursed into.
constexpr int kMaxJsonDepth = 64;
constexpr const char* kCompany = "Velmora";

// Guards g_appName. ConfigAppName hands out a copy, so no caller holds a reference that a later
// SetConfigAppName could change.
std::mutex g_appNameMu;
std::string g_appName;

// The result is a view into the caller's text and lives only as long as that text does. All-blank
// input gives an empty view.
std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// The whole text (white space around it aside) as a decimal number of type T.
template <typename T>
std::optional<T> ParseDecimal(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  // from_chars does not accept a leading plus, so it is dropped first. A lone "+" leaves nothing
  // to parse and is refused below.
  if (text.front() == '+') text.remove_prefix(1);
  if constexpr (std::is_unsigned_v<T>) {
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  // 8-bit values are numbers, never characters.
  using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
  Wide v{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must use up the whole text: "12ab" is refused, not read as 12.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  // Parsing in 64 bits lets a value too big for T be seen and refused instead of wrapped: "300"
  // for uint8_t gives nullopt, not 44.
  if (v < Wide(std::numeric_limits<T>::min()) || v > Wide(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(v);
}

// Leading decimal digits as the C library reads them (0 when there are none).
long LeadingInteger(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// Tabs and line breaks become spaces so that a multi-line store text stays on one log line.
std::string OneLine(std::string_view text) {
  std::string s(text);
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return s;
}

// On false, out may already hold part of the input, so callers need a scratch tree. The root has
// depth 0.
bool JsonToTree(const nlohmann::json& j, ptree& out, int depth) {
  if (depth > kMaxJsonDepth) return false;
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      ptree child;
      if (!JsonToTree(it.value(), child, depth + 1)) return false;
      // push_back keeps a name such as "a.b" as one child, whereas put would split it at the dot
      // into nested nodes.
      out.push_back({it.key(), std::move(child)});
    }
  } else if (j.is_array()) {
    for (const auto& e : j) {
      ptree child;
      if (!JsonToTree(e, child, depth + 1)) return false;
      // Array elements get empty names, which is how TreeToJson recognises an array on the way
      // back.
      out.push_back({"", std::move(child)});
    }
  } else if (j.is_string()) {
    out.put_value(j.get<std::string>());
  } else {
    // Numbers, booleans and null keep their JSON spelling as text, so 5 becomes "5" and true
    // becomes "true".
    out.put_value(j.dump());
  }
  return true;
}

// Every value as a JSON string, nested entries as objects (as arrays when none of them has a
// name), in insertion order.
nlohmann::ordered_json TreeToJson(const ptree& t, bool top) {
  // A node without children is written as its text. The root is exempt, so an empty tree gives {}
  // and not an empty string.
  if (t.empty() && !top) return t.data();
  const bool array = !t.empty() && std::all_of(t.begin(), t.end(), [](const auto& e) { return e.first.empty(); });
  nlohmann::ordered_json j = array ? nlohmann::ordered_json::array() : nlohmann::ordered_json::object();
  for (const auto& [k, v] : t) {
    if (array) j.push_back(TreeToJson(v, false));
    else j[k] = TreeToJson(v, false);
  }
  return j;
}

// write_ini throws when the tree nests deeper than section and key, so callers need a handler
// around this.
std::string TreeToIni(const ptree& t) {
  std::ostringstream os;
  boost::property_tree::ini_parser::write_ini(os, t);
  return os.str();
}

// dump throws on text that is not valid UTF-8, so this too must run inside the callers' try
// blocks.
std::string TreeToJsonText(const ptree& t) { return TreeToJson(t, true).dump(4) + "\n"; }

bool EndsWithJson(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".json";
}

// Device serial numbers become part of a file or key name: keep only plain characters.
std::string SafeNamePart(const char* serial) {
  std::string out;
  // Other characters are dropped, not replaced: "A/1 2" becomes "A12". A null serial gives an
  // empty string, and the result stops at 64 characters.
  for (const char* p = serial; p && *p && out.size() < 64; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (std::isalnum(c) || c == '-' || c == '_') out += char(c);
  }
  return out;
}

// Writes the low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Header check of an image; the two lengths when both are usable.
bool ImageLengths(const uint8_t* header, uint32_t& packed, uint32_t& text) {
  // Needs 12 readable bytes: the mark, the packed length and the text length. Only the mark is
  // checked; the lengths come back as stored and must pass LengthsAccepted before anything is
  // allocated from them.
  if (std::memcmp(header, "CFBZ", 4) != 0) return false;
  packed = Le32(header + 4);
  text = Le32(header + 8);
  return true;
}

// Run on lengths read from an image before buffers are sized from them. Zero is refused, and both
// limits are exclusive.
bool LengthsAccepted(uint32_t packed, uint32_t text) {
  return packed != 0 && text != 0 && packed < kConfigImageLimit && text < kConfigImageLimit;
}

std::optional<std::string> Unpack(const uint8_t* data, uint32_t packed, uint32_t text) {
  std::string out(text, '\0');
  unsigned int outLen = text;
  // outLen goes in as the buffer size and comes back as the number of bytes written. A text longer
  // than the header says fails in the library, and a shorter one fails the comparison below.
  int rc = BZ2_bzBuffToBuffDecompress(out.data(), &outLen, const_cast<char*>(reinterpret_cast<const char*>(data)),
                                      packed, 0, 0);
  if (rc != BZ_OK || outLen != text) return std::nullopt;
  return out;
}

}  // namespace

// ---- process-wide application name ----

void SetConfigAppName(const char* name) {
  std::lock_guard lk(g_appNameMu);
  // A null or empty name brings back the default that ConfigAppName supplies.
  g_appName = name ? name : "";
}

std::string ConfigAppName() {
  std::lock_guard lk(g_appNameMu);
  return g_appName.empty() ? "capi" : g_appName;
}

// ---- loading ----

void CfgStr(std::string_view text, char kind, ptree& tree) {
  if (LogDebugOn()) LogPrint("%s: %s", "CfgStr", OneLine(text).c_str());
  // Empty text leaves the tree as it was, unlike text that fails to parse, which empties it.
  // init_eeprom relies on this when unpacking fails.
  if (text.empty()) return;
  try {
    // Any kind other than JSON is read as INI.
    if (kind == kStoreJson) {
      auto j = nlohmann::json::parse(text.begin(), text.end());
      ptree parsed;
      if (!JsonToTree(j, parsed, 0)) throw std::runtime_error("nesting too deep");
      tree.swap(parsed);
    } else {
      std::istringstream is{std::string(text)};
      boost::property_tree::ini_parser::read_ini(is, tree);
    }
    if (LogDebugOn()) LogPrint("%s: ok", "CfgStr");
  } catch (const std::exception& e) {
    if (LogDebugOn()) LogPrint("%s: ex = %s", "CfgStr", e.what());
    tree.clear();
  }
}

void CfgFile(const std::string& path, char kind, ptree& tree) {
  // Binary mode keeps the measured length equal to the bytes read. Line-end translation would make
  // the count fall short and the file be ignored.
  std::ifstream f(path, std::ios::binary);
  if (!f) return;
  f.seekg(0, std::ios::end);
  const std::streamoff length = f.tellg();
  // tellg reports failure as -1, so the sign is tested before the cast to unsigned.
  if (length < 0 || uint64_t(length) > kMaxStoreFile) {
    if (LogErrorOn()) LogPrint("%s: bad file length, %s", "CfgFile", path.c_str());
    return;
  }
  std::string text(size_t(length), '\0');
  f.seekg(0, std::ios::beg);
  f.read(text.data(), length);
  // A short read is dropped whole, so half a file is never parsed as if it were complete.
  if (f.gcount() == length) CfgStr(text, kind, tree);
}

// ---- EEPROM image ----

std::vector<uint8_t> PackConfigImage(std::string_view text) {
  // Failure is reported as an empty vector. This limit and the one on the packed size below match
  // what LengthsAccepted demands when the image is read back.
  if (text.size() >= kConfigImageLimit) return {};
  const uint32_t t = uint32_t(text.size());
  // Leaves room for input that grows when compressed: 1000 bytes of text get 1100 + 1024 = 2124
  // bytes.
  unsigned int capacity = (t * 11) / 10 + 1024;
  std::vector<uint8_t> out(kConfigImageHeader + capacity);
  // capacity is replaced by the real compressed size, which then trims the buffer and goes into
  // the header.
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + kConfigImageHeader), &capacity,
                                    const_cast<char*>(text.data()), t, 9, 0, 30);
  if (rc != BZ_OK || capacity >= kConfigImageLimit) return {};
  out.resize(kConfigImageHeader + capacity);
  std::memcpy(out.data(), "CFBZ", 4);
  PutLe32(out.data() + 4, capacity);
  PutLe32(out.data() + 8, t);
  return out;
}

std::optional<std::string> UnpackConfigImage(const uint8_t* image, size_t size) {
  if (!image || size < kConfigImageHeader) return std::nullopt;
  uint32_t n = 0, t = 0;
  if (!ImageLengths(image, n, t) || !LengthsAccepted(n, t)) return std::nullopt;
  // The image may be followed by other bytes, which are ignored, but it must hold all n packed
  // bytes. The subtraction cannot wrap because the size was checked against the header first.
  if (uint64_t(size) - kConfigImageHeader < n) return std::nullopt;
  return Unpack(image + kConfigImageHeader, n, t);
}

// ---- the store ----

CameraConfig::CameraConfig(const DeviceModel* m)
    : model(m),
      temptint(g_cfg.TempTint.load()),
      tecfan(g_cfg.TecFan.load()),
      gigebusy(g_cfg.GigeBusy.load()),
      ispenable(g_cfg.IspEnable.load()),
      cpulatency(g_cfg.CpuLatency.load()) {}

CameraConfig::~CameraConfig() = default;

// The two words match only in lower case. Other text counts by its leading number, so "2" is true
// while "0" and "yes" are false.
bool CameraConfig::ParseBool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return LeadingInteger(std::string(text)) != 0;
}

// Reads items separated by ';', each a key or key=value, and overwrites the members they name.
// Unknown keys are skipped, and a later item wins over an earlier one.
void CameraConfig::parse(const char16_t* options) {
  std::lock_guard lk(mu_);
  std::u16string_view wide(options ? options : u"");
  if (wide.size() > kMaxOptionChars) wide = wide.substr(0, kMaxOptionChars);
  const std::string text = win::Utf16ToUtf8(wide);

  size_t start = 0;
  // The last item sets start to one past the end of the text, which ends the loop. An empty text
  // passes once and yields one empty item.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;

    std::vector<std::string> parts;
    for (size_t p = 0;;) {
      size_t q = item.find('=', p);
      parts.push_back(item.substr(p, q == std::string::npos ? std::string::npos : q - p));
      if (q == std::string::npos) break;
      p = q + 1;
    }
    // An item with more than one '=' is ignored, so a location can contain neither '=' nor ';'.
    if (parts.size() > 2) continue;
    const std::string& key = parts[0];
    const bool hasValue = parts.size() == 2;
    const std::string value = hasValue ? parts[1] : std::string();

    if (key == "eeprom" || key == "ini" || key == "json" || key == "registry") {
      // The StorageKind values are the first letters of these words, so "json" gives 'j'. Renaming
      // a word or changing the enum breaks this cast.
      kind = static_cast<StorageKind>(key[0]);
      // A bare store word keeps the location as it is. Implcfg can then build a registry key
      // itself, while an INI or JSON store without a location stays closed.
      if (hasValue) location = value;
      if (LogDebugOn()) LogPrint("%s: %c, %s", "parse", kind ? char(kind) : '0', location.c_str());
      continue;
    }
    // From here on a key without '=' is ignored, whereas "ae=" has an empty value and reads as
    // false.
    if (!hasValue) continue;
    if (key == "wb") {
      if (value == "temptint") temptint = true;
      else if (value == "rgb") temptint = false;
      if (LogDebugOn()) LogPrint("%s: temptint = %s", "parse", temptint ? "true" : "false");
    } else if (key == "ae") {
      ae = ParseBool(value);
    } else if (key == "god") {
      god = true;
    } else if (key == "disableaf") {
      disableaf = true;
    } else if (key == "tecfan") {
      tecfan = ParseBool(value);
    } else if (key == "usbblocksize") {
      // The host's locale (set at start-up) must not change how "150.5" reads.
      std::string_view v = Trim(value);
      if (!v.empty() && v.front() == '+') v.remove_prefix(1);
      double d = 0.0;
      std::from_chars(v.data(), v.data() + v.size(), d);
      // Text that is not a number leaves d at 0, and infinity and NaN are turned into 0, so all of
      // them fail the range test below.
      const double t = std::isfinite(d) ? std::trunc(d) : 0.0;
      // The fraction is cut before the test: "1000.9" is accepted as 1000, while "9.9" becomes 9
      // and leaves the old size in place.
      if (t >= 10.0 && t <= 1000.0) usbblocksize = uint32_t(t);
      // The range is tested again for the log because converting a double that does not fit into
      // unsigned is undefined.
      if (LogDebugOn())
        LogPrint("%s: usbblocksize = %u, %u", "parse", usbblocksize, (t >= 0.0 && t <= 4294967295.0) ? unsigned(t) : 0u);
    } else if (key == "cpulatency") {
      cpulatency = int32_t(LeadingInteger(value));
      if (LogDebugOn()) LogPrint("%s: cpulatency = %d", "parse", cpulatency);
    } else if (key == "gigebusy") {
      gigebusy = ParseBool(value);
      if (LogDebugOn()) LogPrint("%s: gigebusy = %s", "parse", gigebusy ? "true" : "false");
    }
  }
}

// Builds the config for one camera and hands ownership to the caller. Options come before the
// global settings. If the store cannot be opened the config is still returned, with a null tree.
CameraConfig* Implcfg(const DeviceModel* model, const char16_t* options, const char* serial) {
  auto cfg = std::make_unique<CameraConfig>(model);
  std::lock_guard lk(cfg->mu_);
  // parse locks mu_ again on this same thread.
  if (options && *options) cfg->parse(options);
  // In this mode the options apply but no store is opened, so the tree stays null.
  if (PrivateFlagSet(ServiceMode)) return cfg.release();

  const std::string modelName = model && model->name ? win::Utf16ToUtf8(model->name) : std::string();
  const std::string serialPart = SafeNamePart(serial);
  std::string sharedIni;  // the model-wide file of earlier versions, taken over once
  // The global settings choose a store only when the options named none, and EEPROM comes before
  // the INI folder.
  if (cfg->kind == kStoreNone) {
    if (g_cfg.CfgEEPROM.load()) {
      cfg->kind = kStoreEeprom;
      const uint32_t addr = g_cfg.AddrEEPROM.load();
      // Address 0 is kept as an empty location, which LocationAddress turns back into 0.
      cfg->location = addr ? std::to_string(addr) : std::string();
    } else if (!g_cfg.CfgIni.empty() && !modelName.empty()) {
      // Path conversions can throw. The kind then stays kStoreNone and the camera runs without a
      // store.
      try {
        const std::filesystem::path folder(g_cfg.CfgIni);
        sharedIni = (folder / (modelName + ".ini")).string();
        // For model M1 and serial A7 the camera's own file is M1_A7.ini and the shared one M1.ini.
        // Without a usable serial both are M1.ini.
        cfg->location = serialPart.empty() ? sharedIni
                                           : (folder / (modelName + "_" + serialPart + ".ini")).string();
        if (!cfg->location.empty()) cfg->kind = kStoreIni;
      } catch (const std::exception&) {
        cfg->location.clear();
      }
    }
  }

  const char kindChar = cfg->kind ? char(cfg->kind) : '0';
  switch (cfg->kind) {
    case kStoreEeprom:
      if (LogDebugOn()) LogPrint("%s: %c, %s", "Implcfg", kindChar, cfg->location.c_str());
      // Nothing is read yet because no camera is at hand here. The empty tree lets init_eeprom
      // fill it later.
      cfg->tree = std::make_unique<ptree>();
      break;
    case kStoreIni:
    case kStoreJson: {
      if (LogDebugOn()) LogPrint("%s: %c, %s", "Implcfg", kindChar, cfg->location.c_str());
      if (cfg->location.empty()) break;
      cfg->tree = std::make_unique<ptree>();
      std::error_code ec;
      const bool own = std::filesystem::exists(cfg->location, ec);
      // The shared file is only read, and only while the camera's own file does not exist.
      // location still names the own file, so the first dump creates it and later starts use that
      // one.
      CfgFile(own || sharedIni.empty() ? cfg->location : sharedIni, char(cfg->kind), *cfg->tree);
      break;
    }
    case kStoreRegistry: {
      if (LogDebugOn()) LogPrint("%s: %c, %s", "Implcfg", kindChar, cfg->location.c_str());
      std::string shared;
      if (cfg->location.empty()) {
        shared = std::string("Software\\") + kCompany + "\\" + ConfigAppName() + "\\" + modelName;
        cfg->location = serialPart.empty() ? shared : shared + "\\" + serialPart;
        // Without a serial the camera uses the shared key itself, and clearing the name prevents
        // copying the key onto itself.
        if (serialPart.empty()) shared.clear();
        if (cfg->location.size() >= 256) {
          if (LogErrorOn()) LogPrint("%s: key too long, %s", "Implcfg", cfg->location.c_str());
          break;
        }
      }
      reg::Registry& r = reg::Registry::Sdk();
      // Must be asked before CreateKey, after which the key would exist in any case and the shared
      // values would never be copied.
      const bool existed = r.KeyExists(reg::Scope::User, cfg->location);
      if (r.CreateKey(reg::Scope::User, cfg->location) != 0) break;
      // A camera's own key starts as a copy of the key its model shared before.
      if (!existed && !shared.empty() && r.KeyExists(reg::Scope::User, shared)) {
        for (const auto& name : r.ValueNames(reg::Scope::User, shared))
          if (auto v = r.Get(reg::Scope::User, shared, name)) r.Set(reg::Scope::User, cfg->location, name, *v);
      }
      // Setting regkey makes reads fall back to the registry and makes dump write there. The tree
      // starts empty and fills as values are read or written.
      cfg->regkey = cfg->location;
      cfg->tree = std::make_unique<ptree>();
      break;
    }
    default:
      break;
  }
  // release keeps the object alive while lk, destroyed on return, still unlocks its mutex.
  return cfg.release();
}

// The copy is independent of later writes. Nullopt means there is no store, which differs from an
// empty tree.
std::optional<ptree> CameraConfig::Snapshot() const {
  std::lock_guard lk(mu_);
  if (!tree) return std::nullopt;
  return *tree;
}

// Replaces the whole tree, so keys added since the snapshot disappear. The store itself is
// unchanged until the next dump.
void CameraConfig::Restore(const std::optional<ptree>& snapshot) {
  std::lock_guard lk(mu_);
  if (tree && snapshot) *tree = *snapshot;
}

bool CameraConfig::HasStore() const {
  std::lock_guard lk(mu_);
  return tree != nullptr;
}

// Decimal only: text without leading digits gives 0, and "0x100" also gives 0. Takes no lock, so
// callers hold mu_.
uint32_t CameraConfig::LocationAddress() const {
  return location.empty() ? 0 : uint32_t(std::strtoul(location.c_str(), nullptr, 10));
}

// Reads in two steps, because only the header tells how many packed bytes follow. Each failure
// returns with the tree as it was, except for unpacked text that does not parse, which empties it.
void CameraConfig::init_eeprom(ICam* camera) {
  std::lock_guard lk(mu_);
  if (!tree || kind != kStoreEeprom || !camera) return;
  const uint32_t addr = LocationAddress();
  if (LogDebugOn()) LogPrint("%s: addr = %u", "init_eeprom", addr);
  uint8_t header[kConfigImageHeader] = {};
  const HRESULT hr = camera->read_EEPROM(addr, header, sizeof header);
  uint32_t n = 0, t = 0;
  // A successful read returns the byte count as its HRESULT, so anything but the full header
  // length is a failure. The header is looked at only after that test.
  if (hr != HRESULT(sizeof header) || !ImageLengths(header, n, t)) {
    if (LogErrorOn()) LogPrint("%s: bad header, hr = %d", "init_eeprom", hr);
    return;
  }
  if (LogDebugOn()) LogPrint("%s: inlen = %u, outlen = %u", "init_eeprom", t, n);
  if (!LengthsAccepted(n, t)) return;
  // Adding in 64 bits keeps the sum from wrapping, so an image running past the 32-bit address
  // space is refused.
  if (uint64_t(addr) + kConfigImageHeader + n > 0xFFFFFFFFull) return;
  std::vector<uint8_t> packed(n);
  if (camera->read_EEPROM(addr + uint32_t(kConfigImageHeader), packed.data(), n) != HRESULT(n)) return;
  const std::string text = Unpack(packed.data(), n, t).value_or(std::string());
  CfgStr(text, kStoreIni, *tree);
}

// Writes the tree as a packed INI image whatever kind of store is in use. The address is 64 bits
// wide so that -1, meaning the configured location, differs from every 32-bit address.
HRESULT CameraConfig::dump_to_eeprom(ICam* camera, int64_t address) {
  std::lock_guard lk(mu_);
  if (!tree || !camera) return E_FAIL;
  std::string text;
  try {
    text = TreeToIni(*tree);
  } catch (const std::exception& e) {
    if (LogDebugOn()) LogPrint("%s: ex = %s", "dump_to_eeprom", e.what());
  }
  // Covers both an empty tree and one that INI cannot express, since the handler above leaves text
  // empty.
  if (text.empty()) return E_FAIL;
  const uint32_t addr = address == -1 ? LocationAddress() : uint32_t(address);
  // An image the reader would refuse is refused here, before it replaces a good one.
  const std::vector<uint8_t> image = PackConfigImage(text);
  if (image.empty()) {
    if (LogErrorOn()) LogPrint("%s: too long, %zu", "dump_to_eeprom", text.size());
    return E_FAIL;
  }
  return camera->write_EEPROM(addr, image.data(), unsigned(image.size()));
}

// The file name's extension chooses the format, not the store's kind, and location stays
// unchanged, so this works as an export.
HRESULT CameraConfig::dump_to_file(const std::string& path) {
  std::lock_guard lk(mu_);
  if (LogDebugOn()) LogPrint("%s: %s", "dump_to_file", path.c_str());
  if (!tree) return E_FAIL;
  try {
    const std::string text = EndsWithJson(path) ? TreeToJsonText(*tree) : TreeToIni(*tree);
    // A nonzero result is taken as an errno value and thrown so that write errors and formatting
    // errors share one handler.
    if (int err = win::WriteFileAtomic(path, text)) throw std::runtime_error(std::strerror(err));
    return S_OK;
  } catch (const std::exception& e) {
    if (LogDebugOn()) LogPrint("%s: ex = %s", "dump_to_file", e.what());
    return E_FAIL;
  }
}

HRESULT CameraConfig::dump(ICam* camera) {
  std::lock_guard lk(mu_);
  if (LogDebugOn()) LogPrint("%s: %c, %s", "dump", kind ? char(kind) : '0', location.c_str());
  if (!tree) return E_INVALIDARG;
  // dump_to_eeprom locks mu_ a second time on this thread.
  if (kind == kStoreEeprom) return dump_to_eeprom(camera, -1);
  if (regkey) {
    DumpToRegistry();
    return S_OK;
  }
  if (location.empty()) return E_INVALIDARG;
  if (kind != kStoreIni && kind != kStoreJson) return E_INVALIDARG;
  try {
    const std::string text = kind == kStoreJson ? TreeToJsonText(*tree) : TreeToIni(*tree);
    if (int err = win::WriteFileAtomic(location, text)) throw std::runtime_error(std::strerror(err));
    return S_OK;
  } catch (const std::exception& e) {
    if (LogDebugOn()) LogPrint("%s: ex = %s", "dump", e.what());
    return E_INVALIDARG;
  }
}

// Needs tree and regkey set and mu_ held by the caller. Only top-level entries are written, and
// registry values with no entry in the tree are left alone.
void CameraConfig::DumpToRegistry() {
  reg::Registry& r = reg::Registry::Sdk();
  for (const auto& [key, child] : *tree) {
    const std::string& value = child.data();
    if (key.empty() || value.empty()) continue;
    // A leading 'x' is the mark EncodeBlob puts on binary data. Everything else must be a whole
    // number to be written.
    if (value[0] == 'x') {
      // The bare "x" of an empty blob does not decode, so the fallback is what stores it as a
      // zero-length binary value.
      const auto bytes = DecodeBlob(value).value_or(std::vector<uint8_t>());
      r.Set(reg::Scope::User, *regkey, key, reg::Value::Binary(bytes.data(), bytes.size()));
      continue;
    }
    std::string_view v = Trim(value);
    const bool negative = !v.empty() && v.front() == '-';
    if (negative) v.remove_prefix(1);
    // Negative numbers are stored as their 32-bit pattern: "-5" becomes 0u - 5 = 0xFFFFFFFB, which
    // Read casts back to -5 for int32_t. Text that is not a number is skipped and the old registry
    // value stays.
    if (auto u = ParseDecimal<uint32_t>(v))
      r.Set(reg::Scope::User, *regkey, key, reg::Value::Dword(negative ? 0u - *u : *u));
  }
}

// ---- typed access ----

namespace {
template <typename T>
T ClampValue(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}
}  // namespace

// The tree first; else a 4-byte REG_DWORD of the registry key, narrowed to T and remembered in
// the tree so that the next dump writes it back; else the default (never clamped).
template <typename T>
T CameraConfig::Read(const std::string& key, T def, bool ranged, T lo, T hi) {
  std::lock_guard lk(mu_);
  if (!tree) return def;
  try {
    if (auto text = tree->get_optional<std::string>(key)) {
      // Clamping applies only to numbers that fit T. For a byte limited to 10..200, "250" gives
      // 200, but "300" does not parse as a byte and falls through to the registry or the default.
      if (auto v = ParseDecimal<T>(*text)) return ranged ? ClampValue(*v, lo, hi) : *v;
    }
    if (regkey) {
      auto value = reg::Registry::Sdk().Get(reg::Scope::User, *regkey, key);
      if (value && value->type == reg::Type::Dword) {
        if (auto d = value->AsDword()) {
          // The cast keeps the low bits, which is how a stored 0xFFFFFFFB becomes -5 again for
          // int32_t.
          T v = static_cast<T>(*d);
          if (ranged) v = ClampValue(v, lo, hi);
          // The value is kept after clamping, so the next dump writes the clamped number to the
          // registry.
          tree->put(key, std::to_string(v));
          return v;
        }
      }
    }
  } catch (const std::exception&) {
  }
  return def;
}

uint32_t CameraConfig::ReadUInt(const std::string& key, uint32_t def) { return Read<uint32_t>(key, def, false, 0, 0); }
uint16_t CameraConfig::ReadUShort(const std::string& key, uint16_t def, uint16_t min, uint16_t max) {
  return Read<uint16_t>(key, def, true, min, max);
}
uint8_t CameraConfig::ReadByte(const std::string& key, uint8_t def, uint8_t min, uint8_t max) {
  return Read<uint8_t>(key, def, true, min, max);
}
uint32_t CameraConfig::ReadUIntInRange(const std::string& key, uint32_t def, uint32_t min, uint32_t max) {
  return Read<uint32_t>(key, def, true, min, max);
}
// Returns the stored number itself, so 2 comes back as 2. The word "true" is not a number and
// gives 0.
uint8_t CameraConfig::GetBool(const std::string& key) { return Read<uint8_t>(key, 0, false, 0, 0); }
int32_t CameraConfig::GetInt(const std::string& key, int32_t def) { return Read<int32_t>(key, def, false, 0, 0); }
uint32_t CameraConfig::GetUInt(const std::string& key, uint32_t def) { return Read<uint32_t>(key, def, false, 0, 0); }
int32_t CameraConfig::GetIntRange(const std::string& key, int32_t def, int32_t min, int32_t max) {
  return Read<int32_t>(key, def, true, min, max);
}
uint32_t CameraConfig::GetUIntRange(const std::string& key, uint32_t def, uint32_t min, uint32_t max) {
  return Read<uint32_t>(key, def, true, min, max);
}

namespace {
// A dot in the key separates levels of the tree, and missing nodes are created. Without a tree the
// write is silently dropped.
void PutText(ptree* tree, const std::string& key, const std::string& text) {
  if (!tree) return;
  try {
    tree->put(key, text);
  } catch (const std::exception&) {
  }
}
}  // namespace

void CameraConfig::WriteUInt(const std::string& key, uint32_t value) {
  std::lock_guard lk(mu_);
  PutText(tree.get(), key, std::to_string(value));
}
void CameraConfig::WriteUShort(const std::string& key, uint16_t value) {
  std::lock_guard lk(mu_);
  PutText(tree.get(), key, std::to_string(value));
}
void CameraConfig::WriteByte(const std::string& key, uint8_t value) {
  std::lock_guard lk(mu_);
  PutText(tree.get(), key, std::to_string(unsigned(value)));
}
void CameraConfig::WriteInt(const std::string& key, int32_t value) {
  std::lock_guard lk(mu_);
  PutText(tree.get(), key, std::to_string(value));
}

// Looks only in the tree, so a registry value that has not been read yet is not found here. An
// empty text is a result, distinct from nullopt.
std::optional<std::string> CameraConfig::Text(const std::string& key) const {
  std::lock_guard lk(mu_);
  if (!tree) return std::nullopt;
  try {
    if (auto t = tree->get_optional<std::string>(key)) return *t;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// ---- blobs ----

std::string CameraConfig::EncodeBlob(const void* data, size_t length) {
  static const char* hex = "0123456789abcdef";
  // The mark tells DumpToRegistry that this is binary data: bytes 0A FF become "x0aff". Null data
  // gives the mark alone.
  std::string out = "x";
  if (!data) return out;
  out.reserve(1 + 2 * length);
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) {
    out += hex[p[i] >> 4];
    out += hex[p[i] & 15];
  }
  return out;
}

// Accepts digits with or without the mark, so "x0aff" and "0aff" both give 0A FF. The length must
// leave whole digit pairs: "x0a1" is refused, as is "x" alone. Empty text is an empty blob.
std::optional<std::vector<uint8_t>> CameraConfig::DecodeBlob(std::string_view text) {
  if (text.empty()) return std::vector<uint8_t>();
  std::string_view digits;
  if (text[0] == 'x' && text.size() > 1 && text.size() % 2 == 1) digits = text.substr(1);
  else if (text[0] != 'x' && text.size() % 2 == 0) digits = text;
  else return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out(digits.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(digits[2 * i]), lo = nibble(digits[2 * i + 1]);
    // One bad digit refuses the whole text, so no partly decoded data gets out.
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return out;
}

std::vector<uint8_t> CameraConfig::GetBlob(const std::string& key) {
  std::lock_guard lk(mu_);
  if (!tree) return {};
  try {
    // A key found in the tree settles the result: text that does not decode gives an empty blob,
    // and the registry is not tried, unlike in Read.
    if (auto text = tree->get_optional<std::string>(key)) return DecodeBlob(*text).value_or(std::vector<uint8_t>());
    if (regkey) {
      auto value = reg::Registry::Sdk().Get(reg::Scope::User, *regkey, key);
      if (!value) return {};
      // Remembered as marked hex text so that the next dump writes it back as binary. The value's
      // type is not checked here.
      tree->put(key, EncodeBlob(value->data.data(), value->data.size()));
      return value->data;
    }
  } catch (const std::exception&) {
  }
  return {};
}

void CameraConfig::SetBlob(const std::string& key, const void* data, size_t length) {
  std::lock_guard lk(mu_);
  // Null data or zero length stores the bare mark, so the key exists with an empty blob.
  PutText(tree.get(), key, EncodeBlob(length ? data : nullptr, data ? length : 0));
}

// ---- composite keys ----

std::string CameraConfig::PreciseKey(unsigned resolution, uint8_t pixelFormat) {
  // The pixel format comes before the resolution: format 1 with resolution 2 gives "Precise12".
  // Stored settings depend on this spelling.
  return "Precise" + std::to_string(unsigned(pixelFormat)) + std::to_string(resolution);
}

uint32_t CameraConfig::GetPrecise(uint32_t& value, unsigned resolution, uint8_t pixelFormat) {
  // value is both input and output: what the caller passes in is the default when nothing is
  // stored.
  value = ReadUInt(PreciseKey(resolution, pixelFormat), value);
  return value;
}

void CameraConfig::SetPrecise(uint32_t value, unsigned resolution, uint8_t pixelFormat) {
  WriteUInt(PreciseKey(resolution, pixelFormat), value);
}

void CameraConfig::SetLevelRange(uint16_t mode, const uint16_t* low, const uint16_t* high) {
  // Held across all three writes so that another thread cannot see a new mode with old levels. The
  // write methods lock again inside.
  std::lock_guard lk(mu_);
  WriteUShort("LevelRange", mode);
  // With either array missing only the mode changes, and levels stored earlier stay.
  if (!low || !high) return;
  // Packs four channels of at most 255 each, the first in the low byte: 1, 2, 3, 4 gives
  // 0x04030201 = 67305985. Larger values would spill into the next channel.
  auto pack = [](const uint16_t* c) {
    uint32_t v = c[3];
    v = (v << 8) | c[2];
    v = (v << 8) | c[1];
    v = (v << 8) | c[0];
    // A fourth channel of 128 or more makes the number negative: 0, 0, 0, 255 is stored as
    // -16777216. It has to be read back as a signed integer, since an unsigned read refuses the
    // minus sign.
    return static_cast<int32_t>(v);
  };
  WriteInt("LevelRangeLow", pack(low));
  WriteInt("LevelRangeHigh", pack(high));
}
