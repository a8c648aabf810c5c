/*
 * Converts the saved presets of three counting methods to JSON and back, one writer and one reader
 * per type. The list functions at the end pass these to the shared preset templates, which turn
 * whole lists into bytes and read them again. Readers report bad input by throwing and fill a
 * local value first, so the caller's preset changes only when everything was read.
 */
#include "app/count/CountMethodSaves.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace count {

// The colour is written as an unsigned number, so 0xFF000000 appears as 4278190080 and not as a
// negative value. Boxes keep their order, and a preset without boxes gets an empty array.
void CountColorCubeSaveToJson(nlohmann::json& j, const CountColorCubeSave& s) {
  j = nlohmann::json::object();
  SetJsonText(j["name"], s.name);
  SetJsonText(j["category"], s.category);
  j["bits"] = s.bits;
  j["color"] = uint32_t(s.color);
  CountOptionsToJson(j["extra"], s.extra);
  nlohmann::json& vec = j["vec"] = nlohmann::json::array();
  for (const CountColorBox& b : s.vec) ToJson(vec.emplace_back(), b);
}

// Every key is read with at(), which throws when it is missing, so there are no silent defaults.
// An empty "vec" is accepted, anything but an array is not.
void CountColorCubeSaveFromJson(const nlohmann::json& j, CountColorCubeSave& s) {
  if (!j.is_object()) throw std::runtime_error("not an object");
  CountColorCubeSave v;
  v.name = JsonText(j.at("name"));
  v.category = JsonText(j.at("category"));
  v.bits = JsonInt32(j.at("bits"));
  v.color = uint32_t(JsonInt32(j.at("color")));
  CountOptionsFromJson(j.at("extra"), v.extra);
  const nlohmann::json& vec = j.at("vec");
  if (!vec.is_array()) throw std::runtime_error("not an array");
  // Each box is appended first and then filled in place. If one fails, the half-filled list goes
  // away with v.
  for (const nlohmann::json& b : vec) FromJson(b, v.vec.emplace_back());
  s = std::move(v);
}

// This method saves neither bits nor levels, just the names, the colour and the options.
void CountOtsuSaveToJson(nlohmann::json& j, const CountOtsuSave& s) {
  j = nlohmann::json::object();
  SetJsonText(j["name"], s.name);
  SetJsonText(j["category"], s.category);
  j["color"] = uint32_t(s.color);
  CountOptionsToJson(j["extra"], s.extra);
}

void CountOtsuSaveFromJson(const nlohmann::json& j, CountOtsuSave& s) {
  if (!j.is_object()) throw std::runtime_error("not an object");
  CountOtsuSave v;
  v.name = JsonText(j.at("name"));
  v.category = JsonText(j.at("category"));
  v.color = uint32_t(JsonInt32(j.at("color")));
  CountOptionsFromJson(j.at("extra"), v.extra);
  s = std::move(v);
}

void CountHistogramSaveToJson(nlohmann::json& j, const CountHistogramSave& s) {
  j = nlohmann::json::object();
  SetJsonText(j["name"], s.name);
  SetJsonText(j["category"], s.category);
  j["bits"] = s.bits;
  j["color"] = uint32_t(s.color);
  // The braces make a JSON array of three numbers in channel order, the form the reader's levels
  // helper expects.
  j["low"] = {s.low[0], s.low[1], s.low[2]};
  j["high"] = {s.high[0], s.high[1], s.high[2]};
  CountOptionsToJson(j["extra"], s.extra);
}

void CountHistogramSaveFromJson(const nlohmann::json& j, CountHistogramSave& s) {
  if (!j.is_object()) throw std::runtime_error("not an object");
  CountHistogramSave v;
  v.name = JsonText(j.at("name"));
  v.category = JsonText(j.at("category"));
  v.bits = JsonInt32(j.at("bits"));
  v.color = uint32_t(JsonInt32(j.at("color")));
  // Needs an array of at least three entries and ignores further ones. The low 16 bits of each
  // number are kept, so 65535 stays 65535.
  const auto levels = [](const nlohmann::json& a, uint16_t out[3]) {
    if (!a.is_array() || a.size() < 3) throw std::runtime_error("fewer than three levels");
    for (size_t c = 0; c < 3; ++c) out[c] = uint16_t(uint32_t(JsonInt32(a[c])));
  };
  levels(j.at("low"), v.low);
  levels(j.at("high"), v.high);
  CountOptionsFromJson(j.at("extra"), v.extra);
  s = std::move(v);
}

// The template handles the list, and the function passed to it fills one object per preset.
Bytes SerializeCountHistogramPresets(const std::vector<CountHistogramSave>& list) {
  return SerializePresets<CountHistogramSave>(list, &CountHistogramSaveToJson);
}

std::optional<std::vector<CountHistogramSave>> DeserializeCountHistogramPresets(const Bytes& bytes) {
  return DeserializePresets<CountHistogramSave>(bytes.data(), bytes.size(), &CountHistogramSaveFromJson);
}

Bytes SerializeCountColorCubePresets(const std::vector<CountColorCubeSave>& list) {
  return SerializePresets<CountColorCubeSave>(list, &CountColorCubeSaveToJson);
}

// The reader has to match the preset type: a histogram preset lacks "vec", so it fails here.
std::optional<std::vector<CountColorCubeSave>> DeserializeCountColorCubePresets(const Bytes& bytes) {
  return DeserializePresets<CountColorCubeSave>(bytes.data(), bytes.size(), &CountColorCubeSaveFromJson);
}

Bytes SerializeCountOtsuPresets(const std::vector<CountOtsuSave>& list) {
  return SerializePresets<CountOtsuSave>(list, &CountOtsuSaveToJson);
}

// Keys the reader doesn't ask for, such as "bits", are ignored and don't make a preset fail.
std::optional<std::vector<CountOtsuSave>> DeserializeCountOtsuPresets(const Bytes& bytes) {
  return DeserializePresets<CountOtsuSave>(bytes.data(), bytes.size(), &CountOtsuSaveFromJson);
}

}  // namespace count
