// The preferences page that edits the metadata table: switches and values of the items and, in
// the astronomy edition, the user's own FITS keys. Applying stores the table in the profile.
#pragma once

#include <QDialog>
#include <QSize>
#include <QString>

#include <vector>

#include "app/core/MetadataTable.h"
#include "app/widgets/PropertyPage.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

// One-line value editor with the checks of the value's type and range.
class CEditDlg : public QDialog {
 public:
  // type: "latitude", "longitude", "real", "int" or null; minimum and maximum may be null.
  CEditDlg(const QString& text, const char* type, const char* minimum, const char* maximum, QWidget* parent = nullptr);
  void accept() override;
  QString text;

 private:
  bool Refuse(const char* key);
  const char* type_;
  const char* minimum_;
  const char* maximum_;
  QLineEdit* edit_;
};

// Keyword, type and value of a new FITS key.
class CFitsAddDlg : public QDialog {
 public:
  explicit CFitsAddDlg(const MetadataTable& table, QWidget* parent = nullptr);
  void accept() override;
  QString keyword, value;
  const char* type = "str";

 private:
  bool Refuse(QLineEdit* field, const char* key);
  const MetadataTable& table_;
  QLineEdit* keyword_;
  QComboBox* kind_;
  QLineEdit* value_;
};

class CMetadataPage : public CPropertyPage {
 public:
  explicit CMetadataPage(MetadataTable& table, QWidget* parent = nullptr);
  bool OnApply() override;

  QTableWidget* List() const { return list_; }
  // Fills the rows again from the table.
  void FillRows();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  struct Row {
    enum Kind { Item, Custom, Add } kind;
    size_t index;
  };
  int SwitchColumn() const { return table_.Astronomy() ? 2 : 1; }
  int ValueColumn() const { return SwitchColumn() + 1; }
  void SizeColumns();
  void ShowRow(int row);
  void OnClick(int row, int column, QPoint pos);
  void OnDoubleClick(int row, int column);
  void OnDelete();

  MetadataTable& table_;
  QTableWidget* list_;
  QLabel* text_;
  std::vector<Row> rows_;
};
