/*
 * Turns lists of composite presets into a byte block and back, and keeps that block in the
 * profile. A block is a 16-byte form GUID, a 16-byte MD5 digest of everything from byte 32 on, the
 * preset count and the presets, with numbers stored low byte first. Writing uses the newest form,
 * while reading also takes the two older ones. The field order in CompositePresetWrite and in the
 * reading code must stay the same, as nothing in the data marks the fields.
 */
#include "app/multi/CompositePreset.h"

#include <algorithm>
#include <cstring>

#include "app/core/Md5Digest.h"
#include "app/core/Profile.h"

namespace {

// The three forms, newest first, as their GUIDs lie in memory.
constexpr uint8_t kPresetGuidV3[16] = {0x57, 0x9E, 0x8C, 0xF1, 0xC5, 0x3A, 0xDB, 0x47,
                                       0xB8, 0x93, 0x17, 0xD5, 0xDE, 0xD5, 0x0F, 0x12};
constexpr uint8_t kPresetGuidV2[16] = {0x9E, 0xCA, 0xA7, 0x3E, 0xDF, 0xB8, 0x4F, 0x40,
                                       0xB2, 0x4C, 0x41, 0x40, 0x9B, 0x76, 0xEF, 0x15};
constexpr uint8_t kPresetGuidV1[16] = {0x95, 0xB3, 0x44, 0x0B, 0x52, 0x88, 0x98, 0x48,
                                       0x9A, 0xDD, 0xB9, 0xF9, 0xDD, 0x8E, 0x50, 0x35};

void PresetPutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// The length counts UTF-16 units, not bytes, and no terminator is written.
void PresetPutText(std::vector<uint8_t>& out, const QString& s) {
  PresetPutU32(out, uint32_t(s.size()));
  for (QChar c : s) {
    out.push_back(uint8_t(c.unicode()));
    out.push_back(uint8_t(c.unicode() >> 8));
  }
}

// MD5Update is fed at most 2^30 bytes at a time, so a size_t length is never cut down to 32 bits.
void PresetDigest(const uint8_t* body, size_t size, uint8_t digest[16]) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  while (size > 0) {
    const uint32_t part = uint32_t(std::min<size_t>(size, 1u << 30));
    MD5Update(&ctx, body, part);
    body += part;
    size -= part;
  }
  MD5Final(digest, &ctx);
}

// Reads fields in order; every read first checks that the field lies inside the data.
class PresetReader {
 public:
  PresetReader(const uint8_t* p, size_t size, size_t at) : p_(p), size_(size), at_(at) {}
  // Relies on at_ never passing size_, or the subtraction would wrap; the reads check before they
  // advance.
  size_t Left() const { return size_ - at_; }
  bool U32(uint32_t& v) {
    if (Left() < 4) return false;
    v = uint32_t(p_[at_]) | uint32_t(p_[at_ + 1]) << 8 | uint32_t(p_[at_ + 2]) << 16 | uint32_t(p_[at_ + 3]) << 24;
    at_ += 4;
    return true;
  }
  bool I32(int32_t& v) {
    uint32_t u = 0;
    if (!U32(u)) return false;
    v = int32_t(u);
    return true;
  }
  bool Text(QString& s) {
    uint32_t n = 0;
    // The product is taken in 64 bits: in 32 bits a length of 0x80000000 would double to 0 and
    // pass the check.
    if (!U32(n) || uint64_t(n) * 2 > Left()) return false;
    s.resize(qsizetype(n));
    for (uint32_t i = 0; i < n; ++i) s[qsizetype(i)] = QChar(char16_t(p_[at_ + 2 * i] | p_[at_ + 2 * i + 1] << 8));
    at_ += size_t(n) * 2;
    return true;
  }

 private:
  const uint8_t* p_;
  size_t size_;
  size_t at_;
};

// Smallest byte size of a preset block and of a channel block of each form.
constexpr size_t kMinPresetBlock = 4 + 5 * 4 + 4;
// Form 1 has the colour and six integers, 7 * 4 = 28; form 2 adds three exposure fields, 40; form
// 3 adds the length of the dye name, 44 with an empty name.
size_t ChannelBlock(int version) { return version == 3 ? 44 : version == 2 ? 40 : 28; }

bool ReadChannel(PresetReader& r, int version, CompositePresetChannel& c) {
  int32_t* ints[] = {&c.brightness, &c.contrast, &c.gamma, &c.offsetX, &c.offsetY, &c.background};
  if (!r.U32(c.colour)) return false;
  for (int32_t* v : ints)
    if (!r.I32(*v)) return false;
  // Fields an older form lacks keep the values c already has.
  if (version == 1) return true;
  if (!r.I32(c.autoExposure) || !r.U32(c.exposureTime) || !r.U32(c.gain)) return false;
  return version == 2 || r.Text(c.dyeName);
}

}  // namespace

std::vector<uint8_t> CompositePresetWrite(const std::vector<CompositePreset>& presets) {
  std::vector<uint8_t> out(kPresetGuidV3, kPresetGuidV3 + 16);
  // Leaves room for the digest, which can be filled in only once the body is complete.
  out.resize(32, 0);
  PresetPutU32(out, uint32_t(presets.size()));
  for (const CompositePreset& p : presets) {
    PresetPutText(out, p.name);
    for (int32_t v : {p.brightness, p.contrast, p.gamma, p.offsetX, p.offsetY}) PresetPutU32(out, uint32_t(v));
    PresetPutU32(out, uint32_t(p.channels.size()));
    for (const CompositePresetChannel& c : p.channels) {
      PresetPutU32(out, c.colour);
      for (int32_t v : {c.brightness, c.contrast, c.gamma, c.offsetX, c.offsetY, c.background, c.autoExposure})
        PresetPutU32(out, uint32_t(v));
      PresetPutU32(out, c.exposureTime);
      PresetPutU32(out, c.gain);
      PresetPutText(out, c.dyeName);
    }
  }
  PresetDigest(out.data() + 32, out.size() - 32, out.data() + 16);
  return out;
}

std::vector<CompositePreset> CompositePresetRead(const uint8_t* bytes, size_t size, bool* damaged) {
  // Stays true through every early return, until the header, digest and preset count have been
  // accepted.
  if (damaged) *damaged = true;
  if (!bytes || size < 16) return {};
  int version = 0;
  if (std::memcmp(bytes, kPresetGuidV3, 16) == 0) version = 3;
  else if (std::memcmp(bytes, kPresetGuidV2, 16) == 0) version = 2;
  else if (std::memcmp(bytes, kPresetGuidV1, 16) == 0) version = 1;
  else return {};
  // 32 bytes of header plus the 4-byte count is the smallest block.
  if (size < 36) return {};
  uint8_t digest[16];
  PresetDigest(bytes + 32, size - 32, digest);
  if (std::memcmp(digest, bytes + 16, 16) != 0) return {};

  PresetReader r(bytes, size, 32);
  uint32_t count = 0;
  r.U32(count);
  // Checked before the vector is made, so a count the remaining bytes cannot hold does not lead to
  // a huge allocation. With 280 bytes left, at most 10 presets pass.
  if (uint64_t(count) * kMinPresetBlock > r.Left()) return {};
  if (damaged) *damaged = false;
  // The list has its full length from the start; if a field cannot be read, the loop ends and the
  // presets after it stay default-constructed.
  std::vector<CompositePreset> presets(count);
  for (CompositePreset& p : presets) {
    if (!r.Text(p.name)) break;
    if (!r.I32(p.brightness) || !r.I32(p.contrast) || !r.I32(p.gamma) || !r.I32(p.offsetX) || !r.I32(p.offsetY))
      break;
    uint32_t channels = 0;
    if (!r.U32(channels) || uint64_t(channels) * ChannelBlock(version) > r.Left()) break;
    p.channels.resize(channels);
    bool complete = true;
    for (CompositePresetChannel& c : p.channels)
      if (!(complete = ReadChannel(r, version, c))) break;
    if (!complete) break;
  }
  return presets;
}

// Automatic exposure requires both values to be zero, manual exposure requires both to be set: (0,
// 10, 0) is refused.
bool ExposureSettingsValid(int32_t autoExposure, uint32_t exposureTime, uint32_t gain) {
  return autoExposure ? exposureTime == 0 && gain == 0 : exposureTime != 0 && gain != 0;
}

// The caller's list is replaced only on kRead; otherwise it keeps its contents. A missing and an
// empty value both count as absent.
StoredPresets LoadStoredPresets(const Profile* profile, std::vector<CompositePreset>& presets) {
  if (!profile) return StoredPresets::kAbsent;
  const auto bytes = profile->GetBinary("ColorComposite", "save");
  if (!bytes || bytes->empty()) return StoredPresets::kAbsent;
  bool damaged = true;
  std::vector<CompositePreset> read = CompositePresetRead(bytes->data(), bytes->size(), &damaged);
  if (damaged) return StoredPresets::kDamaged;
  presets = std::move(read);
  return StoredPresets::kRead;
}

// An empty list still writes 36 bytes, so it loads again as kRead with no presets rather than as
// kAbsent.
bool StorePresets(Profile* profile, const std::vector<CompositePreset>& presets) {
  if (!profile) return false;
  const std::vector<uint8_t> bytes = CompositePresetWrite(presets);
  return profile->WriteBinary("ColorComposite", "save", bytes.data(), bytes.size());
}
