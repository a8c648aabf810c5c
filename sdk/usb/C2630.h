// Backend base of the sensor family whose frames end in a tolerant tail: the last data block
// may come up to 32 bytes short, the rest following in one extra block.
#pragma once

#include "sdk/usb/Cmos.h"
#include "sdk/usb/UsbGrab.h"

class C2630 : public CCmos {
 public:
  // Endpoint 1, 14 transfer slots, family flag set.
  C2630(uint8_t* resolutionIndex, const DeviceModel* model, CameraConfig* config, const char16_t* deviceId)
      : CCmos(resolutionIndex, 1, model, config, deviceId, 14, true) {}
  ~C2630() override = default;

  HRESULT bLegacyInit(uint8_t mode) override;
  bool OnGrabPacket(UsbGrabContext* context, uint32_t slot) override;
  void bLegacyFini() override;
  HRESULT Set2630Format(uint16_t width, uint16_t height);
};

// Fills flags, block count, bytes copied and last block bytes from frame and block size.
void Calc2630(UsbGrabContext* context);
// One poll of the stream-stop state: the device's byte (1: stopped) or a failure with its
// low byte cleared.
int bIsBulkStop(CUsb* usb);
