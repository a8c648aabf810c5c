// The library's exports as a C host reaches them: the library loaded by path in a child process
// and each export looked up by name, so a test sees what a host of the installed library sees.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdio>

#include "sdk/include/nembra.h"

namespace sdk_host {

struct Exports {
  decltype(&Nembra_GigeEnable) gigeEnable = nullptr;
  decltype(&Nembra_EnumV2) enumV2 = nullptr;
  decltype(&Nembra_Open) open = nullptr;
  decltype(&Nembra_Close) close = nullptr;
  decltype(&Nembra_StartPullModeWithCallback) startPull = nullptr;
  decltype(&Nembra_Stop) stop = nullptr;
  decltype(&Nembra_PullImageV4) pullV4 = nullptr;
  decltype(&Nembra_get_Size) getSize = nullptr;
  decltype(&Nembra_put_eSize) putESize = nullptr;
  decltype(&Nembra_put_Roi) putRoi = nullptr;
  decltype(&Nembra_get_Roi) getRoi = nullptr;
  decltype(&Nembra_put_Binning) putBinning = nullptr;
  decltype(&Nembra_put_ExpoTime) putExpoTime = nullptr;
  decltype(&Nembra_get_ExpoTime) getExpoTime = nullptr;
  decltype(&Nembra_put_ExpoAGain) putExpoAGain = nullptr;
  decltype(&Nembra_put_AutoExpoEnable) putAutoExpoEnable = nullptr;
  decltype(&Nembra_put_Option) putOption = nullptr;
  decltype(&Nembra_get_Option) getOption = nullptr;
  decltype(&Nembra_Trigger) trigger = nullptr;
  decltype(&Nembra_Snap) snap = nullptr;
  decltype(&Nembra_Pause) pause = nullptr;
  decltype(&Nembra_put_Speed) putSpeed = nullptr;
};

template <typename F>
bool BindExport(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  if (!fn) std::fprintf(stderr, "missing export %s\n", name);
  return fn != nullptr;
}

// False (with the missing names printed) unless every export is found.
inline bool BindExports(void* lib, Exports& a) {
  return BindExport(lib, "Nembra_GigeEnable", a.gigeEnable) & BindExport(lib, "Nembra_EnumV2", a.enumV2) &
         BindExport(lib, "Nembra_Open", a.open) & BindExport(lib, "Nembra_Close", a.close) &
         BindExport(lib, "Nembra_StartPullModeWithCallback", a.startPull) &
         BindExport(lib, "Nembra_Stop", a.stop) & BindExport(lib, "Nembra_PullImageV4", a.pullV4) &
         BindExport(lib, "Nembra_get_Size", a.getSize) & BindExport(lib, "Nembra_put_eSize", a.putESize) &
         BindExport(lib, "Nembra_put_Roi", a.putRoi) & BindExport(lib, "Nembra_get_Roi", a.getRoi) &
         BindExport(lib, "Nembra_put_Binning", a.putBinning) &
         BindExport(lib, "Nembra_put_ExpoTime", a.putExpoTime) &
         BindExport(lib, "Nembra_get_ExpoTime", a.getExpoTime) &
         BindExport(lib, "Nembra_put_ExpoAGain", a.putExpoAGain) &
         BindExport(lib, "Nembra_put_AutoExpoEnable", a.putAutoExpoEnable) &
         BindExport(lib, "Nembra_put_Option", a.putOption) & BindExport(lib, "Nembra_get_Option", a.getOption) &
         BindExport(lib, "Nembra_Trigger", a.trigger) & BindExport(lib, "Nembra_Snap", a.snap) &
         BindExport(lib, "Nembra_Pause", a.pause) & BindExport(lib, "Nembra_put_Speed", a.putSpeed);
}

// A host whose image callback stops the camera at the first image: the stop answers once the
// callback has returned, and no image may follow it.
struct StopRound {
  const Exports* a = nullptr;
  HNembra h = nullptr;
  std::atomic<int> images{0}, afterStop{0};
  std::atomic<NembraResult> answer{1};
};

inline void StopAtFirstImage(unsigned event, void* ctx) {
  auto* r = static_cast<StopRound*>(ctx);
  if (event != NEMBRA_EVENT_IMAGE) return;
  if (r->answer != 1) {
    ++r->afterStop;
    return;
  }
  ++r->images;
  r->answer = r->a->stop(r->h);
}

}  // namespace sdk_host
