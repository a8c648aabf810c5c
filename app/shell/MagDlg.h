// The magnification list dialog on a copy of the table, and the dialog that edits one entry.
#pragma once

#include "app/core/MagnificationTable.h"

#include <QDialog>

#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// The magnification name the user typed or chose, trimmed; a bare number, or a number with a
// lower-case "x", ends in "X".
QString ReadMagnificationName(const QComboBox* box);
QString NormaliseMagnificationName(const QString& text);

// The unit abbreviation an entry keeps beside its resolution.
QString MagnificationUnit(const core::MagnificationEntry& entry);
void SetMagnificationUnit(core::MagnificationEntry& entry, const QString& abbreviation);

class CMagDlg : public QDialog {
 public:
  explicit CMagDlg(const core::MagnificationTable& table, QWidget* parent = nullptr);

  // The dialog's copy: the live table takes it after OK.
  core::MagnificationTable& Entries() { return *entries_; }

  void FillList();
  void OnUp();
  void OnDown();
  void OnDelete();
  void OnClearAll();
  void OnEdit();
  void OnExport();
  void OnImport();

  QTreeWidget* list;
  QPushButton *down, *up, *remove, *clearAll, *edit, *exportButton, *importButton;

 private:
  void UpdateButtons();
  int SelectedRow() const;
  void SelectRow(int row);
  std::unique_ptr<core::MagnificationTable> entries_;
};

class CMagEditDlg : public QDialog {
 public:
  CMagEditDlg(core::MagnificationTable& table, int index, QWidget* parent = nullptr);
  void accept() override;

  QComboBox* name;
  QLineEdit* resolution;
  QComboBox* unit;

 private:
  core::MagnificationTable& table_;
  int index_;
};

// Resolution text of the entries: the measurement decimals.
QString FormatMagnificationResolution(double pixelsPerMetre);
