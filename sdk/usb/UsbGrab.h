// Reading one frame from the frame pipe of a USB camera in bulk blocks.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win/Event.h"

class CUsb;

// The state of one frame read, handed to the block handler of the backend.
struct UsbGrabContext {
  uint8_t* frame = nullptr;
  uint32_t flags = 0;  // split kind of the C2630 family; 0 otherwise
  std::atomic<uint32_t> blocksDone{0};
  uint32_t blockCount = 0;
  uint32_t frameSize = 0;
  uint32_t bytesCopied = 0;
  uint32_t blockSize = 0;
  uint32_t lastBlockBytes = 0;
  const uint32_t* bytesTransferred = nullptr;  // [26]: bytes each slot's last read delivered
};

// 1 frame complete, 0 no frame this time, -1 failure, -2 device gone, -3 no data within
// the no-packet time-out.
int UsbGrabFrame(CUsb* usb, uint8_t* frame, win::Event* stopEvent, uint32_t frameSize, uint32_t timeoutMs);
