// The per-camera software image pipeline: the settings block, fixed configuration, tables,
// working blocks and automatic-exposure state that the stage operations read and write.
// One template over the sample type: Pipeline<uint8_t> (256-entry tables) and
// Pipeline<uint16_t> (65536-entry tables). Fields and operations that do not depend on the
// sample type live in PipelineCore, so both builds share them (automatic exposure, frame rate).
// Stage operations keep no state of their own beyond these fields and allocate nothing per
// frame: every working block is sized once, for the model's largest frame.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/pipeline/AlignedBuffer.h"
#include "sdk/pipeline/IppLut.h"
#include "sdk/pipeline/PlSettings.h"
#include "sdk/pipeline/StageState.h"

struct DeviceModel;
class CameraConfig;
class CFrameRate;

// Rectangle in full-frame pixels, right and bottom exclusive.
struct PlRect {
  int32_t left, top, right, bottom;
};

// Callbacks bound by the owner when the pipeline is created. Calling an empty one throws
// std::bad_function_call, as for any std::function.
struct PlCallbacks {
  std::function<void(uint32_t event)> event;                    // auto-exposure result code
  std::function<void(uint16_t gain)> applyExposure;             // push expoTime and gain
  std::function<void(int32_t temp, int32_t tint)> wbTempTintReport;
  std::function<void(const int32_t gains[3])> wbGainReport;
  std::function<void(const uint16_t offsets[3])> bbReport;
  std::function<void()> ffcNotify;
  std::function<void()> dfcNotify;
  std::function<void()> fpncNotify;
  std::function<void(const double matrix[9])> ispColorMatrix;
  std::function<void(const int32_t gains[3])> ispWbGains;
  std::function<void(const uint16_t offsets[3])> ispBlackLevels;
  std::function<void(void* table)> ispToneTable;
  std::function<uint32_t(uint32_t)> realExpoTime;               // time the sensor really uses
};

// Caller-registered plain callbacks (function pointer + context).
using PlDemosaicCallback = void (*)(uint32_t fourcc, int width, int height, const void* raw,
                                    void* out, uint8_t bitDepth, void* ctx);
using PlHistogramCallback = void (*)(const float* lum, const float* red, const float* green,
                                     const float* blue, void* ctx);
using PlHistogramV2Callback = void (*)(const uint32_t* bins, uint32_t flags,
                                       void* ctx);
// Stage letter, still flag, data FourCC ("YYYY"), size, buffer and the frame's pixel format.
using PlProcessCallback = void (*)(char code, int still, uint32_t fourcc, int width, int height, void* data,
                                   unsigned pixelFormat, void* ctx);

struct PipelineCore;
template <typename T>
struct Pipeline;

// What automatic exposure reads of the frame information record that travels with a frame.
struct AeFrameInfo {
  uint32_t expoTime = 0;       // microseconds the frame was taken with
  uint16_t gain = 0;           // analogue gain the frame was taken with
  uint32_t avgBrightness = 0;  // cameras that measure themselves, 0..255
  uint32_t peakBrightness = 0;
  uint64_t frameBytes = 0;     // bytes readable at the frame, trailer included (0: unknown)
};

// Automatic-exposure state (settings such as aeTarget, expoTime, gain and aePolicy live in
// the settings block). The operations are defined in AeController.cpp.
struct AeController {
  // Measures the frame and steps the controller under the settings mutex; 0, 13 or 14.
  template <typename T>
  static uint32_t Run(Pipeline<T>& pl, const PlCallbacks& cb, std::mutex& mu, const void* frame,
                      const PlRect* region, const AeFrameInfo& info);
  static void Adjust(PipelineCore& pl, const PlCallbacks& cb, uint32_t* newTime,
                     uint16_t* newGain, uint8_t policy, uint32_t overPolicy);
  static bool ConditionChanged(PipelineCore& pl, int brightness, uint8_t policy);
  static bool ResetOnChange(PipelineCore& pl, const PlCallbacks& cb, int brightness,
                            uint8_t policy, uint32_t overPolicy);

  uint32_t hwMinTime = 0, hwMaxTime = 0, defaultTime = 0;  // device exposure range (us)
  uint32_t aeMinTime = 0, aeMaxTime = 0;                   // controller time limits
  uint16_t aeMinGain = 0, aeMaxGain = 0;                   // controller gain limits
  uint32_t aeTimeApplied = 0;   // time last handed to the camera
  uint16_t aeGainApplied = 0;   // gain last handed to the camera
  uint32_t aeThresholdLive = 5; // tolerance in force
  uint32_t aeFrameCount = 0;    // frames with other settings than the working ones
  uint32_t aeStatus = 0;        // 0..4
  int32_t aeStable = -1;        // -1 before the first evaluated frame
  uint32_t aeOverPolicy = 0;    // over-exposure policy
  int32_t aeRefBri[4] = {};
  int32_t aeRefTime[4] = {};
  int32_t aeRefGain[4] = {};
  int32_t aeLastBri = 0;
};

// Reference-counted IPP look-up tables cached per table group and per thread.
enum PlLutGroup { kLutGroupTone = 0, kLutGroupCurve = 1, kLutGroupLevel = 2 };

struct PipelineCore : PlSettings, AeController {
  // Fixed configuration.
  uint8_t bitDepth = 8;         // significant bits per sample
  uint8_t pixelFormat = 0;
  uint8_t channels = 3;         // samples per output pixel: 1, 3 or 4
  uint8_t bgr = 0;              // output order B,G,R (else R,G,B)
  uint8_t upsideDown = 0;       // 1: output rows in sensor order; 0: bottom-up
  uint8_t bayerPattern = 0;     // pattern index of the sensor's first sample
  uint8_t bayerTable[16] = {};  // FillBayerTable(bayerTable, bgr)
  uint8_t hwBlackBalance = 0;
  uint8_t cpuLut = 0;           // tables applied in software despite on-board processing
  uint8_t hwFlag3 = 0;
  uint8_t multithread = 0;
  uint8_t aeFromCamera = 0;     // brightness comes with the frame information
  uint8_t hasAntiShutter = 0;
  uint8_t hwFlag6 = 0;
  uint8_t matrixActive = 0;     // colorMatrix is not the identity
  uint8_t useIpp = 0;           // IPP paths allowed (copied at creation)
  uint8_t useIppLut = 0;        // IPP look-up tables allowed
  uint8_t useSimd = 0;          // own vector kernels allowed
  uint32_t outputMode = 0;
  uint32_t resolutionIndex = 0;
  int32_t width = 0, height = 0;  // full frame size in pixels
  const DeviceModel* model = nullptr;   // not owned
  CameraConfig* config = nullptr;        // not owned
  double colorMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int32_t modelWbGain[3] = {256, 256, 256};

  // Rectangles in pixels.
  PlRect aeRectPx{}, awbRectPx{}, abbRectPx{};
  uint8_t aeRectSet = 0, awbRectSet = 0, abbRectSet = 0;

  // White balance.
  int32_t wbGain[3] = {256, 256, 256};  // red, green, blue
  uint8_t wbActive = 0;                 // white-balance tables in use
  uint16_t blackLevel[3] = {};
  std::atomic<bool> wbOnce{false};      // one-shot requests set from other threads
  std::atomic<bool> bbOnce{false};
  uint32_t wbTick = 0;

  // Histograms and the exposure-rectangle marker.
  uint8_t aeRectMarker = 0;
  uint32_t aeMarkerCount = 0;
  float histogramStore[4][256] = {};    // luminance, red, green, blue; under histogramMutex
  std::unique_ptr<CFrameRate> histogramRate;
  std::vector<uint32_t> rawHistogramBins;  // full-depth histogram, 3 * 2^bitDepth, made once

  // Calibration capture state (one set per correction).
  uint8_t ffcOn = 0, ffcCapturing = 0, ffcReady = 0, ffcWanted = 0, ffcCount = 0;
  uint8_t dfcOn = 0, dfcCapturing = 0, dfcReady = 0, dfcWanted = 0, dfcCount = 0;
  uint8_t fpncOn = 0, fpncCapturing = 0, fpncReady = 0, fpncWanted = 0, fpncCount = 0;

  // Pseudo colour and sharpening settings kept outside the block.
  uint8_t pseudoActive = 0;
  uint16_t usmStrength = 0;
  uint32_t usmRadius = 2;
  uint16_t usmThreshold = 0;

  // Table rebuild counters.
  int32_t rawLutVersion = 0;
  int32_t levelLutVersion = 0;
  int32_t lutGeneration = 0;        // tone-mapping curve
  int32_t colorToneLutVersion = 0;
  std::shared_ptr<IppLutSpec> bandLutSpec[3][4];  // [PlLutGroup][thread index]
  std::shared_ptr<IppLutSpec> rawLutSpec;

  // (Y - 16) * 1.164 truncated, for the brightness of two-byte formats.
  int32_t lumaTable[256] = {};

  // Colour-step coefficients c[q][k] (14 fractional bits) and the hue/saturation matrix.
  double hueSatMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int32_t mixCoef[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};

  // Working blocks sized for the model's largest frame.
  AlignedBuffer demosaicTemp, demosaicWork;
  AlignedBuffer rotateBuffer;

  PlCallbacks callbacks;
  PlDemosaicCallback demosaicCallback = nullptr;
  void* demosaicContext = nullptr;
  PlHistogramCallback histogramCallback = nullptr;
  void* histogramContext = nullptr;
  PlHistogramV2Callback histogramV2Callback = nullptr;
  void* histogramV2Context = nullptr;
  PlProcessCallback processCallback = nullptr;
  void* processContext = nullptr;

  std::mutex settingsMutex;   // settings block and automatic-exposure state
  std::mutex histogramMutex;  // histogramStore
  std::mutex ffcMutex, dfcMutex, fpncMutex;

  // ==== Pipeline object: workers, per-frame switches, staged settings (PipelineObject.h) ====
  struct PlWorkerBlock* workers = nullptr;  // owned; worker threads, bands and their events
  uint8_t workerCount = 0;                  // 0, 1 or 3 while running
  const PlRect* frameRoi = nullptr;         // region of the frame in flight, or none
  int32_t frameBinning = 1;                 // decimation of the frame in flight
  int32_t frameW = 0, frameH = 0;           // processed size of the frame in flight
  uint8_t* frameOut = nullptr;              // first row of the frame in flight and its stride
  size_t frameStride = 0;
  uint8_t bandMono = 0;                     // the frame's snapshot of mono
  // Bands that make their own rows from the raw frame: its samples and pattern, and the 8-bit
  // image the bands also narrow their rows into (or none).
  const void* frameRaw = nullptr;
  uint8_t framePattern = 0;
  uint8_t frameVng = 0;  // the bands run the own gradient demosaic (else the own interpolation)
  // What of the output step the bands carry out as they narrow: its mirror (a half turn folded
  // in), its per-pixel part, and a quarter turn (1: clockwise, 2: the other way).
  uint8_t frameNarrowMirror = 0;
  uint8_t frameNarrowPixels = 0;
  uint8_t frameNarrowTurn = 0;
  uint8_t* frameNarrow = nullptr;
  // Per band: a block's narrowed rows on their way to their turned places (sized once).
  AlignedBuffer bandRow[4];
  // Per band: the raw rows its blocks read, white-balanced as the band reaches them (sized once).
  AlignedBuffer bandRaw[4];
  // Per band: the 16-bit rows of its blocks where only the narrowed rows are kept (sized once),
  // and the frame's switch for them.
  AlignedBuffer bandOut[4];
  uint8_t frameScratch = 0;
  // The frame's bands leave the tone table to the narrowing, which reads it joined with the
  // narrowing as one table (nothing reads the 16-bit rows between the two steps).
  uint8_t frameToneNarrow = 0;
  // What the frame thread found the mixing tables to be for this frame's bands (see PlMixFit;
  // -1: not checked).
  int8_t frameMixFit = -1;
  int32_t frameMixCoef[9] = {};
  // The frame's bands apply the level tables and the tone-mapping curve as one (levelCurveLut).
  uint8_t frameLevelCurve = 0;
  uint8_t histogramOn = 0;                  // histograms counted in this frame
  std::atomic<uint32_t> histogramRequest{0};  // bit 0 once, other bits every frame
  std::atomic<uint8_t> aeRectBlink{0};
  uint32_t modelMaxWidth = 0, modelMaxHeight = 0;
  // Settings operations edit the staging copy under stagingMutex; the frame thread takes the
  // pending groups over between frames, so no band ever reads a table while it is rebuilt.
  std::mutex stagingMutex;
  std::atomic<uint32_t> pendingMask{0};
  // Held by the frame thread through each frame and by a still: the one set of working blocks
  // (AHD, sharpening) serves both, one at a time. Taken before stagingMutex.
  std::mutex workMutex;
  // Histogram counts of each band, added together after the bands finished.
  uint32_t bandHistogram[4][4][256] = {};  // [band][lum, r, g, b][bin]
  // ==== end of pipeline object block ====

  PipelineCore();
  ~PipelineCore();
  PipelineCore(const PipelineCore&) = delete;
  PipelineCore& operator=(const PipelineCore&) = delete;

  // Largest sample value of the pipeline's bit depth.
  uint32_t MaxSample() const { return 0xffffu >> (16 - bitDepth); }
};

template <typename T>
struct Pipeline : PipelineCore {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2);
  // Entries of a table of 2^bitDepth samples (all 65536 reserved in the 16-bit build).
  static constexpr size_t kTableSize = sizeof(T) == 1 ? 256 : 65536;
  using Table = std::array<T, kTableSize>;

  const T* rawLut = nullptr;          // raw-domain map, owned by the caller
  Table colorToneLut{};               // contrast, brightness, gamma
  std::array<uint16_t, kTableSize> toneNarrow{};  // colorToneLut narrowed to 8 bits, per frame
  Table monoLevelLut{};               // grey level range
  std::array<Table, 3> levelLut{};    // red, green, blue level ranges
  Table toneCurve{};                  // the computed tone-mapping curve
  const T* linearLut = nullptr;       // tone-mapping table in force for bitDepth, or none
  std::array<Table, 3> wbLut{};       // red, green, blue white-balance tables
  uint64_t wbLutVersion = 0;          // counts the writes of wbLut
  // What the 16-bit white-balance step found the tables to be (the factors it can use in
  // place of them, or none), for one version of the tables, gains and depth.
  struct WbFactorCache {
    uint64_t version = ~0ull;
    int32_t gain[3] = {};
    uint8_t depth = 0;
    bool ok = false;
    double f[3] = {};
    // The same products as (v · mul) >> shift with 16-bit multipliers, where that form gives
    // every table entry up to the maximum too.
    bool mulOk = false;
    uint16_t mul[3] = {};
    int shift = 0;
  } wbFactorCache;
  // What the 16-bit level step found its tables (red, green, blue, grey) to be: whether
  // min(trunc(max(v - off, 0) · mul), max) in single precision gives every entry up to the maximum,
  // for one version of the tables, depth and ranges. Found on the frame thread before the bands.
  struct LevelForm {
    bool valid = false;
    int32_t version = 0;
    uint8_t depth = 0;
    uint8_t low[4] = {}, high[4] = {};
    bool ok[4] = {};
    float off[4] = {}, mul[4] = {};
  } levelForm;
  // The level tables (red, green, blue, grey) with the tone-mapping curve applied to their entries,
  // for the level version, curve generation and table they were made from. Made on the frame
  // thread, once per change.
  std::array<Table, 4> levelCurveLut{};
  struct LevelCurveKey {
    bool valid = false;
    int32_t levelVersion = 0, curveGeneration = 0;
    const T* curve = nullptr;
  } levelCurveKey;
  std::array<std::array<double, kTableSize>, 3> lumaWeight{};  // i*0.299, i*0.587, i*0.114
  std::array<std::array<int32_t, kTableSize>, 9> mixTables{};  // entry j = j * mixCoef
  std::array<uint32_t, kTableSize> aeHistogram{};               // scratch of the AE measurement
  std::array<std::array<uint8_t, 256>, 3> pseudoLut{};

  // ---- Kernel stage state (AHD blocks, calibration tables, defect tables and hot-pixel
  // list, sharpening buffers, 16-bit pseudo-colour tables): see StageState.h. ----
  PlStageState<T> stage;

  // ==== Pipeline object: tables and planes of the object (PipelineObject.h) ====
  const uint16_t* userCurve8 = nullptr;   // caller's curves, not owned
  const uint16_t* userCurve16 = nullptr;
  std::vector<uint32_t> vignetIndex;      // distance to the centre per pixel
  std::vector<double> vignetTable;        // factor per distance
  int32_t vignetW = 0, vignetH = 0;       // frame size the map was built for
  std::unique_ptr<T[]> workFrame;         // 16-bit build: intermediate frame for 8-bit output
  std::unique_ptr<Pipeline<T>> staging;   // settings and tables being prepared
  // The white balance of the frame in flight when its bands apply it to their raw rows (on):
  // its tables, black offsets and the vector form the frame thread chose for it; or, with
  // blackOnly, the black offsets alone (blackOff) without a white balance.
  struct BandWb {
    bool on = false;
    const T* tab[3] = {};
    uint16_t off[3] = {};
    bool factor = false, mul = false;  // the factor or the 16-bit multiplier kernels apply
    bool blackOnly = false;
    int32_t blackOff[3] = {};
  } frameWb;
  // ==== end of pipeline object block ====
};

using Pipeline8 = Pipeline<uint8_t>;
using Pipeline16 = Pipeline<uint16_t>;
