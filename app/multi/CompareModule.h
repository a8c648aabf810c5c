// The compare module's registration: the compare window as the registry's compare service, the
// guard that keeps compared images from being edited, the view extension that drops a compare
// window's copy of an image that changed, and the window's commands while it is the active
// document window. The compare windows work on the context's document windows.
#pragma once

namespace core {
struct AppContext;
}

void RegisterCompare(core::AppContext& context);
