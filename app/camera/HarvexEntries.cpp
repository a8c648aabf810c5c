/*
 * Binds a table of library functions by exported name and finds a bound one by name, both through
 * the same ForEach walk.
 */
#include "app/camera/HarvexEntries.h"

#include <dlfcn.h>

#include <cstring>
#include <type_traits>

void HarvexEntries::Bind(void* library, const std::string& libraryPrefix) {
  *this = HarvexEntries{};
  // The table was cleared just before, so a null library leaves no pointer of an earlier one
  // behind.
  if (!library) return;
  this->prefix = reinterpret_cast<Prefix>(dlsym(library, "DllPrefix"));
  ForEach(*this, [&](const char* name, auto& entry) {
    using T = std::remove_reference_t<decltype(entry)>;
    entry = reinterpret_cast<T>(dlsym(library, (libraryPrefix + "_" + name).c_str()));
  });
}

void* HarvexEntries::Entry(const char* name) const {
  void* found = nullptr;
  ForEach(*this, [&](const char* n, auto entry) {
    if (std::strcmp(n, name) == 0) found = reinterpret_cast<void*>(entry);
  });
  return found;
}
