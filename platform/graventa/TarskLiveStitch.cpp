// The live stitching engine.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/florix/DibBlock.h"
#include "platform/graventa/PhaseCorrelator.h"
#include "platform/graventa/TarskLive.h"
#include "platform/graventa/TarskMulti.h"

namespace {

constexpr double kStitchScales[5] = {0.125, 0.25, 0.5, 0.75, 1.0};
constexpr double kStitchThresholds[5] = {0.05, 0.1, 0.15, 0.2, 0.3};
constexpr int kStitchMaxSide = 32767;
constexpr uint64_t kStitchMaxBytes = uint64_t(1) << 30;
// The side of the square searched for at full size: large enough to hold detail, small enough
// to search in a few milliseconds.
constexpr int kPatchSide = 256;

class LiveStitchEngine final : public tarsk::LiveEngine {
 public:
  LiveStitchEngine(int width, int height, int background, int precision, int threshold,
                   GraventaStitchProgress progress, GraventaStitchState state, void* context)
      : frame_(width, height),
        scale_(kStitchScales[std::clamp(precision, 0, 4)]),
        threshold_(kStitchThresholds[std::clamp(threshold, 0, 4)]),
        progress_(progress),
        state_(state),
        context_(context) {
    const int bg = std::clamp(background, 0, 2);
    fill_ = bg == 0 ? 0 : bg == 1 ? 255 : 128;
    canvas_.create(4 * height, 4 * width, CV_8UC3);
    canvas_.setTo(cv::Scalar::all(fill_));
    pos_ = cv::Point(2 * width, 2 * height);
  }
  ~LiveStitchEngine() override { Stop(); }
  Kind EngineKind() const override { return kStitch; }

  int Read(void* rows, int dstW, int dstH, int x, int y, int w, int h) {
    if (!rows || dstW <= 0 || dstH <= 0 || w <= 0 || h <= 0) return -1;
    const size_t stride = size_t(florix::RowStride(uint64_t(dstW), 24));
    cv::Mat dst(dstH, dstW, CV_8UC3, rows, stride);
    const bool shrink = dstW <= w && dstH <= h;
    const int interpolation = shrink ? cv::INTER_AREA : cv::INTER_LINEAR;
    std::lock_guard<std::mutex> hold(canvasLock_);
    const cv::Rect want(x, y, w, h), inside = want & cv::Rect(0, 0, canvas_.cols, canvas_.rows);
    if (inside == want) {
      cv::resize(canvas_(want), dst, dst.size(), 0, 0, interpolation);
      return 0;
    }
    // The region with what lies outside the canvas as background.
    cv::Mat region(h, w, CV_8UC3, cv::Scalar::all(fill_));
    if (inside.area() > 0) canvas_(inside).copyTo(region(inside - want.tl()));
    cv::resize(region, dst, dst.size(), 0, 0, interpolation);
    return 0;
  }

  BITMAPINFOHEADER* Result(bool autoCrop) {
    std::lock_guard<std::mutex> hold(canvasLock_);
    cv::Rect area(0, 0, canvas_.cols, canvas_.rows);
    if (autoCrop) {
      if (!placedAny_) return nullptr;
      area = placed_;
    }
    BITMAPINFOHEADER* out = tarsk::NewImageBlock(area.width, area.height, 24);
    if (!out) return nullptr;
    cv::Mat dst(area.height, area.width, CV_8UC3, florix::DibBits(out), size_t(florix::RowStride(uint64_t(area.width), 24)));
    canvas_(area).copyTo(dst);
    return out;
  }

 protected:
  void Process(const cv::Mat& frame) override {
    if (atLimit_ || failed_) return;
    if (frame.size() != frame_) {
      failed_ = true;
      if (state_) state_(context_, 1);
      return;
    }
    try {
      Track(frame);
    } catch (const cv::Exception& e) {
      failed_ = true;
      if (state_) state_(context_, e.code == cv::Error::StsNoMem ? 2 : 1);
    } catch (const std::bad_alloc&) {
      failed_ = true;
      if (state_) state_(context_, 2);
    }
  }

 private:
  // The frame's grey picture at full size into grey_, and reduced by the precision into small_
  // (samples 0..1) for the correlation.
  void Grey(const cv::Mat& frame) {
    cv::cvtColor(frame, grey_, cv::COLOR_BGR2GRAY);
    const cv::Size reduced(std::max(1, int(std::lround(frame_.width * scale_))),
                           std::max(1, int(std::lround(frame_.height * scale_))));
    if (reduced != frame_) {
      cv::resize(grey_, small8_, reduced, 0, 0, cv::INTER_AREA);
      small8_.convertTo(small_, CV_32F, 1.0 / 255);
    } else {
      grey_.convertTo(small_, CV_32F, 1.0 / 255);
    }
  }

  // Each frame is correlated against the last placed one, which is what the canvas holds at
  // the last position: its grey picture and its spectrum are kept rather than read back.
  void Track(const cv::Mat& frame) {
    if (notice_) {
      notice_ = 0;
      if (state_) state_(context_, 0);
    }
    Grey(frame);
    if (!placedAny_) {
      correlator_ = std::make_unique<graventa::PhaseCorrelator>(small_.size());
      if (!correlator_->ready()) throw std::bad_alloc();
      correlator_->SetReference(small_);
      Place(frame);
      Report(1, 1.0f, true, false);
      return;
    }
    double response = 0;
    const cv::Point2d shift = correlator_->Shift(small_, &response);
    if (!std::isfinite(response)) response = 0;
    // The shift is how far the new picture's content moved; the stage moved the other way.
    cv::Point next = pos_;
    if (std::isfinite(shift.x) && std::isfinite(shift.y))
      next -= cv::Point(int(std::lround(shift.x / scale_)), int(std::lround(shift.y / scale_)));
    const bool agrees = Refine(next);
    if (!agrees || response < threshold_) {
      const int state = agrees ? 2 : lost_ ? 4 : 3;
      lost_ = !agrees;
      Report(state, float(response), false, false);
      return;
    }
    lost_ = false;
    bool resized = false;
    if (!Grow(next, resized)) {
      atLimit_ = true;
      if (state_) state_(context_, 4);
      return;
    }
    next.x = std::clamp(next.x, 0, canvas_.cols - frame_.width);
    next.y = std::clamp(next.y, 0, canvas_.rows - frame_.height);
    pos_ = next;
    correlator_->KeepLastAsReference();
    Place(frame);
    Report(1, float(response), true, resized);
  }

  // The reduced correlation places the frame to within a pixel or two of the reduced picture:
  // the most textured square of the overlap is searched for in the last frame at full size
  // around that place, again from where it was found while the best match lies on the search's
  // edge. A strong peak can still be a wrong one on repetitive or noisy content, so the frame
  // must also look like the last placed frame over the whole overlap. False when they do not
  // agree.
  bool Refine(cv::Point& next) {
    const int radius = int(std::ceil(1.5 / scale_)) + 2;
    for (int round = 0; round < 3; ++round) {
      const cv::Rect both = cv::Rect(pos_, frame_) & cv::Rect(next, frame_);
      if (!Enough(both)) return false;
      const cv::Rect inner(both.x - next.x + radius, both.y - next.y + radius, both.width - 2 * radius,
                           both.height - 2 * radius);
      if (inner.width < 8 || inner.height < 8) break;
      const cv::Rect patch = Textured(inner);
      if (patch.empty()) break;
      const cv::Rect search = patch + (next - pos_) - cv::Point(radius, radius) + cv::Size(2 * radius, 2 * radius);
      cv::matchTemplate(lastGrey_(search), grey_(patch), scores_, cv::TM_CCOEFF_NORMED);
      cv::Point best;
      cv::minMaxLoc(scores_, nullptr, nullptr, nullptr, &best);
      const cv::Point moved = best - cv::Point(radius, radius);
      next += moved;
      if (std::abs(moved.x) < radius && std::abs(moved.y) < radius) break;
    }
    return Agreement(next) >= 0.5;
  }

  bool Enough(const cv::Rect& both) const {
    return both.area() * 10 >= frame_.area() && both.width >= 16 && both.height >= 16;
  }

  // Of nine squares spread over the area (frame coordinates), the one with the most contrast;
  // empty when all are flat.
  cv::Rect Textured(const cv::Rect& area) const {
    const cv::Size side(std::min(area.width, kPatchSide), std::min(area.height, kPatchSide));
    cv::Rect best;
    double bestSpread = 1.0;  // grey levels: below this a square is flat
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        const cv::Rect r(area.x + i * (area.width - side.width) / 2, area.y + j * (area.height - side.height) / 2,
                         side.width, side.height);
        cv::Scalar mean, spread;
        cv::meanStdDev(grey_(r), mean, spread);
        if (spread[0] > bestSpread) bestSpread = spread[0], best = r;
      }
    return best;
  }

  // The correlation coefficient of the new frame and the last placed one where they overlap at
  // this position, over every other row; 0 when either is flat there.
  double Agreement(const cv::Point& next) const {
    const cv::Rect both = cv::Rect(pos_, frame_) & cv::Rect(next, frame_);
    if (!Enough(both)) return 0;
    const cv::Mat a = lastGrey_(both - pos_), b = grey_(both - next);
    uint64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
    for (int y = 0; y < both.height; y += 2) {
      const uint8_t* pa = a.ptr<uint8_t>(y);
      const uint8_t* pb = b.ptr<uint8_t>(y);
      uint32_t ra = 0, rb = 0, raa = 0, rbb = 0, rab = 0;  // a row of 32767 samples stays within 32 bits
      for (int x = 0; x < both.width; ++x) {
        const uint32_t va = pa[x], vb = pb[x];
        ra += va, rb += vb, raa += va * va, rbb += vb * vb, rab += va * vb;
      }
      sa += ra, sb += rb, saa += raa, sbb += rbb, sab += rab, n += uint64_t(both.width);
    }
    const double count = double(n), ma = double(sa) / count, mb = double(sb) / count;
    const double va = double(saa) / count - ma * ma, vb = double(sbb) / count - mb * mb;
    const double cov = double(sab) / count - ma * mb;
    if (!(va > 0.25) || !(vb > 0.25)) return 0;
    return cov / std::sqrt(va * vb);
  }

  // Grows the canvas while the position comes within half a frame of an edge; false at the limit.
  bool Grow(cv::Point& next, bool& resized) {
    for (;;) {
      int left = 0, right = 0, bottom = 0, top = 0;
      if (next.x < frame_.width / 2) left = frame_.width;
      if (next.x + frame_.width > canvas_.cols - frame_.width / 2) right = frame_.width;
      if (next.y < frame_.height / 2) bottom = frame_.height;
      if (next.y + frame_.height > canvas_.rows - frame_.height / 2) top = frame_.height;
      if (!left && !right && !bottom && !top) return true;
      const int64_t w = int64_t(canvas_.cols) + left + right, h = int64_t(canvas_.rows) + bottom + top;
      if (w > kStitchMaxSide || h > kStitchMaxSide || uint64_t(w) * uint64_t(h) * 4 > kStitchMaxBytes) return false;
      if (state_) state_(context_, 3);
      notice_ = 3;
      cv::Mat canvas(int(h), int(w), CV_8UC3, cv::Scalar::all(fill_));
      {
        std::lock_guard<std::mutex> hold(canvasLock_);
        canvas_.copyTo(canvas(cv::Rect(left, bottom, canvas_.cols, canvas_.rows)));
        canvas_ = canvas;
        placed_ += cv::Point(left, bottom);
      }
      pos_.x += left, pos_.y += bottom;
      next.x += left, next.y += bottom;
      resized = true;
    }
  }

  // Copies the frame in at the position; its grey picture becomes the last placed one.
  void Place(const cv::Mat& frame) {
    {
      std::lock_guard<std::mutex> hold(canvasLock_);
      const cv::Rect at(pos_, frame_);
      frame.copyTo(canvas_(at));
      placed_ = placedAny_ ? placed_ | at : at;
      placedAny_ = true;
    }
    std::swap(grey_, lastGrey_);
  }

  void Report(int trackState, float score, bool changed, bool resized) {
    if (progress_)
      progress_(context_, 0, 0, canvas_.cols, canvas_.rows, 0, 0, 0, pos_.x, pos_.y, trackState, score, changed ? 1 : 0,
                resized ? 1 : 0);
  }

  const cv::Size frame_;
  const double scale_, threshold_;
  const GraventaStitchProgress progress_;
  const GraventaStitchState state_;
  void* const context_;
  int fill_ = 0;
  std::mutex canvasLock_;  // canvas_ and placed_ against the readers
  cv::Mat canvas_;
  cv::Rect placed_;  // the placed frames' bounds
  cv::Point pos_;
  // Kept from frame to frame: the grey pictures of the new and of the last placed frame, the
  // reduced one and the correlator holding the last placed frame's spectrum.
  cv::Mat grey_, lastGrey_, small8_, small_, scores_;
  std::unique_ptr<graventa::PhaseCorrelator> correlator_;
  bool placedAny_ = false, lost_ = false, atLimit_ = false, failed_ = false;
  int notice_ = 0;
};

std::shared_ptr<LiveStitchEngine> StitchOf(int32_t handle) {
  return std::static_pointer_cast<LiveStitchEngine>(tarsk::FindEngine(handle, tarsk::LiveEngine::kStitch));
}

}  // namespace

extern "C" {

int32_t graventa_stitch_newV3(int, int, int width, int height, int background, int precision, int threshold,
                              GraventaStitchProgress progress, GraventaStitchState state, void* context) {
  if (width <= 0 || height <= 0 || int64_t(width) * 4 > kStitchMaxSide || int64_t(height) * 4 > kStitchMaxSide) return 0;
  try {
    return tarsk::AddEngine(
        std::make_shared<LiveStitchEngine>(width, height, background, precision, threshold, progress, state, context));
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const cv::Exception&) {
    return 0;
  }
}

int graventa_stitch_start(int32_t handle) {
  std::shared_ptr<LiveStitchEngine> engine = StitchOf(handle);
  return engine ? engine->Start() : -1;
}

int graventa_stitch_readdata(int32_t handle, void* rows, int dstWidth, int dstHeight, int x, int y, int width,
                             int height) {
  std::shared_ptr<LiveStitchEngine> engine = StitchOf(handle);
  if (!engine) return -1;
  try {
    return engine->Read(rows, dstWidth, dstHeight, x, y, width, height);
  } catch (...) {
    return -2;
  }
}

BITMAPINFOHEADER* graventa_stitch_stop(int32_t handle, int keep, int autoCrop) {
  std::shared_ptr<LiveStitchEngine> engine = StitchOf(handle);
  if (!engine) return nullptr;
  engine->Stop();
  if (!keep) return nullptr;
  try {
    return engine->Result(autoCrop != 0);
  } catch (...) {
    return nullptr;
  }
}

void graventa_stitch_delete(int32_t handle) {
  if (std::shared_ptr<tarsk::LiveEngine> engine = tarsk::RemoveEngine(handle, tarsk::LiveEngine::kStitch)) engine->Stop();
}
}
