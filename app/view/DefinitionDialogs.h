// The user's list columns and statistic rows: a list of names with Add (a name dialog that refuses
// names already taken and the headers of the built-in columns) and Delete. The dialogs change only
// their own lists; the Measurement list page applies them. The user's measurement types: a list of
// types made of several object kinds, which makes itself live on OK.
#pragma once

#include "app/widgets/NameDlg.h"
#include "app/measure/settings/Definitions.h"

#include <QDialog>

#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

// A new identifier of a user definition: 36 lower-case characters, no braces.
std::string NewDefinitionGuid();

// One definition as these dialogs list it.
struct NamedDefinition {
  std::string guid;
  std::u16string name;
};

class CNamedListDlg : public QDialog {
 public:
  CNamedListDlg(const char* templateName, std::vector<NamedDefinition> list, QWidget* parent = nullptr);
  // The name dialog, then a new definition at the end.
  void OnAdd();
  // Removes the selected definition at once.
  void OnDelete();

  std::vector<NamedDefinition> list;
  QListWidget* names;
  QPushButton* add;
  QPushButton* remove;
};

class CColtypeDlg : public CNamedListDlg {
 public:
  explicit CColtypeDlg(const std::vector<ColumnTypeDefinition>& columns, QWidget* parent = nullptr);
  std::vector<ColumnTypeDefinition> Result() const;
};

class CRowtypeDlg : public CNamedListDlg {
 public:
  // The user rows of the list (the built-in statistic rows left out).
  explicit CRowtypeDlg(const std::vector<RowTypeDefinition>& rows, QWidget* parent = nullptr);
  void accept() override;
  // After OK: the built-in rows of the enabled statistics first, then the user rows.
  std::vector<RowTypeDefinition> Result() const { return result_; }

 private:
  std::vector<RowTypeDefinition> result_;
};

// The name of a new column or row: not empty, at most 127 characters, not the name of one of the
// dialog's definitions nor a built-in column header ("ids_errsamename").
class CDefinitionNameDlg : public CNameDlg {
 public:
  CDefinitionNameDlg(const std::vector<NamedDefinition>& taken, QWidget* parent = nullptr);
  void accept() override;

 private:
  const std::vector<NamedDefinition>& taken_;
};

// One object kind picked from the kind table (the line preselected); OK or a double-click takes
// the selected line, OK without one does nothing.
class CLuaobjDlg : public QDialog {
 public:
  explicit CLuaobjDlg(QWidget* parent = nullptr);
  void accept() override;

  QListWidget* kinds;
  MeasureType chosen = MT_NONE;
};

// Name and parts of a new user measurement type: OK needs a name and at least two parts (the same
// kind may come twice); a name of a built-in kind or of a type of `taken` is refused.
class CAddMeatypeDlg : public QDialog {
 public:
  CAddMeatypeDlg(const std::vector<MeasureTypeDefinition>& taken, QWidget* parent = nullptr);
  // The kind dialog, then the kind at the end of the parts.
  void OnAdd();
  // Removes the selected part.
  void OnDelete();
  void accept() override;

  QLineEdit* name;
  QListWidget* partList;
  QPushButton* add;
  QPushButton* remove;
  QPushButton* ok;
  std::vector<MeasureType> parts;
  // The trimmed name after OK.
  std::u16string typeName;

 private:
  void UpdateOk();
  const std::vector<MeasureTypeDefinition>& taken_;
};

class CMeatypeDlg : public QDialog {
 public:
  CMeatypeDlg(std::vector<MeasureTypeDefinition> types, QWidget* parent = nullptr);
  // The new-type dialog, then a new definition at the end.
  void OnAdd();
  // Removes the selected definition at once.
  void OnDelete();
  // Scripts of removed types go, the live list and its file take the dialog's list, the groups
  // and the armed tool follow it, and the measurement lists reload.
  void accept() override;

  std::vector<MeasureTypeDefinition> types;
  QTreeWidget* list;
  QPushButton* add;
  QPushButton* remove;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void AddRow(const MeasureTypeDefinition& t);
};
