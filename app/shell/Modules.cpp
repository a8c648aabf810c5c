#include "app/shell/Modules.h"

#include "app/core/ModuleRegistry.h"
#include "app/view/ExportRendering.h"
#include "app/view/FileCommands.h"
#include "app/view/ImageCommands.h"
#include "app/view/LibraryFilterCommands.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ScopeViewAnalysis.h"
#include "app/view/St4Command.h"
#include "app/view/ViewColour.h"
#include "app/view/ViewLayers.h"

void RegisterModules(core::ModuleRegistry& registry) {
  // The image window: the view's rows in the order the window asks them, then the frame's.
  RegisterViewToolCommands(registry);
  RegisterViewSaveCommands(registry);
  RegisterViewCommands(registry);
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
}
