/*
 * Holds the program's database connection and the window that browses it, and routes menu commands
 * to one or the other. A command row fetches the module from the registry, then acts on the module
 * itself, or on its window when that is the active one. A new connection is built aside and
 * becomes current_ only once it is fully open. The window works on the connection object by
 * reference, so each path that replaces or drops the connection closes the window first.
 * RegisterDatabase must run before StartDatabase, which passes in the context that supplies the
 * profile and main window.
 */
#include "app/db/DbModule.h"

#include "app/core/AppContext.h"
#include "app/core/ApplicationCommands.h"
#include "app/core/CommandIds.h"
#include "app/core/MainWindow.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/Profile.h"
#include "app/db/DbDialogs.h"
#include "app/db/DbSql.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

namespace db {
namespace {

// The wait cursor while ODBC blocks the user-interface thread.
struct WaitCursor {
  // Qt stacks override cursors, so each one set needs exactly one restore; the destructor provides
  // it on early returns too.
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

DbModule* ModuleOf(ApplicationCommands& app) {
  return app.registry ? app.registry->Service<DbModule>() : nullptr;
}

// Inside a document area the frame's parent is the sub-window, and the area decides which one is
// active. A frame standing on its own is judged by window activation instead.
CDbFrame* ActiveDbWindow(ApplicationCommands& app) {
  DbModule* m = ModuleOf(app);
  CDbFrame* w = m ? m->Window() : nullptr;
  if (!w) return nullptr;
  auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
  if (sub) return sub->mdiArea() && sub->mdiArea()->activeSubWindow() == sub ? w : nullptr;
  return w->isActiveWindow() ? w : nullptr;
}

// Turns a member function into the plain function pointer a table row needs. True means the
// command was run, not that it succeeded.
template <void (DbModule::*Command)()>
bool RunDb(ApplicationCommands& app, uint32_t) {
  DbModule* m = ModuleOf(app);
  if (!m) return false;
  (m->*Command)();
  return true;
}

// Needs only the module, not a connection, so New, Connect and Options work while disconnected.
bool Always(ApplicationCommands& app, uint32_t, core::CommandState& s) {
  s.enabled = ModuleOf(app) != nullptr;
  return true;
}

// Select All stays enabled even on an empty page; the parameter only fits the signature
// DbWindowState expects.
bool AnyRows(const CDbFrame&) { return true; }
bool RowsSelected(const CDbFrame& w) { return !w.SelectedCids().empty(); }
bool OneRowToReport(const CDbFrame& w) { return w.CanReportSelectedRow(); }

// With no active database window this returns false and leaves the state untouched, whereas Always
// returns true and disables the entry.
template <bool (*Enabled)(const CDbFrame&)>
bool DbWindowState(ApplicationCommands& app, uint32_t, core::CommandState& s) {
  CDbFrame* w = ActiveDbWindow(app);
  if (!w) return false;
  s.enabled = Enabled(*w);
  return true;
}

template <void (CDbFrame::*Command)()>
bool RunOnDbWindow(ApplicationCommands& app, uint32_t) {
  CDbFrame* w = ActiveDbWindow(app);
  if (!w) return false;
  (w->*Command)();
  return true;
}

bool RunDbReport(ApplicationCommands& app, uint32_t id) {
  CDbFrame* w = ActiveDbWindow(app);
  if (!w) return false;
  w->ReportCommand(id);
  return true;
}

constexpr core::CommandRow<ApplicationCommands> kDbRows[] = {
    {cmd::kDbNew, nullptr, Always, RunDb<&DbModule::OnDbNew>},
    {cmd::kDbDrop, nullptr,
     [](ApplicationCommands& app, uint32_t, core::CommandState& s) {
       DbModule* m = ModuleOf(app);
       s.enabled = m && m->Current() && m->Current()->IsOpen();
       return true;
     },
     RunDb<&DbModule::OnDbDrop>},
    {cmd::kDbConnect, nullptr, Always, RunDb<&DbModule::OnDbConnect>},
    {cmd::kDbDisconnect, nullptr,
     [](ApplicationCommands& app, uint32_t, core::CommandState& s) {
       DbModule* m = ModuleOf(app);
       // An existing connection object is enough here, open or not, so one that is no longer open
       // can still be discarded. Drop needs it open.
       s.enabled = m && m->Current();
       return true;
     },
     RunDb<&DbModule::OnDbDisconnect>},
    {cmd::kDbOptions, nullptr, Always, RunDb<&DbModule::OnDbOptions>},
    // Copy of the database window's selected rows, while it is the active document window.
    {cmd::kEditCopy, nullptr,
     [](ApplicationCommands& app, uint32_t, core::CommandState& s) {
       CDbFrame* w = ActiveDbWindow(app);
       if (!w) return false;
       s.enabled = !w->SelectedCids().empty();
       return true;
     },
     [](ApplicationCommands& app, uint32_t) {
       CDbFrame* w = ActiveDbWindow(app);
       if (!w) return false;
       w->CopySelectedRows();
       return true;
     }},
    // The rest of the Edit menu and the report entries, while the window is active.
    {cmd::kSelectAll, nullptr, DbWindowState<AnyRows>, RunOnDbWindow<&CDbFrame::SelectAllRows>},
    {cmd::kDeselectAll, nullptr, DbWindowState<RowsSelected>, RunOnDbWindow<&CDbFrame::SelectNoRows>},
    {cmd::kEditDelete, nullptr, DbWindowState<RowsSelected>, RunOnDbWindow<&CDbFrame::DeleteSelectedRows>},
    {cmd::kCurrentReport, nullptr, DbWindowState<OneRowToReport>, RunDbReport},
    {cmd::kReportTemplateFirst, nullptr, DbWindowState<OneRowToReport>, RunDbReport, cmd::kReportTemplateLast},
};

}  // namespace

// The window refers to current_ and memory_, so it must go before the members are destroyed.
DbModule::~DbModule() { CloseWindow(); }

// Only the pointer is kept, so the context must outlive the module's use of it.
void DbModule::Start(core::AppContext& context) {
  context_ = &context;
  if (context.profile) LoadDbDateFormatSetting(*context.profile);
}

Keyring* DbModule::TheKeyring() const { return registry_.Service<Keyring>(); }

QWidget* DbModule::Parent() const {
  if (context_ && context_->mainWindow) return qobject_cast<QWidget*>(context_->mainWindow.data());
  return QApplication::activeWindow();
}

// Without a profile the result is a default-constructed DbSettings.
DbSettings DbModule::ProfileSettings() const {
  if (!context_ || !context_->profile) return {};
  return ReadDbProfile(*context_->profile, TheKeyring());
}

bool DbModule::Connected() { return current_ && current_->IsOpen(); }

// Never touches current_: a failure at any of the three steps destroys the new object and returns
// null.
std::unique_ptr<CDb> DbModule::Connect(const DbSettings& settings) {
  WaitCursor wait;
  auto db = std::make_unique<CDb>();
  if (!DbConnectFromSettings(*db, settings, true) || !db->IsOpen() || !db->Connect()) return nullptr;
  return db;
}

// Null settings mean those of the profile. On failure the previous connection and its window stay
// as they were.
bool DbModule::OpenConnection(const DbSettings* settings) {
  std::unique_ptr<CDb> db = Connect(settings ? *settings : ProfileSettings());
  if (!db) return false;
  // The assignment below destroys the old connection, which the window still refers to.
  CloseWindow();
  current_ = std::move(db);
  return true;
}

void DbModule::AutoConnect() { OpenConnection(nullptr); }

// False covers no connection, a cancelled dialog and a failed insert alike.
bool DbModule::InsertImages(std::vector<DbBlob>& blobs) {
  if (!Connected()) return false;
  CDbInserDlg dlg(current_->Columns(), context_ ? context_->profile : nullptr, Parent());
  if (dlg.exec() != QDialog::Accepted) return false;
  WaitCursor wait;
  if (DbInsertRecord(*current_, blobs, dlg.values)) {
    // The open window shows the new row and its counts, on the page it stands on.
    if (window_) window_->PostQuery(true);
    return true;
  }
  DisconnectIfLost();
  return false;
}

bool DbModule::UpdateImage(const DbBlob& blob) {
  if (!Connected()) return false;
  WaitCursor wait;
  if (DbUpdateImageBlob(*current_, blob)) return true;
  DisconnectIfLost();
  return false;
}

// Called after a failed write; other errors keep the connection. When it is lost, current_ is null
// on return, so callers must not use it afterwards.
void DbModule::DisconnectIfLost() {
  // A connection whose server went away would answer every later command with the same error
  // while the program still showed it as connected.
  if (current_ && current_->Connection().Lost()) OnDbDisconnect();
}

// At most one window exists: a second request only activates the first.
void DbModule::OpenWindow() {
  if (!Connected()) return;
  core::MainWindow* main = context_ ? context_->Window() : nullptr;
  if (window_) {
    if (main) main->ActivateDocumentWindow(window_);
    return;
  }
  auto* frame = new CDbFrame(*current_, context_ ? context_->profile : nullptr, memory_,
                             today_.isValid() ? today_ : QDate::currentDate(), context_);
  window_ = frame;
  frame->SetModule(this);
  if (!main || !main->AddDocumentWindow(frame)) {
    // No document area (a program without its main window): the window stands on its own.
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->resize(900, 600);
    frame->show();
  }
}

void DbModule::CloseWindow() {
  if (!window_) return;
  CDbFrame* frame = window_;
  // Null for a frame on its own, and cleared by QPointer if the outer widget dies with the frame,
  // so the second delete is then harmless.
  QPointer<QWidget> outer = frame->parentWidget();
  // The window's cursor lives on the connection: it goes now, not at the next event pass.
  delete frame;
  delete outer.data();
}

void DbModule::OnDbNew() {
  Profile* profile = context_ ? context_->profile : nullptr;
  CDbSheet sheet(profile, TheKeyring(), Parent());
  if (sheet.exec() != QDialog::Accepted) return;
  // Saved before anything is created, so the entered settings are kept even if a later step fails.
  sheet.page1->source.SaveSettings();
  const DbSettings settings = sheet.page1->source.Settings();
  {
    WaitCursor wait;
    if (!CreateDatabaseIfMissing(settings)) return;
  }
  // The old connection and window survive until the new database has its schema and is connected.
  auto db = std::make_unique<CDb>();
  {
    WaitCursor wait;
    if (!DbConnectFromSettings(*db, settings, true) || !db->IsOpen()) return;
    if (!DbCreateSchema(*db, sheet.columns)) return;
    if (!db->Connect()) return;
  }
  CloseWindow();
  current_ = std::move(db);
  OpenWindow();
}

void DbModule::OnDbDrop() {
  if (!Connected()) return;
  if (ui::MessageBox(LoText("ids_dbdrop"), ui::Icon::Question, ui::Buttons::YesNoDefaultNo, Parent()) != ui::IDYES) return;
  CloseWindow();
  // Moving the connection out leaves the module disconnected at once; the local closes it on
  // return, whatever the drop's outcome.
  std::unique_ptr<CDb> db = std::move(current_);
  WaitCursor wait;
  DbDropSchema(*db);
}

void DbModule::OnDbConnect() {
  if (Connected()) {
    OpenWindow();
    return;
  }
  CDbConnectDlg dlg(context_ ? context_->profile : nullptr, TheKeyring(), Parent());
  if (dlg.exec() != QDialog::Accepted) return;
  const DbSettings settings = dlg.source.Settings();
  if (OpenConnection(&settings)) OpenWindow();
}

void DbModule::OnDbDisconnect() {
  CloseWindow();
  current_.reset();
}

void DbModule::OnDbOptions() {
  CDbOptionDlg dlg(context_ ? context_->profile : nullptr, Parent());
  if (dlg.exec() != QDialog::Accepted) return;
  // The open window shows its cells and time boxes in the new forms; the search mode is read
  // by the next search.
  if (window_ && (dlg.changes.decimals || dlg.changes.layout)) window_->ApplyDisplayOptions();
}

// Unlike OpenConnection alone, this drops the old connection first, so a failure leaves none. On
// success the window opens even if it was closed before.
bool DbModule::ReconnectImageDatabase() {
  CloseWindow();
  current_.reset();
  if (!OpenConnection(nullptr)) return false;
  OpenWindow();
  return true;
}

// One shared object serves both DbModule and core::ImageDatabase, so users of either reach the
// same connection.
void RegisterDatabase(core::ModuleRegistry& registry) {
  auto module = std::make_shared<DbModule>(registry);
  registry.Provide<DbModule>(module);
  registry.Provide<core::ImageDatabase>(module);
  registry.Provide<Keyring>(std::make_shared<SecretServiceKeyring>());
  registry.AddCommands(kDbRows);
}

void StartDatabase(core::ModuleRegistry& registry, core::AppContext& context) {
  if (DbModule* m = registry.Service<DbModule>()) m->Start(context);
}

}  // namespace db
