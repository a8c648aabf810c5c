// The compare module's registration: the compare window as the registry's compare service, the
// guard that keeps compared images from being edited, and the window's commands while it is the
// active child of the main frame.
#pragma once

namespace core {
class ModuleRegistry;
}

void RegisterCompare(core::ModuleRegistry& registry);
