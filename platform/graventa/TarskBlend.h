// Multi-band blending of warped images into one picture, as the stitching pipeline's own
// multi-band blender does it (the same picture), with the images' pyramids made side by side,
// and the seams between the images.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace tarsk {

class BandBlender {
 public:
  explicit BandBlender(int bands) : wantedBands_(bands) {}
  // The picture covers the images at their corners.
  void Prepare(const std::vector<cv::Point>& corners, const std::vector<cv::Size>& sizes);
  // Images (16-bit signed, 3 channels) with masks (8 bits) at their corners; their pyramids are
  // made on the worker threads and added in the order given.
  void Feed(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& masks, const std::vector<cv::Point>& corners);
  // The blended picture (16-bit signed) and where any image reached.
  void Blend(cv::Mat& dst, cv::Mat& dstMask);

 private:
  struct Part;
  Part Make(const cv::Mat& image, const cv::Mat& mask, cv::Point corner) const;
  void Add(const Part& part);

  const int wantedBands_;
  int bands_ = 0;
  cv::Rect roi_, finalRoi_;
  std::vector<cv::Mat> laplace_, weights_;
};

// The seams the stitching pipeline's graph-cut finder (cv::detail::GraphCutSeamFinder with the
// cost type) cuts into the masks, which it cuts one overlapping pair after the other. Pairs that
// share no image are cut side by side: a pair waits only for the earlier pairs of its two
// images, so each mask takes the same cuts in the same order and ends the same.
void GraphCutSeams(int costType, const std::vector<cv::UMat>& images, const std::vector<cv::Point>& corners,
                   std::vector<cv::UMat>& masks);

}  // namespace tarsk
