// Commands of the main frame that no child handles: opening videos and addresses, the record,
// time-lapse and broadcast command texts, real-time mode, the video window, the developer
// commands, and those disabled when only the main frame answers them.
#pragma once

#include "app/core/ModuleRegistry.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class CMainFrame;
class ImageWindows;
class QDockWidget;
class QMenu;
class QWidget;
struct PackedDib;
namespace core {
struct CommandState;
}
using CommandState = core::CommandState;

// The receiver of the main frame's commands that go before its active child: the camera list's,
// the image windows' and the frame's own that no child handles. It exists while the frame has
// its image windows.
struct MainFrameCommands {
  CMainFrame& frame;
  ImageWindows& windows;
};

// What the video stacking dialog hands back on OK: its bitmap header's size and bit count, the
// three per-pixel channel sums (rows in the header's order) and the number of frames summed.
struct StackingResult {
  int32_t width = 0, height = 0;
  uint16_t bitCount = 24;
  std::vector<uint32_t> sums[3];
  uint32_t frames = 0;
};
// The stacked picture as a 24-bit image: each byte the channel sum over the frame count (at most
// 255), in the order of the three sums. Null when the sizes do not match, no frame was summed or
// memory is short.
PackedDib* PackStackedImage(const StackingResult& result);

// Modules of other subsystems that the main frame's commands reach. Unset members do nothing or
// answer "none" until their owners fill them.
struct MainFrameSeams {
  // The measurement panes (layer 30859, measurement 30989, measurement sheet 30860); null when
  // the pane does not exist.
  std::function<QDockWidget*(uint32_t command)> measurePane;
  // The measurement options sheet at page 0 (measurement), 1 (length units) or 2 (angle units).
  std::function<void(int page)> openMeasurementSettings;
  // Makes the n-th used length unit current and refreshes the unit lists.
  std::function<void(int index)> selectLengthUnit;
  // Creates the thumbnail strip's window (announced); null when it cannot be made.
  std::function<QWidget*()> createThumbnailFrame;
  // The modal dye list editor.
  std::function<void(QWidget* parent)> editDyeList;
  // Whether one of the two compare pop-up windows is open.
  std::function<bool()> comparePopupOpen;
  // The modal stacking dialog on a video file: true after OK with the result filled.
  std::function<bool(QWidget* parent, const QString& video, StackingResult& result)> stacking;
};
MainFrameSeams& TheMainFrameSeams();
// The thumbnail window, null when none.
QWidget* TheThumbnailWindow();

// Whether a ".dye" file lies in the per-user data folder or beside the program.
bool DyeListFileExists();
// The presets popup (the one holding 30210): cut back to its first three items, then one item per
// preset, or a disabled "ids_none" without presets.
void UpdateGridPresetMenu(QMenu* menu);

// The file dialog of Open Video and Image Stacking: the chosen path, empty when cancelled. Tests replace it.
std::function<QString(const QString& filter)>& OpenVideoDialog();
// The video file patterns of the edition (the astronomy edition lists SER first).
QString VideoFileExtensions(bool astronomy);

// The frame's commands that no child handles, after the camera list's and the image windows'.
void RegisterMainFrameCommands(core::ModuleRegistry& registry);
// What the main frame (g_mainFrame) answers for a command: its rows before the active child,
// then its own; false when none answers.
bool UpdateMainFrameCommand(uint32_t id, core::CommandState& state);
