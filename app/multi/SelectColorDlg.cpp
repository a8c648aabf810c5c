/*
 * Lets the user pick a colour from a hue slider, seven preset buttons or a list of dyes, next to
 * the colour in use before. Each of these controls writes the chosen colour, records itself as the
 * source of the choice and calls UpdateView, which brings the other controls into line. The
 * derived dialog adds a background check box that locks the colour controls while ticked.
 * SelectDyeColor wraps the plain dialog in one call. Colours are integers with red in the lowest
 * byte.
 */
#include "app/multi/SelectColorDlg.h"

#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/multi/DyeTable.h"
#include "app/multi/HslColor.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// Red is the low byte, then green, then blue: 0x00FFFF is yellow and 0xFF0000 is blue.
QColor SwatchQColor(uint32_t c) { return QColor(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF)); }

// Dye names in the list's order: case-insensitive, as the system collates them.
void SortDyesByName(std::vector<DyeRecord>& dyes) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // The sort is stable, so dyes whose names differ only in case keep their table order.
  std::stable_sort(dyes.begin(), dyes.end(),
                   [&](const DyeRecord& a, const DyeRecord& b) { return collator.compare(a.name, b.name) < 0; });
}

}  // namespace

// ---- swatch button and hue bar -----------------------------------------------------------------

CExtraColorButton::CExtraColorButton(QWidget* parent) : QPushButton(parent) { setMinimumSize(24, 20); }

void CExtraColorButton::SetColor(uint32_t colour) {
  // The top byte is dropped, leaving the 24 colour bits.
  colour_ = colour & 0xFFFFFF;
  update();
}

void CExtraColorButton::SetMarked(bool marked) {
  marked_ = marked;
  update();
}

// The style draws the button's bevel, then the face is filled 3 pixels inside it. A marked button
// shows the highlight colour in place of its own.
void CExtraColorButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionButton o;
  o.initFrom(this);
  if (isDown()) o.state |= QStyle::State_Sunken;
  if (marked_) o.state |= QStyle::State_On;
  style()->drawControl(QStyle::CE_PushButtonBevel, &o, &p, this);
  p.fillRect(rect().adjusted(3, 3, -3, -3), marked_ ? palette().color(QPalette::Highlight) : SwatchQColor(colour_));
}

CGradient::CGradient(uint32_t base, QWidget* parent) : QWidget(parent) {
  const HueTable t = MakeHueTable(base);
  table_.assign(t.begin(), t.end());
  setMinimumHeight(12);
}

// Positions outside the table take its nearest end: -1 reads entry 0 and 360 reads entry 359.
uint32_t CGradient::ColourAt(int position) const { return table_[size_t(std::clamp(position, 0, 359))]; }

void CGradient::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = std::max(1, width());
  for (int x = 0; x < w; ++x) {
    // Spreads the 360 hues over the width: at 720 pixels each hue fills two columns, at 180 every
    // second hue is skipped.
    p.setPen(SwatchQColor(table_[size_t(std::min(359, x * 360 / w))]));
    p.drawLine(x, 0, x, height() - 1);
  }
}

// Three digits for each byte after its label, so 0x00FFFF gives 255, 255, 000.
QString ColourBytesText(uint32_t c) {
  return QString::asprintf("%s: %03d, %s: %03d, %s: %03d", qUtf8Printable(LoText("ids_red")), int(c & 0xFF),
                           qUtf8Printable(LoText("ids_green")), int(c >> 8 & 0xFF), qUtf8Printable(LoText("ids_blue")),
                           int(c >> 16 & 0xFF));
}

// ---- select colour dialog -----------------------------------------------------------------------

const CDialogSelectColor::ButtonColour CDialogSelectColor::kButtons[7] = {
    {1174, 0x0000FF, 0x0300FF}, {1642, 0x00FF00, 0x00FF00}, {1276, 0xFF0000, 0xFF0000}, {1189, 0x00FFFF, 0x00FFFF},
    {1194, 0xFFFF00, 0xFFFF00}, {1199, 0xFF00FF, 0xEF00FF}, {1204, 0xFFFFFF, 0xFFFFFF},
};

// The dye list is filled and a matching dye looked up before the closing UpdateView, which needs
// both to set the controls.
CDialogSelectColor::CDialogSelectColor(uint32_t colour, const QString& name, QWidget* parent)
    : QDialog(parent), chosen(colour & 0xFFFFFF), current(colour & 0xFFFFFF), dyeName(name) {
  setObjectName(QStringLiteral("IDD_DIALOG_SELECT_COLOR"));
  setWindowTitle(LoText("IDD_DIALOG_SELECT_COLOR"));
  auto* layout = new QVBoxLayout(this);

  gradient_ = new CGradient(0x0000FF, this);
  gradient_->setObjectName(QStringLiteral("1117"));
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QStringLiteral("1263"));
  slider_->setRange(0, 359);
  layout->addWidget(gradient_);
  layout->addWidget(slider_);

  auto* grid = new QGridLayout;
  auto swatchRow = [&](int row, const char* key, int swatchId, int textId, CExtraColorButton*& swatch, QLineEdit*& text) {
    grid->addWidget(new QLabel(LoText(key), this), row, 0);
    swatch = new CExtraColorButton(this);
    swatch->setObjectName(QString::number(swatchId));
    swatch->setEnabled(false);
    text = new QLineEdit(this);
    text->setObjectName(QString::number(textId));
    text->setReadOnly(true);
    grid->addWidget(swatch, row, 1);
    grid->addWidget(text, row, 2);
  };
  swatchRow(0, "IDD_DIALOG_SELECT_COLOR.selected", 1212, 1268, selectedSwatch_, selectedText_);
  swatchRow(1, "IDD_DIALOG_SELECT_COLOR.current", 1219, 1271, currentSwatch_, currentText_);
  layout->addLayout(grid);

  auto* row = new QHBoxLayout;
  // The colour a button shows and the one it selects are separate fields, and they differ in two
  // rows of the table; the click handler uses the selected one.
  for (const ButtonColour& b : kButtons) {
    auto* button = new CExtraColorButton(this);
    button->setObjectName(QString::number(b.id));
    button->SetColor(b.drawn);
    const uint32_t selects = b.selects;
    connect(button, &QPushButton::clicked, this, [this, selects] {
      chosen = selects;
      choiceSource = kButton;
      UpdateView();
    });
    // Kept so that CDialogAddImage can enable and disable the buttons together.
    buttons_.push_back(button);
    row->addWidget(button);
  }
  layout->addLayout(row);

  auto* dyeRow = new QHBoxLayout;
  dyeSwatch_ = new CExtraColorButton(this);
  dyeSwatch_->setObjectName(QStringLiteral("1082"));
  dyeSwatch_->setEnabled(false);
  dyes_ = new QComboBox(this);
  dyes_->setObjectName(QStringLiteral("1280"));
  dyeRow->addWidget(new QLabel(LoText("ids_dye"), this));
  dyeRow->addWidget(dyes_, 1);
  dyeRow->addWidget(dyeSwatch_);
  layout->addLayout(dyeRow);

  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(box);

  // The dye table without the wavelength check; the list is sorted by name.
  DyeTable table;
  ReadDyeTable(table, DyeRangeCheck::kNone);
  SortDyesByName(table.dyes);
  // Each entry carries its colour, so dyeIndex is a position in this sorted list and not in the
  // dye table's original order.
  for (const DyeRecord& d : table.dyes) dyes_->addItem(d.name, QVariant::fromValue(uint(d.colour)));
  if (!dyeName.isEmpty())
    for (int i = 0; i < dyes_->count(); ++i)
      if (dyes_->itemText(i) == dyeName && dyes_->itemData(i).toUInt() == current) {
        // Both name and colour must match. Marking the dye as the source makes UpdateView keep
        // this entry, where a search by colour alone could stop at an earlier dye of the same
        // colour.
        choiceSource = kDye;
        dyeIndex = i;
        break;
      }

  // valueChanged also fires when code moves the slider, which is why UpdateView blocks it.
  connect(slider_, &QSlider::valueChanged, this, [this](int position) {
    huePosition = position;
    chosen = gradient_->ColourAt(position);
    choiceSource = kHue;
    UpdateView();
  });
  // activated fires only for a user's pick, even of the entry already shown, so a dye can be
  // chosen again after the slider has moved.
  connect(dyes_, &QComboBox::activated, this, [this](int i) {
    dyeIndex = i;
    chosen = dyes_->itemData(i).toUInt();
    choiceSource = kDye;
    UpdateView();
  });
  UpdateView();
}

void CDialogSelectColor::UpdateView() {
  // Unless a dye was picked, the first one with exactly the chosen colour is shown; -1 means that
  // none has it.
  if (choiceSource != kDye) {
    dyeIndex = -1;
    for (int i = 0; i < dyes_->count(); ++i)
      if (dyes_->itemData(i).toUInt() == chosen) {
        dyeIndex = i;
        break;
      }
  }
  // A position set by the slider is kept as it is; looking up the nearest hue again could shift
  // the handle while it is dragged.
  if (choiceSource != kHue) huePosition = NearestHue(chosen);
  // Without the blocker, choosing white by button would move the slider, and its handler would
  // replace white with a hue from the table. Both blockers last until the function returns.
  const QSignalBlocker holdSlider(slider_), holdDyes(dyes_);
  slider_->setValue(huePosition);
  dyes_->setCurrentIndex(dyeIndex);
  // Light grey stands for no matching dye.
  dyeSwatch_->SetColor(dyeIndex >= 0 ? dyes_->itemData(dyeIndex).toUInt() : 0xC0C0C0);
  selectedSwatch_->SetColor(chosen);
  selectedText_->setText(ColourBytesText(chosen));
  currentSwatch_->SetColor(current);
  currentText_->setText(ColourBytesText(current));
}

// The name comes from the list, whatever the source of the choice: a preset or hue that equals a
// dye's colour returns that dye's name, others an empty one. On cancel dyeName keeps its initial
// value.
void CDialogSelectColor::accept() {
  dyeIndex = dyes_->currentIndex();
  dyeName = dyeIndex >= 0 ? dyes_->itemText(dyeIndex) : QString();
  QDialog::accept();
}

CDialogAddImage::CDialogAddImage(uint32_t colour, const QString& name, bool allowed, bool checked, QWidget* parent)
    : CDialogSelectColor(colour, name, parent), backgroundAllowed(allowed), background(checked) {
  box_ = new QCheckBox(LoText("ids_background"), this);
  box_->setObjectName(QStringLiteral("1059"));
  box_->setChecked(background);
  box_->setEnabled(backgroundAllowed);
  // Goes just above the OK and Cancel buttons, which the base constructor adds last: with six
  // items in the layout the box is inserted at index 5. The cast relies on the base using a
  // QVBoxLayout.
  static_cast<QVBoxLayout*>(layout())->insertWidget(layout()->count() - 1, box_);
  connect(box_, &QCheckBox::clicked, this, [this](bool on) {
    background = on;
    ApplyBox();
  });
  // clicked does not fire for setChecked, so the initial state has to be applied here.
  ApplyBox();
}

// Only the controls are locked; the chosen colour is kept for when the box is cleared.
void CDialogAddImage::ApplyBox() {
  for (CExtraColorButton* b : buttons_) b->setEnabled(!background);
  slider_->setEnabled(!background);
  dyes_->setEnabled(!background);
}

// Returns -1 on cancel, which no 24-bit colour can equal, as white is 16777215. The name pointer
// may be null; otherwise it supplies the dye to preselect and is overwritten only on OK.
int32_t SelectDyeColor(QWidget* parent, uint32_t colour, QString* dyeName) {
  CDialogSelectColor dlg(colour, dyeName ? *dyeName : QString(), parent);
  if (dlg.exec() != QDialog::Accepted) return -1;
  if (dyeName) *dyeName = dlg.dyeName;
  return int32_t(dlg.chosen);
}
