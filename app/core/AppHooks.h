// What the application object offers other subsystems beside its commands: the measurement
// panes' reset, the main frame's closing mark and the device-change message of the main frame.
#pragma once

#include <QObject>

#include <cstdint>

namespace core {
class ModuleRegistry;
}

// Clears the active measurement object and refreshes the measurement panes (the measurement
// module's, core::MeasurementPanes) and the count result pane (core::CountWindows).
void ResetActiveMeasurementPanes();
// The same over the services of a registry; the astronomy edition only forgets the object.
void ResetActiveMeasurementPanes(const core::ModuleRegistry& registry, bool astronomy);

// Another kind of window (compare, browse, thumbnails) became active: the image views' automatic
// count dialogs close (the counting module's, core::CountWindows).
void CloseOtherAutoCountDialogs();
void CloseOtherAutoCountDialogs(const core::ModuleRegistry& registry);

// The main frame's close goes ahead: from now on the bars store no state.
void OnClosingMainFrame();

// To the main frame: a device arrived or left (wParam: DeviceChangeTimers::kArrival, ...).
constexpr uint32_t kDeviceChangeMessage = 0x0219;
