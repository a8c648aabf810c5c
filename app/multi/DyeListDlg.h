// The dye list editor (Edit Dye List): the dyes by name with their excitation and emission
// wavelengths and display colour, kept in the user copy of the dye table.
#pragma once

#include <QDialog>
#include <QString>

#include "app/multi/DyeTable.h"

class CExtraColorButton;
class CGradient;
class QComboBox;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QSlider;

class CDialogDyeList : public QDialog {
 public:
  // newDyeNumber: the last "New Dye %d" number proposed in this program run (kept by the
  // module, so that it counts on from one editor to the next).
  explicit CDialogDyeList(int& newDyeNumber, QWidget* parent = nullptr);

  // Fills the editor from the user copy, else the shipped copy (only that with shippedOnly);
  // false after "ids_extraopenfail" when neither reads.
  bool LoadDyeTable(bool shippedOnly);
  // Writes the table in the list's order to the user copy; false after "ids_extraopenfail".
  bool SaveDyeTable();

  int32_t excitation = 546, emission = 647;
  uint32_t colour = 0x0000FF;
  bool modified = false;
  const DyeTable& Table() const { return table_; }
  // Close: asks to save a changed dye first.
  void reject() override;

 private:
  void UpdateView();
  // Edit texts into the members (values outside 300..800 keep the member's value).
  void ReadControls();
  void LoadSelected();
  void StoreSelected();
  int SelectedRecord() const;
  void AddSorted(const QString& name, int record);
  void OnSelectionChanged(int row);
  void OnEditDone(QLineEdit* edit, int32_t& member);
  void OnNew();
  void OnDelete();
  void OnSave();
  void OnReset();
  void OnReloadAll();
  void OnSwatch();

  int& newDyeNumber_;
  DyeTable table_;
  int shownRow_ = -1;
  QComboBox* names_;
  QLineEdit *excitationEdit_, *emissionEdit_, *colourText_;
  QScrollBar *excitationSpin_, *emissionSpin_;
  CGradient* gradient_;
  QSlider* hue_;
  CExtraColorButton* swatch_;
  QPushButton *save_, *reset_;
};

// The name prompt of a new dye (edit 1031).
class CDialogNewDye : public QDialog {
 public:
  CDialogNewDye(const QString& proposal, QWidget* parent = nullptr);
  QString name;

 protected:
  void accept() override;

 private:
  QLineEdit* edit_;
};
