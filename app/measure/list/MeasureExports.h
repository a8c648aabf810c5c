// The exports of the measurement table: a CSV file, an HTML page opened in the desktop's viewer
// and a spreadsheet workbook opened in the desktop's spreadsheet program; and the CSV rows the
// measurement log shares.
#pragma once

#include "app/measure/list/MeasureTable.h"

#include <QString>

class CLayerSet;
class QIODevice;
class QWidget;

// Every row: the cells of the layout's visible slots (without index and name when asked),
// "," between fields, "\r\n" after each row. False at the first failed field or separator.
bool CsvWriteRows(QIODevice& out, const MeasureListLayout& layout, const CMeasureTable& table, bool skipIndexAndName);

// The "Settings" \ "CSVUTF8" switch: a byte-order mark before new CSV files.
bool CsvWantsByteOrderMark();

// The CSV of the table with its header line to `path`, written whole or not at all; false
// after telling the user why.
bool WriteMeasurementCsv(const CMeasureTable& table, const QString& path);
// The pane's CSV export: nothing without rows; the save dialog, then the file.
void ExportMeasurementCsv(CLayerSet& set, QWidget* parent);

// The page of the set's table, written to a new file of its own in the owner-only folder of
// exported pages (kept after the export); empty when it could not be written, errno saying why.
QString WriteMeasurementHtml(CLayerSet& set);
// The pane's HTML export: the page, then the desktop's viewer; a page that could not be
// written is reported to the user.
void ExportMeasurementHtml(CLayerSet& set);

// One sheet: headers in row 1, data rows from row 2 across the tables, segment lengths after
// the last exported column. False when the workbook could not be saved.
bool WriteMeasurementWorkbook(const std::vector<const CMeasureTable*>& tables, const QString& path);
// The pane's spreadsheet export: the workbook in the folder of exported sheets, then the
// desktop's spreadsheet program; without one the user is told and the file goes.
void ExportTablesToSpreadsheet(const std::vector<const CMeasureTable*>& tables, QWidget* parent);
