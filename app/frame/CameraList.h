// The application's list of capture devices (rebuilt from the capture engine on device
// changes) and the camera menu commands that open its entries in a live window.
#pragma once

#include "app/core/CommandIds.h"

#include <QString>

#include <cstdint>
#include <vector>

class CMainFrame;
class QMenu;

namespace core {
class ModuleRegistry;
}

struct DeviceEntry {
  QString id, name;
  int kind = 0;
  int value1 = 0, value2 = 0;
};

class DeviceList {
 public:
  // Rebuilds the list from the engine; true when the number of devices, an id or a name changed.
  bool Enumerate();
  const std::vector<DeviceEntry>& Entries() const { return entries_; }

 private:
  std::vector<DeviceEntry> entries_;
};
DeviceList& TheDeviceList();

// Camera menu items.
constexpr uint32_t kFirstCameraCommand = cmd::kFirstCamera, kLastCameraCommand = cmd::kLastCamera;
// Runs a camera menu command; false when the id is not one.
bool OnCameraListCommand(uint32_t id);
// The camera menu's rows, first of the main frame's before its active child.
void RegisterCameraListCommands(core::ModuleRegistry& registry);

// The camera list popup (the one holding 31201): one entry per device, or a disabled "ids_none".
void FillCameraMenu(QMenu* menu);

// The camera commands and the device rescan message (1164) of the main frame.
void InstallCameraList(CMainFrame* frame);
