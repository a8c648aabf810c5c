// Auto-focus and lens operations: the caller's side of the auto-focus engine, the focuser
// accessory's command pass-through, device events, and the register and EEPROM access the
// engine calls back through IAF.
#include <atomic>
#include <cstring>

#include "sdk/api/BaseImpl.h"
#include "sdk/api/Log.h"
#include "sdk/usb/Accessories.h"
#include "sdk/usb/AfEngine.h"
#include "sdk/usb/DeviceModel.h"

namespace {
constexpr unsigned kRegWindowEnable = 0x3030;
constexpr unsigned kRegWindowX = 0x3031;
constexpr unsigned kRegWindowY = 0x3032;
constexpr unsigned kRegWindowWidth = 0x3033;
constexpr unsigned kRegWindowHeight = 0x3034;
constexpr unsigned kUsbEepromOffset = 106;  // the engine's area behind the camera's own records

// Moves an engine address into the camera's memory; false when it would run past 32 bits.
bool EngineAddress(bool usb, unsigned& address) {
  if (!usb) return true;
  if (address > 0xFFFFFFFFu - kUsbEepromOffset) return false;
  address += kUsbEepromOffset;
  return true;
}
}  // namespace

HRESULT BaseImpl::get_LensInfo(LensInfo* info) {
  if (!afEngine_) return E_NOTIMPL;
  if (!info) return E_POINTER;
  AfLensRecord& lens = afEngine_->lens;
  const int16_t nearLimit = std::atomic_ref<int16_t>(lens.nearLimit).load();
  const int16_t farLimit = std::atomic_ref<int16_t>(lens.farLimit).load();
  const int16_t position = std::atomic_ref<int16_t>(lens.position).load();
  std::memcpy(info, &lens, sizeof *info);
  info->motorRange = uint16_t(farLimit - nearLimit);
  info->motorPosition = uint16_t(position - nearLimit);
  info->zero = 0;
  return S_OK;
}

HRESULT BaseImpl::get_AFState(AfState* state) {
  if (!afEngine_) return E_NOTIMPL;
  if (!state) return E_POINTER;
  state->mode = afEngine_->mode;
  state->status = afEngine_->status;
  state->statusByte = afEngine_->statusByte;
  return S_OK;
}

HRESULT BaseImpl::put_AFMode(unsigned mode, int fixed, int nearDistance, int farDistance) {
  if (!afEngine_) return E_NOTIMPL;
  if (!started_) return E_UNEXPECTED;
  if (mode > 4) return E_INVALIDARG;
  AF_Set_Mode(*afEngine_, mode, fixed != 0, unsigned(nearDistance), unsigned(farDistance));
  return S_OK;
}

HRESULT BaseImpl::put_AFRoi(unsigned x, unsigned y, unsigned w, unsigned h) {
  if (!afEngine_) return E_NOTIMPL;
  if (!started_) return E_UNEXPECTED;
  if (!x && !y && !w) {
    afEngine_->wholeFrame = 1;
    return S_OK;
  }
  if (w < 8 || h < 8) return E_INVALIDARG;
  const uint32_t bw = BinnedW(), bh = BinnedH();
  // Each bound checked on its own, so no sum can wrap past the limit.
  if (x >= bw || y >= bh || w > bw || h > bh || w > bw - x || h > bh - y) return E_INVALIDARG;
  const uint16_t bottom = uint16_t(bh - y - h);
  afEngine_->window[0] = uint16_t(w);
  afEngine_->window[1] = uint16_t(h);
  afEngine_->window[2] = uint16_t(x);
  afEngine_->window[3] = bottom;
  if (LogDebugOn())
    LogPrint("%s: %hu, %hu, %hu, %hu", "CL_Set_AF_ROI", uint16_t(x / 4), bottom, uint16_t(w / 4), uint16_t(h));
  AfWriteReg(kRegWindowEnable, 1);
  AfWriteReg(kRegWindowX, uint16_t(x / 4));
  AfWriteReg(kRegWindowY, bottom);
  AfWriteReg(kRegWindowWidth, uint16_t(w / 4));
  AfWriteReg(kRegWindowHeight, uint16_t(h));
  afEngine_->wholeFrame = 0;
  return S_OK;
}

HRESULT BaseImpl::get_AFRoi(unsigned* x, unsigned* y, unsigned* w, unsigned* h) {
  if (!afEngine_) return E_NOTIMPL;
  const uint16_t ww = afEngine_->window[0], wh = afEngine_->window[1], wx = afEngine_->window[2],
                 wy = afEngine_->window[3];
  if (x) *x = wx;
  if (y) *y = BinnedH() - wh - wy;
  if (w) *w = ww;
  if (h) *h = wh;
  return S_OK;
}

HRESULT BaseImpl::put_AFAperture(int aperture) {
  if (!afEngine_) return E_NOTIMPL;
  if (!started_) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s: %u", "AF_Set_Aperture", unsigned(aperture));
  std::atomic_ref<uint8_t>(afEngine_->lens.aperture).store(uint8_t(aperture));
  return S_OK;
}

HRESULT BaseImpl::put_AFFMPos(int position) {
  if (!afEngine_) return E_NOTIMPL;
  if (!started_) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s: %d", "AF_Set_FMPos", position);
  const int16_t nearLimit = std::atomic_ref<int16_t>(afEngine_->lens.nearLimit).load();
  // Wrapping like the device's 32-bit target, without signed overflow.
  const int32_t target = int32_t(uint32_t(position) + uint32_t(int32_t(nearLimit)));
  std::atomic_ref<int32_t>(afEngine_->lens.focusTarget).store(target);
  return S_OK;
}

HRESULT BaseImpl::AAF(unsigned action, int value, void* out) {
  if (!HasFlag(FLAG_FOCUSER)) return E_NOTIMPL;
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
  if (HRESULT hr = DeferredOpen(); hr < 0) return hr;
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
