// The pipeline object: creation, worker threads and bands, the per-frame entries, the
// settings operations, calibration control, correction files and still processing.
//
// Threads: settings operations run on caller threads and edit the staging copy of the
// pipeline (settings block and every derived table) under stagingMutex. The frame thread
// takes the pending groups over at the start of each frame, while no band is running, so the
// frame thread and the workers only ever read tables that are complete and stay put.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win/WinTypes.h"
#include "sdk/include/PixelFormat.h"
#include "sdk/pipeline/AwbOnce.h"
#include "sdk/pipeline/Pipeline.h"

struct DeviceModel;
class CameraConfig;
struct StoredDefectTable;

// ---- Pixel formats ----
// Entry of a format code; codes above 19 give a "?" entry of depth 8, not raw.
const PixelFormatInfo& PlFormat(uint8_t code);
// Formats whose calibration data has one value per sample (raw Bayer, GMCY8, GMCY12).
bool PlFormatOneSample(uint8_t code);
// Formats delivered in colour (RGB888 and the YUV formats).
bool PlFormatColour(uint8_t code);

struct PlExposureRange {
  uint32_t minTime, maxTime, defTime;
};

struct PlNewParams {
  PlCallbacks callbacks;
  uint8_t pixelFormat = 0;
  uint8_t bayerPattern = 0;
  uint32_t outputMode = 0;
  uint8_t multithread = 1;
  uint8_t bgr = 1;
  uint8_t upsideDown = 0;
  uint32_t resolutionIndex = 0;
  int32_t width = 0, height = 0;
  uint8_t hwBlackBalance = 0, cpuLut = 0, hwFlag3 = 0;
  uint8_t hwFlag4 = 0, hasAntiShutter = 0, hwFlag6 = 0;
  int32_t modelWbGain[3] = {256, 256, 256};
  double colorMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const PlExposureRange* exposure = nullptr;
  const PlSettings* settings = nullptr;
  const void* rawValueMap = nullptr;  // 256 u8 or 65536 u16 entries, owned by the caller
  const DeviceModel* model = nullptr;
  CameraConfig* config = nullptr;
};

// Groups of the staging copy that wait for the next frame boundary.
enum PlPending : uint32_t {
  kPendSettings = 1u << 0,  // the settings block and scalar fields
  kPendTone = 1u << 1,
  kPendLevel = 1u << 2,
  kPendWb = 1u << 3,
  kPendColor = 1u << 4,
  kPendCurve = 1u << 5,
  kPendVignet = 1u << 6,
  kPendPseudo = 1u << 7,
  kPendAll = 0xFF,
  kPendRaw = 1u << 8,  // the caller's raw value map and its version
};

// ---- Life cycle ----
Pipeline8* PL_New8(const PlNewParams& params);
Pipeline16* PL_New16(const PlNewParams& params);
template <typename T>
Pipeline<T>* PL_New(const PlNewParams& params);
template <typename T>
void PL_Start(Pipeline<T>* pl);
// Starts exactly `count` workers (0, 1 or 3) without the machine checks of PL_Start.
template <typename T>
void PlStartWorkers(Pipeline<T>* pl, unsigned count);
void PL_Stop(PipelineCore* pl);
void PL_Delete8(Pipeline8* pl);
void PL_Delete16(Pipeline16* pl);
template <typename T>
void PL_Delete(Pipeline<T>* pl);
// The defaults of a settings block for a model, its configuration and an exposure time; the
// anti-shutter default only where the camera has the mode. Pipelines and the model-default
// preset start from these.
void PlDefaultSettings(PlSettings& out, const DeviceModel* model, const CameraConfig* config, uint32_t expoTime,
                       bool antiShutter);
template <typename T>
void PlGetSettings(const Pipeline<T>& pl, PlSettings& out);
// The current settings block as the owner sees it (staged values included).
template <typename T>
void PlCurrentSettings(Pipeline<T>& pl, PlSettings& out);

// Takes the staged settings and tables over; the frame thread calls it between frames.
template <typename T>
void PlCommitPending(Pipeline<T>& pl);
// Edits the staging copy under its lock and rebuilds the given groups there.
template <typename T, typename Edit>
void PlStage(Pipeline<T>& pl, uint32_t rebuild, Edit&& edit);
template <typename T>
void PlRebuild(Pipeline<T>& staging, uint32_t groups);

template <typename T>
void PL_SetByteOrder(Pipeline<T>& pl, bool bgr);

// Brings a settings block from outside (a preset, a caller's block) into range: the values a
// monochrome model has no use for take their neutral values, white balance is limited in the
// temperature and tint mode only, an empty black-balance rectangle becomes the centre.
void PlLimitSettings(PlSettings& s, bool mono, bool tempTint);

// ---- Per-frame entries ----
struct PlFrameInfo {
  uint32_t flag = 0;   // bit 9: the camera marks the frame as dark
  uint64_t bytes = 0;  // bytes readable at raw, trailer included; 0: unknown, no trailer is read
};
void PlProcessRaw8(Pipeline8* pl, uint8_t* raw, void* out, void* unused, const PlRect* region,
                   uint8_t decimation, bool still, const PlFrameInfo* info);
void PlProcessRaw16(Pipeline16* pl, uint16_t* raw, void* out, uint16_t* out16,
                    const PlRect* region, uint8_t decimation, bool still,
                    const PlFrameInfo* info);
void PlProcessRgb8(Pipeline8* pl, uint8_t* image, const PlRect* region, uint8_t decimation,
                   const uint8_t* raw, const PlFrameInfo* info, bool still);
void PlProcessMono8(Pipeline8* pl, uint8_t* raw, void* out, void* unused, const PlRect* region,
                    uint8_t decimation, bool still, const PlFrameInfo* info);
void PlProcessMono16(Pipeline16* pl, uint16_t* raw, void* out, uint16_t* out16,
                     const PlRect* region, uint8_t decimation, bool still,
                     const PlFrameInfo* info);

// ---- Stages ----
template <typename T>
void PlBuildLut(Pipeline<T>& pl);
template <typename T>
const T* PlLinearLut(Pipeline<T>& pl, int wantedBits);
template <typename T>
void PlWhiteBalanceRaw(unsigned pattern, const T* r, const T* g, const T* b, int width,
                       int height, T* frame);
// The white-balance step of a raw frame as frames and stills run it: through the pipeline's
// tables (with the black offsets folded in when `off` is given), or for 16-bit samples by the
// tables' products in vectors where the tables are such products.
template <typename T>
void PlWhiteBalanceRawStep(Pipeline<T>& pl, unsigned pattern, int w, int h, T* raw, const int32_t* off);
// The level-range step of `rows` output rows at b (the frame's width and channels, rows at the
// output stride) as the bands run it: the grey table on the grey branch of a mono frame, else the
// red, green and blue tables; `thread` picks the band's prepared image-primitive tables. For
// 16-bit samples the tables' single-precision form serves where PlFindLevelForm found it.
template <typename T>
void PlLevelStep(Pipeline<T>& pl, T* b, uint32_t rows, int thread, bool greyBranch);
// Checks, on the frame thread before the bands, whether the 16-bit level tables are
// min(trunc(max(v - off, 0) · mul), max) in single precision for every v up to the maximum (once
// per version of the tables, depth and ranges).
void PlFindLevelForm(Pipeline<uint16_t>& pl);
template <typename T>
void PlWhiteBalanceRgb(const T* r, const T* g, const T* b, int width, int height, T* frame,
                       int channels, bool bgr);
template <typename T>
void PlLevelRangeLut(Pipeline<T>& pl);
template <typename T>
void PlBlackBalanceRaw(unsigned pattern, const int32_t offsets[3], int width, int height,
                       T* frame, bool useSimd = false);
template <typename T>
void PlBlackBalanceRgb(const int32_t offsets[3], int width, int height, T* frame, int channels,
                       bool bgr, bool useSimd = false);
// Publishes the sum of the band histograms (grey counts go to all four with mono).
void PlPublishHistogram(PipelineCore& pl, const uint32_t hist[4][256], bool mono);
template <typename T>
void PlBuildVignetMap(const Pipeline<T>& pl, int width, int height,
                      std::vector<uint32_t>& index, std::vector<double>& table);
template <typename T>
void PlVignetApply(const T* unused, T* frame, int width, int rows, const uint32_t* index,
                   const double* table, int bitDepth, int channels, bool bgr);
template <typename T>
void PlDemosaic(Pipeline<T>& pl, bool still, unsigned pattern, int mode, int width, int height,
                const T* raw, T* out);
template <typename T>
void PlMonoOutput(Pipeline<T>& pl, bool still, int width, int height, const T* in, T* out);
template <typename T>
void PlOutputStep(Pipeline<T>& pl, uint8_t* out8, uint16_t* out16, int width, int height,
                  bool grey);
// The output step's per-pixel part (colour map, negative) on n rows of the 8-bit image.
template <typename T>
void PlOutputPixels8(Pipeline<T>& pl, uint8_t* rows, int width, int n, bool grey);
template <typename T>
void PlDynDefectMono(T* frame, int width, int height, uint8_t t1, uint8_t t2, size_t stride = 0);

// ---- Settings operations ----
template <typename T>
void PL_SetAutoExpoRange(Pipeline<T>* pl, uint32_t maxTime, uint32_t minTime, uint16_t maxGain,
                         uint16_t minGain);
template <typename T>
HRESULT PL_SetExpoTime(Pipeline<T>& pl, uint32_t time);
// The per-frame automatic-exposure entry (grab thread): nothing while auto exposure is off or
// a calibration capture runs; pushes a changed exposure through the apply callback and a
// result through the event callback.
template <typename T>
void PL_AutoExposure(Pipeline<T>& pl, const T* raw, const PlRect* roi, const AeFrameInfo& frameInfo);
template <typename T>
HRESULT PL_SetHSB(Pipeline<T>& pl, const int32_t hsb[3]);
template <typename T>
HRESULT PL_SetContrastGamma(Pipeline<T>& pl, int32_t contrast, int32_t gamma);
template <typename T>
HRESULT PlPutCurve(Pipeline<T>& pl, const uint16_t* curve8, const uint16_t* curve16);
template <typename T>
HRESULT PlSetVignet(Pipeline<T>& pl, double amount, double midpoint);
template <typename T>
HRESULT PL_SetUSM(Pipeline<T>& pl, uint32_t value);
template <typename T>
void PL_SetDefectEnable(Pipeline<T>& pl, uint32_t on);
template <typename T>
void PL_DefectClear(Pipeline<T>& pl);
template <typename T>
HRESULT PL_SetFfcStatus(Pipeline<T>& pl, uint32_t command);
template <typename T>
HRESULT PL_SetDfcStatus(Pipeline<T>& pl, uint32_t command);
template <typename T>
HRESULT PL_SetFpncStatus(Pipeline<T>& pl, uint32_t command);
// Runs on the staging copy (callers hold stagingMutex through PlStage).
template <typename T>
void PlApplySettings(Pipeline<T>& staging, bool gainsFromBlock);
template <typename T>
void PlBuildCurveLut(Pipeline<T>& pl);

// ---- Calibration control ----
// The state of one correction kind: its mutex, flags, counts and notification.
template <typename T>
HRESULT PlOnceCapture(Pipeline<T>* pl, CalCorrection which);
HRESULT PlOnceFfc(Pipeline8* p8, Pipeline16* p16);
HRESULT PlOnceDfc(Pipeline8* p8, Pipeline16* p16);
HRESULT PlOnceFpnc(Pipeline8* p8, Pipeline16* p16);

// ---- Configuration keys ----
template <typename T>
void PlLoadSettings(Pipeline<T>& pl);
template <typename T>
void PlSaveSettings(Pipeline<T>& pl);

// ---- Correction files ----
template <typename T>
HRESULT PL_CalExport(Pipeline<T>& pl, CalCorrection which, const char16_t* path, int32_t width,
                     int32_t height);
template <typename T>
HRESULT PL_CalImport(Pipeline<T>& pl, CalCorrection which, const char16_t* path, int32_t width,
                     int32_t height);

// ---- Still processing and defect correction of grabbed frames ----
template <typename T>
bool PlProcessStill(Pipeline<T>& pl, T* raw, void* out, int outBits, int width, int height);
// The working table is the one of the stored table's set and index.
template <typename T>
void PlDefectCorrect(Pipeline<T>& pl, uint32_t tableSelector, const StoredDefectTable* stored,
                     int width, int height, void* data, const PlRect* region);

// ---- Frame helpers and caller images ----
void PlYuv422ToRgb(const uint8_t* src, uint8_t* dst, int width, int height);
void PlYuy2ToRgb(const uint8_t* src, uint8_t* dst, int width, int height);
void PlCropFrame(uint8_t* buf, int fullWidth, int fullHeight, int cropWidth, int cropHeight,
                 int cropLeft, int cropTop, uint8_t bytesPerPixel, uint32_t trailer);
void PlRectToRelative(const PipelineCore& pl, const PlRect& rect, uint32_t out[4]);
HRESULT FfcFile(const void* const* frames, uint32_t frameCount, uint32_t width, uint32_t height,
                uint32_t fourcc, uint32_t bitDepth, const char* path);

// ---- Implementation of PlStage ----
template <typename T, typename Edit>
void PlStage(Pipeline<T>& pl, uint32_t rebuild, Edit&& edit) {
  std::lock_guard<std::mutex> lock(pl.stagingMutex);
  Pipeline<T>& s = *pl.staging;
  edit(s);
  PlRebuild(s, rebuild);
  pl.pendingMask.fetch_or(rebuild | kPendSettings, std::memory_order_release);
}
