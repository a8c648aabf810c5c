// Menu entries as a user reaches them: the popup of the bar opened as a click opens it (its
// entries' states are asked then), the submenus on the way opened too, the entry of a command
// found by its id and triggered.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>

#include <cstdint>

#include "tests/app/TestUtil.h"

// The popup of the bar with the text key, shown; null when the bar has none.
inline QMenu* ShowBarPopup(QMenuBar* bar, const char* key) {
  for (QAction* a : bar->actions())
    if (a->menu() && a->property("lokyraKey").toByteArray() == key) {
      a->menu()->hide();
      a->menu()->popup(QPoint(10, 10));
      PumpEvents();
      return a->menu();
    }
  return nullptr;
}

// The entry of `id` in the menu or in one of its submenus (each shown before it is searched);
// `path` receives the text keys of the submenus passed on the way. Null when none carries it.
inline QAction* ShowMenuEntry(QMenu* menu, uint32_t id, QStringList* path = nullptr) {
  if (!menu) return nullptr;
  for (QAction* a : menu->actions())
    if (!a->menu() && !a->isSeparator() && a->data().toUInt() == id) return a;
  for (QAction* a : menu->actions()) {
    QMenu* sub = a->menu();
    if (!sub) continue;
    sub->hide();
    sub->popup(QPoint(20, 20));
    PumpEvents();
    QStringList below;
    if (QAction* hit = ShowMenuEntry(sub, id, &below)) {
      if (path) *path = QStringList{QString::fromLatin1(a->property("lokyraKey").toByteArray())} + below;
      return hit;
    }
    sub->hide();
  }
  return nullptr;
}

// The entry of `id` wherever it is on the bar: each popup opened in turn and searched with its
// submenus; the popups on the way stay open. Null when none carries it.
inline QAction* ShowBarEntry(QMenuBar* bar, uint32_t id) {
  for (QAction* top : bar->actions()) {
    QMenu* menu = top->menu();
    if (!menu) continue;
    menu->hide();
    menu->popup(QPoint(10, 10));
    PumpEvents();
    if (QAction* hit = ShowMenuEntry(menu, id)) return hit;
    menu->hide();
  }
  return nullptr;
}

// Closes every open popup of the bar, as a click elsewhere does.
inline void HideBarPopups(QMenuBar* bar) {
  for (QMenu* m : bar->findChildren<QMenu*>()) m->hide();
  for (QAction* a : bar->actions())
    if (a->menu()) a->menu()->hide();
  PumpEvents();
}
