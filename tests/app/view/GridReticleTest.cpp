// Grids and guide lines over image windows, their burn-in, the ".grid" preset files, and the
// reticles of live windows (fake engine), with screenshots of both on a virtual screen.
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "app/frame/Globals.h"
#include "app/widgets/Resources.h"
#include "app/core/MulDiv.h"
#include "app/core/PackedDib.h"
#include "app/core/UserDataPath.h"
#include "app/core/Dpi.h"
#include "app/core/LengthUnits.h"
#include "app/shell/Magnification.h"
#include "app/shell/ImageOpening.h"
#include "app/core/Profile.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ExportRendering.h"
#include "app/view/GridPresets.h"
#include "app/view/RulerSteps.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "sdk/usb/Md5.h"
#include "tests/TempDir.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/view/FakeLayerSet.h"
#include "tests/sim/trelvo/FakeEngine.h"

namespace {

// Opaque red as QImage::pixel returns it, the colour in which grids and reticles are drawn when
// the profile sets no other.
constexpr QRgb kRed = 0xFFFF0000;

// ---- ".grid" files ----------------------------------------------------------------------------

constexpr uint8_t kTagCurrent[16] = {0xEC, 0xFF, 0xF3, 0x71, 0x3D, 0x98, 0x6A, 0x4E,
                                     0xA9, 0x7D, 0xF2, 0xB2, 0xBC, 0xA8, 0x46, 0x8E};
// Marks the older layout, whose records hold just flags and position, 8 bytes instead of 16.
constexpr uint8_t kTagOlder[16] = {0xE1, 0xD5, 0xD8, 0x2B, 0x17, 0xAD, 0x98, 0x4F,
                                   0xB6, 0x99, 0xF7, 0x4F, 0x87, 0x39, 0xFA, 0x2E};

// A file that cannot be opened reads as empty, which the callers' size and content checks then
// report.
std::string ReadFileString(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

// The assertion leaves this helper alone, not the calling test, which goes on with whatever the
// file held before.
void WriteAll(const QString& path, const std::string& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes.data(), qint64(bytes.size()));
}

// Both helpers copy the number in the machine's own byte order. SetU32 overwrites in place, so
// four bytes must already exist at the offset.
void PutU32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void SetU32(std::string& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }

// The digest over everything after the tag, appended.
std::string WithDigest(std::string body) {
  uint8_t d[16];
  // The tag itself is not covered by the digest, so the body must hold at least its 16 bytes or
  // the length would wrap around.
  Md5::Digest(body.data() + 16, body.size() - 16, d);
  body.append(reinterpret_cast<const char*>(d), 16);
  return body;
}

// Covers the shapes a file must carry: a preset with no name and no lines, a name with a character
// outside ASCII, and one record for each kind of line. Flag 0x1 is a vertical line, 0x0 a
// horizontal one, 0x2 a division in pixels and 0x6 a division in length units.
std::vector<GridPreset> SamplePresets() {
  return {{"", {}},
          {QString::fromUtf16(u"Teilung \u00e4x"), {{0x2, 25, 0}, {0x6, 0, 0.125}, {0x1, 40, 0}, {0x0, 7, 0}}}};
}

void ExpectSame(const std::vector<GridPreset>& a, const std::vector<GridPreset>& b) {
  // Sizes are asserted before the loops index both lists; a mismatch ends the comparison here
  // instead of reading past the shorter one.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, b[i].name);
    ASSERT_EQ(a[i].items.size(), b[i].items.size());
    for (size_t j = 0; j < a[i].items.size(); ++j) {
      EXPECT_EQ(a[i].items[j].flags, b[i].items[j].flags);
      EXPECT_EQ(a[i].items[j].position, b[i].items[j].position);
      EXPECT_EQ(a[i].items[j].spacing, b[i].items[j].spacing);
    }
  }
}

TEST(GridPresetFiles, RoundTripKeepsEveryFieldInTheCurrentLayout) {
  testutil::TempDir dir;
  const QString path = QString::fromStdString((dir.path / "a.grid").string());
  ASSERT_EQ(WriteGridPresetFile(path, SamplePresets()), 0);
  const std::string bytes = ReadFileString(path);
  // Tag, count, an empty preset (name length 0, no records), then 10 name units and 4 records.
  ASSERT_EQ(bytes.size(), 16u + 4 + 8 + (4 + 20 + 4 + 4 * 16) + 16);
  EXPECT_EQ(std::memcmp(bytes.data(), kTagCurrent, 16), 0);
  // The two fields expected to be 0 start at 1, so a zero must have come from the file.
  uint32_t count = 0, firstName = 1, firstRecords = 1;
  std::memcpy(&count, bytes.data() + 16, 4);
  std::memcpy(&firstName, bytes.data() + 20, 4);
  std::memcpy(&firstRecords, bytes.data() + 24, 4);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(firstName, 0u);
  EXPECT_EQ(firstRecords, 0u);
  uint8_t digest[16];
  // Leaves out 32 bytes, the tag in front and the digest at the end: of the 136 bytes in this file
  // 104 are hashed.
  Md5::Digest(bytes.data() + 16, bytes.size() - 32, digest);
  EXPECT_EQ(std::memcmp(digest, bytes.data() + bytes.size() - 16, 16), 0);

  std::vector<GridPreset> back;
  ASSERT_EQ(ReadGridPresetFile(path, back), 0);
  ExpectSame(back, SamplePresets());
  // Cleared so that the second reader has to fill the list itself.
  back.clear();
  ASSERT_EQ(ReadGridPresets(path, back), 0);
  ExpectSame(back, SamplePresets());
}

TEST(GridPresetFiles, DamagedFilesAreRefusedAndKeepTheCallersList) {
  testutil::TempDir dir;
  const QString path = QString::fromStdString((dir.path / "b.grid").string());
  ASSERT_EQ(WriteGridPresetFile(path, SamplePresets()), 0);
  const std::string good = ReadFileString(path);
  // Cases that alter a count start from this body and get a fresh digest, so the digest matches
  // and the bounds check has to do the refusing.
  std::string body = good.substr(0, good.size() - 16);  // without the digest
  // Offsets of the second preset: name length, first name unit, record count.
  constexpr size_t kName = 28, kNameUnit = 32, kRecords = 52;
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
  };
  // The tag case keeps a matching digest, since the digest does not cover the tag. The record
  // count 0x10000000 times 16 bytes is 2^32, which becomes 0 in 32 bits, so a size check done in
  // 32 bits would let it through.
  const Case cases[] = {
      {"one byte of a name changed", [&] { std::string s = good; s[kNameUnit] ^= 1; return s; }},
      {"unknown tag", [&] { std::string s = good; s[3] ^= 0x40; return s; }},
      {"preset count beyond the file", [&] { std::string s = body; SetU32(s, 16, 0xFFFFFFFFu); return WithDigest(s); }},
      {"name length beyond the file", [&] { std::string s = body; SetU32(s, kName, 0x7FFFFFFFu); return WithDigest(s); }},
      {"record count beyond the file",
       [&] { std::string s = body; SetU32(s, kRecords, 0x10000000u); return WithDigest(s); }},
      {"digest cut short", [&] { return good.substr(0, good.size() - 5); }},
      {"tag only", [&] { return good.substr(0, 16); }},
      {"empty file", [&] { return std::string(); }},
  };
  // A list unlike the one in the file, so that even a partly loaded result shows up in the
  // comparison.
  const std::vector<GridPreset> kept{{"mine", {{0x1, 5, 0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(path, c.bytes());
    std::vector<GridPreset> list = kept;
    EXPECT_EQ(ReadGridPresetFile(path, list), -3);
    ExpectSame(list, kept);
    EXPECT_EQ(ReadGridPresets(path, list), -3);
    ExpectSame(list, kept);
  }
  std::vector<GridPreset> list = kept;
  // A file that cannot be opened gives -2, apart from the -3 for bad contents; writing into a
  // folder that does not exist gives -2 as well.
  EXPECT_EQ(ReadGridPresets(QString::fromStdString((dir.path / "none.grid").string()), list), -2);
  ExpectSame(list, kept);
  EXPECT_EQ(WriteGridPresetFile(QString::fromStdString((dir.path / "no" / "such.grid").string()), kept), -2);
}

TEST(GridPresetFiles, OlderLayoutLoadsWithSpacingZeroAndIsWrittenBackCurrent) {
  testutil::TempDir dir;
  const QString older = QString::fromStdString((dir.path / "old.grid").string());
  // Built by hand in the older layout: tag, one preset, a name of two UTF-16 units, then two
  // records of two numbers each.
  std::string s(reinterpret_cast<const char*>(kTagOlder), 16);
  PutU32(s, 1);
  PutU32(s, 2);
  s.append(reinterpret_cast<const char*>(u"ab"), 4);
  PutU32(s, 2);
  // Flags and position in turn: a vertical line at 33 and a unit division with position 12. There
  // is no spacing to read, so it loads as 0.
  for (uint32_t v : {0x1u, 33u, 0x6u, 12u}) PutU32(s, v);
  WriteAll(older, WithDigest(s));

  std::vector<GridPreset> list;
  // ReadGridPresetFile knows the current layout alone and reports the older tag as bad contents;
  // ReadGridPresets accepts both.
  EXPECT_EQ(ReadGridPresetFile(older, list), -3);
  ASSERT_EQ(ReadGridPresets(older, list), 0);
  const std::vector<GridPreset> want{{"ab", {{0x1, 33, 0}, {0x6, 12, 0}}}};
  ExpectSame(list, want);

  const QString current = QString::fromStdString((dir.path / "new.grid").string());
  ASSERT_EQ(WriteGridPresetFile(current, list), 0);
  EXPECT_EQ(std::memcmp(ReadFileString(current).data(), kTagCurrent, 16), 0);
  std::vector<GridPreset> again;
  ASSERT_EQ(ReadGridPresetFile(current, again), 0);
  // The second trip goes through the current layout and must not change the values taken from the
  // older one.
  ExpectSame(again, want);
}

TEST(GridPresetFiles, UserFileLoadsAtStartAndABadOneKeepsTheList) {
  QTemporaryDir data;
  // The variable is pointed at a temporary folder so that the user's own presets are not touched.
  // The old value is kept and put back at the end.
  const QByteArray old = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  // The preset list is shared by the process, so it is saved here and restored after the checks.
  const std::vector<GridPreset> saved = GridPresetList();
  GridPresetList() = SamplePresets();
  EXPECT_TRUE(SaveGridPresets());
  // Emptied so that the comparison proves the load and not what was left from the assignment.
  GridPresetList().clear();
  EXPECT_TRUE(LoadGridPresets());
  ExpectSame(GridPresetList(), SamplePresets());
  // A damaged user file loads nothing and leaves the presets as they are.
  std::filesystem::path file;
  ASSERT_TRUE(GetUserDataPath(file, u".grid"));
  WriteAll(QString::fromStdString(file.string()), "not a grid file");
  EXPECT_FALSE(LoadGridPresets());
  ExpectSame(GridPresetList(), SamplePresets());
  GridPresetList() = saved;
  // qgetenv gives a null array for an unset variable and an empty one for a variable set to
  // nothing; the two are restored differently.
  if (old.isNull()) qunsetenv("XDG_DATA_HOME");
  else qputenv("XDG_DATA_HOME", old);
}

// ---- grid over still windows --------------------------------------------------------------------

PackedDib* BlackImage(int w, int h, unsigned bits) {
  // An image passed to OpenImageWindow is not freed by the tests afterwards; one kept by a test is
  // freed there with PackedDib::Free.
  PackedDib* d = PackedDib::Create(w, h, bits);
  // Cleared by hand so that a test can take any lit byte as drawn.
  std::memset(d->Bits(), 0, d->PixelBytes());
  return d;
}

// Opens still images in a real main window and reads the drawn lines back from renderings, so the
// tests check pixels and not just the stored lines.
class GridViewTest : public MainWindowTest {
 protected:
  void SetUp() override {
    InitUndoRegistry();
    MainWindowTest::SetUp();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    // The length unit is global; it goes back to 0 so a test that changes it does not affect
    // others.
    currentLengthUnit = 0;
  }
  // The calibration is in pixels per metre, 0 for none. Events are pumped so that layout is done
  // before a test asks for rectangles and scroll positions.
  CScopeView* Window(PackedDib* image, double calibration = 0) {
    CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, calibration, true, 1, 1, "*grid");
    PumpEvents();
    return v;
  }
  // Where image pixel (x, y) at the view's zoom lies in a rendering of the view.
  static QPoint At(CScopeView* v, int x, int y) {
    // Scrolling moves the image against the view, hence the subtraction. At zoom 2:1 image column
    // 50 lies 100 pixels right of the image's left edge.
    return v->GetImageRect().topLeft() - v->ScrollPosition() +
           QPoint(MulDiv(x, v->ZoomNum(), v->ZoomDen()), MulDiv(y, v->ZoomNum(), v->ZoomDen()));
  }
  // The guide line drag calls take global positions, as a drag starts on a ruler and not in the
  // view.
  static QPoint Screen(CScopeView* v, int x, int y) { return v->viewport()->mapToGlobal(At(v, x, y)); }
  // Columns of a rendered row, relative to the image's left edge, that show the grid colour.
  static std::vector<int> RedColumns(CScopeView* v, int imageRow) {
    const QImage img = v->Render();
    const QPoint o = At(v, 0, imageRow);
    std::vector<int> out;
    // Limited to the part of the image inside the rendering, since a scrolled or large image
    // reaches past it. The results are screen pixels and still carry the zoom.
    for (int x = std::max(o.x(), 0); x < std::min(o.x() + v->GetImageRect().width(), img.width()); ++x)
      if (img.pixel(x, o.y()) == kRed) out.push_back(x - o.x());
    return out;
  }
  static int RedPixels(const QImage& img) {
    // Counts over the whole rendering, so it also catches lines drawn outside the image or on rows
    // that RedColumns does not look at.
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += img.pixel(x, y) == kRed;
    return n;
  }

};

TEST_F(GridViewTest, GuideLinesAreDrawnAtTheirZoomedPositions) {
  CScopeView* v = Window(BlackImage(200, 100, 24));
  v->SetZoomRatio(2, 1);
  PumpEvents();
  // The positions expected below depend on this zoom, so the test stops if it was not taken.
  ASSERT_EQ(v->ZoomNum(), 2);
  v->SetGridMode(2);
  // One vertical line at 50 and one horizontal line at 20; at 2:1 they belong on screen column 100
  // and row 40.
  v->SetGuideLines({{0x1, 50, 0}, {0x0, 20, 0}});
  EXPECT_EQ(RedColumns(v, 5), (std::vector<int>{100}));
  const QImage img = v->Render();
  const QPoint o = At(v, 0, 0);
  // The rows on either side must stay clear: the line is one screen pixel thick even at double
  // zoom.
  EXPECT_EQ(img.pixel(o.x() + 7, o.y() + 40), kRed);
  EXPECT_NE(img.pixel(o.x() + 7, o.y() + 39), kRed);
  EXPECT_NE(img.pixel(o.x() + 7, o.y() + 41), kRed);
}

TEST_F(GridViewTest, DivisionsDrawEverySpacingButNeverAtZeroOrOutOfRange) {
  // 1000 pixels per metre: a spacing of 0.02 units is 20 pixels.
  CScopeView* v = Window(BlackImage(200, 100, 24), 1000);
  ASSERT_DOUBLE_EQ(v->Calibration(), 1000);
  struct Case {
    GuideLine division;
    std::vector<int> columns;
  };
  // A spacing of 40 on 200 columns ends at 160, because 200 is already past the last column. In
  // units, 0.0015 x 1000 is 1.5 pixels and 40 x 1000 is 40000, and both must draw nothing.
  const Case cases[] = {
      {{0x2, 40, 0}, {40, 80, 120, 160}},  // pixel spacing: never at 0
      {{0x6, 0, 0.02}, {20, 40, 60, 80, 100, 120, 140, 160, 180}},
      {{0x6, 0, 0.0015}, {}},  // 1.5 pixels
      {{0x6, 0, 40.0}, {}},    // 40000 pixels
      {{0x2, 0, 0}, {}},       // a spacing of 0 must not loop
      {{0x2, -7, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.division.flags << " " << c.division.position << " " << c.division.spacing);
    // Mode 3 draws the list as divisions; the same list is replaced for each case in the one
    // window.
    v->SetGuideLines({c.division});
    v->SetGridMode(3);
    EXPECT_EQ(RedColumns(v, 5), c.columns);
    if (c.columns.empty()) {
      EXPECT_EQ(RedPixels(v->Render()), 0);
    }
    // Pixel spacings burn where they are drawn; nothing burns where nothing is drawn. (Unit
    // spacings burn with the magnification table's calibration, none here.)
    if (c.division.flags & 0x4 && !c.columns.empty()) continue;
    // Burned into a copy, so the window's own image stays black for the cases that follow.
    PackedDib* copy = PackedDib::Copy(v->Image());
    ASSERT_NE(copy, nullptr);
    // The result tells whether anything was burned, so it must agree with the list of expected
    // columns.
    EXPECT_EQ(v->MergeGuideLinesIntoImage(copy, {1, 1}), !c.columns.empty());
    for (int x = 0; x < 200; ++x) {
      const bool line = std::find(c.columns.begin(), c.columns.end(), x) != c.columns.end();
      // Pixels are stored blue, green, red, so offset 2 is the red byte.
      EXPECT_EQ(copy->Row(5)[3 * x + 2] == 255, line) << x;
    }
    PackedDib::Free(copy);
  }
}

TEST_F(GridViewTest, RulerListsHitTestsAndDrops) {
  CScopeView* v = Window(BlackImage(200, 100, 24));
  v->SetGridMode(2);
  // A vertical line at x = width is neither listed nor burned.
  v->SetGuideLines({{0x1, 200, 0}, {0x1, 30, 0}, {0x0, 10, 0}});
  std::vector<int> xs, ys;
  ASSERT_TRUE(v->GetVerticalGuideLinesScreenX(xs));
  // Just the line at 30 is reported; the one at 200 has no column in an image 200 wide.
  EXPECT_EQ(xs, (std::vector<int>{Screen(v, 30, 0).x()}));
  ASSERT_TRUE(v->GetHorizontalGuideLinesScreenY(ys));
  EXPECT_EQ(ys, (std::vector<int>{Screen(v, 0, 10).y()}));
  EXPECT_EQ(v->HitTestGuideLine(0, true), 1);
  EXPECT_EQ(v->HitTestGuideLine(1, true), -1);
  EXPECT_EQ(v->HitTestGuideLine(0, false), 2);
  EXPECT_EQ(v->HitTestGuideLine(-4, true), -4);
  PackedDib* copy = PackedDib::Copy(v->Image());
  v->SetGuideLines({{0x1, 200, 0}});
  EXPECT_FALSE(v->MergeGuideLinesIntoImage(copy, {1, 1}));
  // Drawing refuses both edges: column 200 is outside, and column 0 is where a division would
  // start.
  EXPECT_FALSE(DibDrawGridLine(copy, 200, true));
  EXPECT_FALSE(DibDrawGridLine(copy, 0, true));
  for (int x = 0; x < 200; ++x) EXPECT_EQ(copy->Row(0)[3 * x + 2], 0);
  PackedDib::Free(copy);

  v->SetGuideLines({});
  // With no lines left the call returns false, so callers must look at the result before using the
  // list.
  ASSERT_TRUE(v->GetVerticalGuideLinesScreenX(xs) == false);
  // A drag from the ruler is painted while it lasts.
  v->BeginGuideLineDrag(Screen(v, 50, 10), true);
  EXPECT_TRUE(v->GuideLineDragShown());
  EXPECT_EQ(RedColumns(v, 5), (std::vector<int>{50}));
  // The rendering after the move shows column 60 alone, so the line at 50 has to be gone.
  v->DragGuideLine(Screen(v, 50, 10), Screen(v, 60, 10), true);
  EXPECT_EQ(RedColumns(v, 5), (std::vector<int>{60}));
  // Dropped outside the image: nothing added.
  v->DropGuideLine(Screen(v, -5, 10), -1, true);
  EXPECT_FALSE(v->GuideLineDragShown());
  // A dragged line is kept apart from the stored list until it is dropped on the image.
  EXPECT_TRUE(v->GuideLines().empty());
  EXPECT_TRUE(RedColumns(v, 5).empty());
  // An index of -1 adds a new line; any index from 0 up moves that line.
  v->DropGuideLine(Screen(v, 60, 10), -1, true);
  ASSERT_EQ(v->GuideLines().size(), 1u);
  EXPECT_EQ(v->GuideLines()[0].flags, 1u);
  EXPECT_EQ(v->GuideLines()[0].position, 60);
  v->DropGuideLine(Screen(v, 10, 70), -1, false);
  ASSERT_EQ(v->GuideLines().size(), 2u);
  EXPECT_EQ(v->GuideLines()[1].position, 70);
  auto stored = profile_->GetBinary("Ruler", "GridLineV2");
  ASSERT_TRUE(stored);
  // Each stored line takes 16 bytes, so two make 32, and the second starts at byte 16.
  ASSERT_EQ(stored->size(), 32u);
  GuideLine second{};
  std::memcpy(&second, stored->data() + 16, 16);
  EXPECT_EQ(second.flags, 0u);
  EXPECT_EQ(second.position, 70);
  // Moved, then dragged off the image: removed, and the profile follows.
  v->DropGuideLine(Screen(v, 90, 10), 0, true);
  EXPECT_EQ(v->GuideLines()[0].position, 90);
  v->DropGuideLine(Screen(v, 250, 10), 0, true);
  ASSERT_EQ(v->GuideLines().size(), 1u);
  EXPECT_EQ(v->GuideLines()[0].position, 70);
  stored = profile_->GetBinary("Ruler", "GridLineV2");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 16u);
}

// The rulers are the guide lines' handles in manual grid mode: a line is dragged out of each
// ruler's start handle, its mark on the ruler moves it, and let go off the image it goes.
TEST_F(GridViewTest, RulersDragGuideLinesOutMoveAndRemoveThem) {
  CScopeView* v = Window(BlackImage(200, 100, 24));
  ASSERT_TRUE(v);
  // At 1:1 a step on the ruler is a step in the image, so drop positions can be compared directly.
  v->SetZoomRatio(1, 1);
  PumpEvents();
  CScopeRuler* top = v->Frame()->Ruler(0);
  CScopeRuler* left = v->Frame()->Ruler(1);
  const int R = CScopeFrame::RulerThickness();
  // Sends real mouse events to the ruler, so its own hit testing and its calls into the view are
  // tested too.
  auto drag = [](CScopeRuler* r, QPoint from, QPoint to) {
    QTest::mousePress(r, Qt::LeftButton, {}, from);
    QTest::mouseMove(r, to);
    QTest::mouseRelease(r, Qt::LeftButton, {}, to);
    PumpEvents();
  };
  // Ruler and view are different widgets, so positions go through global coordinates. The press
  // lands halfway across the ruler's thickness.
  auto onTop = [&](int x) { return QPoint(top->mapFromGlobal(Screen(v, x, 0)).x(), R / 2); };
  auto onLeft = [&](int y) { return QPoint(R / 2, left->mapFromGlobal(Screen(v, 0, y)).y()); };

  // The same drag as in mode 2 below, so the mode alone makes the difference.
  v->SetGridMode(1);  // automatic grid: the rulers hold no handles
  drag(top, QPoint(R, R / 2), onTop(40));
  EXPECT_TRUE(v->GuideLines().empty());

  v->SetGridMode(2);
  // The top ruler's handle is pressed at the ruler's thickness from its left end, the left ruler's
  // near its top. The top ruler makes vertical lines and the left one horizontal ones.
  drag(top, QPoint(R, R / 2), onTop(40));
  ASSERT_EQ(v->GuideLines().size(), 1u);
  EXPECT_EQ(v->GuideLines()[0].flags, 1u);
  EXPECT_EQ(v->GuideLines()[0].position, 40);
  drag(left, QPoint(R / 2, 1), onLeft(30));
  ASSERT_EQ(v->GuideLines().size(), 2u);
  EXPECT_EQ(v->GuideLines()[1].flags, 0u);
  EXPECT_EQ(v->GuideLines()[1].position, 30);
  // The ruler shows the line's mark; the view draws the line.
  const QImage ruler = top->grab().toImage();
  const QRgb mark = top->palette().color(QPalette::ButtonText).rgb();
  // Sampled three pixels above the ruler's lower edge, where the mark is drawn; a point 8 scaled
  // pixels along must show plain ruler.
  EXPECT_EQ(ruler.pixel(onTop(40).x(), R - 3), mark);
  EXPECT_NE(ruler.pixel(onTop(40).x() + ScaleDpi(8), R - 3), mark);
  EXPECT_EQ(RedColumns(v, 5), (std::vector<int>{40}));

  // Moved by its mark (grabbed a little beside it), then let go right of the image: gone.
  drag(top, onTop(40) + QPoint(2, 0), onTop(70));
  ASSERT_EQ(v->GuideLines().size(), 2u);
  // The release point decides: the grab was 2 pixels beside the mark, and the line still lands on
  // 70.
  EXPECT_EQ(v->GuideLines()[0].position, 70);
  drag(top, onTop(70), onTop(250));
  ASSERT_EQ(v->GuideLines().size(), 1u);
  // What is left at index 0 is the horizontal line, so the right one was removed.
  EXPECT_EQ(v->GuideLines()[0].position, 30);
  auto stored = profile_->GetBinary("Ruler", "GridLineV2");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 16u);
  // A press away from the handle and the marks drags nothing.
  drag(top, onTop(120), onTop(150));
  EXPECT_EQ(v->GuideLines().size(), 1u);
}

TEST_F(GridViewTest, MergeAtHalfZoomBurnsTheLinesWhereTheScreenShowsThem) {
  CScopeView* v = Window(BlackImage(1200, 700, 24));
  v->SetZoomRatio(1, 2);
  PumpEvents();
  ASSERT_EQ(v->ZoomDen(), 2);
  v->SetGridMode(1);
  // The tick divisor follows the zoom, so the spacing is taken from the same function and not
  // written as a fixed number.
  const int s = RulerTickDivisor(1, 2) * 10;  // image pixels between lines
  // The image is 600 pixels wide on screen at this zoom; the spacing has to stay below that for
  // the test to have a line to find.
  ASSERT_LT(s, 600);
  std::vector<int> shown;  // image columns under the drawn lines
  // Rendered columns are screen pixels; at 1:2 each is doubled to get the image column.
  for (int c : RedColumns(v, 5)) shown.push_back(MulDiv(c, 2, 1));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], s);
  // The burn-in covers the full width of 1200, also where the window is too small to show it, so
  // all multiples of the spacing are expected.
  std::vector<int> every;
  for (int x = s; x < 1200; x += s) every.push_back(x);
  // Command 31686 burns the visible grid into the window's image.
  ASSERT_TRUE(v->ToolCommandState(31686).enabled);
  ASSERT_TRUE(v->OnToolCommand(31686));
  const PackedDib* img = v->Image();
  std::vector<int> burned;
  for (int x = 0; x < img->biWidth; ++x)
    if (img->Row(3)[3 * x + 2] == 255 && img->Row(3)[3 * x] == 0) burned.push_back(x);
  EXPECT_EQ(burned, every);
  // Rows are counted from the top, as on screen.
  EXPECT_EQ(img->Row(s)[3 * 7 + 2], 255);
  // The mirrored row would be lit if rows were counted from the bottom; column 7 is off the
  // vertical lines, so it shows horizontal ones alone.
  EXPECT_EQ(img->Row(img->biHeight - 1 - s)[3 * 7 + 2], 0);
  // The merge changes the image for good, so it must leave an undo step with its own caption.
  const UndoHistory& h = FindUndoHistory(v);
  ASSERT_FALSE(h.steps.empty());
  EXPECT_EQ(h.steps.back().caption, LoText("ids_gridm").toStdU16String());
}

TEST_F(GridViewTest, MergeColoursDepthsAndEnableRules) {
  profile_->WriteInt("Ruler", "clrGrid", 0x00FF8040);  // red 0x40, green 0x80, blue 0xFF
  CScopeView* colour = Window(BlackImage(20, 10, 24));
  colour->SetGridMode(2);
  EXPECT_FALSE(colour->ToolCommandState(31686).enabled);  // no lines yet
  colour->SetGuideLines({{0x1, 3, 0}, {0x0, 2, 0}});
  ASSERT_TRUE(colour->ToolCommandState(31686).enabled);
  colour->OnToolCommand(31686);
  // Row 7 is off the horizontal line at 2, so this pixel belongs to the vertical line at column 3.
  // Its bytes run blue, green, red, the reverse of the order in the comment above.
  const uint8_t* px = colour->Image()->Row(7) + 3 * 3;
  EXPECT_EQ(px[0], 0xFF);
  EXPECT_EQ(px[1], 0x80);
  EXPECT_EQ(px[2], 0x40);
  EXPECT_EQ(colour->Image()->Row(2)[3 * 15], 0xFF);
  EXPECT_EQ(colour->Image()->Row(3)[3 * 15], 0);

  // Deep images have 16 bits per channel. An 8-bit colour value becomes the high byte, so 0xFF is
  // stored as 0xFF00 and not as 0xFFFF.
  CScopeView* deep = Window(BlackImage(20, 10, 48));
  deep->SetGridMode(2);
  deep->SetGuideLines({{0x1, 3, 0}});
  ASSERT_TRUE(deep->ToolCommandState(31686).enabled);
  deep->OnToolCommand(31686);
  uint16_t s[3];
  // Six bytes make one pixel, so column 3 starts at byte 18 of the row.
  std::memcpy(s, deep->Image()->Row(4) + 6 * 3, 6);
  EXPECT_EQ(s[0], 0xFF00);
  EXPECT_EQ(s[1], 0x8000);
  EXPECT_EQ(s[2], 0x4000);

  // A grey image cannot hold the grid colour, so the command stays disabled although the automatic
  // grid is on.
  CScopeView* grey = Window(BlackImage(20, 10, 8));
  grey->SetGridMode(1);
  EXPECT_FALSE(grey->ToolCommandState(31686).enabled);
  // Reticles belong to live windows only.
  for (uint32_t id : {31441u, 31447u, 31450u, 31458u}) {
    EXPECT_FALSE(colour->ToolCommandState(id).enabled) << id;
    // Run even though it is disabled: the command itself must refuse, not just the menu state.
    colour->OnToolCommand(id);
    EXPECT_EQ(colour->ReticleStyle(), 0);
    EXPECT_EQ(colour->ToolMode(), 0);
  }
}

// ---- live windows: reticles and capture burn-in ---------------------------------------------------

class LiveGridTest : public ::testing::Test {
 protected:
  // The engine library is initialised before a test builds a fake engine in Open, and the profile
  // is set before any window reads its settings. Capture sizes are global and start from a clean
  // state.
  void SetUp() override {
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
    ResetCaptureSizes();
    TrelvoInit init{};
    ASSERT_EQ(trelvo_init(&init), 0);
    Env().profile = profile_.profile.get();
  }
  void TearDown() override {
    // The global pointer goes first, then the frame, then the engine it uses. The profile stays
    // set until the frame is gone, because in the astronomy edition a closing window writes its
    // reticle centre there.
    g_activeCaptureFrame = nullptr;
    frame_.reset();
    engine_.reset();
    trelvo_fini();
    ResetCaptureSizes();
    prompter_.reset();
    Env().profile = nullptr;
    Env().astronomy = false;
  }
  // Must be called once by each test before view(). The engine comes before the source that is
  // taken from it, and the preview sizes before the layout that reads them.
  void Open(int w, int h) {
    trelvo::FakeEngine::Options o;
    o.width = w, o.height = h;
    engine_ = std::make_unique<trelvo::FakeEngine>(o);
    frame_ = std::make_unique<CScopeFrame>(kLive);
    ASSERT_TRUE(frame_->Create());
    // 100 pixels more than the image each way leave room for rulers and frame.
    frame_->resize(w + 100, h + 100);
    frame_->show();
    record_ = {u"cam-1", u"Camera", 1, 0, nullptr};
    source_ = trelvo_device(ui::HandleOf(frame_.get()), ui::HandleOf(view()), 0, &record_);
    ASSERT_NE(source_, nullptr);
    frame_->engineSource = source_;
    UpdatePreviewSizes(w, h, 0, 0);
    g_activeCaptureFrame = frame_.get();
    view()->UpdateLiveLayout();
    PumpEvents();
  }
  // Valid from Open until the frame is reset.
  CScopeView* view() { return frame_->View(); }
  // Render coordinates of live pixel (x, y).
  QPoint At(int x, int y) {
    // The live zoom is kept in the global capture sizes and not in the view, unlike the zoom of
    // still windows.
    const CaptureSizeRecord& c = g_captureSizes;
    return view()->GetImageRect().topLeft() - view()->ScrollPosition() +
           QPoint(MulDiv(x, c.zoomNumerator, c.zoomDenominator), MulDiv(y, c.zoomNumerator, c.zoomDenominator));
  }
  static bool RedNear(const QImage& img, QPoint p) {
    // One pixel to either side is allowed for rounding, but the row must match. The point must lie
    // inside the image with a column to spare.
    for (int dx = -1; dx <= 1; ++dx)
      if (img.pixel(p.x() + dx, p.y()) == kRed) return true;
    return false;
  }

  TempProfile profile_;
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  std::unique_ptr<trelvo::FakeEngine> engine_;
  std::unique_ptr<CScopeFrame> frame_;
  TrelvoSourceRecord record_{};
  TrelvoSource* source_ = nullptr;
};

TEST(ReticleMenu, AstronomyViewMenuListsTheFourCommands) {
  std::vector<uint32_t> ids;
  // The list ends at an entry with id ~0u. If the menu is not found the loop does not run, and the
  // empty id list fails the checks below.
  for (const MenuItem* m = FindMenuResource(129); m && m->id != ~0u; ++m)
    if (m->sub && m->key && std::strcmp(m->key, "idm_view") == 0)
      for (const MenuItem* i = m->sub; i->id != ~0u; ++i) ids.push_back(i->id);
  for (uint32_t id : {31441u, 31447u, 31450u, 31458u}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    // A command without a caption text would be an empty menu entry.
    EXPECT_FALSE(LoText(("idm_" + std::to_string(id)).c_str()).isEmpty()) << id;
  }
}

// Command 31447 switches the circle on with tool mode 4 and style 2, and the same command switches
// it off again.
TEST_F(LiveGridTest, CircleTogglesBackToTrackAndKeepsTheCentre) {
  Open(200, 100);
  CScopeView* v = view();
  EXPECT_TRUE(v->ToolCommandState(31447).enabled);
  EXPECT_TRUE(v->ToolCommandState(31458).enabled);
  ASSERT_TRUE(v->OnToolCommand(31447));
  EXPECT_EQ(v->ToolMode(), 4);
  EXPECT_EQ(v->ReticleStyle(), 2);
  EXPECT_TRUE(v->ToolCommandState(31447).checked);
  // Centred on the middle of the visible area.
  const QPoint c = v->ReticleCentre();
  EXPECT_NEAR(c.x(), 100, 1);
  EXPECT_NEAR(c.y(), 50, 1);
  QImage img = v->Render();
  const QPoint centre = At(c.x(), c.y());
  const QRect r = v->GetImageRect();
  // Both circles scale with the shorter side of the shown image: for a height of 100 the radii are
  // 6 and 8.
  const int m = std::min(r.width(), r.height());
  EXPECT_EQ(img.pixel(centre), kRed);                                       // the lines cross
  // Each line reaches a quarter of the width from the centre, 50 pixels for a width of 200, so 49
  // is lit and 52 is not.
  EXPECT_EQ(img.pixel(centre + QPoint(r.width() / 4 - 1, 0)), kRed);       // line end
  EXPECT_NE(img.pixel(centre + QPoint(r.width() / 4 + 2, 0)), kRed);
  // Both circles, probed off the two lines at 45 degrees.
  for (int radius : {m / 16, m / 12}) {
    // The step along each axis for a point at 45 degrees: radius 6 gives 4 and radius 8 gives 6.
    const int d = int(std::lround(radius / std::sqrt(2.0)));
    EXPECT_TRUE(RedNear(img, centre + QPoint(d, -d))) << radius;
  }

  ASSERT_TRUE(v->OnToolCommand(31447));
  EXPECT_EQ(v->ToolMode(), 0);
  EXPECT_EQ(v->ReticleStyle(), 0);
  // The centre outlives the switch, so the reticle comes back in the same place.
  EXPECT_EQ(v->ReticleCentre(), c);
  img = v->Render();
  EXPECT_NE(img.pixel(centre), kRed);
}

TEST_F(LiveGridTest, CrosshairsAreTwoPairsOfDiagonals) {
  Open(200, 100);
  CScopeView* v = view();
  v->SetReticleCentre({80, 40});
  ASSERT_TRUE(v->OnToolCommand(31441));
  ASSERT_EQ(v->ReticleStyle(), 1);
  ASSERT_EQ(v->ReticleCentre(), QPoint(80, 40));  // a centre inside the image is kept
  const QImage img = v->Render();
  const QPoint c = At(80, 40);
  // The gap is 3 pixels at 96 DPI and 6 at 192. On the centre's own row the lines are therefore
  // outside the one pixel that RedNear allows.
  const int g = MulDiv(3, ScreenDpi(), 96);
  for (int t : {-20, 0, 15}) {
    SCOPED_TRACE(t);
    // Falling pair through (X -+ g + t, Y + t), rising pair through (X -+ g - t, Y + t).
    EXPECT_TRUE(RedNear(img, c + QPoint(-g + t, t)));
    EXPECT_TRUE(RedNear(img, c + QPoint(g + t, t)));
    EXPECT_TRUE(RedNear(img, c + QPoint(-g - t, t)));
    EXPECT_TRUE(RedNear(img, c + QPoint(g - t, t)));
  }
  // Between the lines of a pair nothing is drawn.
  EXPECT_FALSE(RedNear(img, c));
  // Without a centre the painter draws nothing.
  v->SetReticleCentre({-1, 40});
  // One negative coordinate is enough to count as no centre, even though the other is valid and
  // the style is still on.
  const QImage none = v->Render();
  bool any = false;
  for (int y = 0; y < none.height() && !any; ++y)
    for (int x = 0; x < none.width() && !any; ++x) any = none.pixel(x, y) == kRed;
  EXPECT_FALSE(any);
}

TEST_F(LiveGridTest, CentreOutsideASmallerImageIsResetAtTheNextSwitchOn) {
  Open(200, 100);
  CScopeView* v = view();
  v->SetReticleCentre({150, 80});
  v->OnToolCommand(31450);
  // The point is inside 200 x 100, so switching on leaves it alone.
  EXPECT_EQ(v->ReticleCentre(), QPoint(150, 80));
  v->OnToolCommand(31450);
  ASSERT_EQ(v->ReticleStyle(), 0);
  // The image shrinks while the reticle is off. The centre at 150, 80 is now outside, but it is
  // replaced at the next switch-on and not before.
  UpdatePreviewSizes(100, 60, 0, 0);
  v->UpdateLiveLayout();
  PumpEvents();
  v->OnToolCommand(31450);
  EXPECT_EQ(v->ReticleStyle(), 3);
  const QPoint c = v->ReticleCentre();
  EXPECT_NEAR(c.x(), 50, 1);
  EXPECT_NEAR(c.y(), 30, 1);
  // Centre moves the reticle to the middle of the visible area.
  v->SetReticleCentre({3, 4});
  v->OnToolCommand(31458);
  // The same point as the automatic reset found, so both work from the visible area's middle.
  EXPECT_EQ(v->ReticleCentre(), c);
}

TEST_F(LiveGridTest, AstronomyKeepsTheCentreWhenTheWindowGoes) {
  // Set before the window opens, so that the window lives its whole life in the astronomy edition.
  Env().astronomy = true;
  Open(200, 100);
  view()->SetReticleCentre({12, 34});
  // Destroying the frame is what writes the centre. The default of -1 in the reads below would
  // show a value that was not stored.
  frame_.reset();
  EXPECT_EQ(profile_->GetInt("Settings", "ptxDrawCrossCircle", -1), 12);
  EXPECT_EQ(profile_->GetInt("Settings", "ptyDrawCrossCircle", -1), 34);
}

// At every source start a centre outside the live image is read back from the last run; one
// that lies outside the image as well becomes unset.
TEST_F(LiveGridTest, AstronomyReadsTheCentreBackWhenTheSourceStarts) {
  constexpr uint32_t kSourceStarted = 1131;
  Env().astronomy = true;
  profile_->WriteInt("Settings", "ptxDrawCrossCircle", 150);
  profile_->WriteInt("Settings", "ptyDrawCrossCircle", 60);
  Open(200, 100);
  // Opening alone does not restore anything; -1, -1 means no centre has been set.
  ASSERT_EQ(view()->ReticleCentre(), QPoint(-1, -1));
  // Sent and not posted, so the view has handled it by the time the centre is checked.
  ui::Send(view(), kSourceStarted, 0, 0);
  EXPECT_EQ(view()->ReticleCentre(), QPoint(150, 60));
  ASSERT_TRUE(view()->OnToolCommand(31447));  // switched on: the restored centre is kept
  EXPECT_EQ(view()->ReticleCentre(), QPoint(150, 60));
  // A centre inside the image stays as it is.
  view()->SetReticleCentre({10, 20});
  ui::Send(view(), kSourceStarted, 0, 0);
  EXPECT_EQ(view()->ReticleCentre(), QPoint(10, 20));
  // A smaller image: neither the centre nor the stored one fits.
  UpdatePreviewSizes(120, 50, 0, 0);
  // Outside the width of 120, and so is the stored 150, 60; with neither usable the centre must be
  // cleared.
  view()->SetReticleCentre({130, 20});
  ui::Send(view(), kSourceStarted, 0, 0);
  EXPECT_EQ(view()->ReticleCentre(), QPoint(-1, -1));

  // The microscopy edition keeps nothing from the last run.
  Env().astronomy = false;
  UpdatePreviewSizes(200, 100, 0, 0);
  // The stored 150, 60 would fit the image again at 200 x 100, so the edition alone keeps it from
  // coming back.
  ui::Send(view(), kSourceStarted, 0, 0);
  EXPECT_EQ(view()->ReticleCentre(), QPoint(-1, -1));
}

// The astronomy edition's reticle tools place the centre where the button goes down and drag
// it while the button is held over the image, before any live region under the mouse.
TEST_F(LiveGridTest, AstronomyReticleFollowsTheMouseWhileTheButtonIsDown) {
  Env().astronomy = true;
  g_currentToolMode = 0;  // new windows start with the last tool
  Open(200, 100);
  CScopeView* v = view();
  QWidget* port = v->viewport();
  auto move = [&](QPoint p, Qt::MouseButtons held) {
    // Built by hand because QTest::mouseMove has no parameter for the buttons held, and the held
    // button is what separates a drag from a plain move.
    QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(port->mapToGlobal(p)), Qt::NoButton, held, {});
    QApplication::sendEvent(port, &e);
  };
  *v->LiveRegionOf(CScopeView::kWhiteBalanceRegion) = {20, 20, 80, 60};
  v->SetLiveRegionShown(CScopeView::kWhiteBalanceRegion, true);
  ASSERT_TRUE(v->OnToolCommand(31447));
  ASSERT_EQ(v->ToolMode(), 4);

  QTest::mousePress(port, Qt::LeftButton, {}, At(40, 30));  // inside the white-balance region
  EXPECT_EQ(v->ReticleCentre(), QPoint(40, 30));
  // The press lay inside the shown region, but no region drag began: the reticle tool takes the
  // press first.
  EXPECT_EQ(v->DraggedLiveRegion(), -1);
  EXPECT_EQ(v->Render().pixel(At(40, 30)), kRed);
  move(At(60, 70), Qt::LeftButton);
  EXPECT_EQ(v->ReticleCentre(), QPoint(60, 70));
  move(At(250, 70), Qt::LeftButton);  // off the image: stays
  EXPECT_EQ(v->ReticleCentre(), QPoint(60, 70));
  QTest::mouseRelease(port, Qt::LeftButton, {}, At(250, 70));
  move(At(150, 20), Qt::NoButton);  // released: a plain move leaves it
  EXPECT_EQ(v->ReticleCentre(), QPoint(60, 70));
  // The whole drag has left the region as it was set up.
  EXPECT_EQ(*v->LiveRegionOf(CScopeView::kWhiteBalanceRegion), (LiveRect{20, 20, 80, 60}));

  // At half size a screen pixel is two image pixels.
  v->SetLiveZoom(2, 1, true);
  ASSERT_EQ(g_captureSizes.zoomDenominator, 2);
  // At half size image point 100, 60 is shown 50, 30 from the image's corner. The move ends at 70,
  // 40, which has to be doubled back to 140, 80. Even numbers keep rounding out of it.
  QTest::mousePress(port, Qt::LeftButton, {}, At(100, 60));
  move(At(140, 80), Qt::LeftButton);
  QTest::mouseRelease(port, Qt::LeftButton, {}, At(140, 80));
  EXPECT_EQ(v->ReticleCentre(), QPoint(140, 80));

  // The microscopy edition places no reticle with the mouse.
  Env().astronomy = false;
  QTest::mousePress(port, Qt::LeftButton, {}, At(160, 20));
  move(At(170, 30), Qt::LeftButton);
  QTest::mouseRelease(port, Qt::LeftButton, {}, At(170, 30));
  // Press and drag at other points leave the last centre, although the reticle tool is still on.
  EXPECT_EQ(v->ReticleCentre(), QPoint(140, 80));
}

TEST_F(LiveGridTest, CaptureTakesTheMeasurementsAsABlockOrBurnsThemIn) {
  Open(200, 100);
  FakeLayerSet layers;
  // One object on one layer, eight bytes of 0xAB as its stored form and a white fill as its
  // drawing. The two outcomes, block or burn-in, can thus be told apart.
  layers.objects = layers.layers = 1;
  layers.size = 8;
  layers.fill = 0xAB;
  layers.paint = [](QPainter& p) { p.fillRect(0, 0, 200, 100, Qt::white); };
  layers.Install();
  // Turns off the export options dialog so the capture runs through without a question.
  profile_->WriteInt("ExportOptions", "ShowDlg", 0);
  // Looks at one pixel in the middle rows and asks for 24 bits as well, because the byte offset is
  // right for that depth alone.
  auto white = [](const PackedDib* d) { return d->biBitCount == 24 && d->Row(50)[3 * 7] == 255; };

  // Default: the objects travel as a block beside the untouched image.
  PackedDib* dib = BlackImage(200, 100, 24);
  QByteArray block;
  // Takes the address of the image pointer, so the test goes on with, and later frees, whatever
  // the pointer holds after the call.
  BurnInCapture(frame_.get(), &dib, &block, false);
  EXPECT_TRUE(block.contains(QByteArray(8, char(0xAB))));
  EXPECT_FALSE(white(dib));
  // 0: burnt into the image, no block.
  profile_->WriteInt("Settings", "CaptureWithMeasurement", 0);
  // Emptied so that a block left from the first call is not taken for a new one.
  block.clear();
  BurnInCapture(frame_.get(), &dib, &block, false);
  EXPECT_TRUE(block.isEmpty());
  EXPECT_TRUE(white(dib));
  PackedDib::Free(dib);
  // Stills and deep colour are left alone.
  dib = BlackImage(200, 100, 24);
  // The last argument marks a still. The setting still asks for burning in, so the flag alone
  // keeps the image black.
  BurnInCapture(frame_.get(), &dib, &block, true);
  EXPECT_FALSE(white(dib));
  PackedDib::Free(dib);
  dib = BlackImage(200, 100, 48);
  // This time the flag is false and the 48-bit depth is what stops it; the image must not be
  // converted to 24 bits to make the drawing possible.
  BurnInCapture(frame_.get(), &dib, &block, false);
  EXPECT_EQ(dib->biBitCount, 48);
  PackedDib::Free(dib);
}

TEST_F(LiveGridTest, CaptureBurnsTheGridOnlyWhenAskedTo) {
  Open(200, 100);
  view()->SetGridMode(2);
  view()->SetGuideLines({{0x1, 5, 0}});
  PackedDib* dib = BlackImage(200, 100, 24);
  // The block pointer may be null when the caller has no use for the measurements.
  BurnInCapture(frame_.get(), &dib, nullptr, false);
  // The grid is visible in the view, yet without the setting it stays out of the capture. The
  // image is still black and can be used again below.
  EXPECT_EQ(dib->Row(50)[3 * 5 + 2], 0);
  profile_->WriteInt("Settings", "CaptureWithGrid", 1);
  BurnInCapture(frame_.get(), &dib, nullptr, false);
  EXPECT_EQ(dib->Row(50)[3 * 5 + 2], 255);
  // The automatic grid: the live ruler's pixel step, at the positions the live view shows.
  view()->SetGridMode(1);
  PackedDib* frame = BlackImage(200, 100, 24);
  EXPECT_TRUE(BurnGridIntoFrame(frame));
  const int32_t num = g_captureSizes.zoomNumerator, den = g_captureSizes.zoomDenominator;
  const int s = RulerTickDivisor(num, den) * 10;
  // Also keeps the pixel reads below inside the row of 200 columns.
  ASSERT_LT(s, 200);
  EXPECT_EQ(frame->Row(50)[3 * s + 2], 255);
  // The column before the line is black, so the line is in the exact place and has not filled its
  // surroundings.
  EXPECT_EQ(frame->Row(50)[3 * (s - 1) + 2], 0);
  PackedDib::Free(frame);
  PackedDib::Free(dib);
}

}  // namespace

// ---- screenshots on a virtual screen -------------------------------------------------------------

int RunGridShotsChild(const char* folder) {
  // Runs in the child process started by the test below, which sees just the exit code. Each
  // failure therefore returns a number of its own and 0 means that all three pictures were saved.
  const QString dir = QString::fromLocal8Bit(folder);
  SimCameraSession session;
  if (const int rc = session.Open(1000, 720)) return 10 + rc;
  CScopeView* live = session.live->View();
  // Wait for the camera's picture, then switch the circle on.
  const bool drawn = WaitFor([&] {
    const QImage r = live->Render();
    // Cut to the rendering so that the pixel reads stay in range when the image is scrolled or
    // larger than the view.
    const QRect area = (live->GetImageRect().translated(-live->ScrollPosition())) & r.rect();
    for (int y = area.top(); y <= area.bottom(); y += 7)
      for (int x = area.left(); x <= area.right(); x += 7)
        if (qGray(r.pixel(x, y)) > 0) return true;
    return false;
  });
  if (!drawn) return 20;
  live->OnToolCommand(31447);
  // Repaints may queue further events, so several rounds are run before the picture is taken.
  for (int i = 0; i < 20; ++i) PumpEvents();
  if (!session.frame->grab().save(dir + "/live-circle.png")) return 21;

  // A still image in the same main window: guide lines, then a division.
  PackedDib* image = PackedDib::Create(400, 300, 24);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      // A gradient in blue and green gives many colours, so a blank picture is told from a drawn
      // one. Red is fixed at 90, so no image pixel can equal the pure red of the grid.
      uint8_t* p = image->Row(y) + 3 * x;
      p[0] = uint8_t(x * 255 / 399), p[1] = uint8_t(y * 255 / 299), p[2] = uint8_t(90);
    }
  // Opened next to the live window, so the last two pictures come from the same session.
  CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, "*grid");
  if (!v) return 3;
  v->SetGridMode(2);
  v->SetGuideLines({{0x1, 120, 0}, {0x1, 250, 0}, {0x0, 90, 0}});
  for (int i = 0; i < 20; ++i) PumpEvents();
  if (!v->Frame()->grab().save(dir + "/guide-lines.png")) return 4;
  // Replaces the guide lines, so the second picture shows a division every 50 pixels and none of
  // the lines before.
  v->SetGuideLines({{0x2, 50, 0}});
  v->SetGridMode(3);
  for (int i = 0; i < 20; ++i) PumpEvents();
  if (!v->Frame()->grab().save(dir + "/division.png")) return 5;
  // The windows close while the session they belong to still exists.
  CloseAllFrames(session.frame.get());
  PumpEvents();
  return 0;
}

namespace {

int RedCount(const QImage& picture) {
  // A loaded picture may come in another format. As RGB32 each pixel reads with full alpha, which
  // the comparison with kRed needs.
  const QImage img = picture.convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += img.pixel(x, y) == kRed;
  return n;
}

TEST(GridShots, GuideLinesDivisionAndLiveCircleAreDrawn) {
  QTemporaryDir dir;
  // The test program starts itself again under a virtual X server, so the pictures can be made on
  // a machine without a display. Nothing below is worth checking unless the child returned 0.
  ASSERT_EQ(RunSelfUnderXvfb({"--child-grid-shots", dir.path()}, 120000), 0);
  for (const char* name : {"guide-lines.png", "division.png", "live-circle.png"}) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    // A missing or unreadable file loads as a null image and stops here, before its size is used.
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 300);
    // Colours show that the window was painted; the red count below shows that the lines were
    // drawn on top of it.
    EXPECT_GE(DistinctColours(shot), 8u) << "blank";
    EXPECT_GE(RedCount(shot), 100) << "no grid or reticle";
  }
}

}  // namespace
