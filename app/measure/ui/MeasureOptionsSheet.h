// The measurement options sheet: a list of page captions beside the pages, each page working on
// its own copy of the settings and writing it back only when the sheet applies it.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>

class CColorButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;

// What the settings notification hands the listeners as its extra: whether the measurement list
// redraws its rows (the Properties pane and the views only read the code).
struct MeasureSettingChange {
  bool redrawList = false;
};

// Codes of the settings notification.
enum MeasureSettingCode : int {
  kSettingLengthUnits = 17,
  kSettingAngleUnit = 19,
  kSettingDecimals = 20,
  kSettingShowAllAngles = 21,
};

// Tells the panes and the views that a measurement setting changed (nothing while notifications
// are silenced).
void NotifyMeasureSettingChanged(int code, bool redrawList);

// One page of the sheet: built when first shown, applied only after it was built.
class CMeasureOptionsPage : public QWidget {
 public:
  using QWidget::QWidget;
  // False keeps the sheet open on this page.
  virtual bool Apply() = 0;
};

class CDefOptionSheet : public QDialog {
 public:
  static constexpr int kPageCount = 3;

  CDefOptionSheet(int startPage, QWidget* parent = nullptr);

  // The page at index, built now if it was not yet.
  CMeasureOptionsPage* Page(int index);
  // The page if it was built, else null.
  CMeasureOptionsPage* BuiltPage(int index) const { return pages_[size_t(index)]; }
  int CurrentPage() const;
  void ShowPage(int index);
  // Applies every built page; false (the failing page shown) when one refuses.
  bool ApplyPages();

  void accept() override;

 private:
  QListWidget* captions_;
  QStackedWidget* stack_;
  std::array<CMeasureOptionsPage*, kPageCount> pages_{};
};

// Width of the caption list: the widest caption (pixels) held to 64..256 at 96 DPI, plus the
// margins.
int SheetNavigationWidth(int widestCaption, int dpi);
// The caption of the Objects page: the short one when the long one outgrows both unit captions.
QString ObjectsPageCaption();

// Runs the sheet modally from the start page; after OK every layer set is drawn again.
void OpenMeasurementSettings(int startPage, QWidget* parent = nullptr);

class CGeneralPage : public CMeasureOptionsPage {
 public:
  explicit CGeneralPage(QWidget* parent = nullptr);
  bool Apply() override;

  // The page's copy, taken from the live settings when the page was made.
  int decimals;
  uint32_t labelFontSize;
  uint32_t randomConnectionLength;
  bool drawSizeUnit;
  bool drawSizeSpace;
  bool autoName;

  QComboBox* decimalsBox;
  QLineEdit* fontSizeEdit;
  QSpinBox* fontSizeSpin;
  QLineEdit* randomEdit;
  QSpinBox* randomSpin;
  QLabel* randomHint;
  CColorButton* labelColor;
  QCheckBox* hideMoving;
  QCheckBox* withUnit;
  QCheckBox* withSpace;
  QCheckBox* nameAuto;
};

class CAunitPage : public CMeasureOptionsPage {
 public:
  explicit CAunitPage(QWidget* parent = nullptr);
  bool Apply() override;

  QComboBox* unitBox;
  QCheckBox* showAll;
};

// Text of angle unit n in the combo: "name (symbol)", or the name alone when both are equal.
QString AngleUnitEntry(int unit);
