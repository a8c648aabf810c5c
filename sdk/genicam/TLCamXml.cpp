/*
 * Turns a camera's feature description into a DeviceModel and answers later questions from the
 * same feature nodes. The constructor has TLXml parse the text against the feature table; if that
 * succeeds, init reads the identity strings and sensor size from the camera and has initmodel
 * derive flags, formats, ranges and defaults. A failure on the way is left in status_. The model
 * points into members of this object, so it is usable only while the object lives and those
 * members stay unchanged. The flash methods reach the camera through the access their caller
 * passes in.
 */
#include "sdk/genicam/TLCamXml.h"

#include <cstdio>
#include <cstring>

#include "platform/win/Utf.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/TextField.h"

namespace genicam {

namespace {

using K = FeatureKind;

// Pixel format codes this description reader produces.
constexpr uint8_t kRaw8 = 0, kRaw10 = 1, kRaw12 = 2, kRaw14 = 3, kRaw16 = 4, kRaw12Pack = 12, kRaw10Pack = 19;

// emplace ignores a name that is already present, so the kind given first would win.
void Add(FeatureTable& t, K kind, std::initializer_list<const char*> names) {
  for (const char* n : names) t.emplace(n, kind);
}

}  // namespace

const FeatureTable& CameraFeatureTable() {
  // Built on the first call and then shared; C++ makes the initialisation of a local static
  // thread-safe.
  static const FeatureTable t = [] {
    FeatureTable m;
    Add(m, K::String,
        {"DeviceModelName", "ClsName", "DeviceID", "DeviceUserID", "FPGAVersion", "HardwareVersion", "ProductionDate"});
    Add(m, K::Integer,
        {"Uptime",
         "SensorWidth",
         "SensorHeight",
         "WidthMax",
         "HeightMax",
         "BitRange",
         "Width",
         "Height",
         "OffsetX",
         "OffsetY",
         "ExposureTime",
         "Gain",
         "BlackLevel",
         "Heat",
         "Fan",
         "TECTarget",
         "TecVoltage",
         "FPNCEnable",
         "Sharpen",
         "DenoiseLevel",
         "PowerConsumption",
         "LightSource",
         "SensorTemperature",
         "ChamberTemperature",
         "ChamberHumidity",
         "HorizontalMultiROINumber",
         "HorizontalMultiROISelector",
         "HorizontalMultiROIOffset",
         "HorizontalMultiROIWidth",
         "VerticalMultiROINumber",
         "VerticalMultiROISelector",
         "VerticalMultiROIOffset",
         "VerticalMultiROIHeight",
         "AcquisitionFrameRate",
         "MaxFrameRate",
         "MinFrameRate",
         "DebouncerTime",
         "TriggerDelay",
         "SoftwareTriggerDelay",
         "BurstCounter",
         "CounterValue",
         "PWMFreq",
         "PWMDutyRatio",
         "StrobeDelayTime",
         "StrobeDuration",
         "UserValue",
         "UARTBaudrate",
         "ExpoStartLine",
         "ExpoEndLine",
         "OutputCounterValue",
         "UserPulseHigh",
         "UserPulseLow",
         "UserPulseNumber",
         "ExternalTriggerNumber",
         "DebouncerTriggerNumber",
         "EffectiveTriggerNumber",
         "AutoExposureStep",
         "ActualExposureTime",
         "SequencerNumber",
         "SequencerSelector",
         "SequencerExposureTime",
         "SequencerGain",
         "MultiROIInc",
         "SequencerInc",
         "IOInc",
         "CDS",
         "OverClock",
         "VoltageBias",
         "ConnectionConfigDefault",
         "FlashZoneInc",
         "FlashZoneAddress",
         "FlashZoneSize",
         "FlashStatus",
         "FlashEraseAddress",
         "FlashEraseSize",
         "EEPROMAddress",
         "EEPROMSize"});
    Add(m, K::Float, {"PhysicalPixelWidth", "PhysicalPixelHeight"});
    Add(m, K::Command,
        {"AcquisitionStart", "AcquisitionStop", "DeviceReset", "ROIEnable", "SoftwareTrigger", "ResetCounter",
         "UserSetLoad", "UserSetSave", "FlashErase"});
    Add(m, K::Enumeration,
        {"SensorType",       "PixelFormat",    "Binning",        "BinningMode",       "ConversionGain",
         "ResetSeqTimestamp", "IOLine",        "SupportedMode",  "GPIODir",           "IOFormat",
         "InputActivation",  "TriggerSource",  "CounterSource",  "PWMSource",         "OutputMode",
         "StrobeDelayMode",  "UARTLineMode",   "ExpoActiveMode", "ExpoEvtActiveMode", "InputState",
         "DeviceTapGeometry", "ClConfiguration", "ReadoutMode",  "Lane",              "ScanDirection",
         "ConnectionConfig", "UserSetSelector", "FlashZoneSelector"});
    Add(m, K::Boolean,
        {"TECEnable", "MechanicalShutter", "LowNoise", "LowPower", "DPCEnable", "DenoiseEnable", "RealTime",
         "TailLight", "AntiShutter", "GlobalReset", "TriggerMode", "SoftwareTriggerAlwaysEnable", "OutputInverter",
         "UARTEnable", "OutputPause", "SequencerMode", "BlacklevelAutoadjust"});
    return m;
  }();
  return t;
}

std::string FormatFpgaVersion(const std::string& v) {
  // Only a text of exactly 12 characters is reformatted, anything else comes back as it was.
  // "0102ABCDEFGH" first becomes "01.02.ABCDEFGH" and ends as "1.2.ABCDEFGH".
  if (v.size() != 12) return v;
  std::string out;
  out.append(v, 0, 2);
  out.push_back('.');
  out.append(v, 2, 2);
  out.push_back('.');
  out.append(v, 4, std::string::npos);
  // The later zero is erased first, because erasing at the front would shift the index of the
  // second group.
  if (out[3] == '0') out.erase(3, 1);
  if (out[0] == '0') out.erase(0, 1);
  return out;
}

TLCamXml::TLCamXml(const std::string& text, const PortAccess& read, NameLookup* lookup)
    : TLXml(text, CameraFeatureTable(), lookup) {
  if (status_ >= 0) init(read);
}

void TLCamXml::init(const PortAccess& read) {
  // ClsName is the one feature whose absence alone makes the description unsupported, before
  // anything is read from the camera.
  if (!Has("ClsName")) {
    status_ = E_NOTIMPL;
    if (LogErrorOn()) LogPrint("%s: no cls", "init");
    return;
  }
  const std::pair<const char*, std::string*> strings[] = {
      {"FPGAVersion", &fpgaVersion}, {"DeviceModelName", &modelName}, {"ClsName", &clsName},
      {"HardwareVersion", &hardwareVersion}, {"DeviceID", &deviceId}, {"DeviceUserID", &userId},
      {"ProductionDate", &productionDate}};
  for (const auto& [name, out] : strings) {
    // A failed read leaves the register's length of zero bytes: no text.
    if (FAILED(TLReadString(read, this, name, *out))) out->assign(out->size(), '\0');
  }
  fpgaVersion = FormatFpgaVersion(fpgaVersion);
  if (LogDebugOn())
    LogPrint("%s: model = %s(%s), fpga = %s, hardware = %s, deviceid = %s, userid = %s, pdate = %s", "init",
             modelName.c_str(), clsName.c_str(), fpgaVersion.c_str(), hardwareVersion.c_str(), deviceId.c_str(),
             userId.c_str(), productionDate.c_str());
  // Tested through c_str() because a failed read leaves zero bytes, for which empty() would be
  // false. The model name is the only one of these strings that must have text.
  if (modelName.c_str()[0] == '\0') {
    status_ = E_INVALIDARG;
    return;
  }
  uint32_t width = 0, height = 0;
  status_ = TLReadIntegral(read, this, "SensorWidth", &width);
  if (FAILED(status_)) return;
  status_ = TLReadIntegral(read, this, "SensorHeight", &height);
  if (FAILED(status_)) return;
  if (LogDebugOn()) LogPrint("%s: sensorwidth = %u, sensorheight = %u", "init", width, height);
  if (width == 0 || height == 0) {
    status_ = E_INVALIDARG;
    return;
  }
  // The sensor size has to be in res_ before initmodel, which hands res_ to the model as its
  // resolution table.
  res_[0] = {width, height, 0, 1, 1};
  if (!initmodel()) {
    status_ = E_INVALIDARG;
    return;
  }
  // The width first serves for both axes and the height then replaces the y value. With a width of
  // 3.45 and no height node, the pixel is taken as 3.45 by 3.45.
  if (const FeatureNode* n = Find("PhysicalPixelWidth")) model_.xpixsz = model_.ypixsz = n->fvalue;
  if (const FeatureNode* n = Find("PhysicalPixelHeight")) model_.ypixsz = n->fvalue;
  // These strides are the distance between the registers of neighbouring selector entries, as the
  // flash methods use flashZoneStride. A stride whose node is absent keeps its initial value.
  if (const FeatureNode* n = Find("MultiROIInc")) multiRoiStride = n->value;
  if (const FeatureNode* n = Find("SequencerInc")) sequencerStride = n->value;
  if (const FeatureNode* n = Find("IOInc")) ioStride = n->value;
  if (const FeatureNode* n = Find("FlashZoneInc")) flashZoneStride = n->value;
  if (LogDebugOn()) LogPrint("%s: ok", "init");
}

// Adds the unpacked format of this bit depth to the list and its flag to the model: depth 12
// appends code 2 and sets FLAG_RAW12. A depth without a row is ignored, and a repeated one is
// logged and not added again. The order of the list matters, since initmodel takes the first entry
// as the default format.
void TLCamXml::rawflag(unsigned depth, std::vector<uint8_t>& list) {
  struct Row {
    unsigned depth;
    uint8_t code;
    uint64_t flag;
  };
  static constexpr Row kRows[] = {{8, kRaw8, FLAG_RAW8},
                                  {10, kRaw10, FLAG_RAW10},
                                  {12, kRaw12, FLAG_RAW12},
                                  {14, kRaw14, FLAG_RAW14},
                                  {16, kRaw16, FLAG_RAW16}};
  for (const Row& r : kRows) {
    if (r.depth != depth) continue;
    for (uint8_t c : list) {
      if (c == r.code) {
        if (LogDebugOn()) LogPrint("%s: duplicated raw%u", "rawflag", depth);
        return;
      }
    }
    model_.flag |= r.flag;
    list.push_back(r.code);
    return;
  }
}

namespace {

// "GB", "RG", "BG", "GR" -> the mosaic code; other pairs leave it.
void TakeBayer(char a, char b, uint8_t& bayer) {
  // The third character is the terminator strcmp needs. The index in kPairs is the code, so "RG"
  // gives 1.
  const char pair[3] = {a, b, 0};
  static constexpr const char* kPairs[] = {"GB", "RG", "BG", "GR"};
  for (uint8_t i = 0; i < 4; ++i)
    if (std::strcmp(pair, kPairs[i]) == 0) bayer = i;
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

// Derives the model from the parsed nodes. It returns false when SensorType or PixelFormat is
// missing or when no pixel format is recognised, and init turns that into E_INVALIDARG. Other
// features are optional: an absent one leaves its fields and flags alone or takes the fallback
// given here.
bool TLCamXml::initmodel() {
  DeviceModel& m = model_;
  const FeatureNode* sensor = Find("SensorType");
  if (!sensor) return false;
  {
    // A value that names no entry counts as any other sensor.
    const std::string* cur = sensor->value < sensor->entryNames.size() ? &sensor->entryNames[sensor->value] : nullptr;
    if (cur && *cur == "GlobalShutterCMOS")
      m.flag |= FLAG_CMOS | FLAG_GLOBAL_SHUTTER;
    else if (cur && *cur == "ProgressiveCCD")
      m.flag |= FLAG_CCD_PROGRESSIVE | FLAG_CMOS;
    else if (cur && *cur == "InterlacedCCD")
      m.flag |= FLAG_CCD_INTERLACED;
    else
      m.flag |= FLAG_CMOS;
  }
  const FeatureNode* pf = Find("PixelFormat");
  if (!pf) return false;
  // Counterpart of rawflag for packed formats: depth 12 selects the 12-bit code, any other depth
  // the 10-bit one. Mono callers pass null letters so that BAYER_MONO stays in place.
  auto packed = [&](unsigned depth, const char* letters) {
    const uint8_t code = depth == 12 ? kRaw12Pack : kRaw10Pack;
    for (uint8_t c : raw_) {
      if (c == code) {
        if (LogDebugOn()) LogPrint("%s: duplicated raw%upack", "initmodel", depth);
        return;
      }
    }
    raw_.push_back(code);
    m.flag |= depth == 12 ? FLAG_RAW12PACK : FLAG_RAW10PACK;
    if (letters) TakeBayer(letters[0], letters[1], m.bayer);
  };
  // The first entry decides for the whole list whether the camera is colour or mono; entries of
  // the other sort then fail their sscanf and are skipped.
  const bool colour = pf->entryNames[0].rfind("Bayer", 0) == 0;
  if (colour) {
    for (const std::string& name : pf->entryNames) {
      char l[2] = {};
      unsigned depth = 0;
      // The suffix needs its own test because sscanf counts conversions only, and a mismatch in
      // the literal after the last one does not show in its result. "BayerRG12Packed" yields 'R',
      // 'G' and 12, a count of 3.
      if (EndsWith(name, "Packed")) {
        if (std::sscanf(name.c_str(), "Bayer%c%c%uPacked", &l[0], &l[1], &depth) == 3) packed(depth, l);
      } else if (std::sscanf(name.c_str(), "Bayer%c%c%u", &l[0], &l[1], &depth) == 3) {
        rawflag(depth, raw_);
        // Runs for duplicates and unlisted depths too, so the last entry with a known letter pair
        // among these sets the mosaic.
        TakeBayer(l[0], l[1], m.bayer);
      }
    }
  } else {
    m.flag |= FLAG_MONO;
    m.bayer = BAYER_MONO;
    for (const std::string& name : pf->entryNames) {
      unsigned depth = 0;
      if (std::sscanf(name.c_str(), "Mono%u", &depth) != 1) continue;
      if (EndsWith(name, "Packed"))
        packed(depth, nullptr);
      else
        rawflag(depth, raw_);
    }
  }
  if (raw_.empty()) {
    if (LogErrorOn()) LogPrint("%s: pixelformat empty", "initmodel");
    return false;
  }
  m.defpixelformat = raw_[0];
  // The description's own default replaces the first format only if it is nonzero and among the
  // formats found. With codes 0 and 2 in the list, a def of 2 is taken, while a def of 7 leaves 0.
  if (pf->def != 0)
    for (uint8_t c : raw_)
      if (c == pf->def) m.defpixelformat = c;

  displayName_ = CutToChars(win::Utf8ToUtf16(modelName.c_str()), kDisplayNameChars);
  // Falls back to the model name when ClsName holds no text, again judged by the first byte
  // because of zero-filled failed reads.
  sensorName_ = clsName.c_str()[0] ? clsName.c_str() : modelName.c_str();
  // The model stores bare pointers into these strings, so both must have their final value before
  // this point.
  m.name = displayName_.c_str();
  m.cls = sensorName_.c_str();
  m.restable = res_;
  m.field = 1;

  if (const FeatureNode* n = Find("ExposureTime")) {
    m.minexpotime = n->min;
    m.maxexpotime = n->max;
    m.defexpotime = n->min <= n->def && n->def <= n->max ? n->def : 10000;
  }
  if (const FeatureNode* n = Find("Gain")) {
    m.mingain = uint16_t(n->min);
    m.maxgain = uint16_t(n->max);
    // The comparison is made on the values cut to 16 bits, as they are stored. With a range of 100
    // to 1600, a def of 50 is replaced by 100.
    m.defgain = m.mingain <= uint16_t(n->def) && uint16_t(n->def) <= m.maxgain ? uint16_t(n->def) : m.mingain;
  }
  if (const FeatureNode* n = Find("DenoiseLevel")) m.defdenoise = uint8_t(n->def), m.maxdenoise = uint8_t(n->max);
  if (const FeatureNode* n = Find("Sharpen")) m.defusm = uint16_t(n->def), m.maxusm = uint16_t(n->max);
  if (const FeatureNode* n = Find("Heat")) {
    m.flag |= FLAG_HEAT;
    m.maxheat = uint16_t(n->max);
    m.defheat = uint16_t(n->def);
  }
  if (const FeatureNode* n = Find("Fan")) {
    m.flag |= FLAG_FAN;
    m.maxfanspeed = n->max;
    m.deffanspeed = uint16_t(n->def);
  }
  if (const FeatureNode* n = Find("TECEnable")) {
    m.flag |= FLAG_TEC_ONOFF | FLAG_TEC;
    m.deftec = n->boolDef != 0;
  }
  if (const FeatureNode* n = Find("CDS")) m.defCDS = uint8_t(n->def);
  if (const FeatureNode* n = Find("Lane")) m.deflane = uint8_t(n->EntryCount());
  if (const FeatureNode* n = Find("BlacklevelAutoadjust")) m.defblacklevelauto = n->boolDef != 0;
  // Target and voltage count only with a cooler that can be switched, so the TECEnable step above
  // has to run first to set the flag.
  if (m.flag & FLAG_TEC) {
    if (const FeatureNode* n = Find("TECTarget")) {
      m.deftectarget = int32_t(n->def);
      m.mintectarget = int32_t(n->min);
      m.maxtectarget = int32_t(n->max);
    }
    if (const FeatureNode* n = Find("TecVoltage")) {
      m.deftecvoltagemax = uint16_t(n->max);
      // Packs both limits into one number, the maximum in the upper 16 bits and the minimum in the
      // lower. A range of 10 to 120 gives 120 * 65536 + 10 = 7864330.
      m.tecvoltagerange = n->max * 65536u + n->min;
    }
  }
  if (const FeatureNode* n = Find("ConversionGain")) {
    m.flag |= FLAG_CG;
    for (const std::string& e : n->entryNames)
      if (e == "HDR") m.flag |= FLAG_CGHDR;
    m.defcg = uint8_t(n->def);
  }
  if (Has("LowNoise")) m.flag |= FLAG_LOW_NOISE;
  // One of the two offsets is enough for hardware ROI; the multi-ROI step below sets the same flag
  // on its own.
  if (Has("OffsetX") || Has("OffsetY")) m.flag |= FLAG_ROI_HARDWARE;
  if (Has("SoftwareTrigger")) m.flag |= FLAG_TRIGGER_SOFTWARE;
  if (Has("SensorTemperature")) m.flag |= FLAG_TEMPERATURE;
  if (Has("LightSource")) m.flag |= FLAG_LIGHTSOURCE;
  if (const FeatureNode* n = Find("IOLine")) {
    m.flag |= FLAG_TRIGGER_EXTERNAL;
    m.ioctrol = n->EntryCount();
  }
  const FeatureNode* hroi = Find("HorizontalMultiROINumber");
  const FeatureNode* vroi = Find("VerticalMultiROINumber");
  if (hroi && vroi) {
    m.flag |= FLAG_ROI_HARDWARE;
    // The total is the product of both directions, so up to 4 horizontal and 4 vertical regions
    // give 16.
    m.roin = uint16_t(hroi->max * vroi->max);
  }
  const FeatureNode* aes = Find("AutoExposureStep");
  // Takes the node's current value, not its default; 3 applies when the feature is absent.
  m.autoexpostep = aes ? aes->value : 3;
  m.preview = 1;
  m.maxspeed = 9;
  m.defspeed = 9;
  // The presence of ClConfiguration alone tells a CameraLink camera from the others.
  m.flag |= Has("ClConfiguration") ? FLAG_GENICAM_CL : FLAG_GENICAM;
  m.flag |= FLAG_BIT24 | FLAG_DDR | FLAG_PRECISE_FRAMERATE;
  if (const FeatureNode* n = Find("VoltageBias")) {
    m.minvoltagebias = uint16_t(n->min);
    m.maxvoltagebias = uint16_t(n->max);
    m.voltagebiasdef = uint16_t(n->def);
  }
  // A single entry offers no choice, so both binning lists then stay empty.
  if (const FeatureNode* bin = Find("Binning"); bin && bin->EntryCount() > 1) {
    for (const std::string& e : bin->entryNames) {
      // Entries beyond kMaxBinningEntries are dropped, which bounds the list.
      if (binning_.size() == kMaxBinningEntries) break;
      if (LogDebugOn()) LogPrint("%s: bin[%u] = %s", "initmodel", unsigned(binning_.size()), e.c_str());
      binning_.push_back(e.c_str());
    }
    const FeatureNode* mode = Find("BinningMode");
    if (mode && mode->EntryCount() > 1) {
      for (const std::string& e : mode->entryNames) {
        if (binningModes_.size() == kMaxBinningEntries) break;
        binningModes_.push_back(e.c_str());
      }
    } else {
      // Without a choice of modes one name is still added, so the mode list is not empty when
      // binning is offered.
      binningModes_.push_back("Skip");
    }
  }
  if (LogDebugOn()) LogPrint("%s: ok", "initmodel");
  return true;
}

bool TLCamXml::WideFormats() const {
  for (uint8_t c : raw_)
    if (c >= 14 && c <= 18) return true;
  return false;
}

// The mask tells which features the description has, whatever their values. A camera with just
// DenoiseLevel and Sharpen of these gives 0x20 | 0x8 = 0x28.
uint64_t TLCamXml::FeatureMask() const {
  static constexpr std::pair<const char*, uint64_t> kBits[] = {
      {"GlobalReset", 0x400},         {"DenoiseLevel", 0x20},
      {"Sharpen", 0x8},               {"AntiShutter", 0x100},
      {"ResetSeqTimestamp", 0x800000}, {"LowPower", 0x1000},
      {"CDS", 0x100000},              {"ReadoutMode", 0x2000},
      {"TailLight", 0x10},            {"MechanicalShutter", 0x2000000},
      {"Uptime", 0x4000000},          {"BitRange", 0x8000000},
      {"SoftwareTriggerAlwaysEnable", 0x2}, {"SequencerMode", 0x10000000},
      {"UARTEnable", 0x20000000},     {"ExpoActiveMode", 0x40000},
      {"BlacklevelAutoadjust", 0x100000000ull}, {"DPCEnable", 0x10000},
      {"FPNCEnable", 0x8000}};
  uint64_t mask = 0;
  for (const auto& [name, bit] : kBits)
    if (Has(name)) mask |= bit;
  return mask;
}

void TLCamXml::LaneList(std::vector<uint8_t>& lanes) const {
  // Cleared first, so a camera without the Lane feature yields an empty list rather than the
  // caller's old content.
  lanes.clear();
  if (const FeatureNode* n = Find("Lane"))
    for (uint32_t v : n->entryValues) lanes.push_back(uint8_t(v));
}

uint32_t TLCamXml::UserSetCount() const {
  const FeatureNode* n = Find("UserSetSelector");
  return n ? n->EntryCount() : 0;
}

// Maps the caller's type to an entry name and that name to the value the camera gives it, which is
// the zone number FlashCheckSize and FlashErase expect. An unknown type, a missing selector and a
// missing entry all end in -1.
int32_t TLCamXml::FlashZone(uint32_t type) const {
  const char* wanted = nullptr;
  switch (type) {
    case 0: wanted = "Sensor"; break;
    case 1: wanted = "Defect"; break;
    case 2: wanted = "User"; break;
    case 3: wanted = "Gold"; break;
    case 255: wanted = "Code"; break;
    default: break;
  }
  if (const FeatureNode* n = wanted ? Find("FlashZoneSelector") : nullptr)
    for (size_t i = 0; i < n->entryNames.size(); ++i)
      if (n->entryNames[i] == wanted) return int32_t(n->entryValues[i]);
  if (LogErrorOn()) LogPrint("%s: bad zone, %u", "FlashZone", type);
  return -1;
}

// The zone's size register lies at zone times flashZoneStride: zone 2 with a stride of 64 is read
// at offset 128. The zone must be one that FlashZone found, as -1 is not tested for here.
HRESULT TLCamXml::FlashCheckSize(int32_t zone, uint32_t address, uint32_t length, const PortAccess& read) const {
  uint32_t size = 0;
  const HRESULT hr = TLReadIntegral(read, this, "FlashZoneSize", &size, uint64_t(uint32_t(zone)) * flashZoneStride);
  if (FAILED(hr)) return hr;
  // A value with the top bit set is negative as an HRESULT and is passed on as the failure instead
  // of being used as a size.
  if (size >= 0x80000000u) return HRESULT(size);
  // The sum is formed in 64 bits so that it cannot wrap round. In a zone of 4096 bytes, address
  // 4000 with length 96 just fits and 97 does not; an address equal to the size is refused even
  // for length 0.
  if (address < size && length <= size && uint64_t(address) + length <= size) return S_OK;
  if (LogErrorOn())
    LogPrint("%s: invalidarg, size = %d, addr = %u, len = %u", "FlashCheckSize", int(size), address, length);
  return E_INVALIDARG;
}

// The address is relative to the zone, whose base is read from the camera first. The range is not
// checked here; that is the job of FlashCheckSize, which has to be called beforehand.
HRESULT TLCamXml::FlashErase(const PortAccess& read, const PortAccess& write, int32_t zone, uint32_t address,
                             uint32_t size) const {
  uint32_t base = 0;
  HRESULT hr = TLReadIntegral(read, this, "FlashZoneAddress", &base, uint64_t(uint32_t(zone)) * flashZoneStride);
  if (FAILED(hr)) return hr;
  // The erase command carries no arguments of its own, so address and size must be written before
  // it. An error in either returns early, and no erase starts on half-set registers. A base of
  // 0x10000 and an address of 0x200 give 0x10200.
  hr = TLWriteIntegral(write, this, "FlashEraseAddress", uint32_t(base + address));
  if (FAILED(hr)) return hr;
  hr = TLWriteIntegral(write, this, "FlashEraseSize", size);
  if (FAILED(hr)) return hr;
  return TLWriteCommand(write, this, "FlashErase");
}

}  // namespace genicam
