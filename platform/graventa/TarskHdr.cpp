// Exposure fusion: per-pixel weights from contrast, saturation and well-exposedness, blended
// over a Laplacian pyramid of the exposures.
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskLive.h"
#include "platform/graventa/TarskMulti.h"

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

// The image as three channels of floats in 0..1, top row first.
cv::Mat HdrUnit(const BITMAPINFOHEADER* image) {
  const unsigned bits = image->biBitCount;
  const size_t stride = size_t(florix::RowStride(uint64_t(image->biWidth), bits));
  uint8_t* pixels = florix::DibBits(const_cast<BITMAPINFOHEADER*>(image));
  cv::Mat unit;
  if (bits == 8) {
    cv::Mat grey(image->biHeight, image->biWidth, CV_8U, pixels, stride), colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    colour.convertTo(unit, CV_32FC3, 1.0 / 255);
  } else if (bits == 24) {
    cv::Mat(image->biHeight, image->biWidth, CV_8UC3, pixels, stride).convertTo(unit, CV_32FC3, 1.0 / 255);
  } else {
    const double top = double((1u << (bits / 3)) - 1);
    cv::Mat(image->biHeight, image->biWidth, CV_16UC3, pixels, stride).convertTo(unit, CV_32FC3, 1.0 / top);
  }
  // Top row first: the pyramids halve odd sizes from the top, as the reference does.
  cv::flip(unit, unit, 0);
  return unit;
}

cv::Mat HdrWeight(const cv::Mat& unit, bool grey) {
  cv::Mat g, contrast;
  // The grey of the contrast weight takes the first channel as red, as the reference
  // implementation of this fusion does, so both give the same picture.
  cv::cvtColor(unit, g, cv::COLOR_RGB2GRAY);
  cv::Laplacian(g, contrast, CV_32F);
  contrast = cv::abs(contrast);
  std::vector<cv::Mat> ch;
  cv::split(unit, ch);
  cv::Mat mean = (ch[0] + ch[1] + ch[2]) / 3.0f;
  cv::Mat saturation = cv::Mat::ones(unit.size(), CV_32F), wellExposed = cv::Mat::ones(unit.size(), CV_32F);
  if (!grey) {
    saturation = cv::Mat::zeros(unit.size(), CV_32F);
    for (const cv::Mat& c : ch) {
      cv::Mat d = c - mean;
      saturation += d.mul(d);
    }
    cv::sqrt(saturation, saturation);
  }
  // A grey picture has one channel to be well exposed.
  for (size_t i = 0; i < (grey ? 1u : ch.size()); ++i) {
    cv::Mat d = ch[i] - 0.5f, e;
    cv::exp(d.mul(d) * (-1.0f / (2 * 0.2f * 0.2f)), e);
    wellExposed = wellExposed.mul(e);
  }
  return contrast.mul(saturation).mul(wellExposed) + 1e-12f;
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
  try {
    // Down to a picture of one or two pixels: log2 of the shorter side, plus the full size.
    const int levels = 1 + std::max(0, int(std::log2(double(std::min(first.biWidth, first.biHeight)))));
    std::vector<cv::Mat> units(static_cast<size_t>(count)), weights(static_cast<size_t>(count));
    // The exposures are worked on side by side; a failure in one ends the merge.
    std::atomic<bool> failed{false};
    auto guarded = [&failed](auto&& work) {
      try {
        work();
      } catch (...) {
        failed = true;
      }
    };
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& r) {
      for (int i = r.start; i < r.end && !failed; ++i)
        guarded([&] {
          units[size_t(i)] = HdrUnit(images[i]);
          weights[size_t(i)] = HdrWeight(units[size_t(i)], grey);
        });
    });
    if (failed) return nullptr;
    cv::Mat total = cv::Mat::zeros(first.biHeight, first.biWidth, CV_32F);
    for (int i = 0; i < count; ++i) total += weights[size_t(i)];
    std::vector<cv::Mat> sum(static_cast<size_t>(levels));
    std::vector<std::mutex> sumLocks(static_cast<size_t>(levels));
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& r) {
      for (int i = r.start; i < r.end && !failed; ++i)
        guarded([&] {
          cv::Mat w = weights[size_t(i)] / total;
          // Gaussian pyramid of the weight, Laplacian pyramid of the exposure.
          std::vector<cv::Mat> wp(static_cast<size_t>(levels)), ip(static_cast<size_t>(levels));
          wp[0] = w, ip[0] = units[size_t(i)];
          for (int l = 1; l < levels; ++l) {
            cv::pyrDown(wp[size_t(l - 1)], wp[size_t(l)]);
            cv::pyrDown(ip[size_t(l - 1)], ip[size_t(l)]);
          }
          for (int l = 0; l < levels; ++l) {
            cv::Mat lap = ip[size_t(l)];
            if (l + 1 < levels) {
              cv::Mat up;
              cv::pyrUp(ip[size_t(l + 1)], up, ip[size_t(l)].size());
              lap = ip[size_t(l)] - up;
            }
            cv::Mat w3;
            cv::merge(std::vector<cv::Mat>{wp[size_t(l)], wp[size_t(l)], wp[size_t(l)]}, w3);
            cv::Mat part = lap.mul(w3);
            std::lock_guard<std::mutex> hold(sumLocks[size_t(l)]);
            if (sum[size_t(l)].empty()) sum[size_t(l)] = part;
            else sum[size_t(l)] += part;
          }
          units[size_t(i)].release();
        });
    });
    if (failed) return nullptr;
    cv::Mat fused = sum.back();
    for (int l = levels - 2; l >= 0; --l) {
      cv::Mat up;
      cv::pyrUp(fused, up, sum[size_t(l)].size());
      fused = up + sum[size_t(l)];
    }
    cv::flip(fused, fused, 0);
    const unsigned bits = deep ? first.biBitCount : 24;
    BITMAPINFOHEADER* out = tarsk::NewImageBlock(first.biWidth, first.biHeight, bits);
    if (!out) return nullptr;
    out->biXPelsPerMeter = first.biXPelsPerMeter;
    out->biYPelsPerMeter = first.biYPelsPerMeter;
    const size_t stride = size_t(florix::RowStride(uint64_t(first.biWidth), bits));
    if (deep) {
      const double top = double((1u << (bits / 3)) - 1);
      cv::Mat rows(first.biHeight, first.biWidth, CV_16UC3, florix::DibBits(out), stride);
      cv::Mat clamped = cv::min(cv::max(fused, 0.0), 1.0);
      clamped.convertTo(rows, CV_16UC3, top);
    } else {
      cv::Mat rows(first.biHeight, first.biWidth, CV_8UC3, florix::DibBits(out), stride);
      fused.convertTo(rows, CV_8UC3, 255.0);
    }
    return out;
  } catch (const std::exception&) {
    return nullptr;
  }
}
