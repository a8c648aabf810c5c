// The histogram-threshold dialog's preset record: its JSON keys and reading rules, and the list's
// preset bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "app/count/CountMethodSaves.h"

namespace {

using json = nlohmann::json;

count::CountHistogramSave SampleHistogramSave() {
  count::CountHistogramSave s;
  s.name = u"Gr\u00fcn";
  s.category = u"cells";
  s.bits = 48;
  s.color = 0xFF00FFu;
  s.low[0] = 1, s.low[1] = 2, s.low[2] = 3;
  s.high[0] = 65535, s.high[1] = 500, s.high[2] = 6;
  return s;
}

// Every key is required; numbers come from any JSON number or boolean, truncated toward zero,
// levels cut to 16 bits; "low"/"high" need three elements and ignore a fourth; a wrong kind
// makes the whole list unreadable.
TEST(CountHistogramSave, KeysAndReadingRules) {
  json written;
  count::CountHistogramSaveToJson(written, SampleHistogramSave());
  EXPECT_EQ(json({1, 2, 3}), written["low"]);
  EXPECT_EQ(json({65535, 500, 6}), written["high"]);
  EXPECT_EQ(48, written["bits"]);
  EXPECT_EQ(0xFF00FFu, written["color"].get<uint32_t>());
  EXPECT_EQ("Gr\xC3\xBCn", written["name"]);
  EXPECT_TRUE(written["extra"].is_object());
  struct Case {
    const char* what;
    std::function<void(json&)> edit;
    bool reads;
    int low2;
    int high0;
  } cases[] = {
      {"as written", [](json&) {}, true, 3, 65535},
      {"no name", [](json& s) { s.erase("name"); }, false, 0, 0},
      {"no extra", [](json& s) { s.erase("extra"); }, false, 0, 0},
      {"no bits", [](json& s) { s.erase("bits"); }, false, 0, 0},
      {"bits a string", [](json& s) { s["bits"] = "48"; }, false, 0, 0},
      {"category a number", [](json& s) { s["category"] = 7; }, false, 0, 0},
      {"two lows", [](json& s) { s["low"] = {1, 2}; }, false, 0, 0},
      {"high an object", [](json& s) { s["high"] = json::object(); }, false, 0, 0},
      {"a level a string", [](json& s) { s["low"][2] = "3"; }, false, 0, 0},
      {"four lows", [](json& s) { s["low"] = {1, 2, 9, 4}; }, true, 9, 65535},
      {"floating level", [](json& s) { s["low"][2] = 7.9; }, true, 7, 65535},
      {"boolean level", [](json& s) { s["high"][0] = true; }, true, 3, 1},
      {"level past 16 bits", [](json& s) { s["high"][0] = 65537; }, true, 3, 1},
      {"unknown key", [](json& s) { s["other"] = 1; }, true, 3, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json record = written;
    c.edit(record);
    const count::Bytes bytes = count::PresetBytesOfJson(json::array({record}));
    const auto list = count::DeserializeCountHistogramPresets(bytes);
    ASSERT_EQ(c.reads, list.has_value());
    if (!c.reads) continue;
    ASSERT_EQ(1u, list->size());
    EXPECT_EQ(c.low2, (*list)[0].low[2]);
    EXPECT_EQ(c.high0, (*list)[0].high[0]);
    EXPECT_EQ(u"Gr\u00fcn", (*list)[0].name);
  }
  // A list round trip keeps every field.
  const auto back = count::DeserializeCountHistogramPresets(count::SerializeCountHistogramPresets({SampleHistogramSave()}));
  ASSERT_TRUE(back);
  ASSERT_EQ(1u, back->size());
  json again;
  count::CountHistogramSaveToJson(again, (*back)[0]);
  EXPECT_EQ(written, again);
}

}  // namespace
