/*
 * Simulates a camera for tests: it makes predictable frames, logs setting calls as text, and adds
 * made-up models to the SDK's model table. GrabRaw takes the next scripted step, waits out its
 * delay, then lets SimRender fill the buffer with a pattern that depends on the sequence number.
 * Most setters go through Record, which appends to the call log and hands out an injected failure
 * once. Script, format, sequence and log share the mutex mu_, and Record locks it itself, so
 * setters release it first. SimModelBuilder::Register must run before SimFactory can build a
 * camera, because the factory looks up the maker stored for that model.
 */
#include "tests/sim/SimCam.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

#include "sdk/base/CameraConfig.h"
#include "sdk/usb/ModelTable.h"

namespace sim {

// ---- frames ----

unsigned SimBits(uint8_t f) {
  switch (f) {
    case kSimRaw8:
    case kSimRgb888: return 8;
    case kSimRaw10:
    case kSimRaw10Pack: return 10;
    case kSimRaw12:
    case kSimRaw12Pack: return 12;
    case kSimRaw14: return 14;
    case kSimRaw16: return 16;
    // Zero marks an unknown format; SimPixelBytes turns it into a size of zero.
    default: return 0;
  }
}

bool SimPacked(uint8_t f) { return f == kSimRaw10Pack || f == kSimRaw12Pack; }

// Counts pixel data only, without padding or trailer. The division drops a partial group, so 6
// samples in 10-bit packing give 30 / 4 = 7 bytes. Unpacked depths above 8 bits take two bytes per
// sample.
uint64_t SimPixelBytes(const SimFrameFormat& f) {
  const uint64_t n = uint64_t(f.width) * f.height;
  switch (f.pixelFormat) {
    case kSimRaw8: return n;
    case kSimRgb888: return 3 * n;
    case kSimRaw10Pack: return 5 * n / 4;
    case kSimRaw12Pack: return 3 * n / 2;
    default: return SimBits(f.pixelFormat) ? 2 * n : 0;
  }
}

uint64_t SimFrameBytes(const SimFrameFormat& f) {
  uint64_t pixels = SimPixelBytes(f);
  // Only packed pixel data is padded to 16 bytes: 20 samples in 10-bit packing need 25 bytes and
  // occupy 32. The trailer is added after this, so the total need not be a multiple of 16.
  if (SimPacked(f.pixelFormat)) pixels = (pixels + 15) / 16 * 16;
  return pixels + f.trailer;
}

// Depends only on the sum i + seq, so the next frame carries the same pattern moved by one byte,
// and a trailer from the wrong frame shows up in a comparison.
uint8_t SimTrailerByte(uint32_t i, uint32_t seq) { return uint8_t(0xA5 ^ (i + seq)); }

// The caller must supply at least SimFrameBytes(f) bytes in out, as nothing here checks the size.
void SimRender(const SimFrameFormat& f, uint32_t seq, uint8_t* out) {
  const unsigned bits = SimBits(f.pixelFormat);
  const uint64_t n = uint64_t(f.width) * f.height;
  auto sample = [&](uint64_t i) { return SimSample(uint32_t(i % f.width), uint32_t(i / f.width), seq, bits, f.mono); };
  // Clearing first gives padding bytes, and samples left over from an incomplete packed group, a
  // defined value of zero.
  std::memset(out, 0, SimFrameBytes(f));
  if (f.pixelFormat == kSimRaw8) {
    for (uint64_t i = 0; i < n; ++i) out[i] = uint8_t(sample(i));
  } else if (f.pixelFormat == kSimRgb888) {
    for (uint64_t i = 0; i < n; ++i) {
      const uint16_t v = SimSample(uint32_t(i % f.width), uint32_t(i / f.width), seq, 8, true);
      // The channels differ by 85 and wrap at 256: a sample of 200 gives 200, 29 and 114, so
      // swapped channels can be told apart.
      for (int c = 0; c < 3; ++c) out[3 * i + c] = uint8_t(v + 85 * c);
    }
  } else if (f.pixelFormat == kSimRaw10Pack) {
    // Four samples in five bytes: a 40-bit big-endian word holding s0 in its lowest bits.
    for (uint64_t i = 0; i + 4 <= n; i += 4) {
      uint64_t v = 0;
      // Running from the last sample down leaves s0 in bits 0..9 and s3 in bits 30..39. With s0 =
      // 1 and the rest zero, the five bytes are 0, 0, 0, 0, 1.
      for (int k = 3; k >= 0; --k) v = (v << 10) | sample(i + k);
      uint8_t* b = out + i / 4 * 5;
      for (int k = 0; k < 5; ++k) b[k] = uint8_t(v >> (8 * (4 - k)));
    }
  } else if (f.pixelFormat == kSimRaw12Pack) {
    // Two samples in three bytes, little-endian over 24 bits.
    for (uint64_t i = 0; i + 2 <= n; i += 2) {
      // Samples 0xABC and 0x123 make 0x123ABC, stored as BC 3A 12.
      const uint32_t v = sample(i) | uint32_t(sample(i + 1)) << 12;
      uint8_t* b = out + i / 2 * 3;
      b[0] = uint8_t(v);
      b[1] = uint8_t(v >> 8);
      b[2] = uint8_t(v >> 16);
    }
  } else if (bits) {
    for (uint64_t i = 0; i < n; ++i) {
      const uint16_t s = sample(i);
      // Low byte first, whatever the byte order of the host.
      out[2 * i] = uint8_t(s);
      out[2 * i + 1] = uint8_t(s >> 8);
    }
  }
  // Counted back from the frame's end, so the trailer lands after the packing padding and not
  // directly after the last pixel.
  uint8_t* trailer = out + (SimFrameBytes(f) - f.trailer);
  for (uint32_t i = 0; i < f.trailer; ++i) trailer[i] = SimTrailerByte(i, seq);
}

// ---- the backend ----

SimCam::SimCam(const DeviceModel* model, const uint8_t* resolutionIndex, size_t eepromSize)
    : Cam(model, resolutionIndex), eeprom(eepromSize, 0xFF), flashZones(1, std::vector<uint8_t>(1 << 20, 0xFF)) {
  openStatus_ = S_OK;
}

// Takes effect with the next GrabRaw call; a grab already waiting keeps the format it copied at
// its start.
void SimCam::SetFormat(const SimFrameFormat& f) {
  std::lock_guard lk(mu_);
  format_ = f;
}

// GrabRaw calls the function with the current exposure time and gain while holding mu_. A result
// of zero or more replaces the pattern with a flat level, clamped to 255; a negative one keeps the
// pattern.
void SimCam::SetScene(std::function<int(unsigned, unsigned short)> level) {
  std::lock_guard lk(mu_);
  scene_ = std::move(level);
}

SimFrameFormat SimCam::Format() const {
  std::lock_guard lk(mu_);
  return format_;
}

void SimCam::SetFramePeriodMs(uint32_t ms) {
  std::lock_guard lk(mu_);
  periodMs_ = ms;
}

// Replaces any steps still queued instead of adding to them.
void SimCam::Script(std::vector<GrabStep> steps) {
  std::lock_guard lk(mu_);
  script_.assign(steps.begin(), steps.end());
}

void SimCam::SetClock(win::Clock* clock) {
  std::lock_guard lk(mu_);
  clock_ = clock;
}

// The next frame gets this number plus the lost count of its step, so the two differ when that
// step drops frames.
uint32_t SimCam::NextSequence() const {
  std::lock_guard lk(mu_);
  return seq_;
}

// Counts each entry into GrabRaw, including calls that end in an abort, an error or no frame.
uint32_t SimCam::GrabCalls() const {
  std::lock_guard lk(mu_);
  return grabs_;
}

void SimCam::SetIdleAfterScript(bool on) {
  std::lock_guard lk(mu_);
  idleAfterScript_ = on;
}

// Returns 0 for an abort or no frame, a negative value for a failure, and otherwise the scripted
// result. A step is used up even if the call is then aborted or the buffer is rejected.
int SimCam::GrabRaw(uint8_t* buffer, uint64_t capacity, FrameInfo* info, win::Event* abort) {
  GrabStep step;
  SimFrameFormat f;
  int level = -1;
  {
    // One short lock takes a consistent copy of step, format and scene level. It is released
    // before the delay, so other threads can change settings meanwhile; such changes reach the
    // next grab, not this one.
    std::lock_guard lk(mu_);
    ++grabs_;
    if (!script_.empty()) {
      step = script_.front();
      script_.pop_front();
    } else if (idleAfterScript_) {
      step = GrabStep{0, 0};
    } else {
      step = GrabStep{1, periodMs_};
    }
    f = format_;
    if (scene_) level = scene_(expoTime, expoGain);
  }
  // An idle step has no delay of its own, so this brief wait on the abort event keeps a caller
  // that grabs in a loop from spinning.
  if (step.result == 0 && step.delayMs == 0 && idleAfterScript_ && abort) abort->Wait(1);
  // Sleeping in steps of 1 lets an abort end a long delay early.
  for (uint32_t waited = 0; waited < step.delayMs; ++waited) {
    if (abort && abort->IsSet()) return 0;
    Clk().SleepMs(1);
  }
  // Catches an abort set during the last sleep, and is the only check when the delay is zero.
  if (abort && abort->IsSet()) return 0;
  // Comes before the buffer check, so a scripted failure is returned even when the buffer is null
  // or too small.
  if (step.result < 1) return step.result;
  if (!buffer || capacity < SimFrameBytes(f)) return -1;
  uint32_t seq;
  {
    std::lock_guard lk(mu_);
    // Skipped numbers stand for lost frames: with seq_ at 5 and lost at 2, this frame is 7 and the
    // next starts from 8. Calls that returned earlier use up no number.
    seq_ += step.lost;
    seq = seq_++;
  }
  SimRender(f, seq, buffer);
  // Packed formats keep the rendered pattern even when a scene is set. The loop below covers only
  // pixel data, so the trailer stays intact.
  if (level >= 0 && !SimPacked(f.pixelFormat)) {
    const unsigned bits = SimBits(f.pixelFormat);
    // Moves the 8-bit level to the top of the sample range: 128 at 12 bits becomes 128 << 4 =
    // 2048, and 255 becomes 4080, not 4095.
    const uint16_t v = uint16_t(std::clamp(level, 0, 255) << (bits - 8));
    const uint64_t n = uint64_t(f.width) * f.height * (f.pixelFormat == kSimRgb888 ? 3 : 1);
    for (uint64_t i = 0; i < n; ++i) {
      if (bits == 8) {
        buffer[i] = uint8_t(v);
      } else {
        buffer[2 * i] = uint8_t(v);
        buffer[2 * i + 1] = uint8_t(v >> 8);
      }
    }
  }
  if (info) {
    *info = FrameInfo{};
    info->width = f.width;
    info->height = f.height;
    info->flag = 0x3;  // sequence and time stamp present
    info->seq = seq;
    info->timestamp = Clk().NowUs();
  }
  return step.result;
}

// Only counts the call; script, sequence number and settings carry on unchanged.
HRESULT SimCam::DeviceReset() {
  ++resets;
  return S_OK;
}

// The call is logged even when it is made to fail. The injected failure goes to the first recorded
// call after it was set, and later calls succeed again.
HRESULT SimCam::Record(std::string call) {
  std::lock_guard lk(mu_);
  calls.push_back(std::move(call));
  HRESULT r = fail;
  fail = S_OK;
  return r;
}

namespace {
// Builds log text such as "SetExpoBoth(1000, 200)". The long long arguments hold both signed and
// 32-bit unsigned values unchanged.
std::string Call(const char* name, std::initializer_list<long long> args) {
  std::string s = std::string(name) + "(";
  bool first = true;
  for (long long a : args) {
    if (!first) s += ", ";
    s += std::to_string(a);
    first = false;
  }
  return s + ")";
}
}  // namespace

// A window must point to a RealRoi. Null arguments are left out of the text, and of the level
// arrays only element 3 is logged, so both need at least four entries.
HRESULT SimCam::bWriteLevelRange(int mode, void* window, const unsigned short* low, const unsigned short* high) {
  std::string c = "bWriteLevelRange(" + std::to_string(mode);
  if (window) {
    const RealRoi& w = *static_cast<const RealRoi*>(window);
    for (uint32_t v : {w.x0, w.y0, w.x1, w.y1}) c += ", " + std::to_string(v);
  }
  if (low && high) c += ", " + std::to_string(low[3]) + ", " + std::to_string(high[3]);
  return Record(c + ")");
}

// The value is stored before Record runs, so an injected failure still leaves the new exposure
// visible to the scene function. The inner block frees mu_ before Record locks it.
HRESULT SimCam::SetExpoTime(unsigned time) {
  {
    std::lock_guard lk(mu_);
    expoTime = time;
  }
  return Record(Call("SetExpoTime", {time}));
}

HRESULT SimCam::SetExpoGain(unsigned short gain) {
  {
    std::lock_guard lk(mu_);
    expoGain = gain;
  }
  return Record(Call("SetExpoGain", {gain}));
}

// Both values change under one lock, so a grab cannot see the new time with the old gain.
HRESULT SimCam::SetExpoBoth(unsigned time, unsigned short gain) {
  {
    std::lock_guard lk(mu_);
    expoTime = time;
    expoGain = gain;
  }
  return Record(Call("SetExpoBoth", {time, gain}));
}

HRESULT SimCam::SetSequencerExpoTime(unsigned index, unsigned time) {
  return Record(Call("SetSequencerExpoTime", {index, time}));
}
HRESULT SimCam::SetSequencerGain(unsigned index, unsigned short gain) {
  return Record(Call("SetSequencerGain", {index, gain}));
}
HRESULT SimCam::SetFan(int v) { return Record(Call("SetFan", {v})); }
HRESULT SimCam::SetTecEnable(int v) { return Record(Call("SetTecEnable", {v})); }
HRESULT SimCam::SetTecTarget(int v) { return Record(Call("SetTecTarget", {v})); }
HRESULT SimCam::SetHeat(unsigned short v) { return Record(Call("SetHeat", {v})); }
HRESULT SimCam::SetLightSource(unsigned short v) { return Record(Call("SetLightSource", {v})); }
HRESULT SimCam::SetBlackLevel(int v) { return Record(Call("SetBlackLevel", {v})); }
HRESULT SimCam::SetDenoise(int v) { return Record(Call("SetDenoise", {v})); }
HRESULT SimCam::SetSelfTrigger(const SelfTrigger*) { return Record("SetSelfTrigger()"); }
HRESULT SimCam::SetHwEvent(unsigned type, int on) { return Record(Call("SetHwEvent", {int(type), on})); }
// Reads nine values from t without a check.
HRESULT SimCam::SetTimedTrigger(unsigned index, const uint16_t t[9]) {
  return Record(Call("SetTimedTrigger", {index, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]}));
}
HRESULT SimCam::SetTimedTriggerNum(unsigned count) { return Record(Call("SetTimedTriggerNum", {count})); }
HRESULT SimCam::SetTecVoltageMax(unsigned v) { return Record(Call("SetTecVoltageMax", {v})); }
HRESULT SimCam::UserSetLoad(unsigned set) { return Record(Call("UserSetLoad", {set})); }
HRESULT SimCam::UserSetSave(unsigned set) { return Record(Call("UserSetSave", {set})); }
HRESULT SimCam::SetHdrBK(unsigned short k, unsigned short b) { return Record(Call("SetHdrBK", {k, b})); }
HRESULT SimCam::SetHdrThreshold(unsigned short t) { return Record(Call("SetHdrThreshold", {t})); }
HRESULT SimCam::SetMotorNumber(unsigned count) { return Record(Call("SetMotorNumber", {count})); }
HRESULT SimCam::SetMotorPos(unsigned motor, int position) { return Record(Call("SetMotorPos", {motor, position})); }
HRESULT SimCam::SetTailLight(int on) { return Record(Call("SetTailLight", {on})); }
// Not logged, and it does not use up an injected failure; temperatureResult sets the outcome. On a
// negative result *t stays untouched.
HRESULT SimCam::GetTemperature(short* t) {
  std::lock_guard lk(mu_);
  if (temperatureResult >= 0 && t) *t = temperature;
  return temperatureResult;
}
HRESULT SimCam::IspSetAERect(unsigned short x, unsigned short w, unsigned short y, unsigned short h) {
  return Record(Call("IspSetAERect", {x, w, y, h}));
}
HRESULT SimCam::IspSetAWBRect(unsigned short x, unsigned short w, unsigned short y, unsigned short h) {
  return Record(Call("IspSetAWBRect", {x, w, y, h}));
}
HRESULT SimCam::IspSetABBRect(unsigned short x, unsigned short w, unsigned short y, unsigned short h) {
  return Record(Call("IspSetABBRect", {x, w, y, h}));
}

// Without a hook the requested time counts as exact.
unsigned SimCam::GetActualExposureTime(unsigned requested) {
  return actualTime ? actualTime(requested) : requested;
}

HRESULT SimCam::SetSpeed(unsigned short level) {
  speed = level;
  return Record(Call("SetSpeed", {level}));
}

HRESULT SimCam::ReadDefectList(std::vector<uint8_t>& list) {
  // Replaces the caller's list; the return value is its size in bytes, so an empty list gives 0.
  list = defects;
  return HRESULT(list.size());
}

// Sensors with a hardware region get it on even borders, others read the full frame.
RealRoi SimCam::AdjustRoi(const RealRoi& roi) {
  if (!model_ || !(model_->flag & FLAG_ROI_HARDWARE)) return RealRoi{};
  // Rounds outwards so the result still covers the request: x0 = 5 becomes 4 and x1 = 9 becomes
  // 10, while even borders stay.
  return RealRoi{roi.x0 & ~1u, roi.y0 & ~1u, (roi.x1 + 1) & ~1u, (roi.y1 + 1) & ~1u};
}

// Counted in roiWrites instead of logged, so it leaves an injected failure pending. The region is
// updated before bEvtCallback, so whatever that triggers sees the new one.
HRESULT SimCam::WriteRoi(const RealRoi& real) {
  realRoi_ = real;
  roiChanged_ = 0;
  ++roiWrites;
  bEvtCallback();
  return S_OK;
}

// Computes the box around all regions: (0,0,10,10) and (20,5,30,8) give (0,0,30,10). Recording
// first means the call is logged, and can be made to fail, even on models without roin.
HRESULT SimCam::AdjustRoiN(RealRoi* real, const RealRoi* regions, unsigned count) {
  HRESULT hr = Record(Call("AdjustRoiN", {count}));
  if (hr < 0) return hr;
  if (!model_ || !model_->roin) return E_NOTIMPL;
  RealRoi box{};
  for (unsigned i = 0; i < count; ++i) {
    const RealRoi& r = regions[i];
    // The first region seeds the box; starting from the zeroed one would pin x0 and y0 to 0.
    box = i ? RealRoi{std::min(box.x0, r.x0), std::min(box.y0, r.y0), std::max(box.x1, r.x1), std::max(box.y1, r.y1)}
            : r;
  }
  *real = box;
  return S_OK;
}

// Only the enclosing box is kept; the separate regions are ignored. It is applied even if Record
// then returns an injected failure.
HRESULT SimCam::WriteRoiN(const RealRoi*, unsigned count, RealRoi* real) {
  if (real) realRoi_ = *real;
  roiChanged_ = 0;
  return Record(Call("WriteRoiN", {count}));
}

HRESULT SimCam::SetXY(int x, int y) { return Record(Call("SetXY", {x, y})); }

namespace {
// The list borrows the strings' memory, so its pointers go stale once the source vector or its
// strings change. Entries past the 64th are dropped.
TextList Texts(const std::vector<std::string>& v) {
  TextList t{};
  for (const std::string& s : v) {
    if (t.count == 64) break;
    t.items[t.count++] = s.c_str();
  }
  return t;
}
}  // namespace

TextList SimCam::GetBinningValues() { return Texts(binValues); }
TextList SimCam::GetBinningMethods() { return Texts(binMethods); }
// Logs the selected value and method indices next to the binning, so a test can check which pair
// was active at the time of the call.
HRESULT SimCam::SetBinning(uint32_t binning) {
  return Record(Call("SetBinning", {binning, binValueIndex_, binMethodIndex_}));
}

// Only remembered for tests to read; GrabRaw does not look at it and goes on delivering frames.
HRESULT SimCam::Pause(int on) {
  paused = on;
  return S_OK;
}

HRESULT SimCam::SetTestPattern(int pattern) {
  testPattern = pattern;
  return S_OK;
}

HRESULT SimCam::ReadEEPROM(unsigned address, void* buffer, unsigned length) {
  if (!buffer) return E_POINTER;
  // Adding in 64 bits keeps a large address from wrapping round to a small sum and passing the
  // check.
  if (uint64_t(address) + length > eeprom.size()) return E_INVALIDARG;
  std::memcpy(buffer, eeprom.data() + address, length);
  return HRESULT(length);
}

HRESULT SimCam::WriteEEPROM(unsigned address, const void* data, unsigned length) {
  if (!data) return E_POINTER;
  if (uint64_t(address) + length > eeprom.size()) return E_INVALIDARG;
  std::memcpy(eeprom.data() + address, data, length);
  return HRESULT(length);
}

// Action word: bits 0..23 the action, 24..31 the zone. 0 zone size, 1 erase-block size, 2 page
// size, 3 busy state, 4 read a page, 5 write a page, 6 erase blocks.
HRESULT SimCam::RwcFlash(unsigned action, unsigned address, unsigned length, void* buffer) {
  {
    std::lock_guard lk(mu_);  // recorded only: an injected failure stays for the next setting
    calls.push_back(Call("RwcFlash", {action, address, length}));
  }
  // The hook replaces the simulated flash completely, including its checks and busy count, and
  // does not receive the buffer.
  if (flashHook) return flashHook(action, address, length);
  constexpr uint32_t kBlock = 65536, kPage = 1024;
  // An action word of 0x01000004 selects zone 1 and action 4, a page read.
  const unsigned zone = action >> 24;
  if (zone >= flashZones.size()) return E_INVALIDARG;
  std::vector<uint8_t>& z = flashZones[zone];
  const uint64_t end = uint64_t(address) + length;
  switch (action & 0xFFFFFF) {
    case 0: return HRESULT(z.size());
    case 1: return HRESULT(kBlock);
    case 2: return HRESULT(kPage);
    case 3:
      // Counts down one per poll: with flashBusyPolls at 2, two polls return E_PENDING and the
      // third S_OK. The counter is shared by all zones, and reads, writes and erases do not wait
      // for it.
      if (busyLeft_ == 0) return S_OK;
      --busyLeft_;
      return E_PENDING;
    case 4:
    case 5:
      // Together these limits allow a length of exactly one page or zero, starting on a page
      // border.
      if (!buffer || address % kPage || length > kPage || length % kPage || end > z.size()) return E_INVALIDARG;
      if ((action & 0xFFFFFF) == 4) {
        std::memcpy(buffer, z.data() + address, length);
      } else {
        // Overwrites the page outright, whether or not it was erased before.
        std::memcpy(z.data() + address, buffer, length);
        busyLeft_ = flashBusyPolls;
      }
      return HRESULT(length);
    case 6:
      // An erase may span several blocks but must start and end on block borders; the buffer is
      // not used.
      if (address % kBlock || length % kBlock || end > z.size()) return E_INVALIDARG;
      std::memset(z.data() + address, 0xFF, length);
      busyLeft_ = flashBusyPolls;
      return S_OK;
    default: return E_INVALIDARG;
  }
}

// ---- memory, pipes, serial channel, guide port and named values ----

HRESULT SimCam::SetLEDState(unsigned short index, unsigned short state, unsigned short period) {
  return Record(Call("SetLEDState", {index, state, period}));
}
HRESULT SimCam::FeedPipe(unsigned pipe) { return Record(Call("FeedPipe", {pipe})); }
// Copies from the front of pipeData without consuming it, so repeated reads return the same bytes.
// The count is short when less data is set than requested. The wait handle is logged only as 0 or
// 1.
HRESULT SimCam::ReadPipe(unsigned pipe, void* buffer, unsigned size, void* waitHandle) {
  HRESULT hr = Record(Call("ReadPipe", {pipe, size, waitHandle != nullptr}));
  if (hr < 0) return hr;
  const size_t n = std::min<size_t>(size, pipeData.size());
  if (n) std::memcpy(buffer, pipeData.data(), n);
  return HRESULT(n);
}
// Drops the data and reports the full size as written, unless a failure was injected.
HRESULT SimCam::WritePipe(unsigned pipe, const void*, unsigned size) {
  HRESULT hr = Record(Call("WritePipe", {pipe, size}));
  return hr < 0 ? hr : HRESULT(size);
}
HRESULT SimCam::WriteUart(const unsigned char*, unsigned length) {
  HRESULT hr = Record(Call("WriteUart", {length}));
  return hr < 0 ? hr : HRESULT(length);
}
// Works like ReadPipe: the data stays in uartData, and the result is the number of bytes copied.
HRESULT SimCam::ReadUart(unsigned char* buffer, unsigned length) {
  HRESULT hr = Record(Call("ReadUart", {length}));
  if (hr < 0) return hr;
  const size_t n = std::min<size_t>(length, uartData.size());
  if (n) std::memcpy(buffer, uartData.data(), n);
  return HRESULT(n);
}
HRESULT SimCam::ST4PlusGuide(unsigned direction, unsigned duration) {
  return Record(Call("ST4PlusGuide", {direction, duration}));
}
// Logs directly instead of through Record, so an injected failure stays for a later call. The hook
// runs after the lock is released.
HRESULT SimCam::GetNamedValue(const char* name, void* out, unsigned argument) {
  {
    std::lock_guard lk(mu_);
    calls.push_back(std::string("GetNamedValue(") + name + ", " + std::to_string(argument) + ")");
  }
  return namedValue ? namedValue(name, out, argument) : E_NOTIMPL;
}
HRESULT SimCam::SetNamedValue(const char* name, const void*, unsigned length) {
  return Record(std::string("SetNamedValue(") + name + ", " + std::to_string(length) + ")");
}
HRESULT SimCam::ReadReg(unsigned address, unsigned short* value) {
  *value = uint16_t(address ^ 0x5A5A);
  // The value comes from the address alone, so address 1 reads as 0x5A5B whatever WriteReg sent
  // before, and it is filled in even when an injected failure is returned.
  return Record(Call("ReadReg", {address}));
}
HRESULT SimCam::WriteReg(unsigned address, unsigned short value) { return Record(Call("WriteReg", {address, value})); }
HRESULT SimCam::ReadDefect(unsigned length, void*) { return Record(Call("ReadDefect", {length})); }
HRESULT SimCam::WriteDefect(unsigned length, const void*) { return Record(Call("WriteDefect", {length})); }

// ---- model registration ----

namespace {

// Owns what the registered rows point to. Makers are kept by model address, as the model is what
// SimFactory is given to find them.
struct SimModelStore {
  std::mutex mu;
  std::deque<std::u16string> names;  // deques keep addresses stable
  std::deque<std::string> classes;
  std::deque<std::vector<ResolutionEntry>> tables;
  std::map<const DeviceModel*, SimMaker> makers;
};

SimModelStore& Store() {
  static SimModelStore* s = new SimModelStore;  // lives as long as the table's pointers
  return *s;
}

}  // namespace

// name_ is built from cls_, so cls_ has to be declared first in the class. The default name widens
// char by char, which suits ASCII class names.
SimModelBuilder::SimModelBuilder(std::string cls) : cls_(std::move(cls)), name_(cls_.begin(), cls_.end()) {}

SimModelBuilder& SimModelBuilder::Name(const std::u16string& name) {
  name_ = name;
  return *this;
}
SimModelBuilder& SimModelBuilder::Flags(uint64_t flags) {
  flags_ = flags;
  return *this;
}
SimModelBuilder& SimModelBuilder::ProductId(uint16_t pid) {
  pid_ = pid;
  return *this;
}
// Adds one entry per call, in call order. Register supplies 64 x 48 if there is none.
SimModelBuilder& SimModelBuilder::Resolution(uint32_t width, uint32_t height) {
  res_.push_back(ResolutionEntry{width, height, 30, 1, 1});
  return *this;
}
SimModelBuilder& SimModelBuilder::Bayer(uint8_t bayer) {
  bayer_ = bayer;
  return *this;
}
SimModelBuilder& SimModelBuilder::Maker(SimMaker maker) {
  maker_ = std::move(maker);
  return *this;
}

// A class that is already in the table keeps its first row: new flags, name and resolutions are
// ignored, and only the maker is replaced.
const DeviceModel* SimModelBuilder::Register() {
  SimModelStore& s = Store();
  std::lock_guard lk(s.mu);
  ModelTable& table = ModelTable::Instance();
  const DeviceModel* model = table.FindByClass(cls_.c_str());
  if (!model) {
    if (res_.empty()) Resolution(64, 48);
    // The row below takes raw pointers, so these copies must go into the store first; the
    // builder's own strings may be gone while the table is still in use.
    s.names.push_back(name_);
    s.classes.push_back(cls_);
    s.tables.push_back(res_);
    ModelRow row{};
    row.factory = &SimFactory;
    row.name = s.names.back().c_str();
    row.cls = s.classes.back().c_str();
    row.flag = flags_;
    row.pid[0] = pid_;
    row.preview = uint32_t(s.tables.back().size());
    row.still = row.preview;
    row.restable = s.tables.back();
    row.pixsz = 2.9f;
    // FLAG_MONO wins over a pattern set with Bayer.
    row.bayer = (flags_ & FLAG_MONO) ? BAYER_MONO : bayer_;
    row.maxgain = 1600;
    row.minexpotime = 100;
    row.maxexpotime = 1000000;
    row.defexpotime = 10000;
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(identity, identity + 9, row.colormatrix);
    row.wbgain[0] = row.wbgain[1] = row.wbgain[2] = 256;
    if (!table.Register(row)) return nullptr;
    // Looked up again to get the table's own model address, which serves as the key for the maker.
    model = table.FindByClass(cls_.c_str());
  }
  if (model) s.makers[model] = maker_;
  return model;
}

// Takes over config: it is deleted here when no maker exists, and otherwise passed on to the
// maker.
ICam* SimFactory(const char16_t* path, CameraConfig* config, const DeviceModel* model) {
  SimMaker maker;
  {
    SimModelStore& s = Store();
    std::lock_guard lk(s.mu);
    auto it = s.makers.find(model);
    // Copied under the lock but called after it is released, so a maker may itself register models
    // without a deadlock.
    if (it != s.makers.end()) maker = it->second;
  }
  if (!maker) {
    delete config;
    return nullptr;
  }
  return maker(path, config, model);
}

// ISP values: the matrix is recorded in 1/16384 steps, the gamma table by its size and
// last entry (a depth up to 8 bits sends bytes).
HRESULT SimCam::IspSetWB(const int* g) { return Record(Call("IspSetWB", {g[0], g[1], g[2]})); }
HRESULT SimCam::IspSetBB(const short* b) {
  return Record(Call("IspSetBB", {b[0], b[1], b[2]}));
}
// Only the diagonal is logged, rounded to the nearest step: 1.0 gives 16384 and 1.5 gives 24576.
HRESULT SimCam::IspSetMatrix(const double* m) {
  return Record(Call("IspSetMatrix", {unsigned(m[0] * 16384 + 0.5), unsigned(m[4] * 16384 + 0.5),
                                      unsigned(m[8] * 16384 + 0.5)}));
}
HRESULT SimCam::IspSetGamma(const unsigned short* table, unsigned bitDepth) {
  // A deeper table has two bytes for each of its 2^bitDepth entries: depth 10 gives 2 << 10 = 2048
  // bytes, with the last entry at index 1023. The caller's table must be that long.
  size_t bytes = bitDepth <= 8 ? 256 : (size_t(2) << bitDepth);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(table);
  gammaTable.assign(p, p + bytes);
  unsigned last = bitDepth <= 8 ? p[255] : table[(size_t(1) << bitDepth) - 1];
  return Record(Call("IspSetGamma", {bitDepth, unsigned(bytes), last}));
}
HRESULT SimCam::SetRealtime(int on) { return Record(Call("SetRealtime", {on})); }
HRESULT SimCam::SetAePercent(uint8_t percent) { return Record(Call("SetAePercent", {percent})); }
HRESULT SimCam::SetBlacklevelAutoadjust(int on) { return Record(Call("SetBlacklevelAutoadjust", {unsigned(on)})); }

}  // namespace sim
