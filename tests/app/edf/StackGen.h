// Synthetic focus stacks: a sharp texture (the ground truth), a depth map of vertical bands and
// one image per focus depth, each band blurred by its distance from that depth; optional shift,
// scale and rotation steps per image.
#pragma once

#include "app/multi/edf/EdfTypes.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <vector>

namespace edftest {

// 24-bit rows padded to 4 bytes, as the engine and the service take them.
struct Image24 {
  int w = 0, h = 0;
  std::vector<uint8_t> bytes;
  Image24() = default;
  Image24(int width, int height) : w(width), h(height), bytes(size_t(edf::Stride24(width)) * size_t(height)) {}
  int64_t stride() const { return edf::Stride24(w); }
  uint8_t* row(int y) { return bytes.data() + stride() * y; }
  const uint8_t* row(int y) const { return bytes.data() + stride() * y; }
  cv::Mat mat() const {  // BGR copy
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) std::memcpy(m.ptr(y), row(y), size_t(w) * 3);
    return m;
  }
  static Image24 From(const cv::Mat& m) {
    Image24 im(m.cols, m.rows);
    for (int y = 0; y < m.rows; ++y) std::memcpy(im.row(y), m.ptr(y), size_t(m.cols) * 3);
    return im;
  }
};

// A textured, colourful picture with detail at several scales.
inline cv::Mat SharpTexture(int w, int h, unsigned seed = 7) {
  cv::RNG rng(seed);
  cv::Mat noise(h, w, CV_8UC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat coarse;
  cv::GaussianBlur(noise, coarse, cv::Size(), 6);
  cv::normalize(coarse, coarse, 30, 220, cv::NORM_MINMAX);
  cv::Mat fine;
  cv::GaussianBlur(noise, fine, cv::Size(), 0.8);
  cv::Mat out;
  cv::addWeighted(coarse, 0.6, fine, 0.4, 0, out);
  for (int i = 0; i < 40; ++i) {
    const cv::Point p(rng.uniform(0, w), rng.uniform(0, h));
    cv::circle(out, p, rng.uniform(2, std::max(3, w / 12)), cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), 1);
  }
  return out;
}

struct Geometry {
  double dx = 0, dy = 0;     // pixels per image
  double scale = 0;          // relative scale change per image
  double degrees = 0;        // rotation per image
};

// `count` images over `bands` vertical depth bands; image i is focused on band i * bands / count.
inline std::vector<Image24> FocusStack(const cv::Mat& sharp, int count, int bands, double sigmaPerStep = 2.0,
                                       Geometry g = {}) {
  const int w = sharp.cols, h = sharp.rows;
  std::vector<Image24> out;
  for (int i = 0; i < count; ++i) {
    const double focus = double(i) * bands / count + 0.5 * bands / count;
    cv::Mat img = sharp.clone();
    for (int b = 0; b < bands; ++b) {
      const double dist = std::abs((b + 0.5) - focus);
      const double sigma = dist < 0.75 ? 0 : sigmaPerStep * dist;
      if (sigma <= 0) continue;
      cv::Mat blurred;
      cv::GaussianBlur(sharp, blurred, cv::Size(), sigma, sigma, cv::BORDER_REFLECT);
      const cv::Rect band(b * w / bands, 0, (b + 1) * w / bands - b * w / bands, h);
      blurred(band).copyTo(img(band));
    }
    if (g.dx || g.dy || g.scale || g.degrees) {
      const cv::Point2f c(w / 2.0f, h / 2.0f);
      cv::Mat m = cv::getRotationMatrix2D(c, g.degrees * i, 1.0 + g.scale * i);
      m.at<double>(0, 2) += g.dx * i;
      m.at<double>(1, 2) += g.dy * i;
      cv::Mat warped;
      cv::warpAffine(img, warped, m, img.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
      img = warped;
    }
    out.push_back(Image24::From(img));
  }
  return out;
}

inline std::vector<const uint8_t*> Table(const std::vector<Image24>& images) {
  std::vector<const uint8_t*> t;
  for (const Image24& im : images) t.push_back(im.bytes.data());
  return t;
}

// PSNR over the rectangle (the area every input covers).
inline double Psnr(const cv::Mat& a, const cv::Mat& b, cv::Rect area) { return cv::PSNR(a(area), b(area)); }

// Mean structural similarity of two 8-bit pictures (Gaussian window 11 x 11, sigma 1.5, the usual
// constants for 0 .. 255), averaged over the channels.
inline double Ssim(const cv::Mat& a8, const cv::Mat& b8) {
  cv::Mat a, b;
  a8.convertTo(a, CV_32F), b8.convertTo(b, CV_32F);
  const double c1 = 6.5025, c2 = 58.5225;
  cv::Mat mu1, mu2, s11, s22, s12;
  cv::GaussianBlur(a, mu1, cv::Size(11, 11), 1.5);
  cv::GaussianBlur(b, mu2, cv::Size(11, 11), 1.5);
  cv::GaussianBlur(a.mul(a), s11, cv::Size(11, 11), 1.5);
  cv::GaussianBlur(b.mul(b), s22, cv::Size(11, 11), 1.5);
  cv::GaussianBlur(a.mul(b), s12, cv::Size(11, 11), 1.5);
  // One plane of all channels: the same sums, and the arithmetic below is plain per element.
  for (cv::Mat* m : {&mu1, &mu2, &s11, &s22, &s12}) *m = m->reshape(1);
  const cv::Mat m11 = mu1.mul(mu1), m22 = mu2.mul(mu2), m12 = mu1.mul(mu2);
  s11 -= m11, s22 -= m22, s12 -= m12;
  cv::Mat num = (2 * m12 + c1).mul(2 * s12 + c2), den = (m11 + m22 + c1).mul(s11 + s22 + c2), map;
  cv::divide(num, den, map);
  return cv::mean(map)[0];
}

}  // namespace edftest
