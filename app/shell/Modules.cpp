#include "app/shell/Modules.h"

#include "app/core/ModuleRegistry.h"
#include "app/frame/CameraList.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameCommands.h"
#include "app/shell/AppCommands.h"

void RegisterModules(core::ModuleRegistry& registry) {
  // The main frame's commands before its active child, asked in this order: the camera list,
  // the image windows, the frame's commands that no child handles.
  RegisterCameraListCommands(registry);
  RegisterImageWindowsCommands(registry);
  RegisterMainFrameCommands(registry);
  // The frame's own, after the child; then the application's.
  RegisterMainFrameOwnCommands(registry);
  RegisterApplicationCommands(registry);
}
