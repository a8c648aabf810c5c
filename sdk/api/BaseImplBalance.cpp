// One-shot white and black balance: the running pipeline measures the next frame and the
// result comes back through the camera object's ImplCallback on the pipeline thread.
#include "sdk/api/BaseImpl.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"

namespace {

void TempTintDone(int temperature, int tint, void* ctx) { static_cast<ImplCallback*>(ctx)->OnTempTint(temperature, tint); }
void BlackDone(const unsigned short level[3], void* ctx) { static_cast<ImplCallback*>(ctx)->OnBlackBalance(level); }
// The settings layer raises event 6 after every gain report, so this completion only hands
// the gains to the caller's callback (raising it here too would report the event twice).
void GainsDone(const int gain[3], void* ctx) {
  auto cb = static_cast<BaseImpl*>(static_cast<ImplCallback*>(ctx))->wbCallback_.Load();
  if (cb->fn) cb->fn(gain, cb->ctx);
}

bool TempTintMode(const CameraConfig* config) { return config ? config->temptint : true; }

// Places the white-balance request in the active pipeline.
HRESULT RequestWhiteBalance(PlBase& settings, const char* name) {
  PipelineCore* pl = settings.Core();
  if (!pl) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s", name);
  if (pl->model && (pl->model->flag & FLAG_MONO)) return E_NOTIMPL;
  pl->wbOnce = true;
  return S_OK;
}

}  // namespace

HRESULT BaseImpl::AwbOnce(PTEMPTINT_CALLBACK callback, void* ctx) {
  if (HasFlag(FLAG_MONO)) return E_NOTIMPL;
  if (!started_) return E_UNEXPECTED;
  ttCallback_.Store(callback, ctx);
  if (LogDebugOn()) LogPrint("%s", "AwbOnce");
  if (!TempTintMode(config_)) return E_NOTIMPL;
  settings_->ttContext = static_cast<ImplCallback*>(this);
  settings_->ttCallback = &TempTintDone;
  return RequestWhiteBalance(*settings_, "PL_AwbOnce");
}

HRESULT BaseImpl::AwbInit(PWHITEBALANCE_CALLBACK callback, void* ctx) {
  if (HasFlag(FLAG_MONO)) return E_NOTIMPL;
  if (!started_) return E_UNEXPECTED;
  wbCallback_.Store(callback, ctx);
  if (LogDebugOn()) LogPrint("%s", "AwbInit");
  if (TempTintMode(config_)) return E_NOTIMPL;
  settings_->wbContext = static_cast<ImplCallback*>(this);
  settings_->wbCallback = &GainsDone;
  return RequestWhiteBalance(*settings_, "PL_AwbInit");
}

HRESULT BaseImpl::AbbOnce(PBLACKBALANCE_CALLBACK callback, void* ctx) {
  if (!started_) return E_UNEXPECTED;
  bbCallback_.Store(callback, ctx);
  if (LogDebugOn()) LogPrint("%s", "AbbOnce");
  settings_->bbContext = static_cast<ImplCallback*>(this);
  settings_->bbCallback = &BlackDone;
  PipelineCore* pl = settings_->Core();
  if (!pl) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s", "PL_AbbOnce");
  pl->bbOnce = true;
  return S_OK;
}
