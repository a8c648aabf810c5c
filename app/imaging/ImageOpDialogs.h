// The modal dialogs of the image commands that change the view's image while they are open
// (adjustments, pseudo colour) and the small choice dialogs (colour bits, channel, rotation, size,
// automatic clipping). Controls carry their template ids as object names.
#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

#include "app/core/PackedDib.h"

class CScopeView;
class CColorButton;
class CNumEdit;
class CPddllGradient;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

using COLORREF = uint32_t;

// What a previewing dialog works on: the view's image slot (restores and workers may replace the
// block), the refresh that re-lays the view out after a preview, and the view itself.
struct PreviewBinding {
  PackedDibSlot slot = nullptr;
  void (*refresh)(CScopeView* view) = nullptr;
  CScopeView* view = nullptr;

  PackedDib* Image() const { return slot ? *slot : nullptr; }
  void Refresh() const {
    if (refresh) refresh(view);
  }
  // The image of the view's current history entry back into the view.
  void RestoreFromHistory() const;
  // That image itself (not a copy), or null.
  const PackedDib* Unedited() const;
};

// Slider dialogs that preview by restoring from the undo history and applying their worker once.
class CSliderPreviewDlg : public QDialog {
 public:
  void accept() override;
  void reject() override;

  int Value(int i) const { return values_[size_t(i)]; }
  QSlider* Slider(int i) const { return sliders_[size_t(i)]; }
  QPushButton* OkButton() const { return ok_; }
  // Number of previews run so far (restore + worker + refresh).
  int PreviewCount() const { return previews_; }

 protected:
  CSliderPreviewDlg(const PreviewBinding& binding, const char* templateName, const QString& caption,
                    QWidget* parent);
  QSlider* AddSlider(int id, const QString& label, int textId, int low, int high, int start, int tick);
  // Buttons, localisation; call at the end of the constructor.
  void Finish();
  // Applies the worker to the image with the current values; false when it failed.
  virtual bool ApplyWorker() = 0;
  // Restores from `unedited` and applies the worker in one pass; false when the worker cannot,
  // and the image is then restored and the worker applied in two steps.
  virtual bool ApplyWorkerFrom(const PackedDib*) { return false; }
  virtual QString ValueText(int i) const;
  // The gamma dialog leaves the view alone after a failed worker.
  virtual bool RefreshAfterFailure() const { return true; }
  void SetValueText(int i);
  void OnSliderChanged(int i);
  void Preview();

  PreviewBinding binding_;
  const char* templateName_;
  class QGridLayout* grid_;
  std::vector<QSlider*> sliders_;
  std::vector<QLabel*> texts_;
  std::vector<int> values_;
  QPushButton* ok_ = nullptr;
  int previews_ = 0;
};

class CAdjustBCDlg : public CSliderPreviewDlg {
 public:
  explicit CAdjustBCDlg(const PreviewBinding& binding, QWidget* parent = nullptr);
  int Brightness() const { return Value(0); }
  int Contrast() const { return Value(1); }

 protected:
  bool ApplyWorker() override;
  bool ApplyWorkerFrom(const PackedDib* unedited) override;
};

class CAdjustGammaDlg : public CSliderPreviewDlg {
 public:
  // gamma × 10, 1..30.
  CAdjustGammaDlg(const PreviewBinding& binding, int gamma10 = 10, QWidget* parent = nullptr);
  int Gamma10() const { return Value(0); }

 protected:
  bool ApplyWorker() override;
  QString ValueText(int i) const override;
  bool RefreshAfterFailure() const override { return false; }
};

class CAdjustHmsDlg : public CSliderPreviewDlg {
 public:
  explicit CAdjustHmsDlg(const PreviewBinding& binding, QWidget* parent = nullptr);

 protected:
  bool ApplyWorker() override;
};

class CAdjustColorDlg : public CSliderPreviewDlg {
 public:
  explicit CAdjustColorDlg(const PreviewBinding& binding, QWidget* parent = nullptr);
  int Model() const { return model_; }
  // The colour model: 0 RGB, 1 CMYK, 2 HSI, 3 HLS (the radio buttons' action).
  void SetModel(int model);

 protected:
  bool ApplyWorker() override;

 private:
  int model_ = 0;
  QLabel* letters_[3];
};

// Colour quantisation depth: 24, 8 or 1; any other start value becomes 24.
class CClrQuantDlg : public QDialog {
 public:
  CClrQuantDlg(int bits, QWidget* parent = nullptr);
  int bits;
};

// New colour bits of the filter sheet: 24, 8 (1 is disabled); other start values check nothing.
class CColorBitsDlg : public QDialog {
 public:
  CColorBitsDlg(int bits, QWidget* parent = nullptr);
  int bits;
};

// One colour channel: 1 red, 2 green, 3 blue.
class CColorDlg : public QDialog {
 public:
  explicit CColorDlg(int channel = 1, QWidget* parent = nullptr);
  int channel;
};

// The clipping fractions of Auto Level and Auto Contrast, kept under pddll\Adjust.
class CAutoClippingDlg : public QDialog {
 public:
  explicit CAutoClippingDlg(QWidget* parent = nullptr);
  void accept() override;
  CNumEdit* Edit(int i) const { return edits_[i]; }

 private:
  CNumEdit* edits_[4];
  QPushButton* ok_;
};

class CRotateDlg : public QDialog {
 public:
  CRotateDlg(float angle, int direction, int quality, QWidget* parent = nullptr);
  void accept() override;
  float angle;
  int direction;  // +1 clockwise, -1 counter-clockwise
  int quality;    // 0 bilinear, 1 bicubic

 private:
  QLineEdit* edit_;
  QPushButton* ok_;
};

class CScaleDlg : public QDialog {
 public:
  CScaleDlg(bool keepRatio, double ratio, int width, int height, int method, QWidget* parent = nullptr);
  void accept() override;

  bool keepRatio;
  double ratio;  // height / width of the image
  int width, height;
  int method;  // 0 automatic, 1..4

 private:
  void OnWidthChanged();
  void OnHeightChanged();
  void OnConstrain();
  void OnReset();
  void UpdateOk();

  int imageWidth_, imageHeight_;
  bool ready_ = false, guard_ = false;
  QLineEdit* widthEdit_;
  QLineEdit* heightEdit_;
  QCheckBox* constrain_;
  QPushButton* ok_;
};

class CPseudoColorDlg : public QDialog {
 public:
  // blockSize: the image block's byte size; the dialog keeps its own copy of the image.
  CPseudoColorDlg(const PreviewBinding& binding, size_t blockSize, QWidget* parent = nullptr);
  ~CPseudoColorDlg() override;
  void accept() override;
  void reject() override;

  CPddllGradient* Gradient() const { return gradient_; }
  // The size of the tables of the last preview (one plane).
  int LastTableSize() const { return lastTableSize_; }
  // Runs after a colour button changed (the buttons' own action).
  void OnColorChanged();

 private:
  void OnMapChanged(int item);
  bool RestoreCopy();
  void Preview(bool restore);

  PreviewBinding binding_;
  size_t blockSize_;
  PackedDib* copy_ = nullptr;
  QComboBox* combo_;
  CColorButton* startButton_;
  CColorButton* endButton_;
  CPddllGradient* gradient_;
  int lastTableSize_ = 0;
};
