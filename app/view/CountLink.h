// What the image view asks of segmentation and counting: the segmentation library's calls on a
// view's run and the view's count windows (manual count, automatic count, the result pane).
// Unset entries do nothing or answer "none": no run starts, no count window is open.
#pragma once

#include <QPoint>
#include <QRgb>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class CScopeView;
class QPainter;
struct PackedDib;

// One category of the manual count dialog; marks are image points.
struct CountManualCategory {
  QString name;
  QRgb colour = 0;
  int size = 5;
  std::vector<QPoint> marks;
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

struct CountLink {
  // ---- segmentation library ----
  // Starts a run on the image with scene, outline style, fill holes and clean borders; 0: refused.
  std::function<uint32_t(PackedDib* image, const std::array<int, 4>& settings)> init;
  std::function<void(uint32_t handle)> fini;
  // Adds a split line (image points, rows from the bottom) under a count id; no points: the first split.
  std::function<void(uint32_t handle, PackedDib* image, int id, const std::vector<QPoint>& points)> splitAdd;
  // Draws one segment of a split line into the segmentation (rows from the bottom).
  std::function<void(uint32_t handle, PackedDib* image, QPoint from, QPoint to)> line;
  // Goes back to the split with this id; removes the split with this id.
  std::function<bool(uint32_t handle, PackedDib* image, int id)> selectSplit;
  std::function<void(uint32_t handle, PackedDib* image, int id)> removeSplit;
  // The first four global count settings (scene, outline style, fill holes, clean borders).
  std::function<std::array<int, 4>()> globalSettings;

  // ---- count windows of a view ----
  // The view's manual count dialog; null: none.
  std::function<ManualCountState*(const CScopeView*)> manualDialog;
  // The dialog's list follows a change of its marks.
  std::function<void(CScopeView*)> manualMarksChanged;
  // Draws the dialog's marks of the view; the painter's origin is the image's top-left corner,
  // marks scaled by num/den, labels in the given font weight, marks sized in percent.
  std::function<void(CScopeView*, QPainter&, int num, int den, int weight, int sizePercent)> drawManualMarks;
  // The manual count dialog of `from` moves to `to`: `from` gets its categories back and the
  // dialog takes `to`'s stored ones.
  std::function<void(CScopeView* from, CScopeView* to)> moveManualDialog;
  // The automatic count dialog picks a colour from the image (a method dialog picking, the
  // view's own pipette not current).
  std::function<bool(const CScopeView*)> autoPicking;
  // The colour or class under a client point of the view.
  std::function<CountPixel(CScopeView*, QPoint client)> pixelAt;
  // The automatic count dialog's readout: a colour, or cleared (null).
  std::function<void(CScopeView*, const CountPixel*)> showPixelColour;
  // A picked point (image pixels) for the colour-cube dialog.
  std::function<void(CScopeView*, QPoint image)> pickColour;
  // The automatic count dialog follows the end of a run.
  std::function<void(CScopeView*)> refreshAutoDialog;
  // Whether the view has an automatic count dialog.
  std::function<bool(const CScopeView*)> autoDialogOpen;
  // Redraws the count labels into the displayed image.
  std::function<void(CScopeView*)> drawCountLabels;
  // The count result pane reloads its list.
  std::function<void()> reloadResultPane;
};
CountLink& TheCountLink();

// Takes the next count id (process-wide: each run start and each split takes one).
int NextCountId();
