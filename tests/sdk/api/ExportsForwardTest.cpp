// Every forwarding export reaches its operation of the handle (or side interface) and
// hands back its result; a null handle gives E_INVALIDARG without a call.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/api/ExportsForward.h"
#include "tests/sim/ProbeCam.h"

namespace {

// Drives the forwarding exports from one table. A row wraps one export in a callable and states
// which interface and position of the probe the call must end at, and what must come back. The
// test below walks the table: it gives the probe a marked answer for that position, calls the
// export through the row, compares the result and the last call the probe recorded, then runs the
// same callable with a null handle. Nothing carries over between rows, so a new export needs only
// a new row.
struct Row {
  // Used only as the trace label, so a failing check names the export. It has no effect on which
  // export runs; that is decided by the callable alone, and the two must be kept in step by hand.
  const char* name;
  // Widening the result to intptr_t lets exports share one signature whatever integer type they
  // return. The callable runs twice per row, first with the probe and then with null, so it must
  // not keep state from the first run. The lambdas in the table capture nothing and take the
  // handle only as their argument.
  std::function<intptr_t(ICam*)> call;
  // The interface the operation belongs to. It is ICam when the handle itself does the work, and a
  // side interface otherwise: IST4 for the guide exports, IVersion for the version, revision and
  // production date, ISerialNumber for the serial number, IStillImage for the still resolutions.
  sim::Iface iface;
  // The position counts within its own interface, so it identifies an operation only together with
  // iface. Position 3, for example, is put_Size on ICam, get_FwVersion on IVersion,
  // get_SerialNumber on ISerialNumber and ST4PlusGuide on IST4.
  unsigned pos;
  // The default has to equal the value the test hands to SetAnswer, because a plain forwarding
  // export returns what its operation returned. Change both together. A row that gives a fifth
  // value replaces the default: read_EEPROM expects 4 and write_EEPROM expects 3, although the
  // probe is told to answer 0x2468 there as well.
  intptr_t answer = 0x2468;  // the EEPROM operations answer their byte count
};

// The zeros and null pointers are placeholders: the table checks where a call goes and what it
// returns, not whether arguments arrive intact. Several exports share an operation on purpose, so
// their rows repeat a position: AbbOnce and AbbOnePush use 101, DfcOnce and DfcOnePush 110,
// FfcOnce and FfcOnePush 106, and AwbOnce, AwbOnePush and put_TempTintInit all use 67. AwbInit is
// separate, at 14. If such an operation moves, every row naming it has to follow. The EEPROM rows
// pass real buffers whose sizes match the lengths given, 4 and 3, since those lengths are the
// expected results.
const Row kRows[] = {
    {"AbbOnce", [](ICam* h) { return intptr_t(Nembra_AbbOnce(h, 0, nullptr)); }, sim::Iface::ICam, 101},
    {"AbbOnePush", [](ICam* h) { return intptr_t(Nembra_AbbOnePush(h, 0, nullptr)); }, sim::Iface::ICam, 101},
    {"AwbInit", [](ICam* h) { return intptr_t(Nembra_AwbInit(h, 0, nullptr)); }, sim::Iface::ICam, 14},
    {"AwbOnce", [](ICam* h) { return intptr_t(Nembra_AwbOnce(h, 0, nullptr)); }, sim::Iface::ICam, 67},
    {"AwbOnePush", [](ICam* h) { return intptr_t(Nembra_AwbOnePush(h, 0, nullptr)); }, sim::Iface::ICam, 67},
    {"DfcExport", [](ICam* h) { return intptr_t(Nembra_DfcExport(h, nullptr)); }, sim::Iface::ICam, 123},
    {"DfcImport", [](ICam* h) { return intptr_t(Nembra_DfcImport(h, nullptr)); }, sim::Iface::ICam, 124},
    {"DfcOnce", [](ICam* h) { return intptr_t(Nembra_DfcOnce(h)); }, sim::Iface::ICam, 110},
    {"DfcOnePush", [](ICam* h) { return intptr_t(Nembra_DfcOnePush(h)); }, sim::Iface::ICam, 110},
    {"FfcExport", [](ICam* h) { return intptr_t(Nembra_FfcExport(h, nullptr)); }, sim::Iface::ICam, 125},
    {"FfcImport", [](ICam* h) { return intptr_t(Nembra_FfcImport(h, nullptr)); }, sim::Iface::ICam, 126},
    {"FfcOnce", [](ICam* h) { return intptr_t(Nembra_FfcOnce(h)); }, sim::Iface::ICam, 106},
    {"FfcOnePush", [](ICam* h) { return intptr_t(Nembra_FfcOnePush(h)); }, sim::Iface::ICam, 106},
    {"Flush", [](ICam* h) { return intptr_t(Nembra_Flush(h)); }, sim::Iface::ICam, 115},
    {"FpncExport", [](ICam* h) { return intptr_t(Nembra_FpncExport(h, nullptr)); }, sim::Iface::ICam, 151},
    {"FpncImport", [](ICam* h) { return intptr_t(Nembra_FpncImport(h, nullptr)); }, sim::Iface::ICam, 152},
    {"FpncOnce", [](ICam* h) { return intptr_t(Nembra_FpncOnce(h)); }, sim::Iface::ICam, 148},
    {"GetHistogram", [](ICam* h) { return intptr_t(Nembra_GetHistogram(h, 0, nullptr)); }, sim::Iface::ICam, 8},
    {"GetHistogramV2", [](ICam* h) { return intptr_t(Nembra_GetHistogramV2(h, 0, nullptr)); }, sim::Iface::ICam, 166},
    {"IoControl", [](ICam* h) { return intptr_t(Nembra_IoControl(h, 0, 0, 0, nullptr)); }, sim::Iface::ICam, 109},
    {"LevelRangeAuto", [](ICam* h) { return intptr_t(Nembra_LevelRangeAuto(h)); }, sim::Iface::ICam, 7},
    {"ST4PlusGuide", [](ICam* h) { return intptr_t(Nembra_ST4PlusGuide(h, 0, 0)); }, sim::Iface::IST4, 3},
    {"ST4PlusGuideState", [](ICam* h) { return intptr_t(Nembra_ST4PlusGuideState(h)); }, sim::Iface::IST4, 4},
    {"Trigger", [](ICam* h) { return intptr_t(Nembra_Trigger(h, 0)); }, sim::Iface::ICam, 138},
    {"export_Cfg", [](ICam* h) { return intptr_t(Nembra_export_Cfg(h, nullptr)); }, sim::Iface::ICam, 170},
    {"feed_Pipe", [](ICam* h) { return intptr_t(Nembra_feed_Pipe(h, 0)); }, sim::Iface::ICam, 129},
    {"get_ABBAuxRect", [](ICam* h) { return intptr_t(Nembra_get_ABBAuxRect(h, nullptr)); }, sim::Iface::ICam, 103},
    {"get_AEAuxRect", [](ICam* h) { return intptr_t(Nembra_get_AEAuxRect(h, nullptr)); }, sim::Iface::ICam, 71},
    {"get_AFRoi", [](ICam* h) { return intptr_t(Nembra_get_AFRoi(h, nullptr, nullptr, nullptr, nullptr)); }, sim::Iface::ICam, 188},
    {"get_AFState", [](ICam* h) { return intptr_t(Nembra_get_AFState(h, nullptr)); }, sim::Iface::ICam, 179},
    {"get_AWBAuxRect", [](ICam* h) { return intptr_t(Nembra_get_AWBAuxRect(h, nullptr)); }, sim::Iface::ICam, 69},
    {"get_AutoExpoEnable", [](ICam* h) { return intptr_t(Nembra_get_AutoExpoEnable(h, nullptr)); }, sim::Iface::ICam, 10},
    {"get_AutoExpoRange", [](ICam* h) { return intptr_t(Nembra_get_AutoExpoRange(h, nullptr, nullptr, nullptr, nullptr)); }, sim::Iface::ICam, 142},
    {"get_AutoExpoTarget", [](ICam* h) { return intptr_t(Nembra_get_AutoExpoTarget(h, nullptr)); }, sim::Iface::ICam, 12},
    {"get_Binning", [](ICam* h) { return intptr_t(Nembra_get_Binning(h, nullptr, nullptr)); }, sim::Iface::ICam, 156},
    {"get_BinningMethod", [](ICam* h) { return intptr_t(Nembra_get_BinningMethod(h, 0, nullptr)); }, sim::Iface::ICam, 155},
    {"get_BinningNumber", [](ICam* h) { return intptr_t(Nembra_get_BinningNumber(h)); }, sim::Iface::ICam, 153},
    {"get_BinningValue", [](ICam* h) { return intptr_t(Nembra_get_BinningValue(h, 0, nullptr)); }, sim::Iface::ICam, 154},
    {"get_BlackBalance", [](ICam* h) { return intptr_t(Nembra_get_BlackBalance(h, nullptr)); }, sim::Iface::ICam, 100},
    {"get_Brightness", [](ICam* h) { return intptr_t(Nembra_get_Brightness(h, nullptr)); }, sim::Iface::ICam, 32},
    {"get_Chrome", [](ICam* h) { return intptr_t(Nembra_get_Chrome(h, nullptr)); }, sim::Iface::ICam, 43},
    {"get_Contrast", [](ICam* h) { return intptr_t(Nembra_get_Contrast(h, nullptr)); }, sim::Iface::ICam, 39},
    {"get_ExpTimeRange", [](ICam* h) { return intptr_t(Nembra_get_ExpTimeRange(h, nullptr, nullptr, nullptr)); }, sim::Iface::ICam, 57},
    {"get_ExpoAGain", [](ICam* h) { return intptr_t(Nembra_get_ExpoAGain(h, nullptr)); }, sim::Iface::ICam, 35},
    {"get_ExpoAGainRange", [](ICam* h) { return intptr_t(Nembra_get_ExpoAGainRange(h, nullptr, nullptr, nullptr)); }, sim::Iface::ICam, 58},
    {"get_ExpoTime", [](ICam* h) { return intptr_t(Nembra_get_ExpoTime(h, nullptr)); }, sim::Iface::ICam, 33},
    {"get_FanMaxSpeed", [](ICam* h) { return intptr_t(Nembra_get_FanMaxSpeed(h)); }, sim::Iface::ICam, 91},
    {"get_Field", [](ICam* h) { return intptr_t(Nembra_get_Field(h)); }, sim::Iface::ICam, 89},
    {"get_FinalSize", [](ICam* h) { return intptr_t(Nembra_get_FinalSize(h, nullptr, nullptr)); }, sim::Iface::ICam, 134},
    {"get_FocusMotor", [](ICam* h) { return intptr_t(Nembra_get_FocusMotor(h, nullptr)); }, sim::Iface::ICam, 133},
    {"get_FpgaVersion", [](ICam* h) { return intptr_t(Nembra_get_FpgaVersion(h, nullptr)); }, sim::Iface::IVersion, 6},
    {"get_FrameRate", [](ICam* h) { return intptr_t(Nembra_get_FrameRate(h, nullptr, nullptr, nullptr)); }, sim::Iface::ICam, 92},
    {"get_FwVersion", [](ICam* h) { return intptr_t(Nembra_get_FwVersion(h, nullptr)); }, sim::Iface::IVersion, 3},
    {"get_Gamma", [](ICam* h) { return intptr_t(Nembra_get_Gamma(h, nullptr)); }, sim::Iface::ICam, 41},
    {"get_HFlip", [](ICam* h) { return intptr_t(Nembra_get_HFlip(h, nullptr)); }, sim::Iface::ICam, 47},
    {"get_HZ", [](ICam* h) { return intptr_t(Nembra_get_HZ(h, nullptr)); }, sim::Iface::ICam, 53},
    {"get_Hue", [](ICam* h) { return intptr_t(Nembra_get_Hue(h, nullptr)); }, sim::Iface::ICam, 28},
    {"get_HwVersion", [](ICam* h) { return intptr_t(Nembra_get_HwVersion(h, nullptr)); }, sim::Iface::IVersion, 4},
    {"get_LensInfo", [](ICam* h) { return intptr_t(Nembra_get_LensInfo(h, nullptr)); }, sim::Iface::ICam, 178},
    {"get_LevelRange", [](ICam* h) { return intptr_t(Nembra_get_LevelRange(h, nullptr, nullptr)); }, sim::Iface::ICam, 38},
    {"get_LevelRangeV2", [](ICam* h) { return intptr_t(Nembra_get_LevelRangeV2(h, nullptr, nullptr, nullptr, nullptr)); }, sim::Iface::ICam, 136},
    {"get_MaxAutoExpoTimeAGain", [](ICam* h) { return intptr_t(Nembra_get_MaxAutoExpoTimeAGain(h, nullptr, nullptr)); }, sim::Iface::ICam, 130},
    {"get_MaxBitDepth", [](ICam* h) { return intptr_t(Nembra_get_MaxBitDepth(h)); }, sim::Iface::ICam, 75},
    {"get_MaxSpeed", [](ICam* h) { return intptr_t(Nembra_get_MaxSpeed(h)); }, sim::Iface::ICam, 51},
    {"get_MinAutoExpoTimeAGain", [](ICam* h) { return intptr_t(Nembra_get_MinAutoExpoTimeAGain(h, nullptr, nullptr)); }, sim::Iface::ICam, 132},
    {"get_Mode", [](ICam* h) { return intptr_t(Nembra_get_Mode(h, nullptr)); }, sim::Iface::ICam, 55},
    {"get_MonoMode", [](ICam* h) { return intptr_t(Nembra_get_MonoMode(h)); }, sim::Iface::ICam, 72},
    {"get_Negative", [](ICam* h) { return intptr_t(Nembra_get_Negative(h, nullptr)); }, sim::Iface::ICam, 117},
    {"get_PixelFormatSupport", [](ICam* h) { return intptr_t(Nembra_get_PixelFormatSupport(h, 0, nullptr)); }, sim::Iface::ICam, 146},
    {"get_PixelSize", [](ICam* h) { return intptr_t(Nembra_get_PixelSize(h, 0, nullptr, nullptr)); }, sim::Iface::ICam, 90},
    {"get_ProductionDate", [](ICam* h) { return intptr_t(Nembra_get_ProductionDate(h, nullptr)); }, sim::Iface::IVersion, 5},
    {"get_RealExpoTime", [](ICam* h) { return intptr_t(Nembra_get_RealExpoTime(h, nullptr)); }, sim::Iface::ICam, 74},
    {"get_RealTime", [](ICam* h) { return intptr_t(Nembra_get_RealTime(h, nullptr)); }, sim::Iface::ICam, 114},
    {"get_Resolution", [](ICam* h) { return intptr_t(Nembra_get_Resolution(h, 0, nullptr, nullptr)); }, sim::Iface::ICam, 60},
    {"get_ResolutionNumber", [](ICam* h) { return intptr_t(Nembra_get_ResolutionNumber(h)); }, sim::Iface::ICam, 59},
    {"get_ResolutionRatio", [](ICam* h) { return intptr_t(Nembra_get_ResolutionRatio(h, 0, nullptr, nullptr)); }, sim::Iface::ICam, 86},
    {"get_Revision", [](ICam* h) { return intptr_t(Nembra_get_Revision(h, nullptr)); }, sim::Iface::IVersion, 7},
    {"get_Roi", [](ICam* h) { return intptr_t(Nembra_get_Roi(h, nullptr, nullptr, nullptr, nullptr)); }, sim::Iface::ICam, 81},
    {"get_RoiMode", [](ICam* h) { return intptr_t(Nembra_get_RoiMode(h, nullptr, nullptr, nullptr)); }, sim::Iface::ICam, 164},
    {"get_Saturation", [](ICam* h) { return intptr_t(Nembra_get_Saturation(h, nullptr)); }, sim::Iface::ICam, 30},
    {"get_SerialNumber", [](ICam* h) { return intptr_t(Nembra_get_SerialNumber(h, nullptr)); }, sim::Iface::ISerialNumber, 3},
    {"get_Size", [](ICam* h) { return intptr_t(Nembra_get_Size(h, nullptr, nullptr)); }, sim::Iface::ICam, 4},
    {"get_Speed", [](ICam* h) { return intptr_t(Nembra_get_Speed(h, nullptr)); }, sim::Iface::ICam, 50},
    {"get_StillResolution", [](ICam* h) { return intptr_t(Nembra_get_StillResolution(h, 0, nullptr, nullptr)); }, sim::Iface::IStillImage, 8},
    {"get_StillResolutionNumber", [](ICam* h) { return intptr_t(Nembra_get_StillResolutionNumber(h)); }, sim::Iface::IStillImage, 7},
    {"get_TempTint", [](ICam* h) { return intptr_t(Nembra_get_TempTint(h, nullptr, nullptr)); }, sim::Iface::ICam, 62},
    {"get_Temperature", [](ICam* h) { return intptr_t(Nembra_get_Temperature(h, nullptr)); }, sim::Iface::ICam, 78},
    {"get_VFlip", [](ICam* h) { return intptr_t(Nembra_get_VFlip(h, nullptr)); }, sim::Iface::ICam, 45},
    {"get_VignetAmountInt", [](ICam* h) { return intptr_t(Nembra_get_VignetAmountInt(h, nullptr)); }, sim::Iface::ICam, 64},
    {"get_VignetEnable", [](ICam* h) { return intptr_t(Nembra_get_VignetEnable(h, nullptr)); }, sim::Iface::ICam, 20},
    {"get_VignetMidPointInt", [](ICam* h) { return intptr_t(Nembra_get_VignetMidPointInt(h, nullptr)); }, sim::Iface::ICam, 66},
    {"get_WhiteBalanceGain", [](ICam* h) { return intptr_t(Nembra_get_WhiteBalanceGain(h, nullptr)); }, sim::Iface::ICam, 26},
    {"get_eSize", [](ICam* h) { return intptr_t(Nembra_get_eSize(h, nullptr)); }, sim::Iface::ICam, 6},
    {"put_ABBAuxRect", [](ICam* h) { return intptr_t(Nembra_put_ABBAuxRect(h, nullptr)); }, sim::Iface::ICam, 102},
    {"put_AEAuxRect", [](ICam* h) { return intptr_t(Nembra_put_AEAuxRect(h, nullptr)); }, sim::Iface::ICam, 70},
    {"put_AFAperture", [](ICam* h) { return intptr_t(Nembra_put_AFAperture(h, 0)); }, sim::Iface::ICam, 182},
    {"put_AFFMPos", [](ICam* h) { return intptr_t(Nembra_put_AFFMPos(h, 0)); }, sim::Iface::ICam, 183},
    {"put_AFMode", [](ICam* h) { return intptr_t(Nembra_put_AFMode(h, 0, 0, 0, 0)); }, sim::Iface::ICam, 180},
    {"put_AFRoi", [](ICam* h) { return intptr_t(Nembra_put_AFRoi(h, 0, 0, 0, 0)); }, sim::Iface::ICam, 181},
    {"put_AWBAuxRect", [](ICam* h) { return intptr_t(Nembra_put_AWBAuxRect(h, nullptr)); }, sim::Iface::ICam, 68},
    {"put_AutoExpoRange", [](ICam* h) { return intptr_t(Nembra_put_AutoExpoRange(h, 0, 0, 0, 0)); }, sim::Iface::ICam, 141},
    {"put_AutoExpoTarget", [](ICam* h) { return intptr_t(Nembra_put_AutoExpoTarget(h, 0)); }, sim::Iface::ICam, 13},
    {"put_Binning", [](ICam* h) { return intptr_t(Nembra_put_Binning(h, nullptr, nullptr)); }, sim::Iface::ICam, 157},
    {"put_BlackBalance", [](ICam* h) { return intptr_t(Nembra_put_BlackBalance(h, nullptr)); }, sim::Iface::ICam, 99},
    {"put_Brightness", [](ICam* h) { return intptr_t(Nembra_put_Brightness(h, 0)); }, sim::Iface::ICam, 31},
    {"put_Chrome", [](ICam* h) { return intptr_t(Nembra_put_Chrome(h, 0)); }, sim::Iface::ICam, 44},
    {"put_ChromeCallback", [](ICam* h) { return intptr_t(Nembra_put_ChromeCallback(h, 0, nullptr)); }, sim::Iface::ICam, 56},
    {"put_ColorMatrix", [](ICam* h) { return intptr_t(Nembra_put_ColorMatrix(h, nullptr)); }, sim::Iface::ICam, 97},
    {"put_Contrast", [](ICam* h) { return intptr_t(Nembra_put_Contrast(h, 0)); }, sim::Iface::ICam, 40},
    {"put_Curve", [](ICam* h) { return intptr_t(Nembra_put_Curve(h, nullptr, nullptr)); }, sim::Iface::ICam, 96},
    {"put_ExpoAGain", [](ICam* h) { return intptr_t(Nembra_put_ExpoAGain(h, 0)); }, sim::Iface::ICam, 36},
    {"put_ExpoCallback", [](ICam* h) { return intptr_t(Nembra_put_ExpoCallback(h, 0, nullptr)); }, sim::Iface::ICam, 9},
    {"put_ExpoTime", [](ICam* h) { return intptr_t(Nembra_put_ExpoTime(h, 0)); }, sim::Iface::ICam, 34},
    {"put_Gamma", [](ICam* h) { return intptr_t(Nembra_put_Gamma(h, 0)); }, sim::Iface::ICam, 42},
    {"put_HFlip", [](ICam* h) { return intptr_t(Nembra_put_HFlip(h, 0)); }, sim::Iface::ICam, 48},
    {"put_HZ", [](ICam* h) { return intptr_t(Nembra_put_HZ(h, 0)); }, sim::Iface::ICam, 52},
    {"put_Hue", [](ICam* h) { return intptr_t(Nembra_put_Hue(h, 0)); }, sim::Iface::ICam, 27},
    {"put_InitWBGain", [](ICam* h) { return intptr_t(Nembra_put_InitWBGain(h, nullptr)); }, sim::Iface::ICam, 98},
    {"put_LevelRange", [](ICam* h) { return intptr_t(Nembra_put_LevelRange(h, nullptr, nullptr)); }, sim::Iface::ICam, 37},
    {"put_LevelRangeV2", [](ICam* h) { return intptr_t(Nembra_put_LevelRangeV2(h, 0, nullptr, nullptr, nullptr)); }, sim::Iface::ICam, 135},
    {"put_Linear", [](ICam* h) { return intptr_t(Nembra_put_Linear(h, nullptr, nullptr)); }, sim::Iface::ICam, 95},
    {"put_MaxAutoExpoTimeAGain", [](ICam* h) { return intptr_t(Nembra_put_MaxAutoExpoTimeAGain(h, 0, 0)); }, sim::Iface::ICam, 73},
    {"put_MinAutoExpoTimeAGain", [](ICam* h) { return intptr_t(Nembra_put_MinAutoExpoTimeAGain(h, 0, 0)); }, sim::Iface::ICam, 131},
    {"put_Mode", [](ICam* h) { return intptr_t(Nembra_put_Mode(h, 0)); }, sim::Iface::ICam, 54},
    {"put_Negative", [](ICam* h) { return intptr_t(Nembra_put_Negative(h, 0)); }, sim::Iface::ICam, 116},
    {"put_RealTime", [](ICam* h) { return intptr_t(Nembra_put_RealTime(h, 0)); }, sim::Iface::ICam, 113},
    {"put_Roi", [](ICam* h) { return intptr_t(Nembra_put_Roi(h, 0, 0, 0, 0)); }, sim::Iface::ICam, 80},
    {"put_RoiMode", [](ICam* h) { return intptr_t(Nembra_put_RoiMode(h, 0, 0, 0)); }, sim::Iface::ICam, 163},
    {"put_RoiN", [](ICam* h) { return intptr_t(Nembra_put_RoiN(h, nullptr, nullptr, nullptr, nullptr, 0)); }, sim::Iface::ICam, 140},
    {"put_Saturation", [](ICam* h) { return intptr_t(Nembra_put_Saturation(h, 0)); }, sim::Iface::ICam, 29},
    {"put_Size", [](ICam* h) { return intptr_t(Nembra_put_Size(h, 0, 0)); }, sim::Iface::ICam, 3},
    {"put_Speed", [](ICam* h) { return intptr_t(Nembra_put_Speed(h, 0)); }, sim::Iface::ICam, 49},
    {"put_TempTint", [](ICam* h) { return intptr_t(Nembra_put_TempTint(h, 0, 0)); }, sim::Iface::ICam, 61},
    {"put_TempTintInit", [](ICam* h) { return intptr_t(Nembra_put_TempTintInit(h, 0, nullptr)); }, sim::Iface::ICam, 67},
    {"put_Temperature", [](ICam* h) { return intptr_t(Nembra_put_Temperature(h, 0)); }, sim::Iface::ICam, 79},
    {"put_VFlip", [](ICam* h) { return intptr_t(Nembra_put_VFlip(h, 0)); }, sim::Iface::ICam, 46},
    {"put_VignetAmountInt", [](ICam* h) { return intptr_t(Nembra_put_VignetAmountInt(h, 0)); }, sim::Iface::ICam, 63},
    {"put_VignetEnable", [](ICam* h) { return intptr_t(Nembra_put_VignetEnable(h, 0)); }, sim::Iface::ICam, 19},
    {"put_VignetMidPointInt", [](ICam* h) { return intptr_t(Nembra_put_VignetMidPointInt(h, 0)); }, sim::Iface::ICam, 65},
    {"put_WhiteBalanceGain", [](ICam* h) { return intptr_t(Nembra_put_WhiteBalanceGain(h, nullptr)); }, sim::Iface::ICam, 25},
    {"put_XY", [](ICam* h) { return intptr_t(Nembra_put_XY(h, 0, 0)); }, sim::Iface::ICam, 147},
    {"put_eSize", [](ICam* h) { return intptr_t(Nembra_put_eSize(h, 0)); }, sim::Iface::ICam, 5},
    {"read_EEPROM", [](ICam* h) { unsigned char b[4]; return intptr_t(Nembra_read_EEPROM(h, 0, b, 4)); }, sim::Iface::ICam, 119, 4},
    {"read_Pipe", [](ICam* h) { return intptr_t(Nembra_read_Pipe(h, 0, nullptr, 0)); }, sim::Iface::ICam, 127},
    {"read_UART", [](ICam* h) { return intptr_t(Nembra_read_UART(h, nullptr, 0)); }, sim::Iface::ICam, 121},
    {"write_EEPROM", [](ICam* h) { const unsigned char b[3] = {}; return intptr_t(Nembra_write_EEPROM(h, 0, b, 3)); }, sim::Iface::ICam, 120, 3},
    {"write_Pipe", [](ICam* h) { return intptr_t(Nembra_write_Pipe(h, 0, nullptr, 0)); }, sim::Iface::ICam, 128},
    {"write_UART", [](ICam* h) { return intptr_t(Nembra_write_UART(h, nullptr, 0)); }, sim::Iface::ICam, 122},
};

// Traced for get_FwVersion: the probe is set to answer 0x2468 at IVersion position 3, the export
// is called with a null output pointer, 0x2468 must come back, and the last record must be
// IVersion, 3. For read_EEPROM the setup is the same at ICam position 119, but the result must be
// 4, the length passed in. In both cases the second call, without a handle, must give
// E_INVALIDARG.
TEST(ExportsForward, EachReachesItsOperation) {
  // Rows are taken by reference, which avoids copying a std::function on each pass. Their order
  // has no influence on the outcome, because the objects a pass works on are created inside it.
  for (const Row& r : kRows) {
    // The label lasts until the end of the pass and is attached to each failure in between.
    // Without it a mismatch would show two numbers and no hint of which export they belong to, as
    // all rows share the same checks.
    SCOPED_TRACE(r.name);
    // A new probe for each row keeps the record of calls to this row alone. With one probe for the
    // whole loop, an export that made no call would still find the previous row's record there,
    // and the check for an empty record could no longer catch it.
    sim::ProbeCam probe;
    // Has to come before the call, as the answer is what the export will pick up. The value is
    // unlike the usual results S_OK (0), S_FALSE (1) and E_INVALIDARG, so an export that returned
    // a fixed code instead of the operation's own result would be noticed.
    probe.SetAnswer(r.iface, r.pos, 0x2468);
    // Covers the way back: the operation's result must pass through unchanged, or be turned into
    // the byte count for the two EEPROM rows. It cannot prove the route by itself, since an EEPROM
    // export could give the right count after calling the wrong operation; the checks on the
    // record do that.
    EXPECT_EQ(r.call(&probe), r.answer);
    // An assertion rather than an expectation, because calling back() on an empty container is
    // undefined. The price is that a row which records nothing ends the whole test, and the rows
    // after it are not run.
    ASSERT_FALSE(probe.calls.empty());
    // Only the last record is compared, so calls recorded earlier, such as steps on the way to a
    // side interface, would not disturb the test. The reverse also holds: the operation must be
    // the final thing recorded, and an export that made a further recorded call afterwards would
    // fail here.
    EXPECT_EQ(probe.calls.back().iface, r.iface);
    // Needs the interface check beside it, since the small positions occur on more than one
    // interface. Position 4 is get_Size on ICam, get_HwVersion on IVersion and ST4PlusGuideState
    // on IST4. Both checks are expectations, so a wrong route reports the interface and the
    // position together.
    EXPECT_EQ(probe.calls.back().pos, r.pos);
    // The same callable is reused, so the remaining arguments are identical and only the handle
    // differs. The EEPROM rows expect the error here too, not their byte count. Both sides are
    // converted from their own type to intptr_t; E_INVALIDARG is a negative HRESULT, so in a
    // 64-bit build it is sign-extended, and an export returning the code as an unsigned 32-bit
    // value would not compare equal.
    EXPECT_EQ(r.call(nullptr), intptr_t(E_INVALIDARG));
  }
}

}  // namespace
