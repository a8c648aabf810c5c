// Tool, selection, measurement-tool and grid commands of the view with their enable and check
// rules, and the grid presets saved from it.
#include <QLineEdit>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <iterator>

#include "app/imaging/DivideDlg.h"
#include "app/shell/NameDlg.h"
#include "app/core/Profile.h"
#include "app/core/CaptureSizes.h"
#include "app/view/GridPresets.h"
#include "app/view/LayerSetSeams.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewSeams.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

int g_currentToolKind = 0;

namespace {

struct ToolRow {
  uint32_t id;
  int kind;
};
// Measurement tool commands and their tool kinds.
constexpr ToolRow kToolRows[] = {
    {30864, 1},  {30852, 2},  {30851, 3},  {30850, 4},  {31017, 5},  {31624, 6},  {31621, 7},  {31191, 8},
    {30858, 9},  {30925, 10}, {30924, 11}, {30932, 12}, {30928, 13}, {30930, 14}, {30931, 15}, {31589, 16},
    {31590, 17}, {30934, 18}, {31020, 19}, {31019, 20}, {31433, 21}, {31434, 22}, {30936, 23}, {31442, 24},
    {31443, 25}, {31474, 26}, {31475, 27}, {31515, 28}, {31514, 29}, {30887, 30}, {31622, 31}, {31626, 32},
    {31623, 33}, {31192, 34}, {31573, 35}, {31572, 36}, {31571, 37}, {31574, 38}, {31660, 39}, {31642, 40},
    {31669, 41}, {31568, 42}, {31581, 43},
};
struct GroupRow {
  uint32_t id;
  std::initializer_list<int> kinds;
};
const GroupRow kGroupRows[] = {
    {30849, {3, 4}},      {30854, {6, 33}},         {30856, {7, 31, 32}},     {30857, {8, 34}},
    {1261, {24, 25}},     {30927, {13, 14, 15}},    {30933, {16, 17}},        {30947, {21, 22}},
    {30944, {11, 18, 41}}, {31661, {10, 23, 39, 40}},
};

int KindOf(uint32_t id) {
  for (const ToolRow& r : kToolRows)
    if (r.id == id) return r.kind;
  return 0;
}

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
  const LayerSetSeams& layers = TheLayerSetSeams();
  return !Env().astronomy && layers.hasCurrentLayer && layers.hasCurrentLayer(v);
}

int CurrentLayerObjects(const CScopeView* v) {
  const LayerSetSeams& layers = TheLayerSetSeams();
  return layers.currentLayerObjectCount ? layers.currentLayerObjectCount(v) : 0;
}

}  // namespace

int ToolKindOfCommand(uint32_t id) { return KindOf(id); }

void CScopeView::SelectTool(int kind) {
  if (!HasSource()) return;
  if (kind == 1 && seams::LayerCount(this) < 1) return;
  SetObjectSplitMode(false);
  SetToolMode(2);
  g_currentToolKind = kind;
  if (const LayerSetSeams& layers = TheLayerSetSeams();
      kind == 1 && !(layers.hasCurrentLayer && layers.hasCurrentLayer(this)) && layers.setCurrentLayer)
    layers.setCurrentLayer(this, 0);
  viewport()->update();
}

void CScopeView::SetGridMode(int mode) {
  if (mode < 0 || mode > 3) return;
  gridMode_ = mode;
  if (mode == 2 && !guides_.empty() && IsDivideRecord(guides_.front())) {
    guides_.clear();
    SaveGridLines();
  }
  if (Env().profile) Env().profile->WriteInt("Ruler", "Grid", mode);
  RepaintWithRulers();
}

void CScopeView::SetGuideLines(const std::vector<GuideLine>& lines) {
  guides_ = lines;
  SaveGridLines();
  viewport()->update();
}

void CScopeView::SaveGridLines() {
  if (!Env().profile) return;
  // Whole records only.
  const size_t bytes = guides_.size() * sizeof(GuideLine) / 16 * 16;
  Env().profile->WriteBinary("Ruler", "GridLineV2", guides_.empty() ? nullptr : guides_.data(), bytes);
}

void CScopeView::LoadGridLines() {
  guides_.clear();
  if (!Env().profile) return;
  const auto data = Env().profile->GetBinary("Ruler", "GridLineV2");
  if (!data) return;
  const size_t n = data->size() / sizeof(GuideLine);
  guides_.resize(n);
  if (n) std::memcpy(guides_.data(), data->data(), n * sizeof(GuideLine));
}

bool CScopeView::ApplyGridPreset(size_t index) {
  const std::vector<GridPreset>& list = GridPresetList();
  if (index >= list.size()) return false;
  const std::vector<GuideLine>& items = list[index].items;
  if (!items.empty() && IsDivideRecord(items.front())) {
    gridMode_ = 3;
    if (Env().profile) Env().profile->WriteInt("Ruler", "Grid", 3);
  } else {
    SetGridMode(2);
  }
  SetGuideLines(items);
  if (frame_) frame_->update();
  return true;
}

bool CScopeView::CanSaveGridPreset() const {
  return (gridMode_ == 2 || gridMode_ == 3) && !guides_.empty() && int(GridPresetList().size()) < kMaxGridPresets;
}

bool CScopeView::SaveGridPreset() {
  if (!CanSaveGridPreset()) return false;
  CGridPresetNameDlg dlg(this);
  if (dlg.exec() != QDialog::Accepted) return false;
  GridPresetList().push_back({dlg.name, guides_});
  SaveGridPresets();
  return true;
}

void CScopeView::OnDivide() {
  if (!HasSource()) return;
  CDivideDlg dlg(this);
  dlg.noCalibration = Env().astronomy || !(calibration_ > DBL_EPSILON);
  dlg.integerMode = 1;
  dlg.value = 0;
  dlg.length = 0;
  if (dlg.exec() != QDialog::Accepted) return;
  gridMode_ = 3;
  if (Env().profile) Env().profile->WriteInt("Ruler", "Grid", 3);
  guides_ = {dlg.integerMode ? GuideLine{0x2, dlg.value, 0.0} : GuideLine{0x2 | 0x4, 0, dlg.length}};
  SaveGridLines();
  RepaintWithRulers();
}

void CScopeView::OnScaleBar() {
  if (Env().astronomy || !ToolCommandState(31439).enabled) return;
  const LayerSetSeams& layers = TheLayerSetSeams();
  // The image point under the middle of the window.
  const auto [num, den] = OverlayZoom();
  if (num <= 0 || den <= 0) return;
  const QRect ir = GetImageRect();
  const QPointF centre = QPointF(ScrollPosition()) + QPointF(viewport()->width(), viewport()->height()) / 2.0 -
                         QPointF(ir.topLeft());
  if (!layers.addScaleBar || !layers.addScaleBar(this, centre.x() * den / num, centre.y() * den / num)) return;
  SelectTool(1);
  viewport()->update();
}

void CScopeView::RemoveAllGrids() {
  if (gridMode_ != 2 && gridMode_ != 3) return;
  guides_.clear();
  SaveGridLines();
  RepaintWithRulers();
}

void CScopeView::RepaintWithRulers() {
  if (frame_) {
    frame_->update();
    for (int o = 0; o < 2; ++o)
      if (CScopeRuler* r = frame_->Ruler(o)) r->update();
  }
  viewport()->update();
}

bool CScopeView::OnToolCommand(uint32_t id) {
  if (OnGridCommand(id) || OnReticleCommand(id) || OnSerCommand(id)) return true;
  if (id >= kFirstGridPresetCommand && id <= kLastGridPresetCommand) return ApplyGridPreset(id - kFirstGridPresetCommand), true;
  switch (id) {
    case 30775:
      if (HasSource()) SetToolMode(0);
      return true;
    case 30774:
      if (!HasSource()) return true;
      SetObjectSplitMode(false);
      SetToolMode(1);
      if (const LayerSetSeams& layers = TheLayerSetSeams(); ToolHasCurrentLayer(this) && layers.setCurrentLayer)
        layers.setCurrentLayer(this, -1);
      RemoveSelection();
      return true;
    case 31564:
      if (HasSource()) SetToolMode(6);
      return true;
    case 30778: {
      if (!ToolCommandState(id).enabled) return true;
      if (ToolHasCurrentLayer(this)) {
        if (const auto& all = TheLayerSetSeams().selectAllObjects) all(this);
        viewport()->update();
        return true;
      }
      const bool live = IsLiveKind(kind_);
      const float w = float(live ? GetLiveImageWidth() : image_ ? image_->biWidth : 0);
      const float h = float(live ? GetLiveImageHeight() : image_ ? image_->biHeight : 0);
      sel_[0] = 0, sel_[1] = 0, sel_[2] = w, sel_[3] = h;
      flags_ = (flags_ | kHasSelection) & ~kRubberBand;
      if (w <= 0 || h <= 0) flags_ &= ~kHasSelection;
      ReapplyCountRoi();
      viewport()->update();
      return true;
    }
    case 30777:
      if (const auto& none = TheLayerSetSeams().deselectObjects; none && ToolHasCurrentLayer(this)) none(this);
      RemoveSelection();
      viewport()->update();
      return true;
    case 31522:
      SaveGridPreset();
      return true;
    case 31439: OnScaleBar(); return true;
    case 30950: case 30951: case 30952: case 30953: {
      const LayerSetSeams& layers = TheLayerSetSeams();
      if (ToolCommandState(id).enabled && layers.orderSelected) layers.orderSelected(this, int(id - 30950));
      return true;
    }
    case 31525: OnDivide(); return true;
    case 30979: RemoveAllGrids(); return true;
    case 31000: SetGridMode(0); return true;
    case 30999: SetGridMode(1); return true;
    case 31001: SetGridMode(2); return true;
    default:
      break;
  }
  if (const int kind = KindOf(id)) {
    SelectTool(kind);
    return true;
  }
  return false;
}

CScopeView::CommandState CScopeView::ToolCommandState(uint32_t id) const {
  if (CommandState s{false, false}; GridCommandState(id, s) || ReticleCommandState(id, s)) return s;
  if (bool enabled = false; SerCommandState(id, enabled)) return {enabled, false};
  const bool source = HasSource();
  switch (id) {
    case 30775: return {source, toolMode_ == 0};
    case 30774: return {source, toolMode_ == 1};
    case 31564: return {source, toolMode_ == 6};
    case 30778: return {source && (!ToolHasCurrentLayer(this) || CurrentLayerObjects(this) > 0), false};
    case 30777:
      return {ToolHasCurrentLayer(this) ? CurrentLayerObjects(this) > 0 : (flags_ & kHasSelection) != 0, false};
    case 31439: return {source && !Env().astronomy && !seams::LayerSetImageRectEmpty(this), false};
    case 30950: case 30951: case 30952: case 30953: {
      const LayerSetSeams& layers = TheLayerSetSeams();
      const bool objects = layers.objectCount && layers.objectCount(this) > 0;
      return {!Env().astronomy && layers.hasCurrentLayer && layers.hasCurrentLayer(this) && objects, false};
    }
    case 31525: return {source, gridMode_ == 3};
    case 31522: return {CanSaveGridPreset(), false};
    case 30979: return {(gridMode_ == 2 || gridMode_ == 3) && !guides_.empty(), false};
    case 31000: return {true, gridMode_ < 1 || gridMode_ > 3};
    case 30999: return {true, gridMode_ == 1};
    case 31001: return {true, gridMode_ == 2};
    default: break;
  }
  if (const int kind = KindOf(id)) {
    bool enabled = source && !seams::LayerSetImageRectEmpty(this);
    if (kind == 1) enabled = enabled && seams::LayerCount(this) > 0;
    return {enabled, toolMode_ == 2 && g_currentToolKind == kind};
  }
  if (const GroupRow* g = GroupOf(id))
    return {source, std::find(g->kinds.begin(), g->kinds.end(), g_currentToolKind) != g->kinds.end()};
  return {false, false, false};
}
