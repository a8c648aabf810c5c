// Commands of the main frame that no child handles: opening videos and addresses, the record,
// time-lapse and broadcast command texts, real-time mode, the video window, the developer
// commands, and those disabled when only the main frame answers them.
#pragma once

#include "app/core/FrameCommands.h"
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
struct StackingResult;
namespace core {
struct CommandState;
}
using CommandState = core::CommandState;

// The stacked picture of the stacking dialog as a 24-bit image: each byte the channel sum over the frame count (at most
// 255), in the order of the three sums. Null when the sizes do not match, no frame was summed or
// memory is short.
PackedDib* PackStackedImage(const StackingResult& result);

// The thumbnail strip's window (the thumbnail module's, core::ThumbnailStrip), null when none.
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
