/*
 * Ties a folder tree with its histories and toolbar to a single browse window. A selection in the
 * tree runs OnSelectionChanged, which stores the path, appends it to the back history and posts a
 * message to the browse view; other modules ask for the folder through the registered
 * FolderSelection service. The pane, the browse frame and its view are kept in guarded pointers
 * that turn null when the widget is destroyed, so each use tests them first.
 */
#include "app/frame/FoldersPane.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/CaptureFiles.h"
#include "app/core/AppContext.h"
#include "app/core/FolderSelection.h"
#include "app/core/ModuleRegistry.h"
#include "app/widgets/DocumentActivation.h"
#include "app/core/Profile.h"
#include "app/widgets/Styles.h"
#include "app/core/AppHooks.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"

namespace {

constexpr uint32_t kBack = 30204, kForward = 30205, kFolderBrowse = 30207, kFolderGoTo = 30206, kOpenCapture = 31569,
                   kOpenRecord = 31570, kCloseFrame = 31101, kCloseAllButThis = 31097;

QPointer<CFoldersPane> g_pane;
QPointer<CBrowseFrame> g_browseFrame;
QPointer<CBrowseView> g_browseView;

// Counts as on when the setting is absent and also without a profile, so callers that go on to use
// the profile test it separately.
bool SaveCurrentDirectory() { return !Env().profile || Env().profile->GetInt("Settings", "SaveCurrentDirectory", 1) != 0; }


// The root "/" stays as it is, while "/a" becomes "/a/".
QString WithSlash(const QString& path) { return path.endsWith('/') ? path : path + '/'; }

}  // namespace

// ---- Folders pane -------------------------------------------------------------------------

CFoldersPane::CFoldersPane(QWidget* parent) : QWidget(parent) {
  setObjectName("folderspane");
  g_pane = this;
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(1, 0, 1, 1);
  box->setSpacing(1);
  bar_ = new QToolBar(this);
  bar_->setObjectName("292");
  bar_->setIconSize(QSize(16, 16));
  // Small picture buttons: two pairs share a text ("Browse", "Open") that only their tips tell
  // apart with the folder they go to.
  bar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  const struct {
    uint32_t id;
    const char* text;
    QStyle::StandardPixmap icon;
  } buttons[] = {{kBack, "ids_back", QStyle::SP_ArrowBack},
                 {kForward, "ids_forward", QStyle::SP_ArrowForward},
                 {0, nullptr, {}},
                 {kFolderBrowse, "ids_browse", QStyle::SP_FileDialogContentsView},
                 {kFolderGoTo, "ids_browse", QStyle::SP_DirHomeIcon},
                 {0, nullptr, {}},
                 {kOpenCapture, "ids_open", QStyle::SP_DirOpenIcon},
                 {kOpenRecord, "ids_open", QStyle::SP_DirLinkIcon}};
  // An id of 0 stands for a separator.
  for (const auto& b : buttons) {
    if (!b.id) {
      bar_->addSeparator();
      continue;
    }
    QAction* a = bar_->addAction(style()->standardIcon(b.icon), LoText(b.text));
    // Action() and UpdateButtons find a button again by this id.
    a->setData(b.id);
    const uint32_t id = b.id;
    connect(a, &QAction::triggered, this, [this, id] { RunCommand(id); });
  }
  box->addWidget(bar_);

  model_ = new QFileSystemModel(this);
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_->setRootPath(QDir::rootPath());
  tree_ = new QTreeView(this);
  tree_->setObjectName("1");
  tree_->setModel(model_);
  for (int c = 1; c < model_->columnCount(); ++c) tree_->hideColumn(c);
  tree_->setHeaderHidden(true);
  box->addWidget(tree_, 1);
  ApplyTreeColors();

  // The three functions must be set before the first SelectPath or UpdateButtons below: both lead
  // to TipText, which calls captureFolder and recordFolder, and calling an empty std::function
  // throws.
  captureFolder = [this](bool create) {
    QString folder;
    if (!GetOutputFolder(this, folder, Env().astronomy ? "Autoastro" : "Auto", create)) return QString();
    // A path that was only worked out, not created, may not exist on disk; it then counts as no
    // folder.
    return QDir(folder).exists() ? folder : QString();
  };
  recordFolder = [this] {
    // Zeroed, so the text is empty if nothing is written into it.
    char16_t buffer[260] = {};
    trelvo_record_dir(ui::HandleOf(this), buffer);
    return QString::fromUtf16(buffer);
  };
  explore = [](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };

  // Connected only after setModel, because that call gives the tree a new selection model.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { OnSelectionChanged(); });
  connect(tree_, &QTreeView::doubleClicked, this, [this] {
    QString f;
    if ((!Env().profile || Env().profile->GetInt("Settings", "DblclickFolders", 1) != 0) && GetSelectedFolder(f))
      ActivateBrowseFrame();
  });

  // The signal is connected by now, so a restored folder passes through OnSelectionChanged and
  // becomes the first entry of the back history.
  if (SaveCurrentDirectory() && Env().profile) {
    const auto bytes = Env().profile->GetBinary("titleext", "bdir");
    if (bytes && bytes->size() >= 2) {
      const QString path = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes->data()), qsizetype(bytes->size() / 2));
      // The stored value includes its terminating zero, so the text is cut at the first one;
      // without a zero the whole value is taken.
      SelectPath(path.left(path.indexOf(QChar(0)) < 0 ? path.size() : path.indexOf(QChar(0))));
    }
  }
  // Nothing stored (or not kept): the tree opens at the user's home folder rather than at a
  // closed "/", and Browse shows that folder. It is where the pane starts, not a visit: the
  // histories and the stored folder begin with the user's first choice.
  if (!tree_->currentIndex().isValid())
    if (const QModelIndex home = model_->index(QDir::homePath()); home.isValid()) {
      for (QModelIndex up = home.parent(); up.isValid(); up = up.parent()) tree_->expand(up);
      // Holds back currentChanged until the end of this block, so OnSelectionChanged does not run
      // for the home folder.
      const QSignalBlocker quiet(tree_->selectionModel());
      tree_->setCurrentIndex(home);
      tree_->scrollTo(home);
    }
  UpdateButtons();
}

// Separators are skipped because their empty data would read as id 0.
QAction* CFoldersPane::Action(uint32_t id) const {
  for (QAction* a : bar_->actions())
    if (!a->isSeparator() && a->data().toUInt() == id) return a;
  return nullptr;
}

// Looks at the disk again, since the folder may have gone after it was selected. On false the
// caller's string is left untouched.
bool CFoldersPane::GetSelectedFolder(QString& folder) const {
  const QModelIndex i = tree_->currentIndex();
  if (!i.isValid()) return false;
  const QString path = model_->filePath(i);
  if (path.isEmpty() || !QFileInfo(path).isDir()) return false;
  folder = WithSlash(path);
  return true;
}

void CFoldersPane::ApplyTreeColors() {
  QPalette p = tree_->palette();
  p.setColor(QPalette::Text, FromColorRef(GetStyleTextColor()));
  p.setColor(QPalette::Base, FromColorRef(GetStyleFaceColor()));
  tree_->setPalette(p);
}

// Setting the tree's palette sends the change event to the tree and not to this pane, so this does
// not call itself again.
void CFoldersPane::changeEvent(QEvent* e) {
  if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange) ApplyTreeColors();
  QWidget::changeEvent(e);
}

// On success OnSelectionChanged runs, through the signal or by the direct call, and appends the
// path to back_. The Back and Forward commands rely on that and do not append the folder
// themselves.
bool CFoldersPane::SelectPath(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  if (clean.isEmpty() || !QFileInfo(clean).isDir()) return false;
  const QModelIndex i = model_->index(clean);
  if (!i.isValid()) return false;
  for (QModelIndex up = i.parent(); up.isValid(); up = up.parent()) tree_->expand(up);
  tree_->scrollTo(i);
  // Setting the index that is already current emits no signal, hence the direct call.
  if (tree_->currentIndex() == i) OnSelectionChanged();  // selecting it again still counts
  else tree_->setCurrentIndex(i);
  return true;
}

// The one place that adds to back_, so the last entry there is the folder selected most recently
// through it.
void CFoldersPane::OnSelectionChanged() {
  const QModelIndex i = tree_->currentIndex();
  if (!i.isValid()) return;
  const QString path = model_->filePath(i);
  if (path.isEmpty()) return;
  if (SaveCurrentDirectory() && Env().profile) {
    const std::u16string text = path.toStdU16String();
    // The size counts the terminating zero that the constructor cuts at: "/a" is written as 3
    // units, 6 bytes.
    Env().profile->WriteBinary("titleext", "bdir", text.c_str(), (text.size() + 1) * sizeof(char16_t));
  }
  back_.append(path);
  if (g_browseView) ui::Post(g_browseView, CBrowseView::kChangeCurrentFolder);
  UpdateButtons();
}

void CFoldersPane::RunCommand(uint32_t id) {
  switch (id) {
    case kBack: {
      // The last entry is the current folder, so going back takes two. With A, B, C in back_, C
      // moves to forward_, B is taken off and SelectPath appends it again, which leaves A, B.
      if (back_.size() < 2) return;
      forward_.append(back_.takeLast());
      const QString previous = back_.takeLast();
      SelectPath(previous);
      break;
    }
    case kForward: {
      // Continuing that example, C leaves forward_ and SelectPath appends it, so back_ is A, B, C
      // again.
      if (forward_.isEmpty()) return;
      SelectPath(forward_.takeLast());
      break;
    }
    case kFolderGoTo:
      // The user asked for the folder, so it may be created here, unlike in TipText.
      if (const QString f = captureFolder(true); !f.isEmpty()) SelectPath(f);
      break;
    case kFolderBrowse: ActivateBrowseFrame(); break;
    case kOpenCapture:
      if (const QString f = captureFolder(true); !f.isEmpty()) explore(f);
      break;
    case kOpenRecord:
      if (const QString f = recordFolder(); !f.isEmpty()) explore(f);
      break;
    default: break;
  }
  UpdateButtons();
}

// Asks for the capture folder with create false, so that merely refreshing the tips does not make
// one. A folder that is not available gives an empty tip.
QString CFoldersPane::TipText(uint32_t id) const {
  switch (id) {
    case kBack: return LoText("ids_back");
    case kForward: return LoText("ids_forward");
    case kFolderBrowse: return LoText("ids_browse");
    case kFolderGoTo:
    case kOpenCapture: {
      const QString f = captureFolder(false);
      return f.isEmpty() ? QString() : LoText(id == kFolderGoTo ? "ids_browse" : "ids_open") + " " + f;
    }
    case kOpenRecord: {
      const QString f = recordFolder();
      return f.isEmpty() ? QString() : LoText("ids_open") + " " + f;
    }
    default: return QString();
  }
}

// Back needs more than one entry because the last one is the current folder. The tips are worked
// out anew each time, as the folders they name can change.
void CFoldersPane::UpdateButtons() {
  if (QAction* a = Action(kBack)) a->setEnabled(back_.size() > 1);
  if (QAction* a = Action(kForward)) a->setEnabled(!forward_.isEmpty());
  for (QAction* a : bar_->actions())
    if (!a->isSeparator()) a->setToolTip(TipText(a->data().toUInt()));
}

CFoldersPane* TheFoldersPane() { return g_pane; }

namespace {

// The folders pane's folder for the folder browser.
class FolderSelectionService : public core::FolderSelection {
 public:
  // Tests the pane on every call, so the service may outlive it and then reports no folder.
  bool SelectedFolder(QString& folder) const override { return g_pane && g_pane->GetSelectedFolder(folder); }
};

}  // namespace

void RegisterFolderSelection(core::ModuleRegistry& registry) {
  registry.Provide<core::FolderSelection>(std::make_shared<FolderSelectionService>());
}

void InstallFoldersPane(CMainFrame* frame) {
  if (!frame) return;
  if (QDockWidget* dock = frame->Pane(cmd::kFoldersPane)) dock->setWidget(new CFoldersPane(dock));
}

// ---- Browse window ------------------------------------------------------------------------

CBrowseFrame::CBrowseFrame(QWidget* parent) : QWidget(parent) {
  setWindowTitle(LoText("ids_browse"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  // Env().app is dereferenced here, so it must be set before a browse window is created.
  view_ = new CBrowseView(*Env().app, this);
  g_browseView = view_;
  box->addWidget(view_);
  OnMessage(msg::kCommand, [this](ui::MessageEvent& m) -> LRESULT {
    if (m.wParam == kCloseFrame) {
      // Closing the parent sub-window takes this frame along; closing only the frame would leave
      // the sub-window behind.
      if (QWidget* w = parentWidget()) w->close();
      else close();
    } else if (m.wParam == kCloseAllButThis && g_mainFrame && g_mainFrame->MdiArea()) {
      // subWindowList returns a copy, so windows can close during the loop.
      for (QMdiSubWindow* s : g_mainFrame->MdiArea()->subWindowList())
        if (s->widget() != this) s->close();
    }
    return 0;
  });
}

CBrowseFrame::~CBrowseFrame() {
  // Posted so that the main frame learns that no browse window is active any more; at shutdown it
  // may already be gone.
  if (g_mainFrame) ui::Post(g_mainFrame, msg::kKindNone, 0, 0);
}

bool CBrowseFrame::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  // The frame is created without a parent and gets its sub-window in addSubWindow, so only this
  // event tells when there is an activation to follow.
  if (e->type() == QEvent::ParentChange)
    core::FollowDocumentActivation(this, [](bool active) {
      if (active) {
        // The image views' automatic count dialogs close and the measurement panes empty.
        CloseOtherAutoCountDialogs();
        ResetActiveMeasurementPanes();
      }
      // Posted: the main frame may be on its way out while its children are deactivated.
      if (g_mainFrame) ui::Post(g_mainFrame, msg::kKindBrowse, active ? 1 : 0, 0);
    });
  return QWidget::event(e);
}

CBrowseFrame* TheBrowseFrame() { return g_browseFrame; }
CBrowseView* TheBrowseView() { return g_browseView; }

CBrowseFrame* ActivateBrowseFrame() {
  if (!g_mainFrame || !g_mainFrame->MdiArea()) return nullptr;
  // Set while the window exists; after it was closed and deleted the pointer is null and a new
  // window is made below.
  if (g_browseFrame) {
    if (QMdiSubWindow* s = qobject_cast<QMdiSubWindow*>(g_browseFrame->parentWidget())) {
      g_mainFrame->MdiArea()->setActiveSubWindow(s);
      s->showMaximized();
    }
    return g_browseFrame;
  }
  auto* frame = new CBrowseFrame;
  g_browseFrame = frame;
  QMdiSubWindow* sub = g_mainFrame->MdiArea()->addSubWindow(frame);
  // Deleting the sub-window also deletes the frame and its view, which clears the guarded
  // pointers.
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->setWindowFlags(sub->windowFlags() & ~Qt::WindowSystemMenuHint);
  sub->showMaximized();
  g_mainFrame->MdiArea()->setActiveSubWindow(sub);
  // The new view missed the messages of earlier selections, so it is told to fetch the folder now.
  if (g_pane) ui::Post(frame->View(), CBrowseView::kChangeCurrentFolder);
  return frame;
}
