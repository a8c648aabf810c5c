// Cells computed by user scripts: which script serves an object, a group or a statistic row in
// a column, and the per-object and per-group caches that keep repaints from running scripts.
#pragma once

#include <string>

class CLayer;
class Mobj;
struct CMobjGroup;
struct ListColumnRef;
struct ScriptObjectDefinition;
struct ScriptValue;

// The cache key of a column: a built-in or script-only id, or the user column's identifier.
std::string ScriptCacheKey(const ListColumnRef& column);

// Object and group scripts of a column, by the matching rules (null: none).
const ScriptObjectDefinition* FindObjectScript(const Mobj& object, const ListColumnRef& column, size_t from = 0,
                                               size_t* index = nullptr);
const ScriptObjectDefinition* FindGroupScript(const CMobjGroup& group, const ListColumnRef& column);
// A statistic row's script matches the row type and the column as a group script does.
bool RowScriptMatches(const ScriptObjectDefinition& script, const std::string& rowType, const ListColumnRef& column);

// Runs the script and stores its text and value under the column; false (nothing stored) while
// the object is incomplete, or the group is not listed or empty.
bool EvaluateLuaColumn(Mobj& object, const ScriptObjectDefinition& script, const ListColumnRef& column);
bool EvaluateGroupLuaColumn(CMobjGroup& group, const ScriptObjectDefinition& script, const ListColumnRef& column);

const ScriptValue* FindCachedValue(const Mobj& object, const ListColumnRef& column);
const ScriptValue* FindCachedValue(const CMobjGroup& group, const ListColumnRef& column);
bool GetCachedNumber(const Mobj& object, const ListColumnRef& column, double& out);
bool GetCachedNumber(const CMobjGroup& group, const ListColumnRef& column, double& out);

// The cell of a script column: false (cell unchanged) when no script serves it; "ids_na" when
// one does but cannot run.
bool FormatScriptCell(Mobj& object, const ListColumnRef& column, std::u16string& cell, bool useCache);
bool FormatScriptCell(CMobjGroup& group, const ListColumnRef& column, std::u16string& cell, bool useCache);
// The number of a script column for the statistics.
bool GetScriptNumber(Mobj& object, const ListColumnRef& column, double& out, bool useCache);
bool GetScriptNumber(CMobjGroup& group, const ListColumnRef& column, double& out, bool useCache);

// A user statistic row's cell: the script over every object of the layer but texts, scale bars
// and arrows; nothing stored. False when there is no such object.
bool EvaluateRowScript(const CLayer& layer, std::u16string& cell, const ScriptObjectDefinition& script);

// Label lines and property rows keep a script's value under the script's own identifier: the
// stored value, run first when there is none (complete objects only; null otherwise).
const ScriptValue* ScriptValueOf(Mobj& object, const ScriptObjectDefinition& script);
// The object's label keys that have no value yet get one.
void EvaluateLabelScripts(Mobj& object);
