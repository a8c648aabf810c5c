// The main frame's document windows as the modules reach them (core::DocumentWindows): the
// image windows' views, the active capture window and the tab groups.
#pragma once

namespace core {
class ModuleRegistry;
}

void RegisterDocumentWindows(core::ModuleRegistry& registry);
