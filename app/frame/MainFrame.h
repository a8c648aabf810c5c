// The application's top-level window: menus, main toolbar, status bar with its modes, the
// docking panes, the MDI area of the image windows, the drop target and the application-wide
// hot keys.
#pragma once

#include "app/core/MainWindow.h"
#include "app/frame/EngineInit.h"
#include "app/frame/StatusBar.h"
#include "app/shell/StartupContext.h"
#include "platform/ui/Message.h"

#include <QImage>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class CScopeFrame;
class QAction;
class MdiTabGroups;
class QDockWidget;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QShortcut;
class QToolBar;
class Profile;
class ShortcutMap;

namespace core {
class ModuleRegistry;
struct CommandState;
}  // namespace core

class CMainFrame : public QMainWindow, public ui::MessageTarget, public core::MainWindow {
 public:
  enum Mode { kNone = 0, kImage, kVideo, kBrowse, kThumbnails, kStitch, kEdf, kCompare, kDatabase };

  explicit CMainFrame(const StartupContext& ctx, QWidget* parent = nullptr);
  const StartupContext& Context() const { return ctx_; }
  ~CMainFrame() override;

  // Builds bars, panes, drop target and hot keys; false when a bar cannot be made.
  bool Create();

  // The tab group of the window last activated.
  QMdiArea* MdiArea() const;
  QSize DocumentAreaSize() const override;
  bool AddDocumentWindow(QWidget* window) override;
  void ActivateDocumentWindow(QWidget* window) override;
  void SetStatusPaneText(uint32_t id, const QString& text) override;
  MdiTabGroups* TabGroups() const { return groups_; }
  CMFCStatusBarMoreClick* StatusBarEx() const { return status_; }
  QToolBar* MainToolBar() const { return toolbar_; }
  QDockWidget* Pane(uint32_t id) const;
  int FrameMode() const { return mode_; }
  void SetModeLock(bool on) { modeLock_ = on; }
  const EngineInit& EngineInitRecord() const { return engine_; }
  QString TitleText() const;
  QString IdlePaneText() const;

  // Status bar panes of a mode in this edition.
  std::vector<StatusPane> PaneSet(int mode) const;
  // Stitch state icon of pane 151 (mode 5 only): the slot shown, after the clamps.
  int SetStitchStateIcon(int state);

  // Full screen (command 30234).
  void ToggleFullScreen();
  // Window > Cascade: the image windows overlap down and to the right, each two thirds of the area.
  void CascadeWindows();
  bool IsFullScreenMode() const { return fullScreen_; }
  void ApplyStyleColors();
  void SetTabTooltips();
  bool IsViewOnActiveTab(QWidget* view) const;
  // Context menu of the MDI tabs for the active child (null without one): menu 314 for an
  // image window (property "frameKind" 0), else 315; there are no tab groups, so their items go.
  QMenu* BuildTabContextMenu();
  // Customisation of the main toolbar: one check item per button in button order, then the
  // reset item. Unchecking hides the button.
  QMenu* BuildToolBarCustomizeMenu();
  void ResetMainToolBar();
  // Context menu of the bars: the pane list without the toolbar customisation entries.
  QMenu* createPopupMenu() override;
  // The commands' keys. After a change ApplyShortcuts gives the menus and the frame's key-only
  // commands their keys and keeps them in the profile.
  ShortcutMap& Shortcuts() { return *shortcuts_; }
  void ApplyShortcuts();
  // A button for a command at the end of the main toolbar; false when it has one already.
  bool AddToolBarCommand(uint32_t id);
  // The toolbar's added and hidden buttons, the keys and the panes' layout, kept in the profile
  // and restored at the next start.
  void SaveBarState(Profile& profile) const;
  void LoadBarState(const Profile& profile);
  // Help file of the current language: <folder above the program>/help/<lang>.pdf, else en.pdf.
  bool HelpFileExists(QString* path = nullptr) const;

  // Handlers of the open requests; the image and playback windows plug in here.
  std::function<void(const QString&)> onOpenFile;       // 1125
  std::function<void(const QString&)> onOpenPlayback;  // 1428
  std::function<void(const QImage&)> onOpenImage;      // dropped image
  // Handlers of further messages from the parts that own them (image windows, ...).
  void AddMessageHandler(UINT msg, Handler h) { OnMessage(msg, std::move(h)); }
  // The image windows of this frame: with them the frame takes the commands of the camera list,
  // of the image windows and its own that no child handles, then hands the rest to the active
  // child, before its own rows.
  void SetImageWindows(QObject* windows);
  // The image windows (an ImageWindows) while the frame has them, or null.
  QObject* ImageWindowsObject() const { return windows_; }
  // The frame's answer for a command's state: its rows before the child, then its own rows;
  // false when none answers.
  bool UpdateCommand(uint32_t id, core::CommandState& state);

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void BuildMenu();
  bool BuildToolBar();
  void BuildPanes();
  void RegisterHotKeys();
  void InstallHandlers();
  void FillEngineInit();
  // Starts the capture engine with the record and the engine callbacks.
  void StartEngine();
  void OnKindMessage(int mode, WPARAM w, bool rebuildWhenSame);
  void SetMode(int mode);
  void ShowPaneMenu(uint32_t paneId, int x, int y);
  void OnCommand(uint32_t id);
  friend struct MainFrameOwnCommands;
  void OnHotKey(int which);
  int MeasuredWidth(const QString& sample) const;
  struct DropContext DropState() const;

  StartupContext ctx_;
  QMdiArea* mdi_ = nullptr;
  MdiTabGroups* groups_ = nullptr;
  CMFCStatusBarMoreClick* status_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  std::map<uint32_t, QDockWidget*> panes_;
  int mode_ = kNone;
  bool modeLock_ = false;
  int lastStitchIcon_ = 0;
  EngineInit engine_;
  std::u16string engineTexts_[6];  // the record's texts, alive while the engine runs
  bool engineStarted_ = false;
  bool fullScreen_ = false;
  QRect normalGeometry_;
  QByteArray dockState_;
  bool menuWasVisible_ = true;
  QPointer<QToolBar> fullScreenBar_;
  QShortcut* escape_ = nullptr;
  QShortcut* hotKeys_[3] = {};
  QPointer<QObject> windows_;  // the ImageWindows
  std::unique_ptr<ShortcutMap> shortcuts_;
  std::vector<QPointer<QAction>> keyActions_;  // commands with a key but no menu entry now
  std::vector<uint32_t> addedButtons_;          // toolbar buttons the user added
};

// The frame's own commands (status pane double clicks, full screen, the toolbar's customisation,
// exit, help, window arrangement), asked after the active child.
void RegisterMainFrameOwnCommands(core::ModuleRegistry& registry);

// The receivers of the frame's commands that live above it: before the frame's own rows, the
// rows that go with its image windows and their active child window; after them, the
// application's. A command's state is asked of all of them, the active view first. The
// application's commands offer them through the registry; without them the frame has its own
// rows only.
class MainFrameReceivers {
 public:
  virtual ~MainFrameReceivers() = default;
  // Asked while the frame has its image windows.
  virtual bool RunBeforeFrame(CMainFrame& frame, uint32_t id) = 0;
  virtual bool UpdateBeforeFrame(CMainFrame& frame, uint32_t id, core::CommandState& state) = 0;
  virtual bool RunAfterFrame(uint32_t id) = 0;
  virtual bool QueryState(uint32_t id, core::CommandState& state) = 0;
  // The main toolbar's buttons follow the states of their commands.
  virtual void UpdateToolbar(CMainFrame& frame) = 0;
  // A popup about to show refills the entries that come from elsewhere (the grid presets).
  virtual void RefillPopup(QMenu* menu) = 0;
};

// Image window of a sub-window of the program's main frame, or null.
CScopeFrame* FrameOf(QMdiSubWindow* sub);
// The image window active in the program's main frame, or null.
CScopeFrame* ActiveScopeFrame();
