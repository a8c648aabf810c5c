/*
 * Turns user scripts into cell texts and numbers. A lookup picks a definition from
 * scriptObjectList, an evaluation runs it over one object or a group's members, and the outcome
 * goes into that owner's scriptValueCache, where cell and statistics readers look first when
 * useCache is set. Without useCache the script runs again and its result replaces the stored one.
 * The one cache map holds two sorts of key: column keys for list cells, and script guids for
 * labels and property rows. Statistic rows run over a layer's objects and bypass the caches.
 */
#include "app/measure/list/ScriptCells.h"

#include "app/measure/layers/Layers.h"
#include "app/measure/list/ScriptBridge.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/ListLayout.h"
#include "platform/lokyra/Lokyra.h"

#include <algorithm>
#include <vector>

namespace {

// Keeps the shown text and the raw number side by side. The text takes the angle unit and decimals
// in force at this moment, the number stays unconverted: an angle result of 1.5708 under angle
// unit 1 with two decimals stores "90.00" and 1.5708.
ScriptValue ScriptCellValue(const ScriptObjectDefinition& script, const LuaResult& r) {
  ScriptValue v;
  FormatLuaResultWide(v.text, script, r);
  v.isNumber = r.kind == LuaResult::Kind::Number;
  v.number = v.isNumber ? r.number : 0;
  return v;
}

std::u16string ScriptCellNaText() { return LoText("ids_na").toStdU16String(); }

// Must keep in step with HasNoListRow's rule: these kinds take no part in a statistic row's
// script.
bool ScriptCellSkipsKind(int kind) { return kind == 7 || kind == 15 || kind == 18; }

}  // namespace

// The "#" sets ids apart from guids in the same map: column id 5 gives "#5".
std::string ScriptCacheKey(const ListColumnRef& column) {
  return column.IsUser() ? column.guid : "#" + std::to_string(column.id);
}

// The first match in list order at or after `from` wins. `index` is written only on a match, so a
// caller can resume behind it. The pointer leads into scriptObjectList and lasts no longer than
// that list's element.
const ScriptObjectDefinition* FindObjectScript(const Mobj& object, const ListColumnRef& column, size_t from,
                                               size_t* index) {
  if (!scriptObjectList) return nullptr;
  const auto& list = *scriptObjectList;
  for (size_t i = from; i < list.size(); ++i) {
    const ScriptObjectDefinition& s = list[i];
    // A definition whose measureType resolves to a known type is left to groups, even if its
    // drawType fits the object.
    if (FindMeasureType(s.measureType) || s.drawType != object.GetMeasureType()) continue;
    if (!ColumnDefMatches(s, column)) continue;
    if (index) *index = i;
    return &s;
  }
  return nullptr;
}

// The test for an empty measureType keeps object scripts from matching a group whose key is an
// empty string.
const ScriptObjectDefinition* FindGroupScript(const CMobjGroup& group, const ListColumnRef& column) {
  if (!scriptObjectList || !group.combinationKey) return nullptr;
  for (const ScriptObjectDefinition& s : *scriptObjectList)
    if (!s.measureType.empty() && s.measureType == *group.combinationKey && ColumnDefMatches(s, column)) return &s;
  return nullptr;
}

// A definition without a row type matches no row, not even when `rowType` is empty too.
bool RowScriptMatches(const ScriptObjectDefinition& script, const std::string& rowType, const ListColumnRef& column) {
  return !script.rowType.empty() && script.rowType == rowType && ColumnDefMatches(script, column);
}

// True means that a result was stored, not that it is a number: a script that raises still stores
// Lua's message as its text.
bool EvaluateLuaColumn(Mobj& object, const ScriptObjectDefinition& script, const ListColumnRef& column) {
  if (!object.complete) return false;
  const Mobj* list[1] = {&object};
  object.scriptValueCache[ScriptCacheKey(column)] = ScriptCellValue(script, RunLuaMeasureScript(list, 1, script.code));
  return true;
}

// Members are passed in the group's own order, so the first member is the one whose set fills the
// script's info table.
bool EvaluateGroupLuaColumn(CMobjGroup& group, const ScriptObjectDefinition& script, const ListColumnRef& column) {
  if (!group.showLabel || group.members.empty()) return false;
  std::vector<const Mobj*> list(group.members.begin(), group.members.end());
  group.scriptValueCache[ScriptCacheKey(column)] = ScriptCellValue(script, RunLuaMeasureScript(list.data(), list.size(), script.code));
  return true;
}

// The result points into the object's cache: a later evaluation of the same column overwrites what
// it shows.
const ScriptValue* FindCachedValue(const Mobj& object, const ListColumnRef& column) {
  // Most objects have no script values: no key to build for them.
  if (object.scriptValueCache.empty()) return nullptr;
  auto it = object.scriptValueCache.find(ScriptCacheKey(column));
  return it == object.scriptValueCache.end() ? nullptr : &it->second;
}

const ScriptValue* FindCachedValue(const CMobjGroup& group, const ListColumnRef& column) {
  if (group.scriptValueCache.empty()) return nullptr;
  auto it = group.scriptValueCache.find(ScriptCacheKey(column));
  return it == group.scriptValueCache.end() ? nullptr : &it->second;
}

// False covers both a missing entry and a text result, and leaves `out` as it was. Callers that
// must tell the two apart use FindCachedValue.
bool GetCachedNumber(const Mobj& object, const ListColumnRef& column, double& out) {
  const ScriptValue* v = FindCachedValue(object, column);
  if (!v || !v->isNumber) return false;
  out = v->number;
  return true;
}

bool GetCachedNumber(const CMobjGroup& group, const ListColumnRef& column, double& out) {
  const ScriptValue* v = FindCachedValue(group, column);
  if (!v || !v->isNumber) return false;
  out = v->number;
  return true;
}

// Only the first matching script is tried. The lookup after a successful evaluation cannot give
// null, because the value was just stored under the same key.
bool FormatScriptCell(Mobj& object, const ListColumnRef& column, std::u16string& cell, bool useCache) {
  if (useCache)
    if (const ScriptValue* v = FindCachedValue(object, column)) return cell = v->text, true;
  const ScriptObjectDefinition* script = FindObjectScript(object, column);
  if (!script) return false;
  if (EvaluateLuaColumn(object, *script, column)) cell = FindCachedValue(object, column)->text;
  else cell = ScriptCellNaText();
  return true;
}

bool FormatScriptCell(CMobjGroup& group, const ListColumnRef& column, std::u16string& cell, bool useCache) {
  if (useCache)
    if (const ScriptValue* v = FindCachedValue(group, column)) return cell = v->text, true;
  const ScriptObjectDefinition* script = FindGroupScript(group, column);
  if (!script) return false;
  if (EvaluateGroupLuaColumn(group, *script, column)) cell = FindCachedValue(group, column)->text;
  else cell = ScriptCellNaText();
  return true;
}

// A stored result answers whatever its type: a text result is no number until the object
// changes, and running its script again on every repaint would only say so again.
static bool AnswerFromCache(const ScriptValue* v, double& out) {
  if (v && v->isNumber) out = v->number;
  return v && v->isNumber;
}

// The first script that runs settles the answer, even when its result is text and the answer is
// false. The search moves on only when an evaluation is refused: with matches at 2 and 5 and an
// incomplete object, it tries 2, resumes at 3, tries 5, resumes at 6 and ends with false.
bool GetScriptNumber(Mobj& object, const ListColumnRef& column, double& out, bool useCache) {
  if (useCache)
    if (const ScriptValue* v = FindCachedValue(object, column)) return AnswerFromCache(v, out);
  size_t from = 0, index = 0;
  while (const ScriptObjectDefinition* script = FindObjectScript(object, column, from, &index)) {
    if (EvaluateLuaColumn(object, *script, column)) return GetCachedNumber(object, column, out);
    from = index + 1;
  }
  return false;
}

bool GetScriptNumber(CMobjGroup& group, const ListColumnRef& column, double& out, bool useCache) {
  if (useCache)
    if (const ScriptValue* v = FindCachedValue(group, column)) return AnswerFromCache(v, out);
  const ScriptObjectDefinition* script = FindGroupScript(group, column);
  return script && EvaluateGroupLuaColumn(group, *script, column) && GetCachedNumber(group, column, out);
}

// Unlike the object cells, this also hands incomplete objects to the script. The fixed buffer
// holds the text to 127 units and a terminator.
bool EvaluateRowScript(const CLayer& layer, std::u16string& cell, const ScriptObjectDefinition& script) {
  std::vector<const Mobj*> list;
  for (const auto& o : layer.Objects())
    if (!ScriptCellSkipsKind(o->GetShapeKind())) list.push_back(o.get());
  if (list.empty()) return false;
  char16_t buffer[128];
  FormatLuaResult(buffer, script, RunLuaMeasureScript(list.data(), list.size(), script.code));
  cell = buffer;
  return true;
}

// The cache is asked before `complete`, so an incomplete object still answers with a value stored
// earlier.
const ScriptValue* ScriptValueOf(Mobj& object, const ScriptObjectDefinition& script) {
  auto it = object.scriptValueCache.find(script.guid);
  if (it != object.scriptValueCache.end()) return &it->second;
  if (!object.complete) return nullptr;
  const Mobj* list[1] = {&object};
  return &(object.scriptValueCache[script.guid] = ScriptCellValue(script, RunLuaMeasureScript(list, 1, script.code)));
}

// Works through its side effect: ScriptValueOf fills the cache and its result is dropped. Keys
// that already have a value run nothing.
void EvaluateLabelScripts(Mobj& object) {
  if (!object.complete || !scriptObjectList || object.scriptLabelKeys.empty()) return;
  for (const ScriptObjectDefinition& s : *scriptObjectList)
    if (s.drawType == object.GetMeasureType() &&
        std::find(object.scriptLabelKeys.begin(), object.scriptLabelKeys.end(), s.guid) != object.scriptLabelKeys.end())
      ScriptValueOf(object, s);
}
