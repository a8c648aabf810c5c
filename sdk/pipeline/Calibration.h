// Flat-field, dark-field and fixed-pattern calibration: capture (per-sample sums over a number
// of frames, then tables) and apply. Tables remember the frame geometry they were built for;
// an apply step on a frame of another geometry switches its correction off instead of reading
// past the tables.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

template <typename T>
struct Pipeline;

enum class CalKind : uint8_t { kNone = 0, kRaw = 1, kMono = 2, kRgb = 3 };

struct CalGeometry {
  int32_t width = 0, height = 0;
  CalKind kind = CalKind::kNone;
  uint8_t channels = 0;  // bytes per pixel of RGB frames
  uint8_t phase = 0;     // Bayer phase of raw frames
  bool operator==(const CalGeometry&) const = default;
};

enum class CalCorrection : uint8_t { kFlat = 0, kDark = 1, kPattern = 2 };

// Correction files: a 16-byte kind tag per CalCorrection, u32 width, u32 height, u8 bit depth,
// then the planes.
extern const uint8_t kCalFileTags[3][16];
constexpr size_t kCalFileHeader = 25;

// Flat-field gain of one sample (4096 = unity): its class's mean over the sample's own sum,
// capped at what a sample of bitDepth bits times the gain still fits in 32 bits.
uint32_t PlFfcGainLimit(int bitDepth);
uint32_t PlFfcGain(double classSum, double classCount, uint64_t sampleSum, uint32_t limit);

struct PipelineCore;

// One correction's state in the pipeline, reached by its kind.
struct PlCalKind {
  std::mutex& mutex;
  uint8_t &on, &capturing, &ready, &wanted, &count;  // wanted: frames per capture; count: added
  std::function<void()>& notify;
  const char* name;  // log name
};
PlCalKind PlCalKindOf(PipelineCore& pl, CalCorrection k);

template <typename T>
struct PlCalibration {
  std::vector<uint32_t> sums[3];     // per correction, one entry per sample
  CalGeometry capture[3];            // geometry of each running capture's sums
  CalGeometry table[3];              // geometry each correction's tables were built for
  std::vector<uint32_t> ffcGain;     // 4096 = unity
  std::array<std::vector<uint32_t>, 3> ffcGainRgb;   // red, green, blue
  std::vector<T> darkFrame;
  std::array<std::vector<uint8_t>, 3> darkRgb;       // red, green, blue
  std::vector<int32_t> fpncOffset;
  std::array<std::vector<int32_t>, 3> fpncOffsetRgb; // red, green, blue
};

// Adds one frame to a running capture and builds the tables after the last one. Raw and
// monochrome frames are packed rows of T; RGB frames are 8-bit pixels of pl.channels bytes in
// rows padded to 4 bytes, red at byte 2 when pl.bgr is set. A frame larger than the pipeline
// is not added; a frame of another geometry than the capture's first restarts the capture.
template <typename T>
void PlCalAccumulate(Pipeline<T>& pl, CalCorrection which, const void* frame, int width, int height, CalKind kind,
                     uint8_t phase);

// The apply steps: run when the correction is on and ready and the tables fit the frame; a
// frame of another geometry switches the correction off. Return true when the frame changed.
template <typename T>
bool PlCalApply(Pipeline<T>& pl, CalCorrection which, void* frame, int width, int height, CalKind kind);

// Kernels over whole frames (in place); simd allows the vector kernels (same results).
template <typename T>
void PlFfcApply(int width, int height, T* samples, int bitDepth, const uint32_t* gain, bool simd);
template <typename T>
void PlDfcApply(int width, int height, T* samples, const T* dark, bool simd);
template <typename T>
void PlFpncApply(int width, int height, T* samples, const int32_t* offset, int bitDepth);
// RGB frames: each colour byte minus its channel's offset, clamped to 0..255; redIndex is 2
// for B,G,R pixels (PlRgbSubtractTables) and 0 for R,G,B pixels (PlRgbSubtractTablesB).
void PlRgbSubtract(int width, int height, uint8_t* frame, const int32_t* r, const int32_t* g, const int32_t* b,
                   int pixelStep, int redIndex);
void PlRgbGain(int width, int height, uint8_t* frame, const uint32_t* r, const uint32_t* g, const uint32_t* b,
               int pixelStep, int redIndex);
void PlRgbDark(int width, int height, uint8_t* frame, const uint8_t* r, const uint8_t* g, const uint8_t* b,
               int pixelStep, int redIndex);

// Hot pixels of the mean dark frame (interior pixels clearly above the mean), published to
// the pipeline's hot-pixel list slot. Phase 4 or more means a monochrome frame.
template <typename T>
void PlDfcBuild(Pipeline<T>& pl, int width, int height, uint8_t phase);

// Named members (the a/B members serve B,G,R output; both build the same tables).
#define NEMBRA_CAL_MEMBERS(W, T)                                                                                  \
  inline void PlFfcAccumulate##W##a(Pipeline<T>& pl, const T* f, int w, int h, uint8_t ph) {                      \
    PlCalAccumulate(pl, CalCorrection::kFlat, f, w, h, CalKind::kRaw, ph);                                         \
  }                                                                                                               \
  inline void PlFfcAccumulate##W##b(Pipeline<T>& pl, const T* f, int w, int h, uint8_t ph) {                      \
    PlCalAccumulate(pl, CalCorrection::kFlat, f, w, h, CalKind::kRaw, ph);                                         \
  }                                                                                                               \
  inline void PlFfcAccumulateMono##W(Pipeline<T>& pl, const T* f, int w, int h) {                                 \
    PlCalAccumulate(pl, CalCorrection::kFlat, f, w, h, CalKind::kMono, 0);                                         \
  }                                                                                                               \
  inline void PlDfcAccumulate##W(Pipeline<T>& pl, const T* f, int w, int h, uint8_t ph) {                         \
    PlCalAccumulate(pl, CalCorrection::kDark, f, w, h, ph > 3 ? CalKind::kMono : CalKind::kRaw, ph);               \
  }                                                                                                               \
  inline void PlFpncAccumulate##W##a(Pipeline<T>& pl, const T* f, int w, int h, uint8_t ph) {                     \
    PlCalAccumulate(pl, CalCorrection::kPattern, f, w, h, CalKind::kRaw, ph);                                      \
  }                                                                                                               \
  inline void PlFpncAccumulate##W##b(Pipeline<T>& pl, const T* f, int w, int h, uint8_t ph) {                     \
    PlCalAccumulate(pl, CalCorrection::kPattern, f, w, h, CalKind::kRaw, ph);                                      \
  }                                                                                                               \
  inline void PlFpncAccumulateMono##W(Pipeline<T>& pl, const T* f, int w, int h) {                                \
    PlCalAccumulate(pl, CalCorrection::kPattern, f, w, h, CalKind::kMono, 0);                                      \
  }                                                                                                               \
  inline void PlFfcApply##W(int w, int h, T* s, int bits, const uint32_t* gain, bool simd) {                      \
    PlFfcApply<T>(w, h, s, bits, gain, simd);                                                                     \
  }                                                                                                               \
  inline void PlDfcApply##W(int w, int h, T* s, const T* dark, bool simd) { PlDfcApply<T>(w, h, s, dark, simd); }  \
  inline void PlDfcBuild##W##a(Pipeline<T>& pl, int w, int h, uint8_t ph) { PlDfcBuild(pl, w, h, ph); }           \
  inline void PlDfcBuild##W##b(Pipeline<T>& pl, int w, int h, uint8_t ph) { PlDfcBuild(pl, w, h, ph); }
NEMBRA_CAL_MEMBERS(8, uint8_t)
NEMBRA_CAL_MEMBERS(16, uint16_t)
#undef NEMBRA_CAL_MEMBERS

inline void PlFpncApply16(int w, int h, uint16_t* s, const int32_t* offset, int bits) {
  PlFpncApply<uint16_t>(w, h, s, offset, bits);
}
template <typename T>
void PlFfcAccumulateRgbA(Pipeline<T>& pl, const uint8_t* f, int w, int h) {
  PlCalAccumulate(pl, CalCorrection::kFlat, f, w, h, CalKind::kRgb, 0);
}
template <typename T>
void PlFfcAccumulateRgbB(Pipeline<T>& pl, const uint8_t* f, int w, int h) {
  PlCalAccumulate(pl, CalCorrection::kFlat, f, w, h, CalKind::kRgb, 0);
}
template <typename T>
void PlDfcAccumulateRgbA(Pipeline<T>& pl, const uint8_t* f, int w, int h) {
  PlCalAccumulate(pl, CalCorrection::kDark, f, w, h, CalKind::kRgb, 0);
}
template <typename T>
void PlDfcAccumulateRgbB(Pipeline<T>& pl, const uint8_t* f, int w, int h) {
  PlCalAccumulate(pl, CalCorrection::kDark, f, w, h, CalKind::kRgb, 0);
}
template <typename T>
void PlFpncAccumulateRgbA(Pipeline<T>& pl, const uint8_t* f, int w, int h) {
  PlCalAccumulate(pl, CalCorrection::kPattern, f, w, h, CalKind::kRgb, 0);
}
template <typename T>
void PlFpncAccumulateRgbB(Pipeline<T>& pl, const uint8_t* f, int w, int h) {
  PlCalAccumulate(pl, CalCorrection::kPattern, f, w, h, CalKind::kRgb, 0);
}
inline void PlRgbSubtractTables(int w, int h, uint8_t* f, const int32_t* r, const int32_t* g, const int32_t* b, int step) {
  PlRgbSubtract(w, h, f, r, g, b, step, 2);
}
inline void PlRgbSubtractTablesB(int w, int h, uint8_t* f, const int32_t* r, const int32_t* g, const int32_t* b, int step) {
  PlRgbSubtract(w, h, f, r, g, b, step, 0);
}
