/*
 * Formats one object's segment lengths or vertex angles and delivers them to a workbook, a CSV
 * file or the clipboard. Export gathers the values first; the spreadsheet branch gives each value
 * its own row, while the other two branches share one comma-joined line. A file that could not be
 * written or opened is removed again before false is returned. The dialog and the opener are
 * virtual, so Export's order of steps stays the same when they are replaced.
 */
#include "app/imaging/SegmentExport.h"

#include "app/core/ErrorReport.h"
#include "app/widgets/FileDialogs.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/Mobj.h"
#include "app/shell/CaptureFiles.h"
#include "app/view/DibFunctions.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/office/Workbook.h"
#include "platform/ui/Prompter.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

QStringList SegmentListValues(const Mobj& object, SegmentList list) {
  QStringList out;
  const bool lengths = list == SegmentList::kLengths;
  const uint32_t n = lengths ? object.GetSegmentCount() : object.GetVertexAngleCount();
  for (uint32_t i = 0; i < n; ++i) {
    double v = 0;
    const bool has = lengths ? object.GetSegmentLength(int(i), v) : object.GetVertexAngle(int(i), v);
    // A value the object cannot give becomes an empty string instead of being skipped, so entry i
    // still belongs to index i.
    out << (has ? FormatDecimal(lengths ? v : AngleInUnit(v)) : QString());
  }
  return out;
}

QString SegmentListText(const QStringList& values) {
  QStringList kept;
  for (const QString& v : values)
    if (!v.isEmpty()) kept << v;
  // The values "3", "", "5" give "3,5": the gap closes, so positions cannot be read back from this
  // text.
  return kept.join(',');
}

QString NewExportedSheetPath() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/sheets";
  // Owner-only from its making: the workbooks may hold measurements of private images.
  if (!QDir().mkpath(folder)) return {};
  // mkpath leaves an existing folder's mode alone, so the mode is set on every call.
  if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0) return {};
  QTemporaryFile file(folder + "/segments-XXXXXX.xlsx");
  // Otherwise the file would vanish with `file` at the end of this function; it stays as an empty
  // placeholder that keeps the name taken.
  file.setAutoRemove(false);
  if (!file.open()) return {};
  return file.fileName();
}

QString SegmentListExporter::AskCsvPath(QWidget* parent) {
  return AskFilePath(parent, true, BuildFileDialogFilter(filetypes::kCsv), "csv");
}

bool SegmentListExporter::OpenSpreadsheet(const QString& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool SegmentListExporter::Export(const Mobj& object, SegmentList list, SegmentTarget target, QWidget* parent) {
  const QStringList values = SegmentListValues(object, list);
  const QString text = SegmentListText(values);
  if (target == SegmentTarget::kSpreadsheet) {
    const QString path = NewExportedSheetPath();
    if (path.isEmpty()) {
      ShowLastErrorMessage();
      return false;
    }
    office::Workbook book;
    office::Sheet& sheet = book.AddSheet("Sheet1");
    // Rows follow the index: "3", "", "5" are set in rows 1 and 3.
    for (int i = 0; i < values.size(); ++i)
      if (!values[i].isEmpty()) sheet.SetText(uint32_t(i + 1), 1, values[i].toStdString());
    if (!book.Save(QFile::encodeName(path).toStdString())) {
      ShowLastErrorMessage();
      QFile::remove(path);
      return false;
    }
    // The workbook stays for the spreadsheet program; without one it is of no use.
    if (!OpenSpreadsheet(path)) {
      QFile::remove(path);
      ui::MessageBox(LoText("ids_noexcel"), ui::Icon::Warning, ui::Buttons::Ok, parent);
      return false;
    }
    return true;
  }
  // This stands after the spreadsheet branch, so only CSV and clipboard stop for want of values.
  if (text.isEmpty()) return false;
  if (target == SegmentTarget::kCsv) {
    const QString path = AskCsvPath(parent);
    if (path.isEmpty()) return false;
    const QByteArray bytes = text.toUtf8();
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!f) {
      ShowLastErrorMessage();
      return false;
    }
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f) == size_t(bytes.size());
    // fclose may change errno, so the value left by fwrite is kept.
    const int saved = errno;
    // fwrite may only fill a buffer; a full disk can first show when fclose flushes it.
    if (std::fclose(f) != 0 || !written) {
      errno = written ? errno : saved;
      ShowLastErrorMessage();
      std::remove(QFile::encodeName(path).constData());
      return false;
    }
    return true;
  }
  const std::u16string wide = text.toStdU16String();
  return CopyTextToClipboard(wide.c_str());
}
