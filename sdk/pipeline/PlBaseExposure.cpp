// Exposure time and analogue gain: the setters, the limits of automatic exposure, the mains
// quantisation and the only path by which both reach the device.
#include <algorithm>
#include <mutex>

#include "sdk/api/FeatureBits.h"
#include "sdk/base/Cam.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/AeController.h"
#include "sdk/pipeline/PlBase.h"

namespace {
// Taken when a caller passes 0 as the longest automatic exposure.
constexpr uint32_t kAeDefaultMaxTime = 350000;
// The highest maximum that either range setter accepts.
constexpr uint32_t kAeLimitTime = 5000000;
}  // namespace

uint32_t PlBase::QuantizedExpoTime() {
  PipelineCore* pl = Core();
  // The frame side's auto exposure calls this while settings are committed on the pipeline thread.
  std::lock_guard<std::mutex> lock(pl->settingsMutex);
  // Works from the pipeline's expoTime, not from a member of this class. Callers must have checked
  // that a pipeline exists and must not hold settingsMutex, which is not recursive.
  return AeQuantizeExpoTime(pl, pl->callbacks, pl->expoTime);
}

// Shares the backend's call mutex when there is one, so exposure changes and other holders of that
// mutex take turns. It is recursive because SetSpeed holds it while calling ExpoTime.
std::recursive_mutex& PlBase::ModelMutex() { return backend ? backend->CallMutex() : expoMutex_; }

HRESULT PlBase::PlbSetExpoTime(uint32_t t) {
  if (!HasFlag(FLAGS_SENSOR)) return S_OK;
  if (LogDebugOn()) LogPrint("%s: %u", "PlbSetExpoTime", t);
  // A frame grabber's device keeps its own frame rate (the start sets none there): its exposure
  // goes out without one, else a time set before the start would never reach the device.
  if (HasFlag(FLAG_PRECISE_FRAMERATE) && precise == 0 && !HasFlag(FLAGS_FRAME_GRABBER)) {
    if (LogDebugOn()) LogPrint("%s: sfalse, precise is zero", "PlbSetExpoTime");
    return S_FALSE;
  }
  // A closed device counts as success, so the callers still record the value and tell the host.
  if (!opened) return S_OK;
  HRESULT hr = backend->SetExpoTime(t);
  if (FAILED(hr)) return hr;
  // Segment 0 of the sequencer has to carry the same time as the normal exposure, so it is updated
  // right after it.
  if (Features() & kFeatureSequencer) return backend->SetSequencerExpoTime(0, t);
  return hr;
}

HRESULT PlBase::PlbSetExpoGain(uint16_t gain) {
  if (!HasFlag(FLAGS_SENSOR)) return S_OK;
  if (LogDebugOn()) LogPrint("%s: %hu", "PlbSetExpoGain", gain);
  if (!opened) return S_OK;
  HRESULT hr = backend->SetExpoGain(gain);
  if (FAILED(hr)) return hr;
  // As with the time, segment 0 follows the normal gain, and only after the device has accepted
  // that gain.
  if (Features() & kFeatureSequencer) return backend->SetSequencerGain(0, gain);
  return hr;
}

// The host hears of a new exposure after the lock is let go: its callback may set one itself.
HRESULT PlBase::ExpoTime(bool force) {
  if (!HasPipeline()) return E_UNEXPECTED;
  {
    std::lock_guard lock(ModelMutex());
    // Clamped after the quantisation, so the device limits win even if the result is then no
    // longer a quantised step.
    uint32_t t = std::clamp(QuantizedExpoTime(), expoMin, expoMax);
    if (LogDebugOn()) LogPrint("%s: %u, force = %s", "ExpoTime", t, TF(force));
    // Skips a time that was already recorded. Recording happens even while the device is closed,
    // so a caller that wants it sent after opening has to pass force.
    if (!force && t == lastExpoTime) return S_OK;
    lastExpoTime = t;
    deviceExpoTime = t;
    if (LogDebugOn()) LogPrint("%s: real = %u", "ExpoTime", t);
    HRESULT hr = PlbSetExpoTime(t);
    // A failure returns before expoChanged; an S_FALSE from a camera without a precise rate does
    // not, and the host is still told.
    if (FAILED(hr)) return hr;
  }
  if (expoChanged) expoChanged();
  return S_OK;
}

HRESULT PlBase::ExpoGain(uint16_t gain, bool force) {
  if (LogDebugOn()) LogPrint("%s: %hu, force = %s", "ExpoGain", gain, TF(force));
  // The inner max keeps the bounds ordered, as std::clamp requires, for a model whose maxgain lies
  // below its mingain.
  gain = std::clamp(gain, model->mingain, std::max(model->mingain, model->maxgain));
  {
    std::lock_guard lock(ModelMutex());
    if (!force && gain == lastGain) return S_OK;
    lastGain = gain;
    deviceGain = gain;
    if (LogDebugOn()) LogPrint("%s: %hu", "ExpoGain", gain);
    HRESULT hr = PlbSetExpoGain(gain);
    if (FAILED(hr)) return hr;
  }
  if (expoChanged) expoChanged();
  return S_OK;
}

HRESULT PlBase::ExpoBoth(uint16_t gain) {
  if (LogDebugOn()) LogPrint("%s: %hu, force = %s", "ExpoBoth", gain, "false");
  if (!HasPipeline()) return E_UNEXPECTED;
  // SendBoth holds the lock only within itself, so it is free again before expoChanged runs. Its
  // S_FALSE for no change is passed on and the host is not called.
  if (HRESULT hr = SendBoth(gain); hr != S_OK) return hr;
  if (expoChanged) expoChanged();
  return S_OK;
}

HRESULT PlBase::SendBoth(uint16_t gain) {
  std::lock_guard lock(ModelMutex());
  uint32_t t = std::clamp(QuantizedExpoTime(), expoMin, expoMax);
  gain = std::clamp(gain, model->mingain, std::max(model->mingain, model->maxgain));
  if (t == lastExpoTime && gain == lastGain) return S_FALSE;
  // Both flags must be worked out before the next lines overwrite the recorded values, or neither
  // change would be seen.
  bool timeChanged = t != lastExpoTime, gainChanged = gain != lastGain;
  lastExpoTime = t;
  lastGain = gain;
  deviceExpoTime = t;
  deviceGain = gain;
  // Such a device takes time and gain in one call, so both go out even if only one has changed.
  // Without the feature, only the changed one is sent.
  if (Features() & kFeatureExpoBoth) {
    if (LogDebugOn()) {
      LogPrint("%s: both = %u, %hu", "ExpoBoth", t, gain);
      LogPrint("%s: %u, %hu", "PlbSetExpoBoth", t, gain);
    }
    if (opened) {
      HRESULT hr = backend->SetExpoBoth(t, gain);
      if (FAILED(hr)) return hr;
      // The results of these two calls are dropped; the main exposure has already been accepted.
      if (Features() & kFeatureSequencer) {
        backend->SetSequencerExpoTime(0, t);
        backend->SetSequencerGain(0, gain);
      }
    }
  } else {
    if (timeChanged) {
      if (LogDebugOn()) LogPrint("%s: time, real = %u", "ExpoBoth", t);
      HRESULT hr = PlbSetExpoTime(t);
      if (FAILED(hr)) return hr;
    }
    if (gainChanged) {
      if (LogDebugOn()) LogPrint("%s: gain = %hu", "ExpoBoth", gain);
      HRESULT hr = PlbSetExpoGain(gain);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT PlBase::CallExpoTime() {
  if (LogDebugOn()) LogPrint("%s", "CallExpoTime");
  return ExpoTime(true);
}

HRESULT PlBase::CallExpoGain() {
  if (LogDebugOn()) LogPrint("%s", "CallExpoGain");
  if (!HasPipeline()) return E_UNEXPECTED;
  // The gain comes from the live pipeline settings and is forced out, so the device gets it even
  // when it equals the last one recorded.
  return ExpoGain(ReadLive([](const PipelineCore& pl) { return pl.gain; }), true);
}

HRESULT PlBase::CallExpoBoth() {
  if (LogDebugOn()) LogPrint("%s", "CallExpoBoth");
  HRESULT hr = CallExpoTime();
  if (FAILED(hr)) return hr;
  if (LogDebugOn()) LogPrint("%s", "CallExpoGain");
  // CallExpoTime has already failed with E_UNEXPECTED if there is no pipeline, so the live
  // settings can be read here without another check.
  return ExpoGain(ReadLive([](const PipelineCore& pl) { return pl.gain; }), true);
}

HRESULT PlBase::SetExpoTime(uint32_t t) {
  if (LogDebugOn()) LogPrint("%s: %u", "SetExpoTime", t);
  if (t < expoMin || t > expoMax) return E_INVALIDARG;
  if (!HasPipeline()) return E_UNEXPECTED;
  // The pipeline must have the new time first, because ExpoTime takes its value from there and not
  // from an argument.
  HRESULT set = ForPipeline(E_UNEXPECTED, [&](auto& pl) { return PL_SetExpoTime(pl, t); });
  if (FAILED(set)) return set;
  // Trigger and video mode remember their times separately, so setting one does not overwrite the
  // other.
  if (backend && backend->triggerMode_)
    triggerExpoTime = t;
  else
    videoExpoTime = t;
  HRESULT hr = ExpoTime(false);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT PlBase::SetExpoGain(uint16_t g) {
  if (LogDebugOn()) LogPrint("%s: %hu", "SetExpoGain", g);
  if (g < model->mingain || g > model->maxgain) return E_INVALIDARG;
  if (!HasPipeline()) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s", "PL_SetExpoGain");
  // Automatic exposure keeps its own record of the applied gain, its frame count and its status.
  // They are set together with the gain so that they agree with the manual value.
  EditLive([&](PipelineCore& pl) {
    pl.gain = g;
    pl.aeGainApplied = g;
    pl.aeFrameCount = 0;
    pl.aeStatus = 0;
  });
  HRESULT hr = ExpoGain(g, false);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT PlBase::SetAutoExpoEnable(uint32_t v) {
  if (LogDebugOn()) {
    LogPrint("%s: %d", "SetAutoExpoEnable", int(v));
    LogPrint("%s", "PL_SetAutoExpoEnable");
  }
  if (!HasPipeline()) return E_UNEXPECTED;
  EditLive([&](PipelineCore& pl) {
    if (v) {
      pl.aeStatus = 0;
      // Presets the counter to one short of the step, 4 for a step of 5. A step of 0 is handled
      // apart, since subtracting 1 from it would not give a usable count.
      pl.aeFrameCount = model->autoexpostep ? model->autoexpostep - 1 : 0;
    }
    pl.aeEnable = v;
  });
  // The quantised time may differ now that the mode has changed; without force it is sent only if
  // it does.
  return ExpoTime(false);
}

HRESULT PlBase::SetAutoExpoTarget(uint8_t v) {
  if (LogDebugOn()) LogPrint("%s: %hhu", "SetAutoExpoTarget", v);
  if (v < 16 || v > 220) return E_INVALIDARG;
  if (!HasPipeline()) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s", "PL_SetAutoExpoTarget");
  // An unchanged target returns before the edit, so it does not reset the status and frame count
  // of a running adjustment.
  if (ReadLive([](const PipelineCore& pl) { return pl.aeTarget; }) == v) return S_FALSE;
  EditBoth([&](PipelineCore& pl) {
    pl.aeStatus = 0;
    pl.aeFrameCount = model->autoexpostep ? model->autoexpostep - 1 : 0;
    pl.aeTarget = v;
  });
  return S_OK;
}

HRESULT PlBase::SetAutoExpoRange(uint32_t maxT, uint32_t minT, uint16_t maxG, uint16_t minG) {
  if (LogDebugOn()) LogPrint("%s: %u, %u, %hu, %hu", "SetAutoExpoRange", maxT, minT, maxG, minG);
  // The default is filled in before the checks: a maxT of 0 with a minT of 400000 is compared as
  // 350000 against 400000 and rejected.
  if (maxT == 0) maxT = kAeDefaultMaxTime;
  if (maxT > kAeLimitTime) return E_INVALIDARG;
  // Gains are checked and stored only for a model with a gain range; for others those two
  // arguments have no effect.
  bool gains = GainRange(model);
  if (gains) {
    if (maxG == 0)
      maxG = 500;
    else if (maxG < 100 || maxG > 5000)
      return E_INVALIDARG;
    if (minG == 0)
      minG = 100;
    else if (minG < 100)
      return E_INVALIDARG;
    if (maxT < minT || maxG < minG) {
      if (LogErrorOn()) LogPrint("%s: bad range, %u, %u, %hu, %hu", "SetAutoExpoRange", maxT, minT, maxG, minG);
      return E_INVALIDARG;
    }
  } else if (maxT < minT) {
    if (LogErrorOn()) LogPrint("%s: bad range, %u, %u", "SetAutoExpoRange", maxT, minT);
    return E_INVALIDARG;
  }
  // Stored before the pipeline check, so a call that returns E_UNEXPECTED has still changed the
  // members.
  aeMaxTime = maxT;
  aeMinTime = minT;
  if (gains) {
    aeMaxGain = maxG;
    aeMinGain = minG;
  }
  if (!HasPipeline()) return E_UNEXPECTED;
  EditLive([&](PipelineCore& pl) {
    pl.aeMaxTime = aeMaxTime;
    pl.aeMinTime = aeMinTime;
    pl.aeMaxGain = aeMaxGain;
    pl.aeMinGain = aeMinGain;
  });
  return S_OK;
}

HRESULT PlBase::SetMaxAutoExpoTimeGain(uint32_t maxT, uint16_t maxG) {
  if (LogDebugOn()) LogPrint("%s: %u, %hu", "SetMaxAutoExpoTimeGain", maxT, maxG);
  if (maxT > kAeLimitTime) return E_INVALIDARG;
  if (maxT == 0) maxT = kAeDefaultMaxTime;
  bool gains = GainRange(model);
  if (gains) {
    if (maxG > 5000) return E_INVALIDARG;
    if (maxG == 0) maxG = 500;
    // Checked against the minimum stored here, so to move the whole range upwards the maximum must
    // be raised before the minimum.
    if (maxT < aeMinTime || maxG < aeMinGain) {
      if (LogErrorOn())
        LogPrint("%s: min = %u, %hu, set = %u, %hu", "SetMaxAutoExpoTimeGain", aeMinTime, aeMinGain, maxT, maxG);
      return E_INVALIDARG;
    }
  } else if (maxT < aeMinTime) {
    if (LogErrorOn()) LogPrint("%s: min = %u, set = %u", "SetMaxAutoExpoTimeGain", aeMinTime, maxT);
    return E_INVALIDARG;
  }
  aeMaxTime = maxT;
  if (config) config->WriteUInt("AeMaxTime", maxT);
  if (gains) {
    aeMaxGain = maxG;
    if (config) config->WriteUShort("AeMaxGain", maxG);
  }
  if (!HasPipeline()) return E_UNEXPECTED;
  EditLive([&](PipelineCore& pl) {
    // The pipeline gets the request cut to the hardware limit while aeMaxTime keeps it in full:
    // 2000000 with a hwMaxTime of 1000000 leaves 2000000 in the member and 1000000 in the
    // pipeline. A result below hwMinTime is not applied.
    uint32_t t = std::min(maxT, pl.hwMaxTime);
    if (t >= pl.hwMinTime) pl.aeMaxTime = t;
    if (gains && maxG) {
      uint16_t g = std::min(maxG, model->maxgain);
      if (g >= model->mingain) pl.aeMaxGain = g;
    }
  });
  if (LogDebugOn()) LogPrint("%s", "PL_SetMaxAutoExpoTimeGain");
  return S_OK;
}

HRESULT PlBase::SetMinAutoExpoTimeGain(uint32_t minT, uint16_t minG) {
  if (LogDebugOn()) LogPrint("%s: %u, %hu", "SetMinAutoExpoTimeGain", minT, minG);
  bool gains = GainRange(model);
  // The mirror of the check in SetMaxAutoExpoTimeGain: to move the range downwards, lower the
  // minimum first.
  if (minT > aeMaxTime || (gains && minG > aeMaxGain)) {
    if (LogErrorOn()) {
      if (gains)
        LogPrint("%s: max = %u, %hu, set = %u, %hu", "SetMinAutoExpoTimeGain", aeMaxTime, aeMaxGain, minT, minG);
      else
        LogPrint("%s: max = %u, set = %u", "SetMinAutoExpoTimeGain", aeMaxTime, minT);
    }
    return E_INVALIDARG;
  }
  aeMinTime = minT;
  if (gains) aeMinGain = minG;
  if (!HasPipeline()) return E_UNEXPECTED;
  EditLive([&](PipelineCore& pl) {
    // A zero is stored in the member but leaves the pipeline's own minimum unchanged.
    if (minT) {
      // Raised to the hardware minimum, so 10 with a hwMinTime of 50 becomes 50; it is dropped if
      // that exceeds the hardware maximum.
      uint32_t t = std::max(minT, pl.hwMinTime);
      if (t <= pl.hwMaxTime) pl.aeMinTime = t;
    }
    if (gains && minG) {
      uint16_t g = std::max(minG, model->mingain);
      if (g <= model->maxgain) pl.aeMinGain = g;
    }
  });
  if (LogDebugOn()) LogPrint("%s", "PL_SetMinAutoExpoTimeGain");
  return S_OK;
}

HRESULT PlBase::SetLightFrequency(unsigned mode) {
  if (mode >= 3) return E_INVALIDARG;
  if (!HasPipeline()) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s: %u", "PL_SetLightFrquency", mode);
  if (ReadLive([](const PipelineCore& pl) { return pl.lightFrequency; }) == mode) return S_FALSE;
  EditBoth([&](PipelineCore& pl) { pl.lightFrequency = uint8_t(mode); });
  // The mode has to be in the pipeline before this call, which quantises the time anew and sends
  // it only if the result has changed.
  HRESULT hr = ExpoTime(false);
  return FAILED(hr) ? hr : S_OK;
}

// Returns the quantised time without the clamp to expoMin and expoMax that ExpoTime adds. It is
// worked out on each call and nothing is sent to the device.
HRESULT PlBase::GetRealExpoTime(uint32_t* out) {
  if (!HasPipeline()) return E_UNEXPECTED;
  if (!out) return E_POINTER;
  *out = QuantizedExpoTime();
  return S_OK;
}
