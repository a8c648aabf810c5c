#include "app/core/AppContext.h"

#include "app/core/MainWindow.h"

#include "platform/ui/Message.h"

namespace core {

bool AppContext::PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) const {
  return mainWindow && ui::Post(mainWindow, message, wParam, lParam);
}

MainWindow* AppContext::Window() const { return dynamic_cast<MainWindow*>(mainWindow.data()); }

}  // namespace core
