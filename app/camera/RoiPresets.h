// Named regions of interest per camera model, resolution and binning: the profile store
// (section "Roi"), the blob that is both the profile value and the ".roi" file, and the table
// of default regions the capture engine takes.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

struct ICam;
struct DeviceModel;
class Profile;

struct RoiPreset {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t def = 0;  // 1: the list's default
  QString name;     // at most 64 characters, unique in its list
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const RoiPreset& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom && def == o.def && name == o.name;
  }
};
using RoiPresetList = std::vector<RoiPreset>;

// The list a preset belongs to.
struct RoiPresetKey {
  QString model;  // display name
  uint32_t resolution = 0;
  int binX = 1, binY = 1;
  // Profile value name: model and resolution, then both factors unless both are 1.
  QString ValueName() const;
};

// Binning factors of a camera: 1 and 1 unless it has several binning values and the current
// one reads as "<x>x<y>".
void CameraBinningFactors(ICam* cam, int& x, int& y);
// The key of the camera's current resolution and binning; false without a model.
bool CurrentRoiKey(ICam* cam, RoiPresetKey& key);

// The smallest side of a region, in pixels.
inline constexpr int kRoiMinSide = 32;

// A preset within the resolution's width and height (binned, then made even), at least 32 x 32
// pixels and not left of or above the frame; all four edges 0 stand for the full frame.
bool IsRoiPresetValid(const RoiPreset& p, int width, int height, int binX, int binY);

constexpr int kRoiBlobFormat = -5, kRoiBlobModel = -6, kRoiBlobResolution = -8;
std::vector<uint8_t> BuildRoiPresetBlob(const QString& model, uint32_t resolution, const RoiPresetList& list);
// 0 and the valid presets in file order, or -5 (size, format id, JSON, a bad preset), -6
// (another model) or -8 (another resolution). width/height: the key's resolution.
int ParseRoiPresetBlob(const std::vector<uint8_t>& bytes, const RoiPresetKey& key, int width, int height,
                       RoiPresetList& out);

// The list stored under the key; empty when absent or unreadable.
RoiPresetList LoadRoiPresets(const Profile* profile, const RoiPresetKey& key, const DeviceModel* model);
RoiPresetList ReadCurrentRoiPresets(const Profile* profile, ICam* cam);
bool SaveRoiPresets(Profile* profile, const RoiPresetList& list, ICam* cam);

// Left, top, right, bottom of the default preset of every resolution (or, with binning, of
// resolution 0 at every binning value), zero where there is none.
struct RoiRect {
  int32_t left, top, right, bottom;
};
static_assert(sizeof(RoiRect) == 16);
std::vector<RoiRect> DefaultRoiTable(const Profile* profile, ICam* cam);
// The default preset of a list, or null.
const RoiPreset* DefaultRoiPreset(const RoiPresetList& list);
