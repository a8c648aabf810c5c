// Test doubles of the exposure section tests: a camera of the camera library with exposure
// state and its exposure callback, the second library's entries over a parameter table, and
// the UVC control interfaces over a table of controls by property number.
#pragma once

#include "app/camera/CameraControlState.h"
#include "app/camera/HarvexEntries.h"
#include "app/engine/UvcControls.h"
#include "tests/sim/ProbeCam.h"
#include "tests/sim/trelvo/FakeEngine.h"

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace expotest {

// Exposure, gain, automatic exposure and mains frequency of a camera of the camera library.
class ExpoCam : public sim::ProbeCam {
 public:
  // Sets the starting values of the options the exposure code uses: 16 is the automatic exposure
  // policy and 74 the peak percentage, where 0 means off. Tests change the value member before
  // they open a pane or dialog.
  ExpoCam() {
    optionsOnly = true;
    options[16] = {S_OK, S_OK, 1};
    options[41] = {S_OK, S_OK, 5};
    options[74] = {S_OK, S_OK, 0};
  }
  // Guards time, gain, callback and context, which AutoExposureStep uses from another thread. The
  // remaining members have no lock and belong to the test's own thread.
  std::mutex mu;
  // Times are in microseconds and gains in percent. The defaults differ from the starting time, so
  // a click on the defaults button shows in the time.
  unsigned time = 10000, timeMin = 100, timeMax = 1000000, timeDef = 20000;
  unsigned short gain = 100, gainMin = 100, gainMax = 500, gainDef = 100;
  unsigned short target = 120;
  int autoOn = 0, hz = 0;
  // The result of get_HZ. Set to anything but S_OK, the read fails and leaves the caller's
  // variable as it was.
  HRESULT hzRead = S_OK;
  unsigned maxAeTime = 350000;
  unsigned short maxAeGain = 500;
  // Written limits are recorded here only; maxAeTime and maxAeGain keep their values, so a later
  // read still gives the old limits.
  std::vector<std::pair<unsigned, unsigned short>> maxAeWrites;
  std::vector<int> hzWrites;
  PEXPO_CALLBACK callback = nullptr;
  void* context = nullptr;

  // The camera changed its exposure by itself (any thread).
  void AutoExposureStep(unsigned newTime, unsigned short newGain) {
    // Changes the values and copies the callback pair under the lock, so that the pair stays
    // consistent if put_ExpoCallback runs at the same time.
    PEXPO_CALLBACK cb;
    void* ctx;
    {
      std::lock_guard l(mu);
      time = newTime, gain = newGain;
      cb = callback, ctx = context;
    }
    // Called after the lock is released: a callback that reads the time or gain would take the
    // same mutex again, and std::mutex must not be locked twice by one thread.
    if (cb) cb(ctx);
  }
  // Keeps one pair; a new registration replaces the old one, and a null callback ends the
  // notifications.
  HRESULT put_ExpoCallback(PEXPO_CALLBACK cb, void* ctx) override {
    std::lock_guard l(mu);
    callback = cb, context = ctx;
    return S_OK;
  }
  // The comma expression stores the value first and then returns S_OK; the other accessors use the
  // same form.
  HRESULT get_AutoExpoEnable(int* v) override { return *v = autoOn, S_OK; }
  HRESULT put_AutoExpoEnable(int v) override { return autoOn = v, S_OK; }
  HRESULT get_AutoExpoTarget(unsigned short* v) override { return *v = target, S_OK; }
  HRESULT put_AutoExpoTarget(unsigned short v) override { return target = v, S_OK; }
  HRESULT get_ExpoTime(unsigned* v) override {
    std::lock_guard l(mu);
    return *v = time, S_OK;
  }
  // Takes any time without checking it against the range, and does not raise the callback, so a
  // test sees exactly what was written.
  HRESULT put_ExpoTime(unsigned v) override {
    std::lock_guard l(mu);
    return time = v, S_OK;
  }
  // Must not lock mu itself, since get_ExpoTime does.
  HRESULT get_RealExpoTime(unsigned* v) override { return get_ExpoTime(v); }
  HRESULT get_ExpoAGain(unsigned short* v) override {
    std::lock_guard l(mu);
    return *v = gain, S_OK;
  }
  HRESULT put_ExpoAGain(unsigned short v) override {
    std::lock_guard l(mu);
    return gain = v, S_OK;
  }
  HRESULT get_ExpTimeRange(unsigned* a, unsigned* b, unsigned* c) override {
    return *a = timeMin, *b = timeMax, *c = timeDef, S_OK;
  }
  HRESULT get_ExpoAGainRange(unsigned short* a, unsigned short* b, unsigned short* c) override {
    return *a = gainMin, *b = gainMax, *c = gainDef, S_OK;
  }
  HRESULT get_HZ(int* v) override {
    if (hzRead == S_OK) *v = hz;
    return hzRead;
  }
  // Each write is recorded, also one that repeats the current value, so tests can check that
  // nothing superfluous was sent.
  HRESULT put_HZ(int v) override {
    hzWrites.push_back(v);
    return hz = v, S_OK;
  }
  HRESULT get_MaxAutoExpoTimeAGain(unsigned* t, unsigned short* g) override { return *t = maxAeTime, *g = maxAeGain, S_OK; }
  HRESULT put_MaxAutoExpoTimeAGain(unsigned t, unsigned short g) override {
    maxAeWrites.emplace_back(t, g);
    return S_OK;
  }
  // Records the write in order and changes only the value; the two result codes of the entry stay
  // as the test set them.
  HRESULT put_Option(unsigned option, int value) override {
    optionWrites.emplace_back(option, value);
    options[option].value = value;
    return S_OK;
  }
};

// The second library over one parameter table (one camera at a time).
struct Harvex {
  // The library's entries are plain function pointers without a context argument, so the state has
  // to be static. It therefore outlives a test, and each test starts with Reset.
  static inline HarvexDeviceRecord record{};
  static inline std::map<int, int32_t> params;
  static inline std::vector<std::pair<int, int32_t>> puts;
  static inline std::vector<int> reads;
  // Also clears the record, so it has to run before Param and before the device flags are set.
  static void Reset() {
    record = {};
    params.clear();
    puts.clear();
    reads.clear();
  }
  static HarvexDeviceRecord GetDevice(void*) { return record; }
  // The number is recorded even if the parameter is unknown. An unknown one returns -1 and leaves
  // *v untouched.
  static int32_t GetPara(void*, int32_t n, int32_t* v) {
    reads.push_back(n);
    auto it = params.find(n);
    if (it == params.end()) return -1;
    *v = it->second;
    return 0;
  }
  // Accepts every number and value, without looking at the range or the read-only mark in the
  // record, and creates the parameter if it was missing.
  static int32_t PutPara(void*, int32_t n, int32_t v) {
    puts.emplace_back(n, v);
    params[n] = v;
    return 0;
  }
  static HarvexEntries Entries() {
    // Only the three entries the tests need are filled in; the others keep their defaults.
    HarvexEntries e;
    e.getDevice = &GetDevice;
    e.getPara = &GetPara;
    e.putPara = &PutPara;
    return e;
  }
  // Parameter n of the record.
  static void Param(int n, int32_t min, int32_t max, int32_t def, int32_t readOnly = 0) {
    // The record wants the read-only mark first, while Param takes it last so that it can be left
    // out. n is used as the index as it is.
    record.params[n] = {readOnly, min, max, def};
  }
};

// One UVC control: range, value and flags; failing reads by result.
struct Control {
  // By default a control can do both automatic and manual, and currently stands on manual.
  long min = 0, max = 0, step = 1, def = 0, caps = kUvcAuto | kUvcManual;
  long value = 0, flags = kUvcManual;
  // Any other code makes Range or Read return it, which lets a control exist and still fail one
  // kind of call.
  HRESULT range = S_OK, get = S_OK;
};

// Controls by property number, offered through the typed interface, the numbered one or both.
class ControlTable {
 public:
  // A property without an entry counts as not supported: its calls return E_NOTIMPL.
  std::map<long, Control> controls;
  std::vector<std::tuple<long, long, long>> sets;  // property, value, flags
  // Counters for the tests; gets also counts reads that fail.
  int releases = 0, gets = 0;

 protected:
  // On failure none of the five outputs is written. The order is minimum, maximum, step, default,
  // capabilities.
  HRESULT Range(long p, long* a, long* b, long* c, long* d, long* f) {
    auto it = controls.find(p);
    if (it == controls.end()) return E_NOTIMPL;
    const Control& k = it->second;
    if (k.range != S_OK) return k.range;
    *a = k.min, *b = k.max, *c = k.step, *d = k.def, *f = k.caps;
    return S_OK;
  }
  HRESULT Read(long p, long* v, long* f) {
    ++gets;
    auto it = controls.find(p);
    if (it == controls.end()) return E_NOTIMPL;
    if (it->second.get != S_OK) return it->second.get;
    *v = it->second.value, *f = it->second.flags;
    return S_OK;
  }
  // The write is recorded before the lookup, so sets also holds writes that were refused. The
  // value is not limited to the range, and the flags replace the old ones.
  HRESULT Write(long p, long v, long f) {
    sets.emplace_back(p, v, f);
    auto it = controls.find(p);
    if (it == controls.end()) return E_NOTIMPL;
    it->second.value = v, it->second.flags = f;
    return S_OK;
  }
};

// The typed methods and the numbered ones end in the same table, so a value written through one
// interface is read back through the other.
class FakeAmp : public IVideoProcAmp, public IAMVideoProcAmp, public ControlTable {
 public:
  HRESULT getRange_WhiteBalance(long* a, long* b, long* c, long* d, long* f) override {
    return Range(VideoProcAmp_WhiteBalance, a, b, c, d, f);
  }
  HRESULT get_WhiteBalance(long* v, long* f) override { return Read(VideoProcAmp_WhiteBalance, v, f); }
  HRESULT put_WhiteBalance(long v, long f) override { return Write(VideoProcAmp_WhiteBalance, v, f); }
  HRESULT get_Gain(long* v, long* f) override { return Read(VideoProcAmp_Gain, v, f); }
  HRESULT put_Gain(long v, long f) override { return Write(VideoProcAmp_Gain, v, f); }
  HRESULT getRange_Gain(long* a, long* b, long* c, long* d, long* f) override { return Range(VideoProcAmp_Gain, a, b, c, d, f); }
  HRESULT get_Sharpness(long* v, long* f) override { return Read(VideoProcAmp_Sharpness, v, f); }
  HRESULT put_Sharpness(long v, long f) override { return Write(VideoProcAmp_Sharpness, v, f); }
  HRESULT getRange_Sharpness(long* a, long* b, long* c, long* d, long* f) override {
    return Range(VideoProcAmp_Sharpness, a, b, c, d, f);
  }
  HRESULT get_PowerlineFrequency(long* v, long* f) override { return Read(VideoProcAmp_PowerlineFrequency, v, f); }
  HRESULT put_PowerlineFrequency(long v, long f) override { return Write(VideoProcAmp_PowerlineFrequency, v, f); }
  HRESULT getRange_PowerlineFrequency(long* a, long* b, long* c, long* d, long* f) override {
    return Range(VideoProcAmp_PowerlineFrequency, a, b, c, d, f);
  }
  HRESULT GetRange(long p, long* a, long* b, long* c, long* d, long* f) override { return Range(p, a, b, c, d, f); }
  HRESULT Set(long p, long v, long f) override { return Write(p, v, f); }
  HRESULT Get(long p, long* v, long* f) override { return Read(p, v, f); }
  // Overrides Release of both interfaces and only counts: the object is never deleted here and
  // stays owned by the test. The result is the number of releases, not of references left.
  ULONG Release() override { return ULONG(++releases); }
};

// Only the exposure has typed methods; other properties in the table are reachable through the
// numbered interface alone.
class FakeCamControl : public ICameraControl, public IAMCameraControl, public ControlTable {
 public:
  HRESULT get_Exposure(long* v, long* f) override { return Read(CameraControl_Exposure, v, f); }
  HRESULT put_Exposure(long v, long f) override { return Write(CameraControl_Exposure, v, f); }
  HRESULT getRange_Exposure(long* a, long* b, long* c, long* d, long* f) override {
    return Range(CameraControl_Exposure, a, b, c, d, f);
  }
  HRESULT GetRange(long p, long* a, long* b, long* c, long* d, long* f) override { return Range(p, a, b, c, d, f); }
  HRESULT Set(long p, long v, long f) override { return Write(p, v, f); }
  HRESULT Get(long p, long* v, long* f) override { return Read(p, v, f); }
  ULONG Release() override { return ULONG(++releases); }
};

// Hands the interfaces to the device: typed, numbered or both.
inline void Offer(trelvo::FakeFamilyDevice& d, FakeAmp* amp, bool typed, bool numbered) {
  // The cast picks the base that belongs to the id. The two bases lie at different addresses
  // inside the object, so one pointer cannot serve both.
  if (typed) d.interfaces.emplace_back(IID_IVideoProcAmp, static_cast<IVideoProcAmp*>(amp));
  if (numbered) d.interfaces.emplace_back(IID_IAMVideoProcAmp, static_cast<IAMVideoProcAmp*>(amp));
}
// No reference is taken, so the control has to outlive the device's use of it.
inline void Offer(trelvo::FakeFamilyDevice& d, FakeCamControl* cc, bool typed, bool numbered) {
  if (typed) d.interfaces.emplace_back(IID_ICameraControl, static_cast<ICameraControl*>(cc));
  if (numbered) d.interfaces.emplace_back(IID_IAMCameraControl, static_cast<IAMCameraControl*>(cc));
}

}  // namespace expotest
