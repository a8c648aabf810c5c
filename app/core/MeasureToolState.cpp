/*
 * Holds the shared measurement tool state; the custom tool is created on first use.
 */
#include "app/core/MeasureToolState.h"

int g_currentToolKind = 0;
QPointer<QWidget> g_placementWindow;

CustomMeasureTool& TheCustomMeasureTool() {
  static CustomMeasureTool tool;
  return tool;
}
