// Frame alignment and the live stacker on synthetic planets and star fields, in the engine's
// frame layout (bottom-up rows padded to 4 bytes, blue, green, red).
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "platform/graventa/LiveStack.h"

namespace {

// A frame in the engine's layout with an OpenCV view of it.
struct Frame {
  // Owns the pixels that view points into, so drawing through view fills the buffer handed to the
  // library, and what the library writes back shows in view. Assigning the bytes of an equally
  // sized frame reuses the storage and keeps view valid; a copied Frame would still view the
  // original's buffer.
  std::vector<uint8_t> bytes;
  cv::Mat view;
  Frame(int w, int h, bool deep) {
    // Rounds the row up to a multiple of 4: 250 pixels of 8 bits take 750 bytes and get 752, 13
    // deep pixels take 78 and get 80.
    const size_t stride = (size_t(w) * (deep ? 6 : 3) + 3) & ~size_t(3);
    bytes.assign(stride * size_t(h), 0);
    view = cv::Mat(h, w, deep ? CV_16UC3 : CV_8UC3, bytes.data(), stride);
  }
};

// A planet: a bright banded disc of radius r at (cx, cy) on black, in grey levels up to top.
void DrawPlanet(cv::Mat& m, double cx, double cy, double r, double top) {
  // Writes every pixel, black outside the disc, so anything meant to lie behind the planet has to
  // be added afterwards.
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) {
      const double dx = x - cx, dy = y - cy, d = std::hypot(dx, dy);
      // The bands swing between 0.4 and 1.0 of top and depend only on the distance from the
      // centre. A centre moved by whole pixels therefore gives exactly the same pixels at the new
      // place, which the tests for zero difference rely on.
      double v = d < r ? top * (0.7 + 0.3 * std::sin(dy / 3.0)) : 0;
      if (m.depth() == CV_8U) m.at<cv::Vec3b>(y, x) = cv::Vec3b::all(uchar(v));
      else m.at<cv::Vec3w>(y, x) = cv::Vec3w::all(ushort(v));
    }
}

// The sum is made in floating point so that negative noise counts, and is clipped to the pixel
// range only on the way back. Size and type of m stay the same, so the result lands in the frame's
// own buffer. The seed makes a run repeatable.
void AddNoise(cv::Mat& m, double sigma, unsigned seed) {
  cv::Mat noise(m.size(), CV_32FC3);
  cv::theRNG().state = seed;
  cv::randn(noise, 0, sigma);
  cv::Mat f;
  m.convertTo(f, CV_32FC3);
  f += noise;
  f.convertTo(m, m.type());
}

// Collects what the stacker reports through its callback. In these tests kind 0 goes with a
// stacked frame, 1 with a planet that does not correlate, 2 with a sky without stars and 3 with
// stars that do not match the reference. Nothing here is locked, so the threaded test counts with
// an atomic instead.
struct Reports {
  std::vector<int> kinds;
  int outputs = 0;
  static void Callback(void* ctx, int, int, int, int kind, int stacked) {
    auto* r = static_cast<Reports*>(ctx);
    r->kinds.push_back(kind);
    if (kind == 0 && stacked) ++r->outputs;
  }
};

// unique_ptr skips its deleter for null, so a stacker that could not be made is not passed to
// delete.
struct StackerDeleter {
  void operator()(void* s) const { graventa_livestack_delete(s); }
};
using Stacker = std::unique_ptr<void, StackerDeleter>;

// The stacker keeps reports as its callback context, so reports must outlive it. The tests declare
// reports first, as locals are destroyed in reverse order.
Stacker NewStacker(int mode, int type, Reports* reports) {
  return Stacker(graventa_livestack_new(mode, type, &Reports::Callback, reports));
}

double StdDevIn(const cv::Mat& m, const cv::Rect& r) {
  cv::Mat grey;
  cv::cvtColor(m(r), grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(grey, CV_64F);
  cv::Scalar mean, sd;
  cv::meanStdDev(grey, mean, sd);
  return sd[0];
}

}  // namespace

TEST(Matcher, ShiftsATexturedFrameOntoItsReferenceAndRefusesNoise) {
  const int w = 250, h = 120;  // rows of 750 bytes, padded to 752
  Frame reference(w, h, false);
  DrawPlanet(reference.view, 120, 60, 40, 220);
  // The planet is drawn off its reference position by a known whole-pixel shift, which the matcher
  // has to find and undo in the frame's own buffer.
  for (cv::Point shift : {cv::Point(7, -4), cv::Point(-12, 9), cv::Point(0, 0)}) {
    Frame frame(w, h, false);
    DrawPlanet(frame.view, 120 + shift.x, 60 + shift.y, 40, 220);
    ASSERT_EQ(tarsk_matcher(frame.bytes.data(), reference.bytes.data(), w, h), 0);
    // Moving a frame back leaves a strip along its edges with no source pixels. The largest shift
    // is 12, so a margin of 20 keeps that strip out of the comparison.
    const cv::Rect inner(20, 20, w - 40, h - 40);
    EXPECT_EQ(cv::norm(frame.view(inner), reference.view(inner), cv::NORM_INF), 0) << shift;
  }
  Frame noise(w, h, false);
  cv::randu(noise.view, 0, 256);
  const std::vector<uint8_t> before = noise.bytes;
  EXPECT_LT(tarsk_matcher(noise.bytes.data(), reference.bytes.data(), w, h), 0);
  EXPECT_EQ(noise.bytes, before) << "a frame that cannot be aligned is left as it was";
  EXPECT_LT(tarsk_matcher(nullptr, reference.bytes.data(), w, h), 0);
  EXPECT_LT(tarsk_matcher(noise.bytes.data(), reference.bytes.data(), 4, h), 0);
}

// Each case feeds flat frames and lists the expected stack after every one. With a window of two,
// 10, 20, 30, 50 average to 10, 15, 25, 40. An average over fewer frames than the window divides
// by those received: 1000, 2000, 6000 with a window of ten end at 9000 / 3 = 3000.
TEST(LiveStack, SumsAndAveragesTheLastFrames) {
  struct Case {
    const char* what;
    int mode;
    bool deep;
    int number;
    std::vector<int> in, out;
  } cases[] = {
      {"average of two", GRAVENTA_STACK_AVERAGE, false, 2, {10, 20, 30, 50}, {10, 15, 25, 40}},
      {"sum saturates", GRAVENTA_STACK_ADDITIVE, false, 3, {100, 100, 100, 10}, {100, 200, 255, 210}},
      {"16-bit sum", GRAVENTA_STACK_ADDITIVE, true, 3, {20000, 20000, 30000, 1000}, {20000, 40000, 65535, 51000}},
      {"16-bit average", GRAVENTA_STACK_AVERAGE, true, 10, {1000, 2000, 6000}, {1000, 1500, 3000}},
  };
  // The sum cases also show that clipping touches the output alone. After 100 + 100 + 100 is shown
  // as 255, the next window is 100 + 100 + 10 = 210; a running sum that had itself been clipped
  // would give 255 - 100 + 10 = 165.
  for (const Case& c : cases) {
    Reports reports;
    Stacker s = NewStacker(c.mode, GRAVENTA_STACK_PLANET, &reports);
    ASSERT_NE(s, nullptr);
    // Flat frames have no detail to align on, so alignment is turned off.
    graventa_livestack_setalign(s.get(), 0);
    ASSERT_EQ(graventa_livestack_setnum(s.get(), c.number), 0);
    ASSERT_EQ(graventa_livestack_start(s.get()), 0);
    for (size_t i = 0; i < c.in.size(); ++i) {
      // A fresh frame each round, because the add replaces its pixels with the stack.
      Frame f(13, 9, c.deep);
      f.view.setTo(cv::Scalar::all(c.in[i]));
      ASSERT_EQ(graventa_livestack_add(s.get(), f.bytes.data(), 13, 9, c.deep ? 16 : 8), 0) << c.what;
      // The last pixel of the last row: with 13 pixels a row is padded, so a wrong stride or a
      // loop that ends early shows here.
      const cv::Vec3i px = c.deep ? cv::Vec3i(f.view.at<cv::Vec3w>(8, 12)) : cv::Vec3i(f.view.at<cv::Vec3b>(8, 12));
      EXPECT_EQ(px, cv::Vec3i::all(c.out[i])) << c.what << " frame " << i;
    }
    EXPECT_EQ(reports.outputs, int(c.in.size())) << c.what;
  }
}

TEST(LiveStack, NumberChangesAndStopsTakeEffectAtOnce) {
  Reports reports;
  Stacker s = NewStacker(GRAVENTA_STACK_AVERAGE, GRAVENTA_STACK_PLANET, &reports);
  graventa_livestack_setalign(s.get(), 0);
  Frame f(8, 8, false);
  f.view.setTo(cv::Scalar::all(40));
  // An add before the start is refused without any report to the callback.
  EXPECT_LT(graventa_livestack_add(s.get(), f.bytes.data(), 8, 8, 8), 0) << "not started";
  EXPECT_TRUE(reports.kinds.empty());
  graventa_livestack_start(s.get());
  for (int v : {40, 80}) {
    f.view.setTo(cv::Scalar::all(v));
    graventa_livestack_add(s.get(), f.bytes.data(), 8, 8, 8);
  }
  EXPECT_EQ(f.view.at<cv::Vec3b>(0, 0)[0], 60);
  // Shrinking the window drops older frames at once: the next add gives 100, not an average with
  // the 40 and 80 added before.
  ASSERT_EQ(graventa_livestack_setnum(s.get(), 1), 0);
  f.view.setTo(cv::Scalar::all(100));
  graventa_livestack_add(s.get(), f.bytes.data(), 8, 8, 8);
  EXPECT_EQ(f.view.at<cv::Vec3b>(0, 0)[0], 100) << "only the newest frame is kept";
  EXPECT_LT(graventa_livestack_setnum(s.get(), 0), 0);
  EXPECT_LT(graventa_livestack_setnum(s.get(), 100), 0);
  // A new size starts the stack afresh.
  Frame g(10, 8, false);
  g.view.setTo(cv::Scalar::all(7));
  // The window is widened again, so that frames kept from the old size would have room to be
  // averaged in and pull the result away from 7.
  graventa_livestack_setnum(s.get(), 5);
  graventa_livestack_add(s.get(), g.bytes.data(), 10, 8, 8);
  EXPECT_EQ(g.view.at<cv::Vec3b>(0, 0)[0], 7);
  graventa_livestack_stop(s.get());
  // A refused add must leave the caller's pixels alone, so the value set here is looked for again
  // after it.
  f.view.setTo(cv::Scalar::all(9));
  EXPECT_LT(graventa_livestack_add(s.get(), f.bytes.data(), 8, 8, 8), 0);
  EXPECT_EQ(f.view.at<cv::Vec3b>(0, 0)[0], 9);
  EXPECT_EQ(graventa_livestack_new(0, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(graventa_livestack_new(1, 3, nullptr, nullptr), nullptr);
  EXPECT_LT(graventa_livestack_add(s.get(), f.bytes.data(), 8, 8, 12), 0);
}

TEST(LiveStack, APlanetMovingByKnownShiftsStacksWithLessNoise) {
  for (bool deep : {false, true}) {
    const int w = 160, h = 120;
    // The noise is a tenth of the brightness at both depths, so the same relative limits serve for
    // both.
    const double top = deep ? 40000 : 160, sigma = deep ? 4000 : 16;
    Reports reports;
    Stacker s = NewStacker(GRAVENTA_STACK_AVERAGE, GRAVENTA_STACK_PLANET, &reports);
    // The window is as long as the list of shifts, so no frame has left the average when the
    // result is measured.
    graventa_livestack_setnum(s.get(), 16);
    graventa_livestack_start(s.get());
    Frame clean(w, h, deep);
    DrawPlanet(clean.view, 80, 60, 30, top);
    double singleNoise = 0;
    // The first shift is zero: that frame becomes the reference, and the stack can then be
    // compared with the clean planet without moving either.
    const cv::Point shifts[] = {{0, 0}, {3, 1}, {-2, 4}, {5, -3}, {-4, -2}, {1, 5}, {6, 2}, {-5, 3},
                                {2, -4}, {-3, -5}, {4, 4}, {-1, 2}, {3, -1}, {0, 6}, {-6, 0}, {2, 2}};
    Frame f(w, h, deep);
    for (size_t i = 0; i < std::size(shifts); ++i) {
      f.view.setTo(cv::Scalar::all(0));
      DrawPlanet(f.view, 80 + shifts[i].x, 60 + shifts[i].y, 30, top);
      // Every frame gets its own seed. Averaging 16 frames divides the noise by about 4 only if
      // their noise is independent.
      AddNoise(f.view, sigma, unsigned(100 + i));
      // Measured before the add, which overwrites f with the stack. Dividing the L2 norm by the
      // root of the sample count gives the noise per sample.
      if (i == 0) singleNoise = cv::norm(f.view, clean.view, cv::NORM_L2) / std::sqrt(double(w * h * 3));
      ASSERT_EQ(graventa_livestack_add(s.get(), f.bytes.data(), w, h, deep ? 16 : 8), 0) << i;
    }
    // The stack lies on the first frame's disc, at the same brightness, with a quarter of the
    // noise of one frame (16 frames) or close to it.
    const cv::Rect disc(60, 40, 40, 40);
    // The square reaches 20 pixels from the centre each way, so its corners are about 28.3 away
    // and still inside the radius of 30: no disc edge counts as noise.
    const double stackNoise = cv::norm(f.view(disc), clean.view(disc), cv::NORM_L2) / std::sqrt(40.0 * 40 * 3);
    // A quarter is what 16 frames give at best; 0.4 leaves room for small alignment errors, yet a
    // stack that is not averaged stays well above it.
    EXPECT_LT(stackNoise, 0.4 * singleNoise) << "deep " << deep;
    EXPECT_NEAR(cv::mean(f.view(disc))[1], cv::mean(clean.view(disc))[1], top / 100) << "deep " << deep;
    EXPECT_EQ(reports.outputs, 16);
  }
}

TEST(LiveStack, AFrameMovedByFractionsOfAPixelIsResampledAsTheMatcherMovesIt) {
  // A planet on a grey sky, the second frame moved by (2.5, -1.5). The matcher finds the same
  // shift and moves the frame with OpenCV's own warp: the stack must be the average of the
  // first frame and that, edges included (what comes from outside the frame is black).
  const int w = 160, h = 120;
  Frame first(w, h, false), second(w, h, false), moved(w, h, false);
  DrawPlanet(first.view, 80, 60, 30, 200);
  DrawPlanet(second.view, 82.5, 58.5, 30, 200);
  // Added after drawing, which blackens everything outside the disc. The grey sky makes the black
  // brought in at the edges visible, so the edges are compared as well.
  first.view += cv::Scalar::all(40);
  second.view += cv::Scalar::all(40);
  // The sizes are equal, so the copy goes into the storage that moved.view already points to.
  moved.bytes = second.bytes;
  ASSERT_EQ(tarsk_matcher(moved.bytes.data(), first.bytes.data(), w, h), 0);
  cv::Mat expected;
  // Kept in floating point, as the average of two levels may end in a half.
  cv::addWeighted(first.view, 0.5, moved.view, 0.5, 0, expected, CV_32F);
  Reports reports;
  Stacker s = NewStacker(GRAVENTA_STACK_AVERAGE, GRAVENTA_STACK_PLANET, &reports);
  graventa_livestack_start(s.get());
  ASSERT_EQ(graventa_livestack_add(s.get(), first.bytes.data(), w, h, 8), 0);
  ASSERT_EQ(graventa_livestack_add(s.get(), second.bytes.data(), w, h, 8), 0);
  cv::Mat stack;
  second.view.convertTo(stack, CV_32F);
  // second now holds the stack. The limit allows for rounding, as both the matcher's result and
  // the stack are whole 8-bit levels.
  EXPECT_LE(cv::norm(stack, expected, cv::NORM_INF), 1.5);
  EXPECT_GT(cv::norm(moved.view, second.view, cv::NORM_INF), 0) << "the frame was moved";
  EXPECT_EQ(reports.kinds, (std::vector<int>{0, 0}));
}

TEST(LiveStack, TheReferenceStaysTheSameForTheWholeRun) {
  // Many equal frames of a few sizes: every one lies on the first and is stacked.
  for (int w : {32, 64, 160}) {
    // Sizes from 32x24 to 160x120, as rounding in the correlation may differ with the frame size.
    const int h = w * 3 / 4;
    Reports reports;
    Stacker s = NewStacker(GRAVENTA_STACK_AVERAGE, GRAVENTA_STACK_PLANET, &reports);
    graventa_livestack_start(s.get());
    for (int i = 0; i < 25; ++i) {
      Frame f(w, h, false);
      // Three different ramps, one for each channel; the third wraps at 256, which gives the frame
      // sharp edges to correlate on.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.view.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y), uchar(3 * x + 5 * y));
      graventa_livestack_add(s.get(), f.bytes.data(), w, h, 8);
    }
    // The results of the adds are not looked at one by one: a single frame refused or reported
    // otherwise would break this list of 25 zeros.
    EXPECT_EQ(reports.kinds, std::vector<int>(25, 0)) << w;
  }
}

TEST(LiveStack, LargeBrightDeepFramesStillCorrelate) {
  // Large 16-bit frames near full scale: spectra whose squares no single-precision number holds.
  const int w = 1600, h = 900;
  Reports reports;
  Stacker s = NewStacker(GRAVENTA_STACK_AVERAGE, GRAVENTA_STACK_PLANET, &reports);
  graventa_livestack_start(s.get());
  Frame first(w, h, true), second(w, h, true);
  first.view.setTo(cv::Scalar::all(30000));
  second.view.setTo(cv::Scalar::all(30000));
  // The second disc lies 5 pixels right of and 3 rows above the first, a whole-pixel shift, so
  // undoing it can restore the same values exactly.
  DrawPlanet(first.view, 800, 450, 200, 65000);
  DrawPlanet(second.view, 805, 447, 200, 65000);
  Frame reference(w, h, true);
  // Copied before the adds, which write their results into first and second.
  first.view.copyTo(reference.view);
  ASSERT_EQ(graventa_livestack_add(s.get(), first.bytes.data(), w, h, 16), 0);
  ASSERT_EQ(graventa_livestack_add(s.get(), second.bytes.data(), w, h, 16), 0);
  // A square centred on the disc. Its corners are about 212 pixels from the centre, just past the
  // radius of 200, so some of the disc's edge is compared too.
  const cv::Rect disc(650, 300, 300, 300);
  EXPECT_EQ(cv::norm(second.view(disc), reference.view(disc), cv::NORM_INF), 0) << "the second frame lies on the first";
  EXPECT_EQ(reports.kinds, (std::vector<int>{0, 0}));
}

TEST(LiveStack, PlanetFramesThatDoNotCorrelateAreShownAsTheyCame) {
  Reports reports;
  Stacker s = NewStacker(GRAVENTA_STACK_AVERAGE, GRAVENTA_STACK_PLANET, &reports);
  graventa_livestack_start(s.get());
  Frame f(96, 64, false);
  DrawPlanet(f.view, 48, 32, 20, 200);
  graventa_livestack_add(s.get(), f.bytes.data(), 96, 64, 8);
  // Replaces the whole frame, planet included, with random levels; the reference from the add
  // before has nothing in common with it.
  cv::randu(f.view, 0, 256);
  const std::vector<uint8_t> noise = f.bytes;
  EXPECT_LT(graventa_livestack_add(s.get(), f.bytes.data(), 96, 64, 8), 0);
  EXPECT_EQ(f.bytes, noise);
  EXPECT_EQ(reports.kinds, (std::vector<int>{0, 1}));
}

namespace {

// A star field: Gaussian stars at the given points on a dim, noisy sky.
void DrawStars(cv::Mat& m, const std::vector<cv::Point2d>& stars, unsigned seed) {
  cv::Mat f(m.size(), CV_32F, cv::Scalar(20));
  for (size_t i = 0; i < stars.size(); ++i) {
    // Brightness follows the star's index in steps of 25, from 120 to 220. Turned keeps the order
    // of the list, so a star has the same peak in every frame.
    const double peak = 120 + 100.0 * double(i % 5) / 4;
    // Draws 6 pixels each way, four times the spread of 1.5, where the star has faded to under a
    // tenth of a level. The limits cut the window at the frame's edge, and for a star turned well
    // outside the loop is empty.
    for (int y = std::max(0, int(stars[i].y) - 6); y < std::min(m.rows, int(stars[i].y) + 7); ++y)
      for (int x = std::max(0, int(stars[i].x) - 6); x < std::min(m.cols, int(stars[i].x) + 7); ++x) {
        const double d2 = std::pow(x - stars[i].x, 2) + std::pow(y - stars[i].y, 2);
        f.at<float>(y, x) += float(peak * std::exp(-d2 / (2 * 1.5 * 1.5)));
      }
  }
  cv::Mat noise(m.size(), CV_32F);
  // Callers give each frame another seed, so that frames can be matched by their stars but not by
  // equal noise.
  cv::theRNG().state = seed;
  cv::randn(noise, 0, 3);
  f += noise;
  cv::Mat grey;
  f.convertTo(grey, CV_8U);
  // m already has this size and type in an 8-bit frame, so the pixels go into the frame's buffer.
  // With a deep frame OpenCV would allocate a new image and leave the frame's bytes as they were.
  cv::cvtColor(grey, m, cv::COLOR_GRAY2BGR);
}

// Turns about centre first and shifts afterwards. Rows count downwards in the view, so a positive
// angle takes a star right of the centre towards higher rows: at 90 degrees, (100, 0) from the
// centre becomes (0, 100).
std::vector<cv::Point2d> Turned(const std::vector<cv::Point2d>& stars, double degrees, cv::Point2d centre,
                                cv::Point2d shift) {
  const double a = degrees * CV_PI / 180, c = std::cos(a), s = std::sin(a);
  std::vector<cv::Point2d> out;
  for (const auto& p : stars) {
    const cv::Point2d d = p - centre;
    out.push_back(centre + cv::Point2d(c * d.x - s * d.y, s * d.x + c * d.y) + shift);
  }
  return out;
}

}  // namespace

TEST(LiveStack, DeepSkyFieldsTurnedByAFewDegreesAlign) {
  const int w = 320, h = 240;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> ux(15, w - 15), uy(15, h - 15);
  std::vector<cv::Point2d> stars;
  while (stars.size() < 25) {
    const cv::Point2d p(ux(rng), uy(rng));
    bool apart = true;
    // Stars more than 14 pixels apart are over nine spreads from each other, so their images do
    // not merge into one.
    for (const auto& q : stars) apart = apart && cv::norm(p - q) > 14;
    if (apart) stars.push_back(p);
  }
  Reports reports;
  Stacker s = NewStacker(GRAVENTA_STACK_AVERAGE, GRAVENTA_STACK_DEEPSKY, &reports);
  graventa_livestack_start(s.get());
  Frame reference(w, h, false);
  DrawStars(reference.view, stars, 1);
  Frame f(w, h, false);
  // The add overwrites its frame, so a copy is stacked and reference stays for the comparison.
  f.bytes = reference.bytes;
  ASSERT_EQ(graventa_livestack_add(s.get(), f.bytes.data(), w, h, 8), 0);
  const cv::Point2d centre(w / 2.0, h / 2.0);
  const struct {
    double degrees;
    cv::Point2d shift;
  } moves[] = {{3, {4, -2}}, {-2.5, {-6, 3}}, {4, {2, 5}}};
  for (const auto& m : moves) {
    // At a corner, 200 pixels from the centre, 4 degrees move a star by about 14 pixels, so a
    // shift alone cannot align the field.
    DrawStars(f.view, Turned(stars, m.degrees, centre, m.shift), 2);
    ASSERT_EQ(graventa_livestack_add(s.get(), f.bytes.data(), w, h, 8), 0) << m.degrees;
  }
  // Each star of the stack sits where the reference has it, about as bright.
  for (const auto& p : stars) {
    // Turn and shift together move a star by less than 21 pixels here, so one that is 30 from the
    // edge is seen in every frame.
    if (p.x < 30 || p.y < 30 || p.x > w - 30 || p.y > h - 30) continue;
    const cv::Point at(int(std::lround(p.x)), int(std::lround(p.y)));
    // If the three moved frames were stacked out of place, a star of 240 over a sky of 20 would
    // fall to about (240 + 3 * 20) / 4 = 75, far below the limit.
    EXPECT_GT(f.view.at<cv::Vec3b>(at)[1], 0.7 * reference.view.at<cv::Vec3b>(at)[1]) << p;
  }
  EXPECT_EQ(reports.kinds, (std::vector<int>{0, 0, 0, 0}));

  // No stars, and stars that are not the reference's.
  Frame sky(w, h, false);
  DrawStars(sky.view, {}, 3);
  const std::vector<uint8_t> empty = sky.bytes;
  EXPECT_LT(graventa_livestack_add(s.get(), sky.bytes.data(), w, h, 8), 0);
  EXPECT_EQ(sky.bytes, empty);
  std::vector<cv::Point2d> other;
  // Twelve stars laid out by a formula, all inside the frame: enough to be found, but in no
  // arrangement that the reference has.
  for (int i = 0; i < 12; ++i) other.push_back({20.0 + 23 * i, 20.0 + 17 * (i % 4) + 3 * i});
  DrawStars(sky.view, other, 4);
  EXPECT_LT(graventa_livestack_add(s.get(), sky.bytes.data(), w, h, 8), 0);
  // The two refusals are told apart by their kinds, 2 for the empty sky and 3 for the foreign
  // stars.
  EXPECT_EQ(reports.kinds, (std::vector<int>{0, 0, 0, 0, 2, 3}));
}

TEST(LiveStack, DeepSkyFieldsTurnedByAHairAlignToo) {
  // A turn of a twentieth of a degree: too small for the star match to tell from its own noise
  // on large frames, so the frame is moved piece by piece along each row.
  const int w = 480, h = 320;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> ux(20, w - 20), uy(20, h - 20);
  std::vector<cv::Point2d> stars;
  while (stars.size() < 30) {
    const cv::Point2d p(ux(rng), uy(rng));
    bool apart = true;
    for (const auto& q : stars) apart = apart && cv::norm(p - q) > 16;
    if (apart) stars.push_back(p);
  }
  Reports reports;
  Stacker s = NewStacker(GRAVENTA_STACK_AVERAGE, GRAVENTA_STACK_DEEPSKY, &reports);
  graventa_livestack_setnum(s.get(), 2);
  graventa_livestack_start(s.get());
  Frame reference(w, h, false), f(w, h, false);
  DrawStars(reference.view, stars, 5);
  f.bytes = reference.bytes;
  ASSERT_EQ(graventa_livestack_add(s.get(), f.bytes.data(), w, h, 8), 0);
  // The frame's corners are about 288 pixels from the centre, where this turn amounts to a quarter
  // of a pixel. The half-pixel shift forces resampling as well.
  DrawStars(f.view, Turned(stars, 0.05, cv::Point2d(w / 2.0, h / 2.0), cv::Point2d(3.5, -2.5)), 6);
  ASSERT_EQ(graventa_livestack_add(s.get(), f.bytes.data(), w, h, 8), 0);
  for (const auto& p : stars) {
    if (p.x < 30 || p.y < 30 || p.x > w - 30 || p.y > h - 30) continue;
    const cv::Point at(int(std::lround(p.x)), int(std::lround(p.y)));
    // With two frames, a second one out of place would leave a star little more than half as
    // bright, so 0.85 catches it.
    EXPECT_GT(f.view.at<cv::Vec3b>(at)[1], 0.85 * reference.view.at<cv::Vec3b>(at)[1]) << p;
  }
  EXPECT_EQ(reports.kinds, (std::vector<int>{0, 0}));
}

TEST(LiveStack, TurnedFramesAreResampledAsOpenCvWarpsThem) {
  // Stars over a fine pattern that changes along x only; the second frame is the scene turned by
  // 3 degrees and shifted. The stack must be the average of the first frame and OpenCV's bilinear
  // warp of the second by the true turn. Between the stars the pattern tells the x weights of
  // the sampling from its y weights; near the stars a small error of the estimated turn shows.
  const int w = 480, h = 320;
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> ux(40, w - 40), uy(40, h - 40);
  std::vector<cv::Point2d> stars;
  while (stars.size() < 30) {
    const cv::Point2d p(ux(rng), uy(rng));
    bool apart = true;
    // Wider spacing than in the other fields: the pattern is masked out to 12 pixels around each
    // star, and some of it must remain between neighbours.
    for (const auto& q : stars) apart = apart && cv::norm(p - q) > 30;
    if (apart) stars.push_back(p);
  }
  const double turn = 3 * CV_PI / 180, c = std::cos(turn), s = std::sin(turn);
  const cv::Point2d centre(w / 2.0, h / 2.0), shift(4, -3);
  // Undoes the shift and then turns back by the same angle; toFrame below is the opposite mapping,
  // written out as a matrix.
  const auto toReference = [&](cv::Point2d q) {
    const cv::Point2d d = q - centre - shift;
    return centre + cv::Point2d(c * d.x + s * d.y, -s * d.x + c * d.y);
  };
  // Gives the brightness at any real position, so the second frame is computed exactly at its
  // turned positions and has no interpolation error of its own.
  const auto scene = [&](cv::Point2d p) {
    double v = 1000, nearest = 1e9;
    for (const auto& star : stars) {
      const double d2 = std::pow(p.x - star.x, 2) + std::pow(p.y - star.y, 2);
      nearest = std::min(nearest, std::sqrt(d2));
      v += 52000 * std::exp(-d2 / (2 * 1.5 * 1.5));
    }
    // The pattern fades out around the stars, so their centroids stay where they are.
    const double u = p.x / 8, fade = std::clamp((nearest - 7) / 4, 0.0, 1.0);
    // A triangle wave of period 8 along x: 1000 at x = 0, 5000 at 2, 9000 at 4, back to 1000 at 8.
    // On its slopes a pixel is worth 2000 levels, so small errors in the x weights show. It is
    // absent within 7 pixels of a star and full from 11.
    return ushort(std::lround(std::min(65535.0, v + 8000 * fade * 2 * std::abs(u - std::floor(u + 0.5)))));
  };
  Frame first(w, h, true), second(w, h, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      first.view.at<cv::Vec3w>(y, x) = cv::Vec3w::all(scene(cv::Point2d(x, y)));
      second.view.at<cv::Vec3w>(y, x) = cv::Vec3w::all(scene(toReference(cv::Point2d(x, y))));
    }
  // Reference to frame coordinates: where each stacked pixel is taken from.
  const cv::Mat toFrame = (cv::Mat_<double>(2, 3) << c, -s, centre.x - c * centre.x + s * centre.y + shift.x, s, c,
                           centre.y - s * centre.x - c * centre.y + shift.y);
  cv::Mat warped, expected;
  // WARP_INVERSE_MAP tells OpenCV that the matrix already leads from the result to the source;
  // without it the matrix would be inverted first and the frame turned the wrong way.
  cv::warpAffine(second.view, warped, toFrame, second.view.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT);
  cv::addWeighted(first.view, 0.5, warped, 0.5, 0, expected, CV_32F);

  Reports reports;
  Stacker stacker = NewStacker(GRAVENTA_STACK_AVERAGE, GRAVENTA_STACK_DEEPSKY, &reports);
  graventa_livestack_setnum(stacker.get(), 2);
  graventa_livestack_start(stacker.get());
  ASSERT_EQ(graventa_livestack_add(stacker.get(), first.bytes.data(), w, h, 16), 0);
  ASSERT_EQ(graventa_livestack_add(stacker.get(), second.bytes.data(), w, h, 16), 0);
  EXPECT_EQ(reports.kinds, (std::vector<int>{0, 0}));
  cv::Mat stack, error;
  second.view.convertTo(stack, CV_32F);
  cv::absdiff(stack, expected, error);
  // The pattern between the stars, and the stars themselves, inside what both frames see.
  cv::Mat pattern(h, w, CV_8U, cv::Scalar(0)), starry(h, w, CV_8U, cv::Scalar(0));
  // At the corners the turn and shift move a pixel by about 20, so 40 pixels of margin keep out
  // everything that one of the frames does not see.
  pattern(cv::Rect(40, 40, w - 80, h - 80)).setTo(255);
  for (const auto& star : stars) {
    // The circle of 12 covers the zone up to 11 where the pattern fades, so only the full pattern
    // is measured.
    cv::circle(pattern, star, 12, cv::Scalar(0), cv::FILLED);
    cv::circle(starry, star, 4, cv::Scalar(255), cv::FILLED);
  }
  // The three channels are equal, so one is enough.
  const double betweenStars = cv::mean(error, pattern)[1], onStars = cv::mean(error, starry)[1];
  // The second frame counts for half of the stack, so a sampling error of 0.01 pixel on a slope
  // gives about 10 levels; the limit stands for roughly 0.03 pixel.
  EXPECT_LT(betweenStars, 30) << "pattern levels 1000..9000";
  EXPECT_LT(onStars, 200) << "star peaks about 53000";
}

TEST(LiveStack, SettingsChangeWhileAnotherThreadAddsFrames) {
  // Counted by the callback while the main thread reads it, hence atomic.
  std::atomic<int> reports{0};
  Stacker s(graventa_livestack_new(GRAVENTA_STACK_ADDITIVE, GRAVENTA_STACK_PLANET,
                                   [](void* ctx, int, int, int, int, int) { ++*static_cast<std::atomic<int>*>(ctx); },
                                   &reports));
  graventa_livestack_setalign(s.get(), 0);
  graventa_livestack_start(s.get());
  std::atomic<bool> done{false};
  // The frame is refilled each round, as the add leaves the sum in it. The result is ignored,
  // because an add that falls between a stop and a start is refused.
  std::thread adder([&] {
    Frame f(64, 48, true);
    while (!done.load()) {
      f.view.setTo(cv::Scalar::all(100));
      graventa_livestack_add(s.get(), f.bytes.data(), 64, 48, 16);
    }
  });
  // Runs until 300 reports have come, not for a fixed number of rounds, so the settings surely
  // change while frames are being added. The window runs through 1 to 20, alignment flips each
  // round, and every 50th round restarts the stack.
  for (int i = 0; reports.load() < 300; ++i) {
    graventa_livestack_setnum(s.get(), 1 + i % 20);
    graventa_livestack_setalign(s.get(), i % 2);
    if (i % 50 == 0) graventa_livestack_stop(s.get()), graventa_livestack_start(s.get());
  }
  // The adder uses s and done by reference, so it has to be told to end and be joined before
  // either goes away.
  done = true;
  adder.join();
  // Deleting waits for an add on another thread.
  std::thread last([&] {
    Frame f(64, 48, true);
    graventa_livestack_add(s.get(), f.bytes.data(), 64, 48, 16);
  });
  last.join();
  s.reset();
  EXPECT_GE(reports.load(), 300);
}
