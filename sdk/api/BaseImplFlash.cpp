// Flash, firmware and FPGA access for the firmware updater, and raw vendor requests. A USB
// camera speaks vendor requests through its transport; the other backends reach their flash
// through the backend's flash actions and have no firmware or FPGA requests.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/Log.h"
#include "sdk/usb/FpgaProgrammer.h"
#include "sdk/usb/Usb.h"

namespace {

constexpr unsigned kFlashBusy = 3, kFlashRead = 4, kFlashWrite = 5, kFlashErase = 6, kFlashEraseUnit = 1,
                   kFlashEraseTimeout = 84;
constexpr uint32_t kFirmwarePiece = 64;
constexpr uint32_t kPollMs = 100;

unsigned Op(unsigned zone, unsigned action) { return (zone << 24) | action; }

// Firmware pieces: 0x29 writes, 0x28 reads; the offset's low half in the value, its high half in
// the index, so images beyond 64 KiB keep their place.
HRESULT FirmwarePieces(CUsb* usb, uint8_t direction, uint8_t request, uint32_t length, uint8_t* data) {
  if (length && !data) return E_POINTER;
  if (length > uint32_t(INT_MAX)) return E_INVALIDARG;
  for (uint32_t at = 0; at < length; at += kFirmwarePiece) {
    const uint32_t n = std::min(kFirmwarePiece, length - at);
    const HRESULT hr = usb->VenReq({direction, request, uint16_t(at), uint16_t(at >> 16)}, data + at, n, nullptr, true);
    if (FAILED(hr)) return hr;
  }
  return HRESULT(length);
}

}  // namespace

HRESULT UpdateSide::QueryInterface(const IID* iid, void** out) { return o_->QueryInterface(iid, out); }

HRESULT UpdateSide::WriteFlash(unsigned zone, const void* data, unsigned length, unsigned address) {
  if (CUsb* usb = o_->usbBackend_) {
    // The block request carries a 16-bit address; the boot loader's form carries the whole one.
    if (address > 0xFFFF && !usb->IsBootloaderDevice()) return E_INVALIDARG;
    return usb->WriteBlock(data, length, address);
  }
  if (!o_->backend_) return E_UNEXPECTED;
  return o_->backend_->RwcFlash(Op(zone, kFlashWrite), address, length, const_cast<void*>(data));
}

HRESULT UpdateSide::FlashBusy(unsigned zone) {
  if (CUsb* usb = o_->usbBackend_) {
    // A failed request leaves the byte set, so it reads as busy.
    uint8_t b = 0xFF;
    usb->VenReq({kUsbIn, 0x34, 0, 0}, &b, 1, nullptr, true);
    return b == 0 ? S_OK : E_PENDING;
  }
  if (!o_->backend_) return E_UNEXPECTED;
  return o_->backend_->RwcFlash(Op(zone, kFlashBusy), 0, 0, nullptr);
}

HRESULT UpdateSide::FpgaSelect(unsigned char value) {
  CUsb* usb = o_->usbBackend_;
  if (!usb) return E_NOTIMPL;
  return usb->VenReq({kUsbOut, 0x35, 0, value}, nullptr, 0, nullptr, true);
}

HRESULT UpdateSide::DeviceReset() {
  if (!o_->backend_) return E_UNEXPECTED;
  return o_->backend_->DeviceReset();
}

HRESULT UpdateSide::Reboot() {
  CUsb* usb = o_->usbBackend_;
  if (!usb) return E_NOTIMPL;
  (o_->clock_ ? *o_->clock_ : win::DefaultClock()).SleepMs(30);
  return usb->VenReq({kUsbOut, 0xFE, 0, 0}, nullptr, 0, nullptr, true);
}

int UpdateSide::ReadFlash(unsigned zone, void* buffer, unsigned length, unsigned address) {
  if (CUsb* usb = o_->usbBackend_) {
    if (address > 0xFFFF) return E_INVALIDARG;  // the request carries a 16-bit address
    uint32_t got = 0;
    const HRESULT hr = usb->VenReq({kUsbIn, 0x32, 0, uint16_t(address)}, buffer, length, &got, true);
    return SUCCEEDED(hr) && got <= length && got <= uint32_t(INT_MAX) ? int(got) : 0;
  }
  if (!o_->backend_) return E_UNEXPECTED;
  return o_->backend_->RwcFlash(Op(zone, kFlashRead), address, length, buffer);
}

HRESULT UpdateSide::EraseFlash(unsigned zone, unsigned block) {
  const uint8_t b = uint8_t(block);
  if (CUsb* usb = o_->usbBackend_) {
    uint8_t answer = 0;
    return usb->VenReq({kUsbIn, 0x33, 0, b}, &answer, 1, nullptr, true);
  }
  Cam* cam = o_->backend_;
  if (!cam) return E_UNEXPECTED;
  zone &= 0xFF;
  HRESULT hr;
  if (zone == 0xFF || zone == 3) {
    hr = cam->RwcFlash(Op(zone, kFlashErase), 0, 0, nullptr);
  } else {
    const HRESULT size = cam->RwcFlash(kFlashEraseUnit, 0, 0, nullptr);
    if (size < 0) return size;
    const uint64_t at = uint64_t(uint32_t(size)) * b;
    if (at > UINT32_MAX) return E_INVALIDARG;
    hr = cam->RwcFlash(Op(zone, kFlashErase), uint32_t(at), uint32_t(size), nullptr);
  }
  if (hr < 0) return hr;

  win::Clock& clock = o_->clock_ ? *o_->clock_ : win::DefaultClock();
  HRESULT limit = cam->RwcFlash(kFlashEraseTimeout, 0, 0, nullptr);
  HRESULT status = cam->RwcFlash(Op(zone, kFlashBusy), 0, 0, nullptr);
  const uint64_t start = clock.NowMs();
  bool timeoutSeen = false, failing = false;
  uint64_t timeoutSince = 0, failingSince = 0;
  while (status != 0) {
    const uint64_t now = clock.NowMs();
    if (status == RPC_E_TIMEOUT) {
      if (!timeoutSeen) {
        timeoutSeen = true;
        timeoutSince = now;
      } else if (limit >= 0 && now - timeoutSince > uint64_t(limit)) {
        return RPC_E_TIMEOUT;
      }
    }
    // A device that keeps failing (it went away) or never finishes ends the wait.
    const bool failure = status < 0 && status != E_PENDING && status != RPC_E_TIMEOUT;
    if (!failure) {
      failing = false;
    } else if (!failing) {
      failing = true;
      failingSince = now;
    } else if (now - failingSince > kEraseFailWaitMs) {
      if (LogErrorOn()) LogPrint("%s: device fails, hr = 0x%08x", "EraseFlash", unsigned(status));
      return status;
    }
    if (now - start > kEraseWaitMs) {
      if (LogErrorOn()) LogPrint("%s: timeout, status = 0x%08x", "EraseFlash", unsigned(status));
      return RPC_E_TIMEOUT;
    }
    clock.SleepMs(kPollMs);
    limit = cam->RwcFlash(kFlashEraseTimeout, 0, 0, nullptr);
    status = cam->RwcFlash(Op(zone, kFlashBusy), 0, 0, nullptr);
  }
  return S_OK;
}

HRESULT UpdateSide::bFWWrite(unsigned length, const void* data) {
  if (LogDebugOn()) LogPrint("%s: %u", "bFWWrite", length);
  CUsb* usb = o_->usbBackend_;
  if (!usb) return E_NOTIMPL;
  return FirmwarePieces(usb, kUsbOut, 0x29, length, static_cast<uint8_t*>(const_cast<void*>(data)));
}

HRESULT UpdateSide::bFWRead(unsigned length, void* buffer) {
  if (LogDebugOn()) LogPrint("%s: %u", "bFWRead", length);
  CUsb* usb = o_->usbBackend_;
  if (!usb) return E_NOTIMPL;
  return FirmwarePieces(usb, kUsbIn, 0x28, length, static_cast<uint8_t*>(buffer));
}

HRESULT UpdateSide::ProgramFpga(unsigned action, const void* image, unsigned length, PPROGRESS_CALLBACK progress,
                                void* ctx) {
  CUsb* usb = o_->usbBackend_;
  if (!usb) return E_NOTIMPL;
  // The header's own length is checked against the bytes the caller holds before any is read.
  return FpgaProgrammer::Program(usb, uint8_t(action), static_cast<const uint8_t*>(image), length, progress, ctx);
}

HRESULT BaseImpl::VenReq(unsigned char scramble, unsigned char request, unsigned char direction, unsigned short index,
                         unsigned short value, void* buffer, unsigned length, unsigned* bytesReturned) {
  if (!usbBackend_) return E_NOTIMPL;
  UsbRequest r{direction, request, value, index};
  if (scramble) {
    const uint16_t key = usbBackend_->RequestKey();
    r.index ^= key;
    r.value ^= key;
  }
  return usbBackend_->VenReq(r, buffer, length, bytesReturned, false);
}
