// The factories of USB model rows: build the model's backend and hand it to the camera
// object, which joins it to its own parts and takes ownership of the configuration.
#pragma once

#include <memory>

#include "sdk/usb/Usb.h"
#include "sdk/usb/UsbLog.h"

struct ICam;

// Joins a USB backend to a camera object. The camera object's code installs it once.
using UsbCameraBuilder = ICam* (*)(std::unique_ptr<CUsb> backend, CameraConfig* config, const DeviceModel* model);
void SetUsbCameraBuilder(UsbCameraBuilder builder);
UsbCameraBuilder GetUsbCameraBuilder();
// Frees a configuration that no camera object took over.
void FreeCameraConfig(CameraConfig* config);

template <class T>
ICam* new_usb(const char16_t* path, CameraConfig* config, const DeviceModel* model) {
  UsbCameraBuilder build = GetUsbCameraBuilder();
  if (!build) {
    FreeCameraConfig(config);
    return nullptr;
  }
  ICam* cam = build(std::make_unique<T>(path, config, model), config, model);
  USB_LOG(LogClassDebug, "%s: h = %p", "new_usb", static_cast<void*>(cam));
  return cam;
}
