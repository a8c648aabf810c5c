// Shared by the benchmarks that compare with a peer on a photograph: the photograph mosaiced
// at the benchmark size (the ratio printing is in BenchRatio.h).
#pragma once

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchRatio.h"
#include "sdk/include/BayerLayout.h"

namespace bench {

// The largest photograph of the Debian package that bench/setup installs (mate-backgrounds),
// or NEMBRA_BENCH_PHOTO; resized to w x h. Without one, a generated scene with smooth areas,
// edges and noise stands in and the program says so.
inline cv::Mat Photo(int w, int h) {
  std::string path;
  if (const char* env = std::getenv("NEMBRA_BENCH_PHOTO")) path = env;
  if (path.empty()) {
    std::error_code ec;
    uintmax_t best = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator("/usr/share/backgrounds/mate/nature", ec)) {
      std::error_code sec;
      uintmax_t size = e.file_size(sec);
      if (e.path().extension() == ".jpg" && !sec && size > best) {
        best = size;
        path = e.path().string();
      }
    }
  }
  cv::Mat photo = path.empty() ? cv::Mat() : cv::imread(path, cv::IMREAD_COLOR);
  if (!photo.empty()) {
    cv::Mat sized;
    cv::resize(photo, sized, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    return sized;
  }
  std::fprintf(stderr, "no photograph (run bench/setup or set NEMBRA_BENCH_PHOTO): generated scene\n");
  cv::Mat scene(h, w, CV_8UC3);
  cv::RNG rng(1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 128 + 90 * std::sin(x * 0.01 + c) * std::cos(y * 0.013) + ((x / 64 + y / 64) % 2 ? 20 : -20);
        scene.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uint8_t>(v + rng.uniform(-3, 4));
      }
  return scene;
}

// The photograph's samples at the pattern's sites; 16-bit samples are scaled to `bits`.
template <typename T>
std::vector<T> Mosaic(const cv::Mat& bgr, unsigned pattern, int bits = sizeof(T) * 8) {
  std::vector<T> raw(size_t(bgr.cols) * bgr.rows);
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x) {
      uint32_t v = bgr.at<cv::Vec3b>(y, x)[2 - BayerColorAt(pattern, x, y)];
      raw[size_t(y) * bgr.cols + x] = T(sizeof(T) == 1 ? v : (v * 257) >> (16 - bits));
    }
  return raw;
}

}  // namespace bench
