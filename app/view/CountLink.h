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

// One object of a run's result as the library reports it.
struct CountResultRecord {
  int32_t id = 0;
  int32_t classIndex = 0;
  float x = 0, y = 0;  // label position (image pixels, rows from the bottom)
  double area = 0;
  double measure = 0;  // the second measure (perimeter)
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
  // The label method (0 white, 1 class colour, 2 selected numbers only) and label type (0 number,
  // 1 area, 2 perimeter) of the global count settings.
  std::function<std::array<int, 2>()> labelSettings;
  // The run's output image drawn into the image; the unsegmented picture put back.
  std::function<void(uint32_t handle, PackedDib* image)> outImage;
  std::function<void(uint32_t handle, PackedDib* image)> inImage;
  // Renders one class into the image.
  std::function<void(uint32_t handle, PackedDib* image, const CountRenderClass& cls)> render;
  // The run's objects.
  std::function<std::vector<CountResultRecord>(uint32_t handle)> results;
  // The colour or class at an image point (rows from the top) while picking for a class.
  std::function<void(uint32_t handle, bool picking, int x, int y, int cls, CountPixel& out)> position;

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
  // The automatic count dialog's histogram-count child picks a level.
  std::function<bool(const CScopeView*)> histogramPicking;
  // The class the automatic count dialog has current.
  std::function<int(const CScopeView*)> currentClass;
  // The colour of a class of the view's class table (0x00BBGGRR).
  std::function<uint32_t(const CScopeView*, int classIndex)> classColour;
  // The automatic count dialog's readout: a colour, or cleared (null).
  std::function<void(CScopeView*, const CountPixel*)> showPixelColour;
  // A picked point (image pixels) for the colour-cube dialog.
  std::function<void(CScopeView*, QPoint image)> pickColour;
  // The automatic count dialog follows the end of a run.
  std::function<void(CScopeView*)> refreshAutoDialog;
  // Whether the view has an automatic count dialog.
  std::function<bool(const CScopeView*)> autoDialogOpen;
  // The count result pane reloads its list.
  std::function<void()> reloadResultPane;
  // The item data of the result list's selected rows, in list order.
  std::function<std::vector<int>()> selectedResultObjects;
  // The result pane lets go of a view that is going away.
  std::function<void(CScopeView*)> detachResultPane;
  // Opens the view's manual or automatic count window (modeless, centred, shown); destroys a
  // window of the view (none: nothing); the count tool and histogram-count windows may be kept.
  std::function<void(CScopeView*, CountWindow)> openWindow;
  std::function<void(CScopeView*, CountWindow)> destroyWindow;
  std::function<bool(const CScopeView*, CountWindow)> windowKept;
};
CountLink& TheCountLink();

// Takes the next count id (process-wide: each run start and each split takes one).
int NextCountId();
