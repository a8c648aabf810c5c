// Activation of a module's document window (database, browser, strip, comparison): it follows
// the tab that holds the window, the way image windows follow theirs.
#pragma once

#include <QMdiSubWindow>
#include <QWidget>

#include <utility>

namespace core {

// Calls `announce(true)` when the document window that holds `window` becomes the current one
// (a click on its tab, Ctrl+Tab, the Window menu, a new window) and `announce(false)` when another
// takes its place. The activation of the whole main window is no such change: it reaches the
// windows behind the other tabs as well, for instance when a modal dialog closes. Call it once
// the window sits in its holder (its ParentChange); the connection ends with the window.
template <class Announce>
void FollowDocumentActivation(QWidget* window, Announce announce) {
  auto* holder = window ? qobject_cast<QMdiSubWindow*>(window->parentWidget()) : nullptr;
  if (!holder) return;
  QObject::connect(holder, &QMdiSubWindow::windowStateChanged, window,
                   [announce = std::move(announce)](Qt::WindowStates before, Qt::WindowStates now) {
                     if ((before ^ now) & Qt::WindowActive) announce(bool(now & Qt::WindowActive));
                   });
}

}  // namespace core
