// The operations of the GenICam feature backend that are one or a few feature accesses.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/CtiImpl.h"
#include "sdk/usb/IspMatrix.h"
#include "sdk/usb/RoiLayout.h"

namespace cti {

namespace {

// Turns camera operations into feature accesses: a setter narrows or scales its argument and
// writes it, and a getter reads a value and folds failures into its return type. Settings made of
// several numbers are packed into one byte block, mostly 32-bit words from Words, and sent with a
// single WriteDataFeature call. Some operations first check a model flag or a feature bit and
// return E_NOTIMPL without it. Lists and limits such as binning values, lanes and user sets come
// from the camera's description and are empty or zero when none is loaded.
bool ModelHas(const DeviceModel* m, uint64_t flag) { return m && (m->flag & flag) != 0; }

// Little-endian 32-bit words of a data block.
template <size_t N>
std::vector<uint8_t> Words(const uint32_t (&w)[N]) {
  // The element count is taken from the array type, so the block is always exactly four bytes per
  // word.
  std::vector<uint8_t> b(N * 4);
  std::memcpy(b.data(), w, b.size());
  return b;
}

// The bit of GetFeatures() that the four exposure and line delay setters require before they
// write.
constexpr uint32_t kGetFeatureDelays = 0x200;

}  // namespace

HRESULT FeatureImpl::DeviceReset() { return TLWriteCommand("DeviceReset"); }
HRESULT FeatureImpl::IspEn(int on) { return WriteBoolFeature("ISP", uint8_t(on) != 0); }
HRESULT FeatureImpl::SetExpoTime(unsigned time) { return WriteIntegralFeature("ExposureTime", uint32_t(time)); }
HRESULT FeatureImpl::SetExpoGain(unsigned short gain) { return WriteIntegralFeature("Gain", uint16_t(gain)); }
HRESULT FeatureImpl::ReadDefectList(std::vector<uint8_t>&) { return S_OK; }

void FeatureImpl::SetBitDepth(int) {
  // The depth argument is not used: the overload without arguments writes the format held in
  // pixelFormat. With an engine present nothing is written here.
  if (!HasEngine()) SetPixelFormat();
}

void FeatureImpl::SetPixelFormat(unsigned) {
  // This calls the overload without arguments, so it does not recurse, and the value passed in is
  // ignored.
  if (!HasEngine()) SetPixelFormat();
}

HRESULT FeatureImpl::SoftwareTrigger(unsigned count) {
  // The burst count must be in place before the trigger fires, and a failed count write means no
  // trigger is sent. Only the low 16 bits of count are used.
  const HRESULT hr = WriteIntegralFeature("BurstCounter", uint16_t(count));
  if (hr < 0) return hr;
  return TLWriteCommand("SoftwareTrigger");
}

HRESULT FeatureImpl::AdjustRoiN(RealRoi* real, const RealRoi* regions, unsigned count) {
  // A null regions pointer is accepted only together with a count of 0.
  if (!real || (!regions && count)) return E_INVALIDARG;
  std::vector<RoiRect> rr(count);
  for (unsigned i = 0; i < count; ++i)
    rr[i] = RoiRect{int32_t(regions[i].x0), int32_t(regions[i].y0), int32_t(regions[i].x1), int32_t(regions[i].y1)};
  RoiRect out{0, 0, 0, 0};
  const HRESULT hr = CalcRoiN(out, rr.data(), count, 1, 1, 1, 1);
  *real = RealRoi{uint32_t(out.left), uint32_t(out.top), uint32_t(out.right), uint32_t(out.bottom)};
  return hr;
}

HRESULT FeatureImpl::SetLEDState(unsigned short index, unsigned short state, unsigned short period) {
  // The three 16-bit values are widened to full words, giving a 12-byte block in the order index,
  // state, period.
  const uint32_t w[3] = {index, state, period};
  const auto b = Words(w);
  return WriteDataFeature("Led", b.data(), uint32_t(b.size()));
}

HRESULT FeatureImpl::GetEEPROMLength() {
  uint32_t size = 0;
  const HRESULT hr = ReadIntegralFeature("EEPROMSize", &size);
  // The size travels in the HRESULT, so a negative result is an error. A size of 0 is returned as
  // 0, whereas EepromRange turns it into E_NOTIMPL.
  return hr < 0 ? hr : HRESULT(size);
}

HRESULT FeatureImpl::SetHeat(unsigned short level) { return WriteIntegralFeature("Heat", uint16_t(level)); }
HRESULT FeatureImpl::SetTecEnable(int on) { return WriteBoolFeature("TECEnable", on != 0); }
HRESULT FeatureImpl::SetTecTarget(int target) { return WriteIntegralFeature("TECTarget", uint32_t(target)); }
HRESULT FeatureImpl::SetFan(int speed) { return WriteIntegralFeature("Fan", uint16_t(speed)); }

HRESULT FeatureImpl::SetConversionGain(int gain) {
  const DeviceModel* m = Model();
  if (!ModelHas(m, FLAG_CG | FLAG_CGHDR)) return E_NOTIMPL;
  const uint8_t mode = uint8_t(gain);
  // 0 selects LCG and 1 HCG. Any other value means HDR on a model with FLAG_CGHDR and MCG on the
  // rest.
  const char* entry = mode == 0 ? "LCG" : mode == 1 ? "HCG" : ModelHas(m, FLAG_CGHDR) ? "HDR" : "MCG";
  return TLWriteEnum("ConversionGain", entry);
}

HRESULT FeatureImpl::SetBlackLevel(int level) { return WriteIntegralFeature("BlackLevel", uint16_t(level)); }

HRESULT FeatureImpl::GetTemperature(short* temperature) {
  if (!temperature) return E_POINTER;
  uint32_t raw = 0;
  const HRESULT hr = ReadIntegralFeature("SensorTemperature", &raw);
  if (hr < 0) return hr;
  // At or below absolute zero: the sensor gave no reading.
  const int32_t v = int32_t(raw);
  // The raw value is signed, so it must be converted before this test. A reading of -100 passes,
  // while -2730 and below fail and leave *temperature untouched.
  if (double(v) <= -2730.0) return E_FAIL;
  *temperature = short(v);
  return S_OK;
}

// The argument is ignored; what is written is the state GetLowNoise() reports, so that state must
// be updated before this call.
HRESULT FeatureImpl::SetLowNoise(int) { return WriteBoolFeature("LowNoise", GetLowNoise()); }

HRESULT FeatureImpl::IspSetWB(const int gain[3]) {
  if (!gain) return E_POINTER;
  if (LogDebugOn()) {
    // The gains themselves are logged only with the LogTrace flag set; otherwise the log shows
    // just that the call took place.
    if (PrivateFlagSet(LogTrace))
      LogPrint("%s: %d, %d, %d", "IspSetWB", gain[0], gain[1], gain[2]);
    else
      LogPrint("%s", "IspSetWB");
  }
  // Signed gains keep their bit pattern in the unsigned words: -5 is sent as 0xFFFFFFFB.
  const uint32_t w[3] = {uint32_t(gain[0]), uint32_t(gain[1]), uint32_t(gain[2])};
  const auto b = Words(w);
  return WriteDataFeature("WhiteBalance", b.data(), uint32_t(b.size()));
}

HRESULT FeatureImpl::IspSetBB(const short level[3]) {
  if (!level) return E_POINTER;
  // Going through uint16_t first stops sign extension: a level of -1 is sent as 0x0000FFFF, not
  // 0xFFFFFFFF.
  const uint32_t w[3] = {uint16_t(level[0]), uint16_t(level[1]), uint16_t(level[2])};
  if (LogDebugOn()) LogPrint("%s: %hu, %hu, %hu", "IspSetBB", uint16_t(w[0]), uint16_t(w[1]), uint16_t(w[2]));
  const auto b = Words(w);
  return WriteDataFeature("BlackBalance", b.data(), uint32_t(b.size()));
}

HRESULT FeatureImpl::IspSetMatrix(const double matrix[9]) {
  if (!matrix) return E_POINTER;
  int16_t v[9];
  // The coefficients keep their order and each becomes one 16-bit value, so this block is 18 bytes
  // rather than nine 32-bit words.
  for (int i = 0; i < 9; ++i) v[i] = IspMatrixWord(matrix[i]);
  if (LogDebugOn() && PrivateFlagSet(LogTrace)) {
    LogPrint("%s: %f, %f, %f, %f, %f, %f, %f, %f, %f", "IspSetMatrix", matrix[0], matrix[1], matrix[2], matrix[3],
             matrix[4], matrix[5], matrix[6], matrix[7], matrix[8]);
    LogPrint("%s: %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd", "IspSetMatrix", v[0], v[1], v[2], v[3], v[4], v[5],
             v[6], v[7], v[8]);
  }
  return WriteDataFeature("Matrix", v, sizeof v);
}

HRESULT FeatureImpl::IspSetAWBRect(unsigned short x, unsigned short y, unsigned short w, unsigned short h) {
  if (LogErrorOn()) LogPrint("%s = %hu, %hu, %hu, %hu", "IspSetAWBRect", x, y, w, h);
  // The rectangle is sent as origin and size, not as two corners, in one 16-byte block. The AE and
  // ABB rectangles use the same layout.
  const uint32_t v[4] = {x, y, w, h};
  const auto b = Words(v);
  return WriteDataFeature("AwbRect", b.data(), uint32_t(b.size()));
}

HRESULT FeatureImpl::IspSetAERect(unsigned short x, unsigned short y, unsigned short w, unsigned short h) {
  if (LogDebugOn()) LogPrint("%s: %hu, %hu, %hu, %hu", "IspSetAERect", x, y, w, h);
  const uint32_t v[4] = {x, y, w, h};
  const auto b = Words(v);
  return WriteDataFeature("AeRect", b.data(), uint32_t(b.size()));
}

HRESULT FeatureImpl::IspSetABBRect(unsigned short x, unsigned short y, unsigned short w, unsigned short h) {
  if (LogDebugOn()) LogPrint("%s: %hu, %hu, %hu, %hu", "IspSetABBRect", x, y, w, h);
  const uint32_t v[4] = {x, y, w, h};
  const auto b = Words(v);
  return WriteDataFeature("AbbRect", b.data(), uint32_t(b.size()));
}

HRESULT FeatureImpl::IspSetGamma(const unsigned short* table, unsigned bitDepth) {
  // The bound keeps the shift below and the table size in range. The table must hold 2^bitDepth
  // entries, which the code cannot check.
  if (!table || bitDepth > 16) return E_INVALIDARG;
  const uint32_t n = 1u << bitDepth;
  if (LogDebugOn()) LogPrint("%s: bitdepth = %u, n = %u", "IspSetGamma", bitDepth, n);
  std::vector<uint8_t> bytes;
  // Up to 8 bits each entry is sent as one byte, so only its low byte counts; above that the
  // 16-bit entries are copied whole. Depth 8 gives 256 bytes, depth 12 gives 4096 entries in 8192
  // bytes.
  if (bitDepth <= 8) {
    bytes.resize(n);
    for (uint32_t i = 0; i < n; ++i) bytes[i] = uint8_t(table[i]);
  } else {
    bytes.resize(size_t(n) * 2);
    std::memcpy(bytes.data(), table, bytes.size());
  }
  return WriteDataFeature("Gamma", bytes.data(), uint32_t(bytes.size()));
}

HRESULT FeatureImpl::Pause(int on) { return WriteIntegralFeature("Pause", uint32_t(on)); }
HRESULT FeatureImpl::Flush() { return TLWriteCommand("Flush"); }
HRESULT FeatureImpl::SetRealtime(int mode) { return WriteBoolFeature("RealTime", uint8_t(mode) != 0); }

int FeatureImpl::GetMaxFrameRate() {
  uint32_t v = 0;
  // A failed read is reported as 0, so callers cannot tell it from a camera that reports 0.
  // GetMinFrameRate does the same.
  return ReadIntegralFeature("MaxFrameRate", &v) < 0 ? 0 : int(v);
}

int FeatureImpl::GetMinFrameRate() {
  uint32_t v = 0;
  return ReadIntegralFeature("MinFrameRate", &v) < 0 ? 0 : int(v);
}

HRESULT FeatureImpl::SetFrameRate(unsigned rate) { return WriteIntegralFeature("AcquisitionFrameRate", uint32_t(rate)); }

HRESULT FeatureImpl::SetSharpen(uint32_t word) {
  const DeviceModel* m = Model();
  const uint32_t level = uint16_t(word);
  // Scales a level of 0 to 500 onto 0 to the model's maxusm: with maxusm 60, level 250 gives 30.
  // The product is made in 64 bits so that it cannot wrap before the division. Without a model the
  // result is 0.
  const uint32_t v = uint32_t(uint64_t(m ? m->maxusm : 0) * level / 500);
  return WriteIntegralFeature("Sharpen", v);
}

HRESULT FeatureImpl::SetDenoise(int level) {
  const uint8_t l = uint8_t(level);
  // Level 0 only switches denoising off; the level already in the camera is left as it was.
  if (l == 0) return WriteBoolFeature("DenoiseEnable", false);
  const DeviceModel* m = Model();
  // The level is a percentage of the model's maxdenoise: 50 with a maximum of 40 writes 20. The
  // division rounds down, so a small level can become 0.
  const uint32_t v = uint32_t(m ? m->maxdenoise : 0) * l / 100;
  // The level is written before denoising is enabled, so it does not start with an old strength,
  // and a failed level write leaves the enable state unchanged.
  const HRESULT hr = WriteIntegralFeature("DenoiseLevel", v);
  if (hr < 0) return hr;
  return WriteBoolFeature("DenoiseEnable", true);
}

HRESULT FeatureImpl::SetAePercent(uint8_t percent) { return WriteIntegralFeature("HwPercent", percent); }
HRESULT FeatureImpl::SetAntiShutter(int value) { return WriteBoolFeature("AntiShutter", uint8_t(value) != 0); }

HRESULT FeatureImpl::SetExposurePostDelay(unsigned d) {
  // Without the feature bit the camera is not accessed at all. The three delay setters below
  // follow the same rule.
  return GetFeatures() & kGetFeatureDelays ? WriteIntegralFeature("ExposurePostDelay", uint32_t(d)) : E_NOTIMPL;
}
HRESULT FeatureImpl::SetExposurePreDelay(unsigned d) {
  return GetFeatures() & kGetFeatureDelays ? WriteIntegralFeature("ExposurePreDelay", uint32_t(d)) : E_NOTIMPL;
}
HRESULT FeatureImpl::SetLinePostDelay(unsigned d) {
  return GetFeatures() & kGetFeatureDelays ? WriteIntegralFeature("LinePostDelay", uint32_t(d)) : E_NOTIMPL;
}
HRESULT FeatureImpl::SetLinePreDelay(unsigned d) {
  return GetFeatures() & kGetFeatureDelays ? WriteIntegralFeature("LinePreDelay", uint32_t(d)) : E_NOTIMPL;
}

HRESULT FeatureImpl::GetPower(uint32_t* power) { return ReadIntegralFeature("Power", power); }
HRESULT FeatureImpl::SetGlobalReset(int on) { return WriteBoolFeature("GlobalReset", on != 0); }

HRESULT FeatureImpl::GetSequencerMode(uint8_t* mode) {
  if (!mode) return E_POINTER;
  uint32_t v = 0;
  const HRESULT hr = ReadIntegralFeature("SequencerMode", &v);
  // Any non-zero value is reported as 1. On failure *mode keeps what the caller put there.
  if (hr >= 0) *mode = v != 0;
  return hr;
}

HRESULT FeatureImpl::SetSequencerMode(int on) { return WriteIntegralFeature("SequencerMode", uint8_t(on)); }
HRESULT FeatureImpl::SetSequencerNumber(unsigned n) { return WriteIntegralFeature("SequencerNumber", uint32_t(n)); }

HRESULT FeatureImpl::SetSequencerExpoTime(unsigned index, unsigned time) {
  auto x = RemoteXml();
  // Sequencer entries lie a fixed stride apart, 16 when no description is loaded. With that
  // stride, index 3 is written at offset 48. SetSequencerGain must use the same rule so that time
  // and gain of one index belong together.
  const uint64_t stride = x ? x->sequencerStride : 16;
  return WriteIntegralFeature("SequencerExposureTime", uint32_t(time), uint64_t(index) * stride);
}

HRESULT FeatureImpl::SetSequencerGain(unsigned index, unsigned short gain) {
  auto x = RemoteXml();
  const uint64_t stride = x ? x->sequencerStride : 16;
  return WriteIntegralFeature("SequencerGain", uint32_t(gain), uint64_t(index) * stride);
}

int FeatureImpl::GetHwEvent(unsigned) {
  uint32_t v = 0;
  const HRESULT hr = ReadIntegralFeature("HwEvent", &v);
  if (hr < 0) return hr;
  // A raw 0 returns 1 and any other value returns 0, while a failed read returns its negative
  // code. The argument has no effect on the read.
  return v == 0 ? 1 : 0;
}

HRESULT FeatureImpl::SetHwEvent(unsigned type, int value) {
  if (!ModelHas(Model(), FLAG_EVENT_HARDWARE)) return E_NOTIMPL;
  // The type is cut to 16 bits and the value to 8 before both are widened, so the block is always
  // two words, 8 bytes.
  const uint32_t w[2] = {uint16_t(type), uint8_t(value)};
  const auto b = Words(w);
  return WriteDataFeature("HwEvent", b.data(), uint32_t(b.size()));
}

HRESULT FeatureImpl::SetTestPattern(int pattern) { return WriteIntegralFeature("TestPattern", uint32_t(pattern)); }
HRESULT FeatureImpl::GetChamberHT(uint32_t* value) { return ReadIntegralFeature("ChamberHT", value); }
HRESULT FeatureImpl::GetEnvHT(uint32_t* value) { return ReadIntegralFeature("EnvHT", value); }

HRESULT FeatureImpl::GetTecVoltage() {
  uint32_t v = 0;
  // A failed read and a negative reading both give 0, so this method never returns an error code
  // despite its HRESULT type.
  if (ReadIntegralFeature("TecVoltage", &v) < 0 || int32_t(v) < 0) return 0;
  return HRESULT(v);
}

HRESULT FeatureImpl::SetTecVoltageMax(unsigned v) { return WriteIntegralFeature("TecVoltage", uint32_t(v)); }
HRESULT FeatureImpl::SetLightSource(unsigned short v) { return WriteIntegralFeature("LightSource", uint16_t(v)); }

HRESULT FeatureImpl::SetHdrBK(unsigned short k, unsigned short b) {
  // K is written first, and B only if that succeeded. When the second write fails, the camera
  // holds the new K with the old B.
  const HRESULT hr = WriteIntegralFeature("HdrK", uint16_t(k));
  if (hr < 0) return hr;
  return WriteIntegralFeature("HdrB", uint16_t(b));
}

HRESULT FeatureImpl::SetHdrThreshold(unsigned short t) { return WriteIntegralFeature("HdrThreshold", uint16_t(t)); }
HRESULT FeatureImpl::SetOverClock(unsigned v) { return WriteIntegralFeature("OverClock", uint8_t(v)); }
HRESULT FeatureImpl::SetBitRange(unsigned v) { return WriteIntegralFeature("BitRange", uint8_t(v)); }

uint8_t FeatureImpl::GetOverClockMax() {
  auto x = RemoteXml();
  const genicam::FeatureNode* n = x ? x->Find("OverClock") : nullptr;
  // The limit comes from the description, not from a register read, and is cut to 8 bits. It is 0
  // when the feature or the whole description is absent.
  return n ? uint8_t(n->max) : 0;
}

HRESULT FeatureImpl::ResetDefect() {
  // The command is sent only if the camera reports hardware defect correction through
  // kFeatureHardwareDpc.
  return GetFeatures() & kFeatureHardwareDpc ? TLWriteCommand("ResetDefect") : E_NOTIMPL;
}

HRESULT FeatureImpl::SetLowPower(int on) { return WriteBoolFeature("LowPower", uint8_t(on) != 0); }
HRESULT FeatureImpl::SetDpcEnable(int on) { return WriteBoolFeature("DPCEnable", uint8_t(on) != 0); }
// Any non-zero low byte selects ITR and zero selects IWR.
HRESULT FeatureImpl::SetReadoutMode(int mode) { return TLWriteEnum("ReadoutMode", uint8_t(mode) ? "ITR" : "IWR"); }
HRESULT FeatureImpl::SetTailLight(int on) { return WriteBoolFeature("TailLight", on != 0); }
HRESULT FeatureImpl::SetFpncEnable(int on) { return WriteIntegralFeature("FPNCEnable", uint32_t(on)); }
HRESULT FeatureImpl::SetCDS(int value) { return WriteIntegralFeature("CDS", uint32_t(value)); }
HRESULT FeatureImpl::SetMechanicalShutter(int v) { return WriteBoolFeature("MechanicalShutter", uint8_t(v) != 0); }
HRESULT FeatureImpl::GetUptime(uint32_t* seconds) { return ReadIntegralFeature("Uptime", seconds); }

unsigned FeatureImpl::GetActualExposureTime(unsigned requested) {
  // Three states: negative means not looked up yet, 0 absent, 1 present. Relaxed order is enough
  // because the flag guards no other data; threads that race here each look the feature up for
  // themselves.
  int8_t has = actualExposure_.load(std::memory_order_relaxed);
  if (has < 0) {
    auto x = RemoteXml();
    // Returning without storing keeps the state unknown, so a later call looks again once a
    // description is loaded.
    if (!x) return requested;
    has = x->Has("ActualExposureTime") ? 1 : 0;
    actualExposure_.store(has, std::memory_order_relaxed);
  }
  if (!has) return requested;
  // The camera is handed the requested time and then asked for the time it will really use, so the
  // write must come before the read. If either fails, the caller gets the requested time back.
  if (WriteIntegralFeature("ActualExposureTime", uint32_t(requested)) < 0) return requested;
  uint32_t v = 0;
  return ReadIntegralFeature("ActualExposureTime", &v) < 0 ? requested : v;
}

namespace {
TextList ToTextList(const std::vector<const char*>& names) {
  TextList l{};
  // Names beyond the fixed capacity of the list are dropped. Only the pointers are stored, so the
  // strings must outlive the returned list.
  const size_t n = std::min(names.size(), std::size(l.items));
  for (size_t i = 0; i < n; ++i) l.items[i] = names[i];
  l.count = uint16_t(n);
  return l;
}
}  // namespace

TextList FeatureImpl::GetBinningValues() {
  auto x = RemoteXml();
  // Without a description the caller gets an empty list rather than an error; its count of 0 must
  // be checked before using an item.
  return x ? ToTextList(x->binning()) : TextList{};
}

TextList FeatureImpl::GetBinningMethods() {
  auto x = RemoteXml();
  return x ? ToTextList(x->binningModes()) : TextList{};
}

ByteList FeatureImpl::GetLanes() {
  ByteList l{};
  auto x = RemoteXml();
  if (!x) return l;
  std::vector<uint8_t> lanes;
  x->LaneList(lanes);
  // An empty list has no data pointer: nothing is copied from it.
  const size_t n = std::min(lanes.size(), std::size(l.values));
  std::copy_n(lanes.begin(), n, l.values);
  l.count = uint16_t(n);
  return l;
}

HRESULT FeatureImpl::SetLane(unsigned lanes) { return WriteIntegralFeature("Lane", uint8_t(lanes)); }
HRESULT FeatureImpl::SetVoltageBias(unsigned bias) { return WriteIntegralFeature("VoltageBias", uint16_t(bias)); }
HRESULT FeatureImpl::SetScanDirection(int d) { return WriteIntegralFeature("ScanDirection", uint32_t(d)); }
HRESULT FeatureImpl::GetScanDirection(uint32_t* d) { return ReadIntegralFeature("ScanDirection", d); }
HRESULT FeatureImpl::SetBlacklevelAutoadjust(int on) { return WriteBoolFeature("BlacklevelAutoadjust", uint8_t(on) != 0); }

int FeatureImpl::GetUserSetNumber() {
  auto x = RemoteXml();
  // Valid set numbers for UserSetLoad and UserSetSave run from 0 to this count minus one, since
  // UserSet checks against the same UserSetCount().
  return x ? int(x->UserSetCount()) : 0;
}

}  // namespace cti
