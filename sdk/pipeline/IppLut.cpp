/*
 * Maps samples through lookup tables in place, either with prepared IPP tables or with a plain CPU
 * routine. Preparing an IPP table is costly, so the pipeline keeps prepared ones in slots, and
 * ApplyWithSlot rebuilds a slot when the version or region size differs. The public apply
 * functions choose table, version and slot group and pass them down to Create and Apply. The
 * PlLutSpec functions build a prepared table for the caller to hold, without touching a slot.
 * PlLutCpu needs no preparation and falls back from SIMD to a scalar loop.
 */
#include "sdk/pipeline/IppLut.h"

#include <vector>

#include "platform/ipp/Ipp.h"
#include "sdk/pipeline/Pipeline.h"
#include "sdk/pipeline/SampleOps.h"
#include "sdk/pipeline/SimdKernels.h"

namespace {

// Builds a prepared table for one region size, or returns null if any step fails. Each table
// passed in must have at least levels entries, and channels may not exceed 4, the size of the
// local arrays.
template <typename T>
IppLutSpecRef Create(const T* const tables[3], int levels, int channels, uint32_t version,
                     int width, int height) {
  const int dataType = sizeof(T) == 1 ? ipp::k8u : ipp::k16u;
  int nLevels[4] = {levels, levels, levels, levels};
  int size = 0;
  ipp::Size roi{width, height};
  if (ipp::LUTGetSize(1, dataType, channels, roi, nLevels, &size) != ipp::kOk || size <= 0)
    return nullptr;
  auto spec = std::make_shared<IppLutSpec>();
  if (!spec->spec.Allocate(size_t(size), 256)) return nullptr;
  // Made when a table or band size changes, never per frame.
  std::vector<int32_t> lv(static_cast<size_t>(levels));
  std::vector<int32_t> vals[4];
  // The levels are simply 0, 1, 2 and so on, so entry i of a table is the output for sample value
  // i.
  for (int i = 0; i < levels; ++i) lv[size_t(i)] = i;
  const int32_t* values[4];
  const int32_t* lvls[4];
  for (int c = 0; c < channels; ++c) {
    if (c < 3) {
      vals[c].resize(size_t(levels));
      // IPP takes 32-bit values, so the narrower table is widened into vectors that live until the
      // init call below has read them.
      for (int i = 0; i < levels; ++i) vals[c][size_t(i)] = tables[c][i];
      values[c] = vals[c].data();
    } else {
      values[c] = lv.data();  // the fourth channel maps through the identity
    }
    lvls[c] = lv.data();
  }
  ipp::Status st = sizeof(T) == 1
                       ? ipp::LUTInit_8u(1, channels, roi, values, lvls, nLevels, spec->spec.data())
                       : ipp::LUTInit_16u(1, channels, roi, values, lvls, nLevels, spec->spec.data());
  if (st != ipp::kOk) return nullptr;
  // Version and region are recorded so that ApplyWithSlot can tell later whether this table still
  // fits.
  spec->version = version;
  spec->roiWidth = width;
  spec->roiHeight = height;
  spec->channels = channels;
  return spec;
}

ipp::Status Apply(uint8_t* buf, int step, ipp::Size roi, const void* spec) {
  return ipp::LUT_8u_IR(buf, step, roi, spec);
}
ipp::Status Apply(uint16_t* buf, int step, ipp::Size roi, const void* spec) {
  return ipp::LUT_16u_IR(buf, step, roi, spec);
}

// Reuses the slot's prepared table when its version and region match, else makes a new one.
template <typename T, typename Make>
bool ApplyWithSlot(IppLutSpecRef& slot, int32_t version, int width, int height, T* buf,
                   int stepBytes, Make make) {
  // Version and size are the only things compared, so a change in a table's content has to come
  // with a new version or the old mapping stays in use.
  if (!slot || slot->version != uint32_t(version) || slot->roiWidth != width ||
      slot->roiHeight != height)
    slot = make();
  // A failed build leaves the slot empty, so the next call tries again; the caller sees false and
  // the buffer is unchanged.
  if (!slot) return false;
  return Apply(buf, stepBytes, {width, height}, slot->spec.data()) == ipp::kOk;
}

template <typename T>
int Levels(const Pipeline<T>& pl) {
  return sizeof(T) == 1 ? 256 : int((1u << pl.bitDepth) - 1);
}

template <typename T>
int OutStepBytes(const Pipeline<T>& pl, int width) {
  return int(RowStride<T>(size_t(width) * pl.channels) * sizeof(T));
}

template <typename T>
IppLutSpecRef& Slot(Pipeline<T>& pl, int group, int thread) {
  // Each group has four slots and thread numbers wrap, so thread 5 shares slot 1. No lock is taken
  // here, so bands processed at the same time need numbers that differ modulo 4.
  return pl.bandLutSpec[group][thread & 3];
}

template <typename T>
bool RawLut(Pipeline<T>& pl, int w, int h, T* buf) {
  // Having no table counts as success, with the samples left as they are; false is kept for a
  // table that could not be built or applied.
  if (!pl.rawLut) return true;
  const T* table = pl.rawLut;
  // Raw rows have one sample per pixel and no padding, so the step is just w samples, unlike the
  // padded output rows of OutStepBytes.
  return ApplyWithSlot(pl.rawLutSpec, pl.rawLutVersion, w, h, buf, int(w * sizeof(T)), [&] {
    const T* t[3] = {table, table, table};
    return Create<T>(t, Levels(pl), 1, uint32_t(pl.rawLutVersion), w, h);
  });
}

// Sends the first three channels through the same table. The group keeps tone, curve and level
// tables in separate slots, so that stages run one after another do not evict each other's
// prepared table.
template <typename T>
bool OneTable(Pipeline<T>& pl, int group, const T* table, int32_t version, int w, int h, T* buf,
              int thread) {
  return ApplyWithSlot(Slot(pl, group, thread), version, w, h, buf, OutStepBytes(pl, w), [&] {
    const T* t[3] = {table, table, table};
    return Create<T>(t, Levels(pl), pl.channels, uint32_t(version), w, h);
  });
}

template <typename T>
bool RgbTables(Pipeline<T>& pl, int w, int h, T* buf, int thread) {
  // Tables in output order: blue first for B,G,R output.
  const T* r = pl.levelLut[0].data();
  const T* g = pl.levelLut[1].data();
  const T* b = pl.levelLut[2].data();
  // The first table serves the first sample in memory, so red and blue trade places with the
  // output order while green stays in the middle.
  const T* t[3] = {pl.bgr ? b : r, g, pl.bgr ? r : b};
  return ApplyWithSlot(Slot(pl, kLutGroupLevel, thread), pl.levelLutVersion, w, h, buf,
                       OutStepBytes(pl, w), [&] {
                         return Create<T>(t, Levels(pl), pl.channels,
                                          uint32_t(pl.levelLutVersion), w, h);
                       });
}

}  // namespace

IppLutSpecRef PlLutSpecRaw8(const uint8_t* table, uint32_t version, int w, int h) {
  const uint8_t* t[3] = {table, table, table};
  return Create<uint8_t>(t, 256, 1, version, w, h);
}
IppLutSpecRef PlLutSpecRaw16(const uint16_t* table, int levels, uint32_t version, int w, int h) {
  const uint16_t* t[3] = {table, table, table};
  return Create<uint16_t>(t, levels, 1, version, w, h);
}
IppLutSpecRef PlLutSpec8(const uint8_t* table, int channels, uint32_t version, int w, int h) {
  const uint8_t* t[3] = {table, table, table};
  return Create<uint8_t>(t, 256, channels, version, w, h);
}
// The caller states how many levels a 16-bit table has, since the depth cannot be read from the
// sample type; the byte variants fix it at 256.
IppLutSpecRef PlLutSpec16(const uint16_t* table, int levels, int channels, uint32_t version,
                          int w, int h) {
  const uint16_t* t[3] = {table, table, table};
  return Create<uint16_t>(t, levels, channels, version, w, h);
}
IppLutSpecRef PlLutSpecRgb8(const uint8_t* t0, const uint8_t* t1, const uint8_t* t2,
                            int channels, uint32_t version, int w, int h) {
  const uint8_t* t[3] = {t0, t1, t2};
  return Create<uint8_t>(t, 256, channels, version, w, h);
}
IppLutSpecRef PlLutSpecRgb16(const uint16_t* t0, const uint16_t* t1, const uint16_t* t2,
                             int levels, int channels, uint32_t version, int w, int h) {
  const uint16_t* t[3] = {t0, t1, t2};
  return Create<uint16_t>(t, levels, channels, version, w, h);
}

bool PlRawLut8(Pipeline8& pl, int w, int h, uint8_t* buf) { return RawLut(pl, w, h, buf); }
bool PlRawLut16(Pipeline16& pl, int w, int h, uint16_t* buf) { return RawLut(pl, w, h, buf); }

bool PlLutApplyMono8(Pipeline8& pl, int w, int h, uint8_t* buf, int thread) {
  return OneTable(pl, kLutGroupTone, pl.colorToneLut.data(), pl.colorToneLutVersion, w, h, buf, thread);
}
bool PlLutApplyMono16(Pipeline16& pl, int w, int h, uint16_t* buf, int thread) {
  return OneTable(pl, kLutGroupTone, pl.colorToneLut.data(), pl.colorToneLutVersion, w, h, buf, thread);
}
bool PlLinearLutApply8(Pipeline8& pl, int w, int h, uint8_t* buf, int thread) {
  if (!pl.linearLut) return true;
  // The curve table is tracked by lutGeneration, so its slot is rebuilt when that number changes,
  // independently of the tone and level versions.
  return OneTable(pl, kLutGroupCurve, pl.linearLut, pl.lutGeneration, w, h, buf, thread);
}
bool PlLinearLutApply16(Pipeline16& pl, int w, int h, uint16_t* buf, int thread) {
  if (!pl.linearLut) return true;
  return OneTable(pl, kLutGroupCurve, pl.linearLut, pl.lutGeneration, w, h, buf, thread);
}
bool PlLutApply8(Pipeline8& pl, int w, int h, uint8_t* buf, int thread) {
  return OneTable(pl, kLutGroupLevel, pl.monoLevelLut.data(), pl.levelLutVersion, w, h, buf, thread);
}
bool PlLutApply16(Pipeline16& pl, int w, int h, uint16_t* buf, int thread) {
  return OneTable(pl, kLutGroupLevel, pl.monoLevelLut.data(), pl.levelLutVersion, w, h, buf, thread);
}
bool PlLutApplyRgb8(Pipeline8& pl, int w, int h, uint8_t* buf, int thread) {
  return RgbTables(pl, w, h, buf, thread);
}
bool PlLutApplyRgb16(Pipeline16& pl, int w, int h, uint16_t* buf, int thread) {
  return RgbTables(pl, w, h, buf, thread);
}
bool PlLut16Primitive() {
  // The probe runs once, on the first call, and its answer is kept for the life of the process. It
  // only asks for the size of a 16-bit, three-channel table and builds nothing.
  static const bool has = [] {
    const int levels[4] = {4096, 4096, 4096, 4096};
    int size = 0;
    return ipp::LUTGetSize(1, ipp::k16u, 3, {64, 64}, levels, &size) == ipp::kOk && size > 0;
  }();
  return has;
}

// Table entries are read without a range check, so each table must cover every value found in the
// buffer. In grey mode only t0 is used.
template <typename T>
void PlLutCpu(T* buf, int width, int height, int channels, const T* t0, const T* t1,
              const T* t2, bool grey) {
  if (width <= 0 || height <= 0) return;
  size_t stride = RowStride<T>(size_t(width) * channels);
  if constexpr (sizeof(T) == 1) {
    // Byte permutes where the processor has them; the fourth sample of a pixel stays.
    const uint8_t* tables[4] = {t0, t1, t2, nullptr};
    const bool same = t0 == t1 && t1 == t2;
    // When three channels share a table, every sample is treated alike and the period shrinks to
    // 1. Four channels keep period 4, because the fourth sample has no table and must be skipped.
    const int period = channels == 3 && same ? 1 : channels;
    if (!grey && (channels == 1 || channels == 3 || channels == 4) &&
        SimdLut8Row(buf, size_t(width) * channels, tables, period)) {
      for (int y = 1; y < height; ++y) SimdLut8Row(buf + size_t(y) * stride, size_t(width) * channels, tables, period);
      return;
    }
  } else {
    const uint16_t* tables[4] = {t0, t1, t2, nullptr};
    const bool same = t0 == t1 && t1 == t2;
    const int period = channels == 3 && same ? 1 : channels;
    // Grey frames skip the kernels because one sample has to be written to three places, which a
    // sample-by-sample mapping cannot do.
    if (!grey && (channels == 1 || channels == 3 || channels == 4) &&
        SimdLut16Row(buf, size_t(width) * channels, tables, period)) {
      for (int y = 1; y < height; ++y) SimdLut16Row(buf + size_t(y) * stride, size_t(width) * channels, tables, period);
      return;
    }
  }
  for (int y = 0; y < height; ++y) {
    T* p = buf + size_t(y) * stride;
    if (channels == 1) {
      for (int x = 0; x < width; ++x) p[x] = t0[p[x]];
      continue;
    }
    for (int x = 0; x < width; ++x, p += channels) {
      if (grey) {
        // Reads the first sample only and copies its mapped value over all three, so a grey pixel
        // stays grey; a fourth sample is not written.
        T v = t0[p[0]];
        p[0] = p[1] = p[2] = v;
      } else {
        p[0] = t0[p[0]];
        p[1] = t1[p[1]];
        p[2] = t2[p[2]];
      }
    }
  }
}

template void PlLutCpu<uint8_t>(uint8_t*, int, int, int, const uint8_t*, const uint8_t*,
                                const uint8_t*, bool);
template void PlLutCpu<uint16_t>(uint16_t*, int, int, int, const uint16_t*, const uint16_t*,
                                 const uint16_t*, bool);
