// OpenCV's demosaic code of each Bayer grid: the one map from grid codes to OpenCV for every
// caller. OpenCV's row-major aliases (COLOR_BayerRGGB2BGR and so on) name the 2x2 cell at the
// mosaic's origin, row 0 then row 1, exactly as the grid codes do.
#pragma once

#include <opencv2/imgproc.hpp>

#include "platform/ipp/Ipp.h"

namespace ipp {

enum class CvDemosaic { kLinear = 0, kVng = 1, kEdgeAware = 2 };

// Output samples R,G,B when rgb is set, else B,G,R; -1 for a grid or method out of range.
inline int OpenCvBayerCode(BayerGrid grid, CvDemosaic method, bool rgb) {
  static const int kCodes[3][4][2] = {
      {{cv::COLOR_BayerBGGR2BGR, cv::COLOR_BayerBGGR2RGB},
       {cv::COLOR_BayerRGGB2BGR, cv::COLOR_BayerRGGB2RGB},
       {cv::COLOR_BayerGBRG2BGR, cv::COLOR_BayerGBRG2RGB},
       {cv::COLOR_BayerGRBG2BGR, cv::COLOR_BayerGRBG2RGB}},
      {{cv::COLOR_BayerBGGR2BGR_VNG, cv::COLOR_BayerBGGR2RGB_VNG},
       {cv::COLOR_BayerRGGB2BGR_VNG, cv::COLOR_BayerRGGB2RGB_VNG},
       {cv::COLOR_BayerGBRG2BGR_VNG, cv::COLOR_BayerGBRG2RGB_VNG},
       {cv::COLOR_BayerGRBG2BGR_VNG, cv::COLOR_BayerGRBG2RGB_VNG}},
      {{cv::COLOR_BayerBGGR2BGR_EA, cv::COLOR_BayerBGGR2RGB_EA},
       {cv::COLOR_BayerRGGB2BGR_EA, cv::COLOR_BayerRGGB2RGB_EA},
       {cv::COLOR_BayerGBRG2BGR_EA, cv::COLOR_BayerGBRG2RGB_EA},
       {cv::COLOR_BayerGRBG2BGR_EA, cv::COLOR_BayerGRBG2RGB_EA}},
  };
  const int m = int(method), g = int(grid);
  if (m < 0 || m > 2 || g < 0 || g > 3) return -1;
  return kCodes[m][g][rgb ? 1 : 0];
}

}  // namespace ipp
