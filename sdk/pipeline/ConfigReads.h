// The pipeline's typed reads of the camera's configuration store: the settings tree first,
// then a REG_DWORD of the camera's registry key (copied into the tree), then the default.
// The store's own readers carry the lookup; these fix the types and limits the pipeline's
// settings need.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/base/CameraConfig.h"

// A byte 0..255 ("VideoDemosaic", "StillDemosaic"); 0 when missing. A text of 256 or more
// is not a byte; from the registry the low byte counts.
inline uint8_t PlConfigGetByte(CameraConfig& cfg, const std::string& key) { return cfg.GetBool(key); }

// A count kept in ten-millionths of the image (the measurement rectangles): clamped to
// 0..10000000; a missing value gives the default unclamped.
inline int32_t PlConfigGetUInt(CameraConfig& cfg, const std::string& key, int32_t def) {
  return cfg.GetIntRange(key, def, 0, 10000000);
}

// "PseudoEnable": clamped to -1..26, 0 when missing.
inline int16_t PlConfigGetPseudoEnable(CameraConfig& cfg) {
  return int16_t(cfg.GetIntRange("PseudoEnable", 0, -1, 26));
}
