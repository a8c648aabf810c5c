/*
 * Converts lists of trigger steps to a checksummed byte block and back, and keeps such blocks in
 * the profile. The named list and each model's current sequence share one format, a model's block
 * being a list of one entry. Building and parsing rely on the same offsets and field order, so a
 * change to one side must be made to the other and makes blocks already stored unreadable or
 * misread. EffectiveStepValues stands apart from storage and resolves the zeros in a step list.
 */
#include "app/camera/TriggerSequence.h"

#include "app/core/Profile.h"
#include "sdk/usb/Md5.h"

#include <QString>

#include <algorithm>
#include <cstring>

namespace {

// {7CE3CD8C-C3F7-4727-838C-33C3D2E96D3E}, first three groups little-endian.
constexpr uint8_t kFormatGuid[16] = {0x8C, 0xCD, 0xE3, 0x7C, 0xF7, 0xC3, 0x27, 0x47,
                                     0x83, 0x8C, 0x33, 0xC3, 0xD2, 0xE9, 0x6D, 0x3E};
// Bytes 0 to 15 hold the GUID, 16 to 31 the digest and 32 to 35 the entry count. The digest covers
// everything from the count on.
constexpr size_t kDigestAt = 16, kCountAt = 32, kEntriesAt = 36;
// The smallest entry: an empty name and no steps.
constexpr size_t kMinimumEntry = 8;
// Exposure, gain and delay at four bytes each.
constexpr size_t kStepSize = 12;
constexpr const char* kSection = "Sequencer";
constexpr const char* kSaved = "save";

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Reads from a block without running past its end.
struct SequenceReader {
  const uint8_t* p;
  size_t left;
  // On failure neither v nor the position changes.
  bool U32(uint32_t& v) {
    if (left < 4) return false;
    v = GetU32(p);
    p += 4, left -= 4;
    return true;
  }
};

std::string ModelEntry(const std::u16string& modelName) {
  return QString::fromStdU16String(modelName).toUtf8().toStdString();
}

}  // namespace

std::pair<uint32_t, uint32_t> EffectiveStepValues(const SequencerEntry& entry, size_t index) {
  uint32_t exposure = 0, gain = 0;
  if (entry.steps.empty()) return {0, 0};
  // Walks back from the clamped index until both values are found; j runs one above the index so
  // that the unsigned counter can stop at 0. With exposures 1000, 0, 5000 and gains 0, 200, 0,
  // index 2 takes exposure 5000 from step 2 and gain 200 from step 1.
  for (size_t j = std::min(index, entry.steps.size() - 1) + 1; j-- > 0 && (!exposure || !gain);) {
    if (!exposure) exposure = entry.steps[j].exposure;
    if (!gain) gain = entry.steps[j].gain;
  }
  return {exposure, gain};
}

std::vector<uint8_t> BuildSequencerBlob(const SequencerList& list) {
  std::vector<uint8_t> out(kFormatGuid, kFormatGuid + sizeof kFormatGuid);
  const char placeholder[] = "0123456789abcdef";
  // Only reserves the digest's 16 bytes; the text is overwritten below and lies outside the
  // digested range.
  out.insert(out.end(), placeholder, placeholder + 16);
  PutU32(out, uint32_t(list.size()));
  for (const SequencerEntry& e : list) {
    PutU32(out, uint32_t(e.name.size()));
    for (char16_t c : e.name) out.push_back(uint8_t(c)), out.push_back(uint8_t(c >> 8));
    PutU32(out, uint32_t(e.steps.size()));
    for (const SequencerStep& s : e.steps) {
      PutU32(out, s.exposure);
      PutU32(out, s.gain);
      PutU32(out, s.delay);
    }
  }
  // Has to come last, because the digest covers the count and all entries.
  Md5::Digest(out.data() + kCountAt, out.size() - kCountAt, out.data() + kDigestAt);
  return out;
}

SequencerList ParseSequencerBlob(const uint8_t* bytes, size_t length) {
  SequencerList result;
  if (!bytes || length < kEntriesAt) return result;
  if (std::memcmp(bytes, kFormatGuid, sizeof kFormatGuid) != 0) return result;
  uint8_t digest[Md5::kDigestSize];
  Md5::Digest(bytes + kCountAt, length - kCountAt, digest);
  if (std::memcmp(digest, bytes + kDigestAt, sizeof digest) != 0) return result;

  SequenceReader r{bytes + kEntriesAt, length - kEntriesAt};
  // A count beyond what the remaining bytes can hold is bounded by them.
  const size_t n = std::min<size_t>(GetU32(bytes + kCountAt), r.left / kMinimumEntry);
  result.resize(n);
  // The list already has n entries, so a break leaves the later ones with an empty name and no
  // steps.
  for (SequencerEntry& e : result) {
    uint32_t nameLength = 0, stepCount = 0;
    // The product is taken in 64 bits: a length of 0x80000000 doubled in 32 bits would wrap to 0
    // and pass the test.
    if (!r.U32(nameLength) || uint64_t(nameLength) * 2 > r.left) break;
    e.name.resize(nameLength);
    for (uint32_t i = 0; i < nameLength; ++i) e.name[i] = char16_t(r.p[2 * i] | r.p[2 * i + 1] << 8);
    r.p += size_t(nameLength) * 2, r.left -= size_t(nameLength) * 2;
    if (!r.U32(stepCount) || uint64_t(stepCount) * kStepSize > r.left) break;
    e.steps.resize(stepCount);
    for (SequencerStep& s : e.steps) {
      // These reads cannot fail, since the room for all steps was checked above.
      r.U32(s.exposure);
      r.U32(s.gain);
      r.U32(s.delay);
    }
  }
  return result;
}

SequencerList LoadSavedSequences(const Profile& profile) {
  const auto bytes = profile.GetBinary(kSection, kSaved);
  if (!bytes || bytes->size() <= kSequencerBlobMinimum) return {};
  return ParseSequencerBlob(bytes->data(), bytes->size());
}

bool StoreSavedSequences(Profile& profile, const SequencerList& list) {
  const std::vector<uint8_t> blob = BuildSequencerBlob(list);
  return profile.WriteBinary(kSection, kSaved, blob.data(), blob.size());
}

bool LoadModelSequence(const Profile& profile, const std::u16string& modelName, SequencerEntry& out) {
  const auto bytes = profile.GetBinary(kSection, ModelEntry(modelName).c_str());
  // The empty value StoreModelSequence writes for a sequence without steps fails this test, so it
  // loads like an absent one and out stays untouched.
  if (!bytes || bytes->size() <= kSequencerBlobMinimum) return false;
  SequencerList list = ParseSequencerBlob(bytes->data(), bytes->size());
  if (list.size() != 1) return false;
  out = std::move(list.front());
  return true;
}

bool StoreModelSequence(Profile& profile, const std::u16string& modelName, const SequencerEntry& entry) {
  const std::string name = ModelEntry(modelName);
  if (entry.steps.empty()) return profile.WriteBinary(kSection, name.c_str(), nullptr, 0);
  const std::vector<uint8_t> blob = BuildSequencerBlob({entry});
  return profile.WriteBinary(kSection, name.c_str(), blob.data(), blob.size());
}
