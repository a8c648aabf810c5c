/*
 * Turns measurement tables into a CSV file, an HTML page or a workbook, and writes the CSV rows
 * that the measurement log shares. The CSV and HTML exports build a table from the layer set, let
 * HideEmptyColumns drop blank columns, then write headers and rows by the same slot numbers; the
 * workbook takes finished tables and picks its columns itself. The Export functions wrap these
 * writers with the file dialog, the viewer or spreadsheet program and the messages. CSV and HTML
 * failures are carried in errno, which is why it is cleared before the steps that can fail.
 */
#include "app/measure/list/MeasureExports.h"

#include "app/core/CsvFields.h"
#include "app/core/ErrorReport.h"
#include "app/widgets/FileDialogs.h"
#include "app/core/LengthUnits.h"
#include "app/core/SpreadsheetLauncher.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/settings/MeasureModule.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/office/Workbook.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Prompter.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QUrl>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

namespace {

// Id 0 on a slot that is not a user column means that no column is assigned, so such a slot is
// left out even when marked visible. Slot 0 passes with id 0 because it holds the row number.
bool ExportSlotShown(const MeasureListLayout& layout, int slot) {
  const ListColumnRef& c = layout.columns[size_t(slot)];
  return layout.visible[size_t(slot)] && (slot == 0 || c.id != 0 || c.IsUser());
}

// Texts written into the page: names may come from files received from elsewhere.
QByteArray HtmlEscaped(const QString& text) { return text.toHtmlEscaped().replace('\'', "&#39;").toUtf8(); }

QString LayerCaption(const CLayer& layer) {
  return layer.Name().empty() ? LoText("ids_noname") : QString::fromStdU16String(layer.Name());
}

// The name stored with the unit wins; a built-in unit without one falls back to its LoText name,
// and another unit without one gives an empty text. The clamp keeps the table read inside
// lengthUnits.
QString UnitDisplayName(int unit) {
  const LengthUnitRecord& r = lengthUnits[std::clamp(unit, 0, kLengthUnitCount - 1)];
  QString name = LengthUnitText(r.name, 64);
  if (name.isEmpty() && unit < kBuiltinLengthUnits) name = LoText(BuiltinUnitNameKey(unit));
  return name;
}

// Column ids whose workbook header gets the length unit. Column 15 is not among them: its cells
// hold a length deviation for some shapes and an angle deviation for others, so one unit in the
// header would not fit.
bool IsLengthColumn(int id) {
  switch (id) {
    case 3: case 5: case 9: case 10: case 11: case 14: case 16: case 21: return true;
    default: return false;
  }
}

// A cell that is one decimal number as the formatters write it ("-12.50", "3"): no sign of
// its own, no leading zeros that an identifier would carry, nothing after it.
bool WholeNumber(const std::string& text, double& value) {
  if (text.empty() || text.size() > 64) return false;
  const char* b = text.data();
  const char* e = b + text.size();
  const char* digits = *b == '-' ? b + 1 : b;
  if (digits == e || !(*digits >= '0' && *digits <= '9')) return false;
  // "0" and "0.5" pass while "007" is refused, so a code with leading zeros does not turn into the
  // number 7.
  if (*digits == '0' && digits + 1 < e && digits[1] >= '0' && digits[1] <= '9') return false;
  // The fixed format takes no exponent, so parsing stops at the e of "1e5" and the test on the end
  // refuses it; "12 mm" is refused the same way.
  const auto [end, ec] = std::from_chars(b, e, value, std::chars_format::fixed);
  return ec == std::errc() && end == e && std::isfinite(value);
}

}  // namespace

// Columns are looked up once before the rows, so the inner loop works with table positions. A
// visible slot that the table has no column for still gives an empty field, which keeps the fields
// aligned with the layout. Without rows nothing is written and the result is true.
bool CsvWriteRows(QIODevice& out, const MeasureListLayout& layout, const CMeasureTable& table, bool skipIndexAndName) {
  // The table's column of each field written, or -1 for a field always empty.
  std::vector<int> shown;
  for (int slot = 0; slot < kListPositions; ++slot) {
    if (!layout.visible[size_t(slot)]) continue;
    const ListColumnRef& c = layout.columns[size_t(slot)];
    // The test is on the column id, not the slot, so index and name are dropped wherever the
    // layout puts them, while user columns stay whatever their id.
    if (skipIndexAndName && !c.IsUser() && (c.id == 0 || c.id == 1)) continue;
    shown.push_back(table.ColumnOf(slot));
  }
  // Rows go out in pieces of about 64 KiB, not one write per field.
  constexpr size_t kPiece = 1 << 16;
  std::string bytes;
  // The size is checked after a whole row, so the spare 4 KiB takes the row that crosses the 64
  // KiB mark, usually without the buffer growing.
  bytes.reserve(kPiece + 4096);
  auto flush = [&] {
    const bool ok = out.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
    bytes.clear();
    return ok;
  };
  for (const MeasureTableRow& row : table.rows) {
    for (size_t i = 0; i < shown.size(); ++i) {
      if (i) bytes += ',';
      if (shown[i] >= 0) CsvAppendField(bytes, table.CellAt(row, size_t(shown[i])));
    }
    bytes += "\r\n";
    if (bytes.size() >= kPiece && !flush()) return false;
  }
  return bytes.empty() || flush();
}

bool CsvWantsByteOrderMark() {
  // The switch lives in the profile key's "Settings" section, beside the module's subkey.
  reg::Registry* store = MeasureStore();
  const std::string& key = MeasureKeyPath();
  const std::string tail = "\\layerdll";
  // The length is tested first because the subtraction would wrap for a shorter key. With the key
  // "A\layerdll" the value is read from "A\Settings"; another ending or a missing value means no
  // mark.
  if (!store || key.size() < tail.size() || key.compare(key.size() - tail.size(), tail.size(), tail) != 0) return false;
  const auto v = store->Get(reg::Scope::User, key.substr(0, key.size() - tail.size()) + "\\Settings", "CSVUTF8");
  const auto d = v ? v->AsDword() : std::nullopt;
  return d && *d != 0;
}

bool WriteMeasurementCsv(const CMeasureTable& table, const QString& path) {
  // HideEmptyColumns also hides slots without a column, so ExportSlotShown in the header loop and
  // the plain visibility test in CsvWriteRows pick the same slots. Changing one test without the
  // other would shift the headers against the cells.
  const MeasureListLayout layout = HideEmptyColumns(table);
  // A new file replaces the old one only once it is whole.
  QSaveFile file(path);
  // Cleared so that a failed open does not report an older error; EACCES stands in when the open
  // fails without setting errno.
  errno = 0;
  if (!file.open(QIODevice::WriteOnly)) {
    if (errno == 0) errno = EACCES;
    ShowLastErrorMessage();
    return false;
  }
  bool ok = !CsvWantsByteOrderMark() || file.write("\xEF\xBB\xBF", 3) == 3;
  bool first = true;
  for (int slot = 0; ok && slot < kListPositions; ++slot) {
    if (!ExportSlotShown(layout, slot)) continue;
    if (!first) ok = file.write(",", 1) == 1;
    first = false;
    ok = ok && CsvWriteWideField(file, layout.headers[size_t(slot)]);
  }
  ok = ok && file.write("\r\n", 2) == 2 && CsvWriteRows(file, layout, table, false);
  errno = 0;
  if (!ok || !file.flush() || !file.commit()) {
    // Dropping the temporary file leaves a file already at the path as it was.
    file.cancelWriting();
    if (errno == 0) errno = EIO;
    ShowLastErrorMessage();
    return false;
  }
  return true;
}

void ExportMeasurementCsv(CLayerSet& set, QWidget* parent) {
  CMeasureTable table;
  BuildMeasureTable(set, table);
  // Tested before the dialog, so the user is not asked for a file name when there is nothing to
  // write.
  if (table.rows.empty()) return;
  const QString path =
      AskFilePath(parent, true, QStringLiteral("CSV Files|*.csv|") + LoText("ids_allfiles") + "|*.*||", QStringLiteral(".csv"));
  if (!path.isEmpty()) WriteMeasurementCsv(table, path);
}

namespace {

// The page, or empty with the errno value of the step that failed in `error`.
QString WriteMeasurementPage(CLayerSet& set, int& error) {
  // The pages share the owner-only folder of the exported workbooks.
  errno = 0;
  // This path serves to find the folder; the page gets a unique name of its own below.
  const QString book = NewWorkbookPath(QStringLiteral("page"));
  const QString folder = book.isEmpty() ? QString() : QFileInfo(book).absolutePath();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    error = errno ? errno : ENOENT;
    return {};
  }
  QTemporaryFile file(QDir(folder).filePath(QStringLiteral("measurements-XXXXXX.html")));
  // The page must outlive this object, since the viewer opens it after the function has returned.
  // The failure branch at the end therefore has to remove the file itself.
  file.setAutoRemove(false);
  errno = 0;
  if (!file.open()) {
    error = errno ? errno : EACCES;
    return {};
  }

  // The whole set is built first to settle which columns have content and whether lengths are
  // calibrated. Its rows are then dropped and the layers are built again one by one, so a single
  // choice of columns holds for the whole page.
  CMeasureTable whole;
  BuildMeasureTable(set, whole);
  const MeasureListLayout layout = HideEmptyColumns(whole);
  const bool calibrated = whole.calibrated;
  whole.rows.clear();

  QByteArray page;
  page += "<html><head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n";
  page += "</head><body><br>\r\n<table border=\"1\" align=\"center\" width=\"100%\">\r\n";
  page += "<tr align=\"center\"><th>" + HtmlEscaped(LoText("ids_layername")) + "</th>";
  int headers = 0;
  for (int slot = 0; slot < kListPositions; ++slot)
    if (ExportSlotShown(layout, slot)) {
      page += "<th>" + HtmlEscaped(QString::fromStdU16String(layout.headers[size_t(slot)])) + "</th>";
      ++headers;
    }
  page += "</tr>\r\n";
  for (int i = 0; i < set.LayerCount(); ++i) {
    CLayer& layer = *set.GetLayer(i);
    CMeasureTable table;
    AppendTableRows(layer, table);
    if (table.rows.empty()) continue;
    // The layer name spans the layer's rows: with 5 rows it gets rowspan=5, the first row
    // continues this tr and the other four open their own.
    page += "<tr align=\"center\"><th rowspan=" + QByteArray::number(qulonglong(table.rows.size())) + ">" +
            HtmlEscaped(LayerCaption(layer)) + "</th>";
    bool first = true;
    for (const MeasureTableRow& row : table.rows) {
      if (!first) page += "<tr align=\"center\">";
      first = false;
      for (int slot = 0; slot < kListPositions; ++slot) {
        if (!ExportSlotShown(layout, slot)) continue;
        const std::string_view cell = table.CellUtf8(row, slot);
        page += "<td>" +
                (cell.empty() ? QByteArray("&nbsp;") : HtmlEscaped(QString::fromUtf8(cell.data(), qsizetype(cell.size())))) +
                "</td>";
      }
      page += "</tr>\r\n";
    }
  }
  const char* angleKeys[3] = {"ids_angle0", "ids_angle1", "ids_angle2"};
  // One more than the slots shown, for the column of layer names: 7 headers give a colspan of 8.
  page += "<tr><td align=\"right\" colspan=" + QByteArray::number(headers + 1) + "><font size=-2>";
  // Without calibration the lengths are not in the chosen unit, so unit 0 is named instead.
  page += HtmlEscaped(LoText("ids_lengthunit") + ":" + UnitDisplayName(calibrated ? currentLengthUnit : 0) + ", " +
                      LoText("ids_angleunit") + ":" + LoText(angleKeys[std::clamp(angleUnit, 0, 2)]));
  page += "</font></td></tr>\r\n</table></body></html>";
  errno = 0;
  if (file.write(page) != page.size() || !file.flush()) {
    error = errno ? errno : EIO;
    file.remove();
    return {};
  }
  return file.fileName();
}

}  // namespace

QString WriteMeasurementHtml(CLayerSet& set) {
  int error = 0;
  // The error comes back through a parameter and goes into errno last, because destructors that
  // run as WriteMeasurementPage returns may change errno.
  const QString path = WriteMeasurementPage(set, error);
  if (path.isEmpty()) errno = error;
  return path;
}

void ExportMeasurementHtml(CLayerSet& set) {
  const QString path = WriteMeasurementHtml(set);
  // Nothing was written: say why instead of opening nothing.
  if (path.isEmpty()) {
    ShowLastErrorMessage();
    return;
  }
  // Nothing on the desktop opens web pages: say where the page is rather than seem to work.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
    ui::MessageBox(LoText("ids_nohtmlviewer").arg(QDir::toNativeSeparators(path)), ui::Icon::Warning, ui::Buttons::Ok);
}

bool WriteMeasurementWorkbook(const std::vector<const CMeasureTable*>& tables, const QString& path) {
  // The exported columns: slots 1..127 visible and not empty in some row of some table.
  MeasureListLayout layout = measureListLayout;
  std::vector<int> columns;
  for (int slot = 1; slot < kListPositions; ++slot) {
    if (!ExportSlotShown(layout, slot)) continue;
    // Emptiness is judged over all the tables together, so a column filled in just one of them
    // keeps its place for the others too.
    bool any = false;
    for (const CMeasureTable* t : tables)
      for (const MeasureTableRow& row : t->rows)
        if (!t->CellUtf8(row, slot).empty()) any = true;
    if (any) columns.push_back(slot);
  }
  office::Workbook book;
  office::Sheet& sheet = book.AddSheet("Sheet1");
  std::vector<int> widths(columns.size(), 0);
  std::map<uint32_t, int> extraWidths;
  // The tables share one header row, so the first table decides whether it carries length units;
  // an empty list counts as uncalibrated.
  const bool calibrated = !tables.empty() && tables[0]->calibrated;
  const char* angleSymbols[3] = {"ids_anglesym0", "ids_anglesym1", "ids_anglesym2"};
  for (size_t k = 0; k < columns.size(); ++k) {
    const ListColumnRef& c = layout.columns[size_t(columns[k])];
    QString header = QString::fromStdU16String(layout.headers[size_t(columns[k])]);
    if (measureDefaults.DrawSize_Unit && !c.IsUser()) {
      if (calibrated && IsLengthColumn(c.id)) {
        QString unit;
        AppendLengthUnitSuffix(true, unit);
        header += "(" + unit.trimmed() + ")";
      } else if (calibrated && c.id == 4) {
        QString unit;
        AppendAreaUnitSuffix(unit, true);
        header += "(" + unit.trimmed() + ")";
      }
      // Angles do not depend on calibration, so their symbol is added outside the calibrated
      // branches.
      if (c.id == 6 || c.id == 13) header = QStringLiteral("%1(%2)").arg(header, LoText(angleSymbols[std::clamp(angleUnit, 0, 2)]));
    }
    sheet.SetText(1, uint32_t(k + 1), header.toStdString());
    widths[k] = std::max(widths[k], int(header.size()));
  }
  uint32_t row = 2;
  for (const CMeasureTable* t : tables)
    for (const MeasureTableRow& r : t->rows) {
      for (size_t k = 0; k < columns.size(); ++k) {
        const std::u16string cell = t->Cell(r, columns[k]);
        if (cell.empty()) continue;
        const std::string text = QString::fromStdU16String(cell).toStdString();
        const ListColumnRef& c = layout.columns[size_t(columns[k])];
        double value = 0;
        // Values go in as numbers, so that the spreadsheet's sums and means take them; names and
        // types stay text whatever they look like.
        if (!(!c.IsUser() && (c.id == 1 || c.id == 26)) && WholeNumber(text, value)) sheet.SetNumber(row, uint32_t(k + 1), value);
        else sheet.SetText(row, uint32_t(k + 1), text);
        widths[k] = std::max(widths[k], int(cell.size()));
      }
      // Segment lengths follow the last exported column and have no header: with 3 columns,
      // "3.10;2.05" puts 3.1 in column 4 and 2.05 in column 5. The number of pieces differs from
      // row to row, so their widths are kept in a map by column.
      if (!r.segments.empty()) {
        uint32_t column = uint32_t(columns.size() + 1);
        for (const QString& piece : QString::fromStdU16String(r.segments).split(';')) {
          double value = 0;
          if (WholeNumber(piece.toStdString(), value)) sheet.SetNumber(row, column, value);
          else sheet.SetText(row, column, piece.toStdString());
          extraWidths[column] = std::max(extraWidths[column], int(piece.size()));
          ++column;
        }
      }
      ++row;
    }
  // Widths from the longest text in place of a spreadsheet program's own fitting.
  for (size_t k = 0; k < columns.size(); ++k) sheet.SetColumnWidth(uint32_t(k + 1), widths[k] + 2);
  for (const auto& [column, width] : extraWidths) sheet.SetColumnWidth(column, width + 2);
  return book.Save(path.toStdString());
}

void ExportTablesToSpreadsheet(const std::vector<const CMeasureTable*>& tables, QWidget* parent) {
  const QString path = NewWorkbookPath(QStringLiteral("measurements"));
  if (path.isEmpty() || !WriteMeasurementWorkbook(tables, path)) {
    ui::MessageBox(LoText("ids_errwrite"), ui::Icon::Error, ui::Buttons::Ok, parent);
    return;
  }
  if (!OpenSpreadsheet(path)) {
    // The workbook was made just to be opened, so it is removed when no program takes it.
    QFile::remove(path);
    ui::MessageBox(LoText("ids_nospreadsheet"), ui::Icon::Warning, ui::Buttons::Ok, parent);
  }
}
