// Auto-focus for cameras with a motorised lens mount. One engine per open camera: a worker
// thread drives the lens through the camera's lens registers and judges focus by the
// sharpness the camera reports with every frame.
//
// The worker is the only thread that talks to the lens. Other threads set the mode, the
// targets and the region and hand in lens messages; the worker picks them up on its next poll.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/Clock.h"
#include "sdk/include/ICam.h"
#include "sdk/usb/AfStops.h"

struct LensEntry;

// The lens as the engine knows it; focus positions are absolute motor counts.
struct AfLensRecord {
  uint16_t id = 0;
  uint8_t flags = 0;  // bit 7: the lens is set to be focused by hand
  uint16_t focalMax = 0, focalCur = 0, focalMin = 0;
  int16_t upperEnd = 0, position = 0, lowerEnd = 0;
  uint16_t extra1 = 0, extra2 = 0;
  uint8_t aperture = 0, apertureWidest = 0, apertureNarrowest = 0;
  uint8_t stopWanted = 0;
  int32_t positionWanted = 0;
};

// The lens record as hosts see it (48 bytes): the motor words relative to the lower end
// (range, position, 0), then the engine's own bytes: the two extra lens values, current, widest
// and narrowest aperture codes, the wanted stop, the wanted position, reserved bytes and the
// lens table's name of the lens (null for a lens the table does not list).
struct LensInfo {
  uint16_t id;
  uint8_t engine2[2];  // lens flags, 0
  uint16_t focalLongest;
  uint16_t focalCurrent;
  uint16_t focalShortest;
  uint16_t motorRange;
  uint16_t motorPosition;
  uint16_t zero;
  uint8_t engine16[32];
};
static_assert(sizeof(LensInfo) == 48);

struct AfState {
  uint32_t mode;
  uint32_t status;
  uint8_t statusByte;  // 1 once the aperture stops are known
};

// Modes and results as hosts see them.
enum : unsigned {
  kAfModeInit = 0, kAfModeManual = 1, kAfModeOnce = 2, kAfModeContinuous = 3, kAfModeStop = 4, kAfModeIdle = 5,
};
enum : unsigned {
  kAfResultNone = 0, kAfResultFocused = 1, kAfResultNoPeak = 2, kAfResultAtLower = 3, kAfResultAtUpper = 4,
  kAfResultRegionChanged = 5, kAfResultAbandoned = 7, kAfResultSearching = 8,
};

// The f-number of an aperture code.
double AfFNumber(unsigned code);

class AfEngine {
 public:
  // Starts the worker; throws std::system_error when the thread cannot be started.
  AfEngine(bool isNetwork, IAF* iaf, win::Clock* clock = nullptr);
  ~AfEngine();
  AfEngine(const AfEngine&) = delete;
  AfEngine& operator=(const AfEngine&) = delete;

  void AF_Set_Mode(unsigned mode, bool fixwd, unsigned nearDistance, unsigned farDistance);
  // A message from the camera's event stream, type byte first. Short messages are dropped.
  void OnLensMessage(const uint8_t* message, size_t length);

  // What the camera object reads and writes.
  unsigned Mode() const { return mode_.load(); }
  unsigned Result() const { return result_.load(); }
  unsigned WorkerState() const { return workerState_.load(); }
  bool StopsReady() const { return stopsReady_.load(); }
  // Manual mode is following the wanted position and stop.
  bool ManualActive() const { return manualActive_.load(); }
  AfLensRecord Lens() const;
  void SetStopWanted(uint8_t index);
  void SetPositionWanted(int32_t position);
  // Focus window (width, height, x, y from the bottom); UseWindow starts the search over
  // with it, SetWholeFrame with the whole image.
  void SetWindow(uint16_t width, uint16_t height, uint16_t x, uint16_t bottom);
  void Window(uint16_t out[4]) const;
  void UseWindow() { roiState_ = 0; }
  void SetWholeFrame() { roiState_ = 1; }
  // 0: a window was set, 1: the whole image, 2: unchanged since the search started.
  int RoiState() const { return roiState_.load(); }
  // Aperture stops of the fitted lens; label of a stop index, null past the end.
  unsigned StopCount() const;
  const char* StopLabel(unsigned index) const;
  IAF* Iaf() const { return iaf_; }
  bool FixedDistance() const { return fixedDistance_.load(); }
  unsigned NearDistance() const { return near_.load(); }
  unsigned FarDistance() const { return far_.load(); }
  // The lens table's name of the fitted lens, null when the table does not list it.
  const char* LensName() const;
  // The record as hosts see it, focus positions relative to the lower end.
  void GetLensInfo(LensInfo* info) const;
  // Puts back a lens state saved earlier (same lens), or a known state for tests.
  void SetLens(const AfLensRecord& lens);
  // Clears the running flag and joins the worker; the destructor does it too.
  void Stop();

 private:
  void Worker();
  void Sleep(uint32_t ms) { clock_->SleepMs(ms); }

  // Lens protocol.
  void WaitLensDone();
  bool WriteReg(unsigned reg, int value);
  void Command(unsigned reg, int value);
  uint16_t Read(unsigned reg);
  void WaitLensStatus();
  bool Move(bool toEnd, int steps);
  void ReadFocusPosition();
  void ReadApertureLimits();
  void ReadFocal();
  void ReadLensFlags();
  void CL_Get_ID_Focal_Length_Min_Max();
  void CL_Get_Focus_Motor_Cur();
  void DriveToEnd(bool up);
  void BuildApertureStops();
  void ManualFocus();

  // Search and scene watch.
  void Step(unsigned m);
  void BeginSearch();
  bool CoarseScan(unsigned m);
  bool FineSearch(unsigned m);
  // True when the samples around the best one vary too little to call it a peak.
  bool PeakIsFlat() const;
  void CheckPeak();
  bool RecordSample();
  bool ConsumeSample();  // takes a sample newer than the last one taken
  bool WaitSample();
  bool Stalled();
  bool ModeIsSearch() const;
  int WorkingDistancePosition(unsigned distance);
  void SetResultByPosition();
  void Settle();
  void Monitor();
  bool SharpnessChanged(double sharpness) const;
  bool TakeStatus(uint8_t out[6]);
  void ClearStatus();
  void Turn();

  bool isNetwork_;
  IAF* iaf_;
  win::Clock* clock_;
  std::atomic<bool> running_{false};
  std::thread worker_;
  // Wakes an idle worker when a mode is set or the engine stops.
  std::mutex idleMu_;
  std::condition_variable idleCv_;

  std::atomic<unsigned> mode_{kAfModeIdle}, requestedMode_{kAfModeIdle}, workerState_{kAfModeIdle};
  std::atomic<unsigned> result_{kAfResultNone};
  std::atomic<int> roiState_{2};
  std::atomic<uint16_t> window_[4] = {};
  std::atomic<bool> stopsReady_{false};
  std::atomic<bool> fixedDistance_{false};
  std::atomic<unsigned> near_{0}, far_{0};
  unsigned subState_ = 0, monitorState_ = 0;

  // Guards the lens record, the lens message and the sample fields.
  mutable std::mutex mu_;
  AfLensRecord lens_;
  uint8_t status_[6] = {};
  bool statusPending_ = false;
  double sharpness_ = 0;
  uint32_t brightness_ = 0, sampleSeq_ = 0;
  bool haveSample_ = false;

  // Worker-only state.
  bool waitUnlimited_;
  const LensEntry* lensRow_ = nullptr;
  const char* lensName_ = nullptr;
  double coef_[7] = {};
  unsigned coefficientFocal_ = 0;
  double curSharpness_ = 0, prevSharpness_ = 0;
  uint32_t curBrightness_ = 0, prevBrightness_ = 0, consumedSeq_ = 0;
  bool consumedAny_ = false;
  int position_ = 0;
  unsigned direction_ = 1, lastDirection_ = 1;
  int lowerBound_ = 0, upperBound_ = 0, recordedLower_ = 0, recordedUpper_ = 0;
  unsigned reversals_ = 0, phase_ = 0;
  int step_ = 0, stallPosition_ = 0, stallCount_ = 0;
  struct HistoryEntry {
    unsigned direction;
    int position;
    double sharpness;
  };
  HistoryEntry history_[5] = {};
  unsigned historyCount_ = 0;
  std::vector<double> samples_;
  unsigned maxIndex_ = 0;
  int maxPosition_ = 0;
  double maxSharpness_ = 0, finalSharpness_ = 0;
  uint32_t finalBrightness_ = 0;
  double fNumber_ = 0;
  int smallStep_ = 20, mediumStep_ = 60, largeStep_ = 150, maxStep_ = 1500, tolerance_ = 1;
  uint8_t stops_[kAfStopCount] = {};
  unsigned stopCount_ = 0, firstStop_ = 0;
  uint8_t stopsWidest_ = 0;
  bool moving_ = false, endReached_ = false;
  std::atomic<bool> manualActive_{false};
};
