/*
 * Runs one report from template to opened document. Generate finds the template, loads it into
 * memory, completes the data with the field texts and decimal separator, fills the package and
 * writes it to a new temporary file, which it then launches. Each stage that fails ends the run
 * with its own result, so later stages can rely on the earlier ones. The template is only read.
 */
#include "app/report/ReportRun.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "app/core/ErrorReport.h"
#include "app/core/LengthUnits.h"
#include "app/core/SpreadsheetLauncher.h"
#include "app/report/DocxFiller.h"
#include "app/report/ReportTemplates.h"
#include "app/report/XlsxFiller.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace report {

UnitTexts CurrentUnitTexts(bool calibrated) {
  UnitTexts u;
  // An uncalibrated image or an index outside the unit table falls back on entry 0, so the lookup
  // below stays in range.
  const int unit = calibrated && currentLengthUnit >= 0 && currentLengthUnit < kLengthUnitCount ? currentLengthUnit : 0;
  const LengthUnitRecord& r = lengthUnits[unit];
  u.name = LengthUnitText(r.name, std::size(r.name)).toStdString();
  u.abbreviation = LengthUnitText(r.abbreviation, std::size(r.abbreviation)).toStdString();
  u.square = LoText("ids_square").toStdString();
  // For other values the angle texts stay empty, which removes the angle placeholders from the
  // report.
  if (angleUnit >= 0 && angleUnit <= 2) {
    const std::string n = std::to_string(angleUnit);
    u.angleName = LoText(("ids_angle" + n).c_str()).toStdString();
    u.angleSymbol = LoText(("ids_anglesym" + n).c_str()).toStdString();
  }
  return u;
}

bool ReportRun::CanRead(const std::filesystem::path& path) const { return ::access(path.c_str(), R_OK) == 0; }

bool ReportRun::Launch(const QString& path) { return OpenSpreadsheet(path); }

// The data is taken by value because its fields and decimal separator are overwritten here.
RunResult ReportRun::Generate(ReportData data, const QString& templateName) {
  if (reportFolder.empty()) return RunResult::noFolder;
  const QString folder = QString::fromStdString(reportFolder.string());
  QString name = templateName;
  if (name.isEmpty()) name = ChosenTemplateName(storedChoice, product);
  const std::filesystem::path path = reportFolder / name.toStdString();
  const QString shown = QString::fromStdString(path.string());
  const bool workbook = IsWorkbookTemplate(name);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    InstallDefaultReportTemplates(shippedFolder, folder);
  } else if (!CanRead(path)) {
    ui::MessageBox(LoText("ids_reportdenied") + "\n" + shown, ui::Icon::Warning);
    return RunResult::denied;
  }
  // Checked after the install attempt, so this catches a template that is still absent as well as
  // a folder of that name.
  if (!std::filesystem::is_regular_file(path, ec)) {
    ShowErrorMessageWithText(Win32FromErrno(ENOENT), shown);
    return RunResult::missing;
  }
  office::Package package;
  office::PackageError why;
  FillError filled = FillError::none;
  if (!package.Load(path.string(), &why)) {
    filled = why == office::PackageError::unreadable ? FillError::unreadable : FillError::notPackage;
  } else {
    // The first table alone decides the unit texts for the whole report.
    const bool calibrated = !data.tables.empty() && data.tables.front().calibrated;
    data.fields = FieldTexts(Now(), locale, Units(calibrated));
    data.decimalPoint = locale.decimalPoint().isEmpty() ? '.' : locale.decimalPoint().at(0).toLatin1();
    // toLatin1 gives 0 for a separator outside Latin-1, and the point then takes its place.
    if (!data.decimalPoint) data.decimalPoint = '.';
    filled = workbook ? FillXlsx(package, data) : FillDocx(package, data);
  }
  if (filled != FillError::none) {
    ui::MessageBox(LoText("ids_reportbad") + "\n" + shown, ui::Icon::Warning);
    return RunResult::badTemplate;
  }
  // The copy stays after the program ends: the office program has it open.
  const std::filesystem::path tempFolder = tempRoot / product.toStdString();
  // The error code is not examined: without the folder, creating the file below fails and reports
  // the reason.
  std::filesystem::create_directories(tempFolder, ec);
  std::string pattern = (tempFolder / "TMPXXXXXX").string() + (workbook ? ".xlsx" : ".docx");
  // The 5 is the length of ".xlsx" or ".docx" and must match the suffix. The call replaces the X
  // characters in place, so pattern then holds the real file name.
  const int fd = ::mkstemps(pattern.data(), 5);
  // Saved at once, because later calls may change errno.
  const int made = errno;
  bool written = fd >= 0;
  if (written) {
    ::close(fd);
    written = package.Write(pattern);
    // Removes the file mkstemps created, so a failed write leaves no partial copy.
    if (!written) std::filesystem::remove(pattern, ec);
  }
  if (!written) {
    ShowErrorMessageWithText(Win32FromErrno(fd < 0 ? made : ENOSPC), LoText("ids_reportcopy") + "\n" + shown);
    return RunResult::copyFailed;
  }
  // Set before launching, so the path is known even when the copy could not be opened.
  workingCopy_ = QString::fromStdString(pattern);
  if (!Launch(workingCopy_)) {
    ui::MessageBox(LoText(workbook ? "ids_noexcel" : "ids_noword"), ui::Icon::Warning);
    return RunResult::notOpened;
  }
  return RunResult::opened;
}

}  // namespace report
