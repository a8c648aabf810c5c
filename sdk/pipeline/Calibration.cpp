/*
 * Captures correction tables from a run of frames and applies them to later frames in place.
 * PlCalAccumulate adds frames into 32-bit sums under the correction's mutex; when enough are in,
 * Build turns the sums into gains, dark values or offsets, and a raw or grey dark capture also
 * feeds PlDfcBuild. PlCalApply then picks the kernel for the correction and frame kind, provided
 * the frame matches the geometry recorded with the tables. All three corrections share this path
 * through PlCalKindOf, which binds their separate state in the pipeline.
 */
#include "sdk/pipeline/Calibration.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>

#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/DefectPixels.h"
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/Pipeline.h"
#include "sdk/pipeline/SimdKernels.h"

namespace {

// Bytes per row, rounded up to a multiple of 4: 5 pixels of 3 bytes take 15 bytes and are stored
// in 16.
size_t RgbRow(int width, int step) { return (static_cast<size_t>(width) * step + 3) & ~size_t(3); }

// Red, green and blue byte of an RGB pixel.
int ChannelByte(int channel, bool bgr) { return channel == 1 ? 1 : ((channel == 0) == bgr ? 2 : 0); }

// Returns the table's colour value, 0 to 2, with 1 for green. Whether red is 0 or 2 depends on the
// output order, which does not matter where classes are only averaged separately.
template <typename T>
int ClassOf(const PipelineCore& pl, uint8_t phase, int x, int y) {
  return pl.bayerTable[4 * (phase & 3) + 2 * (x & 1) + (y & 1)];
}


// Tables from the sums at the end of a capture. Returns true when tables were built.
template <typename T>
bool Build(Pipeline<T>& pl, CalCorrection which, const CalGeometry& g, uint8_t frames) {
  // Runs with the correction's mutex held by PlCalAccumulate. Sums and tables are packed at the
  // width of the captured frame, not at that of the pipeline.
  PlCalibration<T>& cal = pl.stage.cal;
  const std::vector<uint32_t>& sums = cal.sums[static_cast<int>(which)];
  const size_t n = static_cast<size_t>(g.width) * g.height;
  // Guards only the floating-point divisions; the dark branches divide by frames itself, which the
  // caller has raised to at least 1.
  const double F = frames ? frames : 1;
  if (g.kind == CalKind::kRgb) {
    double S[3] = {0, 0, 0};
    for (size_t p = 0; p < n; ++p)
      for (int c = 0; c < 3; ++c) S[c] += sums[3 * p + ChannelByte(c, pl.bgr)];
    if (which == CalCorrection::kDark) {
      for (int c = 0; c < 3; ++c) {
        // Tables are sized for the largest frame but only the first n entries are filled.
        // PlCalApply accepts only the captured geometry, so the rest is not read.
        cal.darkRgb[c].resize(static_cast<size_t>(pl.width) * pl.height);
        // The mean over the frames is truncated: a sum of 10 over 4 frames gives 2.
        for (size_t p = 0; p < n; ++p) cal.darkRgb[c][p] = static_cast<uint8_t>(sums[3 * p + ChannelByte(c, pl.bgr)] / frames);
      }
      return true;
    }
    // A channel without any signal gives no usable mean. Returning before the tables are touched
    // keeps those of the previous capture.
    if (S[0] <= 0 || S[1] <= 0 || S[2] <= 0) return false;
    for (int c = 0; c < 3; ++c) {
      const int b = ChannelByte(c, pl.bgr);
      if (which == CalCorrection::kFlat) {
        cal.ffcGainRgb[c].resize(static_cast<size_t>(pl.width) * pl.height);
        const uint32_t limit = PlFfcGainLimit(pl.bitDepth);
        // Both the channel total and the sample's sum cover all frames, so the frame count cancels
        // out.
        for (size_t p = 0; p < n; ++p) cal.ffcGainRgb[c][p] = PlFfcGain(S[c], static_cast<double>(n), sums[3 * p + b], limit);
      } else {
        cal.fpncOffsetRgb[c].resize(static_cast<size_t>(pl.width) * pl.height);
        // The channel's mean per pixel and per frame, which each pixel's own mean is compared
        // with.
        const double m = S[c] / (F * static_cast<double>(n));
        for (size_t p = 0; p < n; ++p) cal.fpncOffsetRgb[c][p] = static_cast<int32_t>(sums[3 * p + b] / F - m);
      }
    }
    return true;
  }

  const size_t full = static_cast<size_t>(pl.width) * pl.height;
  if (which == CalCorrection::kDark) {
    cal.darkFrame.resize(full);
    for (size_t p = 0; p < n; ++p) cal.darkFrame[p] = static_cast<T>(sums[p] / frames);
    return true;
  }
  // Per colour class for raw frames, one class for monochrome frames.
  const bool raw = g.kind == CalKind::kRaw;
  // Totals and sample counts per colour class. Classes are kept apart because their levels differ
  // under one light, and a common mean would turn that difference into a correction.
  double S[3] = {0, 0, 0}, N[3] = {0, 0, 0};
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      // Grey frames put every sample into class 1, so only that class is checked and used below.
      const int k = raw ? ClassOf<T>(pl, g.phase, x, y) : 1;
      S[k] += sums[static_cast<size_t>(y) * g.width + x];
      N[k] += 1;
    }
  // A raw frame too small to contain all three classes fails here too, as the missing class has a
  // sum of 0.
  if (raw ? (S[0] <= 0 || S[1] <= 0 || S[2] <= 0) : S[1] <= 0) return false;
  if (which == CalCorrection::kFlat) {
    cal.ffcGain.resize(full);
    const uint32_t limit = PlFfcGainLimit(pl.bitDepth);
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x) {
        const size_t p = static_cast<size_t>(y) * g.width + x;
        const int k = raw ? ClassOf<T>(pl, g.phase, x, y) : 1;
        cal.ffcGain[p] = PlFfcGain(S[k], N[k], sums[p], limit);
      }
  } else {
    cal.fpncOffset.resize(full);
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x) {
        const size_t p = static_cast<size_t>(y) * g.width + x;
        const int k = raw ? ClassOf<T>(pl, g.phase, x, y) : 1;
        // A signed deviation, truncated toward zero: over 4 frames, a sum of 420 against a class
        // mean of 100 gives 105 - 100 = 5, which the apply step later subtracts.
        cal.fpncOffset[p] = static_cast<int32_t>(sums[p] / F - S[k] / (F * N[k]));
      }
  }
  return true;
}

}  // namespace

// For 8 bits the cap is 2^24 - 1, and 255 times that is still below 2^32; for 16 bits it is 65535,
// just under a gain of 16. Depths outside 8 to 16 are clamped first.
uint32_t PlFfcGainLimit(int bitDepth) { return static_cast<uint32_t>((1ull << (32 - std::clamp(bitDepth, 8, 16))) - 1); }

// With a class mean of 400 and a sample sum of 320 the gain is 4096 * 400 / 320 = 5120, or 1.25. A
// sum of 0 counts as 1 to avoid dividing by zero, and the cap then bounds the large result.
uint32_t PlFfcGain(double classSum, double classCount, uint64_t sampleSum, uint32_t limit) {
  const double g = classSum * 4096 / (classCount * double(sampleSum ? sampleSum : 1));
  return g > limit ? limit : static_cast<uint32_t>(g);
}

// Each frame that is added ends in a call to notify, not just the last one, so the owner can
// follow progress. Frames refused for their size, or arriving with no capture running, return
// without it.
template <typename T>
void PlCalAccumulate(Pipeline<T>& pl, CalCorrection which, const void* frame, int width, int height, CalKind kind,
                     uint8_t phase) {
  // The members are references, so writes through f change the pipeline itself.
  PlCalKind f = PlCalKindOf(pl, which);
  if (!frame || width <= 0 || height <= 0 || width > pl.width || height > pl.height) return;
  const int idx = static_cast<int>(which);
  PlCalibration<T>& cal = pl.stage.cal;
  // Locking is deferred so that a failing lock is caught as well; the handler then uses owns_lock
  // to tell whether it may touch the shared state.
  std::unique_lock<std::mutex> lock(f.mutex, std::defer_lock);
  try {
    lock.lock();
    if (!f.capturing) return;
    const int step = kind == CalKind::kRgb ? pl.channels : 1;
    const CalGeometry g{width, height, kind, static_cast<uint8_t>(step), static_cast<uint8_t>(phase & 3)};
    std::vector<uint32_t>& sums = cal.sums[idx];
    const size_t per = kind == CalKind::kRgb ? 3 : 1;
    // Room for the largest frame is taken at once, so smaller frames of the same kind need no new
    // allocation.
    if (sums.empty()) sums.assign(static_cast<size_t>(pl.width) * pl.height * per, 0);
    // A capture sums frames of one geometry only: another one starts it afresh.
    if (f.count == 0 || !(cal.capture[idx] == g) || sums.size() < static_cast<size_t>(width) * height * per) {
      // Sums left from a grey or raw capture hold one entry per pixel and can be too short for the
      // three of an RGB frame.
      if (sums.size() < static_cast<size_t>(width) * height * per) sums.assign(static_cast<size_t>(pl.width) * pl.height * per, 0);
      std::fill(sums.begin(), sums.end(), 0u);
      f.count = 0;
      cal.capture[idx] = g;
    }
    if (kind == CalKind::kRgb) {
      const uint8_t* px = static_cast<const uint8_t*>(frame);
      // The source rows are padded but the sums are not, so the two are indexed differently.
      const size_t row = RgbRow(width, step);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const uint8_t* s = px + y * row + static_cast<size_t>(x) * step;
          // Bytes are summed in the order of the frame and Build maps them to colours. A fourth
          // byte per pixel is ignored.
          uint32_t* d = &sums[3 * (static_cast<size_t>(y) * width + x)];
          d[0] += s[0];
          d[1] += s[1];
          d[2] += s[2];
        }
    } else {
      const T* s = static_cast<const T*>(frame);
      const size_t n = static_cast<size_t>(width) * height;
      // The frame count is 8 bits wide, so even 255 frames of 65535 add up to 16711425 and fit in
      // 32 bits.
      for (size_t i = 0; i < n; ++i) sums[i] += s[i];
    }
    // A request for 0 frames is taken as 1, which also keeps Build from dividing by zero.
    if (f.wanted == 0) f.wanted = 1;
    if (++f.count >= f.wanted) {
      // The geometry and the ready flag change only when tables were built. A failed build still
      // ends the capture but leaves the earlier state in force.
      if (Build(pl, which, g, f.wanted)) {
        cal.table[idx] = g;
        f.ready = 1;
        if (which == CalCorrection::kDark && kind != CalKind::kRgb)
          PlDfcBuild(pl, width, height, kind == CalKind::kMono ? 4 : phase);
      }
      f.capturing = 0;
    }
  } catch (const std::exception& e) {
    // Out of memory (or a mutex failure): the capture ends without tables, the pipeline
    // thread goes on.
    if (lock.owns_lock()) f.capturing = 0;
    if (LogDebugOn()) LogPrint("%s: capture stopped, %s", f.name, e.what());
  }
  // The mutex is released before the callback, so a callback that takes the same mutex does not
  // deadlock.
  if (lock.owns_lock()) lock.unlock();
  if (f.notify) {
    try {
      f.notify();
    } catch (...) {
      // The owner's notification must not end the pipeline thread.
    }
  }
}

// Multiplies each sample by its gain. AVX2 is preferred over SSE4.1, and the plain loop serves
// other processors or a caller that has vector code turned off.
template <typename T>
void PlFfcApply(int width, int height, T* s, int bitDepth, const uint32_t* gain, bool simd) {
  const VectorFeatures& cpu = Cpu();
  if (simd && (cpu.avx2 || cpu.sse41)) {
    // Only the 16-bit kernels need the bit depth, since their samples may use fewer bits than the
    // type holds.
    if constexpr (sizeof(T) == 1)
      cpu.avx2 ? SimdGain8Avx2(width, height, s, gain) : SimdGain8Sse(width, height, s, gain);
    else
      cpu.avx2 ? SimdGain16Avx2(width, height, s, bitDepth, gain) : SimdGain16Sse(width, height, s, bitDepth, gain);
    return;
  }
  PlainGain<T>(static_cast<size_t>(width) * height, s, gain, static_cast<uint32_t>(PlSampleMax<T>(bitDepth)));
}

// The vector kernels return false when they did not do the work, and the plain loop then takes
// over.
template <typename T>
void PlDfcApply(int width, int height, T* s, const T* dark, bool simd) {
  if (simd) {
    if constexpr (sizeof(T) == 1) {
      if (SimdSubFrame8(width, height, s, dark)) return;
    } else {
      if (SimdSubFrame16(width, height, s, dark)) return;
    }
  }
  PlainSubFrame<T>(static_cast<size_t>(width) * height, s, dark);
}

template <typename T>
void PlFpncApply(int width, int height, T* s, const int32_t* offset, int bitDepth) {
  const int32_t max = PlSampleMax<T>(bitDepth);
  const size_t n = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < n; ++i) {
    // 64-bit arithmetic keeps extreme offsets from overflowing. A negative offset raises the
    // sample, so both ends need a limit: 5 with offset 9 becomes 0.
    const int64_t d = static_cast<int64_t>(s[i]) - offset[i];
    s[i] = static_cast<T>(d > max ? max : (d < 0 ? 0 : d));
  }
}

namespace {

// Calls fn with the channel (0 red, 1 green, 2 blue), the byte and the index into the tables, and
// stores the result in place. The tables are packed while the rows are padded, hence the separate
// index t. A fourth byte stays unchanged.
template <typename Fn>
void ForRgb(int width, int height, uint8_t* frame, int step, int redIndex, Fn fn) {
  const size_t row = RgbRow(width, step);
  const int bytes[3] = {redIndex, 1, 2 - redIndex};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* px = frame + y * row + static_cast<size_t>(x) * step;
      const size_t t = static_cast<size_t>(y) * width + x;
      for (int c = 0; c < 3; ++c) px[bytes[c]] = fn(c, px[bytes[c]], t);
    }
}

}  // namespace

void PlRgbSubtract(int width, int height, uint8_t* frame, const int32_t* r, const int32_t* g, const int32_t* b,
                   int step, int redIndex) {
  const int32_t* o[3] = {r, g, b};
  ForRgb(width, height, frame, step, redIndex, [&](int c, uint8_t v, size_t t) {
    return static_cast<uint8_t>(std::clamp<int64_t>(static_cast<int64_t>(v) - o[c][t], 0, 255));
  });
}

void PlRgbGain(int width, int height, uint8_t* frame, const uint32_t* r, const uint32_t* g, const uint32_t* b,
               int step, int redIndex) {
  const uint32_t* k[3] = {r, g, b};
  ForRgb(width, height, frame, step, redIndex, [&](int c, uint8_t v, size_t t) {
    // The shift removes the 4096 scale: 200 at gain 5120 gives 250, while 220 gives 275 and is cut
    // to 255. The product fits in 32 bits only because PlFfcGain has capped the gains.
    const uint32_t p = (static_cast<uint32_t>(v) * k[c][t]) >> 12;
    return static_cast<uint8_t>(p > 255 ? 255 : p);
  });
}

// Comparing before subtracting keeps a pixel darker than its dark value at 0 instead of wrapping
// around.
void PlRgbDark(int width, int height, uint8_t* frame, const uint8_t* r, const uint8_t* g, const uint8_t* b,
               int step, int redIndex) {
  const uint8_t* d[3] = {r, g, b};
  ForRgb(width, height, frame, step, redIndex,
         [&](int c, uint8_t v, size_t t) { return static_cast<uint8_t>(d[c][t] < v ? v - d[c][t] : 0); });
}

template <typename T>
bool PlCalApply(Pipeline<T>& pl, CalCorrection which, void* frame, int width, int height, CalKind kind) {
  PlCalKind f = PlCalKindOf(pl, which);
  if (!f.on || !f.ready || !frame) return false;
  PlCalibration<T>& cal = pl.stage.cal;
  const CalGeometry& g = cal.table[static_cast<int>(which)];
  // Tables of another frame size or kind would be read at the wrong places (or past their
  // end): the correction goes off until it is switched on for a matching capture.
  const bool fits = g.width == width && g.height == height && g.kind == kind &&
                    (kind != CalKind::kRgb || g.channels == pl.channels);
  // Clearing on through the reference means the mismatch is logged once, and later frames leave at
  // the first check even if their geometry fits again.
  if (!fits) {
    f.on = 0;
    if (LogDebugOn())
      LogPrint("%s: geometry %dx%d differs from the tables' %dx%d, off", f.name, width, height, g.width, g.height);
    return false;
  }
  const int red = pl.bgr ? 2 : 0;
  if (kind == CalKind::kRgb) {
    uint8_t* px = static_cast<uint8_t*>(frame);
    if (which == CalCorrection::kFlat)
      PlRgbGain(width, height, px, cal.ffcGainRgb[0].data(), cal.ffcGainRgb[1].data(), cal.ffcGainRgb[2].data(),
                pl.channels, red);
    else if (which == CalCorrection::kDark)
      PlRgbDark(width, height, px, cal.darkRgb[0].data(), cal.darkRgb[1].data(), cal.darkRgb[2].data(), pl.channels, red);
    else
      PlRgbSubtract(width, height, px, cal.fpncOffsetRgb[0].data(), cal.fpncOffsetRgb[1].data(),
                    cal.fpncOffsetRgb[2].data(), pl.channels, red);
    return true;
  }
  T* s = static_cast<T*>(frame);
  if (which == CalCorrection::kFlat)
    PlFfcApply<T>(width, height, s, pl.bitDepth, cal.ffcGain.data(), pl.useSimd);
  else if (which == CalCorrection::kDark)
    PlDfcApply<T>(width, height, s, cal.darkFrame.data(), pl.useSimd);
  else
    PlFpncApply<T>(width, height, s, cal.fpncOffset.data(), pl.bitDepth);
  return true;
}

// Marks pixels of the dark frame that exceed its mean level by a fixed margin. The dark table must
// already hold width * height packed samples, so this runs after Build.
template <typename T>
void PlDfcBuild(Pipeline<T>& pl, int width, int height, uint8_t phase) {
  const std::vector<T>& dark = pl.stage.cal.darkFrame;
  if (width <= 0 || height <= 0 || dark.size() < static_cast<size_t>(width) * height) return;
  // Grey handling is chosen by the phase argument or by the model, so a grey model is never
  // weighted by colour.
  const bool mono = phase > 3 || (pl.model && (pl.model->flag & FLAG_MONO));
  const int red = pl.bgr ? 2 : 0;
  auto weighted = [&](int x, int y) {
    const double v = dark[static_cast<size_t>(y) * width + x];
    if (mono) return v;
    const int k = pl.bayerTable[4 * (phase & 3) + 2 * (x & 1) + (y & 1)];
    // Luma weights for green, red and blue. They enter both the mean and the comparison, so a blue
    // pixel must deviate further than a green one to be listed.
    return v * (k == 1 ? 0.587 : (k == red ? 0.299 : 0.114));
  };
  double total = 0;
  for (int y = 2; y <= height - 3; ++y)
    for (int x = 2; x <= width - 3; ++x) total += weighted(x, y);
  const double mean = total / (static_cast<double>(width) * height);
  // The limits are given for 8 bits and scaled up: at 12 bits the factor is 16, so 64 becomes 1024
  // and 16 becomes 256.
  const double scale = static_cast<double>(1u << (std::clamp<int>(pl.bitDepth, 8, 16) - 8));
  // A frame this bright is no use as a dark reference, so the list published before is kept.
  if (mean > 64 * scale) return;
  const double threshold = mean + 16 * scale;
  try {
    // A new list is filled completely before it is published, so readers are not handed a
    // half-built one.
    auto list = std::make_shared<HotPixelList>();
    list->width = width;
    list->height = height;
    // The outer two rows and columns are skipped, so each listed pixel has two neighbours on every
    // side. A frame under 5 pixels in either direction lists none.
    for (int y = 2; y <= height - 3; ++y)
      for (int x = 2; x <= width - 3; ++x)
        if (weighted(x, y) > threshold) {
          // Coordinates are stored as x, y pairs in one flat array.
          list->xy.push_back(static_cast<uint16_t>(x));
          list->xy.push_back(static_cast<uint16_t>(y));
        }
    // Finding nothing publishes null, which replaces an older list instead of leaving it active.
    pl.stage.defects->defectList.Publish(list->xy.empty() ? nullptr : std::move(list));
  } catch (const std::bad_alloc&) {
    // The previous list stays in place.
  }
}

// Templates defined in this source file link elsewhere only for the types listed here; the RGB
// kernels are plain functions and need no entry.
#define NEMBRA_CAL_INSTANTIATE(T)                                                                    \
  template void PlCalAccumulate<T>(Pipeline<T>&, CalCorrection, const void*, int, int, CalKind, uint8_t); \
  template bool PlCalApply<T>(Pipeline<T>&, CalCorrection, void*, int, int, CalKind);                \
  template void PlFfcApply<T>(int, int, T*, int, const uint32_t*, bool);                             \
  template void PlDfcApply<T>(int, int, T*, const T*, bool);                                         \
  template void PlFpncApply<T>(int, int, T*, const int32_t*, int);                                   \
  template void PlDfcBuild<T>(Pipeline<T>&, int, int, uint8_t);
NEMBRA_CAL_INSTANTIATE(uint8_t)
NEMBRA_CAL_INSTANTIATE(uint16_t)

PlCalKind PlCalKindOf(PipelineCore& pl, CalCorrection k) {
  // The initialisers are matched to PlCalKind by position. Five of them are of the same type, so a
  // swapped pair would compile and silently mix up the flags.
  switch (k) {
    case CalCorrection::kFlat:
      return {pl.ffcMutex, pl.ffcOn, pl.ffcCapturing, pl.ffcReady, pl.ffcWanted, pl.ffcCount, pl.callbacks.ffcNotify, "Ffc"};
    case CalCorrection::kDark:
      return {pl.dfcMutex, pl.dfcOn, pl.dfcCapturing, pl.dfcReady, pl.dfcWanted, pl.dfcCount, pl.callbacks.dfcNotify, "Dfc"};
    default:
      return {pl.fpncMutex, pl.fpncOn, pl.fpncCapturing, pl.fpncReady, pl.fpncWanted, pl.fpncCount,
              pl.callbacks.fpncNotify, "Fpnc"};
  }
}
