// The image database's dialogs: the set-up wizard, the connect and option dialogs, the column,
// value and value-name dialogs, the insert dialog with its property grid and the show-columns
// dialog. Object names are the dialog names; tests drive them by those names.
#pragma once

#include "app/widgets/NameDlg.h"
#include "app/db/Db.h"
#include "app/db/DbProfile.h"

#include <QDialog>
#include <QWizard>
#include <QWizardPage>

#include <vector>

class Profile;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace db {

// The connection controls shared by the connect dialog and the wizard's first page.
class COdbcSourceImpl {
 public:
  COdbcSourceImpl(Profile* profile, Keyring* keyring) : profile_(profile), keyring_(keyring) {}
  // Builds the controls into the widget (a form) and fills them.
  void Create(QWidget* owner);
  void LoadSettings();
  // A driver is selected, the server is not blank and the database name is an identifier.
  bool UpdateOkState() const;
  // False without a driver; else reads the texts (trimmed) and writes "AutoConnect" at once.
  bool ReadControls();
  void SaveSettings();
  const DbSettings& Settings() const { return settings_; }

  std::vector<QString> drivers;
  QComboBox* driver = nullptr;
  QLineEdit* server = nullptr;
  QLineEdit* user = nullptr;
  QLineEdit* password = nullptr;
  QLineEdit* database = nullptr;
  QCheckBox* autoConnect = nullptr;

 private:
  Profile* profile_;
  Keyring* keyring_;
  DbSettings settings_;
};

class CDbStep1Page : public QWizardPage {
 public:
  CDbStep1Page(Profile* profile, Keyring* keyring);
  bool isComplete() const override;
  bool validatePage() override;
  COdbcSourceImpl source;
};

class CDbStep2Page : public QWizardPage {
 public:
  explicit CDbStep2Page(std::vector<DbColumn>& columns);
  bool isComplete() const override;
  void Refill(int select = -1);
  void UpdateButtons();
  void OnAdd();
  void OnEdit();
  void OnDelete();
  void OnMove(int step);
  QTreeWidget* list = nullptr;
  QPushButton *add = nullptr, *remove = nullptr, *edit = nullptr, *up = nullptr, *down = nullptr;

 private:
  int Selected() const;
  std::vector<DbColumn>& columns_;
};

class CDbSheet : public QWizard {
 public:
  CDbSheet(Profile* profile, Keyring* keyring, QWidget* parent = nullptr);
  std::vector<DbColumn> columns;
  CDbStep1Page* page1;
  CDbStep2Page* page2;
};

class CDbConnectDlg : public QDialog {
 public:
  CDbConnectDlg(Profile* profile, Keyring* keyring, QWidget* parent = nullptr);
  void accept() override;
  COdbcSourceImpl source;
  QPushButton* ok = nullptr;
};

// What the option dialog changed.
struct DbOptionChanges {
  bool layout = false, decimals = false, search = false;
};

class CDbOptionDlg : public QDialog {
 public:
  CDbOptionDlg(Profile* profile, QWidget* parent = nullptr);
  void accept() override;
  DbOptionChanges changes;
  QRadioButton *normal = nullptr, *sqlMode = nullptr;
  QComboBox *decimals = nullptr, *dateFormat = nullptr;

 private:
  Profile* profile_;
};

class CDbColumnDlg : public QDialog {
 public:
  // index: the column's place in columns (-1 for a new one); changeable: name and type may change.
  CDbColumnDlg(const std::vector<DbColumn>& columns, const DbColumn& column, int index, bool changeable,
               QWidget* parent = nullptr);
  void accept() override;
  void OnChange();
  void OnDefine();
  DbColumn column;
  QLineEdit *id = nullptr, *label = nullptr, *decimals = nullptr;
  QComboBox *type = nullptr, *defaultValue = nullptr;
  QPushButton *define = nullptr, *ok = nullptr;
  QSpinBox* spin = nullptr;
  QCheckBox* index = nullptr;

 private:
  int SelectedType() const;
  const std::vector<DbColumn>& columns_;
  int index_;
};

class CDbValueDlg : public QDialog {
 public:
  CDbValueDlg(int type, std::vector<QString>& values, bool& listOnly, QWidget* parent = nullptr);
  void accept() override;
  void UpdateOk();
  QListWidget* list = nullptr;
  QPushButton *add = nullptr, *remove = nullptr, *ok = nullptr;
  QCheckBox* enumType = nullptr;

 private:
  int type_;
  std::vector<QString>& values_;
  bool& listOnly_;
};

class CDbValueNameDlg : public CNameDlg {
 public:
  CDbValueNameDlg(int type, const std::vector<QString>& existing, QWidget* parent = nullptr);
  void accept() override;

 private:
  int type_;
  const std::vector<QString>& existing_;
};

// A typed text as the value and insert dialogs accept it: false (after its warning) when not.
bool DbCheckTypedText(int type, const QString& text);

class CDbInserDlg : public QDialog {
 public:
  CDbInserDlg(const std::vector<DbColumn>& columns, Profile* profile, QWidget* parent = nullptr);
  void accept() override;
  // One per user column, in column order.
  std::vector<DbInsertValue> values;
  QTreeWidget* grid = nullptr;
  // The editor of a user column's property (k = descriptor index - 3).
  QWidget* Editor(size_t k) const { return editors_[k]; }

 private:
  QVariant ValueOf(size_t k) const;
  const std::vector<DbColumn>& columns_;
  Profile* profile_;
  std::vector<QWidget*> editors_;
};

class CDbShowDlg : public QDialog {
 public:
  CDbShowDlg(std::vector<DbColumn>& columns, QWidget* parent = nullptr);
  void accept() override;
  bool changed = false;
  QListWidget* list = nullptr;
  QPushButton* ok = nullptr;

 private:
  std::vector<DbColumn>& columns_;
};

// The picker formats of the date layouts.
QString DbPickerFormat(int layout, bool withTime);

}  // namespace db
