// The presets of the colour-cube, the Otsu and the histogram-threshold method dialogs: their
// records, JSON objects and preset bytes. The colour-cube and Otsu members share the file extension
// ".ccpst" (only the keys tell them apart); both histogram lists use ".chpst".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/count/CountClass.h"
#include "app/count/CountPresets.h"

namespace count {

struct CountColorCubeSave {
  std::u16string name;
  std::u16string category;
  int32_t bits = 24;
  uint32_t color = 0x0000FF;
  CountOptions extra;
  std::vector<CountColorBox> vec;
};

// Holds no method: the three Otsu methods share one list.
struct CountOtsuSave {
  std::u16string name;
  std::u16string category;
  uint32_t color = 0x0000FF;
  CountOptions extra;
};

// One preset of the histogram-threshold dialog: levels of channels 0, 1, 2 (RGB: blue, green,
// red; HSV: hue, saturation, value). RGB and HSV keep separate lists of the same record.
struct CountHistogramSave {
  std::u16string name;
  std::u16string category;
  int32_t bits = 24;
  uint32_t color = 0x0000FF;
  uint16_t low[3] = {};
  uint16_t high[3] = {};
  CountOptions extra;
};

// Readers throw on a missing key or a wrong type; other keys are ignored.
void CountColorCubeSaveToJson(nlohmann::json& j, const CountColorCubeSave& s);
void CountColorCubeSaveFromJson(const nlohmann::json& j, CountColorCubeSave& s);
void CountOtsuSaveToJson(nlohmann::json& j, const CountOtsuSave& s);
void CountOtsuSaveFromJson(const nlohmann::json& j, CountOtsuSave& s);
void CountHistogramSaveToJson(nlohmann::json& j, const CountHistogramSave& s);
// "low" and "high" need three elements at least; more are ignored.
void CountHistogramSaveFromJson(const nlohmann::json& j, CountHistogramSave& s);

Bytes SerializeCountColorCubePresets(const std::vector<CountColorCubeSave>& list);
std::optional<std::vector<CountColorCubeSave>> DeserializeCountColorCubePresets(const Bytes& bytes);
Bytes SerializeCountOtsuPresets(const std::vector<CountOtsuSave>& list);
std::optional<std::vector<CountOtsuSave>> DeserializeCountOtsuPresets(const Bytes& bytes);
Bytes SerializeCountHistogramPresets(const std::vector<CountHistogramSave>& list);
std::optional<std::vector<CountHistogramSave>> DeserializeCountHistogramPresets(const Bytes& bytes);

}  // namespace count
