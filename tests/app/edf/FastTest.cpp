// The fast method: filter, tone table, weights, registration failures, progress and cancel.
#include "app/multi/edf/FastFusion.h"

#include "app/multi/edf/EdfService.h"
#include "platform/graventa/LiveStack.h"

#include "platform/graventa/FftPlanner.h"

#include "Recorder.h"
#include "StackGen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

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

namespace {

// A grating: a textured band repeated every `period` rows, with a few marks of its own that are
// not repeated.
cv::Mat Grating(int w, int h, int period) {
  cv::Mat band;
  cv::GaussianBlur(edftest::SharpTexture(w, period, 37), band, cv::Size(), 2.0);
  cv::Mat g(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) band.row(y % period).copyTo(g.row(y));
  const cv::Mat marks = edftest::SharpTexture(w, h, 38);
  for (cv::Point p : {cv::Point(w / 5, h / 3), cv::Point(w * 3 / 4, h / 2), cv::Point(w / 2, h * 5 / 6)}) {
    const cv::Rect r(p.x - 24, p.y - 24, 48, 48);
    marks(r & cv::Rect(0, 0, w, h)).copyTo(g(r & cv::Rect(0, 0, w, h)));
  }
  return g;
}

// The picture moved down by `rows`, the rows leaving at the bottom entering at the top.
cv::Mat Rolled(const cv::Mat& m, int rows) {
  cv::Mat out;
  cv::vconcat(m.rowRange(m.rows - rows, m.rows), m.rowRange(0, m.rows - rows), out);
  return out;
}

// Runs the fast method the way the application does (the service with its own registration).
Image24 FastThroughTheService(const std::vector<Image24>& stack, int* code) {
  edf::EdfService service;
  service.Start();
  Recorder rec;
  Image24 out(stack[0].w, stack[0].h);
  const auto table = edftest::Table(stack);
  service.SubmitImages(table.data(), int(table.size()), out.w, out.h, edf::kFast, edf::Params{}, out.bytes.data(),
                       Recorder::Callback, rec.user());
  *code = rec.WaitFinal().code;
  service.Cancel();
  return out;
}

}  // namespace

// A periodic specimen matches itself a whole period away. The focus series' registration takes
// a shift within an eighth of the frame and refuses one beyond it, so an image that lies a
// period away is dropped from the fast method as a failed match is, instead of being moved by
// the period, which left a black band across the result.
TEST(EdfFast, RegistrationBeyondAnEighthOfTheFrameIsDropped) {
  const int w = 320, h = 240, period = 60;
  const cv::Mat a = Grating(w, h, period);
  cv::Mat c;
  cv::GaussianBlur(a, c, cv::Size(), 1.5);
  struct Case {
    int rows;
    bool registered;
  } cases[] = {{5, true}, {-h / 8, true}, {period, false}, {-period, false}};
  const Image24 reference = Image24::From(a);
  for (const Case& k : cases) {
    const cv::Mat moved = Rolled(a, (k.rows + h) % h);
    Image24 bounded = Image24::From(moved), unbounded = Image24::From(moved);
    EXPECT_EQ(tarsk_matcher_focus(bounded.bytes.data(), reference.bytes.data(), w, h) >= 0, k.registered) << k.rows;
    // The unbounded registration finds the shift and moves the image.
    EXPECT_EQ(tarsk_matcher(unbounded.bytes.data(), reference.bytes.data(), w, h), 0) << k.rows;
    const cv::Rect inner(0, h / 4, w, h / 2);
    EXPECT_EQ(cv::norm(unbounded.mat()(inner), a(inner), cv::NORM_INF), 0) << k.rows;
    if (!k.registered) {
      EXPECT_EQ(cv::norm(bounded.mat(), moved, cv::NORM_INF), 0) << "left as it was";
    }
  }
  int withCode = -100, withoutCode = -100;
  const Image24 with = FastThroughTheService({reference, Image24::From(Rolled(a, period)), Image24::From(c)}, &withCode);
  const Image24 without = FastThroughTheService({reference, Image24::From(c)}, &withoutCode);
  ASSERT_EQ(withCode, 0);
  ASSERT_EQ(withoutCode, 0);
  EXPECT_TRUE(with.bytes == without.bytes) << "the image a period away takes no part";
}
