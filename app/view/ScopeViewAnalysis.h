// The image view's analysis commands: surface plot, profile, histogram, manual and automatic
// count and the split tool's state, and the profile window's refresh from the view.
#pragma once

#include <cstdint>

class CScopeView;
struct PackedDib;
namespace core {
class ModuleRegistry;
}

// The commands' rows, for the start-up list.
void RegisterViewAnalysisCommands(core::ModuleRegistry& registry);

// Runs the command; false when id is not one of them.
bool OnViewAnalysisCommand(CScopeView* view, uint32_t id);
// The command's state; false when id is not one of them.
bool UpdateViewAnalysisCommand(const CScopeView* view, uint32_t id, bool& enabled, bool& checked);
// Refreshes the profile window when the view has a profile object and the window shows it.
void RefreshProfileDialog(CScopeView* view);
// View activation: binds a visible profile window to the view and refreshes it.
void BindProfileDialogToView(CScopeView* view);
// The view is going away: the profile window lets go of it.
void ReleaseProfileDialogView(CScopeView* view);
