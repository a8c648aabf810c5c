/*
 * Gathers all descendants before sending anything, so a handler may create or delete widgets
 * without disturbing the walk; guarded pointers turn null for those deleted.
 */
#include "platform/ui/Descendants.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace ui {

namespace {

void CollectChildWindows(QWidget* parent, QList<QPointer<QWidget>>& out) {
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // A widget that is a window is skipped with everything under it.
    if (!w || w->isWindow()) continue;
    out.push_back(w);
    CollectChildWindows(w, out);
  }
}

}  // namespace

void SendToDescendants(QWidget* root, UINT msg, WPARAM w, LPARAM l) {
  if (!root) return;
  QList<QPointer<QWidget>> windows;
  CollectChildWindows(root, windows);
  for (const QPointer<QWidget>& c : windows)
    if (c) Send(c, msg, w, l);
}

}  // namespace ui
