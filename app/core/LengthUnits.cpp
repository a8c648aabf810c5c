/*
 * Keeps a table of length units, the built-in ones first and the user's behind them, and moves it
 * to and from a checksummed binary file. Static initialisation fills the built-in records;
 * LoadUnitsFile then gives them localised texts, puts the file's user units into free slots and
 * restores the current angle and length units. SaveUnitsFile writes what the loader expects:
 * tagged records, two tagged settings and an MD5 digest, so a change to one side needs the same
 * change in the other.
 */
#include "app/core/LengthUnits.h"
#include "app/core/CaptureSizes.h"

#include "app/core/UserDataPath.h"
#include "app/core/Md5Digest.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "platform/win/Utf.h"

#include <QString>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

namespace {

struct BuiltinUnit {
  const char* key;
  double ratio;
  const char* nameKey;
};
// An entry's position is also its index in lengthUnits. The ratio multiplies metres: 0.002 m is
// 0.002 × 1000 = 2 mm.
const BuiltinUnit kBuiltin[kBuiltinLengthUnits] = {
    {"px", -1, "ids_pixel"}, {"m", 1, "ids_m"},           {"cm", 100, "ids_cm"},
    {"mm", 1000, "ids_mm"},  {"um", 1e6, "ids_um"},       {"nm", 1e9, "ids_nm"},
    {"pm", 1e12, "ids_pm"},  {"in", 39.37007874015748, "ids_in"}, {"mil", 39370.07874015748, "ids_mil"},
    {"ang", 1e10, "ids_ang"},
};

constexpr char kTag[] = "{8B4322F0-9DAB-457B-83EB-EDE329A98826}";
constexpr char kOldTag[] = "{DC4CBA58-0D0B-44AB-82DD-BC7E93A1A744}";
// A tag is 38 characters plus its closing zero, which is written and compared too.
constexpr size_t kTagSize = 39, kBodySize = 176;
static_assert(sizeof kTag == kTagSize && sizeof kOldTag == kTagSize);
// A record takes 39 + 176 = 215 bytes, so 24 of them take 5160; the settings add 2 × 43 = 86 and
// the digest 16. The body holds kind at offset 0, used at 4, ratio at 8, name at 16 (128 bytes)
// and key at 144 (32 bytes).
constexpr size_t kFileSize = 24 * (kTagSize + kBodySize) + 2 * (kTagSize + 4) + 16;  // 5262
static_assert(kFileSize == 5262);

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Stops at the first zero unit and writes nothing behind it, so the target must be zeroed
// beforehand.
void PutText(uint8_t* p, const char16_t* text, size_t units) {
  for (size_t i = 0; i < units && text[i]; ++i) {
    p[2 * i] = uint8_t(text[i]);
    p[2 * i + 1] = uint8_t(text[i] >> 8);
  }
}
// The last unit is forced to zero: a 64-unit name keeps at most 63 units even when the file holds
// no terminator.
void GetText(char16_t* text, const uint8_t* p, size_t units) {
  for (size_t i = 0; i < units; ++i) text[i] = char16_t(p[2 * i] | p[2 * i + 1] << 8);
  text[units - 1] = 0;
}

void SetText(char16_t* field, size_t n, const char16_t* text) { win::U16Copy(field, n, std::u16string_view(text, win::U16Len(text))); }

void ClearUserUnits(bool asFree) {
  for (auto& r : lengthUnits) {
    if (r.kind != 0) continue;
    r = LengthUnitRecord{};
    if (asFree) r.ratio = -1;
  }
}

// Keeps a damaged unit file under a free name beside it and tells the user once.
void SetDamagedFileAside(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path aside;
  // Tries ".damaged", then ".damaged2" and so on, so earlier damaged files are kept while a free
  // name is left.
  for (int n = 1; n < 1000; ++n) {
    aside = file;
    aside += n == 1 ? std::string(".damaged") : ".damaged" + std::to_string(n);
    if (!std::filesystem::exists(aside, ec)) break;
  }
  // The error code keeps a failed rename from throwing; the message appears either way.
  std::filesystem::rename(file, aside, ec);
  ui::MessageBox(LoText("ids_unitfiledamaged"), ui::Icon::Warning);
}

}  // namespace

LengthUnitRecord lengthUnits[kLengthUnitCount];
int32_t currentLengthUnit = 0;
int32_t angleUnit = 1;

namespace {
// LoadUnitsFile gives texts only to records whose kind is not 0, so the built-in records must be
// in place before it runs.
struct InitialTable {
  InitialTable() { ResetLengthUnitsForTest(); }
} g_initialTable;
}  // namespace

const char* BuiltinUnitKey(int i) { return i >= 0 && i < kBuiltinLengthUnits ? kBuiltin[i].key : ""; }
const char* BuiltinUnitNameKey(int i) { return i >= 0 && i < kBuiltinLengthUnits ? kBuiltin[i].nameKey : ""; }

void ResetLengthUnitsForTest() {
  for (int i = 0; i < kLengthUnitCount; ++i) {
    LengthUnitRecord& r = lengthUnits[i];
    r = LengthUnitRecord{};
    if (i < kBuiltinLengthUnits) {
      r.kind = 1;
      r.used = 1;
      r.ratio = kBuiltin[i].ratio;
      const std::u16string key = win::Utf8ToUtf16(kBuiltin[i].key);
      SetText(r.key, 16, key.c_str());
      SetText(r.abbreviation, 16, key.c_str());
    }
  }
  currentLengthUnit = 0;
  angleUnit = 1;
}

int UsedLengthUnitCount() {
  int n = 0;
  while (n < kLengthUnitCount && lengthUnits[n].used != 0) ++n;
  return n;
}

void LoadUnitsFile() {
  for (int i = 0; i < kLengthUnitCount; ++i) {
    LengthUnitRecord& r = lengthUnits[i];
    if (r.kind == 0 || i >= kBuiltinLengthUnits) continue;
    const std::u16string key = win::Utf8ToUtf16(kBuiltin[i].key);
    SetText(r.name, 64, lokyra_string(kBuiltin[i].nameKey));
    SetText(r.key, 16, key.c_str());
    const std::string abbrKey = std::string("ids_abbr") + kBuiltin[i].key;
    const char16_t* abbr = lokyra_string(abbrKey.c_str());
    SetText(r.abbreviation, 16, abbr && *abbr ? abbr : key.c_str());
  }
  // Done before the file is opened: without a file just the built-in units remain, and the user
  // units read below start at the first free slot.
  ClearUserUnits(true);

  std::filesystem::path path;
  if (!GetUserDataPath(path, u".unit")) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  // The reader needs at most one current-layout file; later bytes are never looked at.
  std::string bytes(kFileSize, '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  bytes.resize(size_t(in.gcount()));
  in.close();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();

  bool damaged = size < kTagSize;
  const bool older = !damaged && std::memcmp(p, kOldTag, kTagSize) == 0;
  // The first tag chooses the layout, and each later tag must match it. An unknown first tag
  // leaves kTag expected, so the first takeTag reports damage.
  const char* tag = older ? kOldTag : kTag;
  const size_t records = older ? 12 : 24;
  MD5_CTX md5;
  MD5Init(&md5);
  size_t pos = 0;
  // Once damaged is set, each further call returns null, so the steps below need no bounds checks
  // of their own. pos never passes size, which keeps the subtraction from wrapping.
  auto take = [&](size_t n) -> const uint8_t* {
    if (damaged || size - pos < n) {
      damaged = true;
      return nullptr;
    }
    const uint8_t* at = p + pos;
    pos += n;
    return at;
  };
  auto takeTag = [&] {
    const uint8_t* t = take(kTagSize);
    if (t && std::memcmp(t, tag, kTagSize) != 0) damaged = true;
  };
  for (size_t i = 0; i < records && !damaged; ++i) {
    takeTag();
    const uint8_t* body = take(kBodySize);
    if (damaged) break;
    // The digest covers record bodies and setting values but not tags, and includes records that
    // are skipped below.
    MD5Update(&md5, body, kBodySize);
    const uint32_t kind = GetU32(body), used = GetU32(body + 4);
    double ratio;
    std::memcpy(&ratio, body + 8, 8);
    // Built-in records are in the file too and are passed over here. The negated range test also
    // rejects a NaN ratio, and two zero bytes at offset 16 mean an empty name.
    if (used == 0 || kind != 0 || !(ratio >= 1e-36 && ratio <= 1e36) || (body[16] == 0 && body[17] == 0)) continue;
    const int slot = UsedLengthUnitCount();
    if (slot >= kLengthUnitCount) continue;
    LengthUnitRecord& r = lengthUnits[slot];
    r.kind = 0;
    r.used = 1;
    r.ratio = ratio;
    GetText(r.name, body + 16, 64);
    GetText(r.key, body + 144, 16);
    // The file has no abbreviation field; a user unit's key serves as both.
    std::memcpy(r.abbreviation, r.key, sizeof r.key);
  }
  uint32_t angle = 0, length = 0;
  takeTag();
  if (const uint8_t* v = take(4)) {
    MD5Update(&md5, v, 4);
    angle = GetU32(v);
  }
  takeTag();
  if (const uint8_t* v = take(4)) {
    MD5Update(&md5, v, 4);
    length = GetU32(v);
  }
  uint8_t digest[16];
  MD5Final(digest, &md5);
  const uint8_t* stored = take(16);
  if (stored && std::memcmp(stored, digest, 16) != 0) damaged = true;

  if (damaged) {
    // Records entered the table before the digest could be checked, so damage found late has to
    // take them out again.
    ClearUserUnits(false);
    angleUnit = 1;
    currentLengthUnit = 0;
    SetDamagedFileAside(path);
    return;
  }
  const int32_t a = static_cast<int32_t>(angle);
  angleUnit = a < 0 ? 0 : a > 2 ? 2 : a;
  const int32_t n = UsedLengthUnitCount();
  const int32_t l = static_cast<int32_t>(length);
  // With 10 built-in and 3 user units n is 13, so a stored 20 becomes 12; a value that turns
  // negative as int32_t becomes 0.
  currentLengthUnit = l < 0 ? 0 : l > n - 1 ? n - 1 : l;
  // The live scale bars and rulers measure in the unit the file left current.
  if (lengthUnits[currentLengthUnit].ratio > 0) SetLiveLengthUnitFactor(lengthUnits[currentLengthUnit].ratio);
}

bool SaveUnitsFile() {
  std::filesystem::path path;
  if (!GetUserDataPath(path, u".unit")) return false;
  std::string out;
  out.reserve(kFileSize);
  MD5_CTX md5;
  MD5Init(&md5);
  for (const LengthUnitRecord& r : lengthUnits) {
    uint8_t body[kBodySize] = {};
    std::memcpy(body, &r.kind, 4);
    std::memcpy(body + 4, &r.used, 4);
    std::memcpy(body + 8, &r.ratio, 8);
    PutText(body + 16, r.name, 64);
    PutText(body + 144, r.key, 16);
    out.append(kTag, kTagSize);
    out.append(reinterpret_cast<const char*>(body), kBodySize);
    MD5Update(&md5, body, kBodySize);
  }
  // Angle first, then length: the loader tells the two apart by position alone.
  for (int32_t v : {angleUnit, currentLengthUnit}) {
    out.append(kTag, kTagSize);
    const size_t at = out.size();
    PutU32(out, static_cast<uint32_t>(v));
    MD5Update(&md5, out.data() + at, 4);
  }
  uint8_t digest[16];
  MD5Final(digest, &md5);
  out.append(reinterpret_cast<const char*>(digest), 16);
  return WriteUserFile(path, out);
}

QString LengthUnitText(const char16_t* field, size_t size) {
  return QString::fromUtf16(field, qsizetype(win::U16LenBounded(field, size)));
}
