/*
 * Lets the user pick a colour from a grid, an automatic entry or the full colour dialog.
 * CColorButton fills a Setup and opens a popup around a CMFCColorBarEx; all three ways of picking
 * end in Choose, which reports the colour and then closes the bar's window. The report goes to the
 * owner of an attached bar, otherwise to onChosen, where the button stores the colour before it
 * tells its listeners.
 */
#include "app/widgets/ColorButton.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/Dpi.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// The key of the program's text for one of the colour dialog's own texts (ampersands removed).
const char* LabelKey(const QString& text) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"Hue:", "ids_colorhue"},     {"Sat:", "ids_colorsaturation"}, {"Val:", "ids_colorluminence"},
      {"Red:", "ids_colorred"},     {"Green:", "ids_colorgreen"},    {"Blue:", "ids_colorblue"},
      {"Basic colors", "ids_colorcolorscolon"}, {"Custom colors", "ids_custom"},
      {"Add to Custom Colors", "ids_new"},      {"Pick Screen Color", "ids_colorselect"},
  };
  // The table holds Qt's English texts and the whole text must match: "&Red:" becomes "Red:" and
  // finds its key, while a label in another language finds none and stays as it is.
  QString plain = text;
  plain.remove('&');
  for (const auto& [label, key] : kLabels)
    if (plain == label) return key;
  return nullptr;
}

// Replaces a text by the program's text of that key unless that is empty.
template <class W>
void Localise(W* w, const char* key) {
  const QString t = LoText(key);
  if (!t.isEmpty()) w->setText(t);
}

bool EnglishInForce() {
  const LokyraLanguage* cur = lokyra_current();
  // No current language, or one without a code, counts as English, and the dialog then keeps Qt's
  // own texts.
  return !cur || !cur->code || QString::fromUtf16(cur->code) == "en";
}

QIcon Swatch(COLORREF c, int side) {
  QPixmap p(side, side);
  p.fill(FromColorRef(c));
  return QIcon(p);
}

}  // namespace

const std::vector<COLORREF>& DefaultBarColors() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<COLORREF> colors = [] {
    // Rows of 10: greys, strong hues, light tints, dark shades.
    const QColor hues[] = {Qt::red, QColor(255, 128, 0), Qt::yellow, QColor(128, 255, 0), Qt::green,
                           Qt::cyan, QColor(0, 128, 255), Qt::blue, QColor(128, 0, 255), Qt::magenta};
    std::vector<COLORREF> v;
    // From white to black: i = 0 gives 255, i = 1 gives 255 - 28 = 227, i = 9 gives 0.
    for (int i = 0; i < 10; ++i) v.push_back(ToColorRef(QColor::fromHsv(0, 0, 255 - i * 255 / 9)));
    for (const QColor& h : hues) v.push_back(ToColorRef(h));
    // The hues already have full brightness, so lighter() takes the excess out of the saturation,
    // which makes tints. darker(200) below halves the brightness.
    for (const QColor& h : hues) v.push_back(ToColorRef(h.lighter(160)));
    for (const QColor& h : hues) v.push_back(ToColorRef(h.darker(200)));
    return v;
  }();
  return colors;
}

CMFCColorDialogEx::CMFCColorDialogEx(COLORREF initial, QWidget* parent) : QColorDialog(FromColorRef(initial), parent) {
  // Qt's own dialog is needed here: the searches below find labels and buttons only when they are
  // child widgets, which a native dialog does not offer.
  setOption(QColorDialog::DontUseNativeDialog);
  setObjectName("CMFCColorDialogEx");
  if (layoutDirection() != Qt::RightToLeft && parent && parent->window()->layoutDirection() == Qt::RightToLeft)
    setLayoutDirection(Qt::RightToLeft);
  // The reading direction is set before this return, so it follows the parent's window in English
  // too.
  if (EnglishInForce()) return;
  if (const QString t = LoText("ids_color"); !t.isEmpty()) setWindowTitle(t);
  if (auto* box = findChild<QDialogButtonBox*>()) {
    if (auto* ok = box->button(QDialogButtonBox::Ok)) Localise(ok, "ids_ok");
    if (auto* cancel = box->button(QDialogButtonBox::Cancel)) Localise(cancel, "ids_cancel");
  }
  for (QLabel* l : findChildren<QLabel*>())
    if (const char* key = LabelKey(l->text())) Localise(l, key);
  for (QPushButton* b : findChildren<QPushButton*>())
    if (const char* key = LabelKey(b->text())) Localise(b, key);
}

CMFCColorBarEx::CMFCColorBarEx(const Setup& setup, QWidget* parent) : QWidget(parent), setup_(setup) {
  setObjectName("CMFCColorBarEx");
  setFocusPolicy(Qt::StrongFocus);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(2, 2, 2, 2);
  const int side = ScaleDpi(16);
  if (!setup_.automaticText.isEmpty()) {
    auto* automatic = new QToolButton(this);
    automatic->setObjectName("automatic");
    automatic->setText(setup_.automaticText);
    automatic->setIcon(Swatch(setup_.automatic, side));
    automatic->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    automatic->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(automatic, &QToolButton::clicked, this, [this] { Choose(setup_.automatic); });
    box->addWidget(automatic);
  }
  auto* grid = new QGridLayout;
  grid->setSpacing(1);
  // At least one column, since the cell positions divide by it. With 10 columns, index 23 lands in
  // row 2, column 3.
  const int columns = std::max(1, setup_.columns);
  for (size_t i = 0; i < setup_.colors.size(); ++i) {
    auto* cell = new QToolButton(this);
    cell->setObjectName(QString("color%1").arg(i));
    cell->setIcon(Swatch(setup_.colors[i], side));
    cell->setIconSize(QSize(side, side));
    cell->setAutoRaise(true);
    cell->setCheckable(true);
    cell->setChecked(setup_.colors[i] == setup_.current);
    // Captured by value, because the click comes long after this loop has ended.
    const COLORREF c = setup_.colors[i];
    connect(cell, &QToolButton::clicked, this, [this, c] { Choose(c); });
    grid->addWidget(cell, int(i) / columns, int(i) % columns);
  }
  box->addLayout(grid);
  if (!setup_.otherText.isEmpty()) {
    auto* other = new QToolButton(this);
    other->setObjectName("other");
    other->setText(setup_.otherText);
    other->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(other, &QToolButton::clicked, this, [this] {
      // After Cancel no Choose runs: nothing is reported and the bar is not closed from here.
      COLORREF chosen = 0;
      if (OpenColorDialog(setup_.current, chosen)) Choose(chosen);
    });
    box->addWidget(other);
  }
}

CMFCColorBarEx::~CMFCColorBarEx() {
  // The owner is a plain pointer used up to this point, so it must outlive the bar. A torn-off bar
  // ends without telling it.
  if (owner && !tornOff) owner->OnBarDestroyed();
}

void CMFCColorBarEx::Choose(COLORREF color) {
  // A torn-off bar skips its owner and falls back to onChosen, if that is set.
  if (owner && !tornOff) owner->OnColorChosen(color);
  else if (onChosen) onChosen(color);
  // Closes the popup that holds the bar, or the bar itself when it is a window of its own.
  window()->close();
}

bool CMFCColorBarEx::OpenColorDialog(COLORREF initial, COLORREF& chosen) {
  // The two owner calls bracket the modal dialog and come in a pair after OK and Cancel alike.
  // They are made for a torn-off bar as well. `chosen` is written only after OK.
  if (owner) owner->OnColorDialog(true);
  CMFCColorDialogEx dlg(initial, this);
  const bool ok = dlg.exec() == QDialog::Accepted;
  if (ok) chosen = ToColorRef(dlg.selectedColor());
  if (owner) owner->OnColorDialog(false);
  return ok;
}

void CMFCColorBarEx::keyPressEvent(QKeyEvent* e) {
  // Esc leaves without a colour.
  if (e->key() == Qt::Key_Escape) {
    window()->close();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

CMFCColorPopupMenuEx::CMFCColorPopupMenuEx(const CMFCColorBarEx::Setup& setup, QWidget* owner)
    : QFrame(owner, Qt::Popup) {
  setObjectName("CMFCColorPopupMenuEx");
  // The popup deletes itself once closed, which is why the button holds it by QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(1, 1, 1, 1);
  bar_ = new CMFCColorBarEx(setup, this);
  box->addWidget(bar_);
}

CColorButton::CColorButton(COLORREF automatic, QWidget* parent)
    : QToolButton(parent), automatic_(automatic), color_(automatic) {
  setObjectName("CColorButton");
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  SetColor(automatic);
  connect(this, &QToolButton::clicked, this, [this] { OnShowColorPopup(); });
}

// Updates the stored colour and the swatch without running any callback, so setting a colour from
// code does not count as a user's choice.
void CColorButton::SetColor(COLORREF color) {
  color_ = color;
  const int side = ScaleDpi(16);
  setIconSize(QSize(3 * side, side));
  QPixmap p(3 * side, side);
  p.fill(FromColorRef(color));
  setIcon(QIcon(p));
}

void CColorButton::OnShowColorPopup() {
  if (popup_) {
    popup_->close();
    // close() only schedules the deletion, so the pointer is cleared by hand; otherwise a click
    // before the deletion would close the old popup again and not open a new one.
    popup_ = nullptr;
    return;
  }
  CMFCColorBarEx::Setup s;
  s.colors = colors.empty() ? DefaultBarColors() : colors;
  s.columns = 10;
  // If the program has no text for this key, the bar leaves the automatic entry out; the same
  // holds for otherText.
  s.automaticText = LoText("ids_default");
  s.automatic = automatic_;
  s.otherText = LoText("ids_colorbuttonother");
  s.current = color_;
  popup_ = new CMFCColorPopupMenuEx(s, this);
  // Capturing `this` works because the popup is a child of the button and cannot outlive it.
  // SetColor comes first, so both listeners already read the new value from Color().
  popup_->Bar()->onChosen = [this](COLORREF c) {
    SetColor(c);
    if (onColorChosen) onColorChosen(c);
    if (onPicked) onPicked();
  };
  popup_->move(mapToGlobal(rect().bottomLeft()));
  popup_->show();
  // Gives the bar the keyboard, so that Esc reaches its keyPressEvent.
  popup_->Bar()->setFocus();
}
