// Reading the integer members of the preset files the camera sections keep as JSON (region
// presets, engine presets).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

// A member that is any number or boolean: a floating value is cut to an integer, and values
// beyond 32 bits are clamped. False when the member is missing or of another type.
bool ReadPresetJsonInt(const nlohmann::json& object, const char* key, int32_t& out);
