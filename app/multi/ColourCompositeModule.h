// The colour composite module: the dye dialog of the Dyeing command, the two colour composite
// dialogs (made at start-up, destroyed at exit) and the dye list editor.
#pragma once

namespace core {
struct AppContext;
}

void RegisterColourComposites(core::AppContext& context);
