// What every module gets from the application: the registry it registers with and asks for
// services, the profile, the edition, and the main window that messages go to. Owned by the
// application object (or a test); user-interface thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>

class Profile;

namespace core {

class DocumentWindows;
class MainWindow;
class ModuleRegistry;

struct AppContext {
  explicit AppContext(ModuleRegistry& registry) : registry(registry) {}
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  ModuleRegistry& registry;
  // The application's profile; null before start-up has read the identity (and in tests
  // without one).
  Profile* profile = nullptr;
  bool astronomy = false;
  // Where module messages to the main window go; null while there is none.
  QPointer<QObject> mainWindow;

  // Posts a private message to the main window (see platform/ui/Message.h); false when there
  // is no main window.
  bool PostToMainWindow(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) const;
  // The main window's interface; null while there is none.
  MainWindow* Window() const;
  // The main window's document windows (a service of the registry); null while there is no
  // main window.
  DocumentWindows* Documents() const;
};

}  // namespace core
