// Command ids of menus, toolbars and status panes, and the numbers of the private messages
// that cross windows. A message number is only meaningful for its receiver class.
#pragma once

#include <cstdint>

namespace cmd {

// Framework commands.
constexpr uint32_t kAppAbout = 57664;
constexpr uint32_t kHelpContents = 57667;
constexpr uint32_t kFileOpen = 57601;
constexpr uint32_t kFileSave = 57603;
constexpr uint32_t kAppExit = 57665;
constexpr uint32_t kWindowCascade = 57650;
constexpr uint32_t kWindowTile = 57651;

// Program commands.
constexpr uint32_t kFullScreen = 30234;
constexpr uint32_t kCustomizeToolbar = 31174;
constexpr uint32_t kToolbarReset = 30203;
constexpr uint32_t kCaptureImage = 30835;
constexpr uint32_t kQuickSave = 30248;
constexpr uint32_t kNosepieces = 31631;
constexpr uint32_t kFirstExtraTool = 30700;
constexpr uint32_t kPause = 31597;
constexpr uint32_t kPauseAlt = 31596;
constexpr uint32_t kShowCameraPane = 30235;
constexpr uint32_t kShowFoldersPane = 30987;
constexpr uint32_t kShowUndoPane = 30988;
constexpr uint32_t kShowHistogramPane = 31451;
constexpr uint32_t kShowCountPane = 31671;
constexpr uint32_t kPreferences = 31107;

// Docking pane ids.
constexpr uint32_t kCameraPane = 407;
constexpr uint32_t kUndoPane = 420;
constexpr uint32_t kFoldersPane = 421;
constexpr uint32_t kCountResultPane = 489;
constexpr uint32_t kHistogramPane = 505;

}  // namespace cmd

namespace msg {

constexpr uint32_t kCommand = 0x0111;  // wParam: command id
constexpr uint32_t kClose = 0x0010;
constexpr uint32_t kOpenFile = 1125;          // wParam/payload: path
constexpr uint32_t kRefreshCameraList = 1426;
constexpr uint32_t kShowPane = 1927;
constexpr uint32_t kAutoConnectDb = 1170;
constexpr uint32_t kCreateLiveWindow = 1427;
constexpr uint32_t kCreatePlaybackWindow = 1428;
constexpr uint32_t kSourceFailed = 1429;
constexpr uint32_t kShowError = 1933;
constexpr uint32_t kSliderWheel = 2023;
constexpr uint32_t kPaneRightClick = 1324;
constexpr uint32_t kKindNone = 1325;
constexpr uint32_t kKindImage = 1134;
constexpr uint32_t kKindVideo = 1132;
constexpr uint32_t kKindBrowse = 1133;
constexpr uint32_t kKindThumbnails = 1161;
constexpr uint32_t kKindStitch = 1162;
constexpr uint32_t kKindEdf = 1163;
constexpr uint32_t kKindCompare = 1166;
constexpr uint32_t kKindDatabase = 1167;
constexpr uint32_t kSettingsRepaint = 1136;
constexpr uint32_t kIdleUpdateCmdUi = 0x0363;  // refresh command state

}  // namespace msg
