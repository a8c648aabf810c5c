// Count classes, filter options and preset bytes as stored and read back: the JSON type rules,
// the segmentation blocks of a class, preset files byte by byte and hostile files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <clocale>
#include <cstring>
#include <string>

#include "app/core/Md5Digest.h"
#include "app/count/CountClass.h"
#include "app/count/CountOptions.h"
#include "app/count/CountPresets.h"

namespace count_test {

using count::Bytes;
using nlohmann::json;

// The six numbers of a box run min, max for each channel, so the second box has bmin 11 and bmax
// 12, and the 1 after them is its invert flag. The tests below check these numbers, so a change
// here must be carried over to them. The limit is set as text and as number, since both are fields
// of the options.
count::CountClass SampleClass() {
  count::CountClass c;
  c.category = u"Cells";
  c.colour = 0x00FF00;
  c.params.method = count::kMethodColorCube;
  c.params.boxes.push_back({{1, 2, 3, 4, 5, 6}, 0});
  c.params.boxes.push_back({{7, 8, 9, 10, 11, 12}, 1});
  c.options.bEnableArea = 1;
  c.options.strminArea = u"10";
  c.options.minArea = 10;
  return c;
}

// The record comes from the writer itself, so a reading case starts from exactly the keys that are
// written and differs from them by its own edit only.
json ClassJson() {
  json j;
  count::ToJson(j, SampleClass());
  return j;
}

// Leaves out the 16 digest bytes in front. The input must hold at least those 16 bytes.
std::string TextOf(const Bytes& b) { return std::string(b.begin() + 16, b.end()); }

// Puts a matching digest before arbitrary text. A refusal of such bytes therefore comes from
// reading the text, not from the digest check.
Bytes BytesOfText(const std::string& text) {
  Bytes b(16 + text.size());
  Md5::Digest(text.data(), text.size(), b.data());
  std::memcpy(b.data() + 16, text.data(), text.size());
  return b;
}

// An automatic-count preset list as text, with one class changed by `edit`.
std::string AutoText(const std::function<void(json&)>& edit) {
  // The edit runs on the JSON value before it becomes text, so the digest that BytesOfText adds
  // later covers the edited record.
  json save = {{"bits", 24}, {"name", "P"}, {"vec", json::array({ClassJson()})}};
  edit(save);
  return json::array({save}).dump(4);
}

// The reading rules of the automatic-count records: every key required, "method" numbers only,
// numbers cut toward zero, booleans where listed.
TEST(CountJson, TypeRulesOfTheAutoPreset) {
  struct Case {
    const char* what;
    std::function<void(json&)> edit;
    bool reads;
    // Looked at only when the record reads. 4294967344 is 2^32 + 48, and keeping its low 32 bits
    // leaves 48; true counts as 1.
    int bits;
  } cases[] = {
      {"as written", [](json&) {}, true, 24},
      {"no extra", [](json& s) { s["vec"][0].erase("extra"); }, false, 0},
      {"v an object", [](json& s) { s["vec"][0]["param"]["v"] = json::object(); }, false, 0},
      {"method true", [](json& s) { s["vec"][0]["param"]["method"] = true; }, false, 0},
      {"method 2.7", [](json& s) { s["vec"][0]["param"]["method"] = 2.7; }, true, 24},
      {"bits 24.9", [](json& s) { s["bits"] = 24.9; }, true, 24},
      {"bits true", [](json& s) { s["bits"] = true; }, true, 1},
      {"bits a string", [](json& s) { s["bits"] = "24"; }, false, 0},
      {"bits 2^32 + 48", [](json& s) { s["bits"] = 4294967344ll; }, true, 48},
      {"bmin true", [](json& s) { s["vec"][0]["param"]["r"]["bmin"] = true; }, true, 24},
      {"name a number", [](json& s) { s["name"] = 3; }, false, 0},
      {"unknown key", [](json& s) { s["other"] = json::object(); }, true, 24},
      {"no rmax in a box", [](json& s) { s["vec"][0]["param"]["v"][1]["r"].erase("rmax"); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto list = count::DeserializeCountAutoPresets(BytesOfText(AutoText(c.edit)));
    // An ASSERT, because the checks after it dereference the list, which holds no value for a
    // refused record.
    ASSERT_EQ(c.reads, list.has_value());
    if (!c.reads) continue;
    ASSERT_EQ(1u, list->size());
    EXPECT_EQ(c.bits, (*list)[0].bits);
    ASSERT_EQ(1u, (*list)[0].classes.size());
    const count::CountClass& k = (*list)[0].classes[0];
    EXPECT_EQ(u"Cells", k.category);
    ASSERT_EQ(2u, k.params.boxes.size());
    // The second box is the one checked, as it has the invert flag set and its numbers differ from
    // the first, so swapped or repeated boxes would show.
    EXPECT_EQ(1, k.params.boxes[1].invert);
    EXPECT_EQ(12, k.params.boxes[1].range.bmax);
  }
}

// The options object: a switched-off range needs no texts, a switched-on one does; limit texts
// allow blanks before the number only; an empty maximum is no limit.
TEST(CountJson, OptionsReadingRules) {
  // The two limits are compared only for cases that read; the zeros in refused cases are fillers.
  struct Case {
    json j;
    bool reads;
    double minArea, maxArea;
  } cases[] = {
      {{{"labelcolor", 1}, {"bEnableArea", 0}, {"bEnablePerimeter", 0}}, true, 0, count::kNoLimit},
      {{{"labelcolor", 1}, {"bEnableArea", 1}, {"strmaxArea", ""}, {"bEnablePerimeter", 0}}, false, 0, 0},
      {{{"labelcolor", 1}, {"bEnableArea", 1}, {"strminArea", "12 "}, {"strmaxArea", ""}, {"bEnablePerimeter", 0}},
       false, 0, 0},
      {{{"labelcolor", 1}, {"bEnableArea", 1}, {"strminArea", " 12"}, {"strmaxArea", ""}, {"bEnablePerimeter", 0}},
       true, 12, count::kNoLimit},
      {{{"labelcolor", 1}, {"bEnableArea", true}, {"strminArea", "1e3"}, {"strmaxArea", "20"},
        {"bEnablePerimeter", 0}},
       true, 1000, 20},
      {{{"labelcolor", 1}, {"bEnableArea", 1}, {"strminArea", "12 px"}, {"strmaxArea", ""}, {"bEnablePerimeter", 0}},
       false, 0, 0},
      {{{"labelcolor", 1}, {"bEnableArea", 0}}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.j.dump());
    // New for each case, so no limit from an earlier case can stand in for one that was not read.
    count::CountOptions o;
    bool ok = true;
    // The reader reports a bad object by throwing, and the exceptions of the JSON library derive
    // from std::exception too. Catching them turns a refusal into a plain result to compare.
    try {
      count::CountOptionsFromJson(c.j, o);
    } catch (const std::exception&) {
      ok = false;
    }
    ASSERT_EQ(c.reads, ok);
    if (!ok) continue;
    EXPECT_EQ(c.minArea, o.minArea);
    EXPECT_EQ(c.maxArea, o.maxArea);
  }
}

// Limits typed under a decimal comma read back under a decimal point (and the other way round)
// from stored presets, and keep their text; typing follows the locale alone.
TEST(CountJson, StoredLimitsTakeEitherDecimalSeparator) {
  // The fallback of -1 makes a refused text fail the comparison instead of throwing.
  EXPECT_EQ(10.5, count::ParseLimit(u"10,5", true).value_or(-1));
  EXPECT_EQ(10.5, count::ParseLimit(u"10.5", true).value_or(-1));
  // Without the flag only the locale's own separator counts, so this expectation relies on the
  // test running under a decimal point.
  EXPECT_FALSE(count::ParseLimit(u"10,5", false).has_value());
  // Either separator is accepted, but not both in one number.
  EXPECT_FALSE(count::ParseLimit(u"10,5.2", true).has_value());
  const json j = {{"labelcolor", 1}, {"bEnableArea", 1}, {"strminArea", "2,5"}, {"strmaxArea", ""},
                  {"bEnablePerimeter", 0}};
  count::CountOptions o;
  count::CountOptionsFromJson(j, o);
  EXPECT_EQ(2.5, o.minArea);
  // The text stays as it was typed although the number was read from it, so it is not rewritten
  // with a point.
  EXPECT_EQ(u"2,5", o.strminArea);
}

// The written keys of one class come out in ascending order, and a name outside the Basic
// Multilingual Plane round-trips.
TEST(CountJson, WrittenKeyOrderAndWideNames) {
  const std::string text = TextOf(count::SerializeCountAutoPresets({{u"x", 24, {SampleClass()}}}));
  const size_t category = text.find("\"category\""), color = text.find("\"color\""), extra = text.find("\"extra\""),
               param = text.find("\"param\"");
  EXPECT_LT(category, color);
  EXPECT_LT(color, extra);
  EXPECT_LT(extra, param);
  // Each box inside "v" has an "r" of its own. Searching from "param" finds the class range first
  // only if it is written before "v"; otherwise the hit would be a box's and lie behind "v".
  const size_t enable = text.find("\"enable\""), method = text.find("\"method\""), r = text.find("\"r\"", param),
               v = text.find("\"v\"");
  EXPECT_LT(param, enable);
  EXPECT_LT(enable, method);
  EXPECT_LT(method, r);
  EXPECT_LT(r, v);
  EXPECT_EQ(std::string::npos, text.find("\\u"));  // UTF-8 written as it is

  // U+1F52C takes two UTF-16 units but a single four-byte UTF-8 sequence, so the conversion must
  // join the surrogate pair and split it again. The umlaut covers the two-byte case.
  const std::u16string wide = u"Zelle \U0001F52C & K\u00E4fer";
  const auto list = count::DeserializeCountAutoPresets(count::SerializeCountAutoPresets({{wide, 48, {}}}));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(1u, list->size());
  EXPECT_EQ(wide, (*list)[0].name);
  EXPECT_EQ(48, (*list)[0].bits);
}

// The segmentation blocks of a class: ordered filter bounds, switched-off ranges, colours scaled
// to the samples, the boxes handed over in place.
TEST(CountBlocks, ParamsAndOptions) {
  count::CountOptions o;
  // The minimum is above the maximum on purpose: the block must come out with 500 as the largest
  // and 20 as the smallest area.
  o.bEnableArea = 1, o.minArea = 500, o.maxArea = 20;
  // With the range switched off, 7 and 9 must not reach the block, which gets 0 and kNoLimit
  // instead.
  o.bEnablePerimeter = 0, o.minPerimeter = 7, o.maxPerimeter = 9;
  o.labelcolor = 0x123456;
  const SegmClassOptions s = count::CountClassToRenderOptions(0x0000FF, o, count::GetSampleStep(48));
  EXPECT_EQ(500.0, s.largestArea);
  EXPECT_EQ(20.0, s.smallestArea);
  EXPECT_EQ(count::kNoLimit, s.largestPerimeter);
  EXPECT_EQ(0.0, s.smallestPerimeter);
  // Compares the exact bit pattern of the limit, which a comparison with the constant alone would
  // not pin down. memcpy reads the bits without breaking the aliasing rules.
  uint64_t bitsOfNoLimit;
  std::memcpy(&bitsOfNoLimit, &s.largestPerimeter, 8);
  EXPECT_EQ(0x47EFFFFFE0000000ull, bitsOfNoLimit);
  // Red is the low byte of the colour. It is multiplied by the step, 255 * 256 = 65280, and so
  // stays below the sample maximum of 65535.
  EXPECT_EQ(65280, s.red);
  EXPECT_EQ(0, s.green);
  EXPECT_EQ(0, s.blue);
  // The label colour is passed on unscaled, even for 48-bit samples.
  EXPECT_EQ(0x123456u, s.labelColour);
  EXPECT_EQ(255, count::CountClassToRenderOptions(0x0000FF, o, count::GetSampleStep(24)).red);

  // The maximum is 256 * step - 1, for example 4 * 256 - 1 = 1023 at 30 bits, which are 10 per
  // channel. 32 bits count like 24, with 8 per channel.
  struct Scale {
    int bits, step, max;
  } scales[] = {{24, 1, 255}, {30, 4, 1023}, {33, 8, 2047}, {36, 16, 4095}, {42, 64, 16383}, {48, 256, 65535},
                {32, 1, 255}};
  for (const Scale& sc : scales) {
    EXPECT_EQ(sc.step, count::GetSampleStep(sc.bits)) << sc.bits;
    EXPECT_EQ(sc.max, count::GetSampleMax(sc.bits)) << sc.bits;
  }

  // The parameter block points into this object's box list instead of holding a copy. The class
  // must outlive the block, and the block has to be made again after the list changes, as is done
  // after the clear below.
  count::CountClass cube = SampleClass();
  SegmClassParams p = count::CountClassToRenderParams(cube);
  EXPECT_EQ(2, p.boxCount);
  ASSERT_NE(nullptr, p.boxes);
  EXPECT_EQ(11, p.boxes[1].bmin);
  EXPECT_EQ(1, p.boxes[1].invert);
  cube.params.boxes.clear();
  p = count::CountClassToRenderParams(cube);
  EXPECT_EQ(0, p.boxCount);
  // An empty list gives a null pointer along with the count of 0.
  EXPECT_EQ(nullptr, p.boxes);
}

// Gives each test a temporary directory of its own, removed with the fixture, and short ways to
// write files and import them as automatic-count presets.
class PresetFiles : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
  // A failed ASSERT in here leaves only this helper; the calling test goes on.
  void Write(const QString& path, const Bytes& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
  }
  static Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // The second preset has no classes, so an empty class list is written and read as well.
  static std::vector<count::CountAutoSave> Two() { return {{u"a", 24, {SampleClass()}}, {u"b", 48, {}}}; }
  // Returns the import's code. The tests below expect 0 for a list that was read, -4 for a missing
  // file, -5 for refused contents and 1 for a file that ends before any text.
  int Import(const QString& path, const char16_t* ext, std::vector<count::CountAutoSave>& list) {
    return count::ImportPresetFile<count::CountAutoSave>(path, ext, &count::FromJson, list);
  }
};

// An export of two presets: the 12 bytes of ".capst", the digest, then the text from "[".
TEST_F(PresetFiles, ExportLayoutAndRoundTrip) {
  const Bytes bytes = count::SerializeCountAutoPresets(Two());
  ASSERT_TRUE(count::WritePresetFile(Path("two.capst"), count::kAutoPresets.extension, bytes));
  QFile f(Path("two.capst"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray all = f.readAll();
  // Six UTF-16 units, low byte first and without a terminator, make the 12 bytes.
  const char prefix[] = {'.', 0, 'c', 0, 'a', 0, 'p', 0, 's', 0, 't', 0};
  // The text starts at 12 + 16 = 28. This check must come first, as the comparisons below read at
  // fixed offsets.
  ASSERT_GT(all.size(), 29);
  EXPECT_EQ(0, std::memcmp(all.constData(), prefix, 12));
  uint8_t digest[16];
  // The digest covers the text alone, not the extension in front of it.
  Md5::Digest(all.constData() + 28, size_t(all.size() - 28), digest);
  EXPECT_EQ(0, std::memcmp(all.constData() + 12, digest, 16));
  EXPECT_EQ('[', all[28]);
  // Parsing and printing again must give the same text, which pins the indent of four and the
  // sorted keys.
  EXPECT_EQ(all.mid(28).toStdString(), json::parse(all.mid(28).toStdString()).dump(4));

  std::vector<count::CountAutoSave> list;
  ASSERT_EQ(0, Import(Path("two.capst"), count::kAutoPresets.extension, list));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(u"b", list[1].name);
  EXPECT_EQ(48, list[1].bits);
}

// Hostile and wrong files: each gives its code and leaves the list as it was.
TEST_F(PresetFiles, BadFilesLeaveTheListAlone) {
  const Bytes ext = count::ExtensionBytes(u".capst");
  const Bytes good = count::SerializeCountAutoPresets(Two());
  Bytes changed = good;
  // Byte 20 lies in the text, 4 bytes behind the digest, so the stored digest no longer matches.
  changed[20] ^= 0x01;
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. The digest matches, so the
  // refusal has to come from the text.
  Bytes invalidUtf8 = BytesOfText("[{\"name\": \"\xC3\x28\"}]");
  struct Case {
    const char* name;
    Bytes bytes;
    const char16_t* ext;
    // A well-formed file with an empty list is refused as well, with -5. The 16 zero bytes after
    // the extension end where the text would begin and give 1, as does a file shorter than the
    // extension.
    int code;
  } cases[] = {
      {"empty.capst", Concat(ext, BytesOfText("[]")), u".capst", -5},
      {"changed.capst", Concat(ext, changed), u".capst", -5},
      {"exact.capst", Concat(ext, Bytes(16, 0)), u".capst", 1},
      {"other.capst", Concat(ext, good), u".ccpst", -5},
      {"truncated.capst", Concat(ext, Bytes(good.begin(), good.end() - 5)), u".capst", -5},
      {"utf8.capst", Concat(ext, invalidUtf8), u".capst", -5},
      {"notjson.capst", Concat(ext, BytesOfText("[1,")), u".capst", -5},
      {"object.capst", Concat(ext, BytesOfText("{}")), u".capst", -5},
      {"short.capst", Bytes(ext.begin(), ext.begin() + 4), u".capst", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(Path(c.name), c.bytes);
    // The entry put in beforehand shows whether a refused import cleared, replaced or extended the
    // list.
    std::vector<count::CountAutoSave> list = {{u"kept", 24, {}}};
    EXPECT_EQ(c.code, Import(Path(c.name), c.ext, list));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(u"kept", list[0].name);
  }
  std::vector<count::CountAutoSave> list = {{u"kept", 24, {}}};
  EXPECT_EQ(-4, Import(Path("missing.capst"), u".capst", list));
  {
    // The block closes the file before the import opens it. The extension is right, so the refusal
    // of these 65 MiB does not come from the prefix.
    QFile big(Path("big.capst"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(reinterpret_cast<const char*>(ext.data()), qint64(ext.size()));
    ASSERT_TRUE(big.resize(65ll << 20));
  }
  EXPECT_EQ(-5, Import(Path("big.capst"), u".capst", list));
  EXPECT_EQ(1u, list.size());
}

// The preset menu: positions 0 to 31 only, the filter applied by position, "&" doubled.
TEST(PresetMenu, ItemsByPositionAndFilter) {
  std::vector<std::u16string> names;
  // The letters repeat after 26, so positions 0 and 26 are both "na": entries are told apart by
  // position, not by name. Positions 32 and 33 get no item.
  for (int i = 0; i < 34; ++i) names.push_back(i == 1 ? u"A&B" : u"n" + std::u16string(1, char16_t(u'a' + i % 26)));
  const auto all = count::PresetMenuItems(names);
  ASSERT_EQ(32u, all.size());
  // The command is 31529 plus the position, so the last one is 31529 + 31 = 31560.
  EXPECT_EQ(31529, all[0].command);
  EXPECT_EQ(31560, all[31].command);
  // A single "&" in a Qt menu text marks the shortcut letter; doubled, it shows as one.
  EXPECT_EQ(QStringLiteral("A&&B"), all[1].text);
  std::vector<bool> oddOnly(names.size());
  for (size_t i = 0; i < oddOnly.size(); ++i) oddOnly[i] = i % 2 == 1;
  const auto odd = count::PresetMenuItems(names, oddOnly);
  // The odd positions from 1 to 31 make 16 items; position 33 passes the filter but lies beyond
  // the limit.
  ASSERT_EQ(16u, odd.size());
  EXPECT_EQ(31530, odd[0].command);  // the command keeps the list position
}

}  // namespace count_test
