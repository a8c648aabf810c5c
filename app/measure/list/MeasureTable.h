// The measurement table: the text cells of a layer set's rows in the columns of the list
// layout, built on demand for an export, the log or a report and dropped afterwards. Rows hold
// only the cells of the columnSlots that take part, and all cells sit as UTF-8 in one block of
// text, so large sets stay small, cost no allocation per cell and export without conversion.
#pragma once

#include "app/measure/settings/ListLayout.h"

#include <string>
#include <string_view>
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
  size_t firstCell = 0;     // the row's first cell among the table's cells
  std::u16string segments;  // ";"-joined segment lengths
};

class CMeasureTable {
 public:
  // Takes the taking-part columnSlots of the live layout.
  CMeasureTable();
  bool calibrated = false;
  std::vector<int> columnSlots;  // the columnSlots the rows hold cells for, ascending
  std::vector<MeasureTableRow> rows;

  // The text of a row's slot (empty when the slot holds no cell).
  std::u16string Cell(const MeasureTableRow& row, int slot) const;
  std::string_view CellUtf8(const MeasureTableRow& row, int slot) const;
  // The index of the slot in columnSlots, or -1.
  int ColumnOf(int slot) const;
  // The cell of a row in column `column` of columnSlots, as UTF-8.
  std::string_view CellAt(const MeasureTableRow& row, size_t column) const {
    const size_t i = row.firstCell + column;
    return std::string_view(text_).substr(i ? ends_[i - 1] : 0, ends_[i] - (i ? ends_[i - 1] : 0));
  }

  // Building: a new row, then each of its cells in columnSlots order, its UTF-8 text appended
  // to CellText() and closed by EndCell (`limit`: cut to kTableCellUnits units).
  MeasureTableRow& BeginRow();
  std::string& CellText() { return text_; }
  void EndCell(bool limit);
  // Room for `count` more rows.
  void Reserve(size_t count);

 private:
  std::string text_;          // every cell's text, row after row
  std::vector<size_t> ends_;  // where each cell's text ends in text_
};

// The set is calibrated: resolution above 2^-52 and a current unit with a positive ratio.
bool IsSetCalibrated(const CLayerSet& set);

// The object's cell of a built-in column (2..26) as the table fills it, or, with `forList`, as
// the list shows it. False when the shape has no such value. The UTF-8 form appends the text.
bool FormatObjectCell(Mobj& object, int id, std::u16string& cell, bool forList);
bool AppendObjectCell(Mobj& object, int id, std::string& utf8, bool forList);
// One object's row appended: numbered `rowIndex` + 1, every cell of the taking-part columnSlots.
void BuildObjectRow(CMeasureTable& table, Mobj& object, int rowIndex);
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
// The built-in statistics of a column's values (in row order), worked out once for all rows.
struct ColumnStatistics {
  size_t count = 0;
  double mean = 0, population = 0, sample = 0, min = 0, max = 0;
};
ColumnStatistics ComputeColumnStatistics(const std::vector<double>& values);
// A built-in statistic row's text (UTF-8) appended; false when there is nothing to show.
bool AppendStatistic(const std::string& rowType, const ColumnStatistics& statistics, std::string& utf8);
// A statistic row's cell by its row type: the built-in statistics or the user row's scripts.
// `lastWins`: every matching script that runs overwrites the cell (the table), else the first.
void FormatStatisticCell(CLayer& layer, const std::string& rowType, const ListColumnRef& column, bool useCache,
                         bool lastWins, std::u16string& cell);
