/*
 * Shows the properties of the selection (one object, a whole group or a pair) in four collapsible
 * groups and writes edits back. The selection is read into rows, split by kind into rows_, and
 * each property carries its list and position in its data word, so an edit finds its row again.
 * rows_ must therefore mirror the shown properties: value updates compare with the old rows before
 * these are replaced, while rebuilds read the rows already stored. Refresh follows the selection;
 * the narrower refreshes re-read values and leave the editors in place where the layout is
 * unchanged. At most one of object_, group_ and the pair is set, and group_ is a copy matched to
 * the layer's group by its members.
 */
#include "app/view/PropertyList.h"

#include <QItemSelectionModel>

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/imaging/SegmentExport.h"
#include "app/measure/list/ScriptCells.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/Relations.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "app/measure/shapes/TextObject.h"
#include "app/measure/ui/LayerDialogs.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// The kind decides three things that must agree for a row: the property built for it, how it is
// updated in place and how an edit is read back.
enum class GridRowKind { Numeric, Colour, LineStyle, Arrow, Font, Choice, Text, Label, Bool, LabelPos };

// Ids not listed count as Bool, including ids beyond the key table, so callers that create or
// update properties check the range themselves. The ids are those of appearance rows: 15 and 16
// mean something else in the geometry list.
GridRowKind KindOfGridRow(int id) {
  switch (id) {
    case 0: case 1: case 13: case 18: case 27: return GridRowKind::Numeric;
    case 2: case 5: case 9: case 14: case 20: case 38: return GridRowKind::Colour;
    case 3: case 15: return GridRowKind::LineStyle;
    case 6: case 7: case 24: case 25: return GridRowKind::Arrow;
    case 8: return GridRowKind::Font;
    case 10: case 22: case 26: case 32: return GridRowKind::Choice;
    case 16: case 19: case 23: return GridRowKind::Text;
    case 17: return GridRowKind::Label;
    case 28: return GridRowKind::LabelPos;
    default: return GridRowKind::Bool;
  }
}

// Highest appearance row id. It sizes both the key table and the caption cache, so a new id needs
// a key in the table as well.
constexpr int kGridMaxRowId = 39;

// Indexed by row id, so the order is fixed. Some ids share a key, such as 6, 7, 24 and 25;
// GetPropertyRowName tells 6 and 7 apart with a digit.
const char* const kGridRowKeys[kGridMaxRowId + 1] = {
    "ids_lsize",     "ids_linewidth",  "ids_linecolor",   "ids_linestyle", "ids_fill",       "ids_fillcolor",
    "ids_arrow",     "ids_arrow",      "ids_font",        "ids_textcolor", "ids_textalign",  "ids_lframe",
    "ids_mline",     "ids_mlinewidth", "ids_mlinecolor",  "ids_mlinestyle", "ids_edittext",  "ids_labeltype",
    "ids_fontsize",  "ids_sheet5",     "ids_lbkclr",      "ids_ltrans",    "ids_fontweight", "ids_name",
    "ids_arrow",     "ids_arrow",      "ids_rotate",      "ids_linewidth", "ids_labelpos",   "ids_circled",
    "ids_circlec",   "ids_showcp",     "ids_hsty",        "ids_showmp",    "ids_acum",       "ids_amarker",
    "ids_markercross", "ids_showsublabel", "ids_llcolor", "ids_mf"};

// The order is part of the stored value: a row holds the option's index, not its text. For id 26
// the value 1 means 90 degrees and 3 means 270.
QStringList GridChoiceOptions(int id) {
  switch (id) {
    case 10: return {LoText("ids_textleft"), LoText("ids_toolbarcenter"), LoText("ids_textright")};
    case 22: return {LoText("ids_fontweightnormal"), LoText("ids_fontweightbold"), LoText("ids_fontweightheavy")};
    case 26: {
      const QString deg = LoText("ids_anglesym1");
      return {"0" + deg, "90" + deg, "180" + deg, "270" + deg};
    }
    // Three states, so this is a choice and not a check box: 0 no, 1 yes, 2 half.
    case 32: return {LoText("ids_no"), LoText("ids_yes"), LoText("ids_half")};
    case 28: return {LoText("ids_default"), LoText("ids_sheet7")};
    default: return {};
  }
}

// The bounds a choice is clamped to: the row's range, else the options.
std::pair<int, int> GridChoiceBounds(const PropertyRow& row, int options) {
  // Without a range four options give 0..3. With no options the upper bound is held at 0 rather
  // than -1, because std::clamp needs lo <= hi.
  if (row.ranged) return {int(row.minimum), int(row.maximum)};
  return {0, std::max(0, options - 1)};
}

// A script definition yields a property when it names a column, either by its column key or by a
// non-zero built-in id.
bool GridScriptHasColumn(const ScriptObjectDefinition& s) { return !s.column.empty() || s.columnId != 0; }

// A known column type gives its own name. The built-in header is tried when the definition has no
// column key, and an empty text is the result when neither is found.
QString GridScriptCaption(const ScriptObjectDefinition& s) {
  if (const ColumnTypeDefinition* c = FindColumnType(s.column)) return QString::fromStdU16String(c->name);
  if (s.column.empty())
    if (const char* key = ListHeaderKey(s.columnId)) return LoText(key);
  return {};
}

// A non-empty name in labelItemNames wins over the language text. That table is consulted for
// items 0..23, so the bounds test must come before the access.
QString GridLabelItemText(int item) {
  if (item >= 0 && item < 24 && !labelItemNames[item].isEmpty()) return labelItemNames[item];
  const char* key = LabelItemKey(item);
  return key ? LoText(key) : QString();
}

bool GridKeyListHas(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// -1 when the layouts differ, 0 when a value does, 1 when nothing does.
int CompareAppearanceRows(const std::vector<PropertyRow>& a, const std::vector<PropertyRow>& b) {
  // The ids are compared over the whole list before any value, so a layout difference gives -1
  // even when an earlier row also differs in value.
  if (a.size() != b.size()) return -1;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id) return -1;
  for (size_t i = 0; i < a.size(); ++i) {
    const PropertyRow &x = a[i], &y = b[i];
    switch (KindOfGridRow(x.id)) {
      case GridRowKind::Text:
      case GridRowKind::Label:
      // These rows are reported as changed without a look at their contents. A list holding one of
      // them thus yields 0 at best, never 1, and gets updated at each comparison.
      case GridRowKind::LabelPos: return 0;
      case GridRowKind::Bool:
        // Any non-zero value counts as ticked, so 1 and 2 are equal here.
        if ((x.value != 0) != (y.value != 0)) return 0;
        break;
      case GridRowKind::Colour:
        // The default matters too, since it is the automatic colour offered by the property.
        if (x.value != y.value || x.defaultValue != y.defaultValue) return 0;
        break;
      case GridRowKind::Font:
        // Compares the raw bytes of the record, so a difference in unused bytes after the end of
        // the face name also counts as a change.
        if (std::memcmp(&x.font, &y.font, sizeof x.font) != 0) return 0;
        break;
      default:
        if (x.value != y.value || x.minimum != y.minimum || x.maximum != y.maximum) return 0;
    }
  }
  return 1;
}

// Equal ids in equal order are enough. Captions and texts may differ, as UpdateGeometry sets both
// in place.
bool SameGeometryLayout(const std::vector<PropertyRow>& a, const std::vector<PropertyRow>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id) return false;
  return true;
}

// The caption belongs to the layout because it is built into the names of the X and Y properties.
// The number of points does not, apart from empty or not: an empty list has no properties, while
// any other length fits the same three.
bool SameCoordinateLayout(const std::vector<PropertyRow>& a, const std::vector<PropertyRow>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].isPointList != b[i].isPointList || a[i].points.empty() != b[i].points.empty() ||
        a[i].caption != b[i].caption)
      return false;
  return true;
}

// Same result codes as CompareAppearanceRows: -1 for another count, 0 for other texts, 1 for no
// difference.
int CompareIntensityTexts(const std::vector<QString>& a, const std::vector<QString>& b) {
  if (a.size() != b.size()) return -1;
  return a == b ? 1 : 0;
}

// In the geometry list id 15 stands for segment lengths and id 16 for angles. Without an object
// there is nothing to list or export, and the row is shown as plain text.
bool IsGridSegmentRow(const PropertyRow& r) { return (r.id == 15 || r.id == 16) && r.object; }

SegmentListExporter& DefaultSegmentExporter() {
  // Made on first use and shared by every property list that has no exporter of its own.
  static SegmentListExporter exporter;
  return exporter;
}

}  // namespace

// ---- free functions ------------------------------------------------------------------------------

GridRows SplitPropertyRows(const CPropertyRows& rows) {
  // The order within each kind is kept, and the position in the result becomes the index in the
  // property's data word. Intensity is not a row kind, so it stays empty here and callers fill it.
  GridRows out;
  for (const PropertyRow& r : rows.rows) {
    switch (r.kind) {
      case PropertyRow::Kind::Setting: out.appearance.push_back(r); break;
      case PropertyRow::Kind::KeyPoint: out.coordinates.push_back(r); break;
      case PropertyRow::Kind::Value: out.geometry.push_back(r); break;
    }
  }
  return out;
}

// Returns an empty text for an id outside the table. The captions are kept in a cache that is made
// again as soon as the language's own name differs from the remembered one.
QString GetPropertyRowName(int id) {
  if (id < 0 || id > kGridMaxRowId) return {};
  static QString names[kGridMaxRowId + 1];
  static QString language;
  // Needed besides the language: if the language name were empty, it would equal the initial empty
  // text and the captions would not be made on the first call.
  static bool made = false;
  // Captions are made once per language.
  if (!made || language != LoText("@name")) {
    made = true;
    language = LoText("@name");
    for (int i = 0; i <= kGridMaxRowId; ++i) {
      const QString base = LoText(kGridRowKeys[i]);
      if (i == 6) names[i] = base + "1";
      else if (i == 7) names[i] = base + "2";
      else if (i == 18 || i == 27) names[i] = base + "(%)";
      else names[i] = base;
    }
  }
  return names[id];
}

// The order must match the caption keys in BuildIntensity, because texts and captions are paired
// by position.
std::vector<QString> FormatIntensityStatistics(const IntensityStats& s) {
  return {QString::number(s.count), FormatDecimal(s.mean), QString::number(s.minimum), QString::number(s.maximum),
          FormatDecimal(s.deviation), FormatDecimal(s.sampleDeviation)};
}

// Null for no set, an empty selection or more than one object.
Mobj* GetSingleSelectedObject(const CLayerSet* set) {
  return set && set->ViewState().selection.size() == 1 ? set->ViewState().selection.front() : nullptr;
}

// The order of selection is kept. Refresh compares both places, so the same two objects in the
// other order count as a new pair.
std::pair<Mobj*, Mobj*> GetSelectedPair(const CLayerSet* set) {
  if (!set || set->ViewState().selection.size() != 2) return {nullptr, nullptr};
  return {set->ViewState().selection[0], set->ViewState().selection[1]};
}

// A group counts as selected when the selection is exactly its members: it has a combination key,
// the counts agree and every member is selected. One member too few or one extra object gives
// null. The result is the layer's own group, so callers that keep it take a copy.
const CMobjGroup* GetSelectedGroup(const CLayerSet* set) {
  if (!set || set->ViewState().selection.empty()) return nullptr;
  const auto& selection = set->ViewState().selection;
  Mobj* first = selection.front();
  if (!first->owner) return nullptr;
  const CMobjGroup* group = first->owner->FindGroupOf(first);
  if (!group || !group->combinationKey || group->members.size() != selection.size()) return nullptr;
  for (Mobj* m : group->members)
    if (!set->ViewState().IsSelected(m)) return nullptr;
  return group;
}

// Leaves out untouched when it returns false.
bool SnapshotSelectedGroup(const CLayerSet* set, CMobjGroup& out) {
  const CMobjGroup* g = GetSelectedGroup(set);
  if (g) out = *g;
  return g != nullptr;
}

// In the mask bit 1 asks for the appearance rows and bit 4 for the script values, so 5 asks for
// both. A group that shows no label or has no members gives no rows and false. The group is not
// const because evaluating a column leaves its result in the group's cache.
bool FillGroupPropertyRows(CPropertyRows& rows, uint32_t mask, CMobjGroup& group, bool useCache) {
  if (!group.showLabel || group.members.empty()) return false;
  const std::string typeKey = group.combinationKey ? *group.combinationKey : std::string();
  if (mask & 1) {
    rows.AddText(kRowName, MakeTextPreview(QString::fromStdU16String(group.name), false));
    PropertyRow label;
    label.id = kRowLabelItems;
    label.isLabelItems = true;
    label.typeKey = typeKey;
    label.keys = group.labelKeys;
    rows.rows.push_back(std::move(label));
    rows.AddValueWithDefault(kRowLabelColour, group.labelColor, measureDefaults.Label_Color);
    // Row 37 is the check box for the labels of the members.
    rows.AddValue(37, group.showMemberLabels);
  }
  if ((mask & 4) && scriptObjectList) {
    for (const ScriptObjectDefinition& s : *scriptObjectList) {
      // For groups a script belongs to the combination whose key equals its measure type;
      // definitions without a column are left out.
      if (s.measureType != typeKey || !GridScriptHasColumn(s)) continue;
      ListColumnRef ref;
      ref.id = s.columnId;
      ref.guid = s.column;
      const ScriptValue* v = useCache ? FindCachedValue(group, ref) : nullptr;
      // Evaluation stores its result in the cache, so the value is looked up again afterwards.
      // With useCache false the first lookup is skipped and the column is evaluated anew. A failed
      // evaluation gives no row at all, which shortens the list and so changes the layout.
      if (!v && EvaluateGroupLuaColumn(group, s, ref)) v = FindCachedValue(group, ref);
      if (v) rows.AddNamedText(GridScriptCaption(s), QString::fromStdU16String(v->text), kValueScript);
    }
  }
  return true;
}

// Writes one row into the layer's group and into the caller's copy together, so the copy keeps
// matching. The live group is found by an equal member list; false means no such group or no
// change. The members must not be empty, since the first one is used to report the change.
bool ApplyGroupProperty(CLayer& layer, CMobjGroup& copy, const PropertyRow& row) {
  CMobjGroup* group = nullptr;
  for (CMobjGroup& g : layer.Groups())
    if (g.members == copy.members) group = &g;
  if (!group) return false;
  bool changed = false;
  if (row.id == kRowLabelItems && row.keys != group->labelKeys) {
    group->labelKeys = row.keys;
    copy.labelKeys = group->labelKeys;
    changed = true;
  } else if (row.id == 37 && (row.value != 0) != (group->showMemberLabels != 0)) {
    // Stored as 0 or 1 whatever the row holds, which is why the comparison above looks at the
    // truth value.
    group->showMemberLabels = copy.showMemberLabels = row.value != 0 ? 1 : 0;
    changed = true;
  } else if (row.id == kRowLabelColour && COLORREF(row.value) != group->labelColor) {
    group->labelColor = copy.labelColor = COLORREF(row.value);
    changed = true;
  }
  if (!changed) return false;
  // One member stands in for the group here: the layer is told through it, and listeners are then
  // notified with the set and no object.
  layer.OnObjectChanged(group->members.front());
  NotifyMeasureChanged(kChangeProperty, layer.Set(), nullptr);
  return true;
}

// ---- the grid ------------------------------------------------------------------------------------

CPropertyList::CPropertyList(QWidget* parent) : CPropertyGrid(parent) {
  setObjectName("1");
  // The order is fixed, as the code addresses the groups by index: 0 appearance, 1 geometry, 2
  // intensity, 3 coordinates.
  for (const char* key : {"ids_appearance", "ids_geometry", "ids_intensity", "ids_coordinates"})
    AddProperty(std::make_unique<CGridProperty>(LoText(key)));
}

CPropertyList::~CPropertyList() = default;

// Prefers the set that owns what is shown over the current one, so coordinates are limited by the
// right image. A shown pair is not asked and gets the current set.
CLayerSet* CPropertyList::ShownSet() const {
  if (object_ && object_->owner) return object_->owner->Set();
  if (!group_.members.empty() && group_.members.front()->owner) return group_.members.front()->owner->Set();
  return CurrentLayerSet();
}

// With rows true the row lists go as well. Properties find their rows by index, so this is the
// form used when something else is about to be shown.
void CPropertyList::ClearGroups(bool rows) {
  for (int g = 0; g < 4; ++g) Group(g)->RemoveAllSubItems();
  if (rows) rows_.Clear();
}

// Resets what is shown but touches neither the grid nor rows_. Callers that need those emptied
// call ClearGroups first.
void CPropertyList::Forget() {
  object_ = pairA_ = pairB_ = nullptr;
  group_ = CMobjGroup();
}

// Compares the selection with what is shown and rebuilds on a difference. The order of precedence
// is single object, whole group, pair; a group of two is thus shown as a group and not as a pair.
// An unchanged selection keeps its properties and editors, and their values are not read again
// here.
void CPropertyList::Refresh() {
  {
    // The selected sub-property goes without telling anyone.
    QSignalBlocker block(selectionModel());
    setCurrentItem(nullptr);
  }
  CLayerSet* set = CurrentLayerSet();
  Mobj* single = GetSingleSelectedObject(set);
  const CMobjGroup* group = single ? nullptr : GetSelectedGroup(set);
  const std::pair<Mobj*, Mobj*> pair = single || group ? std::pair<Mobj*, Mobj*>() : GetSelectedPair(set);
  auto showOther = [&] {
    if (group) ShowGroup(*group);
    else if (pair.first) ShowPair(pair.first, pair.second);
    else Forget();
  };
  if (object_) {
    // Same object: nothing to do. Otherwise the old properties must go first, because the build
    // methods append to the groups.
    if (single != object_) {
      ClearGroups(true);
      if (single) ShowObject(single);
      else showOther();
    }
  } else if (GroupShown()) {
    if (single) {
      ClearGroups(true);
      ShowObject(single);
    } else if (group) {
      // Key and members identify the group. A changed name, colour or label choice is not noticed
      // here.
      if (group->combinationKey != group_.combinationKey || group->members != group_.members) {
        ClearGroups(true);
        ShowGroup(*group);
      }
    } else {
      ClearGroups(true);
      if (pair.first) ShowPair(pair.first, pair.second);
      else Forget();
    }
  } else if (pairA_) {
    if (single) {
      ClearGroups(true);
      ShowObject(single);
    } else if (group) {
      ClearGroups(true);
      ShowGroup(*group);
    } else if (pair.first && (pair.first != pairA_ || pair.second != pairB_)) {
      // Either place differing means a new pair, as the relation is computed for the two objects
      // in this order.
      ClearGroups(true);
      ShowPair(pair.first, pair.second);
    } else if (!pair.first) {
      ClearGroups(true);
      Forget();
    }
  } else {
    ClearGroups(true);
    if (single) ShowObject(single);
    else showOther();
  }
  AdjustLayout();
}

// The mask bits are 1 appearance, 2 coordinates and 4 geometry, so 7 reads them all. The groups
// must be empty on entry. An object that gives no rows is still remembered as shown, so Refresh
// leaves it alone while it stays selected.
void CPropertyList::ShowObject(Mobj* object) {
  Forget();
  object_ = object;
  CPropertyRows rows(7);
  if (!object->FillPropertyRows(rows, 7)) return;
  rows_ = SplitPropertyRows(rows);
  // The statistics are added after the split, which returns them empty. Without valid ones the
  // intensity group stays empty.
  if (IntensityStats s; object->GetMeanIntensity(s) && s.count >= 0) rows_.intensity = FormatIntensityStatistics(s);
  BuildAppearance();
  BuildGeometry();
  BuildIntensity();
  BuildCoordinates();
  AdjustLayout();
}

// The argument must not be group_ itself, since Forget empties that before the copy is made. Mask
// 5 covers appearance and geometry; groups have no coordinate or intensity properties.
void CPropertyList::ShowGroup(const CMobjGroup& group) {
  Forget();
  group_ = group;
  CPropertyRows rows(5);
  // Works on the copy, so the script values evaluated here land in the copy's cache.
  FillGroupPropertyRows(rows, 5, group_, false);
  rows_ = SplitPropertyRows(rows);
  BuildAppearance();
  BuildGeometry();
  AdjustLayout();
}

// A pair has geometry alone. When no relation can be computed the groups stay empty, yet the pair
// is remembered and counts as shown.
void CPropertyList::ShowPair(Mobj* a, Mobj* b) {
  Forget();
  pairA_ = a;
  pairB_ = b;
  CPropertyRows rows(4);
  if (ComputeObjectRelation(rows, *a, *b)) {
    rows_ = SplitPropertyRows(rows);
    BuildGeometry();
  }
  AdjustLayout();
}

// ---- building ----------------------------------------------------------------------------------------

void CPropertyList::FillLabelOptions(CGridLabelProperty& p, const PropertyRow& row) const {
  if (!row.typeKey.empty()) {
    p.AddOption(LoText("ids_name"));
    p.AddItem(GridKeyListHas(row.keys, "name"), "name");
    if (scriptObjectList)
      for (const ScriptObjectDefinition& s : *scriptObjectList)
        if (s.measureType == row.typeKey && GridScriptHasColumn(s) && p.AddOption(GridScriptCaption(s)))
          p.AddItem(GridKeyListHas(row.keys, s.guid), s.guid);
    return;
  }
  // The mask bit is the item's number, not its place in the list. For the items 0, 3 and 7 a mask
  // of 8 ticks the second option. Items from 64 up have no bit, and the test keeps the shift
  // within the mask's width.
  for (int item : GetLabelItemSet(row.shapeKind))
    if (p.AddOption(GridLabelItemText(item))) p.AddItem(item < 64 && (row.mask >> item) & 1);
  // For objects the scripts are those without a measure type whose draw type matches the row.
  if (scriptObjectList)
    for (const ScriptObjectDefinition& s : *scriptObjectList)
      if (s.measureType.empty() && int(s.drawType) == row.measureType && GridScriptHasColumn(s) &&
          p.AddOption(GridScriptCaption(s)))
        p.AddItem(GridKeyListHas(row.keys, s.guid), s.guid);
}

// Positions carry the meaning: up to ten values, then "..." if there are more, then three export
// actions. With 14 lengths the values take 0..9, "..." takes 10 and the actions 11..13; with 4
// lengths the actions are 4..6. WriteSegmentChoice relies on this layout.
void CPropertyList::FillSegmentCombo(CGridSegmentProperty& p, const PropertyRow& row) const {
  const bool lengths = row.id == 15;
  const QStringList values = SegmentListValues(*row.object, lengths ? SegmentList::kLengths : SegmentList::kAngles);
  const int count = int(values.size());
  // Duplicate lengths still take their place: the list is addressed by position.
  auto add = [&p](const QString& text) {
    // AddOption refuses a repeated text, which would shift all later positions. Zero-width spaces
    // make it differ without showing: a length repeated at position 2 gets two of them, one at
    // position 5 gets five, so the repeats differ from each other too.
    if (!p.AddOption(text)) p.AddOption(text + QString(QChar(0x200B)).repeated(p.GetOptionCount()));
  };
  for (int i = 0; i < std::min(count, 10); ++i) add(values[i].left(127));
  if (count > 10) add(QStringLiteral("..."));
  for (const char* key : {"ids_expseglen0", "ids_expseglen1", "ids_expseglen2"}) add(LoText(key));
}

// Makes one property per row. The data word holds the row's position, so a skipped row leaves a
// gap and the others still lead to their own rows.
void CPropertyList::BuildAppearance() {
  CGridProperty* group = Group(0);
  for (size_t j = 0; j < rows_.appearance.size(); ++j) {
    const PropertyRow& row = rows_.appearance[j];
    if (row.id < 0 || row.id > kGridMaxRowId) continue;
    const uint32_t data = MakePropertyData(kListAppearance, uint32_t(j));
    const QString name = GetPropertyRowName(row.id);
    std::unique_ptr<CGridProperty> p;
    switch (KindOfGridRow(row.id)) {
      case GridRowKind::Numeric:
        p = std::make_unique<CGridProperty>(name, int(row.value), data);
        // Rows without a range get a plain number, with no spin control and no limits.
        if (row.ranged) p->EnableSpinControl(int(row.minimum), int(row.maximum));
        break;
      case GridRowKind::Colour:
        // A row without a default offers its own present value as the automatic colour.
        p = std::make_unique<CGridColorProperty>(name, COLORREF(row.value),
                                                 COLORREF(row.hasDefault ? row.defaultValue : row.value), data);
        break;
      case GridRowKind::LineStyle: p = std::make_unique<CGridLineStyleProperty>(name, int(row.value), data); break;
      case GridRowKind::Arrow: {
        // Mode 1 draws a value one style higher, so value 0 of row 24 appears as style 1. Row 25
        // has three styles, the other arrow rows six.
        const int mode = row.id == 24 ? 1 : row.id == 25 ? 2 : 0;
        p = std::make_unique<CGridArrowProperty>(mode, name, int(row.value), data);
        break;
      }
      case GridRowKind::Font:
        // Without a font record there is nothing to edit, so the row gets no property.
        if (!row.isFont) continue;
        p = std::make_unique<CGridFontProperty>(name, row.font, data);
        break;
      case GridRowKind::Choice:
      case GridRowKind::LabelPos: {
        auto combo = std::make_unique<CGridComboProperty>(name, data);
        const QStringList options = GridChoiceOptions(row.id);
        for (const QString& o : options) combo->AddOption(o);
        if (row.id == kRowLabelPos) {
          // The low byte is the option's index, so 0x101 selects option 1. An index without an
          // option is refused and leaves the list without a new choice.
          combo->SetValue(int(row.value & 0xFF));
        } else {
          const auto [lo, hi] = GridChoiceBounds(row, int(options.size()));
          // Limited before it is used as an index: on an unranged row with four options a value of
          // 7 selects option 3 instead of being refused.
          combo->SetValue(int(std::clamp<int64_t>(row.value, lo, hi)));
        }
        p = std::move(combo);
        break;
      }
      case GridRowKind::Text:
        // The message tells OnEditDialog which dialog to open: the name has its own, the other
        // texts share one.
        p = std::make_unique<CGridEditDlgProperty>(row.id == kRowName ? kEditNameMessage : kEditDlgMessage, row.id, name,
                                                   row.text, data);
        break;
      case GridRowKind::Label: {
        auto label = std::make_unique<CGridLabelProperty>(name, data);
        FillLabelOptions(*label, row);
        // Must follow the filling, as it takes over the options and records present at that
        // moment.
        label->Reload();
        p = std::move(label);
        break;
      }
      case GridRowKind::Bool: p = std::make_unique<CGridProperty>(name, row.value != 0, data); break;
    }
    group->AddSubItem(std::move(p));
  }
  if (group->GetSubItemsCount() > 0) group->Expand(true);
}

// Segment rows become lists with export actions; every other row is a read-only text, since
// measured values are not typed in.
void CPropertyList::BuildGeometry() {
  CGridProperty* group = Group(1);
  for (size_t j = 0; j < rows_.geometry.size(); ++j) {
    const PropertyRow& row = rows_.geometry[j];
    const uint32_t data = MakePropertyData(kListGeometry, uint32_t(j));
    if (IsGridSegmentRow(row)) {
      auto seg = std::make_unique<CGridSegmentProperty>(row.caption, data);
      FillSegmentCombo(*seg, row);
      seg->Reload();
      group->AddSubItem(std::move(seg));
    } else {
      auto text = std::make_unique<CGridProperty>(row.caption, row.text, data);
      text->AllowEdit(false);
      group->AddSubItem(std::move(text));
    }
  }
  if (group->GetSubItemsCount() > 0) group->Expand(true);
}

// These properties use the geometry list number with indexes of their own. Updates reach them by
// position within their group, and OnPropertyChanged keeps them apart by their kind.
void CPropertyList::BuildIntensity() {
  static const char* const keys[6] = {"ids_count", "ids_mean", "ids_min", "ids_max", "ids_starddev", "ids_samstarddev"};
  CGridProperty* group = Group(2);
  for (size_t i = 0; i < rows_.intensity.size() && i < 6; ++i) {
    auto p = std::make_unique<CGridProperty>(LoText(keys[i]), rows_.intensity[i], MakePropertyData(kListGeometry, uint32_t(i)));
    p->AllowEdit(false);
    group->AddSubItem(std::move(p));
  }
  if (group->GetSubItemsCount() > 0) group->Expand(true);
}

// The properties of one row share a data word and differ by tag. A single point gets X and Y; a
// point list gets a number field and the X and Y of the point it names. An empty point list gets
// nothing.
void CPropertyList::BuildCoordinates() {
  CGridProperty* group = Group(3);
  for (size_t j = 0; j < rows_.coordinates.size(); ++j) {
    const PropertyRow& row = rows_.coordinates[j];
    const uint32_t data = MakePropertyData(kListCoordinates, uint32_t(j));
    // A caption "P" gives the names "P.X" and "P.Y".
    const QString prefix = row.caption.isEmpty() ? QString() : row.caption + ".";
    if (!row.isPointList) {
      group->AddSubItem(std::make_unique<CGridProperty>(prefix + "X", row.point.x(), data, kTagX));
      group->AddSubItem(std::make_unique<CGridProperty>(prefix + "Y", row.point.y(), data, kTagY));
    } else if (!row.points.empty()) {
      // Point numbers shown to the user start at 1, so the first point in the array is number 1.
      group->AddSubItem(std::make_unique<CGridProperty>(LoText("ids_lnum"), 1, data, kTagN));
      group->AddSubItem(std::make_unique<CGridProperty>("X", row.points[0].x(), data, kTagX));
      group->AddSubItem(std::make_unique<CGridProperty>("Y", row.points[0].y(), data, kTagY));
    }
  }
  if (group->GetSubItemsCount() > 0) group->Expand(true);
}

// ---- refreshing --------------------------------------------------------------------------------------

void CPropertyList::UpdateAppearance(const std::vector<PropertyRow>& rows) {
  CGridProperty* group = Group(0);
  for (size_t j = 0; j < rows.size(); ++j) {
    const PropertyRow& row = rows[j];
    CGridProperty* p = group->FindSubItemByData(MakePropertyData(kListAppearance, uint32_t(j)));
    if (!p || row.id < 0 || row.id > kGridMaxRowId) continue;
    switch (KindOfGridRow(row.id)) {
      case GridRowKind::Numeric:
      case GridRowKind::LineStyle:
      case GridRowKind::Arrow: p->SetValue(int(row.value)); break;
      case GridRowKind::Colour:
        if (auto* c = dynamic_cast<CGridColorProperty*>(p)) c->SetColor(COLORREF(row.value));
        break;
      case GridRowKind::Font:
        if (auto* f = dynamic_cast<CGridFontProperty*>(p); f && std::memcmp(&f->GetFont(), &row.font, sizeof row.font) != 0)
          f->SetFont(row.font);
        break;
      case GridRowKind::Choice: {
        // The same limits as in BuildAppearance, so a value selects the same option whether built
        // or updated.
        const auto [lo, hi] = GridChoiceBounds(row, p->GetOptionCount());
        p->SetValue(int(std::clamp<int64_t>(row.value, lo, hi)));
        break;
      }
      case GridRowKind::LabelPos: p->SetValue(int(row.value & 0xFF)); break;
      case GridRowKind::Text: p->SetValue(row.text); break;
      case GridRowKind::Label:
        if (auto* l = dynamic_cast<CGridLabelProperty*>(p)) {
          // Options and records are cleared together, because each record refers to its option by
          // index.
          l->RemoveAllOptions();
          l->ClearRecords();
          FillLabelOptions(*l, row);
          l->Reload();
        }
        break;
      case GridRowKind::Bool: p->SetValue(row.value != 0); break;
    }
  }
}

// Must run while rows_.geometry still holds the old rows, as texts and captions are compared with
// them to skip unchanged properties.
void CPropertyList::UpdateGeometry(const std::vector<PropertyRow>& rows) {
  CGridProperty* group = Group(1);
  for (size_t j = 0; j < rows.size() && j < rows_.geometry.size(); ++j) {
    const PropertyRow &row = rows[j], &old = rows_.geometry[j];
    CGridProperty* p = group->FindSubItemByData(MakePropertyData(kListGeometry, uint32_t(j)));
    if (!p) continue;
    // The options are filled again without a comparison, since the row's text does not tell
    // whether the individual lengths or angles changed.
    if (auto* seg = dynamic_cast<CGridSegmentProperty*>(p); seg && IsGridSegmentRow(row)) {
      seg->SetName(row.caption);
      seg->RemoveAllOptions();
      FillSegmentCombo(*seg, row);
      seg->Reload();
      continue;
    }
    if (row.text == old.text && row.caption == old.caption) continue;
    if (row.caption != old.caption) p->SetName(row.caption);
    p->SetValue(row.text);
  }
}

void CPropertyList::UpdateCoordinates(const std::vector<PropertyRow>& rows) {
  CGridProperty* group = Group(3);
  for (size_t j = 0; j < rows.size(); ++j) {
    const PropertyRow& row = rows[j];
    const uint32_t data = MakePropertyData(kListCoordinates, uint32_t(j));
    CGridProperty* x = group->FindSubItemByData(data, kTagX);
    CGridProperty* y = group->FindSubItemByData(data, kTagY);
    // An empty point list has no properties, so this also keeps the code below from reading a
    // first point that is not there.
    if (!x || !y) continue;
    if (!row.isPointList) {
      x->SetValue(row.point.x());
      y->SetValue(row.point.y());
      continue;
    }
    CGridProperty* n = group->FindSubItemByData(data, kTagN);
    if (!n) continue;
    // Keeps the point the user was looking at. If number 5 was shown and three points are left, it
    // becomes 3 and the third point's coordinates appear.
    const int k = std::clamp(n->GetValue().toInt(), 1, int(row.points.size()));
    n->SetValue(k);
    x->SetValue(row.points[size_t(k - 1)].x());
    y->SetValue(row.points[size_t(k - 1)].y());
  }
}

// Reads coordinates, geometry and intensity again after the shown thing changed; appearance is
// left out (mask 6 is 2 and 4). Each part is either updated in place or, when its layout differs,
// built again. Groups and pairs have geometry alone.
void CPropertyList::RefreshObjectValues() {
  if (object_) {
    CPropertyRows rows(6);
    if (!object_->FillPropertyRows(rows, 6)) return;
    GridRows next = SplitPropertyRows(rows);
    if (IntensityStats s; object_->GetMeanIntensity(s) && s.count >= 0) next.intensity = FormatIntensityStatistics(s);
    bool rebuilt = false;
    // All comparisons are made before any row list is replaced below.
    const bool coordinates = SameCoordinateLayout(rows_.coordinates, next.coordinates);
    const bool geometry = SameGeometryLayout(rows_.geometry, next.geometry);
    const int intensity = CompareIntensityTexts(rows_.intensity, next.intensity);
    if (coordinates) UpdateCoordinates(next.coordinates);
    if (geometry) UpdateGeometry(next.geometry);
    // A result of 0 guarantees equal counts, so the old texts can be read with the same index.
    if (intensity == 0)
      for (size_t i = 0; i < next.intensity.size(); ++i)
        if (CGridProperty* p = Group(2)->GetSubItem(int(i)); p && next.intensity[i] != rows_.intensity[i]) p->SetValue(next.intensity[i]);
    // This order is required: the updates above need the old rows, the builds below read the new
    // ones.
    rows_.coordinates = std::move(next.coordinates);
    rows_.geometry = std::move(next.geometry);
    rows_.intensity = std::move(next.intensity);
    if (!coordinates) {
      Group(3)->RemoveAllSubItems();
      BuildCoordinates();
      rebuilt = true;
    }
    if (!geometry) {
      Group(1)->RemoveAllSubItems();
      BuildGeometry();
      rebuilt = true;
    }
    if (intensity < 0) {
      Group(2)->RemoveAllSubItems();
      BuildIntensity();
      rebuilt = true;
    }
    if (rebuilt) AdjustLayout();
    else RedrawAll();
  } else if (GroupShown()) {
    CPropertyRows rows(4);
    FillGroupPropertyRows(rows, 4, group_, false);
    RefreshGeometryRows(SplitPropertyRows(rows).geometry);
  } else if (pairA_) {
    CPropertyRows rows(4);
    // If the relation can no longer be computed, the last values stay on show.
    if (ComputeObjectRelation(rows, *pairA_, *pairB_)) RefreshGeometryRows(SplitPropertyRows(rows).geometry);
  }
}

// Takes the rows by value to keep them in rows_. With another layout they are stored first and
// then built from; with the same layout they are stored after the update, which compares with the
// old ones.
void CPropertyList::RefreshGeometryRows(std::vector<PropertyRow> rows) {
  if (!SameGeometryLayout(rows_.geometry, rows)) {
    rows_.geometry = std::move(rows);
    Group(1)->RemoveAllSubItems();
    BuildGeometry();
    AdjustLayout();
    return;
  }
  UpdateGeometry(rows);
  rows_.geometry = std::move(rows);
  RedrawAll();
}

// Reads the geometry alone again for an object. Groups and pairs take the general path, which
// reads nothing but geometry for them anyway.
void CPropertyList::RefreshGeometry() {
  if (!object_) {
    RefreshObjectValues();
    return;
  }
  // A scale bar's measured values are its appearance (its length and texts).
  if (object_->GetShapeKind() == 15) {
    CPropertyRows rows(1);
    if (!object_->FillPropertyRows(rows, 1)) return;
    GridRows next = SplitPropertyRows(rows);
    // Three outcomes: negative builds the group again, 0 updates it in place and 1 leaves grid and
    // rows as they are.
    const int c = CompareAppearanceRows(rows_.appearance, next.appearance);
    if (c < 0) {
      rows_.appearance = std::move(next.appearance);
      Group(0)->RemoveAllSubItems();
      BuildAppearance();
      AdjustLayout();
    } else if (c == 0) {
      UpdateAppearance(next.appearance);
      rows_.appearance = std::move(next.appearance);
      RedrawAll();
    }
    return;
  }
  CPropertyRows rows(4);
  if (!object_->FillPropertyRows(rows, 4)) return;
  RefreshGeometryRows(SplitPropertyRows(rows).geometry);
}

// For an object it acts when values differ under the same layout; equal rows or another layout
// leave the grid untouched. A group is updated without comparison from the copy in group_, so that
// copy has to be current.
void CPropertyList::RefreshAppearanceOnly() {
  CPropertyRows rows(1);
  if (object_) {
    if (!object_->FillPropertyRows(rows, 1)) return;
    GridRows next = SplitPropertyRows(rows);
    if (CompareAppearanceRows(rows_.appearance, next.appearance) != 0) return;
    UpdateAppearance(next.appearance);
    rows_.appearance = std::move(next.appearance);
  } else if (!group_.members.empty()) {
    FillGroupPropertyRows(rows, 1, group_, false);
    GridRows next = SplitPropertyRows(rows);
    UpdateAppearance(next.appearance);
    rows_.appearance = std::move(next.appearance);
  } else {
    return;
  }
  RedrawAll();
}

// Applies to a single object; groups and pairs show no intensity.
void CPropertyList::RefreshIntensity() {
  if (!object_) return;
  CPropertyRows rows(4);
  if (!object_->FillPropertyRows(rows, 4)) return;
  GridRows next = SplitPropertyRows(rows);
  if (IntensityStats s; object_->GetMeanIntensity(s) && s.count >= 0) next.intensity = FormatIntensityStatistics(s);
  const int c = CompareIntensityTexts(rows_.intensity, next.intensity);
  if (c == 1) return;
  // A copy is needed because the list is replaced before the loop below looks for the texts that
  // changed.
  const std::vector<QString> old = rows_.intensity;
  rows_.geometry = std::move(next.geometry);
  rows_.intensity = std::move(next.intensity);
  if (c < 0) {
    Group(2)->RemoveAllSubItems();
    BuildIntensity();
    AdjustLayout();
    return;
  }
  for (size_t i = 0; i < rows_.intensity.size(); ++i)
    if (CGridProperty* p = Group(2)->GetSubItem(int(i)); p && rows_.intensity[i] != old[i]) p->SetValue(rows_.intensity[i]);
  RedrawAll();
}

// ---- writing back ----------------------------------------------------------------------------------------

void CPropertyList::ApplyRow(const PropertyRow& row, bool groupAware) {
  if (groupAware && GroupShown() && !group_.members.empty()) {
    if (CLayer* layer = group_.members.front()->owner) ApplyGroupProperty(*layer, group_, row);
  } else if (object_) {
    object_->ApplyProperty(row);
  }
}

// Finds the edited row from the property's data word and passes it to the matching write method. A
// pair has nothing to write back. The writing_ flag turns away edits reported while one is being
// written; the write methods return early in many places, so the flag is set and cleared here
// around them all.
void CPropertyList::OnPropertyChanged(CGridProperty* property) {
  if (!property || (!object_ && !GroupShown()) || writing_) return;
  const uint32_t data = property->GetData();
  const size_t index = PropertyDataIndex(data);
  writing_ = true;
  switch (PropertyDataList(data)) {
    case kListAppearance:
      if (index < rows_.appearance.size()) WriteAppearance(property, index);
      break;
    case kListCoordinates:
      if (object_ && index < rows_.coordinates.size()) WriteCoordinate(property, index);
      break;
    case kListGeometry:
      // Intensity properties carry the same list number, and the kind test keeps them and the
      // read-only texts out.
      if (index < rows_.geometry.size() && property->GetKind() == CGridProperty::Kind::Segment)
        WriteSegmentChoice(property, index);
      break;
    default: break;
  }
  writing_ = false;
}

// Turns the editor's value into the row's value and applies it if it differs. The changed row is
// put into rows_ before it is applied, so a refresh set off by the change compares with the new
// value.
void CPropertyList::WriteAppearance(CGridProperty* p, size_t index) {
  PropertyRow row = rows_.appearance[index];
  int64_t next = row.value;
  bool groupAware = false;
  switch (KindOfGridRow(row.id)) {
    case GridRowKind::Numeric:
    case GridRowKind::LineStyle:
    case GridRowKind::Arrow: {
      int64_t v = p->GetValue().toInt();
      // With a range of 1..10 a typed 15 becomes 10, and the editor is corrected to show what is
      // stored.
      if (row.ranged && (v < row.minimum || v > row.maximum)) {
        v = std::clamp(v, row.minimum, row.maximum);
        p->SetValue(int(v));
        RedrawAll();
      }
      next = v;
      break;
    }
    case GridRowKind::Colour:
      next = static_cast<CGridColorProperty*>(p)->ChosenColor();
      groupAware = true;
      break;
    case GridRowKind::Choice: {
      auto* combo = static_cast<CGridComboProperty*>(p);
      // The last choice made in the editor counts; without one the index is looked up from the
      // value text. If that finds nothing either, the -1 is clamped to the lower bound.
      const int sel = combo->GetCurSel() >= 0 ? combo->GetCurSel() : combo->GetValueIndex();
      const auto [lo, hi] = GridChoiceBounds(row, p->GetOptionCount());
      next = std::clamp(sel, lo, hi);
      break;
    }
    case GridRowKind::LabelPos: {
      auto* combo = static_cast<CGridComboProperty*>(p);
      next = uint8_t(combo->GetCurSel() >= 0 ? combo->GetCurSel() : combo->GetValueIndex());
      break;
    }
    case GridRowKind::Bool:
      next = p->GetValue().toBool() ? 1 : 0;
      groupAware = true;
      // Compares truth values, so a stored 2 that is still ticked is not rewritten as 1.
      if ((next != 0) == (row.value != 0)) return;
      break;
    // The reverse of FillLabelOptions. A group stores keys alone and its mask stays 0; an object
    // stores its built-in items as mask bits and its scripts as keys.
    case GridRowKind::Label: {
      auto* label = static_cast<CGridLabelProperty*>(p);
      std::vector<std::string> keys;
      if (GroupShown()) {
        if (label->GetTickedByKey("name") == 1) keys.push_back("name");
      }
      uint64_t mask = 0;
      if (!GroupShown()) {
        const std::vector<int> set = GetLabelItemSet(row.shapeKind);
        // The option's place leads to the item, and the item's number gives the bit: ticking the
        // second option of the items 0, 3, 7 sets bit 3, which is 8.
        for (size_t i = 0; i < set.size() && int(i) < label->GetOptionCount(); ++i)
          if (label->IsTickedByIndex(int(i)) && set[i] < 64) mask |= uint64_t(1) << set[i];
        // Runs before the comparison with the old mask, so a tick removed by the filter does not
        // count as a change.
        FilterLabelMask(mask, row.shapeKind);
      }
      if (scriptObjectList)
        for (const ScriptObjectDefinition& s : *scriptObjectList) {
          const bool linked = GroupShown() ? s.measureType == row.typeKey
                                           : s.measureType.empty() && object_ && int(s.drawType) == object_->GetMeasureType();
          // A key without an item record (a column named like another) stays as it was.
          if (linked && GridScriptHasColumn(s) && label->GetTickedByKey(s.guid) != 0) keys.push_back(s.guid);
        }
      if (mask == row.mask && keys == row.keys) return;
      row.mask = mask;
      row.keys = std::move(keys);
      rows_.appearance[index] = row;
      ApplyRow(row, true);
      return;
    }
    case GridRowKind::Font: {
      auto* f = dynamic_cast<CGridFontProperty*>(p);
      if (!f || std::memcmp(&f->GetFont(), &row.font, sizeof row.font) == 0) return;
      row.font = f->GetFont();
      rows_.appearance[index] = row;
      ApplyRow(row, false);
      return;
    }
    // Texts are edited through OnEditDialog, so there is no value to take over here.
    case GridRowKind::Text: return;
  }
  if (next == row.value) return;
  row.value = next;
  rows_.appearance[index] = row;
  ApplyRow(row, groupAware);
}

// Needs object_ to be set, which OnPropertyChanged checks. The value is limited to the image,
// shown corrected if it had to be limited, and handed to the object when the point really moves.
void CPropertyList::WriteCoordinate(CGridProperty* p, size_t index) {
  PropertyRow row = rows_.coordinates[index];
  const CLayerSet* set = ShownSet();
  // Normalized so that left <= right and top <= bottom, as std::clamp requires.
  const MRect bounds = set ? set->imageRect.Normalized() : MRect{};
  const int tag = p->GetTag();
  CGridProperty* group = Group(3);
  const uint32_t data = p->GetData();
  if (!row.isPointList) {
    if (tag != kTagX && tag != kTagY) return;
    const int typed = p->GetValue().toInt();
    const int v = tag == kTagX ? std::clamp(typed, bounds.left, bounds.right) : std::clamp(typed, bounds.top, bounds.bottom);
    if (v != typed) {
      p->SetValue(v);
      RedrawAll();
    }
    if (v == (tag == kTagX ? row.point.x() : row.point.y())) return;
    if (tag == kTagX) row.point.setX(v);
    else row.point.setY(v);
    rows_.coordinates[index] = row;
    // The tag tells the object which of the two coordinates was edited.
    object_->SetKeyPoint(int(index), row, tag);
    return;
  }
  CGridProperty* number = group->FindSubItemByData(data, kTagN);
  if (!number) return;
  const int count = int(row.points.size());
  // A new point number only moves the view: X and Y show that point and the object is not changed.
  if (tag == kTagN) {
    const int n = std::clamp(p->GetValue().toInt(), 1, count);
    p->SetValue(n);
    if (CGridProperty* x = group->FindSubItemByData(data, kTagX)) x->SetValue(row.points[size_t(n - 1)].x());
    if (CGridProperty* y = group->FindSubItemByData(data, kTagY)) y->SetValue(row.points[size_t(n - 1)].y());
    RedrawAll();
    return;
  }
  const int n = number->GetValue().toInt();
  if (n < 1 || n > count || (tag != kTagX && tag != kTagY)) return;
  int typed = p->GetValue().toInt(), v = typed;
  // For point lists the object itself limits X, while Y is limited by the image rectangle.
  if (tag == kTagX) object_->ClampXToImage(v);
  else v = std::clamp(typed, bounds.top, bounds.bottom);
  if (v != typed) {
    p->SetValue(v);
    RedrawAll();
  }
  QPoint& point = row.points[size_t(n - 1)];
  if (v == (tag == kTagX ? point.x() : point.y())) return;
  if (tag == kTagX) point.setX(v);
  else point.setY(v);
  row.point = point;
  // The row counts points from 0 and the number field from 1: number 3 edits points[2] and passes
  // index 2. The point is also copied into the row's single point field.
  row.pointIndex = n - 1;
  rows_.coordinates[index] = row;
  object_->SetKeyPoint(int(index), row, tag);
}

// Runs the export action chosen in a segment list. The values and "..." are for reading, so
// choosing one of them has no effect.
void CPropertyList::WriteSegmentChoice(CGridProperty* p, size_t index) {
  const PropertyRow row = rows_.geometry[index];
  if (!IsGridSegmentRow(row)) return;
  auto* seg = static_cast<CGridSegmentProperty*>(p);
  // Read before the list is set back to its first option, which may replace the remembered choice.
  const int chosen = seg->GetCurSel();
  seg->SetValue(0);
  if (chosen < 0) return;
  const bool lengths = row.id == 15;
  const int count = int(lengths ? row.object->GetSegmentCount() : row.object->GetVertexAngleCount());
  // Ten values plus "..." take at most 11 places. With 4 segments option 5 is action 1; with 14
  // segments that action is option 12. The count must agree with the number of values
  // FillSegmentCombo listed.
  const int values = std::min(count, 11);
  if (chosen < values) return;
  const int action = chosen - values;
  if (action > 2) return;
  SegmentListExporter& exporter = this->exporter ? *this->exporter : DefaultSegmentExporter();
  exporter.Export(*row.object, lengths ? SegmentList::kLengths : SegmentList::kAngles, SegmentTarget(action), window());
}

// Opens the dialog that belongs to the button. The name goes to Rename for objects and groups
// alike; any other message reaches text objects and scale bars and does nothing for the rest,
// including a shown group, where object_ is null.
void CPropertyList::OnEditDialog(CGridProperty* property, int message, int argument) {
  if (!property) return;
  if (message == kEditNameMessage) {
    Rename();
    return;
  }
  (void)argument;
  if (auto* text = dynamic_cast<Text*>(object_)) text->EditWithDialog(window());
  else if (auto* bar = dynamic_cast<Scalebar*>(object_)) bar->EditWithDialog(window());
}

namespace {

// The name dialog in name mode over the shown object's or group's name; false when cancelled.
bool AskPropertyName(QString& name, QWidget* parent) {
  CLayerNameDlg dlg(0, nullptr, name, parent);
  if (dlg.exec() != QDialog::Accepted) return false;
  name = dlg.name;
  return true;
}

}  // namespace

// Asks for a new name for the shown object or group, cut to 62 characters. A cancelled dialog
// changes nothing, and neither does an object's unchanged name.
void CPropertyList::Rename() {
  if (object_) {
    QString name = QString::fromStdU16String(object_->name);
    if (!AskPropertyName(name, window())) return;
    name = name.left(62);
    if (name.toStdU16String() == object_->name) return;
    // Held locally, so the notifications below still reach the renamed object if they lead to
    // object_ being reset.
    Mobj* object = object_;
    object->name = name.toStdU16String();
    if (object->owner) object->owner->OnObjectChanged(object);
    object->NotifyPropertyChanged(16);
    return;
  }
  if (!GroupShown() || group_.members.empty()) return;
  CLayer* layer = group_.members.front()->owner;
  CLayerSet* set = layer ? layer->Set() : nullptr;
  QString name = QString::fromStdU16String(group_.name);
  if (!AskPropertyName(name, window())) return;
  name = name.left(62);
  if (name.toStdU16String() != group_.name) {
    // The copy and the layer's group are renamed together. The layer's group is found by its
    // members, as in ApplyGroupProperty.
    group_.name = name.toStdU16String();
    for (CMobjGroup& g : layer->Groups())
      if (g.members == group_.members) g.name = group_.name;
    if (set) {
      // A hidden layer needs no repaint and does not mark the set dirty here, but the change
      // callback is called either way.
      if (layer->visible) {
        set->dirty = true;
        set->Invalidate();
      }
      set->CallChangeCallback();
    }
  }
  // Reached after every accepted dialog for a group, even when the name stayed the same.
  NotifyMeasureChanged(16, set, nullptr);
}
