// The reports module in the running program: the report service the view's report commands
// call, the Report page of the preferences and the templates installed at start-up.
#pragma once

#include <QString>

#include <vector>

#include "app/core/MeasurementServices.h"
#include "app/report/ReportData.h"

namespace core {
class ModuleRegistry;
}

// The service and the page.
void RegisterReports(core::ModuleRegistry& registry);
// Microscopy edition start-up: installs the shipped templates when the user has none.
void InstallReportTemplatesAtStart();

// The report columns of the measurement list (position 0, and the shown columns in use) as a
// report's tables and headers.
void TakeReportColumns(const std::vector<core::MeasurementRecord>& records, report::ReportData& data);

// Where the templates are and which one is chosen, as the running program has them.
QString ReportFolderPath();
// Opens a template with the desktop's program for its kind; "not installed" when none takes it.
void OpenReportTemplate(const QString& path);
