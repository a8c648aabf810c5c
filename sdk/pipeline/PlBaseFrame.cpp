// The frame path between the backend's raw read and the pipeline: region description,
// counting, raw offset and padding, defect correction, automatic exposure, the choice of
// per-frame entry, still capture and the GPS record.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sdk/base/Cam.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/LittleEndian.h"
#include "sdk/base/Log.h"
#include "sdk/include/PixelFormat.h"
#include "sdk/pipeline/RawConvert.h"
#include "sdk/pipeline/PlBase.h"
#include "sdk/base/DeviceModel.h"

namespace {
// The two packed raw formats share samples across byte boundaries, so code that walks whole
// samples has to treat them apart.
bool Packed(uint8_t f) { return f == kFmtRaw12Pack || f == kFmtRaw10Pack; }
// Gives bytes per pixel once unpacked: 3 for YUV444 and RGB888, 2 for formats deeper than 8 bits
// and for the two 4:2:2 orders, otherwise 1. GrabStill sizes its buffer and its plain copies with
// it.
unsigned SampleBytes(uint8_t f) {
  if (f == kFmtYuv444 || f == kFmtRgb888) return 3;
  if (PixelFormatBits(f) > 8 || f == kFmtVuyy || f == kFmtUyvy) return 2;
  return 1;
}
}  // namespace

// Counts the pixels of the data rectangle when dataRoiFlag is set, otherwise of the width and
// height passed in. The subtraction is done in 64 bits and held at zero, so an inverted rectangle
// gives no pixels instead of a huge unsigned count.
uint64_t BackBuffer::Bytes(const BackBuffer& frame, uint32_t width, uint32_t height) {
  uint64_t pixels = frame.dataRoiFlag ? uint64_t(std::max<int64_t>(0, int64_t(frame.dataRect.right) - frame.dataRect.left)) *
                                            uint64_t(std::max<int64_t>(0, int64_t(frame.dataRect.bottom) - frame.dataRect.top))
                                      : uint64_t(width) * height;
  uint64_t bytes;
  switch (frame.pixelFormat) {
    case kFmtYuv444:
    case kFmtRgb888:
      bytes = pixels * 3;
      break;
    case kFmtRaw12Pack:
      // Packed sizes are rounded up to a multiple of 16: 1000 pixels make 1500 bytes, which become
      // 1504.
      bytes = (pixels * 3 / 2 + 15) & ~uint64_t(15);
      break;
    case kFmtRaw10Pack:
      // The same rounding at 10 bits: 1000 pixels make 1250 bytes, which become 1264.
      bytes = (pixels * 10 / 8 + 15) & ~uint64_t(15);
      break;
    default:
      bytes = pixels * SampleBytes(frame.pixelFormat);
  }
  // The trailer is added after the rounding, so it follows the padded image and is not part of it.
  return bytes + frame.trailer;
}

// ---- GPS ----

namespace {
// The record holds decimal digits as the values 0 to 9, not as ASCII, so the bytes 2 and 4 give
// 24.
unsigned D2(const uint8_t* p) { return unsigned(p[0]) * 10 + p[1]; }

// Reads a 15-byte stamp: year, month and day as digit pairs, hour, minute and second as plain
// bytes, then three little-endian 16-bit numbers for milli-, micro- and nanoseconds. On failure ns
// is not written.
bool GpsTime(const uint8_t* p, uint64_t& ns) {
  std::tm t{};
  // tm_year counts from 1900, so the digit pair 24 becomes 124, which is 2024.
  t.tm_year = int(D2(p)) + 100;
  t.tm_mon = int(D2(p + 2)) - 1;
  t.tm_mday = int(D2(p + 4));
  t.tm_hour = p[6];
  t.tm_min = p[7];
  t.tm_sec = p[8];
  // timegm reads the fields as UTC, so the host's time zone does not enter; it reports failure as
  // -1, which the next test catches.
  time_t s = timegm(&t);
  if (s < 0) return false;
  ns = ((uint64_t(s) * 1000 + Le16(p + 9)) * 1000 + Le16(p + 11)) * 1000 + Le16(p + 13);
  return true;
}

// Turns degrees and minutes into millionths of a degree. The seven minute digits are two whole
// ones and five decimals, so m counts 1/100000 of a minute and m / 6 is millionths of a degree.
// Degrees 113 with minutes 30.00000 give m = 3000000, then 500000, and the result 113500000.
int32_t Coordinate(const uint8_t* deg, unsigned degDigits, const uint8_t* min) {
  int64_t d = 0, m = 0;
  for (unsigned i = 0; i < degDigits; ++i) d = d * 10 + deg[i];
  for (unsigned i = 0; i < 7; ++i) m = m * 10 + min[i];
  return int32_t(d * 1000000 + m / 6);
}

// Tells a digit value from the ASCII separators in the same bytes; a comma is 44 and fails the
// test.
bool DigitByte(uint8_t c) { return c <= 9; }
}  // namespace

bool ParseGpsRecord(GpsRecord& out, const uint8_t r[60]) {
  // Byte 53 decides whether there is a record at all; when it is zero, out keeps what the caller
  // had in it.
  if (r[53] == 0) return false;
  out = GpsRecord{};
  GpsTime(r, out.startNs);
  GpsTime(r + 15, out.endNs);
  // The pair 21, 21 in the satellite bytes marks a record with times only. The call still
  // succeeds, but position is not set, so callers must check it before using the coordinates.
  if (r[30] == 21 && r[31] == 21) return true;
  out.position = true;
  out.longitude = Coordinate(r + 32, 3, r + 35);
  // The digits carry no sign; the hemisphere letter supplies it, with west and south negative.
  if (r[42] == 'W') out.longitude = -out.longitude;
  out.latitude = Coordinate(r + 43, 2, r + 45);
  if (r[52] == 'S') out.latitude = -out.latitude;
  out.satellites = uint16_t(D2(r + 30));
  // The altitude ends up in millimetres. Its six bytes hold a number with one decimal, and a
  // shorter number leaves separators in front of it, so each layout is matched in turn. A comma,
  // M, comma, 5, point, 3 gives 5300. These short layouts must be tried first, because the last
  // branch would read their separators as digits.
  const uint8_t* c = r + 54;
  if (c[0] == ',' && c[1] == 'M' && c[2] == ',' && DigitByte(c[3]) && c[4] == '.' && DigitByte(c[5]))
    out.altitude = c[3] * 1000 + c[5] * 100;
  else if (c[0] == 'M' && c[1] == ',' && c[2] == '-' && DigitByte(c[3]) && c[4] == '.' && DigitByte(c[5]))
    out.altitude = -(c[3] * 1000 + c[5] * 100);
  else if (c[0] == 'M' && c[1] == ',' && DigitByte(c[2]) && DigitByte(c[3]) && c[4] == '.' && DigitByte(c[5]))
    out.altitude = c[2] * 10000 + c[3] * 1000 + c[5] * 100;
  else if (c[0] == ',' && c[1] == '-' && DigitByte(c[2]) && DigitByte(c[3]) && c[4] == '.' && DigitByte(c[5]))
    out.altitude = -(c[2] * 10000 + c[3] * 1000 + c[5] * 100);
  else {
    // What remains has three digits in c[1] to c[3], with c[0] a comma, a minus or a thousands
    // digit. Digits 1, 2, 3, 4 and decimal 5 give (10000 + 2340 + 5) * 100 = 1234500.
    int a = c[1] * 100 + c[2] * 10 + c[3];
    if (c[0] == ',')
      out.altitude = (a * 10 + c[5]) * 100;
    else if (c[0] == '-')
      out.altitude = -(a * 10 + c[5]) * 100;
    else
      out.altitude = (c[0] * 10000 + a * 10 + c[5]) * 100;
  }
  return true;
}

// Splits the nanoseconds below one second into three groups of up to 999: a rest of 1234567 gives
// 1 ms, 234 us and 567 ns. When gmtime_r fails, the three outputs are not written.
bool NanoTimeToUtc(uint64_t ns, std::tm& utc, unsigned& ms, unsigned& us, unsigned& nsRest) {
  time_t s = time_t(ns / 1000000000ull);
  uint64_t rest = ns % 1000000000ull;
  if (!gmtime_r(&s, &utc)) return false;
  ms = unsigned(rest / 1000000);
  us = unsigned(rest / 1000 % 1000);
  nsRest = unsigned(rest % 1000);
  return true;
}

// ---- Frame steps ----

void PlBase::GetFrameRoi(BackBuffer& frame) {
  // The requested region and the one the camera really delivers are kept apart: roi is the first,
  // dataRect the second. Later steps use dataRect, since that is where the pixels lie.
  if (backend) {
    frame.roi = backend->roi_;
    frame.dataRect = RECT{LONG(backend->realRoi_.x0), LONG(backend->realRoi_.y0), LONG(backend->realRoi_.x1),
                          LONG(backend->realRoi_.y1)};
    // The exchange clears the change mark as it reads it, so one change is written once. For
    // stream kinds the test stops early and the mark stays set.
    if (!IsStreamKind() && backend->roiChanged_.exchange(0)) {
      backend->WriteRoi(backend->realRoi_);
    }
  }
  // Without a backend there is no binning to account for, so the model's full size is used; the
  // modulo keeps the index inside the table.
  uint32_t bw = backend ? BinnedWidth(*backend) : model->res[resolution % kMaxResolutions].width;
  uint32_t bh = backend ? BinnedHeight(*backend) : model->res[resolution % kMaxResolutions].height;
  // An all-zero rectangle stands for no region. Otherwise it counts as smaller if either side
  // falls short of the binned frame: at 1920 x 1080, a 1920 x 1000 rectangle does and a 1920 x
  // 1080 one does not.
  auto smaller = [&](const RECT& r) {
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) return false;
    return !(int64_t(r.right) - r.left >= int64_t(bw) && int64_t(r.bottom) - r.top >= int64_t(bh));
  };
  frame.roiFlag = smaller(frame.roi) ? 1 : 0;
  // The data flag is set only together with roiFlag. BackBuffer::Bytes relies on it to choose
  // between the rectangle and the full size.
  frame.dataRoiFlag = frame.roiFlag && smaller(frame.dataRect) ? 1 : 0;
  frame.pixelFormat = pixelFormat;
  // A reused buffer must not carry the flags of its last frame, because logging and exposure
  // branch on them.
  std::memset(&frame.info, 0, sizeof frame.info);
}

// Returns the result of GrabRaw unchanged: positive for a frame, zero for none yet, negative for
// an error. GrabStill depends on this split to tell a retry from a failure.
int PlBase::GrabFrame(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) {
  // What the frame is exposed with: a change handed over during the grab reaches the next one.
  StampExposure(frame);
  // The data position may have been moved forward during an earlier grab, so it goes back to the
  // start of the transfer buffer before each new one.
  if (frame.transfer) frame.data = frame.transfer;
  int r = GrabRaw(frame, width, height, stop);
  if (r <= 0) {
    if (LogVerboseOn()) LogPrint("%s: %d", "GrabFrame", r);
    return r;
  }
  // Counted only once a frame has arrived, so empty and failed grabs leave no gaps in the number.
  ++frameCount;
  if (LogVerboseOn()) {
    const FrameInfo& i = frame.info;
    // The flag bits say which fields are filled in. GPS data is tested first and wins over
    // luminance when both are present; frames without metadata are logged only every hundredth
    // time.
    if (i.flag & 0x40) {
      char start[64], end[64];
      auto utc = [](uint64_t ns, char* out) {
        std::tm t{};
        unsigned ms, us, rest;
        if (NanoTimeToUtc(ns, t, ms, us, rest))
          std::snprintf(out, 64, "%04hu%02hu%02huT%02hu:%02hu:%02hu.%03hu.%03hu.%03hu", uint16_t(t.tm_year + 1900),
                        uint16_t(t.tm_mon + 1), uint16_t(t.tm_mday), uint16_t(t.tm_hour), uint16_t(t.tm_min),
                        uint16_t(t.tm_sec), uint16_t(ms), uint16_t(us), uint16_t(rest));
        else
          std::snprintf(out, 64, "%llu", (unsigned long long)ns);
      };
      utc(i.gpsStart, start);
      utc(i.gpsEnd, end);
      LogPrint("%s: %u, seq = %u, ts = %llu, utcstart = %s, utcend = %s, longitude = %.6f, latitude = %.6f, "
               "altitude = %.3f, satellite = %hu",
               "GrabFrame", frameCount, i.seq, (unsigned long long)i.timestamp, start, end, i.longitude / 1e6,
               i.latitude / 1e6, i.altitude / 1e3, i.satellites);
    } else if (i.flag & 0x80) {
      LogPrint("%s: %u, seq = %u, ts = %llu, fv = %llu, lum = %u", "GrabFrame", frameCount, i.seq,
               (unsigned long long)i.timestamp, (unsigned long long)i.framevalue, i.luminance);
    } else if (i.flag & 0x3)
      LogPrint("%s: %u, seq = %u, ts = %llu", "GrabFrame", frameCount, i.seq, (unsigned long long)i.timestamp);
    else if (frameCount % 100 == 0)
      LogPrint("%s: %u", "GrabFrame", frameCount);
  }
  return r;
}

// The offset is taken off before the shift because it is in the sensor's own sample units; after
// the shift it would be too small by the shift factor.
void PlBase::ApplyRawOffset(BackBuffer& frame, uint32_t width, uint32_t height) {
  uint8_t f = frame.pixelFormat;
  bool deep = f == kFmtRaw10 || f == kFmtRaw12 || f == kFmtRaw14 || f == kFmtRaw16 || f == kFmtRaw11 || Packed(f);
  if (model->rawoffset != 0 && rawOffsetOn && deep && frame.data) {
    // The offset is signed and the arithmetic is modulo 65536, so one loop serves both signs: -16
    // becomes 65520, and 100 - 65520 comes out as 116.
    uint16_t off = uint16_t(int16_t(model->rawoffset));
    // An odd width is rounded up, 5 to 6, so the buffer must have room for the extra column.
    uint64_t samples = uint64_t((width + 1) & ~1u) * height;
    auto* p = reinterpret_cast<uint16_t*>(frame.data);
    for (uint64_t i = 0; i < samples; ++i) p[i] = uint16_t(p[i] - off);
  }
  unsigned bits = PixelFormatBits(f);
  // Moves 9 to 15 bit samples to the top of the 16-bit word: at 12 bits, 4095 becomes 65520.
  // Formats of 8 or 16 bits have nothing to shift.
  if (zeroPadding && bits > 8 && bits < 16 && frame.data) {
    uint64_t samples = uint64_t(width) * height;
    auto* p = reinterpret_cast<uint16_t*>(frame.data);
    for (uint64_t i = 0; i < samples; ++i) p[i] = uint16_t(p[i] << (16 - bits));
  }
}

// Corrects the frame in place with the table stored for this resolution and ISP setting. A missing
// table, missing data or no pipeline of the right depth leaves the frame as it is.
void PlBase::ApplyDefect(BackBuffer& frame) {
  bool hardware = IspForwardOn();
  const StoredDefectTable* t = DefectTableFor(resolution, hardware);
  if (!t || !frame.data) return;
  uint32_t w = model->res[resolution % kMaxResolutions].width, h = model->res[resolution % kMaxResolutions].height;
  PlRect region{frame.dataRect.left, frame.dataRect.top, frame.dataRect.right, frame.dataRect.bottom};
  // Table positions refer to the full resolution, so a cropped frame also needs its rectangle;
  // null means the whole frame.
  const PlRect* r = frame.roiFlag ? &region : nullptr;
  uint32_t selector = DefectTableIndex(resolution);
  // Both the model and this frame must be deeper than 8 bits, the same pairing by which PlbNew
  // picks the pipeline it creates.
  if (model->maxbitdepth > 8 && pipeline16 && PixelFormatBits(frame.pixelFormat) > 8)
    PlDefectCorrect(*pipeline16, selector, t, int(w), int(h), frame.data, r);
  else if (pipeline8 && PixelFormatBits(frame.pixelFormat) <= 8)
    PlDefectCorrect(*pipeline8, selector, t, int(w), int(h), frame.data, r);
}

// Corrects defects before metering, so bad pixels do not weigh on the brightness. The correction
// runs even when trigger mode then skips the exposure step, so the call matters beyond exposure.
void PlBase::AutoExposureFrame(BackBuffer& frame) {
  if (!Packed(frame.pixelFormat)) ApplyDefect(frame);
  if (backend && backend->triggerMode_ && !aeInTrigger) return;
  PlRect region{};
  const PlRect* r = nullptr;
  if (frame.roiFlag) {
    region = PlRect{frame.dataRect.left, frame.dataRect.top, frame.dataRect.right, frame.dataRect.bottom};
    // The metering region is mirrored for an upside-down image: with a height of 1080, rows 100 to
    // 300 become 780 to 980.
    if (upsideDown) {
      int32_t bh = int32_t(backend ? BinnedHeight(*backend) : model->res[resolution % kMaxResolutions].height);
      region.top = bh - frame.dataRect.bottom;
      region.bottom = bh - frame.dataRect.top;
    }
    r = &region;
  }
  // Cameras that measure themselves report the luminance.
  AeFrameInfo ae;
  // Exposure time and gain come from the frame, where GrabFrame stamped them before the grab, and
  // not from the current settings, which may have moved on.
  ae.expoTime = frame.expoTime;
  ae.gain = frame.gain;
  ae.frameBytes = frame.Readable();
  if (frame.info.flag & 0x80) ae.avgBrightness = ae.peakBrightness = frame.info.luminance;
  if (model->maxbitdepth > 8 && pipeline16 && PixelFormatBits(frame.pixelFormat) > 8)
    PL_AutoExposure(*pipeline16, reinterpret_cast<const uint16_t*>(frame.data), r, ae);
  else if (pipeline8 && PixelFormatBits(frame.pixelFormat) <= 8)
    PL_AutoExposure(*pipeline8, static_cast<const uint8_t*>(frame.data), r, ae);
}

// The 8-bit entry. Mono goes straight through, raw is handed over for colour processing, and
// formats that already hold colour are brought to RGB in the output buffer and then processed
// there.
HRESULT PlBase::DoPipeLine(BackBuffer& frame, void* output, const PlRect* roi, uint8_t decimation) {
  if (!pipeline8) return E_UNEXPECTED;
  PlFrameInfo info{frame.info.flag, frame.Readable()};
  uint8_t f = frame.pixelFormat;
  if (HasFlag(FLAG_MONO)) {
    PlProcessMono8(pipeline8, frame.data, output, nullptr, roi, decimation, false, &info);
    return S_OK;
  }
  bool colour = f == kFmtRgb888 || f == kFmtYuv411 || f == kFmtVuyy || f == kFmtYuv444 || f == kFmtUyvy;
  if (!colour) {
    PlProcessRaw8(pipeline8, frame.data, output, nullptr, roi, decimation, false, &info);
    return S_OK;
  }
  int w = pipeline8->width, h = pipeline8->height;
  // The size must match what is written to output: the region first, then decimation rounded down
  // to even. A width of 1030 decimated by 4 gives 257, then 256.
  if (roi) {
    w = roi->right - roi->left;
    h = roi->bottom - roi->top;
  }
  if (decimation > 1) {
    w = (w / decimation) & ~1;
    h = (h / decimation) & ~1;
  }
  // Output rows are padded to a multiple of 4 bytes, so 6 pixels take 20 bytes instead of 18.
  size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  auto* out = static_cast<uint8_t*>(output);
  if (f == kFmtVuyy)
    PlYuv422ToRgb(frame.data, out, w, h);
  else if (f == kFmtUyvy)
    PlYuy2ToRgb(frame.data, out, w, h);
  else if (f == kFmtRgb888)
    // Last row first: the padded rows may be written over the packed ones in place.
    for (int y = h - 1; y >= 0; --y) std::memmove(out + y * stride, frame.data + size_t(y) * w * 3, size_t(w) * 3);
  PlProcessRgb8(pipeline8, out, roi, decimation, frame.data, &info, false);
  return S_OK;
}

// Waits for one frame, then unpacks, corrects and converts it in a buffer kept for the next still.
// Status is 1 for success, 0 when stopped and negative for a grab error; if the buffer cannot be
// allocated, the result keeps its initial values.
PlBase::StillResult PlBase::GrabStill(void* rgbOut, void* rawOut, int outBits, win::Event* stop, uint8_t res) {
  StillResult result;
  uint32_t w = model->res[res % kMaxResolutions].width, h = model->res[res % kMaxResolutions].height;
  BackBuffer frame;
  frame.pixelFormat = pixelFormat;
  // Packed frames are unpacked in place, so the buffer holds the unpacked frame and the
  // packed one with its trailer, whichever is larger.
  uint64_t unpacked = uint64_t(w) * h * SampleBytes(pixelFormat);
  uint64_t need = std::max<uint64_t>({uint64_t(model->framesize), unpacked, BackBuffer::Bytes(frame, w, h) + 16});
  // The buffer only grows. The old one is freed first, as its contents are not needed, and the
  // size is zeroed with it so that a failed allocation does not leave a size without memory.
  if (!stillBuffer_ || stillBytes_ < need) {
    std::free(stillBuffer_);
    stillBytes_ = 0;
    // aligned_alloc wants a size that is a multiple of the alignment, so 1000 bytes are requested
    // as 1024.
    stillBuffer_ = static_cast<uint8_t*>(std::aligned_alloc(256, (need + 255) & ~uint64_t(255)));
    if (!stillBuffer_) return result;
    stillBytes_ = size_t(need);
  }
  frame.transfer = frame.data = stillBuffer_;
  frame.capacity = stillBytes_;
  frame.still = 1;
  frame.info.flag |= 0x8000;
  result.pixelFormat = pixelFormat;
  for (;;) {
    int r = GrabFrame(frame, w, h, stop);
    if (r < 0) {
      result.status = r;
      return result;
    }
    if (r > 0) break;
    // Zero means no frame yet. The stop event is looked at only here, so a frame that has already
    // arrived is still delivered.
    if (stop && stop->IsSet()) {
      result.status = 0;
      return result;
    }
  }
  // The image begins at the data position, which a model may have moved past a marker.
  uint8_t* const image = frame.data;
  // Unpacking grows the data in place, so it is given the room left after the data position, not
  // the whole buffer size.
  const size_t imageRoom = stillBytes_ - size_t(image - stillBuffer_);
  if (pixelFormat == kFmtRaw12Pack)
    PlUnpack12(image, frame.trailer, int(w), int(h), imageRoom);
  else if (pixelFormat == kFmtRaw10Pack)
    PlUnpack10(image, frame.trailer, int(w), int(h), imageRoom);
  const StoredDefectTable* table = DefectTableFor(res, IspForwardOn());
  bool deep = model->maxbitdepth > 8 && PixelFormatBits(pixelFormat) > 8;
  if (table) {
    if (deep && pipeline16)
      PlDefectCorrect(*pipeline16, DefectTableIndex(res), table, int(w), int(h), image, nullptr);
    else if (!deep && pipeline8)
      PlDefectCorrect(*pipeline8, DefectTableIndex(res), table, int(w), int(h), image, nullptr);
  }
  // The raw copy is taken after unpacking and defect correction but before still processing, which
  // works on the same memory. The caller must provide width * height * sample bytes.
  if (rawOut) std::memcpy(rawOut, image, size_t(unpacked));
  if (rgbOut) {
    // Zero output bits asks for the unprocessed samples in the RGB buffer as well.
    if (outBits == 0) {
      std::memcpy(rgbOut, image, size_t(unpacked));
    } else if (pixelFormat == kFmtRgb888) {
      size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(static_cast<uint8_t*>(rgbOut) + y * stride, image + size_t(y) * w * 3, size_t(w) * 3);
    } else if (deep && pipeline16) {
      PlProcessStill(*pipeline16, reinterpret_cast<uint16_t*>(image), rgbOut, outBits, int(w), int(h));
    } else if (pipeline8) {
      PlProcessStill(*pipeline8, image, rgbOut, outBits, int(w), int(h));
    }
  }
  result.status = 1;
  result.info = frame.info;
  return result;
}
