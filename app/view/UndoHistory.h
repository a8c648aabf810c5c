// The per-view undo and redo history: one history per image view in one process-wide registry.
// Image steps keep a full copy of the image as it was after the step; segmentation steps keep
// only the split identifier. The registry keeps the rows of the undo pane's list in step.
#pragma once

#include <QPointer>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PackedDib;
class CScopeView;
class QTreeWidget;

enum UndoStepKind : int32_t { kUndoImageStep = 0, kUndoSplitStep = 1, kUndoSegmentationStart = 2 };
constexpr int kUndoCaptionMax = 79;
constexpr int kUndoTitleMax = 259;

struct UndoDibDeleter {
  void operator()(PackedDib* p) const;
};
using UndoImage = std::unique_ptr<PackedDib, UndoDibDeleter>;

struct UndoStep {
  int32_t kind = kUndoImageStep;
  int32_t id = 0;
  size_t imageSize = 0;
  UndoImage image;
  int32_t originX = 0, originY = 0;
  std::u16string caption;
};

// The owning view's side of a history.
struct UndoCallbacks {
  int (*applyStep)(CScopeView* owner, const std::u16string& caption, const PackedDib* image, size_t imageSize,
                   int kind, int originX, int originY, int id) = nullptr;
  int (*showImage)(CScopeView* owner, const PackedDib* image, size_t imageSize) = nullptr;
  void (*openCopy)(const PackedDib* image) = nullptr;
  PackedDib* (*fetchBaseImage)(CScopeView* owner) = nullptr;
  void (*removeSplit)(CScopeView* owner, int what, int id) = nullptr;
};

struct UndoHistory {
  CScopeView* owner = nullptr;
  int32_t current = -1;
  std::u16string title;
  std::vector<UndoStep> steps;
  UndoCallbacks callbacks;

  bool HasSegmentationStep() const;
};

void InitUndoRegistry();
// Whether the registry exists (tests; the program creates it once at start-up).
bool UndoRegistryExists();
// Keeps one history per view: a view that has one keeps it as it is.
void CreateUndoHistory(const QString& title, CScopeView* view, const UndoCallbacks& callbacks);
// The view's history, or a shared empty history (owner null) that callers never change.
UndoHistory& FindUndoHistory(const CScopeView* view);
int EnsureUndoBaseImage(CScopeView* view, const PackedDib* image);
int RecordUndoStep(CScopeView* view, const QString& caption, const PackedDib* image, int kind, int id);
void FetchUndoBaseImage(UndoHistory& history);
int RunUndoCallback(CScopeView* view);
void DropLastUndoStep(CScopeView* view);
void RefreshUndoPane(CScopeView* view);
// The end of a count run: the first segmentation step and every later step go; a current step
// among them becomes the step before the first.
void DropSegmentationSteps(CScopeView* view);
void RemoveUndoHistory(CScopeView* view);
// Number of histories in the registry (tests: nothing is left behind by closed views).
size_t UndoHistoryCount();

// The pane's list and the view whose history it shows.
void SetUndoList(QTreeWidget* list);
QTreeWidget* UndoList();
void SetUndoPaneView(CScopeView* view);
CScopeView* UndoPaneView();
// List upkeep shared with the pane: only the current row checked; selection mode by step kinds;
// column 1 renumbered 1-based.
void SetUndoChecks(const UndoHistory& h);
// Calls the owner's applyStep with the current step; its result (0 without a callback).
int ApplyCurrentUndoStep(UndoHistory& h);
void SetUndoSelectionMode(const UndoHistory& h);
void RenumberUndoRows();

// The hooks that image commands and operation dialogs reach the history through; installed at
// start-up (InstallUndoHooks), null before.
struct UndoHooks {
  int (*record)(CScopeView* view, const QString& caption, const PackedDib* image) = nullptr;
  int (*show)(CScopeView* view) = nullptr;
  void (*dropLast)(CScopeView* view) = nullptr;
};
UndoHooks& TheUndoHooks();
void InstallUndoHooks();
