// The segmentation engine the views start runs through: each run is one handle of the
// segmentation calls on the document's image, with the process-wide count settings.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "app/core/CountRun.h"

struct SegmClassParams;
struct SegmClassOptions;

namespace count {

// The six process-wide count settings (profile section CountGlobal).
struct CountGlobalSettings {
  int scene = 0, os = 1, withholes = 0, border = 0;
  int label = 0, labeltype = 0;
};

class SegmentationRun : public core::CountRun {
 public:
  SegmentationRun(int handle, int height) : handle_(handle), height_(height) {}
  ~SegmentationRun() override;
  SegmentationRun(const SegmentationRun&) = delete;
  SegmentationRun& operator=(const SegmentationRun&) = delete;

  void AddSplit(PackedDib* image, int id, const std::vector<QPoint>& points) override;
  void Line(PackedDib* image, QPoint from, QPoint to) override;
  bool SelectSplit(PackedDib* image, int id) override;
  void RemoveSplit(PackedDib* image, int id) override;
  void OutImage(PackedDib* image) override;
  void InImage(PackedDib* image) override;
  void Render(PackedDib* image, const core::CountRenderClass& cls) override;
  std::vector<core::CountResultRecord> Results() const override;
  double ReferenceArea() const override;
  void Position(int mode, int x, int y, int sizeIndex, core::CountPixel& out) override;

  // Segments the image by the classes (count entries each); false when refused.
  bool Process(PackedDib* image, int count, const SegmClassParams* params, const SegmClassOptions* options);
  // A class left the list.
  bool DeleteClass(PackedDib* image, int index);
  // Region in rows from the bottom; all zero lifts it.
  bool Region(PackedDib* image, int left, int top, int right, int bottom);
  bool Global(PackedDib* image, const std::array<int, 4>& settings);
  // The three channel histograms of the image (RGB or HSV model) in the library's order (red,
  // green, blue; value, saturation, hue), 2^(bits / 3) bins each, zeroed first, and a proposed
  // level of each in the same order.
  bool Histograms(bool hsv, float* arrays[3], int proposal[3]);
  int Handle() const { return handle_; }

 private:
  int handle_;
  int height_;
};

class SegmentationEngine : public core::CountEngine {
 public:
  std::array<int, 4> GlobalSettings() const override;
  std::array<int, 2> LabelSettings() const override;
  void UseSettings(const std::array<int, 4>& global, const std::array<int, 2>& label) override;
  std::unique_ptr<core::CountRun> Start(PackedDib* image, const std::array<int, 4>& settings) override;

  const CountGlobalSettings& Settings() const { return settings_; }
  void SetSettings(const CountGlobalSettings& s) { settings_ = s; }

 private:
  CountGlobalSettings settings_;
};

}  // namespace count
