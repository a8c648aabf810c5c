// Frame hand-off to the pipeline (8- and 16-bit), unpacking and complementary-colour
// conversion on the frame path, the stored region restore, the real-time mode and the small
// format and size getters.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/include/PixelFormat.h"
#include "sdk/pipeline/PipelineObject.h"
#include "sdk/pipeline/RawConvert.h"

// ---- frame path ----

void BaseImpl::UnpackPacked(BackBuffer& f, uint32_t bufferSize) {
  uint32_t bw = BinnedW(), bh = BinnedH();
  // A frame that carries its own data rectangle is unpacked at that size; otherwise the binned
  // frame size applies.
  int w = int(f.dataRoiFlag ? f.dataRect.right - f.dataRect.left : bw);
  int h = int(f.dataRoiFlag ? f.dataRect.bottom - f.dataRect.top : bh);
  if (f.pixelFormat == kFmtRaw12Pack) PlUnpack12(f.data, f.trailer, w, h, bufferSize);
  else PlUnpack10(f.data, f.trailer, w, h, bufferSize);
  // Comes last so that the defect correction meets single samples and not packed ones.
  settings_->ApplyDefect(f);
}

void BaseImpl::DoPipeLine(BackBuffer& f, uint8_t* output, uint8_t* output48, const PlRect* region, uint8_t factor) {
  // Sampled once, so the start time and the later difference belong together even if the log level
  // changes during the call. Without verbose logging the clock is not read.
  const bool timed = LogVerboseOn();
  uint64_t t0 = timed ? Clk().NowUs() : 0;
  uint8_t fmt = f.pixelFormat;
  // The index is bounded before the table lookup. Formats of up to 8 bits go through the settings;
  // deeper ones need both a model above 8 bits and a 16-bit pipeline. A frame that fits neither
  // branch is not processed but is still counted below.
  if (fmt < 20 && kPixelFormats[fmt].bits <= 8) {
    settings_->DoPipeLine(f, output, region, factor);
  } else if (model_->maxbitdepth > 8 && settings_->pipeline16) {
    PlFrameInfo info{f.info.flag, f.Readable()};
    auto* samples = reinterpret_cast<uint16_t*>(f.data);
    if (HasFlag(FLAG_MONO)) {
      if (HasFlag(FLAG_LEVELRANGE_HARDWARE)) {
        // The range sits in the trailer after the samples: the reader needs the buffer's length.
        settings_->ApplyFrameLevelRange(f.data, f.Readable(), nullptr, BinnedW(), BinnedH(), 2);
      }
      PlProcessMono16(settings_->pipeline16, samples, output, reinterpret_cast<uint16_t*>(output48), region, factor, false,
                      &info);
    } else {
      PlProcessRaw16(settings_->pipeline16, samples, output, reinterpret_cast<uint16_t*>(output48), region, factor, false,
                     &info);
    }
  }
  uint32_t n = ++stats_.pipelineFrames;
  if (timed) {
    uint32_t us = uint32_t(Clk().NowUs() - t0);
    stats_.pipelineUs += us;
    if (n <= 100) {
      LogPrint("%s: cnt = %u, us = %u", "DoPipeLine", n, us);
    } else if (n % 100 == 0) {
      LogPrint("%s: cnt = %u, us = %u", "DoPipeLine", n, stats_.pipelineUs.load() / 100);
      stats_.pipelineUs = 0;
    }
  }
}

namespace {
// Computes each output row i from input rows i and i + 2, in int, because sums and differences can
// leave the sample range or go negative. Max is the highest sample value, and results are clamped
// to 0..Max.
template <typename T, int Max>
void GmcyToBayer(const T* s, T* d, int w, int h) {
  auto clamp = [](int v) { return T(std::clamp(v, 0, Max)); };
  for (int i = 0; i + 2 < h; ++i) {
    const T* top = s + size_t(i) * w;
    const T* bot = s + size_t(i + 2) * w;
    T* out = d + size_t(i) * w;
    for (int j = 1; j + 1 < w; ++j) {
      // Difference between the mean of the two side neighbours and the centre: samples 100, 60,
      // 120 give 110 - 60 = 50. The next line does the same two rows down.
      int t = ((int(top[j - 1]) + top[j + 1]) >> 1) - top[j];
      int b = ((int(bot[j - 1]) + bot[j + 1]) >> 1) - bot[j];
      int m = (int(top[j]) + top[j + 1] + bot[j] + bot[j + 1]) >> 2;
      int x, y;
      // The two rows swap roles over a cycle of four: rows 0 and 3 take x from the lower row, rows
      // 1 and 2 from the upper one.
      if ((i & 3) == 0 || (i & 3) == 3) x = b, y = t;
      else x = t, y = b;
      // In odd columns the centre and its neighbours trade colours, so the differences change sign
      // to keep one meaning along the row.
      if (j & 1) x = -x, y = -y;
      int v;
      // The parities of row and column choose the output colour. At i = 0, j = 2 with m = 100, t =
      // 20 and b = 10, x is 10 and y is 20, which gives 100 + 10 + 20 = 130.
      if (!(i & 1) && !(j & 1)) v = m + (y >> 1) + 2 * x;       // P
      else if ((i & 1) && (j & 1)) v = m - 2 * y - (x >> 1);   // R
      else v = 2 * m - x + y;                                   // Q
      out[j] = clamp(v);
    }
    // The outer columns lack a neighbour on one side. They copy the column two steps in, since the
    // adjacent one holds a different colour of the mosaic.
    out[0] = out[2];
    out[w - 1] = out[w - 3];
  }
  auto row = [&](int r) { return d + size_t(r) * w; };
  // Edge rows are also filled from two rows away to keep the mosaic in step. With h = 8 the loop
  // fills rows 0 to 5; then 0 takes 2, 1 takes 3, 6 takes 4 and 7 takes 5.
  std::memcpy(row(0), row(2), sizeof(T) * w);
  std::memcpy(row(1), row(3), sizeof(T) * w);
  std::memcpy(row(h - 2), row(h - 4), sizeof(T) * w);
  std::memcpy(row(h - 1), row(h - 3), sizeof(T) * w);
}
}  // namespace

void GmcyToBayer8(const uint8_t* src, uint8_t* dst, int width, int height) {
  // In a smaller frame, out[w - 3] or row(h - 4) would point before the start of the buffer.
  if (width < 3 || height < 4) return;
  GmcyToBayer<uint8_t, 255>(src, dst, width, height);
}
void GmcyToBayer16(const uint16_t* src, uint16_t* dst, int width, int height) {
  if (width < 3 || height < 4) return;
  GmcyToBayer<uint16_t, 4095>(src, dst, width, height);
}

void BaseImpl::ConvertGmcy(uint8_t* data, uint32_t width, uint32_t height, uint8_t pixelFormat) {
  if (!HasFlag(FLAG_GMCY8 | FLAG_GMCY12) || !rawWork_ || !data) return;
  // The work buffer is sized for the binned frame: a larger frame is left as it came.
  unsigned bps = PixelFormatBytes(pixelFormat) ? PixelFormatBytes(pixelFormat) : 1;
  // Multiplied in 64 bits, so a large width and height cannot wrap and slip under the limit.
  uint64_t bytes = uint64_t(width) * height * bps;
  if (bytes > rawWorkBytes_) return;
  if (pixelFormat == 10)
    GmcyToBayer16(reinterpret_cast<const uint16_t*>(data), reinterpret_cast<uint16_t*>(rawWork_), int(width),
                  int(height));
  else
    GmcyToBayer8(data, rawWork_, int(width), int(height));
  // The conversion needs a separate buffer: written in place, each new sample would spoil the left
  // neighbour that the next column still reads.
  std::memcpy(data, rawWork_, size_t(bytes));
}

// ---- real-time mode ----

HRESULT BaseImpl::put_RealTime(int mode) {
  if (LogDebugOn()) LogPrint("%s: %d", "put_RealTime", mode);
  if (mode < -2 || mode > 2) return E_INVALIDARG;
  // An unchanged mode ends here with S_FALSE, without touching the settings or the backend.
  if (mode == RealTimeMode()) return S_FALSE;
  {
    // The lock covers only the store and is released before SetDdrRealtime, which reads the mode
    // back.
    std::lock_guard lock(realTimeMu_);
    settings_->SetRealTime(uint32_t(mode));
  }
  if (HasFlag(FLAG_DDR) && started_) return SetDdrRealtime();
  return S_OK;
}

HRESULT BaseImpl::get_RealTime(int* mode) {
  if (!mode) return E_POINTER;
  *mode = RealTimeMode();
  return S_OK;
}

HRESULT BaseImpl::Flush() { return HRESULT(flush(3, true)); }

int BaseImpl::get_MaxSpeed() { return int(model_->maxspeed); }

// ---- vignetting in integer units ----

namespace {
// Runs f on the 8-bit pipeline if there is one, otherwise on the 16-bit one, so f must accept
// either type. HasPipeline has to guarantee that one of them exists, since the second is used
// untested.
template <typename F>
HRESULT WithPipeline(PlBase* s, F f) {
  if (!s || !s->HasPipeline()) return E_UNEXPECTED;
  if (s->pipeline8) return f(*s->pipeline8);
  return f(*s->pipeline16);
}
}  // namespace

HRESULT BaseImpl::put_VignetAmountInt(int amount) {
  return WithPipeline(settings_, [&](auto& pl) {
    // Amount and midpoint are set in one call, so the current settings are read first and the
    // value not being changed is passed back as it was.
    PlSettings s{};
    PlCurrentSettings(pl, s);
    // Scales the amount by 0.6 pi / 180, so 100 becomes about 1.047.
    return PlSetVignet(pl, amount * M_PI / 180.0 * 0.6, s.vignetMidpoint);
  });
}

HRESULT BaseImpl::put_VignetMidPointInt(int midPoint) {
  return WithPipeline(settings_, [&](auto& pl) {
    PlSettings s{};
    PlCurrentSettings(pl, s);
    // One unit is 1/400, so 200 becomes 0.5, and the getter's factor of 100 * 4 turns that back
    // into 200.
    return PlSetVignet(pl, s.vignetAmount, midPoint * 0.0025);
  });
}

HRESULT BaseImpl::get_VignetAmountInt(int* amount) {
  return WithPipeline(settings_, [&](auto& pl) {
    PlSettings s{};
    PlCurrentSettings(pl, s);
    // The divisor is 0.6 pi, the inverse of the setter's scale. The cast truncates, so a positive
    // product just short of a whole number reads one lower.
    if (amount) *amount = int(s.vignetAmount * 180.0 / 1.8849555921538759);
    return S_OK;
  });
}

HRESULT BaseImpl::get_VignetMidPointInt(int* midPoint) {
  return WithPipeline(settings_, [&](auto& pl) {
    PlSettings s{};
    PlCurrentSettings(pl, s);
    if (midPoint) *midPoint = int(s.vignetMidpoint * 100 * 4);
    return S_OK;
  });
}

// ---- format and size getters ----

HRESULT BaseImpl::put_HighBitDepth(int highDepth) {
  if (IsAccessory()) return E_NOTIMPL;
  return put_Option(6, highDepth != 0);
}

HRESULT BaseImpl::put_PixelFormat(unsigned format) {
  if (IsAccessory()) return E_NOTIMPL;
  return put_Option(26, int(format));
}

HRESULT BaseImpl::get_PixelSize(unsigned index, float* x, float* y) {
  // The index must lie within both the model's own count and the fixed table limit, because it is
  // used on restable below.
  if (index >= model_->preview || index >= kMaxResolutions) return E_INVALIDARG;
  if (!x && !y) return E_POINTER;
  float n = 1, d = 1;
  if (model_->restable) {
    n = float(model_->restable[index].numerator);
    d = float(model_->restable[index].denominator);
  }
  float bx = backend_ ? float(backend_->binX_) : 1.0f, by = backend_ ? float(backend_->binY_) : 1.0f;
  // Scales the sensor's pixel pitch by the resolution's ratio and the binning: a pitch of 2.4 with
  // ratio 2/1 and binX_ = 2 gives 9.6. Without a backend the binning counts as 1.
  if (x) *x = n * model_->xpixsz * bx / d;
  if (y) *y = n * model_->ypixsz * by / d;
  return S_OK;
}

HRESULT BaseImpl::get_DevicePixelFormat(int index, unsigned* value) {
  ByteList list = backend_ ? backend_->GetPixelFormats() : ByteList{};
  unsigned count = std::min<unsigned>(list.count, 8);
  if (!count) return E_NOTIMPL;
  if (!value) return E_POINTER;
  // Only the low byte counts, read as signed: -1 and 255 both ask for the number of formats, and
  // 256 means entry 0.
  int8_t i = int8_t(index & 0xFF);
  if (i == -1) {
    *value = count;
    return S_OK;
  }
  if (i < 0 || unsigned(i) >= count) return E_INVALIDARG;
  *value = list.values[i];
  return S_OK;
}

HRESULT BaseImpl::get_FocusMotor(FocusMotor* motor) {
  if (!HasFlag(FLAG_FOCUSMOTOR)) return E_NOTIMPL;
  if (!motor) return E_POINTER;
  settings_->GetInfoBlock(motor);
  return S_OK;
}
