// The live focus-stacking and stitching windows as the multi-image module opens and stops them,
// and their Freeze command.
#pragma once

namespace core {
class ModuleRegistry;
}

void RegisterLiveMultiImageWindows(core::ModuleRegistry& registry);
