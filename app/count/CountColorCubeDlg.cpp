/*
 * Lets the user build a class from colour boxes picked in the image. Each picked pixel becomes one
 * box, widened by the channel tolerances, that adds or removes colours; the growing list is sent
 * to the owner as a preview. Loading a preset replaces the list, colour, options and category
 * together. However the dialog ends, Finish reports to the owner once, and the code copes with
 * having no owner.
 */
#include "app/count/CountColorCubeDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/Profile.h"
#include "app/count/CountAutoDlg.h"
#include "app/count/CountOptionDlg.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace count {

namespace {

constexpr const char* kSection = "CountColorCubeDlg";
constexpr const char* kToleranceNames[3] = {"tr%1", "tg%1", "tb%1"};
constexpr const char* kToleranceEdits[3] = {"1039", "1041", "1050"};
constexpr const char* kUpDowns[3] = {"1149", "1167", "1448"};

// The bit count is part of the name, so each depth keeps its own tolerances: red is "tr24" at 24
// bits and "tr48" at 48.
QByteArray ToleranceValue(int channel, int bits) { return QString(kToleranceNames[channel]).arg(bits).toLatin1(); }

QPushButton* Plain(QWidget* parent, const char* id, const char* key) {
  auto* b = new QPushButton(LoText(key), parent);
  b->setObjectName(QString::fromLatin1(id));
  // Without this, Qt would make a focused button the default one, and Enter would press it instead
  // of OK.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

CCountColorCubeDlg::CCountColorCubeDlg(CCountAutoDlg* owner, int classIndex, const CountClass& cls)
    : QDialog(owner),
      owner_(owner),
      classIndex_(classIndex),
      category_(cls.category),
      colour_(cls.colour),
      options_(cls.options),
      boxes_(cls.params.boxes),
      presets_(kColorCubePresets, &CountColorCubeSaveToJson, &CountColorCubeSaveFromJson) {
  setObjectName(QStringLiteral("IDD_COUNT_COLORCUBE"));
  // Qt deletes the dialog once it closes, so it must be created with new and not touched by its
  // creator after that.
  setAttribute(Qt::WA_DeleteOnClose);
  Profile* profile = owner ? owner->ProfileOf() : nullptr;
  const int bits = Bits(), step = GetSampleStep(bits), max = GetSampleMax(bits);
  for (int c = 0; c < 3; ++c) {
    // The default of 10 is in 8-bit terms and grows with the step: 40 at 30 bits, 2560 at 48.
    const int stored = profile ? profile->GetInt(kSection, ToleranceValue(c, bits).constData(), 10 * step) : 10 * step;
    // A stored value may be out of range for this depth, so it is limited before use.
    tolerance_[c] = std::clamp(stored, 0, max);
  }

  auto* categoryLabel = new QLabel(LoText("IDD_COUNT_COLORCUBE.1058"), this);
  categoryLabel->setObjectName(QStringLiteral("1058"));
  category_edit_ = new QLineEdit(this);
  category_edit_->setObjectName(QStringLiteral("1057"));
  size_ = new QComboBox(this);
  size_->setObjectName(QStringLiteral("1143"));
  size_->addItems({QStringLiteral("1*1"), QStringLiteral("3*3"), QStringLiteral("5*5")});
  readout_ = new QLabel(QStringLiteral("RGB:"), this);
  readout_->setObjectName(QStringLiteral("1449"));
  add_ = new QPushButton(QIcon(QStringLiteral(":/svg/492.svg")), QString(), this);
  add_->setObjectName(QStringLiteral("1092"));
  subtract_ = new QPushButton(QIcon(QStringLiteral(":/svg/493.svg")), QString(), this);
  subtract_->setObjectName(QStringLiteral("1101"));
  for (QPushButton* b : {add_, subtract_}) {
    b->setCheckable(true);
    b->setAutoDefault(false);
  }
  auto* tolerance = new QGroupBox(LoText("IDD_COUNT_COLORCUBE.tolerance"), this);
  auto* toleranceGrid = new QGridLayout(tolerance);
  // Typing takes three digits at most; values the program sets (deep colour) show in full.
  auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
  const char* channelKeys[3] = {"IDD_COUNT_COLORCUBE.r", "IDD_COUNT_COLORCUBE.g", "IDD_COUNT_COLORCUBE.b"};
  for (int c = 0; c < 3; ++c) {
    tolerances_[c] = new QLineEdit(tolerance);
    tolerances_[c]->setObjectName(QString::fromLatin1(kToleranceEdits[c]));
    tolerances_[c]->setValidator(digits);
    auto* upDown = new QWidget(tolerance);
    upDown->setObjectName(QString::fromLatin1(kUpDowns[c]));
    auto* arrows = new QVBoxLayout(upDown);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    for (int delta : {1, -1}) {
      auto* arrow = new QToolButton(upDown);
      arrow->setObjectName(delta > 0 ? QStringLiteral("up") : QStringLiteral("down"));
      arrow->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
      arrow->setAutoRepeat(true);
      arrows->addWidget(arrow);
      QLineEdit* edit = tolerances_[c];
      // The up-down steps within 0 ... 255 whatever the bit count.
      connect(arrow, &QToolButton::clicked, this, [edit, delta] {
        // An empty field counts as 0, so the up arrow turns it into 1. setText fires textChanged,
        // and that is how the new value reaches tolerance_.
        edit->setText(QString::number(std::clamp(edit->text().toInt() + delta, 0, 255)));
      });
    }
    toleranceGrid->addWidget(new QLabel(LoText(channelKeys[c]), tolerance), c, 0);
    toleranceGrid->addWidget(tolerances_[c], c, 1);
    toleranceGrid->addWidget(upDown, c, 2);
  }
  QPushButton* options = Plain(this, "1103", "IDD_COUNT_COLORCUBE.1103");
  QPushButton* preset = MakePresetButton(this, LoText("IDD_COUNT_COLORCUBE.1542"));
  QPushButton* cancel = Plain(this, "2", "ids_cancel");
  ok_ = Plain(this, "1", "ids_ok");
  ok_->setDefault(true);

  auto* top = new QHBoxLayout;
  top->addWidget(categoryLabel);
  top->addWidget(category_edit_, 1);
  auto* pick = new QHBoxLayout;
  pick->addWidget(size_);
  pick->addWidget(add_);
  pick->addWidget(subtract_);
  pick->addWidget(readout_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(options);
  buttons->addWidget(preset);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(ok_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(pick);
  layout->addWidget(tolerance);
  layout->addLayout(buttons);

  // Initialisation.
  lokyra_dialog(this, "IDD_COUNT_COLORCUBE");
  setWindowTitle(LoText("IDD_COUNT_COLORCUBE"));
  presets_.Load(profile);
  if (owner) {
    owner->SetColourPick(false);
    owner->ShowPixelColor(nullptr);
  }
  const int average = std::clamp(profile ? profile->GetInt(kSection, "average", 1) : 1, 0, 2);
  // Set before the signal is connected, so restoring the size does not write it back to the
  // profile; the owner is therefore told directly below.
  size_->setCurrentIndex(average);
  if (owner) owner->SetSampleSize(average);
  SetPickMode(true);
  ok_->setEnabled(false);

  // Editing the category alone does not enable OK: a class needs at least one box.
  connect(category_edit_, &QLineEdit::textChanged, this, [this] { ok_->setEnabled(!boxes_.empty()); });
  for (int c = 0; c < 3; ++c)
    connect(tolerances_[c], &QLineEdit::textChanged, this, [this, c] { OnToleranceChanged(c); });
  connect(size_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (Profile* p = owner_ ? owner_->ProfileOf() : nullptr) p->WriteInt(kSection, "average", i);
    if (owner_) owner_->SetSampleSize(i);
  });
  // The buttons are checkable, so a click on the active one would uncheck it; SetPickMode sets
  // both again and keeps exactly one checked.
  connect(add_, &QPushButton::clicked, this, [this] { SetPickMode(true); });
  connect(subtract_, &QPushButton::clicked, this, [this] { SetPickMode(false); });
  connect(options, &QPushButton::clicked, this, [this] { OnOptions(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  QMenu* menu = preset->menu();
  const auto fill = [this, menu] {
    // Only presets of the image's bit count are offered; they keep their list positions.
    std::vector<bool> shown;
    for (const CountColorCubeSave& p : presets_.records) shown.push_back(p.bits == Bits());
    FillPresetMenu(menu, PresetMenuItems(presets_.Names(), shown));
    lokyra_menu(menu);
  };
  // Refilled at each opening, since presets may have been saved or managed since the last one.
  connect(menu, &QMenu::aboutToShow, this, fill);
  connect(menu, &QMenu::triggered, this, [this](QAction* a) { OnPresetMenu(a->data().toInt()); });
  fill();
  UpdatePreview();
  // Set last: the setText calls in UpdatePreview above also reach OnToleranceChanged, which
  // ignores them until this is true.
  initDone_ = true;
}

// Covers deletion without accept or reject, for example by the parent; after either of those
// Finish has already reported and returns at once.
CCountColorCubeDlg::~CCountColorCubeDlg() { Finish(false); }

int CCountColorCubeDlg::Bits() const { return owner_ ? owner_->Bits() : 24; }

// Only the boxes describe this method, so the single range keeps its zeros. The boxes are copied,
// and the result stays valid after the dialog is gone.
CountMethodParams CCountColorCubeDlg::GetMethodParams() const {
  CountMethodParams p;
  p.enable = 1;
  p.method = kMethodColorCube;
  p.boxes = boxes_;
  return p;
}

void CCountColorCubeDlg::SetPickMode(bool add) {
  add_->setChecked(add);
  subtract_->setChecked(!add);
  if (owner_) owner_->SetColourPick(true);
}

// Writes the members into the controls, so a category typed but not yet accepted is replaced by
// category_. Call it after changing the members, not to read the fields.
void CCountColorCubeDlg::UpdatePreview() {
  for (int c = 0; c < 3; ++c) tolerances_[c]->setText(QString::number(tolerance_[c]));
  category_edit_->setText(QString::fromStdU16String(category_));
  ok_->setEnabled(!boxes_.empty());
  Render();
}

void CCountColorCubeDlg::Render() {
  if (!owner_) return;
  // This local class must live until RenderPreview returns, because params points into its boxes.
  CountClass cls;
  cls.params = GetMethodParams();
  const SegmClassParams params = CountClassToRenderParams(cls);
  const SegmClassOptions options = CountClassToRenderOptions(colour_, options_, GetSampleStep(Bits()));
  owner_->RenderPreview({kMethodColorCube, int(cls.params.boxes.size()), &params, &options});
}

void CCountColorCubeDlg::PickColorAt(int red, int green, int blue) {
  const int m = GetSampleMax(Bits());
  const auto clamp = [m](int v) { return std::clamp(v, 0, m); };
  // Limiting keeps the box inside the sample range. At 24 bits with tolerance 10, red 250 gives
  // 240 to 255 and red 4 gives 0 to 14.
  CountColorBox box;
  box.invert = add_->isChecked() ? 0 : 1;
  box.range.rmin = clamp(red - tolerance_[0]), box.range.rmax = clamp(red + tolerance_[0]);
  box.range.gmin = clamp(green - tolerance_[1]), box.range.gmax = clamp(green + tolerance_[1]);
  box.range.bmin = clamp(blue - tolerance_[2]), box.range.bmax = clamp(blue + tolerance_[2]);
  // Boxes are appended in the order picked, and each keeps the tolerances of its moment; changing
  // a tolerance later affects new picks only.
  boxes_.push_back(box);
  Render();
  ok_->setEnabled(true);
}

void CCountColorCubeDlg::ShowPixelColor(const int* rgb) {
  readout_->setText(rgb && rgb[0] >= 0 ? QStringLiteral("RGB: %1, %2, %3").arg(rgb[0]).arg(rgb[1]).arg(rgb[2])
                                       : QStringLiteral("RGB:"));
}

void CCountColorCubeDlg::OnToleranceChanged(int channel) {
  if (!initDone_) return;
  bool ok = false;
  const QString text = tolerances_[channel]->text();
  const uint value = text.toUInt(&ok, 10);
  // Digits only: no sign, no blanks.
  const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
  // A rejected text, an empty one included, leaves tolerance_ at its last good value, which later
  // picks and accept go on using. The upper bound keeps the cast to int from overflowing.
  if (!ok || !digits || value > uint(INT32_MAX)) {
    tolerances_[channel]->setFocus();
    ui::MessageBox(LoText("ids_inputv"), ui::Icon::Error, ui::Buttons::Ok, this);
    return;
  }
  tolerance_[channel] = int(value);
}

void CCountColorCubeDlg::OnOptions() {
  CCountOptionDlg dlg(colour_, options_, owner_ ? owner_->ProfileOf() : nullptr, owner_, this);
  // After Cancel neither member is assigned; after OK the colour and options are taken together.
  if (RunModalWith(owner_, &dlg) != QDialog::Accepted) return;
  colour_ = dlg.ClassColour();
  options_ = dlg.Options();
  ok_->setEnabled(!boxes_.empty());
}

void CCountColorCubeDlg::SaveAsPreset() {
  // OnPresetMenu accepts only kMaxPresets command numbers, so a record beyond that could not be
  // chosen from the menu.
  if (presets_.Size() >= kMaxPresets) return;
  const std::u16string category = TrimBlanks(category_edit_->text().toStdU16String());
  std::u16string name;
  if (!AskPresetName(this, owner_, presets_, QString::fromStdU16String(category), name)) return;
  // The bit count is saved because box limits are in sample units of this depth; the menu uses it
  // to hide presets of other depths. The tolerances are not part of a preset.
  presets_.records.push_back({name, category, Bits(), colour_, options_, boxes_});
  presets_.Store(owner_ ? owner_->ProfileOf() : nullptr);
}

void CCountColorCubeDlg::OnPresetMenu(int command) {
  if (command == kPresetSaveCommand) {
    SaveAsPreset();
  } else if (command == kPresetManageCommand) {
    ManagePresets(this, owner_, owner_ ? owner_->ProfileOf() : nullptr, presets_);
  } else if (command >= kPresetFirstCommand && command < kPresetFirstCommand + int(kMaxPresets) &&
             size_t(command - kPresetFirstCommand) < presets_.Size()) {
    // The command's offset is the index into the full list: kPresetFirstCommand + 2 means
    // records[2], even if earlier presets are hidden. Renumbering only the visible ones would load
    // the wrong record.
    const CountColorCubeSave& p = presets_.records[size_t(command - kPresetFirstCommand)];
    category_ = p.category;
    colour_ = p.color;
    boxes_ = p.vec;
    options_ = p.extra;
    UpdatePreview();
  }
}

void CCountColorCubeDlg::accept() {
  if (Profile* profile = owner_ ? owner_->ProfileOf() : nullptr) {
    const int bits = Bits();
    for (int c = 0; c < 3; ++c) profile->WriteInt(kSection, ToleranceValue(c, bits).constData(), tolerance_[c]);
    profile->WriteInt(kSection, "zcolor", int(colour_));
  }
  // Must come before Finish, which hands this dialog to the owner as accepted; the typed text is
  // not in category_ until here.
  category_ = TrimBlanks(category_edit_->text().toStdU16String());
  Finish(true);
  QDialog::accept();
}

// QDialog also sends Escape and closing the window here, so those count as a cancel.
void CCountColorCubeDlg::reject() {
  Finish(false);
  QDialog::reject();
}

void CCountColorCubeDlg::Abandon() {
  // Reports first, so the reject that close() can trigger finds the report already made.
  Finish(false);
  close();
}

void CCountColorCubeDlg::Finish(bool accepted) {
  if (reported_) return;
  // Set before calling the owner, so that if the callback closes this dialog, the nested Finish
  // returns instead of reporting twice.
  reported_ = true;
  if (!owner_) return;
  // Pick mode and the colour readout belong to the open dialog, so both are reset before the owner
  // handles the result.
  owner_->SetColourPick(false);
  owner_->ShowPixelColor(nullptr);
  owner_->OnColorCubeDialogClosed(this, accepted);
}

}  // namespace count
