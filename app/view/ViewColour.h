// The view's Dyeing, White Balance and Color Composite commands. The dye dialog and the colour
// composite dialogs are a module's (core::ColourComposites): until one provides them no dye can
// be chosen (Dyeing ends as on cancel) and no composite dialog opens.
#pragma once

#include <cstdint>

#include "app/core/ColourComposites.h"

#include "sdk/pipeline/AwbOnce.h"

class CScopeFrame;
class CScopeView;
namespace core {
struct AppContext;
class ModuleRegistry;
}
class QWidget;
struct PackedDib;

// An image of a still composite (app/core/ColourComposites.h).
using core::CompositeImageEntry;

// Dyeing, White Balance and Color Composite; false when the id is not one.
bool OnColourCommand(CScopeView* view, uint32_t id);
bool UpdateColourCommand(const CScopeView* view, uint32_t id, bool& enabled, bool& checked);
// Their command rows, for the start-up list.
void RegisterColourCommands(core::ModuleRegistry& registry);
// The camera windows' exposure settings for the modules (core::CameraExposure), which the live
// composite keeps with its channels: read from the camera window over a source, set through the
// camera pane.
void RegisterCameraWindowExposure(core::AppContext& context);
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
