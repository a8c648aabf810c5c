// What the view's Dyeing, White Balance and Color Composite commands need of the colour
// composite dialogs and the dye dialog, which belong to the multi-image work. Each slot is unset
// until its owner fills it in: no dye can be chosen (Dyeing ends as on cancel) and no composite
// dialog opens.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "sdk/pipeline/AwbOnce.h"

class CScopeFrame;
class CScopeView;
namespace core {
class ModuleRegistry;
}
class QWidget;
struct PackedDib;

// An image of a still composite: {path text, image, calibration}.
struct CompositeImageEntry {
  QString path;
  const PackedDib* image = nullptr;
  double calibration = 0;
};

struct ColourCommandLink {
  // The dye dialog: the chosen colour (0x00BBGGRR) with the dye name written back, or -1.
  std::function<int32_t(QWidget* owner, uint32_t colour, QString& dyeName)> selectDyeColor;
  // Whether the still or the live composite dialog is open.
  std::function<bool()> stillCompositeOpen, liveCompositeOpen;
  // The still composite dialog takes the images; true when it accepted them (it is shown then).
  std::function<bool(const std::vector<CompositeImageEntry>& images)> loadStillComposite;
  // The live composite dialog, reset and started on the frame's source at the live size.
  std::function<void(CScopeFrame* frame, int colourSource, int width, int height)> startLiveComposite;
};
ColourCommandLink& TheColourCommandLink();

// Dyeing, White Balance and Color Composite; false when the id is not one.
bool OnColourCommand(CScopeView* view, uint32_t id);
bool UpdateColourCommand(const CScopeView* view, uint32_t id, bool& enabled, bool& checked);
// Their command rows, for the start-up list.
void RegisterColourCommands(core::ModuleRegistry& registry);
// The view's dye colour 0x00BBGGRR, or -1 for none (live views: -1 while live dyeing is off).
int32_t ViewDyeColor(const CScopeView* view);
// Takes the live dye hook off the view's source (before the view or its source goes).
void StopLiveDyeing(CScopeView* view);
// Set while the view's image is part of an open still composite.
bool IsCompositeMember(const CScopeView* view);
void SetCompositeMember(CScopeView* view, bool on);

// The one-shot white balance of the camera library (right and bottom exclusive); null when the
// library has none.
DllAwbOnceFn CameraLibraryAwbOnce();
