// Sequences of exposure, gain and delay steps that a trigger run walks through: the step
// records, the per-frame sequencer state, and their byte-block storage in the profile section
// "Sequencer" (value "save" for the named list, the model's display name for the current one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Profile;

// One step; 0 in exposure or gain keeps the previous step's value, 0 delay means none.
struct SequencerStep {
  uint32_t exposure = 0;  // microseconds
  uint32_t gain = 0;      // the camera's analog gain unit
  uint32_t delay = 0;     // milliseconds before a software sequence uses the step
  bool operator==(const SequencerStep&) const = default;
};

// A named step list (the name may be empty; at most 255 UTF-16 units). Step 0 stands for the
// camera's own exposure and gain: only its delay is used.
struct SequencerEntry {
  std::u16string name;
  std::vector<SequencerStep> steps;
};
using SequencerList = std::vector<SequencerEntry>;

// How a capture frame plays its current sequence.
enum SequencerType : uint32_t { kSequencerDisabled = 0, kSequencerPlanned = 1, kSequencerHardware = 2 };

// What a capture frame keeps about its camera's sequencer; outlives the trigger sheet.
struct FrameSequencer {
  uint32_t type = kSequencerDisabled;
  SequencerEntry current;
  uint8_t options[3] = {};
};

// Most named sequences the profile keeps.
constexpr size_t kMaxSavedSequences = 32;
// Byte blocks of this length or less are never parsed.
constexpr size_t kSequencerBlobMinimum = 32;

// The exposure and gain step `index` stands for: each, separately, the value of the nearest
// step at or before it that is non-zero, else 0. An index past the end counts from the last step.
std::pair<uint32_t, uint32_t> EffectiveStepValues(const SequencerEntry& entry, size_t index);

// The byte block of a list: format GUID, MD5 of bytes 32..end, count, entries.
std::vector<uint8_t> BuildSequencerBlob(const SequencerList& list);
// The list in a byte block. A wrong GUID or digest, or fewer than 36 bytes, gives an empty list.
// A block that ends inside an entry keeps the entries read so far, and never holds more entries
// than the block's remaining bytes could contain.
SequencerList ParseSequencerBlob(const uint8_t* bytes, size_t length);

// Sequencer\save: the saved named sequences (empty when absent or unreadable).
SequencerList LoadSavedSequences(const Profile& profile);
bool StoreSavedSequences(Profile& profile, const SequencerList& list);
// Sequencer\<model display name>: the current sequence of a camera model. Loading takes a
// stored block only when it is longer than 32 bytes and holds exactly one entry.
bool LoadModelSequence(const Profile& profile, const std::u16string& modelName, SequencerEntry& out);
// Writes an empty value when the entry has no steps, else a one-entry block.
bool StoreModelSequence(Profile& profile, const std::u16string& modelName, const SequencerEntry& entry);
