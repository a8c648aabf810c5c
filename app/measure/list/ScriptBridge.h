// How measurement objects present themselves to user scripts and how one script runs: a fresh
// sandboxed state per run, `main(objects, info)` called once, its result handed back as a
// LuaResult.
#pragma once

#include "app/measure/objects/Formatting.h"

#include <string>
#include <string_view>

class Mobj;
struct lua_State;
struct ScriptObjectDefinition;
struct ListColumnRef;

// Pushes the object's table; false (nothing pushed) when the object cannot present itself.
bool PushToLua(lua_State* L, const Mobj& object);
// Runs `code` over `objects` (at least one; the info table takes the first one's set). A script
// that fails to load, or raises, gives Lua's message as a text result.
LuaResult RunLuaMeasureScript(const Mobj* const* objects, size_t count, std::string_view code);
// Runs of RunLuaMeasureScript since the process started (the caches' tests read it).
long LuaScriptRunCount();

// A built-in column (id up to 128, no user column) matches a definition without a column link
// whose columnId is that id; a user column matches the definition linked to it.
bool ColumnDefMatches(const ScriptObjectDefinition& script, const ListColumnRef& column);
// The linked column type's name, else the localised header of the built-in column.
std::u16string ScriptColumnCaption(const ScriptObjectDefinition& script);
