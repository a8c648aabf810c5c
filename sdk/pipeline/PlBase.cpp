// PlBase construction, first open, pipeline start and rebuild, and the stored settings.
#include "sdk/pipeline/PlBase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/api/FeatureBits.h"
#include "sdk/base/Cam.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/include/PixelFormat.h"

namespace {
// Settings key of the pixel format. Cameras whose formats depend on the resolution get one key per
// resolution index, such as "PixelFormat2"; the others share "PixelFormat". Reading and writing
// both go through here so that the keys agree.
std::string PixelFormatKey(Cam* cam) {
  return cam && HasResolutionFormats(*cam) ? "PixelFormat" + std::to_string(unsigned(cam->ResolutionIndex()))
                                           : std::string("PixelFormat");
}
}  // namespace

// ---- Construction ----

PlBase::PlBase(const DeviceModel* m, CameraConfig* cfg) : Preset(m, cfg), model(m), config(cfg) {
  if (LogDebugOn()) LogPrint("%s", "PlBase");
  // The model default is in 8-bit units and is scaled to the widest raw depth: with 12-bit raw as
  // the widest, a default of 10 becomes 160.
  blackLevel = uint16_t(m->defblacklevel << WidestRawShift());
  fanSpeed = m->deffanspeed;
  frameRate = uint16_t(m->defspeed);
  voltageBias = voltageBiasDefault = m->voltagebiasdef;
  denoise = m->defdenoise;
  cds = m->defCDS;
  lane = m->deflane;
  usmStrength = m->defusm;
  demosaicKind = m->bayer;
  resolution = m->defres;
  highFullwell = m->defhighfullwell;
  lowPower = m->deflowpower;
  readoutMode = m->defReadoutMode;
  triggerCancelMode = m->deftriggercancelmode;
  preciseOn = (m->flag & FLAG_PRECISE_FRAMERATE) != 0;
  zeroPadding = g_cfg.ZeroPadding.load();
  streamPriority = uint32_t(g_cfg.ThreadPriority.load());
  realTime = uint32_t(g_cfg.RealTime.load());
  for (int i = 0; i < 3; ++i) initWbGain[i] = int32_t(m->wbgain[i]);
  if (g_cfg.ThisMatrix.load()) std::memcpy(colorMatrix, m->colormatrix, sizeof colorMatrix);
  tecOn = (m->flag & FLAG_TEC) ? m->deftec : 0;
  skip = (m->flag & FLAG_BINSKIP) ? m->defskip : 0;
  int32_t def = g_cfg.DefTecTarget.load();
  // A configured target below -2730 counts as not set, and the model's own default is used.
  tecTarget = def >= -2730 ? def : m->deftectarget;
  heat = m->defheat;
  lightSource = uint16_t(m->maxlightsource / 2);
  hdrK = m->defHdrK;
  hdrB = m->defHdrB;
  hdrThreshold = m->defHdrThreshold;
  lowPowerTime = m->lowpowertime;
  tecVoltageMax = m->deftecvoltagemax;
  aeMaxGain = std::min<uint16_t>(aeMaxGain, m->maxgain);
  aeMinGain = std::min<uint16_t>(aeMinGain, m->mingain);

  // The model flags give the first set of formats; PlbFirstOpen1 adds those the device itself
  // reports.
  for (const auto& pf : kPixelFormatFlags)
    if (m->flag & pf.flag) {
      formatSupported[pf.code] = 1;
      ++formatCount;
    }
  // If the default format is not supported, the supported format with the lowest code is taken, or
  // code 0 when there is none.
  if (m->defpixelformat < 20 && formatSupported[m->defpixelformat]) {
    pixelFormat = m->defpixelformat;
  } else {
    pixelFormat = 0;
    for (uint8_t f = 0; f < 20; ++f)
      if (formatSupported[f]) {
        pixelFormat = f;
        break;
      }
  }
  // Fills expoMin, expoMax and expoDefault, from which the times below are derived, so it has to
  // run first. With an expoMax of 2000000, aeMaxTime becomes 350000 and triggerExpoTime 2000000.
  ExposureLimitsFor(resolution);
  aeMaxTime = std::min<uint32_t>(350000, expoMax);
  aeMinTime = expoMin;
  videoExpoTime = expoDefault;
  triggerExpoTime = std::min<uint32_t>(5000000, expoMax);
}

PlBase::~PlBase() {
  if (LogDebugOn()) LogPrint("%s", "~PlBase");
  DeletePipelines();
  DefectClear();
  std::free(stillBuffer_);
}

// Takes the limits from the per-resolution table when the model has one and res is inside it, else
// the model-wide limits. It must be called again whenever the resolution changes, before a stored
// exposure time is checked against the limits.
void PlBase::ExposureLimitsFor(unsigned res) {
  if (model->expotable && res < model->preview) {
    expoMin = model->expotable[res].min;
    expoMax = model->expotable[res].max;
    expoDefault = model->expotable[res].def;
  } else {
    expoMin = model->minexpotime;
    expoMax = model->maxexpotime;
    expoDefault = model->defexpotime;
  }
}

// Left shift from 8-bit units to the widest raw depth of the model. The flags are tested from the
// widest down, so a model with both 12-bit and 10-bit raw yields 4, not 2.
unsigned PlBase::WidestRawShift() const {
  uint64_t f = model->flag;
  if (f & FLAG_RAW16) return 8;
  if (f & FLAG_RAW14) return 6;
  if (f & (FLAG_RAW12 | FLAG_RAW12PACK)) return 4;
  if (f & FLAG_RAW11) return 3;
  if (f & (FLAG_RAW10 | FLAG_RAW10PACK)) return 2;
  return 0;
}

bool PlBase::HasFlag(uint64_t f) const { return (model->flag & f) != 0; }
bool PlBase::IsNetworkKind() const { return HasFlag(FLAGS_NETWORK); }
bool PlBase::IsStreamKind() const { return HasFlag(FLAGS_STREAM_ENGINE); }
// Without a backend the mask is 0, so the feature tests built on it fail and their steps are
// skipped.
uint64_t PlBase::Features() { return backend ? backend->GetFeatures() : 0; }
bool PlBase::DeviceOpen() { return backend && backend->IsOpen(); }

// An ispenable of 1 or -1 forces the answer. With other values forwarding is on unless raw is set
// without raw2.
bool PlBase::IspForwardOn() const {
  if (!config) return false;
  if (config->ispenable == 1) return true;
  if (config->ispenable == -1) return false;
  return !(config->raw && !config->raw2);
}

// Returns the 8-bit pipeline if it exists, else the 16-bit one, which may be null. Callers have to
// check the result or HasPipeline first.
PipelineCore* PlBase::Core() const {
  if (pipeline8) return pipeline8;
  return pipeline16;
}

// PlbInit makes the same test with the new format to decide whether the pipeline type must change,
// so the two conditions have to stay in step.
bool PlBase::Is16BitPipeline() const {
  if (model->maxbitdepth <= 8) return false;
  return PixelFormatBits(pixelFormat) > 8;
}

// Relies on the HDR codes being contiguous, from kFmtHdr8HL (14) to kFmtHdr14HL (18).
bool PlBase::HasHdrFormat() const {
  for (uint8_t f = 14; f <= 18; ++f)
    if (formatSupported[f]) return true;
  return false;
}

void PlBase::EventProc(uint32_t code) {
  if (LogDebugOn()) LogPrint("%s: 0x%x", "EventProc", code);
  if (eventSink) eventSink(code, 0, 0);
}

void PlBase::FeedData(const void*, size_t) {}

// Clears exactly 28 bytes, so the buffer must be at least that large. A null pointer is accepted
// and also gives S_OK.
HRESULT PlBase::GetInfoBlock(void* out28) {
  if (out28) std::memset(out28, 0, 28);
  return S_OK;
}

int PlBase::GrabRaw(BackBuffer&, uint32_t, uint32_t, win::Event*) { return -1; }

const char* PlBase::GetSerialNumber() const { return serialLength ? serialNumber : nullptr; }

// Copies the terminating zero as well, so dst needs room for serialLength + 1 bytes. A missing
// serial number is reported before a null pointer is.
HRESULT PlBase::CopySerialNumber(char* dst) const {
  if (!serialLength) return E_NOTIMPL;
  if (!dst) return E_POINTER;
  std::memcpy(dst, serialNumber, serialLength + 1);
  return S_OK;
}

// ---- First open ----

void PlBase::PlbFirstOpen1() {
  if (LogDebugOn()) LogPrint("%s", "PlbFirstOpen1");
  if (backend) {
    ByteList list = backend->GetPixelFormats();
    // At most eight entries of the device's list are looked at, whatever count says.
    for (unsigned i = 0; i < list.count && i < 8; ++i) {
      uint8_t f = list.values[i];
      // Code 22 lies outside the format tables: it only sets its own flag and is then skipped by
      // the range check that protects formatSupported.
      if (f == 22) formatEntry22 = true;
      if (f >= 20) continue;
      if (!formatSupported[f]) {
        formatSupported[f] = 1;
        ++formatCount;
      }
      // If the device lists the model's default format, that format becomes current, even where
      // the constructor had to fall back to another one.
      if (f == model->defpixelformat) pixelFormat = f;
    }
  }
  if (!IsStreamKind() && voltageBiasDefault != model->voltagebiasdef && LogDebugOn())
    LogPrint("%s: voltage bias default, %hu", "PlbFirstOpen1", voltageBiasDefault);
  if (HasFlag(FLAG_ISP) && backend) {
    IspInfo info = backend->GetIspInfo();
    bool nonZero = false;
    for (unsigned i = 0; i < info.count && i < 32; ++i) nonZero = nonZero || info.values[i] != 0;
    // Takes at least two values, one of them non-zero among the first 32; an all-zero list leaves
    // the offsets off.
    sensorOffsetsOn = info.count >= 2 && nonZero;
  }
}

// Lays the stored settings over the constructor's defaults and then creates the pipelines. Without
// a store, c is null and the defaults stay. Resolution and binning are read first, because the
// exposure limits that bound the stored times depend on the resolution.
void PlBase::PlbFirstOpen2() {
  CameraConfig* c = config && config->HasStore() ? config : nullptr;
  if (c) {
    if (model->preview > 1) resolution = c->ReadByte("PreviewSize", resolution, 0, uint8_t(model->preview - 1));
    if (backend) {
      TextList bins = backend->GetBinningValues();
      if (bins.count > 1) {
        uint8_t idx = c->ReadByte("BinValue", backend->binValueIndex_, 0, uint8_t(bins.count - 1));
        TextList methods = backend->GetBinningMethods();
        if (methods.count > 1)
          backend->binMethodIndex_ = c->ReadByte("BinMethod", backend->binMethodIndex_, 0, uint8_t(methods.count - 1));
        unsigned char bx = 1, by = 1;
        // The binning is taken over only if its text parses: "2x2" sets both factors to 2.
        // Otherwise the index and the factors keep their old values together.
        if (bins.items[idx] && std::sscanf(bins.items[idx], "%hhux%hhu", &bx, &by) == 2) {
          backend->binValueIndex_ = idx;
          backend->binX_ = bx;
          backend->binY_ = by;
        }
      }
    }
  }
  if (LogDebugOn())
    LogPrint("%s: res = %hhu, bin = %hhux%hhu", "PlbFirstOpen2", resolution, backend ? backend->binX_ : 1,
             backend ? backend->binY_ : 1);
  ExposureLimitsFor(resolution);
  // The defect data is set up either here or late in InitPipeLineStep2; DefectAtStart decides
  // which, so it happens in one of the two places.
  if (!DefectAtStart()) PlbInitDefect();
  if (c) {
    if (HasFlag(FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL)) {
      if (config->god) {
        videoExpoTime = c->GetUIntRange("VideoModeTime", videoExpoTime, expoMin, std::min<uint32_t>(expoMax, 5000000));
        triggerExpoTime = c->GetUIntRange("TriggerModeTime", triggerExpoTime, expoMin, expoMax);
      } else {
        // 0xFFFFFFFF is passed as the default to mark a missing entry. A time is taken only if it
        // lies within the limits of the current resolution, else the earlier value stays.
        uint32_t v = c->ReadUIntInRange("VideoModeTime", 0xFFFFFFFFu, expoMin, expoMax);
        if (v != 0xFFFFFFFFu && v >= expoMin && v <= expoMax) videoExpoTime = v;
        v = c->ReadUIntInRange("TriggerModeTime", 0xFFFFFFFFu, expoMin, expoMax);
        if (v != 0xFFFFFFFFu && v >= expoMin && v <= expoMax) triggerExpoTime = v;
      }
    }
    frameRate = c->ReadUShort("FrameRate", frameRate, 0, uint16_t(model->maxspeed));
    if (HasFlag(FLAG_BINSKIP)) skip = uint32_t(c->GetIntRange("Skip", int32_t(skip), 0, 1));
    if (backend) {
      uint8_t b = c->ReadByte("Binning", backend->binning_, 1, 255);
      // The top bit is a flag kept beside a factor of 1 to 8 in the low seven bits. 0x83 stays as
      // it is, 0x89 has the invalid factor 9 and becomes 129 (flag with factor 1), and a plain 12
      // becomes 1.
      if (b & 0x80) {
        uint8_t low = b & 0x7F;
        b = (low >= 1 && low <= 8) ? uint8_t(0x80 | low) : 129;
      } else if (b < 1 || b > 8) {
        b = 1;
      }
      backend->binning_ = b;
    }
    if (HasFlag(FLAG_FAN)) fanSpeed = c->ReadUShort("Fan", fanSpeed, 0, uint16_t(model->maxfanspeed));
    if (HasFlag(FLAG_TEC)) {
      tecOn = uint32_t(c->GetIntRange("TEC", int32_t(tecOn), 0, 1));
      tecTarget = c->GetIntRange("TECTarget", tecTarget, TecTargetMin(), TecTargetMax());
    }
    if (HasFlag(FLAG_HEAT)) heat = c->ReadUShort("Heat", heat, 0, model->maxheat);
    if (HasFlag(FLAG_LIGHTSOURCE)) lightSource = c->ReadUShort("LightSource", lightSource, 0, model->maxlightsource);
    if (HasFlag(FLAG_BLACKLEVEL)) blackLevel = c->ReadUShort("BlackLevel", blackLevel, 0, BlackLevelLimit());
    if (HasFlag(FLAG_HIGH_FULLWELL)) highFullwell = uint8_t(c->GetIntRange("HighFullwell", highFullwell, 0, 1));
    uint64_t feat = Features();
    if (feat & kFeatureLowPower) {
      lowPower = uint8_t(c->GetIntRange("LowPower", lowPower, 0, 1));
      if (model->lowpowertime) lowPowerTime = c->ReadUInt("LowPowerTime", lowPowerTime);
    }
    if (feat & kFeatureReadoutMode) {
      readoutMode = c->ReadByte("ReadoutMode", readoutMode, 0, 1);
      if (backend) backend->SetReadoutMode(readoutMode);
    }
    if (feat & kFeatureDenoise) denoise = c->ReadByte("Denoise", denoise, 0, 100);
    usmStrength = c->ReadUShort("UsmStrength", usmStrength, 0, 500);
    usmRadius = c->ReadByte("UsmRadius", usmRadius, 1, 10);
    usmThreshold = c->ReadByte("UsmThreshold", usmThreshold, 0, 255);
    if (feat & kFeatureHdrKb) {
      hdrK = c->ReadUShort("HdrK", hdrK, 1, 25500);
      hdrB = c->ReadUShort("HdrB", hdrB, 0, 65535);
      hdrThreshold = c->ReadUShort("hdrThreshold", hdrThreshold, 0, 4094);
    }
    if (feat & kFeatureGlobalReset) globalReset = c->ReadByte("GlobalResetMode", globalReset, 0, 1);
    if (backend && backend->GetOverClockMax()) overclock = c->ReadByte("Overclock", overclock, 0, backend->GetOverClockMax());
    if (feat & kFeatureBitRange) bitRange = c->ReadByte("BitRange", bitRange, 0, 16);
    if (feat & kFeatureCds) cds = c->ReadByte("CDS", cds, 0, 100);
    if (backend && backend->GetLanes().count) lane = c->ReadByte("Lane", lane, 0, uint8_t(backend->GetLanes().count));
    if (model->maxvoltagebias)
      voltageBias = c->ReadUShort("VoltageBias", voltageBiasDefault, model->minvoltagebias, model->maxvoltagebias);
    if (feat & kFeatureTailLight) {
      taillight = c->ReadByte("Taillight", taillight, 0, 1);
      if (backend) backend->SetTailLight(taillight);
    }
    if (formatCount > 1) {
      uint8_t f = c->ReadByte(PixelFormatKey(backend), pixelFormat, 0, 19);
      bool listed = true;
      if (backend && HasResolutionFormats(*backend)) listed = (FindResolutionFormat(*backend, f, resolution) & 0xFF) == 1;
      // A stored code is used only if the camera supports it and, where formats depend on the
      // resolution, it is listed for the current one. Otherwise the format chosen earlier stays.
      if (f < 20 && formatSupported[f] && listed) pixelFormat = f;
    }
  }
  // These limits sit outside the store branch, so they also bound the model's default strength
  // when nothing was read.
  usmStrength = std::min<uint16_t>(usmStrength, 500);
  usmRadius = std::clamp<uint8_t>(usmRadius, 1, 10);
  // The pipelines are built only now that resolution, binning and pixel format are settled. Null
  // means there are no settings to carry over from an earlier pipeline, unlike the call in
  // PlbInit.
  PlbNew(nullptr);
  if (c && HasFlag(FLAG_PRECISE_FRAMERATE)) {
    LoadPrecise();
    if (!HasFlag(FLAGS_FRAME_GRABBER)) bandwidth = c->ReadByte("Bandwidth", bandwidth, 1, 100);
  }
  if (HasPipeline()) {
    int16_t bb[3];
    // The values are stored per pixel format and written into existing pipelines, so this has to
    // follow both the format choice and PlbNew.
    LoadBlackBalance(pixelFormat, bb);
    EditBoth([&](PipelineCore& pl) { std::memcpy(pl.blackBalance, bb, sizeof bb); });
    if (LogDebugOn()) LogPrint("%s: %hd, %hd, %hd", "PL_SetBlackBalance", bb[0], bb[1], bb[2]);
  }
}

// ---- Stream start ----

void PlBase::InitPipeLineStep1(uint8_t res) {
  if (LogDebugOn())
    LogPrint("%s: res = %hhu, %d x %d, bin = %hhux%hhu", "InitPipeLineStep1", res,
             res < kMaxResolutions ? int(model->res[res].width) : 0, res < kMaxResolutions ? int(model->res[res].height) : 0,
             backend ? backend->binX_ : 1, backend ? backend->binY_ : 1);
  // First half of the stream start: fixes the resolution and its limits, lets PlbInit rebuild the
  // pipelines if the frame changed, and then sends the device what depends on pipeline state.
  // InitPipeLineStep2 does the rest.
  opened = true;
  resolution = res;
  ExposureLimitsFor(res);
  // A precise value of 0 means none has been chosen yet; a value that is already set is not
  // overwritten from the store.
  if (config && config->HasStore() && HasFlag(FLAG_PRECISE_FRAMERATE) && precise == 0)
    LoadPrecise();
  PlbInit(pixelFormat, false);
  if (config && config->god && HasFlag(FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL) && backend &&
      !backend->triggerMode_ && HasPipeline()) {
    uint32_t t =
        config->GetUIntRange("VideoModeTime", expoDefault, expoMin, std::min<uint32_t>(expoMax, 5000000));
    ForPipeline(S_OK, [&](auto& pl) { return PL_SetExpoTime(pl, t); });
  }
  if (HasFlag(FLAG_ISP)) IspInit();
  if (backend && (Features() & kFeatureAntiShutter) && HasPipeline()) {
    if (LogDebugOn()) LogPrint("%s: %hhu", "PlbSetAntiShutter", Core()->antiShutter);
    backend->SetAntiShutter(Core()->antiShutter);
  }
  if (backend && (Features() & kFeatureHardwareDpc) && HasPipeline()) {
    bool hw = (g_cfg.EnableDefect.load() & 1) != 0;
    // Hardware correction needs both bit 0 of EnableDefect and the pipeline's defect flag. If
    // either is missing, 0 is sent so that the device is switched off explicitly.
    backend->SetDpcEnable(hw && (Core()->flags & kPlFlagDefect) ? 1 : 0);
  }
}

// Second half of the stream start: starts the pipeline and sends the remaining settings to the
// device. PlbSwitchPipeline calls it again after a rebuild, so each step here must tolerate being
// repeated.
void PlBase::InitPipeLineStep2() {
  if (LogDebugOn()) LogPrint("%s", "InitPipeLineStep2");
  if (HasFlag(FLAG_ISP)) ispForwardReady = true;
  uint64_t feat = Features();
  if (backend && (feat & kFeatureReadoutMode)) backend->SetReadoutMode(readoutMode);
  if (HasFlag(FLAG_PRECISE_FRAMERATE) && !HasFlag(FLAGS_FRAME_GRABBER)) {
    if (preciseOn) {
      PlbSetBandwidth(bandwidth, false);
      SetPrecise(FixPrecise(precise));
    } else {
      // Derives a percentage from the speed level. Level 1 with a maxspeed of 3 gives 2 * 100 / 4
      // = 50, and the top level gives 100. Adding one also keeps the divisor from being zero.
      PlbSetBandwidth((frameRate + 1u) * 100u / (model->maxspeed + 1u), false);
      SetPrecise(DefaultPrecise());
    }
  } else if (IsNetworkKind() && backend) {
    std::lock_guard lock(ModelMutex());
    backend->SetSpeed(frameRate);
  }
  if (backend && (feat & kFeatureDenoise) && denoise) backend->SetDenoise(denoise);
  // Strength fills bits 0 to 15, radius bits 16 to 23 and threshold bits 24 to 31. Strength 100,
  // radius 2 and threshold 5 pack to 0x05020064.
  SetUSM(uint32_t(usmStrength) | uint32_t(usmRadius) << 16 | uint32_t(usmThreshold) << 24, true);
  StartPipeline();
  // Sets auto exposure to the state the pipeline already holds, so that the state is applied again
  // now that the pipeline has been started.
  if (HasPipeline()) SetAutoExpoEnable(ReadLive([](const PipelineCore& pl) { return pl.aeEnable; }));
  if (backend && (feat & kFeatureHwPercent) && HasPipeline()) {
    const uint8_t p = ReadLive([](const PipelineCore& pl) { return pl.aePercent; });
    if (LogDebugOn()) LogPrint("%s: %hhu", "PlbSetHwPercent", p);
    if (p <= 100 && opened) backend->SetAePercent(p);
  }
  if (backend && testPattern) backend->SetTestPattern(int(testPattern));
  if (backend && (feat & kFeatureHdrKb)) {
    backend->SetHdrBK(hdrK, hdrB);
    backend->SetHdrThreshold(hdrThreshold);
  }
  if (backend && (feat & kFeatureGlobalReset)) backend->SetGlobalReset(globalReset);
  IspWriteRects();
  CallExpoBoth();
  if (DefectAtStart()) PlbInitDefect();
  ApplyBlackLevel();
  if (DeviceOpen()) {
    // The target goes out before TEC is enabled further down, so that it does not start on an
    // older target.
    if (HasFlag(FLAG_TEC)) backend->SetTecTarget(tecTarget);
    if (HasFlag(FLAG_FAN)) backend->SetFan(fanSpeed);
    if (HasFlag(FLAG_TEC)) backend->SetTecEnable(int(tecOn));
    if (HasFlag(FLAG_HEAT)) backend->SetHeat(heat);
    if (HasFlag(FLAG_LIGHTSOURCE)) backend->SetLightSource(lightSource);
  }
  if (HasFlag(FLAG_CG)) PlbCG(HasPipeline() ? GetRawFlags() : model->defcg);
  IspWriteRects();
  if (config && config->HasStore()) {
    if (HasFlag(FLAG_LEVELRANGE_HARDWARE)) {
      int32_t mode = config->GetInt("LevelRange", 0);
      if (mode != 2 && mode != -2) mode = 0;
      uint32_t lo = config->GetUInt("LevelRangeLow", 0), hi = config->GetUInt("LevelRangeHigh", 0xFFFFFFFFu);
      // The defaults 0 and 0xFFFFFFFF mean the full range on all four channels, so nothing is sent
      // for them.
      if (lo != 0 || hi != 0xFFFFFFFFu) {
        uint16_t low[4], high[4];
        for (int i = 0; i < 4; ++i) {
          // Byte i of the packed value belongs to channel i. A stored high value of 0xFFFFF0C8
          // gives 200, 240, 255 and 255.
          low[i] = uint16_t((lo >> (8 * i)) & 0xFF);
          high[i] = uint16_t((hi >> (8 * i)) & 0xFF);
        }
        if (LogDebugOn())
          LogPrint("%s: levelrange = %hu, low = (%hu, %hu, %hu, %hu), high = (%hu, %hu, %hu, %hu)", "InitPipeLineStep2",
                   uint16_t(mode), low[0], low[1], low[2], low[3], high[0], high[1], high[2], high[3]);
        SetLevelRangeV2(int16_t(mode), nullptr, low, high);
      }
    }
    uint32_t t = config->ReadUIntInRange("AeMaxTime", 0xFFFFFFFFu, 10000, 5000000);
    // The missing-entry marker 0xFFFFFFFF lies outside the accepted range, so aeMaxTime keeps its
    // value then. The gain below works the same way.
    if (t >= 10000 && t <= 5000000) aeMaxTime = t;
    if (model->mingain < model->maxgain) {
      uint32_t g = config->ReadUIntInRange("AeMaxGain", 0xFFFFFFFFu, 100, 5000);
      if (g >= 100 && g <= 5000) aeMaxGain = uint16_t(g);
    }
    SetMaxAutoExpoTimeGain(aeMaxTime, aeMaxGain);
  }
  if (backend && (feat & kFeatureTailLight)) backend->SetTailLight(taillight);
}

// Rebuilds the pipelines if format, output layout, orientation, resolution or size differ from the
// current ones, and returns true only then. It returns false when nothing changed and also when
// there is no pipeline to rebuild.
bool PlBase::PlbInit(uint8_t newFormat, bool loadPreset) {
  if (LogDebugOn())
    LogPrint("%s: newformat = %hhu(%s), prestload = %s", "PlbInit", newFormat, PixelFormatName(newFormat), TF(loadPreset));
  PipelineCore* pl = Core();
  if (!pl) return false;
  uint32_t w = model->res[resolution % kMaxResolutions].width, h = model->res[resolution % kMaxResolutions].height;
  if (backend) {
    // The binned size is rounded down to an even number: 1000 pixels with a factor of 3 give 333,
    // then 332.
    if (backend->binX_ > 1) w = (w / backend->binX_) & ~1u;
    if (backend->binY_ > 1) h = (h / backend->binY_) & ~1u;
  }
  bool want16 = model->maxbitdepth > 8 && PixelFormatBits(newFormat) > 8;
  bool same = pl->pixelFormat == newFormat && pl->outputMode == outputMode && pl->bgr == bgr &&
              pl->upsideDown == upsideDown && pl->resolutionIndex == resolution && uint32_t(pl->width) == w &&
              uint32_t(pl->height) == h && (pipeline16 != nullptr) == want16;
  if (same) return false;

  PlSettings saved;
  CopySettings(saved);
  int16_t bb[3];
  if (loadPreset) {
    LoadBlackBalance(newFormat, bb);
  } else {
    std::memcpy(bb, pl->blackBalance, sizeof bb);
    // pixelFormat still names the old format here, so the current values are stored under the old
    // format's keys.
    SaveBlackBalance(bb, pixelFormat);
    for (int i = 0; i < 3; ++i) {
      if (pipeline8)
        bb[i] = int16_t(bb[i] << (PixelFormatBits(newFormat) > 8 ? PixelFormatBits(newFormat) - 8 : 0));
      else
        bb[i] = int16_t(bb[i] >> (PixelFormatBits(pixelFormat) > 8 ? PixelFormatBits(pixelFormat) - 8 : 0));
    }
  }
  // The settings must be saved while the old pipelines still exist. pixelFormat changes only after
  // that, and PlbNew then receives the copy taken above.
  SavePipelineSettings();
  DeletePipelines();
  pixelFormat = newFormat;
  PlbNew(&saved);
  if (HasPipeline()) {
    EditBoth([&](PipelineCore& p) { std::memcpy(p.blackBalance, bb, sizeof bb); });
    if (LogDebugOn()) LogPrint("%s: %hd, %hd, %hd", "PL_SetBlackBalance", bb[0], bb[1], bb[2]);
  }
  return true;
}

void PlBase::PlbSwitchPipeline(uint8_t newFormat, bool loadPreset, bool started) {
  if (LogDebugOn())
    LogPrint("%s: newformat = %hhu(%s), prestload = %s, bStarted = %s", "PlbSwitchPipeline", newFormat,
             PixelFormatName(newFormat), TF(loadPreset), TF(started));
  // The choice is stored at once, whether or not the stream has started, so the next open finds
  // it.
  if (config) config->WriteByte(PixelFormatKey(backend), newFormat);
  if (!started) {
    pixelFormat = newFormat;
    // The precise value is stored per resolution and pixel format, so it is read again after the
    // format changes.
    LoadPrecise();
    return;
  }
  // The device settings are sent again only after a real rebuild; if PlbInit finds nothing to
  // change, the running stream is left alone.
  if (PlbInit(newFormat, loadPreset)) {
    LoadPrecise();
    InitPipeLineStep2();
  }
}

// Writes settings back under the keys that PlbFirstOpen2 reads. A key or a flag condition changed
// here must be changed there too, or the value is lost at the next open.
void PlBase::FlushCfg() {
  if (LogDebugOn()) LogPrint("%s", "FlushCfg");
  if (!config) return;
  CameraConfig& c = *config;
  if (backend) c.WriteByte("Binning", backend->binning_);
  if (HasFlag(FLAG_BINSKIP)) c.WriteInt("Skip", int32_t(skip));
  c.WriteUShort("FrameRate", frameRate);
  if (HasFlag(FLAG_PRECISE_FRAMERATE)) {
    c.SetPrecise(precise, resolution, pixelFormat);
    if (!HasFlag(FLAGS_FRAME_GRABBER)) c.WriteByte("Bandwidth", bandwidth);
  }
  if (HasFlag(FLAG_FAN)) c.WriteUShort("Fan", fanSpeed);
  if (HasFlag(FLAG_TEC)) {
    c.WriteInt("TEC", int32_t(tecOn));
    c.WriteInt("TECTarget", tecTarget);
  }
  if (HasFlag(FLAG_HEAT)) c.WriteUShort("Heat", heat);
  if (HasFlag(FLAG_LIGHTSOURCE)) c.WriteUShort("LightSource", lightSource);
  if (HasFlag(FLAG_BLACKLEVEL)) c.WriteUShort("BlackLevel", blackLevel);
  if (HasFlag(FLAG_HIGH_FULLWELL)) c.WriteInt("HighFullwell", highFullwell ? 1 : 0);
  uint64_t feat = Features();
  if (feat & kFeatureLowPower) {
    c.WriteInt("LowPower", lowPower ? 1 : 0);
    if (model->lowpowertime) c.WriteUInt("LowPowerTime", lowPowerTime);
  }
  if (feat & kFeatureReadoutMode) c.WriteByte("ReadoutMode", readoutMode);
  // These values live in the pipeline itself, so they can only be saved before it is deleted.
  if (HasPipeline()) {
    SavePipelineSettings();
    int16_t bb[3];
    std::memcpy(bb, Core()->blackBalance, sizeof bb);
    SaveBlackBalance(bb, pixelFormat);
  }
}

void PlBase::LoadPrecise() {
  if (!config) return;
  // Starts from the current value, so precise stays as it is if GetPrecise leaves v untouched.
  uint32_t v = precise;
  config->GetPrecise(v, resolution, pixelFormat);
  precise = v;
}

HRESULT PlBase::ApplyPrecise() {
  if (!HasFlag(FLAG_PRECISE_FRAMERATE)) return E_NOTIMPL;
  if (preciseOn)
    SetPrecise(FixPrecise(precise));
  else
    SetPrecise(DefaultPrecise());
  return S_OK;
}

// ---- Black balance per pixel format ----

void PlBase::LoadBlackBalance(uint8_t format, int16_t out[3]) {
  unsigned bits = PixelFormatBits(format);
  // Largest sample value of the format: 255 up to 8 bits, 4095 for 12 bits. It bounds what is read
  // from the store.
  uint16_t max = bits <= 8 ? 255 : uint16_t((1u << bits) - 1);
  out[0] = out[1] = out[2] = 0;
  if (!config) return;
  std::string n = std::to_string(unsigned(format));
  // Mono cameras store one value under the green key, and it is copied to all three channels.
  // SaveBlackBalance mirrors this by writing only v[1].
  if (HasFlag(FLAG_MONO)) {
    out[0] = out[1] = out[2] = int16_t(config->ReadUShort("BBG" + n, 0, 0, max));
    return;
  }
  out[0] = int16_t(config->ReadUShort("BBR" + n, 0, 0, max));
  out[1] = int16_t(config->ReadUShort("BBG" + n, 0, 0, max));
  out[2] = int16_t(config->ReadUShort("BBB" + n, 0, 0, max));
}

void PlBase::SaveBlackBalance(const int16_t v[3], uint8_t format) {
  if (!config) return;
  // The format code is appended to the key, so format 2 uses "BBR2", "BBG2" and "BBB2", the same
  // names LoadBlackBalance builds.
  std::string n = std::to_string(unsigned(format));
  if (HasFlag(FLAG_MONO)) {
    config->WriteUShort("BBG" + n, uint16_t(v[1]));
    return;
  }
  config->WriteUShort("BBR" + n, uint16_t(v[0]));
  config->WriteUShort("BBG" + n, uint16_t(v[1]));
  config->WriteUShort("BBB" + n, uint16_t(v[2]));
}

// ---- EEPROM configuration block ----

EepromConfig PlBase::LoadEEPROMCfg() { return backend ? ::LoadEEPROMCfg(*backend) : EepromConfig{}; }

void PlBase::SaveEEPROMCfg(uint8_t version, const void* payload, size_t length, size_t maxlen) {
  // The leading :: selects the free function; without it the name would resolve to this member.
  // With no backend nothing is written, and the caller is not told.
  if (backend) ::SaveEEPROMCfg(*backend, version, payload, length, maxlen);
}
