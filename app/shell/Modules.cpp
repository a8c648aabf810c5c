#include "app/shell/Modules.h"

#include "app/browse/FileTasks.h"
#include "app/browse/ThumbnailStrip.h"
#include "app/camera/CameraNoseDlg.h"
#include "app/camera/CameraPaneInstall.h"
#include "app/camera/CameraSections.h"
#include "app/camera/WatermarkDlg.h"
#include "app/core/AppContext.h"
#include "app/core/ModuleRegistry.h"
#include "app/count/CountModule.h"
#include "app/db/DbModule.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/shell/MeasureDialogs.h"
#include "app/frame/CameraList.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/FoldersPane.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameCommands.h"
#include "app/multi/ColourCompositeModule.h"
#include "app/multi/CompareModule.h"
#include "app/multi/MultiImageModule.h"
#include "app/multi/SurfacePlotDlg.h"
#include "app/report/ui/ReportModule.h"
#include "app/shell/AppCommands.h"
#include "app/shell/DocumentWindowsService.h"
#include "app/shell/Magnification.h"
#include "app/shell/StoredImageOpening.h"
#include "app/view/CalibrateDlg.h"
#include "app/view/ExportRendering.h"
#include "app/view/FileCommands.h"
#include "app/view/ImageCommands.h"
#include "app/view/LayerPane.h"
#include "app/view/PropertyPane.h"
#include "app/view/MeasurementPane.h"
#include "app/view/LibraryFilterCommands.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ScopeViewAnalysis.h"
#include "app/view/St4Command.h"
#include "app/view/UrImplPane.h"
#include "app/view/ViewColour.h"
#include "app/view/ViewLayers.h"
#include "app/view/live/LiveWindows.h"

void RegisterModules(core::AppContext& context) {
  core::ModuleRegistry& registry = context.registry;
  // The image window: the view's rows in the order the window asks them, then the frame's.
  RegisterViewToolCommands(registry);
  RegisterViewSaveCommands(registry);
  RegisterViewCalibrationCommands(registry);
  RegisterViewCommands(registry);
  RegisterWatermarkViewCommands(registry);
  RegisterViewAnalysisCommands(registry);
  RegisterSt4Commands(registry);
  RegisterImageCommands(registry);
  RegisterViewEditCommands(registry);
  RegisterViewResolutionCommands(registry);
  RegisterLibraryFilterCommands(registry);
  RegisterExportCommands(registry);
  RegisterFileCommands(registry);
  RegisterLayerZoomCommands(registry);
  RegisterColourCommands(registry);
  RegisterPlaybackCommands(registry);
  RegisterChildFrameCommands(registry);
  // The main frame's document windows, which the modules' windows list and add themselves to,
  // and the folders pane's folder, which the folder browser shows.
  RegisterDocumentWindows(registry);
  RegisterFolderSelection(registry);
  // The main frame's commands before its active child, asked in this order: the thumbnail strip
  // and the folder browser while they are the active window, the camera list, the image windows, the frame's commands that
  // no child handles.
  RegisterThumbnailStrip(context);
  RegisterCompare(context);
  RegisterBrowseTaskCommands(context);
  RegisterCameraListCommands(registry);
  RegisterImageWindowsCommands(registry);
  RegisterMainFrameCommands(registry);
  // The frame's own, after the child; then the application's.
  RegisterMainFrameOwnCommands(registry);
  RegisterApplicationCommands(registry);
  RegisterMainFrameReceivers(registry);
  // The docking panes the modules make for the main frame.
  RegisterCameraPane(registry);
  RegisterUndoPane(registry);
  RegisterLayerPane(registry);
  RegisterMeasurementPane(registry);
  RegisterPropertyPane(registry);
  // The camera pane's sections.
  RegisterCameraSections(registry);
  RegisterNoseSectionListener(registry);
  // Measurement layers: every image's layer set.
  RegisterMeasureLayers(registry);
  // Its options sheet and dialogs.
  RegisterMeasureDialogs(registry);
  RegisterCalibrationDialog(registry);
  // Counting: the segmentation engine.
  RegisterCount(context);
  // Focus stacking, stitching and HDR of open images.
  RegisterMultiImage(context);
  // Its live windows over the camera, which are image views.
  RegisterLiveMultiImageWindows(registry);
  // The image view's 3-D surface plot.
  RegisterSurfacePlot(context);
  // Colour composites, the dye dialog and the dye list editor; the camera windows' exposure
  // settings that the live composite keeps with its channels.
  RegisterColourComposites(context);
  RegisterCameraWindowExposure(context);

  // Reports of the image windows and their preferences page.
  RegisterReports(context);

  db::RegisterDatabase(registry);
  // Stored images of the database open in image windows.
  RegisterStoredImageWindows(registry);
  // The magnification table's current entry for the live calibration pane.
  RegisterCurrentMagnification(registry);
}
