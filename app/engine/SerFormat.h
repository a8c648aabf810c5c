// The SER video header: one check and one encoder for every reader and writer of SER files
// (the engine's file source, its recorder and the application's frame reader). The header is
// 178 bytes of little-endian fields; frames follow it directly and anything after the last
// frame (a time-stamp trailer) is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trelvo {

constexpr uint64_t kSerHeaderBytes = 178;
constexpr int kSerRgb = 100, kSerBgr = 101;

struct SerHeader {
  int32_t luId = 0;
  int32_t colourId = 0;      // 0 mono, 8..19 mosaics, 100 RGB, 101 BGR
  int32_t littleEndian = 0;  // as stored: non-zero = 16-bit samples high byte first
  int32_t width = 0, height = 0;
  int32_t depth = 0;         // bits per sample, 1..16
  int32_t frameCount = 0;
  uint64_t startLocal = 0, startUtc = 0;  // 100 ns ticks since 0001-01-01

  int Planes() const { return colourId == kSerRgb || colourId == kSerBgr ? 3 : 1; }
  int SampleBytes() const { return depth > 8 ? 2 : 1; }
  // Bytes of one frame, in 64 bits (the fields come from the file).
  uint64_t FrameBytes() const;
  // Offset of frame i.
  uint64_t FrameOffset(uint64_t index) const { return kSerHeaderBytes + index * FrameBytes(); }
};

// What a reader accepts beyond the common checks (file id, positive sizes, depth 1..16, at
// least one frame).
struct SerRules {
  int minSide = 1;
  int maxSide = 65535;
  // Colour ids: 0 and 8..11 always; these add 12..19 and the three-plane ids.
  bool moreMosaics = false;
  bool threePlanes = false;
  // True: the file must hold every frame the header counts. False: the count is lowered to the
  // whole frames present (a recording cut short), which must be at least one.
  bool allFrames = true;
};

enum SerCheck : int { kSerOk = 0, kSerBadHeader = -2, kSerBadColour = -3 };

// Checks length bytes (at least 178) of a header against the rules and the file size.
// kSerBadColour only when everything before the colour check holds. On success *out holds the
// header, its frameCount possibly lowered as the rules allow.
SerCheck ParseSerHeader(const uint8_t* bytes, size_t length, uint64_t fileSize, const SerRules& rules,
                        SerHeader* out);
// The 178 header bytes of h.
void EncodeSerHeader(const SerHeader& h, uint8_t out[kSerHeaderBytes]);

// One rule for every writer and reader: colour ids 8..11 name the mosaic as the file's rows lie
// from the top (the order of the frames' raw samples), whatever the frame's height.
// The mosaic of an id as the file's rows lie from the top: 8 "RGGB", 9 "GRBG", 10 "GBRG",
// 11 "BGGR" (cells R G / G B, G R / B G, G B / R G, B G / G R); "YYYY" for 0; 0 for any other.
uint32_t SerTopDownFourCC(int colourId);
// The colour id of a top-down mosaic code (or "YYYY"), or -1.
int SerColourIdOfTopDown(uint32_t fourcc);
// The mosaic of a frame of that height read from its last row up (the order of a bottom-up
// bitmap, as the demosaic step takes it); 0 for an id that names none.
uint32_t SerBottomUpFourCC(int colourId, int height);

}  // namespace trelvo
