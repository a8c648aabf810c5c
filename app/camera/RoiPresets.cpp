/*
 * Turns lists of named regions into a byte blob with its own header and back, and keeps one blob
 * per key in the profile. The key comes from the camera's model, resolution index and binning
 * factors. It names the profile value, and its model and resolution are compared with the blob's
 * header on reading. Loading goes from profile bytes through the header checks and the JSON to a
 * filter that drops presets outside the frame. The table of default regions is built from the same
 * loads.
 */
#include "app/camera/RoiPresets.h"

#include "app/camera/PresetJson.h"
#include "app/core/Profile.h"
#include "sdk/include/ICam.h"
#include "sdk/base/DeviceModel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// {F82FD9A8-D039-42CA-A119-D517F01C830E} in its binary layout.
constexpr uint8_t kFormatId[16] = {0xA8, 0xD9, 0x2F, 0xF8, 0x39, 0xD0, 0xCA, 0x42,
                                   0xA1, 0x19, 0xD5, 0x17, 0xF0, 0x1C, 0x83, 0x0E};
constexpr int kMaxName = 64;

QString ModelName(const DeviceModel* m) {
  return m && m->name ? QString::fromUtf16(m->name) : QString();
}

// Width and height of a resolution of the model table; 0 when out of the table.
void ModelResolutionSize(const DeviceModel* m, uint32_t index, int& w, int& h) {
  // An index past the table leaves 0 x 0, and IsRoiPresetValid then accepts nothing but a
  // full-frame preset.
  w = h = 0;
  if (m && index < m->preview && index < kMaxResolutions) {
    w = int(m->res[index].width);
    h = int(m->res[index].height);
  }
}

// The division drops the remainder and clearing the lowest bit makes the result even: 1000 at
// factor 3 gives 333, then 332. An unbinned size is returned unchanged, even when odd.
int RoiBinned(int size, int factor) { return factor <= 1 ? size : (size / factor) & ~1; }

bool ParseFactors(const char* text, int& x, int& y) {
  int a = 0, b = 0;
  // x and y are written only after both factors pass, so on failure the caller's 1 x 1 stays.
  if (!text || std::sscanf(text, "%dx%d", &a, &b) != 2 || a < 1 || b < 1) return false;
  x = a, y = b;
  return true;
}

}  // namespace

// The parts are joined without a separator: resolution 1 at 2x2 ends in "122", unbinned in "1". A
// stored list is found only under this exact text.
QString RoiPresetKey::ValueName() const {
  if (binX == 1 && binY == 1) return model + QString::number(resolution);
  return model + QString::number(resolution) + QString::number(binX) + QString::number(binY);
}

void CameraBinningFactors(ICam* cam, int& x, int& y) {
  x = y = 1;
  if (!cam || cam->get_BinningNumber() <= 1) return;
  const char* value = nullptr;
  const char* method = nullptr;
  if (SUCCEEDED(cam->get_Binning(&value, &method))) ParseFactors(value, x, y);
}

bool CurrentRoiKey(ICam* cam, RoiPresetKey& key) {
  const DeviceModel* m = cam ? cam->query_Model() : nullptr;
  if (!m) return false;
  unsigned index = 0;
  // The key is filled only after this read succeeds, so a false result leaves it untouched.
  if (FAILED(cam->get_eSize(&index))) return false;
  key.model = ModelName(m);
  key.resolution = index;
  CameraBinningFactors(cam, key.binX, key.binY);
  return true;
}

bool IsRoiPresetValid(const RoiPreset& p, int width, int height, int binX, int binY) {
  if (!p.left && !p.top && !p.right && !p.bottom) return true;
  // Taken in 64 bits because edges read from a file may lie so far apart that a 32-bit difference
  // overflows. For 1920 x 1080 at 2x2 the limits are 960 x 540, so left 900 with right 962 fails
  // although its width of 62 would fit.
  const int64_t w = int64_t(p.right) - p.left, h = int64_t(p.bottom) - p.top;
  const int W = RoiBinned(width, binX), H = RoiBinned(height, binY);
  return p.left >= 0 && p.top >= 0 && w >= kRoiMinSide && h >= kRoiMinSide && w <= W && h <= H && p.right <= W &&
         p.bottom <= H;
}

std::vector<uint8_t> BuildRoiPresetBlob(const QString& model, uint32_t resolution, const RoiPresetList& list) {
  // Layout: 16 id bytes, the name as 16-bit units low byte first, two zero bytes, the resolution
  // in four bytes low byte first, then JSON text up to the end. ParseRoiPresetBlob relies on these
  // offsets.
  std::vector<uint8_t> out(kFormatId, kFormatId + 16);
  for (QChar c : model) {
    out.push_back(uint8_t(c.unicode() & 0xFF));
    out.push_back(uint8_t(c.unicode() >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(resolution >> (8 * i)));
  nlohmann::json array = nlohmann::json::array();
  for (const RoiPreset& p : list)
    array.push_back(nlohmann::json{{"bottom", p.bottom}, {"def", p.def},     {"left", p.left},
                                   {"name", p.name.toStdString()}, {"right", p.right}, {"top", p.top}});
  const std::string text = array.dump(4);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

int ParseRoiPresetBlob(const std::vector<uint8_t>& bytes, const RoiPresetKey& key, int width, int height,
                       RoiPresetList& out) {
  out.clear();
  const uint64_t size = bytes.size();
  if (size < 18 || std::memcmp(bytes.data(), kFormatId, 16) != 0) return kRoiBlobFormat;
  // The model name ends at its zero, which must lie within the blob.
  uint64_t n = 0;
  for (;; ++n) {
    const uint64_t at = 16 + 2 * n;
    if (at + 2 > size) return kRoiBlobFormat;
    if (bytes[at] == 0 && bytes[at + 1] == 0) break;
  }
  // With n name units the resolution starts at 18 + 2n and the JSON at 22 + 2n, and at least one
  // JSON byte must follow. A three-letter name thus needs more than 28 bytes.
  if (size <= 2 * n + 22) return kRoiBlobFormat;
  const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data() + 16), qsizetype(n));
  if (name != key.model) return kRoiBlobModel;
  uint32_t index = 0;
  for (int i = 0; i < 4; ++i) index |= uint32_t(bytes[18 + 2 * n + i]) << (8 * i);
  if (index != key.resolution) return kRoiBlobResolution;
  const nlohmann::json doc = nlohmann::json::parse(bytes.begin() + std::ptrdiff_t(22 + 2 * n), bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return kRoiBlobFormat;
  RoiPresetList list;
  for (const auto& o : doc) {
    RoiPreset p;
    if (!o.is_object() || !ReadPresetJsonInt(o, "left", p.left) || !ReadPresetJsonInt(o, "top", p.top) ||
        !ReadPresetJsonInt(o, "right", p.right) || !ReadPresetJsonInt(o, "bottom", p.bottom) ||
        !ReadPresetJsonInt(o, "def", p.def))
      return kRoiBlobFormat;
    auto nameIt = o.find("name");
    if (nameIt == o.end() || !nameIt->is_string()) return kRoiBlobFormat;
    p.name = QString::fromStdString(nameIt->get<std::string>()).left(kMaxName);
    // A well-formed preset that does not fit the frame is just dropped, while a malformed one
    // above rejects the whole blob and leaves out empty.
    if (IsRoiPresetValid(p, width, height, key.binX, key.binY)) list.push_back(std::move(p));
  }
  out = std::move(list);
  return 0;
}

RoiPresetList LoadRoiPresets(const Profile* profile, const RoiPresetKey& key, const DeviceModel* model) {
  RoiPresetList list;
  if (!profile) return list;
  const auto bytes = profile->GetBinary("Roi", key.ValueName().toUtf8().constData());
  if (!bytes) return list;
  int w = 0, h = 0;
  ModelResolutionSize(model, key.resolution, w, h);
  if (ParseRoiPresetBlob(*bytes, key, w, h, list) != 0) list.clear();
  return list;
}

RoiPresetList ReadCurrentRoiPresets(const Profile* profile, ICam* cam) {
  RoiPresetKey key;
  if (!CurrentRoiKey(cam, key)) return {};
  return LoadRoiPresets(profile, key, cam->query_Model());
}

bool SaveRoiPresets(Profile* profile, const RoiPresetList& list, ICam* cam) {
  RoiPresetKey key;
  if (!profile || !CurrentRoiKey(cam, key)) return false;
  const auto blob = BuildRoiPresetBlob(key.model, key.resolution, list);
  return profile->WriteBinary("Roi", key.ValueName().toUtf8().constData(), blob.data(), blob.size());
}

// The first marked preset wins. The pointer refers into the list, so it holds only while the list
// lives unchanged.
const RoiPreset* DefaultRoiPreset(const RoiPresetList& list) {
  for (const RoiPreset& p : list)
    if (p.def) return &p;
  return nullptr;
}

std::vector<RoiRect> DefaultRoiTable(const Profile* profile, ICam* cam) {
  std::vector<RoiRect> table;
  const DeviceModel* m = cam ? cam->query_Model() : nullptr;
  if (!m) return table;
  const uint32_t resolutions = std::min<uint32_t>(m->preview, kMaxResolutions);
  const int binnings = cam->get_BinningNumber();
  auto fill = [&](RoiRect& r, const RoiPresetKey& key) {
    const RoiPresetList list = LoadRoiPresets(profile, key, m);
    if (const RoiPreset* p = DefaultRoiPreset(list)) r = {p->left, p->top, p->right, p->bottom};
  };
  if (binnings < 2) {
    table.assign(resolutions, RoiRect{0, 0, 0, 0});
    for (uint32_t i = 0; i < resolutions; ++i) fill(table[i], RoiPresetKey{ModelName(m), i, 1, 1});
    return table;
  }
  // Only the first entries, one per binning value, get filled: with 3 binnings and 2 resolutions,
  // entries 3 to 5 stay zero.
  table.assign(size_t(binnings) * resolutions, RoiRect{0, 0, 0, 0});
  for (int i = 0; i < binnings && size_t(i) < table.size(); ++i) {
    RoiPresetKey key{ModelName(m), 0, 1, 1};
    const char* value = nullptr;
    if (SUCCEEDED(cam->get_BinningValue(unsigned(i), &value))) ParseFactors(value, key.binX, key.binY);
    fill(table[size_t(i)], key);
  }
  return table;
}

bool ReadPresetJsonInt(const nlohmann::json& o, const char* key, int32_t& out) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  if (it->is_boolean()) {
    out = it->get<bool>() ? 1 : 0;
  } else if (it->is_number_integer()) {
    // Capped while still unsigned, since a huge value could turn negative in the signed cast:
    // 5000000000 becomes 2147483647.
    const int64_t v = it->is_number_unsigned() ? int64_t(std::min<uint64_t>(it->get<uint64_t>(), INT32_MAX))
                                               : it->get<int64_t>();
    out = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  } else if (it->is_number_float()) {
    const double d = it->get<double>();
    if (!std::isfinite(d)) return false;
    // Truncates toward zero (12.9 gives 12) and clamps before the cast, as converting an
    // out-of-range double to an integer is undefined.
    out = int32_t(std::clamp(std::trunc(d), double(INT32_MIN), double(INT32_MAX)));
  } else {
    return false;
  }
  return true;
}
