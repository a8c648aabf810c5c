/*
 * Lets modules read and set a camera's exposure without knowing the windows. Reading finds the
 * camera window over the given source and asks it; applying goes to the camera pane instead and
 * therefore takes no source. The object keeps a reference to the application context, which must
 * outlive it.
 */
#include "app/view/CameraWindowExposure.h"

#include <QWidget>

#include "app/camera/CameraPane.h"
#include "app/core/AppContext.h"
#include "app/core/CameraExposure.h"
#include "app/core/ModuleRegistry.h"
#include "app/view/ScopeFrame.h"

namespace {

class CameraWindowExposure : public core::CameraExposure {
 public:
  explicit CameraWindowExposure(core::AppContext& context) : context_(context) {}

  bool Read(TrelvoSource* source, int& exposureTime, int& gain, bool& automatic) const override {
    const CScopeFrame* frame = FrameOf(source);
    return frame && frame->GetExposureAndGain(exposureTime, gain, automatic) >= 0;
  }

  void Apply(uint32_t exposureTime, int gain, bool automatic) override {
    if (CCameraPane* pane = TheCameraPaneObject()) pane->SetExposureFromView(exposureTime, gain, automatic);
  }

 private:
  // The main window's camera window over the source.
  const CScopeFrame* FrameOf(TrelvoSource* source) const {
    QObject* main = context_.mainWindow.data();
    if (!main || !source) return nullptr;
    // The windows are searched anew on each call, so no frame pointer is kept that a closed window
    // could leave dangling.
    for (QWidget* w : main->findChildren<QWidget*>())
      if (auto* f = dynamic_cast<CScopeFrame*>(w); f && f->EngineSource() == source) return f;
    return nullptr;
  }

  core::AppContext& context_;
};

}  // namespace

void RegisterCameraWindowExposure(core::AppContext& context) {
  context.registry.Provide<core::CameraExposure>(std::make_shared<CameraWindowExposure>(context));
}
