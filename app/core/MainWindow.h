// The application's main window as the parts under it see it: what they ask of it besides the
// messages they post to it. Implemented by the main frame and reached through the application
// context (AppContext::Window); user-interface thread only.
#pragma once

#include <QSize>
#include <QString>

#include <cstdint>

class QWidget;

namespace core {

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // The size of the area the image windows open in; empty while there is none.
  virtual QSize DocumentAreaSize() const = 0;
  // Shows a module's window among the document windows, maximised and active; false when there
  // is no document area.
  virtual bool AddDocumentWindow(QWidget* window) { return (void)window, false; }
  // Activates the document window that holds the widget.
  virtual void ActivateDocumentWindow(QWidget* window) { (void)window; }
  // The text of a status-bar pane of the current mode.
  virtual void SetStatusPaneText(uint32_t id, const QString& text) { (void)id, (void)text; }
};

}  // namespace core
