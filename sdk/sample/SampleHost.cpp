// Sample camera host: loads the camera library by file name, asks it for its export prefix
// and version, and lists the devices it finds.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win/Utf.h"

namespace {

struct Entry {  // the library's 264-byte device list entry
  char16_t displayname[64];
  char16_t id[64];
  const void* model;
};
static_assert(sizeof(Entry) == 264);

std::string Narrow(const char16_t* s, size_t max) {
  return win::Utf16ToUtf8(std::u16string_view(s, win::U16LenBounded(s, max)));
}

std::string ExeDir() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string path(buf.data(), size_t(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string lib = argc > 1 ? argv[1] : ExeDir() + "/libnembra.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    fprintf(stderr, "cannot load %s: %s\n", lib.c_str(), dlerror());
    return 1;
  }
  auto prefixFn = reinterpret_cast<const char* (*)()>(dlsym(h, "DllPrefix"));
  auto versionFn = reinterpret_cast<const char* (*)()>(dlsym(h, "DllVersion"));
  if (!prefixFn || !versionFn) {
    fprintf(stderr, "%s is not a camera library (no DllPrefix or DllVersion)\n", lib.c_str());
    return 1;
  }
  const std::string prefix = prefixFn();
  printf("library: %s\nprefix: %s\nversion: %s\n", lib.c_str(), prefix.c_str(), versionFn());

  auto enumFn = reinterpret_cast<unsigned (*)(Entry*)>(dlsym(h, (prefix + "_EnumV2").c_str()));
  if (!enumFn) {
    fprintf(stderr, "%s_EnumV2 is missing\n", prefix.c_str());
    return 1;
  }
  std::vector<Entry> list(128);
  const unsigned n = enumFn(list.data());
  printf("devices: %u\n", n);
  for (unsigned i = 0; i < n && i < list.size(); ++i)
    printf("  %u: %s [%s]\n", i, Narrow(list[i].displayname, 64).c_str(), Narrow(list[i].id, 64).c_str());
  return 0;
}
