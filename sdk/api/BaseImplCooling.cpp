// Sensor speed level, fan speed and the thermoelectric cooler. Values are clamped and sent to
// the device by the image settings; here the model's capabilities and defaults are applied
// and a streaming camera that already has the value is left alone.
#include "sdk/api/BaseImpl.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"

namespace {
constexpr int32_t kTecTargetDefault = -2730;  // this or lower asks for the default target
}

HRESULT BaseImpl::put_Speed(unsigned short level) {
  const int32_t most = int32_t(model_->maxspeed);
  if (most <= 0) return E_NOTIMPL;
  if (level > most) {
    if (LogErrorOn()) LogPrint("%s: %hu, out of range, force to %hu", "put_Speed", level, uint16_t(most));
    level = uint16_t(most);
  }
  if (config_) config_->WriteUShort("FrameRate", level);
  if (HRESULT hr = settings_->SetSpeed(level, false); hr < 0) return hr;
  settings_->preciseOn = false;  // the speed level decides the bandwidth again at the next start
  return S_OK;
}

HRESULT BaseImpl::get_Speed(unsigned short* level) {
  if (int32_t(model_->maxspeed) <= 0) return E_UNEXPECTED;
  if (!level) return E_POINTER;
  *level = settings_->frameRate;
  return S_OK;
}

HRESULT BaseImpl::put_Fan(int value) {
  if (!HasFlag(FLAG_FAN)) return E_NOTIMPL;
  uint16_t speed;
  if (value & 0x8000) {
    speed = model_->deffanspeed;
    if (LogDebugOn()) LogPrint("%s: default, %hu", "put_Fan", speed);
  } else if (uint32_t(value) > 0xFFFF) {
    // Cutting it to 16 bits would turn a large speed into a small one, or into fan off.
    if (LogErrorOn()) LogPrint("%s: %d, out of range", "put_Fan", value);
    return E_INVALIDARG;
  } else {
    speed = uint16_t(value);
  }
  const uint16_t current = (settings_->model->flag & FLAG_FAN) ? settings_->fanSpeed : 0;
  if (started_ && speed == current) return S_FALSE;
  if (HRESULT hr = DeferredOpen(); hr < 0) return hr;
  return settings_->SetFanSpeed(speed);
}

HRESULT BaseImpl::put_TEC(int on) {
  if (!HasFlag(FLAG_TEC)) return E_NOTIMPL;
  const uint64_t f = settings_->model->flag;
  const int current = !(f & FLAG_TEC_ONOFF) ? 0 : (f & FLAG_TEC) ? int(settings_->tecOn) : 1;
  if (started_ && on == current) return S_FALSE;
  if (HRESULT hr = DeferredOpen(); hr < 0) return hr;
  return settings_->SetTecEnable(uint32_t(on));
}

HRESULT BaseImpl::put_TECTarget(int target) {
  if (!HasFlag(FLAG_TEC)) return E_NOTIMPL;
  if (target <= kTecTargetDefault) {
    const int32_t global = g_cfg.DefTecTarget.load();
    target = global >= kTecTargetDefault ? global : model_->deftectarget;
    if (LogDebugOn()) LogPrint("%s: default, %d", "put_TECTarget", target);
  }
  if (started_ && target == settings_->tecTarget) return S_FALSE;
  if (HRESULT hr = DeferredOpen(); hr < 0) return hr;
  return settings_->SetTECTarget(target);
}
