// Test doubles of the modules that plug into the image views: measurement layers, counting, the
// calibration dialog, the colour composites, SER frames, the edit guard and the current
// magnification. A ProvidedFake puts one into the registry in force for its own lifetime; the
// test gives it behaviour through its std::function members, which take the view of the
// document asked about. An unset member answers what the interface answers without a module
// ("none", "no", nothing done).
#pragma once

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "app/core/CalibrationDialog.h"
#include "app/core/ColourComposites.h"
#include "app/core/CountWindows.h"
#include "app/core/CurrentMagnification.h"
#include "app/core/EditGuard.h"
#include "app/core/ImageDocument.h"
#include "app/core/LayerSet.h"
#include "app/core/ModuleRegistry.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "tests/app/ScopedService.h"

namespace fakes {

// The view that shows a document (null when it shows none).
inline CScopeView* ViewOf(const core::ImageDocument& document) {
  // Scans all widgets of the application and compares document addresses, not contents. With
  // several views on one document, the first one found is returned. Hooks receive this result as
  // it is, so they must be ready for a null view.
  for (QWidget* w : QApplication::allWidgets())
    if (auto* v = dynamic_cast<CScopeView*>(w); v && &v->Document() == &document) return v;
  return nullptr;
}

// The fake of type F in the registry in force, as the objects it made find it when they are
// asked (a document keeps its layer set or run; the fake behind it may have changed or gone).
template <class Interface, class F>
F* Current() {
  // Looks the service up afresh on each call. Null comes back in three cases: no registry is in
  // force, nothing is registered for the interface, or the registered object is not an F. Callers
  // treat all three like an unset hook.
  core::ModuleRegistry* r = EnvRegistry();
  return r ? dynamic_cast<F*>(r->Service<Interface>()) : nullptr;
}

// Calls f with the args when it is set; else answers `otherwise`.
template <class R, class... P, class... A>
R Ask(const std::function<R(P...)>& f, R otherwise, A&&... args) {
  // R is deduced from both the hook and the fallback, so the two types must match exactly. That is
  // why callers write 0u, int32_t(-1) or a cast null pointer: a plain 0 for a uint32_t hook would
  // not compile.
  return f ? f(std::forward<A>(args)...) : otherwise;
}
template <class... P, class... A>
void Tell(const std::function<void(P...)>& f, A&&... args) {
  // The counterpart of Ask for hooks without a result; an unset one is skipped silently.
  if (f) f(std::forward<A>(args)...);
}

// One set of hooks serves all documents, and the view argument tells a test which one is meant.
// The layer sets handed out hold no behaviour themselves, so changing a hook here also affects
// sets that were created earlier.
struct Layers : core::MeasurementLayers {
  std::function<int(const CScopeView*)> currentLayerIndex, layerCount, objectCount, currentLayerObjectCount,
      selectedCount;
  std::function<bool(const CScopeView*)> hasCurrentLayer, imageRectEmpty, segmentationAttached;
  std::function<core::LayerSelection(const CScopeView*)> selection;
  // The descriptor of the selected object the set's descriptor index names, and that index.
  std::function<int(const CScopeView*, core::MobjDescriptor&)> selectedDescriptor;
  std::function<void(CScopeView*, core::LayerAction)> run;
  std::function<void(CScopeView*, bool copy, bool ask)> deleteSelected;
  std::function<void(CScopeView*, QWidget* window)> copyObjects;
  std::function<void(CScopeView*)> pasteFromClipboard, addLayer, selectAllObjects, deselectObjects, refreshLabels,
      cancelCreation;
  std::function<void(CScopeView*, int)> orderSelected, setCurrentLayer;
  std::function<bool(CScopeView*, double x, double y)> addScaleBar;
  std::function<bool(CScopeView*, int dx, int dy)> shift;
  // Receives the modifiers as Qt flags, although the interface passes them as a plain int.
  std::function<void(CScopeView*, int event, QPoint client, Qt::KeyboardModifiers mods)> toolMouse;
  // This hook and the next return nothing: they can observe a load but cannot make it fail, since
  // the set reports success by itself.
  std::function<void(CScopeView*, FILE*)> readFromFile;
  std::function<void(CScopeView*, const uint8_t*, size_t)> deserialize;
  std::function<double(const CScopeView*)> resolution;
  std::function<void(CScopeView*, double)> setResolution;
  std::function<void(CScopeView*, const QString&)> setName;
  std::function<bool()> clipboardHasObjects;

  // Documents asked for their layer set, in order.
  std::vector<const core::ImageDocument*> made;

  // Defined after LayerSetOf, because creating one needs the complete class.
  std::unique_ptr<core::LayerSet> CreateLayerSet(core::ImageDocument& document) override;
  bool ClipboardHasObjects() const override { return Ask(clipboardHasObjects, false); }
};

// A document's layer set: answers through the Layers fake in force.
class LayerSetOf : public core::LayerSet {
 public:
  // Keeps a reference, so the document must outlive its layer set.
  explicit LayerSetOf(core::ImageDocument& document) : document_(document) {}

  // The fallback of -1 stands for no current layer and agrees with the false of HasCurrentLayer
  // and the count of 0 below. A test that sets one of these hooks usually has to set the others to
  // match, as nothing derives one from another.
  int CurrentLayerIndex() const override { return Answer(&Layers::currentLayerIndex, -1); }
  bool HasCurrentLayer() const override { return Answer(&Layers::hasCurrentLayer, false); }
  int LayerCount() const override { return Answer(&Layers::layerCount, 0); }
  int ObjectCount() const override { return Answer(&Layers::objectCount, 0); }
  int CurrentLayerObjectCount() const override { return Answer(&Layers::currentLayerObjectCount, 0); }
  int SelectedCount() const override { return Answer(&Layers::selectedCount, 0); }
  core::LayerSelection Selection() const override { return Answer(&Layers::selection, core::LayerSelection{}); }
  int GetSelectedDescriptor(core::MobjDescriptor& out) const override {
    // Cleared before the hook is asked, so a caller sees an empty descriptor rather than old
    // values when the hook is unset or fills in only part of it.
    out.Clear();
    return Answer(&Layers::selectedDescriptor, -1, out);
  }
  // Falls back to true, unlike the other yes-or-no queries: without a hook the set counts as
  // having no image area.
  bool ImageRectEmpty() const override { return Answer(&Layers::imageRectEmpty, true); }
  bool SegmentationAttached() const override { return Answer(&Layers::segmentationAttached, false); }
  void AddLayer() override { Do(&Layers::addLayer); }
  void SetCurrentLayer(int index) override { Do(&Layers::setCurrentLayer, index); }
  void Run(core::LayerAction action) override { Do(&Layers::run, action); }
  void DeleteSelected(bool copy, bool ask) override { Do(&Layers::deleteSelected, copy, ask); }
  void CopyObjects(QWidget* window) override { Do(&Layers::copyObjects, window); }
  void PasteFromClipboard() override { Do(&Layers::pasteFromClipboard); }
  void SelectAllObjects() override { Do(&Layers::selectAllObjects); }
  void DeselectObjects() override { Do(&Layers::deselectObjects); }
  void OrderSelected(int order) override { Do(&Layers::orderSelected, order); }
  bool AddScaleBar(double x, double y) override { return Answer(&Layers::addScaleBar, false, x, y); }
  bool Shift(int dx, int dy) override { return Answer(&Layers::shift, false, dx, dy); }
  void ToolMouse(int event, QPoint client, int modifiers) override {
    Do(&Layers::toolMouse, event, client, Qt::KeyboardModifiers(modifiers));
  }
  void RefreshLabels() override { Do(&Layers::refreshLabels); }
  void CancelCreation() override { Do(&Layers::cancelCreation); }
  // The comma operator runs the hook for its effect and then yields true, even when no fake is
  // registered. Deserialize works the same way.
  bool ReadFromFile(FILE* file) override { return Do(&Layers::readFromFile, file), true; }
  bool Deserialize(const uint8_t* data, size_t size) override { return Do(&Layers::deserialize, data, size), true; }
  double Resolution() const override { return Answer(&Layers::resolution, 0.0); }
  void SetResolution(double value) override { Do(&Layers::setResolution, value); }
  void SetName(const QString& name) override { Do(&Layers::setName, name); }

 private:
  // Looked up on every call and never cached, so a set that outlives its fake falls back to the
  // defaults.
  static Layers* F() { return Current<core::MeasurementLayers, Layers>(); }
  template <class R, class Slot, class... A>
  R Answer(Slot Layers::*slot, R otherwise, A&&... args) const {
    // The member pointer picks the hook, and the view is put in front of the caller's arguments.
    // LayerCount() with a hook answering 1 gives 1; with the hook unset, or with no fake
    // registered, it gives the fallback 0.
    Layers* f = F();
    return f ? Ask(f->*slot, otherwise, ViewOf(document_), std::forward<A>(args)...) : otherwise;
  }
  template <class Slot, class... A>
  void Do(Slot Layers::*slot, A&&... args) const {
    // Same route as Answer, for hooks without a result; with no fake the call does nothing.
    if (Layers* f = F()) Tell(f->*slot, ViewOf(document_), std::forward<A>(args)...);
  }
  core::ImageDocument& document_;
};

inline std::unique_ptr<core::LayerSet> Layers::CreateLayerSet(core::ImageDocument& document) {
  // Records the address only. A test can compare it with a document it holds, but the entry does
  // not keep the document alive.
  made.push_back(&document);
  return std::make_unique<LayerSetOf>(document);
}

// The segmentation engine and the count windows in one.
struct Counting : core::CountEngine, core::CountWindows {
  // ---- engine ----
  std::function<uint32_t(PackedDib* image, const std::array<int, 4>& settings)> init;
  std::function<void(uint32_t handle)> fini;
  std::function<void(uint32_t handle, PackedDib* image, int id, const std::vector<QPoint>& points)> splitAdd;
  std::function<void(uint32_t handle, PackedDib* image, QPoint from, QPoint to)> line;
  std::function<bool(uint32_t handle, PackedDib* image, int id)> selectSplit;
  std::function<void(uint32_t handle, PackedDib* image, int id)> removeSplit;
  std::function<std::array<int, 4>()> globalSettings;
  std::function<std::array<int, 2>()> labelSettings;
  std::function<void(uint32_t handle, PackedDib* image)> outImage, inImage;
  std::function<void(uint32_t handle, PackedDib* image, const core::CountRenderClass& cls)> render;
  std::function<std::vector<core::CountResultRecord>(uint32_t handle)> results;
  std::function<void(uint32_t handle, int mode, int x, int y, int sizeIndex, core::CountPixel& out)> position;
  // ---- windows ----
  std::function<core::ManualCountState*(const CScopeView*)> manualDialog;
  std::function<void(CScopeView*)> manualMarksChanged, refreshAutoDialog, detachResultPane, applyCountRoi;
  std::function<void(CScopeView*, QPainter&, int num, int den, int weight, int sizePercent)> drawManualMarks;
  std::function<void(CScopeView* from, CScopeView* to)> moveManualDialog;
  std::function<bool(const CScopeView*)> autoPicking, histogramPicking, autoDialogOpen;
  std::function<int(const CScopeView*)> currentClass, pickSampleSize, histogramPickMode;
  std::function<uint32_t(const CScopeView*, int classIndex)> classColour;
  std::function<void(CScopeView*, const core::CountPixel*)> showPixelColour;
  std::function<void(CScopeView*, QPoint image)> pickColour;
  std::function<void()> reloadResultPane;
  std::function<std::vector<int>()> selectedResultObjects;
  std::function<void(CScopeView*, core::CountWindow)> openWindow, destroyWindow;
  std::function<bool(const CScopeView*, core::CountWindow)> windowKept;

  // Value-initialised, so all four settings are 0 unless the hook is set.
  std::array<int, 4> GlobalSettings() const override { return Ask(globalSettings, std::array<int, 4>{}); }
  std::array<int, 2> LabelSettings() const override { return Ask(labelSettings, std::array<int, 2>{0, 0}); }
  // Defined after RunOf, which it creates.
  std::unique_ptr<core::CountRun> Start(PackedDib* image, const std::array<int, 4>& settings) override;

  core::ManualCountState* ManualDialog(const core::ImageDocument& d) override {
    // The cast gives the fallback the hook's exact pointer type; a bare nullptr would break the
    // deduction in Ask.
    return Ask(manualDialog, static_cast<core::ManualCountState*>(nullptr), ViewOf(d));
  }
  void ManualMarksChanged(core::ImageDocument& d) override { Tell(manualMarksChanged, ViewOf(d)); }
  void DrawManualMarks(core::ImageDocument& d, QPainter& p, int num, int den, int weight, int size) override {
    Tell(drawManualMarks, ViewOf(d), p, num, den, weight, size);
  }
  void MoveManualDialog(core::ImageDocument& from, core::ImageDocument& to) override {
    // The two views are looked up separately, so either one may be null while the other is not.
    Tell(moveManualDialog, ViewOf(from), ViewOf(to));
  }
  bool AutoPicking(const core::ImageDocument& d) override { return Ask(autoPicking, false, ViewOf(d)); }
  bool HistogramPicking(const core::ImageDocument& d) override { return Ask(histogramPicking, false, ViewOf(d)); }
  int CurrentClass(const core::ImageDocument& d) override { return Ask(currentClass, 0, ViewOf(d)); }
  int PickSampleSize(const core::ImageDocument& d) override { return Ask(pickSampleSize, 0, ViewOf(d)); }
  // Falls back to mode 1, where the other integer queries here fall back to 0.
  int HistogramPickMode(const core::ImageDocument& d) override { return Ask(histogramPickMode, 1, ViewOf(d)); }
  uint32_t ClassColour(const core::ImageDocument& d, int cls) override {
    // The fallback has all three colour bytes at 255, which is white.
    return Ask(classColour, 0xFFFFFFu, ViewOf(d), cls);
  }
  void ShowPixelColour(core::ImageDocument& d, const core::CountPixel* c) override {
    Tell(showPixelColour, ViewOf(d), c);
  }
  void PickColour(core::ImageDocument& d, QPoint p) override { Tell(pickColour, ViewOf(d), p); }
  void RefreshAutoDialog(core::ImageDocument& d) override { Tell(refreshAutoDialog, ViewOf(d)); }
  bool AutoDialogOpen(const core::ImageDocument& d) override { return Ask(autoDialogOpen, false, ViewOf(d)); }
  // Reaches the hook named applyCountRoi; the two names differ.
  void ApplyCountRegion(core::ImageDocument& d) override { Tell(applyCountRoi, ViewOf(d)); }
  void ReloadResultPane() override { Tell(reloadResultPane); }
  std::vector<int> SelectedResultObjects() override { return Ask(selectedResultObjects, std::vector<int>{}); }
  void DetachResultPane(core::ImageDocument& d) override { Tell(detachResultPane, ViewOf(d)); }
  void OpenWindow(core::ImageDocument& d, core::CountWindow w) override { Tell(openWindow, ViewOf(d), w); }
  void DestroyWindow(core::ImageDocument& d, core::CountWindow w) override { Tell(destroyWindow, ViewOf(d), w); }
  bool WindowKept(const core::ImageDocument& d, core::CountWindow w) override {
    return Ask(windowKept, false, ViewOf(d), w);
  }
};

// A run of the Counting fake: its handle is what `init` answered; it ends with `fini`.
class RunOf : public core::CountRun {
 public:
  // Start passes only non-zero handles, so 0 never stands for a live run made there.
  explicit RunOf(uint32_t handle) : handle_(handle) {}
  ~RunOf() override {
    // Tells the fake that the run is over. If the fake was removed from the registry first, fini
    // is not called, so a test that counts endings must drop its runs while the holder still
    // lives.
    if (Counting* f = F()) Tell(f->fini, handle_);
  }
  void AddSplit(PackedDib* image, int id, const std::vector<QPoint>& points) override {
    // Like every call of a run, this finds the fake at the moment of the call and passes the
    // stored handle before the arguments.
    if (Counting* f = F()) Tell(f->splitAdd, handle_, image, id, points);
  }
  void Line(PackedDib* image, QPoint from, QPoint to) override {
    if (Counting* f = F()) Tell(f->line, handle_, image, from, to);
  }
  bool SelectSplit(PackedDib* image, int id) override {
    Counting* f = F();
    // Without a fake the && stops early and the answer is false, the same as with an unset hook.
    return f && Ask(f->selectSplit, false, handle_, image, id);
  }
  void RemoveSplit(PackedDib* image, int id) override {
    if (Counting* f = F()) Tell(f->removeSplit, handle_, image, id);
  }
  void OutImage(PackedDib* image) override {
    if (Counting* f = F()) Tell(f->outImage, handle_, image);
  }
  void InImage(PackedDib* image) override {
    if (Counting* f = F()) Tell(f->inImage, handle_, image);
  }
  void Render(PackedDib* image, const core::CountRenderClass& cls) override {
    if (Counting* f = F()) Tell(f->render, handle_, image, cls);
  }
  std::vector<core::CountResultRecord> Results() const override {
    Counting* f = F();
    // Both branches end in an empty list, so a caller cannot tell a missing fake from a run
    // without results.
    return f ? Ask(f->results, std::vector<core::CountResultRecord>{}, handle_)
             : std::vector<core::CountResultRecord>{};
  }
  void Position(int mode, int x, int y, int sizeIndex, core::CountPixel& out) override {
    // With no hook the output record is left as the caller passed it; nothing clears it here.
    if (Counting* f = F()) Tell(f->position, handle_, mode, x, y, sizeIndex, out);
  }
  uint32_t Handle() const { return handle_; }

 private:
  // Searches under the engine interface only. A Counting registered just as CountWindows would not
  // be found, and its runs would do nothing; ProvidedCounting registers both.
  static Counting* F() { return Current<core::CountEngine, Counting>(); }
  uint32_t handle_;
};

inline std::unique_ptr<core::CountRun> Counting::Start(PackedDib* image, const std::array<int, 4>& settings) {
  // If init answers 7, the run is built with handle 7 and passes 7 to every later hook. If init is
  // unset, the fallback 0 yields a null run, so a test that needs a run must set init.
  const uint32_t handle = Ask(init, 0u, image, settings);
  return handle ? std::make_unique<RunOf>(handle) : nullptr;
}

// Has the same name as the interface it implements, so the base must be written with its
// namespace.
struct CalibrationDialog : core::CalibrationDialog {
  std::function<bool(const CScopeView*)> isOpen;
  // The array parameter is really a pointer to the caller's four doubles. A hook that wants the
  // line after the call has to copy the values.
  std::function<bool(CScopeView*, int objectiveIndex, const double line[4])> open;
  std::function<void(CScopeView*, const double line[4])> setLine;
  std::function<void(CScopeView*)> close;

  bool IsOpen(const core::ImageDocument& d) const override { return Ask(isOpen, false, ViewOf(d)); }
  bool Open(core::ImageDocument& d, int objective, const double line[4]) override {
    // Answers false unless the hook is set, so a test that expects the dialog to open must supply
    // it. Nothing links open to isOpen; the test keeps the two consistent.
    return Ask(open, false, ViewOf(d), objective, line);
  }
  void SetLine(core::ImageDocument& d, const double line[4]) override { Tell(setLine, ViewOf(d), line); }
  void Close(core::ImageDocument& d) override { Tell(close, ViewOf(d)); }
};

struct Composites : core::ColourComposites {
  // The dye name is passed by reference, so the hook can return a name along with the colour.
  std::function<int32_t(QWidget* owner, uint32_t colour, QString& dyeName)> selectDyeColor;
  std::function<bool()> stillCompositeOpen, liveCompositeOpen;
  std::function<bool(const std::vector<core::CompositeImageEntry>& images)> loadStillComposite;
  std::function<void(TrelvoSource* source, int colourSource, int width, int height)> startLiveComposite;

  int32_t SelectDyeColor(QWidget* owner, uint32_t colour, QString& name) override {
    // Without a hook the result is -1 and the name stays unchanged. The explicit int32_t matches
    // the hook's return type.
    return Ask(selectDyeColor, int32_t(-1), owner, colour, name);
  }
  bool StillCompositeOpen() const override { return Ask(stillCompositeOpen, false); }
  bool LiveCompositeOpen() const override { return Ask(liveCompositeOpen, false); }
  bool LoadStillComposite(const std::vector<core::CompositeImageEntry>& images) override {
    // These calls concern no single document, so the arguments go to the hook unchanged and no
    // view is looked up.
    return Ask(loadStillComposite, false, images);
  }
  void StartLiveComposite(TrelvoSource* source, int colourSource, int width, int height) override {
    Tell(startLiveComposite, source, colourSource, width, height);
  }
};

struct EditGuard : core::EditGuard {
  std::function<bool(const CScopeView*)> blocked;
  // Without a hook no document is blocked, so edits proceed as they would with no guard.
  bool EditBlocked(const core::ImageDocument& d) const override { return Ask(blocked, false, ViewOf(d)); }
};

struct Magnification : core::CurrentMagnification {
  // Fills both references and returns true to report a magnification; returning false, like
  // leaving it unset, means there is none.
  std::function<bool(QString& name, double& pixelsPerMetre)> current;
  bool Current(QString& name, double& pixelsPerMetre) const override {
    // Both outputs are passed on by reference, and with no hook they keep the caller's values.
    return Ask(current, false, name, pixelsPerMetre);
  }
};

// A fake of its own, in force on the registry in force under each of its interfaces while the
// holder lives.
template <class F, class... Interfaces>
class Provided {
 public:
  // Expands to one registration per interface, all referring to the same fake. For Counting this
  // makes two, so the engine calls and the window calls reach one set of hooks.
  Provided() : services_(static_cast<Interfaces&>(fake_)...) {}
  F& operator*() { return fake_; }
  F* operator->() { return &fake_; }

 private:
  // Must stay declared before services_. Members are built in order and destroyed in reverse, so
  // the fake exists before it is registered and every registration ends before the fake is
  // destroyed.
  F fake_;
  std::tuple<ScopedService<Interfaces>...> services_;
};

using ProvidedLayers = Provided<Layers, core::MeasurementLayers>;
using ProvidedCounting = Provided<Counting, core::CountEngine, core::CountWindows>;
using ProvidedCalibrationDialog = Provided<CalibrationDialog, core::CalibrationDialog>;
using ProvidedComposites = Provided<Composites, core::ColourComposites>;
using ProvidedEditGuard = Provided<EditGuard, core::EditGuard>;
using ProvidedMagnification = Provided<Magnification, core::CurrentMagnification>;

}  // namespace fakes
