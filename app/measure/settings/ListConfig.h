// Measurement list configuration files (".jmt"): the user's measurement types, list columns,
// statistic rows, scripts and column presets with the list layout, for another computer.
#pragma once

#include "app/measure/settings/ListLayout.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct MeasureListConfig {
  std::string meatype, coltype, rowtype, luaobj, colpreset;  // definition file images
  std::vector<uint32_t> width;
  std::vector<int32_t> visible;
  std::vector<uint32_t> order;  // user columns as kUserColumnFlag | position
};

nlohmann::json MeasureTableConfigToJson(const MeasureListConfig& config);
// Converts key by key in file order; stops at the first error, leaving the later members empty.
// False on an error.
bool MeasureTableConfigFromJson(const nlohmann::json& json, MeasureListConfig& config);

// False when the file could not be written (reported to the user).
bool ExportMeasureTableConfig(const MeasureListLayout& layout, const std::filesystem::path& path);
// Replaces the lists (each saved, or its file deleted) and, when the layout is accepted, the
// live layout. False when the file brought nothing (missing, foreign, damaged, wrong sizes).
bool ImportMeasureTableConfig(const std::filesystem::path& path);
