// The exposure scale and time texts, the numeric readers, the entry dialogs driven by their
// controls, and the value button's two looks.
#include "app/camera/ExposureButton.h"
#include "app/camera/ExposureDialogs.h"
#include "app/camera/ExposureText.h"
#include "app/widgets/UpDownField.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The slider has one position per millisecond of the maximum, here 1000, and the time grows with
// the cube of the position: 500 of 1000 is one half, whose cube 0.125 gives 125000 of 1000000
// microseconds.
TEST(ExposureScale, CubicSliderOverTheRangeAndOutside) {
  // The minimum 100 is 0.0001 of the maximum, whose cube root is about 0.0464, or position 46.4.
  // It is rounded up to 47, because 46 would stand for a time below the range.
  EXPECT_EQ(ExposureSliderMinimum(100, 1000000), 47u);
  struct {
    uint32_t position, time;
  } toTime[] = {{47, 100}, {1000, 1000000}, {500, 125000}};
  // The plain cube for position 47 would be about 103.8, yet 100 is expected: the lowest position
  // stands for the exact minimum, so the user can reach it.
  for (auto c : toTime) EXPECT_EQ(ExposureSliderToTime(c.position, 100, 1000000), c.time) << c.position;
  struct {
    uint32_t time, position;
  } toSlider[] = {{0, 47}, {99, 47}, {100, 47}, {1000000, 1000}, {5000000, 1000}, {UINT32_MAX, 1000}};
  // Times outside the range are pulled to the nearer end, so a camera that reports 0 or UINT32_MAX
  // still gets a valid slider position.
  for (auto c : toSlider) EXPECT_EQ(ExposureTimeToSlider(c.time, 100, 1000000), c.position) << c.time;
  // Every position maps back into the range, and the slider never goes backwards.
  uint32_t last = 0;
  for (uint32_t p = 47; p <= 1000; ++p) {
    const uint32_t t = ExposureSliderToTime(p, 100, 1000000);
    EXPECT_GE(t, last);
    EXPECT_GE(t, 100u);
    EXPECT_LE(t, 1000000u);
    last = t;
  }
  // A long-exposure camera: the top step stays one millisecond, no overflow.
  EXPECT_EQ(ExposureSliderToTime(3600000, 10, 3600000000u), 3600000000u);
  // The cube of 3600000 is about 4.7e19, more than 64 unsigned bits hold, so the scale cannot cube
  // the position in plain integers. Both directions must hit the end exactly.
  EXPECT_EQ(ExposureTimeToSlider(3600000000u, 10, 3600000000u), 3600000u);
}

// 999 microseconds hold no whole millisecond, so the scale has zero steps and a division by the
// step count has to be avoided. Position 0 is then the whole slider, whatever the time.
TEST(ExposureScale, MaximumBelowOneMillisecondIsASinglePosition) {
  EXPECT_EQ(ExposureSliderMinimum(10, 999), 0u);
  for (uint32_t t : {0u, 10u, 500u, 999u, UINT32_MAX}) EXPECT_EQ(ExposureTimeToSlider(t, 10, 999), 0u);
  EXPECT_EQ(ExposureSliderToTime(0, 10, 999), 10u);
  // A position beyond the single valid one still gives the minimum, not a value computed from it.
  EXPECT_EQ(ExposureSliderToTime(7, 10, 999), 10u);
  EXPECT_EQ(ExposureSliderToTime(0, 0, 0), 0u);
}

// Whole seconds come first, then the rest in milliseconds without trailing zeros. After a seconds
// part a fraction loses its leading zero, so 2000500 is "2s.5ms" while 500 alone is "0.5ms". A
// rest of zero is dropped after seconds, but zero as a whole is "0ms". Seconds are not turned into
// minutes.
TEST(ExposureText, TimeTextsOfEveryShape) {
  const struct {
    uint32_t t;
    const char* text;
  } cases[] = {
      {2000000, "2s"},           {2500000, "2s500ms"},     {2000500, "2s.5ms"},     {2000050, "2s.05ms"},
      {2000005, "2s.005ms"},     {2003500, "2s3.5ms"},     {2003250, "2s3.25ms"},   {12345678, "12s345.678ms"},
      {0, "0ms"},                {35000, "35ms"},          {500, "0.5ms"},          {50, "0.05ms"},
      {5, "0.005ms"},            {1500, "1.5ms"},          {1250, "1.25ms"},        {1234, "1.234ms"},
      {1, "0.001ms"},            {1000, "1ms"},            {1000000, "1s"},         {1000500, "1s.5ms"},
      {60000000, "60s"},         {UINT32_MAX, "4294s967.295ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatExposureTime(c.t), c.text) << c.t;
  // The same number without a unit, as the sam dialog puts it into its edit; here the leading zero
  // stays.
  const struct {
    uint32_t t;
    const char* text;
  } ms[] = {{2000, "2"}, {1500, "1.5"}, {250, "0.25"}, {1, "0.001"}, {0, "0"}, {1001, "1.001"}, {10, "0.01"}};
  for (const auto& c : ms) EXPECT_EQ(FormatExposureMs(c.t), c.text) << c.t;
}

// Mode 0 shows the gain as a percentage, mode 1 as a ratio to the minimum and mode 2 as decibels:
// 20 * log10(150 / 100) is 3.52. With a minimum of 0 there is no ratio, so modes 1 and 2 show the
// bare number. An unknown mode such as 7 falls back to the percentage.
TEST(ExposureText, GainTextByDisplayMode) {
  // The mode is one setting shared by the whole process and reached by reference, so it is put
  // back at the end; otherwise later tests would format gains in the last mode used here.
  const int saved = GainDisplayMode();
  const struct {
    int mode;
    uint32_t gain, minimum;
    const char* text;
  } cases[] = {
      {0, 150, 100, "150%"},  {1, 150, 100, "1.50"}, {2, 150, 100, "3.52dB"}, {2, 200, 100, "6.02dB"},
      {0, 150, 0, "150%"},    {1, 150, 0, "150"},    {2, 150, 0, "150"},      {7, 333, 100, "333%"},
  };
  for (const auto& c : cases) {
    GainDisplayMode() = c.mode;
    EXPECT_EQ(FormatGain(c.gain, c.minimum), c.text) << c.mode << " " << c.gain;
  }
  GainDisplayMode() = saved;
}

// An edit in a window of its own, with a prompter that records every box.
struct EntryField {
  // The window is shown because the tests check which child has the focus after a refusal.
  EntryField() : prompt(prompter) { window.show(); }
  QLineEdit* Set(const QString& text) {
    edit->setText(text);
    // Dropping the focus here means that a later focus check passes only if the reader itself gave
    // it back.
    edit->clearFocus();
    return edit;
  }
  // Returns the recorded texts and empties the record, so each call sees just the boxes since the
  // previous one.
  QStringList Shown() {
    QStringList l;
    for (const auto& b : prompter.shown) l << b.text;
    prompter.shown.clear();
    return l;
  }
  QWidget window;
  QLineEdit* edit = new QLineEdit(&window);
  ui::ScriptedPrompter prompter;
  // Declared after the prompter it refers to: it is built later and destroyed earlier, so it never
  // outlives its target.
  ui::ScopedPrompter prompt;
};

// The readers return false and show one box when the text is refused. Text that is no number of
// the right size gives ids_inputv, a number outside the limits gives ids_outofrange, and the edit
// gets the focus back.
TEST(ExposureReaders, EmptyLeftOverAndRange) {
  EntryField f;
  uint32_t v = 99;
  // Empty text reads as 0, even outside the range.
  EXPECT_TRUE(GetDlgItemUIntInRange(f.Set("  "), v, 10, 20));
  EXPECT_EQ(v, 0u);
  // Blanks around the number are ignored, but "1 2" below shows that blanks inside it are not.
  EXPECT_TRUE(GetDlgItemUIntInRange(f.Set(" 15 "), v, 10, 20));
  EXPECT_EQ(v, 15u);
  EXPECT_TRUE(f.Shown().isEmpty());
  const struct {
    const char* text;
    const char* key;
  } bad[] = {{"12x", "ids_inputv"}, {"-5", "ids_inputv"}, {"1 2", "ids_inputv"}, {"99999999999", "ids_inputv"},
             {"9", "ids_outofrange"}, {"21", "ids_outofrange"}};
  for (const auto& b : bad) {
    // 99999999999 does not fit in 32 bits, so it counts as invalid input and not as out of range.
    // 9 and 21 lie just outside the limits 10 and 20.
    EXPECT_FALSE(GetDlgItemUIntInRange(f.Set(b.text), v, 10, 20)) << b.text;
    EXPECT_EQ(f.Shown(), QStringList{LoText(b.key)}) << b.text;
    EXPECT_EQ(f.window.focusWidget(), f.edit) << b.text;
  }
  // Hexadecimal and 16 bits.
  EXPECT_TRUE(GetDlgItemUInt(f.Set("0x1F"), v, 16));
  EXPECT_EQ(v, 31u);
  EXPECT_TRUE(GetDlgItemUInt(f.Set(""), v, 10));
  EXPECT_EQ(v, 0u);
  // 65536 is one more than 16 bits hold. The last argument is the number base, 10 here and 16 for
  // "0x1F" above.
  EXPECT_FALSE(GetDlgItemUInt(f.Set("65536"), v, 10));
  EXPECT_FALSE(GetDlgItemUInt(f.Set("12z"), v, 10));
  // Two entries only: the accepted texts before them showed no box.
  EXPECT_EQ(f.Shown(), (QStringList{LoText("ids_inputv"), LoText("ids_inputv")}));
  // The gain reader: control 1041, [100, maximum].
  f.edit->setObjectName("1041");
  uint16_t g = 0;
  f.Set("99");
  // This reader takes the parent window and finds the edit by its object name. 99 misses the fixed
  // lower limit by one, and 500 then shows that the upper limit is inclusive.
  EXPECT_FALSE(GetDlgItemGainInRange(&f.window, g, 500));
  f.Set("500");
  EXPECT_TRUE(GetDlgItemGainInRange(&f.window, g, 500));
  EXPECT_EQ(g, 500);
}

// A dialog shown modeless so that OK can be pressed from the test.
template <class D>
struct EntryDialog {
  // The arguments go to the dialog's constructor unchanged, so their types must match: the gain
  // dialog is given uint16_t values and the time dialogs uint32_t ones.
  template <class... A>
  explicit EntryDialog(A... a) : dlg(a...), prompt(prompter) {
    dlg.show();
  }
  // Types the texts into the edits by id and presses OK: true when the dialog closed.
  bool Ok(std::initializer_list<std::pair<int, const char*>> texts) {
    // Edits that are not listed keep the text the dialog opened with.
    for (auto [id, text] : texts) dlg.Edit(id)->setText(text);
    dlg.accept();
    // accept() closes the dialog only when its fields pass, so a dialog that is still visible has
    // refused them.
    return !dlg.isVisible();
  }
  QStringList Shown() {
    QStringList l;
    for (const auto& b : prompter.shown) l << b.text;
    prompter.shown.clear();
    return l;
  }
  D dlg;
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter prompt;
};

QString RangeError(uint32_t lo, uint32_t hi) {
  // Limits are in microseconds, also for the dialog whose own range is in whole milliseconds.
  return FillPlaceholders(LoText("ids_exptimeoutofrange"), {FormatExposureTime(lo), FormatExposureTime(hi)});
}

// Both dialogs take minimum, maximum and current time in microseconds and edit milliseconds.
// 1.2346 ms is 1234.6 microseconds: the first rounds it to 1235, the second cuts it to 1234. They
// also differ in their texts, "5.000" against "1.5".
TEST(ExposureDialogs, MillisecondDialogRoundsAndSamDialogTruncates) {
  {
    EntryDialog<CExposureTimeDlg> d(100u, 2000000u, 5000u);
    EXPECT_EQ(d.dlg.Edit(1039)->text(), "5.000");
    EXPECT_EQ(d.dlg.Static(1410)->text(), LoText("ids_range") + ": [0.100, 2000.000] ms");
    EXPECT_TRUE(d.Ok({{1039, " 1.2346 "}}));
    EXPECT_EQ(d.dlg.result, 1235u);
  }
  {
    EntryDialog<CExposureTimeSamDlg> d(100u, 2000000u, 1500u);
    EXPECT_EQ(d.dlg.Edit(1039)->text(), "1.5");
    EXPECT_EQ(d.dlg.Static(1410)->text(), LoText("ids_range") + ": [0.1, 2000] ms");
    EXPECT_TRUE(d.Ok({{1039, "1.2346"}}));
    EXPECT_EQ(d.dlg.result, 1234u);
  }
}

TEST(ExposureDialogs, WrongTimesKeepTheDialogOpen) {
  const struct {
    const char* text;
    QString message;
  } cases[] = {
      {"", LoText("ids_exptimeempty")},
      {"1.2x", LoText("ids_exptimeinvalid")},
      {"0.05", RangeError(100, 2000000)},
      {"2000.001", RangeError(100, 2000000)},
      {"-1", RangeError(100, 2000000)},
      {"nan", RangeError(100, 2000000)},
      {"inf", RangeError(100, 2000000)},
      {"1e300", RangeError(100, 2000000)},
  };
  // "nan", "inf" and "1e300" parse as numbers, so they must be caught by the range check and not
  // by the syntax check. In the sam dialog "-1" becomes -1000 microseconds, as unsigned
  // 4294966296, which is above the maximum.
  for (const auto& c : cases) {
    EntryDialog<CExposureTimeDlg> d(100u, 2000000u, 5000u);
    EXPECT_FALSE(d.Ok({{1039, c.text}})) << c.text;
    EXPECT_EQ(d.Shown(), QStringList{c.message}) << c.text;
    // A refused entry leaves the result at the time the dialog was opened with.
    EXPECT_EQ(d.dlg.result, 5000u);
    EntryDialog<CExposureTimeSamDlg> s(100u, 2000000u, 5000u);
    EXPECT_FALSE(s.Ok({{1039, c.text}})) << c.text;
    EXPECT_EQ(s.Shown(), QStringList{c.message}) << c.text;
  }
  // The range message names both limits, in the time texts.
  EXPECT_EQ(FillPlaceholders("%s to %s", {FormatExposureTime(100), FormatExposureTime(2000000)}), "0.1ms to 2s");
  // A negative sam time is a huge unsigned one: in range only when the maximum allows it.
  EntryDialog<CExposureTimeSamDlg> wide(0u, UINT32_MAX, 0u);
  // -0.001 ms is -1 microsecond, which wraps to 4294967295 and so equals the maximum given here.
  EXPECT_TRUE(wide.Ok({{1039, "-0.001"}}));
  EXPECT_EQ(wide.dlg.result, UINT32_MAX);
}

// The time is split over seconds (1434), milliseconds (1039) and microseconds (1435), and the sum
// is read back: 1.5 s + 2 ms + 3 us is 1500000 + 2000 + 3 = 1502003. No field is held below 1000,
// so 999999 microseconds are accepted.
TEST(ExposureDialogs, SecondsDialogAddsItsThreeFields) {
  {
    EntryDialog<CExposureTimeSecDlg> d(1000u, 3600000000u, 12345678u);
    EXPECT_EQ(d.dlg.Edit(1434)->text(), "12");
    EXPECT_EQ(d.dlg.Edit(1039)->text(), "345");
    EXPECT_EQ(d.dlg.Edit(1435)->text(), "678");
    EXPECT_EQ(d.dlg.Static(1410)->text(), LoText("ids_range") + ": [1ms, 3600s]");
    EXPECT_TRUE(d.Ok({{1434, "1.5"}, {1039, "2"}, {1435, "3"}}));
    EXPECT_EQ(d.dlg.result, 1502003u);
  }
  const struct {
    const char* s;
    const char* ms;
    const char* us;
    uint32_t min;
    bool closes;
    uint32_t result;
  } cases[] = {
      {"", "", "", 0, true, 0},             // all empty: 0, which meets the range
      {"", "", "", 1, false, 0},            // ... and fails it
      {"-1", "", "", 0, false, 0},          // negative seconds
      {"4295", "", "", 0, false, 0},        // beyond 32 bits
      {"", "", "1x", 0, false, 0},          // left-over characters
      {"", "", "1.5", 0, false, 0},         // microseconds are whole
      {"", "0.0005", "", 0, true, 0},       // truncated
      {"", "", "999999", 0, true, 999999},
  };
  for (const auto& c : cases) {
    // The opening time 7 equals none of the expected results, so a matching result must come from
    // the fields. 4295 s would be 4295000000 microseconds, just above UINT32_MAX.
    EntryDialog<CExposureTimeSecDlg> d(c.min, UINT32_MAX, 7u);
    EXPECT_EQ(d.Ok({{1434, c.s}, {1039, c.ms}, {1435, c.us}}), c.closes) << c.s << "|" << c.ms << "|" << c.us;
    if (c.closes) EXPECT_EQ(d.dlg.result, c.result);
    else EXPECT_EQ(d.Shown().size(), 1);
  }
}

TEST(ExposureDialogs, GainAndWholeMillisecondDialogs) {
  {
    EntryDialog<CGainDlg> d(uint16_t(100), uint16_t(500), uint16_t(150));
    EXPECT_EQ(d.dlg.Edit(1039)->text(), "150");
    EXPECT_EQ(d.dlg.Static(1410)->text(), LoText("ids_range") + ": [100, 500]");
    // 501 fits in 16 bits and fails only the range, while 70000 below does not fit and gets the
    // other message.
    EXPECT_FALSE(d.Ok({{1039, "501"}}));
    EXPECT_EQ(d.Shown(), QStringList{LoText("ids_outofrange")});
    EXPECT_EQ(d.dlg.focusWidget(), d.dlg.Edit(1039));
    EXPECT_FALSE(d.Ok({{1039, "70000"}}));  // beyond 16 bits is not a gain either
    EXPECT_EQ(d.Shown(), QStringList{LoText("ids_inputv")});
    EXPECT_TRUE(d.Ok({{1039, "499"}}));
    EXPECT_EQ(d.dlg.result, 499);
  }
  {
    // The up-down follows the edit and its arrows write the edit.
    EntryDialog<CExposureTimeFbsHisDlg> d(1u, 1000u, 20u);
    EXPECT_EQ(d.dlg.Static(1410)->text(), LoText("ids_range") + ": [1, 1000] ms");
    d.dlg.UpDown(1149)->Step(1);
    EXPECT_EQ(d.dlg.Edit(1039)->text(), "21");
    EXPECT_FALSE(d.Ok({{1039, "1001"}}));
    // The dialog works in whole milliseconds, but its message is built from microseconds: 1 and
    // 1000 ms appear as 1000 and 1000000.
    EXPECT_EQ(d.Shown(), QStringList{RangeError(1000, 1000000)});
    EXPECT_TRUE(d.Ok({{1039, "999"}}));
    EXPECT_EQ(d.dlg.result, 999u);
  }
  {
    // Scrolling the millisecond dialog's up-down writes its microseconds as milliseconds.
    EntryDialog<CExposureTimeDlg> d(100u, 2000000u, 5000u);
    d.dlg.Edit(1039)->setText("7.5");
    EXPECT_EQ(d.dlg.UpDown(1149)->Pos(), 7500);
    d.dlg.UpDown(1149)->Step(1);
    // One step is one microsecond, so 7500 becomes 7501 and is written with three decimals.
    EXPECT_EQ(d.dlg.Edit(1039)->text(), "7.501");
  }
}

// The hover state is driven by events sent straight to the button, so the test does not depend on
// where the real mouse is.
TEST(ExposureButton, LabelUntilHoveredPushButtonWhileHovered) {
  QWidget w;
  w.resize(200, 40);
  auto* b = new CExposureButton(&w);
  b->setGeometry(10, 10, 120, 20);
  b->setText("12s345.678ms");
  w.show();
  // This picture is the reference for the later ones: it must differ while hovered and match pixel
  // for pixel after the mouse has left.
  const QImage label = b->grab().toImage();
  EXPECT_TRUE(b->ShowsAsLabel());
  QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
  QApplication::sendEvent(b, &enter);
  EXPECT_FALSE(b->ShowsAsLabel());
  const QImage button = b->grab().toImage();
  EXPECT_NE(label, button);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(b, &leave);
  EXPECT_TRUE(b->ShowsAsLabel());
  EXPECT_EQ(b->grab().toImage(), label);
  // A disabled button stays a label under the mouse.
  b->setEnabled(false);
  QApplication::sendEvent(b, &enter);
  EXPECT_TRUE(b->ShowsAsLabel());
  // The label is right aligned: its left part is plain background.
  const QColor bg = label.pixelColor(1, label.height() / 2);
  // The ten leftmost pixels at mid height must share one colour, which holds as long as the text
  // is clearly narrower than the 120 pixel button.
  for (int x = 0; x < 10; ++x) EXPECT_EQ(label.pixelColor(x, label.height() / 2), bg);
}

}  // namespace
