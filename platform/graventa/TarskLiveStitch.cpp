// The live stitching engine.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskLive.h"
#include "platform/graventa/TarskMulti.h"

namespace {

constexpr double kStitchScales[5] = {0.125, 0.25, 0.5, 0.75, 1.0};
constexpr double kStitchThresholds[5] = {0.05, 0.1, 0.15, 0.2, 0.3};
constexpr int kStitchMaxSide = 32767;
constexpr uint64_t kStitchMaxBytes = uint64_t(1) << 30;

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
    covered_ = cv::Mat::zeros(canvas_.size(), CV_8U);
    pos_ = cv::Point(2 * width, 2 * height);
  }
  ~LiveStitchEngine() override { Stop(); }
  Kind EngineKind() const override { return kStitch; }

  int Read(void* rows, int dstW, int dstH, int x, int y, int w, int h) {
    if (!rows || dstW <= 0 || dstH <= 0 || w <= 0 || h <= 0) return -1;
    const size_t stride = size_t(florix::RowStride(uint64_t(dstW), 24));
    cv::Mat dst(dstH, dstW, CV_8UC3, rows, stride);
    std::lock_guard<std::mutex> hold(canvasLock_);
    // The region with what lies outside the canvas as background.
    cv::Mat region(h, w, CV_8UC3, cv::Scalar::all(fill_));
    const cv::Rect want(x, y, w, h), inside = want & cv::Rect(0, 0, canvas_.cols, canvas_.rows);
    if (inside.area() > 0) canvas_(inside).copyTo(region(inside - want.tl()));
    const bool shrink = dstW <= w && dstH <= h;
    cv::resize(region, dst, dst.size(), 0, 0, shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
    return 0;
  }

  BITMAPINFOHEADER* Result(bool autoCrop) {
    std::lock_guard<std::mutex> hold(canvasLock_);
    cv::Rect area(0, 0, canvas_.cols, canvas_.rows);
    if (autoCrop) {
      area = cv::boundingRect(covered_);
      if (area.empty()) return nullptr;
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
  cv::Mat Reduced(const cv::Mat& colour) const {
    cv::Mat grey, small, f;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    if (scale_ < 1.0) cv::resize(grey, small, cv::Size(), scale_, scale_, cv::INTER_AREA);
    else small = grey;
    small.convertTo(f, CV_32F);
    return f;
  }

  void Track(const cv::Mat& frame) {
    if (notice_) {
      notice_ = 0;
      if (state_) state_(context_, 0);
    }
    if (!placedAny_) {
      Place(frame);
      Report(1, 1.0f, true, false);
      return;
    }
    cv::Mat reference;
    {
      std::lock_guard<std::mutex> hold(canvasLock_);
      reference = Reduced(canvas_(cv::Rect(pos_, frame_)));
    }
    const cv::Mat moving = Reduced(frame);
    if (window_.size() != moving.size()) cv::createHanningWindow(window_, moving.size(), CV_32F);
    double response = 0;
    const cv::Point2d shift = cv::phaseCorrelate(reference, moving, window_, &response);
    if (!std::isfinite(response)) response = 0;
    // phaseCorrelate gives how far the new picture's content moved; the stage moved the other way.
    cv::Point next(pos_.x - int(std::lround(shift.x / scale_)), pos_.y - int(std::lround(shift.y / scale_)));
    const bool agrees = Refine(frame, next);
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
    Place(frame);
    Report(1, float(response), true, resized);
  }

  // A strong peak can still be a wrong one on repetitive or noisy content: the frame must look
  // like the last placed frame where the two overlap. A second correlation of just that overlap
  // takes out the bias the window gives large shifts. False when they do not agree.
  bool Refine(const cv::Mat& frame, cv::Point& next) {
    for (int pass = 0; pass < 2; ++pass) {
      const cv::Rect both = cv::Rect(pos_, frame_) & cv::Rect(next, frame_);
      if (both.area() * 10 < frame_.area() || both.width < 16 || both.height < 16) return false;
      cv::Mat a, b;
      {
        std::lock_guard<std::mutex> hold(canvasLock_);
        cv::cvtColor(canvas_(both), a, cv::COLOR_BGR2GRAY);
      }
      cv::cvtColor(frame(both - next), b, cv::COLOR_BGR2GRAY);
      if (pass == 1) {
        cv::Mat corr;
        cv::matchTemplate(a, b, corr, cv::TM_CCOEFF_NORMED);
        return corr.at<float>(0, 0) >= 0.5f;
      }
      cv::Mat fa, fb, window;
      a.convertTo(fa, CV_32F);
      b.convertTo(fb, CV_32F);
      cv::createHanningWindow(window, fa.size(), CV_32F);
      const cv::Point2d residual = cv::phaseCorrelate(fa, fb, window);
      if (std::abs(residual.x) < both.width / 4.0 && std::abs(residual.y) < both.height / 4.0) {
        next.x -= int(std::lround(residual.x));
        next.y -= int(std::lround(residual.y));
      }
    }
    return false;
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
      cv::Mat canvas(int(h), int(w), CV_8UC3, cv::Scalar::all(fill_)), covered = cv::Mat::zeros(int(h), int(w), CV_8U);
      {
        std::lock_guard<std::mutex> hold(canvasLock_);
        canvas_.copyTo(canvas(cv::Rect(left, bottom, canvas_.cols, canvas_.rows)));
        covered_.copyTo(covered(cv::Rect(left, bottom, covered_.cols, covered_.rows)));
        canvas_ = canvas;
        covered_ = covered;
      }
      pos_.x += left, pos_.y += bottom;
      next.x += left, next.y += bottom;
      resized = true;
    }
  }

  void Place(const cv::Mat& frame) {
    std::lock_guard<std::mutex> hold(canvasLock_);
    const cv::Rect at(pos_, frame_);
    frame.copyTo(canvas_(at));
    covered_(at).setTo(255);
    placedAny_ = true;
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
  std::mutex canvasLock_;  // canvas_ and covered_ against the readers
  cv::Mat canvas_, covered_, window_;
  cv::Point pos_;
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
