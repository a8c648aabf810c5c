// Save options of the formats the program writes itself: FITS, SER (kept by the capture engine)
// and raw frames with their header layout.
#pragma once

#include <QDialog>

#include <cstdint>

#include "app/shell/RawLayout.h"

class QCheckBox;
class QComboBox;
class QMenu;
class QPushButton;
class QTableWidget;

// Zero padding matters only for samples of 9 to 15 bits.
inline bool HasZeroPaddingChoice(int bitDepth) { return bitDepth >= 9 && bitDepth <= 15; }

class CFitsDlg : public QDialog {
 public:
  CFitsDlg(bool defaultsMode, int bitDepth, QWidget* parent = nullptr);
  void accept() override;
  int32_t compression = 0;
  int32_t zeroPadding = 1;
  QComboBox *compressionBox, *paddingBox;
  QCheckBox* saveDefaults;
  QPushButton* defaults;

 private:
  bool defaultsMode_;
  int bitDepth_;
};

class CSerDlg : public QDialog {
 public:
  explicit CSerDlg(QWidget* parent = nullptr);
  void accept() override;
  QComboBox *orderBox, *paddingBox;
  QPushButton* defaults;
};

class CRawDlg : public QDialog {
 public:
  CRawDlg(bool defaultsMode, int bitDepth, QWidget* parent = nullptr);
  void accept() override;
  void FillLayoutList();
  // The width menu of a header row (items not allowed for the row's kind disabled).
  QMenu* BuildWidthMenu(int row);
  void SetWidth(int row, int width);
  void OnUp();
  void OnDown();
  void OnReset();

  RawFileSettings settings;
  QComboBox *orderBox, *paddingBox;
  QTableWidget* list;
  QPushButton *up, *down, *reset, *defaults;
  QCheckBox* saveDefaults;

 private:
  void WriteRow(int row);
  void WriteTotal();
  void UpdateMoveButtons();
  bool defaultsMode_;
  int bitDepth_;
};

