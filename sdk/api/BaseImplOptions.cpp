// Camera options: put_Option and get_Option over the option table, and the small cooling,
// field and frame-statistics getters beside them.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "sdk/api/BaseImpl.h"
#include "sdk/api/OptionTable.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/include/PixelFormat.h"
#include "sdk/pipeline/Calibration.h"
#include "sdk/usb/Accessories.h"
#include "sdk/usb/AfEngine.h"
#include "sdk/usb/Usb.h"

namespace {

// Goes into the first %s of the option log lines, both those put_Option prints from the table and
// those the setters print themselves, so one option's lines share a prefix.
constexpr const char* kPut = "putOption";



// Levels 0 to 2 run as ordinary threads; 3 asks for a real-time class where the process may.
void ApplyThreadLevel(std::thread& t, unsigned level) {
  // An unstarted or joined std::thread has no native handle to act on, so the call does nothing;
  // the level stays stored in the settings. A level above 3 is ignored in the same way.
  if (!t.joinable() || level > 3) return;
  sched_param p{};
  // The ordinary policy takes static priority 0, which the zeroed sched_param already holds.
  // Levels 0, 1 and 2 therefore end in the same call here; nice values are not touched.
  int policy = SCHED_OTHER;
  if (level == 3) {
    policy = SCHED_RR;
    // The lowest real-time priority is enough to run ahead of ordinary threads and leaves room
    // above for more urgent real-time work.
    p.sched_priority = sched_get_priority_min(SCHED_RR);
  }
  // A refusal, for instance for lack of privilege, is logged and not reported to the caller, and
  // the thread keeps its previous scheduling.
  if (pthread_setschedparam(t.native_handle(), policy, &p) != 0 && LogDebugOn())
    LogPrint("%s: level %u not applied", "SetThreadPriorityLevel", level);
}

}  // namespace

// The steps of every row. A friend of the camera object: rows read and write its fields.
struct OptionOps {
  using B = BaseImpl;

  // ---- what rows ask about the camera ----
  static bool M(B& b, unsigned bit) { return (b.model_->flag >> bit) & 1; }
  // The bit number is a template argument so that NeedM<17>, for example, is a plain function
  // taking the camera, the shape setNeed and getNeed expect. A bit known at run time goes through
  // M directly.
  template <unsigned N>
  static bool NeedM(B& b) {
    return M(b, N);
  }
  // Without a backend a feature reads as absent. Unlike the model flags read by M, these bits come
  // from the backend, so a test can combine both sources.
  static bool F(B& b, unsigned bit) { return b.backend_ && ((b.backend_->GetFeatures() >> bit) & 1); }
  template <unsigned N>
  static bool NeedF(B& b) {
    return F(b, N);
  }
  static bool NeedNotMono(B& b) { return !M(b, 4); }
  static bool NeedGige(B& b) { return (b.model_->flag & FLAGS_NETWORK) != 0; }
  // Equal limits mean that the gain cannot move, so gain options are refused. With mingain 100 and
  // maxgain 100 this is false; with 100 and 500 it is true.
  static bool NeedGainRange(B& b) { return b.model_->mingain < b.model_->maxgain; }
  static bool Streaming(B& b) { return b.started_; }
  // Not the same state as Streaming: setters use this one to decide whether a value is sent to the
  // device now or just stored in the settings.
  static bool Running(B& b) { return b.settings_->opened; }
  // P and C dereference without a test. put_Option and get_Option return E_UNEXPECTED before
  // reaching the table when the settings or the backend are absent, so rows may use both freely; a
  // new caller has to make the same test.
  static PlBase& P(B& b) { return *b.settings_; }
  static Cam& C(B& b) { return *b.backend_; }
  // Yields null for a backend that is not a CUsb. Callers must test the result, or sit behind a
  // need function that does, as the row of option 0x47 does.
  static CUsb* Usb(B& b) { return dynamic_cast<CUsb*>(b.backend_); }
  // True when a USB backend counts failed requests. Temperature and cooler voltage queries refuse
  // early on this, rather than sending another request. Backends of other kinds give false.
  static bool UsbTimedOut(B& b) {
    CUsb* u = Usb(b);
    return u && u->RequestFailures() != 0;
  }

  // ---- pipeline access: the staging copy takes settings, the live one what the frame side
  // owns; fields the automatic exposure reads go to both ----
  template <typename Fn>
  static void Stage(B& b, uint32_t groups, Fn&& f) {
    // Both pipeline widths are handed to the functor as PipelineCore, so one lambda serves 8-bit
    // and 16-bit processing. The groups value names the parts to mark as pending. With no pipeline
    // the functor does not run, so a caller that needs an effect must test HasPl first; a result
    // variable set inside the functor would otherwise keep its initial value.
    PlBase& p = P(b);
    if (p.pipeline8)
      PlStage(*p.pipeline8, groups, [&](Pipeline8& s) { f(static_cast<PipelineCore&>(s)); });
    else if (p.pipeline16)
      PlStage(*p.pipeline16, groups, [&](Pipeline16& s) { f(static_cast<PipelineCore&>(s)); });
  }
  // The functor can run twice, on the staging copy and then on the live object, so it must give
  // the same outcome each time and must not count or accumulate.
  template <typename Fn>
  static void Both(B& b, Fn&& f) {
    Stage(b, 0, f);
    if (PipelineCore* c = P(b).Core()) {
      // The live object is changed under its own settings mutex, which is a different lock from
      // the stagingMutex that Peek takes.
      std::lock_guard lock(c->settingsMutex);
      f(*c);
    }
  }
  // Reads the staging copy (what the next frame sees).
  template <typename Fn>
  static auto Peek(B& b, Fn&& f) {
    // Needs a pipeline: when there is no 8-bit one, the 16-bit pointer is dereferenced untested,
    // so callers check HasPl beforehand. The plain auto return type makes a copy of the functor's
    // answer, which stays valid after the lock is released.
    PlBase& p = P(b);
    if (p.pipeline8) {
      std::lock_guard lock(p.pipeline8->stagingMutex);
      return f(static_cast<PipelineCore&>(*p.pipeline8->staging));
    }
    std::lock_guard lock(p.pipeline16->stagingMutex);
    return f(static_cast<PipelineCore&>(*p.pipeline16->staging));
  }
  static bool HasPl(B& b) { return P(b).HasPipeline(); }

  // ---- shared procedures ----
  // Stops the stream around a change and starts it again. A start that fails is reported.
  template <typename Fn>
  static HRESULT Restart(B& b, Fn&& apply) {
    return b.RestartAround(std::forward<Fn>(apply));
  }

  static HRESULT OpenOnce(B& b) { return b.DeferredOpen(); }
  static HRESULT HeartbeatTimeout(B& b) { return b.SetHeartbeatTimeout(); }
  static HRESULT DdrRealtime(B& b) { return b.SetDdrRealtime(); }
  static void SaveSizeSettings(B& b) { b.SaveSizeSettings(); }

  static HRESULT CalStatus(B& b, CalCorrection which, int value) {
    // Indexed by the value of the CalCorrection argument, so the order of the names has to follow
    // the order of that enumeration.
    static const char* const kNames[3] = {"SetFfcStatus", "SetDfcStatus", "SetFpncStatus"};
    if (LogDebugOn()) LogPrint("%s: %d", kNames[int(which)], value);
    PlBase& p = P(b);
    // Negative requests pass through as large unsigned numbers: the -1 that SetBinning sends
    // arrives in the pipeline functions as 0xFFFFFFFF.
    uint32_t v = uint32_t(value);
    if (p.pipeline8) {
      switch (which) {
        case CalCorrection::kFlat: return PL_SetFfcStatus(*p.pipeline8, v);
        case CalCorrection::kDark: return PL_SetDfcStatus(*p.pipeline8, v);
        default: return PL_SetFpncStatus(*p.pipeline8, v);
      }
    }
    if (p.pipeline16) {
      switch (which) {
        case CalCorrection::kFlat: return PL_SetFfcStatus(*p.pipeline16, v);
        case CalCorrection::kDark: return PL_SetDfcStatus(*p.pipeline16, v);
        default: return PL_SetFpncStatus(*p.pipeline16, v);
      }
    }
    return E_UNEXPECTED;
  }

  static HRESULT CalWord(B& b, CalCorrection which, int* out) {
    PipelineCore* c = P(b).Core();
    if (!c) return E_UNEXPECTED;
    PlCalKind k = PlCalKindOf(*c, which);
    std::lock_guard lock(k.mutex);
    // Packs the state into one word. The lowest part is 0 when no correction data is ready, 1 when
    // it is ready and switched on, 2 when ready but off. During a capture the frames taken go in
    // from bit 8 and the frames wanted from bit 16. Ready, on and capturing 3 of 10 gives 1 |
    // 0x300 | 0xA0000 = 0xA0301.
    uint32_t w = k.ready ? (k.on ? 1u : 2u) : 0u;
    if (k.capturing) w |= uint32_t(k.count) << 8 | uint32_t(k.wanted) << 16;
    *out = int(w);
    return S_OK;
  }

  // ---- rows with longer steps ----
  static HRESULT SetBitDepth(B& b, int value) {
    if (b.model_->maxbitdepth <= 8) return E_NOTIMPL;
    PlBase& p = P(b);
    // Stays at this sentinel when neither branch below finds a usable format, and that case then
    // ends in E_INVALIDARG.
    uint8_t format = kPixelFormatNone;
    if (value != 0) {
      // Candidates in order of preference, each pairing a pixel format with the model flag bit
      // that announces it. The first one that the model has and that the current resolution
      // accepts wins, so reordering the entries changes which deep format a camera gets.
      static const struct {
        uint8_t format, bit;
      } kWide[] = {{4, 15}, {3, 14}, {2, 13}, {12, 53}, {10, 33}, {13, 55}, {1, 12}, {19, 57}};
      for (const auto& w : kWide) {
        if (M(b, w.bit) && (FindResolutionFormat(C(b), w.format, p.resolution) & 0xFF) == 1) {
          format = w.format;
          break;
        }
      }
    } else if (M(b, 31)) {
      // Going back to the shallow depth depends on the model flags alone, not on the resolution.
      // When both bits 31 and 32 are set, format 0 is taken, because bit 31 is tested first.
      format = 0;
    } else if (M(b, 32)) {
      format = 9;
    }
    if (format == kPixelFormatNone) {
      if (LogErrorOn()) LogPrint("%s: bitdepth, invalidarg, %d", kPut, 20);
      return E_INVALIDARG;
    }
    // An unchanged format returns before Restart, so a repeated request does not interrupt the
    // stream.
    if (format == p.pixelFormat) {
      if (LogDebugOn()) LogPrint("%s: bitdepth, sfalse, %d", kPut, int(format));
      return S_FALSE;
    }
    return Restart(b, [&] {
      p.PutPixelFormat(format, b.started_);
      if (LogDebugOn()) LogPrint("%s: bitdepth, ok", kPut);
      return S_OK;
    });
  }

  static HRESULT SetPixelFormat(B& b, int value) {
    PlBase& p = P(b);
    // The unsigned comparison also rejects negative values: -1 becomes 4294967295. It must come
    // before the lookup below, since it is what keeps the index into formatSupported within 0 to
    // 19.
    if (uint32_t(value) > 19) return E_INVALIDARG;
    uint8_t f = uint8_t(value);
    if (!p.formatSupported[f]) {
      if (LogErrorOn()) LogPrint("%s: pixel format, not support, %d", kPut, value);
      return E_NOTIMPL;
    }
    if (f == p.pixelFormat) {
      if (LogDebugOn()) LogPrint("%s: pixel format, sfalse, %d", kPut, value);
      return S_FALSE;
    }
    // With a single format in the list there is nothing to switch between, which counts as no
    // change and not as an error.
    if (p.formatCount == 1) {
      if (LogDebugOn()) LogPrint("%s: pixel format, sfalse", kPut);
      return S_FALSE;
    }
    // A refusal is returned here, before Restart touches the stream.
    if (HRESULT hr = b.CheckWrongThread(); hr < 0) return hr;
    if (b.started_ && (FindResolutionFormat(C(b), p.pixelFormat, p.resolution) & 0xFF) != 1) {
      if (LogErrorOn())
        LogPrint("%s: checkepf failed, pixelformat = %s, res = %hhu", kPut, PixelFormatName(p.pixelFormat),
                 p.resolution);
      return E_NOTIMPL;
    }
    return Restart(b, [&] {
      p.PutPixelFormat(f, b.started_);
      if (LogDebugOn()) LogPrint("%s: pixel format, ok", kPut);
      return S_OK;
    });
  }

  static HRESULT SetTrigger(B& b, int value) {
    uint8_t mode;
    bool mix = false;
    if (value >= 0 && value <= 2) {
      // Values 0 to 2 are the stored modes themselves. Value 3 is no mode of its own: it becomes
      // mode 2 with the mix flag, and the getter turns that pair back into 3.
      mode = uint8_t(value);
    } else if (value == 3) {
      if (!b.model_->ioctrol || !F(b, 1)) {
        if (LogErrorOn()) LogPrint("%s: trigger, mix not support", kPut);
        return E_NOTIMPL;
      }
      mode = 2;
      mix = true;
    } else if (value == 4) {
      // Mode 4 depends on its own model flag; the software and external tests further down look at
      // modes 1 and 2 and let it pass.
      if (!M(b, 54)) return E_INVALIDARG;
      mode = 4;
    } else {
      if (LogErrorOn()) LogPrint("%s: trigger, invalidarg, %d", kPut, value);
      return E_INVALIDARG;
    }
    // When the model has at least one of these flags, modes 1 and 2 each need their own. When it
    // has neither, mode 2 is refused but mode 1 is accepted and simulated, so the absence of both
    // flags is not an error by itself.
    const bool sw = M(b, 19), ext = M(b, 20);
    if (sw || ext) {
      if (mode == 1 && !sw) {
        if (LogErrorOn()) LogPrint("%s: trigger, software not support", kPut);
        return E_NOTIMPL;
      }
      if (mode == 2 && !ext) {
        if (LogErrorOn()) LogPrint("%s: trigger, external not support", kPut);
        return E_NOTIMPL;
      }
    } else if (mode == 2) {
      if (LogErrorOn()) LogPrint("%s: trigger, external not support", kPut);
      return E_NOTIMPL;
    } else if (LogDebugOn()) {
      LogPrint("%s: simulated trigger", kPut);
    }
    Cam& c = C(b);
    // The mix flag matters in mode 2 alone. Changing from 2 to 3 keeps the mode at 2 but turns mix
    // on, so it counts as a change and restarts the stream; repeating 3 does not.
    if (mode == c.triggerMode_ && (mode != 2 || (c.triggerMix_ != 0) == mix)) {
      if (LogDebugOn()) LogPrint("%s: trigger, sfalse", kPut);
      return S_FALSE;
    }
    return Restart(b, [&] {
      b.CFrameRate::Reset();
      // Remembered before the member is overwritten: SetTriggerMode gets the old mode as its
      // argument, while the new mode is already in triggerMode_ when it runs.
      uint8_t previous = c.triggerMode_;
      c.triggerMode_ = mode;
      c.triggerMix_ = mix ? 1 : 0;
      // With the god setting in the configuration, and a model that has a real trigger flag, the
      // exposure time is applied again after the mode has changed.
      if (b.config_ && b.config_->god && (sw || ext)) P(b).ReapplyExpoTime();
      // Runs after the new mode is stored. Its result is not checked, so it cannot undo or fail
      // the trigger change.
      DdrRealtime(b);
      if (b.started_) c.SetTriggerMode(previous);  // the stream is stopped here, restarted next
      if (LogDebugOn()) LogPrint("%s: trigger, ok", kPut);
      return S_OK;
    });
  }

  static HRESULT SetBinning(B& b, int value) {
    // Bits 0 to 3 hold the factor and bits 4 to 7 the method; higher bits are ignored. 0x83 gives
    // factor 3 and method 0x80 and is stored as 0x83, while 0x102 is taken as plain factor 2.
    unsigned factor = unsigned(value) & 0xF, method = unsigned(value) & 0xF0;
    uint8_t mode;
    if (factor == 1) {
      // Factor 1 means no binning, so its method is dropped: 0x41 and 0x81 both become 1 and
      // compare equal to an unbinned camera below.
      mode = 1;
    } else {
      if (factor < 2 || factor > 8) return E_INVALIDARG;
      // Method 0x40 needs raw output to be on. It is tested before the list of methods, so 0x42
      // without raw output answers E_NOTIMPL, while an unknown method such as 0x12 answers
      // E_INVALIDARG.
      if (method == 0x40 && !b.RawOutputOn()) return E_NOTIMPL;
      if (method != 0 && method != 0x40 && method != 0x80) return E_INVALIDARG;
      mode = uint8_t(factor | method);
    }
    if (mode == C(b).binning_) return S_FALSE;
    return Restart(b, [&] {
      C(b).binning_ = mode;
      // The three corrections are told after the new mode is stored and while the change is
      // wrapped in Restart. Their results are ignored, so a correction that refuses does not fail
      // the binning change.
      for (CalCorrection k : {CalCorrection::kFlat, CalCorrection::kDark, CalCorrection::kPattern})
        CalStatus(b, k, -1);
      if (LogDebugOn()) LogPrint("%s: binning, ok", kPut);
      return S_OK;
    });
  }

  static HRESULT SetRotate(B& b, int value) {
    if (value != 0 && value != 90 && value != 180 && value != 270) return E_INVALIDARG;
    PlBase& p = P(b);
    // A quarter turn exchanges width and height, and with them the frame layout. Going from 0 to
    // 180 or from 90 to 270 keeps the size and is applied on the running stream; going from 180 to
    // 270 changes it and needs Restart.
    auto swaps = [](int a) { return a == 90 || a == 270; };
    HRESULT hr;
    if (swaps(p.RotateAngle()) != swaps(value))
      hr = Restart(b, [&] { return p.SetRotate(value); });
    else
      hr = p.SetRotate(value);
    // Without a pipeline nothing was rotated: say so rather than report success.
    if (hr < 0) return hr;
    if (LogDebugOn()) LogPrint("%s: rotate, ok", kPut);
    return S_OK;
  }

  static HRESULT SetPrecise(B& b, int value) {
    PlBase& p = P(b);
    int mn = C(b).GetMinFrameRate();
    // A backend without a positive minimum still gets a lower limit of 1, so 0 is refused.
    uint32_t lo = mn <= 0 ? 1u : uint32_t(mn);
    uint32_t hi = p.DefaultPrecise();
    // The sign is tested before the casts, because a negative number would turn into a huge
    // unsigned one. If the lower limit lies above the upper one, no value passes.
    if (value < 0 || uint32_t(value) < lo || uint32_t(value) > hi) {
      if (LogErrorOn()) LogPrint("%s: %d, out of range [%d, %d]", kPut, value, int(lo), int(hi));
      return E_INVALIDARG;
    }
    uint32_t v = uint32_t(value);
    if (v == p.precise) return S_FALSE;
    // Set ahead of SetPrecise, and also by the bandwidth option 0x2E: choosing either value
    // explicitly switches this flag on.
    p.preciseOn = true;
    if (LogDebugOn()) LogPrint("%s: %u", "SetPreciseLoose", v);
    // std::clamp requires lo <= hi. The range test above guarantees that, since no value gets past
    // it when the limits are crossed.
    uint32_t clamped = std::clamp(v, lo, hi);
    if (clamped == p.precise) {
      if (LogDebugOn()) LogPrint("%s: sfalse, %u, min = %u, max = %u", "SetPreciseLoose", v, lo, hi);
      return S_FALSE;
    }
    p.SetPrecise(clamped);
    // Saves p.precise as it stands after SetPrecise, not the requested number, under the current
    // resolution and pixel format, so other modes keep their own value.
    if (b.config_) b.config_->SetPrecise(p.precise, p.resolution, p.pixelFormat);
    return S_OK;
  }

  static HRESULT SetSeqExpo(B& b, uint32_t code, int value) {
    // The option code carries the sequence index in its low bits: the same setter serves the whole
    // family, and the index has to be unpacked here.
    uint32_t i = code & kOptIndexMask;
    PlBase& p = P(b);
    // The limits of the settings apply once expoMax is non-zero; until then the model's limits are
    // used. Both ends switch together, so a lower limit from one source is not paired with an
    // upper limit from the other.
    uint32_t lo = p.expoMax ? p.expoMin : b.model_->minexpotime, hi = p.expoMax ? p.expoMax : b.model_->maxexpotime;
    // Range comes before the feature test: an out-of-range time answers E_INVALIDARG even on a
    // camera without a sequencer, and a valid one then answers E_NOTIMPL.
    if (i > 255 || value < 0 || uint32_t(value) < lo || uint32_t(value) > hi) return E_INVALIDARG;
    if (!F(b, 28)) return E_NOTIMPL;
    // Entry 0 of the sequence is the ordinary exposure time and is kept there, not in seqExpoTime.
    // The vector holds entries 1 upwards.
    if (i == 0) return p.SetExpoTime(uint32_t(value));
    if (LogDebugOn()) LogPrint("%s: %u, %u", "bSetSequencerExpotime", i, unsigned(value));
    // Index i lives at position i - 1. With a sequencer number of 4 the vector has three elements,
    // so 1 to 3 are accepted and 4 is refused.
    if (i - 1 >= p.seqExpoTime.size()) return E_INVALIDARG;
    // The device is told while the camera runs, with one exception: on a model with bit 38 and
    // feature 11 and a precise rate of 0, the time is just stored.
    if (Running(b) && !(M(b, 38) && p.precise == 0 && F(b, 11))) {
      HRESULT hr = C(b).SetSequencerExpoTime(i, unsigned(value));
      // Leaving before the assignment keeps the stored sequence equal to what the device last
      // accepted.
      if (hr < 0) return hr;
    }
    p.seqExpoTime[i - 1] = uint32_t(value);
    return S_OK;
  }

  static HRESULT SetSeqGain(B& b, uint32_t code, int value) {
    uint32_t i = code & kOptIndexMask;
    PlBase& p = P(b);
    if (i > 255 || value < b.model_->mingain || value > b.model_->maxgain) return E_INVALIDARG;
    if (!F(b, 28)) return E_NOTIMPL;
    // As with the exposure times, entry 0 is the ordinary gain and goes through the normal setter;
    // seqGain starts with entry 1.
    if (i == 0) return p.SetExpoGain(uint16_t(value));
    if (LogDebugOn()) LogPrint("%s: %u, %u", "bSetSequencerExpogain", i, unsigned(value));
    if (i - 1 >= p.seqGain.size()) return E_INVALIDARG;
    // When the camera is not running the gain is just stored. Unlike the exposure setter, there is
    // no exception for the precise rate here.
    if (Running(b)) {
      HRESULT hr = C(b).SetSequencerGain(i, uint16_t(value));
      if (hr < 0) return hr;
    }
    p.seqGain[i - 1] = uint16_t(value);
    return S_OK;
  }

  static HRESULT GetSeq(B& b, uint32_t code, int* out, bool gain) {
    uint32_t i = code & kOptIndexMask;
    if (i > 255) return E_INVALIDARG;
    PlBase& p = P(b);
    if (i == 0) {
      if (!HasPl(b)) return E_UNEXPECTED;
      // Entry 0 is read from the object that Core returns, under its settings mutex, and not from
      // the staging copy that Peek uses.
      PipelineCore* c = p.Core();
      std::lock_guard lock(c->settingsMutex);
      *out = gain ? int(c->gain) : int(c->expoTime);
      return S_OK;
    }
    size_t n = gain ? p.seqGain.size() : p.seqExpoTime.size();
    // Index 0 has returned above, so i - 1 cannot wrap around. Both vectors are resized together
    // by option 0x34 and read the same way here.
    if (i - 1 >= n) return E_INVALIDARG;
    *out = gain ? int(p.seqGain[i - 1]) : int(p.seqExpoTime[i - 1]);
    return S_OK;
  }

  static HRESULT SetTimedTriggerHigh(B& b, uint32_t code, int value) {
    uint32_t i = code & kOptIndexMask;
    PlBase& p = P(b);
    if (i >= p.timedTriggers.size()) return E_INVALIDARG;
    // A reference, so the change below lands directly in the list. The low half is expected to be
    // there already, because writing the high half is what sends the entry to the device.
    uint64_t& e = p.timedTriggers[i];
    // OR joins the halves. It relies on the low-half option, which assigns the complete 64-bit
    // entry and so clears the upper half; write low and then high each time an entry changes.
    e |= uint64_t(uint32_t(value)) << 32;
    uint16_t f[9] = {};
    // A zero entry is not converted to a calendar date. The field array stays at its zeroes and is
    // still sent to the device.
    if (e == 0) {
      if (LogDebugOn()) LogPrint("%s: [%u] = 0", "SetTimedTriggerHigh", i);
    } else {
      std::tm utc{};
      unsigned ms = 0, us = 0, ns = 0;
      // Splits the nanosecond count into calendar fields and three sub-second parts. A count that
      // cannot be expressed that way ends here and nothing is sent.
      if (!NanoTimeToUtc(e, utc, ms, us, ns)) {
        if (LogErrorOn()) LogPrint("%s: invalidarg, %llu", "SetTimedTriggerHigh", (unsigned long long)e);
        return E_INVALIDARG;
      }
      // std::tm counts years from 1900 and months from 0, hence the two additions; the other
      // fields are taken as they are.
      f[0] = uint16_t(utc.tm_year + 1900);
      f[1] = uint16_t(utc.tm_mon + 1);
      f[2] = uint16_t(utc.tm_mday);
      f[3] = uint16_t(utc.tm_hour);
      f[4] = uint16_t(utc.tm_min);
      f[5] = uint16_t(utc.tm_sec);
      f[6] = uint16_t(ms);
      f[7] = uint16_t(us);
      f[8] = uint16_t(ns);
      if (LogDebugOn())
        LogPrint("%s: [%u] = %04hu%02hu%02huT%02hu:%02hu:%02hu.%03hu.%03hu.%03hu", "SetTimedTriggerHigh", i, f[0], f[1],
                 f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
    }
    // The device receives the year as an offset from 2000, so 2031 goes out as 31. This comes
    // after the log line, which prints the full year.
    f[0] = uint16_t(f[0] - 2000);
    return C(b).SetTimedTrigger(i, f);
  }

  static HRESULT SetBlackLevel(B& b, int value, bool scaled) {
    PlBase& p = P(b);
    unsigned s = 0;
    unsigned bits = PixelFormatBits(p.pixelFormat);
    // The shift between the current format's depth and the sensor's full depth. A 12-bit sensor in
    // an 8-bit format gives 4, so a request of 10 is stored as 160. The native option passes
    // scaled as false and leaves the shift at 0.
    if (scaled && b.model_->maxbitdepth > 8 && bits < b.model_->maxbitdepth) s = b.model_->maxbitdepth - bits;
    if (!scaled || M(b, 22)) {
      // The comparison is made in the caller's scale: 160 >> 4 is 10, so asking for 10 again
      // changes nothing. Low bits lost in the shift do not count as a difference.
      if (int64_t(p.blackLevel >> s) == value) return S_FALSE;
    }
    // The native value is 16-bit: anything that would not fit is out of range.
    if (value < 0 || (int64_t(value) << s) > 0xFFFF) return E_INVALIDARG;
    // The test above bounds the shifted value: with a shift of 4 the highest request is 4095,
    // giving 65520, while 4096 would give 65536 and is refused.
    return p.SetBlackLevel(uint16_t(value << s));
  }

  static HRESULT SetFan(B& b, int value) {
    PlBase& p = P(b);
    uint32_t speed;
    // Bit 15 asks for the model's default speed whatever the other bits say, so 0x8000 and -1 both
    // select it.
    if (value & 0x8000) {
      speed = b.model_->deffanspeed;
      if (LogDebugOn()) LogPrint("%s: default, %hu", "put_Fan", uint16_t(speed));
    } else {
      // Bit 15 is clear here, so what passes lies between 0 and 0x7FFF. A number such as 0x10000
      // is refused and not cut down to 16 bits.
      if (uint32_t(value) > 0xFFFF) return E_INVALIDARG;
      speed = uint32_t(value);
    }
    // The shortcut applies while streaming. On a stopped camera an equal speed is still passed on,
    // so the open and the setter below run.
    if (b.started_ && speed == p.fanSpeed) return S_FALSE;
    // Opens the backend if that has not been tried yet. DeferredOpen keeps a failure, so later
    // calls return the same error without a new attempt.
    if (HRESULT hr = OpenOnce(b); hr < 0) return hr;
    return p.SetFanSpeed(uint16_t(speed));
  }

  static HRESULT SetLevel(B& b, int value, uint16_t max, uint16_t current, HRESULT (PlBase::*set)(uint16_t)) {
    // One procedure for heating and light source. The row supplies the upper limit from the model,
    // the current value, and the settings method that does the work; the last is a member pointer,
    // so the two options differ in their arguments alone.
    if (value < 0 || value > max) return E_INVALIDARG;
    if (b.started_ && value == current) return S_FALSE;
    if (HRESULT hr = OpenOnce(b); hr < 0) return hr;
    return (P(b).*set)(uint16_t(value));
  }

  static HRESULT SetPseudoColour(B& b, int value, bool end) {
    if (LogDebugOn()) LogPrint("%s: 0x%08x", end ? "SetPseudoEnd" : "SetPseudoStart", unsigned(value));
    // Colours have 24 bits. The top byte must be zero because bit 31 of the stored word has a
    // meaning of its own.
    if (uint32_t(value) >> 24) return E_INVALIDARG;
    if (!HasPl(b)) return E_UNEXPECTED;
    // Bit 31 marks the colour as chosen, which keeps black, the value 0, apart from a colour that
    // was not set. 0x00FF00 is stored as 0x8000FF00.
    uint32_t stored = uint32_t(value) | 0x80000000u;
    HRESULT hr = S_OK;
    bool mono = false;
    Stage(b, kPendPseudo, [&](PipelineCore& s) {
      // Single-channel pipelines have no pseudo colour. The functor leaves their fields alone and
      // reports through the captured flag, because it cannot return from the outer method.
      mono = s.channels == 1;
      if (mono) return;
      uint32_t& f = end ? s.pseudoEnd : s.pseudoStart;
      if (f == stored) hr = S_FALSE;
      f = stored;
    });
    return mono ? E_NOTIMPL : hr;
  }

  static HRESULT GetPseudoColour(B& b, int* out, bool end) {
    if (!HasPl(b)) return E_UNEXPECTED;
    uint32_t v = Peek(b, [&](PipelineCore& s) { return end ? s.pseudoEnd : s.pseudoStart; });
    // Without the mark from SetPseudoColour no colour was chosen, and there is nothing to return.
    // The mask on the next step removes the mark, so the caller gets back the 24 bits it set.
    if (!(v & 0x80000000u)) return E_NOTIMPL;
    *out = int(v & 0xFFFFFF);
    return S_OK;
  }

  static HRESULT FilterWheelPut(B& b, uint32_t code, int value) {
    if (!M(b, 44)) return E_NOTIMPL;
    if (!b.filterWheel_) return E_UNEXPECTED;
    // put_Option lets just 0x48 and 0x49 through to here, so whatever is not the slot code is the
    // position code.
    if (code == 0x48) {
      if (LogDebugOn()) LogPrint("%s: slot = %d", "putAccessoryOption", value);
      return b.filterWheel_->SetSlot(value);
    }
    if (LogDebugOn()) LogPrint("%s: position = %d", "putAccessoryOption", value);
    return b.filterWheel_->SetPosition(value);
  }

  static HRESULT FilterWheelGet(B& b, uint32_t code, int* value) {
    if (!M(b, 44)) return E_NOTIMPL;
    if (!value) return E_POINTER;
    if (!b.filterWheel_) return E_UNEXPECTED;
    int answer = code == 0x49 ? b.filterWheel_->QueryPosition() : b.filterWheel_->GetSlotCount();
    // The wheel's answer is either a number or a negative error code. A position of -1 is passed
    // on as a value; anything lower, or any negative slot count, is returned as the error.
    if (answer < (code == 0x49 ? -1 : 0)) return HRESULT(answer);
    *value = answer;
    return S_OK;
  }

  static void SoftwareDefect(B& b, int v) {
    PlBase& p = P(b);
    // Switches the pipeline's own defect handling and leaves the device alone. With no pipeline it
    // does nothing, and the rows still report success.
    if (p.pipeline8) PL_SetDefectEnable(*p.pipeline8, v != 0);
    else if (p.pipeline16) PL_SetDefectEnable(*p.pipeline16, v != 0);
  }

  static HRESULT SetDelay(B& b, int slot, HRESULT (Cam::*send)(unsigned), int v) {
    // The device gets the value before the copy in delays_ is changed. The getters read that copy
    // and do not query the camera, so a refused delay must not be stored. The slots 0 to 3 are
    // handed out by rows 0x4E, 0x4F, 0x52 and 0x53.
    HRESULT hr = (C(b).*send)(unsigned(v));
    if (hr < 0) return hr;
    b.delays_[slot] = uint32_t(v);
    return S_OK;
  }

  static HRESULT GigeValue(B& b, const char* name, int v, int lo, int hi) {
    // Limits are inclusive and come from the row. Testing the signed number first keeps a negative
    // one from reaching the backend as a large unsigned value.
    if (v < lo || v > hi) return E_INVALIDARG;
    return C(b).SetNamedValue(name, nullptr, unsigned(v));
  }

  // ---- the table ----
  static std::vector<OptionRow> Rows();
  // The table is one list built in three steps: Rows calls this, and this calls DeviceRows, each
  // appending to the vector it is given. FindOptionRow starts the chain.
  static void MoreRows(std::vector<OptionRow>& t);
  static void DeviceRows(std::vector<OptionRow>& t);
};

namespace {
using O = OptionOps;
using B = BaseImpl;

// A row that compares value != 0 with a flag, refuses while streaming when asked, and stores.
template <typename Field>
HRESULT FlagStep(B& b, Field& field, int value, bool refuseStreaming) {
  // Any non-zero value counts as on, so a request of 5 compares equal to a stored 1.
  Field v = Field(value != 0);
  // Tested before the streaming refusal, so repeating the current setting during a stream answers
  // S_FALSE and not an error.
  if (v == field) return S_FALSE;
  if (refuseStreaming && b.Started()) return E_UNEXPECTED;
  field = v;
  return S_OK;
}
}  // namespace

// Each row holds the option's code, its log format, its conditions and its operations, with
// unnamed fields left at the defaults of OptionRow. The order inside the list has no effect on
// lookup, but a code must appear once: the map keeps the first row of a duplicate.
std::vector<OptionRow> OptionOps::Rows() {
  const HRESULT NI = E_NOTIMPL;
  std::vector<OptionRow> t = {
      // ---- acquisition, delivery and statistics ----
      {.code = 0x01, .log = "%s: noframe timeout = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         // Accepts 0, 1 or at least 500; 2 to 499 and negative numbers are refused.
         if (!(v == 0 || v == 1 || v >= 500)) return E_INVALIDARG;
         if (uint32_t(v) == b.noFrameTimeout_) return S_FALSE;
         b.noFrameTimeout_ = uint32_t(v);
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(b.noFrameTimeout_), S_OK; }},
      {.code = 0x02, .log = "%s: thread priority = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (uint32_t(v) > 3) return E_INVALIDARG;
         if (uint32_t(v) == P(b).streamPriority) return S_FALSE;
         P(b).SetPriority(uint32_t(v));
         // Threads that are already running change at once. For a thread that is not running the
         // call has no effect, and the level remains in the settings.
         ApplyThreadLevel(b.grabThread_, unsigned(v));
         ApplyThreadLevel(b.pipelineThread_, unsigned(v));
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(P(b).streamPriority), S_OK; }},
      {.code = 0x04, .log = "%s: raw = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         CameraConfig* c = b.config_;
         if (!c) return E_UNEXPECTED;
         // Any number is accepted and reduced to its sign-like value: 7 becomes 1 and -3 becomes
         // -1.
         int nv = std::clamp(v, -1, 1);
         // The global Raw2 switch turns a request for 1 into -1. This has to happen before the
         // comparison below, or the same request would look like a change each time.
         if (g_cfg.Raw2.load() && nv > 0) {
           nv = -1;
           if (LogDebugOn()) LogPrint("%s: raw = %d", kPut, nv);
         }
         // Rebuilds the request's scale of 0, 1 and -1 from the two stored flags, the same mapping
         // the getter uses.
         int cur = !c->raw ? 0 : c->raw2 ? -1 : 1;
         if (nv == cur) return S_FALSE;
         // Raw output stays on and just its variant changes, so this is allowed on a running
         // stream. Turning raw on or off passes on to the test for a stopped camera.
         if (c->raw && nv != 0) {
           c->raw2 = nv < 0;
           return S_OK;
         }
         if (b.started_) {
           if (LogErrorOn()) LogPrint("%s: raw, started", kPut);
           return E_UNEXPECTED;
         }
         c->raw = nv != 0;
         c->raw2 = nv < 0;
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!b.config_) return E_UNEXPECTED;
         *v = !b.config_->raw ? 0 : b.config_->raw2 ? -1 : 1;
         return S_OK;
       }},
      {.code = 0x05, .log = "%s: histogram = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT { return b.histogramOption_ = v != 0, S_OK; },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = b.histogramOption_ ? 1 : 0, S_OK; }},
      {.code = 0x11, .log = "%s: framerate = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (uint32_t(v) > 63) return E_INVALIDARG;
         b.SetMaxFrameRate(uint32_t(v));
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         std::lock_guard lock(b.mutex());
         return *v = int(b.maxFrameRate), S_OK;
       }},
      {.code = 0x2B, .log = "%s: nopacket timeout = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < 500) return E_INVALIDARG;
         if (uint32_t(v) == C(b).noPacketTimeout_) return S_FALSE;
         C(b).noPacketTimeout_ = uint32_t(v);
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(C(b).noPacketTimeout_), S_OK; }},
      {.code = 0x30, .log = "%s: callback thread = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT { return FlagStep(b, b.callbackThreadOption_, v, true); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = b.callbackThreadOption_, S_OK; }},
      {.code = 0x31, .log = "%s: frontend deque length = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < 2 || v > 1024) return E_INVALIDARG;
         if (v == b.frontEnd_) return S_FALSE;
         if (b.started_) return E_UNEXPECTED;
         b.frontEnd_ = v;
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = b.frontEnd_, S_OK; }},
      {.code = 0x41, .log = "%s: backend deque length = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < 2 || v > 1024) return E_INVALIDARG;
         if (v == b.backEnd_) return S_FALSE;
         if (b.started_) return E_UNEXPECTED;
         b.backEnd_ = v;
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = b.backEnd_, S_OK; }},
      {.code = 0x3D, .log = "%s: flush = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT { return HRESULT(b.flush(unsigned(v), true)); }},
      {.code = 0x44, .log = "%s: heartbeat = %d", .logArgs = OptLog::Value, .setNeed = NeedM<42>, .getNeed = NeedM<42>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (!(v == 0 || (v >= 100 && v <= 10000))) return E_INVALIDARG;
         return C(b).SetHeartbeat(unsigned(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return C(b).GetHeartbeat(reinterpret_cast<uint32_t*>(v)); }},
      {.code = 0x3B},  // read by get_Option before the table
      {.code = 0x3E, .get = [](B& b, uint32_t, int* v) -> HRESULT {
         // arrived and passed are read under one lock so that they belong to the same moment. The
         // signed 64-bit difference keeps a passed count above arrived from wrapping; it is
         // reported as 0.
         std::lock_guard lock(b.mutex());
         int64_t d = int64_t(b.arrived) - int64_t(b.passed);
         return *v = d > 0 ? int(d) : 0, S_OK;
       }},
      {.code = 0x45, .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(b.ReadyCount()), S_OK; },
       .setMissing = NI},
      {.code = 0x46,
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         std::lock_guard lock(b.backMutex_);
         return *v = int(b.usedBack_.size()), S_OK;
       },
       .setMissing = NI},
      {.code = 0x47,
       .setNeed = [](B& b) { return Usb(b) != nullptr; },
       .getNeed = [](B& b) { return Usb(b) != nullptr; },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(Usb(b)->BlocksWithData()), S_OK; },
       .setMissing = NI},
      {.code = 0x84,
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(b.stats_.frontOverflow.load()), S_OK; }},
      {.code = 0x85,
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(b.stats_.backOverflow.load()), S_OK; }},
      {.code = 0x3F, .log = "%s: dump cfg = %d", .logArgs = OptLog::Value,
       .setNeed = [](B& b) { return b.config_ && b.config_->HasStore(); },
       .getNeed = [](B& b) { return b.config_ && b.config_->HasStore(); },
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         // -1 is a command and not a setting: the size settings and the pending configuration are
         // written first and the dump comes last. The values 0 and 1 instead choose whether saving
         // happens on stop.
         if (v == -1) {
           SaveSizeSettings(b);
           P(b).FlushCfg();
           return b.config_->dump(&b);
         }
         if (v != 0 && v != 1) return E_INVALIDARG;
         return FlagStep(b, b.saveOnStop_, v, false);
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = b.saveOnStop_, S_OK; }},

      // ---- pixel format and output ----
      {.code = 0x06, .log = "%s: bitdepth = %d", .logArgs = OptLog::Value,
       .setNeed = [](B& b) { return b.model_->maxbitdepth > 8; },
       .getNeed = [](B& b) { return b.model_->maxbitdepth > 8; },
       .set = [](B& b, uint32_t, int v) { return SetBitDepth(b, v); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = PixelFormatBits(P(b).pixelFormat) > 8, S_OK; }},
      {.code = 0x1A, .log = "%s: pixel format = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) { return SetPixelFormat(b, v); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).pixelFormat, S_OK; }},
      {.code = 0x0C, .log = "%s: rgb = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (uint32_t(v) > 5) return E_INVALIDARG;
         // Modes 1, 4 and 5 need a sensor deeper than 8 bits, and modes 3 and 4 need model bit 4.
         // Mode 4 is in both lists, so it needs both.
         if (b.model_->maxbitdepth <= 8 && (v == 1 || v == 4 || v == 5)) return E_NOTIMPL;
         if (!M(b, 4) && (v == 3 || v == 4)) return E_NOTIMPL;
         if (uint32_t(v) == P(b).outputMode) return S_FALSE;
         if (b.started_) return E_UNEXPECTED;
         P(b).outputMode = uint32_t(v);
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(P(b).outputMode), S_OK; }},
      {.code = 0x2A, .log = "%s: byteorder = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         uint8_t nv = v != 0;
         if (nv == P(b).bgr) return S_FALSE;
         return Restart(b, [&] {
           if (LogDebugOn()) LogPrint("%s: %d", "SetByteOrder", int(nv));
           PlBase& p = P(b);
           // The settings remember the order and the existing pipeline is told as well. Both
           // happen inside Restart, so the byte order does not change in the middle of a running
           // stream.
           p.bgr = nv;
           if (p.pipeline8) PL_SetByteOrder(*p.pipeline8, nv != 0);
           else if (p.pipeline16) PL_SetByteOrder(*p.pipeline16, nv != 0);
           if (LogDebugOn()) LogPrint("%s: byteorder, ok", kPut);
           return S_OK;
         });
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).bgr, S_OK; }},
      {.code = 0x17, .log = "%s: binning = 0x%08x", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) { return SetBinning(b, v); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = C(b).binning_, S_OK; }},
      {.code = 0x18, .log = "%s: rotate = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) { return SetRotate(b, v); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         return *v = P(b).RotateAngle(), S_OK;
       }},
      {.code = 0x23, .log = "%s: upside down = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) { return FlagStep(b, P(b).upsideDown, v, true); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).upsideDown, S_OK; }},
      {.code = 0x78, .log = "%s: zero padding = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) { return FlagStep(b, P(b).zeroPadding, v, false); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).zeroPadding, S_OK; }},
      {.code = 0x09, .log = "%s: linear = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         // Changing the linear flag marks the tone step as pending, and on colour models the white
         // balance step too; models with bit 4 have no white balance to redo.
         Stage(b, kPendTone | (M(b, 4) ? 0u : uint32_t(kPendWb)), [&](PipelineCore& s) {
           s.flags = v ? s.flags | 0x4u : s.flags & ~0x4u;
         });
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         *v = HasPl(b) ? Peek(b, [](PipelineCore& s) { return (s.flags & 0x4u) ? 1 : 0; }) : 0;
         return S_OK;
       }},
      {.code = 0x0A, .log = "%s: curve = %d", .logArgs = OptLog::Value,
       .setNeed = [](B& b) { return b.model_->curve != 0; }, .getNeed = [](B& b) { return b.model_->curve != 0; },
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (uint32_t(v) > 2) return E_INVALIDARG;
         if (v == P(b).GetLinearMode()) return S_FALSE;
         return P(b).SetCurve(v);
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).GetLinearMode(), S_OK; },
       .setNeedFails = E_INVALIDARG},
      {.code = 0x12, .log = "%s: demosaic = %d", .logArgs = OptLog::Value, .setNeed = NeedNotMono,
       .getNeed = NeedNotMono,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         // The low byte alone is used, so 0x103 is taken as 3. Setting this option writes the
         // video and the still method together; 0x13 and 0x14 write one each.
         uint8_t lb = uint8_t(v);
         if (lb > 4) return E_INVALIDARG;
         if (!HasPl(b)) return E_UNEXPECTED;
         HRESULT hr = S_OK;
         Stage(b, 0, [&](PipelineCore& s) {
           if (s.videoDemosaic == lb && s.stillDemosaic == lb) hr = S_FALSE;
           s.videoDemosaic = s.stillDemosaic = lb;
         });
         return hr;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         // Both methods are read in one Peek, so they come from the same state of the staging
         // copy.
         auto [video, still] =
             Peek(b, [](PipelineCore& s) { return std::pair<int, int>(s.videoDemosaic, s.stillDemosaic); });
         // One number cannot describe two different methods. On a model that takes stills the
         // caller must then ask through 0x13 and 0x14; on others the still method is ignored.
         if (b.model_->still && video != still) return E_INVALIDARG;
         return *v = video, S_OK;
       }},
      {.code = 0x13, .log = "%s: demosaic video = %d", .logArgs = OptLog::Value, .setNeed = NeedNotMono,
       .getNeed = NeedNotMono,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         if (v == Peek(b, [](PipelineCore& s) { return int(s.videoDemosaic); })) return S_FALSE;
         if (uint8_t(v) > 4) return E_INVALIDARG;
         Stage(b, 0, [&](PipelineCore& s) { s.videoDemosaic = uint8_t(v); });
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         return *v = Peek(b, [](PipelineCore& s) { return int(s.videoDemosaic); }), S_OK;
       }},
      {.code = 0x14, .log = "%s: demosaic still = %d", .logArgs = OptLog::Value, .setNeed = NeedNotMono,
       .getNeed = NeedNotMono,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         if (v == Peek(b, [](PipelineCore& s) { return int(s.stillDemosaic); })) return S_FALSE;
         if (uint8_t(v) > 4) return E_INVALIDARG;
         Stage(b, 0, [&](PipelineCore& s) { s.stillDemosaic = uint8_t(v); });
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         return *v = Peek(b, [](PipelineCore& s) { return int(s.stillDemosaic); }), S_OK;
       }},
      {.code = 0x0D, .log = "%s: colormatix = %d", .logArgs = OptLog::Value, .setNeed = NeedNotMono,
       .getNeed = NeedNotMono,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         PlBase& p = P(b);
         // Leaves on S_FALSE as well as on errors, so an unchanged switch does not mark the colour
         // step as pending again.
         if (HRESULT hr = FlagStep(b, p.useMatrix, v, false); hr != S_OK) return hr;
         double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
         // A first coefficient at or below 2^-23, about 0.00000012, is treated as no matrix, and
         // the identity prepared above stays in use. The row normalisation works on the local
         // copy, so the stored matrix keeps its original numbers.
         if (p.useMatrix && p.colorMatrix[0] > 1.0 / (1 << 23)) {
           std::copy(p.colorMatrix, p.colorMatrix + 9, m);
           PlBase::NormalizeMatrixRows(m);
         }
         Stage(b, kPendColor, [&](PipelineCore& s) { std::copy(m, m + 9, s.colorMatrix); });
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).useMatrix, S_OK; }},
      {.code = 0x0E, .log = "%s: wbgain = %d", .logArgs = OptLog::Value, .setNeed = NeedNotMono, .getNeed = NeedNotMono,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         PlBase& p = P(b);
         if (HRESULT hr = FlagStep(b, p.useModelWb, v, false); hr != S_OK) return hr;
         int32_t g[3] = {256, 256, 256};
         // Falls back to 256 on the three channels when the switch goes off or when the first
         // initial gain is not positive.
         if (p.useModelWb && p.initWbGain[0] > 0) std::copy(p.initWbGain, p.initWbGain + 3, g);
         Stage(b, kPendWb, [&](PipelineCore& s) { std::copy(g, g + 3, s.modelWbGain); });
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).useModelWb, S_OK; }},
      {.code = 0x16, .log = "%s: multithread = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v == P(b).multithread) return S_FALSE;
         if (b.started_) return E_UNEXPECTED;
         P(b).multithread = v != 0;
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).multithread, S_OK; }},
  };
  MoreRows(t);
  return t;
}

// ---- lens state record ----

LensStateRecord LensStateFromLens(const uint8_t lens[48]) {
  // Zeroes the record and then fills six bytes: a constant 1, lens byte 23, the lens's bytes 0 and
  // 1, and the two bytes found at 24 and 25. LensStateRestore reads these same places, so a change
  // to the layout must be made in both, and records already in a camera follow this one.
  LensStateRecord r{};
  r.bytes[0] = 1;
  r.bytes[1] = lens[23];
  r.bytes[2] = lens[0];
  r.bytes[3] = lens[1];
  r.bytes[4] = lens[24];
  r.bytes[5] = lens[25];
  return r;
}

// Puts a saved record back into the 48-byte lens image. It answers false when the record belongs
// to another lens, and in that case the image is unchanged.
bool LensStateRestore(const LensStateRecord& r, uint8_t lens[48]) {
  // Bytes 0 and 1 of the lens image serve as its identity. They are compared before anything is
  // written, so a position saved for one lens is not applied to another.
  if (r.bytes[2] != lens[0] || r.bytes[3] != lens[1]) return false;
  // Just 16 bits of the position were saved. Going through int16_t restores the sign: the bytes
  // 0xF0 and 0xFF form 0xFFF0, which becomes -16 and not 65520. The result then fills the four
  // bytes from 24 on.
  int32_t target = int16_t(uint16_t(r.bytes[4] | r.bytes[5] << 8));
  std::memcpy(lens + 24, &target, 4);
  lens[23] = r.bytes[1];
  return true;
}

void OptionOps::MoreRows(std::vector<OptionRow>& t) {
  const HRESULT NI = E_NOTIMPL;
  auto need23or30 = [](B& b) { return F(b, 23) || F(b, 30); };
  auto needHdr = [](B& b) { return (M(b, 35) || P(b).HasHdrFormat()) && F(b, 14); };
  std::vector<OptionRow> more = {
      // ---- automatic exposure, gain and frame rate ----
      {.code = 0x10, .log = "%s: autoexp policy = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         // With a fixed gain there is just policy 0. Asking for it is reported as no change, and
         // any other policy is invalid.
         if (!NeedGainRange(b)) return v == 0 ? S_FALSE : E_INVALIDARG;
         if (uint32_t(v) > 3) return E_INVALIDARG;
         if (!HasPl(b)) return E_UNEXPECTED;
         if (Peek(b, [](PipelineCore& s) { return int(s.aePolicy); }) == v) return S_FALSE;
         if (LogDebugOn()) {
           LogPrint("%s: %hhd", "SetAePolicy", int8_t(v));
           LogPrint("%s: %hhu", "PL_SetAePolicy", uint8_t(v));
         }
         // The automatic exposure reads this field, so the live object is updated together with
         // the staging copy. Other exposure options in this list go through Both for the same
         // reason.
         Both(b, [&](PipelineCore& s) { s.aePolicy = uint8_t(v); });
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         return *v = Peek(b, [](PipelineCore& s) { return int(s.aePolicy); }), S_OK;
       }},
      {.code = 0x68, .log = "%s: autoexp overexp policy = %u", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         if (Peek(b, [](PipelineCore& s) { return s.aeOverPolicy; }) == uint32_t(v)) return S_FALSE;
         if (LogDebugOn()) {
           LogPrint("%s: %u", "SetOverPolicy", unsigned(v));
           LogPrint("%s: %u", "PL_SetOverPolicy", unsigned(v));
         }
         Both(b, [&](PipelineCore& s) { s.aeOverPolicy = uint32_t(v); });
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         return *v = int(Peek(b, [](PipelineCore& s) { return s.aeOverPolicy; })), S_OK;
       }},
      {.code = 0x29, .log = "%s: autoexp threshold = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < 2 || v > 15) return E_INVALIDARG;
         if (LogDebugOn()) {
           LogPrint("%s: %d", "SetAeThreshold", v);
           LogPrint("%s: %d", "PL_SetAeThreshold", v);
         }
         if (!HasPl(b)) return E_UNEXPECTED;
         // Unchanged means that both the threshold and the trigger already hold the value, because
         // this option writes both.
         if (Peek(b, [&](PipelineCore& s) { return s.aeThreshold == uint32_t(v) && s.aeThldTrigger == uint32_t(v); }))
           return S_FALSE;
         // One request sets the threshold, its live value and the trigger level. A separate
         // trigger level from option 0x7D is overwritten, so set 0x29 first and 0x7D after it.
         Both(b, [&](PipelineCore& s) { s.aeThreshold = s.aeThldTrigger = s.aeThresholdLive = uint32_t(v); });
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         return *v = int(Peek(b, [](PipelineCore& s) { return s.aeThreshold; })), S_OK;
       }},
      {.code = 0x7D, .log = "%s: autoexp thld trigger = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < 2 || v > 64) return E_INVALIDARG;
         if (LogDebugOn()) {
           LogPrint("%s: %d", "SetAeThldTrigger", v);
           LogPrint("%s: %d", "PL_SetAeThldTrigger", v);
         }
         if (!HasPl(b)) return E_UNEXPECTED;
         if (Peek(b, [](PipelineCore& s) { return s.aeThldTrigger; }) == uint32_t(v)) return S_FALSE;
         Both(b, [&](PipelineCore& s) { s.aeThldTrigger = uint32_t(v); });
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         return *v = int(Peek(b, [](PipelineCore& s) { return s.aeThldTrigger; })), S_OK;
       }},
      {.code = 0x60, .log = "%s: autoexp expotime damp = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < 0 || v > 1000) return E_INVALIDARG;
         if (LogDebugOn()) {
           LogPrint("%s: %hhu", "SetExpoTimeDamp", uint8_t(v));
           LogPrint("%s: %hhu", "PL_SetExpoTimeDamp", uint8_t(v));
         }
         if (!HasPl(b)) return E_UNEXPECTED;
         if (Peek(b, [](PipelineCore& s) { return s.expoTimeDamp; }) == uint16_t(v)) return S_FALSE;
         Both(b, [&](PipelineCore& s) { s.expoTimeDamp = uint16_t(v); });
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         return *v = Peek(b, [](PipelineCore& s) { return int(s.expoTimeDamp); }), S_OK;
       }},
      {.code = 0x61, .log = "%s: autoexp gain damp = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < 0 || v > 1000) return E_INVALIDARG;
         if (LogDebugOn()) {
           LogPrint("%s: %hhu", "SetExpoGainDamp", uint8_t(v));
           LogPrint("%s: %hhu", "PL_SetExpoGainDamp", uint8_t(v));
         }
         if (!HasPl(b)) return E_UNEXPECTED;
         if (Peek(b, [](PipelineCore& s) { return s.expoGainDamp; }) == uint16_t(v)) return S_FALSE;
         Both(b, [&](PipelineCore& s) { s.expoGainDamp = uint16_t(v); });
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         return *v = Peek(b, [](PipelineCore& s) { return int(s.expoGainDamp); }), S_OK;
       }},
      {.code = 0x4A, .log = "%s: autoexposure percent = %hhu", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < 0 || v > 100) return E_INVALIDARG;
         return P(b).SetAePercent(uint8_t(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         return *v = Peek(b, [](PipelineCore& s) { return int(s.aePercent); }), S_OK;
       }},
      {.code = 0x51, .log = "%s: autoexpo trigger = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) { return FlagStep(b, P(b).aeInTrigger, v, false); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).aeInTrigger, S_OK; }},
      {.code = 0x50,
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         PipelineCore* c = P(b).Core();
         // Without a pipeline there is no automatic exposure running, so the answer is 0, not
         // stable, and no error.
         if (!c) return *v = 0, S_OK;
         std::lock_guard lock(c->settingsMutex);
         return *v = c->aeStable, S_OK;
       },
       .setMissing = NI},
      {.code = 0x1001, .log = "%s: digital gain = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) { return C(b).SetDigitalGain(unsigned(v)); },
       .get = [](B& b, uint32_t, int* v) { return C(b).GetDigitalGain(reinterpret_cast<uint32_t*>(v)); }},
      {.code = 0x19, .log = "%s: cg = %d", .logArgs = OptLog::Value, .setNeed = NeedM<26>, .getNeed = NeedM<26>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         // Values 0 and 1 are open to models with bit 26; the value 2 needs bit 35 or bit 56 in
         // addition.
         uint32_t max = M(b, 35) || M(b, 56) ? 2 : 1;
         if (uint32_t(v) > max) return E_INVALIDARG;
         if (v == P(b).GetRawFlags()) return S_FALSE;
         return P(b).SetCG(uint8_t(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).GetRawFlags(), S_OK; }},
      {.code = 0x2D, .log = "%s: precise framerate = %d", .logArgs = OptLog::Value, .setNeed = NeedM<38>,
       .getNeed = NeedM<38>, .set = [](B& b, uint32_t, int v) { return SetPrecise(b, v); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(P(b).precise), S_OK; }},
      {.code = 0x2C, .setNeed = NeedM<38>, .getNeed = NeedM<38>,
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!b.started_) return E_UNEXPECTED;
         return *v = int(P(b).DefaultPrecise()), S_OK;
       },
       .setMissing = NI},
      {.code = 0x32, .setNeed = NeedM<38>, .getNeed = NeedM<38>,
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!b.started_) return E_UNEXPECTED;
         return *v = int(P(b).MinFrameRate()), S_OK;
       },
       .setMissing = NI},
      {.code = 0x2E, .log = "%s: bandwidth = %d", .logArgs = OptLog::Value,
       .setNeed = [](B& b) { return M(b, 38) && !M(b, 51) && !M(b, 52); },
       .getNeed = [](B& b) { return M(b, 38) && !M(b, 51) && !M(b, 52); },
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < 1 || v > 100) return E_INVALIDARG;
         if (v == P(b).bandwidth) return S_FALSE;
         P(b).preciseOn = true;
         return P(b).SetBandwidthLoose(uint32_t(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).bandwidth, S_OK; }},
      {.code = 0x33, .log = "%s: sequencer onoff = %d", .logArgs = OptLog::Value, .setNeed = NeedF<28>,
       .getNeed = NeedF<28>, .set = [](B& b, uint32_t, int v) { return C(b).SetSequencerMode(v != 0); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         uint8_t mode = 0;
         if (HRESULT hr = C(b).GetSequencerMode(&mode); hr < 0) return hr;
         return *v = mode ? 1 : 0, S_OK;
       }},
      {.code = 0x34, .log = "%s: sequencer number = %d", .logArgs = OptLog::Value, .getNeed = NeedF<28>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < 1 || v > 255) return E_INVALIDARG;
         if (!F(b, 28)) return E_NOTIMPL;
         if (LogDebugOn()) LogPrint("%s: %u", "bSetSequencerNumber", unsigned(v));
         // The vectors leave out entry 0, which is the ordinary exposure and gain, so a number of
         // 4 gives three elements and the getter adds 1 again. New entries start at 0 and
         // shortening the sequence drops the entries at the end.
         P(b).seqExpoTime.resize(size_t(v - 1), 0);
         P(b).seqGain.resize(size_t(v - 1), 0);
         return C(b).SetSequencerNumber(unsigned(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(P(b).seqExpoTime.size() + 1), S_OK; }},
      {.code = kOptSeqExpoTime, .log = "%s: sequencer expotime = %u, %u", .logArgs = OptLog::IndexValue,
       .getNeed = NeedF<28>, .set = [](B& b, uint32_t c, int v) { return SetSeqExpo(b, c, v); },
       .get = [](B& b, uint32_t c, int* v) { return GetSeq(b, c, v, false); }},
      {.code = kOptSeqExpoGain, .log = "%s: sequencer expogain = %u, %u", .logArgs = OptLog::IndexValue,
       .setNeed = NeedGainRange, .getNeed = [](B& b) { return F(b, 28) && NeedGainRange(b); },
       .set = [](B& b, uint32_t c, int v) { return SetSeqGain(b, c, v); },
       .get = [](B& b, uint32_t c, int* v) { return GetSeq(b, c, v, true); }},
      {.code = 0x57, .log = "%s: hdr kb = %hu, %hu", .logArgs = OptLog::HighLow, .setNeed = needHdr, .getNeed = needHdr,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (LogDebugOn()) LogPrint("%s: %d", "SetHdrKb", v);
         uint32_t k = uint32_t(v) >> 16, bb = uint32_t(v) & 0xFFFF;
         // -1 selects the model's defaults. It hides no valid pair, because its upper half would
         // be 65535, above the limit of 25500. Otherwise the upper 16 bits are k and the lower 16
         // the second value: 0x00640010 means 100 and 16.
         if (v == -1) {
           k = b.model_->defHdrK;
           bb = b.model_->defHdrB;
         }
         if (k < 1 || k > 25500) return E_INVALIDARG;
         return P(b).PlbSetHdrKb(uint16_t(k), uint16_t(bb));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(uint32_t(P(b).hdrK) << 16 | P(b).hdrB), S_OK; }},
      {.code = 0x58, .log = "%s: hdr threshold = %u", .logArgs = OptLog::Value, .setNeed = needHdr, .getNeed = needHdr,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (LogDebugOn()) LogPrint("%s: %d", "SetHdrThreshold", v);
         // -1 stands for the model's default, which then has to pass the same limit of 4094. Other
         // negative numbers become large and are refused.
         uint32_t th = v == -1 ? b.model_->defHdrThreshold : uint32_t(v);
         if (th > 4094) return E_INVALIDARG;
         return P(b).PlbSetHdrThreshold(uint16_t(th));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).hdrThreshold, S_OK; }},
      {.code = 0x1004, .log = "%s: hdr gain = %hu, %hu", .logArgs = OptLog::HighLow,
       .set = [](B& b, uint32_t, int v) {
         return C(b).SetHdrGain(uint16_t(uint32_t(v) >> 16), uint16_t(uint32_t(v) & 0xFFFF));
       }},

      // ---- trigger, timing and events ----
      {.code = 0x0B, .log = "%s: trigger = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) { return SetTrigger(b, v); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         return *v = C(b).triggerMode_ == 2 && C(b).triggerMix_ ? 3 : C(b).triggerMode_, S_OK;
       }},
      {.code = 0x2F, .log = "%s: reload", .logArgs = OptLog::Plain, .setNeed = NeedF<0>, .getNeed = NeedF<0>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         // Reloading makes sense with a trigger mode set; in mode 0 the request is refused and
         // does not reach the device.
         if (C(b).triggerMode_ == 0) return E_UNEXPECTED;
         return C(b).Reload(v);
       },
       .get = [](B&, uint32_t, int*) -> HRESULT { return S_OK; }, .getNoPointer = true},
      {.code = 0x75, .log = "%s: trigger cancel mode = %d", .logArgs = OptLog::Value, .setNeed = NeedF<24>,
       .getNeed = NeedF<24>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (uint8_t(v) == P(b).triggerCancelMode) return S_FALSE;
         return P(b).SetTriggerCancelMode(uint8_t(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).triggerCancelMode, S_OK; }},
      {.code = 0x76, .log = "%s: mechanical shutter = %d", .logArgs = OptLog::Value, .setNeed = NeedF<25>,
       .getNeed = NeedF<25>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         PlBase& p = P(b);
         if (uint8_t(v) == p.mechanicalShutter) return S_FALSE;
         if (LogDebugOn()) LogPrint("%s: %hhu", "SetMechanicalShutter", uint8_t(v));
         p.mechanicalShutter = uint8_t(v);
         // S_FALSE here says that the value is stored but was not sent because the camera is not
         // running. Several setters of stored device values answer this way, so S_FALSE does not
         // always mean that nothing changed.
         return Running(b) ? C(b).SetMechanicalShutter(p.mechanicalShutter) : S_FALSE;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).mechanicalShutter, S_OK; }},
      {.code = 0x4E, .log = "%s: exposure pre delay = %u", .logArgs = OptLog::Value, .setNeed = NeedF<9>,
       .getNeed = NeedF<9>,
       .set = [](B& b, uint32_t, int v) { return SetDelay(b, 0, &Cam::SetExposurePreDelay, v); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(b.delays_[0]), S_OK; }},
      {.code = 0x4F, .log = "%s: exposure post delay = %d", .logArgs = OptLog::Value, .setNeed = NeedF<9>,
       .getNeed = NeedF<9>,
       .set = [](B& b, uint32_t, int v) { return SetDelay(b, 1, &Cam::SetExposurePostDelay, v); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(b.delays_[1]), S_OK; }},
      {.code = 0x52, .log = "%s: line pre delay = %d", .logArgs = OptLog::Value, .setNeed = NeedF<9>,
       .getNeed = NeedF<9>,
       .set = [](B& b, uint32_t, int v) { return SetDelay(b, 2, &Cam::SetLinePreDelay, v); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(b.delays_[2]), S_OK; }},
      {.code = 0x53, .log = "%s: line post delay = %d", .logArgs = OptLog::Value, .setNeed = NeedF<9>,
       .getNeed = NeedF<9>,
       .set = [](B& b, uint32_t, int v) { return SetDelay(b, 3, &Cam::SetLinePostDelay, v); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(b.delays_[3]), S_OK; }},
      {.code = 0x87, .getNeed = [](B& b) { return C(b).GetLineLength() != 0; },
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v == C(b).GetLineLength()) return S_FALSE;
         if (LogDebugOn()) LogPrint("%s: line length = %u", kPut, unsigned(v));
         if (!b.started_) return E_UNEXPECTED;
         return C(b).SetLineLength(unsigned(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = C(b).GetLineLength(), S_OK; }},
      {.code = 0x77, .setNeed = [](B& b) { return C(b).GetValue77() != 0; },
       .getNeed = [](B& b) { return C(b).GetValue77() != 0; },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = C(b).GetValue77(), S_OK; }, .setMissing = NI},
      {.code = 0x7C, .log = "%s: timed trigger num = %u", .logArgs = OptLog::Value, .setNeed = NeedF<31>,
       .getNeed = need23or30,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < 0) return E_INVALIDARG;
         // Entries that stay keep their times, added ones are 0. The list must be sized through
         // this option first, because the low and high options refuse an index beyond it.
         P(b).timedTriggers.resize(size_t(v), 0);
         return C(b).SetTimedTriggerNum(unsigned(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(P(b).timedTriggers.size()), S_OK; }},
      {.code = kOptTimedTriggerLow, .log = "%s: timed trigger low = %u", .logArgs = OptLog::Value, .setNeed = NeedF<31>,
       .getNeed = need23or30,
       .set = [](B& b, uint32_t c, int v) -> HRESULT {
         uint32_t i = c & kOptIndexMask;
         if (i >= P(b).timedTriggers.size()) return E_INVALIDARG;
         // Assigns the whole 64-bit entry, which clears the high half. Nothing is sent yet;
         // SetTimedTriggerHigh completes the time and passes it to the device.
         P(b).timedTriggers[i] = uint32_t(v);
         return S_OK;
       },
       .get = [](B& b, uint32_t c, int* v) -> HRESULT {
         uint32_t i = c & kOptIndexMask;
         if (i >= P(b).timedTriggers.size()) return E_INVALIDARG;
         return *v = int(uint32_t(P(b).timedTriggers[i])), S_OK;
       }},
      {.code = kOptTimedTriggerHigh, .log = "%s: timed trigger high = %u", .logArgs = OptLog::Value,
       .setNeed = NeedF<31>, .getNeed = need23or30,
       .set = [](B& b, uint32_t c, int v) { return SetTimedTriggerHigh(b, c, v); },
       .get = [](B& b, uint32_t c, int* v) -> HRESULT {
         uint32_t i = c & kOptIndexMask;
         if (i >= P(b).timedTriggers.size()) return E_INVALIDARG;
         return *v = int(uint32_t(P(b).timedTriggers[i] >> 32)), S_OK;
       }},
      {.code = 0x7B, .log = "%s: mode seq timestamp = %u", .logArgs = OptLog::Value, .setNeed = need23or30,
       .getNeed = need23or30,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         PlBase& p = P(b);
         if (uint8_t(v) == p.modeSeqTimestamp) {
           if (LogDebugOn()) LogPrint("%s: mode seq timestamp, sfalse, %d", kPut, v);
           return S_FALSE;
         }
         if (LogDebugOn()) LogPrint("%s: %hhu", "SetModeSeqTimestamp", uint8_t(v));
         p.modeSeqTimestamp = uint8_t(v);
         return Running(b) ? C(b).SetModeSeqTimestamp(p.modeSeqTimestamp) : S_FALSE;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).modeSeqTimestamp, S_OK; }},
      {.code = 0x74, .log = "%s: reset seq timestamp, %d", .logArgs = OptLog::Value, .setNeed = NeedF<23>,
       .set = [](B& b, uint32_t, int v) { return C(b).ResetSeqTimestamp(unsigned(v)); },
       .get = [](B& b, uint32_t, int*) -> HRESULT { return F(b, 23) ? E_NOTIMPL : E_INVALIDARG; },
       .getNoPointer = true},
      {.code = 0x3A, .log = "%s: global reset = %d", .logArgs = OptLog::Value, .getNeed = NeedF<10>,
       .set = [](B& b, uint32_t, int v) { return P(b).SetGlobalReset(v != 0); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).globalReset, S_OK; }},
      {.code = 0x4B, .log = "%s: anti shutter = %d", .logArgs = OptLog::Value, .setNeed = NeedF<8>, .getNeed = NeedF<8>,
       .set = [](B& b, uint32_t, int v) { return P(b).SetAntiShutter(uint8_t(v)); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         return *v = Peek(b, [](PipelineCore& s) { return int(s.antiShutter); }), S_OK;
       }},
      {.code = 0x69, .log = "%s: readout = %d", .logArgs = OptLog::Value, .setNeed = NeedF<13>, .getNeed = NeedF<13>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (uint8_t(v) == P(b).readoutMode) return S_FALSE;
         return P(b).SetReadoutMode(uint8_t(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).readoutMode, S_OK; }},
      {.code = kOptEventHardware, .log = "%s: event hardware, type = 0x%x, value = %d", .logArgs = OptLog::IndexValue,
       .setNeed = NeedM<42>, .getNeed = NeedM<42>,
       .set = [](B& b, uint32_t c, int v) -> HRESULT {
         uint32_t type = c & kOptIndexMask;
         // Type 0 is the switch for the event thread and not a device event. It can change on a
         // stopped camera alone. DeferredOpen may also turn it on, when auto-focus needs lens
         // packets from the event pipe.
         if (type == 0) {
           if (b.started_) return E_UNEXPECTED;
           b.eventThreadOption_ = v != 0;
           return S_OK;
         }
         // The codes 0x4000 to 0x4004 are the ones thread_event raises from device packets, and
         // 0xF001 is one of the lens events that DeferredOpen enables. Other types are refused.
         if ((type >= 0x4000 && type <= 0x4004) || type == 0xF001) return C(b).SetHwEvent(type, v != 0);
         return E_INVALIDARG;
       },
       .get = [](B& b, uint32_t c, int* v) -> HRESULT {
         uint32_t type = c & kOptIndexMask;
         if (type == 0) return *v = b.eventThreadOption_, S_OK;
         if (!((type >= 0x4000 && type <= 0x4004) || type == 0xF001)) return E_INVALIDARG;
         int answer = C(b).GetHwEvent(type);
         // The backend returns either a negative error code or a state, so the sign has to be
         // tested before the answer is reduced to 0 or 1.
         if (answer < 0) return HRESULT(answer);
         return *v = answer != 0, S_OK;
       }},

      // ---- sensor modes and image correction ----
      {.code = 0x15, .log = "%s: blacklevel = %d", .logArgs = OptLog::Value, .setNeed = NeedM<22>, .getNeed = NeedM<22>,
       .set = [](B& b, uint32_t, int v) { return SetBlackLevel(b, v, true); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         uint16_t level = 0;
         if (HRESULT hr = P(b).GetBlackLevel(&level); hr < 0) return hr;
         return *v = level, S_OK;
       }},
      {.code = kOptBlackLevelNative, .log = "%s: blacklevel = %d", .logArgs = OptLog::Value, .getNeed = NeedM<22>,
       .set = [](B& b, uint32_t, int v) { return SetBlackLevel(b, v, false); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).blackLevel, S_OK; }},
      {.code = 0x38, .log = "%s: low noise = %d", .logArgs = OptLog::Value, .setNeed = NeedM<40>, .getNeed = NeedM<40>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v == int(P(b).GetLowNoise())) return S_FALSE;
         return P(b).SetLowNoise(v != 0, 1);
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).GetLowNoise(), S_OK; }},
      {.code = 0x55, .log = "%s: high fullwell = %d", .logArgs = OptLog::Value, .setNeed = NeedM<11>,
       .getNeed = NeedM<11>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         PlBase& p = P(b);
         uint8_t nv = v != 0;
         if (nv == p.highFullwell) return S_FALSE;
         if (LogDebugOn()) LogPrint("%s: %d", "SetHighFullwell", int(nv));
         if (!M(b, 40)) return E_NOTIMPL;
         p.highFullwell = nv;
         return Running(b) ? C(b).SetHighFullwell() : S_FALSE;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).highFullwell, S_OK; }},
      {.code = 0x66, .log = "%s: low powerconsumption = %d", .logArgs = OptLog::Value, .setNeed = NeedF<12>,
       .getNeed = NeedF<12>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         uint8_t nv = v != 0;
         if (nv == P(b).lowPower) return S_FALSE;
         return P(b).SetLowPower(nv);
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).lowPower, S_OK; }},
      {.code = 0x6F, .log = "%s: low power expotime = %d", .logArgs = OptLog::Value,
       .setNeed = [](B& b) { return b.model_->lowpowertime != 0; },
       .getNeed = [](B& b) { return b.model_->lowpowertime != 0; },
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         // Just stored: this option sends nothing to the device by itself.
         if (uint32_t(v) == P(b).lowPowerTime) return S_FALSE;
         P(b).lowPowerTime = uint32_t(v);
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(P(b).lowPowerTime), S_OK; }},
      {.code = 0x6E, .log = "%s: cds = %d", .logArgs = OptLog::Value, .setNeed = NeedF<20>, .getNeed = NeedF<20>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         // -1 is replaced by the model's default before the comparison, so asking for the default
         // while it is in use counts as no change. The limit of 100 applies to explicit values.
         if (v == -1) v = b.model_->defCDS;
         else if (uint32_t(v) > 100) return E_INVALIDARG;
         if (v == P(b).cds) {
           if (LogDebugOn()) LogPrint("%s: cds, sfalse, %d", kPut, v);
           return S_FALSE;
         }
         return P(b).SetCDS(uint8_t(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).cds, S_OK; }},
      // The model record carries no zero-offset flag of its own: the device step (F22) decides.
      {.code = 0x70, .log = "%s: zero offset = %d", .logArgs = OptLog::Value, .setNeed = NeedF<22>,
       .getNeed = NeedF<22>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (LogDebugOn()) LogPrint("%s: %d", "SetZeroOffset", v);
         P(b).zeroOffset = v != 0;
         return C(b).SetZeroOffset(P(b).zeroOffset);
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).zeroOffset, S_OK; }},
      {.code = 0x5D, .log = "%s: overclock = %u", .logArgs = OptLog::Value,
       .setNeed = [](B& b) { return C(b).GetOverClockMax() != 0; },
       .getNeed = [](B& b) { return C(b).GetOverClockMax() != 0; },
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < 0 || v > C(b).GetOverClockMax()) return E_INVALIDARG;
         if (v == P(b).overclock) {
           if (LogDebugOn()) LogPrint("%s: overclock, sfalse, %d", kPut, v);
           return S_FALSE;
         }
         return P(b).SetOverclock(uint8_t(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).overclock, S_OK; }},
      {.code = 0x5C, .setNeed = [](B& b) { return C(b).GetOverClockMax() != 0; },
       .getNeed = [](B& b) { return C(b).GetOverClockMax() != 0; },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = C(b).GetOverClockMax(), S_OK; }, .setMissing = NI},
      {.code = 0x7A, .log = "%s: bitrange = %u", .logArgs = OptLog::Value, .setNeed = NeedF<27>, .getNeed = NeedF<27>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (uint32_t(v) > 8) return E_INVALIDARG;
         if (v == P(b).bitRange) {
           if (LogDebugOn()) LogPrint("%s: bitrange, sfalse, %d", kPut, v);
           return S_FALSE;
         }
         return P(b).SetBitRange(uint8_t(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).bitRange, S_OK; }},
      {.code = 0x7E, .log = "%s: lane = %d", .logArgs = OptLog::Value,
       .getNeed = [](B& b) { return C(b).GetLanes().count != 0; },
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v == P(b).lane) return S_FALSE;
         return P(b).SetLane(unsigned(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         // The caller's variable is input as well as output: the number in it is handed to
         // QueryLane, so it must be initialised before the call. It is overwritten on success and
         // left alone on failure.
         uint32_t q = uint32_t(*v);
         if (HRESULT hr = P(b).QueryLane(&q); hr < 0) return hr;
         return *v = int(q), S_OK;
       }},
      {.code = 0x7F, .setNeed = [](B& b) { return b.model_->maxvoltagebias != 0; },
       .getNeed = [](B& b) { return b.model_->maxvoltagebias != 0; },
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < b.model_->minvoltagebias || v > b.model_->maxvoltagebias) return E_INVALIDARG;
         if (v == P(b).voltageBias) return S_FALSE;
         return P(b).SetVoltageBias(uint16_t(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).voltageBias, S_OK; }},
      {.code = 0x80, .setNeed = [](B& b) { return b.model_->maxvoltagebias != 0; },
       .getNeed = [](B& b) { return b.model_->maxvoltagebias != 0; },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         // Two limits in one number, the maximum in the upper 16 bits and the minimum in the lower
         // 16.
         return *v = int(uint32_t(b.model_->maxvoltagebias) << 16 | b.model_->minvoltagebias), S_OK;
       },
       .setMissing = NI},
      {.code = 0x88, .log = "%s: scan direction = %u", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) { return C(b).SetScanDirection(v); },
       .get = [](B& b, uint32_t, int* v) { return C(b).GetScanDirection(reinterpret_cast<uint32_t*>(v)); }},
      {.code = 0x89, .log = "%s: black level auto adjust = %u", .logArgs = OptLog::Value, .setNeed = NeedF<32>,
       .getNeed = NeedF<32>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         uint8_t nv = v != 0;
         if (nv == P(b).blacklevelAuto) return S_FALSE;
         return P(b).SetBlacklevelAuto(nv);
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).blacklevelAuto, S_OK; }},
      {.code = 0x28, .log = "%s: testpattern = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (LogDebugOn()) LogPrint("%s: %d", "SetTestPattern", v);
         PlBase& p = P(b);
         if (uint32_t(v) == p.testPattern) return S_FALSE;
         p.testPattern = uint32_t(v);
         return Running(b) ? C(b).SetTestPattern(v) : S_FALSE;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(P(b).testPattern), S_OK; }},
      {.code = 0x35, .log = "%s: denoise = %d", .logArgs = OptLog::Value, .getNeed = NeedF<5>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         // Values are checked before the feature, so 101 answers E_INVALIDARG on any camera, while
         // 50 answers E_NOTIMPL where feature 5 is absent.
         if (uint32_t(v) > 100) return E_INVALIDARG;
         if (!F(b, 5)) return E_NOTIMPL;
         if (v == P(b).denoise) return S_FALSE;
         return P(b).SetDenoise(uint8_t(v));
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).denoise, S_OK; }},
      {.code = 0x1E, .log = "%s: sharpening = 0x%08x", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) { return P(b).SetUSM(uint32_t(v), false); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         PlBase& p = P(b);
         // Threshold in the top byte, radius in the next, strength in the lower 16 bits. Threshold
         // 2, radius 3 and strength 100 read as 0x02030064.
         return *v = int(uint32_t(p.usmThreshold) << 24 | uint32_t(p.usmRadius) << 16 | p.usmStrength), S_OK;
       }},
      {.code = 0x5E, .log = "%s: reset sensor", .logArgs = OptLog::Plain,
       .set = [](B& b, uint32_t, int) { return C(b).ResetSensor(); }},
      {.code = 0x40, .log = "%s: defect pixel = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (LogDebugOn()) LogPrint("%s: %d", "SetDefectEanble", v);
         // This option drives both correctors: the device's, when the camera runs and has one, and
         // the pipeline's. The device's answer is not checked. Options 0x1005 and 0x1006 address
         // the two separately.
         if (Running(b) && F(b, 16)) C(b).SetDpcEnable(v != 0);
         SoftwareDefect(b, v);
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         *v = HasPl(b) ? Peek(b, [](PipelineCore& s) { return (s.flags & kPlFlagDefect) ? 1 : 0; }) : 1;
         return S_OK;
       }},
      {.code = 0x1005, .log = "%s: defect hw = %d", .logArgs = OptLog::Value, .setNeed = NeedF<16>,
       .getNeed = NeedF<16>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (LogDebugOn()) LogPrint("%s: %d", "SetDefectHW", v);
         if (!Running(b) || !F(b, 16)) return E_UNEXPECTED;
         return C(b).SetDpcEnable(v != 0);
       }},
      {.code = 0x1006, .log = "%s: defect sw = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (LogDebugOn()) LogPrint("%s: %d", "SetDefectSW", v);
         SoftwareDefect(b, v);
         return S_OK;
       }},
      {.code = 0x56, .log = "%s: dynamic defect = %hu, %hu", .logArgs = OptLog::HighLow,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         uint32_t t1 = uint32_t(v) >> 16, t2 = uint32_t(v) & 0xFFFF;
         if (LogDebugOn()) {
           LogPrint("%s: %hu, %hu", "SetDynamicDefect", uint16_t(t1), uint16_t(t2));
           LogPrint("%s: %hu, %hu", "PL_SetDynamicDefect", uint16_t(t1), uint16_t(t2));
         }
         // Both halves are limited to 100, which is also why the casts to uint8_t below lose
         // nothing.
         if (t1 > 100 || t2 > 100) return E_INVALIDARG;
         if (!HasPl(b)) return E_UNEXPECTED;
         HRESULT hr = S_OK;
         Stage(b, 0, [&](PipelineCore& s) {
           if (s.defectT1 == t1 && s.defectT2 == t2) hr = S_FALSE;
           s.defectT1 = uint8_t(t1);
           s.defectT2 = uint8_t(t2);
         });
         return hr;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         *v = HasPl(b) ? Peek(b, [](PipelineCore& s) { return int(uint32_t(s.defectT1) << 16 | s.defectT2); }) : 0;
         return S_OK;
       }},
      {.code = 0x1B, .set = [](B& b, uint32_t, int v) { return CalStatus(b, CalCorrection::kFlat, v); },
       .get = [](B& b, uint32_t, int* v) { return CalWord(b, CalCorrection::kFlat, v); }},
      {.code = 0x1D, .set = [](B& b, uint32_t, int v) { return CalStatus(b, CalCorrection::kDark, v); },
       .get = [](B& b, uint32_t, int* v) { return CalWord(b, CalCorrection::kDark, v); }},
      {.code = 0x67, .set = [](B& b, uint32_t, int v) { return CalStatus(b, CalCorrection::kPattern, v); },
       .get = [](B& b, uint32_t, int* v) { return CalWord(b, CalCorrection::kPattern, v); }},
      {.code = 0x1003, .log = "%s: fpnc hw = %d", .logArgs = OptLog::Value, .setNeed = NeedF<15>,
       .set = [](B& b, uint32_t, int v) { return C(b).SetFpncEnable(v); },
       .get = [](B& b, uint32_t, int*) -> HRESULT { return F(b, 15) ? E_INVALIDARG : E_NOTIMPL; },
       .getNoPointer = true},
  };
  t.insert(t.end(), more.begin(), more.end());
  DeviceRows(t);
}

void OptionOps::DeviceRows(std::vector<OptionRow>& t) {
  const HRESULT NI = E_NOTIMPL;
  std::vector<OptionRow> more = {
      // ---- cooling, heating, light and power ----
      {.code = 0x07, .log = "%s: fan = %d", .logArgs = OptLog::Value, .setNeed = NeedM<16>, .getNeed = NeedM<16>,
       .set = [](B& b, uint32_t, int v) { return SetFan(b, v); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         unsigned short speed = 0;
         HRESULT hr = b.get_Fan(&speed);
         // The caller's variable is written on success alone, so a failure leaves it as it was.
         if (hr >= 0) *v = speed;
         return hr;
       }},
      {.code = 0x08, .log = "%s: tec = %d", .logArgs = OptLog::Value, .setNeed = NeedM<17>, .getNeed = NeedM<17>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         uint32_t on = v != 0;
         if (b.started_ && on == P(b).tecOn) return S_FALSE;
         if (HRESULT hr = OpenOnce(b); hr < 0) return hr;
         return P(b).SetTecEnable(on);
       },
       .get = [](B& b, uint32_t, int* v) { return b.get_TEC(v); }},
      {.code = 0x0F, .log = "%s: tectarget = %d", .logArgs = OptLog::Value, .setNeed = NeedM<17>, .getNeed = NeedM<17>,
       .set = [](B& b, uint32_t, int v) { return b.put_TECTarget(v); },
       .get = [](B& b, uint32_t, int* v) { return b.get_TECTarget(v); }},
      {.code = 0x6D, .setNeed = NeedM<17>, .getNeed = NeedM<17>,
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         PlBase& p = P(b);
         // The minimum can be negative, so it is masked to 16 bits; without the mask its sign bits
         // would overwrite the maximum. A maximum of 400 with a minimum of -500 reads as
         // 0x0190FE0C, and the caller has to sign-extend the lower half.
         return *v = int(uint32_t(p.TecTargetMax()) << 16 | (uint32_t(p.TecTargetMin()) & 0xFFFF)), S_OK;
       }},
      {.code = 0x20, .setNeed = NeedM<17>, .getNeed = NeedM<17>,
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (UsbTimedOut(b)) return E_UNEXPECTED;
         if (HRESULT hr = OpenOnce(b); hr < 0) return hr;
         // The voltage and the error share one return value. E_NOTIMPL is handed on as it is and
         // -1 becomes E_FAIL; what remains is given to the caller as the reading.
         HRESULT answer = C(b).GetTecVoltage();
         if (answer == E_NOTIMPL) return answer;
         if (answer == -1) return E_FAIL;
         return *v = int(answer), S_OK;
       },
       .setMissing = NI},
      {.code = 0x21, .setNeed = NeedM<17>, .getNeed = NeedM<17>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         PlBase& p = P(b);
         if (v == p.tecVoltageMax) return S_FALSE;
         if (LogDebugOn()) LogPrint("%s: tec voltage max = %u", kPut, unsigned(v));
         // The model packs the limits like the range options do: minimum in the lower 16 bits,
         // maximum in the upper 16. Option 0x54 hands out the same word unchanged.
         int lo = int(b.model_->tecvoltagerange & 0xFFFF), hi = int(b.model_->tecvoltagerange >> 16);
         if (v < lo || v > hi) return E_INVALIDARG;
         if (LogDebugOn()) LogPrint("%s: %u", "bSetTecVoltageMax", unsigned(v));
         // The device comes first, so a refused limit leaves the stored one as it was.
         if (HRESULT hr = C(b).SetTecVoltageMax(unsigned(v)); hr < 0) return hr;
         p.tecVoltageMax = uint16_t(v);
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).tecVoltageMax, S_OK; }},
      {.code = 0x54, .setNeed = NeedM<17>, .getNeed = NeedM<17>,
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(b.model_->tecvoltagerange), S_OK; }},
      {.code = 0x37, .log = "%s: heat = %d", .logArgs = OptLog::Value, .setNeed = NeedM<39>, .getNeed = NeedM<39>,
       .set = [](B& b, uint32_t, int v) { return SetLevel(b, v, b.model_->maxheat, P(b).heat, &PlBase::SetHeat); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).heat, S_OK; }},
      {.code = 0x36, .setNeed = NeedM<39>, .getNeed = NeedM<39>,
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = b.model_->maxheat, S_OK; }},
      {.code = 0x43, .log = "%s: lightsource = %d", .logArgs = OptLog::Value, .setNeed = NeedM<43>,
       .getNeed = NeedM<43>,
       .set = [](B& b, uint32_t, int v) {
         return SetLevel(b, v, b.model_->maxlightsource, P(b).lightSource, &PlBase::SetLightSource);
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).lightSource, S_OK; }},
      {.code = 0x42, .setNeed = NeedM<43>, .getNeed = NeedM<43>,
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = b.model_->maxlightsource, S_OK; }, .setMissing = NI},
      {.code = 0x6A, .log = "%s: taillight = %d", .logArgs = OptLog::Value, .setNeed = NeedF<4>, .getNeed = NeedF<4>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         PlBase& p = P(b);
         if (v == p.taillight) return S_FALSE;
         if (LogDebugOn()) LogPrint("%s: %hhu", "SetTaillight", uint8_t(v));
         p.taillight = v != 0;
         // The stored 0 or 1 is written to the configuration whether or not the camera is running;
         // sending it to the device happens on a running camera alone.
         if (b.config_) b.config_->WriteByte("Taillight", p.taillight);
         return Running(b) ? C(b).SetTailLight(p.taillight) : S_FALSE;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).taillight, S_OK; }},
      {.code = 0x39, .get = [](B& b, uint32_t, int* v) { return C(b).GetPower(reinterpret_cast<uint32_t*>(v)); },
       .setMissing = NI},
      {.code = 0x4C, .get = [](B& b, uint32_t, int* v) { return C(b).GetChamberHT(reinterpret_cast<uint32_t*>(v)); },
       .setMissing = NI},
      {.code = 0x4D, .get = [](B& b, uint32_t, int* v) { return C(b).GetEnvHT(reinterpret_cast<uint32_t*>(v)); },
       .setMissing = NI},
      {.code = 0x5F, .log = "%s: isp = %d", .logArgs = OptLog::Value, .setNeed = NeedM<18>, .getNeed = NeedM<18>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (!b.config_) return E_UNEXPECTED;
         if (b.started_) return E_UNEXPECTED;
         if (v == b.config_->ispenable) return S_FALSE;
         b.config_->ispenable = v;
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!b.config_) return E_UNEXPECTED;
         return *v = b.config_->ispenable, S_OK;
       }},

      // ---- focus, lens, motors and filter wheel ----
      {.code = 0x24, .log = "%s: focuspos = %d", .logArgs = OptLog::Value, .setNeed = NeedM<37>, .getNeed = NeedM<37>,
       .set = [](B& b, uint32_t, int v) { return C(b).SetFocusPos(v); },
       .get = [](B& b, uint32_t, int* v) { return C(b).GetFocusPos(reinterpret_cast<uint32_t*>(v)); }},
      // The auto-focus engine: created by the deferred open of focus models.
      {.code = 0x25, .log = "%s: afmode = %d", .logArgs = OptLog::Value, .setNeed = NeedM<23>, .getNeed = NeedM<23>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         // DeferredOpen creates the engine, and it can be absent even on a focus model: when the
         // configuration disables it, when the camera has not been opened, or when its creation
         // failed.
         if (!b.afEngine_) return E_NOTIMPL;
         if (!Streaming(b)) return E_UNEXPECTED;
         if (unsigned(v) > 4) return E_INVALIDARG;
         b.afEngine_->AF_Set_Mode(unsigned(v), false, 0, 0);
         return S_OK;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!b.afEngine_) return E_NOTIMPL;
         *v = int(b.afEngine_->Mode());
         return S_OK;
       }},
      {.code = 0x27, .setNeed = NeedM<23>, .getNeed = NeedM<23>,
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!b.afEngine_) return E_NOTIMPL;
         *v = int(b.afEngine_->Result());
         return S_OK;
       },
       .setMissing = NI},
      {.code = 0x6B, .log = "%s: lensstate = %d", .logArgs = OptLog::Value, .setNeed = NeedM<23>,
       .getNeed = NeedM<23>,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (!b.afEngine_) return E_UNEXPECTED;
         LensInfo info;
         b.afEngine_->GetLensInfo(&info);
         uint8_t lens[48];
         // The lens description is treated as 48 raw bytes, the form that LensStateFromLens and
         // LensStateRestore work on. A change to the layout of LensInfo therefore moves what they
         // read at 0, 1 and 23 to 27.
         std::memcpy(lens, &info, sizeof lens);
         // 1 saves the current lens state to the EEPROM. Any other value takes the path below and
         // restores from it.
         if (v == 1) {
           LensStateRecord r = LensStateFromLens(lens);
           return b.afFace_.WriteEEPROM(0, r.bytes, sizeof r.bytes);
         }
         LensStateRecord r{};
         if (HRESULT hr = b.afFace_.ReadEEPROM(0, r.bytes, sizeof r.bytes); hr < 0) return hr;
         // The saved record belongs to a different lens, so nothing is handed to the engine.
         if (!LensStateRestore(r, lens)) return HRESULT(0x80070017);
         int32_t position;
         std::memcpy(&position, lens + 24, 4);
         // LensStateRestore has put the saved values into the local image, not into the engine.
         // These two calls pass them on as wishes, the stop value and then the position.
         b.afEngine_->SetStopWanted(lens[23]);
         b.afEngine_->SetPositionWanted(position);
         return S_OK;
       }},
      {.code = 0x62, .log = "%s: motor number = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < 1 || v > 20) return E_INVALIDARG;
         // The list is resized after the device has accepted the number. It then bounds the motor
         // index in the position option.
         HRESULT hr = C(b).SetMotorNumber(unsigned(v));
         if (hr < 0) return hr;
         P(b).motorPositions.resize(size_t(v), 0);
         return hr;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(P(b).motorPositions.size()), S_OK; }},
      {.code = kOptMotorPos, .log = "%s: motor pos = %u, %u", .logArgs = OptLog::IndexValue,
       .set = [](B& b, uint32_t c, int v) -> HRESULT {
         uint32_t m = c & kOptIndexMask;
         // A first, fixed limit for the index and the position. The next test narrows the index to
         // the number of motors set, so with three motors the valid indices are 0, 1 and 2.
         if (m > 20 || v < 1 || v > 702) return E_INVALIDARG;
         if (m >= P(b).motorPositions.size()) return E_INVALIDARG;
         HRESULT hr = C(b).SetMotorPos(m, v);
         if (hr >= 0) P(b).motorPositions[m] = v;
         return hr;
       },
       .get = [](B& b, uint32_t c, int* v) -> HRESULT {
         uint32_t m = c & kOptIndexMask;
         if (m > 20 || m >= P(b).motorPositions.size()) return E_INVALIDARG;
         return *v = P(b).motorPositions[m], S_OK;
       }},
      // On cameras the wheel codes fail the accessory test; accessories never reach the table.
      {.code = 0x48, .setNeed = [](B&) { return false; }, .getNeed = [](B&) { return false; }},
      {.code = 0x49, .setNeed = [](B&) { return false; }, .getNeed = [](B&) { return false; }},

      // ---- GigE link ----
      {.code = 0x5A, .log = "%s: gige timeout = %u", .logArgs = OptLog::Value, .setNeed = NeedGige, .getNeed = NeedGige,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (uint32_t(v) > 2) return E_INVALIDARG;
         // Stored before sending, so that a value chosen early is also used when DeferredOpen
         // applies the policy to a network camera. 1 sends 0, 2 sends 1, and 0 sends 1 just while
         // a tracer is attached.
         b.heartbeatOption_ = uint32_t(v);
         return HeartbeatTimeout(b);
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = int(b.heartbeatOption_), S_OK; }},
      {.code = 0x71, .log = "%s: gvcp timeout = %d", .logArgs = OptLog::Value, .setNeed = NeedGige, .getNeed = NeedGige,
       .set = [](B& b, uint32_t, int v) { return GigeValue(b, "gvcptimeout", v, 3, 75); },
       .get = [](B& b, uint32_t, int* v) { return C(b).GetNamedValue("gvcptimeout", v, 0); }},
      {.code = 0x72, .log = "%s: gvcp retry = %d", .logArgs = OptLog::Value, .setNeed = NeedGige, .getNeed = NeedGige,
       .set = [](B& b, uint32_t, int v) { return GigeValue(b, "gvcpretry", v, 2, 8); },
       .get = [](B& b, uint32_t, int* v) { return C(b).GetNamedValue("gvcpretry", v, 0); }},
      {.code = 0x73, .log = "%s: gvsp wait percent = %d", .logArgs = OptLog::Value, .setNeed = NeedGige,
       .getNeed = NeedGige,
       .set = [](B& b, uint32_t, int v) { return GigeValue(b, "gvspwaitpercent", v, 0, 100); },
       .get = [](B& b, uint32_t, int* v) { return C(b).GetNamedValue("gvspwaitpercent", v, 0); }},
      {.code = 0x1007, .setNeed = NeedGige, .getNeed = NeedGige,
       .set = [](B& b, uint32_t, int v) { return GigeValue(b, "gvsplost", v, 0, 10000); },
       .get = [](B& b, uint32_t, int* v) { return C(b).GetNamedValue("gvsplost", v, 0); }},
      {.code = 0x1008, .setNeed = NeedGige, .getNeed = NeedGige,
       .set = [](B& b, uint32_t, int v) { return GigeValue(b, "gvcplost", v, 0, 10000); },
       .get = [](B& b, uint32_t, int* v) { return C(b).GetNamedValue("gvcplost", v, 0); }},

      // ---- pseudo colour and continuous white balance ----
      {.code = 0x63, .log = "%s: pseudo color start = %u", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) { return SetPseudoColour(b, v, false); },
       .get = [](B& b, uint32_t, int* v) { return GetPseudoColour(b, v, false); }},
      {.code = 0x64, .log = "%s: pseudo color end = %u", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) { return SetPseudoColour(b, v, true); },
       .get = [](B& b, uint32_t, int* v) { return GetPseudoColour(b, v, true); }},
      {.code = 0x65, .log = "%s: pseudo color enable = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (LogDebugOn()) LogPrint("%s: %hhu", "SetPseudoEnable", uint8_t(v));
         // The low byte is read as a signed number, so 255 and -1 mean the same. The valid range
         // is -1 to 26. The field stores -1 as 0xFF, and the getter goes through int8_t to give -1
         // back.
         int8_t e = int8_t(uint8_t(v));
         if (e < -1 || e > 26) return E_INVALIDARG;
         if (!HasPl(b)) return E_UNEXPECTED;
         HRESULT hr = S_OK;
         bool mono = false;
         Stage(b, kPendPseudo, [&](PipelineCore& s) {
           mono = s.channels == 1;
           if (mono) return;
           if (s.pseudoEnable == uint8_t(e)) hr = S_FALSE;
           s.pseudoEnable = uint8_t(e);
         });
         return mono ? E_NOTIMPL : hr;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         return *v = Peek(b, [](PipelineCore& s) { return int(int8_t(s.pseudoEnable)); }), S_OK;
       }},
      {.code = 0x6C, .log = "%s: awb continuous = %d", .logArgs = OptLog::Value, .setNeed = NeedNotMono,
       .getNeed = NeedNotMono,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         HRESULT hr = S_OK;
         Both(b, [&](PipelineCore& s) {
           if (s.awbContinuous == v) hr = S_FALSE;
           s.awbContinuous = v;
         });
         return hr;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         if (!HasPl(b)) return E_UNEXPECTED;
         return *v = Peek(b, [](PipelineCore& s) { return s.awbContinuous; }), S_OK;
       }},

      // ---- configuration, identity and device commands ----
      {.code = 0x1F, .log = "%s: factory = %d", .logArgs = OptLog::Value,
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v != 0) return E_INVALIDARG;
         if (HRESULT hr = b.CheckWrongThread(); hr < 0) return hr;
         // Preset support is found through QueryInterface, so a camera object without that
         // interface answers E_NOTIMPL.
         void* preset = nullptr;
         if (b.QueryInterface(&IID_IPreset, &preset) < 0 || !preset) return E_NOTIMPL;
         return static_cast<IPreset*>(preset)->LoadPreset(-1);
       }},
      {.code = 0x22, .log = "%s: device reset", .logArgs = OptLog::Plain,
       .set = [](B& b, uint32_t, int) -> HRESULT {
         if (HRESULT hr = OpenOnce(b); hr < 0) return hr;
         return C(b).DeviceReset();
       }},
      {.code = 0x8A, .log = "%s: user set = %u", .logArgs = OptLog::Value,
       .setNeed = [](B& b) { return C(b).GetUserSetNumber() != 0; },
       .getNeed = [](B& b) { return C(b).GetUserSetNumber() != 0; },
       .set = [](B& b, uint32_t, int v) { return C(b).UserSetSave(unsigned(v)); },
       .get = [](B& b, uint32_t, int* v) -> HRESULT {
         // Reading this option loads a user set, which changes the camera, so it is refused during
         // a stream. The caller's variable names the set to load and is not written; setting the
         // option saves a set instead.
         if (b.started_) return E_UNEXPECTED;
         unsigned n = unsigned(*v);
         if (LogDebugOn()) LogPrint("%s: user set = %u", "getOption", n);
         return C(b).UserSetLoad(n);
       }},
      {.code = 0x1C, .log = "%s: ddr depth = %d", .logArgs = OptLog::Value,
       .setNeed = [](B& b) { return M(b, 2) || M(b, 3) || M(b, 4); },
       .getNeed = [](B& b) { return M(b, 2) || M(b, 3) || M(b, 4); },
       .set = [](B& b, uint32_t, int v) -> HRESULT {
         if (v < -1 || v > 1) return E_INVALIDARG;
         if (v == P(b).ddrDepth) return S_FALSE;
         P(b).ddrDepth = int8_t(v);
         // On a stopped camera the value is kept and S_FALSE says it was not applied yet.
         // SetTrigger also calls DdrRealtime, after storing a new trigger mode.
         return b.started_ ? DdrRealtime(b) : S_FALSE;
       },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = P(b).ddrDepth, S_OK; }},
      {.code = 0x5B},  // read by get_Option before the table, as is 0x79
      {.code = 0x79, .setNeed = NeedF<26>},
      {.code = 0x81, .setNeed = [](B& b) { return C(b).GetValue81() != -1; },
       .getNeed = [](B& b) { return C(b).GetValue81() != -1; },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = C(b).GetValue81(), S_OK; }, .setMissing = NI},
      {.code = 0x82, .setNeed = [](B& b) { return C(b).GetValue82() != -1; },
       .getNeed = [](B& b) { return C(b).GetValue82() != -1; },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = C(b).GetValue82(), S_OK; }, .setMissing = NI},
      {.code = 0x83, .setNeed = [](B& b) { return C(b).GetValue83() != -1; },
       .getNeed = [](B& b) { return C(b).GetValue83() != -1; },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = C(b).GetValue83(), S_OK; }, .setMissing = NI},
      {.code = 0x86, .setNeed = [](B& b) { return C(b).GetValue86() != 0; },
       .getNeed = [](B& b) { return C(b).GetValue86() != 0; },
       .get = [](B& b, uint32_t, int* v) -> HRESULT { return *v = C(b).GetValue86(), S_OK; }},
  };
  t.insert(t.end(), more.begin(), more.end());
}

// ---- lookup ----

const OptionRow* FindOptionRow(uint32_t code) {
  // Built on the first call, which the language makes safe when several threads arrive at once,
  // and not changed afterwards. The returned pointers into the map therefore stay valid and need
  // no lock.
  static const std::map<uint32_t, OptionRow> rows = [] {
    std::map<uint32_t, OptionRow> m;
    for (const OptionRow& r : OptionOps::Rows()) m.emplace(r.code, r);
    return m;
  }();
  uint32_t family = code & kOptFamilyMask;
  uint32_t key = code;
  // The native black level has a row under its complete code although it is not one of the indexed
  // families, so it skips the switch, which would answer null for it.
  if (code != kOptBlackLevelNative) {
    switch (family) {
      case 0: break;
      case kOptSeqExpoTime:
      case kOptSeqExpoGain:
      case kOptEventHardware:
      case kOptMotorPos:
      case kOptTimedTriggerLow:
      // For these families the index is removed and the row is found under the family code alone.
      // The row's functions still get the complete code and unpack the index themselves.
      case kOptTimedTriggerHigh: key = family; break;
      default: return nullptr;
    }
  }
  auto it = rows.find(key);
  return it == rows.end() ? nullptr : &it->second;
}

// ---- the operations ----

HRESULT BaseImpl::put_Option(unsigned option, int value) {
  // Accessories have their own path: the two filter wheel codes, and E_NOTIMPL for the rest. They
  // do not reach the settings test or the table.
  if (IsAccessory()) {
    if (option == 0x48 || option == 0x49) return OptionOps::FilterWheelPut(*this, option, value);
    return E_NOTIMPL;
  }
  // Rows dereference both pointers without looking, so this test has to stay ahead of the lookup.
  if (!settings_ || !backend_) return E_UNEXPECTED;
  const OptionRow* row = FindOptionRow(option);
  if (!row) return E_INVALIDARG;
  // Logged before the conditions are tested, so requests that are refused appear in the log too.
  if (row->log && LogDebugOn()) {
    uint32_t index = option & kOptIndexMask;
    // The format string and this choice belong together: a row's logArgs must match the number and
    // type of the conversions in its log text, because the arguments are variadic.
    switch (row->logArgs) {
      case OptLog::Value: LogPrint(row->log, kPut, value); break;
      case OptLog::HighLow:
        LogPrint(row->log, kPut, uint16_t(uint32_t(value) >> 16), uint16_t(uint32_t(value) & 0xFFFF));
        break;
      case OptLog::IndexValue: LogPrint(row->log, kPut, index, value); break;
      case OptLog::Plain: LogPrint(row->log, kPut); break;
      case OptLog::None: break;
    }
  }
  // A failed condition answers with the row's own code, which is how option 0x0A gives
  // E_INVALIDARG. A missing setter is considered after that, so a read-only option on an
  // unsuitable camera reports the condition first.
  if (row->setNeed && !row->setNeed(*this)) return row->setNeedFails;
  if (!row->set) return row->setMissing;
  return row->set(*this, option, value);
}

HRESULT BaseImpl::get_Option(unsigned option, int* value) {
  if (!backend_) return E_UNEXPECTED;
  // These codes are answered ahead of the accessory test, so accessories get them too. Their
  // entries in the table exist for put_Option, which would otherwise treat 0x3B, 0x5B and 0x79 as
  // unknown.
  switch (option) {
    // The length is the return value itself; the value pointer is not used and may be null.
    case 0x5B: return backend_->GetEEPROMLength();
    case 0x1002: return settings_ && settings_->formatEntry22 ? S_OK : E_NOTIMPL;
    case 0x3B:
      // Reports the result kept by DeferredOpen. Asking does not open the camera.
      if (!value) return E_POINTER;
      *value = backend_->openStatus_;
      return S_OK;
    case 0x79:
      if (!OptionOps::F(*this, 26)) return E_NOTIMPL;
      if (!value) return E_POINTER;
      return backend_->GetUptime(reinterpret_cast<uint32_t*>(value));
    default: break;
  }
  if (IsAccessory()) {
    if (option == 0x48 || option == 0x49) return OptionOps::FilterWheelGet(*this, option, value);
    return E_NOTIMPL;
  }
  if (!settings_) return E_UNEXPECTED;
  const OptionRow* row = FindOptionRow(option);
  if (!row) return E_INVALIDARG;
  // Unlike in put_Option, a failed condition here answers E_NOTIMPL for whatever row it is.
  if (row->getNeed && !row->getNeed(*this)) return E_NOTIMPL;
  if (!row->get) return row->getMissing;
  // Rows marked getNoPointer do not touch the pointer and accept null. For the others this is the
  // single null test, so a getter may write without one.
  if (!value && !row->getNoPointer) return E_POINTER;
  return row->get(*this, option, value);
}

// Takes one reading from the settings or the backend, checks that it is plausible, and otherwise
// answers from a short memory of the last good value. The model, pointer and USB tests come first,
// then the deferred open, so a first call can open the camera.
HRESULT BaseImpl::get_Temperature(short* temperature) {
  if (!HasFlag(FLAG_TEMPERATURE)) return E_NOTIMPL;
  if (!temperature) return E_POINTER;
  if (OptionOps::UsbTimedOut(*this)) return E_UNEXPECTED;
  if (HRESULT hr = OptionOps::OpenOnce(*this); hr < 0) return hr;
  int16_t t = INT16_MIN;  // a reading that does not come stays implausible
  HRESULT hr;
  // Models with a switchable cooler are read through the settings object; the others ask the
  // backend directly, provided it is open.
  if (settings_->model && (settings_->model->flag & FLAG_TEC_ONOFF) && (settings_->model->flag & FLAG_TEC)) {
    hr = settings_->GetSensorTemperature(&t);
  } else if (backend_->IsOpen()) {
    hr = backend_->GetTemperature(&t);
  } else {
    // Not an error code, but the reading is still INT16_MIN and fails the plausibility test, so
    // this case also ends in the remembered value or E_FAIL.
    hr = S_FALSE;
  }
  uint64_t now = Clk().NowMs();
  // One unsigned comparison accepts -1000 to 1000. A reading of -1001 gives -1, which wraps to
  // 65535 and is refused; the initial INT16_MIN gives 33768 and is refused as well.
  if (hr >= 0 && uint16_t(t + 1000) <= 2000) {
    // Value, time and valid mark are updated together. The bridge below depends on the three
    // belonging to the same reading, and the mark keeps it from using them before a first good
    // one.
    lastTemperature_ = t;
    lastTemperatureMs_ = now;
    lastTemperatureValid_ = true;
    *temperature = t;
    return hr;
  }
  // A failed or implausible reading is bridged by the last good one for a second.
  if (lastTemperatureValid_ && now - lastTemperatureMs_ <= 1000) {
    *temperature = lastTemperature_;
    return S_OK;
  }
  // A call that succeeded but brought no plausible number must not look like success, so it
  // becomes E_FAIL; a real error is returned unchanged.
  return hr < 0 ? hr : E_FAIL;
}

// Setting the temperature means setting the cooler's target, so it is the same operation as option
// 0x0F. Reading it back through get_Temperature gives the measured value, not this target.
HRESULT BaseImpl::put_Temperature(short temperature) { return put_TECTarget(temperature); }

// Answers with the speed kept in the settings and does not ask the device. If the settings have no
// model, or one without a fan, the speed is 0.
HRESULT BaseImpl::get_Fan(unsigned short* speed) {
  if (!HasFlag(FLAG_FAN)) return E_NOTIMPL;
  if (!speed) return E_POINTER;
  *speed = settings_->model && (settings_->model->flag & FLAG_FAN) ? settings_->fanSpeed : 0;
  return S_OK;
}

HRESULT BaseImpl::get_TEC(int* on) {
  if (!HasFlag(FLAG_TEC)) return E_NOTIMPL;
  if (!on) return E_POINTER;
  const DeviceModel* m = settings_->model;
  // Three cases: without the on-off flag the answer is 0; with it and the cooler flag it is the
  // stored switch as 0 or 1; with the on-off flag alone it is 1.
  if (!m || !(m->flag & FLAG_TEC_ONOFF)) *on = 0;
  else *on = (m->flag & FLAG_TEC) ? settings_->tecOn != 0 : 1;
  return S_OK;
}

// Returns the stored target. It neither opens the camera nor queries the device, so it also works
// before the first open.
HRESULT BaseImpl::get_TECTarget(int* target) {
  if (!HasFlag(FLAG_TEC)) return E_NOTIMPL;
  if (!target) return E_POINTER;
  *target = settings_->tecTarget;
  return S_OK;
}

int BaseImpl::get_Field() { return model_->field; }

// The error shares the return value with the speed: E_NOTIMPL is a negative int, so callers have
// to test the sign before using the number.
int BaseImpl::get_FanMaxSpeed() { return HasFlag(FLAG_FAN) ? int(model_->maxfanspeed) : int(E_NOTIMPL); }

HRESULT BaseImpl::get_FrameStats(unsigned* frames, unsigned* time, unsigned* total, unsigned* passed,
                                 unsigned* passedTotal) {
  // One report is taken and then copied out, so the five numbers belong to the same moment. Each
  // pointer may be null, and a caller passes just those it needs.
  CFrameRate::Report r = GetReport(NowMs());
  if (frames) *frames = r.frames;
  if (time) *time = r.timeMs;
  if (total) *total = r.total;
  if (passed) *passed = r.passedFrames;
  if (passedTotal) *passedTotal = r.passedTotal;
  return S_OK;
}
