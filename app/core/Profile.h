// The application's profile: one key per section below
// Software\<company>\<product>\<product> of the user scope, values of the machine-wide key
// SYSTEM read-only. Integers are DWORD values, strings SZ values; an absent value or one of
// another type gives the default.
#pragma once

#include "platform/registry/Registry.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>
#include <string>

class Profile {
 public:
  // Store of the application: machine scope read-only from /etc/quarvel/registry.ini, user
  // scope $XDG_CONFIG_HOME/quarvel/registry.ini. QUARVEL_REGISTRY_DIR, when set, puts both in
  // that folder as machine.ini and user.ini.
  static std::unique_ptr<reg::Registry> OpenApplicationStore();

  Profile(reg::Registry& store, const QString& company, const QString& product);

  int GetInt(const char* section, const char* entry, int def) const;
  QString GetString(const char* section, const char* entry, const QString& def) const;
  bool WriteInt(const char* section, const char* entry, int value);
  bool WriteString(const char* section, const char* entry, const QString& value);
  bool WriteBinary(const char* section, const char* entry, const void* data, size_t size);
  // The bytes of a binary value; nothing when absent or of another type.
  std::optional<std::vector<uint8_t>> GetBinary(const char* section, const char* entry) const;
  bool DeleteSection(const char* section);
  bool HasSection(const char* section) const;

  // HKLM SYSTEM: a DWORD of the machine-wide key, or nothing.
  std::optional<uint32_t> MachineDword(const char* name) const;

  // Key of a profile section, "Software\company\product\product\section".
  std::string KeyOf(const char* section) const;
  // "Software\company\product" (the registry key without the profile name).
  const std::string& RegistryKey() const { return registryKey_; }
  reg::Registry& Store() { return store_; }

 private:
  reg::Registry& store_;
  std::string registryKey_;
  std::string root_;
};
