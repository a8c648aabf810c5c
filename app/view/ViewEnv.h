// What the image views take from the application: edition, profile, display settings and the
// panes and toolbar boxes they feed. Set at start-up (and by tests); user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/core/Dpi.h"
#include "app/core/ModuleRegistry.h"

class Profile;
namespace core {
struct AppContext;
}

// The docked histogram pane as the views feed it.
class HistogramSink {
 public:
  virtual ~HistogramSink() = default;
  virtual bool IsShown() const = 0;
  // bits 0 and no bins clear the display; bins are channel after channel (red first).
  virtual void OnLiveHistogramData(int bitsPerChannel, bool grey, const std::vector<uint32_t>& bins) = 0;
  // Attaches the pane to a camera (null detaches); sourceKind -1 = none.
  virtual void AttachCamera(void* camera, int sourceKind) = 0;
  // Detaches the pane when it is attached to this camera, which is about to be closed.
  virtual void CameraClosing(void* camera) {
    (void)camera;
  }
};

// Half the side of a selection handle: 3 pixels at 96 DPI, scaled to the screen.
inline int HandleHalf() { return ScaleDpi(3); }

struct ViewEnv {
  // The application's modules and shared ground: the program's, or a test's.
  core::AppContext* app = nullptr;
  bool astronomy = false;
  Profile* profile = nullptr;
  int imageInterp = -1;                       // Settings\imageInterp, -1..4; 0 = no resampled cache
  uint64_t displayBudget = uint64_t(512) << 20;  // bytes a display cache may take
  int mouseMarker = -1;                       // imgMouse\hv
  HistogramSink* histogram = nullptr;
};

ViewEnv& Env();
// The registry of the context in force; null while there is none.
core::ModuleRegistry* EnvRegistry();
// A module's service in the context in force; null while no module offers it.
template <class Interface>
Interface* EnvService() {
  const core::ModuleRegistry* registry = EnvRegistry();
  return registry ? registry->Service<Interface>() : nullptr;
}
// The application's profile (null before start-up or in tests).
inline Profile* EnvProfile() { return Env().profile; }
// An integer of the profile; def when there is no profile.
int EnvProfileInt(const char* section, const char* entry, int def);
