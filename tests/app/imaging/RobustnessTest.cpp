// Results do not depend on the thread count, and a worker that reports failure has changed nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/imaging/ColourAdjust.h"
#include "app/imaging/Geometry.h"
#include "app/imaging/Histograms.h"
#include "app/core/ImagingScratch.h"
#include "app/core/ImagingThreads.h"
#include "app/imaging/Morphology.h"
#include "app/imaging/NeighbourhoodFilters.h"
#include "app/imaging/Quantize.h"
#include "app/imaging/ToneTables.h"
#include "tests/app/imaging/ImageBuilder.h"

using namespace imaging_test;

namespace {

using SlotWorker = std::function<bool(PackedDib**)>;

const ConvolutionKernel* K(const char16_t* name) { return BuiltinKernelByName(name); }

struct Named {
  const char* name;
  unsigned bits;
  SlotWorker run;
};

std::vector<Named> Workers() {
  auto inPlace = [](std::function<bool(PackedDib*)> f) { return [f](PackedDib** s) { return f(*s); }; };
  return {
      {"convolve gauss 3x3", 24, inPlace([](PackedDib* d) { return DibConvolve(d, K(u"gauss 3x3"), 2, 10); })},
      {"convolve higauss 9x9", 8, inPlace([](PackedDib* d) { return DibConvolve(d, K(u"higauss 9x9"), 1, 6); })},
      {"rank 7", 24, inPlace([](PackedDib* d) { return DibRankFilter(d, 7, 2, 50); })},
      {"rank 5", 8, inPlace([](PackedDib* d) { return DibRankFilter(d, 5, 1, 20); })},
      {"sobel", 24, inPlace(DibSobelEdge)},
      {"roberts", 8, inPlace(DibRobertsEdge)},
      {"erode circle 11", 8, inPlace([](PackedDib* d) { return DibErode8ByKernel(d, K(u"Circle 11x11"), 2); })},
      {"dilate square 7", 24, inPlace([](PackedDib* d) { return DibDilate24ByKernel(d, K(u"Square 7x7"), 1); })},
      {"gradient", 8, inPlace([](PackedDib* d) { return DibMorphGradient(d, K(u"Square 5x5")); })},
      {"distance", 8, inPlace([](PackedDib* d) { return DibMorphologyFilter(d, 8, 1, 10, 0, 0, 7, 40); })},
      {"equalise", 24, inPlace(DibEqualizeExp)},
      {"local equalise", 24, inPlace([](PackedDib* d) { return DibLocalEqualizeLinear(d, 10); })},
      {"brightness", 24, inPlace([](PackedDib* d) { DibAdjustBrightness(d, 40); return true; })},
      {"flip", 24, inPlace([](PackedDib* d) { return DibFlipHorizontal(d) == 1; })},
      {"grey", 24, [](PackedDib** s) { return DibToGray(s); }},
      {"extract", 24, [](PackedDib** s) { return DibExtractColor(s, 2); }},
      {"rotate 90", 8, [](PackedDib** s) { return DibRotate90(s) == 1; }},
      {"rotate 30 bilinear", 24, [](PackedDib** s) { return DibRotate(s, 0, 30.0f) == 1; }},
      {"rotate -20 bicubic", 8, [](PackedDib** s) { return DibRotate(s, 1, -20.0f) == 1; }},
      {"resize own", 8, [](PackedDib** s) { return DibResize(s, 23, 61, 2) == 1; }},
      {"resize library", 24, [](PackedDib** s) { return DibResize(s, 23, 61, 3) == 1; }},
      {"crop", 24, [](PackedDib** s) { return DibCrop(s, RECT{1, 2, 7, 9}) == 1; }},
      {"quantise", 24, [](PackedDib** s) { return DibConvertBitDepth(s, 4) == 1; }},
      {"quantise palette", 8, [](PackedDib** s) { return DibConvertBitDepth(s, 1) == 1; }},
      {"binary", 24, [](PackedDib** s) { return DibThresholdToBinary(s, 100) == 1; }},
  };
}

TEST(Threads, EveryCountGivesTheSameBytes) {
  for (const Named& w : Workers()) {
    for (int width : {9, 19, 29, 39}) {
      Dib source = Random(width, 45 + width % 7, w.bits, uint32_t(width));
      PackedDib* one = PackedDib::Copy(source.get());
      PackedDib* many = PackedDib::Copy(source.get());
      imaging::SetImagingThreads(1);
      bool a = w.run(&one);
      imaging::SetImagingThreads(0);  // every core, and never fewer than three
      if (imaging::ImagingThreads() < 3) imaging::SetImagingThreads(3);
      bool b = w.run(&many);
      imaging::SetImagingThreads(0);
      EXPECT_TRUE(a && b) << w.name;
      EXPECT_TRUE(SameImage(one, many)) << w.name << " width " << width;
      PackedDib::Free(one);
      PackedDib::Free(many);
    }
  }
}

TEST(Failure, ExhaustedHeapLeavesTheImageAsItWas) {
  for (const Named& w : Workers()) {
    int failures = 0;
    for (int n = 1; n <= 4; ++n) {
      Dib source = Random(17, 13, w.bits, 3);
      PackedDib* slot = PackedDib::Copy(source.get());
      PackedDib* before = slot;
      PackedDib::FailNthAllocation(n);
      bool ok = w.run(&slot);
      PackedDib::FailNthAllocation(0);
      if (!ok) {
        ++failures;
        EXPECT_EQ(slot, before) << w.name << " allocation " << n;
        EXPECT_TRUE(SameImage(slot, source.get())) << w.name << " allocation " << n;
      }
      PackedDib::Free(slot);
    }
    // Brightness and global equalisation allocate nothing they could fail on.
    if (std::string(w.name) != "brightness" && std::string(w.name) != "equalise") {
      EXPECT_GE(failures, 1) << w.name;
    }
  }
}

}  // namespace

namespace {

// A 24-bit image wider than 21,845 pixels has a stride above 65,535 bytes: sizes must not wrap.
TEST(Sizes, WideImagesAreFilteredAtTheirFarEnd) {
  const int W = 22000, H = 5;
  Dib d = Random(W, H, 24, 77);
  Dib ref(PackedDib::Copy(d.get()));
  ASSERT_TRUE(DibRankFilter(d.get(), 3, 1, 50));
  for (int x : {1, 10000, W - 2})
    for (int c = 0; c < 3; ++c) {
      std::vector<uint32_t> v;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) v.push_back(At(ref.get(), x + dx, 2 + dy, c));
      std::sort(v.begin(), v.end());
      EXPECT_EQ(At(d.get(), x, 2, c), v[4]) << x;
    }
  Dib e(PackedDib::Copy(ref.get()));
  ASSERT_TRUE(DibErode24ByKernel(e.get(), BuiltinKernelByName(u"Row 3x1"), 1));
  EXPECT_EQ(At(e.get(), W - 1, 0, 1), std::min(At(ref.get(), W - 1, 0, 1), At(ref.get(), W - 2, 0, 1)));
}

// Blocks of every size come zeroed and hold exactly the bytes asked for, also those large
// enough to get a mapping of their own (from 32 MB) and one whose end meets its last page.
TEST(Sizes, LargeBlocksAreZeroedAndHoldTheirBytes) {
  constexpr size_t kMB = size_t(1) << 20;
  const std::vector<uint8_t> zeros(kMB);
  for (size_t bytes : {32 * kMB - 1, 34 * kMB - 16, 40 * kMB + 3}) {
    SCOPED_TRACE(bytes);
    Dib block(PackedDib::Allocate(bytes));
    ASSERT_TRUE(block);
    EXPECT_EQ(PackedDib::BlockSize(block.get()), bytes);
    auto* b = reinterpret_cast<uint8_t*>(block.get());
    for (size_t at = 0; at < bytes; at += kMB)
      ASSERT_EQ(std::memcmp(b + at, zeros.data(), std::min(kMB, bytes - at)), 0) << at;
    b[0] = 40;
    b[bytes - 1] = 7;
    Dib copy(PackedDib::Copy(block.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(copy.get())[bytes - 1], 7);
  }
}

// Freed large blocks are kept for reuse: two at most and 256 MB in all, each handed back only for
// a request it fits without leaving more than a quarter unused. A mark written into a block tells
// a kept block handed back as it was (uncleared requests) from a new one, whose pages read zero.
TEST(Sizes, FreedLargeBlocksAreReusedWhereTheyFit) {
  constexpr size_t kMB = size_t(1) << 20, kAt = 100000;
  struct Request {
    size_t bytes;
    bool cleared;
    uint8_t mark;  // expected at kAt: the freed block's mark, or 0 for a new or cleared block
  };
  const struct {
    const char* what;
    std::vector<std::pair<size_t, uint8_t>> freed;  // size and mark, oldest first
    std::vector<Request> requests;
  } cases[] = {
      {"same size, as it was", {{60 * kMB, 0x11}, {40 * kMB, 0x22}}, {{40 * kMB, false, 0x22}}},
      {"somewhat smaller", {{60 * kMB, 0x11}, {40 * kMB + 5, 0x22}}, {{34 * kMB, false, 0x22}}},
      {"cleared after a dirty one", {{60 * kMB, 0x11}, {40 * kMB, 0x22}}, {{40 * kMB, true, 0}}},
      {"too large to waste", {{100 * kMB, 0x33}, {100 * kMB, 0x44}}, {{40 * kMB, false, 0}}},
      {"too small", {{40 * kMB, 0x55}, {40 * kMB, 0x66}}, {{44 * kMB, false, 0}}},
      {"two kept", {{40 * kMB, 0x11}, {40 * kMB, 0x22}, {40 * kMB, 0x33}},
       {{40 * kMB, false, 0x33}, {40 * kMB, false, 0x22}, {40 * kMB, false, 0}}},
      {"256 MB kept", {{130 * kMB, 0x44}, {130 * kMB, 0x55}}, {{130 * kMB, false, 0x55}, {130 * kMB, false, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Dib> freed;
    for (const auto& [bytes, mark] : c.freed) {
      freed.emplace_back(imaging::AllocateUncleared(bytes));
      ASSERT_TRUE(freed.back());
      reinterpret_cast<uint8_t*>(freed.back().get())[kAt] = mark;
    }
    for (Dib& block : freed) block.reset();
    std::vector<Dib> taken;
    for (const Request& r : c.requests) {
      taken.emplace_back(r.cleared ? PackedDib::Allocate(r.bytes) : imaging::AllocateUncleared(r.bytes));
      ASSERT_TRUE(taken.back());
      ASSERT_EQ(PackedDib::BlockSize(taken.back().get()), r.bytes);
      const auto* b = reinterpret_cast<const uint8_t*>(taken.back().get());
      EXPECT_EQ(b[kAt], r.mark) << taken.size();
      if (r.cleared) {
        const std::vector<uint8_t> zeros(kMB);
        for (size_t at = 0; at < r.bytes; at += kMB)
          ASSERT_EQ(std::memcmp(b + at, zeros.data(), std::min(kMB, r.bytes - at)), 0) << at;
      }
    }
  }
}

// A kept block's pages are left for the kernel to take back under memory pressure.
TEST(Sizes, KeptBlocksAreLeftToTheKernel) {
  // Anonymous memory the process still holds as its own, in kB: pages given back lazily count
  // as LazyFree until the kernel takes them, and then no longer as Anonymous at all (which
  // happens at once when the machine is short of memory).
  auto ownKb = [] {
    long long anonymous = -1, lazy = -1;
    std::ifstream in("/proc/self/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Anonymous:", 0) == 0) anonymous = std::stoll(line.substr(10));
      if (line.rfind("LazyFree:", 0) == 0) lazy = std::stoll(line.substr(9));
    }
    return anonymous < 0 || lazy < 0 ? -1LL : anonymous - lazy;
  };
  constexpr size_t kBytes = size_t(48) << 20;
  Dib block(imaging::AllocateUncleared(kBytes));
  ASSERT_TRUE(block);
  std::memset(block.get(), 0x77, kBytes);
  const long long held = ownKb();
  ASSERT_GE(held, 0);
  block.reset();
  // The advice follows the free on a thread of its own, within a millisecond or so.
  long long given = 0;
  for (int wait = 0; wait < 2000 && (given = held - ownKb()) < 46 * 1024; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(given, 46 * 1024);
}

TEST(Sizes, OnePixelWideImagesResampleInside) {
  PackedDib* thin = Make(1, 3, 8, {10, 20, 30}).release();
  ASSERT_EQ(DibResize(&thin, 2, 5, 1), 1);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(At(thin, 1, y), At(thin, 0, y)) << y;
  EXPECT_EQ(At(thin, 0, 4), 30u);
  PackedDib::Free(thin);
  PackedDib* dot = Make(1, 1, 24, {1, 2, 3}).release();
  ASSERT_EQ(DibRotate(&dot, 1, 33.0f), 1);
  PackedDib::Free(dot);
  // Deep colour by any angle would come out blank: refused.
  PackedDib* deep = Make(3, 3, 48, {}).release();
  PackedDib* before = deep;
  EXPECT_EQ(DibRotate(&deep, 0, 30.0f), 0);
  EXPECT_EQ(deep, before);
  PackedDib::Free(deep);
}

TEST(Sizes, ThinningNeverTouchesTheTwoOuterRowsAndColumns) {
  // A bright block reaching the left border: the two outer columns keep their binarised values.
  Dib a = Grey(12, 12, [](int x, int y) { return x < 8 && y >= 3 && y < 9 ? 255 : 0; });
  ASSERT_TRUE(DibSkeleton(a.get(), 50));
  for (int y = 3; y < 9; ++y) {
    EXPECT_EQ(At(a.get(), 0, y), 255u) << y;
    EXPECT_EQ(At(a.get(), 1, y), 255u) << y;
  }
}

}  // namespace
