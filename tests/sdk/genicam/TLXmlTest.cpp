// The description node map: what is kept from a description, and typed access byte by byte.
#include <gtest/gtest.h>

#include "sdk/genicam/TLXml.h"
#include "tests/sdk/genicam/GenicamTestUtil.h"
#include "tests/sim/genicam/DescriptionBuilder.h"

namespace {

using namespace genicam;
using genicam::sim::DescriptionBuilder;
using gtest_genicam::LogCapture;
using gtest_genicam::MemPort;

// Only elements named here can become nodes, and an element whose type does not suit the listed
// kind is dropped. Names outside the table, such as GainReg or Hop1 below, still serve as targets
// of pValue and pAddress. The table is static, so the returned reference stays valid for the whole
// run.
const FeatureTable& Table() {
  static const FeatureTable t = {{"Gain", FeatureKind::Integer},       {"Width", FeatureKind::Integer},
                                 {"Name", FeatureKind::String},        {"Mode", FeatureKind::Enumeration},
                                 {"Flag", FeatureKind::Boolean},       {"Go", FeatureKind::Command},
                                 {"Scale", FeatureKind::Float},        {"ExposureTime", FeatureKind::Integer},
                                 {"Wide", FeatureKind::Integer}};
  return t;
}

// Each document is broken in a different way, and all must end alike: E_FAIL and an empty map.
// "other root" is well-formed XML with a usable Gain in it, so there the root name alone decides.
TEST(TLXmlParse, UnusableDocumentsFailWithoutNodes) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"other root", DescriptionBuilder().Integer("Gain", 0x10).Xml("Something")},
      {"not xml", "<<RegisterDescription"},
      {"empty", ""},
      {"unclosed", "<RegisterDescription><Integer Name=\"Gain\"><Address>1</Address>"},
      {"deep nesting", std::string(200000, '<').replace(0, 1, "<a") + "x"},
  };
  for (const auto& c : cases) {
    TLXml xml(c.text, Table());
    EXPECT_EQ(xml.status(), E_FAIL) << c.what;
    EXPECT_EQ(xml.size(), 0u) << c.what;
  }
  // Real nesting: a Category chain far deeper than any description.
  std::string deep = "<RegisterDescription>";
  // This text is well-formed and has the right root, so only its depth can make it fail. Unbounded
  // recursion over 100000 levels could exhaust the stack.
  for (int i = 0; i < 100000; ++i) deep += "<Category>";
  for (int i = 0; i < 100000; ++i) deep += "</Category>";
  deep += "</RegisterDescription>";
  TLXml xml(deep, Table());
  EXPECT_EQ(xml.status(), E_FAIL);
}

TEST(TLXmlParse, ElementKindsAndTypeMismatch) {
  LogCapture log;
  // The kinds in the table accept several element types: IntReg serves an Integer and FloatReg a
  // Float. Width and Go carry types that do not fit their kinds, and Unwanted is not in the table
  // at all.
  const std::string text = DescriptionBuilder()
                               .Element("IntReg", "Gain", {{"Address", "0x10"}})
                               .Element("Float", "Width", {{"Value", "1.5"}})
                               .Element("String", "Name", {{"Address", "0x20"}, {"Length", "8"}})
                               .Element("FloatReg", "Scale", {{"Value", "2.5"}, {"Max", "9.5"}, {"Min", "x"}})
                               .Element("Integer", "Go", {{"Address", "0x30"}})
                               .Element("Command", "Unwanted", {{"Address", "0x30"}})
                               .Xml();
  TLXml xml(text, Table());
  ASSERT_EQ(xml.status(), S_OK);
  EXPECT_TRUE(xml.Has("Gain"));
  EXPECT_FALSE(xml.Has("Width"));
  EXPECT_FALSE(xml.Has("Go"));
  EXPECT_FALSE(xml.Has("Unwanted"));
  EXPECT_TRUE(log.Has("parse: type mismatch, Width"));
  EXPECT_TRUE(log.Has("parse: type mismatch, Go"));
  const FeatureNode* name = xml.Find("Name");
  ASSERT_NE(name, nullptr);
  // Without an Endianess element a string node reports 0 here, whereas a plain Integer defaults to
  // 1, as Width shows in PValueAndPAddressChains.
  EXPECT_EQ(name->littleEndian, 0);
  EXPECT_FALSE(name->isUnsigned);
  const FeatureNode* scale = xml.Find("Scale");
  ASSERT_NE(scale, nullptr);
  EXPECT_FLOAT_EQ(scale->fvalue, 2.5f);
  EXPECT_FLOAT_EQ(scale->fmax, 9.5f);
  // The Min text "x" is no number and reads as 0 without failing the parse. A Float's Value is
  // stricter: "fast" in FailuresKeepNodesInsertedBefore ends it.
  EXPECT_FLOAT_EQ(scale->fmin, 0.f);
  // Gain, Name and Scale remain. Scale has no address, but its Value is enough to keep it as a
  // constant.
  EXPECT_EQ(xml.size(), 3u);
}

TEST(TLXmlParse, PValueAndPAddressChains) {
  const std::string text =
      DescriptionBuilder()
          .Element("Integer", "Gain", {{"pValue", "GainReg"}, {"Max", "500"}})
          .Raw("<Category Name=\"Deeper\"><Category Name=\"More\">")
          .Element("IntReg", "GainReg",
                   {{"Address", "0x10"}, {"Length", "2"}, {"Endianess", "BigEndian"}, {"pAddress", "GainBase"},
                    {"Sign", "Signed"}})
          .Raw("</Category></Category>")
          .Element("Integer", "GainBase", {{"Value", "0x1000"}})
          .Element("Integer", "Width", {{"Address", "0x100"}, {"Address", "0x8"}, {"pValue", "Missing"}})
          .Xml();
  TLXml xml(text, Table());
  ASSERT_EQ(xml.status(), S_OK);
  const FeatureNode* gain = xml.Find("Gain");
  ASSERT_NE(gain, nullptr);
  // Gain names no register itself, so it takes the one of GainReg, two categories deep: 0x10 plus
  // the 0x1000 that pAddress fetches from GainBase. Length, byte order and sign come from GainReg
  // too, while Max stays Gain's own.
  EXPECT_EQ(gain->address, 0x1010u);
  EXPECT_EQ(gain->length, 2u);
  EXPECT_EQ(gain->littleEndian, 0);
  EXPECT_FALSE(gain->isUnsigned);
  EXPECT_EQ(gain->max, 500u);
  const FeatureNode* width = xml.Find("Width");
  ASSERT_NE(width, nullptr);
  // Several Address elements add up: 0x100 + 0x8. Width thus has a register of its own, and the
  // pValue that leads to no element does no harm.
  EXPECT_EQ(width->address, 0x108u);
  EXPECT_EQ(width->length, 4u);
  EXPECT_EQ(width->littleEndian, 1);
}

TEST(TLXmlParse, LengthsDefaultsAndDuplicates) {
  // Rejected nodes leave the status at S_OK, so the log is the only place that tells why a feature
  // is absent. The capture has to exist before the map is built.
  LogCapture log;
  const std::string text =
      DescriptionBuilder()
          .Element("Integer", "Gain", {{"Address", "0x10"}, {"Value", "7"}, {"Min", "1"}, {"Max", "010"}, {"Inc", "0x2"}})
          .Default("Gain", "5")
          .Element("Integer", "Gain", {{"Address", "0x99"}})
          .Element("Integer", "Width", {{"Address", "0x10"}, {"Length", "3"}})
          .Element("StringReg", "Name", {{"Address", "0x10"}})
          .Element("Enumeration", "Mode", {{"Address", "0x10"}})
          .Element("Boolean", "Flag", {{"Address", "0x10"}, {"OffValue", "2"}})
          .Default("Flag", "1")
          .Element("Command", "Go", {{"Address", "0x20"}, {"CommandValue", "0x5"}, {"Length", "8"}})
          .Xml();
  TLXml xml(text, Table());
  ASSERT_EQ(xml.status(), S_OK);
  const FeatureNode* gain = xml.Find("Gain");
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(gain->address, 0x10u);  // the first definition wins
  EXPECT_EQ(gain->length, 4u);
  // The constructor fills these fields from the text. No port takes part, so value is the
  // description's constant and not a register's content.
  EXPECT_EQ(gain->value, 7u);
  EXPECT_EQ(gain->min, 1u);
  EXPECT_EQ(gain->max, 8u);  // leading zero: octal
  EXPECT_EQ(gain->inc, 2u);
  EXPECT_EQ(gain->def, 5u);
  // An integer register of 3 bytes is refused; the lengths used with success in these tests are 1,
  // 2, 4 and 8. The node is dropped, but the rest of the document is still read.
  EXPECT_FALSE(xml.Has("Width"));
  EXPECT_TRUE(log.Has("checkNode: Width, bad length"));
  // A string has no default length, unlike an integer, which falls back to 4 bytes. Without a
  // Length element it would cover no bytes, so it is left out.
  EXPECT_FALSE(xml.Has("Name"));
  EXPECT_TRUE(log.Has("checkNode: Name, zero length"));
  EXPECT_FALSE(xml.Has("Mode"));
  EXPECT_TRUE(log.Has("checkNode: Mode, enum empty"));
  const FeatureNode* flag = xml.Find("Flag");
  ASSERT_NE(flag, nullptr);
  // The description gives only OffValue, so 1 is the default for onValue.
  EXPECT_EQ(flag->onValue, 1u);
  EXPECT_EQ(flag->offValue, 2u);
  EXPECT_EQ(flag->boolDef, 1u);
  const FeatureNode* go = xml.Find("Go");
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->commandValue, 5u);
  EXPECT_EQ(go->length, 8u);
}

// A feature's register is its own or that of the first element down its pValue chain that
// names one. A chain that ends in a constant makes the feature that constant: it reads as its
// value and is never written. A chain that ends nowhere leaves nothing to read or write: the
// feature is not kept. Nothing is ever read or written at an address the description did not
// give.
TEST(TLXmlParse, FeaturesWithoutARegisterAreConstantsOrLeftOut) {
  // Width takes 640 from WidthConst, and ExposureTime reaches its two-byte register by way of Hop1
  // and Hop2. Loop names itself, so following a chain must stop at a repeat instead of running
  // forever.
  LogCapture log;
  const std::string text =
      DescriptionBuilder()
          .Element("Integer", "Gain", {{"Value", "7"}})
          .Element("Integer", "Width", {{"pValue", "WidthConst"}})
          .Element("Integer", "WidthConst", {{"Value", "640"}})
          .Element("Enumeration", "Mode", {{"pValue", "ModeCalc"}})
          .Raw("<IntSwissKnife Name=\"ModeCalc\"><Formula>1</Formula></IntSwissKnife>")
          .Element("Boolean", "Flag", {{"pValue", "Missing"}})
          .Element("Command", "Go", {{"pValue", "GoConst"}, {"CommandValue", "1"}})
          .Element("Integer", "GoConst", {{"Value", "1"}})
          .Element("Integer", "ExposureTime", {{"pValue", "Hop1"}})
          .Element("Integer", "Hop1", {{"pValue", "Hop2"}})
          .Element("IntReg", "Hop2", {{"Address", "0x30"}, {"Length", "2"}})
          .Element("Integer", "Wide", {{"pValue", "Loop"}})
          .Element("Integer", "Loop", {{"pValue", "Loop"}})
          .Element("StringReg", "Name", {{"Length", "8"}})
          .Xml();
  TLXml xml(text, Table());
  ASSERT_EQ(xml.status(), S_OK);
  // Mode ends at a formula, Flag at a missing element, Wide in a loop, and Name has a length but
  // no address. Go does end in a constant, but a command exists only to be written, so a constant
  // is no use to it.
  for (const char* gone : {"Mode", "Flag", "Go", "Wide", "Name"}) {
    EXPECT_FALSE(xml.Has(gone)) << gone;
    EXPECT_TRUE(log.Has(std::string("checkNode: ") + gone + ", no register")) << gone;
  }
  MemPort port;
  // Little-endian bytes: 0x34 comes first, so the two-byte register reads as 0x1234.
  port.Put(0x30, "\x34\x12");
  const struct {
    const char* name;
    uint32_t value;
    bool writable;
  } kept[] = {{"Gain", 7, false}, {"Width", 640, false}, {"ExposureTime", 0x1234, true}};
  for (const auto& k : kept) {
    const FeatureNode* n = xml.Find(k.name);
    ASSERT_NE(n, nullptr) << k.name;
    EXPECT_EQ(n->hasRegister, k.writable) << k.name;
    uint32_t v = 0;
    EXPECT_EQ(TLReadIntegral(port.Reader(), &xml, k.name, &v), S_OK) << k.name;
    EXPECT_EQ(v, k.value) << k.name;
    // Cleared for each feature, so that the count below covers this write alone: one for a
    // register, none for a constant, whose write is refused with E_NOTIMPL before the port is
    // reached.
    port.writes.clear();
    EXPECT_EQ(TLWriteIntegral(port.Writer(), &xml, k.name, 5), k.writable ? S_OK : E_NOTIMPL) << k.name;
    EXPECT_EQ(port.writes.size(), k.writable ? 1u : 0u) << k.name;
  }
  // ExposureTime is the last row, so its write is what the port still holds. The value 5 fills the
  // two-byte register low byte first. A row added after it would change what these lines check.
  EXPECT_EQ(port.writes[0].first, 0x30u);
  EXPECT_EQ(port.writes[0].second, (std::vector<uint8_t>{5, 0}));
}

TEST(TLXmlParse, BooleanValuesKeepTheirWidth) {
  // The numbers show up any narrowing: cut to one byte, 321 would become 65 and 256 would become
  // 0, and cut to 32 bits, 0x100000000 would become 0.
  const std::string text = DescriptionBuilder()
                               .Boolean("Flag", 0x10, {{"Length", "8"}, {"OnValue", "321"}, {"OffValue", "0x100000000"}})
                               .Default("Flag", "256")
                               .Xml();
  TLXml xml(text, Table());
  const FeatureNode* flag = xml.Find("Flag");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->onValue, 321u);
  EXPECT_EQ(flag->offValue, 0x100000000ull);
  EXPECT_EQ(flag->boolDef, 256u);
}

// The prefix picks the base, so "017" is 1 * 8 + 7 = 15. Reading stops at the first character that
// does not fit, text without digits gives 0, and numbers too large for 32 bits end at 0xFFFFFFFF.
TEST(TLXmlParse, UnsignedNumbersWithAutomaticBase) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {{"42", 42},          {"0x1F", 31},         {"017", 15},          {"12xyz", 12},
               {"abc", 0},          {"", 0},              {"99999999999", 0xFFFFFFFFu}, {"-1", 0xFFFFFFFFu},
               {"0xFFFFFFFF", 0xFFFFFFFFu}, {" 9", 9}};
  for (const auto& c : cases) {
    const std::string text = DescriptionBuilder().Element("Integer", "Gain", {{"Value", c.text}}).Xml();
    TLXml xml(text, Table());
    // A Value element makes Gain a constant whatever its text, even when empty, so the node has to
    // exist in every case.
    ASSERT_NE(xml.Find("Gain"), nullptr) << c.text;
    EXPECT_EQ(xml.Find("Gain")->value, c.value) << c.text;
  }
}

TEST(TLXmlParse, EnumerationEntriesAndDefault) {
  const std::string text = DescriptionBuilder()
                               .Enumeration("Mode", 0x40, {{"A", 3}, {"B", 9}}, {{"Value", "1"}})
                               .Raw("<Enumeration Name=\"Wide\"><EnumEntry><Value>1</Value></EnumEntry></Enumeration>")
                               .Xml();
  TLXml xml(text, Table());
  const FeatureNode* mode = xml.Find("Mode");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->entryNames, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(mode->entryValues, (std::vector<uint32_t>{3, 9}));
  EXPECT_EQ(mode->def, 3u);  // no "Def": the first entry
  // The value comes from the element's own Value and need not match an entry: here it is 1, while
  // the entries are 3 and 9.
  EXPECT_EQ(mode->value, 1u);
  const std::string withDef = DescriptionBuilder().Enumeration("Mode", 0x40, {{"A", 3}, {"B", 9}}).Default("Mode", "9").Xml();
  // The node belongs to the temporary map, which lives until the end of this statement. Keeping
  // the pointer for a later line would leave it dangling.
  EXPECT_EQ(TLXml(withDef, Table()).Find("Mode")->def, 9u);
}

// Nodes are inserted in document order, and an unreadable number ends the parse on the spot. Gain
// stands before the bad element and stays; ExposureTime stands after it and is not reached. A map
// with status E_FAIL can therefore still hold nodes.
TEST(TLXmlParse, FailuresKeepNodesInsertedBefore) {
  LogCapture log;
  const struct {
    const char* what;
    std::string bad;
  } cases[] = {
      {"address not a number", "<Integer Name=\"Width\"><Address>zz</Address></Integer>"},
      {"address out of range", "<Integer Name=\"Width\"><Address>0x1FFFFFFFFFFFFFFFF</Address></Integer>"},
      {"float value unconvertible", "<Float Name=\"Scale\"><Value>fast</Value></Float>"},
  };
  for (const auto& c : cases) {
    const std::string text = DescriptionBuilder().Integer("Gain", 0x10).Raw(c.bad).Integer("ExposureTime", 0x20).Xml();
    TLXml xml(text, Table());
    EXPECT_EQ(xml.status(), E_FAIL) << c.what;
    EXPECT_TRUE(xml.Has("Gain")) << c.what;
    EXPECT_FALSE(xml.Has("ExposureTime")) << c.what;
  }
  // The capture spans all three documents, so this is one logged exception for each.
  EXPECT_EQ(log.Count("TLXml: ex = "), 3u);
}

TEST(TLXmlParse, ReferencesResolveToTheFirstMatchInDocumentOrder) {
  // Duplicated targets, a "Def" companion without a Value before one with it, and chains in
  // nested categories: each reference takes the first match in document order.
  const std::string text =
      DescriptionBuilder()
          .Element("Integer", "Gain", {{"pValue", "R"}, {"pAddress", "Base"}})
          .Element("Integer", "GainDef", {{"Address", "0x1"}})
          .Raw("<Category Name=\"C\">")
          .Element("IntReg", "R", {{"Address", "0x10"}, {"Length", "2"}})
          .Element("Integer", "GainDef", {{"Value", "6"}})
          .Raw("</Category>")
          .Element("IntReg", "R", {{"Address", "0x77"}, {"Length", "8"}})
          .Element("Integer", "Base", {{"Value", "0x100"}})
          .Element("Integer", "Base", {{"Value", "0x900"}})
          .Element("Integer", "Width", {{"pAddress", "Base"}, {"pValue", "R"}})
          .Xml();
  TLXml xml(text, Table());
  ASSERT_EQ(xml.status(), S_OK);
  // The first R, inside the category, gives 0x10 and the first Base adds 0x100. The later R at
  // 0x77 and Base of 0x900 have no effect.
  EXPECT_EQ(xml.Find("Gain")->address, 0x110u);
  EXPECT_EQ(xml.Find("Gain")->length, 2u);
  // The first GainDef has only an Address and is passed over, so the default is the 6 of the next
  // one.
  EXPECT_EQ(xml.Find("Gain")->def, 6u);
  // Width lists pAddress ahead of pValue and gets the same sum as Gain: the order of the two
  // references does not matter.
  EXPECT_EQ(xml.Find("Width")->address, 0x110u);
  EXPECT_EQ(xml.Find("Width")->length, 2u);
}

// A feature can be found by a part of its name, and not just by its beginning: "ain" leads to
// Gain. Without a match the result is null, which callers must check.
TEST(TLXmlParse, ResolveName) {
  const std::string text = DescriptionBuilder().Integer("ExposureTime", 0x10).Integer("Gain", 0x14).Xml();
  TLXml xml(text, Table());
  EXPECT_STREQ(xml.ResolveName("Exposure"), "ExposureTime");
  EXPECT_STREQ(xml.ResolveName("Gain"), "Gain");
  EXPECT_STREQ(xml.ResolveName("ain"), "Gain");
  EXPECT_EQ(xml.ResolveName("Offset"), nullptr);
}

// ---- typed access ----

class TypedAccess : public ::testing::Test {
 protected:
  // The registers differ in width and byte order: Gain has 2 bytes and Width 8, both big-endian,
  // while ExposureTime with 8 and Wide with 1 use the default order. They do not overlap, so a
  // test can fill one without disturbing another.
  TLXml xml{DescriptionBuilder()
                .Integer("Gain", 0x10, 2, {{"Endianess", "BigEndian"}})
                .Integer("Width", 0x20, 8, {{"Endianess", "BigEndian"}})
                .Integer("ExposureTime", 0x30, 8)
                .Integer("Wide", 0x40, 1)
                .String("Name", 0x50, 16)
                .Command("Go", 0x80, 0x1234)
                .Xml(),
            Table()};
  // Googletest builds a new fixture for each test, so bytes, recorded writes and failure settings
  // do not carry over from one to the next.
  MemPort port;
};

TEST_F(TypedAccess, ReadsNarrowTheRegisterWithoutSignExtension) {
  ASSERT_EQ(xml.status(), S_OK);
  port.Put(0x10, "\x12\x34");
  // Width and ExposureTime hold the same number, 0x0102030485060708, in opposite byte orders. The
  // 0x85 is the top byte of the low half, so a wrong sign extension or a wrong choice of half
  // would show.
  port.Put(0x20, std::string("\x01\x02\x03\x04\x85\x06\x07\x08", 8));
  port.Put(0x30, std::string("\x08\x07\x06\x85\x04\x03\x02\x01", 8));
  port.Put(0x40, "\xF0");
  uint32_t u32 = 0;
  uint8_t u8 = 0;
  int32_t s32 = 0;
  uint64_t u64 = 0;
  EXPECT_EQ(TLReadIntegral(port.Reader(), &xml, "Gain", &u32), S_OK);
  EXPECT_EQ(u32, 0x1234u);
  EXPECT_EQ(TLReadIntegral(port.Reader(), &xml, "Gain", &u8), S_OK);
  // A target narrower than the register gets the low byte of the value, 0x34 of 0x1234, and not
  // the first byte in memory.
  EXPECT_EQ(u8, 0x34);
  EXPECT_EQ(TLReadIntegral(port.Reader(), &xml, "Width", &u32), S_OK);
  EXPECT_EQ(u32, 0x85060708u);
  EXPECT_EQ(TLReadIntegral(port.Reader(), &xml, "ExposureTime", &u32), S_OK);
  EXPECT_EQ(u32, 0x85060708u);
  EXPECT_EQ(TLReadIntegral(port.Reader(), &xml, "ExposureTime", &u64), S_OK);
  EXPECT_EQ(u64, 0x0102030485060708ull);
  EXPECT_EQ(TLReadIntegral(port.Reader(), &xml, "Wide", &s32), S_OK);
  // 0xF0 arrives as 240. Treating the single byte as signed would give -16.
  EXPECT_EQ(s32, 0xF0);
  // An offset reaches the next element of a register array.
  port.Put(0x12, "\xAB\xCD");
  // The offset counts bytes, not elements: 0x10 + 2 is 0x12, and the node's length and byte order
  // apply there too.
  EXPECT_EQ(TLReadIntegral(port.Reader(), &xml, "Gain", &u32, 2), S_OK);
  EXPECT_EQ(u32, 0xABCDu);
}

// Values too large for the register are cut without an error: 0xABCD1234 leaves 0x1234 in the two
// bytes of Gain, and 0x1FF leaves 0xFF in Wide.
TEST_F(TypedAccess, WritesPlaceTheLowBytesInRegisterOrder) {
  const struct {
    const char* name;
    uint64_t value;
    uint64_t addr;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"Gain", 0xABCD1234, 0x10, {0x12, 0x34}},
      {"Width", 5, 0x20, {0, 0, 0, 0, 0, 0, 0, 5}},
      {"ExposureTime", 0x0102030405060708ull, 0x30, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"Wide", 0x1FF, 0x40, {0xFF}},
  };
  for (const auto& c : cases) {
    port.writes.clear();
    EXPECT_EQ(TLWriteIntegral(port.Writer(), &xml, c.name, c.value), S_OK) << c.name;
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0].first, c.addr) << c.name;
    EXPECT_EQ(port.writes[0].second, c.bytes) << c.name;
  }
  TLXml be(DescriptionBuilder().Integer("Gain", 0x60, 4, {{"Endianess", "BigEndian"}}).Xml(), Table());
  port.writes.clear();
  EXPECT_EQ(TLWriteIntegral(port.Writer(), &be, "Gain", 5), S_OK);
  EXPECT_EQ(port.writes[0].second, (std::vector<uint8_t>{0, 0, 0, 5}));
}

TEST_F(TypedAccess, MissingNodesPortFailuresAndShortTransfers) {
  LogCapture log;
  uint32_t v = 0;
  std::string s;
  // The result tells the causes apart: no map gives E_UNEXPECTED, a name not in the map E_NOTIMPL,
  // and a node of the wrong kind E_INVALIDARG.
  EXPECT_EQ(TLReadIntegral(port.Reader(), nullptr, "Gain", &v), E_UNEXPECTED);
  EXPECT_EQ(TLWriteIntegral(port.Writer(), nullptr, "Gain", 1), E_UNEXPECTED);
  EXPECT_EQ(TLReadString(port.Reader(), nullptr, "Name", s), E_UNEXPECTED);
  EXPECT_EQ(TLReadIntegral(port.Reader(), &xml, "Nope", &v), E_NOTIMPL);
  EXPECT_EQ(TLWriteIntegral(port.Writer(), &xml, "Nope", 1), E_NOTIMPL);
  EXPECT_TRUE(log.Has("TLWriteIntegral: notimpl, Nope"));
  EXPECT_EQ(TLWriteCommand(port.Writer(), &xml, "Gain"), E_INVALIDARG);
  EXPECT_TRUE(log.Has("TLWriteCommand: invalidarg, Gain"));
  EXPECT_EQ(TLWriteString(port.Writer(), &xml, "Gain", "x"), E_INVALIDARG);

  port.failWith = E_ACCESSDENIED;
  EXPECT_EQ(TLReadIntegral(port.Reader(), &xml, "Gain", &v), E_ACCESSDENIED);
  EXPECT_EQ(TLWriteIntegral(port.Writer(), &xml, "Gain", 1), E_ACCESSDENIED);
  EXPECT_EQ(TLReadString(port.Reader(), &xml, "Name", s), E_ACCESSDENIED);
  // Integer access and string reads pass the port's own error on, but a string write reports
  // E_INVALIDARG. The caller gets the same code as for a text that is too long.
  EXPECT_EQ(TLWriteString(port.Writer(), &xml, "Name", "abc"), E_INVALIDARG);

  port.failWith = S_OK;
  // From here each transfer is one byte short: 1 of 2 for Gain, 7 of 8 for Width and 15 of 16 for
  // Name. The port itself reports success, so the access functions must compare the counts.
  port.shortTransfer = true;
  const HRESULT moreData = HRESULT_FROM_WIN32(234);
  EXPECT_EQ(moreData, NEMBRA_HR(0x800700EA));
  // A marker value: a short read must leave the caller's variable alone and not store half a
  // number.
  v = 77;
  EXPECT_EQ(TLReadIntegral(port.Reader(), &xml, "Gain", &v), moreData);
  EXPECT_EQ(v, 77u);
  EXPECT_TRUE(log.Has("TLReadIntegral: Gain, outlen = 1, length = 2"));
  EXPECT_EQ(TLWriteIntegral(port.Writer(), &xml, "Width", 1), moreData);
  EXPECT_TRUE(log.Has("WriteIntegral: Width, outlen = 7, inlen = 8"));
  EXPECT_EQ(TLWriteString(port.Writer(), &xml, "Name", "abc"), moreData);
  EXPECT_TRUE(log.Has("TLWriteString: Name, outlen = 15"));
}

TEST_F(TypedAccess, StringsAndCommands) {
  // The explicit length keeps the zero bytes, which a plain literal would lose at the first one.
  // Reading stops there, so only "ABC" replaces the old text.
  port.Put(0x50, std::string("ABC\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  std::string s = "old";
  EXPECT_EQ(TLReadString(port.Reader(), &xml, "Name", s), S_OK);
  EXPECT_EQ(s, "ABC");
  port.Put(0x50, "0123456789ABCDEF");
  // Unlike an integer read, a string read accepts a short transfer and returns the 15 characters
  // that came. It also has to cope with a register that holds no terminating zero.
  port.shortTransfer = true;
  EXPECT_EQ(TLReadString(port.Reader(), &xml, "Name", s), S_OK);
  EXPECT_EQ(s, "0123456789ABCDE");
  port.shortTransfer = false;

  LogCapture log;
  // A text may fill the register completely, with no room kept for a terminator; one byte more is
  // refused.
  EXPECT_EQ(TLWriteString(port.Writer(), &xml, "Name", "exactly16bytes!!"), S_OK);
  EXPECT_EQ(port.writes.back().second.size(), 16u);
  EXPECT_EQ(TLWriteString(port.Writer(), &xml, "Name", "seventeen bytes!!"), E_INVALIDARG);
  EXPECT_TRUE(log.Has("TLWriteString: too long, Name"));
  // A null text clears the register: all 16 bytes are written as zeros, so nothing of the former
  // name remains.
  EXPECT_EQ(TLWriteString(port.Writer(), &xml, "Name", nullptr), S_OK);
  EXPECT_EQ(port.writes.back().second, std::vector<uint8_t>(16, 0));

  port.writes.clear();
  EXPECT_EQ(TLWriteCommand(port.Writer(), &xml, "Go"), S_OK);
  ASSERT_EQ(port.writes.size(), 1u);
  EXPECT_EQ(port.writes[0].first, 0x80u);
  // A command writes the CommandValue of its node, here 0x1234, low byte first and padded to the
  // four bytes of the register.
  EXPECT_EQ(port.writes[0].second, (std::vector<uint8_t>{0x34, 0x12, 0, 0}));
}

}  // namespace
