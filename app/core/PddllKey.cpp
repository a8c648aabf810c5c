/*
 * Holds one process-wide settings key, which Open builds on a profile's store and Current hands
 * out. The key refers to the profile without owning it, so Close must run before that profile is
 * destroyed.
 */
#include "app/core/PddllKey.h"

#include <memory>

#include "app/core/Profile.h"

namespace {
std::unique_ptr<PddllKey> g_key;
}

void PddllKey::Open(Profile* profile) {
  // Pointers obtained earlier from Current() become invalid here.
  g_key.reset();
  if (!profile) return;
  std::string key = profile->RegistryKey() + "\\pddll";
  profile->Store().CreateKey(reg::Scope::User, key);
  g_key.reset(new PddllKey(*profile, std::move(key)));
}

PddllKey* PddllKey::Current() { return g_key.get(); }

void PddllKey::Close(const Profile* profile) {
  // Compares addresses, so closing another profile leaves the key open.
  if (g_key && &g_key->profile_ == profile) g_key.reset();
}

std::optional<uint32_t> PddllKey::GetDword(const char* subkey, const char* name) const {
  const std::optional<reg::Value> v = profile_.Store().Get(reg::Scope::User, SubKey(subkey), name);
  return v ? v->AsDword() : std::nullopt;
}

uint32_t PddllKey::GetDword(const char* subkey, const char* name, uint32_t def) const {
  return GetDword(subkey, name).value_or(def);
}

bool PddllKey::SetDword(const char* subkey, const char* name, uint32_t value) {
  return profile_.Store().Set(reg::Scope::User, SubKey(subkey), name, reg::Value::Dword(value)) == 0;
}
