// The live focus-stacking engine.
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

#include "platform/graventa/TarskLive.h"
#include "platform/graventa/TarskMulti.h"

namespace {

constexpr int kEdfPyramidLevels = 3;

// Absolute Laplacian of the grey picture, smoothed over 5 x 5.
void EdfFocusScore(const cv::Mat& colour, cv::Mat& score) {
  cv::Mat grey, lap;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::Laplacian(grey, lap, CV_32F, 3);
  // The sign has to go before the averaging, or the positive and negative responses on the two
  // sides of an edge would cancel.
  score = cv::abs(lap);
  cv::boxFilter(score, score, CV_32F, cv::Size(5, 5));
}

// Each level keeps what halving the picture loses, and the last keeps the small remainder: 641 x
// 480 gives levels of 641 x 480, 321 x 240 and 161 x 120. pyrUp is told the size because doubling
// 321 would give 642.
void EdfLaplacianPyramid(const cv::Mat& colourFloat, std::vector<cv::Mat>& levels) {
  levels.resize(kEdfPyramidLevels);
  cv::Mat current = colourFloat;
  for (int i = 0; i + 1 < kEdfPyramidLevels; ++i) {
    cv::Mat down, up;
    cv::pyrDown(current, down);
    cv::pyrUp(down, up, current.size());
    levels[size_t(i)] = current - up;
    current = down;
  }
  levels.back() = current;
}

cv::Mat EdfCollapse(const std::vector<cv::Mat>& levels) {
  cv::Mat current = levels.back();
  for (int i = int(levels.size()) - 2; i >= 0; --i) {
    cv::Mat up;
    cv::pyrUp(current, up, levels[size_t(i)].size());
    current = up + levels[size_t(i)];
  }
  return current;
}

// Process and what it calls run on the engine's thread and alone use the scores, the size and the
// pyramids, which therefore need no lock; composite_ is shared with Read and guarded by
// compositeLock_.
class LiveEdfEngine final : public tarsk::LiveEngine {
 public:
  LiveEdfEngine(int method, GraventaEdfResult result, GraventaEdfError error, void* context)
      : method_(std::clamp(method, 0, 2)), result_(result), error_(error), context_(context) {}
  ~LiveEdfEngine() override { Stop(); }
  Kind EngineKind() const override { return kEdf; }

  // Fails until the first frame has been stacked. The stride is in bytes: 640 pixels need at least
  // 1920, and bytes beyond that in a row are left alone.
  int Read(void* rows, int stride) {
    std::lock_guard<std::mutex> hold(compositeLock_);
    if (!rows || composite_.empty() || stride < composite_.cols * 3) return -1;
    for (int y = 0; y < composite_.rows; ++y)
      std::memcpy(static_cast<uint8_t*>(rows) + size_t(stride) * size_t(y), composite_.ptr(y), size_t(composite_.cols) * 3);
    return 0;
  }

 protected:
  void Process(const cv::Mat& frame) override {
    if (sizeRefused_) return;
    if (!size_.empty() && frame.size() != size_) {
      // The error is reported once and later frames are then ignored, even after another Start,
      // since nothing clears the flag; the composite stays readable.
      sizeRefused_ = true;
      if (error_) error_(context_, 3);
      return;
    }
    try {
      Stack(frame);
    } catch (const cv::Exception& e) {
      if (error_) error_(context_, e.code == cv::Error::StsNoMem ? 2 : 1);
      return;
    } catch (const std::bad_alloc&) {
      if (error_) error_(context_, 2);
      return;
    }
    // No lock is held here, so the callback may read the composite.
    if (result_) result_(context_);
  }

 private:
  void Stack(const cv::Mat& frame) {
    cv::Mat score;
    EdfFocusScore(frame, score);
    if (size_.empty()) {
      size_ = frame.size();
      score_ = score;
      if (method_ == 2) StartPyramid(frame, score);
      std::lock_guard<std::mutex> hold(compositeLock_);
      frame.copyTo(composite_);
      return;
    }
    cv::Mat next;
    if (method_ == 0) {
      next = Composite();
      // Only a strictly higher score replaces a pixel, so ties keep the older one. The work is
      // done on a copy, so Read never sees a half-updated picture.
      frame.copyTo(next, score > score_);
      score_ = cv::max(score_, score);
    } else if (method_ == 1) {
      // Weights grow steeply with the score so that a sharp pixel dominates soon. One pass over
      // the rows in bands: the blend and the kept score together.
      const cv::Mat old = Composite();
      next.create(frame.size(), CV_8UC3);
      cv::parallel_for_(cv::Range(0, frame.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
          const uint8_t* o = old.ptr<uint8_t>(y);
          const uint8_t* n = frame.ptr<uint8_t>(y);
          float* kept = score_.ptr<float>(y);
          const float* s = score.ptr<float>(y);
          uint8_t* d = next.ptr<uint8_t>(y);
          for (int x = 0; x < frame.cols; ++x) {
            // With a kept score of 3 and a new one of 9 the squares are 9 and 81, so the weights
            // are 0.1 and 0.9: 200 and 100 blend to 110.
            const float a = kept[x] * kept[x], b = s[x] * s[x], sum = a + b + 1e-6f;
            const float wOld = a / sum, wNew = b / sum;
            for (int c = 0; c < 3; ++c)
              d[3 * x + c] = cv::saturate_cast<uint8_t>(o[3 * x + c] * wOld + n[3 * x + c] * wNew);
            kept[x] = std::max(kept[x], s[x]);
          }
        }
      });
    } else {
      next = StackPyramid(frame, score);
    }
    std::lock_guard<std::mutex> hold(compositeLock_);
    composite_ = next;
  }

  cv::Mat Composite() {
    std::lock_guard<std::mutex> hold(compositeLock_);
    return composite_.clone();
  }

  void StartPyramid(const cv::Mat& frame, const cv::Mat& score) {
    cv::Mat f;
    frame.convertTo(f, CV_32FC3);
    EdfLaplacianPyramid(f, levels_);
    levelScores_.assign(size_t(kEdfPyramidLevels), cv::Mat());
    cv::Mat s = score;
    for (int i = 0; i < kEdfPyramidLevels; ++i) {
      levelScores_[size_t(i)] = s;
      // Shrinking gives s a new buffer, so the level just stored is not overwritten.
      if (i + 1 < kEdfPyramidLevels) cv::pyrDown(s, s);
    }
  }

  cv::Mat StackPyramid(const cv::Mat& frame, const cv::Mat& score) {
    cv::Mat f;
    frame.convertTo(f, CV_32FC3);
    std::vector<cv::Mat> levels;
    EdfLaplacianPyramid(f, levels);
    cv::Mat s = score;
    for (int i = 0; i < kEdfPyramidLevels; ++i) {
      // The mask must be taken before the maximum is stored, after which no score would exceed the
      // kept one. Each level chooses by its own reduced score, so one pixel can draw fine and
      // coarse detail from different frames.
      const cv::Mat take = s > levelScores_[size_t(i)];
      levels[size_t(i)].copyTo(levels_[size_t(i)], take);
      levelScores_[size_t(i)] = cv::max(levelScores_[size_t(i)], s);
      if (i + 1 < kEdfPyramidLevels) cv::pyrDown(s, s);
    }
    score_ = levelScores_[0];
    cv::Mat out;
    // Sums of levels from different frames can leave 0..255; the conversion rounds and clamps
    // them.
    EdfCollapse(levels_).convertTo(out, CV_8UC3);
    return out;
  }

  const int method_;
  const GraventaEdfResult result_;
  const GraventaEdfError error_;
  void* const context_;
  cv::Size size_;
  bool sizeRefused_ = false;
  cv::Mat score_;
  std::vector<cv::Mat> levels_, levelScores_;
  std::mutex compositeLock_;
  cv::Mat composite_;
};

std::shared_ptr<LiveEdfEngine> EdfOf(int32_t handle) {
  return std::static_pointer_cast<LiveEdfEngine>(tarsk::FindEngine(handle, tarsk::LiveEngine::kEdf));
}

}  // namespace

extern "C" {

int32_t graventa_edf_new(int method, GraventaEdfResult result, GraventaEdfError error, void* context) {
  try {
    return tarsk::AddEngine(std::make_shared<LiveEdfEngine>(method, result, error, context));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int graventa_edf_start(int32_t handle) {
  std::shared_ptr<LiveEdfEngine> engine = EdfOf(handle);
  return engine ? engine->Start() : -1;
}

int graventa_edf_readdata(int32_t handle, void* rows, int stride) {
  std::shared_ptr<LiveEdfEngine> engine = EdfOf(handle);
  return engine ? engine->Read(rows, stride) : -1;
}

// The engine stays in the table with its composite and scores, so it can still be read, and a
// later Start goes on with the same stack.
int graventa_edf_stop(int32_t handle) {
  std::shared_ptr<LiveEdfEngine> engine = EdfOf(handle);
  if (!engine) return -1;
  engine->Stop();
  return 0;
}

// Stop is called outright because another call may still hold the engine, which would put off its
// destructor.
void graventa_edf_delete(int32_t handle) {
  if (std::shared_ptr<tarsk::LiveEngine> engine = tarsk::RemoveEngine(handle, tarsk::LiveEngine::kEdf)) engine->Stop();
}
}
