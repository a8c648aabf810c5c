#include "app/multi/MultiImageModule.h"

#include "app/core/AppContext.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/MultiImageWindows.h"
#include "app/core/PackedDib.h"
#include "app/multi/EdfWizard.h"
#include "app/multi/ImageLists.h"
#include "app/multi/LiveEdfView.h"
#include "app/multi/LiveStitchView.h"
#include "app/multi/LibraryCalls.h"
#include "app/multi/MosaicSheet.h"
#include "app/multi/edf/EdfService.h"
#include "app/core/CommandIds.h"
#include "app/frame/ChildFrames.h"
#include "app/view/ViewEnv.h"

#include <QPointer>
#include <QWidget>

namespace {

class MultiImageModule : public core::MultiImageWindows {
 public:
  // The service starts with the module (program start-up) and stops with it (exit).
  MultiImageModule() { service_.Start(); }
  ~MultiImageModule() override { service_.Stop(); }

  bool Offers(Operation operation) const override {
    return operation == Operation::kEdf || operation == Operation::kStitch || operation == Operation::kHdr ||
           operation == Operation::kMosaic || operation == Operation::kLiveEdf || operation == Operation::kLiveStitch;
  }

  // The live windows over the active camera; each is the current one until it stops.
  void OpenLiveEdf() override {
    if (liveEdf_ && liveEdf_->EdfView() && liveEdf_->EdfView()->IsLive()) return;
    auto* frame = new CEdfFrame;
    if (!CreateChildFrame(frame, true, true)) return;
    liveEdf_ = frame;
    frame->EdfView()->OnInitialUpdate();
  }
  void StopLiveEdf() override {
    if (liveEdf_ && liveEdf_->EdfView()) liveEdf_->EdfView()->StopLiveEdf(true);
    liveEdf_ = nullptr;
  }
  void OpenLiveStitch() override {
    if (liveStitch_ && liveStitch_->StitchView() && liveStitch_->StitchView()->IsLive()) return;
    auto* frame = new CStitchFrame;
    if (!CreateChildFrame(frame, true, true)) return;
    liveStitch_ = frame;
    frame->StitchView()->OnInitialUpdate();
  }
  void StopLiveStitch() override {
    if (liveStitch_ && liveStitch_->StitchView()) liveStitch_->StitchView()->StopLiveStitch(true);
    liveStitch_ = nullptr;
  }
  void EdfSizeChanged() override {
    if (liveEdf_ && liveEdf_->EdfView()) ui::Post(liveEdf_->EdfView(), CEdfView::kSizeMessage);
  }

  PackedDib* Stitch(const core::StitchChoice& choice, const std::vector<PackedDib*>& images,
                    core::JobProgress& progress) override {
    return multi::StitchImages(choice, images, progress);
  }
  PackedDib* Hdr(const std::vector<PackedDib*>& images) override { return multi::FuseExposures(images); }
  void Mosaic(const std::vector<core::MultiImageInput>& images) override { RunMosaicSheet(images, MainWidget()); }

  bool StitchWizard(const std::vector<core::MultiImageInput>& images, core::StitchChoice& choice) override {
    const std::vector<ImageSourceDesc> offered = Offered(images);
    CStitchPropertySheet sheet(Env().profile, &offered, MainWidget());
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
    CEdfPropertySheet sheet(1, Env().profile, parent);
    sheet.AddImages(offered);
    if (sheet.exec() != QDialog::Accepted || sheet.selected.size() < 2) return;
    std::vector<PackedDib*> chosen;
    std::vector<QString> names;
    double pixelSize = offered[size_t(sheet.selected[0])].calibration;
    for (int i : sheet.selected) {
      chosen.push_back(offered[size_t(i)].image);
      names.push_back(offered[size_t(i)].path);
      if (offered[size_t(i)].calibration != pixelSize) pixelSize = 0;
    }
    CEDFProgessDlg run(service_, 1, chosen, names, sheet.method, sheet.alignMode, sheet.params, calibrationInFile,
                       pixelSize, parent);
    run.exec();
  }

  void RunEdfFiles(const QStringList& paths) override {
    QWidget* parent = MainWidget();
    CEdfPropertySheet sheet(0, Env().profile, parent);
    if (sheet.exec() != QDialog::Accepted) return;
    std::vector<QString> names(paths.begin(), paths.end());
    CEDFProgessDlg run(service_, 0, {}, names, sheet.method, sheet.alignMode, sheet.params, false, 0, parent);
    run.exec();
  }

 private:
  static QWidget* MainWidget() { return Env().app ? qobject_cast<QWidget*>(Env().app->mainWindow.data()) : nullptr; }
  static std::vector<ImageSourceDesc> Offered(const std::vector<core::MultiImageInput>& images) {
    std::vector<ImageSourceDesc> offered;
    for (const core::MultiImageInput& in : images)
      offered.push_back({in.path, in.slot ? *in.slot : nullptr, in.calibration, in.slot});
    return offered;
  }

  edf::EdfService service_;
  QPointer<CEdfFrame> liveEdf_;
  QPointer<CStitchFrame> liveStitch_;
};

// Freeze (31246) in the live windows; other views decline it to their frames.
bool UpdateLiveFreeze(CScopeView& view, uint32_t, core::CommandState& state) {
  if (auto* edf = dynamic_cast<CEdfView*>(&view)) return edf->FreezeState(state.enabled, state.checked), true;
  if (auto* stitch = dynamic_cast<CStitchView*>(&view)) return stitch->FreezeState(state.enabled, state.checked), true;
  return false;
}

bool RunLiveFreeze(CScopeView& view, uint32_t) {
  if (auto* edf = dynamic_cast<CEdfView*>(&view)) return edf->ToggleFreeze(), true;
  if (auto* stitch = dynamic_cast<CStitchView*>(&view)) return stitch->ToggleFreeze(), true;
  return false;
}

constexpr core::CommandRow<CScopeView> kLiveWindowCommands[] = {
    {cmd::kFreeze, nullptr, UpdateLiveFreeze, RunLiveFreeze},
};

}  // namespace

void RegisterMultiImage(core::ModuleRegistry& registry) {
  registry.Provide<core::MultiImageWindows>(std::make_shared<MultiImageModule>());
  registry.AddCommands(kLiveWindowCommands);
}
