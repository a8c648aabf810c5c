// The application's main window as the parts under it see it: what they ask of it besides the
// messages they post to it. Implemented by the main frame and reached through the application
// context (AppContext::Window); user-interface thread only.
#pragma once

#include <QSize>

namespace core {

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // The size of the area the image windows open in; empty while there is none.
  virtual QSize DocumentAreaSize() const = 0;
};

}  // namespace core
