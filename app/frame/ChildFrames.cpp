/*
 * Opens and closes the main frame's image windows and keeps the toolbar's zoom box in step with
 * them. InstallImageWindows fills the shared view environment and then creates the ImageWindows
 * object, which hooks into the frame's open callbacks, posted messages and close event.
 * CreateChildFrame puts a frame into the MDI area. The closing methods work in rounds: collect the
 * unsaved views, ask once for all of them, then act on both the returned bool and the global
 * g_savePromptAnswer, which is set back to 0 after the round.
 */
#include "app/frame/ChildFrames.h"
#include "app/frame/MainFrameCommands.h"
#include "app/core/ColourComposites.h"
#include "app/frame/OverlayPages.h"
#include "app/frame/PreferencesSheet.h"
#include "app/view/ViewSaving.h"
#include "app/camera/CameraNoseDlg.h"
#include "app/view/StillCapture.h"
#include "app/view/CaptureQueues.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QToolBar>

#include <mutex>
#include <utility>

#include "app/core/CompareWindow.h"
#include "app/core/MultiImageWindows.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameMessages.h"
#include "app/frame/MdiTabGroups.h"
#include "app/frame/ToolbarBoxes.h"
#include "app/shell/AppCommands.h"
#include "app/core/AppHooks.h"
#include "app/shell/ImageFiles.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/RecentFiles.h"
#include "app/shell/SavePrompts.h"
#include "app/view/CountHooks.h"
#include "app/view/DibFunctions.h"
#include "app/view/OpenImageViews.h"
#include "app/core/Profile.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"

std::atomic<bool> ImageWindows::timeLapseRunning{false};

namespace {

// Not an owner: the constructor sets it and the destructor clears it, so it is null outside the
// object's life.
ImageWindows* g_imageWindows = nullptr;

constexpr uint32_t kZoomBoxId = 30980;

}  // namespace

ImageWindows* TheImageWindows() { return g_imageWindows; }

void SetActiveCaptureFrame(QWidget* frame) {
  // Without an active camera the live focus-stacking and stitching windows stop.
  if (!frame)
    if (auto* multi = EnvService<core::MultiImageWindows>()) {
      multi->StopLiveEdf();
      multi->StopLiveStitch();
    }
  g_activeCaptureFrame = frame;
  // Comes last, when g_activeCaptureFrame already has its new value.
  RefreshNoseButtonState();
}

CScopeFrame* CreateChildFrame(int kind, bool activate, bool announce) {
  if (!g_mainFrame || !g_mainFrame->MdiArea()) return nullptr;
  return CreateChildFrame(new CScopeFrame(kind), activate, announce);
}

// Takes over the frame: on failure it is deleted here and null comes back, so the caller must not
// touch its own pointer afterwards.
CScopeFrame* CreateChildFrame(CScopeFrame* frame, bool activate, bool announce) {
  if (!frame) return nullptr;
  if (!g_mainFrame || !g_mainFrame->MdiArea()) {
    delete frame;
    return nullptr;
  }
  const int kind = frame->Kind();
  QMdiArea* mdi = g_mainFrame->MdiArea();
  // An object half drawn in another window would be left open behind the new one.
  CancelAllMeasureCreations();
  // Done before Create, so whatever Create sets off already finds this frame as the active capture
  // frame.
  if (IsLiveKind(kind)) SetActiveCaptureFrame(frame);
  // Held until the right window is active again; the failure path below has to release it as well.
  g_mainFrame->SetModeLock(true);
  if (!frame->Create()) {
    g_mainFrame->SetModeLock(false);
    delete frame;
    return nullptr;
  }
  // Read before the new window is added, because adding and showing it can change which one is
  // active.
  QMdiSubWindow* previous = mdi->activeSubWindow();
  QMdiSubWindow* sub = mdi->addSubWindow(frame);
  // Closing a sub window deletes it together with its frame, which is why the closing loops hold
  // QPointers.
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->setObjectName("childframe");
  sub->setProperty("frameKind", kind);  // the tab menu follows the window's kind
  // Connected before the window is first shown so that its first activation reaches the frame.
  // With the frame as context object, the connection ends when the frame is deleted.
  QObject::connect(sub, &QMdiSubWindow::windowStateChanged, frame,
                   [frame](Qt::WindowStates, Qt::WindowStates now) { frame->OnMdiActivate(now & Qt::WindowActive); });
  // Children are always shown maximised; a window opened behind keeps the current one active.
  sub->showMaximized();
  if (activate) mdi->setActiveSubWindow(sub);
  else if (previous) mdi->setActiveSubWindow(previous);
  g_mainFrame->SetModeLock(false);
  g_mainFrame->SetTabTooltips();
  // Posted rather than called, so the main frame handles it only after this function has returned
  // to the event loop.
  if (announce) ui::Post(g_mainFrame, frame->ActivationMessage(), 1);
  return frame;
}

QString ZoomText(int num, int den) {
  if (den <= 0) return QString();
  // Whole percentages have no decimals: 1/4 gives "25%", 1/3 gives "33.3%". The 64-bit product
  // keeps a large num from overflowing.
  if ((int64_t(num) * 100) % den == 0) return QString::asprintf("%u%%", unsigned(int64_t(num) * 100 / den));
  return QString::asprintf("%.1f%%", num * 100.0 / den);
}

// A fit name sets fitMode to -1, -2 or -3 and leaves percent alone; a number sets percent and
// fitMode 0. On false the outputs mean nothing.
bool ParseZoomText(const QString& given, double& percent, int& fitMode) {
  int i = 0;
  while (i < given.size() && (given[i] == ' ' || given[i] == '\t')) ++i;
  const QString text = given.mid(i);
  if (text.isEmpty()) return false;
  fitMode = 0;
  for (int n = 0; n < 3; ++n)
    if (text == LoText(QString("ids_zoom%1").arg(n).toUtf8().constData())) {
      fitMode = -(n + 1);
      return true;
    }
  int j = 0;
  while (j < text.size() && (text[j].isDigit() || text[j] == '.')) ++j;
  if (j == 0) return false;
  bool ok = false;
  percent = text.left(j).toDouble(&ok);
  if (!ok) return false;
  int k = j;
  while (k < text.size() && text[k] == ' ') ++k;
  if (k < text.size() && text[k] == '%') ++k;
  while (k < text.size() && text[k] == ' ') ++k;
  // Everything after the number must be used up: " 50 % " gives 50, while "50x", "50%%" and "0%"
  // are refused.
  return k == text.size() && percent > 0;
}

ImageWindows::ImageWindows(CMainFrame* frame) : QObject(frame), frame_(frame) {
  g_imageWindows = this;
  // The views show their zoom in the box while these windows have it.
  if (core::ModuleRegistry* registry = EnvRegistry())
    registry->Provide<core::ToolbarZoomBox>(std::shared_ptr<core::ToolbarZoomBox>(std::shared_ptr<void>(), this));
  frame_->installEventFilter(this);
  frame_->SetImageWindows(this);
  frame_->onOpenFile = [](const QString& path) { OpenImageFile(path); };
  // A dropped picture opens as an untitled image.
  frame_->onOpenImage = [](const QImage& image) {
    if (PackedDib* dib = DibFromBitmap(image)) OpenDibInNewFrame(dib, 0, nullptr, false);
  };
  // 1141: a packed DIB (payload) as a new untitled window; freed when no window takes it.
  frame_->AddMessageHandler(msg::kOpenDibWindow, [](ui::MessageEvent& m) -> LRESULT {
    // Taking the image out of the message leaves this handler as its one holder, so it must be
    // passed on or freed here.
    DibMessage* d = m.Data<DibMessage>();
    PackedDib* image = d ? std::exchange(d->image, nullptr) : nullptr;
    if (image && !OpenImageWindow(image, nullptr, nullptr, false, 0, true, 0, 0, QString())) PackedDib::Free(image);
    return 0;
  });
  // 2028: a packed DIB with its calibration and calibration-in-file flag.
  frame_->AddMessageHandler(2028, [](ui::MessageEvent& m) -> LRESULT {
    DibMessage* d = m.Data<DibMessage>();
    PackedDib* image = d ? std::exchange(d->image, nullptr) : nullptr;
    if (image) OpenDibInNewFrame(image, d->calibration, nullptr, d->calibrationInFile);
    return 0;
  });
  // 1924: close all image windows but the one whose handle comes in wParam.
  frame_->AddMessageHandler(1924, [this](ui::MessageEvent& m) -> LRESULT {
    QWidget* keep = qobject_cast<QWidget*>(ui::FromHandle(reinterpret_cast<HWND>(m.wParam)));
    // The handle may be that of the frame inside; its sub window is what gets spared. A handle
    // that leads to no widget leaves keep null, and then no window is spared.
    if (keep && keep->parentWidget() && qobject_cast<QMdiSubWindow*>(keep->parentWidget())) keep = keep->parentWidget();
    CloseImageWindows(keep);
    return 0;
  });
  // Needed before RebuildToolbar, which also rebuilds these boxes when they exist.
  boxes_ = new ToolbarBoxes(frame_, Env().astronomy);
  InstallMainFrameMessages(frame_);
  RebuildToolbar();
}

ImageWindows::~ImageWindows() {
  if (g_imageWindows == this) g_imageWindows = nullptr;
  // The registry was given a shared_ptr that does not own this object, so the entry has to go
  // before the object does. The comparison leaves a service alone that another object has provided
  // since.
  if (core::ModuleRegistry* registry = EnvRegistry(); registry && registry->Service<core::ToolbarZoomBox>() == this)
    registry->Withdraw<core::ToolbarZoomBox>();
}

void ImageWindows::RebuildToolbar() {
  QToolBar* bar = frame_->MainToolBar();
  if (!bar) return;
  // The toolbar may hold an action with the zoom box's id that marks its place. It is hidden, not
  // removed, so the next rebuild finds the place again.
  QAction* placeholder = nullptr;
  for (QAction* a : bar->actions())
    if (a->data().toUInt() == kZoomBoxId) placeholder = a;
  delete zoomBox_;
  auto* box = new QComboBox(bar);
  box->setObjectName(QString("cmd_%1").arg(kZoomBoxId));
  box->setEditable(true);
  box->setToolTip(LoText("ids_zoom"));
  int widest = 0;
  for (int n = 0; n < 3; ++n)
    widest = std::max(widest, box->fontMetrics().horizontalAdvance(LoText(QString("ids_zoom%1").arg(n).toUtf8().constData())));
  // At least 80 pixels at 96 dpi, or the longest fit name plus 8, both scaled with the screen: 120
  // and 12 at 144 dpi.
  box->setMinimumWidth(std::max(box->logicalDpiX() * 80 / 96, widest + box->logicalDpiX() * 8 / 96));
  for (const char* t : {"10%", "20%", "25%", "33%", "50%", "67%", "75%", "100%", "150%", "200%", "300%", "400%"})
    box->addItem(t);
  for (int n = 0; n < 3; ++n) box->addItem(LoText(QString("ids_zoom%1").arg(n).toUtf8().constData()));
  // Index 7 is "100%". lastZoomText_ has to say the same, since ShowZoomInToolbar skips a text
  // equal to it.
  box->setCurrentIndex(7);
  lastZoomText_ = "100%";
  if (placeholder) {
    bar->insertWidget(placeholder, box);
    placeholder->setVisible(false);
  } else {
    bar->addWidget(box);
  }
  connect(box->lineEdit(), &QLineEdit::returnPressed, this, [this, box] { ApplyZoomFromBox(box->currentText()); });
  // activated comes from the user's choice, not from setEditText, so a zoom shown by a view is not
  // applied back to it.
  connect(box, &QComboBox::activated, this, [this, box](int index) {
    ApplyZoomFromBox(box->itemText(index));
    if (CScopeFrame* f = ActiveScopeFrame()) f->setFocus();
  });
  zoomBox_ = box;
  if (boxes_) boxes_->Rebuild();
}

void ImageWindows::ShowZoomInToolbar(int num, int den) {
  const QString text = ZoomText(num, den);
  // Views can report the same zoom repeatedly without overwriting what the user is typing.
  if (text == lastZoomText_) return;
  lastZoomText_ = text;
  if (zoomBox_) zoomBox_->setEditText(text);
}

void ImageWindows::ApplyZoomFromBox(const QString& text) {
  // Stored even when it cannot be parsed: the box now shows this text, so the next zoom report
  // differs from it and puts a proper value back.
  lastZoomText_ = text;
  double percent = 0;
  int fit = 0;
  if (!ParseZoomText(text, percent, fit)) return;
  // Asked first, since a comparison window need not be a scope frame; true means it has taken the
  // zoom.
  if (core::CompareWindow* compare = EnvService<core::CompareWindow>(); compare && frame_->MdiArea()) {
    QMdiSubWindow* active = frame_->MdiArea()->activeSubWindow();
    if (active && compare->ApplyZoom(active->widget(), fit, percent)) return;
  }
  CScopeFrame* f = ActiveScopeFrame();
  if (!f || !f->View()) return;
  CScopeView* v = f->View();
  if (IsLiveKind(v->Kind())) return;  // the live zoom follows the capture sizes
  // The ratio is in thousandths, rounded: 66.67 percent becomes 667 / 1000.
  if (fit) v->ZoomToFit(fit);
  else if (v->HasImage()) v->SetZoomRatio(int(percent * 10 + 0.5), 1000);
}

// ---- Closing ------------------------------------------------------------------------------------

void ImageWindows::CloseImageWindows(QWidget* keep) {
  if (!frame_->TabGroups()) return;
  // Each round collects the windows anew, because the prompts and closes of the last one may have
  // removed some or saved their images.
  for (;;) {
    std::vector<QPointer<QMdiSubWindow>> collected, others;
    // Plain pointers, so the views are used only for the prompt; afterwards they are reached
    // through the guarded windows.
    std::vector<CScopeView*> pending;
    for (QMdiSubWindow* sub : frame_->TabGroups()->AllSubWindows()) {
      if (sub == keep || sub->widget() == keep) continue;
      CScopeFrame* f = FrameOf(sub);
      if (f && f->View() && f->View()->NeedsSaving()) {
        collected.push_back(sub);
        pending.push_back(f->View());
      } else {
        others.push_back(sub);
      }
    }
    // The windows without changes close only once the question was not cancelled: Cancel keeps
    // every window open, the live one among them.
    const auto closeOthers = [&others] {
      for (auto& s : others)
        if (s) s->close();
    };
    const bool ok = PromptSaveModifiedViews(pending);
    // Copied at once, as the closes below can bring up questions of their own.
    const int answer = g_savePromptAnswer;
    bool again = false;
    if (ok) {
      // With 1 or 2 only the first unsaved window closes, then a new round asks about the rest.
      // With 3 nothing closes in either branch. Other answers after a true result close every
      // collected window.
      if (answer == 1 || answer == 2) {
        // The window asks its own question; when it stays open, the round ends.
        again = !collected.empty() && collected.front() && collected.front()->close();
      } else if (answer != 3) {
        // A window that refuses (its own question cancelled) keeps the others open too.
        bool allClosed = true;
        // The remaining windows are still tried after one refuses; a refusal only holds back those
        // without changes.
        for (auto& s : collected)
          if (s && !s->close()) allClosed = false;
        if (allClosed) closeOthers();
      }
    } else {
      if (answer == 6) {
        for (auto& s : collected) {
          CScopeFrame* f = s ? FrameOf(s) : nullptr;
          // NeedsSaving is asked again after the prompt, so a view that still has unsaved changes
          // stays open.
          if (s && (!f || !f->View() || !f->View()->NeedsSaving())) s->close();
        }
        closeOthers();
      } else if (answer != 3) {
        again = true;
      }
    }
    g_savePromptAnswer = 0;
    // Without unsaved views there is nothing left to ask, and another round would only repeat this
    // one.
    if (!again || pending.empty()) break;
  }
}

bool ImageWindows::HasTemporaryImages() const {
  for (CScopeView* v : OpenImageViews())
    if (v->IsTemporary()) return true;
  return false;
}

// Works in the same rounds as CloseImageWindows, but temporary images without changes close before
// the question, so cancelling keeps only the changed ones.
void ImageWindows::CloseTemporaryImages() {
  for (;;) {
    std::vector<CScopeView*> temps;
    for (CScopeView* v : OpenImageViews())
      if (v->IsTemporary()) temps.push_back(v);
    if (temps.empty()) break;
    std::vector<QPointer<CScopeFrame>> pendingFrames;
    std::vector<CScopeView*> pending;
    for (CScopeView* v : temps) {
      if (!v->NeedsSaving()) {
        if (v->Frame()) v->Frame()->CloseFrame(true);
      } else {
        pending.push_back(v);
        // Guarded frames in the same order as pending: views may be gone once the prompt returns,
        // and then these read as null.
        pendingFrames.push_back(v->Frame());
      }
    }
    if (pending.empty()) break;
    const bool ok = PromptSaveModifiedViews(pending);
    const int answer = g_savePromptAnswer;
    bool again = false;
    if (ok) {
      if (answer == 1 || answer == 2) {
        // Only the first window closes, through its sub window, and may ask its own question. If
        // it stays open the loop ends.
        CScopeFrame* first = pendingFrames.front();
        QMdiSubWindow* sub = first ? first->SubWindow() : nullptr;
        again = sub && sub->close();
      } else if (answer != 3) {
        for (auto& f : pendingFrames)
          if (f) f->CloseFrame(true);
      }
    } else if (answer == 6) {
      for (auto& f : pendingFrames)
        if (f && f->View() && !f->View()->NeedsSaving()) f->CloseFrame(true);
    } else if (answer != 3) {
      again = true;
    }
    g_savePromptAnswer = 0;
    if (!again) break;
  }
}

void ImageWindows::ReadBackgroundSaveStats(int& saveQueue, int& videoQueue) {
  saveQueue = PendingSaveJobs();
  videoQueue = PendingAviFrames();
}

// Decides whether the program may close. The questions about a running time lapse and queued saves
// come before any window closes, so a "No" there leaves the windows as they are.
bool ImageWindows::QueryCloseMainFrame() {
  if (timeLapseRunning && g_activeCaptureFrame) {
    if (ui::MessageBox(LoText("ids_exacp"), ui::Icon::Question, ui::Buttons::YesNo) != ui::IDYES) return false;
    // The time lapse ends here; an AVI file gets its end marker and is closed at shut-down after
    // the frames queued for it.
    auto* capture = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
    // The call is a toggle: without the check it would start a time lapse that had already ended.
    if (capture && capture->TimeLapseRunning()) capture->ToggleTimeLapse();
  }
  // Queued saves are dropped at shut-down: asked also after the time-lapse question.
  int saves = 0, frames = 0;
  ReadBackgroundSaveStats(saves, frames);
  if (saves != 0) {
    if (ui::MessageBox(LoText("ids_exdeq"), ui::Icon::Question, ui::Buttons::YesNo) != ui::IDYES) return false;
  }
  // Returns no result, so the loop after it finds out whether the user kept a changed image open.
  CloseImageWindows(nullptr);
  // A window closed without saving ("No") is hidden until it is deleted: only those still shown
  // hold the program.
  for (CScopeView* v : OpenImageViews()) {
    const QMdiSubWindow* sub = v->Frame() ? v->Frame()->SubWindow() : nullptr;
    if (v->NeedsSaving() && (!sub || !sub->isHidden())) return false;
  }
  g_savePromptAnswer = 0;
  return true;
}

// ---- Commands of the main frame ----------------------------------------------------------------

namespace {

// The image windows' commands; they answer no state.
bool ImageWindowsNoState(MainFrameCommands&, uint32_t, CommandState&) { return false; }

// A row holds its first id, the state and command functions and, for a range, its last id. The
// comma expressions run a void call and then return true, marking the command as handled.
constexpr core::CommandRow<MainFrameCommands> kImageWindowsRows[] = {
    {cmd::kFileOpen, nullptr, ImageWindowsNoState, [](MainFrameCommands&, uint32_t) { return OnFileOpen(), true; }},
    {cmd::kPasteAsNewFile, nullptr, ImageWindowsNoState,
     [](MainFrameCommands&, uint32_t) { return PasteAsNewFile(), true; }},
    {cmd::kCloseAll, nullptr, ImageWindowsNoState,
     [](MainFrameCommands& t, uint32_t) { return t.windows.CloseImageWindows(nullptr), true; }},
    {cmd::kCloseTemporaryImages, nullptr, ImageWindowsNoState,
     [](MainFrameCommands& t, uint32_t) { return t.windows.CloseTemporaryImages(), true; }},
    {cmd::kOpenImageFolder, nullptr, ImageWindowsNoState,
     [](MainFrameCommands& t, uint32_t) { return t.windows.Boxes()->OpenImageFolder(), true; }},
    {cmd::kOpenRecordFolder, nullptr, ImageWindowsNoState,
     [](MainFrameCommands& t, uint32_t) { return t.windows.Boxes()->OpenRecordFolder(), true; }},
    {cmd::kVideoOverlay, nullptr, ImageWindowsNoState,
     [](MainFrameCommands& t, uint32_t) {
       CVideoOverlaySheet sheet(&t.frame);
       sheet.exec();
       return true;
     }},
    {cmd::kGoTo, nullptr, ImageWindowsNoState,
     [](MainFrameCommands& t, uint32_t) { return t.windows.Boxes()->OnGoTo(), true; }},
    // New horizontal and vertical tab groups, move to the next and to the previous one.
    {cmd::kNewHorizontalTabGroup, nullptr, ImageWindowsNoState,
     [](MainFrameCommands& t, uint32_t id) {
       MdiTabGroups* g = t.frame.TabGroups();
       // One row serves four commands and relies on the order of their ids: the two that make a
       // group come up to kNewVerticalTabGroup, the two that move a window after it.
       const bool done = id <= cmd::kNewVerticalTabGroup
                             ? g->NewGroup(id == cmd::kNewHorizontalTabGroup ? Qt::Horizontal : Qt::Vertical)
                             : g->MoveActive(id == cmd::kMoveToNextTabGroup);
       if (done) t.frame.SetTabTooltips();
       return true;
     },
     cmd::kMoveToPreviousTabGroup},
};

}  // namespace

void RegisterImageWindowsCommands(core::ModuleRegistry& registry) { registry.AddCommands(kImageWindowsRows); }

bool ActiveChildCommand(uint32_t id) {
  // View and frame commands go to the active window.
  if (CScopeFrame* f = ActiveScopeFrame()) return f->OnChildCommand(id);
  return false;
}

bool ImageWindows::eventFilter(QObject* watched, QEvent* e) {
  if (watched != frame_) return false;
  if (e->type() == QEvent::Close) {
    if (!QueryCloseMainFrame()) {
      // Both steps are needed: a close event starts out accepted, so stopping it here without
      // ignore would still let Qt close the window.
      e->ignore();
      return true;
    }
    // Reached only once closing is agreed. Returning false afterwards lets the frame handle the
    // event itself.
    if (Env().profile) frame_->SaveBarState(*Env().profile);
    if (auto* composites = EnvService<core::ColourComposites>()) composites->CloseCompositeWindows();
    OnClosingMainFrame();
    return false;
  }
  return false;
}

ImageWindows* InstallImageWindows(CMainFrame* frame, Profile* profile, const ImageWindowSettings& s) {
  ViewEnv& env = Env();
  env.astronomy = s.astronomy;
  env.profile = profile;
  env.imageInterp = s.imageInterp;
  // Zero keeps the budget already in the environment.
  if (s.displayBudget) env.displayBudget = s.displayBudget;
  env.mouseMarker = s.mouseMarker;
  BuildFileFormatTable(profile, s.astronomy);
  // Static, so installing again frees the earlier list before the new one is loaded.
  static CRecentFileListEx* recent = nullptr;
  delete recent;
  recent = new CRecentFileListEx(profile, s.maxRecentFiles);
  recent->Load();
  SetRecentFiles(recent);
  InstallCaptureMessages(frame);
  InstallSaveHooks();
  InstallPopupFillers();
  // Created last, because its constructor reads the environment filled above. The frame is its
  // parent and deletes it.
  return new ImageWindows(frame);
}

void SaveImageWindowState() {
  if (RecentFiles()) RecentFiles()->Save();
  // Stores each format's enabled flag as 0 or 1 under its extension; without a profile the flags
  // are not saved.
  if (Profile* p = Env().profile)
    for (const FileFormatRow& r : FileFormatTable()) p->WriteInt("filefmt", r.extension.toUtf8().constData(), int(r.enabled));
}
