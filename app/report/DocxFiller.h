// Fills a document (.docx) in memory: text placeholders in the main text, pictures in the
// picture placeholders, measurement tables in the tables.
#pragma once

#include "app/report/FillCommon.h"
#include "app/report/ReportData.h"

namespace report {

// Fills the package's main document; a failure leaves the package as it was.
FillError FillDocx(office::Package& package, const ReportData& data);

}  // namespace report
