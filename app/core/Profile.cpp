/*
 * Reads and writes settings as typed values in a registry store, where each section is a key below
 * the root built by the constructor. Section calls go through KeyOf to the user scope, while
 * MachineDword reads the machine scope. The store is held by reference and must outlive the
 * profile. Writes and deletes count as successful when the store returns 0.
 */
#include "app/core/Profile.h"

#include <QStandardPaths>

#include <cstdlib>

std::unique_ptr<reg::Registry> Profile::OpenApplicationStore() {
  namespace fs = std::filesystem;
  // An empty variable counts as unset, as XDG_CONFIG_HOME does below.
  if (const char* dir = std::getenv("QUARVEL_REGISTRY_DIR"); dir && *dir)
    return std::make_unique<reg::Registry>(fs::path(dir) / "machine.ini", fs::path(dir) / "user.ini");
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) config = xdg;
  else config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
  return std::make_unique<reg::Registry>("/etc/quarvel/registry.ini", config / "quarvel" / "registry.ini");
}

Profile::Profile(reg::Registry& store, const QString& company, const QString& product) : store_(store) {
  registryKey_ = ("Software\\" + company + "\\" + product).toStdString();
  // Sections hang below root_, while PddllKey builds directly on registryKey_, so its key lies
  // beside their parent.
  root_ = registryKey_ + "\\" + product.toStdString();
}

std::string Profile::KeyOf(const char* section) const { return root_ + "\\" + section; }

int Profile::GetInt(const char* section, const char* entry, int def) const {
  auto v = store_.Get(reg::Scope::User, KeyOf(section), entry);
  if (!v) return def;
  auto d = v->AsDword();
  // The cast restores negative numbers: WriteInt stores -1 as 0xFFFFFFFF, which comes back as -1.
  return d ? static_cast<int>(*d) : def;
}

QString Profile::GetString(const char* section, const char* entry, const QString& def) const {
  auto v = store_.Get(reg::Scope::User, KeyOf(section), entry);
  if (!v) return def;
  auto s = v->AsString();
  return s ? QString::fromStdString(*s) : def;
}

bool Profile::WriteInt(const char* section, const char* entry, int value) {
  return store_.Set(reg::Scope::User, KeyOf(section), entry, reg::Value::Dword(static_cast<uint32_t>(value))) == 0;
}

bool Profile::WriteString(const char* section, const char* entry, const QString& value) {
  return store_.Set(reg::Scope::User, KeyOf(section), entry, reg::Value::String(value.toStdString())) == 0;
}

bool Profile::WriteBinary(const char* section, const char* entry, const void* data, size_t size) {
  return store_.Set(reg::Scope::User, KeyOf(section), entry, reg::Value::Binary(data, size)) == 0;
}

std::optional<std::vector<uint8_t>> Profile::GetBinary(const char* section, const char* entry) const {
  auto v = store_.Get(reg::Scope::User, KeyOf(section), entry);
  // The type is checked first, so the bytes of a string or DWORD are not handed out as binary
  // data.
  if (!v || v->type != reg::Type::Binary) return std::nullopt;
  return v->data;
}

bool Profile::DeleteSection(const char* section) { return store_.DeleteKey(reg::Scope::User, KeyOf(section)) == 0; }

bool Profile::HasSection(const char* section) const { return store_.KeyExists(reg::Scope::User, KeyOf(section)); }

std::optional<uint32_t> Profile::MachineDword(const char* name) const {
  auto v = store_.Get(reg::Scope::Machine, "SYSTEM", name);
  if (!v) return std::nullopt;
  return v->AsDword();
}
