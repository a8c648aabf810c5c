// Backend base of the sensor family whose frames end in a tolerant tail: the last data block
// may come up to 32 bytes short, the rest following in one extra block.
#pragma once

#include "sdk/usb/Cmos.h"
#include "sdk/usb/UsbGrab.h"

// The transport chip's operations, for any backend on the CMOS base.
HRESULT C2630LegacyInit(CUsb* usb, uint8_t mode);
bool C2630GrabPacket(CUsb* usb, UsbGrabContext* context, uint32_t slot);
void C2630LegacyFini(CUsb* usb);
HRESULT C2630Format(CUsb* usb, uint16_t width, uint16_t height);

// The chip's stream control and block checks over a CMOS-family backend (CCmos, or a model
// base built on it).
template <class Base>
class C2630Ops : public Base {
 public:
  using Base::Base;

  HRESULT bLegacyInit(uint8_t mode) override { return C2630LegacyInit(this, mode); }
  bool OnGrabPacket(UsbGrabContext* context, uint32_t slot) override { return C2630GrabPacket(this, context, slot); }
  void bLegacyFini() override { C2630LegacyFini(this); }
  HRESULT Set2630Format(uint16_t width, uint16_t height) { return C2630Format(this, width, height); }
};

class C2630 : public C2630Ops<CCmos> {
 public:
  // Endpoint 1, 14 transfer slots, family flag set.
  C2630(uint8_t* resolutionIndex, const DeviceModel* model, CameraConfig* config, const char16_t* deviceId)
      : C2630Ops<CCmos>(resolutionIndex, 1, model, config, deviceId, 14, true) {}
  ~C2630() override = default;
};

// Fills flags, block count, bytes copied and last block bytes from frame and block size.
void Calc2630(UsbGrabContext* context);
// One poll of the stream-stop state: the device's byte (1: stopped) or a failure with its
// low byte cleared.
int bIsBulkStop(CUsb* usb);
