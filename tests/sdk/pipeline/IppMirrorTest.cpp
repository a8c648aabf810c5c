// The image-primitive mirror, in place and out of place, against a plain reference.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ipp/Ipp.h"

namespace {

TEST(IppMirror, InPlaceMatchesReference) {
  for (int ch : {1, 3, 4})
    for (int axis = 0; axis < 3; ++axis)
      for (auto [w, h] : {std::pair{7, 5}, {8, 4}, {33, 3}}) {
        SCOPED_TRACE(testing::Message() << ch << " " << axis << " " << w << "x" << h);
        // Rows are padded to a multiple of four bytes: 7 pixels of 3 channels take 21 bytes and a
        // step of 24.
        const int step = ((w * ch + 3) & ~3);
        std::vector<uint8_t> img(size_t(step) * h);
        for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 7 + 3);
        std::vector<uint8_t> want = img;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // Axis 0 reverses the rows, 1 the columns and 2 both. The source index is computed per
            // pixel, so the channels inside a pixel keep their order.
            int sy = axis == 1 ? y : h - 1 - y;
            int sx = axis == 0 ? x : w - 1 - x;
            for (int c = 0; c < ch; ++c) want[size_t(y) * step + x * ch + c] = img[size_t(sy) * step + sx * ch + c];
          }
        std::vector<uint8_t> copy(img.size());
        // The out-of-place call has to come first, because the in-place call overwrites the
        // source. The odd heights include a middle row that must be mirrored within itself.
        ASSERT_EQ(ipp::Mirror_8u_CnR(img.data(), step, copy.data(), step, {w, h}, ch, axis), ipp::kOk);
        ASSERT_EQ(ipp::Mirror_8u_CnR(img.data(), step, img.data(), step, {w, h}, ch, axis), ipp::kOk);
        for (int y = 0; y < h; ++y)
          for (int i = 0; i < w * ch; ++i) {
            ASSERT_EQ(img[size_t(y) * step + i], want[size_t(y) * step + i]) << y << "," << i;
            ASSERT_EQ(copy[size_t(y) * step + i], want[size_t(y) * step + i]);
          }
      }
  // Null images are reported as an error code, not dereferenced.
  EXPECT_EQ(ipp::Mirror_8u_CnR(nullptr, 4, nullptr, 4, {1, 1}, 1, 0), ipp::kBadArgument);
}

}  // namespace
