/*
 * Connects the colour composite dialogs and the dye windows to the program through the module
 * registry. One object holds a still and a live dialog and starts a composite only while neither
 * has a window, so closing the open one is what permits the next start. For a live start, the
 * camera source is wrapped in an adapter that reaches exposure through a registry service, and the
 * live dialog takes ownership of that adapter.
 */
#include "app/multi/ColourCompositeModule.h"

#include <QWidget>

#include "app/core/AppContext.h"
#include "app/core/CameraExposure.h"
#include "app/core/ColourComposites.h"
#include "app/core/DyeListEditor.h"
#include "app/core/ModuleRegistry.h"
#include "app/multi/ColorCompositeDlg.h"
#include "app/multi/DyeListDlg.h"
#include "app/multi/SelectColorDlg.h"

namespace {

// The exposure settings of the camera window over the live source, and the camera pane that
// sets them, as the windows offer them.
class WindowCompositeCamera : public CompositeCamera {
 public:
  WindowCompositeCamera(const core::ModuleRegistry& registry, TrelvoSource* source)
      : registry_(registry), source_(source) {}
  bool ReadExposure(int32_t& autoExposure, uint32_t& exposureTime, uint32_t& gain) override {
    // The service is looked up on each call and may be absent; on failure the caller's three
    // values stay untouched.
    const core::CameraExposure* exposure = registry_.Service<core::CameraExposure>();
    int time = 0, g = 0;
    bool on = false;
    if (!exposure || !exposure->Read(source_, time, g, on)) return false;
    autoExposure = on ? 1 : 0;
    // Under automatic exposure the manual values are reported as 0: time 20 and gain 3 give 0, 20,
    // 3 in manual mode but 1, 0, 0 in automatic.
    exposureTime = on ? 0 : uint32_t(time);
    gain = on ? 0 : uint32_t(g);
    return true;
  }
  void ApplyExposure(uint32_t exposureTime, uint32_t gain, bool automatic) override {
    if (auto* exposure = registry_.Service<core::CameraExposure>()) exposure->Apply(exposureTime, int(gain), automatic);
  }

 private:
  const core::ModuleRegistry& registry_;
  TrelvoSource* source_;
};

class ColourCompositeModule : public core::ColourComposites, public core::DyeListEditor {
 public:
  explicit ColourCompositeModule(core::AppContext& context) : context_(context), still_(context, false), live_(context, true) {}

  int32_t SelectDyeColor(QWidget* owner, uint32_t colour, QString& dyeName) override {
    // The leading :: selects the free function; without it the name would resolve to this member.
    return ::SelectDyeColor(owner, colour, &dyeName);
  }
  bool StillCompositeOpen() const override { return still_.Window() != nullptr; }
  bool LiveCompositeOpen() const override { return live_.Window() != nullptr; }
  QWidget* CompositeDialog() const override { return live_.Window(); }

  bool LoadStillComposite(const std::vector<core::CompositeImageEntry>& images) override {
    if (StillCompositeOpen() || LiveCompositeOpen()) return false;
    if (!still_.LoadImages(context_.mainWindow.data(), images)) return false;
    QWidget* w = still_.Window();
    // Centres the window before it is shown: with the parent's centre at (960, 540), a 400 x 300
    // window has its own centre at (199, 149) and moves to (761, 391).
    if (QWidget* parent = w->parentWidget()) w->move(parent->geometry().center() - w->rect().center());
    w->show();
    return true;
  }

  void StartLiveComposite(TrelvoSource* source, int colourSource, int width, int height) override {
    (void)colourSource;
    if (StillCompositeOpen() || LiveCompositeOpen()) return;
    auto camera = std::make_unique<WindowCompositeCamera>(context_.registry, source);
    int32_t a = 0;
    uint32_t t = 0, g = 0;
    // Only the success of this trial read matters, as the values are dropped. It must precede the
    // std::move below, which leaves camera null.
    const bool exposure = camera->ReadExposure(a, t, g);
    live_.StartLive(context_.mainWindow.data(), source, std::move(camera), exposure, width, height);
  }

  void CloseCompositeWindows() override {
    still_.CloseWindow();
    live_.CloseWindow();
  }

  void CameraWindowClosing() override {
    // A still composite stays open here, since it works on copies of its images.
    if (LiveCompositeOpen()) CloseCompositeWindows();
  }

  void Edit(QWidget* parent) override {
    CDialogDyeList editor(newDyeNumber_, parent);
    editor.exec();
  }

 private:
  core::AppContext& context_;
  // The "New Dye %d" proposals count on through the program run.
  int newDyeNumber_ = 0;
  // Declared in this order so that the live worker ends first at exit.
  CDialogColorComposite still_;
  CDialogColorComposite live_;
};

}  // namespace

void RegisterColourComposites(core::AppContext& context) {
  // Both interfaces share this one object, which keeps a reference to the context, so the context
  // must outlive it.
  auto module = std::make_shared<ColourCompositeModule>(context);
  context.registry.Provide<core::ColourComposites>(module);
  context.registry.Provide<core::DyeListEditor>(module);
}
