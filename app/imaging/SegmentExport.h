// One object's list of segment lengths or vertex angles sent to the clipboard, a CSV file or a
// new spreadsheet workbook that the desktop's spreadsheet program opens.
#pragma once

#include <QString>
#include <QStringList>

class Mobj;
class QWidget;

enum class SegmentList { kAngles = 0, kLengths = 1 };
enum class SegmentTarget { kClipboard = 0, kCsv = 1, kSpreadsheet = 2 };

// The formatted values in index order; an empty entry for a value without text.
QStringList SegmentListValues(const Mobj& object, SegmentList list);
// The non-empty values joined by commas, without a line end.
QString SegmentListText(const QStringList& values);

// A new, unique .xlsx path in the per-user folder of exported workbooks (created for the owner
// alone); empty when the folder cannot be made.
QString NewExportedSheetPath();

// The export's outside steps; tests replace the dialog and the opener.
class SegmentListExporter {
 public:
  virtual ~SegmentListExporter() = default;
  // The CSV file to write; empty when cancelled.
  virtual QString AskCsvPath(QWidget* parent);
  // Hands a workbook to the desktop's spreadsheet program; false when none took it.
  virtual bool OpenSpreadsheet(const QString& path);

  // True when the values went where asked; a failure has been reported to the user.
  bool Export(const Mobj& object, SegmentList list, SegmentTarget target, QWidget* parent);
};
