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
constexpr uint32_t kFileSaveAs = 57604;
constexpr uint32_t kFileClose = 57602;
constexpr uint32_t kAppExit = 57665;
constexpr uint32_t kEditCut = 57635;
constexpr uint32_t kEditCopy = 57634;
constexpr uint32_t kEditPaste = 57637;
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
// One step back and forward in the active image's undo history (the undo pane's buttons).
constexpr uint32_t kUndoBackward = 30913;
constexpr uint32_t kUndoForward = 30912;
constexpr uint32_t kShowHistogramPane = 31451;
constexpr uint32_t kShowCountPane = 31671;
constexpr uint32_t kPreferences = 31107;

// ---- The image window (CScopeFrame) ----
constexpr uint32_t kCloseWindow = 31101;       // &Close (the window's tab menu)
constexpr uint32_t kCloseAllButThis = 31097;  // Close &All But This
constexpr uint32_t kRecordStatusPane = 140;    // a click on the record status pane: the folder
// Playback, watermark and source dialogs.
constexpr uint32_t kFreeze = 31246;
constexpr uint32_t kPlaySlower = 31591;
constexpr uint32_t kPlayFaster = 31592;
constexpr uint32_t kPlayNormalSpeed = 31593;
constexpr uint32_t kPlayStep = 31594;
constexpr uint32_t kWatermarkRotate = 31049;       // the rotation dialog
constexpr uint32_t kWatermarkRotateReset = 31050;
constexpr uint32_t kWatermarkMove = 31051;         // the offset dialog
constexpr uint32_t kWatermarkMoveReset = 31052;
constexpr uint32_t kSourceDialog = 30801;          // the engine's first source dialog
constexpr uint32_t kSourceFormatDialog = 30802;    // its second

// ---- The image view (CScopeView) ----
// Zoom: menu entries and their accelerators.
constexpr uint32_t kZoom10 = 31384;
constexpr uint32_t kZoom20 = 31385;
constexpr uint32_t kZoom20Key = 31414;  // Ctrl+5
constexpr uint32_t kZoom25 = 31176;
constexpr uint32_t kZoom25Key = 31413;  // Ctrl+4
constexpr uint32_t kZoom33Key = 31411;  // Ctrl+3
constexpr uint32_t kZoom50 = 31177;
constexpr uint32_t kZoom50Key = 31412;  // Ctrl+2
constexpr uint32_t kZoom75 = 31178;
constexpr uint32_t kZoom100 = 31179;
constexpr uint32_t kZoom100Key = 230;        // Ctrl+1
constexpr uint32_t kZoomActualSize = 30780;  // &Actual Size
constexpr uint32_t kZoom150 = 31180;
constexpr uint32_t kZoom200 = 31181;
constexpr uint32_t kZoom300 = 31182;
constexpr uint32_t kZoom400 = 31183;
constexpr uint32_t kFitWidth = 31185;
constexpr uint32_t kFitHeight = 31186;
constexpr uint32_t kFitWindow = 31187;
constexpr uint32_t kFitWindowKey = 31425;  // Ctrl+0
constexpr uint32_t kZoomBestFit = 30779;   // B&est Fit
constexpr uint32_t kZoomIn = 30981;
constexpr uint32_t kZoomOut = 30982;
// Mouse tools, selection and object order.
constexpr uint32_t kToolTrack = 30775;
constexpr uint32_t kToolImageSelect = 30774;
constexpr uint32_t kToolPipette = 31564;
constexpr uint32_t kSelectAll = 30778;
constexpr uint32_t kDeselectAll = 30777;
constexpr uint32_t kScaleBar = 31439;
constexpr uint32_t kObjectOrderTop = 30950;  // ..30953: top, bottom, up, down
constexpr uint32_t kObjectOrderBottom = 30951;
constexpr uint32_t kObjectOrderUp = 30952;
constexpr uint32_t kObjectOrderDown = 30953;
// Grids and grid presets.
constexpr uint32_t kGridNone = 31000;
constexpr uint32_t kGridAuto = 30999;
constexpr uint32_t kGridManual = 31001;
constexpr uint32_t kGridDivide = 31525;
constexpr uint32_t kGridMergeToImage = 31686;
constexpr uint32_t kGridRemoveAll = 30979;
constexpr uint32_t kGridPresetSave = 31522;
constexpr uint32_t kGridPresetFirst = 30210;  // one entry per preset
constexpr uint32_t kGridPresetLast = 30229;
// Reticles of live views.
constexpr uint32_t kReticleCrosshairs = 31441;
constexpr uint32_t kReticleCircle = 31447;
constexpr uint32_t kReticleCircleWithHole = 31450;
constexpr uint32_t kReticleCentre = 31458;
// Frames of a SER file.
constexpr uint32_t kSerNextFrame = 31446;
constexpr uint32_t kSerPreviousFrame = 31448;
// Measurement tools (the Measurements menu), by menu group.
constexpr uint32_t kMeasureObjectSelect = 30864;
constexpr uint32_t kMeasurePoint = 30852;
constexpr uint32_t kMeasureAngle3Points = 30851;
constexpr uint32_t kMeasureAngle4Points = 30850;
constexpr uint32_t kMeasureLineArbitrary = 31017;
constexpr uint32_t kMeasureLineVertical = 31020;
constexpr uint32_t kMeasureLineHorizontal = 31019;
constexpr uint32_t kMeasureLineMultipoint = 30887;
constexpr uint32_t kMeasureRect2Points = 31624;
constexpr uint32_t kMeasureRect3Points = 31623;
constexpr uint32_t kMeasureEllipse2Points = 31621;
constexpr uint32_t kMeasureEllipse5Points = 31622;
constexpr uint32_t kMeasureEllipse3Points = 31626;
constexpr uint32_t kMeasurePolygonMultipoint = 31191;
constexpr uint32_t kMeasurePolygonRandom = 31192;
constexpr uint32_t kMeasureText = 30858;
constexpr uint32_t kMeasureParallel4Points = 30925;
constexpr uint32_t kMeasureParallel8Points = 30936;
constexpr uint32_t kMeasureParallelArbitrary = 31660;
constexpr uint32_t kMeasureParallel3Points = 31642;
constexpr uint32_t kMeasureVertical4Points = 30924;
constexpr uint32_t kMeasureVertical3Points = 30934;
constexpr uint32_t kMeasureVerticalArbitrary = 31669;
constexpr uint32_t kMeasureArc = 30932;
constexpr uint32_t kMeasureCircleCentreRadius = 30928;
constexpr uint32_t kMeasureCircle2Points = 30930;
constexpr uint32_t kMeasureCircle3Points = 30931;
constexpr uint32_t kMeasureAnnulusCentreRadius = 31589;
constexpr uint32_t kMeasureAnnulus3Points = 31590;
constexpr uint32_t kMeasureTwoCircles3Points = 31433;
constexpr uint32_t kMeasureTwoCirclesCentreRadius = 31434;
constexpr uint32_t kMeasureCurveRandom = 31442;
constexpr uint32_t kMeasureCurveMultipoint = 31443;
constexpr uint32_t kMeasureArrow = 31474;
constexpr uint32_t kMeasureLine3Arbitrary = 31475;
constexpr uint32_t kMeasureLine3Vertical = 31515;
constexpr uint32_t kMeasureLine3Horizontal = 31514;
constexpr uint32_t kMeasureProfileDegree = 31573;
constexpr uint32_t kMeasurePolygonHollowness = 31572;
constexpr uint32_t kMeasureCircleHollowness = 31571;
constexpr uint32_t kMeasureFlatnessRatio = 31574;
constexpr uint32_t kMeasureNcRatioMultipoint = 31568;
constexpr uint32_t kMeasureNcRatioRandom = 31581;
// The toolbar's measurement group buttons (state only: their drop-downs hold the tools).
constexpr uint32_t kMeasureAngleGroup = 30849;
constexpr uint32_t kMeasureRectGroup = 30854;
constexpr uint32_t kMeasureEllipseGroup = 30856;
constexpr uint32_t kMeasurePolygonGroup = 30857;
constexpr uint32_t kMeasureCurveGroup = 1261;
constexpr uint32_t kMeasureCircleGroup = 30927;
constexpr uint32_t kMeasureAnnulusGroup = 30933;
constexpr uint32_t kMeasureTwoCirclesGroup = 30947;
constexpr uint32_t kMeasureVerticalGroup = 30944;
constexpr uint32_t kMeasureParallelGroup = 31661;
// The custom measurement tool and the user-defined measurement types.
constexpr uint32_t kCustomMeasureTool = 31620;
constexpr uint32_t kCustomMeasureFirst = 32000;
constexpr uint32_t kCustomMeasureLast = 32029;
// Layer menu.
constexpr uint32_t kLayerNew = 30505;
constexpr uint32_t kLayerRemove = 31105;
constexpr uint32_t kLayerRename = 30503;
constexpr uint32_t kLayerCurrent = 31106;
constexpr uint32_t kLayerShowHide = 31104;
constexpr uint32_t kLayerCombine = 31579;
constexpr uint32_t kLayerUncombine = 31580;
constexpr uint32_t kLayerImport = 31587;
constexpr uint32_t kLayerExport = 31588;
constexpr uint32_t kLayerMergeToImage = 31108;  // &Merge to Image...
// The Layer pane's toolbar and its list's context menu (which shares the Layer menu's New,
// Remove, Current and Rename ids).
constexpr uint32_t kLayerPaneNew = 30333;
constexpr uint32_t kLayerPaneRemove = 30334;
constexpr uint32_t kLayerPaneRename = 30335;
constexpr uint32_t kLayerPaneShowHide = 30336;
constexpr uint32_t kLayerPaneCurrent = 30337;
constexpr uint32_t kLayerPaneClearLayers = 30245;
constexpr uint32_t kLayerPaneClearObjects = 30328;
constexpr uint32_t kLayerListShowHide = 30200;
// Edit (with the framework's Cut, Copy and Paste).
constexpr uint32_t kEditDelete = 30231;
constexpr uint32_t kDeepCopy = 31526;
// Reports of the File menu.
constexpr uint32_t kCurrentReport = 31516;
constexpr uint32_t kReportTemplateFirst = 30650;  // one entry per template
constexpr uint32_t kReportTemplateLast = 30681;
// File, folder, program and database.
constexpr uint32_t kFileProperties = 31190;
constexpr uint32_t kCopyFullPath = 31098;
constexpr uint32_t kBrowseContainingFolder = 31099;
constexpr uint32_t kOpenContainingFolder = 31100;
constexpr uint32_t kOpenInExternalApp = 31478;
constexpr uint32_t kRenameImage = 31662;
constexpr uint32_t kInsertIntoDatabase = 31648;
// The image database's commands (View, Database).
constexpr uint32_t kDbNew = 31634;
constexpr uint32_t kDbDrop = 31636;
constexpr uint32_t kDbConnect = 31627;
constexpr uint32_t kDbDisconnect = 31637;
constexpr uint32_t kDbOptions = 31653;
// Image: tone, colour, geometry and depth.
constexpr uint32_t kImageColorQuantize = 30882;
constexpr uint32_t kImageGrayScale = 30883;
constexpr uint32_t kImageCurve = 30884;
constexpr uint32_t kImageAutoLevel = 30885;
constexpr uint32_t kImageAutoContrast = 30886;
constexpr uint32_t kImageBrightnessContrast = 30889;
constexpr uint32_t kImageColor = 30890;
constexpr uint32_t kImageHms = 30891;
constexpr uint32_t kImageGamma = 30892;
constexpr uint32_t kImageFilterColor = 30893;
constexpr uint32_t kImageExtractColor = 30894;
constexpr uint32_t kImageInvert = 30895;
constexpr uint32_t kImageRotate90 = 30896;
constexpr uint32_t kImageRotate180 = 30897;
constexpr uint32_t kImageRotate270 = 30898;
constexpr uint32_t kImageRotateArbitrary = 30899;
constexpr uint32_t kImageFlipHorizontal = 30900;
constexpr uint32_t kImageFlipVertical = 30901;
constexpr uint32_t kImageCrop = 30902;
constexpr uint32_t kImageSize = 30903;
constexpr uint32_t kImageFilter = 30905;  // the filter sheet
constexpr uint32_t kImageRange = 30906;
constexpr uint32_t kImageBinary = 30908;
constexpr uint32_t kImagePseudoColor = 30910;
constexpr uint32_t kImageResolution = 30866;
constexpr uint32_t kImageDpi = 31517;
// Process: the image library's filters.
constexpr uint32_t kFilterNonLocalMeans = 30263;
constexpr uint32_t kFilterBm3d = 31524;
constexpr uint32_t kFilterBilateral = 30264;
constexpr uint32_t kFilterAdaptiveWiener = 31444;
constexpr uint32_t kFilterHistogramEqualization = 31400;
constexpr uint32_t kFilterLaplacianSharpen = 31401;
constexpr uint32_t kFilterUnsharpMask = 31403;
constexpr uint32_t kFilterLocalColorCorrection = 30955;
constexpr uint32_t kFilterAmsr = 31445;
constexpr uint32_t kFilterDeinterlace = 31449;
constexpr uint32_t kFilterEdgePreservingSmooth = 30781;
constexpr uint32_t kFilterDetailEnhance = 30782;
constexpr uint32_t kFilterDecolorization = 31021;
// Analysis and counting.
constexpr uint32_t kSurfacePlot = 30915;
constexpr uint32_t kProfileDialog = 30916;    // &Profile...
constexpr uint32_t kHistogramDialog = 30954;  // &Histogram...
constexpr uint32_t kManualCount = 30237;
constexpr uint32_t kAutoCount = 31672;
constexpr uint32_t kObjectSplit = 30260;  // the count result pane's split tool (state only)
// The count result pane's own buttons.
constexpr uint32_t kCountRegion = 31266;          // count inside the view's selection only
constexpr uint32_t kCountObjectLayout = 31264;    // a row per object
constexpr uint32_t kCountCategoryLayout = 31265;  // a row per class
constexpr uint32_t kCountExportSheet = 30209;
constexpr uint32_t kCountExportCsv = 30230;
constexpr uint32_t kCountSettings = 31670;        // the global count options
// Colour.
constexpr uint32_t kDyeing = 31663;
constexpr uint32_t kWhiteBalance = 31577;
constexpr uint32_t kColorComposite = 31409;
// Calibration of the image scale and the grey statistics of a region.
constexpr uint32_t kCalibrate = 31002;
constexpr uint32_t kGreyCalibration = 31399;
// Live views.
constexpr uint32_t kSt4Test = 31402;
constexpr uint32_t kVideoWatermark = 30985;  // state only here: the main frame runs it

// The main frame, before its active child: the camera list, the image windows, and the frame's
// commands that no child handles.
constexpr uint32_t kFirstCamera = 31201, kLastCamera = 31230;  // one item per device
constexpr uint32_t kPasteAsNewFile = 30773;
constexpr uint32_t kRecentFileFirst = 57616, kRecentFileLast = 57631;  // the recent file list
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
constexpr uint32_t kRealTime = 31685;
constexpr uint32_t kDiagnose = 31055;
constexpr uint32_t kSecret = 31585;           // developer commands, with the space bar held
constexpr uint32_t kVendorRequest = 31586;
constexpr uint32_t kAdOffset = 31678;
constexpr uint32_t kBrowse = 30771;
constexpr uint32_t kThumbnail = 31476;
// The strip's "&Close" (its selected windows) and "Close Ot&hers" (the windows not selected).
constexpr uint32_t kStripCloseSelected = 31512;
constexpr uint32_t kStripCloseOthers = 31513;
constexpr uint32_t kMeasureOptions = 30862;   // Measurement...
constexpr uint32_t kAngleUnit = 30233;        // Angle Unit...
constexpr uint32_t kLengthUnitOptions = 31175;  // the units menu's Customize...
constexpr uint32_t kFirstLengthUnit = 31162, kLastLengthUnit = 31173;  // Pixel, then the used units
constexpr uint32_t kAutoCorrection = 30904;
constexpr uint32_t kDyeList = 31408;          // Edit Dye List...
constexpr uint32_t kStacking = 30253;         // Image Stacking...
constexpr uint32_t kGridSettings = 30978;
constexpr uint32_t kGridPresetManager = 31523;
constexpr uint32_t kWindowsDialog = 171;      // Windows...
constexpr uint32_t kShowLayerPane = 30859;
constexpr uint32_t kShowMeasurementPane = 30989;
constexpr uint32_t kShowMeasurementSheet = 30860;
constexpr uint32_t kShowHistogramPaneTool = 31453;  // the toolbar's histogram button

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
constexpr uint32_t kLayerPane = 520;
constexpr uint32_t kPropertiesPane = 535;
constexpr uint32_t kMeasurementSheetPane = 541;

}  // namespace cmd

namespace msg {

constexpr uint32_t kCommand = 0x0111;  // wParam: command id
constexpr uint32_t kClose = 0x0010;
constexpr uint32_t kOpenFile = 1125;          // wParam/payload: path
constexpr uint32_t kOpenDibWindow = 1141;     // payload: a DibMessage, opened as a new untitled window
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
// To the measurement sheet's lists and the count result list: the measurement decimals changed
// and the lists are filled again (wParam: the change's type).
constexpr uint32_t kRefillMeasureLists = 1231;
constexpr uint32_t kCloseImageWindowsBut = 1924;  // to the main frame; wParam: the window to keep
// To the main frame and the live windows: the magnification table (wParam 1) or the current
// entry changed.
constexpr uint32_t kMagnificationChanged = 1138;
constexpr uint32_t kIdleUpdateCmdUi = 0x0363;  // refresh command state

}  // namespace msg
