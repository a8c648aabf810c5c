#include "app/frame/MainFrameCommands.h"

#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "app/camera/WatermarkDlg.h"
#include "app/frame/CameraList.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/DeveloperDialogs.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/OpenDialogs.h"
#include "app/shell/AppCommands.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/MessageFilter.h"
#include "app/shell/Profile.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/trelvo/Trelvo.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/Message.h"
#include "sdk/api/ICam.h"

namespace {

constexpr uint32_t kOpenVideo = 31393, kOpenBroadcast = 30202, kOpenUrl = 30252, kBroadcast = 30201;
constexpr uint32_t kTimeLapse = 30844, kRecord = 30823, kVideoWindow = 31477, kRealTime = 31685, kBatchRecord = 31452;
constexpr uint32_t kSecret = 31585, kVendorRequest = 31586, kAdOffset = 31678;
// Disabled when no child answers them; the last two always enabled then.
constexpr uint32_t kDisabledWithoutChild[] = {30985, 31661, 30857, 1261, 30927, 30933, 30947,
                                              30944, 30856, 30854, 30849, 31620, 31246};
constexpr uint32_t kEnabledWithoutChild[] = {31055, 31523};

CScopeFrame* CaptureFrame() { return dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data()); }

const char kVideoPatterns[] =
    "*.wmv;*.asf;*.avi;*.mp4;*.m4v;*.3gp;*.3g2;*.3gp2;*.3gpp;*.mov;*.mkv;*.flv;*.rm;*.rmvb;*.264;*.h264;*.265;*.h265";

QString DefaultOpenVideo(const QString& filter) {
  QFileDialog dlg(g_mainFrame.data(), QString(), QString(), filter);
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setFileMode(QFileDialog::ExistingFile);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().front();
}

// The record command's start conditions (besides recording itself).
bool CanStartRecordingIn(const CScopeFrame* f) {
  TrelvoSource* s = f ? f->engineSource : nullptr;
  return s && f->Kind() == kLive && trelvo_fpreviewing(s) && !f->StillPending() && !ImageWindows::timeLapseRunning &&
         !trelvo_fbroadcasting(s);
}

void RunSecretDialog(CMainFrame* frame) {
  const bool before = FactoryModeDisabled();
  CSecretDlg dlg(frame);
  if (dlg.exec() != QDialog::Accepted || FactoryModeDisabled() == before) return;
  // The hidden devices come and go with factory mode.
  if (TheDeviceList().Enumerate()) ui::Post(frame, msg::kRefreshCameraList, 0, 1);
}

}  // namespace

std::function<QString(const QString& filter)>& OpenVideoDialog() {
  static std::function<QString(const QString&)> dialog = DefaultOpenVideo;
  return dialog;
}

QString VideoFileExtensions(bool astronomy) { return (astronomy ? QString("*.ser;") : QString()) + kVideoPatterns; }

bool UpdateMainFrameCommand(uint32_t id, CommandState& s) {
  CScopeFrame* f = CaptureFrame();
  TrelvoSource* src = f ? f->engineSource : nullptr;
  for (uint32_t d : kDisabledWithoutChild)
    if (d == id) return s.enabled = false, true;
  for (uint32_t e : kEnabledWithoutChild)
    if (e == id) return s.enabled = true, true;
  switch (id) {
    case kOpenVideo:
    case kOpenBroadcast: s.enabled = f == nullptr; return true;
    case kOpenUrl: s.enabled = true; return true;
    case kRecord:
      if (src && trelvo_frecording(src)) {
        s.text = LoText("ids_videostoprecord");
        s.enabled = true;
      } else {
        s.text = LoText("ids_videostartrecord");
        s.enabled = CanStartRecordingIn(f);
      }
      return true;
    case kTimeLapse: {
      const bool running = f && ImageWindows::timeLapseRunning;
      s.checked = running;
      const bool astronomy = Env().astronomy;
      if (running)
        s.text = LoText(astronomy ? "ids_stopacapture" : "ids_videostoptimelapse");
      else
        s.text = LoText(astronomy ? "ids_startacapture" : "ids_videostarttimelapse");
      s.enabled = f && (running || (f->CanGrab() && !trelvo_frecording(src) && !trelvo_fbroadcasting(src)));
      return true;
    }
    case kBatchRecord:
      s.checked = f && f->BatchActive();
      s.enabled = f && (f->BatchActive() || f->CanStartBatchRecord());
      return true;
    case kBroadcast:
      if (CanStartRecordingIn(f) || (src && trelvo_fbroadcasting(src))) {
        s.text = LoText(src && trelvo_fbroadcasting(src) ? "ids_stopbroadcast" : "ids_startbroadcast");
        s.enabled = true;
      } else {
        s.text = LoText("ids_startbroadcast");
        s.enabled = false;
      }
      return true;
    case kVideoWindow: s.enabled = f != nullptr; return true;
    case kRealTime:
      s.enabled = true;
      s.checked = Env().profile && Env().profile->GetInt("Settings", "RealTime", 1) != 0;
      return true;
    default: return false;
  }
}

bool OnMainFrameCommand(CMainFrame* frame, uint32_t id) {
  CScopeFrame* f = CaptureFrame();
  switch (id) {
    case kOpenVideo: {
      if (f) return true;
      const bool astronomy = Env().astronomy;
      const QString filter = QString("%1 (%2);;%3 (*)").arg(LoText("ids_videofiles"), VideoFileExtensions(astronomy).replace(';', ' '),
                                                             LoText("ids_allfiles"));
      const QString path = OpenVideoDialog() ? OpenVideoDialog()(filter) : QString();
      if (path.isEmpty()) return true;
      // A SER file is an image file to the astronomy edition, whatever the case of its extension.
      if (astronomy && path.endsWith(".ser", Qt::CaseInsensitive)) OpenImageFile(path);
      else ui::Post(frame, msg::kCreatePlaybackWindow, 0, 0, std::make_unique<ui::Boxed<QString>>(path));
      return true;
    }
    case kOpenUrl: {
      COpenurlDlg dlg(frame);
      if (dlg.exec() == QDialog::Accepted && !dlg.address.isEmpty())
        ui::Post(frame, msg::kCreatePlaybackWindow, 0, 1, std::make_unique<ui::Boxed<QString>>(dlg.address));
      return true;
    }
    case kOpenBroadcast: {
      // The engine offers no broadcasts here: nothing opens.
      std::u16string buffer(2048, u'\0');
      if (!f && trelvo_open_broadcat(ui::HandleOf(frame), buffer.data()) > 0) {
        const QString text = QString::fromUtf16(buffer.c_str());
        if (CScopeFrame* live = CreateChildFrame(kLive))
          ui::Post(live, 1158, 0, 0, std::make_unique<ui::Boxed<QString>>(text));
      }
      return true;
    }
    case kRecord:
      if (f) f->ToggleRecording(false);
      return true;
    case kTimeLapse:
      if (f) f->ToggleTimeLapse();
      return true;
    case kBatchRecord:
      if (f) f->ToggleBatchRecord();
      return true;
    case kVideoWatermarkCommand:
      if (f && f->engineSource) RunWatermarkDialog(frame, f->engineSource);
      return true;
    case kVideoWindow:
      if (f && f->SubWindow() && f->SubWindow()->mdiArea()) f->SubWindow()->mdiArea()->setActiveSubWindow(f->SubWindow());
      return true;
    case kRealTime: {
      Profile* p = Env().profile;
      const int value = p && p->GetInt("Settings", "RealTime", 1) != 0 ? 0 : 1;
      if (p) p->WriteInt("Settings", "RealTime", value);
      if (f && f->sourceKind == 1 && f->Camera()) f->Camera()->put_RealTime(value);
      return true;
    }
    case kSecret:
    case kVendorRequest:
    case kAdOffset:
      // Only with the space bar held down.
      if (!SpaceBarHeld()) return true;
      if (id == kSecret) {
        RunSecretDialog(frame);
      } else if (f && f->sourceKind == 1) {
        if (id == kAdOffset) {
          CAdOffsetDlg dlg(frame);
          dlg.exec();
        } else {
          // One modeless request dialog, raised again when it is open.
          static QPointer<CVenReqDlg> request;
          if (!request) request = new CVenReqDlg(frame);
          request->showNormal();
          request->raise();
          request->activateWindow();
        }
      }
      return true;
    default: return false;
  }
}
