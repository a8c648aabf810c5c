// Numbers several camera sections share: controls that more than one template places, messages
// between the pane, its sections and the capture windows, and the model flags they read (the
// camera option numbers are in app/core/CameraOptions.h).
#pragma once

#include <cstdint>

// ---- messages -----------------------------------------------------------------------------------
inline constexpr uint32_t kMsgColourModeChanged = 1128, kMsgFormatChanged = 1129, kMsgFrameRate = 1130;
inline constexpr uint32_t kMsgShowOverlay = 1152, kMsgSetSize = 1153, kMsgFlipChanged = 1154;
// The exposure sections' re-read of the camera (posted by the camera's callback too).
inline constexpr uint32_t kMsgRefresh = 1182;
// The main frame's record command.
inline constexpr uint32_t kRecordCommand = 30823;

// ---- activities and model flags -------------------------------------------------------------------
// Activities during which the capture sections keep size and capture controls still.
inline constexpr uint32_t kBusyActivities = 0xe19;
inline constexpr unsigned long long kModelMono = 0x10;
inline constexpr uint64_t kModelFlagIsp = 1ull << 18;
inline constexpr uint32_t kModelFocusEngine = 0x800000;

// ---- controls -------------------------------------------------------------------------------------
// Snap and record buttons of the capture sections.
inline constexpr int kIdSnap = 1092, kIdRecord = 1101;
// The exposure controls (see expo::BuildExposureControls).
inline constexpr int kIdAutoExposure = 1129, kIdExposureTarget = 1132, kIdExposureTargetText = 1139,
                     kIdExposureTargetLabel = 1141, kIdExposureTime = 1137, kIdExposureTimeButton = 1144,
                     kIdExposureGain = 1142, kIdExposureGainButton = 1157, kIdExposureDefaults = 1316;
// The trigger section's templates.
inline constexpr int kIdTriggerSnapResolution = 1047, kIdTriggerResolution = 1147, kIdTriggerFormat = 1166,
                     kIdTriggerGain = 1433, kIdTriggerSingle = 1467, kIdTriggerLoop = 1468,
                     kIdTriggerMultiple = 1471, kIdTriggerCount = 1474;
// Red, green and blue gain sliders and their texts of the balance sections.
inline constexpr int kIdGainRed = 1451, kIdGainGreen = 1452, kIdGainBlue = 1453, kIdGainRedText = 1454,
                     kIdGainGreenText = 1455, kIdGainBlueText = 1456;
inline constexpr int kIdGainSliders[3] = {kIdGainRed, kIdGainGreen, kIdGainBlue};
inline constexpr int kIdGainTexts[3] = {kIdGainRedText, kIdGainGreenText, kIdGainBlueText};
// The white balance sections' temperature and tint, buttons and area choices.
inline constexpr int kIdWbTemp = 1170, kIdWbTempText = 1180, kIdWbTint = 1183, kIdWbTintText = 1188;
inline constexpr int kIdWbOnce = 1158, kIdWbDefaults = 1164, kIdWbGlobal = 1162, kIdWbManual = 1461, kIdWbRoi = 1463;
// Sliders, value texts and the defaults button of the option sections.
inline constexpr int kIdSlider = 1409, kIdSlider2 = 1646, kIdSlider3 = 1729;
inline constexpr int kIdText1141 = 1141, kIdText1177 = 1177, kIdText1182 = 1182, kIdHigh = 1314;
inline constexpr int kIdOptionDefaults = 1352;
inline constexpr int kIdOptions = 1092, kIdHelp = 1104, kIdHdr = 1594;
// A list view and a drop-down list.
inline constexpr int kIdListView = 1136, kIdListCombo = 1143;
// The buttons of the preset managers' lists.
inline constexpr int kIdPresetExport = 1329, kIdPresetImport = 1334, kIdPresetRename = 1340,
                     kIdPresetRemove = 1343;
// The focus sections' mode buttons and focus slider; the calibrate button of the lens, filter
// wheel and nosepiece sections.
inline constexpr int kIdFocusOnce = 1570, kIdFocusSlider = 1585, kIdFocusAuto = 1586, kIdFocusManual = 1587;
inline constexpr int kIdCalibrate = 1758;
