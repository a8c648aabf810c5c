/*
 * Keeps a linear list of steps and a cursor, `current`, on the step now in force, -1 when there is
 * none. A new step cuts off whatever lay after the cursor and goes to the end. Pictures are
 * applied and fetched through the host alone, while a change of the list goes to the observer
 * first and then to the document. Open must come before Record; Close empties the list and lets
 * host and observer go.
 */
#include "app/core/UndoHistory.h"

#include <algorithm>

#include "app/core/ImageDocument.h"
#include "app/core/ViewExtension.h"
#include "platform/florix/DibBlock.h"

namespace core {

namespace {

// Process-wide step numbers: a split and its step share one number, so every step of every
// history has its own.
int32_t undoStepCounter = 0;

std::u16string CutText(const QString& text, int max) { return text.left(max).toStdU16String(); }

}  // namespace

void UndoImageFree::operator()(PackedDib* image) const { florix::FreeBlock(image); }

UndoHistory::~UndoHistory() {
  // The pointer is cleared before the call, so code that asks for the observer from inside
  // HistoryClosed finds it already gone.
  if (UndoObserver* o = observer_) {
    observer_ = nullptr;
    o->HistoryClosed(*this);
  }
}

bool UndoHistory::Open(const QString& title, UndoHost* host) {
  if (open_) return false;
  open_ = true;
  host_ = host;
  current = -1;
  this->title = CutText(title, kUndoTitleMax);
  steps.clear();
  return true;
}

void UndoHistory::Close() {
  const bool was = open_;
  open_ = false;
  host_ = nullptr;
  steps.clear();
  current = -1;
  title.clear();
  if (UndoObserver* o = observer_) {
    observer_ = nullptr;
    o->HistoryClosed(*this);
  }
  if (was && document_) document_->Changed(kHistoryChanged);
}

bool UndoHistory::HasSegmentationStep() const {
  return std::any_of(steps.begin(), steps.end(), [](const UndoStep& s) { return s.kind != kUndoImageStep; });
}

bool UndoHistory::SetBaseImage(UndoImage copy, size_t size) {
  // The copy is owned by the parameter, so a refused one is freed on return.
  if (!NeedsBaseImage() || !copy) return false;
  steps[0].image = std::move(copy);
  steps[0].imageSize = size;
  return true;
}

bool UndoHistory::Record(const QString& caption, UndoImage copy, size_t imageSize, int kind, int id) {
  if (!open_) return false;
  UndoStep step;
  if (copy) {
    step.image = std::move(copy);
    step.imageSize = imageSize;
  }
  // Taken before the cut, to compare with the list afterwards. With image, image, split and
  // `current` 1, recording an image step keeps 2 steps, drops the split, sets mixChanged and
  // leaves `current` at 2.
  const bool allImages = !HasSegmentationStep();
  UndoChange change;
  if (current + 1 < int(steps.size())) change.keptSteps = current + 1;
  steps.erase(steps.begin() + (current + 1), steps.end());
  step.id = id != 0 ? id : ++undoStepCounter;
  step.kind = kind;
  step.caption = CutText(caption, kUndoCaptionMax);
  current += 1;
  steps.push_back(std::move(step));
  change.mixChanged = allImages != !HasSegmentationStep();
  change.added = true;
  Tell(change);
  return true;
}

void UndoHistory::DropLast() {
  if (!open_ || steps.size() < 2) return;
  const int last = int(steps.size()) - 1;
  const bool moved = current == last;
  // The cursor steps back before the pop, so ApplyCurrent finds a valid step; the size check above
  // guarantees one.
  if (moved) --current;
  steps.pop_back();
  if (moved) ApplyCurrent();
  UndoChange change;
  change.keptSteps = last;
  Tell(change);
}

void UndoHistory::DropSegmentationSteps() {
  if (!open_) return;
  const auto first =
      std::find_if(steps.begin(), steps.end(), [](const UndoStep& s) { return s.kind != kUndoImageStep; });
  if (first == steps.end()) return;
  const int index = int(first - steps.begin());
  // When the first segmentation step is step 0, the list empties and `current` becomes -1.
  if (current >= index) current = index - 1;
  steps.erase(first, steps.end());
  UndoChange change;
  change.keptSteps = index;
  change.mixChanged = true;
  change.focusCurrent = true;
  Tell(change);
}

int UndoHistory::ApplyCurrent() {
  if (!host_ || current < 0 || size_t(current) >= steps.size()) return 0;
  return host_->ApplyStep(steps[size_t(current)]);
}

int UndoHistory::ShowCurrent() {
  if (!open_ || !host_ || steps.empty() || current < 0) return 0;
  const UndoStep& s = steps[size_t(current)];
  return host_->ShowImage(s.image.get(), s.imageSize) != 0 ? 1 : 0;
}

void UndoHistory::FetchBaseImage() {
  if (steps.empty() || steps[0].image || !open_ || !host_) return;
  UndoImage copy(host_->FetchBaseImage());
  if (!copy) return;
  // The size is read before the move, which leaves `copy` null.
  steps[0].imageSize = florix::BlockSize(copy.get());
  steps[0].image = std::move(copy);
}

void UndoHistory::Touched() {
  if (document_) document_->Changed(kHistoryChanged);
}

void UndoHistory::Tell(const UndoChange& change) {
  if (observer_) observer_->HistoryChanged(*this, change);
  Touched();
}

}  // namespace core
