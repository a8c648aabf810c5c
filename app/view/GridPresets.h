// The named grid presets (at most 20): a name and a copy of the guide-line records each, kept
// for the process and in the per-user ".grid" file.
#pragma once

#include <QString>

#include <vector>

#include "app/core/CommandIds.h"
#include "app/view/ScopeView.h"

struct GridPreset {
  QString name;
  std::vector<GuideLine> items;
};

constexpr int kMaxGridPresets = 20;
constexpr int kMaxGridPresetName = 256;
constexpr uint32_t kFirstGridPresetCommand = cmd::kFirstGridPreset;
constexpr uint32_t kLastGridPresetCommand = cmd::kLastGridPreset;

std::vector<GridPreset>& GridPresetList();
// A divide record (count or length) rather than a guide line.
inline bool IsDivideRecord(const GuideLine& g) { return (g.flags & 0x2) != 0; }
// Exact, case-sensitive match with a preset's name.
bool GridPresetNameTaken(const std::vector<GridPreset>& list, const QString& name);

// ".grid" files. Results: 0, -2 the file cannot be opened or created, -3 unknown format, a
// damaged file or a wrong digest. A failed read leaves `list` as it was.
int ReadGridPresetFile(const QString& path, std::vector<GridPreset>& list);
// The older layout (8-byte records without spacing): records come back with spacing 0.
int ReadGridPresetFileV1(const QString& path, std::vector<GridPreset>& list);
// Either layout.
int ReadGridPresets(const QString& path, std::vector<GridPreset>& list);
// Always the current layout; the file is replaced atomically.
int WriteGridPresetFile(const QString& path, const std::vector<GridPreset>& list);

// Start-up: the presets from the per-user grid file (a failure leaves the list as it was).
bool LoadGridPresets();
// The list to the per-user grid file; false when it could not be written.
bool SaveGridPresets();
