// Synthetic focus stacks with a known sharp truth. Two generators: vertical depth bands over a
// small texture (FocusStack), and a smooth depth map over a filtered colour texture or a
// stained-tissue-like micrograph with camera noise (MakeStack), shared by the engine tests and
// the benchmark. Both take optional shift, scale and rotation steps per image.
#pragma once

#include "app/multi/edf/EdfTypes.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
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

// Image i's map from the truth (2 x 3): i steps of the geometry about the centre.
inline cv::Mat StepMap(cv::Size size, int i, const Geometry& g) {
  cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(size.width / 2.0f, size.height / 2.0f), g.degrees * i, 1.0 + g.scale * i);
  m.at<double>(0, 2) += g.dx * i;
  m.at<double>(1, 2) += g.dy * i;
  return m;
}

inline cv::Mat Warped(const cv::Mat& img, const cv::Mat& m) {
  cv::Mat warped;
  cv::warpAffine(img, warped, m, img.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return warped;
}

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
    if (g.dx || g.dy || g.scale || g.degrees) img = Warped(img, StepMap(img.size(), i, g));
    out.push_back(Image24::From(img));
  }
  return out;
}

// A colour texture with detail at several scales and anti-aliased edges.
inline cv::Mat FilteredTexture(int w, int h, unsigned seed = 11) {
  cv::RNG rng(seed);
  cv::Mat noise(h, w, CV_8UC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat coarse, mid, fine, out;
  cv::GaussianBlur(noise, coarse, cv::Size(), 24);
  cv::normalize(coarse, coarse, 20, 235, cv::NORM_MINMAX);
  cv::GaussianBlur(noise, mid, cv::Size(), 3);
  cv::normalize(mid, mid, 0, 255, cv::NORM_MINMAX);
  cv::GaussianBlur(noise, fine, cv::Size(), 0.9);
  cv::addWeighted(coarse, 0.55, mid, 0.25, 0, out);
  cv::addWeighted(out, 1.0, fine, 0.2, 0, out);
  const int circles = std::max(40, int(int64_t(w) * h / 30000));
  for (int i = 0; i < circles; ++i) {
    const cv::Point p(rng.uniform(0, w), rng.uniform(0, h));
    cv::circle(out, p, rng.uniform(4, std::max(5, w / 20)), cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)),
               rng.uniform(1, 4), cv::LINE_AA);
  }
  return out;
}

// Like a stained tissue section: a pale pink ground with fibres, purple nuclei with a grainy
// inside and a darker rim, a few clear gaps.
inline cv::Mat Micrograph(int w, int h, unsigned seed = 23) {
  cv::RNG rng(seed);
  cv::Mat grain(h, w, CV_32F), ground(h, w, CV_32F), fibre(h, w, CV_32F);
  rng.fill(grain, cv::RNG::NORMAL, 0, 1);
  cv::GaussianBlur(grain, ground, cv::Size(), 18);
  cv::normalize(ground, ground, 0, 1, cv::NORM_MINMAX);
  cv::GaussianBlur(grain, fibre, cv::Size(), 1.2);
  cv::normalize(fibre, fibre, -1, 1, cv::NORM_MINMAX);
  cv::Mat stain(h, w, CV_32F, cv::Scalar(0));  // nuclear stain density
  const int nuclei = std::max(20, int(int64_t(w) * h / 2500));
  for (int i = 0; i < nuclei; ++i) {
    const cv::Point c(rng.uniform(0, w), rng.uniform(0, h));
    const int a = rng.uniform(4, 11), b = rng.uniform(3, 9);
    const double d = rng.uniform(0.55, 1.0);
    cv::ellipse(stain, c, cv::Size(a, b), rng.uniform(0, 180), 0, 360, cv::Scalar(d), cv::FILLED, cv::LINE_AA);
    cv::ellipse(stain, c, cv::Size(a, b), 0, 0, 360, cv::Scalar(std::min(1.0, d + 0.3)), 1, cv::LINE_AA);
  }
  cv::Mat gaps(h, w, CV_32F, cv::Scalar(0));
  for (int i = 0; i < std::max(2, nuclei / 200); ++i)
    cv::ellipse(gaps, cv::Point(rng.uniform(0, w), rng.uniform(0, h)), cv::Size(rng.uniform(10, std::max(11, w / 14)), rng.uniform(6, std::max(7, h / 18))),
                rng.uniform(0, 180), 0, 360, cv::Scalar(1), cv::FILLED, cv::LINE_AA);
  cv::GaussianBlur(gaps, gaps, cv::Size(), 2);
  cv::Mat out(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float g = grain.at<float>(y, x), n = std::min(1.0f, stain.at<float>(y, x) * (1.0f + 0.25f * g));
      const float e = (0.35f + 0.4f * ground.at<float>(y, x) + 0.25f * fibre.at<float>(y, x)) * (1 - gaps.at<float>(y, x));
      // Eosin takes green most, haematoxylin red and green: light through both (B, G, R).
      const float t[3] = {std::exp(-0.25f * e - 1.1f * n), std::exp(-1.0f * e - 1.9f * n), std::exp(-0.35f * e - 1.4f * n)};
      for (int c = 0; c < 3; ++c) out.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uint8_t>(245.0f * t[c] + 4.0f);
    }
  return out;
}

struct StackSpec {
  int count = 10, w = 512, h = 384;
  double dx = 0, dy = 0, scale = 0, degrees = 0;  // per image
  bool micrograph = true;                          // else the filtered texture
  double noise = 1;                                // sigma in grey levels
  double maxSigma = 6;                             // largest blur, pixels
};

struct GeneratedStack {
  cv::Mat truth;                // BGR
  std::vector<Image24> images;
  std::vector<cv::Mat> mats;    // BGR views of the images
  std::vector<cv::Mat> warps;   // image i = warp(truth) (2 x 3), with a geometry
  cv::Rect common;              // covered by every input
};

// Image i is focused at depth (i + 0.5) / count of a smooth depth map in 0 .. 1; a pixel's blur
// grows with its distance from that depth (up to maxSigma), drawn from blurred copies of the
// truth; then camera noise, then the image's geometry.
inline GeneratedStack MakeStack(const StackSpec& spec) {
  GeneratedStack s;
  const int w = spec.w, h = spec.h;
  s.truth = spec.micrograph ? Micrograph(w, h) : FilteredTexture(w, h);
  cv::Mat depth(h, w, CV_32F);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      depth.at<float>(y, x) = float(0.5 + 0.35 * std::sin(2.4 * u + 0.7) * std::cos(1.9 * v - 0.3) + 0.15 * (u - v));
    }
  const int levels = int(std::ceil(spec.maxSigma * 2)) + 1;  // sigma 0, 0.5 ..
  std::vector<cv::Mat> blurred(size_t(levels) + 1);
  for (int k = 0; k <= levels; ++k) {
    if (k == 0) s.truth.convertTo(blurred[0], CV_32FC3);
    else {
      cv::Mat b;
      cv::GaussianBlur(s.truth, b, cv::Size(), 0.5 * k, 0.5 * k, cv::BORDER_REFLECT);
      b.convertTo(blurred[size_t(k)], CV_32FC3);
    }
  }
  cv::Mat img(h, w, CV_32FC3), noise(h, w, CV_32FC3), out8;
  const float maxSigma = float(spec.maxSigma);
  for (int i = 0; i < spec.count; ++i) {
    const float focus = (float(i) + 0.5f) / float(spec.count);
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
      for (int y = r.start; y < r.end; ++y)
        for (int x = 0; x < w; ++x) {
          const float t = std::min(maxSigma, 14.0f * std::abs(depth.at<float>(y, x) - focus)) * 2;
          const int k = std::min(int(t), levels - 1);
          const float f = std::min(1.0f, t - float(k));
          img.at<cv::Vec3f>(y, x) = blurred[size_t(k)].at<cv::Vec3f>(y, x) * (1 - f) + blurred[size_t(k) + 1].at<cv::Vec3f>(y, x) * f;
        }
    });
    cv::RNG rng(uint64_t(1000 + i));
    rng.fill(noise, cv::RNG::NORMAL, 0, spec.noise);
    img += noise;
    img.convertTo(out8, CV_8UC3);
    if (spec.dx || spec.dy || spec.scale || spec.degrees) {
      s.warps.push_back(StepMap(out8.size(), i, Geometry{spec.dx, spec.dy, spec.scale, spec.degrees}));
      out8 = Warped(out8, s.warps.back());
    }
    s.images.push_back(Image24::From(out8));
  }
  for (Image24& im : s.images) s.mats.emplace_back(h, w, CV_8UC3, im.bytes.data(), size_t(im.stride()));
  // The most any image moves a frame corner, from the image's own map.
  double reach = 0;
  for (const cv::Mat& m : s.warps)
    for (cv::Point2d p : {cv::Point2d(0, 0), cv::Point2d(w, 0), cv::Point2d(0, h), cv::Point2d(w, h)}) {
      const cv::Point2d q(m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2),
                          m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2));
      reach = std::max(reach, cv::norm(q - p));
    }
  const int margin = 16 + int(std::ceil(reach));
  s.common = cv::Rect(margin, margin, w - 2 * margin, h - 2 * margin);
  return s;
}

inline double MeanGrey(const cv::Mat& bgr) {
  const cv::Scalar m = cv::mean(bgr);
  return (m[0] + m[1] + m[2]) / 3;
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
