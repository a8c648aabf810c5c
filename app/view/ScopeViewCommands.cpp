// Small live-view commands and status texts: the ST4 test's duration and enable rule, the
// full-screen fit, the video interpolation, and the calibration and live size panes.
#include <QScrollBar>

#include <algorithm>

#include "app/frame/Globals.h"
#include "app/core/LengthUnits.h"
#include "app/core/ModuleRegistry.h"
#include "app/shell/CaptureDialogs.h"
#include "app/core/Profile.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/view/St4Command.h"
#include "app/view/ViewModules.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "sdk/include/ICam.h"

namespace {

// Small live-view services share the profile settings and the current source: a toggled ST4 test
// dialog, a zoom that is put back after full screen, the interpolation setting and two status
// texts. For ST4, one rule based on the camera's model flags decides both whether the command is
// enabled and whether it runs. The pane texts are built anew from current values at each call, and
// nothing is cached.
constexpr unsigned long long kModelSt4 = 0x200;

QString LengthUnitNameAt(int i) {
  if (i < 0 || i >= kLengthUnitCount) return QString();
  return QString::fromUtf16(lengthUnits[i].name);
}

}  // namespace

int St4DialogDuration(const Profile* profile) {
  const int v = profile ? profile->GetInt("Settings", "St4DlgDuration", 2000) : 2000;
  // Stored values are forced into range: 50 becomes 100 and 90000 becomes 60000. Without a profile
  // or an entry it is 2000.
  return std::clamp(v, 100, 60000);
}

bool CScopeView::CanRunSt4Test() const {
  // Only the kind kLive qualifies here. A missing camera or a failed flag query counts as no ST4
  // support.
  ICam* cam = kind_ == kLive && frame_ ? frame_->LiveCamera() : nullptr;
  unsigned long long flags = 0;
  return cam && SUCCEEDED(cam->get_ModelFlags(&flags)) && (flags & kModelSt4);
}

namespace {
// Whether the test dialog shows a message box: it is not closed under it.
bool g_st4MessageBox = false;
}  // namespace

bool UpdateSt4Command(const CScopeView* view, uint32_t id, bool& enabled) {
  if (id != kSt4TestCommand) return false;
  enabled = view && view->CanRunSt4Test();
  return true;
}

bool OnSt4Command(CScopeView* view, uint32_t id) {
  if (id != kSt4TestCommand || !view) return false;
  if (!view->CanRunSt4Test()) return true;
  // A second command closes the open dialog, except while its message box is showing; then the
  // dialog stays and the command still counts as handled.
  if (CSt4Dlg* open = view->findChild<CSt4Dlg*>()) {
    if (!g_st4MessageBox) delete open;
    return true;
  }
  CScopeFrame* frame = view->Frame();
  // The source is looked up each time the dialog calls this, so it gets the frame's current source
  // and not the one at opening.
  auto* dlg = new CSt4Dlg([frame] { return frame ? St4OfSource(frame->EngineSource()) : nullptr; },
                          St4DialogDuration(Env().profile), view);
  dlg->messageBoxShowing = &g_st4MessageBox;
  // Deleting on close lets the next command find no dialog and open a new one.
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->show();
  return true;
}

namespace {

bool UpdateSt4Row(CScopeView& view, uint32_t id, core::CommandState& state) {
  return UpdateSt4Command(&view, id, state.enabled);
}

bool RunSt4Row(CScopeView& view, uint32_t id) { return OnSt4Command(&view, id); }

// Both handlers compare the id with kSt4TestCommand, so cmd::kSt4Test must have the same value or
// the row does nothing.
constexpr core::CommandRow<CScopeView> kSt4Commands[] = {
    {cmd::kSt4Test, nullptr, UpdateSt4Row, RunSt4Row},
};

}  // namespace

void RegisterSt4Commands(core::ModuleRegistry& registry) { registry.AddCommands(kSt4Commands); }

void CScopeView::SetFullScreenFit(bool enter) {
  if (enter) {
    fullScreenZoom_[0] = zoomNum_, fullScreenZoom_[1] = zoomDen_;
    fullScreenScroll_ = ScrollPosition();
    // Fitting changes the zoom, so the old zoom and scroll position are saved before it.
    ZoomToFit(0);
  } else if (fullScreenFit_) {
    // The zoom goes first because a scroll bar limits a value to its current range, and that range
    // depends on the zoomed size. Leaving without having entered changes nothing.
    SetZoomRatio(fullScreenZoom_[0], fullScreenZoom_[1]);
    horizontalScrollBar()->setValue(fullScreenScroll_.x());
    verticalScrollBar()->setValue(fullScreenScroll_.y());
  }
  fullScreenFit_ = enter;
}

void ApplyVideoInterpolation() {
  auto* frame = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  if (!frame || !frame->EngineSource()) return;
  const int interp = Env().profile ? Env().profile->GetInt("Settings", "videoInterp", 0) : 0;
  trelvo_put_interp(frame->EngineSource(), interp);
}

QString LiveSizePaneText(const CScopeFrame* frame) {
  if (!frame || !frame->EngineSource()) return QString();
  return QString::asprintf("%u %s %u", unsigned(GetLiveImageWidth()), qUtf8Printable(LoText("ids_mul")),
                           unsigned(GetLiveImageHeight()));
}

QString CalibrationPaneText() {
  QString name;
  double c = 0;
  // Written as a negated comparison, this also turns away a value that is not a number.
  if (!modules::CurrentMagnification(name, c) || !(c > 0))
    return QString("%1: %2").arg(LoText("ids_pixel"), LoText("ids_na"));
  const int u = currentLengthUnit;
  const double factor = u >= 0 && u < kLengthUnitCount ? lengthUnits[u].ratio : -1;
  // An unknown unit or a ratio of zero or less falls back to the plain value per metre.
  if (!(factor > 0))
    return QString::asprintf("%s: %.2f %s/m", qUtf8Printable(name), c, qUtf8Printable(LengthUnitNameAt(0)));
  // Doubled percent signs survive the first pass: with px as the first unit's name the result is
  // "%s: %.2f px/%s". The second pass fills it in, and 5000000 per metre with a ratio of 1000000
  // reads 5.00.
  const QByteArray format = QString::asprintf("%%s: %%.%uf %s/%%s", 2u, qUtf8Printable(LengthUnitNameAt(0))).toUtf8();
  return QString::asprintf(format.constData(), qUtf8Printable(name), c / factor, qUtf8Printable(LengthUnitNameAt(u)));
}
