// Menus and toolbars as data: command ids with the text keys of their labels.
#pragma once

#include <cstdint>

class QMenu;
class QMenuBar;
class QWidget;

struct MenuItem {
  uint32_t id;           // 0: separator or popup; ~0u ends a list
  const char* key;       // text key (null for a separator)
  const MenuItem* sub;   // items of a popup
};

struct ToolBarButton {
  uint32_t id;      // 0: separator; ~0u ends the list
  const char* key;  // text key of the label
};

struct ToolBarResource {
  int id;
  const ToolBarButton* buttons;
};

const MenuItem* FindMenuResource(int id);
const ToolBarResource* FindToolBarResource(int id);

// Fills a menu bar with the popups of a menu resource; false when it is unknown.
bool LoadMenuBar(QMenuBar* bar, int resourceId);
// A new menu with the first popup of a menu resource (null when unknown).
QMenu* LoadPopupMenu(int resourceId, QWidget* parent);
// Appends the items of a list to a menu (actions carry the command id as data and their key
// as property "lokyraKey").
void AppendMenuItems(QMenu* menu, const MenuItem* items);
