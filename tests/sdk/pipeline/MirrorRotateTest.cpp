/*
 * Checks in-place mirroring and rotation on images small enough to write out by hand. Rows are
 * padded to four bytes, so a quarter turn changes the row length as well as the width and height,
 * and the buffer must have room for the larger of the two layouts. Mirroring is run with and
 * without IPP and must give the same image.
 */
#include "sdk/pipeline/MirrorRotate.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/sdk/pipeline/StageFixture.h"

namespace {

// A 3 x 2 one-channel image padded to 4-byte rows.
std::vector<uint8_t> Small() { return {1, 2, 3, 0, 4, 5, 6, 0}; }

// Drops the row padding, so expected lists hold pixels only. Width and height must be those after
// the operation.
std::vector<int> Pixels(const uint8_t* img, int w, int h, int ch = 1) {
  std::vector<int> v;
  const size_t stride = (static_cast<size_t>(w) * ch + 3) & ~size_t(3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * ch; ++x) v.push_back(img[y * stride + x]);
  return v;
}

TEST(MirrorRotate, MirrorDirectionsWithAndWithoutIpp) {
  // Bit 0 of the direction reverses columns and bit 1 reverses rows, so 3 does both, the same as a
  // half turn.
  struct Case {
    uint8_t dir;
    std::vector<int> want;
  } cases[] = {{0, {1, 2, 3, 4, 5, 6}}, {1, {3, 2, 1, 6, 5, 4}}, {2, {4, 5, 6, 1, 2, 3}}, {3, {6, 5, 4, 3, 2, 1}}};
  for (const Case& c : cases)
    for (bool ipp : {false, true}) {
      auto img = Small();
      PlMirror8(c.dir, 3, 2, img.data(), 1, ipp);
      EXPECT_EQ(Pixels(img.data(), 3, 2), c.want) << int(c.dir);
    }
}

TEST(MirrorRotate, MirrorMovesWholePixels) {
  for (bool ipp : {false, true})
    for (uint8_t dir : {1, 3}) {
      uint16_t img[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 2, three samples, rows of 6
      PlMirror16(dir, 2, 2, img, 3, ipp);
      // Pixels change places as groups of three: 1,2,3 and 4,5,6 swap, but never become 3,2,1.
      const std::vector<int> want = dir == 1 ? std::vector<int>{4, 5, 6, 1, 2, 3, 10, 11, 12, 7, 8, 9}
                                             : std::vector<int>{10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3};
      EXPECT_EQ(std::vector<int>(img, img + 12), want) << ipp << int(dir);
    }
}

TEST(MirrorRotate, RotationsOfTheSmallImage) {
  auto pl = MakeStagePipeline<uint8_t>(3, 2, 1);
  struct Case {
    uint32_t flags;
    int w, h;
    std::vector<int> want;
  } cases[] = {{kPlFlagRotate90, 2, 3, {3, 6, 2, 5, 1, 4}},
               {kPlFlagRotate270, 2, 3, {4, 1, 5, 2, 6, 3}},
               {kPlFlagRotate180, 3, 2, {6, 5, 4, 3, 2, 1}},
               {kPlFlagRotate90 | kPlFlagRotate270, 2, 3, {3, 6, 2, 5, 1, 4}},  // the first bit wins
               {kPlFlagRotate180 | kPlFlagRotate270, 3, 2, {6, 5, 4, 3, 2, 1}}};
  for (const Case& c : cases) {
    auto img = Small();
    img.resize(12, 0);  // room for three rows of 4 bytes
    pl->flags = c.flags;
    // The step takes the size before rotation, 3 x 2; the result is read with the case's own size,
    // 2 x 3 after a quarter turn.
    PlRotateStep(*pl, img.data(), 3, 2);
    EXPECT_EQ(Pixels(img.data(), c.w, c.h), c.want) << c.flags;
  }
}

TEST(MirrorRotate, Rotate180ReversesTheMiddleRow) {
  uint8_t img[12] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  // With an odd height the middle row has no partner and must be reversed in itself: 4,5,6 becomes
  // 6,5,4.
  PlRotate180<uint8_t>(img, 3, 3, 1);
  EXPECT_EQ(Pixels(img, 3, 3), (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(MirrorRotate, RotationKeepsChannelOrder) {
  auto pl = MakeStagePipeline<uint16_t>(2, 1, 3);
  pl->flags = kPlFlagRotate90;
  std::vector<uint16_t> img = {10, 11, 12, 20, 21, 22, 0, 0};  // 2 x 1 -> 1 x 2, rows of 4 samples
  PlRotateStep(*pl, img.data(), 2, 1);
  EXPECT_EQ(std::vector<int>(img.begin(), img.begin() + 3), (std::vector<int>{20, 21, 22}));
  // A row of one pixel is three 16-bit samples, 6 bytes padded to 8, so the second row starts at
  // sample 4.
  EXPECT_EQ(std::vector<int>(img.begin() + 4, img.begin() + 7), (std::vector<int>{10, 11, 12}));
}

}  // namespace
