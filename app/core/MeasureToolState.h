// The measurement tool state that the image views (which choose a tool and hold input while an
// object is being placed) and the measurement module (whose tools run) share: one state, kept
// here below both. User-interface thread only.
#pragma once

#include <QPointer>

#include <cstdint>
#include <string>

class QWidget;

// The current measurement type of the tools: 0 none, 1 Object Select, 2..44 the creation types.
extern int g_currentToolKind;
// The view in which a measurement object is under construction, or null.
extern QPointer<QWidget> g_placementWindow;

// The user-defined measurement types' tool (measurement type 44): the armed type (its entry in
// the type list and its key, by which it is found again when the list is reloaded), the shape
// being drawn, and the polygon tool's last point, reset to "no value" when a type is armed.
constexpr int kCustomMeasureType = 44;
constexpr int32_t kCustomNoPoint = int32_t(0x80000000);
struct CustomMeasureTool {
  int32_t x = kCustomNoPoint, y = kCustomNoPoint;
  int index = -1;  // entry of the user-defined types; -1: disarmed
  std::u16string name;
  std::string key;
  int previousType = 0;
  int shape = 0;  // position in the type's shapes of the one being drawn
};
CustomMeasureTool& TheCustomMeasureTool();
