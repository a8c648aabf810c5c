// The measurement table: the text cells of a layer set's rows in the columns of the list
// layout, built on demand for an export, the log or a report and dropped afterwards. Rows hold
// only the cells of the columnSlots that take part, so large sets stay small.
#pragma once

#include "app/measure/settings/ListLayout.h"

#include <string>
#include <vector>

class CLayer;
class CLayerSet;
class Mobj;
struct CMobjGroup;

constexpr size_t kTableCellUnits = 127;     // a cell's text, without terminator
constexpr size_t kSegmentListUnits = 1024;  // the segment list stays below this

// Slot 0 always; any other slot when visible and holding a column.
bool SlotTakesPart(const MeasureListLayout& layout, int slot);

struct MeasureTableRow {
  std::vector<std::u16string> cells;  // parallel to CMeasureTable::columnSlots
  std::u16string segments;            // ";"-joined segment lengths
};

class CMeasureTable {
 public:
  // Takes the taking-part columnSlots of the live layout.
  CMeasureTable();
  bool calibrated = false;
  std::vector<int> columnSlots;  // the columnSlots the rows hold cells for, ascending
  std::vector<MeasureTableRow> rows;

  // The text of a row's slot (empty when the slot holds no cell).
  const std::u16string& Cell(const MeasureTableRow& row, int slot) const;
  MeasureTableRow NewRow() const { return MeasureTableRow{std::vector<std::u16string>(columnSlots.size()), {}}; }
  std::u16string* CellOf(MeasureTableRow& row, int slot);
};

// The set is calibrated: resolution above 2^-52 and a current unit with a positive ratio.
bool IsSetCalibrated(const CLayerSet& set);

// The object's cell of a built-in column (2..26) as the table fills it, or, with `forList`, as
// the list shows it. False when the shape has no such value.
bool FormatObjectCell(Mobj& object, int id, std::u16string& cell, bool forList);
// One object's row: numbered `rowIndex` + 1, every cell of the taking-part columnSlots.
void BuildObjectRow(const CMeasureTable& table, Mobj& object, int rowIndex, MeasureTableRow& row);
void AppendTableRows(CLayer& layer, CMeasureTable& table);
void BuildMeasureTable(CLayerSet& set, CMeasureTable& table);
// A copy of the live layout without the columnSlots 1..127 that are empty in every row.
MeasureListLayout HideEmptyColumns(const CMeasureTable& table);

// ---- statistics of a layer's column (values in row order, afresh but for script caches) ----
bool ColumnValueOf(CLayer& layer, const struct ListItem& item, const ListColumnRef& column, bool useCache, double& out);
void CollectColumnValues(CLayer& layer, const ListColumnRef& column, bool useCache, std::vector<double>& out);
void CountColumnValues(CLayer& layer, const ListColumnRef& column, bool useCache, int& count);
void SumColumnValues(CLayer& layer, const ListColumnRef& column, bool useCache, int& count, double& sum);
void MaxColumnValue(CLayer& layer, const ListColumnRef& column, bool useCache, bool& found, double& max);
void MinColumnValue(CLayer& layer, const ListColumnRef& column, bool useCache, bool& found, double& min);
// Cell formatters: the cell stays as it was when there is nothing to show.
void FormatCountCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache);
void FormatMeanCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache);
void FormatDeviationCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache, bool population);
void FormatMaxCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache);
void FormatMinCell(CLayer& layer, std::u16string& cell, const ListColumnRef& column, bool useCache);
// A built-in statistic of a column's values (in row order); the cell stays as it was when there
// is nothing to show.
void FormatStatisticOfValues(const std::string& rowType, const std::vector<double>& values, std::u16string& cell);
// A statistic row's cell by its row type: the built-in statistics or the user row's scripts.
// `lastWins`: every matching script that runs overwrites the cell (the table), else the first.
void FormatStatisticCell(CLayer& layer, const std::string& rowType, const ListColumnRef& column, bool useCache,
                         bool lastWins, std::u16string& cell);
