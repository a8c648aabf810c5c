#include "app/multi/ColourCompositeModule.h"

#include <QPointer>
#include <QWidget>

#include "app/camera/CameraPane.h"
#include "app/core/AppContext.h"
#include "app/core/ColourComposites.h"
#include "app/core/DyeListEditor.h"
#include "app/core/ModuleRegistry.h"
#include "app/frame/Globals.h"
#include "app/multi/ColorCompositeDlg.h"
#include "app/multi/DyeListDlg.h"
#include "app/multi/SelectColorDlg.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ViewEnv.h"

namespace {

QObject* CompositeMainWindow() { return Env().app ? Env().app->mainWindow.data() : nullptr; }

// The camera window's exposure settings and the camera pane that sets them.
class FrameCompositeCamera : public CompositeCamera {
 public:
  explicit FrameCompositeCamera(CScopeFrame* frame) : frame_(frame) {}
  bool ReadExposure(int32_t& autoExposure, uint32_t& exposureTime, uint32_t& gain) override {
    if (!frame_) return false;
    int time = 0, g = 0;
    bool on = false;
    if (frame_->GetExposureAndGain(time, g, on) < 0) return false;
    autoExposure = on ? 1 : 0;
    exposureTime = on ? 0 : uint32_t(time);
    gain = on ? 0 : uint32_t(g);
    return true;
  }
  void ApplyExposure(uint32_t exposureTime, uint32_t gain, bool automatic) override {
    if (CCameraPane* pane = TheCameraPaneObject()) pane->SetExposureFromView(exposureTime, int(gain), automatic);
  }

 private:
  QPointer<CScopeFrame> frame_;
};

CScopeFrame* CompositeFrameOfSource(TrelvoSource* source) {
  QObject* main = CompositeMainWindow();
  if (!main || !source) return nullptr;
  for (QWidget* w : main->findChildren<QWidget*>())
    if (auto* f = dynamic_cast<CScopeFrame*>(w); f && f->EngineSource() == source) return f;
  return nullptr;
}

class ColourCompositeModule : public core::ColourComposites, public core::DyeListEditor {
 public:
  ColourCompositeModule() : still_(false), live_(true) {}

  int32_t SelectDyeColor(QWidget* owner, uint32_t colour, QString& dyeName) override {
    return ::SelectDyeColor(owner, colour, &dyeName);
  }
  bool StillCompositeOpen() const override { return still_.Window() != nullptr; }
  bool LiveCompositeOpen() const override { return live_.Window() != nullptr; }
  QWidget* CompositeDialog() const override { return live_.Window(); }

  bool LoadStillComposite(const std::vector<core::CompositeImageEntry>& images) override {
    if (StillCompositeOpen() || LiveCompositeOpen()) return false;
    if (!still_.LoadImages(CompositeMainWindow(), images)) return false;
    QWidget* w = still_.Window();
    if (QWidget* parent = w->parentWidget()) w->move(parent->geometry().center() - w->rect().center());
    w->show();
    return true;
  }

  void StartLiveComposite(TrelvoSource* source, int colourSource, int width, int height) override {
    (void)colourSource;
    if (StillCompositeOpen() || LiveCompositeOpen()) return;
    CScopeFrame* frame = CompositeFrameOfSource(source);
    auto camera = std::make_unique<FrameCompositeCamera>(frame);
    int32_t a = 0;
    uint32_t t = 0, g = 0;
    const bool exposure = frame && camera->ReadExposure(a, t, g);
    if (live_.StartLive(CompositeMainWindow(), source, std::move(camera), exposure, width, height))
      g_colourCompositeDialog = live_.Window();
  }

  void CloseCompositeWindows() override {
    still_.CloseWindow();
    live_.CloseWindow();
  }

  void CameraWindowClosing() override {
    if (LiveCompositeOpen()) CloseCompositeWindows();
  }

  void Edit(QWidget* parent) override {
    CDialogDyeList editor(newDyeNumber_, parent);
    editor.exec();
  }

 private:
  // The "New Dye %d" proposals count on through the program run.
  int newDyeNumber_ = 0;
  // Declared in this order so that the live worker ends first at exit.
  CDialogColorComposite still_;
  CDialogColorComposite live_;
};

}  // namespace

void RegisterColourComposites(core::ModuleRegistry& registry) {
  auto module = std::make_shared<ColourCompositeModule>();
  registry.Provide<core::ColourComposites>(module);
  registry.Provide<core::DyeListEditor>(module);
}
