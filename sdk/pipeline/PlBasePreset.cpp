// Building, checking and applying preset records.
#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "sdk/api/FeatureBits.h"
#include "sdk/base/Cam.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/PlBase.h"

namespace {
constexpr uint32_t kRectDefault[4] = {4000000, 4000000, 6000000, 6000000};

// Replaces an empty or inverted rectangle. An all-zero one, as in a freshly cleared record, has
// left equal to right and so gets the default.
void FixRect(uint32_t r[4]) {
  if (r[0] >= r[2] || r[1] >= r[3]) std::memcpy(r, kRectDefault, sizeof kRectDefault);
}
}  // namespace

// Builds the factory record from the model and configuration without changing the camera.
// ApplyPreset also calls it to find a usable pixel format.
PresetRecord PlBase::MakePreset() {
  PresetRecord r;
  std::memset(&r, 0, sizeof r);
  // The copy includes the terminator. The name has to be filled in, since LoadPreset refuses
  // records with an empty one.
  std::memcpy(r.name, u"default", sizeof(u"default"));
  // The pipeline's own defaults, with the current time and the model's anti-shutter value.
  PlDefaultSettings(r.settings, model, config, HasPipeline() ? ReadLive([](const PipelineCore& pl) { return pl.expoTime; }) : expoDefault, true);
  // The model's default format is used if it is supported; failing that, the supported format with
  // the lowest index, and 0 if there is none.
  uint8_t f = model->defpixelformat < 20 && formatSupported[model->defpixelformat] ? model->defpixelformat : 0;
  if (!(model->defpixelformat < 20 && formatSupported[model->defpixelformat]))
    for (uint8_t i = 0; i < 20; ++i)
      if (formatSupported[i]) {
        f = i;
        break;
      }
  r.PixelFormat() = f;
  r.FormatMarker() = kPresetFormatMarker;
  r.speed = uint8_t(model->defspeed);
  r.binSkip = model->defskip;
  r.hz = 2;
  r.binning = 1;
  // The default is shifted up to the scale of the widest raw format: with a shift of 4, a level of
  // 10 is stored as 160.
  r.blackLevel = HasFlag(FLAG_BLACKLEVEL) ? uint16_t(model->defblacklevel << WidestRawShift()) : 0;
  int32_t def = g_cfg.DefTecTarget.load();
  // A configured target of -2730 or more overrides the model's; anything lower means none is
  // configured.
  r.tecTarget = def >= -2730 ? def : model->deftectarget;
  r.triggerExpoTime = std::min<uint32_t>(expoMax, 5000000);
  r.videoExpoTime = expoDefault;
  r.aeMaxTime = 350000;
  r.aeMaxGain = 500;
  r.bandwidth = 100;
  r.denoise = model->defdenoise;
  r.heat = uint8_t(model->defheat);
  r.usmStrength = model->defusm;
  r.usmRadius = 2;
  r.lightSource = uint8_t(model->maxlightsource / 2);
  return r;
}

// Takes a snapshot of the live state. The name stays empty, so the caller has to set one before
// the record can pass the name check in LoadPreset.
PresetRecord PlBase::GetPreset() {
  PresetRecord r;
  std::memset(&r, 0, sizeof r);
  CopySettings(r.settings);
  r.PixelFormat() = pixelFormat;
  r.FormatMarker() = kPresetFormatMarker;
  if (PipelineCore* pl = Core()) {
    // In gain mode the temperature and tint fields carry the three white balance gains: the first
    // in the low half of wbTemp, the second in the high half, the third in wbTint. Gains of 10 and
    // 20 give 20 * 65536 + 10 = 1310730.
    if (config && !config->temptint) {
      r.settings.wbTemp = int32_t(uint32_t(uint16_t(pl->wbGain[0])) | uint32_t(uint16_t(pl->wbGain[1])) << 16);
      r.settings.wbTint = pl->wbGain[2];
    }
    r.hz = pl->lightFrequency;
    // Regions are stored relative to the image and not in pixels, so they still fit when the
    // record is loaded at another size.
    if (pl->aeRectSet) PlRectToRelative(*pl, pl->aeRectPx, r.settings.aeRect);
    if (pl->awbRectSet) PlRectToRelative(*pl, pl->awbRectPx, r.settings.awbRect);
    if (pl->abbRectSet) PlRectToRelative(*pl, pl->abbRectPx, r.settings.abbRect);
  }
  r.speed = uint8_t(frameRate);
  r.binSkip = uint8_t(skip);
  r.fanSpeed = uint8_t(std::min<uint32_t>(fanSpeed, model->maxfanspeed));
  r.tecOn = uint8_t(tecOn);
  r.tecTarget = std::clamp(tecTarget, TecTargetMin(), TecTargetMax());
  r.triggerExpoTime = triggerExpoTime;
  r.videoExpoTime = videoExpoTime;
  // Fields of features the model lacks keep the zero from the clearing above.
  if (HasFlag(FLAG_BLACKLEVEL)) r.blackLevel = blackLevel;
  r.binning = backend ? backend->binning_ : 1;
  r.aeMaxTime = aeMaxTime;
  r.aeMaxGain = aeMaxGain;
  r.precise = precise;
  r.bandwidth = bandwidth;
  r.denoise = denoise;
  r.usmStrength = usmStrength;
  r.usmRadius = usmRadius;
  r.usmThreshold = usmThreshold;
  r.hdrK = hdrK;
  r.hdrB = hdrB;
  r.hdrThreshold = hdrThreshold;
  r.overclock = overclock;
  r.bitRange = bitRange;
  r.cds = cds;
  r.lane = lane;
  r.voltageBias = voltageBias;
  if (HasFlag(FLAG_HEAT)) r.heat = uint8_t(heat);
  if (HasFlag(FLAG_LIGHTSOURCE)) r.lightSource = uint8_t(lightSource);
  if (HasFlag(FLAG_LEVELRANGE_HARDWARE)) r.levelRangeMode = uint8_t(levelRangeMode);
  uint64_t feat = Features();
  // Bit 0 holds the global reset and bit 1 the automatic black level; LoadRecord reads them back
  // from the same places.
  if ((feat & kFeatureGlobalReset) && globalReset) r.switches |= 1;
  if ((feat & kFeatureBlackLevelAuto) && blacklevelAuto) r.switches |= 2;
  r.highFullwell = highFullwell;
  r.lowPower = lowPower;
  r.lowPowerTime = lowPowerTime;
  r.readoutMode = readoutMode;
  r.triggerCancelMode = triggerCancelMode;
  // Stored inverted, so a record with this byte at zero means the tail light is on.
  if (feat & kFeatureTailLight) r.tailLightOff = taillight ? 0 : 1;
  return r;
}

// Brings every field it checks into the range this camera accepts, changing the record in place
// and sending nothing to the device. LoadRecord runs it before any setter, so records from another
// model or an older state can be loaded.
void PlBase::ApplyPreset(PresetRecord& r, unsigned res) {
  uint8_t f = r.PixelFormat();
  bool ok = f < 20 && formatSupported[f];
  // Where formats depend on the resolution, being supported in general is not enough; the low byte
  // of the lookup must be 1 for the resolution asked for.
  if (ok && backend && HasResolutionFormats(*backend)) ok = (FindResolutionFormat(*backend, f, res) & 0xFF) == 1;
  if (!ok) r.PixelFormat() = MakePreset().PixelFormat();
  r.FormatMarker() = kPresetFormatMarker;
  PlSettings& s = r.settings;
  // Without a gain range there is nothing to choose between time and gain, so the policy is forced
  // to 0.
  if (model->mingain >= model->maxgain)
    s.aePolicy = 0;
  else if (s.aePolicy > 3)
    s.aePolicy = 1;
  // Values out of range fall back to a default here, whereas those such as defectT1 below are cut
  // to the nearest limit. A threshold of 20 therefore becomes 5, not 15.
  if (s.aeThreshold < 2 || s.aeThreshold > 15) s.aeThreshold = 5;
  if (s.aeThldTrigger < 2 || s.aeThldTrigger > 64) s.aeThldTrigger = 5;
  if (s.lightFrequency > 2) s.lightFrequency = 2;
  if (s.expoTimeDamp > 1000) s.expoTimeDamp = 0;
  if (s.expoGainDamp > 1000) s.expoGainDamp = 0;
  if (s.defectT1 > 100) s.defectT1 = 100;
  if (s.defectT2 > 100) s.defectT2 = 100;
  if (s.pseudoStart & 0x7F000000u) s.pseudoStart = 0;
  if (s.pseudoEnd & 0x7F000000u) s.pseudoEnd = 0;
  if (HasFlag(FLAG_MONO)) s.awbContinuous = 0;
  FixRect(s.abbRect);
  r.fanSpeed = uint8_t(std::min<uint32_t>(r.fanSpeed, model->maxfanspeed));
  // The cooler must not run with the fan standing still, so a fan speed of zero is raised to the
  // maximum when the cooler is on.
  if (r.tecOn && r.fanSpeed == 0) r.fanSpeed = uint8_t(model->maxfanspeed);
  // The top bit selects the kind of binning and is kept; the factor is held within 1 to 8. So 0x8C
  // becomes 0x88, 0x80 becomes 0x81, and a plain 12 becomes 8.
  if (r.binning & 0x80) {
    uint8_t low = r.binning & 0x0F;
    r.binning = low == 0 ? 0x81 : low > 8 ? 0x88 : uint8_t(0x80 | low);
  } else {
    uint8_t low = r.binning & 0x7F;
    r.binning = low == 0 ? 1 : low > 8 ? 8 : low;
  }
  r.blackLevel = HasFlag(FLAG_BLACKLEVEL) ? std::min(r.blackLevel, BlackLevelLimit()) : 0;
  r.tecTarget = std::clamp(r.tecTarget, TecTargetMin(), TecTargetMax());
  if (r.aeMaxTime == 0) r.aeMaxTime = 350000;
  if (r.aeMaxGain == 0) r.aeMaxGain = 500;
  if (r.bandwidth == 0 || r.bandwidth > 100) r.bandwidth = 100;
  r.denoise = std::min<uint8_t>(r.denoise, 100);
  r.heat = HasFlag(FLAG_HEAT) ? uint8_t(std::min<uint16_t>(r.heat, model->maxheat)) : 0;
  r.usmStrength = std::min<uint16_t>(r.usmStrength, 500);
  r.usmRadius = std::clamp<uint8_t>(r.usmRadius, 1, 10);
  r.levelRangeMode = HasFlag(FLAG_LEVELRANGE_HARDWARE) ? std::min<uint8_t>(r.levelRangeMode, 2) : 0;
  if (r.hdrK == 0) r.hdrK = 1;
  r.hdrK = std::min<uint16_t>(r.hdrK, 25500);
  r.hdrThreshold = std::min<uint16_t>(r.hdrThreshold, 4094);
  uint64_t feat = Features();
  // Without a backend the limit is unknown, so overclocking is set to 0.
  r.overclock = std::min<uint8_t>(r.overclock, backend ? backend->GetOverClockMax() : 0);
  if (!(feat & kFeatureLowPower)) r.lowPower = 0;
  r.cds = (feat & kFeatureCds) ? std::min<uint8_t>(r.cds, 100) : 0;
  if (!(feat & kFeatureLowPower) || !model->lowpowertime) r.lowPowerTime = 0;
  r.tailLightOff = (feat & kFeatureTailLight) ? std::min<uint8_t>(r.tailLightOff, 1) : 0;
  unsigned lanes = backend ? backend->GetLanes().count : 0;
  // The lane is an index, not a count: with 3 lanes, a stored 5 becomes 2.
  r.lane = lanes ? std::min<uint8_t>(r.lane, uint8_t(lanes - 1)) : 0;
  if (model->maxvoltagebias) r.voltageBias = std::clamp(r.voltageBias, model->minvoltagebias, model->maxvoltagebias);
}

// The value -1 loads the factory record, checked against the default resolution; other numbers
// pick a stored record for the current one. Other negative numbers are turned into the largest
// index, which matches no real slot.
int PlBase::LoadPreset(int n) {
  if (!HasPipeline()) return -1;
  PresetRecord r = n == -1 ? MakePreset() : GetRecord(size_t(n < 0 ? SIZE_MAX : n));
  if (r.name[0] == 0) return -1;
  return LoadRecord(r, n == -1 ? model->defres : resolution);
}

// Takes the record by value, so the repairs do not reach the caller's copy. The order is repair,
// pipeline settings, live exposure state, then device setters. Returns -1 without a pipeline, 0 on
// success, or the first setter's error.
int PlBase::LoadRecord(PresetRecord r, unsigned res) {
  if (!HasPipeline()) return -1;
  // Records without the marker keep the format in bits 16 to 19 of the flags, so 0x50000 means
  // format 5. This has to happen before ApplyPreset, which writes the marker itself.
  if (r.FormatMarker() != kPresetFormatMarker) r.PixelFormat() = uint8_t((r.settings.flags >> 16) & 0xF);
  ApplyPreset(r, res);
  if (config) {
    // Cameras with formats per resolution get one key for each resolution, so that choices do not
    // overwrite each other.
    std::string key = backend && HasResolutionFormats(*backend) ? "PixelFormat" + std::to_string(unsigned(resolution))
                                                                : std::string("PixelFormat");
    config->WriteByte(key, r.PixelFormat());
  }
  PlSettings& s = r.settings;
  PlLimitSettings(s, HasFlag(FLAG_MONO), !config || config->temptint);
  ForPipeline(0, [&](auto& pl) {
    using P = std::remove_reference_t<decltype(pl)>;
    // Only the settings part of the staged state is replaced. The live threshold lies outside it
    // and has to be set separately.
    PlStage(pl, 0, [&](P& st) {
      static_cast<PlSettings&>(st) = s;
      st.aeThresholdLive = s.aeThreshold;
      PlApplySettings(st, true);
    });
    return 0;
  });
  // Exposure restarts from the loaded values: the applied time and gain are set equal to the
  // requested ones, and frame count and status go back to zero, so no step begun under the old
  // settings carries on.
  EditLive([&](PipelineCore& pl) {
    pl.expoTime = s.expoTime;
    pl.gain = s.gain;
    pl.aeEnable = s.aeEnable;
    pl.aeTarget = s.aeTarget;
    pl.lightFrequency = s.lightFrequency;
    pl.aeTimeApplied = s.expoTime;
    pl.aeGainApplied = s.gain;
    pl.aeFrameCount = 0;
    pl.aeStatus = 0;
    pl.aeThresholdLive = s.aeThreshold;
  });
  SavePipelineSettings();

  // Every step runs; the first failure among them is what the caller hears.
  HRESULT first = S_OK;
  // Keeps only the first error. Later setters still run, so a failed load can leave most of the
  // record applied.
  auto note = [&](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  };
  uint64_t feat = Features();
  note(SetMaxAutoExpoTimeGain(r.aeMaxTime, uint16_t(r.aeMaxGain)));
  SaveBlackBalance(s.blackBalance, r.PixelFormat());
  // Correction in the camera needs both the global switch and the record's own flag.
  if (backend && (feat & kFeatureHardwareDpc))
    note(backend->SetDpcEnable((g_cfg.EnableDefect.load() & 1) && (s.flags & kPlFlagDefect) ? 1 : 0));
  if (backend && backend->GetOverClockMax() > 0) note(SetOverclock(r.overclock));
  SetHz(r.hz);
  // Sends the exposure time and gain placed in the live state above, so it must come after that
  // edit.
  note(CallExpoBoth());
  note(SetSpeed(r.speed, false));
  if (HasFlag(FLAG_BINSKIP)) note(SetBinSkipMode(r.binSkip));
  if (HasFlag(FLAG_FAN)) note(SetFanSpeed(r.fanSpeed));
  if (HasFlag(FLAG_TEC) && HasFlag(FLAG_TEC_ONOFF)) note(SetTecEnable(r.tecOn));
  if (HasFlag(FLAG_TEC)) note(SetTECTarget(r.tecTarget));
  if (HasFlag(FLAG_HEAT)) note(SetHeat(r.heat));
  if (HasFlag(FLAG_LIGHTSOURCE)) note(SetLightSource(r.lightSource));
  if (feat & kFeatureDenoise) note(SetDenoise(r.denoise));
  note(SetAePercent(s.aePercent));
  if (feat & kFeatureAntiShutter) note(SetAntiShutter(s.antiShutter));
  note(SetUSM(uint32_t(r.usmStrength) | uint32_t(r.usmRadius) << 16 | uint32_t(r.usmThreshold) << 24, false));
  if (feat & kFeatureHdrKb) {
    note(PlbSetHdrKb(r.hdrK, r.hdrB));
    note(PlbSetHdrThreshold(r.hdrThreshold));
  }
  triggerExpoTime = r.triggerExpoTime;
  videoExpoTime = r.videoExpoTime;
  if (HasFlag(FLAG_BLACKLEVEL)) note(SetBlackLevel(r.blackLevel));
  // Gathers two separate flags into one mode number, bit 9 as bit 1 and bit 6 as bit 0: 0x200
  // gives 2 and 0x40 gives 1.
  if (HasFlag(FLAG_CG)) note(SetCG(uint8_t(((s.flags >> 9) & 1) << 1 | ((s.flags >> 6) & 1))));
  if (HasFlag(FLAG_LOW_NOISE)) note(SetLowNoise((s.flags & 0x4000) != 0, (s.flags & 0x4000) ? 1 : 0));
  if (feat & kFeatureLowPower) {
    // The time is stored before the mode is switched, so it is already in place when SetLowPower
    // runs.
    if (model->lowpowertime) lowPowerTime = r.lowPowerTime;
    note(SetLowPower(r.lowPower != 0));
  }
  if (feat & kFeatureReadoutMode) note(SetReadoutMode(r.readoutMode));
  if (feat & (1ull << 24)) note(SetTriggerCancelMode(r.triggerCancelMode));
  if (feat & kFeatureBitRange) note(SetBitRange(r.bitRange));
  if (backend) backend->binning_ = r.binning;
  if (HasFlag(FLAG_PRECISE_FRAMERATE)) {
    uint8_t bw = r.bandwidth >= 1 && r.bandwidth <= 100 ? r.bandwidth : 100;
    // Models with either of these two flag bits set skip the bandwidth step but still get the
    // precise frame rate below.
    if (!((model->flag >> 51) & 0x3)) {
      note(PlbSetBandwidth(bw, false));
      if (config) config->WriteByte("Bandwidth", bw);
    }
    // The value is fitted to the camera after the bandwidth has been set, and the member, not the
    // record's field, is what gets saved.
    SetPrecise(FixPrecise(r.precise));
    if (config) config->SetPrecise(precise, resolution, r.PixelFormat());
  }
  if (HasFlag(FLAG_LEVELRANGE_HARDWARE)) {
    uint16_t lo[4], hi[4];
    for (int i = 0; i < 4; ++i) {
      lo[i] = s.levelLow[i];
      hi[i] = s.levelHigh[i];
    }
    note(SetLevelRangeV2(int16_t(r.levelRangeMode), nullptr, lo, hi));
  }
  if (feat & kFeatureGlobalReset) note(SetGlobalReset(r.switches & 1));
  if (feat & kFeatureBlackLevelAuto) note(SetBlacklevelAuto((r.switches >> 1) & 1));
  if (feat & kFeatureCds) note(SetCDS(r.cds));
  // The stored byte is inverted, hence the swap; the device is written only when the state really
  // changes.
  if (backend && (feat & kFeatureTailLight) && taillight != (r.tailLightOff ? 0 : 1)) {
    taillight = r.tailLightOff ? 0 : 1;
    note(backend->SetTailLight(taillight));
  }
  if (backend && backend->GetLanes().count) note(SetLane(r.lane));
  if (model->maxvoltagebias) note(SetVoltageBias(r.voltageBias));
  // The format member changes last, so the setters above run while it still holds the earlier
  // value. The pipeline itself is not rebuilt here.
  pixelFormat = r.PixelFormat();
  if (FAILED(first) && LogErrorOn()) LogPrint("%s: setter failed, 0x%08x", "LoadPreset", unsigned(first));
  // Reports the first failure, but nothing is rolled back.
  return FAILED(first) ? int(first) : 0;
}
