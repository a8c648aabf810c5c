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

// The main frame, before its active child: the camera list, the image windows, and the frame's
// commands that no child handles.
constexpr uint32_t kFirstCamera = 31201, kLastCamera = 31230;  // one item per device
constexpr uint32_t kPasteAsNewFile = 30773;
constexpr uint32_t kCloseAll = 30208;
constexpr uint32_t kCloseTemporaryImages = 30432;
constexpr uint32_t kOpenImageFolder = 30501;
constexpr uint32_t kOpenRecordFolder = 30502;
constexpr uint32_t kVideoOverlay = 30236;
constexpr uint32_t kGoTo = 31457;
constexpr uint32_t kNewHorizontalTabGroup = 31435;
constexpr uint32_t kNewVerticalTabGroup = 31436;
constexpr uint32_t kMoveToNextTabGroup = 31437;
constexpr uint32_t kMoveToPreviousTabGroup = 31438;
constexpr uint32_t kOpenVideo = 31393;
constexpr uint32_t kOpenBroadcast = 30202;
constexpr uint32_t kOpenUrl = 30252;
constexpr uint32_t kBroadcast = 30201;        // Start/Stop Broadcast
constexpr uint32_t kTimeLapse = 30844;
constexpr uint32_t kRecord = 30823;           // Start/Stop Record
constexpr uint32_t kBatchRecord = 31452;
constexpr uint32_t kVideoWindow = 31477;      // Activate Video Window
constexpr uint32_t kVideoWatermark = 30985;
constexpr uint32_t kRealTime = 31685;
constexpr uint32_t kDiagnose = 31055;
constexpr uint32_t kSecret = 31585;           // developer commands, with the space bar held
constexpr uint32_t kVendorRequest = 31586;
constexpr uint32_t kAdOffset = 31678;
constexpr uint32_t kBrowse = 30771;
constexpr uint32_t kThumbnail = 31476;
constexpr uint32_t kMeasureOptions = 30862;   // Measurement...
constexpr uint32_t kAngleUnit = 30233;        // Angle Unit...
constexpr uint32_t kLengthUnitOptions = 31175;  // the units menu's Customize...
constexpr uint32_t kFirstLengthUnit = 31162, kLastLengthUnit = 31173;  // Pixel, then the used units
constexpr uint32_t kAutoCorrection = 30904;
constexpr uint32_t kDyeList = 31408;          // Edit Dye List...
constexpr uint32_t kStacking = 30253;         // Image Stacking...
constexpr uint32_t kGridSettings = 30978;
constexpr uint32_t kGridPresetManager = 31523;
constexpr uint32_t kFirstGridPreset = 30210, kLastGridPreset = 30229;
constexpr uint32_t kWindowsDialog = 171;      // Windows...
constexpr uint32_t kShowLayerPane = 30859;
constexpr uint32_t kShowMeasurementPane = 30989;
constexpr uint32_t kShowMeasurementSheet = 30860;
constexpr uint32_t kShowHistogramPaneTool = 31453;  // the toolbar's histogram button
// Tools of an image window that the main frame disables while no child answers them.
constexpr uint32_t kToolParallel = 31661;
constexpr uint32_t kToolPolygon = 30857;
constexpr uint32_t kToolCurve = 1261;
constexpr uint32_t kToolCircle = 30927;
constexpr uint32_t kToolAnnulus = 30933;
constexpr uint32_t kToolTwoCircles = 30947;
constexpr uint32_t kToolVertical = 30944;
constexpr uint32_t kToolEllipse = 30856;
constexpr uint32_t kToolRect = 30854;
constexpr uint32_t kToolAngle = 30849;
constexpr uint32_t kToolCustomMeasure = 31620;
constexpr uint32_t kPlaybackFreeze = 31246;

// The main frame's own, after its active child. A double click on a status pane sends the
// pane's id; the frame posts the pane's command.
constexpr uint32_t kStatusPaneFile = 149;
constexpr uint32_t kStatusPaneZoom = 152;
constexpr uint32_t kStatusPaneImageSize = 154;
constexpr uint32_t kStatusPaneResolution = 158;
constexpr uint32_t kStatusPaneFrameRate = 173;
constexpr uint32_t kStatusPaneUnit = 31259;
constexpr uint32_t kStatusPaneOffsets = 31261;
constexpr uint32_t kStatusPaneCalibration = 31262;
// What those panes' double clicks post (commands of the active window).
constexpr uint32_t kFileProperties = 31190;
constexpr uint32_t kActualSize = 30780;
constexpr uint32_t kImageSize = 30903;        // Image Size...
constexpr uint32_t kResolution = 30866;       // Resolution...
constexpr uint32_t kRotateZero = 31050;
constexpr uint32_t kMoveZero = 31052;

// The application, after the main frame.
constexpr uint32_t kEdf = 31078;
constexpr uint32_t kStitch = 30244;
constexpr uint32_t kHdr = 30261;
constexpr uint32_t kMosaic = 30920;
constexpr uint32_t kBatchSave = 31405;
constexpr uint32_t kMagnification = 30881;
constexpr uint32_t kResetLayout = 30251;
constexpr uint32_t kCompare = 31625;
constexpr uint32_t kLastExtraTool = kFirstExtraTool + 9;  // extra documents of the vendor file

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
