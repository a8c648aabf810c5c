// The undo history of the image views as their commands and the undo pane reach it: each view's
// history lives in its document (app/core/UndoHistory.h); these calls find it by view, make the
// image copies its steps keep, and keep the undo pane's list in step with the history it shows.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

#include "app/core/UndoHistory.h"

struct PackedDib;
class CScopeView;
class QTreeWidget;

using core::kUndoCaptionMax;
using core::kUndoImageStep;
using core::kUndoSegmentationStart;
using core::kUndoSplitStep;
using core::kUndoTitleMax;
using core::UndoStepKind;
using UndoHistory = core::UndoHistory;
using UndoStep = core::UndoStep;
using UndoImage = core::UndoImage;

// Histories are kept from start-up on (tests switch them on here; before, views keep none).
void InitUndoRegistry();
// Opens the view's history under the title with the view as its host; a view that has one keeps
// it as it is.
void CreateUndoHistory(const QString& title, CScopeView* view);
// The view's history; for no view a shared empty history that callers never change. A history
// that is not open (IsOpen) records nothing.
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
// Number of open histories of the image views (tests: nothing is left behind by closed views).
size_t UndoHistoryCount();

// The pane's list and the view whose history it shows.
void SetUndoList(QTreeWidget* list);
QTreeWidget* UndoList();
void SetUndoPaneView(CScopeView* view);
CScopeView* UndoPaneView();
// List upkeep shared with the pane: only the current row checked; selection mode by step kinds;
// column 1 renumbered 1-based.
void SetUndoChecks(const UndoHistory& h);
// The host applies the current step; its result (0 without one).
int ApplyCurrentUndoStep(UndoHistory& h);
void SetUndoSelectionMode(const UndoHistory& h);
void RenumberUndoRows();
// One step back (delta < 0) or forward in the view's history, applied by its host; the pane's
// checks follow when it shows this view. False when there is no step that way.
bool CanStepUndo(const CScopeView* view, int delta);
bool StepUndo(CScopeView* view, int delta);
