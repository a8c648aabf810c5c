// Exposure fusion: per-pixel weights from contrast, saturation and well-exposedness, blended
// over a Laplacian pyramid of the exposures.
//
// The pixel work runs in row bands and the exposures' pyramids side by side; the pyramid sums
// are added in the exposures' order, so a merge gives the same picture every time.
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskLive.h"
#include "platform/graventa/TarskMulti.h"
#include "platform/graventa/TarskPyramid.h"

namespace {

bool HdrIdentityGrey(const BITMAPINFOHEADER* image) {
  if (image->biClrUsed != 0 && image->biClrUsed != 256) return false;
  const RGBQUAD* table = florix::ColourTable(image);
  for (int i = 0; i < 256; ++i)
    if (table[i].rgbBlue != i || table[i].rgbGreen != i || table[i].rgbRed != i) return false;
  return true;
}

bool HdrAcceptable(const BITMAPINFOHEADER* image) {
  if (!image || image->biSize < sizeof(BITMAPINFOHEADER) || image->biCompression != BI_RGB || image->biWidth <= 0 ||
      image->biHeight <= 0)
    return false;
  const unsigned bits = image->biBitCount;
  if (bits != 8 && bits != 24 && !florix::IsDeepColourBits(bits)) return false;
  const uint64_t bytes = florix::DibBytesFor(*image);
  if (!bytes || florix::BlockSize(image) < bytes) return false;
  return bits != 8 || HdrIdentityGrey(image);
}

// The exposure as three channels of floats in 0..1, top row first (the pyramids' grid starts
// at the top, as the peers' do).
cv::Mat HdrUnit(const BITMAPINFOHEADER* image) {
  const unsigned bits = image->biBitCount;
  const int w = image->biWidth, h = image->biHeight;
  cv::Mat unit(h, w, CV_32FC3);
  const float scale = bits == 8 || bits == 24 ? 1.0f / 255 : 1.0f / float((1u << (bits / 3)) - 1);
  tarsk::RowBands(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* out = unit.ptr<float>(y);
      const uint8_t* row = florix::DibRow(image, y);
      if (bits == 8) {
        for (int x = 0; x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = float(row[x]) * scale;
      } else if (bits == 24) {
        for (int x = 0; x < 3 * w; ++x) out[x] = float(row[x]) * scale;
      } else {
        const auto* s = reinterpret_cast<const uint16_t*>(row);
        for (int x = 0; x < 3 * w; ++x) out[x] = float(s[x]) * scale;
      }
    }
  });
  return unit;
}

// Contrast (the grey picture's Laplacian) x saturation (spread of the channels) x
// well-exposedness (closeness of each channel to the middle); grey pictures have no saturation.
cv::Mat HdrWeight(const cv::Mat& unit, bool grey) {
  cv::Mat g, contrast;
  cv::cvtColor(unit, g, cv::COLOR_BGR2GRAY);
  cv::Laplacian(g, contrast, CV_32F);
  const int w = unit.cols;
  tarsk::RowBands(unit.rows, [&](int y0, int y1) {
    std::vector<float> exponent(size_t(w) + 0), well(size_t(w) + 0);
    for (int y = y0; y < y1; ++y) {
      const float* p = unit.ptr<float>(y);
      float* c = contrast.ptr<float>(y);
      for (int x = 0; x < w; ++x) {
        const float b = p[3 * x] - 0.5f, gg = p[3 * x + 1] - 0.5f, r = p[3 * x + 2] - 0.5f;
        exponent[size_t(x)] = -(b * b + gg * gg + r * r) / 0.08f;
      }
      cv::exp(cv::Mat(1, w, CV_32F, exponent.data()), cv::Mat(1, w, CV_32F, well.data()));
      for (int x = 0; x < w; ++x) {
        float saturation = 1;
        if (!grey) {
          const float m = (p[3 * x] + p[3 * x + 1] + p[3 * x + 2]) / 3;
          const float db = p[3 * x] - m, dg = p[3 * x + 1] - m, dr = p[3 * x + 2] - m;
          saturation = std::sqrt(db * db + dg * dg + dr * dr);
        }
        c[x] = std::abs(c[x]) * saturation * well[size_t(x)] + 1e-12f;
      }
    }
  });
  return contrast;
}

// One exposure's Laplacian pyramid, each level weighted by its share of the weights' Gaussian
// pyramid.
std::vector<cv::Mat> HdrWeightedLaplacian(cv::Mat unit, const cv::Mat& share, int top) {
  std::vector<cv::Mat> ip, wp;
  cv::buildPyramid(unit, ip, top);
  cv::buildPyramid(share, wp, top);
  for (int l = 0; l <= top; ++l) {
    cv::Mat up;
    if (l < top) cv::pyrUp(ip[size_t(l + 1)], up, ip[size_t(l)].size());
    cv::Mat& level = ip[size_t(l)];
    const cv::Mat& weight = wp[size_t(l)];
    const int w = level.cols;
    for (int y = 0; y < level.rows; ++y) {
      float* d = level.ptr<float>(y);
      const float* u = l < top ? up.ptr<float>(y) : nullptr;
      const float* s = weight.ptr<float>(y);
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) d[3 * x + k] = (u ? d[3 * x + k] - u[3 * x + k] : d[3 * x + k]) * s[x];
    }
  }
  return ip;
}

// Serial when `serial`: under the merge's lock a nested parallel loop could take up another
// exposure's work on this thread and wait for the lock it holds.
void HdrAdd(cv::Mat& sum, const cv::Mat& part, bool serial) {
  const int n = part.cols * 3;
  auto rows = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* d = sum.ptr<float>(y);
      const float* s = part.ptr<float>(y);
      for (int x = 0; x < n; ++x) d[x] += s[x];
    }
  };
  if (serial) rows(0, part.rows);
  else tarsk::RowBands(part.rows, rows);
}

}  // namespace

extern "C" BITMAPINFOHEADER* tarsk_hdr(const BITMAPINFOHEADER* const* images, int count) {
  if (!images || count < 2) return nullptr;
  for (int i = 0; i < count; ++i)
    if (!HdrAcceptable(images[i])) return nullptr;
  const BITMAPINFOHEADER& first = *images[0];
  for (int i = 1; i < count; ++i)
    if (images[i]->biWidth != first.biWidth || images[i]->biHeight != first.biHeight ||
        images[i]->biBitCount != first.biBitCount)
      return nullptr;
  const bool grey = first.biBitCount == 8, deep = florix::IsDeepColourBits(first.biBitCount);
  const int w = first.biWidth, h = first.biHeight;
  try {
    const size_t n = size_t(count);
    std::vector<cv::Mat> weights(n);
    for (size_t i = 0; i < n; ++i) weights[i] = HdrWeight(HdrUnit(images[i]), grey);
    // Each exposure's share of the weights.
    tarsk::RowBands(h, [&](int y0, int y1) {
      std::vector<float> total(size_t(w) + 0);
      for (int y = y0; y < y1; ++y) {
        std::fill(total.begin(), total.end(), 0.0f);
        for (size_t i = 0; i < n; ++i) {
          const float* s = weights[i].ptr<float>(y);
          for (int x = 0; x < w; ++x) total[size_t(x)] += s[x];
        }
        for (size_t i = 0; i < n; ++i) {
          float* s = weights[i].ptr<float>(y);
          for (int x = 0; x < w; ++x) s[x] /= total[size_t(x)];
        }
      }
    });
    const int top = int(std::log(float(std::min(w, h))) / std::log(2.0f));
    std::vector<cv::Mat> sum;
    // Pyramids side by side, added in the exposures' order as they become ready.
    std::mutex lock;
    std::vector<std::unique_ptr<std::vector<cv::Mat>>> ready(n);
    size_t next = 0;
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& r) {
      for (int i = r.start; i < r.end; ++i) {
        auto levels = std::make_unique<std::vector<cv::Mat>>(
            HdrWeightedLaplacian(HdrUnit(images[i]), weights[size_t(i)], top));
        weights[size_t(i)].release();
        std::lock_guard<std::mutex> hold(lock);
        ready[size_t(i)] = std::move(levels);
        for (; next < n && ready[next]; ++next) {
          std::vector<cv::Mat>& part = *ready[next];
          if (sum.empty()) {
            sum = std::move(part);
          } else {
            for (size_t l = 0; l < sum.size(); ++l) HdrAdd(sum[l], part[l], true);
          }
          ready[next].reset();
        }
      }
    }, count);
    for (int l = top; l > 0; --l) {
      cv::Mat up;
      cv::pyrUp(sum[size_t(l)], up, sum[size_t(l - 1)].size());
      HdrAdd(sum[size_t(l - 1)], up, false);
    }
    const cv::Mat& fused = sum[0];
    const unsigned bits = deep ? first.biBitCount : 24;
    BITMAPINFOHEADER* out = tarsk::NewImageBlock(w, h, bits);
    if (!out) return nullptr;
    out->biXPelsPerMeter = first.biXPelsPerMeter;
    out->biYPelsPerMeter = first.biYPelsPerMeter;
    const float top16 = deep ? float((1u << (bits / 3)) - 1) : 255.0f;
    tarsk::RowBands(h, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const float* s = fused.ptr<float>(y);
        uint8_t* row = florix::DibRow(out, y);
        if (deep) {
          auto* d = reinterpret_cast<uint16_t*>(row);
          for (int x = 0; x < 3 * w; ++x) d[x] = uint16_t(std::lround(std::clamp(s[x], 0.0f, 1.0f) * top16));
        } else {
          for (int x = 0; x < 3 * w; ++x) row[x] = cv::saturate_cast<uint8_t>(s[x] * 255.0f);
        }
      }
    });
    return out;
  } catch (const std::exception&) {
    return nullptr;
  }
}
