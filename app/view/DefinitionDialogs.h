// The user's list columns and statistic rows: a list of names with Add (a name dialog that refuses
// names already taken and the headers of the built-in columns) and Delete. The dialogs change only
// their own lists; the Measurement list page applies them.
#pragma once

#include "app/core/NameDlg.h"
#include "app/measure/settings/Definitions.h"

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;
class QPushButton;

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
