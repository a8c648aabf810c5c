// The pages that edit the capture engine's overlays and the capture options: the marker geometry
// and the text overlay (shown together in the video overlay sheet, the text page also among the
// astronomy preferences) and the capture options of the microscopy preferences. After applying,
// each tells the open camera window with message 1926.
#pragma once

#include <QDialog>

#include <cstdint>

#include "app/widgets/PropertyPage.h"

class CColorButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QStackedWidget;

// The marker module's two records, as their fields lie.
struct MarkerGeoRecord {
  int32_t type, colour, flags, size[4], x, y, rotation;
};
static_assert(sizeof(MarkerGeoRecord) == 40);
struct MarkerTxtRecord {
  int32_t position, fontSize, fontWeight, background, scaleSize, scaleShown, magnificationShown, scaleColour,
      dateType, dateColour, clarityShown, clarityColour;
};
static_assert(sizeof(MarkerTxtRecord) == 48);

class CMarkerGeoPage : public CPropertyPage {
 public:
  explicit CMarkerGeoPage(QWidget* parent = nullptr);
  bool OnApply() override;

  QComboBox* TypeCombo() const { return type_; }
  QLineEdit* SizeField(int i) const { return sizes_[i]; }
  QSpinBox* SizeSpin(int i) const { return sizeSpins_[i]; }
  QLineEdit* RotationField() const { return rotation_; }
  QLineEdit* OffsetField(int i) const { return offsets_[i]; }
  const MarkerGeoRecord& Record() const { return record_; }

 private:
  void UpdateControls();
  MarkerGeoRecord record_{};
  QComboBox* type_;
  QLineEdit* sizes_[4];
  QSpinBox* sizeSpins_[4];
  QLabel* sizeLabels_[4];
  QLineEdit* offsets_[2];
  QSpinBox* offsetSpins_[2];
  QLineEdit* rotation_;
  QSpinBox* rotationSpin_;
  QLabel* rotationLabel_;
  QLabel* icon_;
  QCheckBox* scale_;
  CColorButton* colour_;
};

class CMarkerTxtPage : public CPropertyPage {
 public:
  CMarkerTxtPage(bool astronomy, QWidget* parent = nullptr);
  bool OnApply() override;

  QComboBox* DateCombo() const { return date_; }
  QCheckBox* ScaleShown() const { return scaleShown_; }
  QCheckBox* ClarityShown() const { return clarity_; }
  CColorButton* DateColour() const { return dateColour_; }
  const MarkerTxtRecord& Record() const { return record_; }

 private:
  void UpdateStates();
  bool astronomy_;
  MarkerTxtRecord record_{};
  QComboBox *position_, *fontSize_, *background_, *weight_, *date_;
  QComboBox* scaleSize_ = nullptr;
  QCheckBox* scaleShown_ = nullptr;
  QCheckBox* magnification_ = nullptr;
  CColorButton* scaleColour_ = nullptr;
  QCheckBox* clarity_;
  CColorButton* dateColour_;
  CColorButton* clarityColour_;
};

class CCapturePage : public CPropertyPage {
 public:
  explicit CCapturePage(QWidget* parent = nullptr);
  bool OnApply() override;
  QLineEdit* DpiField() const { return dpi_; }

 private:
  QComboBox* measurement_;
  QLineEdit* dpi_;
  QCheckBox *marker_, *grid_, *focusNew_, *mono_, *rgb48_;
};

// The modal sheet of command 30236: the text overlay page, then the marker geometry page.
class CVideoOverlaySheet : public QDialog {
 public:
  explicit CVideoOverlaySheet(QWidget* parent);
  CMarkerTxtPage* TextPage() const { return text_; }
  CMarkerGeoPage* GeoPage() const { return geo_; }
  QListWidget* Navigation() const { return nav_; }
  int NavigationWidth() const;

 protected:
  void accept() override;

 private:
  QListWidget* nav_;
  QStackedWidget* stack_;
  CMarkerTxtPage* text_;
  CMarkerGeoPage* geo_;
};

// Message 1926 to the open camera window, when there is one.
void NotifyOverlayChanged(int what);
