/*
 * Serves the program's multi-image requests by opening a modal dialog over the main window,
 * passing images straight to a library call, or forwarding to the live windows. For stacking,
 * stitching and exposure fusion the open images first become a list of source descriptions, which
 * the dialogs offer for selection. Both focus-stacking runs share one service, which the module
 * starts and stops. Callers reach the module through the registry, where it is provided under its
 * interface.
 */
#include "app/multi/MultiImageModule.h"

#include "app/core/AppContext.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/MultiImageWindows.h"
#include "app/core/PackedDib.h"
#include "app/multi/EdfWizard.h"
#include "app/multi/ImageLists.h"
#include "app/multi/LibraryCalls.h"
#include "app/multi/MosaicSheet.h"
#include "app/multi/edf/EdfService.h"

#include <QWidget>

namespace {

class MultiImageModule : public core::MultiImageWindows {
 public:
  // The service starts with the module (program start-up) and stops with it (exit).
  explicit MultiImageModule(core::AppContext& context) : context_(context) { service_.Start(); }
  ~MultiImageModule() override { service_.Stop(); }

  bool Offers(Operation operation) const override {
    // The live operations depend on a service looked up at each call, so the answer can change
    // while the program runs.
    if (operation == Operation::kLiveEdf || operation == Operation::kLiveStitch) return Live() != nullptr;
    return operation == Operation::kEdf || operation == Operation::kStitch || operation == Operation::kHdr ||
           operation == Operation::kMosaic;
  }

  // The live windows over the active camera, which the views provide.
  void OpenLiveEdf() override {
    // Without a live service the request is dropped silently; the four forwards below do the same.
    if (auto* live = Live()) live->OpenLiveEdf();
  }
  void StopLiveEdf() override {
    if (auto* live = Live()) live->StopLiveEdf();
  }
  void OpenLiveStitch() override {
    if (auto* live = Live()) live->OpenLiveStitch();
  }
  void StopLiveStitch() override {
    if (auto* live = Live()) live->StopLiveStitch();
  }
  void EdfSizeChanged() override {
    if (auto* live = Live()) live->EdfSizeChanged();
  }

  PackedDib* Stitch(const core::StitchChoice& choice, const std::vector<PackedDib*>& images,
                    core::JobProgress& progress) override {
    return multi::StitchImages(choice, images, progress);
  }
  PackedDib* Hdr(const std::vector<PackedDib*>& images) override { return multi::FuseExposures(images); }
  void Mosaic(const std::vector<core::MultiImageInput>& images) override { RunMosaicSheet(images, MainWidget()); }

  bool StitchWizard(const std::vector<core::MultiImageInput>& images, core::StitchChoice& choice) override {
    // The sheet receives the address of this list, so the list is declared first and outlives it.
    // On cancel `choice` stays untouched.
    const std::vector<ImageSourceDesc> offered = Offered(images);
    CStitchPropertySheet sheet(context_.profile, &offered, MainWidget());
    if (sheet.exec() != QDialog::Accepted) return false;
    choice.chosen = sheet.Chosen();
    sheet.Parameters(choice.options);
    return true;
  }

  std::vector<int> HdrDialog(const std::vector<core::MultiImageInput>& images) override {
    const std::vector<ImageSourceDesc> offered = Offered(images);
    CHdrDlg dlg(offered, MainWidget());
    if (dlg.exec() != QDialog::Accepted) return {};
    return dlg.Lists()->SelectedSources();
  }

  void RunEdf(const std::vector<core::MultiImageInput>& images, bool calibrationInFile, double) override {
    QWidget* parent = MainWidget();
    const std::vector<ImageSourceDesc> offered = Offered(images);
    CEdfPropertySheet sheet(1, context_.profile, parent);
    sheet.AddImages(offered);
    // A stack needs at least two images; the test also guarantees the selected[0] read below.
    if (sheet.exec() != QDialog::Accepted || sheet.selected.size() < 2) return;
    std::vector<PackedDib*> chosen;
    std::vector<QString> names;
    // The pixel size is kept only when all chosen images have exactly the same one, otherwise it
    // is 0: calibrations 0.5, 0.25, 0.5 give 0 at the second image, and the third leaves it at 0.
    double pixelSize = offered[size_t(sheet.selected[0])].calibration;
    for (int i : sheet.selected) {
      chosen.push_back(offered[size_t(i)].image);
      names.push_back(offered[size_t(i)].path);
      if (offered[size_t(i)].calibration != pixelSize) pixelSize = 0;
    }
    CEDFProgessDlg run(context_, service_, 1, chosen, names, sheet.method, sheet.alignMode, sheet.params, calibrationInFile,
                       pixelSize, parent);
    run.exec();
  }

  void RunEdfFiles(const QStringList& paths) override {
    QWidget* parent = MainWidget();
    CEdfPropertySheet sheet(0, context_.profile, parent);
    if (sheet.exec() != QDialog::Accepted) return;
    // Here the names carry the input: the image list is empty, and the pixel size is 0.
    std::vector<QString> names(paths.begin(), paths.end());
    CEDFProgessDlg run(context_, service_, 0, {}, names, sheet.method, sheet.alignMode, sheet.params, false, 0, parent);
    run.exec();
  }

 private:
  QWidget* MainWidget() const { return qobject_cast<QWidget*>(context_.mainWindow.data()); }
  static std::vector<ImageSourceDesc> Offered(const std::vector<core::MultiImageInput>& images) {
    std::vector<ImageSourceDesc> offered;
    // An input without a slot still gets an entry, with a null image, so position i here is
    // position i in the caller's list.
    for (const core::MultiImageInput& in : images)
      offered.push_back({in.path, in.slot ? *in.slot : nullptr, in.calibration, in.slot});
    return offered;
  }

  core::LiveMultiImageWindows* Live() const { return context_.registry.Service<core::LiveMultiImageWindows>(); }

  core::AppContext& context_;
  edf::EdfService service_;
};

}  // namespace

// Constructing the module starts its service. The module keeps a reference to the context, which
// must outlive it.
void RegisterMultiImage(core::AppContext& context) {
  context.registry.Provide<core::MultiImageWindows>(std::make_shared<MultiImageModule>(context));
}
