// The manual count without a window: marks drawn where the shape table puts them at two zooms,
// the clipboard text, the ".cmpst" bytes of both versions and hostile ones, and the export
// options dialog's base, limits and stored values.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <vector>

#include "app/core/Md5Digest.h"
#include "app/core/Profile.h"
#include "app/count/CountManualDlg.h"
#include "app/count/CountPresets.h"
#include "app/widgets/ExportOptionsDlg.h"
#include "app/count/ManualCount.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/registry/Registry.h"
#include "tests/app/count/CountTestApp.h"

namespace manual_count_test {

using count::CountManualSave;
using count::ManualCategories;

core::CountManualCategory Category(const char* name, uint32_t colour, int size, int shape,
                                   std::vector<QPoint> marks = {}) {
  core::CountManualCategory c;
  c.name = QString::fromUtf8(name);
  c.colour = colour;
  c.size = size;
  c.shape = shape;
  c.marks = std::move(marks);
  return c;
}

// One mark of each shape drawn into a white picture: pixels inside the shape's filled part are
// the colour, pixels the shape leaves out stay white. Half-size at size 3: 3 pixels at 96 dpi.
TEST(ManualMarksTest, EachShapeLandsWhereTheTableSays) {
  EnsureCountTestApp();
  struct Probe {
    int dx, dy;
    bool coloured;
  };
  struct Case {
    int shape;
    std::vector<Probe> probes;  // offsets from the centre in units of h
  } cases[] = {
      {0, {{-1, -1, true}, {0, 0, true}, {1, 1, false}}},                    // square, right/bottom open
      {1, {{0, 0, true}, {-1, -1, false}}},                                   // circle: corners empty
      {2, {{0, 0, true}, {0, -1, true}, {-1, -1, false}, {1, -1, false}}},    // apex up
      {3, {{0, 0, true}, {0, 1, true}, {-1, 1, false}, {1, 1, false}}},       // apex down
      {4, {{0, 0, true}, {-1, 0, true}, {1, -1, false}, {1, 1, false}}},      // pointing right
      {5, {{0, 0, true}, {1, 0, true}, {-1, -1, false}, {-1, 1, false}}},     // pointing left
      {6, {{0, 0, true}, {0, -1, true}, {-1, -1, false}, {1, 1, false}}},     // diamond
  };
  for (const Case& c : cases)
    for (int zoom : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "shape " << c.shape << " zoom " << zoom);
      QImage picture(80, 80, QImage::Format_RGB32);
      picture.fill(Qt::white);
      const ManualCategories categories{Category("a", 0xFFFF0000u, 3, c.shape, {QPoint(15, 15)})};
      {
        QPainter p(&picture);
        count::MarkStyle style;
        style.num = zoom;
        count::DrawManualMarks(p, categories, style);
      }
      const int cx = 15 * zoom, cy = 15 * zoom, h = 3;
      for (const Probe& probe : c.probes) {
        const int x = cx + probe.dx * (probe.coloured ? h - (probe.dx > 0) : h),
                  y = cy + probe.dy * (probe.coloured ? h - (probe.dy > 0) : h);
        EXPECT_EQ(probe.coloured, picture.pixel(x, y) == qRgb(255, 0, 0)) << probe.dx << "," << probe.dy;
      }
      // Nothing beyond the mark's square.
      EXPECT_EQ(qRgb(255, 255, 255), picture.pixel(cx + h + 2, cy));
      EXPECT_EQ(qRgb(255, 255, 255), picture.pixel(cx, cy - h - 2));
    }
}

// Numbers restart in each category, drawn in the category colour to the right of the marks.
TEST(ManualMarksTest, NumbersFollowEachMarkInItsCategoryColour) {
  EnsureCountTestApp();
  QImage picture(200, 60, QImage::Format_RGB32);
  picture.fill(Qt::white);
  const ManualCategories categories{Category("a", 0xFF0000FFu, 2, 0, {QPoint(10, 20), QPoint(60, 20)}),
                                    Category("b", 0xFF00FF00u, 2, 0, {QPoint(110, 20)})};
  {
    QPainter p(&picture);
    count::MarkStyle style;
    style.numbers = true;
    count::DrawManualMarks(p, categories, style);
  }
  // Text may be smoothed: count pixels clearly of the colour's hue.
  auto colouredRight = [&](int cx, int channel) {
    int n = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = cx + 4; x < cx + 40; ++x) {
        const QColor p = QColor::fromRgb(picture.pixel(x, y));
        const int c[3] = {p.red(), p.green(), p.blue()};
        n += c[channel] > 200 && c[(channel + 1) % 3] < 150 && c[(channel + 2) % 3] < 150;
      }
    return n;
  };
  EXPECT_GT(colouredRight(10, 2), 0);
  EXPECT_EQ(0, colouredRight(10, 1));
  EXPECT_GT(colouredRight(110, 1), 0);
  // Numbers start again in each category: b's first mark reads as a's first ("1"), not as a's
  // second ("2") or a third.
  auto number = [&](int cx, int channel) {
    std::vector<bool> shape;
    for (int y = 0; y < 60; ++y)
      for (int x = cx + 4; x < cx + 40; ++x) {
        const QColor p = QColor::fromRgb(picture.pixel(x, y));
        const int c[3] = {p.red(), p.green(), p.blue()};
        shape.push_back(c[channel] > 200 && c[(channel + 1) % 3] < 150 && c[(channel + 2) % 3] < 150);
      }
    return shape;
  };
  EXPECT_EQ(number(10, 2), number(110, 1));
  EXPECT_NE(number(60, 2), number(110, 1));
}

// The clipboard text, byte for byte.
TEST(ManualExportsTest, ClipboardTextOfTheCategories) {
  EnsureCountTestApp();
  const QString head = LoText("ids_type") + "\t" + LoText("ids_count") + "\t" + LoText("ids_perct") + "\r\n";
  EXPECT_EQ(head + "Cells\t3\t100.00%\r\n",
            count::ManualClipboardText({Category("Cells", 0xFFFF0000u, 3, 0, {{1, 1}, {2, 2}, {3, 3}})}));
  EXPECT_EQ(head + "A\t0\t\r\n" + LoText("ids_noname") + "\t0\t\r\n",
            count::ManualClipboardText({Category("A", 0xFFFF0000u, 3, 0), Category("", 0xFF00FF00u, 3, 0)}));
  EXPECT_EQ(head + "A\t1\t25.00%\r\nB\t3\t75.00%\r\n" + LoText("ids_total") + "\t4\t100%",
            count::ManualClipboardText({Category("A", 0xFFFF0000u, 3, 0, {{1, 1}}),
                                        Category("B", 0xFF00FF00u, 3, 0, {{1, 1}, {2, 2}, {3, 3}})}));
  EXPECT_EQ(0xFFFF0000u, count::DefaultManualColour(0));
  EXPECT_EQ(0xFFA8C000u, count::DefaultManualColour(19));
  EXPECT_EQ(0xFFA8C000u, count::DefaultManualColour(25));
  EXPECT_EQ(0xFFA6CAF0u, count::DefaultManualColour(13));
}

std::vector<uint8_t> WithDigest(std::vector<uint8_t> bytes) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, bytes.data() + 32, uint32_t(bytes.size() - 32));
  MD5Final(bytes.data() + 16, &ctx);
  return bytes;
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

TEST(ManualPresetsTest, VersionTwoRoundTripsAndVersionOneReadsWithDefaults) {
  const std::vector<CountManualSave> list{
      {u"Blood", {Category("Red", 0xFFFF0000u, 5, 6), Category("White \xC3\xA9", 0xFF0080FFu, 1, 2)}}, {u"Empty", {}}};
  const std::vector<uint8_t> bytes = count::SerializeCountManualPresets(list);
  ASSERT_GE(bytes.size(), 36u);
  const uint8_t v2[16] = {0xE8, 0x54, 0xDC, 0x93, 0x21, 0x35, 0xB1, 0x43, 0x92, 0xEF, 0x1C, 0xDD, 0x98, 0x54, 0x2E, 0x64};
  EXPECT_EQ(0, std::memcmp(bytes.data(), v2, 16));
  // The colour is stored as 0x00BBGGRR: blue 0xFF, green 0x80, red 0x00 for the second category.
  const std::vector<CountManualSave> back = count::DeserializeCountManualPresets(bytes.data(), bytes.size());
  ASSERT_EQ(2u, back.size());
  EXPECT_EQ(u"Blood", back[0].name);
  ASSERT_EQ(2u, back[0].categories.size());
  EXPECT_EQ("White \xC3\xA9", back[0].categories[1].name.toStdString());
  EXPECT_EQ(0xFF0080FFu, back[0].categories[1].colour);
  EXPECT_EQ(1, back[0].categories[1].size);
  EXPECT_EQ(2, back[0].categories[1].shape);
  EXPECT_EQ(6, back[0].categories[0].shape);
  EXPECT_TRUE(back[1].categories.empty());
  EXPECT_EQ(bytes, count::SerializeCountManualPresets(back));

  // Version 1: colour and name only; categories read as size 3, shape 0.
  std::vector<uint8_t> v1 = {0x25, 0x80, 0xD1, 0xD6, 0x0F, 0x2E, 0x88, 0x42, 0xAC, 0x62, 0xE7, 0xF3, 0x39, 0x17, 0x1E, 0x3E};
  v1.resize(32);
  Put32(v1, 1);
  Put32(v1, 1), v1.push_back('P'), v1.push_back(0);
  Put32(v1, 1);
  Put32(v1, 0x000000FF);  // red
  Put32(v1, 1), v1.push_back('x'), v1.push_back(0);
  const auto old = count::DeserializeCountManualPresets(WithDigest(v1).data(), v1.size());
  ASSERT_EQ(1u, old.size());
  ASSERT_EQ(1u, old[0].categories.size());
  EXPECT_EQ(3, old[0].categories[0].size);
  EXPECT_EQ(0, old[0].categories[0].shape);
  EXPECT_EQ(0xFFFF0000u, old[0].categories[0].colour);
  EXPECT_EQ("x", old[0].categories[0].name.toStdString());
}

// Changed bytes after the digest or in it are refused; huge counts with a valid digest reserve no
// more than the bytes could hold; a field cut short ends the reading with what was read.
TEST(ManualPresetsTest, DamagedAndHostileBytes) {
  const std::vector<uint8_t> good =
      count::SerializeCountManualPresets({{u"P", {Category("A", 0xFFFF0000u, 3, 1), Category("B", 0xFF00FF00u, 4, 2)}}});
  for (size_t at : {size_t(16), size_t(31), size_t(32), size_t(40), good.size() - 1}) {
    std::vector<uint8_t> bad = good;
    bad[at] ^= 0x01;
    EXPECT_FALSE(count::ReadCountManualPresets(bad.data(), bad.size())) << at;
  }
  EXPECT_FALSE(count::ReadCountManualPresets(good.data(), 35));

  std::vector<uint8_t> huge(good.begin(), good.begin() + 32);
  Put32(huge, 0xFFFFFFFFu);
  Put32(huge, 0), Put32(huge, 0xFFFFFFFFu);  // a nameless preset claiming 4 G categories
  const auto got = count::ReadCountManualPresets(WithDigest(huge).data(), huge.size());
  ASSERT_TRUE(got);
  EXPECT_LE(got->size(), size_t(8 / 8));
  ASSERT_FALSE(got->empty());
  EXPECT_TRUE(got->front().categories.empty());

  // A second category cut in its name: the first stays.
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  const auto partial = count::ReadCountManualPresets(WithDigest(cut).data(), cut.size());
  ASSERT_TRUE(partial);
  ASSERT_EQ(1u, partial->size());
  EXPECT_EQ(1u, (*partial)[0].categories.size());
}

// The profile keeps its presets when the stored value does not read.
TEST(ManualPresetsTest, LoadingKeepsTheListWhenTheStoredValueIsDamaged) {
  QTemporaryDir dir;
  reg::Registry store(dir.filePath("m.ini").toStdString(), dir.filePath("u.ini").toStdString(), true);
  Profile profile(store, "TestCompany", "TestProduct");
  std::vector<CountManualSave> list{{u"Kept", {}}};
  std::vector<uint8_t> bytes = count::SerializeCountManualPresets({{u"A", {}}, {u"B", {}}});
  bytes[40] ^= 0xFF;
  profile.WriteBinary("CountManual", "save", bytes.data(), bytes.size());
  EXPECT_FALSE(count::LoadCountManualPresets(&profile, list));
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(u"Kept", list[0].name);
  bytes[40] ^= 0xFF;
  profile.WriteBinary("CountManual", "save", bytes.data(), bytes.size());
  EXPECT_TRUE(count::LoadCountManualPresets(&profile, list));
  EXPECT_EQ(2u, list.size());
}

// ".cmpst" files: the extension, then the bytes; a changed byte from file offset 44 on or in the
// digest is refused with the file-format code and the list stays as it was.
TEST(ManualPresetsTest, PresetFilesImportOrAreRefused) {
  QTemporaryDir dir;
  const std::vector<uint8_t> bytes = count::SerializeCountManualPresets({{u"File", {Category("A", 0xFFFF0000u, 2, 3)}}});
  const QString good = dir.filePath("good.cmpst");
  ASSERT_TRUE(count::WritePresetFile(good, u".cmpst", bytes));
  count::ManualPresetList list;
  list.records = {{u"Before", {}}};
  EXPECT_EQ(0, list.Import(good));
  ASSERT_EQ(1u, list.records.size());
  EXPECT_EQ(u"File", list.records[0].name);
  EXPECT_EQ(3, list.records[0].categories[0].shape);
  for (size_t at : {size_t(12 + 16), size_t(44), size_t(12 + bytes.size() - 1)}) {
    std::vector<uint8_t> damaged = bytes;
    damaged[at - 12] ^= 0x20;
    const QString path = dir.filePath(QString("bad%1.cmpst").arg(at));
    ASSERT_TRUE(count::WritePresetFile(path, u".cmpst", damaged));
    EXPECT_EQ(-5, list.Import(path)) << at;
    EXPECT_EQ(u"File", list.records[0].name);
  }
}

// Bases from the image height, stored values clamped, "Defaults" then OK, Cancel storing nothing.
TEST(ExportOptionsDlgTest, BasesLimitsAndStoredValues) {
  EnsureCountTestApp();
  QTemporaryDir dir;
  reg::Registry store(dir.filePath("m.ini").toStdString(), dir.filePath("u.ini").toStdString(), true);
  Profile profile(store, "TestCompany", "TestProduct");
  struct Case {
    int height;
    int fontBase, percentBase;
  } cases[] = {{1024, 16, 100}, {512, 8, 50}, {600, 9, 58}};
  for (const Case& c : cases) {
    CExportOptionsDlg font(c.height, &profile);
    CManualCountExportDlg manual(c.height, &profile);
    EXPECT_EQ(c.fontBase, font.Base());
    EXPECT_EQ(c.percentBase, manual.Base());
    EXPECT_EQ(c.percentBase, manual.Effective());
    EXPECT_EQ(QStringLiteral("%1%").arg(c.percentBase), manual.findChild<QLabel*>("1141")->text());
  }
  profile.WriteInt("ManualCountExport", "zoom", 10);
  profile.WriteInt("ManualCountExport", "weight", 5);
  {
    CManualCountExportDlg dlg(1024, &profile);
    EXPECT_EQ(25, dlg.findChild<QSlider*>("1409")->value());
    EXPECT_EQ(2, dlg.findChild<QComboBox*>("1156")->currentIndex());
    EXPECT_EQ(25, dlg.Effective());
    dlg.findChild<QSlider*>("1409")->setValue(200);
    EXPECT_EQ("200%", dlg.findChild<QLabel*>("1141")->text());
    dlg.reject();
    EXPECT_EQ(10, profile.GetInt("ManualCountExport", "zoom", 0));
  }
  {
    CManualCountExportDlg dlg(1024, &profile);
    dlg.findChild<QPushButton*>("1092")->click();
    dlg.findChild<QPushButton*>("1")->click();
    EXPECT_EQ(100, profile.GetInt("ManualCountExport", "zoom", 0));
    EXPECT_EQ(1, profile.GetInt("ManualCountExport", "weight", 0));
    EXPECT_EQ(100, dlg.Effective());
    EXPECT_EQ(700, CExportOptionsDlgBase::FontWeight(dlg.Weight()));
  }
}

}  // namespace manual_count_test
