#include "app/view/UndoHistory.h"

#include <QTreeWidget>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app/imaging/HugePages.h"
#include "app/imaging/PackedDib.h"
#include "app/shell/ListUtils.h"
#include "app/view/ScopeView.h"

namespace {

std::unique_ptr<std::vector<UndoHistory>>& Registry() {
  static std::unique_ptr<std::vector<UndoHistory>> registry;
  return registry;
}

// Process-wide step counter: a split and its step share one number.
int32_t g_stepCounter = 0;
QPointer<QTreeWidget> g_list;
QPointer<CScopeView> g_paneView;

UndoHistory& EmptyHistory() {
  static UndoHistory empty;
  empty.owner = nullptr;
  empty.current = 0;
  empty.steps.clear();
  return empty;
}

std::u16string Cut(const QString& text, int max) { return text.left(max).toStdU16String(); }

// A step's copy of an image; null when the block is empty or the copy cannot be allocated.
// Large copies ask for huge pages before the first write: a step of a large image lands in
// fresh memory, and faulting it in 4 KB pages costs far more than the copy itself.
UndoImage CopyOf(const PackedDib* image, size_t& size) {
  size = PackedDib::BlockSize(image);
  if (!image || size == 0) return nullptr;
  UndoImage copy(PackedDib::Allocate(size));
  if (!copy) return nullptr;
  imaging::AdviseHugePages(copy.get(), size);
  std::memcpy(copy.get(), image, size);
  return copy;
}

bool ShowsPaneList(const UndoHistory& h) { return g_list && h.owner && h.owner == g_paneView.data(); }

QTreeWidgetItem* MakeRow(int number, const std::u16string& caption) {
  auto* item = new QTreeWidgetItem;
  item->setData(0, kCheckCellRole, false);
  item->setText(1, QString::number(number));
  item->setTextAlignment(0, Qt::AlignCenter);
  item->setTextAlignment(1, Qt::AlignCenter);
  item->setText(2, QString::fromStdU16String(caption));
  return item;
}

void DeleteRow(int i) {
  if (g_list && i >= 0 && i < g_list->topLevelItemCount()) delete g_list->takeTopLevelItem(i);
}

}  // namespace

void UndoDibDeleter::operator()(PackedDib* p) const { PackedDib::Free(p); }

bool UndoHistory::HasSegmentationStep() const {
  return std::any_of(steps.begin(), steps.end(), [](const UndoStep& s) { return s.kind != kUndoImageStep; });
}

void InitUndoRegistry() {
  if (!Registry()) Registry() = std::make_unique<std::vector<UndoHistory>>();
}

bool UndoRegistryExists() { return Registry() != nullptr; }

size_t UndoHistoryCount() { return Registry() ? Registry()->size() : 0; }

void CreateUndoHistory(const QString& title, CScopeView* view, const UndoCallbacks& callbacks) {
  auto& reg = Registry();
  if (!reg || !view) return;
  if (FindUndoHistory(view).owner == view) return;
  UndoHistory h;
  h.owner = view;
  h.current = -1;
  h.title = Cut(title, kUndoTitleMax);
  h.callbacks = callbacks;
  reg->push_back(std::move(h));
}

UndoHistory& FindUndoHistory(const CScopeView* view) {
  auto& reg = Registry();
  if (reg && view)
    for (UndoHistory& h : *reg)
      if (h.owner == view) return h;
  return EmptyHistory();
}

int EnsureUndoBaseImage(CScopeView* view, const PackedDib* image) {
  if (!Registry() || !image || PackedDib::BlockSize(image) == 0) return 0;
  UndoHistory& h = FindUndoHistory(view);
  if (h.owner != view || h.steps.size() != 1 || h.steps[0].image) return 0;
  size_t size = 0;
  UndoImage copy = CopyOf(image, size);
  if (!copy) return 0;
  h.steps[0].image = std::move(copy);
  h.steps[0].imageSize = size;
  return 1;
}

void SetUndoChecks(const UndoHistory& h) {
  if (!g_list) return;
  for (int i = 0; i < g_list->topLevelItemCount(); ++i)
    g_list->topLevelItem(i)->setData(0, kCheckCellRole, i == h.current);
}

void SetUndoSelectionMode(const UndoHistory& h) {
  if (!g_list) return;
  g_list->setSelectionMode(h.HasSegmentationStep() ? QAbstractItemView::SingleSelection
                                                   : QAbstractItemView::ExtendedSelection);
}

void RenumberUndoRows() {
  if (!g_list) return;
  for (int i = 0; i < g_list->topLevelItemCount(); ++i) g_list->topLevelItem(i)->setText(1, QString::number(i + 1));
}

int RecordUndoStep(CScopeView* view, const QString& caption, const PackedDib* image, int kind, int id) {
  if (!Registry()) return 0;
  if (kind == kUndoImageStep && (!image || PackedDib::BlockSize(image) == 0)) return 0;
  UndoHistory& h = FindUndoHistory(view);
  if (!view || h.owner != view) return 0;
  UndoStep step;
  if (!h.steps.empty() && image) {
    step.image = CopyOf(image, step.imageSize);
    if (!step.image) return 0;
  }
  const bool allImages = !h.HasSegmentationStep();
  const bool onList = ShowsPaneList(h);
  const int n = int(h.steps.size()), c = h.current;
  for (int i = n - 1; i > c; --i) {
    if (onList) DeleteRow(i);
    h.steps.erase(h.steps.begin() + i);
  }
  step.id = id != 0 ? id : ++g_stepCounter;
  step.kind = kind;
  step.caption = Cut(caption, kUndoCaptionMax);
  h.current = c + 1;
  h.steps.push_back(std::move(step));
  if (onList) {
    if (allImages != !h.HasSegmentationStep()) SetUndoSelectionMode(h);
    g_list->insertTopLevelItem(h.current, MakeRow(h.current + 1, h.steps.back().caption));
    SetUndoChecks(h);
  }
  return 1;
}

void FetchUndoBaseImage(UndoHistory& h) {
  if (h.steps.empty() || h.steps[0].image || !h.owner || !h.callbacks.fetchBaseImage) return;
  UndoImage copy(h.callbacks.fetchBaseImage(h.owner));
  if (!copy) return;
  h.steps[0].imageSize = PackedDib::BlockSize(copy.get());
  h.steps[0].image = std::move(copy);
}

int RunUndoCallback(CScopeView* view) {
  UndoHistory& h = FindUndoHistory(view);
  if (!view || h.owner != view || h.steps.empty() || !h.callbacks.showImage) return 0;
  const UndoStep& s = h.steps[size_t(h.current)];
  return h.callbacks.showImage(h.owner, s.image.get(), s.imageSize) != 0 ? 1 : 0;
}

void DropLastUndoStep(CScopeView* view) {
  UndoHistory& h = FindUndoHistory(view);
  if (!view || h.owner != view || h.steps.size() < 2) return;
  const int last = int(h.steps.size()) - 1;
  const bool moved = h.current == last;
  if (moved) --h.current;
  h.steps.pop_back();
  if (moved) ApplyCurrentUndoStep(h);
  if (ShowsPaneList(h)) {
    DeleteRow(last);
    SetUndoChecks(h);
  }
}

void DropSegmentationSteps(CScopeView* view) {
  UndoHistory& h = FindUndoHistory(view);
  if (!view || h.owner != view) return;
  const auto first = std::find_if(h.steps.begin(), h.steps.end(), [](const UndoStep& s) { return s.kind != kUndoImageStep; });
  if (first == h.steps.end()) return;
  const int index = int(first - h.steps.begin());
  if (h.current >= index) h.current = index - 1;
  const bool onList = ShowsPaneList(h);
  if (onList)
    for (int i = int(h.steps.size()) - 1; i >= index; --i) DeleteRow(i);
  h.steps.erase(first, h.steps.end());
  if (!onList) return;
  SetUndoSelectionMode(h);
  SetUndoChecks(h);
  if (h.current >= 0 && h.current < g_list->topLevelItemCount()) g_list->setCurrentItem(g_list->topLevelItem(h.current));
}

int ApplyCurrentUndoStep(UndoHistory& h) {
  if (!h.callbacks.applyStep || h.current < 0 || size_t(h.current) >= h.steps.size()) return 0;
  const UndoStep& s = h.steps[size_t(h.current)];
  return h.callbacks.applyStep(h.owner, s.caption, s.image.get(), s.imageSize, s.kind, s.originX, s.originY, s.id);
}

void RefreshUndoPane(CScopeView* view) {
  if (!Registry() || Registry()->empty() || !g_list) return;
  UndoHistory& h = FindUndoHistory(view);
  if (!view || h.owner != view) return;
  SetUndoSelectionMode(h);
  for (size_t i = 0; i < h.steps.size(); ++i)
    g_list->insertTopLevelItem(int(i), MakeRow(int(i) + 1, h.steps[i].caption));
  SetUndoChecks(h);
}

void RemoveUndoHistory(CScopeView* view) {
  auto& reg = Registry();
  if (!reg || !view) return;
  // Every record of the view goes, with its image copies.
  std::erase_if(*reg, [view](const UndoHistory& h) { return h.owner == view; });
  if (g_paneView.data() == view) {
    g_paneView = nullptr;
    if (g_list) g_list->clear();
  }
}

void SetUndoList(QTreeWidget* list) { g_list = list; }
QTreeWidget* UndoList() { return g_list.data(); }
void SetUndoPaneView(CScopeView* view) { g_paneView = view; }
CScopeView* UndoPaneView() { return g_paneView.data(); }

UndoHooks& TheUndoHooks() {
  static UndoHooks hooks;
  return hooks;
}

void InstallUndoHooks() {
  UndoHooks& hooks = TheUndoHooks();
  hooks.record = [](CScopeView* view, const QString& caption, const PackedDib* image) {
    return RecordUndoStep(view, caption, image, kUndoImageStep, 0);
  };
  hooks.show = RunUndoCallback;
  hooks.dropLast = DropLastUndoStep;
}
