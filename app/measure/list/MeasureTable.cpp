/*
 * Builds the measurement table: for each layer the object and group rows, then one statistic row
 * per row type. Cell text goes into one shared UTF-8 block: BeginRow notes where a row starts,
 * text is appended through CellText, and EndCell closes the cell, once for each entry of
 * columnSlots and in that order. Column ids are read from the global measureListLayout while rows
 * are built, so the layout must stay as it was when the table was constructed. The statistic
 * functions further down serve these rows and the list's single cells.
 */
#include "app/measure/list/MeasureTable.h"

#include "app/core/FixedText.h"
#include "app/core/LengthUnits.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/list/MeasureRows.h"
#include "app/measure/list/ScriptCells.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/win/Utf.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Keys of the statistic rows that are computed here. They are compared with the guid of a row
// type, so they must match the definitions letter for letter; a row type with another key is left
// to the row scripts.
constexpr const char* kRowCount = "d23279fc-3d9a-4c92-93b0-3247fb8c6eaf";
constexpr const char* kRowMean = "57dc857d-5f8c-4a29-b4d9-a186b0b9c0d0";
constexpr const char* kRowPopulation = "3aff7ce6-a61d-4290-b8cf-62e87137334a";
constexpr const char* kRowMin = "38ba8bf7-f5e9-453e-a5c7-8cf87ccae2bb";
constexpr const char* kRowMax = "fa42938a-0d17-4b43-a377-c58a0e49beed";
constexpr const char* kRowSample = "e5f7a458-6d1e-47a5-aff0-be88bde7a554";

bool IsTableStatisticRow(const std::string& guid) {
  return guid == kRowCount || guid == kRowMean || guid == kRowPopulation || guid == kRowMin || guid == kRowMax ||
         guid == kRowSample;
}

// UTF-16 text as a cell's UTF-8, cut to the cell's limit first when asked.
void TableAppendWide(std::string& out, std::u16string_view text, bool limit) {
  AppendUtf8(out, limit ? text.substr(0, kTableCellUnits) : text);
}

void TableAppendQString(std::string& out, const QString& text) {
  TableAppendWide(out, std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())), true);
}

template <class Integer>
void TableAppendInteger(std::string& out, Integer n) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion cannot
  // run out of room.
  char buf[24];
  out.append(buf, size_t(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
}

// UTF-16 units of UTF-8 text: one per sequence, two for those beyond the basic plane.
size_t Utf16UnitsOf(std::string_view utf8) {
  size_t units = 0;
  // Continuation bytes add nothing: the bytes 61 C3 A9 give 2 units, and the single sequence F0 9F
  // 98 80 also gives 2.
  for (unsigned char c : utf8) units += (c & 0xC0) != 0x80 ? 1 + (c >= 0xF0) : 0;
  return units;
}

bool TableValue(double v, std::string& out) {
  AppendDecimal(out, v);
  return true;
}

bool TablePair(double a, double b, double& small, double& large) {
  small = std::min(a, b), large = std::max(a, b);
  return true;
}

double TableAngleFactor() {
  // Factors by angle unit: a value of 1.5708 stays as it is under unit 0, becomes about 90 under
  // unit 1 and about 0.5 under unit 2.
  constexpr double kFactor[3] = {1, 57.29577951308232, 0.3183098861837907};
  return kFactor[std::clamp(angleUnit, 0, 2)];
}

bool TableHasImage(const Mobj& o) {
  const CLayerSet* set = o.Set();
  return set && set->Image();
}

const ListColumnRef& TableColumnOf(int slot) { return measureListLayout.columns[size_t(slot)]; }

bool TableSlotHasColumn(const MeasureListLayout& layout, int slot) {
  const ListColumnRef& c = layout.columns[size_t(slot)];
  return c.id != 0 || c.IsUser();
}

// Ratios of two values of the shape (hollowness, profile degree, flatness, ncr).
bool TableRatio(int id, const Mobj& o, double& v) {
  // Columns 17, 18 and 25 order the two values first, so it does not matter which one the shape
  // gives first; column 19 keeps their order. Values of 30 and 40 give 75 for column 17, 25 for
  // 18, 0.75 for 19 and 3 for 25. A zero divisor gives an infinity or NaN, which the callers must
  // turn away with isfinite.
  double a = 0, b = 0, s = 0, l = 0;
  switch (id) {
    case 17:
      if (!o.GetAreaPair(a, b)) return false;
      TablePair(a, b, s, l);
      v = s * 100 / l;
      return true;
    case 18:
      if (!o.GetPerimeter(a) || !o.GetPerimeter2(b)) return false;
      TablePair(a, b, s, l);
      v = (l - s) * 100 / l;
      return true;
    case 19:
      if (!o.GetPerimeter(a) || !o.GetPerimeter2(b)) return false;
      v = a / b;
      return true;
    case 25:
      if (!o.GetAreaPair(a, b)) return false;
      TablePair(a, b, s, l);
      v = s / (l - s);
      return true;
    default: return false;
  }
}

// Limits the ratio columns of the list to certain shape kinds. For the table AppendObjectCell
// skips this test, so a ratio appears there for whichever shape supplies both values.
bool TableListShowsRatio(int id, int kind) {
  switch (id) {
    case 17: return kind == 21 || kind == 22;
    case 18: return kind == 20;
    case 19: return kind == 23;
    case 25: return kind == 29 || kind == 30;
    default: return true;
  }
}

}  // namespace

// Slot 0 takes part even while hidden, so the row number is at position 0 of a table's cells.
bool SlotTakesPart(const MeasureListLayout& layout, int slot) {
  return slot == 0 || (layout.visible[size_t(slot)] && TableSlotHasColumn(layout, slot));
}

CMeasureTable::CMeasureTable() {
  for (int i = 0; i < kListPositions; ++i)
    // Slot 1 always holds a cell: statistic rows put their names there even while it is hidden.
    if (SlotTakesPart(measureListLayout, i) || i == 1) columnSlots.push_back(i);
}

int CMeasureTable::ColumnOf(int slot) const {
  // The binary search relies on the constructor adding slots in ascending order. With slots 0, 1,
  // 4 and 9, slot 4 is column 2 and slot 5 gives -1.
  auto it = std::lower_bound(columnSlots.begin(), columnSlots.end(), slot);
  return it == columnSlots.end() || *it != slot ? -1 : int(it - columnSlots.begin());
}

// The view points into the table's shared text, so adding further cells can leave it dangling. A
// slot outside the table reads as an empty cell.
std::string_view CMeasureTable::CellUtf8(const MeasureTableRow& row, int slot) const {
  const int column = ColumnOf(slot);
  return column < 0 ? std::string_view() : CellAt(row, size_t(column));
}

std::u16string CMeasureTable::Cell(const MeasureTableRow& row, int slot) const {
  return win::Utf8ToUtf16(CellUtf8(row, slot));
}

MeasureTableRow& CMeasureTable::BeginRow() {
  MeasureTableRow& row = rows.emplace_back();
  // Must be taken before the row's first EndCell, as it is the position of that cell's entry in
  // ends_. The returned reference holds until another row is added.
  row.firstCell = ends_.size();
  return row;
}

void CMeasureTable::EndCell(bool limit) {
  // A cell starts where the previous one ended, so text appended since the last EndCell belongs to
  // this cell. UTF-8 has at least as many bytes as UTF-16 has units, so the cheap byte test can
  // rule out a text that is too long without counting.
  const size_t start = ends_.empty() ? 0 : ends_.back();
  // Texts of more bytes than units allowed are rare: only those are counted, and a text of
  // too many units is cut as UTF-16, as the exports always did.
  if (limit && text_.size() - start > kTableCellUnits &&
      Utf16UnitsOf(std::string_view(text_).substr(start)) > kTableCellUnits) {
    const std::u16string wide = win::Utf8ToUtf16(std::string_view(text_).substr(start));
    text_.resize(start);
    TableAppendWide(text_, wide, true);
  }
  ends_.push_back(text_.size());
}

void CMeasureTable::Reserve(size_t count) {
  // Room is added on top of what earlier layers used: 100 more rows of 10 columns reserve 1000
  // cell ends and 8000 bytes of text.
  rows.reserve(rows.size() + count);
  ends_.reserve(ends_.size() + count * columnSlots.size());
  // About as much text as the usual cells of numbers take: the block grows by copying, and
  // fresh memory for each copy costs more than the copy.
  text_.reserve(text_.size() + count * columnSlots.size() * 8);
}

bool IsSetCalibrated(const CLayerSet& set) {
  const int u = std::clamp(currentLengthUnit, 0, kLengthUnitCount - 1);
  // The resolution must exceed the rounding step of a double at 1, so zero, negative and vanishing
  // values count as not calibrated, as does a unit without a positive ratio.
  return set.resolution > 2.220446049250313e-16 && lengthUnits[u].ratio > 0;
}

// False means that the shape has no value for the column, and BuildObjectRow then appends the
// script's text to the same string. A branch that fails must therefore leave `out` as it was.
bool AppendObjectCell(Mobj& o, int id, std::string& out, bool forList) {
  double v = 0;
  const int kind = o.GetShapeKind();
  switch (id) {
    case 2: return o.AppendCenter(out);
    case 3: return o.AppendDiameter(out);
    case 4: return o.AppendArea(out);
    case 5: return o.AppendPerimeter(out);
    case 6: return o.AppendAngle(out);
    case 7: return o.AppendFirstPoint(out);
    case 8: return o.AppendSecondPoint(out);
    case 9: return o.AppendDistance(out);
    case 10: return o.GetWidth(v) && TableValue(v, out);
    case 11: return o.GetHeight(v) && TableValue(v, out);
    case 12: return o.GetEccentricity(v) && TableValue(v, out);
    case 13: return o.GetAverageVertexAngle(v) && TableValue(AngleInUnit(v), out);
    case 14: return o.GetAverageSegmentLength(v) && TableValue(v, out);
    case 15:
      // The deviation of segment lengths comes first; a shape without one gets the deviation of
      // its vertex angles, converted to the angle unit in use.
      if (o.GetSegmentLengthDeviation(v)) return TableValue(v, out);
      return o.GetVertexAngleDeviation(v) && TableValue(AngleInUnit(v), out);
    case 16: return o.AppendRadius(out);
    case 17: case 18: case 19: case 25:
      if (forList && !TableListShowsRatio(id, kind)) return false;
      return TableRatio(id, o, v) && std::isfinite(v) && TableValue(v, out);
    case 20: return IsClosedShapeKind(kind) && o.GetPerimeter(v) && TableValue(v, out);
    case 21: return IsMultiSegmentKind(kind) && o.GetPerimeter(v) && TableValue(v, out);
    case 22:
      if (!IsMultiSegmentKind(kind)) return false;
      TableAppendInteger(out, o.GetSegmentCount());
      return true;
    case 23:
      if (kind != 6) return false;
      TableAppendInteger(out, o.GetSegmentCount());
      return true;
    case 24: return (!forList || TableHasImage(o)) && o.AppendMeanIntensity(out, forList);
    case 26: return o.AppendTypeName(out);
    default: return false;
  }
}

// The UTF-16 form of AppendObjectCell. On false the cell keeps its old text; otherwise it is
// replaced and cut to the cell's limit.
bool FormatObjectCell(Mobj& o, int id, std::u16string& cell, bool forList) {
  std::string text;
  if (!AppendObjectCell(o, id, text, forList)) return false;
  cell = win::Utf8ToUtf16(text);
  if (cell.size() > kTableCellUnits) cell.resize(kTableCellUnits);
  return true;
}

namespace {

// A script's text for a column, cut to the cell's limit when asked; nothing when no script
// serves the column.
template <class Owner>
void TableAppendScriptCell(std::string& out, Owner& owner, const ListColumnRef& column, bool limit) {
  // The buffer is kept between calls to spare an allocation per cell. It has to be cleared first,
  // or a column without a script would repeat the text of the previous cell.
  static thread_local std::u16string text;
  text.clear();
  FormatScriptCell(owner, column, text, false);
  TableAppendWide(out, text, limit);
}

void TableAppendName(std::string& out, const Mobj& object) {
  // A given name is the name; only numbered names need the prefixes.
  if (!object.name.empty()) TableAppendWide(out, object.name, true);
  else TableAppendQString(out, object.GetName());
}

}  // namespace

void BuildObjectRow(CMeasureTable& table, Mobj& object, int rowIndex) {
  MeasureTableRow& row = table.BeginRow();
  std::string& text = table.CellText();
  for (const int slot : table.columnSlots) {
    const ListColumnRef& column = TableColumnOf(slot);
    // Slot 0 shows the row number counted from 1, so rowIndex 0 gives "1". Another slot with id 0
    // has no column and stays empty, but its cell is still closed below to keep the row aligned.
    if (!column.IsUser() && column.id == 0) {
      if (slot == 0) TableAppendInteger(text, rowIndex + 1);
    } else if (!column.IsUser() && column.id == 1) {
      TableAppendName(text, object);
    } else if (column.IsUser() || !AppendObjectCell(object, column.id, text, false)) {
      TableAppendScriptCell(text, object, column, true);
    }
    table.EndCell(true);
  }
  const int kind = object.GetShapeKind();
  const uint32_t n = object.GetSegmentCount();
  // Shapes of these kinds also carry their single segment lengths, joined by ';', which the
  // workbook export splits into columns of their own. The loop ends at the first segment without a
  // length.
  if ((kind == 19 || kind == 17 || kind == 6) && n > 0) {
    static thread_local std::string digits;
    double v = 0;
    for (uint32_t i = 0; i < n && object.GetSegmentLength(int(i), v); ++i) {
      digits.clear();
      AppendDecimal(digits, v);
      // Keeps the joined list shorter than kSegmentListUnits; a length that would not fit together
      // with its separator is left out whole rather than cut.
      if (row.segments.size() + digits.size() + 1 >= kSegmentListUnits) continue;
      if (!row.segments.empty()) row.segments += u';';
      row.segments.append(digits.begin(), digits.end());
    }
  }
}

// Built-in keys go to their own functions, other keys to the row scripts in definition order. With
// lastWins all matching scripts are evaluated; without it the loop ends at the first one that
// EvaluateRowScript reports as successful. A cell for which nothing is found keeps the text it
// came with.
void FormatStatisticCell(CLayer& layer, const std::string& rowType, const ListColumnRef& column, bool useCache,
                         bool lastWins, std::u16string& cell) {
  if (rowType == kRowCount) FormatCountCell(layer, cell, column, useCache);
  else if (rowType == kRowMean) FormatMeanCell(layer, cell, column, useCache);
  else if (rowType == kRowPopulation) FormatDeviationCell(layer, cell, column, useCache, true);
  else if (rowType == kRowSample) FormatDeviationCell(layer, cell, column, useCache, false);
  else if (rowType == kRowMin) FormatMinCell(layer, cell, column, useCache);
  else if (rowType == kRowMax) FormatMaxCell(layer, cell, column, useCache);
  else if (scriptObjectList)
    for (const ScriptObjectDefinition& s : *scriptObjectList) {
      if (!RowScriptMatches(s, rowType, column)) continue;
      if (EvaluateRowScript(layer, cell, s) && !lastWins) break;
    }
}

// Adds one layer's rows to whatever the table already holds. Row numbers start again at 1 for the
// layer and run on through its statistic rows: 3 items are numbered 1 to 3 and the first statistic
// row is 4.
void AppendTableRows(CLayer& layer, CMeasureTable& table) {
  const std::vector<ListItem> items = CollectListItems(layer);
  table.Reserve(items.size() + (rowTypeList ? rowTypeList->size() : 0));
  std::string& text = table.CellText();
  int index = 0;
  for (const ListItem& item : items) {
    if (item.object) {
      BuildObjectRow(table, *item.object, index);
    } else {
      table.BeginRow();
      for (const int slot : table.columnSlots) {
        const ListColumnRef& column = TableColumnOf(slot);
        // Group cells are closed without a limit: the name is cut as it is appended, while script
        // text stays whole, unlike the script cells of objects.
        if (slot == 0) TableAppendInteger(text, index + 1);
        else if (!column.IsUser() && column.id == 1) TableAppendWide(text, item.group->name, true);
        else TableAppendScriptCell(text, *item.group, column, false);
        table.EndCell(false);
      }
    }
    ++index;
  }
  // A layer without object or group rows gets no statistic rows either.
  if (items.empty() || !rowTypeList) return;
  // Each column's values are gathered once, and their statistics worked out once, for all the
  // built-in statistic rows.
  std::vector<ColumnStatistics> statistics(table.columnSlots.size());
  // Marks the columns whose statistics are done. A column without values also has to be
  // remembered, or it would be gathered again for each built-in row.
  std::vector<char> gathered(table.columnSlots.size(), 0);
  std::vector<double> values;
  std::u16string scriptCell;
  for (const RowTypeDefinition& type : *rowTypeList) {
    table.BeginRow();
    const bool builtin = IsTableStatisticRow(type.guid);
    for (size_t i = 0; i < table.columnSlots.size(); ++i) {
      const int slot = table.columnSlots[i];
      // Remembered so that slot 1 can drop what was just appended and put the row's name in its
      // place.
      const size_t start = text.size();
      if (slot == 0) {
        TableAppendInteger(text, ++index);
        table.EndCell(false);
        continue;
      }
      const ListColumnRef& column = TableColumnOf(slot);
      // The object and group rows of this build have just run every script column afresh:
      // the statistics take those values instead of running each script again per row.
      if (builtin) {
        if (!gathered[i]) {
          gathered[i] = 1;
          values.clear();
          double v = 0;
          for (const ListItem& item : items)
            if (ColumnValueOf(layer, item, column, true, v)) values.push_back(v);
          statistics[i] = ComputeColumnStatistics(values);
        }
        // When there is no statistic nothing is appended, and the cell is closed empty.
        AppendStatistic(type.guid, statistics[i], text);
      } else {
        scriptCell.clear();
        FormatStatisticCell(layer, type.guid, column, true, true, scriptCell);
        TableAppendWide(text, scriptCell, true);
      }
      // The name goes to slot 1 whether or not slot 1 is shown.
      if (slot == 1) {
        text.resize(start);
        TableAppendWide(text, type.name, false);
        table.EndCell(false);
      } else {
        table.EndCell(true);
      }
    }
  }
}

void BuildMeasureTable(CLayerSet& set, CMeasureTable& table) {
  for (int i = 0; i < set.LayerCount(); ++i) AppendTableRows(*set.GetLayer(i), table);
  // Set after the rows because the exports read it from the finished table to decide on units.
  table.calibrated = IsSetCalibrated(set);
}

MeasureListLayout HideEmptyColumns(const CMeasureTable& table) {
  // Works on a copy, so the user's own layout is not changed. The loop starts at 1, which leaves
  // slot 0 as the user set it. Built-in statistic rows do not keep a blank column alive, since
  // AppendStatistic writes nothing for a count of zero.
  MeasureListLayout copy = measureListLayout;
  for (int slot = 1; slot < kListPositions; ++slot) {
    bool any = false;
    const int column = table.ColumnOf(slot);
    if (column >= 0 && copy.visible[size_t(slot)] && TableSlotHasColumn(copy, slot))
      for (const MeasureTableRow& row : table.rows)
        if (!table.CellAt(row, size_t(column)).empty()) {
          any = true;
          break;
        }
    if (!any) copy.visible[size_t(slot)] = 0;
  }
  return copy;
}

// ---- statistics ----

bool ColumnValueOf(CLayer& layer, const ListItem& item, const ListColumnRef& column, bool useCache, double& out) {
  (void)layer;
  const bool angle = !column.IsUser() && column.id == 6;
  if (!column.IsUser() && column.id == 24) {
    // Mean intensity needs an image. The set of the object, or of the group's first member, is
    // asked for it; a row with neither falls back to the layer's set.
    const Mobj* any = item.object ? item.object : (item.group && !item.group->members.empty() ? item.group->members[0] : nullptr);
    const CLayerSet* set = any ? any->Set() : layer.Set();
    if (!set || !set->Image()) return false;
  }
  double v = 0;
  bool have = false;
  if (item.object) {
    Mobj& o = *item.object;
    const int kind = o.GetShapeKind();
    if (!column.IsUser()) switch (column.id) {
        case 3: have = kind != 12 && kind != 13 && o.GetRadius(v); v *= 2; break;
        case 4: have = o.GetArea(v); break;
        case 5: have = kind != 8 && kind != 9 && kind != 14 && o.GetPerimeter(v); break;
        case 6: have = o.GetAngle(v); break;
        case 9: have = o.GetDistance(v); break;
        case 10: have = o.GetWidth(v); break;
        case 11: have = o.GetHeight(v); break;
        case 12: have = o.GetEccentricity(v); break;
        case 16: have = kind != 12 && kind != 13 && o.GetRadius(v); break;
        case 17: case 18: case 19: case 25: have = TableRatio(column.id, o, v); break;
        case 20: have = IsClosedShapeKind(kind) && o.GetPerimeter(v); break;
        case 21: have = IsMultiSegmentKind(kind) && o.GetPerimeter(v); break;
        case 24: have = o.GetCachedMeanIntensity(v, useCache); break;
        default: break;
      }
    if (have && !std::isfinite(v)) have = false;
    // The script is the fallback, asked when the shape has no built-in value for the column or
    // when that value is not finite, as for a ratio with a zero divisor.
    if (!have) have = GetScriptNumber(o, column, v, useCache);
  } else if (item.group && scriptObjectList && !item.group->members.empty()) {
    have = GetScriptNumber(*item.group, column, v, useCache);
  }
  // A value that is not a number would empty the whole statistic.
  if (!have || std::isnan(v)) return false;
  // Column 6 is scaled to the angle unit in use before it enters a statistic, so that a mean or a
  // deviation comes out in that unit.
  out = angle ? v * TableAngleFactor() : v;
  return true;
}

// Appends to `out` without clearing it. The count, sum, maximum and minimum functions below
// likewise continue from what the caller passes in, so the caller has to start them from zero or
// from `found` false.
void CollectColumnValues(CLayer& layer, const ListColumnRef& column, bool useCache, std::vector<double>& out) {
  double v = 0;
  for (const ListItem& item : CollectListItems(layer))
    if (ColumnValueOf(layer, item, column, useCache, v)) out.push_back(v);
}

void CountColumnValues(CLayer& layer, const ListColumnRef& column, bool useCache, int& count) {
  double v = 0;
  for (const ListItem& item : CollectListItems(layer))
    if (ColumnValueOf(layer, item, column, useCache, v)) ++count;
}

void SumColumnValues(CLayer& layer, const ListColumnRef& column, bool useCache, int& count, double& sum) {
  double v = 0;
  for (const ListItem& item : CollectListItems(layer))
    if (ColumnValueOf(layer, item, column, useCache, v)) ++count, sum += v;
}

void MaxColumnValue(CLayer& layer, const ListColumnRef& column, bool useCache, bool& found, double& max) {
  double v = 0;
  // Until something is found the first value is taken whatever `max` holds; comparing with a
  // starting 0 would give 0 for a column of negative values.
  for (const ListItem& item : CollectListItems(layer))
    if (ColumnValueOf(layer, item, column, useCache, v) && (!found || v > max)) found = true, max = v;
}

void MinColumnValue(CLayer& layer, const ListColumnRef& column, bool useCache, bool& found, double& min) {
  double v = 0;
  for (const ListItem& item : CollectListItems(layer))
    if (ColumnValueOf(layer, item, column, useCache, v) && (!found || v < min)) found = true, min = v;
}

// Expects values without NaN, which ColumnValueOf filters out. For 2, 4 and 6 the mean is 4 and
// the squared deviations add up to 8, so population is the root of 8/3, about 1.63, and sample is
// the root of 8/2, which is 2.
ColumnStatistics ComputeColumnStatistics(const std::vector<double>& values) {
  ColumnStatistics r;
  r.count = values.size();
  if (r.count == 0) return r;
  double sum = 0;
  r.min = r.max = values[0];
  for (double v : values) {
    sum += v;
    if (v > r.max) r.max = v;
    if (v < r.min) r.min = v;
  }
  r.mean = sum / double(r.count);
  double s = 0;
  // A second pass, because the deviations need the finished mean.
  for (double v : values) s += (v - r.mean) * (v - r.mean);
  r.population = std::sqrt(s / double(r.count));
  // A single value would divide by zero here, so `sample` keeps its default; readers must look at
  // `count` before using it.
  if (r.count > 1) r.sample = std::sqrt(s / double(r.count - 1));
  return r;
}

bool AppendStatistic(const std::string& rowType, const ColumnStatistics& statistics, std::string& out) {
  const ColumnStatistics& c = statistics;
  // An empty column gives no text at all, not even a count of 0. Below, a sample deviation of a
  // single value gives none either.
  if (c.count == 0) return false;
  if (rowType == kRowCount) TableAppendInteger(out, c.count);
  else if (rowType == kRowMean) AppendDecimal(out, c.mean);
  else if (rowType == kRowPopulation) AppendDecimal(out, c.population);
  else if (rowType == kRowSample && c.count > 1) AppendDecimal(out, c.sample);
  else if (rowType == kRowMax) AppendDecimal(out, c.max);
  else if (rowType == kRowMin) AppendDecimal(out, c.min);
  else return false;
  return true;
}

namespace {

// The list's statistic cells: the number replaces the cell, cut to the cell's limit.
void TableSetNumber(std::u16string& cell, double v) {
  std::string text;
  AppendDecimal(text, v);
  cell.assign(text.begin(), text.begin() + std::ptrdiff_t(std::min(text.size(), kTableCellUnits)));
}

}  // namespace

void FormatCountCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache) {
  int count = 0;
  CountColumnValues(layer, column, useCache, count);
  // Without values the cell is left alone instead of showing 0; the mean, minimum and maximum
  // cells do the same.
  if (count > 0) cell = QString::number(count).toStdU16String();
}

void FormatMeanCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache) {
  int count = 0;
  double sum = 0;
  SumColumnValues(layer, column, useCache, count, sum);
  if (count > 0) TableSetNumber(cell, sum / count);
}

void FormatDeviationCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache, bool population) {
  std::vector<double> values;
  values.reserve(layer.Objects().size());
  CollectColumnValues(layer, column, useCache, values);
  const ColumnStatistics s = ComputeColumnStatistics(values);
  // The population deviation needs one value and the sample deviation two; with fewer the cell
  // stays as it was.
  if (s.count < (population ? 1u : 2u)) return;
  TableSetNumber(cell, population ? s.population : s.sample);
}

void FormatMaxCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache) {
  bool found = false;
  double v = 0;
  MaxColumnValue(layer, column, useCache, found, v);
  if (found) TableSetNumber(cell, v);
}

void FormatMinCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache) {
  bool found = false;
  double v = 0;
  MinColumnValue(layer, column, useCache, found, v);
  if (found) TableSetNumber(cell, v);
}
