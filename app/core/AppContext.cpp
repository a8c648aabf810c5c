/*
 * Reaches the main window through a guarded pointer, so one that is gone gives false or null.
 */
#include "app/core/AppContext.h"

#include "app/core/DocumentWindows.h"
#include "app/core/MainWindow.h"
#include "app/core/ModuleRegistry.h"

#include "platform/ui/Message.h"

namespace core {

bool AppContext::PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) const {
  return mainWindow && ui::Post(mainWindow, message, wParam, lParam);
}

// Null as well when the object is not a MainWindow.
MainWindow* AppContext::Window() const { return dynamic_cast<MainWindow*>(mainWindow.data()); }

DocumentWindows* AppContext::Documents() const { return mainWindow ? registry.Service<DocumentWindows>() : nullptr; }

}  // namespace core
