#include "app/frame/MainFrameMessages.h"
#include "app/core/AppHooks.h"

#include "app/camera/CameraNoseDlg.h"
#include "app/camera/CameraPane.h"

#include <QComboBox>
#include <QTimer>

#include <memory>
#include <utility>

#include "app/frame/CameraList.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/ImageResultMessage.h"
#include "app/frame/MainFrame.h"
#include "app/frame/ToolbarBoxes.h"
#include "app/core/ImageDatabase.h"
#include "app/core/LengthUnits.h"
#include "app/view/ViewEnv.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/core/CommandIds.h"

namespace {

DeviceChangeTimers* g_deviceTimers = nullptr;

// Posts a request's payload on to a new window of the kind; the payload is freed with the
// message when no window could be made.
CScopeFrame* OpenSourceWindow(int kind, UINT msgToWindow, WPARAM w, LPARAM l, std::unique_ptr<ui::Payload> payload) {
  CScopeFrame* frame = CreateChildFrame(kind);
  if (frame) ui::Post(frame, msgToWindow, w, l, std::move(payload));
  return frame;
}

}  // namespace

void DeviceChangeTimers::Raise(int id, int ms) {
  int& c = counters_[id - kFirstId];
  if (c++ <= 0 && startTimer) startTimer(id, ms);
}

void DeviceChangeTimers::OnDeviceChange(uint32_t event) {
  if (event == kArrival) {
    Raise(1168, 500);
  } else if (event == kRemoveComplete || event == kNodesChanged) {
    Raise(1164, 300);
    Raise(1165, 600);
    Raise(1166, 1200);
  }
}

void DeviceChangeTimers::OnTimer(int id) {
  if (id < kFirstId || id > kLastId) return;
  if (postRescan) postRescan(id);
  int& c = counters_[id - kFirstId];
  if (--c <= 0) {
    c = 0;
    if (killTimer) killTimer(id);
  }
}

LRESULT UnbuiltSubsystemMessage(ui::MessageEvent&) { return 0; }

DeviceChangeTimers* TheDeviceChangeTimers() { return g_deviceTimers; }

void InstallMainFrameMessages(CMainFrame* frame) {
  // 1427: a camera opens in a new live window, which takes the request over (1149).
  frame->AddMessageHandler(msg::kCreateLiveWindow, [](ui::MessageEvent& m) -> LRESULT {
    const CameraOpenRequest* r = m.Data<CameraOpenRequest>();
    if (r && !r->id.isEmpty() && !r->name.isEmpty())
      OpenSourceWindow(kLive, msg::kOpenCameraInWindow, 0, 0, std::move(m.payload));
    return 0;
  });
  // 1428: a video file (playback window) or stream URL (live window, lParam 1); nothing while a
  // live window runs.
  frame->AddMessageHandler(msg::kCreatePlaybackWindow, [](ui::MessageEvent& m) -> LRESULT {
    if (g_activeCaptureFrame || !m.Data<QString>() || m.Data<QString>()->isEmpty()) return 0;
    OpenSourceWindow(m.lParam == 1 ? kLive : kPlayback, msg::kOpenSourceInWindow, 0, m.lParam, std::move(m.payload));
    return 0;
  });
  frame->onOpenPlayback = [frame](const QString& path) {
    ui::Send(frame, msg::kCreatePlaybackWindow, 0, 0, std::make_unique<ui::Boxed<QString>>(path));
  };
  frame->AddMessageHandler(msg::kMagnificationChanged, [](ui::MessageEvent& m) -> LRESULT {
    if (ToolbarBoxes* b = TheToolbarBoxes()) {
      if (m.wParam) b->FillMagnificationCombo();
      else b->SelectMagnificationInCombo();
      b->SelectCalibrationUnit();
    }
    if (g_activeCaptureFrame) ui::Send(g_activeCaptureFrame, msg::kMagnificationChanged, m.wParam, m.lParam);
    return 0;
  });
  frame->AddMessageHandler(msg::kUnitsChanged, [](ui::MessageEvent& m) -> LRESULT {
    ToolbarBoxes* b = TheToolbarBoxes();
    if (!b) return 0;
    if (m.wParam == 17) b->FillUnitCombo();
    else if (QComboBox* box = b->Box(30232)) box->setCurrentIndex(currentLengthUnit);
    return 0;
  });
  frame->AddMessageHandler(msg::kRefreshAllCmdUi, [frame](ui::MessageEvent&) -> LRESULT {
    ui::Broadcast(frame, msg::kIdleUpdateCmdUi, 1, 0);
    return 0;
  });

  // Device changes: staggered rescans through five timers.
  auto* timers = new DeviceChangeTimers;
  g_deviceTimers = timers;
  auto* owner = new QObject(frame);
  QObject::connect(owner, &QObject::destroyed, [timers] {
    if (g_deviceTimers == timers) g_deviceTimers = nullptr;
    delete timers;
  });
  QTimer* qt[DeviceChangeTimers::kLastId - DeviceChangeTimers::kFirstId + 1];
  for (int id = DeviceChangeTimers::kFirstId; id <= DeviceChangeTimers::kLastId; ++id) {
    QTimer* t = new QTimer(owner);
    qt[id - DeviceChangeTimers::kFirstId] = t;
    QObject::connect(t, &QTimer::timeout, owner, [timers, id] { timers->OnTimer(id); });
  }
  auto timerOf = [qt](int id) { return qt[id - DeviceChangeTimers::kFirstId]; };
  timers->startTimer = [timerOf](int id, int ms) { timerOf(id)->start(ms); };
  timers->killTimer = [timerOf](int id) { timerOf(id)->stop(); };
  timers->postRescan = [frame](int id) { ui::Post(frame, msg::kDeviceRescan, WPARAM(id)); };
  frame->AddMessageHandler(kDeviceChangeMessage, [](ui::MessageEvent& m) -> LRESULT {
    if (DeviceChangeTimers* t = TheDeviceChangeTimers()) t->OnDeviceChange(uint32_t(m.wParam));
    return TRUE;
  });

  InstallCameraList(frame);

  // Frame position of a SER or playback view.
  frame->AddMessageHandler(1930, [frame](ui::MessageEvent& m) -> LRESULT {
    if (CMFCStatusBarMoreClick* bar = frame->StatusBarEx()) {
      bar->SetPaneText(159, QString::asprintf("%d/%d", int(m.wParam) + 1, int(m.lParam)));
      bar->SetPaneTip(159, QString());
    }
    return 0;
  });

  // 1164 with 1168: a device arrived; the nosepiece section opens its port once it is ready.
  frame->AddMessageHandler(1164, [](ui::MessageEvent& m) -> LRESULT {
    if (m.wParam == 1168)
      if (CCameraPane* pane = TheCameraPaneObject())
        if (auto* nose = dynamic_cast<CCameraNoseDlg*>(pane->Section("CCameraNoseDlg"))) nose->OnDeviceArrival();
    return 0;
  });

  InstallImageResultMessage(frame);

  // 1170: start-up's automatic connection to the image database (no window opens).
  frame->AddMessageHandler(1170, [](ui::MessageEvent&) -> LRESULT {
    if (core::ImageDatabase* database = EnvService<core::ImageDatabase>()) database->AutoConnect();
    return 0;
  });

  // Work of subsystems not present yet: device list rescans and camera list, live overlays,
  // image results of the multi-image tools, the updater, stitching, browsing, databases and
  // capture notifications.
  for (UINT m : {1146u, 1155u, 1156u, 1159u, 1164u, 1165u, 1930u, 2126u, 2137u, 2139u})
    if (!frame->Handles(m)) frame->AddMessageHandler(m, UnbuiltSubsystemMessage);
}
