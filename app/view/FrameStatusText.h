// The texts a live window shows in the main frame's status bar: frame rate and count, sensor
// temperature, record status and exposure progress. Pure formatting from what the engine and
// the window report.
#pragma once

#include <QString>

#include <cstdint>

// Pane ids of the live window's status texts.
enum StatusPaneId : uint32_t {
  kPaneRecordStatus = 140,
  kPaneFrameRate = 173,
  kPaneTemperature = 31260,
  kPaneExposure = 31263,
};

struct FrameRateInputs {
  QString frameCount, frameRate;  // the engine's two texts (may be empty)
  bool counting = false;          // a trigger run counts its frames
  int prefix = 0;                 // while counting: 0 none, 1 software ("ids_sw"), 2 hardware ("ids_hw")
  uint32_t triggered = 0, requested = 0;
};
QString FrameRateText(const FrameRateInputs& in);

// Tenths of a degree Celsius in the chosen unit, "%.1f" and the unit text.
QString TemperatureText(int tenthsCelsius, bool centigrade);

// Seconds and tenths of `tenths`, laid out by the total `total` (hours, minutes, seconds).
QString ExposureTimeText(uint32_t tenths, uint32_t total);
// "Exposure: p%; elapsed / total" (mode 3: "Delay"); with several fields the total and the
// field count stand in parentheses. `percent` receives the percentage.
QString ExposureProgressText(int mode, uint32_t elapsedTenths, uint32_t totalTenths, uint32_t fields, int* percent);

// One recording's line: time (with or without a limit), frames, file size and free space.
struct RecordLineInputs {
  QString label;                  // "ids_record" or "ids_batchrecord"
  bool batch = false;             // batch counters follow the label
  uint32_t batchDone = 0, batchTotal = 0;
  uint32_t elapsed = 0;           // seconds
  uint32_t timeLimit = 0;         // seconds, 0 = none
  uint32_t frames = 0, frameLimit = 0;
  double fileMiB = 0, freeGiB = 0;
  uint32_t dropped = 0;           // frames the writer could not take
};
QString RecordLineText(const RecordLineInputs& in);

// The record-status pane when nothing records: a recent quick save, pending background saves,
// or the source's name. `tip` tells whether the text is also the tooltip.
struct IdleRecordInputs {
  QString quickSaveText;          // shown while the last quick save is under 10 s old
  uint32_t quickSaveAgeMs = UINT32_MAX;
  int pendingSaves = 0;
  QString sourceName;
};
QString IdleRecordText(const IdleRecordInputs& in, bool* tip);

// Time-lapse line: taken (of limit), discarded ticks, the open AVI file and pending saves.
struct TimeLapseInputs {
  uint32_t taken = 0, limit = 0, skipped = 0;
  bool aviOpen = false;
  double aviMiB = 0, freeGiB = 0;
  int pendingSaves = 0;
};
QString TimeLapseText(const TimeLapseInputs& in);
