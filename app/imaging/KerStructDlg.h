// The kernel editor: a grid of up to 9 x 9 cells with an anchor cell, turned into the element
// list of a named kernel on OK; and its fill dialog.
#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

#include "app/imaging/ConvolutionKernel.h"

class CUpDownCtrl;
class KernelLists;
class QLabel;
class QLineEdit;
class QPushButton;

class CFillDialog : public QDialog {
 public:
  explicit CFillDialog(QWidget* parent = nullptr);
  void accept() override;

  QLineEdit* Edit() const { return edit_; }

  int32_t value = 1;

 private:
  QLineEdit* edit_;
  CUpDownCtrl* upDown_;
};

class CKerStructDlg : public QDialog {
 public:
  // `edited` (not owned) gives the grid's first values; null for a new kernel. The kernel is
  // stored into `lists` under `kind`, and its list position goes to `storedIndex`.
  CKerStructDlg(QWidget* parent, KernelLists& lists, int kind, int& storedIndex, const ConvolutionKernel* edited);
  ~CKerStructDlg() override;
  void accept() override;

  void BuildGrid(int width, int height, int fillValue);
  void SetAnchor(int width, int x, int y);
  // On OK: true when the dialog may close.
  bool StoreKernel();
  void OnFill();

  // Controls, for the page and for tests.
  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* WidthEdit() const { return widthEdit_; }
  QLineEdit* HeightEdit() const { return heightEdit_; }
  QLineEdit* AnchorXEdit() const { return anchorXEdit_; }
  QLineEdit* AnchorYEdit() const { return anchorYEdit_; }
  CUpDownCtrl* WidthUpDown() const { return widthUpDown_; }
  CUpDownCtrl* HeightUpDown() const { return heightUpDown_; }
  CUpDownCtrl* AnchorXUpDown() const { return anchorXUpDown_; }
  CUpDownCtrl* AnchorYUpDown() const { return anchorYUpDown_; }
  QPushButton* FillButton() const { return fill_; }
  QWidget* Band() const { return band_; }
  const std::vector<QLineEdit*>& Cells() const { return cells_; }
  QLineEdit* AnchorCell() const { return anchorCell_; }

  bool modified = false;
  QString name;
  int32_t kernelWidth = 3, kernelHeight = 3, anchorX = 1, anchorY = 1, boost = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class KernelGridBand;
  void OnUpDown(CUpDownCtrl* source);
  void OnLeaveSize();
  void PlaceCells();
  void PaintAnchor(QWidget* band);
  int ReadInt(QLineEdit* edit) const;
  void SetInt(QLineEdit* edit, CUpDownCtrl* upDown, int value);

  KernelLists& lists_;
  int kind_;
  int& storedIndex_;
  const ConvolutionKernel* edited_;
  bool initialised_ = false;

  QLineEdit *name_, *widthEdit_, *heightEdit_, *anchorXEdit_, *anchorYEdit_, *boostEdit_;
  CUpDownCtrl *widthUpDown_, *heightUpDown_, *anchorXUpDown_, *anchorYUpDown_, *boostUpDown_;
  QLabel* boostLabel_;
  QPushButton* fill_;
  QWidget* band_;
  std::vector<QLineEdit*> cells_;
  int gridWidth_ = 0, gridHeight_ = 0;
  QLineEdit* anchorCell_ = nullptr;
};
