/*
 * Builds and runs the main window: a tabbed MDI area, menu bar, toolbar, status bar, dock panes,
 * full-screen mode and the start of the camera engine. Picks from the menu bar, the toolbar,
 * pop-up menus and shortcut keys mostly become msg::kCommand messages to the frame; the handler
 * passes the id to OnCommand, which offers it to the receivers in turn. Image windows report their
 * kind by message, and SetMode then swaps the menu resource and the status panes. Create makes the
 * parts in an order they depend on and starts the engine after the panes; the destructor undoes
 * this, live windows first.
 */
#include "app/frame/MainFrame.h"

#include "app/camera/CameraPane.h"
#include "app/frame/CustomizeDialog.h"
#include "app/frame/DropTarget.h"
#include "app/frame/EngineCallbacks.h"
#include "app/frame/MdiTabGroups.h"
#include "app/core/AppContext.h"
#include "app/core/ErrorReport.h"
#include "app/core/ModuleRegistry.h"
#include "app/frame/Globals.h"
#include "app/widgets/Resources.h"
#include "app/frame/Shortcuts.h"
#include "app/imaging/HistogramPane.h"
#include "app/view/LayerPane.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/core/Dpi.h"
#include "app/shell/LibraryBinding.h"
#include "app/core/Profile.h"
#include "app/widgets/Styles.h"
#include "app/shell/ToolbarExt.h"
#include "platform/lokyra/Lokyra.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Descendants.h"
#include "platform/ui/Prompter.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <set>
#include <span>

namespace {

// Told to the frame's windows when its modes are cancelled: the image views close every count
// window and give up the objects being drawn.
constexpr UINT kCloseCountDialogs = 1144;

// Text keys registered for the main toolbar's commands before it is built.
std::vector<CommandTextKey> MainToolBarTextKeys(bool astronomy) {
  // The {0, nullptr} pair closes the table, because BuildToolBar hands over keys.data() without a
  // length. Id 30844 is the one row that depends on the edition. Two ids may share a text, as
  // 30927 and 31447 do.
  return {{30864, "ids_toolbarselect"}, {31661, "ids_parallel"}, {30927, "ids_circle"}, {30932, "ids_arc"},
          {30933, "ids_annulus"}, {30771, "ids_browse"}, {30774, "ids_toolbarrectselect"},
          {30775, "ids_toolbartrack"}, {30944, "ids_vertical"}, {30947, "ids_twocircles"}, {30849, "ids_angle"},
          {1261, "ids_curve"}, {30854, "ids_rect"}, {30856, "ids_ellipse"}, {30857, "ids_polygon"},
          {30858, "ids_text"}, {31002, "ids_calibrate"}, {30248, "ids_quicksave"}, {30980, "ids_zoom"},
          {31075, "ids_beilv"}, {30232, "ids_unit"}, {31017, "ids_line"}, {31475, "ids_line3p"}, {31078, "ids_edf"},
          {30261, "ids_hdr"}, {31399, "ids_toolbargray"}, {30244, "ids_stitch"}, {31441, "ids_toolbarcrosshair"},
          {31447, "ids_circle"}, {31450, "ids_toolbarcirclehole"}, {57601, "ids_open"}, {57603, "ids_save"},
          {31402, "ids_toolbar_st4"}, {31446, "ids_sernext"}, {31448, "ids_serprev"}, {31452, "ids_batchrecord"},
          {31107, "ids_preferences"}, {30844, astronomy ? "ids_autocapture" : "ids_tl"}, {31453, "ids_histogram"},
          {31456, "ids_target"}, {31457, "ids_toolbargoto"}, {31458, "ids_toolbarcenter"}, {31439, "ids_scalebar"},
          {31474, "ids_arrow"}, {31476, "ids_thumbnail"}, {31022, "ids_imagetype"}, {31478, "ids_external"},
          {31516, "ids_report"}, {31597, "ids_pause"}, {31620, "ids_custommo"}, {30835, "ids_edfcapture"},
          {0, nullptr}};
}

// Looks at the menu's direct entries and not inside its popups. Returns the first match, or
// nullptr if there is none. The menu itself must not be null.
QAction* FindCommand(QMenu* menu, uint32_t id) {
  for (QAction* a : menu->actions())
    if (!a->menu() && a->data().toUInt() == id && !a->isSeparator()) return a;
  return nullptr;
}

// Every command entry of a list of menu actions, popups included.
template <class Visit>
void ForEachCommand(const QList<QAction*>& actions, Visit&& visit) {
  for (QAction* a : actions) {
    // Goes depth first in menu order. That order decides in ApplyShortcuts which of two entries
    // with the same id keeps the key. Entries whose data is 0 are passed over, so the visitor can
    // count on a real id.
    if (QMenu* m = a->menu()) ForEachCommand(m->actions(), visit);
    else if (!a->isSeparator() && a->data().toUInt() != 0) visit(a);
  }
}

// The menus are shared by both editions; these entries belong to one of them.
bool IsOtherEditionCommand(uint32_t id, bool astronomy) {
  static constexpr uint32_t kMicroscopyOnly[] = {cmd::kCalibrate,      cmd::kGreyCalibration, cmd::kMagnification,
                                                 cmd::kObjectOrderTop, cmd::kObjectOrderBottom, cmd::kObjectOrderUp,
                                                 cmd::kObjectOrderDown, cmd::kScaleBar, cmd::kAutoCount, cmd::kManualCount,
                                                 cmd::kDbNew, cmd::kDbDrop, cmd::kDbConnect, cmd::kDbDisconnect,
                                                 cmd::kInsertIntoDatabase, cmd::kDbOptions};
  static constexpr uint32_t kAstronomyOnly[] = {cmd::kSerNextFrame, cmd::kSerPreviousFrame, cmd::kSt4Test};
  // The list searched is the one of the opposite edition: with astronomy set, cmd::kScaleBar is
  // found and gives true, and without it the same id gives false. An id in neither list belongs to
  // both editions and stays.
  for (uint32_t other : astronomy ? std::span<const uint32_t>(kMicroscopyOnly) : std::span<const uint32_t>(kAstronomyOnly))
    if (other == id) return true;
  return false;
}

// Removes the other edition's entries; a popup left empty goes, and so does a separator left
// at an end or next to another.
void RemoveOtherEditionEntries(QMenu* menu, bool astronomy) {
  // actions() returns its own list, so deleting an action, which also takes it out of the menu,
  // does not disturb the loop.
  for (QAction* a : menu->actions()) {
    if (QMenu* sub = a->menu()) {
      // The popup is cleaned before it is tested, so one that loses its last entry here is seen as
      // empty and goes as well.
      RemoveOtherEditionEntries(sub, astronomy);
      if (sub->actions().isEmpty()) delete a;
    } else if (!a->isSeparator() && IsOtherEditionCommand(a->data().toUInt(), astronomy)) {
      delete a;
    }
  }
  // The second pass needs a fresh list, since the first one may have brought separators together.
  // previous is the last entry kept: separator, X, separator, separator, Y, separator ends as X,
  // separator, Y, the trailing one being deleted after the loop.
  QAction* previous = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator() && (!previous || previous->isSeparator())) {
      delete a;
      continue;
    }
    previous = a;
  }
  if (previous && previous->isSeparator()) delete previous;
}

// A command's caption: its registered text, else the given one, else its menu text.
QString CommandCaption(uint32_t id, const QString& otherwise = QString()) {
  // The given text counts only when nothing is registered for the id. If the result is empty, even
  // because an empty text was registered, the menu key is looked up, for example idm_57601 for id
  // 57601.
  QString text = CommandText(id).value_or(otherwise);
  if (text.isEmpty()) text = LoText((QByteArray("idm_") + QByteArray::number(id)).constData());
  return text;
}

// Gives null when there is no registry, so callers test the result before using it.
MainFrameReceivers* Receivers() {
  core::ModuleRegistry* registry = EnvRegistry();
  return registry ? registry->Service<MainFrameReceivers>() : nullptr;
}

}  // namespace

// Sets up only the shortcut table and the message handlers. The widgets are made in Create, which
// can report a failure through its return value.
CMainFrame::CMainFrame(const StartupContext& ctx, QWidget* parent) : QMainWindow(parent), ctx_(ctx) {
  setObjectName("CMainFrame");
  shortcuts_ = std::make_unique<ShortcutMap>(ctx_.astronomy);
  g_activeCaptureFrame = nullptr;
  InstallHandlers();
}

CMainFrame::~CMainFrame() {
  // The base destroys the MDI area later; its signals must not reach this object by then.
  if (mdi_) disconnect(mdi_, nullptr, this, nullptr);
  // The full-screen bar is made without a parent, so Qt does not delete it together with the
  // frame.
  if (fullScreenBar_) delete fullScreenBar_;
  // engineStarted_ is true only if trelvo_init returned 0, so a failed start is not followed by
  // trelvo_fini. The live windows are deleted directly instead of closed or deleted later, because
  // they must be gone before the next step stops the engine.
  if (engineStarted_) {
    // Live windows free their sources while the engine still runs.
    if (groups_)
      for (QMdiSubWindow* sub : groups_->AllSubWindows())
        if (auto* f = dynamic_cast<CScopeFrame*>(sub->widget()); f && IsLiveKind(f->Kind())) delete sub;
    trelvo_fini();
  }
  // The bars, panes and windows the base destroys next must no longer reach this frame.
  if (g_mainFrame == this) g_mainFrame = nullptr;
}

// Returns false only if the toolbar cannot be loaded; the panes, the engine and the hot keys are
// then not set up.
bool CMainFrame::Create() {
  QApplication::setWindowIcon(ProgramIcon());
  mdi_ = new QMdiArea(this);
  mdi_->setObjectName("mdiclient");
  mdi_->setViewMode(QMdiArea::TabbedView);
  mdi_->setTabsClosable(true);
  mdi_->setTabsMovable(true);
  // A window that closes (a file that turned out damaged, a closed tab) hands over to the one
  // the user had before it, not to the first tab.
  mdi_->setActivationOrder(QMdiArea::ActivationHistoryOrder);
  // The groups can hold more than one MDI area, so their widget and not mdi_ becomes the central
  // one. Code that wants the area in use has to ask MdiArea().
  groups_ = new MdiTabGroups(mdi_, this);
  setCentralWidget(groups_->Widget());

  BuildMenu();
  // Posted, not run inside the signal: a command can lead to a mode change, and SetMode may
  // rebuild this very menu bar. Actions that open a popup carry no command and are left out.
  connect(menuBar(), &QMenuBar::triggered, this, [this](QAction* a) {
    if (!a->menu()) ui::Post(this, msg::kCommand, a->data().toUInt(), 0);
  });
  setWindowTitle(TitleText());

  status_ = new CMFCStatusBarMoreClick(this);
  status_->SetOwner(this);
  setStatusBar(status_);
  // Needs status_, whose panes it sets. It also writes the menuResource property, still unset at
  // this point, and so builds the menu for the edition's own resource number.
  SetMode(kNone);

  if (!BuildToolBar()) return false;

  setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks | QMainWindow::AllowNestedDocks);
  BuildPanes();
  setAcceptDrops(true);
  // Must come before StartEngine, which copies engine_ into the engine's init block.
  FillEngineInit();
  StartEngine();
  if (ctx_.binding && ctx_.binding->Harvex().priFlag) ctx_.binding->Harvex().priFlag(ctx_.oem.rtpOverRtsp ? 1 : 0, 1);
  RegisterHotKeys();
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this] { SetTabTooltips(); });
  return true;
}

// Falls back to mdi_ while there are no groups. With several groups the result changes as the user
// moves between them, so it should be asked for anew and not kept.
QMdiArea* CMainFrame::MdiArea() const { return groups_ ? groups_->ActiveGroup() : mdi_; }

CScopeFrame* FrameOf(QMdiSubWindow* sub) { return sub ? dynamic_cast<CScopeFrame*>(sub->widget()) : nullptr; }

// Looks at the active window of the active group only. The result is null when that window does
// not hold a CScopeFrame, and also once the frame's destructor has cleared g_mainFrame.
CScopeFrame* ActiveScopeFrame() {
  if (!g_mainFrame || !g_mainFrame->MdiArea()) return nullptr;
  return FrameOf(g_mainFrame->MdiArea()->activeSubWindow());
}

// This is the size of one group's area, which is smaller than the whole centre when the groups are
// split. Without an area the result is an invalid QSize, with -1 for both sides.
QSize CMainFrame::DocumentAreaSize() const {
  const QMdiArea* area = MdiArea();
  return area ? area->size() : QSize();
}

// The window joins the active group and belongs to its MDI sub-window from then on;
// WA_DeleteOnClose frees both when the tab is closed. On false nothing was taken over, and the
// window remains the caller's.
bool CMainFrame::AddDocumentWindow(QWidget* window) {
  QMdiArea* area = MdiArea();
  if (!area || !window) return false;
  QMdiSubWindow* sub = area->addSubWindow(window);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->showMaximized();
  area->setActiveSubWindow(sub);
  return true;
}

// Accepts either the MDI sub-window or the widget inside it and searches all groups. The match is
// activated in its own area, which need not be the active one. An unknown window changes nothing.
void CMainFrame::ActivateDocumentWindow(QWidget* window) {
  for (QMdiSubWindow* w : groups_->AllSubWindows())
    if (w == window || w->widget() == window) {
      w->mdiArea()->setActiveSubWindow(w);
      w->showMaximized();
    }
}

void CMainFrame::SetStatusPaneText(uint32_t id, const QString& text) {
  if (status_) status_->SetPaneText(id, text);
}

// The first hit wins: a title set for the current language, then the product's display name, then
// company and product, then the product alone. An empty name is passed over even when its flag is
// on.
QString CMainFrame::TitleText() const {
  const LokyraLanguage* cur = lokyra_current();
  if (cur && cur->code) {
    auto it = ctx_.oem.titles.find(QString::fromUtf16(cur->code));
    if (it != ctx_.oem.titles.end()) return it->second;
  }
  const Identity& id = ctx_.identity;
  if (ctx_.oem.showAppDisplayOnMainWindow && !id.productDisplay.isEmpty()) return id.productDisplay;
  if (ctx_.oem.showCompanyOnMainWindow && !id.company.isEmpty()) return id.company + " " + id.product;
  return id.product;
}

// Follows TitleText without the titles per language, and ends in a fixed name so that the idle
// pane is not blank when the product name is empty.
QString CMainFrame::IdlePaneText() const {
  const Identity& id = ctx_.identity;
  if (ctx_.oem.showAppDisplayOnMainWindow && !id.productDisplay.isEmpty()) return id.productDisplay;
  if (ctx_.oem.showCompanyOnMainWindow && !id.company.isEmpty()) return id.company + " " + id.product;
  if (!id.product.isEmpty()) return id.product;
  return "Quarvel";
}

// The help folder lies beside the program's folder: for /opt/x/bin and language "de" it tries
// /opt/x/help/de.pdf, then /opt/x/help/en.pdf. path may be null for a mere test, and it is left
// untouched when the result is false.
bool CMainFrame::HelpFileExists(QString* path) const {
  const QString above = QString::fromStdString(ctx_.exeDir.parent_path().string());
  const LokyraLanguage* cur = lokyra_current();
  const QString lang = cur && cur->code ? QString::fromUtf16(cur->code) : QString("en");
  QString candidate;
  if (lang != "en") candidate = above + "/help/" + lang + ".pdf";
  if (candidate.isEmpty() || !QFileInfo::exists(candidate)) candidate = above + "/help/en.pdf";
  if (!QFileInfo::exists(candidate)) return false;
  if (path) *path = candidate;
  return true;
}

// The bar shows the menu resource in its "menuResource" property: the main menu, or 130 while an
// image window is active.
void CMainFrame::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("menubar_59398");
  const int id = bar->property("menuResource").toInt();
  // The bar's popups go with it: their keys first, so that none answers until they are gone.
  for (QAction* a : bar->actions())
    if (QMenu* m = a->menu(); m && m->parent() == bar) {
      // deleteLater keeps the old popups alive until control is back in the event loop. Qt
      // triggers neither of two active actions with the same key, so a key left here would also
      // block its twin in the new menu.
      ForEachCommand(m->actions(), [](QAction* entry) { entry->setShortcuts({}); });
      m->deleteLater();
    }
  bar->clear();
  // An unset property reads as 0 and gives the edition's main menu, 129 or 128.
  LoadMenuBar(bar, id ? id : ctx_.astronomy ? 129 : 128);
  lokyra_menu(bar);
  QList<QAction*> popups = bar->actions();
  // The last popup is taken to be Help. Without a help file it is replaced by a single plain item
  // that runs the About command.
  if (!HelpFileExists() && !popups.isEmpty()) {
    QMenu* help = popups.last()->menu();
    // The text comes from the old entry, after lokyra_menu has gone over the bar; the literal
    // serves only if that entry is not found. Trailing dots are cut off, so "&About..." becomes
    // "&About".
    QString about = "&About";
    if (QAction* a = FindCommand(help, cmd::kAppAbout)) about = a->text();
    while (about.endsWith('.')) about.chop(1);
    bar->removeAction(popups.last());
    QAction* aboutItem = bar->addAction(about);
    aboutItem->setData(cmd::kAppAbout);
    aboutItem->setObjectName(QString("cmd_%1").arg(cmd::kAppAbout));
    // Read again, because the earlier list still holds the removed popup.
    popups = bar->actions();
  }
  if (!ctx_.astronomy) {
    // The Tools popup is found by its lokyraKey property, since its caption changes with the
    // language and its position with the menu resource.
    QAction* tools = nullptr;
    for (QAction* p : popups)
      if (p->property("lokyraKey").toByteArray() == "idm_tools") tools = p;
    if (!ctx_.oem.extras.empty() && tools && tools->menu()) {
      QMenu* m = tools->menu();
      m->addSeparator();
      const LokyraLanguage* cur = lokyra_current();
      const QString lang = cur && cur->code ? QString::fromUtf16(cur->code) : QString("en");
      // Ids are handed out in list order: the third extra tool gets kFirstExtraTool + 2. Whoever
      // runs these commands has to count through ctx_.oem.extras in the same way.
      uint32_t next = cmd::kFirstExtraTool;
      for (const ExtraTool& t : ctx_.oem.extras) {
        auto it = t.captions.find(lang);
        // A tool without a caption in the current language shows the English one. at() throws if
        // that is absent too, so each tool needs an "en" caption.
        const QString caption = it != t.captions.end() ? it->second : t.captions.at("en");
        QAction* a = m->addAction(caption);
        a->setData(next);
        a->setObjectName(QString("cmd_%1").arg(next));
        ++next;
      }
    }
    // The popup is counted from the end: with eight of them it is index 5. The About item that can
    // replace Help takes the same last place, so the count holds in both cases.
    if (ctx_.oem.nose && popups.size() >= 3 && popups[popups.size() - 3]->menu()) {
      QMenu* m = popups[popups.size() - 3]->menu();
      if (QAction* a = FindCommand(m, cmd::kNosepieces)) delete a;
    }
  }
  for (QAction* p : bar->actions()) {
    // The image window's menu is shared; measuring is the microscopy edition's.
    if (ctx_.astronomy && p->property("lokyraKey").toByteArray() == "idm_measurements") {
      // A popup's own action goes with the popup, so p must not be used after this and the loop
      // moves straight on.
      delete p->menu();
      continue;
    }
    if (p->menu()) RemoveOtherEditionEntries(p->menu(), ctx_.astronomy);
  }
  // Comes last and is needed after each rebuild: the new actions have no keys yet, and entries
  // removed above must not be counted as holding one.
  if (shortcuts_) ApplyShortcuts();
}

void CMainFrame::ApplyShortcuts() {
  // Works in two passes. Menu entries take their keys first and are noted in inMenus; then each
  // command of the shortcut table not noted there gets an action on the frame without a menu
  // entry. A change of menu changes which commands fall into the second group.
  std::set<uint32_t> inMenus;
  std::set<uint32_t> seen;
  ForEachCommand(menuBar()->actions(), [&](QAction* a) {
    // One action per key: a second entry of the command shows no key (two would cancel out).
    const uint32_t id = a->data().toUInt();
    a->setShortcuts(seen.insert(id).second ? shortcuts_->Keys(id) : QList<QKeySequence>());
    a->setShortcutContext(Qt::WindowShortcut);
    if (!a->shortcuts().isEmpty()) inMenus.insert(id);
  });
  // Keys of commands without an entry in the menus shown now (the zoom keys, the other menu's
  // commands): actions of the frame itself.
  for (QPointer<QAction>& a : keyActions_) delete a.data();
  keyActions_.clear();
  for (const auto& [id, keys] : shortcuts_->All()) {
    if (inMenus.count(id)) continue;
    auto* a = new QAction(this);
    a->setObjectName(QString("key_%1").arg(id));
    a->setData(id);
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    const uint32_t command = id;
    // At once, as the window's own key handling would: the key's effect is there when it returns.
    connect(a, &QAction::triggered, this, [this, command] { ui::Send(this, msg::kCommand, command, 0); });
    addAction(a);
    keyActions_.push_back(a);
  }
}

// Returns false for id 0, without a toolbar, or when a button with this id exists. A hidden button
// counts as existing and stays hidden.
bool CMainFrame::AddToolBarCommand(uint32_t id) {
  if (!toolbar_ || id == 0) return false;
  for (QAction* a : toolbar_->actions())
    if (!a->isSeparator() && a->data().toUInt() == id) return false;
  QString text = CommandCaption(id);
  // A dropped command's caption loses its "..." and a mnemonic in parentheses, "(&A)".
  text.remove(QLatin1String("..."));
  // The lookbehind asks for at least one character before the parenthesis, so a caption that
  // consists of "(A)" alone is kept. "Open(&O)..." becomes "Open", and "&Save As..." becomes "Save
  // As".
  text.remove(QRegularExpression(QStringLiteral("(?<=.)\\(&?[A-Z]\\)")));
  text.remove('&');
  // The toolbar's end lies in its overflow in all but the widest windows: an added button joins
  // the first group, where it is seen (after the buttons added before it).
  QAction* a = new QAction(text, toolbar_);
  // With no separator on the bar this stays null, and insertAction then appends the button at the
  // end.
  QAction* firstSeparator = nullptr;
  for (QAction* b : toolbar_->actions())
    if (b->isSeparator()) {
      firstSeparator = b;
      break;
    }
  toolbar_->insertAction(firstSeparator, a);
  a->setData(id);
  a->setObjectName(QString("cmd_%1").arg(id));
  a->setToolTip(text);
  // SaveBarState writes this list and LoadBarState adds the buttons in the same order, which keeps
  // their places on the bar.
  addedButtons_.push_back(id);
  return true;
}

namespace {
constexpr const char* kToolBarSection = "Workspace\\MFCToolBar-59392";
constexpr const char* kDockSection = "Workspace\\DockingManager-128";

QString JoinCommandIds(const std::vector<uint32_t>& ids) {
  QStringList parts;
  for (uint32_t id : ids) parts << QString::number(id);
  return parts.join(',');
}

// Bad parts are dropped without a message: "57601,,abc,0,30980" gives 57601 and 30980. A number
// beyond 32 bits fails the conversion and is dropped too, and an empty text gives an empty list.
std::vector<uint32_t> SplitCommandIds(const QString& text) {
  std::vector<uint32_t> ids;
  for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
    bool ok = false;
    const uint32_t id = part.toUInt(&ok);
    if (ok && id != 0) ids.push_back(id);
  }
  return ids;
}
}  // namespace

void CMainFrame::SaveBarState(Profile& profile) const {
  // isVisible() on an action is the button's own setting and not whether it can be seen just now.
  // Buttons in the overflow, or on a toolbar that is itself hidden, therefore do not land in this
  // list.
  std::vector<uint32_t> hidden;
  if (toolbar_)
    for (QAction* a : toolbar_->actions())
      if (!a->isSeparator() && !a->isVisible()) hidden.push_back(a->data().toUInt());
  // A toolbar as it was made has no stored state.
  if (addedButtons_.empty() && hidden.empty()) {
    profile.DeleteSection(kToolBarSection);
  } else {
    // Both lists are written even if one is empty, so that an empty one replaces what was stored
    // earlier.
    profile.WriteString(kToolBarSection, "Added", JoinCommandIds(addedButtons_));
    profile.WriteString(kToolBarSection, "Hidden", JoinCommandIds(hidden));
  }
  if (shortcuts_) shortcuts_->Save(profile);
  // Full screen hides the panes: the layout of the normal window is kept.
  const QByteArray layout = fullScreen_ ? dockState_ : saveState();
  // The layout refers to bars and docks by object name. Renaming toolbar_59392 or a pane_ name
  // would cut that part loose from layouts already stored.
  profile.WriteBinary(kDockSection, "State", layout.constData(), size_t(layout.size()));
}

// Needs the toolbar, menu and docks that Create makes. A missing entry reads as an empty list,
// which leaves the bar as built.
void CMainFrame::LoadBarState(const Profile& profile) {
  // Added buttons come before the hidden list is applied, as that list may name one of them.
  for (uint32_t id : SplitCommandIds(profile.GetString(kToolBarSection, "Added", QString()))) AddToolBarCommand(id);
  const std::vector<uint32_t> hidden = SplitCommandIds(profile.GetString(kToolBarSection, "Hidden", QString()));
  if (toolbar_)
    for (QAction* a : toolbar_->actions())
      if (!a->isSeparator() && std::find(hidden.begin(), hidden.end(), a->data().toUInt()) != hidden.end())
        a->setVisible(false);
  if (shortcuts_) {
    // The menu was built with the keys the table had before, so they are handed out again after
    // loading.
    shortcuts_->Load(profile);
    ApplyShortcuts();
  }
  // A damaged or foreign layout is refused by the window and the built one stays.
  if (const auto state = profile.GetBinary(kDockSection, "State"); state && !state->empty())
    restoreState(QByteArray(reinterpret_cast<const char*>(state->data()), qsizetype(state->size())));
}

bool CMainFrame::BuildToolBar() {
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("toolbar_59392");
  // Kept in a named variable because the loader receives a bare pointer into it.
  const auto keys = MainToolBarTextKeys(ctx_.astronomy);
  if (!LoadLocalizedToolBar(toolbar_, ctx_.astronomy ? 129 : 128, false, keys.data())) return false;
  toolbar_->setWindowTitle(LoText("ids_toolbar"));
  for (QAction* a : toolbar_->actions())
    if (a->data().toUInt() == cmd::kPauseAlt) delete a;
  addToolBar(Qt::TopToolBarArea, toolbar_);
  connect(toolbar_, &QToolBar::actionTriggered, this,
          [this](QAction* a) { ui::Post(this, msg::kCommand, a->data().toUInt(), 0); });
  // With the default policy a right click here would go on to QMainWindow and open the menu of
  // createPopupMenu. The main toolbar has a fuller menu of its own.
  toolbar_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(toolbar_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    if (fullScreen_) return;
    std::unique_ptr<QMenu> menu(LoadPopupMenu(ctx_.astronomy ? 370 : 416, this));
    if (!menu) return;
    menu->addSeparator();
    QAction* reset = menu->addAction(LoText("ids_toolbarreset"));
    reset->setData(cmd::kToolbarReset);
    lokyra_menu(menu.get());
    // The buttons to show or hide, as the toolbar's own customise pop-up lists them.
    QMenu* buttons = BuildToolBarCustomizeMenu();
    // The flags are passed along because setParent without them would turn the popup into an
    // ordinary child widget. The new parent also makes the outer menu delete the popup when it
    // goes at the end of this handler.
    buttons->setParent(menu.get(), buttons->windowFlags());
    buttons->setTitle(LoText("ids_addrbtn"));
    for (QAction* a : buttons->actions())
      if (a->data().toUInt() == cmd::kToolbarReset) delete a;  // the menu has it already
    // With the reset entry gone, the separator that stood before it is the last entry and would
    // divide nothing.
    if (!buttons->actions().isEmpty() && buttons->actions().last()->isSeparator()) delete buttons->actions().last();
    // exec also returns a button ticked inside this popup. Such an action has the popup as its
    // parent, and the parent test below keeps its id from being posted as a command.
    menu->insertMenu(reset, buttons);
    // A ticked button only shows or hides; the menu's own entries run their commands.
    if (QAction* chosen = menu->exec(toolbar_->mapToGlobal(p)); chosen && chosen->parent() == menu.get())
      ui::Post(this, msg::kCommand, chosen->data().toUInt(), 0);
  });
  return true;
}

void CMainFrame::BuildPanes() {
  // Makes a dock with a plain body and records it in panes_, where Pane and the full-screen switch
  // find it. The body stays unless it is replaced afterwards; the folders dock keeps it here.
  auto make = [this](uint32_t id, const QString& title, Qt::DockWidgetArea area) {
    auto* dock = new QDockWidget(title, this);
    dock->setObjectName(QString("pane_%1").arg(id));
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    auto* body = new QWidget(dock);
    body->setObjectName(QString("pane_%1_body").arg(id));
    body->setMinimumSize(ScaleDpi(300) / 2, 120);
    dock->setWidget(body);
    addDockWidget(area, dock);
    if (auto* close = dock->findChild<QAbstractButton*>("qt_dockwidget_closebutton"))
      close->setToolTip(LoText("ids_close"));
    panes_[id] = dock;
    return dock;
  };
  // The body a module offers for a dock (it may have put it in the dock itself).
  auto fill = [](QDockWidget* dock, uint32_t id) {
    core::AppContext* app = Env().app;
    const core::PaneRow* row = app ? app->registry.FindPane(id) : nullptr;
    QWidget* body = row ? row->create(*app, dock) : nullptr;
    // Without a registry, a row or a body from the module the plain body stays. If the module has
    // already put its body into the dock there is nothing left to do, and deleting dock->widget()
    // would destroy that new body.
    if (!body || dock->widget() == body) return;
    delete dock->widget();
    dock->setWidget(body);
  };
  QDockWidget* camera = make(cmd::kCameraPane, LoText("ids_camera"), Qt::LeftDockWidgetArea);
  fill(camera, cmd::kCameraPane);
  QDockWidget* folders = make(cmd::kFoldersPane, LoText("ids_folders"), Qt::LeftDockWidgetArea);
  // Each tabify call adds a dock to the tabs of the one before, so the left side becomes one
  // group: camera, folders, undo, and in the microscopy edition layer and properties.
  tabifyDockWidget(camera, folders);
  QDockWidget* undo = make(cmd::kUndoPane, LoText("ids_undoredo"), Qt::LeftDockWidgetArea);
  fill(undo, cmd::kUndoPane);
  tabifyDockWidget(folders, undo);
  folders->raise();
  if (!ctx_.astronomy) {
    // The measurement panes: the layers and the properties beside the history, the sheet below.
    QDockWidget* layer = make(cmd::kLayerPane, LoText("ids_layer"), Qt::LeftDockWidgetArea);
    fill(layer, cmd::kLayerPane);
    tabifyDockWidget(undo, layer);
    QDockWidget* properties = make(cmd::kPropertiesPane, LoText("ids_measurement"), Qt::LeftDockWidgetArea);
    fill(properties, cmd::kPropertiesPane);
    tabifyDockWidget(layer, properties);
    layer->raise();
    QDockWidget* sheet = make(cmd::kMeasurementSheetPane, LoText("ids_sheet"), Qt::BottomDockWidgetArea);
    fill(sheet, cmd::kMeasurementSheetPane);
  }
  if (!ctx_.astronomy) fill(make(cmd::kCountResultPane, LoText("ids_objcount"), Qt::BottomDockWidgetArea), cmd::kCountResultPane);
  QDockWidget* histogram = make(cmd::kHistogramPane, LoText("ids_histogram"), Qt::BottomDockWidgetArea);
  auto* histogramPane = new CHistogramPane(histogram);
  histogramPane->setMinimumSize(ScaleDpi(300) / 2, 120);
  histogramPane->setObjectName(QString("pane_%1_body").arg(cmd::kHistogramPane));
  // Asks for the active frame on each call and keeps no view, so it follows the user from window
  // to window. With no image window active it does nothing.
  histogramPane->refreshActiveView = [] {
    if (CScopeFrame* f = ActiveScopeFrame(); f && f->View()) f->View()->UpdateHistogramPane(true);
  };
  delete histogram->widget();
  histogram->setWidget(histogramPane);
  // This is a plain pointer to a widget owned by the dock. Replacing the dock's body later would
  // mean updating it here as well.
  Env().histogram = histogramPane;
  // The last raise in a tab group wins, so this puts the camera on top of the tabs raised earlier.
  // With a stored workspace that choice is left to the layout LoadBarState restores.
  if (!ctx_.workspaceStored) {
    camera->show();
    camera->raise();
  }
}

// Null for a pane this edition does not make, such as kLayerPane in the astronomy edition.
QDockWidget* CMainFrame::Pane(uint32_t id) const {
  auto it = panes_.find(id);
  return it == panes_.end() ? nullptr : it->second;
}

void CMainFrame::FillEngineInit() {
  const Identity& id = ctx_.identity;
  engine_.company = id.company;
  engine_.product = id.product;
  engine_.version = id.version;
  engine_.cameraLibrary = id.kestrix;
  engine_.secondLibrary = id.harvex;
  engine_.astronomy = ctx_.astronomy;
  engine_.secondLibraryEnabled = ctx_.oem.harvex;
  engine_.gige = ctx_.oem.gige;
  engine_.uvc = ctx_.oem.uvc;
  engine_.enumByName = ctx_.oem.enumName;
  engine_.notifyWindow = ui::HandleOf(this);
  // The astronomy edition is fixed to mode 1; the startup setting counts only in the other.
  engine_.rgbGainMode = ctx_.astronomy ? 1 : ctx_.startup.rgbGain;
  engine_.uvcSample = ctx_.oem.uvcSam;
  // Only this exact value turns the callback on. Without a profile, or with another value,
  // StartEngine passes a null onDemosaic.
  engine_.demosaicCallback = ctx_.profile && ctx_.profile->MachineDword("OpencvDemosaic") == 0x5C3E91u;
}

void CMainFrame::StartEngine() {
  // The camera libraries are the files the library binding loads: beside the program.
  auto beside = [this](const QString& name) {
    // An empty library name stays empty; joined to the folder it would name the program's folder
    // itself as a library.
    return name.isEmpty() ? std::u16string() : (ctx_.exeDir / name.toStdString()).u16string();
  };
  const EngineInit& e = engine_;
  // The texts are members, so the pointers handed over below stay valid after this function
  // returns, when the init block is gone. Assigning them again would invalidate pointers already
  // given out.
  engineTexts_[0] = e.company.toStdU16String();
  engineTexts_[1] = e.product.toStdU16String();
  engineTexts_[2] = e.version.toStdU16String();
  engineTexts_[3] = beside(e.cameraLibrary);
  engineTexts_[4] = beside(e.secondLibrary);
  TrelvoInit init{};
  // The store of the profile: the engine reads its own key there (the SER options).
  init.registryRoot = ctx_.profile ? &ctx_.profile->Store() : nullptr;
  init.company = engineTexts_[0].c_str();
  init.product = engineTexts_[1].c_str();
  init.version = engineTexts_[2].c_str();
  init.cameraLibrary = engineTexts_[3].c_str();
  init.secondLibrary = engineTexts_[4].c_str();
  init.msgFrameEvent = e.frameEventMsg;
  init.msgEngineEvent = e.engineEventMsg;
  init.msgRecordState = e.msg1126;
  init.msgDfcProgress = e.msg1127;
  init.msgFfcProgress = e.msg1137;
  init.msgFrameReady = e.frameReadyMsg;
  init.msgCaptureDone = e.captureDoneMsg;
  init.msg2138 = e.msg2138;
  init.msgDeviceList = e.deviceListMsg;
  init.astronomy = e.astronomy;
  init.secondLibraryEnabled = e.secondLibraryEnabled;
  init.gigeEnabled = e.gige;
  init.uvcEnabled = e.uvc;
  init.notifyWindow = e.notifyWindow;
  init.direct2d = e.accelerated2d;
  init.rgbGainMode = uint32_t(e.rgbGainMode);
  init.enumByName = e.enumByName;
  init.uvcSample = e.uvcSample;
  init.onFrame = OnEngineFrame;
  init.onWait = OnEngineWait;
  init.onDemosaic = e.demosaicCallback ? OnEngineDemosaic : nullptr;
  init.onResolutionKeys = OnEngineResolutionKeys;
  // Zero means success. Create goes on in either case, and the destructor reads the flag to decide
  // whether there is an engine to stop.
  engineStarted_ = trelvo_init(&init) == 0;
}

void CMainFrame::RegisterHotKeys() {
  // Global hot keys of the platform become shortcuts of the whole application.
  const Qt::Key keys[3] = {Qt::Key_F8, Qt::Key_F6, Qt::Key_F4};
  // The index is what OnHotKey receives: 0 for F8, 1 for F6, 2 for F4, each together with Ctrl,
  // Shift and Alt.
  for (int i = 0; i < 3; ++i) {
    hotKeys_[i] = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::ALT | keys[i]), this);
    hotKeys_[i]->setContext(Qt::ApplicationShortcut);
    connect(hotKeys_[i], &QShortcut::activated, this, [this, i] { OnHotKey(i); });
  }
  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape_->setContext(Qt::ApplicationShortcut);
  // The shortcut covers the whole application, so while enabled it would take Escape from other
  // windows. ToggleFullScreen turns it on only for the time in full screen.
  escape_->setEnabled(false);
  connect(escape_, &QShortcut::activated, this, [this] {
    if (fullScreen_) ToggleFullScreen();
  });
}

// Acts on the live capture window whichever window is active, and does nothing without one. Key 1
// brings it to the front; 0 and 2 post their command straight to it, past the frame's own routing.
void CMainFrame::OnHotKey(int which) {
  QWidget* frame = g_activeCaptureFrame;
  if (!frame) return;
  if (which == 1) {
    // g_activeCaptureFrame is compared with both the MDI sub-window and its content, so either
    // form of the pointer is found.
    for (QMdiSubWindow* w : groups_->AllSubWindows())
      if (w == frame || w->widget() == frame) w->mdiArea()->setActiveSubWindow(w);
    return;
  }
  ui::Post(frame, msg::kCommand, which == 0 ? cmd::kCaptureImage : cmd::kQuickSave, 0);
}

void CMainFrame::InstallHandlers() {
  const std::pair<uint32_t, int> kinds[] = {{msg::kKindImage, kImage},         {msg::kKindBrowse, kBrowse},
                                            {msg::kKindThumbnails, kThumbnails}, {msg::kKindStitch, kStitch},
                                            {msg::kKindEdf, kEdf},             {msg::kKindCompare, kCompare},
                                            {msg::kKindDatabase, kDatabase}};
  for (auto [m, mode] : kinds)
    OnMessage(m, [this, kind = mode](ui::MessageEvent& e) {
      OnKindMessage(kind, e.wParam, false);
      return 0;
    });
  // A wParam of 2 sets the mode anew even if it is kVideo already, which rebuilds the status
  // panes. The kinds in the table above ignore a repeat.
  OnMessage(msg::kKindVideo, [this](ui::MessageEvent& e) {
    OnKindMessage(kVideo, e.wParam, e.wParam == 2);
    return 0;
  });
  // The idle mode is taken only when the active group has no active window left, so closing one of
  // several windows does not drop the others' menu and panes.
  OnMessage(msg::kKindNone, [this](ui::MessageEvent&) {
    if (!mdi_ || !MdiArea()->activeSubWindow()) SetMode(kNone);
    return 0;
  });
  // lParam packs two signed 16-bit values, x low and y high: 0xFFF6000A is x = 10, y = -10. The
  // casts to int16_t keep the sign.
  OnMessage(msg::kPaneRightClick, [this](ui::MessageEvent& e) {
    ShowPaneMenu(static_cast<uint32_t>(e.wParam), static_cast<int16_t>(e.lParam & 0xFFFF),
                 static_cast<int16_t>((e.lParam >> 16) & 0xFFFF));
    return 0;
  });
  OnMessage(msg::kCommand, [this](ui::MessageEvent& e) {
    // A command can destroy the frame, so the guarded pointer is tested before *this is used
    // again.
    const QPointer<CMainFrame> self(this);
    OnCommand(static_cast<uint32_t>(e.wParam));
    // A command may change what the buttons offer: they follow at once, not at the next idle pass.
    if (MainFrameReceivers* receivers = Receivers(); self && receivers) receivers->UpdateToolbar(*this);
    return 0;
  });
  OnMessage(msg::kShowError, [this](ui::MessageEvent& e) {
    ui::Broadcast(this, msg::kIdleUpdateCmdUi, 0, 0);
    ShowApplicationError(static_cast<int>(e.wParam), e.Data<QString>());
    return 0;
  });
  OnMessage(msg::kSourceFailed, [](ui::MessageEvent& e) {
    // Sent and not posted, so the window handles its close before the message box opens. A message
    // without data, or with an empty failure text, shows no box.
    if (g_activeCaptureFrame) ui::Send(g_activeCaptureFrame, msg::kClose);  // the failed live window goes
    if (const SourceFailure* f = e.Data<SourceFailure>()) {
      const QString text = SourceFailureText(*f);
      if (!text.isEmpty()) ui::MessageBox(text, ui::Icon::Warning);
    }
    return 0;
  });
  OnMessage(msg::kShowPane, [this](ui::MessageEvent& e) {
    // A wParam of -1 stands for the menu bar and the toolbar; another value is a pane id, and an
    // unknown one is ignored. After a pane is raised the focus goes back to the active window.
    if (static_cast<intptr_t>(e.wParam) == -1) {
      menuBar()->show();
      if (toolbar_) toolbar_->show();
    } else if (QDockWidget* d = Pane(static_cast<uint32_t>(e.wParam))) {
      d->show();
      d->raise();
      if (QMdiSubWindow* w = MdiArea()->activeSubWindow()) w->setFocus();
    }
    return 0;
  });
  OnMessage(msg::kOpenFile, [this](ui::MessageEvent& e) {
    if (const QString* p = e.Data<QString>(); p && onOpenFile) onOpenFile(*p);
    return 0;
  });
  OnMessage(msg::kCreatePlaybackWindow, [this](ui::MessageEvent& e) {
    if (const QString* p = e.Data<QString>(); p && onOpenPlayback) onOpenPlayback(*p);
    return 0;
  });
}

// The result is parented to the frame and is not deleted here. A caller that shows it once has to
// take it over, as the toolbar's context menu does by giving it a new parent.
QMenu* CMainFrame::BuildToolBarCustomizeMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName("toolbar_customize");
  bool any = false;
  for (QAction* button : toolbar_->actions()) {
    if (button->isSeparator() || button->data().toUInt() == 0) continue;
    // A button without a text of its own (a box, a drop-down) shows its command's text.
    QString text = button->text();
    if (text.isEmpty()) text = CommandCaption(button->data().toUInt(), button->toolTip());
    QAction* item = menu->addAction(button->icon(), text);
    item->setCheckable(true);
    // Set before toggled is connected, so that filling the menu does not itself switch buttons.
    // Later ticks act on the button directly, without a command message.
    item->setChecked(button->isVisible());
    item->setData(button->data());
    connect(item, &QAction::toggled, button, &QAction::setVisible);
    any = true;
  }
  if (any) menu->addSeparator();
  QAction* reset = menu->addAction(LoText("ids_toolbarreset"));
  reset->setData(cmd::kToolbarReset);
  // Resets at once, whereas the kToolbarReset command asks the user first.
  connect(reset, &QAction::triggered, this, [this] { ResetMainToolBar(); });
  return menu;
}

void CMainFrame::ResetMainToolBar() {
  // Buttons added through AddToolBarCommand are shown again with the others and are not removed.
  for (QAction* a : toolbar_->actions()) a->setVisible(true);
}

// Qt calls this for a right click on a dock or bar without a menu of its own, and the caller owns
// the result. Null means no menu, as in full screen.
QMenu* CMainFrame::createPopupMenu() {
  if (fullScreen_) return nullptr;
  QMenu* menu = LoadPopupMenu(ctx_.astronomy ? 370 : 416, this);
  if (!menu) return nullptr;
  // Bars other than the main toolbar drop the separator and "Customize Toolbar...".
  for (int i = 0; i < 2 && !menu->actions().isEmpty(); ++i) delete menu->actions().last();
  lokyra_menu(menu);
  connect(menu, &QMenu::triggered, this, [this](QAction* a) { ui::Post(this, msg::kCommand, a->data().toUInt(), 0); });
  return menu;
}

bool CMainFrame::event(QEvent* e) {
  // The frame's messages arrive as Qt events. One that is handled ends here and does not reach
  // QMainWindow.
  if (HandleMessageEvent(e)) return true;
  // Any modal window or message box blocks this frame and cancels its modes: the count windows
  // go (except those of a view whose count window runs the modal step) and the objects being
  // drawn are given up.
  if (e->type() == QEvent::WindowBlocked)
    ui::SendToDescendants(this, kCloseCountDialogs);
  return QMainWindow::event(e);
}

// A locked mode ignores reports, and so does a repeat of the current mode unless a rebuild is
// asked for. A wParam of 0 leaves the mode as it is.
void CMainFrame::OnKindMessage(int mode, WPARAM w, bool rebuildWhenSame) {
  if (modeLock_) return;
  if (mode_ == mode && !rebuildWhenSame) return;
  if (w != 0) SetMode(mode);
}

void CMainFrame::SetMode(int mode) {
  mode_ = mode;
  const int menu = mode == kImage ? 130 : ctx_.astronomy ? 129 : 128;
  // The menu is rebuilt only when its resource changes. Going from kVideo to kBrowse keeps it;
  // entering or leaving kImage swaps it, 130 serving both editions.
  if (menuBar()->property("menuResource").toInt() != menu) {
    menuBar()->setProperty("menuResource", menu);
    BuildMenu();
  }
  // Sets the panes for the mode, so the texts below have to be written after it.
  status_->SetIndicators(PaneSet(mode));
  if (mode == kNone) status_->SetPaneText(122, IdlePaneText());
  if (mode == kImage && ctx_.astronomy) status_->SetPaneText(159, QString());
  if (mode == kStitch) status_->SetPaneText(151, LoText("ids_quality"));
}

// The sample should be the widest text the pane is to hold; the addition is room around it, scaled
// for the display.
int CMainFrame::MeasuredWidth(const QString& sample) const {
  return status_->fontMetrics().horizontalAdvance(sample) + ScaleDpi(24);
}

std::vector<StatusPane> CMainFrame::PaneSet(int mode) const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int screenW = screen ? screen->availableGeometry().width() : 1024;
  // Widths are given for a screen 1024 wide and scaled by the shift: fraction(120) on a 1920
  // screen is 230400 >> 10 = 225.
  auto fraction = [&](int w) { return (screenW * w) >> 10; };
  const QString mul = QString::fromUtf8("\u00D7");
  const QString s152 = LoText("ids_zoom") + ": 9999.9%";
  const QString s154 = QString("99999 %1 99999").arg(mul);
  const QString s156 = LoText("ids_selection") + QString(": 99999 %1 99999").arg(mul);
  const QString s173 = QString("%1: 9999/9999; %2: 999.9; %3: 99999999")
                           .arg(LoText("ids_frame"), LoText("ids_framerate"), LoText("ids_hw"));
  const QString s147 = QString("9999 %1 9999").arg(mul);
  const int w31259 = std::max(MeasuredWidth(QString::fromUtf8("\u00B5m 1/1000000000")), MeasuredWidth(LoText("ids_pixel")));
  const int w31262 = ScaleDpi(16) + MeasuredWidth(LoText("ids_pixel") + ": 0");
  const int w31260 = ScaleDpi(16) + 8;
  // Divides the screen width in proportion to a table of weights. The first table below adds up to
  // 1060, so on a 1920 screen share(t, 200) is 384000 / 1060 = 362. An empty or all-zero table
  // returns w itself instead of dividing by zero.
  auto share = [&](std::initializer_list<int> table, int w) {
    int sum = 0;
    for (int v : table) sum += v;
    return sum ? w * screenW / sum : w;
  };
  switch (mode) {
    case kImage:
      if (!ctx_.astronomy) {
        // Panes measured by their text still have a weight here. It counts in the sum and so
        // leaves room for them; changing one weight shifts the width of every shared pane.
        auto t = {200, 120, 80, 120, 180, 120, 240};
        return {{149, share(t, 200), true},       {154, MeasuredWidth(s154), false}, {283, share(t, 80), false},
                {152, MeasuredWidth(s152), false, 348}, {156, MeasuredWidth(s156), false}, {31259, w31259, false},
                {158, share(t, 240), false}};
      } else {
        auto t = {200, 120, 80, 120, 120, 120};
        return {{149, share(t, 200), true},       {154, MeasuredWidth(s154), false}, {283, share(t, 80), false},
                {152, MeasuredWidth(s152), false, 348}, {156, MeasuredWidth(s156), false},
                {159, MeasuredWidth("99999/99999"), false}};
      }
    case kVideo:
      if (!ctx_.astronomy) {
        auto t = {200, 200, 200, 80, 150, 170, 70};
        return {{140, share(t, 200), true},   {31263, share(t, 200), false}, {173, MeasuredWidth(s173), false},
                {147, MeasuredWidth(s147), false}, {31262, w31262, false, 222}, {31259, w31259, false},
                {31260, w31260, false, 198}};
      } else {
        auto t = {300, 240, 260, 100, 100};
        return {{140, share(t, 300), true},        {31263, share(t, 240), false}, {173, MeasuredWidth(s173), false},
                {147, MeasuredWidth(s147), false}, {31260, w31260, false, 198}};
      }
    case kBrowse: return {{141, fraction(120), true}, {144, fraction(200), false}, {142, fraction(180), false, 408}};
    case kThumbnails: return {{169, 256, false, 408}};
    case kStitch: return {{154, fraction(240), true}, {151, fraction(40), false}, {152, fraction(120), false, 348}};
    case kEdf: return {{154, fraction(240), true}, {152, fraction(120), false, 348}};
    case kCompare: return {{152, fraction(200), true, 348}, {154, fraction(200), false}};
    case kDatabase: return {{566, fraction(200), true}, {563, fraction(200), false}};
    default: return {{122, 200, true}};
  }
}

// Returns the state now shown, or -1 outside the stitch mode. State 4 is shown as 2, and values
// outside 0 to 4 count as 0, which clears the pane's text.
int CMainFrame::SetStitchStateIcon(int state) {
  if (mode_ != kStitch || !status_) return -1;
  if (state == 4) state = 2;
  if (state < 0 || state > 4) state = 0;
  if (state == 0) {
    status_->SetPaneText(151, QString());
    lastStitchIcon_ = 0;
    return 0;
  }
  // A repeated state returns without a repaint, so frequent calls with the same value cost little.
  if (state != lastStitchIcon_) {
    lastStitchIcon_ = state;
    if (QLabel* l = status_->Pane(151)) {
      l->setProperty("stitchState", state);
      l->update();
    }
  }
  return state;
}

namespace {

// A popup's entries enabled as their receivers answer now.
void ApplyCommandStates(QMenu* menu) {
  for (QAction* a : menu->actions()) {
    if (QMenu* sub = a->menu()) {
      // The property marks a popup that is connected already. This function can run over the same
      // popup again, and without the mark each pass would add one more handler.
      if (!sub->property("statesOnShow").toBool()) {
        sub->setProperty("statesOnShow", true);
        QObject::connect(sub, &QMenu::aboutToShow, sub, [sub] {
          // Refilled first, because the refill can change the entries whose states are set next.
          // Popups are treated when they open, so their states are current at that moment.
          if (MainFrameReceivers* receivers = Receivers()) receivers->RefillPopup(sub);
          ApplyCommandStates(sub);
        });
      }
      continue;
    }
    core::CommandState state;
    // An entry for which no receiver has an answer keeps the state it was loaded with.
    MainFrameReceivers* receivers = Receivers();
    if (!a->isSeparator() && !a->menu() && receivers && receivers->QueryState(a->data().toUInt(), state))
      a->setEnabled(state.enabled);
  }
}

}  // namespace

// x and y are in status bar coordinates, as the kPaneRightClick handler passes them on. Panes
// other than these three have no menu.
void CMainFrame::ShowPaneMenu(uint32_t paneId, int x, int y) {
  int menuId = 0;
  if (paneId == cmd::kStatusPaneFile) menuId = 346;
  else if (paneId == cmd::kStatusPaneZoom) menuId = 345;
  else if (paneId == cmd::kStatusPaneUnit) menuId = 221;
  if (!menuId) return;
  std::unique_ptr<QMenu> menu(LoadPopupMenu(menuId, this));
  if (!menu) return;
  menu->setObjectName(QString("menu_%1").arg(menuId));
  lokyra_menu(menu.get());
  ApplyCommandStates(menu.get());
  if (QAction* chosen = menu->exec(status_->mapToGlobal(QPoint(x, y))))
    if (!chosen->menu()) ui::Post(this, msg::kCommand, chosen->data().toUInt(), 0);
}

// The frame's own commands. They answer no state: the application's rows are asked next.
struct MainFrameOwnCommands {
  // Returning false means that this row gives no answer, not that the command is disabled.
  static bool NoState(CMainFrame&, uint32_t, core::CommandState&) { return false; }
  // A double click on a status pane posts the pane's command.
  static bool PostPaneCommand(CMainFrame& f, uint32_t id) {
    // The command is posted and not called, so it takes the full route through OnCommand and can
    // reach the active image window.
    switch (id) {
      case cmd::kStatusPaneFile: ui::Post(&f, msg::kCommand, cmd::kFileProperties); break;
      case cmd::kStatusPaneZoom: ui::Post(&f, msg::kCommand, cmd::kZoomActualSize); break;
      case cmd::kStatusPaneImageSize: ui::Post(&f, msg::kCommand, cmd::kImageSize); break;
      case cmd::kStatusPaneResolution: ui::Post(&f, msg::kCommand, cmd::kImageResolution); break;
      case cmd::kStatusPaneFrameRate: ui::Post(&f, msg::kCommand, cmd::kDiagnose); break;
      case cmd::kStatusPaneUnit: ui::Post(&f, msg::kCommand, cmd::kLengthUnitOptions); break;
      case cmd::kStatusPaneOffsets:
        // Two messages in a row, one reset each, handled in this order.
        ui::Post(&f, msg::kCommand, cmd::kWatermarkRotateReset);
        ui::Post(&f, msg::kCommand, cmd::kWatermarkMoveReset);
        break;
      case cmd::kStatusPaneCalibration: ui::Post(&f, msg::kCommand, cmd::kMagnification); break;
      default: return false;
    }
    return true;
  }
  static bool CustomizeToolbar(CMainFrame& f, uint32_t) {
    // One dialog at a time, modeless.
    if (auto* open = f.findChild<CMFCToolBarsCustomizeDialogEx*>(QString(), Qt::FindDirectChildrenOnly)) {
      open->raise();
      open->activateWindow();
      return true;
    }
    (new CMFCToolBarsCustomizeDialogEx(&f))->show();
    return true;
  }
  static bool ResetToolbar(CMainFrame& f, uint32_t) {
    if (ui::MessageBox(LoText("ids_resetask"), ui::Icon::Warning, ui::Buttons::OkCancel, &f) == ui::IDOK)
      f.ResetMainToolBar();
    return true;
  }
  static bool Help(CMainFrame& f, uint32_t) {
    QString help;
    // If there is no help file nothing opens, but the command still counts as taken.
    if (f.HelpFileExists(&help)) QDesktopServices::openUrl(QUrl::fromLocalFile(help));
    return true;
  }

  // A row's run function returns true to say that the command was taken, which ends the search. A
  // status pane added here also needs its case in PostPaneCommand, or its default branch refuses
  // the command.
  static constexpr core::CommandRow<CMainFrame> kRows[] = {
      {cmd::kStatusPaneFile, nullptr, NoState, PostPaneCommand},
      {cmd::kStatusPaneZoom, nullptr, NoState, PostPaneCommand},
      {cmd::kStatusPaneImageSize, nullptr, NoState, PostPaneCommand},
      {cmd::kStatusPaneResolution, nullptr, NoState, PostPaneCommand},
      {cmd::kStatusPaneFrameRate, nullptr, NoState, PostPaneCommand},
      {cmd::kStatusPaneUnit, nullptr, NoState, PostPaneCommand},
      {cmd::kStatusPaneOffsets, nullptr, NoState, PostPaneCommand},
      {cmd::kStatusPaneCalibration, nullptr, NoState, PostPaneCommand},
      {cmd::kFullScreen, nullptr, NoState, [](CMainFrame& f, uint32_t) { return f.ToggleFullScreen(), true; }},
      {cmd::kCustomizeToolbar, nullptr, NoState, CustomizeToolbar},
      {cmd::kToolbarReset, nullptr, NoState, ResetToolbar},
      {cmd::kAppExit, nullptr, NoState, [](CMainFrame& f, uint32_t) { return f.close(), true; }},
      {cmd::kHelpContents, nullptr, NoState, Help},
      {cmd::kWindowCascade, nullptr, NoState,
       [](CMainFrame& f, uint32_t) { return f.CascadeWindows(), true; }},
      {cmd::kWindowTile, nullptr, NoState, [](CMainFrame& f, uint32_t) { return f.mdi_->tileSubWindows(), true; }},
  };
};

void RegisterMainFrameOwnCommands(core::ModuleRegistry& registry) { registry.AddCommands(MainFrameOwnCommands::kRows); }

// While this is null, OnCommand and UpdateCommand skip the receivers placed before the frame's own
// rows.
void CMainFrame::SetImageWindows(QObject* windows) { windows_ = windows; }

void CMainFrame::OnCommand(uint32_t id) {
  // The receivers in turn, the first that takes the command ends it: with image windows, the
  // rows before the child (camera list, image windows, the frame's commands no child handles)
  // and the active child; then the frame's own rows and the application's.
  const core::ModuleRegistry* registry = Env().app ? &Env().app->registry : nullptr;
  MainFrameReceivers* receivers = Receivers();
  if (windows_ && receivers && receivers->RunBeforeFrame(*this, id)) return;
  if (registry && registry->Run(*this, id)) return;
  // The result is not looked at: a command that nobody takes is dropped quietly.
  if (receivers) receivers->RunAfterFrame(id);
}

// Asks in the same order as OnCommand, so that the state comes from the receiver that would run
// the command. False means no answer, and state should then not be relied on.
bool CMainFrame::UpdateCommand(uint32_t id, core::CommandState& state) {
  const core::ModuleRegistry* registry = Env().app ? &Env().app->registry : nullptr;
  if (!registry) return false;
  MainFrameReceivers* receivers = Receivers();
  if (windows_ && receivers && receivers->UpdateBeforeFrame(*this, id, state)) return true;
  return registry->Update(*this, id, state);
}

void CMainFrame::ToggleFullScreen() {
  if (!fullScreen_) {
    // Geometry and layout are stored before anything is hidden, since saveState also records which
    // docks are visible.
    normalGeometry_ = geometry();
    dockState_ = saveState();
    menuWasVisible_ = menuBar()->isVisible();
    for (auto& [id, d] : panes_) d->hide();
    menuBar()->hide();
    fullScreen_ = true;
    // The bar with the way back is shown by default, and also without a profile. It is left out
    // only if FullScreenToolbar is set to 0.
    if (ctx_.profile == nullptr || ctx_.profile->GetInt("Settings", "FullScreenToolbar", 1) != 0) {
      fullScreenBar_ = new QToolBar(LoText("ids_fscr"), nullptr);
      fullScreenBar_->setObjectName("fullscreenbar");
      fullScreenBar_->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
      QAction* a = fullScreenBar_->addAction(LoText("ids_xfscr"));
      connect(a, &QAction::triggered, this, [this] { ToggleFullScreen(); });
      fullScreenBar_->move(100, 100);
      fullScreenBar_->show();
    }
    showFullScreen();
  } else {
    if (fullScreenBar_) delete fullScreenBar_;
    fullScreen_ = false;
    // The normal size comes back first and the docks are restored into it. saveState does not
    // cover the menu bar, so its visibility is kept in menuWasVisible_.
    showNormal();
    setGeometry(normalGeometry_);
    restoreState(dockState_);
    if (menuWasVisible_) menuBar()->show();
  }
  if (escape_) escape_->setEnabled(fullScreen_);
  if (g_currentView && ctx_.profile && ctx_.profile->GetInt("Settings", "FullScreenFitWindow", 0) != 0)
    g_currentView->SetFullScreenFit(fullScreen_);
}

void CMainFrame::CascadeWindows() {
  // The area's own cascade sizes windows by their smallest hint, a bare title bar for an image
  // window; here each keeps two thirds of the area, stepped by a title bar's height.
  if (!mdi_) return;
  // The list runs from the bottom window to the top one. Raising each in turn keeps that order,
  // with the active window put on top at the end. Only windows in mdi_ itself are arranged.
  const QList<QMdiSubWindow*> windows = mdi_->subWindowList(QMdiArea::StackingOrder);
  const QSize room = mdi_->viewport()->size();
  const int step = std::max(8, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
  // Two thirds of the area, but at least 200 by 150 unless the area is smaller still: a width of
  // 240 gives 200, and a width of 150 gives 150.
  const QSize size(std::max(room.width() * 2 / 3, std::min(room.width(), 200)),
                   std::max(room.height() * 2 / 3, std::min(room.height(), 150)));
  // Counts how many steps fit before a window would leave the area. For a room of 1200 by 900 and
  // a step of 30, windows are 800 by 600, across is 14 and down is 11.
  const int across = std::max(1, (room.width() - size.width()) / step + 1);
  const int down = std::max(1, (room.height() - size.height()) / step + 1);
  int i = 0;
  for (QMdiSubWindow* w : windows) {
    if (w->isHidden()) continue;
    // Starts again at the top left when the smaller count is used up: with 14 and 11 the twelfth
    // window has n = 0. Hidden windows are skipped before this and use up no step.
    const int n = i++ % std::min(across, down);
    // A maximized window has to become a normal one before it is given its place and size.
    w->showNormal();
    w->setGeometry(QRect(QPoint(n * step, n * step), size));
    w->raise();
  }
  if (QMdiSubWindow* active = mdi_->activeSubWindow()) active->raise();
}

void CMainFrame::ApplyStyleColors() {
  for (int i = 0; groups_ && i < groups_->Count(); ++i)
    groups_->Group(i)->setBackground(FromColorRef(GetStyleFaceColor()).darker(110));
  // The camera sections set their colours themselves when built: they take the new ones here.
  if (auto it = panes_.find(cmd::kCameraPane); it != panes_.end() && it->second)
    if (auto* pane = dynamic_cast<CCameraPane*>(it->second->widget())) pane->OnStyleChanged();
  ApplyMeasurePaneColors(this, GetStyleTextColor(), GetStyleFaceColor());
  SetTabTooltips();
  update();
}

// Tab bars and their buttons come and go with the windows, so this runs again at each activation
// in mdi_ and after a style change.
void CMainFrame::SetTabTooltips() {
  if (!groups_) return;
  for (QTabBar* bar : groups_->Widget()->findChildren<QTabBar*>()) {
    for (int i = 0; i < bar->count(); ++i)
      if (QWidget* b = bar->tabButton(i, QTabBar::RightSide)) b->setToolTip(LoText("ids_close"));
    const auto buttons = bar->findChildren<QToolButton*>();
    for (QToolButton* b : buttons) {
      if (b->arrowType() == Qt::LeftArrow) b->setToolTip(LoText("ids_scrleft"));
      if (b->arrowType() == Qt::RightArrow) b->setToolTip(LoText("ids_scrright"));
    }
    // The filter brings right clicks and double clicks on the tabs to eventFilter. Removing it
    // first keeps it registered once, however often this runs.
    bar->removeEventFilter(this);
    bar->installEventFilter(this);
  }
}

// Checks the current tab of each group, not just the active one, so with two groups side by side
// two views can answer true at the same time.
bool CMainFrame::IsViewOnActiveTab(QWidget* view) const {
  if (!view || !groups_) return false;
  for (int i = 0; i < groups_->Count(); ++i)
    if (QMdiSubWindow* tab = MdiTabGroups::CurrentTab(groups_->Group(i)); tab && tab->isAncestorOf(view)) return true;
  return false;
}

QMenu* CMainFrame::BuildTabContextMenu() {
  QMdiSubWindow* child = mdi_ ? MdiArea()->activeSubWindow() : nullptr;
  if (!child) return nullptr;
  const QVariant kind = child->property("frameKind");
  // isValid() is needed because a missing property would also read as 0 and wrongly choose menu
  // 314.
  QMenu* menu = LoadPopupMenu(kind.isValid() && kind.toInt() == 0 ? 314 : 315, this);
  // Both ends of the range are included. The last entry is cut only after this loop, so which
  // entry that is depends on these ids being gone.
  for (QAction* a : menu->actions())
    if (a->data().toUInt() >= 31435 && a->data().toUInt() <= 31438) delete a;
  if (!menu->actions().isEmpty()) delete menu->actions().last();
  lokyra_menu(menu);
  ApplyCommandStates(menu);
  return menu;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* e) {
  // The test of the parent lets through only the tab bars of the groups' own areas, not one that
  // lies somewhere inside a document.
  if (e->type() == QEvent::ContextMenu && qobject_cast<QTabBar*>(watched) && groups_->IndexOf(watched->parent()) >= 0) {
    std::unique_ptr<QMenu> menu(BuildTabContextMenu());
    // exec runs an event loop in which the window can close, so it is held by a pointer that then
    // turns null.
    QPointer<QMdiSubWindow> child = MdiArea()->activeSubWindow();
    if (menu) {
      QAction* chosen = menu->exec(static_cast<QContextMenuEvent*>(e)->globalPos());
      // The main frame routes the command to the window the menu was opened for.
      if (chosen && child) {
        MdiArea()->setActiveSubWindow(child);
        ui::Post(this, msg::kCommand, chosen->data().toUInt(), 0);
      }
    }
    return true;
  }
  // A double click on a tab closes that image window.
  if (e->type() == QEvent::MouseButtonDblClick && qobject_cast<QTabBar*>(watched) && groups_ &&
      groups_->IndexOf(watched->parent()) >= 0) {
    // The tab bar is still handling the click, so the close is queued until that is finished. The
    // window closed is the active one, which the first click of the pair has chosen.
    if (QMdiSubWindow* w = MdiArea()->activeSubWindow()) QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection);
  }
  return QMainWindow::eventFilter(watched, e);
}

// Collected anew for each drag event and for the drop, so a capture or a dialog that starts in the
// middle of a drag is taken into account.
DropContext CMainFrame::DropState() const {
  DropContext ctx;
  ctx.astronomy = ctx_.astronomy;
  ctx.liveCaptureActive = !g_activeCaptureFrame.isNull();
  ctx.blocked = g_thumbnailDragging || QApplication::activeModalWidget() != nullptr;
  return ctx;
}

namespace {
Qt::DropAction ToQt(DropEffect e) {
  return e == DropEffect::Move ? Qt::MoveAction : (e == DropEffect::Copy ? Qt::CopyAction : Qt::IgnoreAction);
}
}  // namespace

// Enter and move answer alike: the effect of the data on offer.
static void AnswerDrag(QDragMoveEvent* e, const DropContext& ctx) {
  const DropEffect eff = EvaluateDrag(e->mimeData(), ctx);
  if (eff == DropEffect::None) {
    e->ignore();
    return;
  }
  e->setDropAction(ToQt(eff));
  e->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* e) { AnswerDrag(e, DropState()); }

void CMainFrame::dragMoveEvent(QDragMoveEvent* e) { AnswerDrag(e, DropState()); }

void CMainFrame::dropEvent(QDropEvent* e) {
  // The drop is judged by the state at this moment and not by the answer given while dragging. If
  // nothing was done with the data, the source is told that it was not taken.
  if (PerformDrop(e->mimeData(), DropState(), this, onOpenImage)) e->acceptProposedAction();
  else e->ignore();
}
