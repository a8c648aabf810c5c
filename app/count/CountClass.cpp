/*
 * Turns count classes into the blocks the segmentation takes, and writes and reads them as JSON.
 * The JSON functions nest: a preset hands each class on, a class its parameters, and those their
 * range and boxes, so a key renamed in a writer must be renamed in its reader too. Each reader
 * fills a local value and assigns it last, so a throw at any depth leaves the caller's object as
 * it was.
 */
#include "app/count/CountClass.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace count {

int GetSampleStep(int bits) {
  switch (bits) {
    // Three equal channels: 30 bits are 10 a channel, giving 1 << 2 = 4; 48 bits give 1 << 8 =
    // 256.
    case 30: case 33: case 36: case 42: case 48: return 1 << (bits / 3 - 8);
    default: return 1;
  }
}

int GetSampleMax(int bits) {
  switch (bits) {
    // At 30 bits this is 1023, while an 8-bit 255 times the step is 1020, so scaled colours stay
    // within the maximum.
    case 30: case 33: case 36: case 42: case 48: return (1 << (bits / 3)) - 1;
    default: return 255;
  }
}

SegmClassParams CountClassToRenderParams(const CountClass& cls) {
  SegmClassParams p{};
  p.enable = cls.params.enable;
  p.method = cls.params.method;
  const CountColorRange& r = cls.params.range;
  p.rmin = r.rmin, p.rmax = r.rmax, p.gmin = r.gmin, p.gmax = r.gmax, p.bmin = r.bmin, p.bmax = r.bmax;
  if (!cls.params.boxes.empty()) {
    p.boxCount = int32_t(cls.params.boxes.size());
    // The block borrows the vector's storage: cls must outlive it, and its boxes must not be added
    // to or removed meanwhile. The cast needs both box structs to have the same field order; the
    // static_assert in the header compares only their sizes.
    p.boxes = reinterpret_cast<const SegmColorBox*>(cls.params.boxes.data());
  }
  return p;
}

SegmClassOptions CountClassToRenderOptions(uint32_t colour, const CountOptions& options, int sampleStep) {
  SegmClassOptions o;
  std::memset(&o, 0, sizeof o);
  o.labelColour = options.labelcolor;
  // The colour is 0x00BBGGRR, so blue sits in the high byte. For 0x0000FF at step 4, red becomes
  // 1020 and the others 0.
  o.blue = int32_t((colour >> 16) & 0xFF) * sampleStep;
  o.green = int32_t((colour >> 8) & 0xFF) * sampleStep;
  o.red = int32_t(colour & 0xFF) * sampleStep;
  if (options.bEnableArea) {
    // Limits entered the wrong way round still work: a minimum of 500 with a maximum of 100 gives
    // 100 to 500.
    o.largestArea = std::max(options.minArea, options.maxArea);
    o.smallestArea = std::min(options.minArea, options.maxArea);
  } else {
    o.largestArea = kNoLimit, o.smallestArea = 0;
  }
  if (options.bEnablePerimeter) {
    o.largestPerimeter = std::max(options.minPerimeter, options.maxPerimeter);
    o.smallestPerimeter = std::min(options.minPerimeter, options.maxPerimeter);
  } else {
    o.largestPerimeter = kNoLimit, o.smallestPerimeter = 0;
  }
  return o;
}

void ToJson(nlohmann::json& j, const CountColorRange& r) {
  j = {{"rmin", r.rmin}, {"rmax", r.rmax}, {"gmin", r.gmin}, {"gmax", r.gmax}, {"bmin", r.bmin}, {"bmax", r.bmax}};
}

void FromJson(const nlohmann::json& j, CountColorRange& r) {
  if (!j.is_object()) throw std::runtime_error("not an object");
  CountColorRange v;
  v.rmin = JsonInt32(j.at("rmin")), v.rmax = JsonInt32(j.at("rmax"));
  v.gmin = JsonInt32(j.at("gmin")), v.gmax = JsonInt32(j.at("gmax"));
  v.bmin = JsonInt32(j.at("bmin")), v.bmax = JsonInt32(j.at("bmax"));
  r = v;
}

void ToJson(nlohmann::json& j, const CountColorBox& b) {
  j = nlohmann::json::object();
  j["invert"] = b.invert;
  ToJson(j["r"], b.range);
}

void FromJson(const nlohmann::json& j, CountColorBox& b) {
  if (!j.is_object()) throw std::runtime_error("not an object");
  CountColorBox v;
  v.invert = JsonInt32(j.at("invert"));
  FromJson(j.at("r"), v.range);
  b = v;
}

void ToJson(nlohmann::json& j, const CountMethodParams& p) {
  j = nlohmann::json::object();
  j["enable"] = p.enable;
  j["method"] = p.method;
  ToJson(j["r"], p.range);
  nlohmann::json& v = j["v"] = nlohmann::json::array();
  // emplace_back adds a null element that the nested call fills before the next one is added, so
  // growth of the array cannot invalidate the reference in use.
  for (const CountColorBox& b : p.boxes) ToJson(v.emplace_back(), b);
}

void FromJson(const nlohmann::json& j, CountMethodParams& p) {
  if (!j.is_object()) throw std::runtime_error("not an object");
  CountMethodParams v;
  v.enable = JsonInt32(j.at("enable"));
  v.method = JsonInt32NumberOnly(j.at("method"));
  FromJson(j.at("r"), v.range);
  const nlohmann::json& boxes = j.at("v");
  if (!boxes.is_array()) throw std::runtime_error("not an array");
  for (const nlohmann::json& b : boxes) FromJson(b, v.boxes.emplace_back());
  p = std::move(v);
}

void ToJson(nlohmann::json& j, const CountClass& c) {
  j = nlohmann::json::object();
  SetJsonText(j["category"], c.category);
  j["color"] = uint32_t(c.colour);
  CountOptionsToJson(j["extra"], c.options);
  ToJson(j["param"], c.params);
}

void FromJson(const nlohmann::json& j, CountClass& c) {
  if (!j.is_object()) throw std::runtime_error("not an object");
  CountClass v;
  v.category = JsonText(j.at("category"));
  // 0x00BBGGRR is at most 16777215, so it passes through the signed reader unchanged.
  v.colour = uint32_t(JsonInt32(j.at("color")));
  CountOptionsFromJson(j.at("extra"), v.options);
  FromJson(j.at("param"), v.params);
  c = std::move(v);
}

void ToJson(nlohmann::json& j, const CountAutoSave& s) {
  j = nlohmann::json::object();
  j["bits"] = s.bits;
  SetJsonText(j["name"], s.name);
  nlohmann::json& vec = j["vec"] = nlohmann::json::array();
  for (const CountClass& c : s.classes) ToJson(vec.emplace_back(), c);
}

void FromJson(const nlohmann::json& j, CountAutoSave& s) {
  if (!j.is_object()) throw std::runtime_error("not an object");
  CountAutoSave v;
  v.bits = JsonInt32(j.at("bits"));
  v.name = JsonText(j.at("name"));
  const nlohmann::json& vec = j.at("vec");
  if (!vec.is_array()) throw std::runtime_error("not an array");
  // One bad class throws out of the loop and rejects the whole preset.
  for (const nlohmann::json& c : vec) FromJson(c, v.classes.emplace_back());
  s = std::move(v);
}

}  // namespace count
