// Tool, selection, measurement-tool and grid commands of the view with their enable and check
// rules, and the grid presets saved from it.
#include <QLineEdit>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstring>
#include <iterator>

#include "app/core/CommandIds.h"
#include "app/core/LayerSet.h"
#include "app/core/ModuleRegistry.h"
#include "app/imaging/DivideDlg.h"
#include "app/widgets/NameDlg.h"
#include "app/core/Profile.h"
#include "app/core/CaptureSizes.h"
#include "app/measure/tools/MeasureTools.h"
#include "app/view/GridPresets.h"
#include "app/view/ViewModules.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

// Ties a command id to the tool number that SelectTool and g_currentToolKind work with. Numbers
// start at 1, which leaves 0 free to mean no tool.
struct ToolRow {
  uint32_t id;
  int kind;
};
// Measurement tool commands and their tool kinds.
constexpr ToolRow kToolRows[] = {
    {cmd::kMeasureObjectSelect, 1},
    {cmd::kMeasurePoint, 2},
    {cmd::kMeasureAngle3Points, 3},
    {cmd::kMeasureAngle4Points, 4},
    {cmd::kMeasureLineArbitrary, 5},
    {cmd::kMeasureRect2Points, 6},
    {cmd::kMeasureEllipse2Points, 7},
    {cmd::kMeasurePolygonMultipoint, 8},
    {cmd::kMeasureText, 9},
    {cmd::kMeasureParallel4Points, 10},
    {cmd::kMeasureVertical4Points, 11},
    {cmd::kMeasureArc, 12},
    {cmd::kMeasureCircleCentreRadius, 13},
    {cmd::kMeasureCircle2Points, 14},
    {cmd::kMeasureCircle3Points, 15},
    {cmd::kMeasureAnnulusCentreRadius, 16},
    {cmd::kMeasureAnnulus3Points, 17},
    {cmd::kMeasureVertical3Points, 18},
    {cmd::kMeasureLineVertical, 19},
    {cmd::kMeasureLineHorizontal, 20},
    {cmd::kMeasureTwoCircles3Points, 21},
    {cmd::kMeasureTwoCirclesCentreRadius, 22},
    {cmd::kMeasureParallel8Points, 23},
    {cmd::kMeasureCurveRandom, 24},
    {cmd::kMeasureCurveMultipoint, 25},
    {cmd::kMeasureArrow, 26},
    {cmd::kMeasureLine3Arbitrary, 27},
    {cmd::kMeasureLine3Vertical, 28},
    {cmd::kMeasureLine3Horizontal, 29},
    {cmd::kMeasureLineMultipoint, 30},
    {cmd::kMeasureEllipse5Points, 31},
    {cmd::kMeasureEllipse3Points, 32},
    {cmd::kMeasureRect3Points, 33},
    {cmd::kMeasurePolygonRandom, 34},
    {cmd::kMeasureProfileDegree, 35},
    // Each hollowness entry draws its own shape: the circle hollowness is type 36, the polygon's 37.
    {cmd::kMeasurePolygonHollowness, 37},
    {cmd::kMeasureCircleHollowness, 36},
    {cmd::kMeasureFlatnessRatio, 38},
    {cmd::kMeasureParallelArbitrary, 39},
    {cmd::kMeasureParallel3Points, 40},
    {cmd::kMeasureVerticalArbitrary, 41},
    {cmd::kMeasureNcRatioMultipoint, 42},
    {cmd::kMeasureNcRatioRandom, 43},
};
// A group button and the tool kinds it stands for. The button shows as checked while the current
// kind is one of them.
struct GroupRow {
  uint32_t id;
  std::initializer_list<int> kinds;
};
// The lists' backing arrays live as long as this table, because the rows are initialised in place
// at namespace scope. Filling a row from a temporary list later would leave it pointing at dead
// storage.
const GroupRow kGroupRows[] = {
    {cmd::kMeasureAngleGroup, {3, 4}},
    {cmd::kMeasureRectGroup, {6, 33}},
    {cmd::kMeasureEllipseGroup, {7, 31, 32}},
    {cmd::kMeasurePolygonGroup, {8, 34}},
    {cmd::kMeasureCurveGroup, {24, 25}},
    {cmd::kMeasureCircleGroup, {13, 14, 15}},
    {cmd::kMeasureAnnulusGroup, {16, 17}},
    {cmd::kMeasureTwoCirclesGroup, {21, 22}},
    {cmd::kMeasureVerticalGroup, {11, 18, 41}},
    {cmd::kMeasureParallelGroup, {10, 23, 39, 40}},
};

// Returns 0 for an id outside the table, which lets callers use the result directly as a
// condition.
int KindOf(uint32_t id) {
  for (const ToolRow& r : kToolRows)
    if (r.id == id) return r.kind;
  return 0;
}

// The pointer refers into the static table and is null for an id that is no group button.
const GroupRow* GroupOf(uint32_t id) {
  for (const GroupRow& g : kGroupRows)
    if (g.id == id) return &g;
  return nullptr;
}

// The preset name prompt: a taken name is refused and the dialog stays open.
class CGridPresetNameDlg : public CNameDlg {
 public:
  explicit CGridPresetNameDlg(QWidget* parent) : CNameDlg(QString(), kMaxGridPresetName + 1, true, parent) {
    setObjectName("IDD_GRIDPRESETNAME");
  }
  void accept() override {
    // The typed text has to be read before the check, which compares the name member with the
    // stored presets.
    ReadName();
    if (GridPresetNameTaken(GridPresetList(), name)) {
      ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Information, ui::Buttons::Ok, this);
      return;
    }
    CNameDlg::accept();
  }
};

// Microscopy edition with a current layer.
bool ToolHasCurrentLayer(const CScopeView* v) {
  return !Env().astronomy && modules::HasCurrentLayer(v);
}

// A view without a layer set counts as having no objects, so the callers need no null test of
// their own.
int CurrentLayerObjects(const CScopeView* v) {
  const core::LayerSet* layers = modules::Layers(v);
  return layers ? layers->CurrentLayerObjectCount() : 0;
}

}  // namespace

// Gives other files access to the table lookup, with 0 for a command that is no measurement tool.
int ToolKindOfCommand(uint32_t id) { return KindOf(id); }

// Both refusals come before any change, so a refused tool leaves the mode and the unfinished
// object as they were. Kind 1, object selection, needs at least one layer to pick from.
void CScopeView::SelectTool(int kind) {
  if (!HasSource()) return;
  if (kind == 1 && modules::LayerCount(this) < 1) return;
  SetObjectSplitMode(false);
  SetToolMode(2);
  // Choosing a tool gives up an object another tool left unfinished.
  SetCurrentMeasureTool(kind);
  // The image selection tool sets the current layer to -1. Object selection works on a current
  // layer, so the first one is chosen when none is set; a layer already current is kept.
  if (core::LayerSet* layers = document_.Layers(); kind == 1 && layers && !layers->HasCurrentLayer())
    layers->SetCurrentLayer(0);
  viewport()->update();
}

// Modes are 0 for no grid, 1 automatic, 2 manual lines and 3 divided; other values are ignored.
// The mode is written to the profile, and the rulers are repainted along with the view.
void CScopeView::SetGridMode(int mode) {
  if (mode < 0 || mode > 3) return;
  gridMode_ = mode;
  // A divided grid is held as a single record in the same list as the manual lines. Manual mode
  // would take it for a line, so it is dropped, and the emptied list is saved too. Looking at the
  // first entry is enough, as OnDivide stores just one.
  if (mode == 2 && !document_.Guides().empty() && IsDivideRecord(document_.Guides().front())) {
    document_.SetGuides({});
    SaveGridLines();
  }
  if (Env().profile) Env().profile->WriteInt("Ruler", "Grid", mode);
  RepaintWithRulers();
}

// Each replacement of the lines is saved at once, so the profile and the document hold the same
// list. The grid mode is left to the caller.
void CScopeView::SetGuideLines(const std::vector<GuideLine>& lines) {
  document_.SetGuides(lines);
  SaveGridLines();
  viewport()->update();
}

void CScopeView::SaveGridLines() {
  if (!Env().profile) return;
  // Whole records only.
  const size_t bytes = document_.Guides().size() * sizeof(GuideLine) / 16 * 16;
  // An empty list is written as well, with length 0. Skipping the write would leave the old lines
  // in the profile, and LoadGridLines would bring them back.
  Env().profile->WriteBinary("Ruler", "GridLineV2", document_.Guides().empty() ? nullptr : document_.Guides().data(),
                             bytes);
}

// The document's lines are replaced in every case: without a profile or a stored value the list
// becomes empty.
void CScopeView::LoadGridLines() {
  std::vector<GuideLine> lines;
  if (Env().profile)
    if (const auto data = Env().profile->GetBinary("Ruler", "GridLineV2")) {
      // The division rounds down, so a stored block of two and a half records gives two lines and
      // the rest is ignored.
      const size_t n = data->size() / sizeof(GuideLine);
      lines.resize(n);
      // The records are copied as raw bytes, so the stored data depends on the layout of
      // GuideLine: a changed field order or size would misread saved lines. The test for n keeps
      // memcpy away from the null pointers an empty vector may give.
      if (n) std::memcpy(lines.data(), data->data(), n * sizeof(GuideLine));
    }
  document_.SetGuides(std::move(lines));
}

// An index past the end changes nothing. The first record tells a divided preset from one of
// manual lines, and the grid mode follows from it, so a preset needs no mode of its own.
bool CScopeView::ApplyGridPreset(size_t index) {
  const std::vector<GridPreset>& list = GridPresetList();
  if (index >= list.size()) return false;
  const std::vector<GuideLine>& items = list[index].items;
  if (!items.empty() && IsDivideRecord(items.front())) {
    gridMode_ = 3;
    if (Env().profile) Env().profile->WriteInt("Ruler", "Grid", 3);
  } else {
    // Going through SetGridMode clears a divide record of the previous grid before the preset's
    // lines are set.
    SetGridMode(2);
  }
  SetGuideLines(items);
  if (frame_) frame_->update();
  return true;
}

// Serves both as the enable rule of the save command and as the guard inside SaveGridPreset, so
// menu and action cannot disagree.
bool CScopeView::CanSaveGridPreset() const {
  return (gridMode_ == 2 || gridMode_ == 3) && !document_.Guides().empty() &&
         int(GridPresetList().size()) < kMaxGridPresets;
}

bool CScopeView::SaveGridPreset() {
  if (!CanSaveGridPreset()) return false;
  CGridPresetNameDlg dlg(this);
  if (dlg.exec() != QDialog::Accepted) return false;
  // The lines are stored as they stand, a divide record included; ApplyGridPreset recognises it
  // when the preset is used again. The list in memory is extended first, then written out as a
  // whole.
  GridPresetList().push_back({dlg.name, document_.Guides()});
  SaveGridPresets();
  return true;
}

void CScopeView::OnDivide() {
  if (!HasSource()) return;
  CDivideDlg dlg(this);
  // Written as a negated comparison so that a calibration that is not a number also counts as
  // missing. The astronomy edition is treated as uncalibrated throughout.
  dlg.noCalibration = Env().astronomy || !(document_.Calibration() > DBL_EPSILON);
  dlg.integerMode = 1;
  dlg.value = 0;
  dlg.length = 0;
  if (dlg.exec() != QDialog::Accepted) return;
  gridMode_ = 3;
  if (Env().profile) Env().profile->WriteInt("Ruler", "Grid", 3);
  // One record replaces all lines. A count of 4 is stored as flags 2, value 4 and length 0; a
  // length of 2.5 as flags 6, value 0 and length 2.5. Flag 0x4 therefore tells which of the two
  // fields counts.
  document_.SetGuides({dlg.integerMode ? GuideLine{0x2, dlg.value, 0.0} : GuideLine{0x2 | 0x4, 0, dlg.length}});
  SaveGridLines();
  RepaintWithRulers();
}

void CScopeView::OnScaleBar() {
  if (Env().astronomy || !ToolCommandState(cmd::kScaleBar).enabled) return;
  core::LayerSet* layers = document_.Layers();
  // The image point under the middle of the window.
  const auto [num, den] = OverlayZoom();
  // The zoom is the fraction num / den, and num becomes the divisor below, so a zoom that is not
  // positive ends the command.
  if (num <= 0 || den <= 0) return;
  const QRect ir = GetImageRect();
  // Scroll position plus half the window, less the image's corner, is the middle in zoomed pixels;
  // den / num turns it into image pixels. With scroll (100, 0), an 800 by 600 window, the image at
  // (0, 0) and zoom 1/2, x is (100 + 400) * 2 = 1000 and y is 300 * 2 = 600.
  const QPointF centre = QPointF(ScrollPosition()) + QPointF(viewport()->width(), viewport()->height()) / 2.0 -
                         QPointF(ir.topLeft());
  if (!layers || !layers->AddScaleBar(centre.x() * den / num, centre.y() * den / num)) return;
  // Object selection becomes the active tool once the bar has been added; if adding fails, the
  // tool stays unchanged.
  SelectTool(1);
  viewport()->update();
}

// Empties the line list but keeps the mode, so a manual grid remains manual and ready for new
// lines.
void CScopeView::RemoveAllGrids() {
  if (gridMode_ != 2 && gridMode_ != 3) return;
  document_.SetGuides({});
  SaveGridLines();
  RepaintWithRulers();
}

// The rulers are widgets of the frame, so updating the viewport alone would leave their marks out
// of date. A view without a frame, or a frame lacking a ruler, is allowed.
void CScopeView::RepaintWithRulers() {
  if (frame_) {
    frame_->update();
    for (int o = 0; o < 2; ++o)
      if (CScopeRuler* r = frame_->Ruler(o)) r->update();
  }
  viewport()->update();
}

// True means the id belongs to the view, not that something happened: a command that is disabled
// or cancelled also returns true. The grid, reticle and SER handlers are asked first, then the
// preset range, the switch and last the tool table.
bool CScopeView::OnToolCommand(uint32_t id) {
  if (OnGridCommand(id) || OnReticleCommand(id) || OnSerCommand(id)) return true;
  if (id >= cmd::kGridPresetFirst && id <= cmd::kGridPresetLast) {
    // The distance from the first preset id is the list index, so kGridPresetFirst + 2 applies the
    // third preset. An id beyond the saved presets does nothing.
    ApplyGridPreset(id - cmd::kGridPresetFirst);
    return true;
  }
  switch (id) {
    case cmd::kToolTrack:
      if (HasSource()) SetToolMode(0);
      return true;
    case cmd::kToolImageSelect:
      if (!HasSource()) return true;
      SetObjectSplitMode(false);
      SetToolMode(1);
      // ToolHasCurrentLayer has just confirmed a current layer, which is why Layers() is used
      // without a null test. Setting -1 leaves no layer current, so Select All then applies to the
      // image instead of the objects.
      if (ToolHasCurrentLayer(this)) document_.Layers()->SetCurrentLayer(-1);
      RemoveSelection();
      return true;
    case cmd::kToolPipette:
      if (HasSource()) SetToolMode(6);
      return true;
    case cmd::kSelectAll: {
      if (!ToolCommandState(id).enabled) return true;
      // With a current layer the command selects its objects and leaves the image selection alone;
      // without one it selects the whole picture.
      if (ToolHasCurrentLayer(this)) {
        document_.Layers()->SelectAllObjects();
        viewport()->update();
        return true;
      }
      const bool live = IsLiveKind(kind_);
      const float w = float(live ? GetLiveImageWidth() : document_.Image() ? document_.Image()->biWidth : 0);
      const float h = float(live ? GetLiveImageHeight() : document_.Image() ? document_.Image()->biHeight : 0);
      sel_[0] = 0, sel_[1] = 0, sel_[2] = w, sel_[3] = h;
      // The selection counts as finished, so the rubber band flag goes. A picture without width or
      // height then loses the selection flag again, since its rectangle would be empty.
      flags_ = (flags_ | kHasSelection) & ~kRubberBand;
      if (w <= 0 || h <= 0) flags_ &= ~kHasSelection;
      // Has to follow the new sel_ and flags_, so that the count region is worked out from the
      // selection just made.
      ReapplyCountRoi();
      viewport()->update();
      return true;
    }
    case cmd::kDeselectAll:
      // Objects and image selection are both given up, whichever of the two the enable rule looked
      // at.
      if (ToolHasCurrentLayer(this)) document_.Layers()->DeselectObjects();
      RemoveSelection();
      viewport()->update();
      return true;
    case cmd::kGridPresetSave:
      SaveGridPreset();
      return true;
    case cmd::kScaleBar: OnScaleBar(); return true;
    case cmd::kObjectOrderTop:
    case cmd::kObjectOrderBottom:
    case cmd::kObjectOrderUp:
    case cmd::kObjectOrderDown: {
      // Enabled only with a current layer.
      if (ToolCommandState(id).enabled) document_.Layers()->OrderSelected(int(id - cmd::kObjectOrderTop));
      return true;
    }
    case cmd::kGridDivide: OnDivide(); return true;
    case cmd::kGridRemoveAll: RemoveAllGrids(); return true;
    case cmd::kGridNone: SetGridMode(0); return true;
    case cmd::kGridAuto: SetGridMode(1); return true;
    case cmd::kGridManual: SetGridMode(2); return true;
    default:
      break;
  }
  if (const int kind = KindOf(id)) {
    SelectTool(kind);
    return true;
  }
  return false;
}

// Asks the handlers in the same order as OnToolCommand, so an id gets its state from the part that
// runs it. The closing return with a third false marks an id the view does not know, which
// UpdateToolRow passes on.
CScopeView::CommandState CScopeView::ToolCommandState(uint32_t id) const {
  if (CommandState s{false, false}; GridCommandState(id, s) || ReticleCommandState(id, s)) return s;
  if (bool enabled = false; SerCommandState(id, enabled)) return {enabled, false};
  const bool source = HasSource();
  switch (id) {
    case cmd::kToolTrack: return {source, toolMode_ == 0};
    case cmd::kToolImageSelect: return {source, toolMode_ == 1};
    case cmd::kToolPipette: return {source, toolMode_ == 6};
    // With a current layer there must be an object to select; without one a source is enough,
    // because the whole picture is selected.
    case cmd::kSelectAll: return {source && (!ToolHasCurrentLayer(this) || CurrentLayerObjects(this) > 0), false};
    case cmd::kDeselectAll:
      return {ToolHasCurrentLayer(this) ? CurrentLayerObjects(this) > 0 : (flags_ & kHasSelection) != 0, false};
    case cmd::kScaleBar: return {source && !Env().astronomy && !modules::LayerSetImageRectEmpty(this), false};
    case cmd::kObjectOrderTop:
    case cmd::kObjectOrderBottom:
    case cmd::kObjectOrderUp:
    case cmd::kObjectOrderDown: {
      const core::LayerSet* layers = document_.Layers();
      const bool objects = layers && layers->ObjectCount() > 0;
      // The test of objects comes first and is true only with a layer set, which makes the call
      // through layers valid.
      return {!Env().astronomy && objects && layers->HasCurrentLayer(), false};
    }
    case cmd::kGridDivide: return {source, gridMode_ == 3};
    case cmd::kGridPresetSave: return {CanSaveGridPreset(), false};
    case cmd::kGridRemoveAll: return {(gridMode_ == 2 || gridMode_ == 3) && !document_.Guides().empty(), false};
    // Checked for each mode outside 1 to 3, so a value out of range shows as no grid and not as
    // nothing chosen.
    case cmd::kGridNone: return {true, gridMode_ < 1 || gridMode_ > 3};
    case cmd::kGridAuto: return {true, gridMode_ == 1};
    case cmd::kGridManual: return {true, gridMode_ == 2};
    default: break;
  }
  if (const int kind = KindOf(id)) {
    bool enabled = source && !modules::LayerSetImageRectEmpty(this);
    if (kind == 1) enabled = enabled && modules::LayerCount(this) > 0;
    // Both the tool mode and the kind have to match, so a remembered kind does not keep its button
    // checked in tracking, image selection or pipette mode.
    return {enabled, toolMode_ == 2 && g_currentToolKind == kind};
  }
  // The group is checked through its members: with kind 33 current the rectangle group is checked,
  // since its list is 6 and 33.
  if (const GroupRow* g = GroupOf(id))
    return {source, std::find(g->kinds.begin(), g->kinds.end(), g_currentToolKind) != g->kinds.end()};
  return {false, false, false};
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

// Copies the view's answer into the command system's state. For an unknown id it returns false and
// leaves that state untouched.
bool UpdateToolRow(CScopeView& view, uint32_t id, core::CommandState& state) {
  const CScopeView::CommandState s = view.ToolCommandState(id);
  if (!s.known) return false;
  state.enabled = s.enabled;
  state.checked = s.checked;
  return true;
}

bool RunToolRow(CScopeView& view, uint32_t id) { return view.OnToolCommand(id); }

// The grid presets have no state of the view's; the group buttons run nothing here.
constexpr core::CommandRow<CScopeView> kToolCommands[] = {
    {cmd::kGridMergeToImage, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kReticleCrosshairs, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kReticleCircle, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kReticleCircleWithHole, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kReticleCentre, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kSerNextFrame, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kSerPreviousFrame, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kGridPresetFirst, nullptr, UpdateToolRow, RunToolRow, cmd::kGridPresetLast},
    {cmd::kToolTrack, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kToolImageSelect, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kToolPipette, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kSelectAll, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kDeselectAll, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kGridPresetSave, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kScaleBar, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kObjectOrderTop, nullptr, UpdateToolRow, RunToolRow, cmd::kObjectOrderDown},
    {cmd::kGridDivide, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kGridRemoveAll, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kGridNone, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kGridAuto, nullptr, UpdateToolRow, RunToolRow},
    {cmd::kGridManual, nullptr, UpdateToolRow, RunToolRow},
};

// One row per measurement tool of kToolRows.
constexpr auto kMeasureToolCommands = [] {
  // The size comes from kToolRows, so a tool added there gets its command row without a change
  // here.
  std::array<core::CommandRow<CScopeView>, std::size(kToolRows)> rows{};
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = {kToolRows[i].id, nullptr, UpdateToolRow, RunToolRow};
  return rows;
}();

// These rows have an update function but a null run function: the buttons can be enabled and
// checked, while OnToolCommand has no case for their ids.
constexpr core::CommandRow<CScopeView> kToolGroupCommands[] = {
    {cmd::kMeasureAngleGroup, nullptr, UpdateToolRow, nullptr},
    {cmd::kMeasureRectGroup, nullptr, UpdateToolRow, nullptr},
    {cmd::kMeasureEllipseGroup, nullptr, UpdateToolRow, nullptr},
    {cmd::kMeasurePolygonGroup, nullptr, UpdateToolRow, nullptr},
    {cmd::kMeasureCurveGroup, nullptr, UpdateToolRow, nullptr},
    {cmd::kMeasureCircleGroup, nullptr, UpdateToolRow, nullptr},
    {cmd::kMeasureAnnulusGroup, nullptr, UpdateToolRow, nullptr},
    {cmd::kMeasureTwoCirclesGroup, nullptr, UpdateToolRow, nullptr},
    {cmd::kMeasureVerticalGroup, nullptr, UpdateToolRow, nullptr},
    {cmd::kMeasureParallelGroup, nullptr, UpdateToolRow, nullptr},
};

}  // namespace

// A command has to be in one of these three tables to be registered here; a case in OnToolCommand
// alone is not enough.
void RegisterViewToolCommands(core::ModuleRegistry& registry) {
  registry.AddCommands(kToolCommands);
  registry.AddCommands(std::span<const core::CommandRow<CScopeView>>(kMeasureToolCommands));
  registry.AddCommands(kToolGroupCommands);
}

// Searches the same three tables that are registered, so both stay in step. A row with a lastId
// covers the whole range: an id between kGridPresetFirst and kGridPresetLast matches the single
// preset row. Group buttons count too, although they run nothing.
bool IsViewToolCommand(uint32_t id) {
  for (std::span<const core::CommandRow<CScopeView>> rows :
       {std::span<const core::CommandRow<CScopeView>>(kToolCommands),
        std::span<const core::CommandRow<CScopeView>>(kMeasureToolCommands),
        std::span<const core::CommandRow<CScopeView>>(kToolGroupCommands)})
    for (const core::CommandRow<CScopeView>& row : rows)
      if (id == row.id || (id > row.id && id <= row.lastId)) return true;
  return false;
}
