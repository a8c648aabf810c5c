/*
 * Answers the main frame's menu and toolbar commands with a table of rows, each pairing a command
 * id or id range with a state rule, a run handler, or both. RegisterMainFrameCommands hands the
 * table to the registry, and UpdateMainFrameCommand asks the running frame for a command's state.
 * The recording, time-lapse and broadcast rows work on the one capture window that CaptureFrame
 * finds, not on the active child, and their handlers tolerate its absence. Video files are chosen
 * through the replaceable OpenVideoDialog, then go to a playback window by a posted message, to
 * the image opener, or to stacking, whose averaged result becomes a new image window.
 */
#include "app/measure/objects/Formatting.h"
#include "app/frame/MainFrameCommands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>

#include <algorithm>
#include <filesystem>

#include "app/camera/StackingDlg.h"
#include "app/camera/WatermarkDlg.h"
#include "app/core/ColourComposites.h"
#include "app/core/CompareWindow.h"
#include "app/core/DyeListEditor.h"
#include "app/core/MeasurementServices.h"
#include "app/core/ThumbnailStrip.h"
#include "app/frame/CameraList.h"
#include "app/frame/ChildFrames.h"
#include "app/camera/CameraPane.h"
#include "app/camera/CameraSections.h"
#include "app/frame/DeveloperDialogs.h"
#include "app/frame/FoldersPane.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrameMessages.h"
#include "app/frame/PreferencesSheet.h"
#include "app/frame/WindowsDlg.h"
#include "app/imaging/ImageOpDialogs.h"
#include "app/core/PackedDib.h"
#include "app/core/LengthUnits.h"
#include "app/core/UserDataPath.h"
#include "app/shell/GridManDlg.h"
#include "app/frame/MainFrame.h"
#include "app/frame/OpenDialogs.h"
#include "app/shell/AppCommands.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/LibraryBinding.h"
#include "app/shell/OemConfig.h"
#include "app/shell/MessageFilter.h"
#include "app/core/Profile.h"
#include "app/view/ScopeFrame.h"
#include "app/view/GridPresets.h"
#include "app/view/ScopeView.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"

namespace {

// OnBroadcast passes this flag to the camera pane together with whether the source is
// broadcasting.
constexpr uint32_t kBroadcastActivity = 16;
// Pane toggles and their docking panes (the measurement panes exist in microscopy only).
constexpr std::pair<uint32_t, uint32_t> kPaneToggles[] = {
    {cmd::kShowCameraPane, cmd::kCameraPane},       {cmd::kShowFoldersPane, cmd::kFoldersPane},
    {cmd::kShowUndoPane, cmd::kUndoPane},           {cmd::kShowLayerPane, cmd::kLayerPane},
    {cmd::kShowMeasurementPane, cmd::kPropertiesPane}, {cmd::kShowMeasurementSheet, cmd::kMeasurementSheetPane},
    {cmd::kShowHistogramPane, cmd::kHistogramPane}, {cmd::kShowHistogramPaneTool, cmd::kHistogramPane},
    {cmd::kShowCountPane, cmd::kCountResultPane}};

// The capture window as a CScopeFrame, or null when there is none or the object is of another
// type. Callers have to test the result.
CScopeFrame* CaptureFrame() { return dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data()); }

// The patterns are separated by semicolons. Qt's name filters want spaces, so RunOpenVideo
// replaces the semicolons before it builds the dialog filter.
const char kVideoPatterns[] =
    "*.wmv;*.asf;*.avi;*.mp4;*.m4v;*.3gp;*.3g2;*.3gp2;*.3gpp;*.mov;*.mkv;*.flv;*.rm;*.rmvb;*.264;*.h264;*.265;*.h265";

// The dialog OpenVideoDialog starts out with. A cancelled dialog gives an empty string, which the
// callers take as nothing to do.
QString DefaultOpenVideo(const QString& filter) {
  QFileDialog dlg(g_mainFrame.data(), QString(), QString(), filter);
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setFileMode(QFileDialog::ExistingFile);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().front();
}

// The record command's start conditions (besides recording itself).
bool CanStartRecordingIn(const CScopeFrame* f) {
  // Null-safe for both the window and its source, so callers may pass CaptureFrame() directly.
  // Running recording is not tested here, so UpdateRecord asks for it first. Broadcasting starts
  // under the same conditions.
  TrelvoSource* s = f ? f->engineSource : nullptr;
  return s && f->Kind() == kLive && trelvo_fpreviewing(s) && !f->StillPending() && !ImageWindows::timeLapseRunning &&
         !trelvo_fbroadcasting(s);
}

const char kStackingPatterns[] =
    "*.wmv;*.asf;*.avi;*.mp4;*.m4v;*.3gp;*.3g2;*.3gp2;*.3gpp;*.mov;*.mkv;*.flv;*.rm;*.rmvb;*.264;*.h264;*.265;*.h265";

// Becomes null by itself when the window is destroyed, so the next thumbnail command creates a new
// one instead of reaching for a dead widget.
QPointer<QWidget> g_thumbnailWindow;

// The docking pane a toggle command shows and hides; null when it does not exist. The folders
// pane counts only while its window exists.
QDockWidget* ToggledPane(CMainFrame* frame, uint32_t id) {
  // Two commands may lead to one pane: both histogram toggles find kHistogramPane, so they show
  // the same check mark. An id outside the table gives null, like a missing pane.
  for (const auto& [command, pane] : kPaneToggles) {
    if (command != id) continue;
    if (pane == cmd::kFoldersPane && !TheFoldersPane()) return nullptr;
    return frame ? frame->Pane(pane) : nullptr;
  }
  return nullptr;
}

// Shown, as its menu entry tells: a closed pane is hidden, a pane behind another tab is not.
bool PaneShown(QDockWidget* pane) { return pane && !pane->isHidden(); }

// Does nothing without the folders pane or in full screen, the same two conditions the browse row
// uses for its enabled state.
void OnBrowse(CMainFrame* frame) {
  if (!TheFoldersPane() || frame->IsFullScreenMode()) return;
  ActivateBrowseFrame();
  QDockWidget* folders = frame->Pane(cmd::kFoldersPane);
  // AutoFoldersPane counts as 1 when it is not stored, so the pane opens by default. Without a
  // profile the pane stays as it is, and a pane that is not hidden is not raised.
  if (Env().profile && Env().profile->GetInt("Settings", "AutoFoldersPane", 1) != 0 && folders && folders->isHidden()) {
    folders->show();
    folders->raise();
    folders->activateWindow();
  }
}

// Keeps a single thumbnail window: an existing one is activated when it sits in an MDI sub-window
// and is not active already, and a new one is made only when there is none.
void OnThumbnail() {
  if (g_thumbnailWindow) {
    auto* sub = qobject_cast<QMdiSubWindow*>(g_thumbnailWindow->parentWidget());
    QMdiArea* mdi = sub ? sub->mdiArea() : nullptr;
    if (mdi && mdi->activeSubWindow() != sub) mdi->setActiveSubWindow(sub);
    return;
  }
  if (core::ThumbnailStrip* strip = EnvService<core::ThumbnailStrip>()) g_thumbnailWindow = strip->CreateWindow();
}

// The companion file of the program: its base name with the extension, in the folder above the
// program's folder when there, else beside the program.
QString CompanionFilePath(const QString& extension) {
  const std::filesystem::path exe(QCoreApplication::applicationFilePath().toStdString());
  return QString::fromStdString(CompanionFile(exe, extension.toStdString()).string());
}

void OnStacking(CMainFrame* frame) {
  const QString filter = QString("%1 (%2);;%3 (*)")
                             .arg(LoText("ids_videofiles"), QString(kStackingPatterns).replace(';', ' '), LoText("ids_allfiles"));
  // The function behind OpenVideoDialog may be empty. That is handled like a cancelled dialog,
  // because calling an empty std::function would throw.
  const QString path = OpenVideoDialog() ? OpenVideoDialog()(filter) : QString();
  if (path.isEmpty()) return;
  // The video is decoded through the second camera library.
  const LibraryBinding* binding = frame->Context().binding;
  // Without a library binding the dialog gets a default-constructed set of entries instead of a
  // null pointer.
  StackingResult result;
  if (!RunStackingDialog(frame, binding ? binding->Harvex() : HarvexEntries{}, path, result)) return;
  // The packed image belongs to this function until OpenImageWindow returns true; when it returns
  // false the image is freed here. A null image, from a result that does not fit together, opens
  // nothing.
  if (PackedDib* image = PackStackedImage(result))
    if (!OpenImageWindow(image, nullptr, nullptr, false, 0, true, 0, 0, QString())) PackedDib::Free(image);
}

// A toggle: a broadcasting source is stopped, another one is started if CanStartRecordingIn allows
// it. The stop path skips that test, because the test fails while broadcasting and would make
// stopping impossible.
void OnBroadcast(CScopeFrame* f) {
  TrelvoSource* src = f ? f->engineSource : nullptr;
  if (!src) return;
  const bool broadcasting = trelvo_fbroadcasting(src) > 0;
  if (!broadcasting && !CanStartRecordingIn(f)) return;
  if (broadcasting) {
    // The stop call runs on this thread, so the wait cursor is set before it and restored straight
    // after. Override cursors stack in Qt, so a missing restore would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    trelvo_stop_broadcast(src);
    QApplication::restoreOverrideCursor();
  } else {
    // The engine asks for the address and tells a failure itself.
    trelvo_start_broadcast(src);
  }
  // The engine is asked again instead of taking the opposite of the earlier state, so a start that
  // failed or was cancelled is reported as not broadcasting.
  if (TheCameraPane().setActivityFlags) TheCameraPane().setActivityFlags(trelvo_fbroadcasting(src) > 0, kBroadcastActivity);
}

// The camera pane's capture section the grids page works with (preview or trigger section).
QWidget* CurrentCaptureSection() {
  // Null when there is no camera pane or its section is not a widget; the grid settings row passes
  // that null on to the preferences sheet.
  CCameraPane* pane = TheCameraPaneObject();
  return pane ? dynamic_cast<QWidget*>(pane->CaptureSection()) : nullptr;
}

// The factory mode state is read before the dialog opens and compared afterwards. Accepting the
// dialog without changing the mode leaves the device list alone, and the refresh is posted only
// when Enumerate returns true.
void RunSecretDialog(CMainFrame* frame) {
  const bool before = FactoryModeDisabled();
  CSecretDlg dlg(frame);
  if (dlg.exec() != QDialog::Accepted || FactoryModeDisabled() == before) return;
  // The hidden devices come and go with factory mode.
  if (TheDeviceList().Enumerate()) ui::Post(frame, msg::kRefreshCameraList, 0, 1);
}

}  // namespace

// Returns a reference to the one shared function, so assigning to it replaces the dialog for
// opening and for stacking alike. The static is set up at the first call.
std::function<QString(const QString& filter)>& OpenVideoDialog() {
  static std::function<QString(const QString&)> dialog = DefaultOpenVideo;
  return dialog;
}

// Null before the first thumbnail command and again once the window is destroyed.
QWidget* TheThumbnailWindow() { return g_thumbnailWindow; }

// Turns the summed frames into a 24-bit image by averaging. The caller owns the result. Null comes
// back for an empty size, zero frames, sums of the wrong length or a failed allocation.
PackedDib* PackStackedImage(const StackingResult& r) {
  // The test for zero frames guards the division below. Rejecting sizes below 1 also keeps the
  // casts to size_t from turning a negative size into a huge one.
  if (r.width <= 0 || r.height <= 0 || r.frames == 0) return nullptr;
  const size_t pixels = size_t(r.width) * size_t(r.height);
  // The pixel loop reads the sums without bounds checks, so each channel must hold exactly one
  // value per pixel.
  for (const auto& sum : r.sums)
    if (sum.size() != pixels) return nullptr;
  PackedDib* image = PackedDib::Create(r.width, r.height, 24);
  if (!image) return nullptr;
  // Rows of a packed DIB are padded to a multiple of four bytes. A width of 5 needs 15 bytes and
  // gets (15 + 3) & ~3 = 16; a width of 4 needs 12 and stays at 12.
  const size_t stride = (size_t(r.width) * 3 + 3) & ~size_t(3);
  uint8_t* rows = image->Bits();
  for (int32_t y = 0; y < r.height; ++y) {
    uint8_t* out = rows + size_t(y) * stride;
    // The sums have no row padding, so their row starts differ from the image's. With a width of
    // 5, row 2 starts at sum 10 but at byte 32 of the image.
    const size_t first = size_t(y) * size_t(r.width);
    // The three channels are interleaved in the order of r.sums. The integer division drops the
    // remainder and the result is capped at 255: a sum of 1001 over 4 frames gives 250, a sum of
    // 2000 gives 500 and is stored as 255.
    for (int32_t x = 0; x < r.width; ++x)
      for (int c = 0; c < 3; ++c) *out++ = uint8_t(std::min<uint32_t>(r.sums[c][first + size_t(x)] / r.frames, 255));
  }
  return image;
}

// Looks in the user's data path first, then for the companion file of the program. The dye list
// command is enabled only when one of them exists.
bool DyeListFileExists() {
  std::filesystem::path user;
  if (GetUserDataPath(user, u".dye") && QFileInfo::exists(QString::fromStdString(user.string()))) return true;
  return QFileInfo::exists(CompanionFilePath(".dye"));
}

// Rebuilds the preset entries of a popup from GridPresetList. Presets are recognised by the
// command id in the action's data, so a menu without such an id is left untouched.
void UpdateGridPresetMenu(QMenu* menu) {
  if (!menu) return;
  const QList<QAction*> actions = menu->actions();
  const bool presets = std::any_of(actions.begin(), actions.end(), [](QAction* a) {
    return a->data().toUInt() >= kFirstGridPresetCommand && a->data().toUInt() <= kLastGridPresetCommand;
  });
  if (!presets) return;
  const std::vector<GridPreset>& list = GridPresetList();
  // With no presets the action of the first preset id stays as a disabled placeholder. It keeps
  // its id, so a later call still recognises the menu and can fill it.
  if (list.empty()) {
    for (QAction* a : actions)
      if (a->data().toUInt() == kFirstGridPresetCommand) {
        a->setText(LoText("ids_none"));
        a->setEnabled(false);
      }
    return;
  }
  // The first three entries stay and the rest are deleted, which also takes them out of the menu.
  // The loop runs over a copy of the action list, so the deletions do not shift the indexes. New
  // fixed entries must come within these three, or this bound must change.
  for (qsizetype i = 3; i < actions.size(); ++i) delete actions[i];
  CScopeFrame* active = ActiveScopeFrame();
  // The same condition as in the state rule of the preset rows; keep the two alike, or an entry
  // would change its state between being filled and being asked.
  const bool enabled = active && active->View() && active->View()->HasSource();
  uint32_t id = kFirstGridPresetCommand;
  for (const GridPreset& p : list) {
    // Presets beyond the id range get no entry, since their ids would run into those of other
    // commands.
    if (id > kLastGridPresetCommand) break;
    QString name = p.name;
    // Qt reads a single ampersand as a mnemonic mark, so it is doubled: "A&B" becomes "A&&B" and
    // shows as "A&B". The replacement works in place, hence the copy of the name.
    QAction* a = menu->addAction(name.replace("&", "&&"));
    // The id in the data is what the next call looks for when it decides whether this is a preset
    // menu.
    a->setData(id);
    a->setObjectName(QString("cmd_%1").arg(id));
    a->setEnabled(enabled);
    ++id;
  }
}

// The semicolon-separated patterns of the video dialog, with SER files in front for the astronomy
// edition.
QString VideoFileExtensions(bool astronomy) { return (astronomy ? QString("*.ser;") : QString()) + kVideoPatterns; }


// ---- Rows -----------------------------------------------------------------------------------------

namespace {

using FrameRow = core::CommandRow<MainFrameCommands>;

// Enable rules shared by several rows.
bool FrameCommandEnabled(MainFrameCommands&, uint32_t, CommandState& s) {
  // The return value says that the command was answered; whether it can be used is told by
  // s.enabled alone.
  s.enabled = true;
  return true;
}
// Tools of a child: disabled while only the main frame answers them.
bool FrameCommandWithoutChild(MainFrameCommands&, uint32_t, CommandState& s) {
  // Answers with true although the tool is disabled, so the question ends here instead of going on
  // to the next receiver.
  s.enabled = false;
  return true;
}
// A command that answers no state here (the next receiver is asked).
bool FrameCommandNoState(MainFrameCommands&, uint32_t, CommandState&) { return false; }
// No capture window open (one live window at a time).
bool FrameCommandWithoutCapture(MainFrameCommands&, uint32_t, CommandState& s) {
  // The window counts, not its source: a capture window with nothing running still disables these
  // commands.
  s.enabled = CaptureFrame() == nullptr;
  return true;
}

bool UpdatePaneToggle(MainFrameCommands& t, uint32_t id, CommandState& s) {
  // A pane that does not exist gives a disabled and unchecked entry, as PaneShown accepts null.
  QDockWidget* pane = ToggledPane(&t.frame, id);
  s.enabled = pane != nullptr;
  s.checked = PaneShown(pane);
  return true;
}

bool RunPaneToggle(MainFrameCommands& t, uint32_t id) {
  if (QDockWidget* pane = ToggledPane(&t.frame, id)) {
    // PaneShown is asked again after the switch, so only a pane that has just been shown is
    // raised.
    pane->setVisible(!PaneShown(pane));
    // A pane shown among tabs comes to the front.
    if (PaneShown(pane)) pane->raise();
  }
  return true;
}

bool UpdateRecord(MainFrameCommands&, uint32_t, CommandState& s) {
  CScopeFrame* f = CaptureFrame();
  TrelvoSource* src = f ? f->engineSource : nullptr;
  // Recording is tested before the start conditions, so stopping stays possible even when a new
  // recording could not start.
  if (src && trelvo_frecording(src)) {
    s.text = LoText("ids_videostoprecord");
    s.enabled = true;
  } else {
    s.text = LoText("ids_videostartrecord");
    s.enabled = CanStartRecordingIn(f);
  }
  return true;
}

bool UpdateTimeLapse(MainFrameCommands&, uint32_t, CommandState& s) {
  CScopeFrame* f = CaptureFrame();
  TrelvoSource* src = f ? f->engineSource : nullptr;
  // The running flag is shared by the image windows, so it counts only together with an existing
  // capture window.
  const bool running = f && ImageWindows::timeLapseRunning;
  s.checked = running;
  const bool astronomy = Env().astronomy;
  if (running)
    s.text = LoText(astronomy ? "ids_stopacapture" : "ids_videostoptimelapse");
  else
    s.text = LoText(astronomy ? "ids_startacapture" : "ids_videostarttimelapse");
  // A running time lapse keeps the command enabled so that it can be stopped. Otherwise the window
  // must be able to grab and its source must be neither recording nor broadcasting. The test of f
  // comes first, because the rest dereferences it.
  s.enabled = f && (running || (f->CanGrab() && !trelvo_frecording(src) && !trelvo_fbroadcasting(src)));
  return true;
}

bool UpdateBroadcast(MainFrameCommands&, uint32_t, CommandState& s) {
  CScopeFrame* f = CaptureFrame();
  TrelvoSource* src = f ? f->engineSource : nullptr;
  // CanStartRecordingIn is false during a broadcast, so the second test is what keeps the stop
  // entry enabled.
  if (CanStartRecordingIn(f) || (src && trelvo_fbroadcasting(src))) {
    s.text = LoText(src && trelvo_fbroadcasting(src) ? "ids_stopbroadcast" : "ids_startbroadcast");
    s.enabled = true;
  } else {
    s.text = LoText("ids_startbroadcast");
    s.enabled = false;
  }
  return true;
}

bool RunOpenVideo(MainFrameCommands& t, uint32_t) {
  // Tests again what the state rule tests, as the command may arrive without its state having been
  // asked. True marks it as handled.
  if (CaptureFrame()) return true;
  const bool astronomy = Env().astronomy;
  const QString filter = QString("%1 (%2);;%3 (*)")
                             .arg(LoText("ids_videofiles"), VideoFileExtensions(astronomy).replace(';', ' '),
                                  LoText("ids_allfiles"));
  const QString path = OpenVideoDialog() ? OpenVideoDialog()(filter) : QString();
  if (path.isEmpty()) return true;
  // A SER file is an image file to the astronomy edition, whatever the case of its extension.
  if (astronomy && path.endsWith(".ser", Qt::CaseInsensitive)) OpenImageFile(path);
  else ui::Post(&t.frame, msg::kCreatePlaybackWindow, 0, 0, std::make_unique<ui::Boxed<QString>>(path));
  return true;
}

bool RunOpenBroadcast(MainFrameCommands& t, uint32_t) {
  if (CaptureFrame()) return true;
  std::u16string buffer(2048, u'\0');
  // A negative result means not available, zero opens nothing, and a positive one means the buffer
  // holds the text for a new live window.
  const int chosen = trelvo_open_broadcat(ui::HandleOf(&t.frame), buffer.data());
  // The engine offers no broadcasts here: the user is told, nothing opens.
  if (chosen < 0) {
    ui::MessageBox(LoText("ids_broadcastna"), ui::Icon::Information);
  } else if (chosen > 0) {
    // The conversion ends at the first null character, so the unused rest of the 2048 units does
    // not get into the text.
    const QString text = QString::fromUtf16(buffer.c_str());
    if (CScopeFrame* live = CreateChildFrame(kLive))
      ui::Post(live, msg::kOpenBroadcastInWindow, 0, 0, std::make_unique<ui::Boxed<QString>>(text));
  }
  return true;
}

bool RunOpenUrl(MainFrameCommands& t, uint32_t) {
  // A window's running source is never replaced under the user, and there is one capture window:
  // while a camera runs, a stream has nowhere to open.
  CScopeFrame* live = CaptureFrame();
  // Only a running source blocks the command. An open capture window without one goes on and
  // receives the address below.
  if (live && live->SourceRunning()) {
    ui::MessageBox(LoText("ids_openurllive"), ui::Icon::Information);
    return true;
  }
  COpenurlDlg dlg(&t.frame);
  if (dlg.exec() != QDialog::Accepted || dlg.address.isEmpty()) return true;
  // The box is moved into exactly one of the two messages. Both carry 1 as their last number,
  // whereas RunOpenVideo sends kCreatePlaybackWindow with 0 for a file.
  auto address = std::make_unique<ui::Boxed<QString>>(dlg.address);
  // The capture window without a running source takes the stream, as it takes a camera.
  if (live) ui::Post(live, msg::kOpenSourceInWindow, 0, 1, std::move(address));
  else ui::Post(&t.frame, msg::kCreatePlaybackWindow, 0, 1, std::move(address));
  return true;
}

bool RunRealTime(MainFrameCommands&, uint32_t) {
  CScopeFrame* f = CaptureFrame();
  Profile* p = Env().profile;
  // Flips the stored setting: 1, any other non-zero value or a missing entry gives 0, and 0 gives
  // 1. Without a profile the value is 1.
  const int value = p && p->GetInt("Settings", "RealTime", 1) != 0 ? 0 : 1;
  if (p) p->WriteInt("Settings", "RealTime", value);
  // The setting is stored in any case, but put into effect at once only for a source of kind 1
  // with a camera.
  if (f && f->sourceKind == 1 && f->Camera()) f->Camera()->put_RealTime(value);
  return true;
}

// The developer commands: only with the space bar held down.
bool RunDeveloperCommand(MainFrameCommands& t, uint32_t id) {
  // Without the key the command still counts as handled, so it ends here without a sign to the
  // user.
  if (!SpaceBarHeld()) return true;
  CScopeFrame* f = CaptureFrame();
  // The secret dialog needs no capture window; the other two commands do nothing unless the
  // capture window has a source of kind 1.
  if (id == cmd::kSecret) {
    RunSecretDialog(&t.frame);
  } else if (f && f->sourceKind == 1) {
    if (id == cmd::kAdOffset) {
      CAdOffsetDlg dlg(&t.frame);
      dlg.exec();
    } else {
      // One modeless request dialog, raised again when it is open.
      static QPointer<CVenReqDlg> request;
      // The pointer clears itself when the dialog is destroyed, so a new one is made then. The
      // main frame is the parent and deletes the dialog with itself.
      if (!request) request = new CVenReqDlg(&t.frame);
      request->showNormal();
      request->raise();
      request->activateWindow();
    }
  }
  return true;
}

// The state rules come first as the menus ask them: the child tools, the pane toggles, the unit
// and preset lists, then the single commands.
constexpr FrameRow kMainFrameRows[] = {
    {cmd::kVideoWatermark, nullptr, FrameCommandWithoutChild,
     [](MainFrameCommands& t, uint32_t) {
       // The rule of this row reports the command as disabled, yet the handler works on the
       // capture window's source when the command does reach the frame.
       CScopeFrame* f = CaptureFrame();
       if (f && f->engineSource) RunWatermarkDialog(&t.frame, f->engineSource);
       return true;
     }},
    {cmd::kMeasureParallelGroup, nullptr, FrameCommandWithoutChild, nullptr},
    {cmd::kMeasurePolygonGroup, nullptr, FrameCommandWithoutChild, nullptr},
    {cmd::kMeasureCurveGroup, nullptr, FrameCommandWithoutChild, nullptr},
    {cmd::kMeasureCircleGroup, nullptr, FrameCommandWithoutChild, nullptr},
    {cmd::kMeasureAnnulusGroup, nullptr, FrameCommandWithoutChild, nullptr},
    {cmd::kMeasureTwoCirclesGroup, nullptr, FrameCommandWithoutChild, nullptr},
    {cmd::kMeasureVerticalGroup, nullptr, FrameCommandWithoutChild, nullptr},
    {cmd::kMeasureEllipseGroup, nullptr, FrameCommandWithoutChild, nullptr},
    {cmd::kMeasureRectGroup, nullptr, FrameCommandWithoutChild, nullptr},
    {cmd::kMeasureAngleGroup, nullptr, FrameCommandWithoutChild, nullptr},
    {cmd::kCustomMeasureTool, nullptr, FrameCommandWithoutChild, nullptr},
    {cmd::kFreeze, nullptr, FrameCommandWithoutChild, nullptr},
    {cmd::kDiagnose, nullptr, FrameCommandEnabled,
     [](MainFrameCommands& t, uint32_t) {
       CScopeFrame* f = CaptureFrame();
       // The engine has no diagnosis window here: say so rather than do nothing.
       if (trelvo_diagnose(f ? f->engineSource : nullptr, ui::HandleOf(&t.frame)) < 0)
         ui::MessageBox(LoText("ids_diagnosena"), ui::Icon::Information, ui::Buttons::Ok, &t.frame);
       return true;
     }},
    {cmd::kGridPresetManager, nullptr, FrameCommandEnabled,
     [](MainFrameCommands& t, uint32_t) { return RunGridPresetManager(&t.frame), true; }},
    {cmd::kShowCameraPane, nullptr, UpdatePaneToggle, RunPaneToggle},
    {cmd::kShowFoldersPane, nullptr, UpdatePaneToggle, RunPaneToggle},
    {cmd::kShowUndoPane, nullptr, UpdatePaneToggle, RunPaneToggle},
    {cmd::kShowLayerPane, nullptr, UpdatePaneToggle, RunPaneToggle},
    {cmd::kShowMeasurementPane, nullptr, UpdatePaneToggle, RunPaneToggle},
    {cmd::kShowMeasurementSheet, nullptr, UpdatePaneToggle, RunPaneToggle},
    {cmd::kShowHistogramPane, nullptr, UpdatePaneToggle, RunPaneToggle},
    {cmd::kShowHistogramPaneTool, nullptr, UpdatePaneToggle, RunPaneToggle},
    {cmd::kShowCountPane, nullptr, UpdatePaneToggle, RunPaneToggle},
    {cmd::kFirstLengthUnit, nullptr,
     [](MainFrameCommands&, uint32_t id, CommandState& s) {
       // The current unit keeps its check mark when the menu's states are asked.
       s.enabled = true;
       // One row serves the whole id range up to kLastLengthUnit, and the offset from the first id
       // is the index: kFirstLengthUnit + 2 is checked when currentLengthUnit is 2.
       s.checked = int(id - cmd::kFirstLengthUnit) == currentLengthUnit;
       return true;
     },
     [](MainFrameCommands&, uint32_t id) {
       // The n-th used unit becomes current: the live scale takes its factor and the windows
       // hear of the change.
       SelectLengthUnitByMenuIndex(int(id - cmd::kFirstLengthUnit), Env().astronomy);
       return true;
     },
     cmd::kLastLengthUnit},
    // A preset applies to an image-view window that shows something; the window runs it.
    {cmd::kGridPresetFirst, nullptr,
     [](MainFrameCommands&, uint32_t, CommandState& s) {
       CScopeFrame* active = ActiveScopeFrame();
       s.enabled = !GridPresetList().empty() && active && active->View() && active->View()->HasSource();
       return true;
     },
     nullptr, cmd::kGridPresetLast},
    {cmd::kOpenVideo, nullptr, FrameCommandWithoutCapture, RunOpenVideo},
    {cmd::kOpenBroadcast, nullptr, FrameCommandWithoutCapture, RunOpenBroadcast},
    {cmd::kDyeList, nullptr,
     [](MainFrameCommands&, uint32_t, CommandState& s) {
       // The list cannot be edited while a compare popup or a still or live composite is open. A
       // service that is not there counts as not open.
       core::CompareWindow* compare = EnvService<core::CompareWindow>();
       const core::ColourComposites* composites = EnvService<core::ColourComposites>();
       const bool compositeOpen = composites && (composites->StillCompositeOpen() || composites->LiveCompositeOpen());
       s.enabled = !(compare && compare->PopupOpen()) && !compositeOpen && DyeListFileExists();
       return true;
     },
     [](MainFrameCommands& t, uint32_t) {
       if (core::DyeListEditor* editor = EnvService<core::DyeListEditor>()) editor->Edit(&t.frame);
       return true;
     }},
    {cmd::kBrowse, nullptr,
     [](MainFrameCommands& t, uint32_t, CommandState& s) {
       // Keep in step with the first test in OnBrowse, which would otherwise ignore an enabled
       // entry.
       s.enabled = TheFoldersPane() && !t.frame.IsFullScreenMode();
       return true;
     },
     [](MainFrameCommands& t, uint32_t) { return OnBrowse(&t.frame), true; }},
    {cmd::kThumbnail, nullptr, FrameCommandEnabled, [](MainFrameCommands&, uint32_t) { return OnThumbnail(), true; }},
    {cmd::kMeasureOptions, nullptr, FrameCommandEnabled,
     [](MainFrameCommands&, uint32_t) {
       // The three measurement option commands differ only in the number given to OpenSettings: 0
       // here, 1 for the length unit and 2 for the angle unit. Without the service they do
       // nothing.
       if (core::MeasurementPanes* measurement = EnvService<core::MeasurementPanes>()) measurement->OpenSettings(0);
       return true;
     }},
    {cmd::kLengthUnitOptions, nullptr, FrameCommandEnabled,
     [](MainFrameCommands&, uint32_t) {
       if (core::MeasurementPanes* measurement = EnvService<core::MeasurementPanes>()) measurement->OpenSettings(1);
       return true;
     }},
    {cmd::kAngleUnit, nullptr, FrameCommandEnabled,
     [](MainFrameCommands&, uint32_t) {
       if (core::MeasurementPanes* measurement = EnvService<core::MeasurementPanes>()) measurement->OpenSettings(2);
       return true;
     }},
    {cmd::kAutoCorrection, nullptr, FrameCommandEnabled,
     [](MainFrameCommands& t, uint32_t) {
       CAutoClippingDlg dlg(&t.frame);
       dlg.exec();
       return true;
     }},
    {cmd::kStacking, nullptr, FrameCommandEnabled,
     [](MainFrameCommands& t, uint32_t) { return OnStacking(&t.frame), true; }},
    {cmd::kWindowsDialog, nullptr, FrameCommandEnabled,
     [](MainFrameCommands& t, uint32_t) {
       CMFCWindowsManagerDialogEx dlg(&t.frame);
       dlg.exec();
       return true;
     }},
    {cmd::kGridSettings, nullptr, FrameCommandEnabled,
     [](MainFrameCommands& t, uint32_t) {
       // Opens the preferences directly at the grids page, whose index depends on the edition.
       RunPreferencesSheet(&t.frame, CurrentCaptureSection(), GridsPageIndex(Env().astronomy));
       return true;
     }},
    {cmd::kOpenUrl, nullptr, FrameCommandEnabled, RunOpenUrl},
    {cmd::kRecord, nullptr, UpdateRecord,
     [](MainFrameCommands&, uint32_t) {
       if (CScopeFrame* f = CaptureFrame()) f->ToggleRecording(false);
       return true;
     }},
    {cmd::kTimeLapse, nullptr, UpdateTimeLapse,
     [](MainFrameCommands&, uint32_t) {
       if (CScopeFrame* f = CaptureFrame()) f->ToggleTimeLapse();
       return true;
     }},
    {cmd::kBatchRecord, nullptr,
     [](MainFrameCommands&, uint32_t, CommandState& s) {
       CScopeFrame* f = CaptureFrame();
       // An active batch keeps the command enabled, since the same command also ends it.
       s.checked = f && f->BatchActive();
       s.enabled = f && (f->BatchActive() || f->CanStartBatchRecord());
       return true;
     },
     [](MainFrameCommands&, uint32_t) {
       if (CScopeFrame* f = CaptureFrame()) f->ToggleBatchRecord();
       return true;
     }},
    {cmd::kBroadcast, nullptr, UpdateBroadcast,
     [](MainFrameCommands&, uint32_t) { return OnBroadcast(CaptureFrame()), true; }},
    {cmd::kVideoWindow, nullptr,
     [](MainFrameCommands&, uint32_t, CommandState& s) {
       s.enabled = CaptureFrame() != nullptr;
       return true;
     },
     [](MainFrameCommands&, uint32_t) {
       CScopeFrame* f = CaptureFrame();
       QMdiSubWindow* sub = f ? f->SubWindow() : nullptr;
       // Brings the capture window to the front of its own tab group, which need not be the active
       // one.
       if (sub && sub->mdiArea()) sub->mdiArea()->setActiveSubWindow(sub);
       return true;
     }},
    {cmd::kRealTime, nullptr,
     [](MainFrameCommands&, uint32_t, CommandState& s) {
       s.enabled = true;
       // The default of 1 must match the one in RunRealTime, or the first click on an unset value
       // would not change the check mark.
       s.checked = Env().profile && Env().profile->GetInt("Settings", "RealTime", 1) != 0;
       return true;
     },
     RunRealTime},
    {cmd::kSecret, nullptr, FrameCommandNoState, RunDeveloperCommand},
    {cmd::kVendorRequest, nullptr, FrameCommandNoState, RunDeveloperCommand},
    {cmd::kAdOffset, nullptr, FrameCommandNoState, RunDeveloperCommand},
};

}  // namespace

// Commands become known to the registry only through this call, so a new row in the table needs no
// further registration.
void RegisterMainFrameCommands(core::ModuleRegistry& registry) { registry.AddCommands(kMainFrameRows); }

// False without a main frame, as when no receiver answers, so callers can ask at any time in the
// frame's life.
bool UpdateMainFrameCommand(uint32_t id, CommandState& state) {
  return g_mainFrame && g_mainFrame->UpdateCommand(id, state);
}
