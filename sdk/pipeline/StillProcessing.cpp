// Still frames and the defect-table repair of grabbed frames. A still runs on the caller's
// thread over the staging copy of the pipeline (the newest settings and tables), under its
// lock, with the live pipeline's working blocks lent to it between two frames: a still at the
// largest resolution needs no second set of them.
#include <algorithm>
#include <memory>
#include <vector>

#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/ColorStep.h"
#include "sdk/pipeline/DefectPixels.h"
#include "sdk/pipeline/IppLut.h"
#include "sdk/pipeline/PipelineObject.h"
#include "sdk/pipeline/RawConvert.h"
#include "sdk/pipeline/SampleOps.h"
#include "sdk/pipeline/UnsharpMask.h"

namespace {

// False without a model, so callers need no null check of their own.
bool Flag(const PipelineCore& pl, uint64_t f) { return pl.model && (pl.model->flag & f); }

// The generic lambda turns the run-time byte order s.bgr into a template argument, so the colour
// steps need not test it per pixel. The ISP flag is tested first and wins over s.mono. With
// PipelineMatrix off, the tone table is skipped too.
template <typename T>
void StillColour(Pipeline<T>& s, T* work, int w, int h) {
  if (!g_cfg.PipelineMatrix.load()) return;
  auto run = [&](auto tag) {
    constexpr bool B = decltype(tag)::value;
    const T* tone = s.colorToneLut.data();
    if (Flag(s, FLAG_ISP))
      PlColorStepIsp<T, B>(s.mono, s.cpuLut, w, h, work, s.lumaWeight, tone, s.bitDepth, s.channels);
    else if (s.mono)
      PlColorStepGrey<T, B>(s.hue, s.saturation, w, h, work, s.lumaWeight, s.hueSatMatrix, tone, s.bitDepth, s.channels);
    else
      PlColorApply<T, B>(s.matrixActive, tone, s.mixTables, w, h, work, s.contrast, s.gamma, s.hue, s.saturation,
                         s.brightness, s.bitDepth, s.channels);
  };
  if (s.bgr) run(std::true_type{});
  else run(std::false_type{});
}

// Runs the stages in a fixed order: black offsets, white balance, demosaic, vignetting, colour and
// tone, levels, linear table, sharpening, defects, output. Raw input is changed in place up to the
// demosaic; later stages work on the frame at work.
template <typename T>
bool Still(Pipeline<T>& s, T* raw, void* out, int outBits, int w, int h) {
  // Not the same as s.mono: this one comes from the model's flags and decides whether white
  // balance and demosaic run. A colour model with s.mono set is still demosaiced, then takes the
  // grey path in StillColour unless the ISP flag is set.
  const bool mono = Flag(s, FLAG_MONO);
  const bool rawData = PlFormat(s.pixelFormat).raw;
  const int ch = s.channels;
  // The callback sees the raw data before any stage has touched it. PlProcessStill holds both
  // mutexes here, so a callback must not request another still of the same pipeline on this
  // thread: std::mutex is not recursive.
  if (s.processCallback) s.processCallback('F', 1, kFourCCGrey, w, h, raw, s.pixelFormat, s.processContext);
  // The 16-bit build works on a 16-bit frame of its own when the caller wants 8-bit samples.
  std::unique_ptr<T[]> temp;
  T* work = static_cast<T*>(out);
  const bool narrow = sizeof(T) == 2 && s.outputMode != 1 && s.outputMode != 4 && s.outputMode != 5 &&
                      outBits != 48 && outBits != 64;
  if (narrow) {
    // Samples per row are rounded up to an even count: w = 5 with 3 channels gives 15, allocated
    // as 16. The size_t casts keep the product of a large frame out of int range limits.
    temp.reset(new T[((size_t(w) * ch + 1) & ~size_t(1)) * size_t(h)]);
    work = temp.get();
  }
  // Offsets go before the gains, otherwise the gain would scale the offset as well: sample 110
  // with offset 10 and gain 2 should give 200, not 210.
  if (!s.hwBlackBalance && (s.blackBalance[0] || s.blackBalance[1] || s.blackBalance[2])) {
    int32_t off[3];
    // Reads the offset as unsigned at the sample's width, so a value held as -56 counts as 200 in
    // the 8-bit build instead of a negative offset.
    for (int c = 0; c < 3; ++c) off[c] = sizeof(T) == 2 ? int32_t(uint16_t(s.blackBalance[c])) : int32_t(uint8_t(s.blackBalance[c]));
    if (rawData) PlBlackBalanceRaw<T>(s.bayerPattern, off, w, h, raw, s.useSimd);
    else PlBlackBalanceRgb<T>(off, w, h, work, ch, s.bgr, s.useSimd);
  }
  if (!mono && g_cfg.PipelineWB.load() && s.wbActive && !Flag(s, FLAG_ISP)) {
    if (rawData) PlWhiteBalanceRawStep<T>(s, s.bayerPattern, w, h, raw, nullptr);
    else PlWhiteBalanceRgb<T>(s.wbLut[0].data(), s.wbLut[1].data(), s.wbLut[2].data(), w, h, work, ch, s.bgr);
  }
  if (rawData) {
    // The sample value is the index, so rawLut needs an entry for every value the raw data can
    // hold.
    if ((s.stepMask & 4) && s.rawLut)
      for (size_t i = 0, n = size_t(w) * h; i < n; ++i) raw[i] = s.rawLut[raw[i]];
    if (!mono) {
      PlDemosaic(s, true, s.bayerPattern, s.stillDemosaic, w, h, raw, work);
    } else {
      // For a mono model defects are repaired on the raw samples, before PlMonoOutput spreads them
      // to the output channels; a colour frame gets its repair after sharpening, near the end.
      PlDynDefectMono<T>(raw, w, h, s.defectT1, s.defectT2, size_t(w));
      PlMonoOutput(s, true, w, h, raw, work);
    }
  }
  if (s.vignetEnable && ch > 1) {
    // Map and table are built afresh for each still and dropped afterwards, so they fit this w and
    // h.
    std::vector<uint32_t> index;
    std::vector<double> table;
    PlBuildVignetMap(s, w, h, index, table);
    PlVignetApply<T>(nullptr, work, w, h, index.data(), table.data(), s.bitDepth, ch, s.bgr);
  }
  if (!mono) {
    StillColour(s, work, w, h);
  } else if (s.contrast != 0 || s.gamma != 100 || s.brightness != 0) {
    PlLutCpu<T>(work, w, h, ch, s.colorToneLut.data(), nullptr, nullptr, ch > 1);
  }
  if (!Flag(s, FLAG_LEVELRANGE_HARDWARE)) {
    if (s.mono) {
      // Index 3 holds the grey range, 0 to 2 the colour ranges. The range 0 to 255 is neutral and
      // saves the pass over the frame.
      if (s.levelLow[3] != 0 || s.levelHigh[3] != 255)
        PlLutCpu<T>(work, w, h, ch, s.monoLevelLut.data(), nullptr, nullptr, ch > 1);
    } else {
      bool neutral = true;
      for (int k = 0; k < 3; ++k) neutral = neutral && s.levelLow[k] == 0 && s.levelHigh[k] == 255;
      if (!neutral) {
        // With s.bgr the first sample of a pixel is blue, so the red and blue tables change
        // places.
        const T* r = s.levelLut[0].data();
        const T* b = s.levelLut[2].data();
        PlLutCpu<T>(work, w, h, ch, s.bgr ? b : r, s.levelLut[1].data(), s.bgr ? r : b, false);
      }
    }
  }
  if (s.model && s.model->curve && (!Flag(s, FLAG_ISP) || s.cpuLut) && s.linearLut)
    PlLutCpu<T>(work, w, h, ch, s.linearLut, s.linearLut, s.linearLut, false);
  PlUsmStep<T>(s, work, w, h);
  if (!mono) PlDynDefect<T>(work, w, h, ch, s.defectT1, s.defectT2);
  // At most one of these is set. A narrowed frame goes out as bytes whatever outBits says; in the
  // 8-bit build, outBits other than 24 or 48 leaves both null.
  uint8_t* out8 = nullptr;
  uint16_t* out16 = nullptr;
  if constexpr (sizeof(T) == 2) {
    if (narrow) {
      PlShift16To8(work, static_cast<uint8_t*>(out), w, h, ch, s.bitDepth, s.useSimd);
      out8 = static_cast<uint8_t*>(out);
    } else if (outBits == 48 || outBits == 64 || s.outputMode == 1 || s.outputMode == 4 || s.outputMode == 5) {
      out16 = static_cast<uint16_t*>(out);
    }
  } else {
    if (outBits == 24) out8 = static_cast<uint8_t*>(out);
    if (outBits == 48) out16 = static_cast<uint16_t*>(out);
  }
  PlOutputStep(s, out8, out16, w, h, s.mono != 0);
  return true;
}

}  // namespace

// An empty request returns true without touching out. Otherwise raw serves as scratch space and
// its contents are not preserved.
template <typename T>
bool PlProcessStill(Pipeline<T>& pl, T* raw, void* out, int outBits, int width, int height) {
  if (!raw || !out || width <= 0 || height <= 0) return true;
  // workMutex comes before stagingMutex; code that takes both must keep this order to avoid a
  // deadlock.
  std::lock_guard<std::mutex> frame(pl.workMutex);
  std::lock_guard<std::mutex> lock(pl.stagingMutex);
  Pipeline<T>& s = *pl.staging;
  // Swaps on construction and again on destruction, so the blocks return to the live pipeline even
  // if a stage throws. Being declared after the two locks, lend is destroyed first, and the swap
  // back happens while both are still held.
  struct Lend {
    Pipeline<T>& live;
    Pipeline<T>& still;
    Lend(Pipeline<T>& l, Pipeline<T>& s) : live(l), still(s) { Swap(); }
    ~Lend() { Swap(); }
    void Swap() {
      std::swap(live.stage.ahd, still.stage.ahd);
      std::swap(live.stage.usm, still.stage.usm);
    }
  } lend(pl, s);
  return Still(s, raw, out, outBits, width, height);
}

template <typename T>
void PlDefectCorrect(Pipeline<T>& pl, uint32_t selector, const StoredDefectTable* stored, int width, int height,
                     void* data, const PlRect* region) {
  if (!stored || !data || !pl.stage.defects || g_cfg.EnableDefect.load() == 0 || !(pl.flags & kPlFlagDefect)) return;
  (void)selector;  // the stored table names its own set and index
  // A null slot or a null result of CalDefect leaves the frame as it is.
  DefectWorkTable* slot = PlDefectWorkTable(*pl.stage.defects, *stored);
  if (!slot) return;
  DefectWorkTable& work = *slot;
  const uint8_t f = pl.pixelFormat;
  const bool mono = Flag(pl, FLAG_MONO);
  // The region's right and bottom are exclusive: left 100 and right 740 give 640 columns.
  // CalDefect still receives the full frame size beside the region.
  const int w = region ? region->right - region->left : width;
  const int h = region ? region->bottom - region->top : height;
  if (PlFormat(f).raw || f == 9 || f == 10) {
    // Same-colour sites of a Bayer mosaic lie two apart, so a colour model uses 2 and a mono model
    // 1.
    const int d = mono ? 1 : 2;
    if (DefectWorkTable* t = CalDefect(work, *stored, width, height, region, d))
      PlDefectListFix<T>(*t, w, h, static_cast<T*>(data), d);
  } else if (f == 5 || f == 6 || f == 7 || f == 11) {
    // These formats are handled as bytes in both builds, whatever T is.
    if (DefectWorkTable* t = CalDefect(work, *stored, width, height, region, 1))
      PlDefectFixYuv(*t, static_cast<uint8_t*>(data));
  } else if (f == 8) {
    if (DefectWorkTable* t = CalDefect(work, *stored, width, height, region, 1))
      PlDefectFixRgb(*t, static_cast<uint8_t*>(data));
  }
}

template bool PlProcessStill<uint8_t>(Pipeline8&, uint8_t*, void*, int, int, int);
template bool PlProcessStill<uint16_t>(Pipeline16&, uint16_t*, void*, int, int, int);
template void PlDefectCorrect<uint8_t>(Pipeline8&, uint32_t, const StoredDefectTable*, int, int, void*, const PlRect*);
template void PlDefectCorrect<uint16_t>(Pipeline16&, uint32_t, const StoredDefectTable*, int, int, void*, const PlRect*);
