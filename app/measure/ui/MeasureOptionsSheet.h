// Pages of the measurement options sheet (the sheet itself: app/view/MeasureSheet.h), each working
// on its own copy of the settings and writing it back only when the sheet applies it.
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
  // The user's columns or scripts changed: pages that offer them build their rows again.
  virtual void OnDefinitionsChanged() {}
};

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
