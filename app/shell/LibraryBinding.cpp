/*
 * Loads two camera libraries and fills tables of function pointers from their exports. A bind call
 * opens the library, asks it for its name prefix and then looks up the entry points, for the first
 * library partly under fixed names and partly under the prefix. A library that cannot be loaded
 * and one without a usable prefix give the same error text, and the earlier binding then stays as
 * it was.
 */
#include "app/shell/LibraryBinding.h"

#include <dlfcn.h>

#include <cstring>

void* LoadLibraryAt(const std::filesystem::path& path) {
  // A bare file name would make dlopen search the system's library paths, so only an absolute path
  // is accepted.
  if (!path.is_absolute()) return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string ReadPrefix(void* handle) {
  auto fn = reinterpret_cast<const char* (*)()>(dlsym(handle, "DllPrefix"));
  if (!fn) return {};
  const char* p = fn();
  if (!p) return {};
  std::string s;
  for (size_t i = 0; p[i]; ++i) {
    // A prefix is a short identifier; anything else is not one.
    if (i >= 64 || !(isalnum(static_cast<unsigned char>(p[i])) || p[i] == '_')) return {};
    s += p[i];
  }
  return s;
}

namespace {

template <class F>
void Bind(void* h, const std::string& name, F& out) {
  // dlsym gives null for a missing export, so a pointer must be tested before it is called.
  out = reinterpret_cast<F>(dlsym(h, name.c_str()));
}

// Prefix "abc" and name "Open" give "abc_Open".
std::string Prefixed(const std::string& prefix, const char* name) { return prefix + "_" + name; }

// Loads dir/fileName and reads its prefix; null with the error text when either fails.
void* OpenWithPrefix(const std::filesystem::path& dir, const QString& fileName, std::string& prefix, QString* error) {
  void* h = LoadLibraryAt(dir / fileName.toStdString());
  prefix = h ? ReadPrefix(h) : std::string();
  if (prefix.empty()) {
    if (error) *error = QString("%1 is missing.").arg(fileName);
    return nullptr;
  }
  return h;
}

}  // namespace

bool LibraryBinding::BindFirst(const std::filesystem::path& dir, const QString& fileName, QString* error) {
  std::string prefix;
  void* h = OpenWithPrefix(dir, fileName, prefix, error);
  if (!h) return false;
  kestrixPrefix_ = prefix;
  KestrixApi& k = kestrix_;
  Bind(h, "DllPrefix", k.prefix);
  Bind(h, Prefixed(prefix, "deBayerV2"), k.deBayerV2);
  Bind(h, Prefixed(prefix, "write_UART"), k.writeUart);
  Bind(h, Prefixed(prefix, "read_UART"), k.readUart);
  Bind(h, "DllputPrivateFlag", k.putPrivateFlag);
  Bind(h, "DllgetPrivateFlag", k.getPrivateFlag);
  Bind(h, "DllGetDefAE", k.getDefAE);
  Bind(h, "DllAwbOnce", k.awbOnce);
  Bind(h, "DllGigeWriteId", k.gigeWriteId);
  Bind(h, "DllGigeReadId", k.gigeReadId);
  Bind(h, "DllLensName", k.lensName);
  Bind(h, Prefixed(prefix, "EnumV2"), k.enumV2);
  Bind(h, Prefixed(prefix, "Open"), k.open);
  Bind(h, "DllAfStep", k.afStep);

  uint16_t gain = 500;
  // A failed call may already have written to gain, so 500 is put back.
  if (!k.getDefAE || k.getDefAE(nullptr, &gain) < 0) gain = 500;
  defAeGain_ = gain;
  if (k.afStep) afStep_ = k.afStep();
  // A step of 0, from the library or left from the start for want of the export, becomes 5.
  if (afStep_ == 0) afStep_ = 5;
  return true;
}

bool LibraryBinding::BindSecond(const std::filesystem::path& dir, const QString& fileName, QString* error) {
  std::string prefix;
  void* h = OpenWithPrefix(dir, fileName, prefix, error);
  if (!h) return false;
  harvexPrefix_ = prefix;
  harvex_.Bind(h, prefix);
  return true;
}
