/*
 * Keeps the layout of the header that precedes raw pixel data and writes frames in that form. The
 * layout is stored in the profile as JSON behind an MD5 digest; LoadRawFileSettings reads it with
 * the padding and byte order into g_rawFileSettings. WriteRawFrameFile works from the settings
 * passed to it, writing the header fields first and the pixel rows after them. Two further
 * functions read and write single engine values in the registry.
 */
#include "app/shell/RawLayout.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

#include "app/core/PackedDib.h"
#include "app/core/Md5Digest.h"
#include "app/core/Profile.h"
#include "app/shell/Settings.h"
#include "app/view/DibFunctions.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "sdk/include/BayerLayout.h"

RawFileSettings g_rawFileSettings;

namespace {

// The index is the field kind. These names are also what the stored layout contains, so changing
// one makes existing layouts lose that field's kind.
constexpr const char* kKindNames[6] = {"Width", "Height", "Bayer", "Bitdepth", "ExpoTime", "ExpoGain"};
constexpr const char* kKindCaptions[6] = {"ids_width", "ids_height", "ids_bayer", "ids_bitdepth", "ids_expti", "ids_gain"};

void DefaultFields(RawHeaderField (&fields)[6]) {
  for (uint8_t i = 0; i < 6; ++i) fields[i] = {i, 0};
}

// The Bayer code of the image's rows read top-down: the image stores them bottom-up, so with an
// even number of rows the first row read is of the other row phase.
uint32_t TopDownFourCC(uint32_t stored, int32_t height) {
  // For a height of 4 the shift is (4 - 1) & 1 = 1 row, for 5 it is 0. A code that is not a Bayer
  // pattern is passed through unchanged.
  const int p = BayerPatternOfFourCC(stored);
  return p < 0 ? stored : BayerFourCC(BayerShift(unsigned(p), 0, unsigned(height - 1) & 1));
}

// An empty key means that there is no profile; callers test for it before they use the profile's
// store.
std::string EngineKey() {
  return Env().profile ? Env().profile->RegistryKey() + "\\trelvo" : std::string();
}

}  // namespace

const char* RawKindName(int kind) { return kind >= 0 && kind < 6 ? kKindNames[kind] : nullptr; }
const char* RawKindCaption(int kind) { return kind >= 0 && kind < 6 ? kKindCaptions[kind] : nullptr; }

// Width 0 leaves a field out and is allowed for any kind. One byte is enough only for the bit
// depth, while the Bayer code and the exposure time need four.
bool IsRawWidthAllowed(int kind, int width) {
  switch (width) {
    case 0: return true;
    case 1: return kind == kRawBitdepth;
    case 2: return kind == kRawWidth || kind == kRawHeight || kind == kRawExpoGain || kind == kRawBitdepth;
    case 4: return kind >= 0 && kind < 6;
    default: return false;
  }
}

int RawHeaderLength(const RawHeaderField (&fields)[6]) {
  int n = 0;
  for (const RawHeaderField& f : fields) n += f.width;
  return n;
}

// The blob is 16 digest bytes followed by the JSON text. The digest covers the text exactly as
// dumped, indentation included. A kind out of range is stored with an empty name.
std::vector<uint8_t> BuildRawLayoutBlob(const RawHeaderField* fields, size_t count) {
  nlohmann::json array = nlohmann::json::array();
  for (size_t i = 0; i < count; ++i) {
    const char* name = RawKindName(fields[i].kind);
    array.push_back({{"e", name ? name : ""}, {"b", fields[i].width}});
  }
  const std::string text = array.dump(4);
  std::vector<uint8_t> blob(16 + text.size());
  Md5::Digest(text.data(), text.size(), blob.data());
  std::memcpy(blob.data() + 16, text.data(), text.size());
  return blob;
}

// Returns an empty list for a short blob, a wrong digest or JSON of another shape, so a caller
// never gets part of a layout.
std::vector<RawHeaderField> ParseRawLayoutBlob(const std::vector<uint8_t>& blob) {
  if (blob.size() <= 16) return {};
  uint8_t digest[16];
  Md5::Digest(blob.data() + 16, blob.size() - 16, digest);
  if (std::memcmp(digest, blob.data(), 16) != 0) return {};
  // The last argument turns exceptions off; broken JSON then shows as a discarded value.
  const nlohmann::json doc = nlohmann::json::parse(blob.begin() + 16, blob.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {};
  std::vector<RawHeaderField> out;
  for (const auto& item : doc) {
    if (!item.is_object()) return {};
    RawHeaderField f{0, 0};
    if (auto e = item.find("e"); e != item.end() && e->is_string())
      for (uint8_t k = 0; k < 6; ++k)
        if (e->get<std::string>() == kKindNames[k]) f.kind = k;
    // A negative number or another type leaves the width at 0. An unknown name above likewise
    // leaves the kind at 0.
    if (auto b = item.find("b"); b != item.end() && b->is_number_unsigned()) f.width = uint8_t(b->get<uint64_t>());
    out.push_back(f);
  }
  return out;
}

void LoadRawTypeList(const Profile& p) {
  // The defaults go in first, so each early return below leaves a complete layout of zero widths.
  DefaultFields(g_rawFileSettings.fields);
  const auto blob = p.GetBinary("Settings", "traw");
  if (!blob || blob->size() <= 16) return;
  const std::vector<RawHeaderField> fields = ParseRawLayoutBlob(*blob);
  // The settings hold a fixed array of six, so a list of any other length is ignored as a whole.
  if (fields.size() != 6) return;
  for (size_t i = 0; i < 6; ++i) g_rawFileSettings.fields[i] = fields[i];
}

void LoadRawFileSettings(const Profile& p) {
  g_rawFileSettings.zeroPadding = uint32_t(ClampRange(p.GetInt("Settings", "RawStretch", 1), 0, 1));
  g_rawFileSettings.byteOrder = uint32_t(ClampRange(p.GetInt("Settings", "RawByteOrder", 0), 0, 1));
  LoadRawTypeList(p);
}

// Falls back to 1 when there is no profile, no value or no DWORD. Reading also creates the key if
// it does not exist yet.
uint32_t ReadEngineRegistryValue(const char* name) {
  const std::string key = EngineKey();
  if (key.empty()) return 1;
  reg::Registry& store = Env().profile->Store();
  if (!store.KeyExists(reg::Scope::User, key)) store.CreateKey(reg::Scope::User, key);
  const auto v = store.Get(reg::Scope::User, key, name);
  if (!v) return 1;
  const auto dword = v->AsDword();
  return dword ? *dword : 1;
}

bool WriteEngineRegistryValue(const char* name, uint32_t value) {
  const std::string key = EngineKey();
  // The test for an empty key must stand first, as it keeps a missing profile from being
  // dereferenced.
  return !key.empty() && Env().profile->Store().Set(reg::Scope::User, key, name, reg::Value::Dword(value)) == 0;
}

// The image is checked before the first byte is written, but a later write error returns false
// with part of the output already in the file. The file stays open for the caller.
bool WriteRawFrameFile(const PackedDib* dib, const RawFileSettings& settings, uint32_t expoTime, uint32_t expoGain,
                       FILE* file) {
  if (!dib || !file || dib->biWidth <= 0 || dib->biHeight <= 0) return false;
  // Every raw image counts its depth as a third of its bit count (a 10-bit one has 30 bits).
  const uint32_t depth = uint32_t(TrelvoRawDepth(dib->biBitCount));
  const uint64_t stride = TrelvoRawStride(dib->biWidth, int(depth));
  // All rows must lie inside the memory block behind its header; otherwise the row reads below
  // would run past its end.
  if (stride * uint64_t(dib->biHeight) > PackedDib::BlockSize(dib) - sizeof(BITMAPINFOHEADER)) return false;
  const bool big = settings.byteOrder == 1;
  for (const RawHeaderField& f : settings.fields) {
    // A field with a width its kind does not allow is skipped, and the remaining fields are still
    // written.
    if (!IsRawWidthAllowed(f.kind, f.width)) continue;
    bool ok = true;
    switch (f.kind) {
      case kRawWidth: ok = WriteSizedValue(file, f.width, big, uint32_t(dib->biWidth)); break;
      case kRawHeight: ok = WriteSizedValue(file, f.width, big, uint32_t(dib->biHeight)); break;
      case kRawBayer:
        if (f.width == 4) {
          // The code goes out as its four bytes in memory order, whatever byte order the settings
          // ask for.
          const uint32_t code = TopDownFourCC(dib->biCompression, dib->biHeight);
          ok = std::fwrite(&code, 4, 1, file) == 1;
        }
        break;
      case kRawBitdepth: ok = WriteSizedValue(file, f.width, big, depth); break;
      case kRawExpoTime: ok = WriteSizedValue(file, f.width, big, expoTime); break;
      case kRawExpoGain: ok = WriteSizedValue(file, f.width, big, expoGain); break;
      default: break;
    }
    if (!ok) return false;
  }
  // Rows top-down (the image's last row first), as readers of a headerless file take them.
  const uint8_t* bits = dib->Bits();
  auto rowAt = [&](int32_t y) { return bits + stride * uint64_t(dib->biHeight - 1 - y); };
  if (depth > 8) {
    // With padding on, samples move to the top of the 16-bit word: at depth 10 the shift is 6, so
    // 1023 becomes 65472. At depth 16 there is nothing to shift.
    const int shift = settings.zeroPadding == 1 && depth < 16 ? int(16 - depth) : 0;
    std::vector<uint8_t> row(size_t(dib->biWidth) * 2);
    for (int32_t y = 0; y < dib->biHeight; ++y) {
      const uint8_t* src = rowAt(y);
      for (int32_t x = 0; x < dib->biWidth; ++x) {
        uint16_t v;
        std::memcpy(&v, src + 2 * size_t(x), 2);
        v = uint16_t(v << shift);
        // The bytes are placed one by one, so the result does not depend on the machine: 0x1234 is
        // written as 12 34 when big is set, else as 34 12.
        row[2 * size_t(x)] = uint8_t(big ? v >> 8 : v);
        row[2 * size_t(x) + 1] = uint8_t(big ? v : v >> 8);
      }
      if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) return false;
    }
  } else {
    // 8-bit rows as they are, without the padding of the image's rows.
    for (int32_t y = 0; y < dib->biHeight; ++y)
      if (std::fwrite(rowAt(y), 1, size_t(dib->biWidth), file) != size_t(dib->biWidth)) return false;
  }
  // Flushing brings out write errors still hidden in the buffer, so true means that the data has
  // left the stream.
  return std::fflush(file) == 0;
}
