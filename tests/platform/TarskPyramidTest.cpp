// The banded pyramid steps give OpenCV's own pixels for every size, odd or even, and type.
#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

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
