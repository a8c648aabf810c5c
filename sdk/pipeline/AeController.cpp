/*
 * Steers exposure time and gain so that the measured brightness of each frame approaches a target.
 * Run measures brightness outside the lock, then calls AutoExposure under it, which moves one
 * state machine on by a step. State 0 has no reference, 1 has one reading, 2 brackets the target
 * with a darker and a brighter reading, and 3 and 4 repeat that with gain alone at a fixed time.
 * The state, the reference slots and the working time and gain live in PipelineCore, so each call
 * continues where the last one stopped. A step is proposed by Adjust, damped in StepAdjust, and
 * put on the time grid and inside the limits by Finish.
 */
#include "sdk/pipeline/AeController.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/include/PixelFormat.h"
#include "sdk/pipeline/Intensity.h"

namespace {

constexpr const char* kAeName = "AutoExposure";

uint32_t SatU32(int64_t v) { return v < 0 ? 0 : v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v); }
// Range is tested before the cast because converting an out-of-range double to an integer is
// undefined in C++.
uint16_t SatU16(double v) { return v < 0 ? 0 : v > 65535 ? 65535 : uint16_t(v); }
uint32_t SatU32(double v) { return v < 0 ? 0 : v > 4294967295.0 ? UINT32_MAX : uint32_t(v); }

// 0, also the result without a model, turns off the counting of frames in AutoExposure, which then
// waits for a frame taken with the current settings.
uint32_t FrameInterval(const PipelineCore& pl) { return pl.model ? pl.model->autoexpostep : 0; }

// The values every operation of one step shares.
struct Ctx {
  PipelineCore& pl;
  const PlCallbacks& cb;
  // References into PipelineCore: assigning t or g changes the live setting at once, so callers
  // save t0 and g0 first.
  uint32_t& t;  // working exposure time
  uint16_t& g;  // working gain
  uint32_t tMin, tMax, q;
  uint16_t gMin, gMax;
  int T, tol;
  uint8_t P;
  bool once, cont, mains;

  Ctx(PipelineCore& p, const PlCallbacks& c)
      : pl(p), cb(c), t(p.expoTime), g(p.gain), gMin(p.aeMinGain), gMax(p.aeMaxGain),
        T(p.aeTarget), tol(p.lightFrequency < 2 ? 6 : 3), P(p.aePolicy), once(p.aeEnable == 2),
        cont(p.aeEnable == 1), mains(p.lightFrequency < 2) {
    // Limits are quantized like working times, so that equality tests such as t == tMax can
    // succeed. Q(1) yields the grid step itself.
    tMin = Q(p.aeMinTime);
    tMax = Q(p.aeMaxTime);
    q = Q(1);
  }
  uint32_t Q(uint32_t v) const { return AeQuantizeExpoTime(&pl, cb, v); }
  // std::clamp requires low <= high, hence the inner max. If the limits are crossed, the minimum
  // wins.
  void ClampTime() { t = std::clamp(t, tMin, std::max(tMin, tMax)); }
  void ClampGain() { g = std::clamp(g, gMin, std::max(gMin, gMax)); }
  // A time that moved but rounds back onto the grid time it started from is pushed one
  // quantum further in its direction. A time the step left alone stays: pushing it too would
  // undo every gain-only step at a fixed time, and the controller would never settle.
  void StepAway(uint32_t t0) {
    // Example with a 10000 grid: from t0 = 20000 a damped step to 23000 rounds back to 20000 and
    // is pushed to 30000. Without the push, small corrections would be lost in rounding.
    if (!mains || P == 0) return;
    if (t0 < t) {
      t = Q(t);
      if (t == t0) t += q;
    } else if (t0 > t) {
      t = Q(t);
      if (t == t0) t -= q;
    } else {
      t = Q(t);
    }
  }
  // Ends a step: policy 2 leaves time untouched and policy 0 leaves gain untouched. The clamp must
  // follow StepAway, whose extra quantum can cross a limit. The 0 is AutoExposure's code for "not
  // settled yet".
  int Finish(uint32_t t0) {
    if (P != 2) {
      StepAway(t0);
      ClampTime();
    }
    if (P != 0) ClampGain();
    return 0;
  }
  // Time that carries the exposure of gain g at the minimum gain; 0 when it cannot.
  uint32_t GainIntoTime() const {
    if (gMin == 0) return 0;
    // Keeps the product of gain and time, rounded to nearest: gain 300 at 10000 with gMin 100
    // gives 30000. The 64-bit product cannot wrap.
    uint64_t v = (uint64_t(g) * t + gMin / 2) / gMin;
    return v >= (uint64_t(1) << 32) ? 0 : Q(uint32_t(v));
  }
  // Moves the exposure of time t into the gain at the minimum time. The gain is clamped to
  // its limits: a plain 16-bit truncation could wrap to a tiny gain.
  void TimeIntoGain() {
    // Gain 100 at time 20000 with tMin 10000 becomes gain 200. A zero tMin cannot be divided by
    // and asks for the largest gain instead.
    double v = tMin ? double(t) / tMin * g : 65535.0;
    g = std::clamp<uint16_t>(SatU16(v), gMin, std::max(gMin, gMax));
    t = tMin;
  }
  // Writes just the quantities the policy controls. In states 1 and 2, slot 0 ends up as the
  // darker end of the bracket and slot 1 as the brighter end.
  void Record(int k, int b) {
    pl.aeRefBri[k] = b;
    if (P != 2) pl.aeRefTime[k] = int32_t(t);
    if (P != 0) pl.aeRefGain[k] = g;
  }
  void Copy(int from, int to) {
    pl.aeRefBri[to] = pl.aeRefBri[from];
    if (P != 2) pl.aeRefTime[to] = pl.aeRefTime[from];
    if (P != 0) pl.aeRefGain[to] = pl.aeRefGain[from];
  }
  // Stores time and gain whatever the policy. Used for slots 2 and 3, the darker and brighter ends
  // of the gain search, which runs under policy 1.
  void SetSlot(int k, int b) {
    pl.aeRefBri[k] = b;
    pl.aeRefTime[k] = int32_t(t);
    pl.aeRefGain[k] = g;
  }
  // Compares what the policy can move, so two readings at equal settings are not taken for the two
  // ends of a bracket.
  bool Differs(int k) const {
    bool dt = int64_t(t) != pl.aeRefTime[k], dg = int32_t(g) != pl.aeRefGain[k];
    return P == 0 ? dt : P == 2 ? dg : (dt || dg);
  }
};

// x1 + (T - b1)(x1 - x0)/(b1 - b0) below saturation; in 64 bits.
int64_t Interpolate(int64_t x0, int64_t x1, int b0, int b1, int T, bool isTime) {
  // A reading above 230 is too near saturation for a straight line, so the step goes a quarter of
  // the way up from x0 for time and half way for gain: times 10000 and 50000 give 20000.
  if (b1 > 230) return isTime ? x0 + (x1 - x0) / 4 : (x0 + x1) / 2;
  if (b1 == b0) return x1;
  // With readings 80 and 160 at times 10000 and 20000 and a target of 120, this gives 20000 - 40 *
  // 10000 / 80 = 15000. The test above keeps the divisor from being zero.
  return x1 + int64_t(T - b1) * (x1 - x0) / (b1 - b0);
}

// Carries out the step that Adjust proposes for the current state. Record the new reading and set
// the state first, since Adjust works from the slots. Returns -1 when a one-shot run can make no
// further progress, otherwise 0.
int StepAdjust(Ctx& c, int b, uint8_t policy, uint32_t t0, uint16_t g0) {
  uint32_t nt = c.t;
  uint16_t ng = c.g;
  AeController::Adjust(c.pl, c.cb, &nt, &ng, policy, c.pl.aeOverPolicy);
  if (c.once) {
    // Compared before damping: if even the full proposal equals the current settings, a one-shot
    // run would repeat itself forever.
    bool same = policy == 0 ? nt == c.t : policy == 2 ? ng == c.g : (nt == c.t && ng == c.g);
    if (same) {
      if (LogDebugOn())
        LogPrint("%s: once exit without stable, step is too big and result is the same as the "
                 "last one, nBri = %d, threshold = %d", kAeName, b, int(c.pl.aeThresholdLive));
      c.pl.aeStatus = 0;
      return -1;
    }
  }
  if (c.P != 2) c.t = nt;
  if (c.P != 0) c.g = ng;
  // An overexposed frame takes the full step, with no damping and no Finish. Values outside the
  // limits are caught by the range checks in a later AutoExposure call.
  if (b > 230) return 0;
  if (c.P != 2) {
    // Damping is in thousandths of the old value: 0 takes the whole step, and 500 moves from 10000
    // towards 20000 as far as 15000.
    double d = c.pl.expoTimeDamp / 1000.0;
    c.t = SatU32(c.t * (1 - d) + t0 * d);
  }
  if (c.P != 0) {
    double e = c.pl.expoGainDamp / 1000.0;
    c.g = SatU16(c.g * (1 - e) + g0 * e);
  }
  return c.Finish(t0);
}

// When ResetOnChange moves nothing it has already set the state to 0, so the next usable frame
// starts a new search.
int ChangeReaction(Ctx& c, int b, uint8_t policy, uint32_t t0) {
  if (!AeController::ResetOnChange(c.pl, c.cb, b, policy, c.pl.aeOverPolicy)) return 0;
  return c.Finish(t0);
}

}  // namespace

// Rounds a time to the nearest multiple of 10000 (lightFrequency 1) or of 25000/3 (lower values),
// then lets realExpoTime adapt it. From lightFrequency 2 on, or without a pipeline, there is no
// grid.
uint32_t AeQuantizeExpoTime(const PipelineCore* pl, const PlCallbacks& cb, uint32_t t) {
  if (!pl || pl->lightFrequency >= 2) return cb.realExpoTime(t);
  uint32_t grid;
  if (pl->lightFrequency == 1) {
    // Halves round up: 14999 gives one step and 15000 two. At least one step is kept, and one is
    // taken off above hwMaxTime: 26000 with a maximum of 25000 rounds to 30000 and falls back to
    // 20000.
    uint64_t n = t / 10000 + (t % 10000 >= 5000 ? 1 : 0);
    if (n == 0)
      n = 1;
    else if (n * 10000 > pl->hwMaxTime)
      --n;
    grid = uint32_t(n * 10000);
  } else {
    // Working in thirds keeps the grid exact: 21000 becomes 63000, which rounds to 3 steps, and 3
    // * 25000 / 3 is 25000, where three rounded steps of 8333 would give 24999.
    uint64_t t3 = uint64_t(t) * 3;
    uint64_t n = t3 / 25000 + (uint32_t(t3) % 25000 >= 12500 ? 1 : 0);
    if (n == 0)
      n = 1;
    else if (n * 25000 / 3 > pl->hwMaxTime)
      --n;
    grid = uint32_t(n * 25000 / 3);
  }
  // An input of 1 is how Ctx asks for the quantum, so it gets the bare grid step without the
  // realExpoTime adjustment.
  if (t == 1) return grid;
  return cb.realExpoTime(grid);
}

// Tells whether the scene changed, that is, whether the new reading contradicts what the stored
// references predict. It reads the state and the slots but changes nothing.
bool AeController::ConditionChanged(PipelineCore& pl, int b, uint8_t P) {
  const int T = pl.aeTarget, tol = pl.lightFrequency < 2 ? 6 : 3;
  // The last step moved towards the target, so brightness going the other way by more than tol
  // means new light. With target 120, reference 100 and tol 6, a reading of 93 counts as a change
  // and 94 does not.
  auto onePoint = [&](int r) { return (T < r && b - r > tol) || (r <= T && r - b > tol); };
  auto dev = [&] { return std::abs(b - pl.aeLastBri); };
  // True when brightness moved since the last reading by less than a tenth of the distance still
  // left to the target.
  auto far = [&] { return dev() < 0.1 * std::abs(b - T); };
  switch (pl.aeStatus) {
    case 1: return onePoint(pl.aeRefBri[0]);
    case 3: return onePoint(pl.aeRefBri[2]);
    case 2: {
      const int* r = pl.aeRefBri;
      // The bracket must still enclose the target and the new reading, each with a margin of tol,
      // or interpolation would have no basis.
      if (r[1] < T - tol || r[0] > T + tol || b < r[0] - tol || b > r[1] + tol) return true;
      const int32_t* tm = pl.aeRefTime;
      const int32_t* gn = pl.aeRefGain;
      // Slot 0 must hold the smaller exposure. Policy 1 raises gain once time is at its maximum,
      // so gain decides first there; policy 3 fills gain first, so time decides.
      bool outOfOrder = P == 0   ? tm[0] > tm[1]
                        : P == 2 ? gn[0] > gn[1]
                        : P == 3 ? (tm[0] != tm[1] ? tm[0] > tm[1] : gn[0] > gn[1])
                                 : (gn[0] != gn[1] ? gn[0] > gn[1] : tm[0] > tm[1]);
      if (outOfOrder) return true;
      return dev() > tol ? far() : b > 230;
    }
    case 4: {
      const int* r = pl.aeRefBri;
      if (r[3] < T - tol || r[2] > T + tol || b < r[2] - tol || b > r[3] + tol) return true;
      return dev() == 0 ? b > 230 : far();
    }
    default: return false;
  }
}

// Chooses the reaction to a changed scene. True means time or gain was moved and the caller must
// run Finish; false means just the state was reset.
bool AeController::ResetOnChange(PipelineCore& pl, const PlCallbacks& cb, int b, uint8_t P,
                                 uint32_t o) {
  Ctx c(pl, cb);
  if (o == 0 && b > 230) {
    if (P != 2) c.t = c.tMin;
    if (P != 0) c.g = c.gMin;
    pl.aeStatus = 0;
    return true;
  }
  // Before a new search, exposure goes back to the quantity the policy prefers: time for policy 1,
  // gain for policy 3. The state is kept here; once nothing is left to shift, a further change
  // reaches the reset below.
  if (P == 1 && c.g != c.gMin && c.t < c.tMax) {
    c.t = c.GainIntoTime();
    c.g = c.gMin;
    return true;
  }
  if (P == 3 && c.t != c.tMin && c.g < c.gMax) {
    c.TimeIntoGain();
    return true;
  }
  pl.aeStatus = 0;
  return false;
}

// Proposes the next time and gain from the reference slots. Policy 0 moves time, 2 gain, 1 time
// before gain, and 3 gain before time. The caller must preset nt and ng to the current values,
// because some paths leave one or both alone. It may also reset aeStatus, but does not touch the
// working time and gain.
void AeController::Adjust(PipelineCore& pl, const PlCallbacks& cb, uint32_t* nt, uint16_t* ng,
                          uint8_t P, uint32_t o) {
  Ctx c(pl, cb);
  const int T = c.T;
  switch (pl.aeStatus) {
    case 1: {
      const int b0 = pl.aeRefBri[0];
      const int64_t t0r = pl.aeRefTime[0], g0r = pl.aeRefGain[0];
      // Assumes brightness proportional to exposure: target 120 at reading 60 doubles it. One step
      // is limited to a factor between 0.1 and 10, and a zero reading takes the 10.
      double r = b0 > 0 ? double(T) / b0 : 10.0;
      bool brighten;
      if (r < 0.1) {
        r = 0.1;
        brighten = false;
      } else {
        r = std::min(r, 10.0);
        brighten = r > 1;
      }
      // For an overexposed reference, o in thousandths limits what remains after the step. With
      // gMax 500, aeMaxTime 100000 and o = 500, tOver is 50000 and B, the largest gain-time
      // product, is 25000000.
      const double m = o / 1000.0;
      const double tOver = pl.aeMaxTime * m, gOver = c.gMax * m;
      const uint64_t B = uint64_t(c.gMax * tOver);  // 64 bits: long exposures exceed 32
      const bool over = o > 1 && b0 > 230;
      // Guarantees that a darkening step on the grid leaves the reference time: if rounding lands
      // on it again, one quantum is taken off.
      auto stepDown = [&](uint32_t v) {
        v = c.Q(v);
        if (c.mains && int64_t(v) == t0r) v -= c.q;
        return v;
      };
      if (brighten) {
        if (P == 0) {
          *nt = SatU32(t0r * r);
        } else if (P == 2) {
          *ng = SatU16(g0r * r);
        } else if (P == 3) {
          // Policy 3 lengthens time once gain has reached its maximum; until then time stays at
          // its minimum.
          if (g0r == c.gMax) {
            *nt = SatU32(t0r * r);
            *ng = uint16_t(g0r);
          } else {
            *nt = c.tMin;
            *ng = SatU16(g0r * r);
          }
        } else {
          if (t0r == c.tMax) {
            *nt = uint32_t(t0r);
            *ng = SatU16(g0r * r);
          } else {
            *nt = c.Q(SatU32(t0r * r));
            if (c.mains && int64_t(*nt) == t0r) *nt += c.q;
            *ng = c.gMin;
          }
        }
      } else {
        auto gainBudget = [&] {
          uint32_t lim = PlRoundMilli(c.gMax, o);
          if (over && *ng > lim) {
            *ng = SatU16(double(lim));
            // Dropping to state 0 makes the next usable frame take a fresh reference instead of
            // continuing from the overexposed one.
            pl.aeStatus = 0;
          }
        };
        if (P == 0) {
          uint32_t v = SatU32(t0r * r);
          if (over) {
            uint64_t L = (uint64_t(pl.aeMaxTime) * o + 500) / 1000;
            if (L >= (uint64_t(1) << 32)) L = 0;
            if (v > L) {
              v = uint32_t(L);
              pl.aeStatus = 0;
            }
          }
          *nt = stepDown(v);
        } else if (P == 2) {
          *ng = SatU16(g0r * r);
          gainBudget();
        } else if (P == 3 && t0r == c.tMin) {
          *nt = uint32_t(t0r);
          *ng = SatU16(g0r * r);
          gainBudget();
        } else if (P == 3) {
          *ng = uint16_t(g0r);
          *nt = SatU32(t0r * r);
          if (b0 > 230) {
            // Time cannot go below its minimum, so gain takes the rest of the cut. Gain 400 at
            // 20000 with r = 0.4 asks for 8000; a minimum of 10000 gives gain 400 * 0.4 * 20000 /
            // 10000 = 320.
            if (*nt < pl.aeMinTime) {
              *nt = pl.aeMinTime;
              *ng = pl.aeMinTime ? SatU16(g0r * r * t0r / pl.aeMinTime) : c.gMax;
            }
            if (o > 1 && uint64_t(*ng) * *nt > B) {
              if (pl.aeMinTime > tOver) {
                *nt = pl.aeMinTime;
                *ng = SatU16(double(uint64_t(c.gMax) * pl.aeMaxTime / pl.aeMinTime));
              } else {
                *ng = c.gMax;
                *nt = SatU32(tOver);
              }
            }
            pl.aeStatus = 0;
          }
        } else if (g0r == c.gMin) {
          *ng = c.gMin;
          uint32_t v = SatU32(t0r * r);
          // Gain is fixed at gMin here, so the product limit turns into a time limit: 25000000 /
          // 100 = 250000. The gMin test avoids dividing by zero.
          if (over && c.gMin && uint64_t(v) * c.gMin > B) v = uint32_t(B / c.gMin);
          *nt = stepDown(v);
          pl.aeStatus = 0;
        } else {
          *nt = uint32_t(t0r);
          *ng = SatU16(g0r * r);
          if (b0 > 230) {
            // The mirror case: gain stops at gMin and time takes the rest. Gain 200 at 50000 with
            // r = 0.4 asks for 80; gMin 100 gives time 50000 * 0.4 * 200 / 100 = 40000.
            if (*ng < c.gMin) {
              *ng = c.gMin;
              *nt = c.gMin ? SatU32(t0r * r * g0r / c.gMin) : *nt;
            }
            if (o > 1 && uint64_t(*ng) * *nt > B) {
              if (c.gMin > gOver) {
                *ng = c.gMin;
                *nt = SatU32(tOver * c.gMax / c.gMin);
              } else {
                *nt = pl.aeMaxTime;
                *ng = SatU16(gOver);
              }
            }
            pl.aeStatus = 0;
          }
          *nt = stepDown(*nt);
        }
      }
      if (P != 2) *nt = c.Q(*nt);
      break;
    }
    case 2: {
      const int b0 = pl.aeRefBri[0], b1 = pl.aeRefBri[1];
      const int64_t t0r = pl.aeRefTime[0], t1r = pl.aeRefTime[1];
      uint32_t ti = SatU32(Interpolate(t0r, t1r, b0, b1, T, true));
      uint16_t gi = SatU16(double(Interpolate(pl.aeRefGain[0], pl.aeRefGain[1], b0, b1, T, false)));
      if (P == 0) {
        *nt = ti;
      } else if (P == 2) {
        *ng = gi;
      } else if (P == 3) {
        // The darker end shows which quantity is in play: if it already has full gain, the target
        // lies in the time range, otherwise in gain at minimum time.
        if (pl.aeRefGain[0] == c.gMax) {
          *ng = c.gMax;
          *nt = ti;
        } else {
          *ng = gi;
          *nt = c.tMin;
        }
      } else {
        if (t0r == c.tMax) {
          *nt = c.tMax;
          *ng = gi;
        } else {
          *nt = c.Q(ti);
          *ng = c.gMin;
          if (c.mains) {
            // A time equal to either end would only repeat a known reading, so it moves one
            // quantum inwards: between 20000 and 40000 a result of 22000 rounds to 20000 and
            // becomes 30000. With no grid time between the ends, the darker one is taken and gain
            // must cover the rest in state 3.
            if (int64_t(c.q) < t1r - t0r) {
              if (*nt == t0r)
                *nt += c.q;
              else if (*nt == t1r)
                *nt -= c.q;
            } else {
              *nt = uint32_t(t0r);
            }
          }
        }
      }
      if (P != 2) *nt = c.Q(*nt);
      break;
    }
    case 3:
      // Time stays at that of slot 2 and gain alone is scaled: target 120 at reading 100 turns
      // gain 100 into 120.
      if (P != 1) break;
      *nt = c.Q(uint32_t(pl.aeRefTime[2]));
      *ng = SatU16(std::min(pl.aeRefBri[2] > 0 ? double(T) / pl.aeRefBri[2] : 10.0, 10.0) *
                   pl.aeRefGain[2]);
      break;
    case 4:
      if (P != 1) break;
      *ng = SatU16(double(Interpolate(pl.aeRefGain[2], pl.aeRefGain[3], pl.aeRefBri[2],
                                      pl.aeRefBri[3], T, false)));
      *nt = c.Q(c.t);
      break;
    default:
      break;
  }
}

// Runs one control step for brightness b and must be called with the settings lock held. Returns 1
// when stable, 0 while still working, -1 when a one-shot run gives up, and -2 when the frame is
// not yet usable.
int AutoExposure(PipelineCore& pl, const PlCallbacks& cb, int b, const AeFrameInfo& info) {
  Ctx c(pl, cb);
  const uint32_t t0 = c.t;
  const uint16_t g0 = c.g;
  const uint8_t P = c.P;
  const int T = c.T;
  const bool log = LogDebugOn();

  // A frame counts when it was taken with the current settings; otherwise its brightness belongs
  // to an earlier step. Where that match fails, every n-th mismatched frame is accepted so that
  // control does not stall.
  bool ready = info.expoTime == c.t && info.gain == c.g;
  if (!ready) {
    uint32_t n = FrameInterval(pl);
    if (n != 0) ready = ++pl.aeFrameCount % n == 0;
  }

  if (b > 230) {
    if (log)
      LogPrint("%s: over exposure, nBri = %d, aeStatus = %d, autoexpo = %d", kAeName, b,
               int(pl.aeStatus), int(pl.aeEnable));
    // Run switches the live threshold to aeThldTrigger after convergence; leaving the stable band
    // brings back aeThreshold for the new search.
    if (c.cont && pl.aeThresholdLive != pl.aeThreshold) {
      if (log)
        LogPrint("%s: over exposure, threshold, old = %d, new = %d", kAeName,
                 int(pl.aeThresholdLive), int(pl.aeThreshold));
      pl.aeThresholdLive = pl.aeThreshold;
    }
    if (c.once && ready && c.t == c.tMin && c.g == c.gMin) {
      if (log)
        LogPrint("%s: once exit without stable, over exposure, nBri = %d, threshold = %d", kAeName,
                 b, int(pl.aeThresholdLive));
      pl.aeStatus = 0;
      return -1;
    }
    // With over policy 0 and no usable reference, exposure drops straight to the minimum. This
    // stands before the ready test, so a saturated frame acts without waiting for the settings to
    // match.
    if (pl.aeOverPolicy == 0 && (pl.aeStatus == 0 || (pl.aeStatus == 1 && pl.aeRefBri[0] > 230))) {
      if (P != 2) c.t = c.tMin;
      if (P != 0) c.g = c.gMin;
      return c.Finish(t0);
    }
  }
  if (!ready) return -2;

  if (c.mains && P != 2) {
    uint32_t qt = c.Q(c.t);
    // Puts a time that lies off the grid back on it and spends the step on that. Differences up to
    // 9 are tolerated, since realExpoTime may shift a grid time slightly.
    if ((qt > c.t ? qt - c.t : c.t - qt) > 9) {
      c.t = qt;
      pl.aeStatus = 0;
      return 0;
    }
  }
  // The limits may have moved since the last step. References taken outside them are useless, so
  // the search restarts after the clamp.
  if (P != 2 && (c.t < c.tMin || c.t > c.tMax)) {
    c.ClampTime();
    pl.aeStatus = 0;
    return 0;
  }
  if (P != 0 && (c.g < c.gMin || c.g > c.gMax)) {
    c.ClampGain();
    pl.aeStatus = 0;
    return 0;
  }

  if (b == 0) b = 1;
  // The comparison is strict: a threshold of 1 requires an exact hit.
  if (std::abs(b - T) < int64_t(pl.aeThresholdLive)) {
    pl.aeStatus = 0;
    if (log)
      LogPrint(c.once ? "%s: stable now, once finish, nBri = %d, threshold = %d"
                      : "%s: stable now, nBri = %d, threshold = %d",
               kAeName, b, int(pl.aeThresholdLive));
    return 1;
  }
  if (c.cont && pl.aeThresholdLive != pl.aeThreshold) {
    if (log)
      LogPrint("%s: threshold, old = %d, new = %d", kAeName, int(pl.aeThresholdLive),
               int(pl.aeThreshold));
    pl.aeThresholdLive = pl.aeThreshold;
  }
  if (log) {
    const int32_t* r = pl.aeRefBri;
    LogPrint("%s: nBri = %d, aeStatus = %d, aeRefBri = %d, %d, %d, %d", kAeName, b,
             int(pl.aeStatus), r[0], r[1], r[2], r[3]);
    r = pl.aeRefTime;
    LogPrint("%s: nBri = %d, aeStatus = %d, aeRefTime = %d, %d, %d, %d", kAeName, b,
             int(pl.aeStatus), r[0], r[1], r[2], r[3]);
    r = pl.aeRefGain;
    LogPrint("%s: nBri = %d, aeStatus = %d, aeRefGain = %d, %d, %d, %d", kAeName, b,
             int(pl.aeStatus), r[0], r[1], r[2], r[3]);
  }

  if (c.once) {
    bool tooDark = b < T;
    // A one-shot run gives up when everything its policy may move is at the limit in the needed
    // direction.
    bool stuck = tooDark ? (P == 0   ? c.t == c.tMax
                            : P == 2 ? c.g == c.gMax
                                     : (c.t == c.tMax && c.g == c.gMax))
                         : (P == 0   ? c.t == c.tMin
                            : P == 2 ? c.g == c.gMin
                                     : (c.t == c.tMin && c.g == c.gMin));
    if (stuck) {
      if (log)
        LogPrint(tooDark ? "%s: once exit without stable, too dark, nBri = %d, threshold = %d"
                         : "%s: once exit without stable, too bright, nBri = %d, threshold = %d",
                 kAeName, b, int(pl.aeThresholdLive));
      pl.aeStatus = 0;
      return -1;
    }
  }

  switch (pl.aeStatus) {
    case 0:
      // Shifts exposure to the preferred quantity first and records no reference; the next usable
      // frame measures the result.
      if (P == 1 && c.g != c.gMin && c.t < c.tMax) {
        c.t = c.GainIntoTime();
        c.g = c.gMin;
        c.ClampTime();
        return c.Finish(t0);
      }
      if (P == 3 && c.t != c.tMin && c.g < c.gMax) {
        c.TimeIntoGain();
        return c.Finish(t0);
      }
      c.Record(0, b);
      pl.aeStatus = 1;
      return StepAdjust(c, b, P, t0, g0);
    case 1:
      if (AeController::ConditionChanged(pl, b, P)) {
        if (log) LogPrint("%s: condition change from 1, nBri = %d", kAeName, b);
        return ChangeReaction(c, b, P, t0);
      }
      if (b < T) {
        // The old reading was above the target and the new one is below, so the old one becomes
        // the bright end. It must be copied before Record overwrites slot 0.
        if (T < pl.aeRefBri[0] && c.Differs(0)) {
          c.Copy(0, 1);
          pl.aeStatus = 2;
          pl.aeLastBri = b;
        }
        c.Record(0, b);
      } else if (pl.aeRefBri[0] < T && b <= 230 && c.Differs(0)) {
        c.Record(1, b);
        pl.aeStatus = 2;
        pl.aeLastBri = b;
      } else {
        c.Record(0, b);
      }
      return StepAdjust(c, b, P, t0, g0);
    case 2:
      if (AeController::ConditionChanged(pl, b, P)) {
        if (log) LogPrint("%s: condition change from 2, nBri = %d", kAeName, b);
        return ChangeReaction(c, b, P, t0);
      }
      // Replaces the end on the reading's own side of the target, so the bracket narrows with each
      // step.
      c.Record(b < T ? 0 : 1, b);
      pl.aeLastBri = b;
      // The ends are one quantum apart and the current time is the darker one, so time cannot get
      // closer. The search goes on with gain, from slot 2.
      if (c.mains && P == 1 && int64_t(c.q) == int64_t(pl.aeRefTime[1]) - pl.aeRefTime[0] &&
          int64_t(c.t) == pl.aeRefTime[0]) {
        pl.aeStatus = 3;
        pl.aeRefBri[2] = b;
        pl.aeRefTime[2] = pl.aeRefTime[0];
        pl.aeRefGain[2] = c.gMin;
      }
      return StepAdjust(c, b, P, t0, g0);
    case 3: {
      if (P != 1) return 0;
      int r2 = pl.aeRefBri[2];
      bool changed = T < r2 ? b - r2 > c.tol : r2 - b > c.tol;
      if (changed) {
        if (log) LogPrint("%s: condition change from 3, nBri = %d", kAeName, b);
        return ChangeReaction(c, b, 1, t0);
      }
      // A reading at unchanged settings refreshes slot 2 and must not open a bracket, whose two
      // ends would have the same gain.
      bool same2 = int64_t(c.t) == pl.aeRefTime[2] && int32_t(c.g) == pl.aeRefGain[2];
      if (b < T) {
        if (T < r2 && !same2) {
          pl.aeRefBri[3] = pl.aeRefBri[2];
          pl.aeRefTime[3] = pl.aeRefTime[2];
          pl.aeRefGain[3] = pl.aeRefGain[2];
          pl.aeStatus = 4;
          pl.aeLastBri = b;
        }
        c.SetSlot(2, b);
      } else if (r2 < T) {
        if (same2) {
          c.SetSlot(2, b);
        } else {
          c.SetSlot(3, b);
          pl.aeStatus = 4;
          pl.aeLastBri = b;
        }
      } else {
        c.SetSlot(2, b);
      }
      return StepAdjust(c, b, 1, t0, g0);
    }
    case 4:
      if (P != 1) return 0;
      if (AeController::ConditionChanged(pl, b, 1)) {
        if (log) LogPrint("%s: condition change from 4, nBri = %d", kAeName, b);
        return ChangeReaction(c, b, 1, t0);
      }
      c.SetSlot(b < T ? 2 : 3, b);
      pl.aeLastBri = b;
      return StepAdjust(c, b, 1, t0, g0);
    default:
      return 0;
  }
}

// Measures the frame, runs one step and returns the event to raise, or 0. The lock is released
// while the pixels are read, so a long measurement does not hold up threads that change settings.
template <typename T>
uint32_t AeController::Run(Pipeline<T>& pl, const PlCallbacks& cb, std::mutex& mu,
                           const void* frame, const PlRect* region, const AeFrameInfo& info) {
  int b;
  uint8_t percent;
  bool fromCamera;
  PlRect r;
  {
    // Settings the frame thread may be taking over from the staging copy.
    std::lock_guard lock(mu);
    percent = pl.aePercent;
    fromCamera = pl.aeFromCamera;
    r = pl.aeRectPx;
  }
  if (fromCamera) {
    b = int((percent >= 1 && percent <= 99) ? info.peakBrightness : info.avgBrightness);
  } else {
    int w = pl.width, h = pl.height;
    if (region) {
      // The measuring rectangle must lie wholly inside the region; otherwise the frame is skipped
      // and the control state stays as it was.
      if (r.left < region->left || r.right > region->right || r.top < region->top ||
          r.bottom > region->bottom) {
        if (LogDebugOn())
          LogPrint("%s: bad roi, ae = [%d, %d, %d, %d], roi = [%d, %d, %d, %d]", kAeName, r.left,
                   r.top, r.right, r.bottom, region->left, region->top, region->right,
                   region->bottom);
        return 0;
      }
      // The frame holds just the region, so the rectangle is moved to its origin: left 500 in a
      // region starting at 400 becomes 100.
      r = {r.left - region->left, r.top - region->top, r.right - region->left,
           r.bottom - region->top};
      w = region->right - region->left;
      h = region->bottom - region->top;
    }
    RECT rc{r.left, r.top, r.right, r.bottom};
    const uint8_t fmt = pl.pixelFormat;
    const uint64_t flags = pl.model ? pl.model->flag : 0;
    const bool raw = IsRawFormat(fmt), byte = pl.bitDepth == 8;
    const auto* b8 = static_cast<const uint8_t*>(frame);
    const auto* b16 = static_cast<const uint16_t*>(frame);
    // The percent setting from 1 to 99 selects the peak average, for raw formats; other formats
    // fall through to a plain average.
    if (percent >= 1 && percent <= 99 && raw) {
      b = byte ? PeakAverageIntensityByte(percent, w, h, rc, b8, pl.aeHistogram.data())
               : PeakAverageIntensityUshort(percent, w, h, rc, pl.bitDepth, b16,
                                            pl.aeHistogram.data());
    } else if (flags & (FLAG_ISP | FLAG_RAW12PACK | FLAG_RAW10PACK)) {
      uint8_t bits = pl.model->ispbitdepth ? pl.model->ispbitdepth : pl.model->maxbitdepth;
      b = byte ? GetAverageIntensityIsp8(w, h, rc, bits, b8, info.frameBytes, fmt)
               : GetAverageIntensityIsp16(w, h, rc, bits, b8, info.frameBytes, fmt);
    } else if (raw) {
      b = byte ? AvgIntensityByte(w, h, rc, b8) : AvgIntensityUshort(w, h, rc, pl.bitDepth, b16);
    } else if (IsTwoByteFormat(fmt)) {
      b = AvgIntensityYuv(w, h, rc, b8, pl.lumaTable, fmt);
    } else if (fmt == kFmtGmcy8 || fmt == kFmtGmcy12) {
      b = AvgIntensityGmcy(w, h, rc, b8);
    } else {
      return 0;
    }
  }
  if (b < 0) return 0;
  // Taken again because AutoExposure rewrites time, gain and references in the shared pipeline.
  std::lock_guard lock(mu);
  int rc = AutoExposure(pl, cb, b, info);
  if (rc == 1) {
    // Once stable, aeThldTrigger decides when control resumes. If it is 10 and aeThreshold is 5,
    // the search ends within 5 of the target but restarts only at a deviation of 10.
    if (pl.aeEnable == 1 && pl.aeThresholdLive != pl.aeThldTrigger) {
      if (LogDebugOn())
        LogPrint("%s: conv, old = %d, new = %d", kAeName, int(pl.aeThresholdLive),
                 int(pl.aeThldTrigger));
      pl.aeThresholdLive = pl.aeThldTrigger;
    }
    // An unusable frame (-2) says nothing about stability, so it leaves aeStable alone.
    pl.aeStable = 1;
  } else if (rc != -2) {
    pl.aeStable = 0;
  }
  // A one-shot run switches itself off at its final result, stable or failed; 0 and -2 keep it
  // running.
  if (pl.aeEnable == 2) {
    if (rc == -2 || rc == 0) return 0;
    pl.aeEnable = 0;
    return rc == 1 ? kAeEventStable : kAeEventOnceFailed;
  }
  return rc == 1 ? kAeEventStable : 0;
}

// The template body is in this source file, so both pixel widths must be instantiated here for
// other files to link.
template uint32_t AeController::Run<uint8_t>(Pipeline8&, const PlCallbacks&, std::mutex&,
                                             const void*, const PlRect*, const AeFrameInfo&);
template uint32_t AeController::Run<uint16_t>(Pipeline16&, const PlCallbacks&, std::mutex&,
                                              const void*, const PlRect*, const AeFrameInfo&);
