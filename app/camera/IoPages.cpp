/*
 * Builds two pages of the trigger sheet that show and change a camera's I/O line, UART and
 * exposure-active settings through IoControl. A setting is read with its own code and written with
 * that code plus one. Opening a page copies the current values into the controls, and OnApply
 * checks the texts and writes them back. The line page shows one line at a time, so choosing
 * another line reads the controls again. The UART controls do not wait for OnApply: they write at
 * once to the caller's bytes, the profile and the camera.
 */
#include "app/camera/IoPages.h"

#include "app/camera/ExposureText.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TriggerState.h"
#include "app/widgets/ControlId.h"
#include "app/core/Profile.h"
#include "app/widgets/UpDownField.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <initializer_list>

namespace {

// These limits feed the spin ranges, the range labels and the checks in OnApply together. The
// edits cap the typed length separately, so a debouncer limit of six digits would also need a
// longer edit.
constexpr uint32_t kMaxDebouncer = 20000, kMaxTime = 5000000;

// The field gets the focus first and its window becomes the parent of the box. A null widget gives
// a box without a parent.
void IoInform(QWidget* focus, const char* key) {
  if (focus) focus->setFocus();
  ui::MessageBox(LoText(key), ui::Icon::Information, ui::Buttons::Ok, focus ? focus->window() : nullptr);
}

// The order of the keys becomes the order of the items, and the pages send the item index to the
// camera as the setting's value, so reordering a list changes what is written.
QStringList Texts(std::initializer_list<const char*> keys) {
  QStringList l;
  for (const char* k : keys) l << LoText(k);
  return l;
}

// A box showing a value, when the value is one of its items.
void ShowValue(QComboBox* box, int value) {
  // A value outside the list leaves the selection as it was: with six output modes, 5 selects the
  // last one and 6 is ignored.
  if (value >= 0 && value < box->count()) box->setCurrentIndex(value);
}

// For 20000 this gives "[0,20000]" followed by the translated unit.
QString RangeText(uint32_t maximum) {
  return QString("[0,%1]%2").arg(maximum).arg(LoText("ids_us"));
}

// An optional setting read from an edit and checked against its maximum (and minimum).
bool ReadInRange(QLineEdit* field, std::optional<uint32_t>& value, uint32_t minimum, uint32_t maximum) {
  // An empty field passes this check with no value set, and the range test below then skips it.
  if (!ReadDecimalField(field, value)) return false;
  // Both ends are allowed: with 1 and 1023, the texts 1 and 1023 pass, while 0 and 1024 are
  // refused with a message.
  if (value && (*value < minimum || *value > maximum)) {
    IoInform(field, "ids_outofrange");
    return false;
  }
  return true;
}

}  // namespace

// The value is cleared first, so a refused text never leaves an old number behind. Empty text
// returns true without a value, which callers take as "do not write this setting"; they must test
// the optional before using it.
bool ReadDecimalField(QLineEdit* field, std::optional<uint32_t>& value) {
  value.reset();
  const QString text = field->text().trimmed();
  if (text.isEmpty()) return true;
  uint32_t v = 0;
  if (!ReadUnsignedText(text, v)) {
    IoInform(field, "ids_inputv");
    return false;
  }
  value = v;
  return true;
}

// The text is read in base 16 with the full 32-bit range allowed, and the low eight bits are kept,
// so 1A3 gives 0xA3. When the text is refused, value stays untouched.
bool ReadHexByteField(QLineEdit* field, uint8_t& value) {
  uint32_t v = 0;
  if (!GetDlgItemUInt(field, v, 16, UINT32_MAX)) return false;
  value = uint8_t(v & 0xFF);
  return true;
}

// ---- I/O control ----------------------------------------------------------------------------------

CIoControlPage::CIoControlPage(CTriggerSheet* sheet, uint32_t lines, ICam* camera)
    : CTriggerSheetPage(sheet, "174", LoText("ids_ioctrl")), lines_(lines), camera_(camera) {
  auto* grid = new QGridLayout(this);
  int row = 0;
  // Each call fills one grid row and moves on to the next, so the order of the calls below is the
  // order on the page. The count left at the end names the empty row that takes the spare height.
  auto addRow = [&](const char* label, QWidget* field, QWidget* extra = nullptr, QWidget* range = nullptr) {
    grid->addWidget(new QLabel(label, this), row, 0);
    grid->addWidget(field, row, 1);
    if (extra) grid->addWidget(extra, row, 2);
    if (range) grid->addWidget(range, row, 3);
    ++row;
  };
  auto box = [this](int id) { return WithControlId(new QComboBox(this), id); };
  auto edit = [this](int id, int length) {
    auto* e = WithControlId(new QLineEdit(this), id);
    e->setMaxLength(length);
    return e;
  };
  // The spin is tied to its edit at construction, so the edit has to be created before it.
  auto spin = [this](QLineEdit* buddy, int id, int lo, int hi) {
    auto* s = WithControlId(new CUpDownCtrl(buddy, true, this), id);
    s->SetRange(lo, hi);
    return s;
  };
  auto label = [this](int id, const QString& text) { return WithControlId(new QLabel(text, this), id); };

  lineSelect = box(1615);
  gpioMode = box(1608);
  format = label(1609, QString());
  // Five characters hold the limit of 20000 but also 99999, so the length does not replace the
  // range check in OnApply. The same goes for the eight-character time fields, whose limit has
  // seven digits.
  debouncer = edit(1614, 5);
  debouncerSpin = spin(debouncer, 1149, 0, int(kMaxDebouncer));
  activation = box(1612);
  triggerDelay = edit(1624, 8);
  triggerDelaySpin = spin(triggerDelay, 1167, 0, int(kMaxTime));
  counterSource = box(1616);
  counterValue = edit(1618, 4);
  counterSpin = spin(counterValue, 1448, 1, 1023);
  outputMode = box(1619);
  inverter = box(1610);
  strobeDelayMode = box(1621);
  strobeDelay = edit(1622, 8);
  strobeDelaySpin = spin(strobeDelay, 1353, 0, int(kMaxTime));
  strobeDuration = edit(1613, 8);
  strobeDurationSpin = spin(strobeDuration, 1399, 0, int(kMaxTime));
  userValue = edit(1620, 1);
  userValueSpin = spin(userValue, 1155, 0, 7);
  pwmSource = box(1617);
  reset = WithControlId(new QPushButton("Reset", this), 1623);

  addRow("Line Select:", lineSelect);
  addRow("GPIO Mode:", gpioMode);
  addRow("Format:", format);
  addRow("Input Activation:", activation);
  addRow("Debouncer Time:", debouncer, debouncerSpin, label(1627, RangeText(kMaxDebouncer)));
  addRow("Trigger Delay:", triggerDelay, triggerDelaySpin, label(1628, RangeText(kMaxTime)));
  addRow("Output Inverter:", inverter);
  addRow("Output Mode:", outputMode);
  addRow("Strobe Delay Mode:", strobeDelayMode);
  addRow("Strobe Delay Time:", strobeDelay, strobeDelaySpin, label(1629, RangeText(kMaxTime)));
  addRow("Strobe Duration:", strobeDuration, strobeDurationSpin, label(1630, RangeText(kMaxTime)));
  addRow("User Value:", userValue, userValueSpin);
  addRow("Counter Source:", counterSource);
  addRow("Counter Value:", counterValue, counterSpin, label(1631, "[1,1023]"));
  addRow("PWM Source:", pwmSource);
  addRow("Counter Reset:", reset);
  grid->setRowStretch(row, 1);

  QStringList lineItems = Texts({"ids_ioctrlii", "ids_ioctrlio", "ids_ioctrlg0"});
  if (lines_ > 3) lineItems << LoText("ids_ioctrlg1");
  lineSelect->addItems(lineItems.mid(0, std::max<qsizetype>(std::min<qsizetype>(lines_, lineItems.size()), 0)));
  gpioMode->addItems(Texts({"ids_ioctrlip", "ids_ioctrlop"}));
  activation->addItems(Texts({"ids_ioctrlpo", "ids_ioctrlne", "ids_ioctrlhl", "ids_ioctrlll"}));
  counterSource->addItems(Texts({"ids_ioctrlii", "ids_ioctrlg0", "ids_ioctrlg1"}));
  outputMode->addItems(
      Texts({"ids_ioctrlft", "ids_ioctrlea", "ids_ioctrlsb", "ids_ioctrluo", "ids_ioctrlct", "ids_ioctrlto"}));
  inverter->addItems(Texts({"ids_no", "ids_yes"}));
  strobeDelayMode->addItems(Texts({"ids_ioctrlpd", "ids_ioctrldl"}));
  pwmSource->addItems(Texts({"ids_ioctrlii", "ids_ioctrlg0", "ids_ioctrlg1"}));

  // The signals are connected after the boxes are filled. Adding the first item changes the
  // current index, which would otherwise run OnLineSelect and read the camera during construction.
  connect(lineSelect, &QComboBox::currentIndexChanged, this, [this] { OnLineSelect(); });
  connect(outputMode, &QComboBox::currentIndexChanged, this, [this](int mode) {
    EnableLineControls(IsInputSelected(), mode);
    SetModified();
  });
  // A change of direction here only alters which controls can be used; the camera receives the new
  // direction in OnApply.
  connect(gpioMode, &QComboBox::currentIndexChanged, this, [this] {
    const bool input = IsInputSelected();
    EnableLineControls(input, outputMode->currentIndex());
    outputMode->setEnabled(!input);
    SetModified();
  });
  for (QComboBox* b : {activation, counterSource, inverter, strobeDelayMode, pwmSource})
    connect(b, &QComboBox::currentIndexChanged, this, [this] { SetModified(); });
  // textChanged also fires when code sets the text, which is why OnLineSelect blocks the signals
  // of the edits it fills.
  for (QLineEdit* e : {debouncer, triggerDelay, counterValue, strobeDelay, strobeDuration, userValue})
    connect(e, &QLineEdit::textChanged, this, [this] { SetModified(); });
  connect(reset, &QPushButton::clicked, this, [this] { OnReset(); });
}

// Returns false without a camera or on a negative result, and then leaves value unchanged. A
// caller that reuses one variable for several settings must therefore test the result before
// showing it.
bool CIoControlPage::Read(unsigned line, unsigned code, int& value) const {
  int v = 0;
  if (!camera_ || camera_->IoControl(line, code, 0, &v) < 0) return false;
  value = v;
  return true;
}

void CIoControlPage::OnInitDialog() {
  lokyra_dialog(this, "IDD_IOCONTROL");
  {
    // With the signals blocked, choosing the first line does not start OnLineSelect while the
    // other boxes are still being reset. It is called once by hand after this block.
    const QSignalBlocker b1(gpioMode), b2(activation), b3(counterSource), b4(outputMode), b5(inverter),
        b6(strobeDelayMode), b7(pwmSource), b8(lineSelect);
    // ShowValue ignores values it cannot show, so each box gets a valid starting choice first. An
    // empty box gets -1, meaning no selection.
    for (QComboBox* b : {lineSelect, gpioMode, activation, counterSource, outputMode, inverter, pwmSource})
      b->setCurrentIndex(b->count() ? 0 : -1);
    strobeDelayMode->setCurrentIndex(1);
  }
  OnLineSelect();
  int v = 0;
  if (Read(0, io_control::kCounterValue, v)) counterValue->setText(QString::number(uint32_t(v)));
  if (Read(0, io_control::kPwmSource, v)) ShowValue(pwmSource, v);
  if (Read(0, io_control::kCounterSource, v)) ShowValue(counterSource, v);
}

bool CIoControlPage::IsInputSelected() const {
  const int line = lineSelect->currentIndex();
  return line != 1 && (line == 0 || gpioMode->currentIndex() == 0);
}

// Mode is an index of the output mode box: 2 and 5 open the strobe fields and 3 opens the user
// value, each only for an output. An output in mode 5 thus has the inverter and strobe fields
// enabled and the user value disabled. The output mode box itself is left to the callers, and the
// counter and PWM controls stay usable in both directions.
void CIoControlPage::EnableLineControls(bool input, int mode) {
  for (QWidget* w : {static_cast<QWidget*>(activation), static_cast<QWidget*>(debouncer),
                     static_cast<QWidget*>(debouncerSpin), static_cast<QWidget*>(triggerDelay),
                     static_cast<QWidget*>(triggerDelaySpin)})
    w->setEnabled(input);
  inverter->setEnabled(!input);
  const bool strobe = !input && (mode == 2 || mode == 5);
  for (QWidget* w : {static_cast<QWidget*>(strobeDelayMode), static_cast<QWidget*>(strobeDelay),
                     static_cast<QWidget*>(strobeDelaySpin), static_cast<QWidget*>(strobeDuration),
                     static_cast<QWidget*>(strobeDurationSpin)})
    w->setEnabled(strobe);
  const bool user = !input && mode == 3;
  userValue->setEnabled(user);
  userValueSpin->setEnabled(user);
}

void CIoControlPage::OnLineSelect() {
  const unsigned l = unsigned(std::max(lineSelect->currentIndex(), 0));
  // Without the blockers, each value filled in below could run the handlers while the page still
  // mixes settings of the old and the new line. The enabling is done once at the end instead.
  const QSignalBlocker b1(gpioMode), b2(activation), b3(outputMode), b4(inverter), b5(strobeDelayMode);
  const QSignalBlocker e1(debouncer), e2(triggerDelay), e3(strobeDelay), e4(strobeDuration), e5(userValue);
  bool input = true;
  int mode = 0, v = 0;
  if (!Read(l, io_control::kSupportedMode, mode)) mode = 0;
  // Bit 0 means the line can be an input and bit 1 that it can be an output. A value of 3 lets the
  // user choose and shows the camera's present direction. With 1 the mode box is fixed to input,
  // with 2 to output.
  if ((mode & 3) == 3) {
    gpioMode->setEnabled(true);
    if (Read(l, io_control::kGpioDir, v)) ShowValue(gpioMode, v);
    input = gpioMode->currentIndex() == 0;
  } else {
    gpioMode->setEnabled(false);
    if (mode & 1) {
      gpioMode->setCurrentIndex(0);
    } else {
      gpioMode->setCurrentIndex(1);
      input = false;
    }
  }
  format->setText(LoText(l > 1 ? "ids_ioctrltt" : "ids_ioctrloc"));
  if (Read(l, io_control::kInputActivation, v)) ShowValue(activation, v);
  if (Read(l, io_control::kDebouncerTime, v)) debouncer->setText(QString::number(uint32_t(v)));
  if (Read(l, io_control::kTriggerDelay, v)) triggerDelay->setText(QString::number(uint32_t(v)));
  if (Read(l, io_control::kOutputInverter, v)) ShowValue(inverter, v);
  // Keeps the mode the camera reported, or 0 when the read fails, so the enabling below does not
  // depend on whether the box could show it.
  int outMode = 0;
  if (Read(l, io_control::kOutputMode, v)) {
    ShowValue(outputMode, v);
    outMode = v;
  }
  outputMode->setEnabled(!input);
  if (Read(l, io_control::kStrobeDelayMode, v)) ShowValue(strobeDelayMode, v);
  if (Read(l, io_control::kStrobeDelayTime, v)) strobeDelay->setText(QString::number(uint32_t(v)));
  if (Read(l, io_control::kStrobeDuration, v)) strobeDuration->setText(QString::number(uint32_t(v)));
  if (Read(l, io_control::kUserValue, v)) userValue->setText(QString::number(uint32_t(v)));
  EnableLineControls(input, outMode);
  // Choosing a line marks the page as modified even though no value was edited; OnInitDialog comes
  // through here as well.
  SetModified();
}

// Acts at once rather than with OnApply. It is a command with no answer to collect, hence the null
// result pointer.
void CIoControlPage::OnReset() {
  if (camera_) camera_->IoControl(0, io_control::kResetCounter, 0, nullptr);
}

bool CIoControlPage::OnApply() {
  const unsigned l = unsigned(std::max(lineSelect->currentIndex(), 0));
  int mode = 0;
  // The line's abilities are asked for again, so the direction of a one-way line comes from the
  // camera and not from the disabled mode box.
  if (!Read(l, io_control::kSupportedMode, mode)) mode = 0;
  const bool both = (mode & 3) == 3;
  const bool output = both ? gpioMode->currentIndex() == 1 : (mode & 2) != 0;
  const int outMode = outputMode->currentIndex();
  // Only fields that apply to the chosen direction and mode are checked and written. A bad strobe
  // time, for example, does not block applying an input line.
  const bool strobe = output && (outMode == 2 || outMode == 5), user = output && outMode == 3;

  // Every field is checked before anything is written, so a refusal leaves the camera as it was.
  std::optional<uint32_t> duration, delay, userV, debounce, trigger, counter;
  if (strobe && (!ReadInRange(strobeDuration, duration, 0, kMaxTime) || !ReadInRange(strobeDelay, delay, 0, kMaxTime)))
    return false;
  if (user && !ReadDecimalField(userValue, userV)) return false;
  if (!output &&
      (!ReadInRange(debouncer, debounce, 0, kMaxDebouncer) || !ReadInRange(triggerDelay, trigger, 0, kMaxTime)))
    return false;
  // The counter value is not tied to a direction, so it is checked for inputs and outputs alike.
  // An empty field is accepted and leaves the camera's value alone.
  if (!ReadInRange(counterValue, counter, 1, 1023)) return false;

  // The result is not examined, so a setting the camera refuses does not stop the ones after it.
  auto write = [this](unsigned line, unsigned code, int value) {
    if (camera_) camera_->IoControl(line, code, value, nullptr);
  };
  // The direction is sent before the settings that belong to it, and only for a line that supports
  // both.
  if (both) write(l, io_control::kGpioDir + 1, output ? 1 : 0);
  if (output) {
    write(l, io_control::kOutputInverter + 1, inverter->currentIndex());
    write(l, io_control::kOutputMode + 1, outMode);
    if (strobe) {
      if (duration) write(l, io_control::kStrobeDuration + 1, int(*duration));
      if (delay) write(l, io_control::kStrobeDelayTime + 1, int(*delay));
      write(l, io_control::kStrobeDelayMode + 1, strobeDelayMode->currentIndex() == 1 ? 1 : 0);
    }
    if (user && userV) write(l, io_control::kUserValue + 1, int(*userV));
  } else {
    write(l, io_control::kInputActivation + 1, activation->currentIndex());
    if (debounce) write(l, io_control::kDebouncerTime + 1, int(*debounce));
    if (trigger) write(l, io_control::kTriggerDelay + 1, int(*trigger));
  }
  if (counter) write(0, io_control::kCounterValue + 1, int(*counter));
  write(l, io_control::kPwmSource + 1, pwmSource->currentIndex());
  write(l, io_control::kCounterSource + 1, counterSource->currentIndex());
  // The open page is remembered only when the checks above have passed, since a refusal returns
  // earlier.
  if (Profile* p = Sheet()->Args().profile) p->WriteInt("IoControl", "Page", Sheet()->ActivePageIndex());
  return CPropertyPage::OnApply();
}

// ---- advanced -------------------------------------------------------------------------------------

CIoAdvancedPage::CIoAdvancedPage(CTriggerSheet* sheet, ICam* camera, uint8_t* enableByte, uint8_t* lineModeByte,
                                 uint8_t* baudrateByte)
    : CTriggerSheetPage(sheet, "1691", LoText("ids_adv")),
      camera_(camera),
      enable_(enableByte),
      lineModeByte_(lineModeByte),
      baudrate_(baudrateByte) {
  // The three byte pointers belong to the caller. The page stores them and writes through them, so
  // they must outlive it. If one is null, OnInitDialog disables the UART controls.
  auto* grid = new QGridLayout(this);
  triggerMix = WithControlId(new QCheckBox("Always enable software trigger", this), 1059);
  grid->addWidget(triggerMix, 0, 0, 1, 4);

  auto* uartGroup = new QGroupBox("UART", this);
  auto* ug = new QGridLayout(uartGroup);
  uartEnable = WithControlId(new QCheckBox("Enable", this), 1172);
  baudRate = WithControlId(new QComboBox(this), 1143);
  lineMode = WithControlId(new QComboBox(this), 1147);
  tx = WithControlId(new QLineEdit(this), 1041);
  send = WithControlId(new QPushButton("Send", this), 1101);
  rx = WithControlId(new QLineEdit(this), 1050);
  rx->setReadOnly(true);
  recv = WithControlId(new QPushButton("Recv", this), 1131);
  ug->addWidget(uartEnable, 0, 0, 1, 3);
  ug->addWidget(new QLabel("Baud Rate:", this), 1, 0);
  ug->addWidget(baudRate, 1, 1, 1, 2);
  ug->addWidget(new QLabel("Line Mode:", this), 2, 0);
  ug->addWidget(lineMode, 2, 1, 1, 2);
  ug->addWidget(new QLabel("Tx:", this), 3, 0);
  ug->addWidget(tx, 3, 1);
  ug->addWidget(send, 3, 2);
  ug->addWidget(new QLabel("Rx:", this), 4, 0);
  ug->addWidget(rx, 4, 1);
  ug->addWidget(recv, 4, 2);
  grid->addWidget(uartGroup, 1, 0, 1, 4);

  expoMode = WithControlId(new QComboBox(this), 1156);
  expoStart = WithControlId(new QLineEdit(this), 1057);
  expoStartSpin = WithControlId(new CUpDownCtrl(expoStart, true, this), 1149);
  expoEnd = WithControlId(new QLineEdit(this), 1044);
  expoEndSpin = WithControlId(new CUpDownCtrl(expoEnd, true, this), 1167);
  lowPowerLabel = WithControlId(new QLabel("Low Power Consumption:", this), 1141);
  lowPower = WithControlId(new QLineEdit(this), 1039);
  grid->addWidget(new QLabel("Exposure Active Mode:", this), 2, 0);
  grid->addWidget(expoMode, 2, 1, 1, 2);
  grid->addWidget(new QLabel("Exposure Start Line:", this), 3, 0);
  grid->addWidget(expoStart, 3, 1);
  grid->addWidget(expoStartSpin, 3, 2);
  grid->addWidget(new QLabel("Exposure End Line:", this), 4, 0);
  grid->addWidget(expoEnd, 4, 1);
  grid->addWidget(expoEndSpin, 4, 2);
  grid->addWidget(lowPowerLabel, 5, 0);
  grid->addWidget(lowPower, 5, 1);
  grid->setRowStretch(6, 1);

  // The index is what gets stored and sent: 0 stands for 9600 and 4 for 115200. The limit of 4
  // used in OnInitDialog and OnBaudRate has to grow with this list.
  baudRate->addItems({"9600", "19200", "38400", "57600", "115200"});
  lineMode->addItems({"TX(GPIO_0)/RX(GPIO_1)", "TX(GPIO_1)/RX(GPIO_0)"});

  connect(uartEnable, &QCheckBox::toggled, this, [this] { OnUartEnable(); });
  connect(baudRate, &QComboBox::currentIndexChanged, this, [this] { OnBaudRate(); });
  connect(lineMode, &QComboBox::currentIndexChanged, this, [this] { OnLineMode(); });
  connect(send, &QPushButton::clicked, this, [this] { OnSend(); });
  connect(recv, &QPushButton::clicked, this, [this] { OnRecv(); });
  connect(expoMode, &QComboBox::currentIndexChanged, this, [this] { OnExposureActiveMode(); });
  connect(triggerMix, &QCheckBox::toggled, this, [this] { SetModified(); });
  for (QLineEdit* e : {expoStart, expoEnd, lowPower}) connect(e, &QLineEdit::textChanged, this, [this] { SetModified(); });
}

// True only with a camera present, so code that has tested this may use camera_ without another
// null check, as OnInitDialog and OnApply do.
bool CIoAdvancedPage::HasLowPower() const { return camera_ && camera_->query_Value("lowpowertime") != 0; }

void CIoAdvancedPage::OnInitDialog() {
  const TriggerSheetArgs& a = Sheet()->Args();
  // Setting the controls from stored values must not run the UART handlers, which would write the
  // same values back to the profile and the camera.
  const QSignalBlocker b1(uartEnable), b2(baudRate), b3(lineMode), b4(expoMode), b5(triggerMix);
  lokyra_dialog(this, "IDD_IOADVANCED");
  lowPowerLabel->setText(QString("%1(%2):").arg(LoText("ids_lowpc"), LoText("ids_us")));

  // The box is emptied before filling, so running the initialisation again does not double its
  // items.
  expoMode->clear();
  expoMode->addItems(Texts({"ids_expactive0", "ids_expactive1"}));
  if (a.exposureActive && camera_) {
    // The results are not tested; a call that fills in nothing leaves the 0 set here.
    int mode = 0, start = 0, end = 0;
    camera_->IoControl(0, io_control::kExpoActiveMode, 0, &mode);
    camera_->IoControl(0, io_control::kExpoStartLine, 0, &start);
    camera_->IoControl(0, io_control::kExpoEndLine, 0, &end);
    ShowValue(expoMode, mode);
    expoStart->setText(QString::number(start));
    expoEnd->setText(QString::number(end));
    // A preview height of 1080 allows four digits and a spin range of 0 to 1080.
    const int digits = int(QString::number(a.previewHeight).size());
    expoStart->setMaxLength(digits);
    expoEnd->setMaxLength(digits);
    expoStartSpin->SetRange(0, a.previewHeight);
    expoEndSpin->SetRange(0, a.previewHeight);
  } else {
    expoMode->setEnabled(false);
    expoStart->setText("0");
    expoEnd->setText("0");
  }
  // The mode box's signals are blocked here, so the line fields have to be enabled or disabled by
  // hand.
  EnableExposureLineControls();
  triggerMix->setChecked(TheTriggerState().mixSetting.load());

  const bool uart = a.uart && enable_ && lineModeByte_ && baudrate_;
  if (uart) {
    uartEnable->setChecked(*enable_ != 0);
    for (QWidget* w : {static_cast<QWidget*>(tx), static_cast<QWidget*>(send), static_cast<QWidget*>(recv)})
      w->setEnabled(*enable_ != 0);
    // A stored value above 4 is shown and sent as 4; the caller's byte keeps its value until a
    // rate is chosen.
    const int baud = std::min<int>(*baudrate_, 4);
    baudRate->setCurrentIndex(baud);
    lineMode->setCurrentIndex(*lineModeByte_ ? 1 : 0);
    tx->setMaxLength(4);
    // For the UART the stored bytes are the source: they are sent to the camera when the page
    // opens, and nothing is read back from it.
    if (camera_) {
      camera_->IoControl(0, io_control::kUartEnable + 1, *enable_, nullptr);
      camera_->IoControl(0, io_control::kUartBaudrate + 1, baud, nullptr);
      camera_->IoControl(0, io_control::kUartLineMode + 1, *lineModeByte_, nullptr);
    }
  } else {
    for (QWidget* w : {static_cast<QWidget*>(uartEnable), static_cast<QWidget*>(tx), static_cast<QWidget*>(send),
                       static_cast<QWidget*>(recv), static_cast<QWidget*>(baudRate), static_cast<QWidget*>(lineMode)})
      w->setEnabled(false);
    baudRate->setCurrentIndex(0);
    lineMode->setCurrentIndex(0);
  }

  if (HasLowPower()) {
    int t = 0;
    // When the option cannot be read, the figure from query_Value is shown instead.
    if (camera_->get_Option(kOptionIoLowPower, &t) < 0) t = camera_->query_Value("lowpowertime");
    lowPower->setText(QString::number(uint32_t(t)));
  } else {
    lowPower->setEnabled(false);
  }
}

// The line numbers can be edited only in mode 0, the same mode in which OnApply sends them.
void CIoAdvancedPage::EnableExposureLineControls() {
  const bool on = Sheet()->Args().exposureActive && expoMode->currentIndex() == 0;
  for (QWidget* w : {static_cast<QWidget*>(expoStart), static_cast<QWidget*>(expoStartSpin),
                     static_cast<QWidget*>(expoEnd), static_cast<QWidget*>(expoEndSpin)})
    w->setEnabled(on);
}

void CIoAdvancedPage::OnExposureActiveMode() {
  if (!Sheet()->Args().exposureActive) return;
  EnableExposureLineControls();
  SetModified();
}

// The new state must be stored before OnBaudRate and OnLineMode run, because both return early
// while the byte is 0. Switching on therefore also stores and sends the rate and line mode now
// selected, while switching off sends only the enable setting.
void CIoAdvancedPage::OnUartEnable() {
  if (!Sheet()->Args().uart || !enable_) return;
  const uint8_t e = uartEnable->isChecked() ? 1 : 0;
  if (e != *enable_) {
    *enable_ = e;
    if (Profile* p = Sheet()->Args().profile) p->WriteInt("Settings", "UartEnable", e);
    if (camera_) camera_->IoControl(0, io_control::kUartEnable + 1, e, nullptr);
  }
  OnBaudRate();
  OnLineMode();
  for (QWidget* w : {static_cast<QWidget*>(tx), static_cast<QWidget*>(send), static_cast<QWidget*>(recv)})
    w->setEnabled(*enable_ != 0);
}

void CIoAdvancedPage::OnBaudRate() {
  // A rate chosen while the UART is off is not stored; OnUartEnable calls this again when it is
  // switched on. The clamp turns an empty selection of -1 into 0.
  if (!Sheet()->Args().uart || !enable_ || !*enable_ || !baudrate_) return;
  *baudrate_ = uint8_t(std::clamp(baudRate->currentIndex(), 0, 4));
  if (Profile* p = Sheet()->Args().profile) p->WriteInt("Settings", "UartBaudrate", *baudrate_);
  if (camera_) camera_->IoControl(0, io_control::kUartBaudrate + 1, *baudrate_, nullptr);
}

void CIoAdvancedPage::OnLineMode() {
  // Follows the same rule as OnBaudRate: nothing is stored or sent while the UART is off.
  if (!Sheet()->Args().uart || !enable_ || !*enable_ || !lineModeByte_) return;
  *lineModeByte_ = lineMode->currentIndex() == 1 ? 1 : 0;
  if (Profile* p = Sheet()->Args().profile) p->WriteInt("Settings", "UartLinemode", *lineModeByte_);
  if (camera_) camera_->IoControl(0, io_control::kUartLineMode + 1, *lineModeByte_, nullptr);
}

// Sends one byte for each press, so the text 41 goes out as 0x41. A text that cannot be read sends
// nothing.
void CIoAdvancedPage::OnSend() {
  const TriggerSheetArgs& a = Sheet()->Args();
  if (!a.uart || !enable_ || !*enable_) return;
  uint8_t byte = 0;
  if (!ReadHexByteField(tx, byte)) return;
  if (a.writeUart) a.writeUart(camera_, &byte, 1);
}

void CIoAdvancedPage::OnRecv() {
  const TriggerSheetArgs& a = Sheet()->Args();
  if (!a.uart || !enable_ || !*enable_ || !a.readUart) return;
  uint8_t buffer[2] = {0, 0};
  // A result of 2 means both bytes arrived, and the first is shown as the low half: 0x12 then 0x34
  // appears as 3412. Any other result is shown itself as eight hex digits, so a result of 1
  // appears as 00000001.
  const HRESULT r = a.readUart(camera_, buffer, 2);
  if (r == 2)
    rx->setText(QString::asprintf("%04hx", static_cast<unsigned short>(buffer[0] | buffer[1] << 8)));
  else
    rx->setText(QString::asprintf("%08x", static_cast<unsigned>(r)));
}

bool CIoAdvancedPage::OnApply() {
  const TriggerSheetArgs& a = Sheet()->Args();
  uint32_t lowPowerTime = 0;
  const bool lowPowerOn = HasLowPower();
  // Checked before the first camera call, so a bad low power time leaves the exposure settings
  // unsent too.
  if (lowPowerOn && !ReadUnsignedText(lowPower->text().trimmed(), lowPowerTime)) {
    IoInform(lowPower, "ids_inputv");
    return false;
  }
  if (a.exposureActive && camera_) {
    const int m = std::max(expoMode->currentIndex(), 0);
    // Both line numbers are parsed before either is sent, so a bad end line does not leave a new
    // start line behind. In other modes the fields are disabled and their texts are not looked at.
    if (m == 0) {
      uint32_t start = 0, end = 0;
      if (!ReadUnsignedText(expoStart->text().trimmed(), start)) {
        IoInform(expoStart, "ids_inputv");
        return false;
      }
      if (!ReadUnsignedText(expoEnd->text().trimmed(), end)) {
        IoInform(expoEnd, "ids_inputv");
        return false;
      }
      camera_->IoControl(0, io_control::kExpoStartLine + 1, int(start), nullptr);
      camera_->IoControl(0, io_control::kExpoEndLine + 1, int(end), nullptr);
    }
    camera_->IoControl(0, io_control::kExpoActiveMode + 1, m, nullptr);
  }
  TriggerState& trigger = TheTriggerState();
  const bool mix = triggerMix->isChecked();
  // Only a real change is saved and announced. The shared state is updated first, so the callback
  // and the receiver of the two messages find the new setting in place.
  if (mix != trigger.mixSetting.load()) {
    trigger.mixSetting = mix;
    if (a.profile) a.profile->WriteInt("Settings", "TriggerMix", mix ? 1 : 0);
    if (a.onIoOptionsChanged) a.onIoOptionsChanged();
    if (a.captureFrame) {
      ui::Send(a.captureFrame, kMsgFlipChanged, 1, 0);
      ui::Send(a.captureFrame, kMsgFlipChanged, 2, 0);
    }
  }
  if (lowPowerOn) camera_->put_Option(kOptionIoLowPower, int(lowPowerTime));
  return CPropertyPage::OnApply();
}
