/*
 * Implements two pages of measurement options, one for general settings and one for angle units,
 * and the notification they send. A page fills its controls from the live settings when built, and
 * Apply() moves the values back. The general page checks its number fields before it stores
 * anything, so a refused entry leaves the live settings untouched. Listeners are told about
 * changed decimals, angle unit and angle display; the general page also repaints the layer sets
 * after a successful Apply.
 */
#include "app/measure/ui/MeasureOptionsSheet.h"

#include "app/widgets/ColorButton.h"
#include "app/core/LengthUnits.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/ui/UnitPage.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A COLORREF has red in its lowest byte, so this is pure red.
constexpr COLORREF kLabelAutomatic = 0x0000FF;
constexpr uint32_t kMinFontSize = 4, kMaxFontSize = 144;
constexpr uint32_t kMinRandom = 3, kMaxRandom = 10;
// Shown in the hint beside the field only; Apply does not fall back to it.
constexpr uint32_t kFactoryRandom = 4;

// The edit's unsigned number in range, or the "ids_intminmax" warning with the focus on the edit.
bool TakeUnsignedInRange(QLineEdit* edit, uint32_t minimum, uint32_t maximum, uint32_t& target) {
  bool ok = false;
  // Text that is empty, signed with a minus, not a number or too large for 32 bits clears ok and
  // ends in the warning. The target is written only on success.
  const uint32_t value = edit->text().trimmed().toUInt(&ok);
  if (ok && value >= minimum && value <= maximum) {
    target = value;
    return true;
  }
  QString text = LoText("ids_intminmax");
  // Each pass replaces the first "%d" still left, so the minimum takes the first place and the
  // maximum the second. A translation with fewer places simply shows fewer bounds.
  for (uint32_t bound : {minimum, maximum}) {
    const qsizetype at = text.indexOf("%d");
    if (at >= 0) text.replace(at, 2, QString::number(bound));
  }
  ui::MessageBox(text, ui::Icon::Warning, ui::Buttons::Ok, edit->window());
  edit->setFocus();
  return false;
}

// A number edit with its up-down control: each follows the other.
void BindSpin(QLineEdit* edit, QSpinBox* spin) {
  QObject::connect(spin, &QSpinBox::valueChanged, edit, [edit](int v) {
    // Text that already reads as this number is left alone, which keeps the caret where it is.
    if (edit->text().trimmed() != QString::number(v)) edit->setText(QString::number(v));
  });
  QObject::connect(edit, &QLineEdit::textChanged, spin, [spin](const QString& t) {
    bool ok = false;
    const int v = t.trimmed().toInt(&ok);
    // Half-typed or out-of-range text leaves the spin box at its last value; the range is enforced
    // by TakeUnsignedInRange on Apply.
    if (ok && v >= spin->minimum() && v <= spin->maximum()) {
      // Without the blocker the spin box would answer by rewriting the edit while the user types:
      // "05" would at once become "5".
      const QSignalBlocker block(spin);
      spin->setValue(v);
    }
  });
}

QLabel* CaptionLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  return label;
}

// The length the user sees of the held square: the largest n with n * n not above it (0 and 1
// stay).
uint32_t RandomLengthOfSquare(uint32_t value) {
  // Squares are compared in 64 bits, so the product cannot wrap for large values. For 20 the loop
  // passes 4, 9 and 16, stops at 25 and returns 4.
  if (value < 2) return value;
  uint32_t n = 1;
  while (uint64_t(n + 1) * (n + 1) <= value) ++n;
  return n;
}

}  // namespace

// The extra lives on this function's stack, so a listener must not keep the pointer after the
// call.
void NotifyMeasureSettingChanged(int code, bool redrawList) {
  MeasureSettingChange change{redrawList};
  NotifyMeasureChanged(code, nullptr, &change);
}

QString AngleUnitEntry(int unit) {
  // The temporary byte array lives until the end of the full expression, so the pointer from
  // constData() holds for the LoText call.
  const QString name = LoText(QStringLiteral("ids_angle%1").arg(unit).toLatin1().constData());
  const QString symbol = LoText(QStringLiteral("ids_anglesym%1").arg(unit).toLatin1().constData());
  return name == symbol ? name : QStringLiteral("%1 (%2)").arg(name, symbol);
}

// ---- General page ----

CGeneralPage::CGeneralPage(QWidget* parent)
    : CMeasureOptionsPage(parent),
      decimals(std::clamp(measureDefaults.Decimal, 0, 6)),
      labelFontSize(uint32_t(measureDefaults.Label_FontSize)),
      randomConnectionLength(RandomLengthOfSquare(uint32_t(std::max(0, measureDefaults.POLY.Random_Connection)))),
      drawSizeUnit(measureDefaults.DrawSize_Unit),
      drawSizeSpace(measureDefaults.DrawSize_Space),
      autoName(measureDefaults.Auto_Name) {
  setObjectName("IDD_GENERAL");
  auto* grid = new QGridLayout(this);
  int r = 0;
  grid->addWidget(CaptionLabel(this, "label1143"), r, 0);
  decimalsBox = new QComboBox(this);
  decimalsBox->setObjectName("1143");
  // Entries run from 0 to 6 in order, so the list index is the number of decimals; Apply relies on
  // this.
  for (int i = 0; i <= 6; ++i) decimalsBox->addItem(LoText(QStringLiteral("ids_decimal%1").arg(i).toLatin1().constData()));
  decimalsBox->setCurrentIndex(decimals);
  grid->addWidget(decimalsBox, r++, 1, 1, 2);

  grid->addWidget(CaptionLabel(this, "label1041"), r, 0);
  randomEdit = new QLineEdit(QString::number(randomConnectionLength), this);
  randomEdit->setObjectName("1041");
  randomEdit->setMaxLength(2);
  randomSpin = new QSpinBox(this);
  randomSpin->setObjectName("1167");
  randomSpin->setRange(int(kMinRandom), int(kMaxRandom));
  // The spin box is set before BindSpin connects the two, so clamping does not alter the edit. A
  // held length of 2 shows as 2 in the edit while the spin box stands at 3.
  randomSpin->setValue(int(std::clamp(randomConnectionLength, kMinRandom, kMaxRandom)));
  BindSpin(randomEdit, randomSpin);
  randomHint = new QLabel(QStringLiteral("(%1: %2 %3)").arg(LoText("ids_default")).arg(kFactoryRandom).arg(LoText("ids_px")), this);
  randomHint->setObjectName("1141");
  auto* randomRow = new QHBoxLayout;
  randomRow->addWidget(randomEdit);
  randomRow->addWidget(randomSpin);
  randomRow->addWidget(randomHint);
  grid->addLayout(randomRow, r++, 1, 1, 2);

  grid->addWidget(CaptionLabel(this, "label1039"), r, 0);
  fontSizeEdit = new QLineEdit(QString::number(labelFontSize), this);
  fontSizeEdit->setObjectName("1039");
  fontSizeEdit->setMaxLength(3);
  fontSizeSpin = new QSpinBox(this);
  fontSizeSpin->setObjectName("1149");
  fontSizeSpin->setRange(int(kMinFontSize), int(kMaxFontSize));
  fontSizeSpin->setValue(int(std::clamp(labelFontSize, kMinFontSize, kMaxFontSize)));
  BindSpin(fontSizeEdit, fontSizeSpin);
  auto* fontRow = new QHBoxLayout;
  fontRow->addWidget(fontSizeEdit);
  fontRow->addWidget(fontSizeSpin);
  fontRow->addStretch();
  grid->addLayout(fontRow, r++, 1, 1, 2);

  grid->addWidget(CaptionLabel(this, "label1071"), r, 0);
  labelColor = new CColorButton(kLabelAutomatic, this);
  labelColor->setObjectName("1071");
  labelColor->SetColor(measureDefaults.Label_Color);
  grid->addWidget(labelColor, r++, 1);

  // Puts each check box on a grid row of its own across all three columns and moves the shared row
  // counter on.
  auto check = [&](const char* name, bool on) {
    auto* c = new QCheckBox(this);
    c->setObjectName(name);
    c->setChecked(on);
    grid->addWidget(c, r++, 0, 1, 3);
    return c;
  };
  // The page has no copy field for this setting or for the label colour; Apply reads both from
  // their controls.
  hideMoving = check("1067", measureDefaults.HideMoving);
  withUnit = check("1066", drawSizeUnit);
  withSpace = check("1059", drawSizeSpace);
  nameAuto = check("1559", autoName);
  grid->setRowStretch(r, 1);
  lokyra_dialog(this, "IDD_GENERAL");
}

// Both numbers go into locals first, so a refusal of the second does not leave the first half
// applied. Returning false keeps the sheet on this page, with the focus on the refused edit.
bool CGeneralPage::Apply() {
  // Data exchange first: a refused field keeps the page and applies nothing.
  uint32_t fontSize = labelFontSize, random = randomConnectionLength;
  if (!TakeUnsignedInRange(fontSizeEdit, kMinFontSize, kMaxFontSize, fontSize)) return false;
  if (!TakeUnsignedInRange(randomEdit, kMinRandom, kMaxRandom, random)) return false;
  decimals = decimalsBox->currentIndex();
  labelFontSize = fontSize;
  randomConnectionLength = random;
  drawSizeUnit = withUnit->isChecked();
  drawSizeSpace = withSpace->isChecked();
  autoName = nameAuto->isChecked();

  if (decimals != measureDefaults.Decimal) {
    // Stored before the notification, so listeners that read the setting get the new value.
    measureDefaults.Decimal = std::clamp(decimals, 0, 6);
    NotifyMeasureSettingChanged(kSettingDecimals, true);
  }
  const int32_t size = int32_t(std::clamp(labelFontSize, kMinFontSize, kMaxFontSize));
  if (size != measureDefaults.Label_FontSize) {
    measureDefaults.Label_FontSize = size;
    // The fonts are rebuilt only when the size really changed, and after it was stored.
    RecreateLabelFonts();
  }
  const uint32_t length = std::clamp(randomConnectionLength, kMinRandom, kMaxRandom);
  // The setting holds the square of the length on the page: 4 is stored as 16, and
  // RandomLengthOfSquare(16) gives 4 again when the page is next built. The range 3 to 10
  // therefore becomes 9 to 100.
  measureDefaults.POLY.Random_Connection = int32_t(length * length);
  const COLORREF color = labelColor->IsAutomatic() ? kLabelAutomatic : labelColor->Color();
  if (color != measureDefaults.Label_Color) measureDefaults.Label_Color = color;
  measureDefaults.Auto_Name = autoName;
  measureDefaults.DrawSize_Unit = drawSizeUnit;
  measureDefaults.DrawSize_Space = drawSizeSpace;
  measureDefaults.HideMoving = hideMoving->isChecked();
  // Of the settings on this page, this is the one written to the registry here, and only when a
  // store exists. The others go to measureDefaults.
  if (reg::Registry* store = MeasureStore())
    store->Set(reg::Scope::User, MeasureKeyPath(), "HideMoving", reg::Value::Dword(measureDefaults.HideMoving ? 1 : 0));
  // The label colour, size and unit display have no notification of their own here, so the layer
  // sets are repainted after each successful Apply.
  InvalidateAllLayerSets();
  return true;
}

// ---- Angle unit page ----

CAunitPage::CAunitPage(QWidget* parent) : CMeasureOptionsPage(parent) {
  setObjectName("IDD_AUNIT");
  auto* box = new QVBoxLayout(this);
  unitBox = new QComboBox(this);
  unitBox->setObjectName("1143");
  for (int unit = 0; unit < 3; ++unit) unitBox->addItem(AngleUnitEntry(unit));
  // Entries follow the unit numbers 0 to 2, so the index is the unit. Clamping keeps an
  // out-of-range unit from leaving the list without a choice.
  unitBox->setCurrentIndex(std::clamp(int(angleUnit), 0, 2));
  showAll = new QCheckBox(this);
  showAll->setObjectName("1059");
  showAll->setChecked(measureDefaults.ShowAllAngle);
  box->addWidget(CaptionLabel(this, "label1143"));
  box->addWidget(unitBox);
  box->addWidget(showAll);
  box->addStretch();
  lokyra_dialog(this, "IDD_AUNIT");
}

// There is no typed input to refuse, so this returns true in every case. Each setting is stored
// and announced only if it differs, and only the unit change asks the measurement list to redraw
// its rows.
bool CAunitPage::Apply() {
  const int unit = unitBox->currentIndex();
  const bool all = showAll->isChecked();
  if (unit >= 0 && unit != angleUnit) {
    angleUnit = unit;
    NotifyMeasureSettingChanged(kSettingAngleUnit, true);
  }
  if (all != measureDefaults.ShowAllAngle) {
    measureDefaults.ShowAllAngle = all;
    NotifyMeasureSettingChanged(kSettingShowAllAngles, false);
  }
  return true;
}
