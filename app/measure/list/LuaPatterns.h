// The sandbox's own string.find, string.match, string.gmatch and string.gsub: Lua's pattern
// language, matched by a matcher that counts its steps and asks the state's limits as it goes,
// so that a pattern that backtracks for minutes ends with an error instead of freezing the
// program (the library's matcher runs in C, where no hook is heard).
#pragma once

struct lua_State;

namespace luabox {

// Spends `steps` of the state's work; raises the limit's error when the budget or the time is
// gone. Installed by the state; the matcher calls it every few thousand steps.
void SpendWork(lua_State* L, long steps);

// Replaces the four pattern functions of the string table on top of the stack.
void InstallPatternFunctions(lua_State* L);

}  // namespace luabox
