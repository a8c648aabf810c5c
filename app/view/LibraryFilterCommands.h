// The image view's commands whose pixel work the image library's filters do: denoising,
// sharpening, equalisation, colour correction, smoothing, detail, decolourisation and
// deinterlacing. Each checks the image's format, keeps the undo base, runs its dialog or one
// library call, and on success records the step and marks the image edited.
#pragma once

#include <cstdint>

class CScopeView;
namespace core {
class ModuleRegistry;
}

// The commands' rows, for the start-up list.
void RegisterLibraryFilterCommands(core::ModuleRegistry& registry);

// Runs the command; false when id is not one of them.
bool OnLibraryFilterCommand(CScopeView* view, uint32_t id);
// The command's state; false when id is not one of them.
bool UpdateLibraryFilterCommand(const CScopeView* view, uint32_t id, bool& enabled);
// The menu caption of a command; null when id is not one of them.
const char* LibraryFilterCaption(uint32_t id);
