// One report run: the template chosen, its working copy filled in the temporary folder and
// handed to the desktop's program for its kind. The template itself is only read.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

#include "app/report/Placeholders.h"
#include "app/report/ReportData.h"

namespace report {

enum class RunResult {
  noFolder,      // the report folder is unknown: nothing done
  denied,        // the template exists but cannot be read
  missing,       // no template even after installing the defaults
  badTemplate,   // not a sound document or workbook
  copyFailed,    // the working copy could not be written
  notOpened,     // written, but no program took it
  opened,
};

// The field texts of the running program: units from the measurement settings.
UnitTexts CurrentUnitTexts(bool calibrated);

class ReportRun {
 public:
  virtual ~ReportRun() = default;

  // Where things are; the module fills them from the running program, tests with their own.
  std::filesystem::path reportFolder;  // empty: unknown
  QString shippedFolder;
  QString product;
  std::optional<QString> storedChoice;  // "Settings"\"Report"
  std::filesystem::path tempRoot;       // the user's temporary folder
  QLocale locale = QLocale::system();

  // Fills the template (empty: the chosen one) with the data; the texts of the fields are
  // made here. Shows the messages of failures through the prompter.
  RunResult Generate(ReportData data, const QString& templateName);
  // The working copy of the last run that wrote one.
  const QString& WorkingCopy() const { return workingCopy_; }

 protected:
  virtual QDateTime Now() const { return QDateTime::currentDateTime(); }
  // Whether an existing template may be read (permissions, locks).
  virtual bool CanRead(const std::filesystem::path& path) const;
  // Hands the finished copy to the desktop; false when no program took it.
  virtual bool Launch(const QString& path);
  virtual UnitTexts Units(bool calibrated) const { return CurrentUnitTexts(calibrated); }

 private:
  QString workingCopy_;
};

}  // namespace report
