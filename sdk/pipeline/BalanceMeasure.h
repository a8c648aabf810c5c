// Black- and white-balance measurement: per-colour sums of a rectangle, from the frame itself
// (software sums) or from the statistics block a camera with on-board processing appends
// (camera sums), turned into black offsets or white-balance gains.
#pragma once

#include <cstdint>

#include "sdk/pipeline/Pipeline.h"

enum class BalanceFrame : uint8_t { kRaw, kRgb, kMono };

// One measurement of a frame. frame: raw samples (kRaw, kMono, rows of frame-width samples)
// or 8-bit pixels of pl.channels bytes in rows padded to 4 bytes (kRgb), bottom-up; region: the
// frame's rectangle in full-frame pixels, or null for the full frame; bin: software binning
// factor (0 or 1 for none); pattern: Bayer pattern of the frame. stats: the camera's statistics
// block (72 bytes) when the camera measures; null takes it from after the samples of a raw or
// grey frame when frameBytes (bytes readable at frame, 0 if unknown) holds it, and otherwise
// makes the camera-sum path change nothing.
template <typename T>
void BBInit(Pipeline<T>& pl, BalanceFrame kind, const void* frame, const PlRect* region, uint8_t bin, uint8_t pattern,
            const uint8_t* stats, uint64_t frameBytes = 0);
template <typename T>
void WBInit(Pipeline<T>& pl, BalanceFrame kind, const void* frame, const PlRect* region, uint8_t bin, uint8_t pattern,
            const uint8_t* stats, uint64_t frameBytes = 0);

// Offsets from sums and counts (red, green, blue); handed to the camera when it balances.
template <typename T>
void PlSetBlackBalance(Pipeline<T>& pl, const double sums[3], const uint32_t counts[3]);
// Gains with green as the reference, adopted through the white-balance key store.
template <typename T>
void PlSetWhiteBalanceFromMeans(Pipeline<T>& pl, const double sums[3], const uint32_t counts[3]);
// Whether a white-balance measurement is due on this frame (one-shot request, interval in
// milliseconds on the default clock, or every frame but each n-th).
bool PlWbIntervalDue(PipelineCore& pl);

// Named members (a: B,G,R output, b: R,G,B output; the pipeline's bgr decides the order).
#define NEMBRA_BALANCE_MEMBERS(W, T)                                                                              \
  inline void BBInitRaw##W##a(Pipeline<T>& pl, const T* f, const PlRect* rc, uint8_t bin, uint8_t p) {            \
    BBInit(pl, BalanceFrame::kRaw, f, rc, bin, p, nullptr);                                                       \
  }                                                                                                               \
  inline void BBInitRaw##W##b(Pipeline<T>& pl, const T* f, const PlRect* rc, uint8_t bin, uint8_t p) {            \
    BBInit(pl, BalanceFrame::kRaw, f, rc, bin, p, nullptr);                                                       \
  }                                                                                                               \
  inline void WBInitRaw##W##a(Pipeline<T>& pl, const T* f, const PlRect* rc, uint8_t bin, uint8_t p) {            \
    WBInit(pl, BalanceFrame::kRaw, f, rc, bin, p, nullptr);                                                       \
  }                                                                                                               \
  inline void WBInitRaw##W##b(Pipeline<T>& pl, const T* f, const PlRect* rc, uint8_t bin, uint8_t p) {            \
    WBInit(pl, BalanceFrame::kRaw, f, rc, bin, p, nullptr);                                                       \
  }                                                                                                               \
  inline void BBInitMono##W(Pipeline<T>& pl, const T* f, const PlRect* rc, uint8_t bin) {                         \
    BBInit(pl, BalanceFrame::kMono, f, rc, bin, 0, nullptr);                                                      \
  }                                                                                                               \
  inline void PlSetBlackBalance##W(Pipeline<T>& pl, const double s[3], const uint32_t n[3]) {                     \
    PlSetBlackBalance(pl, s, n);                                                                                  \
  }                                                                                                               \
  inline bool PlWbIntervalDue##W(Pipeline<T>& pl) { return PlWbIntervalDue(pl); }
NEMBRA_BALANCE_MEMBERS(8, uint8_t)
NEMBRA_BALANCE_MEMBERS(16, uint16_t)
#undef NEMBRA_BALANCE_MEMBERS

// RGB frames carry the camera's block in the raw frame they came from (rawStats).
inline void BBInitBmp8a(Pipeline8& pl, const uint8_t* f, const PlRect* rc, uint8_t bin, const uint8_t* rawStats) {
  BBInit(pl, BalanceFrame::kRgb, f, rc, bin, 0, rawStats);
}
inline void BBInitBmp8b(Pipeline8& pl, const uint8_t* f, const PlRect* rc, uint8_t bin, const uint8_t* rawStats) {
  BBInit(pl, BalanceFrame::kRgb, f, rc, bin, 0, rawStats);
}
inline void WBInitBmp8a(Pipeline8& pl, const uint8_t* f, const PlRect* rc, uint8_t bin, const uint8_t* rawStats) {
  WBInit(pl, BalanceFrame::kRgb, f, rc, bin, 0, rawStats);
}
inline void WBInitBmp8b(Pipeline8& pl, const uint8_t* f, const PlRect* rc, uint8_t bin, const uint8_t* rawStats) {
  WBInit(pl, BalanceFrame::kRgb, f, rc, bin, 0, rawStats);
}
inline void PlSetWhiteBalanceFromMeans(Pipeline8& pl, const double s[3], const uint32_t n[3]) {
  PlSetWhiteBalanceFromMeans<uint8_t>(pl, s, n);
}
inline void PlSetWhiteBalanceFromMeans16(Pipeline16& pl, const double s[3], const uint32_t n[3]) {
  PlSetWhiteBalanceFromMeans<uint16_t>(pl, s, n);
}
