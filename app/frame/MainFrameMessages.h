// The main frame's table of private messages about sources and results: camera and stream
// requests, the toolbar box refills, command-state refresh and device-change rescans. The
// messages whose work lives in subsystems not present yet go to one stub, so the table is whole.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"

class CMainFrame;

// A request to open a camera, built from an entry of the device list; owned by whoever
// receives it last (1427 on the main frame, then 1149 on the new live window).
struct CameraOpenRequest {
  QString id, name;
  int kind = 0;
  int model = 0;
  const void* modelInfo = nullptr;
};

// The main frame's diagnose command (the live windows post it too).
inline constexpr uint32_t kDiagnoseCommand = cmd::kDiagnose;

namespace msg {
constexpr uint32_t kOpenCameraInWindow = 1149;  // to a live window: a CameraOpenRequest
constexpr uint32_t kOpenSourceInWindow = 1150;  // to a live or playback window: path or URL
constexpr uint32_t kOpenBroadcastInWindow = 1158;  // to a new live window: the broadcast's text
constexpr uint32_t kUnitsChanged = 1230;
constexpr uint32_t kRefreshAllCmdUi = 1145;
constexpr uint32_t kDeviceRescan = 1164;
}  // namespace msg

// Device-change staggering: every event starts one more rescan at each of its delays.
class DeviceChangeTimers {
 public:
  static constexpr int kFirstId = 1164, kLastId = 1168;
  static constexpr uint32_t kArrival = 0x8000, kRemoveComplete = 0x8004, kNodesChanged = 7;
  // Timer control and the rescan post; tests drive them by hand.
  std::function<void(int id, int ms)> startTimer;
  std::function<void(int id)> killTimer;
  std::function<void(int id)> postRescan;

  void OnDeviceChange(uint32_t event);
  void OnTimer(int id);
  int Counter(int id) const { return id >= kFirstId && id <= kLastId ? counters_[id - kFirstId] : 0; }

 private:
  void Raise(int id, int ms);
  int counters_[kLastId - kFirstId + 1] = {};
};

// Messages of subsystems not built yet: accepted and dropped.
LRESULT UnbuiltSubsystemMessage(ui::MessageEvent& m);

// Hooks the table into the main frame (after the image windows are installed).
void InstallMainFrameMessages(CMainFrame* frame);
DeviceChangeTimers* TheDeviceChangeTimers();
