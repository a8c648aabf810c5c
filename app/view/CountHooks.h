// The image view's side of counting: the Manual and Automatic count commands, the calls that
// hand a view's counting to the counting module (core::ViewCounting), the views as the module's
// windows find them, measurement notifications and the count clean-up of a view that goes away.
#pragma once

#include <QPoint>
#include <QString>

#include "app/core/CountWindows.h"
#include "platform/ui/Message.h"

class CScopeView;
class QDialog;
namespace core {
class ModuleRegistry;
}

using core::CountManualCategory;
using core::CountPixel;
using core::CountRenderClass;
using core::CountResultRecord;
using core::CountToolSelection;
using core::CountWindow;
using core::ManualCountState;

// The counting module's part of the views in the registry in force; null: none.
core::ViewCounting* ViewCountingService();
// The views as extensions reach them (core::ExtensionViews) join the registry.
void RegisterExtensionViews(core::ModuleRegistry& registry);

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

// The count tool's selection of a view.
CountToolSelection& CountToolOf(const CScopeView* view);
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
