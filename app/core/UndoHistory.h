// The undo and redo history of one image document. Image steps keep a full copy of the image as
// it was after the step (the first step's copy is made when the first edit needs it); segmentation
// steps keep only their split number. The view that shows the document applies steps (UndoHost);
// the undo pane follows the list through an observer, so the history itself knows no widget.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PackedDib;

namespace core {

class ImageDocument;

enum UndoStepKind : int32_t { kUndoImageStep = 0, kUndoSplitStep = 1, kUndoSegmentationStart = 2 };
constexpr int kUndoCaptionMax = 79;
constexpr int kUndoTitleMax = 259;

struct UndoImageFree {
  void operator()(PackedDib* image) const;
};
using UndoImage = std::unique_ptr<PackedDib, UndoImageFree>;

struct UndoStep {
  int32_t kind = kUndoImageStep;
  int32_t id = 0;
  size_t imageSize = 0;
  UndoImage image;
  int32_t originX = 0, originY = 0;
  std::u16string caption;
};

// What the view showing the document does with the history's steps.
class UndoHost {
 public:
  virtual ~UndoHost() = default;
  // The step becomes what the view shows: an image step puts a copy of its image in place, a
  // segmentation step goes back to its split. Non-zero when done.
  virtual int ApplyStep(const UndoStep& step) = 0;
  // A preview ends: the current step's image goes back in place. Non-zero when done.
  virtual int ShowImage(const PackedDib* image, size_t imageSize) = 0;
  // Opens a copy of the image in a new window.
  virtual void OpenCopy(const PackedDib* image) = 0;
  // A copy of the image as it is now, for a first step that has none yet; null when none.
  virtual PackedDib* FetchBaseImage() = 0;
  // The segmentation forgets the split of a removed step.
  virtual void RemoveSplit(int id) = 0;
};

// How the list of steps changed, in the order a list follows it.
struct UndoChange {
  int keptSteps = -1;         // the steps from this index on went; -1: none went
  bool mixChanged = false;    // segmentation steps came or went
  bool added = false;         // a step was added at the end
  bool focusCurrent = false;  // the current step becomes the list's current row
};

// Follows one history's list (the undo pane while it shows the history).
class UndoObserver {
 public:
  virtual ~UndoObserver() = default;
  // After the change; the current step may have moved too.
  virtual void HistoryChanged(const class UndoHistory& history, const UndoChange& change) = 0;
  // The history is closed (emptied, or its document goes); the observer is let go.
  virtual void HistoryClosed(const class UndoHistory& history) = 0;
};

class UndoHistory {
 public:
  explicit UndoHistory(ImageDocument* document = nullptr) : document_(document) {}
  UndoHistory(const UndoHistory&) = delete;
  UndoHistory& operator=(const UndoHistory&) = delete;
  ~UndoHistory();

  // The history is kept from now under the title (cut to kUndoTitleMax); false, and nothing
  // changes, when it is kept already.
  bool Open(const QString& title, UndoHost* host);
  bool IsOpen() const { return open_; }
  // Every step goes; the history is no longer kept.
  void Close();
  UndoHost* Host() const { return host_; }

  void SetObserver(UndoObserver* observer) { observer_ = observer; }
  UndoObserver* Observer() const { return observer_; }

  bool HasSegmentationStep() const;
  // The first step has no image copy yet (the only step, opened without one).
  bool NeedsBaseImage() const { return open_ && steps.size() == 1 && !steps[0].image; }
  // Gives the first step its copy; false when it needs none.
  bool SetBaseImage(UndoImage copy, size_t size);
  // Adds a step after the current one (later steps go) and makes it current; `copy` is the
  // step's image (none for the first step and for segmentation steps). id 0 takes the next step
  // number. False when the history is not kept.
  bool Record(const QString& caption, UndoImage copy, size_t imageSize, int kind, int id);
  // The last step goes (never the first); when it was current the one before is applied.
  void DropLast();
  // The end of a count run: the first segmentation step and every later step go; a current step
  // among them becomes the step before the first.
  void DropSegmentationSteps();
  // The host applies the current step; its result (0 without a host or a current step).
  int ApplyCurrent();
  // The host shows the current step's image again; 0 when it did not.
  int ShowCurrent();
  // Asks the host for the first step's image when it has none.
  void FetchBaseImage();

  // Changes made directly to the steps (the pane's own buttons, which keep their list
  // themselves) are told to the document here.
  void Touched();

  int32_t current = -1;
  std::u16string title;
  std::vector<UndoStep> steps;

 private:
  void Tell(const UndoChange& change);

  ImageDocument* document_;
  UndoHost* host_ = nullptr;
  UndoObserver* observer_ = nullptr;
  bool open_ = false;
};

}  // namespace core
