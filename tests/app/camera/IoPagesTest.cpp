// The trigger sheet's I/O control and advanced pages on the camera object over the simulated
// camera and its simulated I/O channel, which records every request with its line and value.
#include "app/widgets/UpDownField.h"
#include "app/camera/IoPages.h"
#include "app/camera/TriggerState.h"
#include "app/core/Profile.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Message.h"
#include "sdk/api/ExportsForward.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/GlobalConfig.h"
#include "tests/app/shell/CaptureFixture.h"
#include "tests/sim/SimCameraObject.h"
#include "tests/sim/SimIo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Args() tests these bits in the features given to Make(), so a test turns on one part of the
// advanced page by passing its bit, and a part whose bit is left out shows up disabled.
constexpr uint64_t kFeatureTriggerMix = 1ull << 1, kFeatureExpoActive = 1ull << 18, kFeatureUart = 1ull << 29;

// The sheet calls the UART through plain function pointers that carry the camera as void*. The
// cast back is valid because Args() hands over an ICam*; a pointer to the implementation object
// must not be passed here instead.
HRESULT WriteUart(void* camera, uint8_t* data, uint32_t length) {
  return Nembra_write_UART(static_cast<ICam*>(camera), data, length);
}
HRESULT ReadUart(void* camera, uint8_t* buffer, uint32_t length) {
  return Nembra_read_UART(static_cast<ICam*>(camera), buffer, length);
}

// The capture frame as a receiver of 1154.
class FrameProbe : public QObject, public ui::MessageTarget {
 public:
  // Keeps the wParam of each 1154 message in arrival order, so that a test can compare the whole
  // sequence and not just a count.
  FrameProbe() {
    OnMessage(1154, [this](ui::MessageEvent& m) -> LRESULT {
      got.push_back(int(m.wParam));
      return 0;
    });
  }
  // Message events go to the registered handlers first; an event they do not take falls through to
  // normal QObject handling.
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  std::vector<int> got;
};

// A test fills io.values with what the camera should report, calls Make(), and then builds a sheet
// from Args(). The order matters, because Args() reads the camera, the model and the feature bits
// that Make() sets. Assertions then look at the calls recorded in io, the prompts, the profile and
// the fixture's own counters.
class IoPagesTest : public CaptureFiles {
 protected:
  // The SDK registry, the global configuration and the trigger state are shared by the whole
  // process. Each test gets a registry backed by a user.ini in its own directory, and the other
  // two are reset so that nothing set by an earlier test, such as the trigger mix setting, is
  // carried over.
  void SetUp() override {
    CaptureFiles::SetUp();
    Env().astronomy = false;
    sdkDir_ = dir_.filePath("sdk").toStdString();
    std::filesystem::create_directories(sdkDir_);
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", sdkDir_ / "user.ini"));
    GlobalConfigResetForTest();
    TheTriggerState().Reset();
  }
  void TearDown() override {
    // The camera is closed while the registry and the I/O channel it was given still exist. A test
    // that closes its camera itself must set cam to null, or it would be closed a second time
    // here.
    if (cam) cam->Close();
    reg::Registry::ResetSdk();
    GlobalConfigResetForTest();
    TheTriggerState().Reset();
    CaptureFiles::TearDown();
  }
  // A colour camera with I/O lines and the given channel features.
  void Make(uint32_t lines, uint64_t features) {
    // Starts from an empty model so that a second call in the same test inherits nothing. The
    // camera is constructed with a pointer to this member, so the model is filled in before the
    // constructor runs.
    model = DeviceModel{};
    model.name = u"Sim IO";
    model.flag = FLAG_CMOS | FLAG_RAW8;
    model.preview = 1;
    model.res[0] = {64, 48};
    // One byte per pixel for 64 x 48 is 3072, plus 8192, which gives 11264 bytes.
    model.framesize = 64 * 48 + 8192;
    model.mingain = 100, model.maxgain = 1000, model.defgain = 100;
    model.minexpotime = 100, model.maxexpotime = 2000000, model.defexpotime = 10000;
    model.maxbitdepth = 8;
    model.ioctrol = lines;
    const std::string opt = "ini=" + (sdkDir_ / "c.ini").string();
    impl = new sim::SimCameraObject(&model, Implcfg(&model, std::u16string(opt.begin(), opt.end()).c_str()));
    // The features and the channel are set on the implementation before the interface pointer is
    // published in cam. The channel belongs to the fixture and the camera merely points at it.
    impl->features = features;
    impl->ioBackend_ = &io;
    cam = impl->cam();
  }
  // The sheet receives pointers into the fixture: the three UART bytes are changed in place by the
  // page, and the callback captures this. A sheet must therefore not outlive the fixture; the
  // tests keep it as a local variable.
  TriggerSheetArgs Args() {
    TriggerSheetArgs a;
    a.camera = cam;
    a.ioLines = model.ioctrol;
    a.uartEnable = &uartEnable, a.uartLineMode = &uartLineMode, a.uartBaudrate = &uartBaudrate;
    a.profile = profile_.profile.get();
    a.triggerMixSupported = (impl->features & kFeatureTriggerMix) != 0;
    a.exposureActive = (impl->features & kFeatureExpoActive) != 0;
    a.uart = (impl->features & kFeatureUart) != 0;
    // This becomes the upper limit of the exposure line fields on the advanced page.
    a.previewHeight = 1080;
    a.writeUart = WriteUart;
    a.readUart = ReadUart;
    a.captureFrame = &frameProbe;
    a.onIoOptionsChanged = [this] { ++ioOptionsChanged; };
    return a;
  }
  // The writes the channel received, as (line, code, value).
  std::vector<std::tuple<unsigned, unsigned, int>> Writes() const {
    std::vector<std::tuple<unsigned, unsigned, int>> w;
    for (const sim::SimIo::Call& c : io.calls)
      if (!c.read) w.emplace_back(c.line, c.type, c.value);
    return w;
  }
  // Matches the code alone, whatever the line or value.
  bool Wrote(unsigned code) const {
    for (auto [line, type, value] : Writes())
      if (type == code) return true;
    return false;
  }
  bool Read(unsigned code) const {
    for (const sim::SimIo::Call& c : io.calls)
      if (c.read && c.type == code) return true;
    return false;
  }
  // Gives an empty string when no prompt was shown, so a comparison with an expected text fails
  // instead of reading past an empty list.
  QString LastBox() const { return script_.shown.empty() ? QString() : script_.shown.back().text; }

  std::filesystem::path sdkDir_;
  DeviceModel model{};
  sim::SimIo io;
  sim::SimCameraObject* impl = nullptr;
  ICam* cam = nullptr;
  uint8_t uartEnable = 0, uartLineMode = 0, uartBaudrate = 0;
  FrameProbe frameProbe;
  int ioOptionsChanged = 0;
};

}  // namespace

// ---- I/O control page -----------------------------------------------------------------------------

TEST_F(IoPagesTest, LineListFollowsTheLineCount) {
  // The last item differs with the count: with three lines it is ids_ioctrlg0, and a fourth line
  // adds ids_ioctrlg1 after it.
  for (auto [lines, items] : {std::pair{3u, 3}, {4u, 4}}) {
    Make(lines, 0);
    CTriggerSheet sheet(Args());
    ASSERT_NE(sheet.IoControlPage(), nullptr);
    EXPECT_EQ(sheet.IoControlPage()->lineSelect->count(), items);
    EXPECT_EQ(sheet.IoControlPage()->lineSelect->itemText(items - 1), LoText(items == 4 ? "ids_ioctrlg1" : "ids_ioctrlg0"));
    // The next pass overwrites cam, so this camera has to be closed here; the null keeps
    // TearDown() from closing it again.
    cam->Close();
    cam = nullptr;
  }
}

TEST_F(IoPagesTest, LineSelectShowsTheLinesDirectionAndSettings) {
  Make(4, 0);
  // The keys are line and code. Code 2 says which directions a line can take: 1 locks the
  // direction box on input, while 3 leaves it to the user, with code 4 giving the current
  // direction.
  io.values[{0, 2}] = 1;  // line 0: input only
  io.values[{2, 2}] = 3;  // line 2: either, set as output in strobe mode
  io.values[{2, 4}] = 1;
  io.values[{2, 32}] = 2;
  io.values[{2, 38}] = 1500;
  io.values[{0, 12}] = 20;
  io.values[{0, 22}] = 7;  // counter value, global
  CTriggerSheet sheet(Args());
  CIoControlPage* p = sheet.IoControlPage();
  p->Initialise();
  EXPECT_FALSE(p->gpioMode->isEnabled());
  EXPECT_EQ(p->gpioMode->currentIndex(), 0);
  EXPECT_EQ(p->format->text(), LoText("ids_ioctrloc"));
  EXPECT_EQ(p->debouncer->text(), "20");
  EXPECT_EQ(p->counterValue->text(), "7");
  EXPECT_EQ(p->strobeDelayMode->currentIndex(), 0) << "read from the camera over the initial item 1";
  for (QWidget* w : {static_cast<QWidget*>(p->activation), static_cast<QWidget*>(p->debouncer),
                     static_cast<QWidget*>(p->triggerDelay)})
    EXPECT_TRUE(w->isEnabled());
  for (QWidget* w : {static_cast<QWidget*>(p->inverter), static_cast<QWidget*>(p->outputMode),
                     static_cast<QWidget*>(p->strobeDuration), static_cast<QWidget*>(p->userValue)})
    EXPECT_FALSE(w->isEnabled());

  p->lineSelect->setCurrentIndex(2);
  EXPECT_TRUE(p->gpioMode->isEnabled());
  EXPECT_EQ(p->gpioMode->currentIndex(), 1);
  EXPECT_EQ(p->format->text(), LoText("ids_ioctrltt"));
  EXPECT_EQ(p->outputMode->currentIndex(), 2);
  EXPECT_EQ(p->strobeDuration->text(), "1500");
  EXPECT_TRUE(p->strobeDuration->isEnabled());
  EXPECT_FALSE(p->userValue->isEnabled());
  EXPECT_FALSE(p->debouncer->isEnabled());
  // Output mode 3 swaps the strobe controls for the user value; input mode turns both off.
  p->outputMode->setCurrentIndex(3);
  EXPECT_FALSE(p->strobeDuration->isEnabled());
  EXPECT_TRUE(p->userValue->isEnabled());
  p->gpioMode->setCurrentIndex(0);
  EXPECT_FALSE(p->outputMode->isEnabled());
  EXPECT_FALSE(p->userValue->isEnabled());
  EXPECT_TRUE(p->debouncer->isEnabled());

  io.calls.clear();
  p->OnReset();
  EXPECT_EQ(Writes(), (std::vector<std::tuple<unsigned, unsigned, int>>{{0, 24, 0}}));
}

TEST_F(IoPagesTest, ApplyWritesTheSelectedLine) {
  Make(4, 0);
  io.values[{2, 2}] = 3;
  io.values[{2, 4}] = 1;
  io.values[{2, 32}] = 2;
  CTriggerSheet sheet(Args());
  CIoControlPage* p = sheet.IoControlPage();
  p->Initialise();
  p->lineSelect->setCurrentIndex(2);
  p->inverter->setCurrentIndex(1);
  p->strobeDuration->setText("");  // left unwritten, the delay mode is still sent
  p->strobeDelay->setText(" 300 ");
  p->strobeDelayMode->setCurrentIndex(1);
  p->counterValue->setText("");
  p->pwmSource->setCurrentIndex(2);
  p->counterSource->setCurrentIndex(1);
  // Drops the traffic from opening the page and selecting the line, so that what follows is the
  // work of OnApply() alone.
  io.calls.clear();
  ASSERT_TRUE(p->OnApply());
  using W = std::vector<std::tuple<unsigned, unsigned, int>>;
  EXPECT_EQ(Writes(), (W{{2, 4, 1}, {2, 8, 1}, {2, 32, 2}, {2, 36, 300}, {2, 34, 1}, {0, 30, 2}, {0, 20, 1}}));
  // The default of -1 tells a stored 0 from a key that was not written.
  EXPECT_EQ(profile_->GetInt("IoControl", "Page", -1), 0);

  // Output mode 3: the user value, none of the strobe settings.
  p->outputMode->setCurrentIndex(3);
  p->userValue->setText("5");
  io.calls.clear();
  ASSERT_TRUE(p->OnApply());
  EXPECT_TRUE(Wrote(40));
  EXPECT_FALSE(Wrote(38) || Wrote(36) || Wrote(34));

  // An input line: activation, debouncer and trigger delay; 20000 is the largest debouncer.
  p->gpioMode->setCurrentIndex(0);
  p->debouncer->setText("20000");
  p->triggerDelay->setText("1000000");
  p->counterValue->setText("1023");
  io.calls.clear();
  ASSERT_TRUE(p->OnApply()) << LastBox().toStdString();
  EXPECT_EQ(Writes(), (W{{2, 4, 0}, {0, 10, 0}, {2, 12, 20000}, {2, 16, 1000000}, {0, 22, 1023}, {0, 30, 2}, {0, 20, 1}}));
}

TEST_F(IoPagesTest, ApplyChecksEveryFieldBeforeWritingAny) {
  Make(4, 0);
  io.values[{2, 2}] = 3;
  CTriggerSheet sheet(Args());
  CIoControlPage* p = sheet.IoControlPage();
  p->Initialise();
  p->lineSelect->setCurrentIndex(2);  // an input line
  struct Case {
    QLineEdit* field;
    const char* text;
    const char* message;
  } cases[] = {
      {p->counterValue, "0", "ids_outofrange"},
      {p->counterValue, "1024", "ids_outofrange"},
      {p->debouncer, "20001", "ids_outofrange"},
      {p->triggerDelay, "5000001", "ids_outofrange"},
      {p->triggerDelay, "12a", "ids_inputv"},
      {p->debouncer, "-1", "ids_inputv"},
  };
  // Two kinds of refusal are told apart: a number beyond its limit, such as 1024 for the counter,
  // is out of range, whereas "12a" and "-1" do not count as numbers at all, the minus sign
  // included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // All three fields go back to a valid 10 first, so the bad text of the previous case cannot be
    // what causes this refusal.
    p->counterValue->setText("10");
    p->debouncer->setText("10");
    p->triggerDelay->setText("10");
    c.field->setText(c.text);
    io.calls.clear();
    script_.shown.clear();
    EXPECT_FALSE(p->OnApply());
    EXPECT_EQ(LastBox(), LoText(c.message));
    EXPECT_EQ(script_.shown.back().icon, ui::Icon::Information);
    // The counter is checked last: the line's settings were not written before it.
    EXPECT_TRUE(Writes().empty());
  }
  // A refused apply does not store the page either: after all the cases the key is still missing.
  EXPECT_EQ(profile_->GetInt("IoControl", "Page", -1), -1);
}

// ---- advanced page -------------------------------------------------------------------------------

TEST_F(IoPagesTest, AdvancedPageExposureActiveLines) {
  Make(2, kFeatureExpoActive);
  io.values[{0, 50}] = 100;
  io.values[{0, 52}] = 900;
  CTriggerSheet sheet(Args());
  CIoAdvancedPage* p = sheet.AdvancedPage();
  ASSERT_NE(p, nullptr);
  p->Initialise();
  EXPECT_EQ(p->expoStart->text(), "100");
  EXPECT_EQ(p->expoEnd->text(), "900");
  // The edit takes as many characters as the preview height has digits, four for 1080.
  EXPECT_EQ(p->expoStart->maxLength(), 4);  // 1080
  EXPECT_EQ(p->expoStartSpin->Maximum(), 1080);
  EXPECT_TRUE(p->expoStart->isEnabled());
  EXPECT_FALSE(p->uartEnable->isEnabled());
  EXPECT_FALSE(p->lowPower->isEnabled());
  p->expoStart->setText("120");
  io.calls.clear();
  ASSERT_TRUE(p->OnApply());
  using W = std::vector<std::tuple<unsigned, unsigned, int>>;
  // Both lines are sent before the mode. The start is the edited 120 and the end is the 900 read
  // from the camera when the page opened.
  EXPECT_EQ(Writes(), (W{{0, 50, 120}, {0, 52, 900}, {0, 48, 0}}));

  // Mode 1: the lines are neither taken from the edits nor sent.
  p->expoMode->setCurrentIndex(1);
  EXPECT_FALSE(p->expoStart->isEnabled());
  // This text stays in the field, and it is what makes the apply fail once mode 0 is chosen again
  // below.
  p->expoStart->setText("not a line");
  io.calls.clear();
  ASSERT_TRUE(p->OnApply());
  EXPECT_EQ(Writes(), (W{{0, 48, 1}}));
  // Mode 0 with a bad line: refused, nothing sent.
  p->expoMode->setCurrentIndex(0);
  io.calls.clear();
  EXPECT_FALSE(p->OnApply());
  EXPECT_EQ(LastBox(), LoText("ids_inputv"));
  EXPECT_TRUE(Writes().empty());
}

TEST_F(IoPagesTest, AdvancedPageUartActsAtOnce) {
  Make(2, kFeatureUart);
  // The box ends at index 4, so 7 is shown and sent as 4, but the stored byte itself stays 7 until
  // the UART is enabled.
  uartBaudrate = 7;  // a stored value above the last rate reads as the last
  CTriggerSheet sheet(Args());
  CIoAdvancedPage* p = sheet.AdvancedPage();
  ASSERT_NE(p, nullptr);
  p->Initialise();
  EXPECT_EQ(p->baudRate->currentIndex(), 4);
  EXPECT_FALSE(p->send->isEnabled());
  EXPECT_FALSE(p->expoMode->isEnabled());
  EXPECT_EQ(p->expoStart->text(), "0");
  using W = std::vector<std::tuple<unsigned, unsigned, int>>;
  // The calls were not cleared before this, so the list covers building the sheet as well as
  // Initialise().
  EXPECT_EQ(Writes(), (W{{0, 42, 0}, {0, 44, 4}, {0, 46, 0}})) << "opening the page writes the frame's settings";

  // Disabled: the baud rate changes nothing.
  io.calls.clear();
  p->baudRate->setCurrentIndex(1);
  EXPECT_EQ(uartBaudrate, 7);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(profile_->GetInt("Settings", "UartBaudrate", -1), -1);

  // Enabling commits all three settings together, without OnApply(). The rate chosen while the
  // UART was off, index 1, now replaces the 7 and reaches both the profile and the camera.
  p->uartEnable->setChecked(true);
  EXPECT_EQ(uartEnable, 1);
  EXPECT_EQ(uartBaudrate, 1);
  EXPECT_EQ(profile_->GetInt("Settings", "UartEnable", -1), 1);
  EXPECT_EQ(profile_->GetInt("Settings", "UartBaudrate", -1), 1);
  EXPECT_EQ(profile_->GetInt("Settings", "UartLinemode", -1), 0);
  EXPECT_EQ(Writes(), (W{{0, 42, 1}, {0, 44, 1}, {0, 46, 0}}));
  EXPECT_TRUE(p->send->isEnabled());
  p->lineMode->setCurrentIndex(1);
  EXPECT_EQ(uartLineMode, 1);

  // Send: "1FF" sends the byte 0xFF; a text that is not hexadecimal sends nothing.
  p->tx->setText("1FF");
  p->OnSend();
  EXPECT_EQ(io.uart, std::vector<uint8_t>{0xFF});
  io.uart.clear();
  p->tx->setText("G1");
  p->OnSend();
  EXPECT_TRUE(io.uart.empty());
  EXPECT_EQ(LastBox(), LoText("ids_inputv"));
  p->tx->setText("");
  p->OnSend();
  EXPECT_EQ(io.uart, std::vector<uint8_t>{0x00});

  // Recv: two bytes as a little-endian number.
  io.uartIn[0] = 0x34, io.uartIn[1] = 0x12;
  p->OnRecv();
  EXPECT_EQ(p->rx->text(), "1234");
}

TEST_F(IoPagesTest, AdvancedPageTriggerMixNotifiesTheSectionAndTheFrame) {
  Make(2, kFeatureTriggerMix);
  CTriggerSheet sheet(Args());
  CIoAdvancedPage* p = sheet.AdvancedPage();
  ASSERT_NE(p, nullptr);
  p->Initialise();
  EXPECT_FALSE(p->triggerMix->isChecked());
  // Applying with the box unchanged must notify nobody; the callback and the messages are tied to
  // a change of the setting.
  ASSERT_TRUE(p->OnApply());
  EXPECT_EQ(ioOptionsChanged, 0);
  EXPECT_TRUE(frameProbe.got.empty());
  p->triggerMix->setChecked(true);
  ASSERT_TRUE(p->OnApply());
  EXPECT_TRUE(TheTriggerState().mixSetting);
  EXPECT_EQ(profile_->GetInt("Settings", "TriggerMix", -1), 1);
  EXPECT_EQ(ioOptionsChanged, 1);
  // The frame gets two messages for one change, with wParam 1 and then 2. The test handles no
  // events after OnApply(), so both must have arrived by the time it returns.
  EXPECT_EQ(frameProbe.got, (std::vector<int>{1, 2}));
}
