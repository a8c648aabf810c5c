/*
 * Checks how measurement defaults travel between the user store and the global measureDefaults. A
 * test usually puts values into the store, calls Start to load them, looks at the fields, then
 * calls SaveMeasureDefaults and reads the store again. A value must therefore be stored before
 * Start, and a field must be changed after it. The last test leaves that path and calls the typed
 * RegRead and RegWrite accessors directly. Two helpers support this: one takes a snapshot of the
 * stored values, the other watches the folder to count file replacements.
 */
#include "MeasureFixture.h"

#include "app/measure/settings/ListLayout.h"

#include <QApplication>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>

namespace {

using Member = std::function<int64_t(const MeasureDefaults&)>;

// Takes a snapshot that can be compared after later saves. Value names are matched without regard
// to case, so two names differing only in case would share one entry. Each Get result is
// dereferenced unchecked, which relies on a name that was just listed still having a value.
std::map<std::string, reg::Value, reg::NoCaseLess> AllValues(reg::Registry& store, const std::string& key) {
  std::map<std::string, reg::Value, reg::NoCaseLess> out;
  for (const auto& n : store.ValueNames(reg::Scope::User, key)) out[n] = *store.Get(reg::Scope::User, key, n);
  return out;
}

// Counts the times a file in a folder is replaced (the atomic writer renames into place).
class ReplaceCounter {
 public:
  // Only events after construction are seen, so create the counter just before the write to be
  // measured. The descriptor is non-blocking because Count reads until the queue is empty and
  // would otherwise hang there.
  explicit ReplaceCounter(const std::string& folder) {
    fd_ = inotify_init1(IN_NONBLOCK);
    inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~ReplaceCounter() { close(fd_); }
  // Drains the queue, so a second call reports only the replacements made since the first.
  int Count(const std::string& name) {
    int n = 0;
    // The event headers are read in place through a cast pointer, so the buffer needs the
    // alignment of inotify_event.
    alignas(inotify_event) char buf[8192];
    for (;;) {
      const ssize_t got = read(fd_, buf, sizeof buf);
      // An empty queue makes the non-blocking read return -1, which is the normal way out of the
      // loop.
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        // Only a rename into the folder counts; a close after writing, such as that of a temporary
        // file, is passed over. Events with len 0 carry no name, so len is tested before the name
        // is read.
        if ((e->mask & IN_MOVED_TO) && e->len && name == e->name) ++n;
        // Records vary in size: len covers the name with its padding, so header plus len leads to
        // the next record.
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return n;
  }

 private:
  int fd_;
};

}  // namespace

using DefaultsTest = MeasureTest;

TEST_F(DefaultsTest, EmptyKeyGivesTheFactoryValuesAndTheExitSaveReadsBackUnchanged) {
  Start();
  ASSERT_TRUE(MeasureKeyOpen());
  // A reference to the global, so the checks see the live values and not a copy.
  const MeasureDefaults& d = measureDefaults;
  EXPECT_EQ(d.POINT.logpen.lopnColor, 0xFF3E00u);
  EXPECT_EQ(d.VERTICALANY.labelMix, 0x300004u);
  EXPECT_EQ(d.PARALLELANY.logpenx.lopnStyle, 2u);
  EXPECT_EQ(d.PARALLELANY.logpenx.lopnColor, 0x800080u);
  EXPECT_EQ(d.RECTANGLE.logbrush.lbColor, 0xC0C0C0u);
  EXPECT_EQ(d.CIRCLE.bDiameter, 1);
  EXPECT_EQ(d.CURVE1.bConnectionPoint, 1);
  EXPECT_EQ(d.POLY.bConnectionPoint, 0);
  // Memory holds the square of the stored number: 16 here is saved as 4 further down.
  EXPECT_EQ(d.POLY.Random_Connection, 16);
  EXPECT_EQ(d.SCALEBAR.logpen.lopnWidth.x, 100);
  EXPECT_EQ(d.SCALEBAR.hstyle, 1);
  EXPECT_EQ(d.TEXT.format, 1);
  EXPECT_EQ(d.TEXT.logfont.lfWeight, 400);
  EXPECT_TRUE(d.DrawSize_Unit && d.Auto_Name && d.ShowSubobj);
  EXPECT_EQ(d.Decimal, 2);
  // System-dependent factory values come from the menu font.
  const QFont menu = QApplication::font("QMenu");
  // A face name holds at most 31 units, so a longer menu family is expected cut to that length.
  EXPECT_EQ(QString::fromUtf16(d.TEXT.logfont.lfFaceName), menu.family().left(31));
  EXPECT_LT(d.TEXT.logfont.lfHeight, 0);
  EXPECT_GE(d.Label_FontSize, 4);
  EXPECT_EQ(LabelFont().family(), QApplication::font().family());

  ASSERT_TRUE(SaveMeasureDefaults());
  const auto first = AllValues(*store_, KeyPath());
  EXPECT_EQ(first.at("POLY_Random_Connection").AsDword(), 4u);
  EXPECT_EQ(first.at("POINT_labelMix").AsQword(), 0x2u);
  EXPECT_EQ(first.at("SCALEBAR_hstyle").AsDword(), 1u);
  EXPECT_EQ(first.at("TEXT_logfont.lfFaceName").type, reg::Type::Sz);
  // 512 bytes are 128 positions of four bytes each.
  EXPECT_EQ(first.at("MeasureListOrder").data.size(), 512u);
  EXPECT_EQ(first.at("MeasureListOrder").type, reg::Type::Binary);
  EXPECT_EQ(first.at("CIRCLE_bCenter").AsDword(), 0u);
  // These names must not be written by the exit save, though some of them, such as ShowSubobj and
  // SCALEBAR_nohstyle, are honoured when found at load.
  for (const char* absent : {"HideMoving", "ShowSubobj", "StaCount", "POINT_logpen.lopnStyle", "ARROW_logpen.lopnStyle",
                             "SCALEBAR_logpen.lopnStyle", "SCALEBAR_nohstyle", "TEXT_logfont.lfWidth"})
    EXPECT_EQ(first.count(absent), 0u) << absent;
  for (const char* present : {"ANGLE4P_arrow", "PARALLEL_logpenx.lopnWidth.x", "LINE_auxiliary", "TEXT_logbrush.lbColor",
                              "SCALEBAR_logpen.lopnWidth.x.Percent", "Label_FontSize", "Cursor", "MeasureListWidth"})
    EXPECT_EQ(first.count(present), 1u) << present;

  // A second start reads every value back unchanged.
  SetFactoryMeasureDefaults();
  // The factory value is 2 and 2 was saved, so a 5 that survived the next Start would show up as a
  // difference in the second snapshot.
  measureDefaults.Decimal = 5;
  Start();
  ASSERT_TRUE(SaveMeasureDefaults());
  const auto second = AllValues(*store_, KeyPath());
  // Equal sizes, together with every first name being found in the second snapshot, prove that the
  // two sets of names are the same.
  EXPECT_EQ(second.size(), first.size());
  for (const auto& [name, value] : first) {
    ASSERT_TRUE(second.count(name)) << name;
    if (name == "MeasureListWidth") continue;
    EXPECT_TRUE(second.at(name) == value) << name;
  }
  // The layout rules give the first empty position the default width; the others are as saved.
  auto widths = first.at("MeasureListWidth").data;
  EXPECT_EQ(widths[27 * 4], 0);
  // Position 27 starts at byte 108, low byte first. As 96 fits in one byte and the other three are
  // already zero, changing this byte sets the whole width.
  widths[27 * 4] = 96;
  EXPECT_EQ(second.at("MeasureListWidth").data, widths);
}

// Each row stores one value, loads it and checks one field. Out-of-range numbers follow one of two
// rules. Some are clamped: LINE_arrow1 turns 7 into 5 and -2 into 0. Others are refused and give
// the default: a pen width of 8 is kept, but 9 gives 0 and not 8. A wrong type is refused even if
// the number would fit, as with the pen width 3 stored as a string or Qword.
TEST_F(DefaultsTest, StoredValuesAreTakenClampedOrRefusedByTheirRule) {
  using V = reg::Value;
  struct Case {
    const char* name;
    // The type matters as much as the number: POINT_labelMix as Dword 0 leaves the default 0x2,
    // while POLY_labelMix as Qword 0 is accepted and clears the mix.
    V stored;
    // Picks the field to check and widens it to int64_t, so signed fields and 32-bit masks fit the
    // same table.
    Member member;
    // The expected value is the one held in memory, which may differ in form from the stored one.
    // POLY_Random_Connection is limited to 3 to 10 and then squared: 0 gives 9, 4 gives 16 and 12
    // gives 100. Label mixes are filtered and translated per type: 0x2 stays 0x2 for POINT but
    // becomes 0x4000 for CURVE2.
    int64_t expect;
  } cases[] = {
      {"ANGLE_logpen.lopnStyle", V::Dword(5), [](auto& d) { return d.ANGLE.logpen.lopnStyle; }, 0},
      {"ANGLE_logpen.lopnStyle", V::Dword(4), [](auto& d) { return d.ANGLE.logpen.lopnStyle; }, 4},
      {"ANGLE_logpen.lopnWidth.x", V::Dword(uint32_t(-1)), [](auto& d) { return d.ANGLE.logpen.lopnWidth.x; }, 0},
      {"ANGLE_logpen.lopnWidth.x", V::Dword(9), [](auto& d) { return d.ANGLE.logpen.lopnWidth.x; }, 0},
      {"ANGLE_logpen.lopnWidth.x", V::Dword(8), [](auto& d) { return d.ANGLE.logpen.lopnWidth.x; }, 8},
      {"ANGLE_logpen.lopnWidth.x", V::String("3"), [](auto& d) { return d.ANGLE.logpen.lopnWidth.x; }, 0},
      {"ANGLE_logpen.lopnWidth.x", V::Qword(3), [](auto& d) { return d.ANGLE.logpen.lopnWidth.x; }, 0},
      {"LINE_arrow1", V::Dword(7), [](auto& d) { return d.LINE.arrow1; }, 5},
      {"LINE_arrow2", V::Dword(7), [](auto& d) { return d.LINE.arrow2; }, 5},
      {"LINE_arrow1", V::Dword(uint32_t(-2)), [](auto& d) { return d.LINE.arrow1; }, 0},
      {"ANGLE4P_arrow", V::Dword(0x103), [](auto& d) { return d.ANGLE4P.arrow; }, 2},
      {"POLY_Random_Connection", V::Dword(0), [](auto& d) { return d.POLY.Random_Connection; }, 9},
      {"POLY_Random_Connection", V::Dword(4), [](auto& d) { return d.POLY.Random_Connection; }, 16},
      {"POLY_Random_Connection", V::Dword(12), [](auto& d) { return d.POLY.Random_Connection; }, 100},
      {"PARALLELANY_labelMix", V::Qword(0x4), [](auto& d) { return int64_t(d.PARALLELANY.labelMix); }, 0x200000},
      {"VERTICALANY_labelMix", V::Qword(0x4), [](auto& d) { return int64_t(d.VERTICALANY.labelMix); }, 0x200000},
      {"CURVE2_labelMix", V::Qword(0x2), [](auto& d) { return int64_t(d.CURVE2.labelMix); }, 0x4000},
      {"LINEMULTI_labelMix", V::Qword(0x2), [](auto& d) { return int64_t(d.LINEMULTI.labelMix); }, 0x4000},
      {"POINT_labelMix", V::Qword(0x2 | (uint64_t(1) << 40)), [](auto& d) { return int64_t(d.POINT.labelMix); }, 0x2},
      {"POINT_labelMix", V::Dword(0), [](auto& d) { return int64_t(d.POINT.labelMix); }, 0x2},
      {"POLY_labelMix", V::Qword(0xFFFFFFFF), [](auto& d) { return int64_t(d.POLY.labelMix); }, 0x80A08},
      {"POLY_labelMix", V::Qword(0), [](auto& d) { return int64_t(d.POLY.labelMix); }, 0},
      {"TEXT_logfont.lfHeight", V::Dword(2), [](auto& d) { return d.TEXT.logfont.lfHeight; }, -4},
      {"TEXT_logfont.lfHeight", V::Dword(uint32_t(-200)), [](auto& d) { return d.TEXT.logfont.lfHeight; }, -144},
      {"TEXT_logfont.lfHeight", V::Dword(20), [](auto& d) { return d.TEXT.logfont.lfHeight; }, 20},
      {"TEXT_logfont.lfWeight", V::Dword(600), [](auto& d) { return d.TEXT.logfont.lfWeight; }, 400},
      {"TEXT_logfont.lfWeight", V::Dword(700), [](auto& d) { return d.TEXT.logfont.lfWeight; }, 700},
      {"TEXT_logfont.lfItalic", V::Dword(0x1FF), [](auto& d) { return d.TEXT.logfont.lfItalic; }, 0xFF},
      {"SCALEBAR_nohstyle", V::Dword(1), [](auto& d) { return d.SCALEBAR.hstyle; }, 0},
      {"SCALEBAR_nohstyle", V::Dword(0), [](auto& d) { return d.SCALEBAR.hstyle; }, 1},
      {"SCALEBAR_hstyle", V::Dword(2), [](auto& d) { return d.SCALEBAR.hstyle; }, 2},
      {"SCALEBAR_fontsizePercent", V::Dword(10), [](auto& d) { return d.SCALEBAR.fontsizePercent; }, 25},
      {"SCALEBAR_fontsizePercent", V::Dword(uint32_t(-1)), [](auto& d) { return d.SCALEBAR.fontsizePercent; }, 400},
      {"SCALEBAR_logpen.lopnWidth.x.Percent", V::Dword(10), [](auto& d) { return d.SCALEBAR.logpen.lopnWidth.x; }, 100},
      {"SCALEBAR_logpen.lopnWidth.x.Percent", V::Dword(250), [](auto& d) { return d.SCALEBAR.logpen.lopnWidth.x; }, 250},
      {"SCALEBAR_fnWeight", V::Dword(uint32_t(-1)), [](auto& d) { return d.SCALEBAR.fnWeight; }, 2},
      {"SCALEBAR_rotate", V::Dword(9), [](auto& d) { return d.SCALEBAR.rotate; }, 3},
      {"TEXT_format", V::Dword(3), [](auto& d) { return d.TEXT.format; }, 1},
      {"Decimal", V::Dword(9), [](auto& d) { return d.Decimal; }, 6},
      {"Label_FontSize", V::Dword(2), [](auto& d) { return d.Label_FontSize; }, 4},
      {"Label_FontSize", V::Dword(300), [](auto& d) { return d.Label_FontSize; }, 144},
      {"Cursor", V::Dword(uint32_t(-1)), [](auto& d) { return d.Cursor; }, 0},
      {"CIRCLE_labelpos", V::Dword(2), [](auto& d) { return d.CIRCLE.labelpos; }, 0},
      {"CIRCLE_labelpos", V::Dword(1), [](auto& d) { return d.CIRCLE.labelpos; }, 1},
      {"ShowAllAngle", V::Dword(7), [](auto& d) { return d.ShowAllAngle; }, 1},
      {"StaCount", V::Dword(3), [](auto& d) { return d.StaCount; }, 1},
      {"ShowSubobj", V::Dword(0), [](auto& d) { return d.ShowSubobj; }, 0},
      {"Label_Color", V::Dword(0x123456), [](auto& d) { return d.Label_Color; }, 0x123456},
      {"RECTANGLE_bBrush", V::Dword(7), [](auto& d) { return d.RECTANGLE.bBrush; }, 7},
  };
  for (const Case& c : cases) {
    // Each row needs an empty store, or earlier rows would leak in: a leftover SCALEBAR_nohstyle
    // would still be present when SCALEBAR_hstyle is tested. The store is released before its file
    // is removed, and SetUp is called by hand because the framework runs it only once per test.
    store_.reset();
    std::filesystem::remove(dir_.filePath("user.ini").toStdString());
    SetUp();
    SetValue(c.name, c.stored);
    Start();
    EXPECT_EQ(c.member(measureDefaults), c.expect) << c.name;
  }
  // The text font: a face of 31 units is taken, an empty one gives the default face.
  const std::string face31(31, 'F');
  SetValue("TEXT_logfont.lfFaceName", reg::Value::String(face31));
  Start();
  EXPECT_EQ(QString::fromUtf16(measureDefaults.TEXT.logfont.lfFaceName), QString::fromStdString(face31));
  // One unit too many refuses the whole name; it is not shortened to 31 units as the menu family
  // is.
  SetValue("TEXT_logfont.lfFaceName", reg::Value::String(std::string(32, 'G')));
  Start();
  EXPECT_EQ(QString::fromUtf16(measureDefaults.TEXT.logfont.lfFaceName), QString::fromUtf16(measureDefaults.faceName));
  SetValue("TEXT_logfont.lfFaceName", reg::Value::String(""));
  Start();
  EXPECT_EQ(QString::fromUtf16(measureDefaults.TEXT.logfont.lfFaceName), QString::fromUtf16(measureDefaults.faceName));
  // Saved back: the random-connection length as the square root of what is held.
  SetValue("POLY_Random_Connection", reg::Value::Dword(12));
  // Loading limits 12 to 10 and holds 100, so the save writes 10 over the stored 12.
  Start();
  ASSERT_TRUE(SaveMeasureDefaults());
  EXPECT_EQ(GetValue("POLY_Random_Connection")->AsDword(), 10u);
}

TEST_F(DefaultsTest, CircleCentreAndDiameterFlagsAreKeptApart) {
  Start();
  // This pair is the reverse of the factory values, so falling back to the defaults could not
  // pass. The second pair swaps both flags again, which would expose one flag being stored under
  // the other's name.
  measureDefaults.CIRCLE.bDiameter = 0;
  measureDefaults.CIRCLE.bCenter = 1;
  ASSERT_TRUE(SaveMeasureDefaults());
  Start();
  EXPECT_EQ(measureDefaults.CIRCLE.bDiameter, 0);
  EXPECT_EQ(measureDefaults.CIRCLE.bCenter, 1);
  measureDefaults.CIRCLE.bDiameter = 1;
  measureDefaults.CIRCLE.bCenter = 0;
  ASSERT_TRUE(SaveMeasureDefaults());
  Start();
  EXPECT_EQ(measureDefaults.CIRCLE.bDiameter, 1);
  EXPECT_EQ(measureDefaults.CIRCLE.bCenter, 0);
}

TEST_F(DefaultsTest, TheExitSaveIsOneStoreWriteAndADeletedColumnIsStoredAsZero) {
  Start();
  // Only c1 is a known column type, so the reference to "deleted" below cannot be resolved when
  // the layout is saved.
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>(std::vector<ColumnTypeDefinition>{{"c1", u"C"}});
  measureListLayout.columns[27] = ListColumnRef{0, "c1"};
  measureListLayout.columns[28] = ListColumnRef{0, "deleted"};
  // Created after Start so that anything written during loading is not counted.
  ReplaceCounter counter(dir_.path().toStdString());
  ASSERT_TRUE(SaveMeasureDefaults());
  EXPECT_EQ(counter.Count("user.ini"), 1);
  const auto order = GetValue("MeasureListOrder")->data;
  // Rebuilds one 32-bit entry from its four bytes, lowest first. Each byte is widened to uint32_t
  // before the shift, since shifting an int by 24 could run into the sign bit.
  auto entry = [&](int i) {
    return uint32_t(order[size_t(4 * i)]) | uint32_t(order[size_t(4 * i + 1)]) << 8 | uint32_t(order[size_t(4 * i + 2)]) << 16 |
           uint32_t(order[size_t(4 * i + 3)]) << 24;
  };
  EXPECT_EQ(entry(26), 26u);
  // The high bit sets a typed column apart from a plain number such as the 26 above; the remaining
  // bits are 0 for c1, the first type in the list.
  EXPECT_EQ(entry(27), 0x80000000u);
  EXPECT_EQ(entry(28), 0u);
}

TEST_F(DefaultsTest, AccessorsKeepTypeAndSizeRules) {
  Start();
  SetValue("EmptyText", reg::Value::String(""));
  SetValue("Text", reg::Value::String("Hello"));
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  SetValue("Five", reg::Value::Binary(five, 5));
  SetValue("Style5", reg::Value::Dword(5));
  SetValue("Style4", reg::Value::Dword(4));
  SetValue("Seven", reg::Value::Dword(7));
  SetValue("Quad", reg::Value::Qword(3));

  char16_t buf[8];
  // A stored but empty string counts as no value, so the default is returned.
  RegReadString("EmptyText", buf, sizeof buf, u"def");
  EXPECT_EQ(std::u16string(buf), u"def");
  RegReadString("Text", buf, sizeof buf, u"def");
  EXPECT_EQ(std::u16string(buf), u"Hello");
  // The size is given in bytes, so 6 leaves room for two letters and the terminator.
  RegReadString("Text", buf, 6, u"def");  // three units: cut and terminated
  EXPECT_EQ(std::u16string(buf), u"He");

  uint8_t four[4];
  const uint8_t def[4] = {9, 9, 9, 9};
  // The result is the stored size even when the buffer is too small. Nothing is copied in part:
  // the buffer receives the default, or zeros if there is none, so a caller must compare the
  // result with its own size.
  EXPECT_EQ(RegReadBinary("Five", four, 4, def), 5u);
  EXPECT_EQ(std::vector<uint8_t>(four, four + 4), std::vector<uint8_t>(def, def + 4));
  EXPECT_EQ(RegReadBinary("Five", four, 4, nullptr), 5u);
  EXPECT_EQ(std::vector<uint8_t>(four, four + 4), std::vector<uint8_t>(4, 0));
  uint8_t all[5];
  EXPECT_EQ(RegReadBinary("Five", all, 5, nullptr), 5u);
  EXPECT_EQ(all[4], 5);

  uint32_t v = 0;
  // Zero means success here, unlike the bool accessors below. A number that is too large still
  // reports success but yields the default, so 5 gives 2 while 4 is kept; only the missing value
  // gives a non-zero result.
  EXPECT_EQ(RegReadSmallEnum("Style5", &v, 2), 0);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(RegReadSmallEnum("Style4", &v, 2), 0);
  EXPECT_EQ(v, 4u);
  EXPECT_NE(RegReadSmallEnum("Missing", &v, 1), 0);
  EXPECT_EQ(v, 1u);
  bool b = false;
  EXPECT_TRUE(RegReadBool("Seven", &b));
  EXPECT_TRUE(b);
  // Set to true first, so the check fails if a missing value leaves the output untouched. Absence
  // reads as false and still returns true.
  b = true;
  EXPECT_TRUE(RegReadBool("Missing", &b));
  // A Qword is refused even though 3 would fit into 32 bits, and the output receives the default.
  EXPECT_FALSE(RegReadDword("Quad", &v, 42));
  EXPECT_EQ(v, 42u);
  EXPECT_TRUE(RegReadDword("Seven", &v, 42));
  EXPECT_EQ(v, 7u);
  ASSERT_TRUE(RegWriteString("Written", u"Grüße"));
  // UTF-16 text comes back as UTF-8. The literal is split before the final e because e is a hex
  // digit and would otherwise be taken into the \x9F escape.
  EXPECT_EQ(GetValue("Written")->AsString(), "Gr\xC3\xBC\xC3\x9F" "e");
}
