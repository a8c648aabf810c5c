/*
 * Turns a rectangle of one frame into black levels or white-balance gains held in the pipeline.
 * BBInit and WBInit both go through Measure, which takes its sums from the camera's statistics
 * block or adds up the samples itself, and then turn sums and counts into settings. When Measure
 * declines, the pipeline keeps its earlier values. PlWbIntervalDue is a separate gate that
 * answers, from state in the pipeline, whether a measurement is due.
 */
#include "sdk/pipeline/BalanceMeasure.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/win/Clock.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/Intensity.h"
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/WhiteBalance.h"

namespace {

// Assembles a little-endian 64-bit value byte by byte, so neither the alignment of the block nor
// the byte order of the host matters.
int64_t ReadSum(const uint8_t* stats, size_t offset) {
  uint8_t b[8];
  std::memcpy(b, stats + offset, 8);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return static_cast<int64_t>(v);
}

// Clears the lowest bit (7 becomes 6), which keeps binned coordinates on a whole Bayer cell.
int EvenDown(int v) { return v & ~1; }

// Index 0 is red, 1 green and 2 blue, whatever the byte order of the frame.
struct Measured {
  double sums[3] = {0, 0, 0};
  uint32_t counts[3] = {0, 0, 0};
};

// Sums of the rectangle; false when nothing is to be measured (or changed).
template <typename T>
bool Measure(Pipeline<T>& pl, bool black, BalanceFrame kind, const void* frame, const PlRect* region, uint8_t bin,
             uint8_t pattern, const uint8_t* stats, uint64_t frameBytes, Measured& m) {
  const char* name = black ? (kind == BalanceFrame::kRaw ? "BBInitRaw" : kind == BalanceFrame::kRgb ? "BBInitBmp" : "BBInitMono")
                           : (kind == BalanceFrame::kRaw ? "WBInitRaw" : "WBInitBmp");
  PlRect rc = black ? pl.abbRectPx : pl.awbRectPx;
  int fw = pl.width, fh = pl.height;
  if (region) {
    // The rectangle must lie wholly inside the region; a partial overlap is refused, not clipped.
    if (rc.left < region->left || rc.right > region->right || rc.top < region->top || rc.bottom > region->bottom) {
      if (LogDebugOn())
        LogPrint("%s: bad rc, ae = [%d, %d, %d, %d], roi = [%d, %d, %d, %d]", name, rc.left, rc.top, rc.right,
                 rc.bottom, region->left, region->top, region->right, region->bottom);
      return false;
    }
    // From here on coordinates are relative to the region: left 100 in a region starting at 40
    // becomes 60.
    rc = {rc.left - region->left, rc.top - region->top, rc.right - region->left, rc.bottom - region->top};
    fw = region->right - region->left;
    fh = region->bottom - region->top;
  }
  rc = {std::max(rc.left, 0), std::max(rc.top, 0), std::min(rc.right, fw), std::min(rc.bottom, fh)};
  if (rc.right <= rc.left || rc.bottom <= rc.top) return false;

  // The two balances choose their source separately, so black may come from the camera while white
  // is summed in software, or the reverse.
  const bool camera = black ? pl.hwBlackBalance != 0 : (pl.model && (pl.model->flag & FLAG_ISP));
  if (camera) {
    // Raw and grey frames carry the block after their samples; RGB frames get it passed. A
    // buffer that ends before the block's last sum carries none.
    if (!stats && frame && kind != BalanceFrame::kRgb) {
      // The offset depends on the frame size before binning. An unknown size (frameBytes 0) can
      // never pass the check below.
      const uint64_t at =
          sizeof(T) == 1 ? PlIspStatsOffset(fw, fh, pl.pixelFormat) : PlIspStatsOffset16(fw, fh, pl.pixelFormat);
      if (frameBytes >= at + kIspStatsBytes) stats = static_cast<const uint8_t*>(frame) + at;
    }
    if (!stats) return false;
    // One area serves as the count of all three colours, so it cancels out of the white-balance
    // ratios.
    const uint32_t area = static_cast<uint32_t>(static_cast<int64_t>(rc.right - rc.left) * (rc.bottom - rc.top));
    if (kind == BalanceFrame::kMono) {
      m.sums[0] = m.sums[1] = m.sums[2] = static_cast<double>(ReadSum(stats, 24));
      if (LogDebugOn()) LogPrint("%s: isp, %.1f", name, m.sums[0]);
    } else {
      // Black sums sit at 48, 56 and 64, white sums at 24, 32 and 40; the last black sum ends at
      // byte 72, the size of the block.
      const size_t base = black ? 48 : 24;
      for (int c = 0; c < 3; ++c) m.sums[c] = static_cast<double>(ReadSum(stats, base + 8 * c));
      if (LogDebugOn()) LogPrint("%s: isp, %.1f, %.1f, %.1f", name, m.sums[0], m.sums[1], m.sums[2]);
    }
    m.counts[0] = m.counts[1] = m.counts[2] = area;
    return true;
  }
  if (!frame) return false;
  // The frame passed in is already binned, so size and rectangle shrink with it: width 1006 at bin
  // 4 gives 251, then 250. A small rectangle can become empty here; the counts then stay 0 and the
  // callers deal with that.
  if (bin > 1) {
    fw = EvenDown(fw / bin);
    fh = EvenDown(fh / bin);
    rc = {EvenDown(rc.left / bin), EvenDown(rc.top / bin), EvenDown(rc.right / bin), EvenDown(rc.bottom / bin)};
    rc.right = std::min(rc.right, fw);
    rc.bottom = std::min(rc.bottom, fh);
  }
  // Serves both as the byte index of red in a pixel and as the value that marks red in bayerTable.
  const int red = pl.bgr ? 2 : 0;
  for (int y = rc.top; y < rc.bottom; ++y) {
    const int j = fh - 1 - y;  // bottom-up buffer
    for (int x = rc.left; x < rc.right; ++x) {
      if (kind == BalanceFrame::kRgb) {
        const size_t row = PlOutStride<uint8_t>(fw, pl.channels);
        const uint8_t* px = static_cast<const uint8_t*>(frame) + j * row + static_cast<size_t>(x) * pl.channels;
        for (int c = 0; c < 3; ++c) {
          m.sums[c] += px[c == 1 ? 1 : (c == 0 ? red : 2 - red)];
          ++m.counts[c];
        }
        continue;
      }
      const T v = static_cast<const T*>(frame)[static_cast<size_t>(j) * fw + x];
      if (kind == BalanceFrame::kMono) {
        m.sums[0] += v;
        ++m.counts[0];
        continue;
      }
      // Four entries per pattern, picked by column and row parity: pattern 1, x = 3, j = 2 reads
      // entry 6. The row parity is that of the buffer row j, not of the image row y.
      const int pos = pl.bayerTable[4 * (pattern & 3) + 2 * (x % 2) + (j % 2)];
      const int c = pos == 1 ? 1 : (pos == red ? 0 : 2);
      m.sums[c] += v;
      ++m.counts[c];
    }
  }
  // One grey sum stands for all three colours, so callers can read any index.
  if (kind == BalanceFrame::kMono) {
    if (LogDebugOn()) LogPrint("%s: software, %.1f", name, m.sums[0]);
    for (int c = 1; c < 3; ++c) {
      m.sums[c] = m.sums[0];
      m.counts[c] = m.counts[0];
    }
  } else if (LogDebugOn()) {
    LogPrint("%s: software, %.1f, %.1f, %.1f", name, m.sums[0], m.sums[1], m.sums[2]);
  }
  return true;
}

// Converting a double outside the int32_t range is undefined in C++, so such quotients, infinities
// and NaN become 0, which the caller treats as unusable.
int32_t GainOf(double q) {
  if (!std::isfinite(q) || q > std::numeric_limits<int32_t>::max() || q < std::numeric_limits<int32_t>::min()) return 0;
  return static_cast<int32_t>(q);
}

}  // namespace

// Means are truncated (1000 over 300 gives 3), and a colour without samples gets level 0.
template <typename T>
void PlSetBlackBalance(Pipeline<T>& pl, const double sums[3], const uint32_t counts[3]) {
  for (int c = 0; c < 3; ++c) pl.blackLevel[c] = counts[c] ? static_cast<uint16_t>(sums[c] / counts[c]) : 0;
  if (pl.hwBlackBalance && pl.callbacks.ispBlackLevels) pl.callbacks.ispBlackLevels(pl.blackLevel);
}

// Each gain is the weighted green mean over the colour's own weighted mean, with 256 as unity.
// With equal model gains and means of 50, 100 and 80, red gets 512 and blue 320. The counts must
// not be 0; WBInit checks this before calling.
template <typename T>
void PlSetWhiteBalanceFromMeans(Pipeline<T>& pl, const double sums[3], const uint32_t counts[3]) {
  double mR = sums[0] / counts[0], mG = sums[1] / counts[1], mB = sums[2] / counts[2];
  const double tiny = 1.0 / (1 << 23);
  // A near-black red or blue mean pushes the red quotient far out of range for any ordinary green
  // mean, so GainOf gives 0 and the fallback below applies.
  if (mR <= tiny || mB <= tiny) mR = 1e-10;
  const double X = ((pl.modelWbGain[1] * mG) * (1.0 / 256)) * 256;
  WbGain gain;
  gain.r = GainOf(X / ((pl.modelWbGain[0] * mR) * (1.0 / 256)));
  gain.g = 256;
  gain.b = GainOf(X / ((pl.modelWbGain[2] * mB) * (1.0 / 256)));
  // One unusable gain resets both, so a valid gain is never paired with a fallback.
  if (gain.r <= 0 || gain.b <= 0) gain.r = gain.b = 256;
  PlWbKeysStore(pl, gain);
}

template <typename T>
void BBInit(Pipeline<T>& pl, BalanceFrame kind, const void* frame, const PlRect* region, uint8_t bin, uint8_t pattern,
            const uint8_t* stats, uint64_t frameBytes) {
  Measured m;
  if (!Measure(pl, true, kind, frame, region, bin, pattern, stats, frameBytes, m)) return;
  if (kind != BalanceFrame::kMono) {
    PlSetBlackBalance(pl, m.sums, m.counts);
    return;
  }
  // All three levels get the same mean, so a grey frame has no offset between colours.
  const uint16_t v = m.counts[0] ? static_cast<uint16_t>(m.sums[0] / m.counts[0]) : 0;
  pl.blackLevel[0] = pl.blackLevel[1] = pl.blackLevel[2] = v;
  if (pl.hwBlackBalance && pl.callbacks.ispBlackLevels) {
    const uint16_t three[3] = {v, v, v};
    pl.callbacks.ispBlackLevels(three);
  }
}

template <typename T>
void WBInit(Pipeline<T>& pl, BalanceFrame kind, const void* frame, const PlRect* region, uint8_t bin, uint8_t pattern,
            const uint8_t* stats, uint64_t frameBytes) {
  Measured m;
  // Grey frames return before anything is measured, as they have no colour ratio.
  if (kind == BalanceFrame::kMono || !Measure(pl, false, kind, frame, region, bin, pattern, stats, frameBytes, m))
    return;
  // A rectangle too small to hold every colour has no mean for the missing one.
  if (!m.counts[0] || !m.counts[1] || !m.counts[2]) return;
  PlSetWhiteBalanceFromMeans(pl, m.sums, m.counts);
}

// The one-shot request wins over the interval, and exchange clears it in the same step, so one
// request yields one measurement.
bool PlWbIntervalDue(PipelineCore& pl) {
  if (pl.wbOnce.exchange(false)) {
    pl.wbTick = 0;
    return true;
  }
  const int32_t every = pl.awbContinuous;
  if (every > 0) {
    const uint32_t now = static_cast<uint32_t>(win::DefaultClock().NowMs());
    // Unsigned subtraction stays right when the 32-bit millisecond count wraps: from 0xFFFFFFF0 to
    // 0x10 is 32.
    if (static_cast<uint32_t>(now - pl.wbTick) > static_cast<uint32_t>(every)) {
      pl.wbTick = now;
      return true;
    }
    return false;
  }
  // A negative setting counts calls: with -3, calls 1 and 2 are due and call 3 is not; with -1
  // none is. Subtracting from 0u gives the magnitude without overflow even for the smallest
  // int32_t.
  if (every < 0) {
    ++pl.wbTick;
    return pl.wbTick % (0u - static_cast<uint32_t>(every)) != 0;
  }
  return false;
}

// The template bodies live in this source file, so other sources link only against the sample
// types instantiated here.
#define NEMBRA_BALANCE_INSTANTIATE(T)                                                                            \
  template void BBInit<T>(Pipeline<T>&, BalanceFrame, const void*, const PlRect*, uint8_t, uint8_t, const uint8_t*, uint64_t); \
  template void WBInit<T>(Pipeline<T>&, BalanceFrame, const void*, const PlRect*, uint8_t, uint8_t, const uint8_t*, uint64_t); \
  template void PlSetBlackBalance<T>(Pipeline<T>&, const double[3], const uint32_t[3]);                          \
  template void PlSetWhiteBalanceFromMeans<T>(Pipeline<T>&, const double[3], const uint32_t[3]);
NEMBRA_BALANCE_INSTANTIATE(uint8_t)
NEMBRA_BALANCE_INSTANTIATE(uint16_t)
