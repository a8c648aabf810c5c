/*
 * Joins image views to counting: mouse events go first to the count windows and then to the
 * object-split drag, and a document's segmentation run is drawn back into its image. Per-document
 * state sits in documents_, keyed by the document's address, and goes when the document closes.
 * The run itself is held by the document, from BeginRun until EndRun. A finished split and a
 * changed length unit pass through OutputChanged, which draws the labels into the image before it
 * asks the view to redraw and the result pane to reload. The calls at the end find the document's
 * view first and forward to the versions that take a view.
 */
#include "app/count/CountViewExtension.h"

#include <QDialog>
#include <QPainter>
#include <QSize>
#include <QTransform>
#include <QWidget>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "app/core/AppContext.h"
#include "app/core/CountRun.h"
#include "app/core/DibText.h"
#include "app/core/Dpi.h"
#include "app/core/FixedText.h"
#include "app/core/ImageDocument.h"
#include "app/core/LengthUnits.h"
#include "app/core/MeasurementServices.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/MulDiv.h"
#include "app/core/PackedDib.h"
#include "app/core/UndoHistory.h"
#include "app/widgets/Cursors.h"
#include "platform/florix/DibBlock.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace count {

namespace {

constexpr int kCountLeftButton = 0x1;

// Process-wide: each run start and each split takes the next one.
int countIdCounter = 0;
// The first id is 1. BeginRun and EndSplitDrag give one id both to the run's split and to the undo
// step, which ties the two together.
int NextCountId() { return ++countIdCounter; }

// Guards the use of current as an index: a negative value or one past the last category means that
// no category is chosen, as with current 0 and an empty list.
bool HasCurrentCategory(const core::ManualCountState& m) {
  return m.current >= 0 && m.current < int(m.categories.size());
}

// The whole pixel a point lies in (a zoomed pixel's right half is still that pixel).
QPoint PixelOf(const QPointF& at) { return QPoint(int(at.x()), int(at.y())); }

// A point of a split line: image pixels with rows counted from the bottom, as the segmentation
// keeps them.
QPoint SplitPointOf(const core::ImageDocument& document, const QPointF& at) {
  // In an image 100 rows high the top row 0 becomes 99 and the bottom row 99 becomes 0. Callers
  // check for an image first, since a height of 0 would give negative rows.
  const QPoint p = PixelOf(at);
  return QPoint(p.x(), (document.Image() ? document.Image()->biHeight : 0) - p.y() - 1);
}

// A label's number in the measurements' decimals.
QString LabelNumber(double value, int decimals) {
  std::string text;
  // The setting is held to 0 to 6 decimals, so 9 gives 6.
  AppendFixed(text, value, std::clamp(decimals, 0, 6));
  return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

}  // namespace

int MeasureDecimals(core::ModuleRegistry& registry) {
  core::MeasurementPanes* measurements = registry.Service<core::MeasurementPanes>();
  // Without the service a default-constructed MeasurementPanes answers, so the fallback follows
  // that class and is not a second number kept here.
  return measurements ? measurements->Decimals() : core::MeasurementPanes().Decimals();
}

CountViewExtension* CountViewsOf(core::ModuleRegistry& registry) {
  // The cast also gives null when nothing is registered, so a caller's one null check covers both
  // cases.
  return dynamic_cast<CountViewExtension*>(registry.Service<core::ViewCounting>());
}

// Looked up afresh at each call and may be null, so callers test it or rely on a caller that has.
core::CountWindows* CountViewExtension::Windows() const { return Registry().Service<core::CountWindows>(); }

core::ModuleRegistry& CountViewExtension::Registry() const { return context_.registry; }

// Looks without inserting, so null means nothing has been kept for the document yet. The map keeps
// its elements in place, so the pointer holds until the document's entry is erased.
CountViewExtension::DocumentCounting* CountViewExtension::Find(const core::ImageDocument& document) {
  auto it = documents_.find(&document);
  return it == documents_.end() ? nullptr : &it->second;
}

void CountViewExtension::ReloadResultPane() {
  // In astronomy mode the result pane is left alone, as it also is when ShowListSelection reads
  // the selection and when a view closes.
  if (core::CountWindows* windows = Windows(); windows && !context_.astronomy) windows->ReloadResultPane();
}

void CountViewExtension::DocumentChanged(core::ImageDocument& document, uint32_t what) {
  // The key is an address. An entry left behind would pass its split state and shown objects to a
  // later document created at the same address.
  if (what & core::kDocumentClosing) documents_.erase(&document);
}

// ---- the view's paint and mouse -----------------------------------------------------------------

void CountViewExtension::PaintOverlay(core::ImageDocument& document, core::ExtensionView& view, QPainter& painter,
                                      const QTransform& toView) {
  core::CountWindows* windows = Windows();
  const core::ManualCountState* m = windows ? windows->ManualDialog(document) : nullptr;
  // Besides the open dialog there must be at least one category; otherwise the painter is left
  // untouched.
  if (!m || m->categories.empty()) return;
  // The dialog draws its marks from the image's corner at the view's zoom.
  painter.translate(toView.dx(), toView.dy());
  // Only the offset of toView is applied to the painter. The scale is passed on as the zoom
  // fraction, so the painter itself does not enlarge what is drawn.
  windows->DrawManualMarks(document, painter, view.ZoomNum(), view.ZoomDen(), 400, 100);
}

bool CountViewExtension::Mouse(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event) {
  // The count windows' clicks come before the split tool's.
  return WindowsMouse(document, view, event) || SplitMouse(document, view, event);
}

bool CountViewExtension::WindowsMouse(core::ImageDocument& document, core::ExtensionView& view,
                                      const core::ViewMouse& event) {
  // Press and Hover use Windows() without testing it and rely on this check.
  if (!Windows()) return false;
  switch (event.action) {
    case core::MouseAction::Press: return event.button == kCountLeftButton && Press(document, view, event);
    case core::MouseAction::Move: return Hover(document, view, event);
    // The count windows' clicks end where they began.
    case core::MouseAction::Release:
      return event.button == kCountLeftButton && (Windows()->ManualDialog(document) || Windows()->AutoPicking(document));
    default: return false;
  }
}

core::CountPixel CountViewExtension::PixelAt(core::ImageDocument& document, QPoint pixel) {
  core::CountPixel out;
  core::CountWindows* windows = Windows();
  // A default CountPixel is the answer for "none", returned here before a run is started.
  if (!windows || !windows->AutoDialogOpen(document)) return out;
  BeginObjectCount(document);
  int mode = 1, size = 0;
  // Automatic picking wins when both modes are on. It reads with mode 1 and the dialog's sample
  // size, while histogram picking uses its own mode with size 0.
  if (windows->AutoPicking(document)) size = windows->PickSampleSize(document);
  else if (windows->HistogramPicking(document)) mode = windows->HistogramPickMode(document);
  else return out;
  // The run is fetched only now because BeginObjectCount may just have created it. It is still
  // null when the start was refused, and then the default goes back.
  if (core::CountRun* run = document.Count()) run->Position(mode, pixel.x(), pixel.y(), size, out);
  return out;
}

bool CountViewExtension::Press(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event) {
  core::CountWindows* windows = Windows();
  const QPoint pixel = PixelOf(event.imagePoint);
  const QSize size = view.ImageSize();
  if (windows->AutoPicking(document)) {
    const core::CountPixel c = PixelAt(document, pixel);
    // A pixel with a colour uses up the click even when the pick below is skipped, as in a live
    // view. Without a colour the click goes on to the manual count.
    if (c.red >= 0) {
      if (!view.Live() && pixel.x() >= 0 && pixel.y() >= 0 && pixel.x() < size.width() && pixel.y() < size.height())
        windows->PickColour(document, pixel);
      return true;
    }
  }
  core::ManualCountState* m = windows->ManualDialog(document);
  if (!m) return false;
  const int num = view.ZoomNum(), den = view.ZoomDen();
  if (m->deleteMode) {
    // At most one mark per category: the first one under the point.
    const QPoint origin = view.ImageOrigin(), client = event.viewPoint;
    for (core::CountManualCategory& c : m->categories) {
      // The hit radius is in screen pixels and grows with the display scaling: size 4 at 192 dpi
      // gives 8, and size 10 is first cut to 7 and gives 14.
      const int r = MulDiv(std::clamp(c.size, 2, 7), ScreenDpi(), 96);
      const auto hit = std::find_if(c.marks.begin(), c.marks.end(), [&](QPoint mark) {
        // The mark is taken to view pixels, not the click to image pixels, so the hit radius stays
        // the same on screen at each zoom. At 2:1 a mark at (100, 50) lies 200 right of and 100
        // below the image origin.
        const QPoint at = origin + QPoint(MulDiv(mark.x(), num, den), MulDiv(mark.y(), num, den));
        const QPoint d = at - client;
        // Comparing squares avoids a root, and 64 bits keep the sum from overflowing: a distance
        // of 50000 squared is 2.5 billion, more than a 32-bit int holds.
        return int64_t(d.x()) * d.x() + int64_t(d.y()) * d.y() <= int64_t(r) * r;
      });
      if (hit != c.marks.end()) c.marks.erase(hit);
    }
    // This runs even when no mark was hit, and the press counts as handled, so a miss in delete
    // mode does not reach the split tool.
    windows->ManualMarksChanged(document);
    view.Repaint();
    return true;
  }
  // Marks are image pixels (a live view's: live image pixels); a point left of or above a live
  // image is off it even where its pixel rounds to 0.
  const bool left = view.Live() && (event.imagePoint.x() < 0 || event.imagePoint.y() < 0);
  const bool onImage = !left && pixel.x() >= 0 && pixel.y() >= 0 && pixel.x() < size.width() &&
                       pixel.y() < size.height();
  // Returning false hands the press on to the split tool and, if that declines too, back to the
  // view.
  if (!HasCurrentCategory(*m) || !onImage) return false;
  // The index is valid because HasCurrentCategory was tested just above.
  m->categories[size_t(m->current)].marks.push_back(pixel);
  windows->ManualMarksChanged(document);
  view.Repaint();
  return true;
}

bool CountViewExtension::Hover(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event) {
  core::CountWindows* windows = Windows();
  if (!event.overImage) {
    // The null colour tells the window that the mouse is over no pixel; the cursor is left to the
    // others.
    windows->ShowPixelColour(document, nullptr);
    return false;
  }
  const QPoint pixel = PixelOf(event.imagePoint);
  if (windows->AutoPicking(document)) {
    view.SetCursor(kCursorPipette);
    const core::CountPixel c = PixelAt(document, pixel);
    windows->ShowPixelColour(document, &c);
    // Picking ends the handling here, so the manual count's cursor cannot replace the pipette.
    return true;
  }
  // The histogram-count dialog reads the pixel under the mouse in its colour model; clicks stay
  // the view's.
  if (windows->HistogramPicking(document)) {
    const core::CountPixel c = PixelAt(document, pixel);
    windows->ShowPixelColour(document, &c);
  }
  // Deleting needs no current category but adding does, the same conditions as in Press, so the
  // cursor announces what a click would do.
  if (const core::ManualCountState* m = windows->ManualDialog(document); m && (m->deleteMode || HasCurrentCategory(*m))) {
    view.SetCursor(m->deleteMode ? kCursorCountDelete : kCursorCountAdd);
    return true;
  }
  return false;
}

// ---- the object-split drag ----------------------------------------------------------------------

// A press starts a line, each real move draws its next segment into the segmentation, and the
// release makes the line a split with its undo step. The cursor over a view in split mode that
// is not dragging is the view's own.
bool CountViewExtension::SplitMouse(core::ImageDocument& document, core::ExtensionView& view,
                                    const core::ViewMouse& event) {
  DocumentCounting* s = Find(document);
  // With the tool off, or no record for the document, the event is left to the view.
  if (!s || !s->split) return false;
  switch (event.action) {
    case core::MouseAction::Press:
      if (event.button != kCountLeftButton) return false;
      s->points.clear();
      // A press off the image still starts the drag, only without a point; the first real move
      // then supplies the first one.
      if (document.Image() && event.overImage) s->points.push_back(SplitPointOf(document, event.imagePoint));
      s->dragging = true;
      // Paired with the release of the hold in EndSplitDrag.
      view.HoldMouse(true);
      return true;
    case core::MouseAction::Move:
      if (!s->dragging) return false;
      view.SetCursor(kCursorObjectSplit);
      // A move that is not real only sets the cursor and adds no point to the line.
      if (event.real) AppendSplitPoint(document, view, event.imagePoint);
      return true;
    case core::MouseAction::Release:
      if (event.button != kCountLeftButton) return false;
      // A left release without a drag comes here too. The point list is then empty, so no split is
      // made.
      EndSplitDrag(document, view, event.real);
      return true;
    default: return false;
  }
}

void CountViewExtension::AppendSplitPoint(core::ImageDocument& document, core::ExtensionView& view, QPointF at) {
  DocumentCounting* s = Find(document);
  if (!s || !document.Image()) return;
  // The point is kept even when there is no run to draw into.
  s->points.push_back(SplitPointOf(document, at));
  core::CountRun* run = document.Count();
  // The first point only anchors the line, and each later one draws the segment from its
  // predecessor: three points make two Line calls.
  if (s->points.size() < 2 || !run) return;
  run->Line(document.Image(), s->points[s->points.size() - 2], s->points.back());
  view.PictureChanged(core::PictureChange::kRedraw);
}

void CountViewExtension::EndSplitDrag(core::ImageDocument& document, core::ExtensionView& view, bool real) {
  view.HoldMouse(false);
  DocumentCounting* s = Find(document);
  if (!s) return;
  s->dragging = false;
  // The points are taken out before the checks below, so a drag that makes no split leaves none
  // behind for the next. A moved-from vector has no guaranteed content, hence the clear.
  const std::vector<QPoint> points = std::move(s->points);
  s->points.clear();
  core::CountRun* run = document.Count();
  // A plain click leaves a single point and makes no split; neither does a release that is not
  // real.
  if (!real || points.size() < 2 || !run || !document.Image()) return;
  const int id = NextCountId();
  run->AddSplit(document.Image(), id, points);
  // The shown objects are kept (false), so labels limited to a selection stay limited after the
  // split.
  OutputChanged(document, view, false);
  // The step carries an empty UndoImage and the split's id instead of a picture.
  document.History().Record(LoText("ids_objsplit"), core::UndoImage(), 0, core::kUndoSplitStep, id);
}

bool CountViewExtension::SplitMode(const core::ImageDocument& document) {
  const DocumentCounting* s = Find(document);
  return s && s->split;
}

void CountViewExtension::SetSplitMode(core::ImageDocument& document, bool on) {
  DocumentCounting* s = Find(document);
  // Switching off a document that has no record does not create one.
  if (!s && !on) return;
  if (!s) s = &documents_[&document];
  s->split = on;
  // Switching either way drops a half-drawn line, even when the mode was already the one asked
  // for.
  s->dragging = false;
  s->points.clear();
}

// ---- the run ------------------------------------------------------------------------------------

void CountViewExtension::BeginRun(core::ImageDocument& document, core::ExtensionView& view) {
  // Does nothing when a run exists, so RenderClass and BeginObjectCount can call it without asking
  // first. They must read Count() afterwards, because the start can fail.
  if (document.Count() || !document.Image()) return;
  // The image as it was before counting stays in the history.
  core::UndoHistory& history = document.History();
  if (history.NeedsBaseImage()) history.FetchBaseImage();
  core::CountEngine* engine = Registry().Service<core::CountEngine>();
  if (!engine) return;
  std::unique_ptr<core::CountRun> run;
  try {
    // The base image is fetched before this point, as the engine and then AddSplit are handed the
    // document's image. An allocation failure is treated like a null result and ends in the same
    // message.
    run = engine->Start(document.Image(), engine->GlobalSettings());
  } catch (const std::bad_alloc&) {
    run.reset();
  }
  // Refused (the library's set-up found too little memory): say so; the image stays as it is.
  if (!run) {
    ui::MessageBox(LoText("ids_countnotstarted"), ui::Icon::Error, ui::Buttons::Ok, view.Widget());
    return;
  }
  // The plain pointer is taken before ownership moves to the document, since run is empty
  // afterwards.
  core::CountRun* started = run.get();
  document.SetCount(std::move(run));
  const int id = NextCountId();
  // The start is entered as a split with no points, under the id that the undo step below also
  // carries.
  started->AddSplit(document.Image(), id, {});
  history.Record(LoText("ids_objcount"), core::UndoImage(), 0, core::kUndoSegmentationStart, id);
}

void CountViewExtension::EndRun(core::ImageDocument& document) {
  if (document.Count()) {
    document.SetCount(nullptr);
    // These steps hold ids of splits in the run just dropped and would have nothing left to refer
    // to.
    document.History().DropSegmentationSteps();
  }
  // The tool selection is kept, as it belongs to the count tool's window and not to the run. This
  // part and the window refresh happen even when there was no run.
  if (DocumentCounting* s = Find(document)) {
    s->split = s->dragging = false;
    s->points.clear();
    s->shown.clear();
  }
  if (core::CountWindows* windows = Windows()) {
    windows->RefreshAutoDialog(document);
    ReloadResultPane();
  }
}

void CountViewExtension::OutputChanged(core::ImageDocument& document, core::ExtensionView& view, bool forget) {
  // An empty list means "no restriction" to DrawLabels, except with label method 2, where it means
  // no labels at all.
  if (DocumentCounting* s = Find(document); s && forget) s->shown.clear();
  DrawLabels(document);
  view.PictureChanged(core::PictureChange::kRedraw);
  ReloadResultPane();
}

void CountViewExtension::LengthUnitChanged(core::ImageDocument& document, core::ExtensionView& view) {
  core::CountRun* run = document.Count();
  if (!run) return;
  const core::CountEngine* engine = Registry().Service<core::CountEngine>();
  // Labels of selected numbers only carry no unit.
  if ((!engine || engine->LabelSettings()[0] != 2) && document.Image()) {
    // The run's output is put back into the image first; otherwise the numbers in the new unit
    // would be drawn on top of the old ones.
    run->OutImage(document.Image());
    OutputChanged(document, view, true);
    return;
  }
  ReloadResultPane();
}

bool CountViewExtension::CanCount(const core::ImageDocument& document) {
  // A document already being counted passes before the manual dialog and the colour depth are
  // looked at.
  if (document.Count()) return true;
  core::CountWindows* windows = Windows();
  if ((windows && windows->ManualDialog(document)) || !document.Image()) return false;
  const unsigned bits = document.Image()->biBitCount;
  return bits == 24 || florix::IsDeepColourBits(bits);
}

bool CountViewExtension::AutoCountAllowed(const core::ImageDocument& document, bool live) {
  return !live && CanCount(document);
}

QString CountViewExtension::AutoCountRefusal(const core::ImageDocument& document, bool live) {
  core::CountWindows* windows = Windows();
  // Text is given only when the colour depth is the reason. A live view, a missing image or an
  // open manual count gives an empty string.
  if (live || CanCount(document) || !document.Image() || (windows && windows->ManualDialog(document))) return QString();
  return LoText("ids_countcolouronly");
}

void CountViewExtension::RunAutoCount(core::ImageDocument& document, core::ExtensionView& view) {
  core::CountWindows* windows = Windows();
  // An open dialog is left as it is: going on would destroy it in CloseAllWindows and open a new
  // one.
  if (!AutoCountAllowed(document, view.Live()) || (windows && windows->AutoDialogOpen(document))) return;
  OpenCountWindow(document, view, core::CountWindow::automatic);
}

void CountViewExtension::OpenCountWindow(core::ImageDocument& document, core::ExtensionView& view,
                                         core::CountWindow window) {
  // Closes the count windows of the other views too, before the new one opens.
  CloseAllWindows();
  if (core::CountWindows* windows = Windows()) windows->OpenWindow(document, window);
  view.Repaint();
}

// ---- shown objects and labels -------------------------------------------------------------------

std::vector<int>& CountViewExtension::ShownObjects(const core::ImageDocument& document) {
  // Creates the record when there is none, so the caller gets a list it can change. The reference
  // holds until the document closes.
  return documents_[&document].shown;
}

void CountViewExtension::ShowListSelection(core::ImageDocument& document, core::ExtensionView& view) {
  core::CountRun* run = document.Count();
  if (!run) return;
  // In astronomy mode or without count windows the list stays empty, which clears an earlier
  // selection. Negative ids are skipped.
  std::vector<int> ids;
  if (core::CountWindows* windows = Windows(); windows && !context_.astronomy)
    for (int d : windows->SelectedResultObjects())
      if (d >= 0) ids.push_back(d);
  std::vector<int>& shown = ShownObjects(document);
  // The comparison includes the order. An unchanged selection ends here and spares the redrawing.
  if (ids == shown) return;
  // Stored before DrawLabels is called, because that reads the selection from the document's
  // record.
  shown = std::move(ids);
  if (document.Image()) run->OutImage(*document.ImageSlot());
  DrawLabels(document);
  view.PictureChanged(core::PictureChange::kEdit);
}

// Writes the labels into the image's own pixels, so a caller that changes them must first have the
// run put its output back. The label settings give the method (which objects and which colour) and
// the type (which value).
void CountViewExtension::DrawLabels(core::ImageDocument& document) {
  const core::CountRun* run = document.Count();
  PackedDib* image = *document.ImageSlot();
  if (!run || !image) return;
  const std::vector<core::CountResultRecord> records = run->Results();
  if (records.empty()) return;
  const core::CountEngine* engine = Registry().Service<core::CountEngine>();
  const std::array<int, 2> settings = engine ? engine->LabelSettings() : std::array<int, 2>{0, 0};
  const int method = settings[0], type = settings[1];
  const DocumentCounting* s = Find(document);
  const std::vector<int> selected = s ? s->shown : std::vector<int>{};
  // Method 2 labels the selected objects only. With the other methods an empty selection labels
  // all of them.
  if (method == 2 && selected.empty()) return;
  // Length units per pixel; it stays 1 without a calibration or for unit 0. With ratio 1 and
  // calibration 4 it is 0.25, so a measure of 10 shows 2.5 and an area of 100, scaled by the
  // square, shows 6.25.
  double r = 1;
  if (currentLengthUnit > 0 && currentLengthUnit < kLengthUnitCount && document.Calibration() > 0)
    r = lengthUnits[currentLengthUnit].ratio / document.Calibration();
  // Only method 1 uses the class colours, and even then white stands in when there are no count
  // windows to ask.
  const bool white = method != 1;
  const int decimals = MeasureDecimals(Registry());
  core::CountWindows* windows = Windows();
  // Prepared once for the whole loop; if that fails, the image gets no labels.
  const DibTextRender render = BeginDibTextRender(image);
  if (!render.valid) return;
  for (const core::CountResultRecord& rec : records) {
    if (!selected.empty() && std::find(selected.begin(), selected.end(), rec.id) == selected.end()) continue;
    QString text;
    // Method 2 shows the object number whatever the type says.
    if (method == 2 || type == 0) text = QString::number(rec.id);
    else if (type == 1) text = LabelNumber(rec.area * r * r, decimals);
    else text = LabelNumber(rec.measure * r, decimals);
    const uint32_t colour = white || !windows ? 0xFFFFFFu : windows->ClassColour(document, rec.classIndex);
    DrawTextIntoDib(text, int(rec.x), int(rec.y), colour, white, image, render);
  }
}

void CountViewExtension::RenderClass(core::ImageDocument& document, core::ExtensionView& view,
                                     const core::CountRenderClass& cls) {
  BeginRun(document, view);
  core::CountRun* run = document.Count();
  if (!run) return;
  // Method 2 without ranges has nothing to render, so the run is asked for its input image
  // instead.
  if (cls.method != 2 || cls.ranges > 0) run->Render(*document.ImageSlot(), cls);
  else run->InImage(*document.ImageSlot());
  view.PictureChanged(core::PictureChange::kPreview);
}

// ---- the count windows of the views -------------------------------------------------------------

core::CountToolSelection& CountViewExtension::ToolSelection(const core::ImageDocument& document) {
  // Creates the record when needed, like ShownObjects.
  return documents_[&document].tool;
}

void CountViewExtension::CloseCountTool(core::ImageDocument& document) {
  core::CountWindows* windows = Windows();
  // A kept tool window also keeps its selection; ViewClosing clears that itself.
  if (windows && windows->WindowKept(document, core::CountWindow::tool)) return;
  if (windows) windows->DestroyWindow(document, core::CountWindow::tool);
  if (DocumentCounting* s = Find(document)) s->tool = core::CountToolSelection();
}

// The document's own windows, as every closing of count windows takes them.
void CountViewExtension::CloseWindowsOf(core::ImageDocument& document) {
  CloseCountTool(document);
  core::CountWindows* windows = Windows();
  if (!windows) return;
  // The automatic and manual windows go without a question, while the tool and the histogram
  // window may be kept.
  windows->DestroyWindow(document, core::CountWindow::automatic);
  if (!windows->WindowKept(document, core::CountWindow::histogram))
    windows->DestroyWindow(document, core::CountWindow::histogram);
  windows->DestroyWindow(document, core::CountWindow::manual);
}

void CountViewExtension::CloseAllWindows() {
  core::ExtensionViews* views = Registry().Service<core::ExtensionViews>();
  if (!views) return;
  views->ForEachView([this](core::ImageDocument& document, core::ExtensionView& view) {
    // A view whose input is held has a modal window running, and its count windows must outlive
    // that.
    if (!view.InputHeld()) CloseWindowsOf(document);
  });
}

void CountViewExtension::ViewClosing(core::ImageDocument& document) {
  CloseWindowsOf(document);
  // A kept count tool keeps no selection for a view that is gone.
  if (DocumentCounting* s = Find(document)) s->tool = core::CountToolSelection();
  if (core::CountWindows* windows = Windows(); windows && !context_.astronomy) windows->DetachResultPane(document);
}

// ---- for the module's windows -------------------------------------------------------------------

core::ExtensionView* CountViewExtension::ViewOf(const core::ImageDocument& document) const {
  // Null when no view service is registered or it has no view for the document; the calls below
  // then do nothing or return an empty answer.
  core::ExtensionViews* views = Registry().Service<core::ExtensionViews>();
  return views ? views->ViewOf(document) : nullptr;
}

QWidget* CountViewExtension::ViewWidget(const core::ImageDocument& document) const {
  core::ExtensionView* view = ViewOf(document);
  return view ? view->Widget() : nullptr;
}

void CountViewExtension::BeginObjectCount(core::ImageDocument& document) {
  // Without a view no run is started, and PixelAt then finds none and answers "none".
  if (core::ExtensionView* view = ViewOf(document)) BeginRun(document, *view);
}

void CountViewExtension::CountOutputChanged(core::ImageDocument& document) {
  if (core::ExtensionView* view = ViewOf(document)) OutputChanged(document, *view, true);
}

void CountViewExtension::RenderSegmentation(core::ImageDocument& document, const core::CountRenderClass& cls) {
  if (core::ExtensionView* view = ViewOf(document)) RenderClass(document, *view, cls);
}

void CountViewExtension::ShowSelectedObjects(core::ImageDocument& document) {
  if (core::ExtensionView* view = ViewOf(document)) ShowListSelection(document, *view);
}

bool CountViewExtension::CanAutoCount(const core::ImageDocument& document) {
  const core::ExtensionView* view = ViewOf(document);
  return view && AutoCountAllowed(document, view->Live());
}

QString CountViewExtension::AutoCountRefusal(const core::ImageDocument& document) {
  const core::ExtensionView* view = ViewOf(document);
  return view ? AutoCountRefusal(document, view->Live()) : QString();
}

void CountViewExtension::AutoCount(core::ImageDocument& document) {
  if (core::ExtensionView* view = ViewOf(document)) RunAutoCount(document, *view);
}

QRect CountViewExtension::CountSelection(const core::ImageDocument& document) const {
  const core::ExtensionView* view = ViewOf(document);
  return view ? view->Selection() : QRect();
}

void CountViewExtension::SelectImageTool(const core::ImageDocument& document) {
  if (core::ExtensionView* view = ViewOf(document)) view->SelectRectangleTool();
}

bool CountViewExtension::ObjectSplitOn(const core::ImageDocument& document) {
  // A split mode still recorded for a document without a view reads as off.
  return ViewOf(document) && SplitMode(document);
}

void CountViewExtension::SetObjectSplit(core::ImageDocument& document, bool on) {
  if (ViewOf(document)) SetSplitMode(document, on);
}

void CountViewExtension::ExportManualImage(core::ImageDocument& document) {
  core::ExtensionView* view = ViewOf(document);
  if (!view) return;
  // The export options dialog runs with the view's count windows held open.
  view->HoldInput(true);
  view->ExportManualCountImage();
  view->HoldInput(false);
}

int CountViewExtension::RunModal(const core::ImageDocument& document, QDialog* dialog) {
  core::ExtensionView* view = ViewOf(document);
  // Without a view the dialog still runs, by its own exec, so the caller gets a result either way.
  return view ? view->RunModal(dialog) : dialog->exec();
}

void CountViewExtension::HoldCountWindows(const core::ImageDocument& document, bool hold) {
  // Each hold needs a matching call with false, or CloseAllWindows keeps passing over this view.
  if (core::ExtensionView* view = ViewOf(document)) view->HoldInput(hold);
}

}  // namespace count
