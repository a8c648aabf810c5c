// The presets of the colour-cube and the Otsu method dialogs: their records, JSON objects and
// preset bytes. Both members share the file extension ".ccpst"; only the keys tell them apart.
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

// Readers throw on a missing key or a wrong type; other keys are ignored.
void CountColorCubeSaveToJson(nlohmann::json& j, const CountColorCubeSave& s);
void CountColorCubeSaveFromJson(const nlohmann::json& j, CountColorCubeSave& s);
void CountOtsuSaveToJson(nlohmann::json& j, const CountOtsuSave& s);
void CountOtsuSaveFromJson(const nlohmann::json& j, CountOtsuSave& s);

Bytes SerializeCountColorCubePresets(const std::vector<CountColorCubeSave>& list);
std::optional<std::vector<CountColorCubeSave>> DeserializeCountColorCubePresets(const Bytes& bytes);
Bytes SerializeCountOtsuPresets(const std::vector<CountOtsuSave>& list);
std::optional<std::vector<CountOtsuSave>> DeserializeCountOtsuPresets(const Bytes& bytes);

}  // namespace count
