/*
 * Sets a class's low and high level for each of three channels, in RGB or HSV, over the image's
 * histogram. The arrays low_ and high_ are the state that all else follows: typed and stepped
 * values pass through SetLevels, presets write the arrays directly, and both then reach
 * UpdateClassPreview, which refreshes the edits and has the owner render the class. The histograms
 * must be computed before the first preview, since they can change the levels of a new class.
 * However the dialog ends, Finish reports the outcome to the owner once.
 */
#include "app/count/CountHistogramDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "app/core/Dpi.h"
#include "app/widgets/EditWithReturn.h"
#include "app/core/ImageDocument.h"
#include "app/core/Profile.h"
#include "app/count/CountAutoDlg.h"
#include "app/count/CountOptionDlg.h"
#include "app/count/SegmentationEngine.h"
#include "platform/graventa/TarskSegm.h"
#include "platform/lokyra/Lokyra.h"

namespace count {

namespace {

// The RGB and HSV forms share this section and its keys, except for the last channel, which each
// form stores under a key of its own.
constexpr const char* kHistogramSection = "CountHistogramDlg";

// In a dialog, an auto-default button takes over the Enter key while it has the focus. With that
// off, these buttons leave Enter to OK, which the constructor makes the default.
QPushButton* HistogramButton(QWidget* parent, const char* id, const char* key) {
  auto* b = new QPushButton(LoText(key), parent);
  b->setObjectName(QString::fromLatin1(id));
  b->setAutoDefault(false);
  return b;
}

// The up-down beside a level edit: two arrow buttons that step the edit's number.
QWidget* HistogramUpDown(QWidget* parent, const char* id, const std::function<void(int)>& step) {
  auto* upDown = new QWidget(parent);
  upDown->setObjectName(QString::fromLatin1(id));
  auto* arrows = new QVBoxLayout(upDown);
  arrows->setContentsMargins(0, 0, 0, 0);
  arrows->setSpacing(0);
  // The order of the deltas puts the up arrow above the down arrow.
  for (int delta : {1, -1}) {
    auto* arrow = new QToolButton(upDown);
    arrow->setObjectName(delta > 0 ? QStringLiteral("up") : QStringLiteral("down"));
    arrow->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
    // A held arrow keeps sending clicked, so the level runs on until the button is released.
    arrow->setAutoRepeat(true);
    arrows->addWidget(arrow);
    // The lambda keeps its own copy of the step function, because the caller's object is a
    // temporary. With the parent as context, the connection ends when the dialog is destroyed.
    QObject::connect(arrow, &QToolButton::clicked, parent, [step, delta] { step(delta); });
  }
  return upDown;
}

// Bits a channel of an image has: 8 for 24-bit, bits / 3 for the deep-colour counts.
int HistogramChannelBits(int maxLevel) {
  // Finds the smallest bit count whose range exceeds maxLevel: 255 gives 8, as 1 << 8 is 256, and
  // 4095 gives 12.
  int bits = 0;
  while ((1 << bits) <= maxLevel) ++bits;
  return bits;
}

// A level text: unsigned decimal digits only.
bool ParseHistogramLevel(const QString& text, uint32_t& value) {
  // Nine digits reach at most 999999999, which fits in 32 bits, so the sum below can't overflow.
  // On failure the caller's value is left untouched.
  if (text.isEmpty() || text.size() > 9) return false;
  uint32_t v = 0;
  for (QChar c : text) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + uint32_t(c.unicode() - u'0');
  }
  value = v;
  return true;
}

// Setting the text of a line edit moves its cursor to the end and clears selection and undo
// history, so an equal text is not set again.
void SetHistogramEditText(QLineEdit* edit, const QString& text) {
  if (edit->text() != text) edit->setText(text);
}

}  // namespace

// A negative classIndex means a new class, which starts with the full range in each channel;
// otherwise the levels come from the class. Without an owner the dialog works as for a 24-bit
// image and has no profile.
CCountHistogramDlg::CCountHistogramDlg(CCountAutoDlg* owner, bool rgb, int classIndex, const CountClass& cls)
    : QDialog(owner),
      owner_(owner),
      rgb_(rgb),
      maxLevel_(GetSampleMax(owner ? owner->Bits() : 24)),
      classIndex_(classIndex),
      category_(cls.category),
      colour_(cls.colour),
      options_(cls.options),
      presets_(rgb ? kHistogramRgbPresets : kHistogramHsvPresets, &CountHistogramSaveToJson,
               &CountHistogramSaveFromJson) {
  setObjectName(QStringLiteral("IDD_COUNT_HISTORGRAM"));
  // Closing deletes the object, so it must be created with new, and a plain pointer to it is stale
  // afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  if (classIndex < 0) {
    for (int c = 0; c < 3; ++c) low_[c] = 0, high_[c] = uint16_t(maxLevel_);
  } else {
    // Index 0 is blue, 1 green and 2 red. An HSV class uses the same fields in the order of the
    // HSV channel list, so its hue sits in bmin and bmax. The clamp comes before the narrowing
    // cast: with a maximum of 255, a stored 1023 becomes 255 and a negative level becomes 0
    // instead of wrapping.
    const CountColorRange& r = cls.params.range;
    const int32_t lows[3] = {r.bmin, r.gmin, r.rmin}, highs[3] = {r.bmax, r.gmax, r.rmax};
    for (int c = 0; c < 3; ++c)
      low_[c] = uint16_t(std::clamp(lows[c], 0, maxLevel_)), high_[c] = uint16_t(std::clamp(highs[c], 0, maxLevel_));
  }
  Profile* profile = ProfileOf();

  graph_ = new CHistogramGraph(HistogramChannelBits(maxLevel_), this, this);
  graph_->setObjectName(QStringLiteral("1060"));
  graph_->setMinimumSize(ScaleDpi(380), ScaleDpi(150));
  // The profile key holds the opposite of the field: 1, also the default, means a logarithmic
  // axis.
  graph_->linear = (profile ? profile->GetInt(kHistogramSection, "Log", 1) : 1) == 0;
  graph_->showAll = (profile ? profile->GetInt(kHistogramSection, "ShowAll", 1) : 1) != 0;
  graph_->channel = 2;
  graph_->showCurves = true;

  lowEdit_ = new CMFCEditWithReturn(kLowReturn, this);
  lowEdit_->setObjectName(QStringLiteral("1226"));
  highEdit_ = new CMFCEditWithReturn(kHighReturn, this);
  highEdit_->setObjectName(QStringLiteral("1214"));
  QWidget* lowUpDown = HistogramUpDown(this, "1229", [this](int d) { Step(false, d); });
  QWidget* highUpDown = HistogramUpDown(this, "1220", [this](int d) { Step(true, d); });
  axis_ = new QComboBox(this);
  axis_->setObjectName(QStringLiteral("1147"));
  channel_ = new QComboBox(this);
  channel_->setObjectName(QStringLiteral("1106"));
  showAll_ = new QCheckBox(LoText("IDD_COUNT_HISTORGRAM.1066"), this);
  showAll_->setObjectName(QStringLiteral("1066"));
  readout_ = new QLabel(this);
  readout_->setObjectName(QStringLiteral("1449"));
  auto* categoryLabel = new QLabel(LoText("IDD_COUNT_HISTORGRAM.1058"), this);
  categoryLabel->setObjectName(QStringLiteral("1058"));
  categoryEdit_ = new QLineEdit(this);
  categoryEdit_->setObjectName(QStringLiteral("1057"));
  QPushButton* options = HistogramButton(this, "1103", "IDD_COUNT_HISTORGRAM.1103");
  QPushButton* preset = MakePresetButton(this, LoText("IDD_COUNT_HISTORGRAM.1542"));
  QPushButton* cancel = HistogramButton(this, "2", "ids_cancel");
  ok_ = HistogramButton(this, "1", "ids_ok");

  auto* levels = new QGridLayout;
  levels->addWidget(new QLabel(LoText("IDD_COUNT_HISTORGRAM.low"), this), 0, 0);
  levels->addWidget(lowEdit_, 0, 1);
  levels->addWidget(lowUpDown, 0, 2);
  levels->addWidget(new QLabel(LoText("IDD_COUNT_HISTORGRAM.high"), this), 1, 0);
  levels->addWidget(highEdit_, 1, 1);
  levels->addWidget(highUpDown, 1, 2);
  levels->addWidget(new QLabel(LoText("IDD_COUNT_HISTORGRAM.channel"), this), 0, 3);
  levels->addWidget(channel_, 0, 4);
  levels->addWidget(new QLabel(LoText("IDD_COUNT_HISTORGRAM.axis"), this), 1, 3);
  levels->addWidget(axis_, 1, 4);
  levels->addWidget(showAll_, 0, 5);
  levels->addWidget(readout_, 1, 5);
  levels->setColumnStretch(5, 1);
  auto* category = new QHBoxLayout;
  category->addWidget(categoryLabel);
  category->addWidget(categoryEdit_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(options);
  buttons->addWidget(preset);
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(graph_, 1);
  layout->addLayout(levels);
  layout->addLayout(category);
  layout->addLayout(buttons);
  // The layout holds the dialog at its size hint, so the user can't resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // A typed level is applied when this message arrives and not at each keystroke, so a half-typed
  // number doesn't move the class.
  OnMessage(kLowReturn, [this](ui::MessageEvent&) {
    ApplyLevelEdit(false);
    return LRESULT(0);
  });
  OnMessage(kHighReturn, [this](ui::MessageEvent&) {
    ApplyLevelEdit(true);
    return LRESULT(0);
  });
  // The up-down's arrow keys step the level while its edit has the focus.
  lowEdit_->installEventFilter(this);
  highEdit_->installEventFilter(this);

  // Initialisation.
  lokyra_dialog(this, "IDD_COUNT_HISTORGRAM");
  setWindowTitle(LoText("IDD_COUNT_HISTORGRAM"));
  presets_.Load(profile);
  // The length limit is that of the largest level, three digits for 255. It still lets 999
  // through, which ApplyLevelEdit then caps.
  const int digits = int(QString::number(maxLevel_).size());
  lowEdit_->setMaxLength(digits);
  highEdit_->setMaxLength(digits);
  const char* channelKeys[2][3] = {{"ids_hue", "ids_sat", "ids_counthisv"}, {"ids_blue", "ids_green", "ids_red"}};
  for (const char* key : channelKeys[rgb_ ? 1 : 0]) channel_->addItem(LoText(key));
  axis_->addItems({LoText("ids_linear"), LoText("ids_log")});
  axis_->setCurrentIndex(graph_->linear ? 0 : 1);
  // For a new class this may replace high_, so it has to run before UpdateClassPreview fills the
  // edits and renders from the levels.
  ComputeHistograms();
  graph_->interactive = true;
  const int stored = profile ? profile->GetInt(kHistogramSection, rgb_ ? "RgbChannel" : "HsvChannel", 0) : 0;
  const int selected = std::clamp(stored, 0, 2);
  graph_->channel = uint8_t(selected);
  channel_->setCurrentIndex(selected);
  showAll_->setChecked(graph_->showAll);
  ShowPixelValue(nullptr);
  categoryEdit_->setText(QString::fromStdU16String(category_));
  ok_->setEnabled(true);  // the category's change notification enables OK
  ok_->setDefault(true);

  // The signals are connected after the controls have their initial values, so filling them
  // neither writes the profile nor starts a render. The single first render is the
  // UpdateClassPreview call at the end.
  connect(channel_, &QComboBox::currentIndexChanged, this, [this](int i) { OnChannelChanged(i); });
  connect(axis_, &QComboBox::currentIndexChanged, this, [this](int i) {
    graph_->linear = i == 0;
    graph_->update();
  });
  connect(showAll_, &QCheckBox::toggled, this, [this](bool on) {
    graph_->showAll = on;
    graph_->update();
  });
  connect(categoryEdit_, &QLineEdit::textChanged, this, [this] { ok_->setEnabled(true); });
  connect(options, &QPushButton::clicked, this, [this] { OnOptions(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  QMenu* menu = preset->menu();
  const auto fill = [this, menu] {
    // Only presets of the image's bit count are offered; they keep their list positions.
    std::vector<bool> shown;
    for (const CountHistogramSave& p : presets_.records) shown.push_back(p.bits == Bits());
    FillPresetMenu(menu, PresetMenuItems(presets_.Names(), shown));
    lokyra_menu(menu);
  };
  // The menu is filled again at each opening, so presets saved since the last one appear in it.
  connect(menu, &QMenu::aboutToShow, this, fill);
  connect(menu, &QMenu::triggered, this, [this](QAction* a) { OnPresetMenu(a->data().toInt()); });
  fill();
  UpdateClassPreview();
  graph_->update();
}

// Covers a dialog destroyed without OK or Cancel; if the outcome was already reported, this call
// does nothing.
CCountHistogramDlg::~CCountHistogramDlg() { Finish(false); }

// The fallback of 24 matches the one the constructor uses for maxLevel_, so bit count and level
// range agree without an owner.
int CCountHistogramDlg::Bits() const { return owner_ ? owner_->Bits() : 24; }

Profile* CCountHistogramDlg::ProfileOf() const { return owner_ ? owner_->ProfileOf() : nullptr; }

// Handlers registered with OnMessage get the first look at an event; the Return messages of the
// two level edits come in this way.
bool CCountHistogramDlg::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  return QDialog::event(e);
}

bool CCountHistogramDlg::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && (watched == lowEdit_ || watched == highEdit_)) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Step(watched == highEdit_, key == Qt::Key_Up ? 1 : -1);
      // Returning true keeps the arrow key from the edit itself; other keys go on to it as usual.
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

// Hands the graph its data, and for a new class takes over the proposed upper levels. Without an
// owner or a segmentation run the block stays all zeros and the levels stay as they are.
void CCountHistogramDlg::ComputeHistograms() {
  const size_t bins = size_t(maxLevel_) + 1;
  // Luminance, red, green, blue: the library fills the last three (channels 2, 1, 0).
  std::vector<float> block(4 * bins, 0.0f);
  core::ImageDocument* document = owner_ ? &owner_->Document() : nullptr;
  if (document) owner_->BeginCount();
  auto* run = document ? dynamic_cast<SegmentationRun*>(document->Count()) : nullptr;
  if (run) {
    // The first plane is skipped. With a maximum of 255 there are 256 bins, so the three arrays
    // start at 256, 512 and 768 in a block of 1024 floats.
    float* arrays[3] = {block.data() + bins, block.data() + 2 * bins, block.data() + 3 * bins};
    int proposal[3] = {0, 0, 0};
    // The histograms are fetched for an existing class too, but its own levels are kept. The
    // proposal runs in the opposite channel order: {200, 180, 90} sets high_[2] to 200, high_[1]
    // to 180 and high_[0] to 90.
    if (run->Histograms(!rgb_, arrays, proposal) && classIndex_ < 0)
      for (int k = 0; k < 3; ++k) high_[2 - k] = uint16_t(proposal[k]);
  }
  graph_->SetHistogramData(block.data());
}

// Only the first three entries are written; the caller's fourth keeps its value.
void CCountHistogramDlg::GetLevels(uint16_t low[4], uint16_t high[4]) {
  for (int c = 0; c < 3; ++c) low[c] = low_[c], high[c] = high_[c];
}

// Unchanged levels return early and so cost no render. The fourth entries are ignored, and the
// graph is not repainted here: ApplyLevelEdit does that itself.
void CCountHistogramDlg::SetLevels(const uint16_t low[4], const uint16_t high[4]) {
  if (std::equal(low, low + 3, low_) && std::equal(high, high + 3, high_)) return;
  for (int c = 0; c < 3; ++c) low_[c] = low[c], high_[c] = high[c];
  ok_->setEnabled(true);
  UpdateClassPreview();
}

// A null pointer or a negative first value means there is no pixel to show, and only the model's
// name is left.
void CCountHistogramDlg::ShowPixelValue(const int* values) {
  const char* model = rgb_ ? "RGB" : "HSV";
  if (!values || values[0] < 0) {
    readout_->setText(QStringLiteral("%1: ").arg(QLatin1String(model)));
    return;
  }
  readout_->setText(QStringLiteral("%1: %2, %3, %4")
                        .arg(QLatin1String(model))
                        .arg(uint32_t(values[0]))
                        .arg(uint32_t(values[1]))
                        .arg(uint32_t(values[2])));
}

// The two levels of a channel may be stored crossed, so each range is put in order here: a low of
// 200 with a high of 50 gives 50 to 200. The members themselves keep their order.
CountMethodParams CCountHistogramDlg::GetClassParams() const {
  CountMethodParams p;
  p.enable = 1;
  p.method = rgb_ ? kMethodRgb : kMethodHsv;
  const auto lo = [this](int c) { return int32_t(std::min(low_[c], high_[c])); };
  const auto hi = [this](int c) { return int32_t(std::max(low_[c], high_[c])); };
  p.range.rmin = lo(2), p.range.rmax = hi(2);
  p.range.gmin = lo(1), p.range.gmax = hi(1);
  p.range.bmin = lo(0), p.range.bmax = hi(0);
  return p;
}

// Text that isn't a plain number is ignored, and a level above the maximum is capped to it.
void CCountHistogramDlg::ApplyLevelEdit(bool high) {
  uint32_t value = 0;
  if (!ParseHistogramLevel((high ? highEdit_ : lowEdit_)->text(), value)) return;
  const uint16_t level = uint16_t(std::min<uint32_t>(value, uint32_t(maxLevel_)));
  const int c = std::min<int>(graph_->channel, 2);
  uint16_t lo[4] = {low_[0], low_[1], low_[2], 0}, hi[4] = {high_[0], high_[1], high_[2], 0};
  (high ? hi : lo)[c] = level;
  // A level moved past its partner trades places with it: with 40 to 120, typing 150 as the low
  // level gives 120 to 150.
  if (lo[c] > hi[c]) std::swap(lo[c], hi[c]);
  // This must be tested before SetLevels, which copies the new levels into the members and would
  // make both sides equal.
  const bool changed = !std::equal(lo, lo + 3, low_) || !std::equal(hi, hi + 3, high_);
  SetLevels(lo, hi);
  if (changed) graph_->update();
}

// Puts the stepped number into the edit and lets ApplyLevelEdit read it back, so stepping follows
// the same capping and swapping as typing. With both levels at 100, stepping the low one up gives
// 101, the swap makes the range 100 to 101, and the low edit shows 100 again.
void CCountHistogramDlg::Step(bool high, int delta) {
  QLineEdit* edit = high ? highEdit_ : lowEdit_;
  uint32_t value = 0;
  // A text that is no number steps from the level it shows.
  const int c = std::min<int>(graph_->channel, 2);
  if (!ParseHistogramLevel(edit->text(), value)) value = high ? high_[c] : low_[c];
  // The signed 64-bit sum lets 0 minus 1 become -1, which is clamped to 0; in unsigned arithmetic
  // it would wrap to a huge level.
  const int64_t next = std::clamp<int64_t>(int64_t(value) + delta, 0, maxLevel_);
  edit->setText(QString::number(next));
  ApplyLevelEdit(high);
}

// Shows the levels of the selected channel only, but renders with all three. Repainting the graph
// is left to the callers.
void CCountHistogramDlg::UpdateClassPreview() {
  const int c = std::min<int>(graph_->channel, 2);
  SetHistogramEditText(lowEdit_, QString::number(low_[c]));
  SetHistogramEditText(highEdit_, QString::number(high_[c]));
  RenderPreview();
}

// Renders this one class alone, with the colour and options as they now stand in the dialog. The
// parameters and options are passed as pointers to locals, which are valid only until this method
// returns.
void CCountHistogramDlg::RenderPreview() {
  if (!owner_) return;
  CountClass cls;
  cls.params = GetClassParams();
  const SegmClassParams params = CountClassToRenderParams(cls);
  const SegmClassOptions options = CountClassToRenderOptions(colour_, options_, GetSampleStep(Bits()));
  owner_->RenderPreview({cls.params.method, 1, &params, &options});
}

// Only a real channel is shown and remembered; an index of -1, which a combo box gives when
// nothing is selected, just refreshes with the channel already set.
void CCountHistogramDlg::OnChannelChanged(int selection) {
  if (selection >= 0 && selection <= 2) {
    graph_->channel = uint8_t(selection);
    graph_->update();
    if (Profile* profile = ProfileOf()) profile->WriteInt(kHistogramSection, rgb_ ? "RgbChannel" : "HsvChannel", selection);
  }
  UpdateClassPreview();
  graph_->update();
}

int CCountHistogramDlg::RunModal(QDialog* dialog) {
  // The view's count windows stay while the modal window runs, this one too.
  ++holding_;
  const int result = RunModalWith(owner_, dialog);
  --holding_;
  return result;
}

// The option dialog starts from the current values, which change only if it is accepted. The
// levels stay the same, so rendering is enough and the edits need no refresh.
void CCountHistogramDlg::OnOptions() {
  CCountOptionDlg dlg(colour_, options_, ProfileOf(), this, this);
  if (RunModal(&dlg) != QDialog::Accepted) return;
  colour_ = dlg.ClassColour();
  options_ = dlg.Options();
  ok_->setEnabled(true);
  RenderPreview();
}

// Does nothing when the list is full. The trimmed category serves as the suggested name and stays
// in category_ even if the name prompt is cancelled.
void CCountHistogramDlg::SaveAsPreset() {
  if (presets_.Size() >= kMaxPresets) return;
  category_ = TrimBlanks(categoryEdit_->text().toStdU16String());
  std::u16string name;
  if (!AskPresetName(this, this, presets_, QString::fromStdU16String(category_), name)) return;
  CountHistogramSave save;
  save.name = name;
  save.category = category_;
  // The menu offers a preset only while the image has this same bit count.
  save.bits = Bits();
  save.color = colour_;
  std::copy(low_, low_ + 3, save.low);
  std::copy(high_, high_ + 3, save.high);
  save.extra = options_;
  // A new preset goes to the end, so the earlier ones keep their positions, which the menu
  // commands depend on.
  presets_.records.push_back(std::move(save));
  presets_.Store(ProfileOf());
}

// A preset's command is kPresetFirstCommand plus its position in the whole list, counting those
// hidden for their bit count: the third record has kPresetFirstCommand + 2. The size check drops a
// command that has no record behind it.
void CCountHistogramDlg::OnPresetMenu(int command) {
  if (command == kPresetSaveCommand) {
    SaveAsPreset();
  } else if (command == kPresetManageCommand) {
    ManagePresets(this, this, ProfileOf(), presets_);
  } else if (command >= kPresetFirstCommand && command < kPresetFirstCommand + int(kMaxPresets) &&
             size_t(command - kPresetFirstCommand) < presets_.Size()) {
    const CountHistogramSave& p = presets_.records[size_t(command - kPresetFirstCommand)];
    category_ = p.category;
    colour_ = p.color;
    // Levels of a deeper image than this one stop at this image's maximum.
    for (int c = 0; c < 3; ++c)
      low_[c] = std::min<uint16_t>(p.low[c], uint16_t(maxLevel_)), high_[c] = std::min<uint16_t>(p.high[c], uint16_t(maxLevel_));
    options_ = p.extra;
    categoryEdit_->setText(QString::fromStdU16String(category_));
    // Called directly because SetLevels returns early on equal levels, and a preset that differs
    // only in colour or options would then not be rendered.
    UpdateClassPreview();
    graph_->update();
  }
}

// The display settings are stored on OK only, unlike the channel, which is stored as soon as it
// changes.
void CCountHistogramDlg::accept() {
  if (Profile* profile = ProfileOf()) {
    profile->WriteInt(kHistogramSection, "ShowAll", graph_->showAll ? 1 : 0);
    profile->WriteInt(kHistogramSection, "Log", graph_->linear ? 0 : 1);
    profile->WriteInt(kHistogramSection, "zcolor", int(colour_));
  }
  // The category must be up to date before Finish, which hands this dialog to the owner.
  category_ = TrimBlanks(categoryEdit_->text().toStdU16String());
  // Reporting comes before the base class closes the dialog, since closing leads to deletion and
  // the destructor would otherwise report a cancel.
  Finish(true);
  QDialog::accept();
}

// Qt also comes here for Escape and for the window's close button, so those count as Cancel.
void CCountHistogramDlg::reject() {
  Finish(false);
  QDialog::reject();
}

// The outcome is reported before closing, so the reject that closing brings about finds it already
// done.
void CCountHistogramDlg::Abandon() {
  Finish(false);
  close();
}

// The flag is set before the owner is called, so a close or deletion started from within that call
// can't report a second time. The first outcome stands: a cancel that follows an OK is ignored.
void CCountHistogramDlg::Finish(bool accepted) {
  if (reported_) return;
  reported_ = true;
  if (owner_) owner_->OnHistogramDialogClosed(this, accepted);
}

}  // namespace count
