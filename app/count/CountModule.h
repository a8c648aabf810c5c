// The counting module's registration: the segmentation engine as the views' count engine, the
// count windows, and its part in every image view (the count windows' clicks and marks).
#pragma once

class Profile;

namespace core {
class ModuleRegistry;
}

void RegisterCount(core::ModuleRegistry& registry);
// Start-up: the profile the count windows read and write (new-class defaults, presets).
void InitCountModule(core::ModuleRegistry& registry, Profile* profile);
