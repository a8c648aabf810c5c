// The image-operation settings key "pddll" under the application's per-user registry key:
// DWORD values in its subkeys ("Adjust", "Rotate", "Profile", ...). A value of another type or
// size counts as missing; writes create the subkey. Opened once at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class Profile;

class PddllKey {
 public:
  // Opens (creates when missing) the key of the profile's application; null closes it.
  static void Open(Profile* profile);
  // The open key, or null before start-up opened it.
  static PddllKey* Current();
  // Closes the key when it was opened on this profile (the profile is going away).
  static void Close(const Profile* profile);

  std::optional<uint32_t> GetDword(const char* subkey, const char* name) const;
  uint32_t GetDword(const char* subkey, const char* name, uint32_t def) const;
  bool SetDword(const char* subkey, const char* name, uint32_t value);

 private:
  PddllKey(Profile& profile, std::string key) : profile_(profile), key_(std::move(key)) {}
  std::string SubKey(const char* subkey) const { return key_ + "\\" + subkey; }

  Profile& profile_;
  std::string key_;
};

// A value of the "Adjust" key of the current image-processing key; 50 without one.
inline uint32_t PddllAdjustValue(const char* name) {
  PddllKey* key = PddllKey::Current();
  return key ? key->GetDword("Adjust", name, 50) : 50;
}
