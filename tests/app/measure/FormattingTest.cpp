/*
 * Checks the helpers that turn measured values into text and that paint the small line and arrow
 * samples. They read shared settings such as measureDefaults, angleUnit, currentLengthUnit and the
 * lengthUnits table, so each test sets what it depends on before it calls them. Words that depend
 * on the program's language are fetched with LoText instead of being written out. The samples are
 * painted into a small image and judged by single pixels.
 */
#include "MeasureFixture.h"

#include "app/measure/objects/Formatting.h"
#include "platform/lokyra/Lokyra.h"

#include <QImage>
#include <QPainter>

#include <clocale>

using FormattingTest = MeasureTest;

TEST_F(FormattingTest, UnitSuffixes) {
  LoadUnitsFile();  // built-in texts
  win::U16Copy(lengthUnits[10].name, 64, u"Stride");
  lengthUnits[10].used = 1;
  lengthUnits[10].ratio = 2;
  // Copied before the key is set and before the loop rewrites the abbreviation of unit 10, so unit
  // 11 differs by its key and is not touched by the cases.
  lengthUnits[11] = lengthUnits[10];
  win::U16Copy(lengthUnits[11].key, 16, u"stk");
  struct Case {
    bool unit, space, calibrated;
    int current;
    const char16_t* abbreviation;  // for unit 10
    QString length;
  } cases[] = {
      {false, true, true, 4, u"", "12.5"},
      {true, false, true, 4, u"", "12.5" + LoText("ids_abbrum")},
      {true, true, true, 4, u"", "12.5 " + LoText("ids_abbrum")},
      {true, true, false, 4, u"", "12.5 " + LoText("ids_abbrpx")},  // uncalibrated: the pixel unit
      {true, false, true, 10, u"", "12.5Stride"},                    // no abbreviation, no key: the name
      {true, false, true, 11, u"", "12.5stk"},                       // no abbreviation: the key
      {true, false, true, 10, u"sd", "12.5sd"},
  };
  // The suffix is the abbreviation, else the key, else the name: unit 10 gives "sd" when it has an
  // abbreviation and "Stride" when it has neither of the first two. With the unit switched off,
  // the space is left out as well.
  for (const auto& c : cases) {
    measureDefaults.DrawSize_Unit = c.unit;
    measureDefaults.DrawSize_Space = c.space;
    currentLengthUnit = c.current;
    win::U16Copy(lengthUnits[10].abbreviation, 16, c.abbreviation);
    QString t = "12.5";
    AppendLengthUnitSuffix(c.calibrated, t);
    EXPECT_EQ(t, c.length);
  }
  measureDefaults.DrawSize_Unit = true;
  measureDefaults.DrawSize_Space = false;
  currentLengthUnit = 3;
  QString area = "1";
  AppendAreaUnitSuffix(area, true);
  // The area suffix is the length unit's text followed by the square sign's text.
  EXPECT_EQ(area, "1mm" + LoText("ids_square"));
  for (int a = 0; a < 3; ++a) {
    angleUnit = a;
    QString angle = "1";
    AppendAngleUnitSuffix(angle);
    EXPECT_EQ(angle, "1" + LoText(("ids_anglesym" + std::to_string(a)).c_str()));
  }
  measureDefaults.DrawSize_Unit = false;
  QString none = "1";
  AppendAreaUnitSuffix(none, true);
  AppendAngleUnitSuffix(none);
  EXPECT_EQ(none, "1");
}

// Items are numbered by bit: item 11 is 1 << 11 in the mask. The expected sets are compared in
// order, so the sequence of the items counts too.
TEST_F(FormattingTest, LabelItemTablesAndMasks) {
  EXPECT_EQ(GetLabelItemSet(5), (std::vector<int>{11, 9, 3, 5, 12, 19}));
  EXPECT_EQ(GetLabelItemSet(28), (std::vector<int>{11, 2, 21, 22, 20}));
  EXPECT_TRUE(GetLabelItemSet(31).empty());
  EXPECT_TRUE(GetLabelItemSet(24).empty());
  struct Case {
    int kind;
    uint64_t in, out;
  } masks[] = {
      {15, 0xFFFFFFFFFFFFFFFFull, 0},  // scale bar
      {7, 0x800, 0},                   // text
      {6, 0xFFFFFFFFFFFFFFFFull, (1u << 11) | (1u << 9) | (1u << 3) | (1u << 19)},
      {6, 0, 0},
      {0, 0x2 | (uint64_t(1) << 40), 0x2},
  };
  for (const auto& m : masks) {
    // The filter changes its argument in place, so it gets a copy of the table's value.
    uint64_t mask = m.in;
    FilterLabelMask(mask, m.kind);
    EXPECT_EQ(mask, m.out) << m.kind;
  }
  struct Several {
    std::vector<std::string> subs;
    uint32_t low;
    bool expect;
  } several[] = {
      {{}, 1u << 11, false},
      {{"k"}, 1u << 11, false},
      {{}, (1u << 9) | (1u << 3), true},
      {{}, 1u << 10, true},
      {{"k"}, 1u << 3, true},
      {{}, (1u << 13) | (1u << 20) | (1u << 3), false},
      {{}, 1u << 0 | 1u << 3, false},
  };
  // Items 0, 11, 13 and 20 do not count towards several, while item 10 is enough alone. A script
  // item counts like a plain one: "k" with item 3 makes two.
  for (const auto& s : several) EXPECT_EQ(LabelHasSeveralItems(s.subs, s.low, 0), s.expect) << s.low;
  // Items from 32 on sit in the third argument: item 33 is bit 33 - 32 = 1, value 2. Value 1 there
  // is item 32, and a full low word does not help.
  EXPECT_TRUE(HasLabelItem(33, 0, 2));
  EXPECT_FALSE(HasLabelItem(33, 0xFFFFFFFF, 1));
  EXPECT_TRUE(HasSeveralNonNameItems({"name", "a", "b"}));
  EXPECT_FALSE(HasSeveralNonNameItems({"name", "a", "name"}));
  EXPECT_TRUE(ContainsNameItem({"a", "name"}));
  EXPECT_FALSE(ContainsNameItem({"Name"}));
  EXPECT_TRUE(StringListContains("ab", {"a", "ab"}));
  EXPECT_FALSE(StringListContains("a", {"ab"}));
  // The first match wins: 2, not the 3 of the second "b". A name not found gives 0.
  EXPECT_EQ(FindNamedFlag("b", {{"a", 1}, {"b", 2}, {"b", 3}}), 2);
  EXPECT_EQ(FindNamedFlag("c", {{"a", 1}}), 0);
}

TEST_F(FormattingTest, NumbersScriptResultsAndCaptionsIgnoreTheProcessLocale) {
  // A user locale with a decimal comma must not reach labels, lists or files.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  ScriptObjectDefinition angle, length;
  angle.valueType = MV_ANGLE;
  length.valueType = MV_LENGTH;
  LuaResult r;
  r.kind = LuaResult::Kind::Number;
  r.number = 3.14159;
  angleUnit = 1;
  std::u16string out;
  FormatLuaResultWide(out, angle, r);
  // 3.14159 radians are 179.9998 degrees, which two decimals round to 180.00. As a length the same
  // number is not converted.
  EXPECT_EQ(out, u"180.00");
  FormatLuaResultWide(out, length, r);
  EXPECT_EQ(out, u"3.14");
  angleUnit = 2;
  FormatLuaResultWide(out, angle, r);
  // Unit 2 counts in multiples of pi: 3.14159 / pi rounds to 1.00.
  EXPECT_EQ(out, u"1.00");
  measureDefaults.Decimal = 4;
  EXPECT_EQ(FormatDecimalPoint(1.5, -2), "(1.5000, -2.0000)");
  EXPECT_EQ(FormatDecimalPair(1, 2), "1.0000, 2.0000");
  EXPECT_EQ(std::u16string(DecimalFormat(2, NumberForm::Point)), u"(%.2f, %.2f)");
  EXPECT_EQ(std::u16string(DecimalFormat(0, NumberForm::ListElement)), u"%.0f, ");
  // The locale belongs to the whole process and would reach later tests. The checks above are
  // EXPECTs, which do not leave the test, so this line is reached after a failure too.
  std::setlocale(LC_NUMERIC, before.c_str());
  if (!german) std::printf("de_DE.UTF-8 is not installed: the locale half ran in the C locale\n");

  r.kind = LuaResult::Kind::Bool;
  r.boolean = false;
  FormatLuaResultWide(out, length, r);
  EXPECT_EQ(QString::fromStdU16String(out), LoText("ids_false"));
  r.kind = LuaResult::Kind::None;
  FormatLuaResultWide(out, length, r);
  EXPECT_EQ(QString::fromStdU16String(out), LoText("ids_typemis"));
  r.kind = LuaResult::Kind::String;
  // 199 letters and a two-byte sign: 201 bytes but 200 characters.
  r.text.assign(199, 'x');
  r.text.append("\xC2\xB5");
  char16_t buffer[128];
  FormatLuaResult(buffer, length, r);
  // The fixed buffer has 128 units: 127 characters and the terminator. The wide form below keeps
  // all 200.
  EXPECT_EQ(std::u16string(buffer), std::u16string(127, u'x'));
  FormatLuaResultWide(out, length, r);
  EXPECT_EQ(out.size(), 200u);
  EXPECT_EQ(out.back(), u'µ');

  EXPECT_EQ(FormatIndexedCaption("ids_radius", 2), LoText("ids_radius") + ".2");
  EXPECT_NE(FormatIndexedCaption("ids_radius", 1), FormatIndexedCaption("ids_radius", 2));
  int32_t three = 3;
  // Returns the setting held before the call, so the 3 stored here appears as the next call's
  // answer.
  EXPECT_EQ(ExchangeCursorSetting(&three), 0);
  EXPECT_EQ(ExchangeCursorSetting(nullptr), 3);
}

TEST_F(FormattingTest, StyleSamplesDrawTheirShapes) {
  QImage img(60, 20, QImage::Format_RGB32);
  QPainter p(&img);
  const QRgb white = qRgb(255, 255, 255), red = qRgb(255, 0, 0);
  // The colour's low byte is red, so 0x0000FF paints red.
  DrawLineStyleSample(0x0000FF, p, 0xFFFFFF, 0, QRect(0, 0, 60, 20));
  p.end();
  EXPECT_EQ(img.pixel(0, 10), red);
  EXPECT_EQ(img.pixel(56, 10), red);
  EXPECT_EQ(img.pixel(57, 10), white);
  EXPECT_EQ(img.pixel(30, 5), white);
  // Style 5 is no style: nothing is drawn, not even the background.
  img.fill(Qt::black);
  p.begin(&img);
  DrawLineStyleSample(0x0000FF, p, 0xFFFFFF, 5, QRect(0, 0, 60, 20));
  p.end();
  EXPECT_EQ(img.pixel(30, 10), qRgb(0, 0, 0));

  struct Case {
    int style;
    bool openHead, filledHead, bar;
  } cases[] = {{0, false, false, false}, {1, true, false, false}, {2, false, true, false},
               {3, false, false, true},  {4, true, false, true},  {5, false, true, true}};
  for (const auto& c : cases) {
    img.fill(Qt::black);
    p.begin(&img);
    // Made anew for each style because the drawing moves the right edge of the rectangle it is
    // given, from 59 to 55.
    QRect r(0, 0, 60, 20);
    DrawArrowStyleSample(p, r, 0x0000FF, 0xFFFFFF, c.style);
    p.end();
    EXPECT_EQ(r.right(), 55) << c.style;  // moved 4 pixels left
    const int x = 56, y = 10;
    EXPECT_EQ(img.pixel(5, y), red) << c.style;
    // The tip is at x = 56. Sixteen pixels back and four up lies on the edge of both heads; twelve
    // back and two up, tested next, lies inside, where only a filled head has colour.
    EXPECT_EQ(img.pixel(x - 16, y - 4) == red, c.openHead || c.filledHead) << c.style;
    EXPECT_EQ(img.pixel(x - 12, y - 2) == red, c.filledHead) << c.style;
    EXPECT_EQ(img.pixel(x, y - 4) == red, c.bar) << c.style;
  }
}
