// Alignment of a stack by the engine: shifts, scale and rotation against the last image.
#include "app/multi/edf/EdfEngine.h"
#include "app/multi/edf/EdfService.h"

#include "Recorder.h"
#include "StackGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using edf::EdfEngine;
using edftest::Image24;
using edftest::SharpTexture;

namespace {

struct AlignRun {
  edf::RunFlag run{1};
  edftest::Recorder rec;
  EdfEngine engine;
  std::vector<std::vector<uint32_t>> before;
  explicit AlignRun(const std::vector<Image24>& stack) {
    engine.Init(&run, edftest::Recorder::Callback, rec.user());
    const auto table = edftest::Table(stack);
    EXPECT_TRUE(engine.LoadImages(table.data(), int(table.size()), stack[0].w, stack[0].h));
    const size_t n = size_t(engine.PaddedWidth()) * size_t(engine.PaddedHeight());
    for (size_t i = 0; i < stack.size(); ++i) before.emplace_back(engine.SlotPixels(int(i)), engine.SlotPixels(int(i)) + n);
  }
  bool Unchanged(int i) {
    const uint32_t* p = engine.SlotPixels(i);
    return std::equal(before[size_t(i)].begin(), before[size_t(i)].end(), p);
  }
  // The image area of slot i as a picture.
  cv::Mat Picture(int i) {
    const int W = engine.PaddedWidth(), B = engine.Border();
    cv::Mat m(engine.Height(), engine.Width(), CV_8UC3);
    for (int y = 0; y < m.rows; ++y)
      for (int x = 0; x < m.cols; ++x) {
        const uint32_t v = engine.SlotPixels(i)[(B + y) * W + B + x];
        m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(v), uchar(v >> 8), uchar(v >> 16));
      }
    return m;
  }
  uint32_t Mark(int i, int x, int y) {
    return engine.SlotPixels(i)[(engine.Border() + y) * engine.PaddedWidth() + engine.Border() + x] >> 24;
  }
};

cv::Mat Warp(const cv::Mat& m, double dx, double dy, double scale = 1, double degrees = 0) {
  cv::Mat t = cv::getRotationMatrix2D(cv::Point2f(m.cols / 2.0f, m.rows / 2.0f), degrees, scale);
  t.at<double>(0, 2) += dx, t.at<double>(1, 2) += dy;
  cv::Mat out;
  cv::warpAffine(m, out, t, m.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return out;
}

TEST(EdfAlign, IdenticalStackIsLeftUntouched) {
  const Image24 im = Image24::From(SharpTexture(160, 120, 21));
  AlignRun r({im, im, im});
  r.engine.Align(1, 10);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.Unchanged(i)) << i;
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(r.engine.AlignResults()[i].dx, 0);
    EXPECT_EQ(r.engine.AlignResults()[i].dy, 0);
    EXPECT_DOUBLE_EQ(r.engine.AlignResults()[i].scale, 1.0);
  }
  // The rotation search's parabola step over a cost that is sharp at zero leaves a small turn.
  AlignRun full({im, im, im});
  full.engine.Align(2, 10);
  EXPECT_TRUE(full.Unchanged(2));
  for (size_t i = 1; i < 3; ++i) EXPECT_LT(std::abs(full.engine.AlignResults()[i].angle), 0.15 * CV_PI / 180);
  const cv::Rect inner(10, 10, 140, 100);
  EXPECT_GT(cv::PSNR(full.Picture(0)(inner), im.mat()(inner)), 25);
}

TEST(EdfAlign, ShiftIsUndoneAndUncoveredColumnsAreMarked) {
  const cv::Mat a = SharpTexture(160, 120, 22);
  const cv::Mat b = Warp(a, 3, 0);  // three pixels to the right
  AlignRun r({Image24::From(a), Image24::From(b)});
  r.engine.Align(1, 10);
  EXPECT_EQ(r.engine.AlignResults()[1].dx, -3);
  EXPECT_EQ(r.engine.AlignResults()[1].dy, 0);
  EXPECT_TRUE(r.Unchanged(1));
  const cv::Rect inner(8, 8, 144, 104);
  EXPECT_GT(cv::PSNR(r.Picture(0)(inner), b(inner)), 30);
  for (int y = 0; y < 120; y += 10) {
    for (int x = 0; x < 3; ++x) EXPECT_TRUE(r.Mark(0, x, y) & 16) << x << "," << y;
    EXPECT_FALSE(r.Mark(0, 10, y) & 16) << y;
  }
}

TEST(EdfAlign, ShiftsAndScalesBeyondTheLimitsAreNeverFound) {
  const cv::Mat a = SharpTexture(160, 120, 23);
  struct Case {
    double dx, scale;
  } cases[] = {{40, 1.0}, {0, 1.09}};
  for (const Case& c : cases) {
    AlignRun r({Image24::From(a), Image24::From(Warp(a, c.dx, 0, c.scale))});
    r.engine.Align(1, 10);
    const auto& res = r.engine.AlignResults()[1];
    EXPECT_LE(std::abs(res.dx), r.engine.PaddedWidth() / 8);
    EXPECT_GE(1.0 / res.scale, 0.95);
    EXPECT_LE(1.0 / res.scale, 1.05);
  }
}

// The search's costs are integer sums, the grey copies are made pixel by pixel and the
// refinement adds its rows in order: with a pool every image is moved exactly as without one.
TEST(EdfAlign, ResultsAreByteIdenticalWhateverThePoolSize) {
  const int w = 1600, h = 1200;  // four of them pad to enough for a pool of two
  const std::vector<Image24> stack = edftest::FocusStack(SharpTexture(w, h, 27), 4, 4, 2.0, {0.6, -0.4, 0.004, 0.1});
  const auto table = edftest::Table(stack);
  std::vector<std::vector<uint32_t>> first;
  std::vector<EdfEngine::AlignResult> firstResults;
  for (int processors : {1, 2}) {
    edf::RunFlag run{1};
    EdfEngine engine;
    engine.Init(&run, nullptr, 0);
    engine.SetProcessorCount(processors);
    ASSERT_TRUE(engine.LoadImages(table.data(), 4, w, h));
    ASSERT_EQ(engine.PoolSize(), processors == 1 ? 0 : 2);
    engine.Align(2, 10);
    const size_t n = size_t(engine.PaddedWidth()) * size_t(engine.PaddedHeight());
    const auto& results = engine.AlignResults();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_GT(std::abs(results[3].step.ti), 0.1);  // the steps were found, not left at identity
    for (int i = 0; i < 4; ++i) {
      const uint32_t* p = engine.SlotPixels(i);
      if (processors == 1) {
        first.emplace_back(p, p + n);
        firstResults.push_back(results[size_t(i)]);
        continue;
      }
      EXPECT_TRUE(std::equal(p, p + n, first[size_t(i)].begin())) << "image " << i;
      const auto &a = results[size_t(i)].step, &b = firstResults[size_t(i)].step;
      EXPECT_TRUE(a.ar == b.ar && a.ai == b.ai && a.tr == b.tr && a.ti == b.ti) << "step " << i;
    }
    engine.Shutdown();
  }
}

// Residual shift of corner patches of two pictures, by phase correlation.
double CornerError(const cv::Mat& a, const cv::Mat& b) {
  const int s = 48, m = 24;
  const cv::Rect corners[] = {{m, m, s, s}, {a.cols - m - s, m, s, s}, {m, a.rows - m - s, s, s}, {a.cols - m - s, a.rows - m - s, s, s}};
  double worst = 0;
  for (const cv::Rect& c : corners) {
    cv::Mat ga, gb;
    cv::cvtColor(a(c), ga, cv::COLOR_BGR2GRAY), cv::cvtColor(b(c), gb, cv::COLOR_BGR2GRAY);
    ga.convertTo(ga, CV_32F), gb.convertTo(gb, CV_32F);
    const cv::Point2d d = cv::phaseCorrelate(ga, gb);
    worst = std::max(worst, std::hypot(d.x, d.y));
  }
  return worst;
}

TEST(EdfAlign, ScaleAndRotationStepsAreRecovered) {
  const cv::Mat truth = SharpTexture(256, 192, 24);
  std::vector<cv::Mat> mats;
  for (int i = 0; i < 3; ++i) mats.push_back(Warp(truth, 0, 0, 1.0 + 0.02 * i, 0.5 * i));
  ASSERT_GT(CornerError(mats[0], mats[1]), 1.5);
  // One step: within a pixel at every corner.
  AlignRun pair({Image24::From(mats[0]), Image24::From(mats[1])});
  pair.engine.Align(2, 10);
  EXPECT_LT(CornerError(pair.Picture(0), mats[1]), 1.0);
  // Chained over two steps into the frame of the last image.
  std::vector<Image24> stack;
  for (const cv::Mat& m : mats) stack.push_back(Image24::From(m));
  AlignRun chain(stack);
  chain.engine.Align(2, 10);
  EXPECT_LT(CornerError(chain.Picture(1), mats[2]), 1.0);
  EXPECT_LT(CornerError(chain.Picture(0), mats[2]), 2.0);
  // Shift and scale alone leave the turn.
  AlignRun flat({Image24::From(mats[0]), Image24::From(mats[1])});
  flat.engine.Align(1, 10);
  EXPECT_GT(CornerError(flat.Picture(0), mats[1]), CornerError(pair.Picture(0), mats[1]));
}

TEST(EdfAlign, CancelledAlignmentChangesNothing) {
  const cv::Mat a = SharpTexture(160, 120, 25);
  AlignRun r({Image24::From(a), Image24::From(Warp(a, 2, 1)), Image24::From(Warp(a, 4, 2))});
  r.run.store(0);
  r.engine.Align(2, 10);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.Unchanged(i));
}

// A stop that lands inside the rotation search of image 2: the search returns at its next check,
// without trying another turn, and nothing has been moved (images 0 and 1 are as a run stopped
// before image 1's search leaves them, after the colour equalisation). Through the service the
// job ends with one cancelled call and reports no alignment progress.
struct StopAtTurn {
  static inline int image = 0;
  static inline edf::RunFlag* run = nullptr;
  static inline edf::EdfService* service = nullptr;
  static inline std::vector<int> turns;  // per image
  static void Probe(int j, double) {
    if (size_t(j) >= turns.size()) turns.resize(size_t(j) + 1);
    if (turns[size_t(j)]++ == 0 && j == image) {
      if (run) run->store(0);
      if (service) service->RequestStop();
    }
  }
  static void Reset(int at, edf::RunFlag* flag, edf::EdfService* s) { image = at, run = flag, service = s, turns.clear(); }
};

TEST(EdfAlign, StopInTheRotationSearchOfImage2ReturnsAtOnceAndMovesNothing) {
  const cv::Mat a = SharpTexture(160, 120, 28);
  const std::vector<Image24> stack = {Image24::From(a), Image24::From(Warp(a, 2, 1, 1.0, 0.6)),
                                      Image24::From(Warp(a, 4, 2, 1.0, 1.2))};
  auto stoppedAt = [&](int image) {
    auto r = std::make_unique<AlignRun>(stack);
    StopAtTurn::Reset(image, &r->run, nullptr);
    r->engine.SetTurnProbe(StopAtTurn::Probe);
    r->engine.Align(2, 20);
    return r;
  };
  const auto beforeSearch = stoppedAt(1);
  const auto inImage2 = stoppedAt(2);
  ASSERT_EQ(StopAtTurn::turns.size(), 3u);
  EXPECT_GT(StopAtTurn::turns[1], 2) << "image 1 was searched whole";
  EXPECT_EQ(StopAtTurn::turns[2], 1) << "no turn after the stop";
  const size_t n = size_t(inImage2->engine.PaddedWidth()) * size_t(inImage2->engine.PaddedHeight());
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(std::equal(inImage2->engine.SlotPixels(i), inImage2->engine.SlotPixels(i) + n,
                           beforeSearch->engine.SlotPixels(i)))
        << "image " << i;
  // Not stopped, the same stack moves images 0 and 1.
  const auto whole = stoppedAt(-1);
  for (int i = 0; i < 2; ++i)
    EXPECT_FALSE(std::equal(whole->engine.SlotPixels(i), whole->engine.SlotPixels(i) + n, beforeSearch->engine.SlotPixels(i)))
        << "image " << i;

  edf::EdfService service(edf::EdfService::Hooks{nullptr, nullptr, 0, StopAtTurn::Probe});
  service.Start();
  StopAtTurn::Reset(2, nullptr, &service);
  edftest::Recorder rec;
  const auto table = edftest::Table(stack);
  Image24 out(160, 120);
  edf::Params params;
  params.v[5] = 20;
  service.SubmitImages(table.data(), 3, 160, 120, 2 << 8 | edf::kSharpest, params, out.bytes.data(),
                       edftest::Recorder::Callback, rec.user());
  EXPECT_EQ(rec.WaitFinal().code, edf::kCancelled);
  service.Cancel();
  EXPECT_EQ(StopAtTurn::turns.size(), 3u);
  EXPECT_EQ(StopAtTurn::turns.back(), 1);
  const std::vector<int> codes = rec.codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), int(edf::kCancelled)), 1);
  EXPECT_EQ(rec.finals(), 1);
  EXPECT_EQ(codes.back(), edf::kCancelled);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 30), 0) << "no alignment progress";
}

// Translation left between the grey pictures of a and b on a patch, by Lucas-Kanade steps (b is
// read through a cubic shift until the step is below a thousandth of a pixel).
cv::Point2d PatchResidual(const cv::Mat& a, const cv::Mat& b, cv::Rect patch) {
  cv::Mat ga, gb, gx, gy;
  cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY), cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
  ga.convertTo(ga, CV_32F), gb.convertTo(gb, CV_32F);
  cv::Sobel(ga, gx, CV_32F, 1, 0, 3, 1.0 / 8), cv::Sobel(ga, gy, CV_32F, 0, 1, 3, 1.0 / 8);
  cv::Point2d d(0, 0);
  for (int step = 0; step < 30; ++step) {
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, d.x, 0, 1, d.y);
    cv::Mat moved;  // moved(x) = b(x + d)
    cv::warpAffine(gb, moved, shift, gb.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    double sxx = 0, sxy = 0, syy = 0, ex = 0, ey = 0;
    for (int y = patch.y; y < patch.y + patch.height; ++y)
      for (int x = patch.x; x < patch.x + patch.width; ++x) {
        const double e = moved.at<float>(y, x) - ga.at<float>(y, x), u = gx.at<float>(y, x), v = gy.at<float>(y, x);
        sxx += u * u, sxy += u * v, syy += v * v, ex += u * e, ey += v * e;
      }
    const double det = sxx * syy - sxy * sxy;
    const cv::Point2d delta(-(syy * ex - sxy * ey) / det, -(sxx * ey - sxy * ex) / det);
    d += delta;
    if (std::hypot(delta.x, delta.y) < 1e-3) break;
  }
  return d;
}

// Known sub-pixel steps through the service: the first image of the stack is moved against the
// last one and is the sharp one in the rightmost band, so there the fused picture comes from it
// and must lie on the truth. Three images chain two steps.
TEST(EdfAlign, SubPixelStepsAreRecoveredThroughTheService) {
  const int w = 480, h = 360;
  const cv::Mat truth = SharpTexture(w, h, 26);
  struct Case {
    int level, count;
    edftest::Geometry step;
  } cases[] = {
      {1, 2, {0.4, -0.3, 0, 0}},
      {1, 2, {-1.6, 0.7, 0.007, 0}},
      {1, 3, {0.35, 0.45, -0.004, 0}},
      {2, 2, {0.5, 0.25, 0, 0.3}},
      {2, 2, {-1.3, 0.6, 0.012, -0.2}},
      {2, 3, {0.7, -0.45, 0.006, 0.15}},
  };
  for (const Case& c : cases) {
    // Image i is moved by i steps and sharp in band i; reversed, the first is moved most and sharp
    // on the right, the last is not moved.
    std::vector<Image24> stack = edftest::FocusStack(truth, c.count, c.count, 2.0, c.step);
    std::reverse(stack.begin(), stack.end());
    const auto table = edftest::Table(stack);
    edf::EdfService service;
    service.Start();
    edftest::Recorder rec;
    Image24 out(w, h);
    service.SubmitImages(table.data(), c.count, w, h, c.level << 8 | edf::kSharpest, edf::Params{}, out.bytes.data(),
                         edftest::Recorder::Callback, rec.user());
    const edftest::Call last = rec.WaitFinal();
    service.Cancel();
    ASSERT_EQ(last.code, 0);
    const cv::Mat fused = out.mat();
    const int band = w * (c.count - 1) / c.count, s = 64, m = 20;
    const cv::Rect patches[] = {{w - m - s, m, s, s}, {w - m - s, h - m - s, s, s}, {band + 8, (h - s) / 2, s, s}};
    const cv::Point2d moved = PatchResidual(truth, stack[0].mat(), patches[0]);
    ASSERT_GT(std::hypot(moved.x, moved.y), 0.25) << "the first image is not moved at its corner, " << c.count << " images";
    for (const cv::Rect& p : patches) {
      const cv::Point2d d = PatchResidual(truth, fused, p);
      EXPECT_LT(std::hypot(d.x, d.y), 0.08) << "level " << c.level << ", " << c.count << " images, step (" << c.step.dx
                                            << ", " << c.step.dy << ", " << c.step.scale << ", " << c.step.degrees
                                            << "), patch at " << p.x << "," << p.y << ": " << d;
    }
  }
}

}  // namespace
