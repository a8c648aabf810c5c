/*
 * Works out how many USB blocks a frame arrives in, appends each arriving block to the frame
 * buffer, and sends the vendor requests that set the format and start or stop the legacy stream.
 * Calc2630 has to run before a frame's first block, because C2630GrabPacket judges every block
 * against the count, flags and last length left in the shared context. The control requests pause
 * for a fixed time on revisions below 2; later ones poll the device where a stop must be
 * confirmed.
 */
#include "sdk/usb/C2630.h"

#include <cstring>

#include "platform/win/Clock.h"
#include "sdk/usb/UsbLog.h"

// Resets bytesCopied but not blocksDone, which must already be zero when the frame's first block
// arrives.
void Calc2630(UsbGrabContext* c) {
  const uint32_t full = c->frameSize / c->blockSize;
  const uint32_t r = c->frameSize % c->blockSize;
  c->lastBlockBytes = r;
  c->bytesCopied = 0;
  // The closing block is expected to be empty here, since lastBlockBytes is 0.
  if (r == 0) {
    c->blockCount = full + 1;
    c->flags = 1;
    USB_LOG(LogClassVerbose, "%s: a, blocknum = %u", "Calc2630", c->blockCount);
  } else if (r % 16384 != 0) {
    // Counts the remainder and an empty block after it: 100000 bytes in 65536-byte blocks gives
    // 65536, 34464 and 0, so three.
    c->blockCount = full + 2;
    c->flags = 4;
    USB_LOG(LogClassVerbose, "%s: c, blocknum = %u", "Calc2630", c->blockCount);
  } else {
    c->blockCount = full + 1;
    c->flags = 2;
    USB_LOG(LogClassVerbose, "%s: b, blocknum = %u", "Calc2630", c->blockCount);
  }
}

bool C2630GrabPacket(CUsb* usb, UsbGrabContext* c, uint32_t slot) {
  // One-based number of the block being judged; blocksDone advances only if it is accepted.
  const uint32_t n = c->blocksDone.load() + 1;
  const uint32_t g = c->bytesTransferred[slot];
  uint32_t e;
  if (!(c->flags & (4 | 8)))
    e = n == c->blockCount ? c->lastBlockBytes : c->blockSize;
  else
    e = n + 1 == c->blockCount ? c->lastBlockBytes : n == c->blockCount ? 0 : c->blockSize;
  const uint8_t* src = usb->TransferBuffer(slot);
  // The sum is widened to 64 bits so that it cannot wrap past the frame size check.
  if (g == e && uint64_t(c->bytesCopied) + e <= c->frameSize) {
    c->blocksDone.fetch_add(1);
    if (e) std::memcpy(c->frame + c->bytesCopied, src, e);
    c->bytesCopied += e;
    USB_LOG(LogClassVerbose, "%s: ok, read = %u, length = %u, return = %u", "OnGrabPacket", c->blocksDone.load(), e, g);
    return true;
  }
  const bool lastData = (c->flags & 2) ? n == c->blockCount : n + 1 == c->blockCount;
  // A last data block up to 32 bytes short is kept, and the rest is expected as another block,
  // then an empty one. With 34450 of 34464 bytes, the next block must bring 14.
  if (lastData && g < e && g + 32 >= e && uint64_t(c->bytesCopied) + g <= c->frameSize) {
    c->blocksDone.fetch_add(1);
    c->flags |= 8;
    if (c->flags & 2) {
      c->blockCount += 2;
      USB_LOG(LogClassVerbose, "%s: blocknum + 2 = %u", "OnGrabPacket", c->blockCount);
    } else {
      c->blockCount += 1;
      USB_LOG(LogClassVerbose, "%s: blocknum + 1 = %u", "OnGrabPacket", c->blockCount);
    }
    c->lastBlockBytes = e - g;
    if (g) std::memcpy(c->frame + c->bytesCopied, src, g);
    c->bytesCopied += g;
    USB_LOG(LogClassVerbose, "%s: ok, read = %u, length = %u, return = %u, lastbytes = %u", "OnGrabPacket", n, e, g,
            c->lastBlockBytes);
    return true;
  }
  USB_LOG(LogClassError, "%s: bad, read = %u, length = %u, return = %u", "OnGrabPacket", n, e, g);
  return false;
}

HRESULT C2630Format(CUsb* usb, uint16_t width, uint16_t height) {
  USB_LOG(LogClassDebug, "%s: %hu, %hu", "Set2630Format", width, height);
  HRESULT hr = usb->VenReq({kUsbOut, 0x11, width, height}, nullptr, 0, nullptr, true);
  if (FAILED(hr)) return hr;
  if (usb->Revision() < 2) win::DefaultClock().SleepMs(20);
  return S_OK;
}

namespace {
// Polls the stream-stop state up to 100 times; true once the device reports it stopped.
bool WaitBulkStop(CUsb* usb) {
  // Each poll sleeps 10 ms first, so giving up takes at least a second.
  for (int i = 0; i < 100; ++i)
    if (bIsBulkStop(usb) == 1) return true;
  return false;
}
}  // namespace

HRESULT C2630LegacyInit(CUsb* usb, uint8_t mode) {
  if (mode == 0 || mode == 1) return S_FALSE;
  USB_LOG(LogClassDebug, "%s: %hhu", "bLegacyInit", mode);
  HRESULT hr = usb->VenReq({kUsbOut, 0x01, mode, 0x000F}, nullptr, 0, nullptr, true);
  if (FAILED(hr)) return hr;
  if (usb->Revision() < 2) {
    const uint32_t pause = mode == 2 ? 20 : mode == 3 ? 10 : mode == 4 ? 150 : 0;
    if (pause) win::DefaultClock().SleepMs(pause);
  } else if (mode == 4 && !WaitBulkStop(usb)) {
    // The stream is still running: reprogramming the sensor now would corrupt it.
    USB_LOG(LogClassError, "%s: stream did not stop", "bLegacyInit");
    return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
  }
  return S_OK;
}

void C2630LegacyFini(CUsb* usb) {
  USB_LOG(LogClassDebug, "%s", "bLegacyFini");
  usb->VenReq({kUsbOut, 0x17, 0, 0}, nullptr, 0, nullptr, true);
  if (usb->Revision() < 2)
    win::DefaultClock().SleepMs(150);
  else
    WaitBulkStop(usb);
}

int bIsBulkStop(CUsb* usb) {
  USB_LOG(LogClassDebug, "%s: <--", "bIsBulkStop");
  win::DefaultClock().SleepMs(10);
  uint8_t b = 0;
  HRESULT hr = usb->VenReq({kUsbIn, 0x37, 0, 0}, &b, 1, nullptr, true);
  // Clearing the low byte keeps a failure negative and never equal to 1, the stopped state.
  if (FAILED(hr)) return int(uint32_t(hr) & 0xFFFFFF00u);
  USB_LOG(LogClassDebug, "%s: -->, %hhu", "bIsBulkStop", b);
  return b;
}
