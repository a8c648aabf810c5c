// Toolbars, panes and tabs with localised tips and menus: the command text map, the loader of
// localised toolbars and the tool-tip rule of program toolbars.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

class QMenu;
class QToolBar;

struct CommandTextKey {
  uint32_t id;  // 0 ends a table
  const char* key;
};

// First text registered for a command id, or nothing.
std::optional<QString> CommandText(uint32_t id);
// Registers a text unless the id has one already; an empty text registers nothing.
void RegisterCommandText(uint32_t id, const QString& text);
void ClearCommandTexts();  // test hook

// Registers the table's texts, marks a locked toolbar permanent, and fills the toolbar with
// the buttons of the toolbar resource. False when the resource is unknown.
bool LoadLocalizedToolBar(QToolBar* toolbar, int resourceId, bool locked, const CommandTextKey* table);
// Tool tip of a toolbar button: the command text map, else (on an unlocked toolbar) the
// button's own text without '&', without "...", cut at a tab; nothing for the default tip.
std::optional<QString> ToolBarTip(uint32_t id, bool locked, const QString& buttonText);
// Pane context menu: drops the tabbed-document entry (position 2) and, unless the language is
// English, relabels positions 0..3 from the localised pane texts.
void LocalizePaneContextMenu(QMenu* menu);
