// The stored presets of the camera (IPreset) and the factory reset that loading entry -1
// performs. The table, its records and its blob belong to the image settings; here are the
// decisions around loading: whether the stream must be restarted and how.
#include <algorithm>
#include <cstring>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/PipelineObject.h"

namespace {

constexpr unsigned kEvtFactoryReset = 0x8001;
constexpr int32_t kRotationSwapBits = kPlFlagRotate90 | kPlFlagRotate270;

bool SameName(const char16_t* a, const char16_t* b, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    if (a[i] != b[i]) return false;
    if (!a[i]) return true;
  }
  return true;
}

// Copies a caller's name into a record's name field; false when it does not fit with its
// terminator.
bool CopyName(char16_t (&dst)[128], const char16_t* name) {
  size_t n = 0;
  while (n < 128 && name[n]) ++n;
  if (n == 128) return false;
  std::memset(dst, 0, sizeof dst);
  std::memcpy(dst, name, n * sizeof(char16_t));
  return true;
}

}  // namespace

int BaseImpl::get_PresetCount() { return settings_ ? int(settings_->Records().size()) : 0; }

HRESULT BaseImpl::get_CurrentPreset(char16_t* name) {
  if (!name) return E_POINTER;
  // The caller's buffer holds the table's name buffer and no more: copy at most that many
  // units and always terminate.
  name[0] = 0;
  if (!settings_) return S_OK;
  const char16_t* src = settings_->ModelName();
  size_t n = 0;
  while (n + 1 < kPresetNameUnits && src[n]) ++n;
  std::memcpy(name, src, n * sizeof(char16_t));
  name[n] = 0;
  return S_OK;
}

HRESULT BaseImpl::get_Preset(unsigned index, PresetRecord* record) {
  if (!record) return E_POINTER;
  if (!settings_) {
    std::memset(record, 0, sizeof *record);
    return S_OK;
  }
  *record = settings_->GetRecord(index);
  return S_OK;
}

int BaseImpl::AddPreset(const char16_t* name) {
  if (!settings_ || !settings_->HasPipeline()) return -1;
  if (!name || !name[0]) return -2;
  PresetRecord r = settings_->GetPreset();
  // A name without room for its terminator is refused like an empty one.
  if (!CopyName(r.name, name)) return -2;
  for (const PresetRecord& e : settings_->Records())
    if (SameName(e.name, r.name, 128)) return -3;
  settings_->Records().push_back(r);
  return settings_->Save();
}

int BaseImpl::UpdatePreset(unsigned index) {
  if (!settings_ || index >= settings_->Records().size()) return -1;
  PresetRecord r = settings_->GetPreset();
  std::memcpy(r.name, settings_->Records()[index].name, sizeof r.name);
  settings_->Records()[index] = r;
  return settings_->Save();
}

HRESULT BaseImpl::put_Presets(const PresetRecord* records, unsigned count) {
  if (!settings_) return -1;
  if (count > 0 && !records) return E_POINTER;
  if (count > 0) settings_->Records().assign(records, records + count);
  else settings_->Records().clear();
  return settings_->Save();
}

HRESULT BaseImpl::LoadPreset(int n) {
  if (LogDebugOn()) LogPrint("%s: %d", "LoadPreset", n);
  // Refusals come before anything is stopped, so a refused load leaves the camera as it was.
  if (!settings_ || !settings_->HasPipeline()) return -1;
  if (n < -1 || (n >= 0 && size_t(n) >= settings_->Records().size())) return -1;
  PresetRecord target = n == -1 ? settings_->MakePreset() : settings_->GetRecord(size_t(n));
  if (!target.name[0]) return -1;

  const int angle = settings_->RotateAngle();
  const bool swapBefore = angle == 90 || angle == 270;
  const uint8_t previousTrigger = backend_ ? backend_->triggerMode_ : 0;
  const uint8_t previousFormat = CurPixelFormat();
  const bool streaming = started_;

  enum { kNone, kStream, kFull } restart = kNone;
  const unsigned binX = backend_ ? backend_->binX_ : 1, binY = backend_ ? backend_->binY_ : 1;
  if (n == -1 && (CurResolution() != model_->defres || binX > 1 || binY > 1)) {
    restart = kFull;
  } else {
    uint8_t format = 0;
    if (model_->defpixelformat < 20 && settings_->formatSupported[model_->defpixelformat]) {
      format = model_->defpixelformat;
    } else {
      for (uint8_t i = 0; i < 20; ++i)
        if (settings_->formatSupported[i]) {
          format = i;
          break;
        }
    }
    if (format != previousFormat) {
      restart = kStream;
    } else {
      const RealRoi roi = backend_ ? backend_->realRoi_ : RealRoi{0, 0, 0, 0};
      const bool roiSet = roi.x0 || roi.y0 || roi.x1 || roi.y1;
      const bool swapAfter = (target.settings.flags & kRotationSwapBits) != 0;
      if ((roiSet && (roi.x1 - roi.x0 < BinnedW() || roi.y1 - roi.y0 < BinnedH())) || swapAfter != swapBefore)
        restart = kStream;
    }
  }

  if (streaming && restart != kNone) {
    if (HRESULT hr = CheckWrongThread(); hr < 0) return hr;
    if (restart == kFull) Stop(0);
    else stopStep();
  }

  // Starts the stream again after a full stop, as Start does.
  auto startAgain = [this]() -> HRESULT {
    started_ = true;
    HRESULT hr = IsPullMode() ? FillPullPool() : S_OK;
    if (hr >= 0) hr = startStep(true);
    if (hr < 0) Stop(0);
    return hr;
  };
  auto resumeStream = [this, previousFormat]() -> HRESULT {
    settings_->PresetPixelFormat(previousFormat);
    HRESULT hr = startStep(false);
    if (hr < 0) Stop(0);
    return hr;
  };

  // A load that fails half way puts back what it changed: settings, device values and store.
  const PresetRecord before = settings_->GetPreset();
  const auto storeBefore = config_ ? config_->Snapshot() : std::nullopt;
  const int r = settings_->LoadPreset(n);
  if (r < 0) {
    settings_->LoadRecord(before, CurResolution());
    if (config_) config_->Restore(storeBefore);
    // Nothing of the stream is left stopped behind a failure.
    if (streaming && restart == kFull) startAgain();
    else if (streaming && restart == kStream) resumeStream();
    return r;
  }
  if (!streaming || restart == kNone) {
    if (n == -1) ResetToDefaults();
    return S_OK;
  }
  if (restart == kFull) {
    ResetToDefaults();
    HRESULT hr = startAgain();
    return hr < 0 ? hr : S_OK;
  }
  if (n == -1) {
    ResetToDefaults();
    if (backend_) backend_->roiChanged_ = 1;
  }
  HRESULT hr = resumeStream();
  if (hr < 0) return hr;
  if (n == -1) {
    if (backend_ && HasFlag(FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL)) backend_->SetTriggerMode(previousTrigger);
    SetDdrRealtime();
  }
  return S_OK;
}

void BaseImpl::ResetToDefaults() {
  if (LogDebugOn()) LogPrint("%s", "ResetToDefaults");
  if (settings_) settings_->ddrDepth = 0;
  put_eSize(model_->defres);
  if (model_->still) stillResolution_ = 0;
  if (backend_) {
    backend_->ClearRegion();
    backend_->binning_ = 1;
    if (backend_->GetBinningValues().count) {
      backend_->binValueIndex_ = 0;
      backend_->binMethodIndex_ = 0;
      backend_->binX_ = 1;
      backend_->binY_ = 1;
    }
  }
  if (settings_) {
    auto discard = [](auto& pl) {
      PL_SetFfcStatus(pl, 0xFFFFFFFFu);
      PL_SetDfcStatus(pl, 0xFFFFFFFFu);
      PL_SetFpncStatus(pl, 0xFFFFFFFFu);
    };
    if (settings_->pipeline8) discard(*settings_->pipeline8);
    else if (settings_->pipeline16) discard(*settings_->pipeline16);
  }
  if (HasFlag(FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL)) {
    if (backend_) backend_->triggerMode_ = 0;
    if (settings_ && config_ && config_->HasStore()) settings_->SetExpoTime(settings_->videoExpoTime);
  }
  EvtCallback(kEvtFactoryReset);
}
