// The set-up wizard, the connect dialog and the option dialog.
#include "app/core/Profile.h"
#include "app/db/DbDialogs.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace db {
namespace {

constexpr const char* kNameHint = "Alphabets (A~Z, a~z) or digits (0~9); cannot begin width digits.";

QLineEdit* NamedEdit(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

QPushButton* NamedButton(const char* name, const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

}  // namespace

// ---- the connection controls ----

void COdbcSourceImpl::Create(QWidget* owner) {
  // Lays the controls out in owner, which must not have a layout yet, because the box layout below
  // installs itself there. The owner is also their parent and deletes them. This runs before
  // LoadSettings and ReadControls, which use the control pointers unchecked.
  auto* form = new QFormLayout;
  driver = new QComboBox(owner);
  driver->setObjectName("driver");
  server = NamedEdit("server", owner);
  user = NamedEdit("user", owner);
  password = NamedEdit("password", owner);
  password->setEchoMode(QLineEdit::Password);
  database = NamedEdit("database", owner);
  autoConnect = new QCheckBox("Connect automatically when the Application startup", owner);
  autoConnect->setObjectName("autoConnect");
  form->addRow("ODBC Driver:", driver);
  form->addRow("Server:", server);
  form->addRow("User:", user);
  form->addRow("Password:", password);
  form->addRow("Database:", database);
  form->addRow("", new QLabel(kNameHint, owner));
  form->addRow("", autoConnect);
  auto* box = new QVBoxLayout(owner);
  box->addLayout(form);
  box->addStretch();
}

void COdbcSourceImpl::LoadSettings() {
  drivers = ListOdbcDrivers();
  driver->clear();
  for (const QString& d : drivers) driver->addItem(d);
  const QString stored = profile_ ? profile_->GetString("Db", "Source", "") : QString();
  // Starts on the first driver, or on -1 with none installed. A stored name that matches a listed
  // one, ignoring case, takes over: with drivers A and B and "b" stored, the index goes from 0 to
  // 1. A stored driver that is not listed leaves the first one selected.
  int select = drivers.empty() ? -1 : 0;
  for (size_t i = 0; i < drivers.size(); ++i)
    if (!stored.isEmpty() && drivers[i].compare(stored, Qt::CaseInsensitive) == 0) select = int(i);
  driver->setCurrentIndex(select);
  if (profile_) {
    const DbSettings s = ReadDbProfile(*profile_, keyring_, "DIMAGE");
    server->setText(s.server);
    user->setText(s.user);
    password->setText(s.password);
    database->setText(s.database);
    autoConnect->setChecked(profile_->GetInt("Db", "AutoConnect", 0) != 0);
  } else {
    server->setText("localhost");
    database->setText("DIMAGE");
  }
}

// User and password may stay empty. The driver pointer is tested first, so with a null one the
// other controls are not touched.
bool COdbcSourceImpl::UpdateOkState() const {
  return driver && driver->currentIndex() >= 0 && !server->text().trimmed().isEmpty() &&
         DbIsIdentifier(database->text().trimmed());
}

// Copies the controls into settings_, which SaveSettings then writes, so the two run in this
// order. With no driver selected it returns false before changing anything.
bool COdbcSourceImpl::ReadControls() {
  if (driver->currentIndex() < 0) return false;
  settings_.driver = driver->currentText();
  settings_.server = server->text().trimmed();
  settings_.user = user->text().trimmed();
  settings_.password = password->text().trimmed();
  settings_.database = database->text().trimmed();
  // The automatic connection is not among the values SaveDbProfile writes, so it goes to the
  // profile here, as soon as the controls are read.
  if (profile_) profile_->WriteInt("Db", "AutoConnect", autoConnect->isChecked() ? 1 : 0);
  return true;
}

// A false result concerns the password alone: by then the driver, server, user and database are
// written to the profile, and the box tells that no keyring took the password.
void COdbcSourceImpl::SaveSettings() {
  if (profile_ && !SaveDbProfile(*profile_, keyring_, settings_))
    ui::MessageBox(LoText("ids_dbnokeyring"), ui::Icon::Information);
}

// ---- the wizard ----

CDbStep1Page::CDbStep1Page(Profile* profile, Keyring* keyring) : source(profile, keyring) {
  setObjectName("IDD_DBSTEP1");
  setTitle(LoText("ids_dbstep1"));
  source.Create(this);
  source.LoadSettings();
  auto changed = [this] { emit completeChanged(); };
  connect(source.driver, &QComboBox::currentIndexChanged, this, changed);
  for (QLineEdit* e : {source.server, source.user, source.password, source.database})
    connect(e, &QLineEdit::textChanged, this, changed);
}

// Next stays available with a name that is no identifier, so that pressing it can say why.
bool CDbStep1Page::isComplete() const {
  return source.driver->currentIndex() >= 0 && !source.server->text().trimmed().isEmpty();
}

// QWizard calls this on Next and stays on the page when it returns false. A bad name is reported
// and then selected for retyping; a good one leads to ReadControls, which fills the settings
// without calling SaveSettings.
bool CDbStep1Page::validatePage() {
  const QString name = source.database->text().trimmed();
  if (!DbIsIdentifier(name)) {
    ui::MessageBox(LoText("ids_dbbadname").arg(name), ui::Icon::Warning, ui::Buttons::Ok, this);
    source.database->setFocus();
    source.database->selectAll();
    return false;
  }
  return source.ReadControls();
}

CDbStep2Page::CDbStep2Page(std::vector<DbColumn>& columns) : columns_(columns) {
  setObjectName("IDD_DBSTEP2");
  setTitle(LoText("ids_dbstep2"));
  list = new QTreeWidget(this);
  list->setObjectName("columns");
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setHeaderLabels({"ID", LoText("ids_name"), LoText("ids_type")});
  list->header()->setSectionResizeMode(QHeaderView::Stretch);
  add = NamedButton("add", "Add...", this);
  remove = NamedButton("delete", "Delete", this);
  edit = NamedButton("edit", "Edit...", this);
  up = NamedButton("up", "Up", this);
  down = NamedButton("down", "Down", this);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {add, remove, edit, up, down}) buttons->addWidget(b);
  buttons->addStretch();
  auto* row = new QHBoxLayout(this);
  row->addWidget(list, 1);
  row->addLayout(buttons);
  connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(edit, &QPushButton::clicked, this, [this] { OnEdit(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(up, &QPushButton::clicked, this, [this] { OnMove(-1); });
  connect(down, &QPushButton::clicked, this, [this] { OnMove(1); });
  connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { OnEdit(); });
  Refill();
}

bool CDbStep2Page::isComplete() const { return columns_.size() > kFixedColumns; }

// The row number doubles as the index into columns_, because Refill lists the columns in vector
// order. -1 means that no row is selected.
int CDbStep2Page::Selected() const {
  const auto items = list->selectedItems();
  return items.size() == 1 ? list->indexOfTopLevelItem(items[0]) : -1;
}

// Rebuilds the whole list after a change to columns_, which keeps rows and vector in step. The
// given row is selected if it exists; then the buttons and the wizard's completeness are brought
// up to date, since both depend on the number of columns.
void CDbStep2Page::Refill(int select) {
  list->clear();
  for (const DbColumn& c : columns_)
    list->addTopLevelItem(new QTreeWidgetItem({c.name, c.label, DbTypeDisplayName(c.type)}));
  if (select >= 0 && select < list->topLevelItemCount()) {
    list->topLevelItem(select)->setSelected(true);
    list->setCurrentItem(list->topLevelItem(select));
  }
  UpdateButtons();
  emit completeChanged();
}

// Rows 0 to 2 are fixed: they can be edited but not deleted or moved. With five rows, row 3 can go
// down but not up, since row 2 is fixed, and row 4 can go up but not down. With no selection, i is
// -1 and these four buttons are off.
void CDbStep2Page::UpdateButtons() {
  const int i = Selected();
  const int n = list->topLevelItemCount();
  remove->setEnabled(i > 2);
  edit->setEnabled(i >= 0);
  up->setEnabled(i > 3);
  down->setEnabled(i > 2 && i + 1 < n);
}

// The new column goes to the end, behind the fixed ones, and is selected. The -1 takes the place
// of the index that OnEdit passes for an existing column.
void CDbStep2Page::OnAdd() {
  DbColumn c;
  CDbColumnDlg dlg(columns_, c, -1, true, this);
  if (dlg.exec() != QDialog::Accepted) return;
  columns_.push_back(dlg.column);
  Refill(int(columns_.size()) - 1);
}

void CDbStep2Page::OnEdit() {
  const int i = Selected();
  // A double click gets here without passing the Edit button's enabled state, so the selection is
  // checked again.
  if (i < 0) return;
  CDbColumnDlg dlg(columns_, columns_[size_t(i)], i, true, this);
  if (dlg.exec() != QDialog::Accepted) return;
  columns_[size_t(i)] = dlg.column;
  Refill(i);
}

void CDbStep2Page::OnDelete() {
  const int i = Selected();
  // Also catches -1, when nothing is selected.
  if (i < int(kFixedColumns)) return;
  columns_.erase(columns_.begin() + i);
  Refill();
}

// Swaps the selected column with its neighbour and selects it at its new row, so that repeated
// presses carry it on. A step of -1 on row 4 swaps rows 4 and 3 and selects 3; another is refused,
// since row 2 is a fixed place.
void CDbStep2Page::OnMove(int step) {
  const int i = Selected();
  const int j = i + step;
  // The fixed columns keep their places.
  if (i < int(kFixedColumns) || j < int(kFixedColumns) || j >= int(columns_.size())) return;
  std::swap(columns_[size_t(i)], columns_[size_t(j)]);
  Refill(j);
}

CDbSheet::CDbSheet(Profile* profile, Keyring* keyring, QWidget* parent) : QWizard(parent) {
  setObjectName("CDbSheet");
  setWindowTitle(LoText("ids_db"));
  setWizardStyle(QWizard::ClassicStyle);
  // The second page lists the columns while it is constructed, so the fixed ones must be in place
  // first.
  DbAddFixedColumns(columns);
  page1 = new CDbStep1Page(profile, keyring);
  page2 = new CDbStep2Page(columns);
  addPage(page1);
  addPage(page2);
}

// ---- the connect dialog ----

CDbConnectDlg::CDbConnectDlg(Profile* profile, Keyring* keyring, QWidget* parent)
    : QDialog(parent), source(profile, keyring) {
  setObjectName("IDD_DBCONNECT");
  setWindowTitle(LoText("IDD_DBCONNECT"));
  // The connection controls get a widget of their own because Create installs a layout on its
  // owner, and the dialog needs its own layout to add the buttons.
  auto* body = new QWidget(this);
  source.Create(body);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("ok");
  auto* box = new QVBoxLayout(this);
  box->addWidget(body);
  box->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  source.LoadSettings();
  auto update = [this] { ok->setEnabled(source.UpdateOkState()); };
  connect(source.driver, &QComboBox::currentIndexChanged, this, update);
  for (QLineEdit* e : {source.server, source.user, source.password, source.database})
    connect(e, &QLineEdit::textChanged, this, update);
  // Loading ran before the signals were connected, so the state of OK is set once by hand.
  update();
}

void CDbConnectDlg::accept() {
  if (!source.ReadControls()) return;
  source.SaveSettings();
  QDialog::accept();
}

// ---- the option dialog ----

CDbOptionDlg::CDbOptionDlg(Profile* profile, QWidget* parent) : QDialog(parent), profile_(profile) {
  setObjectName("IDD_DBOPTION");
  setWindowTitle(LoText("IDD_DBOPTION"));
  auto* search = new QGroupBox("Text Search Mode", this);
  normal = new QRadioButton("Normal mode, use * as the wildcard", search);
  normal->setObjectName("normal");
  sqlMode = new QRadioButton("SQL mode, use the SQL LIKE syntax", search);
  sqlMode->setObjectName("sqlMode");
  auto* sb = new QVBoxLayout(search);
  sb->addWidget(normal);
  sb->addWidget(sqlMode);
  sb->addWidget(new QLabel(LoText("ids_sqllike"), search));
  auto* number = new QGroupBox("Floating point number", this);
  decimals = new QComboBox(number);
  decimals->setObjectName("decimals");
  // The index is the number of places, so accept can use currentIndex directly.
  for (int i = 0; i <= 6; ++i) decimals->addItem(QString::number(i));
  auto* nf = new QFormLayout(number);
  nf->addRow("Decimal places:", decimals);
  auto* date = new QGroupBox("Date", this);
  dateFormat = new QComboBox(date);
  dateFormat->setObjectName("dateFormat");
  // The position is the layout number handed to SetDbDateLayout, so the entries must not be
  // reordered on their own.
  dateFormat->addItems({"YYYY-MM-DD", "YYYY/MM/DD", "YY-MM-DD", "YY/MM/DD", "MM/DD/YYYY", "MM/DD/YY", "YYYY.MM.DD", "YY.MM.DD"});
  auto* df = new QFormLayout(date);
  df->addRow("Format:", dateFormat);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("ok");
  auto* box = new QVBoxLayout(this);
  box->addWidget(search);
  box->addWidget(number);
  box->addWidget(date);
  box->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  const int searchMode = profile_ ? profile_->GetInt("Db", "Search", 0) : 0;
  (searchMode != 0 ? sqlMode : normal)->setChecked(true);
  decimals->setCurrentIndex(std::clamp(profile_ ? profile_->GetInt("Db", "Decimal", 2) : 2, 0, 6));
  // Shows the layout in force rather than the profile's value; min keeps the index inside the
  // eight entries.
  dateFormat->setCurrentIndex(std::min(DbDateLayout(), 7));
}

void CDbOptionDlg::accept() {
  // A combo box without a selection gives -1, which the clamp turns into 0.
  const int layout = std::clamp(dateFormat->currentIndex(), 0, 8);
  const int places = std::clamp(decimals->currentIndex(), 0, 6);
  const int search = sqlMode->isChecked() ? 1 : 0;
  if (profile_) {
    // The old values are read before the writes below; afterwards both comparisons would meet the
    // new values and report no change.
    const int oldPlaces = std::clamp(profile_->GetInt("Db", "Decimal", 2), 0, 6);
    const int oldSearch = profile_->GetInt("Db", "Search", 0) != 0 ? 1 : 0;
    profile_->WriteInt("Db", "DateFormat", layout);
    profile_->WriteInt("Db", "Decimal", places);
    profile_->WriteInt("Db", "Search", search);
    changes.decimals = places != oldPlaces;
    changes.search = search != oldSearch;
  }
  if (changes.decimals) SetDbDecimalFormat(places);
  changes.layout = layout != DbDateLayout();
  if (changes.layout) SetDbDateLayout(layout);
  QDialog::accept();
}

}  // namespace db
