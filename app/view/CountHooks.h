// The image view's side of counting: the Manual and Automatic count commands, the count windows
// of every view, what a run draws into the view's image, measurement notifications and the count
// clean-up of a view that goes away.
#pragma once

#include <QPoint>

#include "app/core/CountWindows.h"
#include "platform/ui/Message.h"

class CScopeView;
class QDialog;

using core::CountManualCategory;
using core::CountPixel;
using core::CountRenderClass;
using core::CountResultRecord;
using core::CountWindow;
using core::ManualCountState;

// Takes the next count id (process-wide: each run start and each split takes one).
int NextCountId();

// Manual (30237) and Automatic (31672) count with their enable rules.
void OnManualCount(CScopeView* view);
bool CanManualCount(const CScopeView* view);
void OnAutoCount(CScopeView* view);
bool CanAutoCount(const CScopeView* view);
// Why a still image cannot be counted automatically (its kind of pixels); empty when it can or
// when nothing about the image is the reason.
QString AutoCountRefusal(const CScopeView* view);
// The result list's selection becomes the shown objects: the output is drawn again with labels.
void ShowSelectedCountObjects(CScopeView* view);
// Burns the labels of the run's objects into the view's image.
void DrawCountLabels(CScopeView* view);
// Shows one class of the run (the unsegmented picture for a colour cube without boxes).
void RenderSegmentation(CScopeView* view, const CountRenderClass& cls);

// The count tool's selection of a view: index (-1 none) and two counters.
struct CountToolSelection {
  int index = -1;
  int first = 0, second = 0;
};
CountToolSelection& CountToolOf(const CScopeView* view);
// The count tool window goes, unless it is kept; its selection starts over.
void CloseCountTool(CScopeView* view);
// Every view's count windows close; views inside a modal count step are passed over.
void CloseAllCountDialogs();
// Every window's measurement object being drawn is given up.
void CancelAllMeasureCreations();
// Message 1144: every count window closes, measurement creation stops, the view's drag ends.
LRESULT OnCloseCountDialogs(CScopeView* view);
// Runs the dialog modally with the view's input off (back on however it ends); its result.
int DoModalSuspendingCount(QDialog* dialog, CScopeView* view);
// The view is going away: its count windows close and the result pane lets go of it.
void ReleaseCountState(CScopeView* view);

// Measurement notifications of the view's layer set.
void OnMeasurementEvent(CScopeView* view, int type);
