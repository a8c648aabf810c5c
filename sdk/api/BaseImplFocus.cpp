// Auto-focus and lens operations: the caller's side of the auto-focus engine, the focuser
// accessory's command pass-through, device events, and the register and EEPROM access the
// engine calls back through IAF.
#include <cstring>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/usb/Accessories.h"
#include "sdk/usb/AfEngine.h"

namespace {
// Registers of the focus window, written together by put_AFRoi. The horizontal ones take quarters
// of a pixel count, the vertical ones whole rows.
constexpr unsigned kRegWindowEnable = 0x3030;
constexpr unsigned kRegWindowX = 0x3031;
constexpr unsigned kRegWindowY = 0x3032;
constexpr unsigned kRegWindowWidth = 0x3033;
constexpr unsigned kRegWindowHeight = 0x3034;
constexpr unsigned kUsbEepromOffset = 106;  // the engine's area behind the camera's own records

// Moves an engine address into the camera's memory; false when it would run past 32 bits.
bool EngineAddress(bool usb, unsigned& address) {
  if (!usb) return true;
  // Tested before the addition, since a wrapped sum would land among the camera's own records.
  // Address 0 becomes 106, and 0xFFFFFF95 is the highest start accepted. A refused address is left
  // unchanged.
  if (address > 0xFFFFFFFFu - kUsbEepromOffset) return false;
  address += kUsbEepromOffset;
  return true;
}
}  // namespace

HRESULT BaseImpl::get_LensInfo(LensInfo* info) {
  if (!afEngine_) return E_NOTIMPL;
  if (!info) return E_POINTER;
  afEngine_->GetLensInfo(info);
  return S_OK;
}

HRESULT BaseImpl::get_AFState(AfState* state) {
  if (!afEngine_) return E_NOTIMPL;
  if (!state) return E_POINTER;
  state->mode = afEngine_->Mode();
  state->status = afEngine_->Result();
  state->statusByte = afEngine_->StopsReady() ? 1 : 0;
  return S_OK;
}

HRESULT BaseImpl::put_AFMode(unsigned mode, int fixed, int nearDistance, int farDistance) {
  if (!afEngine_) return E_NOTIMPL;
  if (!started_) return E_UNEXPECTED;
  if (mode > 4) return E_INVALIDARG;
  afEngine_->AF_Set_Mode(mode, fixed != 0, unsigned(nearDistance), unsigned(farDistance));
  return S_OK;
}

HRESULT BaseImpl::put_AFRoi(unsigned x, unsigned y, unsigned w, unsigned h) {
  if (!afEngine_) return E_NOTIMPL;
  if (!started_) return E_UNEXPECTED;
  // Zero x, y and w ask for the whole frame, whatever h is. This must come before the minimum-size
  // test, which would refuse a zero width.
  if (!x && !y && !w) {
    afEngine_->SetWholeFrame();
    return S_OK;
  }
  if (w < 8 || h < 8) return E_INVALIDARG;
  const uint32_t bw = BinnedW(), bh = BinnedH();
  // Each bound checked on its own, so no sum can wrap past the limit.
  if (x >= bw || y >= bh || w > bw || h > bh || w > bw - x || h > bh - y) return E_INVALIDARG;
  // The engine counts rows from the lower edge. With a binned height of 1000, y = 100 and h = 200
  // give 700; the bounds check above keeps this from going negative.
  const uint16_t bottom = uint16_t(bh - y - h);
  afEngine_->SetWindow(uint16_t(w), uint16_t(h), uint16_t(x), bottom);
  if (LogDebugOn())
    LogPrint("%s: %hu, %hu, %hu, %hu", "CL_Set_AF_ROI", uint16_t(x / 4), bottom, uint16_t(w / 4), uint16_t(h));
  AfWriteReg(kRegWindowEnable, 1);
  // The registers take x and width divided by four with the remainder dropped, so x = 400 and w =
  // 800 are written as 100 and 200. The engine's own window keeps the undivided values, which
  // get_AFRoi reports.
  AfWriteReg(kRegWindowX, uint16_t(x / 4));
  AfWriteReg(kRegWindowY, bottom);
  AfWriteReg(kRegWindowWidth, uint16_t(w / 4));
  AfWriteReg(kRegWindowHeight, uint16_t(h));
  afEngine_->UseWindow();
  return S_OK;
}

HRESULT BaseImpl::get_AFRoi(unsigned* x, unsigned* y, unsigned* w, unsigned* h) {
  if (!afEngine_) return E_NOTIMPL;
  uint16_t win[4];
  // The order is width, height, x and distance from the bottom, as put_AFRoi hands them to
  // SetWindow.
  afEngine_->Window(win);
  if (x) *x = win[2];
  // Turns the bottom distance back into y: 1000 - 200 - 700 = 100. The present binned height is
  // used, so changing it after the window was set shifts the reported y.
  if (y) *y = BinnedH() - win[1] - win[3];
  if (w) *w = win[0];
  if (h) *h = win[1];
  return S_OK;
}

HRESULT BaseImpl::put_AFAperture(int aperture) {
  if (!afEngine_) return E_NOTIMPL;
  if (!started_) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s: %u", "AF_Set_Aperture", unsigned(aperture));
  afEngine_->SetStopWanted(uint8_t(aperture));
  return S_OK;
}

HRESULT BaseImpl::put_AFFMPos(int position) {
  if (!afEngine_) return E_NOTIMPL;
  if (!started_) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s: %d", "AF_Set_FMPos", position);
  // Callers count from the lens's lower end, so that end is added to reach the engine's position.
  // With lowerEnd at -50, position 100 becomes 50.
  const int16_t lower = afEngine_->Lens().lowerEnd;
  // Wrapping like the device's 32-bit target, without signed overflow.
  afEngine_->SetPositionWanted(int32_t(uint32_t(position) + uint32_t(int32_t(lower))));
  return S_OK;
}

HRESULT BaseImpl::AAF(unsigned action, int value, void* out) {
  if (!HasFlag(FLAG_FOCUSER)) return E_NOTIMPL;
  // The model flag is not enough: the backend must also implement IAAF. A null backend_ casts to
  // null and is refused the same way.
  IAAF* focuser = dynamic_cast<IAAF*>(backend_);
  if (!focuser) return E_NOTIMPL;
  return focuser->AAF(int(action), value, static_cast<int*>(out));
}

HRESULT BaseImpl::SetHwEvent(unsigned type, int on) {
  if (!backend_) return E_NOTIMPL;
  return backend_->SetHwEvent(type, on != 0 ? 1 : 0);
}

// ---- IAF ----

HRESULT BaseImpl::AfWriteReg(unsigned address, unsigned short value) {
  return backend_ ? backend_->WriteReg(address, value) : E_NOTIMPL;
}

HRESULT BaseImpl::AfReadReg(unsigned address, unsigned short* value) {
  return backend_ ? backend_->ReadReg(address, value) : E_NOTIMPL;
}

HRESULT BaseImpl::AfWriteEEPROM(unsigned address, const void* data, unsigned length) {
  if (!data) return E_POINTER;
  if (!length) return E_INVALIDARG;
  // Must succeed before backend_ is used, because the call below does not test the pointer as the
  // register functions do.
  if (HRESULT hr = DeferredOpen(); hr < 0) return hr;
  // Only cameras without FLAGS_STREAM_ENGINE get the offset. Reading and writing must shift alike,
  // or the engine would not find its own data again.
  if (!EngineAddress(!HasFlag(FLAGS_STREAM_ENGINE), address)) return E_INVALIDARG;
  return backend_->WriteEEPROM(address, data, length);
}

HRESULT BaseImpl::AfReadEEPROM(unsigned address, void* buffer, unsigned length) {
  if (!buffer) return E_POINTER;
  if (!length) return E_INVALIDARG;
  if (HRESULT hr = DeferredOpen(); hr < 0) return hr;
  if (!EngineAddress(!HasFlag(FLAGS_STREAM_ENGINE), address)) return E_INVALIDARG;
  return backend_->ReadEEPROM(address, buffer, length);
}
