#include "app/measure/list/MeasureTable.h"

#include "app/core/LengthUnits.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/list/MeasureRows.h"
#include "app/measure/list/ScriptCells.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "platform/lokyra/Lokyra.h"

#include <algorithm>
#include <cmath>

namespace {

const std::u16string kNoCellText;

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

// Cells keep at most 127 units, as the list and the exports expect.
void TableCellSet(std::u16string& cell, const QString& text) {
  cell = text.toStdU16String();
  if (cell.size() > kTableCellUnits) cell.resize(kTableCellUnits);
}

bool TableValue(double v, std::u16string& cell) {
  TableCellSet(cell, FormatDecimal(v));
  return true;
}

bool TablePair(double a, double b, double& small, double& large) {
  small = std::min(a, b), large = std::max(a, b);
  return true;
}

double TableAngleFactor() {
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

bool SlotTakesPart(const MeasureListLayout& layout, int slot) {
  return slot == 0 || (layout.visible[size_t(slot)] && TableSlotHasColumn(layout, slot));
}

CMeasureTable::CMeasureTable() {
  for (int i = 0; i < kListPositions; ++i)
    // Slot 1 always holds a cell: statistic rows put their names there even while it is hidden.
    if (SlotTakesPart(measureListLayout, i) || i == 1) columnSlots.push_back(i);
}

const std::u16string& CMeasureTable::Cell(const MeasureTableRow& row, int slot) const {
  auto it = std::lower_bound(columnSlots.begin(), columnSlots.end(), slot);
  if (it == columnSlots.end() || *it != slot) return kNoCellText;
  const size_t i = size_t(it - columnSlots.begin());
  return i < row.cells.size() ? row.cells[i] : kNoCellText;
}

std::u16string* CMeasureTable::CellOf(MeasureTableRow& row, int slot) {
  auto it = std::lower_bound(columnSlots.begin(), columnSlots.end(), slot);
  if (it == columnSlots.end() || *it != slot) return nullptr;
  return &row.cells[size_t(it - columnSlots.begin())];
}

bool IsSetCalibrated(const CLayerSet& set) {
  const int u = std::clamp(currentLengthUnit, 0, kLengthUnitCount - 1);
  return set.resolution > 2.220446049250313e-16 && lengthUnits[u].ratio > 0;
}

bool FormatObjectCell(Mobj& o, int id, std::u16string& cell, bool forList) {
  QString t;
  double v = 0;
  const int kind = o.GetShapeKind();
  switch (id) {
    case 2: if (!o.FormatCenter(t)) return false; break;
    case 3: if (!o.FormatDiameter(t)) return false; break;
    case 4: if (!o.FormatArea(t)) return false; break;
    case 5: if (!o.FormatPerimeter(t)) return false; break;
    case 6: if (!o.FormatAngle(t)) return false; break;
    case 7: if (!o.FormatFirstPoint(t)) return false; break;
    case 8: if (!o.FormatSecondPoint(t)) return false; break;
    case 9: if (!o.FormatDistance(t)) return false; break;
    case 10: return o.GetWidth(v) && TableValue(v, cell);
    case 11: return o.GetHeight(v) && TableValue(v, cell);
    case 12: return o.GetEccentricity(v) && TableValue(v, cell);
    case 13: return o.GetAverageVertexAngle(v) && TableValue(AngleInUnit(v), cell);
    case 14: return o.GetAverageSegmentLength(v) && TableValue(v, cell);
    case 15:
      if (o.GetSegmentLengthDeviation(v)) return TableValue(v, cell);
      return o.GetVertexAngleDeviation(v) && TableValue(AngleInUnit(v), cell);
    case 16: if (!o.FormatRadius(t)) return false; break;
    case 17: case 18: case 19: case 25:
      if (forList && !TableListShowsRatio(id, kind)) return false;
      return TableRatio(id, o, v) && std::isfinite(v) && TableValue(v, cell);
    case 20: return IsClosedShapeKind(kind) && o.GetPerimeter(v) && TableValue(v, cell);
    case 21: return IsMultiSegmentKind(kind) && o.GetPerimeter(v) && TableValue(v, cell);
    case 22:
      if (!IsMultiSegmentKind(kind)) return false;
      t = QString::number(o.GetSegmentCount());
      break;
    case 23:
      if (kind != 6) return false;
      t = QString::number(o.GetSegmentCount());
      break;
    case 24:
      if (forList && !TableHasImage(o)) return false;
      if (!o.FormatMeanIntensity(t, forList)) return false;
      break;
    case 26: if (!o.FormatTypeName(t)) return false; break;
    default: return false;
  }
  TableCellSet(cell, t);
  return true;
}

void BuildObjectRow(const CMeasureTable& table, Mobj& object, int rowIndex, MeasureTableRow& row) {
  row = table.NewRow();
  for (size_t i = 0; i < table.columnSlots.size(); ++i) {
    const int slot = table.columnSlots[i];
    std::u16string& cell = row.cells[i];
    const ListColumnRef& column = TableColumnOf(slot);
    if (!column.IsUser() && column.id == 0) {
      if (slot == 0) cell = QString::number(rowIndex + 1).toStdU16String();
      continue;
    }
    if (!column.IsUser() && column.id == 1) {
      TableCellSet(cell, object.GetName());
      continue;
    }
    if (!column.IsUser() && FormatObjectCell(object, column.id, cell, false)) continue;
    cell.clear();
    FormatScriptCell(object, column, cell, false);
    if (cell.size() > kTableCellUnits) cell.resize(kTableCellUnits);
  }
  const int kind = object.GetShapeKind();
  const uint32_t n = object.GetSegmentCount();
  if ((kind == 19 || kind == 17 || kind == 6) && n > 0) {
    double v = 0;
    for (uint32_t i = 0; i < n && object.GetSegmentLength(int(i), v); ++i) {
      const std::u16string text = FormatDecimal(v).toStdU16String();
      if (row.segments.size() + text.size() + 1 >= kSegmentListUnits) continue;
      if (!row.segments.empty()) row.segments += u';';
      row.segments += text;
    }
  }
}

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

void AppendTableRows(CLayer& layer, CMeasureTable& table) {
  const std::vector<ListItem> items = CollectListItems(layer);
  table.rows.reserve(table.rows.size() + items.size() + (rowTypeList ? rowTypeList->size() : 0));
  int index = 0;
  for (const ListItem& item : items) {
    MeasureTableRow row;
    if (item.object) {
      BuildObjectRow(table, *item.object, index, row);
    } else {
      row = table.NewRow();
      for (size_t i = 0; i < table.columnSlots.size(); ++i) {
        const int slot = table.columnSlots[i];
        if (slot == 0) continue;
        const ListColumnRef& column = TableColumnOf(slot);
        if (!column.IsUser() && column.id == 1) TableCellSet(row.cells[i], QString::fromStdU16String(item.group->name));
        else FormatScriptCell(*item.group, column, row.cells[i], false);
      }
      if (std::u16string* c = table.CellOf(row, 0)) *c = QString::number(index + 1).toStdU16String();
    }
    table.rows.push_back(std::move(row));
    ++index;
  }
  if (items.empty() || !rowTypeList) return;
  // Each column's values are gathered once for all the built-in statistic rows.
  std::vector<std::vector<double>> columnValues(table.columnSlots.size());
  std::vector<char> gathered(table.columnSlots.size(), 0);
  for (const RowTypeDefinition& type : *rowTypeList) {
    MeasureTableRow row = table.NewRow();
    if (std::u16string* c = table.CellOf(row, 0)) *c = QString::number(++index).toStdU16String();
    for (size_t i = 0; i < table.columnSlots.size(); ++i) {
      const int slot = table.columnSlots[i];
      if (slot == 0) continue;
      const ListColumnRef& column = TableColumnOf(slot);
      // The object and group rows of this build have just run every script column afresh:
      // the statistics take those values instead of running each script again per row.
      if (IsTableStatisticRow(type.guid)) {
        if (!gathered[i]) {
          gathered[i] = 1;
          columnValues[i].reserve(items.size());
          double v = 0;
          for (const ListItem& item : items)
            if (ColumnValueOf(layer, item, column, true, v)) columnValues[i].push_back(v);
        }
        FormatStatisticOfValues(type.guid, columnValues[i], row.cells[i]);
      } else {
        FormatStatisticCell(layer, type.guid, column, true, true, row.cells[i]);
      }
      if (row.cells[i].size() > kTableCellUnits) row.cells[i].resize(kTableCellUnits);
    }
    // The name goes to slot 1 whether or not slot 1 is shown.
    if (std::u16string* c = table.CellOf(row, 1)) *c = type.name;
    table.rows.push_back(std::move(row));
  }
}

void BuildMeasureTable(CLayerSet& set, CMeasureTable& table) {
  for (int i = 0; i < set.LayerCount(); ++i) AppendTableRows(*set.GetLayer(i), table);
  table.calibrated = IsSetCalibrated(set);
}

MeasureListLayout HideEmptyColumns(const CMeasureTable& table) {
  MeasureListLayout copy = measureListLayout;
  for (int slot = 1; slot < kListPositions; ++slot) {
    bool any = false;
    if (copy.visible[size_t(slot)] && TableSlotHasColumn(copy, slot))
      for (const MeasureTableRow& row : table.rows)
        if (!table.Cell(row, slot).empty()) {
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
    if (!have) have = GetScriptNumber(o, column, v, useCache);
  } else if (item.group && scriptObjectList && !item.group->members.empty()) {
    have = GetScriptNumber(*item.group, column, v, useCache);
  }
  // A value that is not a number would empty the whole statistic.
  if (!have || std::isnan(v)) return false;
  out = angle ? v * TableAngleFactor() : v;
  return true;
}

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
  for (const ListItem& item : CollectListItems(layer))
    if (ColumnValueOf(layer, item, column, useCache, v) && (!found || v > max)) found = true, max = v;
}

void MinColumnValue(CLayer& layer, const ListColumnRef& column, bool useCache, bool& found, double& min) {
  double v = 0;
  for (const ListItem& item : CollectListItems(layer))
    if (ColumnValueOf(layer, item, column, useCache, v) && (!found || v < min)) found = true, min = v;
}

void FormatStatisticOfValues(const std::string& rowType, const std::vector<double>& values, std::u16string& cell) {
  const size_t n = values.size();
  if (n == 0) return;
  if (rowType == kRowCount) {
    cell = QString::number(qulonglong(n)).toStdU16String();
    return;
  }
  double sum = 0;
  for (double v : values) sum += v;
  if (rowType == kRowMean) {
    TableValue(sum / double(n), cell);
  } else if (rowType == kRowPopulation || rowType == kRowSample) {
    const bool population = rowType == kRowPopulation;
    if (n < (population ? 1u : 2u)) return;
    const double mean = sum / double(n);
    double s = 0;
    for (double v : values) s += (v - mean) * (v - mean);
    TableValue(std::sqrt(s / double(population ? n : n - 1)), cell);
  } else if (rowType == kRowMax || rowType == kRowMin) {
    double best = values[0];
    for (double v : values)
      if (rowType == kRowMax ? v > best : v < best) best = v;
    TableValue(best, cell);
  }
}

void FormatCountCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache) {
  int count = 0;
  CountColumnValues(layer, column, useCache, count);
  if (count > 0) cell = QString::number(count).toStdU16String();
}

void FormatMeanCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache) {
  int count = 0;
  double sum = 0;
  SumColumnValues(layer, column, useCache, count, sum);
  if (count > 0) TableValue(sum / count, cell);
}

void FormatDeviationCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache, bool population) {
  std::vector<double> values;
  values.reserve(layer.Objects().size());
  CollectColumnValues(layer, column, useCache, values);
  const size_t n = values.size();
  if (n < (population ? 1u : 2u)) return;
  double sum = 0;
  for (double v : values) sum += v;
  const double mean = sum / double(n);
  double s = 0;
  for (double v : values) s += (v - mean) * (v - mean);
  TableValue(std::sqrt(s / double(population ? n : n - 1)), cell);
}

void FormatMaxCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache) {
  bool found = false;
  double v = 0;
  MaxColumnValue(layer, column, useCache, found, v);
  if (found) TableValue(v, cell);
}

void FormatMinCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache) {
  bool found = false;
  double v = 0;
  MinColumnValue(layer, column, useCache, found, v);
  if (found) TableValue(v, cell);
}
