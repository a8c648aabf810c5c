// The multi-image module's registration: focus stacking of open images through the options
// wizard and the run dialog, on the focus-stacking service that lives as long as the module.
#pragma once

namespace core {
struct AppContext;
}

void RegisterMultiImage(core::AppContext& context);
