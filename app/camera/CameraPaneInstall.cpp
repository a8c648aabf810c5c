/*
 * Builds the camera pane inside a dock and wires it to the rest of the program. Start-up values
 * are gathered into an environment that is moved into the new pane; the pane then replaces the
 * dock's old widget and is created. Only after that are the global camera link, the capture hooks
 * and two main frame message handlers pointed at it. Hooks that need the pane hold a guarded
 * pointer, so they do nothing or return zero or false once it is destroyed.
 */
#include "app/camera/CameraPaneInstall.h"
#include "app/camera/CameraTriggerDlg.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TriggerState.h"
#include "app/camera/NosepieceInfo.h"

#include "app/camera/CameraPane.h"
#include "app/camera/CameraEflDlg.h"
#include "app/camera/CameraSections.h"
#include "app/camera/ExposureSectionParts.h"
#include "app/camera/ExposureText.h"
#include "app/frame/CameraList.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/PreferencesSheet.h"
#include "app/shell/StartupContext.h"
#include "app/shell/LibraryBinding.h"
#include "app/view/CaptureEnv.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/ViewEnv.h"
#include "app/core/AppContext.h"
#include "app/core/CommandIds.h"
#include "app/core/ModuleRegistry.h"

#include <QDockWidget>

namespace {

constexpr UINT kCameraListChanged = 1426;

// Null when no capture frame is active or the active one is not a CScopeFrame, so callers must
// test the result.
CScopeView* ActiveCaptureView() {
  auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  return f ? f->View() : nullptr;
}

}  // namespace

CCameraPane* InstallCameraPane(CMainFrame* frame, QDockWidget* dock, const StartupContext& ctx) {
  // These shared settings are written before the pane is constructed, so its constructor and
  // OnCreate already see them.
  GainDisplayMode() = ctx.astronomy ? 1 : 0;
  // A gain of 0 counts as unset: 0 stores 500, while 300 stores 300. Without a binding the setting
  // keeps its current value.
  if (ctx.binding) DefaultAeGainSetting() = ctx.binding->DefaultAeGain() ? ctx.binding->DefaultAeGain() : 500;
  CameraPaneEnv env;
  env.registry = Env().app ? &Env().app->registry : nullptr;
  env.profile = ctx.profile;
  env.astronomy = ctx.astronomy;
  // Only the address is kept here, as with kestrix below, so the context and its binding must
  // outlive the pane's use of them.
  env.oem = &ctx.oem;
  env.mainFrame = frame;
  if (ctx.binding) {
    env.harvex = ctx.binding->Harvex();
    env.kestrix = &ctx.binding->Kestrix();
    LensFocusStepSetting() = ctx.binding->AfStep();
  }
  env.cameraList = []() -> const std::vector<DeviceEntry>* { return &TheDeviceList().Entries(); };
  env.onCameraCommand = [](int command) { OnCameraListCommand(uint32_t(command)); };
  env.openPreferences = [frame](int page, int) { RunPreferencesSheet(frame, nullptr, page); };
  env.nosepieceConfigured = [] { return IsNosepieceConfigured(); };
  // Looks up the active frame on each call, and gives an empty id when there is none.
  env.activeDeviceId = []() -> std::u16string {
    auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
    return f ? f->SourceId() : std::u16string();
  };
  auto* pane = new CCameraPane(std::move(env), dock);
  QWidget* old = dock->widget();
  dock->setWidget(pane);
  // setWidget does not delete the widget it replaces. Deferring the deletion lets pending work on
  // the old widget finish first.
  if (old) old->deleteLater();
  pane->OnCreate();

  // QPointer becomes null when the pane is deleted; the link and capture hooks are global and can
  // outlive it.
  QPointer<CCameraPane> p(pane);
  CameraPaneLink& link = TheCameraPane();
  link.onCameraChanged = [p](TrelvoSource* s, void* camera, int kind, int family, const void* model) {
    if (p) p->OnCameraChanged(s, camera, kind, uint32_t(family), model);
  };
  link.setActivityFlags = [p](bool on, uint32_t bits) {
    if (p) p->SetActivityFlags(on, bits);
  };
  link.onCameraEvent = [p](int code, intptr_t data) {
    if (p) p->OnParameterChanged(code, int(data));
  };
  link.onSectionEvent = [p](int code, intptr_t data) {
    if (!p) return;
    // Refreshes a section only if it exists, has its window and implements IRefreshSection;
    // otherwise the event is dropped.
    auto refresh = [&](const char* cls) {
      CCameraBaseDlg* s = p->Section(cls);
      if (auto* r = s && s->HasWindow() ? dynamic_cast<IRefreshSection*>(s) : nullptr) r->UpdateState();
    };
    if (code == 2) refresh("CCameraWBTemptintDlg");
    else if (code == 6) refresh("CCameraWBRgbgainDlg");
    else if (code == 9) refresh("CCameraFfcDlg");
    else if (code == 10) refresh("CCameraDfcDlg");
    else if (code == 15) refresh("CCameraFpncDlg");
    else if (code == 12) {
      CCameraBaseDlg* s = p->Section("CCameraHistogramDlg");
      if (auto* l = s && s->HasWindow() ? dynamic_cast<ILevelSection*>(s) : nullptr) {
        // The section gets the event before its levels are read, and shows them only if that read
        // succeeds.
        l->OnLevelEvent(data);
        if (l->ReadLevels()) l->ShowLevels();
      }
    }
  };
  link.onSamEvent = [p](uint32_t bits) {
    if (p) p->OnSamEvent(bits);
  };
  link.appendTemperature = [p](int64_t time, int16_t tenths) {
    if (p) p->AppendTemperature(time, tenths);
  };
  link.viewOverlayValue = [p] { return p ? p->GetViewOverlayValue() : 0; };
  Capture().captureFormat = [p] { return p ? p->GetCaptureFormat() : 0; };
  Capture().isStillCaptureNeeded = [p] { return p && p->IsStillCaptureNeeded(); };
  // The two trigger hooks read shared state rather than the pane, so they need no guard.
  Capture().triggerRunState = [] { return int(TheTriggerState().runState); };
  Capture().triggerSoftware = [] { return TheTriggerState().SoftwareOrMix(); };
  // The bit is passed on unshifted, so it is a mask and not an index: 4 arrives as 4, not as 16.
  Capture().setActivityBit = [p](int bit, bool on) {
    if (p) p->SetActivityFlags(on ? 1 : 0, uint32_t(bit));
  };
  // Read back from the pane because env was moved from. The function pointer is captured by value,
  // so the hook does not depend on the pane; a null camera yields 0 flags.
  if (HarvexEntries::GetDevice get = p->Env().harvex.getDevice)
    Capture().libraryDeviceFlags = [get](void* camera) { return camera ? get(camera).flags : 0u; };

  // 1426: the camera list changed (lParam non-zero).
  frame->AddMessageHandler(kCameraListChanged, [p](ui::MessageEvent& m) -> LRESULT {
    if (p && m.lParam) p->FillCameraList();
    return 0;
  });
  // 1152: an overlay of the live image is shown or hidden; the active capture view keeps it.
  frame->AddMessageHandler(kMsgShowOverlay, [p](ui::MessageEvent& m) -> LRESULT {
    if (CScopeView* v = ActiveCaptureView()) ui::Send(v, kMsgShowOverlay, m.wParam, m.lParam);
    // The frame size is refreshed only when lParam is 2 and the overlay is being shown.
    if (p && m.lParam == 2 && m.wParam) p->RefreshFrameSize();
    return 0;
  });
  return pane;
}

namespace {

// The dock's main frame gives the pane its start-up context.
QWidget* CreateCameraPane(core::AppContext&, QWidget* parent) {
  // Returns null, building nothing, unless the parent is a dock whose own parent is the main
  // frame.
  auto* dock = qobject_cast<QDockWidget*>(parent);
  auto* frame = dock ? dynamic_cast<CMainFrame*>(dock->parentWidget()) : nullptr;
  return frame ? InstallCameraPane(frame, dock, frame->Context()) : nullptr;
}

}  // namespace

void RegisterCameraPane(core::ModuleRegistry& registry) {
  // Registers the factory function rather than a pane, since building one needs the dock.
  registry.AddPane({cmd::kCameraPane, "ids_camera", CreateCameraPane});
}
