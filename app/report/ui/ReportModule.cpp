/*
 * Turns pictures and measurement records into a report run, and ties the report templates to the
 * preferences and to start-up. RegisterReports puts a generator into the context's registry; its
 * Generate gathers images, table columns, folders and the stored template choice, then passes them
 * to a ReportRun. The folder lookup is shared by the preferences page and the start-up
 * installation.
 */
#include "app/report/ui/ReportModule.h"

#include <QCoreApplication>
#include <QDir>

#include <memory>

#include "app/core/AppContext.h"
#include "app/core/MeasurementServices.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/PackedDib.h"
#include "app/core/Profile.h"
#include "app/core/ReportGenerator.h"
#include "app/core/SpreadsheetLauncher.h"
#include "app/report/ReportRun.h"
#include "app/report/ReportTemplates.h"
#include "app/report/ui/ReportPage.h"
#include "app/widgets/PreferencesPages.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

class ProgramReports : public core::ReportGenerator {
 public:
  // The context is kept by reference and read when a report is made, so it must outlive this
  // service; a profile set after registration is still seen.
  explicit ProgramReports(const core::AppContext& context) : context_(context) {}
  void Generate(std::vector<PackedDib*>& images, std::vector<core::MeasurementRecord>& records,
                const QString& templateName) override {
    report::ReportData data;
    for (PackedDib* image : images)
      if (image) data.images.push_back(DibToQImage(image));
    // Without a measurement service the column list is empty: the report then has no headers, and
    // its table rows have no cells.
    const core::MeasurementPanes* measurements = context_.registry.Service<core::MeasurementPanes>();
    TakeReportColumns(measurements ? measurements->ReportColumns() : std::vector<std::pair<int, QString>>{}, records, data);
    report::ReportRun run;
    if (!report::ReportFolder(run.reportFolder)) run.reportFolder.clear();
    run.shippedFolder = report::ShippedTemplateFolder();
    run.product = QCoreApplication::applicationName();
    if (Profile* p = context_.profile) run.storedChoice = p->GetString("Settings", "Report", run.product);
    run.tempRoot = QDir::tempPath().toStdString();
    run.Generate(std::move(data), templateName);
  }

 private:
  const core::AppContext& context_;
};

}  // namespace

void TakeReportColumns(const std::vector<std::pair<int, QString>>& columns,
                       const std::vector<core::MeasurementRecord>& records, report::ReportData& data) {
  for (const auto& column : columns) data.headers.push_back(column.second.toStdString());
  for (const core::MeasurementRecord& r : records) {
    report::ReportTable t;
    t.calibrated = r.calibrated;
    for (const QStringList& row : r.rows) {
      std::vector<std::string> cells;
      for (const auto& column : columns) {
        const int k = column.first;
        // A row may be shorter than the column positions ask for: with columns 0, 2 and 5, a row
        // of four cells gives cell 0, cell 2 and an empty text, which keeps the cells under their
        // headers.
        cells.push_back(k < row.size() ? row[k].toStdString() : std::string());
      }
      t.rows.push_back(std::move(cells));
    }
    data.tables.push_back(std::move(t));
  }
}

QString ReportFolderPath() {
  std::filesystem::path folder;
  return report::ReportFolder(folder) ? QString::fromStdString(folder.string()) : QString();
}

void OpenReportTemplate(const QString& path) {
  if (!OpenSpreadsheet(path)) ui::MessageBox(LoText("ids_noword"), ui::Icon::Warning);
}

void RegisterReports(core::AppContext& context) {
  context.registry.Provide<core::ReportGenerator>(std::make_shared<ProgramReports>(context));
  RegisterPreferencesPage("CReportPage", [](const PreferencesPageArgs& args, QWidget* parent) -> CPropertyPage* {
    return new CReportPage(args.profile, parent);
  });
}

void InstallReportTemplatesAtStart() {
  const QString folder = ReportFolderPath();
  // One listed template, even one the user made, is enough to leave the folder alone.
  if (!folder.isEmpty() && report::ListTemplateNames(folder).isEmpty())
    report::InstallDefaultReportTemplates(report::ShippedTemplateFolder(), folder);
}
