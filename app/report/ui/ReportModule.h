// The reports module in the running program: the report service the view's report commands
// call, the Report page of the preferences and the templates installed at start-up.
#pragma once

#include <QString>

#include <utility>
#include <vector>

#include "app/core/MeasurementServices.h"
#include "app/report/ReportData.h"

namespace core {
struct AppContext;
}

// The service and the page; the service reads the context's profile when it runs.
void RegisterReports(core::AppContext& context);
// Microscopy edition start-up: installs the shipped templates when the user has none.
void InstallReportTemplatesAtStart();

// The report columns of the measurement list (position and header of each, as
// core::MeasurementPanes::ReportColumns gives them) as a report's tables and headers.
void TakeReportColumns(const std::vector<std::pair<int, QString>>& columns,
                       const std::vector<core::MeasurementRecord>& records, report::ReportData& data);

// Where the templates are and which one is chosen, as the running program has them.
QString ReportFolderPath();
// Opens a template with the desktop's program for its kind; "not installed" when none takes it.
void OpenReportTemplate(const QString& path);
