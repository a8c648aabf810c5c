// Magnification table and target list files with known bytes, and the calibration of the current
// set-up that live windows and captures take.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "app/camera/NoseDlg.h"
#include "app/shell/ToolbarLists.h"
#include "app/shell/Magnification.h"
#include "app/core/MeasurementServices.h"
#include "app/core/Md5Digest.h"
#include "tests/app/ScopedService.h"

namespace {

// Gives the digest as its 16 raw bytes, the form in which the files end, not as hexadecimal text.
std::string Md5Of(const std::string& bytes) {
  MD5_CTX c;
  MD5Init(&c);
  MD5Update(&c, bytes.data(), uint32_t(bytes.size()));
  uint8_t d[16];
  MD5Final(d, &c);
  return std::string(reinterpret_cast<const char*>(d), 16);
}

// Overwrites bytes in place and does not grow the string, so s must already reach to at + n.
void PutBytes(std::string& s, size_t at, const void* p, size_t n) { std::memcpy(s.data() + at, p, n); }

// A table of `rows` entries of `entry` bytes: names as UTF-16 (or narrow, 32 bytes), values as
// doubles or 32-bit integers; then the index and the digest.
struct Row {
  std::u16string name;
  double value;
};
// The size is rows * entry + 20: 4 bytes of index and 16 of digest follow the rows, so 1024 rows
// of 104 bytes make 106516. The string starts as zeros, which leaves unused rows with empty names.
std::string TableFile(size_t rows, size_t entry, bool narrow, bool integer, const std::vector<Row>& list,
                      int32_t index) {
  std::string s(rows * entry, '\0');
  for (size_t i = 0; i < list.size(); ++i) {
    const size_t at = i * entry;
    if (narrow) {
      // Each UTF-16 unit is cut down to one byte, which is right for ASCII names alone.
      std::string n(list[i].name.begin(), list[i].name.end());
      PutBytes(s, at, n.data(), n.size());
    } else {
      // No terminating zero is copied; the zeros already in the row end the name.
      PutBytes(s, at, list[i].name.data(), list[i].name.size() * 2);
    }
    // The value follows the name field, which takes 32 bytes in the narrow layout and 64, or 32
    // UTF-16 units, in the others.
    const size_t valueAt = at + (narrow ? 32 : 64);
    if (integer) {
      const int32_t v = int32_t(list[i].value);
      PutBytes(s, valueAt, &v, 4);
    } else {
      PutBytes(s, valueAt, &list[i].value, 8);
    }
  }
  s.append(reinterpret_cast<const char*>(&index), 4);
  // The digest is taken after the index was appended, so it covers the index as well as the rows.
  return s + Md5Of(s);
}

class MagnificationFiles : public ::testing::Test {
 protected:
  // The stream is a temporary that ends with its statement, so the file is flushed and closed
  // before its path is returned. Writing a name again replaces the file.
  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path p = dir_.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return p;
  }
  QTemporaryDir dir_;
};

const std::vector<Row> kThree = {{u"4x", 1000.0}, {u"10x", 2500.0}, {u"40x", 10000.0}};

TEST_F(MagnificationFiles, CurrentFormLoadsClampsAndRefusesDamage) {
  MagnificationTable t;
  const std::string good = TableFile(1024, 104, false, false, kThree, 7);
  ASSERT_EQ(good.size(), 106516u);
  ASSERT_TRUE(LoadMagnificationFile(t, Write("a.magn", good)));
  EXPECT_EQ(t.UsedCount(), 3);
  EXPECT_EQ(t.index, 2);  // 7 with three named entries
  EXPECT_EQ(t.Name(1), "10x");
  EXPECT_EQ(t.entries[2].calibration, 10000.0);

  std::string negative = TableFile(1024, 104, false, false, kThree, -5);
  ASSERT_TRUE(LoadMagnificationFile(t, Write("n.magn", negative)));
  // A negative index loads as -1, which stands for no selection; one that is too large falls back
  // to the last named entry.
  EXPECT_EQ(t.index, -1);

  struct Case {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"one byte short", good.substr(0, good.size() - 1)},
      {"one byte long", good + '\0'},
      {"digest off by one bit", good.substr(0, good.size() - 1) + char(good.back() ^ 1)},
      {"empty", std::string()},
  };
  for (const Case& c : bad) {
    // Loading the good file first gives each damaged one something to clear, since a failed load
    // has to leave an empty table with index -1, not the previous contents.
    ASSERT_TRUE(LoadMagnificationFile(t, Write("a.magn", good)));
    EXPECT_FALSE(LoadMagnificationFile(t, Write("b.magn", c.bytes))) << c.what;
    EXPECT_EQ(t.UsedCount(), 0) << c.what;
    EXPECT_EQ(t.index, -1) << c.what;
  }
  EXPECT_FALSE(LoadMagnificationFile(t, dir_.filePath("missing.magn").toStdString()));
}

TEST_F(MagnificationFiles, OlderLayoutsConvert) {
  std::vector<Row> many;
  // Gives the names "ma" to "my" with the values 100 to 124.
  for (int i = 0; i < 25; ++i) many.push_back({u"m" + std::u16string(1, char16_t(u'a' + i)), double(100 + i)});
  std::vector<Row> gap = kThree;
  // The list becomes 4x, 10x, an empty name, 40x, after. The integer layout stops at the empty
  // name, so 2 entries are expected from it.
  gap.insert(gap.begin() + 2, Row{u"", 7.0});  // an empty name ends the integer layouts
  gap.push_back({u"after", 9.0});
  struct Case {
    const char* what;
    std::string bytes;
    int used;
    double second;
  } cases[] = {
      {"doubles", TableFile(1024, 72, false, false, kThree, 1), 3, 2500.0},
      {"integers", TableFile(1024, 68, false, true, gap, 1), 2, 2500.0},
      {"narrow names", TableFile(20, 36, true, true, kThree, 1), 3, 2500.0},
  };
  // Nothing in these files names their layout, but their sizes differ. An entry takes 72 bytes
  // with a double (64 + 8), 68 with an integer (64 + 4) and 36 with a narrow name (32 + 4). With
  // 1024, 1024 and 20 rows plus 20 bytes, that makes 73748, 69652 and 740.
  for (const Case& c : cases) {
    MagnificationTable t;
    ASSERT_TRUE(LoadMagnificationFile(t, Write("old.magn", c.bytes))) << c.what;
    EXPECT_EQ(t.UsedCount(), c.used) << c.what;
    EXPECT_EQ(t.entries[1].calibration, c.second) << c.what;
    EXPECT_EQ(t.Name(0), "4x") << c.what;
    EXPECT_EQ(t.index, 1) << c.what;
  }
  EXPECT_EQ(TableFile(1024, 72, false, false, kThree, 1).size(), 73748u);
  EXPECT_EQ(TableFile(1024, 68, false, true, kThree, 1).size(), 69652u);
  EXPECT_EQ(TableFile(20, 36, true, true, kThree, 1).size(), 740u);

  // The narrow layout holds 20 rows at most; names are UTF-8.
  std::vector<Row> twenty(many.begin(), many.begin() + 20);
  twenty[0].name = u"x";
  std::string narrow = TableFile(20, 36, true, true, twenty, 0);
  const char micro[] = "\xC2\xB5m";  // "µm" in UTF-8
  // TableFile can write just one byte per character, so the UTF-8 name is patched in afterwards.
  // Its three bytes cover the single "x" and start the first row.
  std::memcpy(narrow.data(), micro, 3);
  // The patch made the old digest stale. It is cut off and computed again over the changed bytes,
  // or the load would refuse the file.
  narrow.resize(narrow.size() - 16);
  narrow += Md5Of(narrow);
  MagnificationTable t;
  ASSERT_TRUE(LoadMagnificationFile(t, Write("n.magn", narrow)));
  EXPECT_EQ(t.UsedCount(), 20);
  EXPECT_EQ(t.Name(0), QString::fromUtf8("\xC2\xB5m"));
  // Row 19 is the last of the twenty, and its value is 100 + 19.
  EXPECT_EQ(t.entries[19].calibration, 119.0);
}

TEST_F(MagnificationFiles, SaveWritesTheCurrentFormThatLoadsBack) {
  MagnificationTable t;
  ASSERT_TRUE(LoadMagnificationFile(t, Write("a.magn", TableFile(1024, 104, false, false, kThree, 1))));
  t.entries[0].further[5] = 0x5A;  // further fields travel untouched
  const std::filesystem::path out = dir_.filePath("out.magn").toStdString();
  ASSERT_TRUE(SaveMagnificationFile(t, out));
  EXPECT_EQ(std::filesystem::file_size(out), 106516u);
  MagnificationTable back;
  ASSERT_TRUE(LoadMagnificationFile(back, out));
  // Compares the entries byte for byte, so the further fields are covered along with names and
  // calibrations.
  EXPECT_EQ(std::memcmp(back.entries.data(), t.entries.data(), sizeof t.entries), 0);
  EXPECT_EQ(back.index, 1);
}

TEST_F(MagnificationFiles, TargetFileRoundTripsAndAFailureKeepsTheList) {
  const std::filesystem::path path = dir_.filePath("a.tgt").toStdString();
  // Covers a plain name, one with a letter outside ASCII and an empty one; all three must come
  // back in order.
  const QStringList names{"M31", QString::fromUtf8("\xCE\xB1 Cen"), ""};
  ASSERT_TRUE(SaveTargetFile(path, names));
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const uint8_t magic[16] = {0xEF, 0x89, 0xA3, 0x81, 0xBE, 0xC8, 0x93, 0x4A,
                             0x9D, 0xE7, 0x5B, 0x60, 0x07, 0x5A, 0x74, 0x72};
  ASSERT_GE(bytes.size(), 36u);
  EXPECT_EQ(std::memcmp(bytes.data(), magic, 16), 0);
  // After 16 leading bytes and a 4-byte count, each record is a 4-byte length and UTF-16 text: 6
  // bytes for "M31", 10 for the five characters of the second name, none for the empty one. With
  // the 16-byte digest that is 64 bytes.
  EXPECT_EQ(bytes.size(), 16u + 4 + (4 + 6) + (4 + 10) + 4 + 16);
  // Starts from the default list, so equality with names shows that loading replaces the list and
  // does not add to it.
  QStringList list = DefaultTargets();
  ASSERT_TRUE(LoadTargetFile(path, list));
  EXPECT_EQ(list, names);

  // Returns a copy of the file with another record count, which sits at offset 16. The file holds
  // three records, so 4 already claims one too many.
  auto claim = [&](uint32_t count) {
    std::string b = bytes;
    std::memcpy(b.data() + 16, &count, 4);
    return b;
  };
  std::string lastByte = bytes;
  lastByte.back() = char(lastByte.back() ^ 0x01);
  std::string longName = bytes;
  const uint32_t huge = 0x7FFFFFFF;
  // Offset 20 is the length of the first record, just behind the count.
  std::memcpy(longName.data() + 20, &huge, 4);
  struct Case {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"wrong last digest byte", lastByte},
      {"count claims four billion records", claim(0xFFFFFFFFu)},
      {"count claims one record more", claim(4)},
      {"record longer than the file", longName},
      {"wrong magic", std::string(1, char(bytes[0] ^ 1)) + bytes.substr(1)},
      {"cut in the digest", bytes.substr(0, bytes.size() - 3)},
  };
  for (const Case& c : bad) {
    list = DefaultTargets();
    EXPECT_FALSE(LoadTargetFile(Write("b.tgt", c.bytes), list)) << c.what;
    // A failed load leaves the target list as it was, unlike the magnification table, which is
    // cleared.
    EXPECT_EQ(list, DefaultTargets()) << c.what;
  }
}

// The table, the nosepiece and the current objective are shared by the whole program. The fixture
// keeps copies of them and puts them back, and each test starts with "4x" at 1000 and "10x" at
// 2000.
class CurrentCalibration : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = TheMagnificationTable();
    TheMagnificationTable().Clear();
    const char16_t* names[] = {u"4x", u"10x"};
    for (int i = 0; i < 2; ++i) {
      // Copies the letters without a terminating zero and so relies on the Clear above having
      // emptied the name fields.
      std::memcpy(TheMagnificationTable().entries[size_t(i)].name, names[i],
                  std::char_traits<char16_t>::length(names[i]) * 2);
      TheMagnificationTable().entries[size_t(i)].calibration = 1000.0 * (i + 1);
    }
  }
  void TearDown() override {
    TheMagnificationTable() = saved_;
    TheNosepieceInfo() = savedNose_;
    CurrentObjectiveIndex() = savedObjective_;
  }
  // A configured nosepiece whose current objective has this name and calibration.
  static void SelectObjective(const QString& name, double calibration) {
    NosepieceInfo& nose = TheNosepieceInfo();
    // Starts from an empty record, so nothing an earlier selection set is carried along.
    nose = {};
    nose.com = "/dev/ttyS9";
    nose.vendor = "quenmaris";
    nose.objectives = {{calibration, name, "um"}};
    CurrentObjectiveIndex() = 0;
  }
  MagnificationTable saved_;
  // These two are read when the fixture is constructed, before SetUp and the test body can change
  // the globals.
  const NosepieceInfo savedNose_ = TheNosepieceInfo();
  const int savedObjective_ = CurrentObjectiveIndex();
};

TEST_F(CurrentCalibration, EntryObjectiveAndSizeScaling) {
  MagnificationTable& t = TheMagnificationTable();
  t.index = -1;
  // True means that the table has no usable entry selected. It holds for -1 and for 2, which lies
  // past the two named entries, and not for 1.
  EXPECT_TRUE(MagnificationStateTest());
  EXPECT_EQ(GetCurrentCalibration({}), 0.0);
  EXPECT_TRUE(GetCurrentMagnificationEntry().isEmpty());
  t.index = 2;  // past the named entries
  EXPECT_TRUE(MagnificationStateTest());
  EXPECT_EQ(GetCurrentCalibration({}), 0.0);

  t.index = 1;
  EXPECT_FALSE(MagnificationStateTest());
  EXPECT_EQ(GetCurrentMagnificationEntry(), "10x");
  EXPECT_EQ(GetCurrentCalibration({}), 2000.0);
  // The calibration scales with the current size over the full size: 2000 * 2000 / 4000 = 1000. A
  // current size of 0 leaves it unscaled, as the next check shows.
  EXPECT_EQ(GetCurrentCalibration({4000, 2000}), 1000.0);  // half the pixels per metre
  EXPECT_EQ(GetCurrentCalibration({4000, 0}), 2000.0);
  double v = 0;
  EXPECT_TRUE(GetCurrentCalibrationValue(v));
  EXPECT_EQ(v, 2000.0);
  // Names are compared without regard to case: the table holds "10x".
  EXPECT_TRUE(MagnificationNameExists("10X"));
  EXPECT_FALSE(MagnificationNameExists("20x"));

  // A selected objective wins, even when it is uncalibrated.
  SelectObjective("Obj 20x", 0.0);
  EXPECT_TRUE(IsNoseObjectiveSelected());
  EXPECT_EQ(GetCurrentMagnificationEntry(), "Obj 20x");
  // An uncalibrated objective gives 0 and does not fall back to the 2000 of the selected table
  // entry.
  EXPECT_EQ(GetCurrentCalibration({4000, 2000}), 0.0);
  EXPECT_FALSE(GetCurrentCalibrationValue(v));
  // v held 2000 from the call above, so the failing call must have reset it.
  EXPECT_EQ(v, 0.0);
  SelectObjective("Obj 20x", 8000.0);
  EXPECT_EQ(GetCurrentCalibration({4000, 2000}), 4000.0);
}

TEST_F(CurrentCalibration, TheConfiguredNosepieceAnswersForItsCurrentObjective) {
  TheMagnificationTable().index = 1;  // "10x", 2000 pixels per metre
  NosepieceInfo& nose = TheNosepieceInfo();
  nose = {};
  nose.com = "/dev/ttyS9";
  nose.vendor = "quenmaris";
  nose.objectives = {{0.0, "4x plan", "um"}, {8000.0, "20x plan", "um"}};
  struct Case {
    const char* what;
    int objective;
    bool configured, selected;
    const char* entry;
    double halfSize;  // calibration at current 2000 of full 4000
  } cases[] = {
      {"uncalibrated objective", 0, true, true, "4x plan", 0.0},
      {"calibrated objective", 1, true, true, "20x plan", 4000.0},
      {"no current objective", 2, true, false, "10x", 1000.0},
      {"no port: not configured", 1, false, false, "10x", 1000.0},
  };
  // Both objectives win over the table, even the uncalibrated one. Index 2 lies past the two
  // objectives, and an empty port means not configured; both fall back to the table's "10x", whose
  // 2000 is halved to 1000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nose.com = c.configured ? "/dev/ttyS9" : "";
    CurrentObjectiveIndex() = c.objective;
    EXPECT_EQ(IsNoseObjectiveSelected(), c.selected);
    EXPECT_EQ(GetCurrentMagnificationEntry(), QString(c.entry));
    EXPECT_EQ(GetCurrentCalibration({4000, 2000}), c.halfSize);
  }
}

TEST_F(CurrentCalibration, CommandClampsTheIndexAndPublishesTheList) {
  MagnificationTable& t = TheMagnificationTable();
  QTemporaryDir data;
  // The command saves the table to the per-user file, so the data folder is redirected before it
  // runs.
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  t.index = 1;
  // Takes the place of the magnification dialog: it changes the copy it is handed and returns
  // true, as if the user had confirmed.
  struct Dialog : core::MeasurementPanes {
    bool EditMagnifications(MagnificationTable& copy) override {
      copy.entries[1] = {};  // the user removed the second entry
      return true;
    }
  } dialog;
  {
    ScopedService<core::MeasurementPanes> module(dialog);
    OnMagnificationCommand();
  }
  // The index was 1, but one entry is left, so it moves to 0, the last one in use. The toolbar
  // list must show the same entry as current.
  EXPECT_EQ(t.index, 0);
  ASSERT_EQ(TheToolbarLists().magnifications.size(), 1u);
  EXPECT_EQ(TheToolbarLists().magnifications[0].name, "4x");
  EXPECT_EQ(TheToolbarLists().currentMagnification, 0);
  // Saved to the per-user file, which loads at the next start.
  t.Clear();
  LoadDefaultMagnificationFile();
  EXPECT_EQ(t.UsedCount(), 1);
  EXPECT_EQ(t.index, 0);
  qunsetenv("XDG_DATA_HOME");
}

}  // namespace
