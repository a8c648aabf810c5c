// The device side of a USB camera's stream start and stop, run by the camera object's start
// and stop sequences around its threads.
#pragma once

#include "platform/win/WinTypes.h"

class CUsb;

// Register of the trigger mode on devices that mix external and software triggers:
// 2 external only, 3 external and software.
constexpr uint16_t kRegTriggerMode = 0xEC00;

// Tells a mixed-trigger device its trigger mode, then starts its stream: request 0x8A on
// devices with a link word of 256 or more, the legacy start (mode 3) otherwise. Returns the
// start command's result.
HRESULT UsbStreamStart(CUsb& usb);
// Stops the stream: request 0x8B on newer-protocol devices (link word or model), otherwise
// fan and cooler off as the model has them and the legacy close of the connection. True
// when the connection was closed (the next use opens it again).
bool UsbStreamStop(CUsb& usb);
