#include "app/multi/MultiImageModule.h"

#include "app/core/AppContext.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/MultiImageWindows.h"
#include "app/imaging/PackedDib.h"
#include "app/multi/EdfWizard.h"
#include "app/multi/edf/EdfService.h"
#include "app/view/ViewEnv.h"

#include <QWidget>

namespace {

class MultiImageModule : public core::MultiImageWindows {
 public:
  // The service starts with the module (program start-up) and stops with it (exit).
  MultiImageModule() { service_.Start(); }
  ~MultiImageModule() override { service_.Stop(); }

  bool Offers(Operation operation) const override { return operation == Operation::kEdf; }

  void RunEdf(const std::vector<core::MultiImageInput>& images, bool calibrationInFile, double) override {
    QWidget* parent = Env().app ? qobject_cast<QWidget*>(Env().app->mainWindow.data()) : nullptr;
    std::vector<ImageSourceDesc> offered;
    for (const core::MultiImageInput& in : images)
      offered.push_back({in.path, in.slot ? *in.slot : nullptr, in.calibration});
    CEdfPropertySheet sheet(1, Env().profile, parent);
    sheet.AddImages(offered);
    if (sheet.exec() != QDialog::Accepted || sheet.selected.size() < 2) return;
    std::vector<PackedDib*> chosen;
    double pixelSize = offered[size_t(sheet.selected[0])].calibration;
    for (int i : sheet.selected) {
      chosen.push_back(offered[size_t(i)].image);
      if (offered[size_t(i)].calibration != pixelSize) pixelSize = 0;
    }
    CEDFProgessDlg run(service_, 1, chosen, {}, sheet.method, sheet.alignMode, sheet.params, calibrationInFile,
                       pixelSize, parent);
    run.exec();
  }

 private:
  edf::EdfService service_;
};

}  // namespace

void RegisterMultiImage(core::ModuleRegistry& registry) {
  registry.Provide<core::MultiImageWindows>(std::make_shared<MultiImageModule>());
}
