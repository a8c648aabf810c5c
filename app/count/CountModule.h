// The counting module's registration: the segmentation engine as the views' count engine, the
// count windows, and its part in every image view (the count windows' clicks and marks, the
// run with its split tool and labels).
#pragma once

class Profile;

namespace core {
struct AppContext;
class ModuleRegistry;
}

void RegisterCount(core::AppContext& context);
// Start-up: the profile the count windows read and write (new-class defaults, presets).
void InitCountModule(core::ModuleRegistry& registry, Profile* profile);
