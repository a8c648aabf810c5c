// The receiver of the application's commands (those about all image windows rather than one),
// asked after the main frame. Modules register rows on it.
#pragma once

class CMainFrame;

namespace core {
class ModuleRegistry;
}

struct ApplicationCommands {
  CMainFrame* mainFrame = nullptr;  // where the application's dialogs and results go
  // Where a module's rows find their module's services.
  const core::ModuleRegistry* registry = nullptr;
};
