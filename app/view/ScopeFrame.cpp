/*
 * Hosts one image view with its two rulers and, for two of the kinds, a slider, and links them to
 * the main window through numbered messages. The constructor registers the message handlers, but
 * the child widgets exist only after Create, so handlers and layout check created_ or the pointers
 * first. Commands are looked up in the view's rows and then in the frame's own. Closing by message
 * or by command ends in closeEvent, which may refuse; the engine sink is closed there, and again
 * in the destructor before the source is released.
 */
#include "app/view/ScopeFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QToolBar>

#include "app/frame/Globals.h"
#include "app/core/Dpi.h"
#include "app/core/AppContext.h"
#include "app/core/CaptureWindows.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/MultiImageWindows.h"
#include "app/core/ToolbarZoomBox.h"
#include "app/view/AutoCaptureSettings.h"
#include "app/view/CommandRows.h"
#include "app/view/LiveFrameSink.h"
#include "app/view/LiveRulerScale.h"
#include "app/view/RulerGuides.h"
#include "app/view/ScopeView.h"
#include "app/view/ScopeViewAnalysis.h"
#include "app/core/ColourComposites.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"

int CScopeFrame::RulerThickness() { return ScaleDpi(20); }
int CScopeFrame::SliderHeight() { return ScaleDpi(20); }

namespace {
// Sent to every window below the main frame when the measurement settings change.
constexpr UINT kMeasureSettingsChanged = 1230;
// Its change kind when the length unit was chosen.
constexpr WPARAM kLengthUnitChange = 18;
}  // namespace

CScopeFrame::CScopeFrame(int kind, QWidget* parent)
    : QWidget(parent), kind_(kind), autoSettings_(std::make_unique<AutoCaptureSettings>()) {
  setObjectName("CScopeFrame");
  CreateEngineSink();
  if (Env().app) main_ = Env().app->mainWindow;
  // Closing only hides the frame; whoever owns it has to delete it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  RegisterSourceMessages();
  RegisterRecordingMessages();
  OnMessage(msg::kClose, [this](ui::MessageEvent&) -> LRESULT {
    CloseFrame(true);
    return 0;
  });
  // The same close without the questions of QueryClose.
  OnMessage(1147, [this](ui::MessageEvent&) -> LRESULT {
    CloseFrame(false);
    return 0;
  });
  OnMessage(msg::kCommand, [this](ui::MessageEvent& e) -> LRESULT {
    OnCommand(uint32_t(e.wParam));
    return 0;
  });
  // Carries a new image origin. The origin is read back after setting, and a ruler is repainted
  // here only if it moved along that ruler's own axis: a purely vertical scroll leaves the top
  // ruler alone.
  OnMessage(1224, [this](ui::MessageEvent& e) -> LRESULT {
    if (created_)
      for (CScopeRuler* r : {hRuler_, vRuler_}) {
        // The guide marks move with the image.
        const QPoint before = r->Origin();
        r->SetOrigin(int(e.wParam), int(e.lParam));
        if (r->Orientation() == 0 ? before.x() != r->Origin().x() : before.y() != r->Origin().y()) r->update();
      }
    return 0;
  });
  OnMessage(1225, [this](ui::MessageEvent& e) -> LRESULT {
    if (created_)
      for (CScopeRuler* r : {hRuler_, vRuler_}) r->OnGuidePreview(int(e.wParam), int(e.lParam));
    return 0;
  });
  OnMessage(1226, [this](ui::MessageEvent& e) -> LRESULT {
    // Tests the pointers and not created_, so a zoom that arrives while Create is still running
    // reaches the rulers already made.
    for (CScopeRuler* r : {hRuler_, vRuler_})
      if (r) r->SetZoom(int(e.wParam), int(e.lParam));
    if (IsLiveKind(kind_)) UpdateEngineRulerScale(*this);
    else if (auto* box = EnvService<core::ToolbarZoomBox>()) box->ShowZoom(int(e.wParam), int(e.lParam));
    return 0;
  });
  // Measurement settings changed (a length unit chosen or the unit table applied): the rulers
  // and the view show the new unit, and a live source's engine takes the new scale.
  OnMessage(kMeasureSettingsChanged, [this](ui::MessageEvent& e) -> LRESULT {
    RepaintScale(IsLiveKind(kind_));
    if (e.wParam == kLengthUnitChange && view_) view_->RecountForLengthUnit();
    return 0;
  });
  OnMessage(msg::kSettingsRepaint, [this](ui::MessageEvent&) -> LRESULT {
    RepaintScale(false);
    return 0;
  });
  RegisterSizeMessages();
}

CScopeFrame::~CScopeFrame() {
  // The live composite hooks the camera's frames: both composite windows go before the source.
  if (IsLiveKind(kind_))
    if (auto* composites = EnvService<core::ColourComposites>()) composites->CameraWindowClosing();
  // The live focus-stacking and stitching windows hook the active camera's frames too.
  if (IsLiveKind(kind_) && g_activeCaptureFrame == this)
    if (auto* multi = EnvService<core::MultiImageWindows>()) {
      multi->StopLiveEdf();
      multi->StopLiveStitch();
    }
  // No engine call reaches the window any more; the sink stays until the source is freed.
  sink_->Close();
  OnDestroySource();
  // Cleared before the listener is told, so that anyone who then looks up the active capture frame
  // does not find one that is being destroyed.
  if (IsLiveKind(kind_) && g_activeCaptureFrame == this) g_activeCaptureFrame = nullptr;
  if (core::ModuleRegistry* registry = EnvRegistry())
    if (auto* listener = registry->Service<core::CaptureWindowListener>()) listener->ActiveCaptureWindowChanged();
  if (main_) ui::Post(main_, msg::kKindNone);
  // Left to the QWidget destructor, the view would be deleted only after this class's members are
  // gone. Deleting it here also takes it off the list of children, so it is not deleted twice.
  delete view_;
  view_ = nullptr;
}

CScopeView* CScopeFrame::MakeView() { return new CScopeView(this, kind_, this); }

uint32_t CScopeFrame::ActivationMessage() const { return IsLiveKind(kind_) ? msg::kKindVideo : msg::kKindImage; }

bool CScopeFrame::Create() {
  // The view has to come first: InstallRulerGuideDrag does nothing when it is given a null view.
  view_ = MakeView();
  hRuler_ = new CScopeRuler(0, kind_, this);
  vRuler_ = new CScopeRuler(1, kind_, this);
  for (CScopeRuler* r : {hRuler_, vRuler_}) {
    InstallRulerGuideDrag(r, view_);
    // Last, so it sees every press first: a click on a ruler activates the view.
    r->installEventFilter(r);
  }
  if (kind_ == kPlayback) {
    playbackBackground_ = new QLabel(this);
    playbackBackground_->setObjectName("static_59655");
    playbackBar_ = new QToolBar(this);
    playbackBar_->setObjectName("toolbar_59654");
    QAction* toggle = playbackBar_->addAction(QString());
    toggle->setData(cmd::kPause);
  }
  // Both kinds get the slider but only playback gets the toolbar; RecalcLayout picks one of its
  // three arrangements by which of the two exist.
  if (kind_ == kPlayback || kind_ == kSer) {
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName("slider_59653");
    slider_->setTickPosition(QSlider::TicksBothSides);
    slider_->setRange(0, 100);
    slider_->setPageStep(10);
    slider_->hide();
  }
  ConnectPlayback();
  // Must be set before RecalcLayout, which returns at once without it.
  created_ = true;
  RecalcLayout();
  return true;
}

// Null when the frame is not placed directly in an MDI sub-window; callers then act on the frame
// itself.
QMdiSubWindow* CScopeFrame::SubWindow() const { return qobject_cast<QMdiSubWindow*>(parentWidget()); }

// The view gets what the rulers and the bottom bar leave. With R = S = 20, a 400 x 300 frame with
// a slider and no toolbar puts the slider at y = 280 and gives the view 380 x 260 at (20, 20).
void CScopeFrame::RecalcLayout() {
  if (!created_) return;
  const int R = RulerThickness(), S = SliderHeight();
  const int w = width(), h = height();
  int bar = 0;
  if (!slider_) {
    hRuler_->setGeometry(0, 0, w, R);
    vRuler_->setGeometry(0, R, R, h - R);
  } else if (!playbackBar_) {
    // In a frame too low for the slider, bar stays 0 and the slider keeps its former place.
    if (S < h) {
      bar = S;
      slider_->setGeometry(R, h - S, w - R, S);
    }
    hRuler_->setGeometry(0, 0, w, R);
    vRuler_->setGeometry(0, R, R, h);
  } else {
    const QSize t = playbackBar_->sizeHint();
    if (t.height() < h) {
      bar = t.height();
      playbackBar_->setGeometry(R, h - t.height(), t.width(), t.height());
      // A toolbar taller than the slider leaves a strip, which the background label fills with the
      // slider centred on it: heights 30 and 20 leave 5 pixels above.
      if (playbackBackground_ && S < t.height()) {
        playbackBackground_->setGeometry(R + t.width(), h - t.height(), w - R - t.width(), t.height());
        slider_->setGeometry(R + t.width(), h - t.height() + (t.height() - S) / 2, w - R - t.width(), S);
      } else {
        slider_->setGeometry(R + t.width(), h - t.height(), w - R - t.width(), t.height());
      }
    }
    hRuler_->setGeometry(0, 0, w, R);
    vRuler_->setGeometry(0, R, R, h - R);
  }
  view_->setGeometry(R, R, std::max(0, w - R), std::max(0, h - R - bar));
}

void CScopeFrame::resizeEvent(QResizeEvent*) { RecalcLayout(); }

void CScopeFrame::ActivateFrame() {
  if (QMdiSubWindow* sub = SubWindow()) {
    sub->showMaximized();
    if (sub->mdiArea()) sub->mdiArea()->setActiveSubWindow(sub);
  } else {
    showMaximized();
  }
}

// False keeps the window open. A running time lapse is stopped before the other checks, so it
// stays stopped even if the close is then refused. A frame without a view may close.
bool CScopeFrame::QueryClose() {
  if (IsLiveKind(kind_) && TimeLapseRunning()) ToggleTimeLapse();
  if (fileLocked_) {
    ui::MessageBox(LoText("ids_filelock"), ui::Icon::Error);
    return false;
  }
  return view_ ? view_->PromptSaveChanges() : true;
}

void CScopeFrame::CloseFrame(bool ask) {
  // Hands the choice to closeEvent, which runs inside close(). It is reset afterwards so that a
  // later close by the user asks again.
  closeWithoutAsking_ = !ask;
  // An MDI sub-window passes the close on to the widget inside it and stays open if that widget
  // refuses.
  if (QMdiSubWindow* sub = SubWindow()) sub->close();
  else close();
  closeWithoutAsking_ = false;
}

void CScopeFrame::closeEvent(QCloseEvent* e) {
  if (!closeWithoutAsking_ && !QueryClose()) {
    e->ignore();
    return;
  }
  // Engine threads are out of the frame before it goes.
  sink_->Close();
  e->accept();
}

void CScopeFrame::OnMdiActivate(bool active) {
  if (active == active_) return;
  // Stored before the early return below: after a deactivation that is kept quiet, the next
  // activation still counts as a change and is sent on.
  active_ = active;
  // The main window going behind another of the program's windows (the profile window, a
  // dialog) keeps this the current image: the panes keep showing it until another image
  // becomes current.
  if (!active) {
    const QMdiSubWindow* sub = SubWindow();
    if (sub && sub->mdiArea() && !sub->mdiArea()->window()->isActiveWindow() && QApplication::activeWindow()) return;
  }
  if (main_)
    ui::Post(main_, ActivationMessage(), active ? 1 : 0);
  if (view_) {
    view_->UpdateHistogramPane(active);
    if (active) BindProfileDialogToView(view_);
    view_->OnActivateView(active);
  }
}

// Tool and save commands skip the view's rows here and go straight to the frame's; OnChildCommand
// offers them to the view as well. True means that a row took the command.
bool CScopeFrame::OnCommand(uint32_t id) {
  core::ModuleRegistry* registry = EnvRegistry();
  if (!registry) return false;
  if (view_ && !IsViewToolCommand(id) && !IsViewSaveCommand(id) && registry->Run(*view_, id)) return true;
  return registry->Run(*this, id);
}

bool CScopeFrame::OnChildCommand(uint32_t id) {
  core::ModuleRegistry* registry = EnvRegistry();
  if (!registry) return false;
  if (view_ && registry->Run(*view_, id)) return true;
  return registry->Run(*this, id);
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

bool CloseAskingRow(CScopeFrame& frame, uint32_t) {
  frame.CloseFrame(true);
  return true;
}

// Goes through the kClose handler, which also asks before closing, instead of closing the frame
// from within its own command.
bool PostCloseRow(CScopeFrame& frame, uint32_t) {
  ui::Post(&frame, msg::kClose);
  return true;
}

// The capture command and its hot key.
bool CaptureRow(CScopeFrame& frame, uint32_t) {
  // False reports the command as not handled by a frame that is not live.
  if (!IsLiveKind(frame.Kind())) return false;
  frame.OnCapture();
  return true;
}

bool CloseAllButThisRow(CScopeFrame& frame, uint32_t) {
  // The frame's own handle travels with the message, so the main window can tell which window to
  // keep.
  if (QObject* main = frame.MainWindow()) ui::Post(main, msg::kCloseImageWindowsBut, WPARAM(ui::HandleOf(&frame)));
  return true;
}

bool RecordFolderRow(CScopeFrame& frame, uint32_t) {
  if (!IsLiveKind(frame.Kind())) return false;
  frame.OnOpenRecordFolder();
  return true;
}

constexpr core::CommandRow<CScopeFrame> kChildFrameCommands[] = {
    {cmd::kFileClose, nullptr, LeavesCommandState<CScopeFrame>, CloseAskingRow},
    {cmd::kCloseWindow, nullptr, LeavesCommandState<CScopeFrame>, PostCloseRow},
    {cmd::kCaptureImage, nullptr, LeavesCommandState<CScopeFrame>, CaptureRow},
    {cmd::kCloseAllButThis, nullptr, LeavesCommandState<CScopeFrame>, CloseAllButThisRow},
    {cmd::kRecordStatusPane, nullptr, LeavesCommandState<CScopeFrame>, RecordFolderRow},
};

}  // namespace

void RegisterChildFrameCommands(core::ModuleRegistry& registry) { registry.AddCommands(kChildFrameCommands); }

// The registered message handlers come first; an event that one of them takes never reaches
// QWidget.
bool CScopeFrame::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  return QWidget::event(e);
}
