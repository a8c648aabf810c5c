/*
 * Edits a working copy of one class's colours and its area and perimeter limits. FillControls
 * carries the copy into the controls and Validate carries the controls back, parsing the limits on
 * the way. OK and saving a preset both go through Validate first, while choosing a preset
 * overwrites the copy and refills the controls. Since a chosen preset changes the copy at once,
 * the caller should read the colour and options only after the dialog was accepted.
 */
#include "app/count/CountOptionDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/widgets/ColorButton.h"
#include "app/core/LengthUnits.h"
#include "app/core/Profile.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace count {

namespace {

// Colours are 0x00BBGGRR, so these are red for the class and green for the label, the same values
// a new class starts with.
constexpr COLORREF kClassAutomatic = 0x0000FF, kLabelAutomatic = 0x00FF00;

QLineEdit* LimitEdit(QWidget* parent, const char* id) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(id));
  return e;
}

// Takes the first entry of the unit table, or the built-in name's text when that entry is empty.
QString PixelUnitName() {
  const QString name = LengthUnitText(lengthUnits[0].name, std::size(lengthUnits[0].name));
  return name.isEmpty() ? LoText(BuiltinUnitNameKey(0)) : name;
}

}  // namespace

CCountOptionDlg::CCountOptionDlg(uint32_t classColour, const CountOptions& options, Profile* profile,
                                 ModalRunner* runner, QWidget* parent)
    : QDialog(parent),
      colour_(classColour),
      options_(options),
      profile_(profile),
      runner_(runner),
      presets_(kOptionsPresets, &CountOptionsSaveToJson, &CountOptionsSaveFromJson) {
  setObjectName(QStringLiteral("IDD_COUNT_OPTION"));
  classColour_ = new CColorButton(kClassAutomatic, this);
  classColour_->setObjectName(QStringLiteral("1082"));
  labelColour_ = new CColorButton(kLabelAutomatic, this);
  labelColour_->setObjectName(QStringLiteral("1078"));
  area_ = new QCheckBox(this);
  area_->setObjectName(QStringLiteral("1066"));
  minArea_ = LimitEdit(this, "1039");
  maxArea_ = LimitEdit(this, "1041");
  perimeter_ = new QCheckBox(this);
  perimeter_->setObjectName(QStringLiteral("1076"));
  minPerimeter_ = LimitEdit(this, "1044");
  maxPerimeter_ = LimitEdit(this, "1048");
  QPushButton* preset = MakePresetButton(this, LoText("IDD_COUNT_OPTION.1542"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName(QStringLiteral("1"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* grid = new QGridLayout;
  auto label = [this](const char* key) { return new QLabel(LoText(key), this); };
  grid->addWidget(label("IDD_COUNT_OPTION.color"), 0, 0);
  grid->addWidget(classColour_, 0, 1);
  grid->addWidget(label("IDD_COUNT_OPTION.labelcolor"), 0, 2);
  grid->addWidget(labelColour_, 0, 3);
  grid->addWidget(area_, 1, 0, 1, 4);
  grid->addWidget(label("IDD_COUNT_OPTION.minimum"), 2, 0);
  grid->addWidget(minArea_, 2, 1);
  grid->addWidget(label("IDD_COUNT_OPTION.maximum"), 2, 2);
  grid->addWidget(maxArea_, 2, 3);
  grid->addWidget(perimeter_, 3, 0, 1, 4);
  grid->addWidget(label("IDD_COUNT_OPTION.minimum"), 4, 0);
  grid->addWidget(minPerimeter_, 4, 1);
  grid->addWidget(label("IDD_COUNT_OPTION.maximum"), 4, 2);
  grid->addWidget(maxPerimeter_, 4, 3);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(preset);
  bottom->addStretch(1);
  bottom->addWidget(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(bottom);

  lokyra_dialog(this, "IDD_COUNT_OPTION");
  presets_.Load(profile_);
  area_->setText(QStringLiteral("%1 (%2)").arg(LoText("ids_sheet4"), PixelUnitName()));
  perimeter_->setText(QStringLiteral("%1 (%2)").arg(LoText("ids_perimeter"), PixelUnitName()));
  // Filled before the signals are connected: setText emits textChanged, which would otherwise
  // enable OK before the user has changed anything.
  FillControls();
  ok_->setEnabled(false);

  // clicked comes from the user only, not from setChecked, so FillControls has to call UpdateEdits
  // itself.
  connect(area_, &QCheckBox::clicked, this, [this] { UpdateEdits(), EnableOk(); });
  connect(perimeter_, &QCheckBox::clicked, this, [this] { UpdateEdits(), EnableOk(); });
  for (QLineEdit* e : {minArea_, maxArea_, minPerimeter_, maxPerimeter_})
    connect(e, &QLineEdit::textChanged, this, [this] { EnableOk(); });
  classColour_->onColorChosen = [this](COLORREF) { EnableOk(); };
  labelColour_->onColorChosen = [this](COLORREF) { EnableOk(); };
  QMenu* menu = preset->menu();
  // Rebuilt at each opening, because saving or managing presets may have changed the names since
  // the last time.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    FillPresetMenu(menu, PresetMenuItems(presets_.Names()));
    lokyra_menu(menu);
  });
  connect(menu, &QMenu::triggered, this, [this](QAction* a) { OnPresetMenu(a->data().toInt()); });
  FillPresetMenu(menu, PresetMenuItems(presets_.Names()));
}

void CCountOptionDlg::EnableOk() const { ok_->setEnabled(true); }

void CCountOptionDlg::UpdateEdits() {
  minArea_->setEnabled(area_->isChecked());
  maxArea_->setEnabled(area_->isChecked());
  minPerimeter_->setEnabled(perimeter_->isChecked());
  maxPerimeter_->setEnabled(perimeter_->isChecked());
}

// Also runs when a preset is chosen. The edits are connected by then, so changed texts enable OK
// through textChanged.
void CCountOptionDlg::FillControls() {
  classColour_->SetColor(colour_);
  labelColour_->SetColor(options_.labelcolor);
  area_->setChecked(options_.bEnableArea != 0);
  // Limits stored under another locale show with the user's separator, so OK takes them.
  const auto show = [](QLineEdit* edit, const std::u16string& text) {
    edit->setText(QString::fromStdU16String(LimitTextForLocale(text)));
  };
  show(minArea_, options_.strminArea);
  show(maxArea_, options_.strmaxArea);
  perimeter_->setChecked(options_.bEnablePerimeter != 0);
  show(minPerimeter_, options_.strminPerimeter);
  show(maxPerimeter_, options_.strmaxPerimeter);
  UpdateEdits();
}

// Reads one range through the references. A range that is off gets empty texts, 0 and kNoLimit,
// whatever its edits hold. When it is on, an empty edit keeps its default: "10" and an empty
// maximum give 10 to kNoLimit. On a bad number the outputs may already be partly written.
bool CCountOptionDlg::ReadRange(QCheckBox* on, QLineEdit* minEdit, QLineEdit* maxEdit, int32_t& enabled,
                                std::u16string& minText, std::u16string& maxText, double& minValue,
                                double& maxValue) {
  enabled = on->isChecked() ? 1 : 0;
  minText.clear(), maxText.clear();
  minValue = 0, maxValue = kNoLimit;
  if (!enabled) return true;
  const auto read = [this](QLineEdit* edit, std::u16string& text, double& value) {
    // The trimmed text is what gets stored, so " 10 " is kept as "10"; the parser itself would
    // refuse the trailing blank.
    text = TrimBlanks(edit->text().toStdU16String());
    if (text.empty()) return true;
    const std::optional<double> v = ParseLimit(text);
    if (!v) {
      edit->setFocus();
      ui::MessageBox(LoText("ids_inputv"), ui::Icon::Error, ui::Buttons::Ok, this);
      return false;
    }
    value = *v;
    return true;
  };
  // The maximum is not read after a bad minimum, so the user sees one message and the focus stays
  // on the first bad edit.
  return read(minEdit, minText, minValue) && read(maxEdit, maxText, maxValue);
}

// Stops at the first bad range. The colours are taken last, so a failure leaves them as they were,
// though options_ may already hold new range values.
bool CCountOptionDlg::Validate() {
  if (!ReadRange(area_, minArea_, maxArea_, options_.bEnableArea, options_.strminArea, options_.strmaxArea,
                 options_.minArea, options_.maxArea))
    return false;
  if (!ReadRange(perimeter_, minPerimeter_, maxPerimeter_, options_.bEnablePerimeter, options_.strminPerimeter,
                 options_.strmaxPerimeter, options_.minPerimeter, options_.maxPerimeter))
    return false;
  options_.labelcolor = labelColour_->Color();
  colour_ = classColour_->Color();
  return true;
}

// A bad number keeps the dialog open and writes nothing. ReadNewClassDefaults reads the same four
// entries: "color" is the label colour and "ocolor" the class colour. The limits themselves are
// not written to the profile.
void CCountOptionDlg::accept() {
  if (!Validate()) return;
  if (profile_) {
    profile_->WriteInt("CountOption", "color", int(options_.labelcolor));
    profile_->WriteInt("CountOption", "ocolor", int(colour_));
    profile_->WriteInt("CountOption", "area", options_.bEnableArea);
    profile_->WriteInt("CountOption", "perimeter", options_.bEnablePerimeter);
  }
  QDialog::accept();
}

// Validates first, so the preset records what the controls show now and not the values last
// loaded. The list is stored at once, so the new preset does not depend on a later OK.
void CCountOptionDlg::SaveAsPreset() {
  if (!Validate()) return;
  std::u16string name;
  if (!AskPresetName(this, runner_, presets_, QString(), name)) return;
  presets_.records.push_back({name, colour_, options_});
  presets_.Store(profile_);
}

// Menu commands above the two fixed ones count up from kPresetFirstCommand in list order:
// kPresetFirstCommand + 2 picks records[2]. The size check drops a command that has no record
// behind it.
void CCountOptionDlg::OnPresetMenu(int command) {
  if (command == kPresetSaveCommand) {
    SaveAsPreset();
  } else if (command == kPresetManageCommand) {
    ManagePresets(this, runner_, profile_, presets_);
  } else if (command >= kPresetFirstCommand && command < kPresetFirstCommand + int(kMaxPresets) &&
             size_t(command - kPresetFirstCommand) < presets_.Size()) {
    const CountOptionsSave& p = presets_.records[size_t(command - kPresetFirstCommand)];
    // The preset's colour and options are copied, so later edits in the dialog leave the stored
    // record alone.
    colour_ = p.color;
    options_ = p.extra;
    FillControls();
    EnableOk();
  }
}

}  // namespace count
