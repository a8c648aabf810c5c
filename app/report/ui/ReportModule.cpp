#include "app/report/ui/ReportModule.h"

#include <QCoreApplication>
#include <QDir>

#include <memory>

#include "app/core/ModuleRegistry.h"
#include "app/core/Profile.h"
#include "app/core/ReportGenerator.h"
#include "app/core/SpreadsheetLauncher.h"
#include "app/frame/PreferencesSheet.h"
#include "app/core/PackedDib.h"
#include "app/measure/settings/ListLayout.h"
#include "app/report/ReportRun.h"
#include "app/report/ReportTemplates.h"
#include "app/report/ui/ReportPage.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

class ProgramReports : public core::ReportGenerator {
 public:
  void Generate(std::vector<PackedDib*>& images, std::vector<core::MeasurementRecord>& records,
                const QString& templateName) override {
    report::ReportData data;
    for (PackedDib* image : images)
      if (image) data.images.push_back(DibToQImage(image));
    TakeReportColumns(records, data);
    report::ReportRun run;
    if (!report::ReportFolder(run.reportFolder)) run.reportFolder.clear();
    run.shippedFolder = report::ShippedTemplateFolder();
    run.product = QCoreApplication::applicationName();
    if (Profile* p = Env().profile) run.storedChoice = p->GetString("Settings", "Report", run.product);
    run.tempRoot = QDir::tempPath().toStdString();
    run.Generate(std::move(data), templateName);
  }
};

}  // namespace

void TakeReportColumns(const std::vector<core::MeasurementRecord>& records, report::ReportData& data) {
  std::vector<int> positions;
  for (int k = 0; k < kListPositions; ++k) {
    const ListColumnRef& c = measureListLayout.columns[k];
    const bool inUse = k == 0 || c.id != 0 || c.IsUser();
    if (inUse && (k == 0 || measureListLayout.visible[k] != 0)) positions.push_back(k);
  }
  for (int k : positions) data.headers.push_back(QString::fromStdU16String(measureListLayout.headers[size_t(k)]).toStdString());
  for (const core::MeasurementRecord& r : records) {
    report::ReportTable t;
    t.calibrated = r.calibrated;
    for (const QStringList& row : r.rows) {
      std::vector<std::string> cells;
      for (int k : positions) cells.push_back(k < row.size() ? row[k].toStdString() : std::string());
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

void RegisterReports(core::ModuleRegistry& registry) {
  registry.Provide<core::ReportGenerator>(std::make_shared<ProgramReports>());
  RegisterPreferencesPage("CReportPage", [](const PreferencesPageArgs& args, QWidget* parent) -> CPropertyPage* {
    return new CReportPage(args.profile, parent);
  });
}

void InstallReportTemplatesAtStart() {
  const QString folder = ReportFolderPath();
  if (!folder.isEmpty() && report::ListTemplateNames(folder).isEmpty())
    report::InstallDefaultReportTemplates(report::ShippedTemplateFolder(), folder);
}
