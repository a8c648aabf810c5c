// Object counting as the views reach it: the segmentation engine that starts a run on a
// document's image (the run is held by the document while it lasts). While no module provides
// it no run starts. The count windows are in app/core/CountWindows.h.
#pragma once

#include <QPoint>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QPainter;
struct PackedDib;

namespace core {

class ImageDocument;

// One category of the manual count dialog; marks are image points.
struct CountManualCategory {
  QString name;
  uint32_t colour = 0;  // 0xAARRGGBB
  int size = 5;
  std::vector<QPoint> marks;
  int shape = 0;  // 0 square, 1 circle, 2..5 triangles (up, down, right, left), 6 diamond
};

// What the view reads and changes of its manual count dialog.
struct ManualCountState {
  bool deleteMode = false;
  int current = -1;  // current category, -1 none
  std::vector<CountManualCategory> categories;
};

// A colour (or class) under a point; red below 0: none.
struct CountPixel {
  int red = -1, green = -1, blue = -1;
};

// One object of a run's result as the engine reports it.
struct CountResultRecord {
  int32_t id = 0;
  int32_t classIndex = 0;
  float x = 0, y = 0;  // label position (image pixels, rows from the bottom)
  double area = 0;
  double measure = 0;  // the second measure (perimeter)
  double intensity = 0;  // mean intensity of the object's pixels
};

// The class a render shows: its method and colour ranges as the view tests them; the render
// parameters and option block belong to the count classes and pass through unread.
struct CountRenderClass {
  int method = 0;  // 2: colour cube
  int ranges = 0;  // colour boxes or range entries
  const void* params = nullptr;
  const void* options = nullptr;
};

// The count windows a view can have.
enum class CountWindow { tool, automatic, histogram, manual };

// A segmentation run on one image; it ends when it is destroyed. Images are passed with each
// call (the document's block may be replaced while the run lasts); points count rows from the
// bottom unless said otherwise.
class CountRun {
 public:
  virtual ~CountRun() = default;
  // Adds a split line under a count id; no points: the run's first split.
  virtual void AddSplit(PackedDib* image, int id, const std::vector<QPoint>& points) = 0;
  // Draws one segment of a split line into the segmentation.
  virtual void Line(PackedDib* image, QPoint from, QPoint to) = 0;
  // Goes back to the split with this id (false: none); removes the split with this id.
  virtual bool SelectSplit(PackedDib* image, int id) = 0;
  virtual void RemoveSplit(PackedDib* image, int id) = 0;
  // The run's output drawn into the image; the unsegmented picture put back.
  virtual void OutImage(PackedDib* image) = 0;
  virtual void InImage(PackedDib* image) = 0;
  // Renders one class into the image.
  virtual void Render(PackedDib* image, const CountRenderClass& cls) = 0;
  virtual std::vector<CountResultRecord> Results() const = 0;
  // The area (pixels) the shares of the result refer to: the image's or the region's.
  virtual double ReferenceArea() const { return 0; }
  // The colour at an image point (rows from the top): mode 1 red, green, blue; mode 2 value,
  // saturation, hue; the mean of 1x1, 3x3 or 5x5 pixels (size index 0, 1, 2) clipped to the
  // image. Outside the image red is -1.
  virtual void Position(int mode, int x, int y, int sizeIndex, CountPixel& out) = 0;
};

// The segmentation engine and the global count settings.
class CountEngine {
 public:
  virtual ~CountEngine() = default;
  // The first four global count settings (scene, outline style, fill holes, clean borders).
  virtual std::array<int, 4> GlobalSettings() const { return {}; }
  // The label method (0 white, 1 class colour, 2 selected numbers only) and label type (0 number,
  // 1 area, 2 perimeter).
  virtual std::array<int, 2> LabelSettings() const { return {0, 0}; }
  // Takes the settings as start-up read them or the settings dialog changed them.
  virtual void UseSettings(const std::array<int, 4>& global, const std::array<int, 2>& label) {
    (void)global, (void)label;
  }
  // Starts a run on the image with the settings; null: refused.
  virtual std::unique_ptr<CountRun> Start(PackedDib* image, const std::array<int, 4>& settings) = 0;
};

}  // namespace core
