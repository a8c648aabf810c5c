// The factories of USB model rows: build the model's camera object (the camera object joined
// with the model's backend and settings), which takes ownership of the configuration.
#pragma once

#include <memory>

#include "sdk/api/ImplUsb.h"
#include "sdk/usb/Usb.h"
#include "sdk/usb/UsbLog.h"

struct ICam;

// Backend-level tests install one to keep the bare backend instead of the camera object.
using UsbCameraBuilder = ICam* (*)(std::unique_ptr<CUsb> backend, CameraConfig* config, const DeviceModel* model);
void SetUsbCameraBuilder(UsbCameraBuilder builder);
UsbCameraBuilder GetUsbCameraBuilder();
// Frees a configuration that no camera object took over.
void FreeCameraConfig(CameraConfig* config);

template <class T>
ICam* new_usb(const char16_t* path, CameraConfig* config, const DeviceModel* model) {
  ICam* cam = nullptr;
  if (UsbCameraBuilder build = GetUsbCameraBuilder()) {
    cam = build(std::make_unique<T>(path, config, model), config, model);
  } else if (config && model) {
    cam = MakeImplUsb<T>(path, config, model);
  } else {
    FreeCameraConfig(config);  // the camera object needs both
  }
  USB_LOG(LogClassDebug, "%s: h = %p", "new_usb", static_cast<void*>(cam));
  return cam;
}
