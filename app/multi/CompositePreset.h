// Colour composite presets: one list per user, kept in the profile as one binary value and
// exchanged as ".ccp" files in the same byte form (GUID of the version, MD5 of the body, the
// presets with their channels; little-endian, UTF-16LE names).
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

class Profile;

struct CompositePresetChannel {
  uint32_t colour = 0;  // 0x00BBGGRR; 0xFFFFFF for the background
  int32_t brightness = 0, contrast = 0, gamma = 0;
  int32_t offsetX = 0, offsetY = 0;
  int32_t background = 0, autoExposure = 0;
  uint32_t exposureTime = 0, gain = 0;
  QString dyeName;
};

struct CompositePreset {
  QString name;  // unique in the list, at most 63 characters
  int32_t brightness = 0, contrast = 0, gamma = 0;
  int32_t offsetX = 0, offsetY = 0;
  std::vector<CompositePresetChannel> channels;
};

constexpr int kMaxCompositePresets = 32;

// The whole list in the current form; an empty list gives the 36-byte header with count 0.
std::vector<uint8_t> CompositePresetWrite(const std::vector<CompositePreset>& presets);
// Any of the three forms; empty for an unknown GUID, a digest mismatch or fewer than 36 bytes.
// Data that ends inside a preset gives what was read until then; counts that cannot fit in the
// bytes that remain end the reading where they stand, so nothing large is made for them.
// `damaged` (when given) tells an empty result of refused data from a list that is empty.
std::vector<CompositePreset> CompositePresetRead(const uint8_t* bytes, size_t size, bool* damaged = nullptr);

// The exposure fields hold settings a camera can take: automatic with time and gain 0, or
// manual with both set.
bool ExposureSettingsValid(int32_t autoExposure, uint32_t exposureTime, uint32_t gain);

enum class StoredPresets { kAbsent, kRead, kDamaged };
// The stored list ("ColorComposite"\"save"): with no value (or an empty one) kAbsent, and with
// bytes that do not read as a list kDamaged, both leaving `presets` as it was; else kRead with
// the list in `presets`. The stored bytes are never touched here: a damaged list stays until
// the user stores another one.
StoredPresets LoadStoredPresets(const Profile* profile, std::vector<CompositePreset>& presets);
bool StorePresets(Profile* profile, const std::vector<CompositePreset>& presets);
