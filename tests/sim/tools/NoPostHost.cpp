// A host program that exports no window-message function: it loads the camera library given
// as its argument, opens the first camera and asks for window-message delivery. It prints the
// start's result as a hexadecimal HRESULT, or "none" when there is no camera.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

#include "sdk/include/nembra.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 3;
  auto enumV2 = reinterpret_cast<decltype(&Nembra_EnumV2)>(dlsym(lib, "Nembra_EnumV2"));
  auto open = reinterpret_cast<decltype(&Nembra_Open)>(dlsym(lib, "Nembra_Open"));
  auto start = reinterpret_cast<decltype(&Nembra_StartPullModeWithWndMsg)>(dlsym(lib, "Nembra_StartPullModeWithWndMsg"));
  auto close = reinterpret_cast<decltype(&Nembra_Close)>(dlsym(lib, "Nembra_Close"));
  if (!enumV2 || !open || !start || !close) return 4;
  static NembraDeviceEntry list[NEMBRA_MAX_DEVICES];
  HNembra h = enumV2(list) ? open(list[0].id) : nullptr;
  if (!h) {
    std::printf("none\n");
    return 0;
  }
  std::printf("0x%08x\n", unsigned(start(h, reinterpret_cast<void*>(0x1234), 0x8001)));
  close(h);
  return 0;
}
