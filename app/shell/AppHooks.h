// What the application object offers other subsystems beside its commands: the measurement
// panes' reset, the image-copy opener installed at start-up, the main frame's closing mark and
// the device-change message of the main frame.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

struct PackedDib;
class StitchJob;
namespace ui {
class MessageEvent;
}

// The measurement panes that clearing the active measurement object refreshes; a missing entry
// does nothing (no tool window, no active object).
struct MeasurementPaneSeams {
  std::function<QObject*()> toolWindow;
  // Forgets the active measurement object; true when there was one.
  std::function<bool()> forgetActiveObject;
  // The property list refreshes only while it is visible.
  std::function<void()> refillLayerList, reloadMeasurementList, refreshPropertyList;
  // Detaches the count result pane from any view.
  std::function<void()> detachCountResultPane;
};
MeasurementPaneSeams& TheMeasurementPaneSeams();
// Clears the active measurement object and refreshes the measurement panes.
void ResetActiveMeasurementPanes();

// Opens a copy of an image in a new image window (the caller keeps its image); null until
// start-up installs it.
std::function<void(const PackedDib*)>& TheImageCopyOpener();
void InstallImageCopyOpener();

// The main frame's close goes ahead: from now on the bars store no state.
void OnClosingMainFrame();

// To the main frame: a device arrived or left (wParam: DeviceChangeTimers::kArrival, ...).
constexpr uint32_t kDeviceChangeMessage = 0x0219;

// The stitch job a result message (1155) to the main frame carries; the message holds a
// reference until it is gone.
StitchJob* StitchJobOf(ui::MessageEvent& m);
