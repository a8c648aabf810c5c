// The live focus-stacking engine.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/graventa/TarskLive.h"
#include "platform/graventa/TarskMulti.h"
#include "platform/graventa/TarskPyramid.h"

namespace {

constexpr int kEdfPyramidLevels = 3;

// The buffers of one frame's work, kept from frame to frame (the frames keep their size).
struct EdfScratch {
  cv::Mat grey, lap, score, floats;
  std::vector<cv::Mat> downs, ups, sums, levels, levelScores;
};

// Absolute Laplacian of the grey picture, smoothed over 5 x 5. The filters run on row bands of
// the whole picture, which read their neighbour rows from it: the same pixels as one call.
void EdfFocusScore(const cv::Mat& colour, EdfScratch& s) {
  cv::cvtColor(colour, s.grey, cv::COLOR_BGR2GRAY);
  s.lap.create(s.grey.size(), CV_32F);
  s.score.create(s.grey.size(), CV_32F);
  tarsk::RowBands(s.lap.rows, [&](int y0, int y1) {
    cv::Mat lap = s.lap.rowRange(y0, y1);
    cv::Laplacian(s.grey.rowRange(y0, y1), lap, CV_32F, 3);
    for (int y = 0; y < lap.rows; ++y) {
      float* p = lap.ptr<float>(y);
      for (int x = 0; x < lap.cols; ++x) p[x] = std::abs(p[x]);
    }
  });
  tarsk::RowBands(s.lap.rows, [&](int y0, int y1) {
    cv::Mat score = s.score.rowRange(y0, y1);
    cv::boxFilter(s.lap.rowRange(y0, y1), score, CV_32F, cv::Size(5, 5));
  });
}

// The frame's Laplacian pyramid in floats, into `levels`.
void EdfLaplacianPyramid(const cv::Mat& frame, EdfScratch& s, std::vector<cv::Mat>& levels) {
  frame.convertTo(s.floats, CV_32FC3);
  levels.resize(kEdfPyramidLevels);
  s.downs.resize(kEdfPyramidLevels);
  s.ups.resize(kEdfPyramidLevels);
  cv::Mat current = s.floats;
  for (int i = 0; i + 1 < kEdfPyramidLevels; ++i) {
    tarsk::PyrDownBands(current, s.downs[size_t(i)]);
    tarsk::PyrUpBands(s.downs[size_t(i)], s.ups[size_t(i)], current.size());
    cv::subtract(current, s.ups[size_t(i)], levels[size_t(i)]);
    current = s.downs[size_t(i)];
  }
  current.copyTo(levels.back());
}

class LiveEdfEngine final : public tarsk::LiveEngine {
 public:
  LiveEdfEngine(int method, GraventaEdfResult result, GraventaEdfError error, void* context)
      : method_(std::clamp(method, 0, 2)), result_(result), error_(error), context_(context) {}
  ~LiveEdfEngine() override { Stop(); }
  Kind EngineKind() const override { return kEdf; }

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
    if (result_) result_(context_);
  }

 private:
  // The next composite is made in a buffer of its own and swapped in, so a reader never waits
  // for the work (only this thread writes the composite).
  void Stack(const cv::Mat& frame) {
    EdfFocusScore(frame, scratch_);
    const cv::Mat& score = scratch_.score;
    if (size_.empty()) {
      size_ = frame.size();
      score.copyTo(score_);
      if (method_ == 2) StartPyramid(frame);
      std::lock_guard<std::mutex> hold(compositeLock_);
      frame.copyTo(composite_);
      return;
    }
    next_.create(frame.size(), CV_8UC3);
    if (method_ == 2) {
      StackPyramid(frame);
    } else {
      const bool blend = method_ == 1;
      tarsk::RowBands(frame.rows, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const uint8_t* f = frame.ptr<uint8_t>(y);
          const uint8_t* c = composite_.ptr<uint8_t>(y);
          uint8_t* n = next_.ptr<uint8_t>(y);
          const float* s = score.ptr<float>(y);
          float* kept = score_.ptr<float>(y);
          for (int x = 0; x < frame.cols; ++x) {
            const float sNew = s[x], sOld = kept[x];
            if (blend) {
              // Weights grow steeply with the score so that a sharp pixel dominates soon.
              const float wOld = sOld * sOld, wNew = sNew * sNew, sum = wOld + wNew + 1e-6f;
              const float a = wOld / sum, b = wNew / sum;
              for (int k = 0; k < 3; ++k)
                n[3 * x + k] = cv::saturate_cast<uint8_t>(float(c[3 * x + k]) * a + float(f[3 * x + k]) * b);
            } else {
              const uint8_t* from = sNew > sOld ? f : c;
              for (int k = 0; k < 3; ++k) n[3 * x + k] = from[3 * x + k];
            }
            kept[x] = std::max(sOld, sNew);
          }
        }
      });
    }
    std::lock_guard<std::mutex> hold(compositeLock_);
    std::swap(composite_, next_);
  }

  void StartPyramid(const cv::Mat& frame) {
    EdfLaplacianPyramid(frame, scratch_, levels_);
    levelScores_.assign(size_t(kEdfPyramidLevels), cv::Mat());
    scratch_.score.copyTo(levelScores_[0]);
    for (int i = 1; i < kEdfPyramidLevels; ++i) tarsk::PyrDownBands(levelScores_[size_t(i - 1)], levelScores_[size_t(i)]);
  }

  // Each level keeps, pixel by pixel, the coefficients of the frame that was sharpest there;
  // the kept levels collapse to the composite. A frame's levels are not stored: each
  // coefficient is made where it is kept.
  void StackPyramid(const cv::Mat& frame) {
    EdfScratch& s = scratch_;
    ToFloats(frame, s.floats);
    s.downs.resize(kEdfPyramidLevels);
    s.ups.resize(kEdfPyramidLevels);
    s.sums.resize(kEdfPyramidLevels);
    s.levelScores.resize(kEdfPyramidLevels);
    cv::Mat current = s.floats, score = s.score;
    for (int i = 0; i < kEdfPyramidLevels; ++i) {
      const bool top = i + 1 == kEdfPyramidLevels;
      if (i > 0) {
        tarsk::PyrDownBands(score, s.levelScores[size_t(i)]);
        score = s.levelScores[size_t(i)];
      }
      if (!top) {
        tarsk::PyrDownBands(current, s.downs[size_t(i)]);
        tarsk::PyrUpBands(s.downs[size_t(i)], s.ups[size_t(i)], current.size());
      }
      const cv::Mat& up = s.ups[size_t(i)];
      cv::Mat& keptLevel = levels_[size_t(i)];
      cv::Mat& keptScore = levelScores_[size_t(i)];
      tarsk::RowBands(current.rows, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const float* c = current.ptr<float>(y);
          const float* u = top ? nullptr : up.ptr<float>(y);
          const float* sc = score.ptr<float>(y);
          float* kl = keptLevel.ptr<float>(y);
          float* ks = keptScore.ptr<float>(y);
          for (int x = 0; x < current.cols; ++x)
            if (sc[x] > ks[x]) {
              ks[x] = sc[x];
              for (int k = 0; k < 3; ++k) kl[3 * x + k] = u ? c[3 * x + k] - u[3 * x + k] : c[3 * x + k];
            }
        }
      });
      if (!top) current = s.downs[size_t(i)];
    }
    // Collapse: each level up and added to the one below, the last straight into 8 bits.
    current = levels_.back();
    for (int i = kEdfPyramidLevels - 2; i >= 0; --i) {
      cv::Mat& up = s.ups[size_t(i)];
      tarsk::PyrUpBands(current, up, levels_[size_t(i)].size());
      const cv::Mat& kept = levels_[size_t(i)];
      cv::Mat& sum = s.sums[size_t(i)];
      if (i > 0) sum.create(kept.size(), CV_32FC3);
      tarsk::RowBands(kept.rows, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const float* u = up.ptr<float>(y);
          const float* k = kept.ptr<float>(y);
          const int n = kept.cols * 3;
          if (i > 0) {
            float* d = sum.ptr<float>(y);
            for (int x = 0; x < n; ++x) d[x] = u[x] + k[x];
          } else {
            uint8_t* d = next_.ptr<uint8_t>(y);
            for (int x = 0; x < n; ++x) d[x] = cv::saturate_cast<uint8_t>(u[x] + k[x]);
          }
        }
      });
      current = sum;
    }
  }

  static void ToFloats(const cv::Mat& frame, cv::Mat& floats) {
    floats.create(frame.size(), CV_32FC3);
    tarsk::RowBands(frame.rows, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const uint8_t* f = frame.ptr<uint8_t>(y);
        float* d = floats.ptr<float>(y);
        for (int x = 0; x < frame.cols * 3; ++x) d[x] = float(f[x]);
      }
    });
  }

  const int method_;
  const GraventaEdfResult result_;
  const GraventaEdfError error_;
  void* const context_;
  cv::Size size_;
  bool sizeRefused_ = false;
  cv::Mat score_;
  std::vector<cv::Mat> levels_, levelScores_;
  EdfScratch scratch_;
  cv::Mat next_;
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

int graventa_edf_stop(int32_t handle) {
  std::shared_ptr<LiveEdfEngine> engine = EdfOf(handle);
  if (!engine) return -1;
  engine->Stop();
  return 0;
}

void graventa_edf_delete(int32_t handle) {
  if (std::shared_ptr<tarsk::LiveEngine> engine = tarsk::RemoveEngine(handle, tarsk::LiveEngine::kEdf)) engine->Stop();
}
}
