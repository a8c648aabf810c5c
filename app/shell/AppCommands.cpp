/*
 * Answers two questions for a command id: what state its menu entry or button shows, and what
 * happens when it is chosen. State queries go from the active view to its frame, the main frame
 * and then the application's own row table, and the first receiver that answers wins. Menus ask as
 * they open, while the toolbar is polled by a timer. The multi-image commands gather the open
 * views, hand their images to a replaceable module and open the result in a new window; stitching
 * finishes later through a message to the main frame. The registry has to be filled by the
 * Register functions before commands can be found in it.
 */
#include "app/shell/AppCommands.h"
#include "app/core/AppHooks.h"

#include "app/camera/CameraPane.h"
#include "app/shell/AboutBox.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QToolBar>

#include <cmath>
#include <map>
#include <system_error>
#include <utility>

#include "app/browse/FileTaskContexts.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrameCommands.h"
#include "app/frame/MainFrame.h"
#include "app/frame/PreferencesSheet.h"
#include "app/core/AppContext.h"
#include "app/core/CountWindows.h"
#include "app/core/DocumentWindowCommands.h"
#include "app/core/MeasurementServices.h"
#include "app/core/MulDiv.h"
#include "app/core/PackedDib.h"
#include "app/core/LengthUnits.h"
#include "app/core/UserDataPath.h"
#include "app/shell/CompareSetup.h"
#include "app/core/Dpi.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/RecentFiles.h"
#include "app/shell/SavePrompts.h"
#include "app/view/OpenImageViews.h"
#include "app/view/CountHooks.h"
#include "app/shell/PelUpdate.h"
#include "app/shell/Magnification.h"
#include "app/core/Profile.h"
#include "app/shell/ProgressDialogs.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ExportRendering.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewLayers.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "platform/win/Utf.h"

namespace {

// Bits of the camera pane's activity word, tested one at a time with &. A word of 0xC00 would
// carry both, and bits outside these two are ignored here.
constexpr uint32_t kLiveStitchRunning = 0x400, kLiveEdfRunning = 0x800;
constexpr uint32_t kRunUpdateMessage = 1165;

// Entries without a numeric, non-zero id are left as they are, and so are those whose id no
// receiver answers for. Separators and submenu titles are skipped as well.
void UpdateAction(QAction* a) {
  if (!a || a->isSeparator() || a->menu()) return;
  bool ok = false;
  const uint32_t id = a->data().toUInt(&ok);
  if (!ok || id == 0) return;
  CommandState s;
  if (!QueryCommandState(id, s)) return;
  a->setEnabled(s.enabled);
  // An entry becomes checkable the first time its state is checked and stays so, which lets a
  // later unchecked state clear the mark. Entries that were never checked stay plain.
  if (a->isCheckable() || s.checked) {
    a->setCheckable(true);
    a->setChecked(s.checked);
  }
  // An empty text means the receiver has no wording of its own, so the present label is kept.
  if (!s.text.isEmpty()) a->setText(s.text);
}

// Holds one hook for the whole process, created on first use. It is empty until SetMenuPopupHook
// fills it, so callers test it before the call, and a second hook replaces the first.
std::function<void(QMenu*)>& PopupHook() {
  static std::function<void(QMenu*)> hook;
  return hook;
}

// Qt calls slots in the order they were connected. The handlers that rebuild entries are therefore
// connected before the general one, which then finds the new entries and sets their states.
void WatchMenu(QMenu* menu) {
  // The report entries are rebuilt from the templates before their states are asked.
  if (menu->menuAction()->property("lokyraKey").toByteArray() == "idm_report")
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
      // The report entries count as available only when a receiver both answers for the command
      // and enables it; an unanswered query is passed on as false.
      CommandState s;
      FillReportMenu(menu, QueryCommandState(kCurrentReportCommand, s) && s.enabled);
    });
  // So are the user-defined measurement types.
  if (menu->menuAction()->property("lokyraKey").toByteArray() == "idm_meaobj")
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
      // With no active image frame the list is still refreshed, with a null view.
      const CScopeFrame* f = ActiveScopeFrame();
      UpdateCustomMeasureMenu(menu, f ? f->View() : nullptr, true);
    });
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
    // The hook runs before the loop, so entries it adds or changes get their state in the same
    // opening.
    if (PopupHook()) PopupHook()(menu);
    for (QAction* a : menu->actions()) {
      // Submenus are hooked up when their parent opens, one level at a time, so a submenu created
      // late is still found. The property keeps a second opening from connecting the handlers
      // again, which would repeat the work on each display.
      if (QMenu* sub = a->menu(); sub && !sub->property("commandStateWatched").toBool()) {
        sub->setProperty("commandStateWatched", true);
        WatchMenu(sub);
      }
      UpdateAction(a);
    }
  });
}

// Accepts null, because a menu bar action need not have a popup. The property makes repeated calls
// for the same menu harmless.
void WatchPopup(QMenu* menu) {
  if (!menu || menu->property("commandStateWatched").toBool()) return;
  menu->setProperty("commandStateWatched", true);
  WatchMenu(menu);
}

// The bar is rebuilt whenever another kind of window becomes active: its new popups are
// watched as they are added.
class MenuBarWatch : public QObject {
 public:
  using QObject::QObject;
  // Watches and passes on: the event still goes to the base class, so the menu bar handles the
  // added action as usual.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::ActionAdded)
      if (QAction* a = static_cast<QActionEvent*>(e)->action()) WatchPopup(a->menu());
    return QObject::eventFilter(watched, e);
  }
};

bool ActiveIsLiveCamera() {
  const CScopeFrame* f = ActiveScopeFrame();
  return f && f->Kind() == kLive;
}

int QualifyingCount() { return int(QualifyingViews().size()); }

int Rgb24ViewCount() {
  int n = 0;
  for (CScopeView* v : OpenImageViews())
    if (v && v->IsRgb24Image()) ++n;
  return n;
}

// The camera pane's activity word (live EDF and stitching running); 0 without a pane.
uint32_t PaneActivity() {
  const CCameraPane* pane = TheCameraPaneObject();
  return pane ? pane->State().activityFlags : 0;
}

// Null when no such module is provided, so callers test the pointer before using it.
core::MultiImageWindows* MultiImage() { return EnvService<core::MultiImageWindows>(); }

using Operation = core::MultiImageWindows::Operation;
// The multi-image module is built in and carries the operation.
bool Offers(Operation operation) {
  const core::MultiImageWindows* module = MultiImage();
  return module && module->Offers(operation);
}

// What the multi-image module takes of the entries: no windows, their files, images and
// calibrations.
std::vector<core::MultiImageInput> MultiImageInputs(const std::vector<MultiImageEntry>& entries) {
  // Input i describes entry i. The module's dialogs answer with indices into this list, and the
  // callers use them on their own entries, so the order must not change and nothing may be dropped
  // here.
  std::vector<core::MultiImageInput> inputs;
  inputs.reserve(entries.size());
  for (const MultiImageEntry& e : entries) inputs.push_back({e.path, e.slot, e.calibration});
  return inputs;
}

// One command starts and stops. A running live EDF is stopped first, whichever window is active;
// next comes a live camera window, and the open still images are used last.
void RunEdf() {
  core::MultiImageWindows* module = MultiImage();
  const uint32_t activity = PaneActivity();
  if (activity & kLiveEdfRunning) {
    if (module) module->StopLiveEdf();
    return;
  }
  if (ActiveIsLiveCamera()) {
    // Live EDF is not opened while live stitching runs; RunStitch holds the same rule the other
    // way round.
    if (!(activity & kLiveStitchRunning) && module) module->OpenLiveEdf();
    return;
  }
  std::vector<MultiImageEntry> entries;
  bool inFile = true;
  for (CScopeView* v : OpenImageViews())
    if (v && v->IsRgb24Image()) {
      entries.push_back({v, v->Path(), v->ImageSlot(), v->Calibration()});
      // Stays true only if the calibration of every collected view is in its file; a single
      // exception clears it for the whole set.
      inFile = inFile && v->CalibrationInFile();
    }
  if (entries.size() < 2) return;
  // Keeps the calibration only when all images agree. With 0.5, 0.25, 0.5 the second image sets it
  // to 0, and the third differs from 0 and leaves it there, so 0 stands for no common value.
  double calibration = entries.front().calibration;
  for (const MultiImageEntry& e : entries)
    if (e.calibration != calibration) calibration = 0;
  if (module) module->RunEdf(MultiImageInputs(entries), inFile, calibration);
}

// Follows the same order as RunEdf: stop what runs, then the live camera, then the still images.
// The stills come from QualifyingViews, so they share one bit depth.
void RunStitch(CMainFrame* mainFrame) {
  core::MultiImageWindows* module = MultiImage();
  const uint32_t activity = PaneActivity();
  if (activity & kLiveStitchRunning) {
    if (module) module->StopLiveStitch();
    return;
  }
  if (ActiveIsLiveCamera()) {
    if (!(activity & kLiveEdfRunning) && module) module->OpenLiveStitch();
    return;
  }
  const std::vector<MultiImageEntry> entries = QualifyingViews();
  if (entries.size() < 2) return;
  double calibration = entries.front().calibration;
  bool inFile = true;
  for (const MultiImageEntry& e : entries) {
    if (e.calibration != calibration) calibration = 0;
    inFile = inFile && e.view->CalibrationInFile();
  }
  StitchOpenImages(mainFrame, entries, calibration, inFile);
}

}  // namespace

// Shows the wizard, copies the chosen images into a job and runs it under a progress dialog. The
// slots are read after the wizard has closed, so the views behind the entries must still exist
// then. The stitched image is not returned here; OnStitchResult receives it.
void StitchOpenImages(CMainFrame* mainFrame, const std::vector<MultiImageEntry>& entries, double calibration, bool inFile) {
  core::MultiImageWindows* module = MultiImage();
  StitchChoice choice;
  if (!module || !module->StitchWizard(MultiImageInputs(entries), choice)) return;
  // Counts only indices that fit the entries. With three entries, a choice of 0, 2 and 5 counts as
  // two and goes on, while 0 and 5 counts as one and ends without a message.
  int chosen = 0;
  for (int i : choice.chosen) chosen += i >= 0 && i < int(entries.size());
  if (chosen < 2) return;

  auto* job = new StitchImageContext(choice.options);
  job->library = module;
  job->calibration = calibration;
  job->calibrationInFile = inFile;
  job->mainFrame = ui::HandleOf(mainFrame);
  bool ok = true;
  for (int i : choice.chosen) {
    if (i < 0 || i >= int(entries.size())) continue;
    // The job gets its own copies, so its work does not depend on what happens to the images in
    // the windows meanwhile.
    PackedDib* copy = PackedDib::Copy(*entries[size_t(i)].slot);
    if (!copy) {
      // One failed copy gives up the whole job: the dialog is skipped, and the copies made so far
      // stay with the job when it is released.
      ok = false;
      break;
    }
    job->copies.push_back(copy);
  }
  if (ok) {
    CProgressDlg dlg(job, mainFrame);
    dlg.exec();
    // Tells whether the work began, not whether it succeeded. A failure during the work is
    // reported by OnStitchResult, so it is not announced twice.
    ok = dlg.Started();
  }
  // The job must not be used after this call; the outcome needed below is already in ok.
  job->Release();
  const bool failed = !ok;
  if (failed) ui::MessageBox(LoText("ids_stitchfail"), ui::Icon::Error);
}

namespace {

void RunHdr() {
  core::MultiImageWindows* module = MultiImage();
  const std::vector<MultiImageEntry> all = QualifyingViews();
  if (all.size() < 2) return;
  std::vector<MultiImageEntry> entries;
  // Images without a path are not offered. The dialog's indices refer to this shorter list: if A
  // and C have paths and B has none, index 1 means C.
  for (const MultiImageEntry& e : all)
    if (!e.path.isEmpty()) entries.push_back(e);
  const std::vector<int> chosen = module ? module->HdrDialog(MultiImageInputs(entries)) : std::vector<int>();
  std::vector<PackedDib*> images;
  double calibration = 0;
  for (int i : chosen)
    if (i >= 0 && i < int(entries.size())) {
      // The result takes the calibration of the first accepted image, in the order the dialog
      // returned them; the others are not compared.
      if (images.empty()) calibration = entries[size_t(i)].calibration;
      // These are the views' own images, not copies. The merge runs within this call, and the
      // images still belong to their windows, so they must not be freed here.
      images.push_back(*entries[size_t(i)].slot);
    }
  if (images.size() < 2) return;
  // The merge blocks the user interface, hence the wait cursor. It is restored before the failure
  // message so that the box appears with the normal cursor.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  PackedDib* result = module ? module->Hdr(images) : nullptr;
  QApplication::restoreOverrideCursor();
  if (!result) {
    ui::MessageBox(LoText("ids_hdrfail"), ui::Icon::Error);
    return;
  }
  // If no window opens, nothing has taken the result over, so it is freed here.
  if (!OpenImageWindow(result, nullptr, nullptr, false, calibration, true, 0, 0, QString())) PackedDib::Free(result);
}

// Takes 8-bit and 24-bit images alike as long as they are not high-bit colour, and a single image
// is enough. The command's state row applies the same test, so keep the two in step.
void RunMosaic() {
  std::vector<core::MultiImageInput> list;
  for (CScopeView* v : OpenImageViews())
    if (v && v->Image() && !CScopeView::IsHighBitColorImage(v->Image()))
      list.push_back({v->Path(), v->ImageSlot(), v->Calibration()});
  if (core::MultiImageWindows* module = MultiImage(); module && !list.empty()) module->Mosaic(list);
}

void OnStitchResult(ui::MessageEvent& m) {
  // Other kinds of file task can be behind a message; the cast yields null for them and they are
  // ignored.
  auto* job = dynamic_cast<StitchImageContext*>(FileTaskOf(m));
  if (!job) return;
  if (job->result) {
    PackedDib* result = job->result;
    // Takes the image out of the job, so that it has one owner from here on: the new window, or
    // this function if opening fails.
    job->result = nullptr;
    if (!OpenImageWindow(result, nullptr, nullptr, job->calibrationInFile, job->calibration, true, 0, 0, QString()))
      PackedDib::Free(result);
  } else if (!job->cancel.load()) {
    // No result and no cancel means the stitching failed. After a cancel the user gets no message.
    ui::MessageBox(LoText("ids_stitchfail"), ui::Icon::Error);
  }
}

// The application's commands. The extra documents and the nosepiece window answer no state.
using AppRow = core::CommandRow<ApplicationCommands>;
constexpr auto kAppAlwaysEnabled = [](ApplicationCommands&, uint32_t, CommandState& s) {
  s.enabled = true;
  return true;
};
constexpr auto kAppPasteState = [](ApplicationCommands&, uint32_t, CommandState& s) {
  s.enabled = CanPasteAsNewFile();
  return true;
};
// The comma drops the outcome of the paste and reports the command as taken, so the registry is
// told true even if nothing was pasted.
constexpr auto kAppPaste = [](ApplicationCommands&, uint32_t) { return PasteAsNewFile(), true; };
constexpr auto kAppRecentState = [](ApplicationCommands&, uint32_t id, CommandState& s) {
  const CRecentFileListEx* recent = RecentFiles();
  // The id's distance from the first recent-file id is the list index. With three entries, the
  // first three ids are enabled and the fourth is not.
  s.enabled = recent && qsizetype(id - cmd::kRecentFileFirst) < recent->Entries().size();
  return true;
};
// A row gives the id, its state function and its action. A final id, where present, extends the
// row to a range, and the functions then receive the actual id to tell the entries apart.
constexpr AppRow kApplicationRows[] = {
    {cmd::kEdf, nullptr,
     [](ApplicationCommands&, uint32_t, CommandState& s) {
       s.enabled = UpdateEdfCommand();
       return true;
     },
     [](ApplicationCommands&, uint32_t) { return RunEdf(), true; }},
    {cmd::kStitch, nullptr,
     [](ApplicationCommands&, uint32_t, CommandState& s) {
       s.enabled = UpdateStitchCommand();
       return true;
     },
     [](ApplicationCommands& app, uint32_t) { return RunStitch(app.mainFrame), true; }},
    {cmd::kHdr, nullptr,
     [](ApplicationCommands&, uint32_t, CommandState& s) {
       s.enabled = Offers(Operation::kHdr) && QualifyingCount() >= 2;
       return true;
     },
     [](ApplicationCommands&, uint32_t) { return RunHdr(), true; }},
    {cmd::kMosaic, nullptr,
     [](ApplicationCommands&, uint32_t, CommandState& s) {
       s.enabled = false;
       if (Offers(Operation::kMosaic))
         for (CScopeView* v : OpenImageViews())
         if (v && v->Image() && !CScopeView::IsHighBitColorImage(v->Image())) s.enabled = true;
       return true;
     },
     [](ApplicationCommands&, uint32_t) { return RunMosaic(), true; }},
    {cmd::kBatchSave, nullptr,
     [](ApplicationCommands&, uint32_t, CommandState& s) {
       s.enabled = false;
       for (CScopeView* v : OpenImageViews())
         if (v && v->NeedsSaving()) s.enabled = true;
       return true;
     },
     [](ApplicationCommands&, uint32_t) { return BatchSaveViews(OpenImageViews()), true; }},
    {cmd::kCompare, nullptr,
     [](ApplicationCommands&, uint32_t, CommandState& s) {
       const CScopeFrame* f = ActiveScopeFrame();
       s.enabled = f && CompareEnabled(f->View());
       return true;
     },
     [](ApplicationCommands&, uint32_t) {
       if (CScopeFrame* f = ActiveScopeFrame(); f && f->View()) RunCompare(f->View());
       return true;
     }},
    {cmd::kAppAbout, nullptr, kAppAlwaysEnabled,
     [](ApplicationCommands& app, uint32_t) {
       if (!app.mainFrame) return true;
       const StartupContext& ctx = app.mainFrame->Context();
       CAboutDlg dlg({ctx.identity, ctx.oem.showCompanyOnMainWindow, ctx.oem.showAppDisplayOnMainWindow},
                     app.mainFrame);
       dlg.exec();
       return true;
     }},
    {cmd::kPreferences, nullptr, kAppAlwaysEnabled,
     [](ApplicationCommands& app, uint32_t) {
       if (app.mainFrame) RunPreferencesSheet(app.mainFrame, nullptr, 0);
       return true;
     }},
    {cmd::kMagnification, nullptr, kAppAlwaysEnabled,
     [](ApplicationCommands&, uint32_t) { return OnMagnificationCommand(), true; }},
    {cmd::kResetLayout, nullptr, kAppAlwaysEnabled,
     [](ApplicationCommands&, uint32_t) {
       // Nothing in the layout changes at this point; confirming only writes a mark to the
       // profile, and without a profile the command has no effect.
       if (ui::MessageBox(LoText("ids_resetlayout"), ui::Icon::Information, ui::Buttons::OkCancel) == ui::IDOK &&
           Env().profile)
         Env().profile->WriteInt("Ui", "ResetLayout", 0x12345678);
       return true;
     }},
    // An image on the clipboard (the program's own Copy included) opens in a new window; Edit >
    // Paste comes here when the clipboard holds no measurement objects for the view.
    {cmd::kPasteAsNewFile, nullptr, kAppPasteState, kAppPaste},
    {cmd::kEditPaste, nullptr, kAppPasteState, kAppPaste},
    {cmd::kRecentFileFirst, nullptr, kAppRecentState,
     [](ApplicationCommands&, uint32_t id) {
       const CRecentFileListEx* recent = RecentFiles();
       const qsizetype index = qsizetype(id - cmd::kRecentFileFirst);
       // The index is checked again on running, because the list may have become shorter since the
       // entry was drawn.
       if (recent && index < recent->Entries().size()) OpenImageFile(recent->Entries()[index]);
       return true;
     },
     cmd::kRecentFileLast},
    {cmd::kFirstExtraTool, nullptr, [](ApplicationCommands&, uint32_t, CommandState&) { return false; },
     [](ApplicationCommands&, uint32_t id) { return RunShellCommand(id); }, cmd::kLastExtraTool},
    {cmd::kNosepieces, nullptr, [](ApplicationCommands&, uint32_t, CommandState&) { return false; },
     [](ApplicationCommands&, uint32_t id) { return RunShellCommand(id); }},
};

}  // namespace

// ---- Command state ------------------------------------------------------------------------------

bool QueryCommandState(uint32_t id, CommandState& state) {
  // Goes from the most specific receiver to the most general, so a view can answer for an id that
  // the application also has: Edit > Paste falls to the application when nothing before it
  // answers. False means nobody knows the id, and UpdateAction then leaves the entry alone.
  CScopeFrame* frame = ActiveScopeFrame();
  CScopeView* view = frame ? frame->View() : nullptr;
  const core::ModuleRegistry* registry = EnvRegistry();
  if (view && registry && registry->Update(*view, id, state)) return true;
  if (frame && registry && registry->Update(*frame, id, state)) return true;
  if (UpdateMainFrameCommand(id, state)) return true;
  ApplicationCommands app{g_mainFrame, registry};
  if (!registry) return false;
  if (registry->Update(app, id, state)) return true;
  // A command only an image or live window carries (Save, Quick Save, the layers, the reports),
  // with no window to take it, does nothing: its entries are disabled.
  if (!frame && (registry->Knows<CScopeView>(id) || registry->Knows<CScopeFrame>(id))) {
    state.enabled = false;
    return true;
  }
  return false;
}

// Asks afresh for each button, and does nothing before the toolbar exists.
void UpdateToolbarCommandStates(CMainFrame* frame) {
  if (!frame || !frame->MainToolBar()) return;
  for (QAction* a : frame->MainToolBar()->actions()) UpdateAction(a);
}

void SetMenuPopupHook(std::function<void(QMenu*)> hook) { PopupHook() = std::move(hook); }

void WatchPopupCommandStates(QMenu* menu) { WatchPopup(menu); }

// Call it once per frame, after the menu bar exists: a second call would add another filter and
// another timer.
void InstallCommandStateUpdates(CMainFrame* frame) {
  if (!frame) return;
  // Covers the popups already on the bar; the filter installed next catches those added later. The
  // bar owns the filter, which goes with it.
  for (QAction* a : frame->menuBar()->actions()) WatchPopup(a->menu());
  frame->menuBar()->installEventFilter(new MenuBarWatch(frame->menuBar()));
  auto* idle = new QTimer(frame);
  idle->setObjectName("commandStateTimer");
  // Toolbar buttons have no opening moment at which to ask, so their states are refreshed four
  // times a second, together with the active view's status panes. The timer belongs to the frame
  // and ends with it.
  QObject::connect(idle, &QTimer::timeout, frame, [frame] {
    UpdateToolbarCommandStates(frame);
    if (CScopeFrame* active = ActiveScopeFrame(); active && active->View()) active->View()->OnUpdateStatusPanes();
  });
  idle->start(250);
  frame->AddMessageHandler(kRunUpdateMessage, [](ui::MessageEvent&) -> LRESULT {
    pelupdate_execute();
    return 0;
  });
  frame->AddMessageHandler(kStitchResultMessage, [](ui::MessageEvent& m) -> LRESULT {
    OnStitchResult(m);
    return 0;
  });
}

// ---- Commands -----------------------------------------------------------------------------------


std::vector<MultiImageEntry> QualifyingViews() {
  // The first view with an image sets the bit depth, and views of another depth are left out.
  // Depths of 24, 8, 24 give the two 24-bit views; 8, 24, 24 give just the first, which is too few
  // for stitching or HDR.
  std::vector<MultiImageEntry> list;
  int bits = -1;
  for (CScopeView* v : OpenImageViews()) {
    if (!v || !v->Image()) continue;
    if (bits < 0) bits = v->Image()->biBitCount;
    if (v->Image()->biBitCount != bits) continue;
    list.push_back({v, v->Path(), v->ImageSlot(), v->Calibration()});
  }
  return list;
}

// While live EDF runs the command stays enabled, since it is then the way to stop it. A live
// camera window needs a frame that can grab and no live stitching; otherwise two 24-bit RGB images
// must be open. RunEdf branches in the same order.
bool UpdateEdfCommand() {
  const uint32_t activity = PaneActivity();
  if (activity & kLiveEdfRunning) return Offers(Operation::kLiveEdf);
  if (ActiveIsLiveCamera())
    return Offers(Operation::kLiveEdf) && !(activity & kLiveStitchRunning) && ActiveScopeFrame()->CanGrab();
  return Offers(Operation::kEdf) && Rgb24ViewCount() >= 2;
}

// Mirrors UpdateEdfCommand with the two live modes exchanged, but counts the views of equal bit
// depth instead of the RGB ones.
bool UpdateStitchCommand() {
  const uint32_t activity = PaneActivity();
  if (activity & kLiveStitchRunning) return Offers(Operation::kLiveStitch);
  if (ActiveIsLiveCamera())
    return Offers(Operation::kLiveStitch) && !(activity & kLiveEdfRunning) && ActiveScopeFrame()->CanGrab();
  return Offers(Operation::kStitch) && QualifyingCount() >= 2;
}

void RegisterApplicationCommands(core::ModuleRegistry& registry) { registry.AddCommands(kApplicationRows); }

// Returns false without a registry or when no application row takes the id.
bool RunAppCommand(uint32_t id) {
  const core::ModuleRegistry* registry = EnvRegistry();
  ApplicationCommands app{g_mainFrame, registry};
  return registry && registry->Run(app, id);
}

namespace {

// The widget of the frame's active document window; null while there is none.
QWidget* ActiveDocumentWindowOf(const CMainFrame& frame) {
  // Either the MDI area or an active subwindow can be absent; both cases end in null.
  const QMdiArea* area = frame.MdiArea();
  const QMdiSubWindow* sub = area ? area->activeSubWindow() : nullptr;
  return sub ? sub->widget() : nullptr;
}

// The main frame's receivers above it: the rows of its active document window, those before
// its own with the active child window, the application's after them, and the state routing
// every menu and toolbar button asks.
struct FrameReceivers : MainFrameReceivers {
  // Tries the document window, then the rows that go before the frame's own, then the active
  // child. The first that takes the command ends the search. Without a registry the child is still
  // asked.
  bool RunBeforeFrame(CMainFrame& frame, uint32_t id) override {
    const core::ModuleRegistry* registry = EnvRegistry();
    if (QWidget* active = registry ? ActiveDocumentWindowOf(frame) : nullptr) {
      core::DocumentWindowCommands window{active};
      if (registry->Run(window, id)) return true;
    }
    MainFrameCommands first{frame, *static_cast<ImageWindows*>(frame.ImageWindowsObject())};
    if (registry && registry->Run(first, id)) return true;
    return ActiveChildCommand(id);
  }
  // Uses the same order as RunBeforeFrame, so state and action come from the same receiver. The
  // active child is not asked here.
  bool UpdateBeforeFrame(CMainFrame& frame, uint32_t id, CommandState& state) override {
    const core::ModuleRegistry* registry = EnvRegistry();
    if (QWidget* active = registry ? ActiveDocumentWindowOf(frame) : nullptr) {
      core::DocumentWindowCommands window{active};
      if (registry->Update(window, id, state)) return true;
    }
    MainFrameCommands first{frame, *static_cast<ImageWindows*>(frame.ImageWindowsObject())};
    return registry && registry->Update(first, id, state);
  }
  bool RunAfterFrame(uint32_t id) override { return RunAppCommand(id); }
  bool QueryState(uint32_t id, CommandState& state) override { return QueryCommandState(id, state); }
  void UpdateToolbar(CMainFrame& frame) override { UpdateToolbarCommandStates(&frame); }
  void RefillPopup(QMenu* menu) override { UpdateGridPresetMenu(menu); }
};

}  // namespace

void RegisterMainFrameReceivers(core::ModuleRegistry& registry) {
  registry.Provide<MainFrameReceivers>(std::make_shared<FrameReceivers>());
}

// ---- Utilities ----------------------------------------------------------------------------------

void FillUnitMenu(QMenu* menu) {
  if (!menu) return;
  menu->clear();
  auto add = [menu](const QString& text, uint32_t id, bool check) {
    QAction* a = menu->addAction(text);
    a->setData(id);
    a->setCheckable(check);
    a->setChecked(check);
  };
  // The names sit in fixed-size fields, so the length is bounded by the field size and reading
  // stops at its end even without a terminator.
  auto field = [](const char16_t* t, size_t n) { return QString::fromUtf16(t, qsizetype(win::U16LenBounded(t, n))); };
  // The first unit stands apart from the rest, without an abbreviation.
  add(field(lengthUnits[0].name, 64), cmd::kFirstLengthUnit, currentLengthUnit == 0);
  menu->addSeparator();
  for (int i = 1; i < kLengthUnitCount; ++i) {
    const LengthUnitRecord& u = lengthUnits[i];
    // The first unused record ends the list, so the used ones must be stored without gaps.
    if (!u.used) break;
    QString text = field(u.name, 64) + " (" + field(u.abbreviation, 16) + ")";
    // Qt takes a single & as a shortcut mark; doubling it shows the character itself.
    text.replace("&", "&&");
    // The id carries the table index: unit 3 gets kFirstLengthUnit + 3. Only the current unit is
    // made checkable, so rebuild the menu after a change of unit.
    add(text, cmd::kFirstLengthUnit + uint32_t(i), currentLengthUnit == i);
  }
  menu->addSeparator();
  add(LoText("ids_toolbarcustomize"), cmd::kLengthUnitOptions, false);
  menu->addSeparator();
  add(LoText("ids_angleunitmenu"), cmd::kAngleUnit, false);
}

// Appends bare file names, without the folder and in no set order, and keeps what the list already
// holds. If the user folder cannot be determined, the list stays unchanged.
void ListUserDataFiles(const QString& pattern, QStringList& list) {
  std::filesystem::path folder;
  if (!GetUserDataPath(folder, nullptr)) return;
  const QDir dir(QString::fromStdString(folder.string()));
  // Hidden files are left out (QDir::Hidden not set); folders and links to folders too.
  for (const QFileInfo& f : dir.entryInfoList({pattern}, QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted))
    list.append(f.fileName());
}

std::optional<RotatedFont> CreateRotatedGuiFont(int height, int escapement) {
  RotatedFont f{QFontDatabase::systemFont(QFontDatabase::GeneralFont), 0};
  // The sign of the height is dropped, so -12 and 12 both give 12 pixels; 0 keeps the system
  // font's own size.
  if (height != 0) f.font.setPixelSize(std::abs(height));
  if (escapement != 0) f.escapement = escapement;
  return f;
}

void ResetActiveMeasurementPanes() {
  if (const core::ModuleRegistry* registry = EnvRegistry()) ResetActiveMeasurementPanes(*registry, Env().astronomy);
}

void CloseOtherAutoCountDialogs() {
  if (const core::ModuleRegistry* registry = EnvRegistry()) CloseOtherAutoCountDialogs(*registry);
}

void OnClosingMainFrame() { g_barStateSuppressed = true; }

// Sends a measurement change to whoever shows it. Types 17, 18 and 20 concern lists and panes and
// return early without using the view; other types need a view that is still open.
void RouteMeasureChange(int type, QObject* view) {
  if (type == 17 || type == 18) {
    if (g_mainFrame) ui::Broadcast(g_mainFrame, 1230, WPARAM(type));
    return;
  }
  core::MeasurementPanes* panes = EnvService<core::MeasurementPanes>();
  if (type == 20) {
    if (QObject* sheet = panes ? panes->MeasurementSheet() : nullptr)
      for (QObject* child : sheet->findChildren<QObject*>()) ui::Send(child, msg::kRefillMeasureLists, WPARAM(type));
    // The count result pane prints its sizes with the same decimals.
    if (core::CountWindows* count = EnvService<core::CountWindows>(); count && count->ResultPane())
      ui::Broadcast(count->ResultPane(), msg::kRefillMeasureLists, WPARAM(type));
    return;
  }
  // This step does not end the routing: after asking for the pane, types 10 and 15 go on to the
  // view like the rest. The setting is off unless the profile turns it on.
  if ((type == 10 || type == 15) && Env().profile && Env().profile->GetInt("Settings", "AutoMeasurePane", 0) != 0 &&
      g_mainFrame)
    ui::Post(g_mainFrame, msg::kShowPane, 535, 0);
  if (!view) return;
  CScopeView* target = nullptr;
  // The pointer is only compared with the views known to be open and is not dereferenced, so one
  // whose view has since closed simply finds no match. The active capture frame's view is checked
  // separately.
  for (CScopeView* v : OpenImageViews())
    if (v == view) target = v;
  if (auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data()); f && f->View() == view) target = f->View();
  if (!target) return;
  // The view handles the event before the panes are told, and the panes receive its document
  // instead of the view.
  OnMeasurementEvent(target, type);
  if (panes) panes->MeasurementEvent(target->Document(), type);
}

void RefreshAllImageViews() {
  for (CScopeView* v : OpenImageViews()) {
    if (!v) continue;
    // The caches go first, so that the repaint requested next draws from fresh data.
    v->InvalidateCaches();
    v->viewport()->update();
  }
}
