// The banded pyramid steps and the multi-band blender give the pixels of the library calls they
// stand in for.
#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>

#include "platform/graventa/TarskBlend.h"
#include "platform/graventa/TarskPyramid.h"

TEST(TarskPyramid, BandsGiveTheWholeCallsPixels) {
  const int threads = cv::getNumThreads();
  cv::setNumThreads(8);
  cv::RNG rng(3);
  for (const cv::Size size : {cv::Size(1921, 1081), cv::Size(640, 480), cv::Size(333, 257), cv::Size(70, 63), cv::Size(9, 7)})
    for (const int type : {CV_32FC3, CV_32FC1, CV_8UC3}) {
      cv::Mat src(size, type);
      rng.fill(src, cv::RNG::UNIFORM, 0, 255);
      cv::Mat whole, banded;
      cv::pyrDown(src, whole);
      tarsk::PyrDownBands(src, banded);
      ASSERT_EQ(banded.size(), whole.size()) << size;
      EXPECT_EQ(cv::norm(banded, whole, cv::NORM_INF), 0.0) << size << " type " << type;
      // Up to the size the picture came from, odd or even.
      cv::pyrUp(whole, src, size);
      tarsk::PyrUpBands(whole, banded, size);
      ASSERT_EQ(banded.size(), size);
      EXPECT_EQ(cv::norm(banded, src, cv::NORM_INF), 0.0) << size << " type " << type;
    }
  cv::setNumThreads(threads);
}

// The multi-band blender gives the stitching pipeline's own blender's picture and mask.
TEST(TarskPyramid, BandBlenderGivesThePipelineBlendersPicture) {
  cv::RNG rng(11);
  const std::vector<cv::Point> corners = {{-7, 3}, {150, -20}, {90, 130}, {300, 140}};
  std::vector<cv::Size> sizes;
  std::vector<cv::Mat> images, masks;
  for (size_t i = 0; i < corners.size(); ++i) {
    const cv::Size s(230 + int(i) * 17, 190 - int(i) * 9);
    cv::Mat image(s, CV_8UC3), image16, mask(s, CV_8U, cv::Scalar::all(255));
    rng.fill(image, cv::RNG::UNIFORM, 0, 255);
    cv::GaussianBlur(image, image, cv::Size(7, 7), 2);
    image.convertTo(image16, CV_16S);
    cv::circle(mask, {s.width / 3, s.height / 2}, 25, cv::Scalar::all(0), -1);  // a hole
    sizes.push_back(s);
    images.push_back(image16);
    masks.push_back(mask);
  }
  for (const int bands : {1, 5, 8}) {
    cv::detail::MultiBandBlender reference(false, bands);
    static_cast<cv::detail::Blender&>(reference).prepare(corners, sizes);
    for (size_t i = 0; i < images.size(); ++i) reference.feed(images[i], masks[i], corners[i]);
    cv::Mat expect, expectMask;
    reference.blend(expect, expectMask);
    tarsk::BandBlender ours(bands);
    ours.Prepare(corners, sizes);
    // Fed in two groups, as the stitcher feeds them.
    ours.Feed({images[0], images[1], images[2]}, {masks[0], masks[1], masks[2]}, {corners[0], corners[1], corners[2]});
    ours.Feed({images[3]}, {masks[3]}, {corners[3]});
    cv::Mat got, gotMask;
    ours.Blend(got, gotMask);
    ASSERT_EQ(got.size(), expect.size()) << bands;
    EXPECT_EQ(cv::norm(got, expect, cv::NORM_INF), 0.0) << bands;
    EXPECT_EQ(cv::norm(gotMask, expectMask, cv::NORM_INF), 0.0) << bands;
  }
}

// Graph-cut seams cut pair by pair with unrelated pairs side by side give the pipeline finder's
// masks, for a 3 x 3 grid of overlapping pictures (every neighbour and diagonal overlaps) with
// holes, for both cost types.
TEST(TarskPyramid, GraphCutSeamsGiveThePipelineFindersMasks) {
  const int threads = cv::getNumThreads();
  cv::setNumThreads(8);
  cv::RNG rng(17);
  std::vector<cv::UMat> images;
  std::vector<cv::Mat> masks;
  std::vector<cv::Point> corners;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const cv::Size s(120 + 7 * c, 90 + 5 * r);
      cv::Mat picture(s, CV_8UC3), f;
      rng.fill(picture, cv::RNG::UNIFORM, 0, 255);
      cv::GaussianBlur(picture, picture, cv::Size(9, 9), 3);
      picture.convertTo(f, CV_32F);
      images.push_back(f.getUMat(cv::ACCESS_READ).clone());
      cv::Mat mask(s, CV_8U, cv::Scalar::all(255));
      cv::circle(mask, {s.width / 2 + 9 * r, s.height / 2}, 11, cv::Scalar::all(0), -1);
      masks.push_back(mask);
      corners.emplace_back(c * 85 + rng.uniform(-4, 5), r * 62 + rng.uniform(-4, 5));
    }
  for (const int cost : {int(cv::detail::GraphCutSeamFinderBase::COST_COLOR),
                         int(cv::detail::GraphCutSeamFinderBase::COST_COLOR_GRAD)}) {
    std::vector<cv::UMat> expect, got;
    for (const cv::Mat& m : masks) {
      expect.push_back(m.getUMat(cv::ACCESS_READ).clone());
      got.push_back(m.getUMat(cv::ACCESS_READ).clone());
    }
    cv::detail::GraphCutSeamFinder(cost).find(images, corners, expect);
    tarsk::GraphCutSeams(cost, images, corners, got);
    int cut = 0;
    for (size_t i = 0; i < masks.size(); ++i) {
      EXPECT_EQ(cv::norm(got[i], expect[i], cv::NORM_INF), 0.0) << cost << " image " << i;
      cut += cv::countNonZero(masks[i]) - cv::countNonZero(got[i]);
    }
    EXPECT_GT(cut, 1000) << cost;  // the seams took real parts away
  }
  cv::setNumThreads(threads);
}
