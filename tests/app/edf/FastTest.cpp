// The fast method: filter, tone table, weights, registration failures, progress and cancel.
#include "app/multi/edf/FastFusion.h"

#include "platform/graventa/FftPlanner.h"

#include "Recorder.h"
#include "StackGen.h"

#include <gtest/gtest.h>

#include <atomic>

using edftest::Image24;
using edftest::Recorder;

namespace {

Image24 Flat(int w, int h, uint8_t v, uint8_t tag = 0) {
  Image24 im(w, h);
  std::fill(im.bytes.begin(), im.bytes.end(), v);
  im.bytes[0] = v ? v : tag;
  if (tag) im.bytes[0] = tag;
  return im;
}

int MatchAll(void*, const void*, int, int) { return 0; }
int MatchNone(void*, const void*, int, int) { return -1; }
// Fails for the image tagged 20 in its first byte.
int MatchButTag20(void* image, const void*, int, int) { return static_cast<uint8_t*>(image)[0] == 20 ? -1 : 0; }

struct FastRun {
  edf::RunFlag run{1};
  Recorder rec;
  bool ok = false;
  Image24 out;
  FastRun(const std::vector<Image24>& stack, edf::Matcher matcher, int share = 100) : out(stack[0].w, stack[0].h) {
    const auto table = edftest::Table(stack);
    ok = edf::FastEdfFuse(table.data(), int(table.size()), stack[0].w, stack[0].h, out.bytes.data(), Recorder::Callback,
                          rec.user(), share, &run, matcher);
  }
};

TEST(EdfFast, ToneTableAndFilterGain) {
  EXPECT_EQ(edf::FastTone(191), 191);
  EXPECT_EQ(edf::FastTone(192), 191);
  EXPECT_EQ(edf::FastTone(255), 247);
  edf::FastFusionFilter f;
  f.Init(nullptr);
  ASSERT_EQ(f.Create(64, 48), 0);
  ASSERT_EQ(f.BuildFilter(), 0);
  EXPECT_NEAR(f.Filter()[0], 0.4775, 0.001);
  EXPECT_FLOAT_EQ(f.Gain(0), 1.0f);
  EXPECT_NEAR(f.Gain(24 * 64 + 32), 2.094, 0.002);
}

TEST(EdfFast, RegistrationFailuresDropImages) {
  const std::vector<Image24> one{Flat(32, 24, 90)};
  FastRun single(one, MatchAll);
  EXPECT_FALSE(single.ok);
  EXPECT_EQ(single.rec.codes().back(), edf::kNoRegistration);

  std::vector<Image24> stack;
  for (uint8_t tag : {10, 20, 30}) stack.push_back(Flat(32, 24, 100, tag));
  FastRun none(stack, MatchNone);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.rec.codes().back(), edf::kNoRegistration);
  EXPECT_EQ(none.rec.finals(), 1);

  FastRun some(stack, MatchButTag20);
  EXPECT_TRUE(some.ok);
  // S = 1300: points 100; 200, 300, 400 (image 0); image 1 skipped; 800, 900, 1000; then 100.
  const std::vector<int> expected{7, 15, 23, 30, 61, 69, 76, 100};
  EXPECT_EQ(some.rec.codes(), expected);
}

TEST(EdfFast, EqualWeightsAverageAndHighlightsAreCompressed) {
  FastRun mean({Flat(40, 30, 100), Flat(40, 30, 200)}, MatchAll);
  ASSERT_TRUE(mean.ok);
  EXPECT_NEAR(mean.out.row(15)[60], (100 + 198) / 2, 1);  // 200 enters as its tone, 198
  FastRun white({Flat(40, 30, 255), Flat(40, 30, 255)}, MatchAll);
  ASSERT_TRUE(white.ok);
  EXPECT_NEAR(white.out.row(15)[60], 247, 1);
}

TEST(EdfFast, SharperImageWinsWhereItIsSharp) {
  const cv::Mat truth = edftest::SharpTexture(128, 96, 31);
  const auto stack = edftest::FocusStack(truth, 2, 2, 3.0);
  FastRun r(stack, MatchAll);
  ASSERT_TRUE(r.ok);
  const cv::Rect left(8, 8, 48, 80), right(72, 8, 48, 80);
  const cv::Mat out = r.out.mat();
  EXPECT_GT(cv::PSNR(out(left), truth(left)), cv::PSNR(stack[1].mat()(left), truth(left)) + 2);
  EXPECT_GT(cv::PSNR(out(right), truth(right)), cv::PSNR(stack[0].mat()(right), truth(right)) + 2);
}

TEST(EdfFast, CancelDuringTheTransformsOfAnImageReportsOnce) {
  std::vector<Image24> stack;
  for (uint8_t tag : {10, 20, 30}) stack.push_back(Flat(32, 24, 100, tag));
  struct Ctx {
    edf::RunFlag* run;
  };
  edf::RunFlag run{1};
  Recorder rec;
  rec.context = &run;
  // Point 300 x 1 + 200 of S = 1300 is 38: the forward transforms of image 1 are done.
  rec.onCode = [](Recorder* r, int code) {
    if (code == 38) static_cast<edf::RunFlag*>(r->context)->store(0);
    return false;
  };
  Image24 out(32, 24);
  const auto table = edftest::Table(stack);
  EXPECT_FALSE(edf::FastEdfFuse(table.data(), 3, 32, 24, out.bytes.data(), Recorder::Callback, rec.user(), 100, &run, MatchAll));
  const std::vector<int> codes = rec.codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), int(edf::kCancelled)), 1);
  EXPECT_EQ(codes.back(), edf::kCancelled);
  EXPECT_EQ(codes[codes.size() - 2], 38);
}

// FFTW's threads may go only while no plan of the fast method or the live stacker lives.
TEST(EdfFast, PlannerThreadsAreReleasedOnlyWithoutLivePlans) {
  auto cleanup = [] {
    std::lock_guard lock(graventa::FftPlannerLock());
    return graventa::FftThreadsCleanup();
  };
  {
    edf::FastFusionFilter f;
    f.Init(nullptr);
    ASSERT_EQ(f.Create(64, 48), 0);
    EXPECT_FALSE(cleanup());
    f.Free();
    EXPECT_TRUE(cleanup());
  }
  // A whole run leaves no plan behind, and planning after a release sets the threads up again.
  FastRun run({Flat(32, 24, 90), Flat(32, 24, 60)}, MatchAll);
  EXPECT_TRUE(run.ok);
  EXPECT_TRUE(cleanup());
}

}  // namespace
