// Fills a workbook (.xlsx) in memory: text placeholders in the cells of the active sheet,
// pictures and measurement rows on the first sheet.
#pragma once

#include <string>

#include "app/report/FillCommon.h"
#include "app/report/ReportData.h"

namespace report {

FillError FillXlsx(office::Package& package, const ReportData& data);

// A formula with its references to rows at or below `fromRow` of the sheet moved down by
// `count` rows. `local`: unqualified references are to that sheet. String literals stay.
std::string ShiftFormulaRows(const std::string& formula, const std::string& sheetName, bool local, uint32_t fromRow,
                             uint32_t count);

}  // namespace report
