// The camera pane in the main frame: made inside dock 407 and linked to the live windows, the
// capture code and the main frame's messages 1152 and 1426.
#pragma once

class CMainFrame;
class CCameraPane;
class QDockWidget;
struct StartupContext;
namespace core {
class ModuleRegistry;
}

CCameraPane* InstallCameraPane(CMainFrame* frame, QDockWidget* dock, const StartupContext& ctx);
// The pane in the dock the main frame makes for it (PaneRow of cmd::kCameraPane), for the start-up
// list.
void RegisterCameraPane(core::ModuleRegistry& registry);
