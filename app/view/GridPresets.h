// The named grid presets (at most 20): a name and a copy of the guide-line records each, kept
// for the process and in the per-user ".grid" file.
#pragma once

#include <QString>

#include <vector>

#include "app/view/ScopeView.h"

struct GridPreset {
  QString name;
  std::vector<GuideLine> items;
};

constexpr int kMaxGridPresets = 20;
constexpr int kMaxGridPresetName = 256;
constexpr uint32_t kFirstGridPresetCommand = 30210;
constexpr uint32_t kLastGridPresetCommand = 30229;

std::vector<GridPreset>& GridPresetList();
// A divide record (count or length) rather than a guide line.
inline bool IsDivideRecord(const GuideLine& g) { return (g.flags & 0x2) != 0; }
// Exact, case-sensitive match with a preset's name.
bool GridPresetNameTaken(const std::vector<GridPreset>& list, const QString& name);
// Start-up: the presets from the per-user grid file; writes the list back. False on failure.
bool LoadGridPresets();
bool StoreGridPresets();
