// The settings block at the head of every pipeline (192 bytes, little-endian). It is stored
// unchanged inside the preset record, so its layout is fixed: gaps are reserved and zero.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlSettings {
  uint8_t stepMask;        // optional steps; bit 2 enables the raw value map
  uint8_t aeTarget;        // auto-exposure target brightness 16..220
  uint16_t gain;           // analogue gain in percent (the controller's working gain)
  uint32_t aeEnable;       // 0 off, 1 continuous, 2 once
  uint32_t expoTime;       // working exposure time in microseconds
  int32_t hue;             // -180..180
  int32_t saturation;      // 0..255, 128 neutral
  int32_t brightness;      // -255..255
  int32_t contrast;        // -255..255
  int32_t gamma;           // 20..180, 100 neutral
  uint8_t mono;            // monochrome output
  uint8_t aePercent;       // 0 plain mean, 1..99 mean of the brightest percent
  uint8_t videoDemosaic;   // demosaic mode 0..4 for video frames
  uint8_t stillDemosaic;   // demosaic mode 0..4 for still frames
  uint8_t mirror;          // bit 0 left-right, bit 1 top-bottom
  uint8_t antiShutter;
  uint8_t defectT1;        // dynamic defect thresholds in percent
  uint8_t defectT2;
  int32_t wbTemp;          // kelvin; in RGB-gain mode red (low u16) and green (high u16) gain
  int32_t wbTint;          // tint; in RGB-gain mode the blue gain
  uint8_t levelLow[4];     // red, green, blue, grey
  uint8_t levelHigh[4];
  uint32_t aeRect[4];      // left, top, right, bottom in 1/10,000,000 of the frame
  uint32_t awbRect[4];
  uint8_t vignetEnable;
  uint8_t reserved89;
  uint16_t expoTimeDamp;   // per mille 0..1000
  uint8_t reserved92[4];
  double vignetAmount;
  double vignetMidpoint;
  uint8_t lightFrequency;  // mains light: 0 = 60 Hz, 1 = 50 Hz, 2 or more = none
  uint8_t reserved113;
  uint16_t expoGainDamp;   // per mille
  uint32_t flags;          // see PlFlag
  uint32_t abbRect[4];
  int16_t blackBalance[3];
  uint8_t reserved142[2];
  uint8_t aePolicy;        // 0 time, 1 time then gain, 2 gain, 3 gain then time
  uint8_t reserved145[7];
  uint32_t aeThreshold;    // tolerance while adjusting
  uint32_t aeThldTrigger;  // tolerance after convergence
  uint8_t reserved160[8];
  uint32_t pseudoStart;
  uint32_t pseudoEnd;
  uint8_t pseudoEnable;
  uint8_t reserved177[3];
  int32_t awbContinuous;
  uint8_t reserved184[8];
};
static_assert(sizeof(PlSettings) == 192);
static_assert(offsetof(PlSettings, wbTemp) == 40);
static_assert(offsetof(PlSettings, aeRect) == 56);
static_assert(offsetof(PlSettings, expoTimeDamp) == 90);
static_assert(offsetof(PlSettings, vignetAmount) == 96);
static_assert(offsetof(PlSettings, lightFrequency) == 112);
static_assert(offsetof(PlSettings, flags) == 116);
static_assert(offsetof(PlSettings, abbRect) == 120);
static_assert(offsetof(PlSettings, blackBalance) == 136);
static_assert(offsetof(PlSettings, aePolicy) == 144);
static_assert(offsetof(PlSettings, aeThreshold) == 152);
static_assert(offsetof(PlSettings, pseudoStart) == 168);
static_assert(offsetof(PlSettings, pseudoEnable) == 176);
static_assert(offsetof(PlSettings, awbContinuous) == 180);

// Bits of PlSettings::flags.
enum PlFlag : uint32_t {
  kPlFlagNegative = 0x1,
  kPlFlagRotate90 = 0x8,
  kPlFlagRotate180 = 0x10,
  kPlFlagRotate270 = 0x20,
  kPlFlagToneBuiltin = 0x80,   // "ToneMapping" 1
  kPlFlagToneComputed = 0x100, // "ToneMapping" 2
  kPlFlagDefect = 0x1000,
};
