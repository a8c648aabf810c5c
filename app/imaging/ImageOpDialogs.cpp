/*
 * Builds the modal dialogs that adjust the view's image or collect the settings of an image
 * command, and turns their control changes into previews. The slider dialogs share one base: a
 * derived constructor adds its sliders, calls Finish, and each later change passes through
 * OnSliderChanged to Preview, which starts again from the unedited image in the undo history so
 * that adjustments do not pile up. The pseudo colour dialog follows the same principle but
 * restores from a copy of its own. The choice, rotation and size dialogs leave their results in
 * public members, while the clipping dialog writes only to the stored settings. Handlers are
 * connected after the controls have been filled, so construction itself sets off no handler.
 */
#include "app/imaging/ImageOpDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/imaging/ColourAdjust.h"
#include "app/imaging/PddllGradient.h"
#include "app/imaging/ToneTables.h"
#include "app/widgets/ColorButton.h"
#include "app/widgets/NumEdit.h"
#include "app/core/PddllKey.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewEnv.h"
#include "app/core/Profile.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "sdk/pipeline/ColorMaps.h"

namespace {

// Object names are the decimal template ids, so a control made with Id(1544) is found again with
// findChild("1544").
QString Id(int id) { return QString::number(id); }

// OK ("1") and Cancel ("2") at the bottom of a dialog's layout; returns OK.
QPushButton* AddOkCancel(QDialog* dlg, QBoxLayout* box) {
  // The connections name QDialog::accept and QDialog::reject, but both are virtual, so a dialog's
  // own override runs. That is how the validation and the restores below are reached from the
  // buttons.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  box->addWidget(buttons);
  return ok;
}

// One radio button: its template id, its caption and the number stored when it is clicked.
struct Choice {
  int id;
  const char* text;
  int value;
};

// Radio buttons that store their value in `target` when clicked; the one of `checked` is checked.
void AddChoices(QDialog* dlg, QBoxLayout* box, const std::vector<Choice>& choices, int checked, int& target) {
  // The group makes the buttons exclusive whatever other buttons the dialog holds; the dialog owns
  // it.
  auto* group = new QButtonGroup(dlg);
  for (const Choice& c : choices) {
    auto* r = new QRadioButton(c.text, dlg);
    r->setObjectName(Id(c.id));
    // If no value equals `checked`, no button is checked. setChecked does not emit clicked, so
    // `target` keeps its starting value until the user picks something.
    r->setChecked(c.value == checked);
    group->addButton(r);
    // The value is copied because `choices` is usually a temporary that is gone once the
    // constructor ends. `target` is held by reference and must live as long as the dialog, which
    // holds for a member of that dialog.
    const int v = c.value;
    QObject::connect(r, &QRadioButton::clicked, dlg, [&target, v] { target = v; });
    box->addWidget(r);
  }
}

}  // namespace

// Acts on the view rather than on `slot`, so Image() has to be read again afterwards: the block
// may have been replaced.
void PreviewBinding::RestoreFromHistory() const { RunUndoCallback(view); }

// Gives null without a view, with a closed history, or when the current index lies outside the
// steps; Preview then takes its two-step path. The history step keeps ownership, so the pointer
// must not be freed or written through.
const PackedDib* PreviewBinding::Unedited() const {
  if (!view) return nullptr;
  const UndoHistory& h = FindUndoHistory(view);
  if (!h.IsOpen() || h.current < 0 || size_t(h.current) >= h.steps.size()) return nullptr;
  return h.steps[size_t(h.current)].image.get();
}

// ---- slider dialogs -------------------------------------------------------------------------

CSliderPreviewDlg::CSliderPreviewDlg(const PreviewBinding& binding, const char* templateName, const QString& caption,
                                     QWidget* parent)
    : QDialog(parent), binding_(binding), templateName_(templateName) {
  // The layout must stay a QBoxLayout: Finish and the colour dialog cast layout() to that type
  // without a check. The grid goes in first, so the buttons added by Finish end up below the
  // sliders.
  setObjectName(templateName);
  setWindowTitle(caption);
  auto* box = new QVBoxLayout(this);
  grid_ = new QGridLayout;
  box->addLayout(grid_);
}

// Adds one grid row. The row number is also the index into sliders_, texts_ and values_, which
// must grow together, and it is the index for Value(i), so the order of the calls in a derived
// constructor decides what Value(0), Value(1) and so on mean.
QSlider* CSliderPreviewDlg::AddSlider(int id, const QString& label, int textId, int low, int high, int start, int tick) {
  const int row = int(sliders_.size());
  auto* name = new QLabel(label, this);
  auto* s = new QSlider(Qt::Horizontal, this);
  s->setObjectName(Id(id));
  // The range comes before the value because QSlider limits a value to the range in force: with
  // the default 0..99, a start of -50 would become 0.
  s->setRange(low, high);
  s->setValue(start);
  s->setTickInterval(tick);
  s->setTickPosition(QSlider::TicksBelow);
  s->setPageStep(tick);
  auto* text = new QLabel(this);
  text->setObjectName(Id(textId));
  text->setMinimumWidth(40);
  grid_->addWidget(name, row, 0);
  grid_->addWidget(s, row, 1);
  grid_->addWidget(text, row, 2);
  sliders_.push_back(s);
  texts_.push_back(text);
  values_.push_back(start);
  // Needs the new entries in values_ and texts_. ValueText is virtual, and since AddSlider is
  // called from the body of the derived constructor, that class's override already applies: the
  // gamma dialog shows "1.0" for 10, not "10".
  SetValueText(row);
  // A thumb drag previews once, on its release; wheel, keys and page clicks preview at once.
  connect(s, &QSlider::valueChanged, this, [this, s, row] {
    if (!s->isSliderDown()) OnSliderChanged(row);
  });
  connect(s, &QSlider::sliderReleased, this, [this, row] { OnSliderChanged(row); });
  return s;
}

// Creates ok_, which OnSliderChanged uses without a null check, so a derived constructor must not
// leave this call out. OK stays disabled until a slider value really changes.
void CSliderPreviewDlg::Finish() {
  ok_ = AddOkCancel(this, static_cast<QBoxLayout*>(layout()));
  ok_->setEnabled(false);
  lokyra_dialog(this, templateName_);
}

QString CSliderPreviewDlg::ValueText(int i) const { return QString::number(values_[size_t(i)]); }

void CSliderPreviewDlg::SetValueText(int i) { texts_[size_t(i)]->setText(ValueText(i)); }

// Takes the other sliders' positions over first, so that the preview uses the current state of all
// of them, and only then tests slider i for a change. A drag from 0 to 30 and back to 0 therefore
// ends without a preview, and OK keeps its state.
void CSliderPreviewDlg::OnSliderChanged(int i) {
  for (size_t k = 0; k < sliders_.size(); ++k) {
    if (int(k) == i) continue;
    values_[k] = sliders_[k]->value();
  }
  const int v = sliders_[size_t(i)]->value();
  if (v == values_[size_t(i)]) return;
  values_[size_t(i)] = v;
  ok_->setEnabled(true);
  SetValueText(i);
  Preview();
}

// Tries the single pass from the unedited image first, which avoids a separate restore. If there
// is no such image or the worker declines, it restores the view and applies the worker in place.
// Both paths start from the unedited image: brightness 10 followed by 20 gives 20, not 30.
void CSliderPreviewDlg::Preview() {
  ++previews_;
  const PackedDib* unedited = binding_.Unedited();
  if (unedited && binding_.Image() && ApplyWorkerFrom(unedited)) {
    binding_.Refresh();
    return;
  }
  binding_.RestoreFromHistory();
  // A failed worker leaves the restored image in the slot. RefreshAfterFailure decides whether the
  // view is redrawn to show it.
  if (ApplyWorker() || RefreshAfterFailure()) binding_.Refresh();
}

// Reads the sliders once more and previews again, so the accepted image matches their final
// positions. Running the worker again does not double its effect, because Preview restores first.
void CSliderPreviewDlg::accept() {
  for (size_t k = 0; k < sliders_.size(); ++k) values_[k] = sliders_[k]->value();
  Preview();
  QDialog::accept();
}

// Takes back the last preview. The restore must come before the refresh, or the view would be laid
// out with the adjusted image.
void CSliderPreviewDlg::reject() {
  binding_.RestoreFromHistory();
  binding_.Refresh();
  QDialog::reject();
}

CAdjustBCDlg::CAdjustBCDlg(const PreviewBinding& binding, QWidget* parent)
    : CSliderPreviewDlg(binding, "IDD_ADJUSTBC", "Adjust Brightness/Contrast", parent) {
  AddSlider(1389, "Brightness", 1405, -150, 150, 0, 10);
  AddSlider(1223, "Contrast", 1407, -200, 200, 0, 10);
  Finish();
}

// The worker's result is not passed on. Preview refreshes either way, since this dialog keeps the
// default RefreshAfterFailure.
bool CAdjustBCDlg::ApplyWorker() {
  DibAdjustBrightnessContrast(binding_.Image(), Value(0), Value(1));
  return true;
}

// Reads from `unedited` and writes to the view's image, so no restore is needed beforehand. A
// false result sends Preview to the two-step path.
bool CAdjustBCDlg::ApplyWorkerFrom(const PackedDib* unedited) {
  return DibAdjustBrightnessContrast(binding_.Image(), Value(0), Value(1), unedited);
}

CAdjustGammaDlg::CAdjustGammaDlg(const PreviewBinding& binding, int gamma10, QWidget* parent)
    : CSliderPreviewDlg(binding, "IDD_GAMMA", "Gamma Adjustment", parent) {
  // The slider counts tenths because QSlider holds integers: 22 stands for gamma 2.2. The clamp
  // keeps the start within 0.1..3.0, so the worker is never given a gamma of 0.
  AddSlider(1217, "Gamma", 1408, 1, 30, std::clamp(gamma10, 1, 30), 1);
  Finish();
}

bool CAdjustGammaDlg::ApplyWorker() { return DibAdjustGamma(binding_.Image(), Value(0) / 10.0); }

QString CAdjustGammaDlg::ValueText(int i) const { return QString::asprintf("%.1f", Value(i) / 10.0); }

CAdjustHmsDlg::CAdjustHmsDlg(const PreviewBinding& binding, QWidget* parent)
    : CSliderPreviewDlg(binding, "IDD_HMS", "Hightlight/Midtone/Shadow", parent) {
  AddSlider(1313, "Highlight", 1414, -100, 100, 0, 10);
  AddSlider(1320, "Midtone", 1415, -100, 100, 0, 10);
  AddSlider(1339, "Shadow", 1416, -100, 100, 0, 10);
  Finish();
}

// The order of the AddSlider calls above is the argument order here: highlight, midtone, shadow.
bool CAdjustHmsDlg::ApplyWorker() { return DibAdjustHms(binding_.Image(), Value(0), Value(1), Value(2)); }

namespace {

// Slider set-up for one colour model. A range is the limit on both sides of zero, so 180 means
// -180..180. The rows are indexed by model number and must keep the order of the radio buttons.
struct ColorModelRow {
  const char* letters[3];
  int range[3];
  int tick[3];
};
// RGB, CMYK, HSI, HLS.
constexpr ColorModelRow kColorModels[4] = {
    {{"R", "G", "B"}, {100, 100, 100}, {10, 10, 10}},
    {{"C", "M", "Y"}, {100, 100, 100}, {10, 10, 10}},
    {{"H", "S", "I"}, {180, 275, 442}, {20, 20, 20}},
    {{"H", "L", "S"}, {180, 100, 100}, {20, 10, 10}},
};

}  // namespace

CAdjustColorDlg::CAdjustColorDlg(const PreviewBinding& binding, QWidget* parent)
    : CSliderPreviewDlg(binding, "IDD_COLOR", "Adjust Color", parent) {
  auto* models = new QHBoxLayout;
  auto* group = new QButtonGroup(this);
  const Choice radios[4] = {{1146, "RGB", 0}, {1026, "CMYK", 1}, {1159, "HSI", 2}, {1165, "HLS", 3}};
  for (const Choice& c : radios) {
    auto* r = new QRadioButton(c.text, this);
    r->setObjectName(Id(c.id));
    r->setChecked(c.value == 0);
    group->addButton(r);
    const int m = c.value;
    // clicked also fires for the button that is already checked, so choosing the current model
    // again resets its three sliders to zero.
    connect(r, &QRadioButton::clicked, this, [this, m] { SetModel(m); });
    models->addWidget(r);
  }
  // Inserted at position 0 to put the models above the slider grid, which the base constructor has
  // already added.
  static_cast<QBoxLayout*>(layout())->insertLayout(0, models);
  const int sliderIds[3] = {1421, 1423, 1425}, textIds[3] = {1483, 1487, 1491}, letterIds[3] = {1470, 1473, 1477};
  for (int i = 0; i < 3; ++i) {
    AddSlider(sliderIds[i], QString(), textIds[i], -100, 100, 0, 10);
    // AddSlider puts the name label in column 0 and does not return it, so it is fetched from the
    // grid. SetModel rewrites these labels later.
    letters_[i] = qobject_cast<QLabel*>(grid_->itemAtPosition(i, 0)->widget());
    letters_[i]->setObjectName(Id(letterIds[i]));
    letters_[i]->setText(kColorModels[0].letters[i]);
  }
  Finish();
}

// Switches the sliders to another model and sets them to zero without a preview. A number outside
// 0..3 is ignored, which keeps the table access in range.
void CAdjustColorDlg::SetModel(int model) {
  if (model < 0 || model > 3) return;
  model_ = model;
  const ColorModelRow& row = kColorModels[model];
  for (int i = 0; i < 3; ++i) {
    letters_[i]->setText(row.letters[i]);
    // Must agree with the slider's new position, because OnSliderChanged compares the two to
    // detect a change.
    values_[size_t(i)] = 0;
    QSlider* s = sliders_[size_t(i)];
    const QSignalBlocker block(s);
    s->setRange(-row.range[i], row.range[i]);
    s->setTickInterval(row.tick[i]);
    s->setPageStep(row.tick[i]);
    s->setValue(0);
    SetValueText(i);
  }
  // The image keeps the last preview until the next change or Cancel.
  ok_->setEnabled(false);
}

bool CAdjustColorDlg::ApplyWorker() {
  return DibAdjustColor(binding_.Image(), model_, Value(0), Value(1), Value(2));
}

// ---- choice dialogs -------------------------------------------------------------------------

CClrQuantDlg::CClrQuantDlg(int bitsIn, QWidget* parent) : QDialog(parent), bits(bitsIn == 1 || bitsIn == 8 ? bitsIn : 24) {
  setObjectName("IDD_CLRQUANT");
  setWindowTitle("Color Bits");
  auto* box = new QVBoxLayout(this);
  // `bits` serves twice: its value selects the checked button, and the member itself receives
  // later clicks. The initialiser has already reduced it to 1, 8 or 24, so one button is always
  // checked.
  AddChoices(this, box, {{1196, "24 bits", 24}, {1210, "8 bits", 8}, {1231, "1 bit", 1}}, bits, bits);
  AddOkCancel(this, box);
  lokyra_dialog(this, "IDD_CLRQUANT");
}

CColorBitsDlg::CColorBitsDlg(int bitsIn, QWidget* parent) : QDialog(parent), bits(bitsIn) {
  setObjectName("IDD_COLORBITS");
  setWindowTitle("Change Color Bits");
  auto* box = new QVBoxLayout(this);
  // The start value is not normalised here: with 4, no button is checked and `bits` stays 4 until
  // a click.
  AddChoices(this, box, {{1539, "24 Bits", 24}, {1540, "8 Bits", 8}, {1544, "1 Bit", 1}}, bits, bits);
  // Disabling does not uncheck: a start value of 1 shows this button checked but greyed out, and
  // `bits` stays 1 unless another depth is chosen.
  findChild<QRadioButton*>("1544")->setEnabled(false);
  AddOkCancel(this, box);
  lokyra_dialog(this, "IDD_COLORBITS");
}

CColorDlg::CColorDlg(int channelIn, QWidget* parent) : QDialog(parent), channel(channelIn) {
  setObjectName("IDD_COLORSELECT");
  setWindowTitle("Select Color");
  auto* box = new QVBoxLayout(this);
  AddChoices(this, box, {{1091, "Red", 1}, {1100, "Green", 2}, {1107, "Blue", 3}}, 1, channel);
  AddOkCancel(this, box);
  lokyra_dialog(this, "IDD_COLORSELECT");
}

namespace {

// Ties an edit field and its spin control to the name under which the fraction is stored.
struct ClipRow {
  int edit, spin;
  const char* setting;
};
// The order matters: rows 0 and 1 belong to Auto Level, 2 and 3 to Auto Contrast, low before high,
// matching the index 2 * g + k in the constructor.
constexpr ClipRow kClipRows[4] = {
    {1427, 1469, "low_level"}, {1472, 1475, "high_level"}, {1479, 1481, "low_contrast"}, {1485, 1489, "high_contrast"}};

}  // namespace

CAutoClippingDlg::CAutoClippingDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_AUTOSETUP");
  setWindowTitle("Auto Range");
  auto* box = new QVBoxLayout(this);
  const char* groups[2] = {"Auto Level", "Auto Contrast"};
  for (int g = 0; g < 2; ++g) {
    auto* group = new QGroupBox(groups[g], this);
    auto* grid = new QGridLayout(group);
    for (int k = 0; k < 2; ++k) {
      const int i = 2 * g + k;
      const ClipRow& row = kClipRows[i];
      auto* edit = new CNumEdit(group);
      edit->setObjectName(Id(row.edit));
      auto* spin = new CNumSpinCtrl(group);
      spin->setObjectName(Id(row.spin));
      spin->SetBuddyEdit(edit);
      edit->SetRange(0, 0.0999f);
      edit->SetStep(0.0001f);
      // Settings are whole numbers in units of 1/10000, so a stored 50 appears as 0.005.
      edit->setText(QString::number(PddllAdjustValue(row.setting) / 10000.0, 'g', 6));
      edits_[i] = edit;
      // Connected after setText because ok_ is not assigned until the loops are done; a
      // textChanged from the initial fill would use it too early.
      connect(edit, &QLineEdit::textChanged, this, [this] { ok_->setEnabled(true); });
      grid->addWidget(new QLabel(k == 0 ? "Low Clipping" : "High Clipping", group), k, 0);
      grid->addWidget(edit, k, 1);
      grid->addWidget(spin, k, 2);
    }
    box->addWidget(group);
  }
  ok_ = AddOkCancel(this, box);
  ok_->setEnabled(false);
  lokyra_dialog(this, "IDD_AUTOSETUP");
}

// Checks all four fields before storing any, so one bad entry leaves the saved settings as they
// were and the dialog open with the focus on that field.
void CAutoClippingDlg::accept() {
  uint32_t stored[4];
  for (int i = 0; i < 4; ++i) {
    double v = -1;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!ReadCNumber(edits_[i]->text(), v) || !(v >= 0 && v <= 0.0999)) {
      edits_[i]->setFocus();
      ui::MessageBox(LoText("ids_outofrange"), ui::Icon::Warning, ui::Buttons::Ok, this);
      return;
    }
    // The stored count is the fraction in 0.01 % units, its fraction discarded.
    stored[i] = uint32_t(v * 10000);
  }
  // Without a settings key, nothing is stored, yet the dialog still closes as accepted.
  if (PddllKey* key = PddllKey::Current())
    for (int i = 0; i < 4; ++i) key->SetDword("Adjust", kClipRows[i].setting, stored[i]);
  QDialog::accept();
}

// ---- rotation and size ----------------------------------------------------------------------

CRotateDlg::CRotateDlg(float angleIn, int directionIn, int qualityIn, QWidget* parent)
    : QDialog(parent), angle(angleIn), direction(directionIn), quality(std::clamp(qualityIn, 0, 1)) {
  setObjectName("IDD_ROTATE");
  setWindowTitle("Image Rotate");
  auto* box = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Degree:", this));
  edit_ = new QLineEdit(QString::number(double(angle)), this);
  edit_->setObjectName("1547");
  row->addWidget(edit_);
  box->addLayout(row);
  // The dialog opens at clockwise whatever direction was passed in, so that the member agrees with
  // the button checked on the next line.
  direction = 1;
  AddChoices(this, box, {{1171, "CW", 1}, {1176, "CCW", -1}}, 1, direction);
  // A second handler on the same buttons: AddChoices has already connected the one that stores the
  // direction. ok_ is still unset here, which is fine because clicked needs a user action.
  for (const char* id : {"1171", "1176"})
    connect(findChild<QRadioButton*>(id), &QRadioButton::clicked, this, [this] { ok_->setEnabled(true); });
  auto* combo = new QComboBox(this);
  combo->setObjectName("1051");
  combo->addItem(LoText("ids_bilinear"));
  combo->addItem(LoText("ids_bicubic"));
  // The index is used directly as the quality, so the two items must stay in the order bilinear
  // (0), bicubic (1).
  combo->setCurrentIndex(quality);
  connect(combo, &QComboBox::currentIndexChanged, this, [this](int i) { quality = i; });
  box->addWidget(combo);
  ok_ = AddOkCancel(this, box);
  ok_->setEnabled(false);
  connect(edit_, &QLineEdit::textChanged, this, [this] { ok_->setEnabled(true); });
  lokyra_dialog(this, "IDD_ROTATE");
}

void CRotateDlg::accept() {
  double v = 0;
  // Tests the value after narrowing to float, the type of `angle`: 1e39 is finite as a double but
  // becomes infinity as a float and is refused.
  if (!ReadCNumber(edit_->text(), v) || !std::isfinite(float(v))) {
    edit_->setFocus();
    ui::MessageBox(LoText("ids_enternumber"), ui::Icon::Warning, ui::Buttons::Ok, this);
    return;
  }
  angle = float(v);
  // Stored only on OK, and only the quality; angle and direction are left in the members.
  if (PddllKey* key = PddllKey::Current()) key->SetDword("Rotate", "Quality", uint32_t(quality));
  QDialog::accept();
}

CScaleDlg::CScaleDlg(bool keep, double ratioIn, int w, int h, int methodIn, QWidget* parent)
    : QDialog(parent), keepRatio(keep), ratio(ratioIn), width(w), height(h), method(std::clamp(methodIn, 0, 4)),
      imageWidth_(w), imageHeight_(h) {
  setObjectName("IDD_SCALE");
  setWindowTitle("Image Size");
  auto* box = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  widthEdit_ = new QLineEdit(this);
  widthEdit_->setObjectName("1006");
  heightEdit_ = new QLineEdit(this);
  heightEdit_->setObjectName("1545");
  for (QLineEdit* e : {widthEdit_, heightEdit_}) {
    // Five digits keep the number at 99999 or less, well within int. The validator also lets an
    // empty field through, so accept has to check again.
    e->setMaxLength(5);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
  }
  grid->addWidget(new QLabel("Width", this), 0, 0);
  grid->addWidget(widthEdit_, 0, 1);
  grid->addWidget(new QLabel("Height", this), 1, 0);
  grid->addWidget(heightEdit_, 1, 1);
  box->addLayout(grid);
  constrain_ = new QCheckBox("Constrain Proportions", this);
  constrain_->setObjectName("1546");
  box->addWidget(constrain_);
  auto* combo = new QComboBox(this);
  combo->setObjectName("1153");
  combo->addItem(QString::asprintf("%s (%s)", qUtf8Printable(LoText("ids_auto")), qUtf8Printable(LoText("ids_default"))), 0);
  const char* keys[4] = {"ids_bilinear", "ids_bicubic", "ids_interparea", "ids_interplanczos"};
  for (int i = 0; i < 4; ++i) combo->addItem(LoText(keys[i]), i + 1);
  // Each item's data equals its index (0 for automatic, then 1..4), which is why the handler below
  // can store the plain index as the method. A new item must keep the two equal.
  combo->setCurrentIndex(combo->findData(method));
  connect(combo, &QComboBox::currentIndexChanged, this, [this](int i) { method = i; });
  box->addWidget(combo);
  auto* reset = new QPushButton("Reset", this);
  reset->setObjectName("1019");
  box->addWidget(reset);
  ok_ = AddOkCancel(this, box);

  widthEdit_->setText(QString::number(unsigned(width)));
  heightEdit_->setText(QString::number(unsigned(height)));
  constrain_->setChecked(keepRatio);
  connect(widthEdit_, &QLineEdit::textChanged, this, [this] { OnWidthChanged(); });
  connect(heightEdit_, &QLineEdit::textChanged, this, [this] { OnHeightChanged(); });
  connect(constrain_, &QCheckBox::clicked, this, [this] { OnConstrain(); });
  connect(reset, &QPushButton::clicked, this, [this] { OnReset(); });
  // Set last, once both fields, the check box and ok_ exist; the change handlers return at once
  // while it is false.
  ready_ = true;
  ok_->setEnabled(false);
  lokyra_dialog(this, "IDD_SCALE");
}

// Compares with the size the dialog was opened with, so typing the original numbers back turns OK
// off again.
void CScaleDlg::UpdateOk() { ok_->setEnabled(width != imageWidth_ || height != imageHeight_); }

// Typing a width sets the height when proportions are kept. guard_ stops the setText below from
// running the height rule in turn: at ratio 0.75, a width of 401 gives height 300, and without the
// guard that would turn the typed 401 into 400.
void CScaleDlg::OnWidthChanged() {
  if (!ready_ || guard_) return;
  guard_ = true;
  bool valid = false;
  // An empty field gives 0 with `valid` false: the width becomes 0 while the height stays. OK may
  // then be enabled, but accept refuses the empty field.
  const unsigned v = widthEdit_->text().toUInt(&valid);
  width = int(v);
  if (valid && keepRatio) {
    height = int(width * ratio);
    heightEdit_->setText(QString::number(unsigned(height)));
  }
  UpdateOk();
  guard_ = false;
}

void CScaleDlg::OnHeightChanged() {
  if (!ready_ || guard_) return;
  guard_ = true;
  bool valid = false;
  const unsigned v = heightEdit_->text().toUInt(&valid);
  height = int(v);
  // The mirror of the width rule, with an extra test because it divides by the ratio.
  if (valid && keepRatio && ratio != 0) {
    width = int(height / ratio);
    widthEdit_->setText(QString::number(unsigned(width)));
  }
  UpdateOk();
  guard_ = false;
}

// Flips keepRatio instead of reading the check box. The two stay in step because the box starts
// from keepRatio and clicked comes only from a click, not from setChecked.
void CScaleDlg::OnConstrain() {
  if (!ready_) return;
  const bool was = keepRatio;
  keepRatio = !keepRatio;
  if (!was && keepRatio) {
    height = int(width * ratio);
    // Not guarded: the height rule then works the width back out (also when the text stays).
    {
      const QSignalBlocker block(heightEdit_);
      heightEdit_->setText(QString::number(unsigned(height)));
    }
    // Called directly because the signal is blocked above. At ratio 0.75, a width of 401 gives
    // height 300, and this call then sets the width to 400.
    OnHeightChanged();
  }
  // Comes after OnHeightChanged, whose UpdateOk may have disabled the button: switching the
  // constraint enables OK even if the size is unchanged.
  ok_->setEnabled(true);
}

// Puts back the opening size. The guard keeps the two setText calls from recalculating each other;
// the constraint and the method stay as chosen.
void CScaleDlg::OnReset() {
  guard_ = true;
  width = imageWidth_;
  height = imageHeight_;
  widthEdit_->setText(QString::number(unsigned(width)));
  heightEdit_->setText(QString::number(unsigned(height)));
  guard_ = false;
  ok_->setEnabled(false);
}

// Works from the texts, not from the members the handlers maintain, and accepts 1..65534. Height
// is checked first, so it gets the focus when both fields are wrong.
void CScaleDlg::accept() {
  const struct {
    QLineEdit* edit;
    int* value;
  } checks[2] = {{heightEdit_, &height}, {widthEdit_, &width}};
  for (const auto& c : checks) {
    bool valid = false;
    const unsigned v = c.edit->text().toUInt(&valid);
    if (!valid || v == 0 || v >= 65535) {
      c.edit->setFocus();
      ui::MessageBox(LoText("ids_pdinvalidheight"), ui::Icon::None, ui::Buttons::Ok, this);
      return;
    }
    *c.value = int(v);
  }
  if (PddllKey* key = PddllKey::Current()) key->SetDword("ImageScale", "Method", uint32_t(method));
  QDialog::accept();
}

// ---- pseudo colour --------------------------------------------------------------------------

namespace {

// Used when there is no profile, when an entry is absent, or when a stored number is not a 24-bit
// colour.
constexpr COLORREF kStartAuto = 0x0000FF, kEndAuto = 0x4080FF;

COLORREF ReadColor(Profile* p, const char* name, COLORREF def) {
  if (!p) return def;
  // The cast to unsigned lets one comparison catch both kinds of bad value: a stored -1 becomes
  // 0xFFFFFFFF and is rejected like any number above 0xFFFFFF.
  const uint32_t v = uint32_t(p->GetInt("PseudoColorDlg", name, int(def)));
  return v >= 0x1000000 ? def : v;
}

}  // namespace

CPseudoColorDlg::CPseudoColorDlg(const PreviewBinding& binding, size_t blockSize, QWidget* parent)
    : QDialog(parent), binding_(binding), blockSize_(blockSize) {
  setObjectName("IDD_PSEUDOCOLOR");
  setWindowTitle("Pseudo Color");
  auto* box = new QVBoxLayout(this);
  combo_ = new QComboBox(this);
  combo_->setObjectName("1143");
  // Item 0 is the custom gradient, so item k is colour map k and its entry in the id list is k -
  // 1.
  combo_->addItem(LoText("ids_custom"));
  for (int k = 1; k <= kColorMapCount; ++k) {
    const QString text = LoText(PseudoColorTextKey(k).toUtf8().constData());
    // A map without a translated text is listed under its table id, so no entry is blank.
    combo_->addItem(text.isEmpty() ? GetPseudoColorTableIds()[size_t(k - 1)] : text);
  }
  box->addWidget(combo_);
  auto* buttons = new QHBoxLayout;
  startButton_ = new CColorButton(kStartAuto, this);
  startButton_->setObjectName("1349");
  endButton_ = new CColorButton(kEndAuto, this);
  endButton_->setObjectName("1397");
  buttons->addWidget(startButton_);
  buttons->addWidget(endButton_);
  box->addLayout(buttons);
  box->addWidget(new QLabel("Color Table:", this));
  gradient_ = new CPddllGradient(this);
  gradient_->setObjectName("1333");
  gradient_->setMinimumHeight(20);
  box->addWidget(gradient_);
  AddOkCancel(this, box);
  lokyra_dialog(this, "IDD_PSEUDOCOLOR");

  Profile* profile = Env().profile;
  startButton_->SetColor(ReadColor(profile, "StartColor", kStartAuto));
  endButton_->SetColor(ReadColor(profile, "EndColor", kEndAuto));
  // The clamp keeps a stored number from selecting an item the list does not have; without a
  // profile the custom gradient is chosen.
  const int item = std::clamp(profile ? profile->GetInt("PseudoColorDlg", "Enable", 0) : 0, 0, kColorMapCount);
  startButton_->onPicked = [this] { OnColorChanged(); };
  endButton_->onPicked = [this] { OnColorChanged(); };
  gradient_->startColor = startButton_->Color();
  gradient_->endColor = endButton_->Color();
  combo_->setCurrentIndex(item);
  // Mode -1 marks the custom gradient between the two colours; other modes are map numbers.
  // OnMapChanged applies the same rule, but it is connected only further down, so the first state
  // is set by hand.
  gradient_->mode = item == 0 ? -1 : item;
  startButton_->setEnabled(item == 0);
  endButton_->setEnabled(item == 0);
  connect(combo_, &QComboBox::currentIndexChanged, this, [this](int i) { OnMapChanged(i); });

  const PackedDib* image = binding_.Image();
  // The copy has to be taken before the first preview changes the image. A size of 0, or one
  // larger than the image's block, leaves copy_ null, and then Preview and RestoreCopy do nothing.
  if (image && blockSize_ > 0 && blockSize_ <= PackedDib::BlockSize(image)) {
    copy_ = PackedDib::Allocate(blockSize_);
    if (copy_) std::memcpy(static_cast<void*>(copy_), image, blockSize_);
  }
  // No restore is needed, since the image has not been changed yet.
  Preview(false);
}

// The copy belongs to the dialog; the block in the slot does not and stays with the view.
CPseudoColorDlg::~CPseudoColorDlg() { PackedDib::Free(copy_); }

bool CPseudoColorDlg::RestoreCopy() {
  if (!copy_ || !binding_.slot) return false;
  // Allocated before the old block is freed, so the slot still holds a valid image if memory runs
  // out. On success the image has a new address, and pointers taken from Image() earlier are no
  // longer valid.
  PackedDib* fresh = PackedDib::Allocate(blockSize_);
  if (!fresh) return false;  // the previous image stays
  std::memcpy(static_cast<void*>(fresh), copy_, blockSize_);
  PackedDib::Free(*binding_.slot);
  *binding_.slot = fresh;
  return true;
}

// Colours the image from the gradient's current mode and colours. `restore` brings the original
// pixels back first, so that a new map is applied to them and not to the result of the previous
// one.
void CPseudoColorDlg::Preview(bool restore) {
  if (!copy_) return;
  if (restore && !RestoreCopy()) return;
  const unsigned bits = copy_->biBitCount;
  const bool deep = CScopeView::IsHighBitColorImage(copy_);
  // A deep image gets one entry for each possible value of a channel: 48 bits make 16 per channel
  // and 65536 entries. Other images use 256.
  const int size = deep ? 1 << (bits / 3) : 256;
  const std::vector<uint16_t> table16 = PseudoColorTable16(gradient_->mode, gradient_->startColor, gradient_->endColor,
                                                           size, size - 1);
  if (table16.empty()) return;
  lastTableSize_ = size;
  if (deep) {
    DibPseudoColor(binding_.Image(), table16.data());
  } else {
    // The pointer type selects the overload of DibPseudoColor, so the entries are narrowed to
    // bytes for images that are not deep.
    const std::vector<uint8_t> table8(table16.begin(), table16.end());
    DibPseudoColor(binding_.Image(), table8.data());
  }
  binding_.Refresh();
}

// The gradient must receive the colours before Preview, which reads them from there and not from
// the buttons.
void CPseudoColorDlg::OnColorChanged() {
  gradient_->startColor = startButton_->Color();
  gradient_->endColor = endButton_->Color();
  gradient_->update();
  Preview(true);
}

void CPseudoColorDlg::OnMapChanged(int item) {
  // A combo box reports -1 when nothing is selected; that counts as the custom gradient, like item
  // 0.
  gradient_->mode = item <= 0 ? -1 : item;
  startButton_->setEnabled(item <= 0);
  endButton_->setEnabled(item <= 0);
  gradient_->update();
  Preview(true);
}

// The image already carries the last preview, so only the choices are saved for the next time the
// dialog opens.
void CPseudoColorDlg::accept() {
  if (Profile* profile = Env().profile) {
    profile->WriteInt("PseudoColorDlg", "StartColor", int(startButton_->Color()));
    profile->WriteInt("PseudoColorDlg", "EndColor", int(endButton_->Color()));
    profile->WriteInt("PseudoColorDlg", "Enable", combo_->currentIndex());
  }
  QDialog::accept();
}

// Restores from the dialog's own copy, not from the undo history. If there is no copy, Preview has
// not touched the image either.
void CPseudoColorDlg::reject() {
  RestoreCopy();
  binding_.Refresh();
  QDialog::reject();
}
