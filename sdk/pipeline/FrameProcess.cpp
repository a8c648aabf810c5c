// The per-frame entries: corrections and measurements on the raw frame, demosaic or grey
// output, the band steps (on the workers when they run) and the whole-frame steps after them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/Calibration.h"
#include "sdk/pipeline/ColorStep.h"
#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/DefectPixels.h"
#include "sdk/pipeline/Demosaic.h"
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/FrameRate.h"
#include "sdk/pipeline/BalanceMeasure.h"
#include "sdk/pipeline/Histogram.h"
#include "sdk/pipeline/Intensity.h"
#include "sdk/pipeline/MirrorRotate.h"
#include "sdk/pipeline/WhiteBalance.h"
#include "sdk/pipeline/PipelineObject.h"
#include "sdk/pipeline/PipelineThreads.h"
#include "sdk/pipeline/RawConvert.h"
#include "sdk/pipeline/SampleOps.h"
#include "sdk/pipeline/SimdKernels.h"
#include "sdk/pipeline/UnsharpMask.h"
#include "sdk/base/DeviceModel.h"

namespace {

bool ModelFlag(const PipelineCore& pl, uint64_t f) { return pl.model && (pl.model->flag & f); }
bool HasCurve(const PipelineCore& pl) { return pl.model && pl.model->curve; }

struct Geometry {
  int w, h;
  unsigned pattern;
};

Geometry FrameGeometry(const PipelineCore& pl, const PlRect* region, uint8_t d, bool raw) {
  Geometry g{pl.width, pl.height, pl.bayerPattern};
  if (region) {
    g.w = region->right - region->left;
    g.h = region->bottom - region->top;
    if (raw) g.pattern = BayerShift(pl.bayerPattern, unsigned(region->left) & 1, unsigned(region->top) & 1);
  }
  if (d > 1) {
    g.w /= d;
    g.h /= d;
    g.w -= g.w & 1;
    g.h -= g.h & 1;
  }
  g.w = std::max(g.w, 0);
  g.h = std::max(g.h, 0);
  return g;
}

// The calibration steps of one kind on a packed frame.
template <typename T>
bool CalApplyLocked(Pipeline<T>& pl, CalCorrection which, void* frame, int w, int h, CalKind kind) {
  std::lock_guard<std::mutex> lock(PlCalKindOf(pl, which).mutex);
  return PlCalApply(pl, which, frame, w, h, kind);
}

template <typename T>
void Calibrate(Pipeline<T>& pl, void* frame, int w, int h, CalKind kind, unsigned phase, const PlFrameInfo* info) {
  PlCalAccumulate(pl, CalCorrection::kFlat, frame, w, h, kind, uint8_t(phase));
  CalApplyLocked(pl, CalCorrection::kFlat, frame, w, h, kind);
  if (!pl.hwFlag6 || (info && (info->flag & 0x200)))
    PlCalAccumulate(pl, CalCorrection::kDark, frame, w, h, kind, uint8_t(phase));
  if (CalApplyLocked(pl, CalCorrection::kDark, frame, w, h, kind)) {
    if (kind == CalKind::kRgb)
      PlListDefectFixRgb<T>(w, h, static_cast<uint8_t*>(frame), pl);
    else
      PlListDefectFix<T>(w, h, static_cast<T*>(frame), pl);
  }
  PlCalAccumulate(pl, CalCorrection::kPattern, frame, w, h, kind, uint8_t(phase));
  CalApplyLocked(pl, CalCorrection::kPattern, frame, w, h, kind);
}

template <typename T>
void Hook(Pipeline<T>& pl, char code, int w, int h, void* buf) {
  if (pl.processCallback) pl.processCallback(code, 0, kFourCCGrey, w, h, buf, pl.pixelFormat, pl.processContext);
}

// The measurement leaves its offsets in blackLevel; the frame steps read the settings block.
void TakeBlackLevel(PipelineCore& pl) {
  for (int c = 0; c < 3; ++c) pl.blackBalance[c] = int16_t(pl.blackLevel[c]);
}

// Measured balance values go to the staging copy too, so the next commit keeps them.
template <typename T>
void SyncMeasured(Pipeline<T>& pl) {
  std::lock_guard<std::mutex> lock(pl.stagingMutex);
  Pipeline<T>& s = *pl.staging;
  std::copy(pl.blackBalance, pl.blackBalance + 3, s.blackBalance);
  std::copy(pl.wbGain, pl.wbGain + 3, s.wbGain);
  s.wbTemp = pl.wbTemp;
  s.wbTint = pl.wbTint;
  s.wbActive = pl.wbActive;
  s.wbLut = pl.wbLut;
  ++s.wbLutVersion;
}

template <typename T>
void BlackOffsets(const Pipeline<T>& pl, int32_t off[3]) {
  for (int c = 0; c < 3; ++c) off[c] = k16<T> ? int32_t(uint16_t(pl.blackBalance[c])) : int32_t(uint8_t(pl.blackBalance[c]));
}

template <typename T>
void RawValueMap(Pipeline<T>& pl, T* frame, int w, int h) {
  if (!(pl.stepMask & 4) || !pl.rawLut) return;
  bool done = false;
  if (pl.useIppLut) {
    if constexpr (k16<T>) done = PlRawLut16(pl, w, h, frame);
    else done = PlRawLut8(pl, w, h, frame);
  }
  if (!done)
    for (size_t i = 0, n = size_t(w) * h; i < n; ++i) frame[i] = pl.rawLut[frame[i]];
}

// Counts a band into hist (luminance, red, green, blue) without publishing.
template <typename T>
void CountHistogram(Pipeline<T>& pl, bool mono, const T* frame, int w, int rows, uint32_t hist[4][256]) {
  if (pl.bgr)
    PlHistogram<T, true>(pl, mono, frame, w, rows, false, hist[0], hist[1], hist[2], hist[3]);
  else
    PlHistogram<T, false>(pl, mono, frame, w, rows, false, hist[0], hist[1], hist[2], hist[3]);
}

// Where a frame is processed and which outputs the output step gets. The 16-bit build works
// in out16, else in its intermediate frame when out takes 8-bit samples, else in out itself.
template <typename T>
struct Dest {
  uint8_t* out8;
  uint16_t* out16;
  T* dst;
};
template <typename T>
Dest<T> Destinations(Pipeline<T>& pl, void* out, uint16_t* out16, bool grey16IsWide) {
  if constexpr (k16<T>) {
    const uint32_t m = pl.outputMode;
    const bool eight = out && m != 1 && m != 5 && !(grey16IsWide && m == 4);
    return {eight ? static_cast<uint8_t*>(out) : nullptr, out16 ? out16 : (eight ? nullptr : static_cast<uint16_t*>(out)),
            out16 ? out16 : (eight ? pl.workFrame.get() : static_cast<T*>(out))};
  } else {
    (void)out16;
    return {static_cast<uint8_t*>(out), nullptr, static_cast<T*>(out)};
  }
}

// Whether the level form was found for the tables, depth and ranges the pipeline has now.
bool LevelFormIsCurrent(const Pipeline16& pl) {
  const Pipeline16::LevelForm& f = pl.levelForm;
  return f.valid && f.version == pl.levelLutVersion && f.depth == pl.bitDepth &&
         std::equal(f.low, f.low + 4, pl.levelLow) && std::equal(f.high, f.high + 4, pl.levelHigh);
}

// Rows of 16-bit samples through level tables t (channel c of sample i = i % period) in their
// single-precision form, where the frame thread found that form for each of them.
bool LevelRows(const Pipeline16& pl, uint16_t* b, uint32_t rows, const int* t, int period) {
  const Pipeline16::LevelForm& f = pl.levelForm;
  if (!pl.useSimd || !LevelFormIsCurrent(pl)) return false;
  float off[3], mul[3];
  const uint16_t* tables[3];
  for (int c = 0; c < period; ++c) {
    if (!f.ok[t[c]]) return false;
    off[c] = f.off[t[c]];
    mul[c] = f.mul[t[c]];
    tables[c] = t[c] == 3 ? pl.monoLevelLut.data() : pl.levelLut[size_t(t[c])].data();
  }
  const size_t n = size_t(pl.frameW) * pl.channels, stride = RowStride<uint16_t>(n);
  const uint16_t max = uint16_t(MaxOfBits<uint16_t>(pl.bitDepth));
  if (rows == 0 || !SimdLevelRow16(b, n, period, off, mul, max, tables)) return false;
  for (uint32_t y = 1; y < rows; ++y) SimdLevelRow16(b + y * stride, n, period, off, mul, max, tables);
  return true;
}

// ---- Band steps ----
// Rows row0 to row0 + rows - 1 of the frame, held at b (in the frame or in a band's own block).
template <typename T>
void BandColour(Pipeline<T>& pl, T* b, size_t row0, uint32_t rows) {
  const int w = pl.frameW;
  if (!pl.frameRoi && pl.vignetEnable && !pl.vignetIndex.empty() && pl.vignetW == w && pl.vignetH == pl.frameH) {
    PlVignetApply<T>(nullptr, b, w, int(rows), pl.vignetIndex.data() + row0 * w, pl.vignetTable.data(), pl.bitDepth,
                     pl.channels, pl.bgr);
  }
  PlColorStepRun(pl, ModelFlag(pl, FLAG_ISP), int(rows), b);
}

template <typename T>
bool LevelsNeutral(const Pipeline<T>& pl) {
  for (int k = 0; k < 4; ++k)
    if (pl.levelLow[k] != 0 || pl.levelHigh[k] != 255) return false;
  return true;
}

// Whether this frame's bands apply the level tables and the tone-mapping curve in one pass, through
// tables composed here when either changed: where both steps apply, each is a plain table of
// every 16-bit value (no image primitive), and the curve is the pipeline's own (a caller's table
// may change under it).
bool LevelCurveJoined(Pipeline16& pl) {
  if (ModelFlag(pl, FLAG_LEVELRANGE_HARDWARE) || !HasCurve(pl) || (ModelFlag(pl, FLAG_ISP) && !pl.cpuLut)) return false;
  const uint16_t* curve = pl.linearLut;
  if (!curve || curve == pl.userCurve16 || (pl.useIppLut && PlLut16Primitive())) return false;
  const bool levels = pl.bandMono ? !(pl.levelLow[3] == 0 && pl.levelHigh[3] == 255) : !LevelsNeutral(pl);
  if (!levels) return false;
  Pipeline16::LevelCurveKey& k = pl.levelCurveKey;
  if (!k.valid || k.levelVersion != pl.levelLutVersion || k.curveGeneration != pl.lutGeneration || k.curve != curve) {
    for (int c = 0; c < 4; ++c) {
      const uint16_t* t = c == 3 ? pl.monoLevelLut.data() : pl.levelLut[size_t(c)].data();
      uint16_t* o = pl.levelCurveLut[size_t(c)].data();
      for (size_t i = 0; i < Pipeline16::kTableSize; ++i) o[i] = curve[t[i]];
    }
    k = {true, pl.levelLutVersion, pl.lutGeneration, curve};
  }
  return true;
}

template <typename T>
void BandTables(Pipeline<T>& pl, T* b, uint32_t rows, int idx, bool greyBranch, bool curve = true) {
  const int w = pl.frameW;
  const int ch = pl.channels;
  if (curve && greyBranch && pl.frameLevelCurve) {
    // Both steps in one pass, shaped as the level step's own loop.
    const auto& t = pl.levelCurveLut;
    if (pl.bandMono)
      PlLutCpu<T>(b, w, int(rows), ch, t[3].data(), nullptr, nullptr, ch > 1);
    else if (ch == 1)
      PlLutCpu<T>(b, w, int(rows), ch, t[1].data(), nullptr, nullptr, false);
    else
      PlLutCpu<T>(b, w, int(rows), ch, t[pl.bgr ? 2 : 0].data(), t[1].data(), t[pl.bgr ? 0 : 2].data(), false);
    return;
  }
  if (!ModelFlag(pl, FLAG_LEVELRANGE_HARDWARE)) PlLevelStep(pl, b, rows, idx, greyBranch);
  if (curve && HasCurve(pl) && (!ModelFlag(pl, FLAG_ISP) || pl.cpuLut)) {
    bool done = false;
    if (pl.useIppLut) {
      if constexpr (k16<T>) done = PlLinearLutApply16(pl, w, int(rows), b, idx);
      else done = PlLinearLutApply8(pl, w, int(rows), b, idx);
    }
    if (!done && pl.linearLut) PlLutCpu<T>(b, w, int(rows), ch, pl.linearLut, pl.linearLut, pl.linearLut, false);
  }
}

template <typename T>
void BandSteps(PipelineCore& core, int band, uint8_t* start, uint32_t rows) {
  auto& pl = static_cast<Pipeline<T>&>(core);
  T* b = reinterpret_cast<T*>(start);
  BandColour(pl, b, size_t(start - pl.frameOut) / pl.frameStride, rows);
  if (pl.histogramOn) {
    std::memset(pl.bandHistogram[band], 0, sizeof(pl.bandHistogram[band]));
    CountHistogram(pl, pl.bandMono != 0, b, pl.frameW, int(rows), pl.bandHistogram[band]);
  }
  BandTables(pl, b, rows, band, true);
}

// Output rows a band makes at a time: about 192 KB of them, so that they and their raw rows stay
// in the core's second-level cache through every step.
int FusedBlockRows(size_t stride) { return int(std::clamp<size_t>((size_t(192) << 10) / stride, 2, 64)); }

template <typename T>
void WbRow(Pipeline<T>& pl, const typename Pipeline<T>::BandWb& p, unsigned pattern, int y, const T* src, T* row, int w);

// The raw rows [a, b) in a band's window, white-balanced: rows the window already holds move to
// their new place, the others are copied from the raw frame and balanced there. Returns the
// window as if it were the whole raw frame (row y at y · w); the demosaic reads only rows a to b - 1
// of it.
template <typename T>
const T* BalancedRows(Pipeline<T>& pl, int band, int a, int b, int& heldA, int& heldB) {
  const int w = pl.frameW;
  const size_t rowBytes = size_t(w) * sizeof(T);
  T* win = pl.bandRaw[band].template as<T>();
  const T* raw = static_cast<const T*>(pl.frameRaw);
  const int ka = std::max(a, heldA), kb = std::min(b, heldB);
  if (ka < kb) std::memmove(win + size_t(ka - a) * w, win + size_t(ka - heldA) * w, size_t(kb - ka) * rowBytes);
  for (int y = a; y < b; ++y) {
    if (y >= ka && y < kb) continue;
    T* row = win + size_t(y - a) * w;
    if (pl.frameWb.blackOnly) {
      std::memcpy(row, raw + size_t(y) * w, rowBytes);
      PlBlackBalanceRaw<T>(BayerShift(pl.framePattern, 0, unsigned(y) & 1), pl.frameWb.blackOff, w, 1, row, pl.useSimd);
    } else {
      WbRow(pl, pl.frameWb, pl.framePattern, y, raw + size_t(y) * w, row, w);
    }
  }
  heldA = a;
  heldB = b;
  return win - size_t(a) * w;
}

// The pixels of n narrowed rows (rows y0, y0 + dy, ... of the mirrored image, `pitch` bytes
// apart in rows) put where a quarter turn puts them (turn 1: clockwise), in turned rows s2 bytes
// apart: a turned row takes the block's n pixels at once, so its page is met once a block and not
// once a row. PX bytes a pixel (0: ch bytes, known only at run time).
template <size_t PX>
void TurnPixels(uint8_t* out, const uint8_t* rows, size_t pitch, int n, int y0, int dy, int w, int h, size_t s2,
                uint8_t turn, size_t ch) {
  const size_t px = PX ? PX : ch;
  for (int j = 0; j < w; ++j) {
    uint8_t* d = out + (turn == 1 ? size_t(w - 1 - j) * s2 : size_t(j) * s2);
    const uint8_t* s = rows + size_t(j) * px;
    for (int i = 0, y = y0; i < n; ++i, y += dy, s += pitch)
      std::memcpy(d + (turn == 1 ? size_t(y) : size_t(h - 1 - y)) * px, s, px);
  }
}

// The bytes of row y's place in the unturned image that no turned pixel covers (turned row
// padding, and past the turned image) keep the row's bytes, as a turn through a copy of the whole
// image leaves them.
void TurnLeftovers(uint8_t* out, const uint8_t* row, int y, int w, int h, int ch) {
  const size_t s1 = RowStride<uint8_t>(size_t(w) * ch), s2 = RowStride<uint8_t>(size_t(h) * ch);
  const size_t a = size_t(y) * s1, e = a + size_t(w) * ch, pixels = size_t(h) * ch;
  for (size_t o = a; o < e;) {
    const size_t r = o / s2;
    if (r >= size_t(w)) {
      std::memcpy(out + o, row + (o - a), e - o);
      break;
    }
    const size_t pad = r * s2 + pixels, next = std::min((r + 1) * s2, e);
    if (o < pad) {
      o = std::min(pad, e);
      continue;
    }
    std::memcpy(out + o, row + (o - a), next - o);
    o = next;
  }
}

// Whether the tone table of the colour step can move into the narrowing of a frame whose bands
// narrow rows that nothing else reads: the colour step is the mixing one and the table is in use,
// and no step between them (histogram, level ranges, tone-mapping curve) sees the toned rows.
bool ToneIntoNarrowing(const Pipeline16& pl) {
  if (pl.histogramOn || !g_cfg.PipelineMatrix.load() || ModelFlag(pl, FLAG_ISP) || pl.bandMono || pl.channels != 3)
    return false;
  if (pl.contrast == 0 && pl.gamma == 100 && pl.brightness == 0) return false;
  return (ModelFlag(pl, FLAG_LEVELRANGE_HARDWARE) || LevelsNeutral(pl)) && !(HasCurve(pl) && pl.linearLut);
}

// A block's 16-bit rows (rows top to top + n - 1, at the frame's stride from b) narrowed into the
// 8-bit image, with the part of the output step the bands carry: each row goes where the mirror
// and a turn put it and takes the colour map and negative there.
void NarrowBlock(Pipeline16& pl, int band, const uint16_t* b, int top, int n) {
  const int w = pl.frameW, h = pl.frameH, ch = pl.channels;
  const size_t stride = pl.frameStride, narrowStride = RowStride<uint8_t>(size_t(w) * ch);
  const uint8_t mirror = pl.frameNarrowMirror, turn = pl.frameNarrowTurn;
  const bool pixels = pl.frameNarrowPixels != 0, grey = pl.bandMono != 0;
  auto narrow = [&](const uint16_t* from, uint8_t* to, int rows) {
    if (!pl.frameToneNarrow) return PlShift16To8(from, to, w, rows, ch, pl.bitDepth, pl.useSimd);
    const size_t samples = size_t(w) * ch;
    for (int i = 0; i < rows; ++i) {
      const uint16_t* s = from + size_t(i) * RowStride<uint16_t>(samples);
      uint8_t* d = to + size_t(i) * narrowStride;
      if (pl.useSimd && SimdLut16To8Row(s, d, samples, pl.toneNarrow.data())) continue;
      for (size_t k = 0; k < samples; ++k) d[k] = uint8_t(pl.toneNarrow[s[k]]);
    }
  };
  if (!mirror && !turn) {
    uint8_t* rows = pl.frameNarrow + size_t(top) * narrowStride;
    narrow(b, rows, n);
    if (pixels) PlOutputPixels8(pl, rows, w, n, grey);
    return;
  }
  // With a turn the block's rows are made in the band's own rows, then turned together.
  uint8_t* own = turn ? pl.bandRow[band].as<uint8_t>() : nullptr;
  for (int i = 0; i < n; ++i) {
    const int y = (mirror & 2) ? h - 1 - (top + i) : top + i;
    uint8_t* row = turn ? own + size_t(i) * narrowStride : pl.frameNarrow + size_t(y) * narrowStride;
    narrow(reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(b) + size_t(i) * stride), row, 1);
    if (mirror & 1) PlMirror<uint8_t>(1, w, 1, row, ch, false);
    if (pixels) PlOutputPixels8(pl, row, w, 1, grey);
    if (turn) TurnLeftovers(pl.frameNarrow, row, y, w, h, ch);
  }
  if (!turn) return;
  const int y0 = (mirror & 2) ? h - 1 - top : top, dy = (mirror & 2) ? -1 : 1;
  const size_t s2 = RowStride<uint8_t>(size_t(h) * ch);
  if (ch == 3) TurnPixels<3>(pl.frameNarrow, own, narrowStride, n, y0, dy, w, h, s2, turn, size_t(ch));
  else if (ch == 4) TurnPixels<4>(pl.frameNarrow, own, narrowStride, n, y0, dy, w, h, s2, turn, size_t(ch));
  else TurnPixels<0>(pl.frameNarrow, own, narrowStride, n, y0, dy, w, h, s2, turn, size_t(ch));
}

// The band steps with the demosaic (the own interpolation or gradients) in front, the raw rows'
// black offsets and white balance before it and the narrowing to 8 bits (and the mirror of the
// output step) behind when the frame has them there, a few rows at a time, so that each block of
// rows goes from the raw frame to the finished rows while it stays in the core's cache. Every step
// is one of the whole-frame steps run on those rows; none reads rows that another block writes.
template <typename T>
void FusedBandSteps(PipelineCore& core, int band, uint8_t* start, uint32_t rows) {
  auto& pl = static_cast<Pipeline<T>&>(core);
  const size_t stride = pl.frameStride;
  const int w = pl.frameW, h = pl.frameH;
  const int first = int(size_t(start - pl.frameOut) / stride);
  const int block = FusedBlockRows(stride);
  if (pl.histogramOn) std::memset(pl.bandHistogram[band], 0, sizeof(pl.bandHistogram[band]));
  int heldA = 0, heldB = 0;
  for (int r = 0; r < int(rows); r += block) {
    const int n = std::min(block, int(rows) - r), top = first + r;
    const int y0 = pl.upsideDown ? top : h - (top + n);
    // The demosaic reads the raw rows one (two for the gradients) above and below its own.
    const int m = pl.frameVng ? 2 : 1;
    const T* raw = pl.frameWb.on ? BalancedRows(pl, band, std::max(y0 - m, 0), std::min(y0 + n + m, h), heldA, heldB)
                                 : static_cast<const T*>(pl.frameRaw);
    // The block's rows in the frame, or in the band's own block placed as if it were the frame
    // (the demosaic writes only rows top to top + n - 1 of it).
    T* b = pl.frameScratch ? pl.bandOut[band].template as<T>() : reinterpret_cast<T*>(start + size_t(r) * stride);
    T* const out = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(b) - size_t(top) * stride);
    if (pl.frameVng)
      PlDemosaicVngRows<T>(pl.framePattern, pl.bayerTable, w, h, raw, out, pl.bitDepth, pl.channels, pl.upsideDown, y0,
                           y0 + n);
    else if (pl.bgr)
      PlDemosaicLinearRows<T, true>(pl.framePattern, pl.bayerTable, w, h, raw, out, pl.bitDepth, pl.channels,
                                    pl.upsideDown, y0, y0 + n);
    else
      PlDemosaicLinearRows<T, false>(pl.framePattern, pl.bayerTable, w, h, raw, out, pl.bitDepth, pl.channels,
                                     pl.upsideDown, y0, y0 + n);
    BandColour(pl, b, size_t(top), uint32_t(n));
    if (pl.histogramOn) {
      uint32_t part[4][256] = {};
      CountHistogram(pl, pl.bandMono != 0, b, w, n, part);
      for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) pl.bandHistogram[band][c][i] += part[c][i];
    }
    BandTables(pl, b, uint32_t(n), band, true);
    if constexpr (k16<T>) {
      if (pl.frameNarrow) NarrowBlock(pl, band, b, top, n);
    }
  }
}

template <typename T>
void CallHistogram(Pipeline<T>& pl) {
  float copy[4][256];
  PlHistogramCallback fn;
  void* ctx;
  {
    // The owner replaces the callback and its context together under this lock.
    std::lock_guard<std::mutex> lock(pl.histogramMutex);
    fn = pl.histogramCallback;
    ctx = pl.histogramContext;
    if (!fn) return;
    std::memcpy(copy, pl.histogramStore, sizeof(copy));
  }
  fn(copy[0], copy[1], copy[2], copy[3], ctx);
}

template <typename T>
void PublishBands(Pipeline<T>& pl, int bands, bool mono) {
  uint32_t sum[4][256] = {};
  for (int b = 0; b < bands; ++b)
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < 256; ++i) sum[c][i] += pl.bandHistogram[b][c][i];
  PlPublishHistogram(pl, sum, mono);
  CallHistogram(pl);
}

template <typename T>
void HistogramV2(Pipeline<T>& pl, const T* dst, int w, int h, bool mono) {
  if (!pl.histogramV2Callback) return;
  if (pl.histogramRate && !pl.histogramRate->OnFrame()) return;
  if (pl.bgr)
    PlRawHistogram<T, true>(pl, dst, w, h, mono, pl.histogramV2Callback, pl.histogramV2Context);
  else
    PlRawHistogram<T, false>(pl, dst, w, h, mono, pl.histogramV2Callback, pl.histogramV2Context);
}

template <typename T>
void Blink(Pipeline<T>& pl, T* dst) {
  if (!pl.aeRectBlink.load()) return;
  PlBlinkAeRect<T>(pl, dst);
}

// The white-balance tables with the black offsets applied first: v <= off maps as 0 does,
// v > off as v - off. One table pass then does both steps.
template <typename T>
void FoldBlackIntoWb(Pipeline<T>& pl, const int32_t off[3]) {
  constexpr size_t n = Pipeline<T>::kTableSize;
  for (int c = 0; c < 3; ++c) {
    std::vector<T>& t = pl.stage.blackWb[c];
    if (t.size() != n) t.assign(n, T(0));
    const T* wb = pl.wbLut[c].data();
    const size_t o = size_t(off[c]);
    std::fill(t.begin(), t.begin() + ptrdiff_t(o + 1), wb[0]);
    std::copy(wb + 1, wb + (n - o), t.begin() + ptrdiff_t(o + 1));
  }
}

// The factors of the white-balance tables: table c holds min(trunc(f[c] · i), max) for every i up
// to max, with f[c] formed as the table builder forms it. False when any entry differs. The
// tables are checked once per version, gains and depth, not on every frame.
bool WbFactors(Pipeline<uint16_t>& pl, double f[3]) {
  int32_t g[3];
  for (int c = 0; c < 3; ++c)
    g[c] = int32_t(std::clamp<int64_t>(int64_t(pl.modelWbGain[c]) * pl.wbGain[c], INT32_MIN, INT32_MAX));
  Pipeline<uint16_t>::WbFactorCache& k = pl.wbFactorCache;
  if (k.version != pl.wbLutVersion || k.depth != pl.bitDepth || !std::equal(g, g + 3, k.gain)) {
    k.version = pl.wbLutVersion;
    k.depth = pl.bitDepth;
    std::copy(g, g + 3, k.gain);
    k.ok = false;
    k.mulOk = false;
    // A gain of zero or less leaves every table the identity up to max: factors of 1.
    const int32_t mn = std::min({g[0], g[1], g[2]});
    const uint32_t max = MaxOfBits<uint16_t>(pl.bitDepth);
    for (int c = 0; c < 3; ++c) {
      k.f[c] = mn <= 0 ? 1.0 : double(g[c]) / mn;
      const uint16_t* t = pl.wbLut[c].data();
      for (uint32_t i = 0; i <= max; ++i) {
        const double v = k.f[c] * i;
        if (t[i] != (v > max ? uint16_t(max) : uint16_t(v))) return false;
      }
    }
    k.ok = true;
    // One shift for all three colours, as large as the largest factor allows; each multiplier
    // the nearest one at or above the factor that reproduces its whole table.
    const double fmax = std::max({k.f[0], k.f[1], k.f[2]});
    int shift = 16;
    while (shift > 1 && fmax * double(1u << shift) >= 65535.0) --shift;
    k.shift = shift;
    k.mulOk = fmax * double(1u << shift) < 65535.0;
    for (int c = 0; c < 3 && k.mulOk; ++c) {
      const uint16_t* t = pl.wbLut[c].data();
      bool found = false;
      for (uint64_t m = uint64_t(k.f[c] * double(1u << shift)); m <= 65535 && !found && m <= uint64_t(k.f[c] * double(1u << shift)) + 1; ++m) {
        // The kernel keeps 16 bits of the shifted product: the largest one must fit.
        if ((uint64_t(max) * m) >> shift > 0xFFFF) break;
        bool same = true;
        for (uint32_t i = 0; i <= max && same; ++i) same = t[i] == std::min<uint64_t>((uint64_t(i) * m) >> shift, max);
        if (same) {
          k.mul[c] = uint16_t(m);
          found = true;
        }
      }
      k.mulOk = found;
    }
  }
  if (k.ok) std::copy(k.f, k.f + 3, f);
  return k.ok;
}

// How this frame's raw rows are balanced: the tables (with the black offsets folded in when off
// is given) and, for 16 bits, the vector kernels that reproduce them.
template <typename T>
typename Pipeline<T>::BandWb WbPlan(Pipeline<T>& pl, const int32_t* off) {
  typename Pipeline<T>::BandWb p;
  p.on = true;
  for (int c = 0; c < 3; ++c) {
    p.tab[c] = off ? pl.stage.blackWb[c].data() : pl.wbLut[c].data();
    p.off[c] = off ? uint16_t(off[c]) : 0;
  }
  if constexpr (k16<T>) {
    double f[3];
    if ((Cpu().avx512vbmi || Cpu().avx2) && WbFactors(pl, f)) {
      // The 16-bit multipliers cost a fraction of the double products wherever they give the tables.
      p.mul = pl.wbFactorCache.mulOk;
      p.factor = !p.mul;
    }
  }
  return p;
}

// Raw row y balanced from src into row (the same row or one apart).
template <typename T>
void WbRow(Pipeline<T>& pl, const typename Pipeline<T>::BandWb& p, unsigned pattern, int y, const T* src, T* row, int w) {
  if constexpr (k16<T>) {
    if (p.mul || p.factor) {
      const auto& k = pl.wbFactorCache;
      const unsigned e = BayerColorAt(pattern, 0, unsigned(y)), o = BayerColorAt(pattern, 1, unsigned(y));
      const uint32_t max = MaxOfBits<T>(pl.bitDepth);
      if (p.mul ? SimdWbRow16Mul(src, row, size_t(w), p.tab[e], p.tab[o], p.off[e], p.off[o], k.mul[e], k.mul[o], k.shift, max)
                : SimdWbRow16(src, row, size_t(w), p.tab[e], p.tab[o], p.off[e], p.off[o], k.f[e], k.f[o], max))
        return;
    }
  }
  if (src != row) std::memcpy(row, src, size_t(w) * sizeof(T));
  PlWhiteBalanceRaw<T>(BayerShift(pattern, 0, unsigned(y) & 1), p.tab[0], p.tab[1], p.tab[2], w, 1, row);
}

// The white balance of whole raw rows in place, split over the workers like the bands.
template <typename T>
void WbBandRows(PipelineCore& core, int, uint8_t* start, uint32_t rows) {
  auto& pl = static_cast<Pipeline<T>&>(core);
  const int w = pl.frameW;
  T* raw = reinterpret_cast<T*>(start);
  const int y0 = int(size_t(raw - static_cast<const T*>(pl.frameRaw)) / size_t(w));
  for (int i = 0; i < int(rows); ++i) {
    T* row = raw + size_t(i) * w;
    WbRow(pl, pl.frameWb, pl.framePattern, y0 + i, row, row, w);
  }
}

// What became of the black offsets of a raw frame.
enum class RawBlack { kDone, kInWb, kInBands };

// The black offsets (in off) are left to the white-balance step that follows (wbNext), with no
// measurement between the two steps, in its tables (kInWb); else, with the bands' demosaic next
// (bandsNext) and no white balance measured, to the bands (kInBands); else applied here.
template <typename T>
RawBlack MeasureRaw(Pipeline<T>& pl, const T* raw, const PlRect* region, uint8_t d, unsigned pattern,
                    const PlFrameInfo* info, bool wbNext, bool bandsNext, int32_t off[3]) {
  const uint64_t bytes = info ? info->bytes : 0;
  bool measured = false;
  if (pl.bbOnce.exchange(false)) {
    BBInit<T>(pl, BalanceFrame::kRaw, raw, region, d, uint8_t(pattern), nullptr, bytes);
    TakeBlackLevel(pl);
    measured = true;
    const uint16_t off[3] = {uint16_t(pl.blackBalance[0]), uint16_t(pl.blackBalance[1]), uint16_t(pl.blackBalance[2])};
    pl.callbacks.bbReport(off);
  }
  const bool black = !pl.hwBlackBalance && (pl.blackBalance[0] || pl.blackBalance[1] || pl.blackBalance[2]);
  const bool due = PlWbIntervalDue(pl);
  RawBlack left = RawBlack::kDone;
  if (black) {
    BlackOffsets(pl, off);
    if (wbNext && !due) {
      FoldBlackIntoWb(pl, off);
      left = RawBlack::kInWb;
    } else if (!wbNext && bandsNext && !due) {
      left = RawBlack::kInBands;
    } else {
      PlBlackBalanceRaw<T>(pattern, off, pl.frameW, pl.frameH, const_cast<T*>(raw), pl.useSimd);
    }
  }
  if (due) {
    WBInit<T>(pl, BalanceFrame::kRaw, raw, region, d, uint8_t(pattern), nullptr, bytes);
    PlFireWbCallback(pl, pl.callbacks);
    measured = true;
  }
  if (measured) SyncMeasured(pl);
  return left;
}

template <typename T>
void ProcessRaw(Pipeline<T>& pl, T* raw, void* out, uint16_t* out16, const PlRect* region, uint8_t d, bool still,
                const PlFrameInfo* info) {
  PlCommitPending(pl);
  pl.histogramOn = pl.histogramRequest.load() != 0;
  pl.histogramRequest.fetch_and(~1u);
  const Geometry g = FrameGeometry(pl, region, d, true);
  const int w = g.w, h = g.h;
  pl.frameRoi = region;
  pl.frameBinning = d;
  pl.frameW = w;
  pl.frameH = h;
  auto [out8, outWide, dst] = Destinations(pl, out, out16, false);
  if (!raw || w <= 0 || h <= 0) return;
  Hook(pl, 'F', w, h, raw);
  Calibrate(pl, raw, w, h, CalKind::kRaw, g.pattern, info);
  Hook(pl, 'B', w, h, raw);
  const bool wb = g_cfg.PipelineWB.load() && !ModelFlag(pl, FLAG_ISP) && pl.wbActive;
  const int mode = still ? pl.stillDemosaic : pl.videoDemosaic;
  // The own interpolation and the own gradients, with nothing of the caller's between them and the
  // band steps, run in the bands; any other demosaic runs on the whole frame first.
  const bool linear = mode < 1 || mode > 4 || (mode == 4 && !pl.useIpp);
  const bool vng = mode == 1 && !pl.useIpp;
  const bool fused = dst && (linear || vng) && !pl.processCallback && !pl.demosaicCallback;
  const size_t stride = RowStride<T>(size_t(w) * pl.channels) * sizeof(T);
  // With the bands' demosaic next and no raw value map between, the bands balance their own raw
  // rows (black offsets, white balance) as they read them, and the raw frame is left as it came.
  const bool rawMap = (pl.stepMask & 4) && pl.rawLut;
  bool bandRows = fused && !rawMap;
  if (bandRows) {
    const size_t need = size_t(FusedBlockRows(stride) + 4) * size_t(w) * sizeof(T);
    for (int b = 0; b <= pl.workerCount && bandRows; ++b)
      if (pl.bandRaw[b].size() < need) bandRows = pl.bandRaw[b].Allocate(need);
  }
  int32_t off[3];
  const RawBlack black = MeasureRaw(pl, raw, region, d, g.pattern, info, wb, bandRows, off);
  const int32_t* wbOff = black == RawBlack::kInWb ? off : nullptr;
  pl.frameWb.on = false;
  if (wb && bandRows) {
    pl.frameWb = WbPlan(pl, wbOff);
  } else if (wb) {
    pl.frameWb = WbPlan(pl, wbOff);
    pl.frameRaw = raw;
    pl.framePattern = uint8_t(g.pattern);
    PlRunBands(pl, WbBandRows<T>, reinterpret_cast<uint8_t*>(raw), uint32_t(h), size_t(w) * sizeof(T));
    pl.frameWb.on = false;
    pl.frameRaw = nullptr;
  } else if (black == RawBlack::kInBands) {
    pl.frameWb = {};
    pl.frameWb.on = pl.frameWb.blackOnly = true;
    std::copy(off, off + 3, pl.frameWb.blackOff);
  }
  RawValueMap(pl, raw, w, h);
  if (!dst) return;
  if (!fused) PlDemosaic(pl, still, g.pattern, mode, w, h, raw, dst);
  const bool m = pl.mono != 0;
  pl.bandMono = m;
  pl.frameOut = reinterpret_cast<uint8_t*>(dst);
  pl.frameStride = stride;
  // Narrowing to 8 bits joins the bands when no whole-frame step changes the rows before it.
  const bool blink = pl.aeRectBlink.load() != 0;
  const bool usm = pl.usmStrength * 128 / 100 > 0;
  const bool dyn = !ModelFlag(pl, FLAG_MONO) && (pl.defectT1 || pl.defectT2);
  bool narrowed = false;
  if constexpr (k16<T>)
    narrowed = fused && out8 && reinterpret_cast<void*>(dst) != reinterpret_cast<void*>(out8) && !blink && !usm && !dyn;
  pl.frameNarrow = narrowed ? out8 : nullptr;
  // Where the output step works on the 8-bit image alone, the bands do its work as they narrow:
  // the mirror (with a half turn, which is both mirrors more), the colour map and negative, and a
  // quarter turn (when its work block exists, without which the step does not turn). The padding
  // bytes of the unturned rows stay as the caller left them.
  const uint32_t f = pl.flags;
  const uint8_t turn = (f & kPlFlagRotate90) ? 1 : ((f & kPlFlagRotate270) && !(f & kPlFlagRotate180)) ? 2 : 0;
  bool outputInBands = narrowed && !outWide && pl.outputMode != 4;
  if constexpr (k16<T>) {
    if (outputInBands && turn) {
      outputInBands = PlRotateBuffer(pl);
      const size_t rows = size_t(FusedBlockRows(stride)) * RowStride<uint8_t>(size_t(w) * pl.channels);
      for (int b = 0; b <= pl.workerCount && outputInBands; ++b)
        if (pl.bandRow[b].size() < rows) outputInBands = pl.bandRow[b].Allocate(rows);
    }
  }
  const bool halfTurn = (f & kPlFlagRotate180) && !(f & kPlFlagRotate90);
  pl.frameNarrowMirror = outputInBands ? uint8_t((pl.mirror & 3) ^ (halfTurn ? 3 : 0)) : 0;
  pl.frameNarrowPixels = outputInBands && ((pl.pseudoActive && pl.channels > 1) || (f & kPlFlagNegative));
  pl.frameNarrowTurn = outputInBands ? turn : 0;
  // Where the bands narrow their rows and nothing after them reads the 16-bit frame (no 16-bit
  // output, no raw histogram), each band keeps its blocks' 16-bit rows in a block of its own that
  // stays in the cache, instead of passing them through the whole intermediate frame in memory.
  bool scratch = false;
  if constexpr (k16<T>)
    scratch = narrowed && reinterpret_cast<void*>(dst) == reinterpret_cast<void*>(pl.workFrame.get()) &&
              !pl.histogramV2Callback;
  if (scratch) {
    const size_t need = size_t(FusedBlockRows(stride)) * stride;
    for (int b = 0; b <= pl.workerCount && scratch; ++b)
      if (pl.bandOut[b].size() < need) scratch = pl.bandOut[b].Allocate(need);
  }
  pl.frameScratch = scratch;
  if constexpr (k16<T>) {
    pl.frameToneNarrow = scratch && ToneIntoNarrowing(pl);
    // Each entry as the narrowing makes it: the top bits kept, the byte truncated.
    const unsigned shift = pl.bitDepth - 8u;
    if (pl.frameToneNarrow)
      for (size_t i = 0; i < Pipeline<T>::kTableSize; ++i) pl.toneNarrow[i] = uint8_t(pl.colorToneLut[i] >> shift);
  }
  pl.frameMixFit = PlMixFit(pl, pl.frameMixCoef);
  if constexpr (k16<T>) {
    PlFindLevelForm(pl);
    pl.frameLevelCurve = LevelCurveJoined(pl);
  }
  if (fused) {
    pl.frameRaw = raw;
    pl.framePattern = uint8_t(g.pattern);
    pl.frameVng = vng;
    PlRunBands(pl, FusedBandSteps<T>, reinterpret_cast<uint8_t*>(dst), uint32_t(h), stride);
  } else {
    PlRunBands(pl, BandSteps<T>, reinterpret_cast<uint8_t*>(dst), uint32_t(h), stride);
  }
  pl.frameRaw = nullptr;
  pl.frameNarrow = nullptr;
  pl.frameNarrowMirror = 0;
  pl.frameNarrowPixels = 0;
  pl.frameNarrowTurn = 0;
  pl.frameScratch = 0;
  pl.frameToneNarrow = 0;
  pl.frameLevelCurve = 0;
  pl.frameWb.on = false;
  pl.frameMixFit = -1;
  if (pl.histogramOn) {
    PublishBands(pl, pl.workerCount + 1, m);
    pl.histogramOn = 0;
  }
  HistogramV2(pl, dst, w, h, m);
  PlUsmStep<T>(pl, dst, w, h);
  if (!ModelFlag(pl, FLAG_MONO)) PlDynDefect<T>(dst, w, h, pl.channels, pl.defectT1, pl.defectT2);
  if (!narrowed) Blink(pl, dst);
  if constexpr (k16<T>) {
    if (!narrowed && out8 && reinterpret_cast<void*>(dst) != reinterpret_cast<void*>(out8))
      PlShift16To8(dst, out8, w, h, pl.channels, pl.bitDepth, pl.useSimd);
    if (!outputInBands) PlOutputStep(pl, out8, outWide, w, h, m);
  } else {
    PlOutputStep(pl, out8, nullptr, w, h, m);
  }
}

template <typename T>
void ProcessMono(Pipeline<T>& pl, T* raw, void* out, uint16_t* out16, const PlRect* region, uint8_t d, bool still,
                 const PlFrameInfo* info) {
  PlCommitPending(pl);
  const Geometry g = FrameGeometry(pl, region, d, false);
  const int w = g.w, h = g.h;
  auto [out8, outWide, dst] = Destinations(pl, out, out16, true);
  if (!raw || w <= 0 || h <= 0) return;
  pl.frameW = w;
  pl.frameH = h;
  pl.frameRoi = region;
  Hook(pl, 'F', w, h, raw);
  Calibrate(pl, raw, w, h, CalKind::kMono, 4, info);
  Hook(pl, 'B', w, h, raw);
  if (pl.bbOnce.exchange(false)) {
    BBInit<T>(pl, BalanceFrame::kMono, raw, region, d, 4, nullptr, info ? info->bytes : 0);
    TakeBlackLevel(pl);
    const uint16_t off[3] = {uint16_t(pl.blackBalance[0]), uint16_t(pl.blackBalance[1]), uint16_t(pl.blackBalance[2])};
    pl.callbacks.bbReport(off);
    SyncMeasured(pl);
  }
  if (pl.blackBalance[0]) {
    if constexpr (k16<T>) {
      const uint16_t v = uint16_t(pl.blackBalance[0]);
      if (!pl.useSimd || !SimdSubFloor16(w, h, raw, v))
        for (size_t i = 0, n = size_t(w) * h; i < n; ++i) raw[i] = raw[i] > v ? T(raw[i] - v) : T(0);
    } else {
      const uint8_t v = uint8_t(pl.blackBalance[0]);
      if (pl.useSimd)
        SimdSubFloor8(w, h, raw, v);
      else
        for (size_t i = 0, n = size_t(w) * h; i < n; ++i) raw[i] = raw[i] > v ? T(raw[i] - v) : T(0);
    }
  }
  RawValueMap(pl, raw, w, h);
  PlDynDefectMono<T>(raw, w, h, pl.defectT1, pl.defectT2, size_t(w));
  if (!dst) return;
  PlMonoOutput(pl, still, w, h, raw, dst);
  const int ch = pl.channels;
  const size_t stride = RowStride<T>(size_t(w) * ch) * sizeof(T);
  pl.frameOut = reinterpret_cast<uint8_t*>(dst);
  pl.frameStride = stride;
  pl.bandMono = 1;
  if (!pl.frameRoi && pl.vignetEnable && !pl.vignetIndex.empty() && pl.vignetW == w && pl.vignetH == h && ch > 1)
    PlVignetApply<T>(nullptr, dst, w, h, pl.vignetIndex.data(), pl.vignetTable.data(), pl.bitDepth, ch, true);
  if ((!ModelFlag(pl, FLAG_ISP) || pl.cpuLut) && !(pl.contrast == 0 && pl.gamma == 100 && pl.brightness == 0)) {
    bool done = false;
    if (pl.useIppLut) {
      if constexpr (k16<T>) done = PlLutApplyMono16(pl, w, h, dst, 0);
      else done = PlLutApplyMono8(pl, w, h, dst, 0);
    }
    if (!done) PlLutCpu<T>(dst, w, h, ch, pl.colorToneLut.data(), nullptr, nullptr, ch > 1);
  }
  if (pl.histogramRequest.load()) {
    pl.histogramRequest.fetch_and(~1u);
    // The camera's histogram sits 64 bytes past the samples; a buffer that ends before its
    // last field has none, and the image is counted instead.
    const uint64_t trailerAt = uint64_t(w) * uint64_t(h) * sizeof(T) + 64;
    if (d == 1 && ModelFlag(pl, FLAG_LEVELRANGE_HARDWARE) && info && info->bytes >= trailerAt + kIspHistogramBytes) {
      const uint8_t* trailer = reinterpret_cast<const uint8_t*>(raw) + trailerAt;
      if (trailer[2064] & 1) {
        std::lock_guard<std::mutex> lock(pl.histogramMutex);
        PlIspHistogramMono(trailer, pl.histogramStore[0], pl.histogramStore[1], pl.histogramStore[2],
                           pl.histogramStore[3]);
      }
    } else {
      uint32_t hist[4][256] = {};
      CountHistogram(pl, true, dst, w, h, hist);
      PlPublishHistogram(pl, hist, true);
    }
    CallHistogram(pl);
  }
  HistogramV2(pl, dst, w, h, true);
  if constexpr (k16<T>) PlFindLevelForm(pl);
  BandTables(pl, dst, uint32_t(h), 0, true, false);
  PlUsmStep<T>(pl, dst, w, h);
  Blink(pl, dst);
  if constexpr (k16<T>) {
    if (out8 && reinterpret_cast<void*>(dst) != reinterpret_cast<void*>(out8))
      PlShift16To8(dst, out8, w, h, ch, pl.bitDepth, pl.useSimd);
    PlOutputStep(pl, out8, outWide, w, h, true);
  } else {
    PlOutputStep(pl, out8, nullptr, w, h, true);
  }
}

}  // namespace

void PlFindLevelForm(Pipeline16& pl) {
  Pipeline16::LevelForm& f = pl.levelForm;
  if (!pl.useSimd || !Cpu().avx512vbmi || LevelsNeutral(pl)) return;
  if (LevelFormIsCurrent(pl)) return;
  f.valid = true;
  f.version = pl.levelLutVersion;
  f.depth = pl.bitDepth;
  std::copy(pl.levelLow, pl.levelLow + 4, f.low);
  std::copy(pl.levelHigh, pl.levelHigh + 4, f.high);
  const uint32_t max = MaxOfBits<uint16_t>(pl.bitDepth);
  const double scale = double(1u << (pl.bitDepth - 8));
  for (int c = 0; c < 4; ++c) {
    int lo = pl.levelLow[c], hi = pl.levelHigh[c];
    if (lo >= hi) lo = 0, hi = 255;
    const uint16_t* t = c == 3 ? pl.monoLevelLut.data() : pl.levelLut[size_t(c)].data();
    // The offset is a whole number; the factor is tried at the nearest float and one step to
    // either side, and taken where it gives every entry.
    const float off = float(lo * scale), near = float(255.0 / (hi - lo));
    f.ok[c] = false;
    for (float mul : {near, std::nextafter(near, 1e30f), std::nextafter(near, 0.0f)}) {
      uint32_t i = 0;
      while (i <= max && t[i] == uint16_t(std::min(std::max(float(i) - off, 0.0f) * mul, float(max)))) ++i;
      if (i > max) {
        f.ok[c] = true;
        f.off[c] = off;
        f.mul[c] = mul;
        break;
      }
    }
  }
}

template <typename T>
void PlLevelStep(Pipeline<T>& pl, T* b, uint32_t rows, int idx, bool greyBranch) {
  const int w = pl.frameW;
  const int ch = pl.channels;
  if (greyBranch && pl.bandMono) {
    if (pl.levelLow[3] == 0 && pl.levelHigh[3] == 255) return;
    bool done = false;
    if (pl.useIppLut) {
      if constexpr (k16<T>) done = PlLutApply16(pl, w, int(rows), b, idx);
      else done = PlLutApply8(pl, w, int(rows), b, idx);
    }
    if constexpr (k16<T>) {
      const int grey[1] = {3};
      if (!done && ch == 1) done = LevelRows(pl, b, rows, grey, 1);
    }
    if (!done) PlLutCpu<T>(b, w, int(rows), ch, pl.monoLevelLut.data(), nullptr, nullptr, ch > 1);
    return;
  }
  if (LevelsNeutral(pl)) return;
  bool done = false;
  if (pl.useIppLut) {
    if constexpr (k16<T>) done = PlLutApplyRgb16(pl, w, int(rows), b, idx);
    else done = PlLutApplyRgb8(pl, w, int(rows), b, idx);
  }
  if constexpr (k16<T>) {
    // Tables in output order: blue first for B,G,R output.
    const int order[3] = {pl.bgr ? 2 : 0, 1, pl.bgr ? 0 : 2};
    if (!done && ch == 1) done = LevelRows(pl, b, rows, order + 1, 1);
    if (!done && ch == 3) done = LevelRows(pl, b, rows, order, 3);
  }
  if (!done) {
    const T* r = pl.levelLut[0].data();
    const T* bl = pl.levelLut[2].data();
    if (ch == 1)
      PlLutCpu<T>(b, w, int(rows), ch, pl.levelLut[1].data(), nullptr, nullptr, false);
    else
      PlLutCpu<T>(b, w, int(rows), ch, pl.bgr ? bl : r, pl.levelLut[1].data(), pl.bgr ? r : bl, false);
  }
}
template void PlLevelStep<uint8_t>(Pipeline8&, uint8_t*, uint32_t, int, bool);
template void PlLevelStep<uint16_t>(Pipeline16&, uint16_t*, uint32_t, int, bool);

template <typename T>
void PlWhiteBalanceRawStep(Pipeline<T>& pl, unsigned pattern, int w, int h, T* raw, const int32_t* off) {
  const auto p = WbPlan(pl, off);
  for (int y = 0; y < h; ++y) WbRow(pl, p, pattern, y, raw + size_t(y) * w, raw + size_t(y) * w, w);
}
template void PlWhiteBalanceRawStep<uint8_t>(Pipeline8&, unsigned, int, int, uint8_t*, const int32_t*);
template void PlWhiteBalanceRawStep<uint16_t>(Pipeline16&, unsigned, int, int, uint16_t*, const int32_t*);

namespace {
// The frame and grab threads call the entries below in their loops: a failure inside one
// frame (out of memory for a work block) is logged and ends that frame's processing only.
template <typename F>
void Guarded(PipelineCore& pl, const char* name, F&& run) {
  try {
    std::lock_guard<std::mutex> frame(pl.workMutex);
    run();
  } catch (const std::exception& e) {
    if (LogErrorOn()) LogPrint("%s: %s", name, e.what());
  }
}
}  // namespace

void PlProcessRaw8(Pipeline8* pl, uint8_t* raw, void* out, void*, const PlRect* region, uint8_t d, bool still,
                   const PlFrameInfo* info) {
  if (pl) Guarded(*pl, "PlProcessRaw8", [&] { ProcessRaw(*pl, raw, out, nullptr, region, d, still, info); });
}
void PlProcessRaw16(Pipeline16* pl, uint16_t* raw, void* out, uint16_t* out16, const PlRect* region, uint8_t d,
                    bool still, const PlFrameInfo* info) {
  if (pl) Guarded(*pl, "PlProcessRaw16", [&] { ProcessRaw(*pl, raw, out, out16, region, d, still, info); });
}
void PlProcessMono8(Pipeline8* pl, uint8_t* raw, void* out, void*, const PlRect* region, uint8_t d, bool still,
                    const PlFrameInfo* info) {
  if (pl) Guarded(*pl, "PlProcessMono8", [&] { ProcessMono(*pl, raw, out, nullptr, region, d, still, info); });
}
void PlProcessMono16(Pipeline16* pl, uint16_t* raw, void* out, uint16_t* out16, const PlRect* region, uint8_t d,
                     bool still, const PlFrameInfo* info) {
  if (pl) Guarded(*pl, "PlProcessMono16", [&] { ProcessMono(*pl, raw, out, out16, region, d, still, info); });
}

// The statistics block a camera with its own processing appends to the frame it sent; none
// when the frame's buffer ends before the block's last sum.
static const uint8_t* CameraStats(const Pipeline8& pl, const uint8_t* raw, const PlFrameInfo* info) {
  if (!raw || !(pl.hwBlackBalance || ModelFlag(pl, FLAG_ISP))) return nullptr;
  const uint64_t at = PlIspStatsOffset(pl.frameW, pl.frameH, pl.pixelFormat);
  if (!info || info->bytes < at + kIspStatsBytes) return nullptr;
  return raw + at;
}

void PlProcessRgb8(Pipeline8* p, uint8_t* image, const PlRect* region, uint8_t d, const uint8_t* raw,
                   const PlFrameInfo* info, bool still) {
  (void)still;
  if (!p || !image) return;
  Pipeline8& pl = *p;
  std::lock_guard<std::mutex> frame(pl.workMutex);
  PlCommitPending(pl);
  pl.frameMixFit = -1;  // a raw frame that failed half-way may have left its finding
  const Geometry g = FrameGeometry(pl, region, d, false);
  const int w = g.w, h = g.h, ch = pl.channels;
  if (w <= 0 || h <= 0) return;
  pl.frameW = w;
  pl.frameH = h;
  pl.frameRoi = region;
  Calibrate(pl, image, w, h, CalKind::kRgb, 0, info);
  bool measured = false;
  if (pl.bbOnce.exchange(false)) {
    BBInit<uint8_t>(pl, BalanceFrame::kRgb, image, region, d, 0, CameraStats(pl, raw, info));
    TakeBlackLevel(pl);
    const uint16_t off[3] = {uint16_t(pl.blackBalance[0]), uint16_t(pl.blackBalance[1]), uint16_t(pl.blackBalance[2])};
    pl.callbacks.bbReport(off);
    measured = true;
  }
  if (!pl.hwBlackBalance && (pl.blackBalance[0] || pl.blackBalance[1] || pl.blackBalance[2])) {
    int32_t off[3];
    BlackOffsets(pl, off);
    PlBlackBalanceRgb<uint8_t>(off, w, h, image, ch, pl.bgr, pl.useSimd);
  }
  if (PlWbIntervalDue(pl)) {
    WBInit<uint8_t>(pl, BalanceFrame::kRgb, image, region, d, 0, CameraStats(pl, raw, info));
    PlFireWbCallback(pl, pl.callbacks);
    measured = true;
  }
  if (measured) SyncMeasured(pl);
  if (g_cfg.PipelineWB.load() && !ModelFlag(pl, FLAG_ISP) && pl.wbActive)
    PlWhiteBalanceRgb<uint8_t>(pl.wbLut[0].data(), pl.wbLut[1].data(), pl.wbLut[2].data(), w, h, image, ch, pl.bgr);
  if ((pl.stepMask & 4) && pl.rawLut)
    PlLutCpu<uint8_t>(image, w, h, ch, pl.rawLut, pl.rawLut, pl.rawLut, false);
  const size_t stride = RowStride<uint8_t>(size_t(w) * ch);
  pl.frameOut = image;
  pl.frameStride = stride;
  pl.bandMono = pl.mono;
  BandColour(pl, image, 0, uint32_t(h));
  if (pl.histogramRequest.load()) {
    pl.histogramRequest.fetch_and(~1u);
    uint32_t hist[4][256] = {};
    CountHistogram(pl, pl.bandMono != 0, image, w, h, hist);
    PlPublishHistogram(pl, hist, pl.bandMono);
    CallHistogram(pl);
  }
  HistogramV2(pl, image, w, h, pl.bandMono);
  BandTables(pl, image, uint32_t(h), 0, false);
  PlUsmStep<uint8_t>(pl, image, w, h);
  PlDynDefect<uint8_t>(image, w, h, ch, pl.defectT1, pl.defectT2);
  Blink(pl, image);
  PlOutputStep(pl, image, nullptr, w, h, pl.bandMono);
}

