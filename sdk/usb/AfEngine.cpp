/*
 * Runs autofocus for a motorised lens on its own worker thread. Callers set a mode, and the worker
 * turns it into lens initialisation, manual following, a single search or a search followed by
 * monitoring. Lens status and sharpness samples arrive through OnLensMessage; moves wait for the
 * first and searches for the second. A search runs from CoarseScan through FineSearch to Settle,
 * whose final values are the baseline for Monitor. The mutex mu_ guards the lens record, the stop
 * list and the incoming messages, and is released before lens commands and sleeps. Initialisation
 * must come before moves that rely on the travel ends.
 */
#include "sdk/usb/AfEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sdk/base/Log.h"
#include "sdk/usb/LensTable.h"

// Eight codes make one full stop. Code 8 gives 2^0 and so f/1, and code 24 gives the root of 2^2,
// which is f/2.
double AfFNumber(unsigned code) { return std::sqrt(std::pow(2.0, code / 8.0 - 1.0)); }

namespace {
// Lens registers.
enum : unsigned {
  kRegIdentify = 0x3007, kRegAfterIdentify = 0x300F, kRegDriveUp = 0x3014, kRegDriveDown = 0x3013,
  kRegZero = 0x3003, kRegApertureLimits = 0x300C, kRegApertureOpen = 0x3010, kRegApertureClose = 0x3011,
  kRegApertureMove = 0x3012, kRegFocal = 0x300B, kRegExtra = 0x300E, kRegFlags = 0x300A, kRegInitDone = 0x3016,
  kRegPosition = 0x300D, kRegFocusMove = 0x3015, kRegStatus = 0x3100, kRegReliable = 0x311A,
};
constexpr uint16_t kStatusDone = 0x91;
constexpr int kEndMargin = 40;
constexpr size_t kSampleCapacity = 500;
}  // namespace

AfEngine::AfEngine(bool isNetwork, IAF* iaf, win::Clock* clock)
    : isNetwork_(isNetwork), iaf_(iaf), clock_(clock ? clock : &win::DefaultClock()), waitUnlimited_(isNetwork) {
  samples_.reserve(kSampleCapacity);
  // Set before the thread starts, because Worker leaves its loop as soon as it finds this false.
  running_ = true;
  try {
    worker_ = std::thread([this] { Worker(); });
  } catch (...) {
    running_ = false;
    throw;
  }
}

AfEngine::~AfEngine() { Stop(); }

void AfEngine::Stop() {
  {
    // Changed under the lock so that the idle wait cannot miss it between testing its condition
    // and going to sleep.
    std::lock_guard<std::mutex> lock(idleMu_);
    running_ = false;
  }
  idleCv_.notify_all();
  // A thread cannot join itself, so a call made from the worker only asks it to end.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void AfEngine::AF_Set_Mode(unsigned mode, bool fixwd, unsigned nearDistance, unsigned farDistance) {
  if (LogDebugOn())
    LogPrint("%s: mode = %u, fixwd = %d, near = %u, far = %u", "AF_Set_Mode", mode, fixwd ? 1 : 0, nearDistance,
             farDistance);
  // The distances are stored before the mode, so a worker that sees the new mode also finds its
  // distances.
  fixedDistance_ = fixwd;
  near_ = nearDistance;
  far_ = farDistance;
  {
    std::lock_guard<std::mutex> lock(idleMu_);
    // mode_ is what the caller wants and stays until changed, while requestedMode_ is used up by
    // the worker. mode_ is set first because a search that finds another mode in it gives up as
    // abandoned.
    mode_ = mode;
    requestedMode_ = mode;
  }
  idleCv_.notify_all();
}

void AfEngine::OnLensMessage(const uint8_t* m, size_t length) {
  if (!m || length == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (m[0] == 3 && length >= 6) {
    std::memcpy(status_, m, 6);
    statusPending_ = true;
  } else if (m[0] == 4 && length >= 17) {
    uint64_t sum = 0;
    uint32_t bright = 0, seq = 0;
    // The bytes are little-endian: eight for the sum, four for the brightness and four for the
    // sequence number, hence the minimum length of 17.
    for (int i = 7; i >= 0; --i) sum = sum << 8 | m[1 + i];
    for (int i = 3; i >= 0; --i) bright = bright << 8 | m[9 + i];
    for (int i = 3; i >= 0; --i) seq = seq << 8 | m[13 + i];
    // A black image would mean dividing by zero. It is dropped, and the previous sample stays in
    // place.
    if (bright == 0) return;
    // Dividing by brightness makes images of different exposure comparable: a sum of 60000000 at
    // brightness 20000 gives 3000.
    sharpness_ = double(sum) / bright;
    brightness_ = bright;
    sampleSeq_ = seq;
    haveSample_ = true;
  }
}

AfLensRecord AfEngine::Lens() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lens_;
}

void AfEngine::SetStopWanted(uint8_t index) {
  std::lock_guard<std::mutex> lock(mu_);
  lens_.stopWanted = index;
}

void AfEngine::SetPositionWanted(int32_t position) {
  std::lock_guard<std::mutex> lock(mu_);
  lens_.positionWanted = position;
}

void AfEngine::SetWindow(uint16_t width, uint16_t height, uint16_t x, uint16_t bottom) {
  window_[0] = width;
  window_[1] = height;
  window_[2] = x;
  window_[3] = bottom;
}

const char* AfEngine::LensName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lensName_;
}

void AfEngine::SetLens(const AfLensRecord& lens) {
  std::lock_guard<std::mutex> lock(mu_);
  lens_ = lens;
}

void AfEngine::GetLensInfo(LensInfo* info) const {
  std::lock_guard<std::mutex> lock(mu_);
  const AfLensRecord& l = lens_;
  std::memset(info, 0, sizeof *info);
  info->id = l.id;
  info->engine2[0] = l.flags;
  info->focalLongest = l.focalMax;
  info->focalCurrent = l.focalCur;
  info->focalShortest = l.focalMin;
  // Range and position are given relative to the lower end, so a caller sees travel that starts at
  // 0 whatever the lens counts from.
  info->motorRange = static_cast<uint16_t>(l.upperEnd - l.lowerEnd);
  info->motorPosition = static_cast<uint16_t>(l.position - l.lowerEnd);
  info->zero = 0;
  uint8_t* e = info->engine16;
  std::memcpy(e + 0, &l.extra1, 2);
  std::memcpy(e + 2, &l.extra2, 2);
  e[4] = l.aperture;
  e[5] = l.apertureWidest;
  e[6] = l.apertureNarrowest;
  e[7] = l.stopWanted;
  std::memcpy(e + 8, &l.positionWanted, 4);
  // This copies the pointer, not the text, so the name must outlive the info. It is null for a
  // lens that is not in the table.
  std::memcpy(e + 24, &lensName_, sizeof lensName_);
}

void AfEngine::Window(uint16_t out[4]) const {
  for (int i = 0; i < 4; ++i) out[i] = window_[i].load();
}

unsigned AfEngine::StopCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stopCount_;
}

const char* AfEngine::StopLabel(unsigned index) const {
  std::lock_guard<std::mutex> lock(mu_);
  // The index counts from the widest stop of the fitted lens, and firstStop_ shifts it into the
  // full label table. Both the lens list and the table are checked.
  if (index >= stopCount_ || firstStop_ + index >= kAfStopCount) return nullptr;
  return kAfStopLabels[firstStop_ + index];
}

// ---- worker ----

void AfEngine::Worker() {
  while (running_) {
    switch (requestedMode_.load()) {
      case kAfModeInit:
        // The request is replaced before the work begins, so a mode set during the work overwrites
        // it and is served next. Otherwise initialisation passes through stop into manual focus.
        requestedMode_ = kAfModeStop;
        workerState_ = kAfModeInit;
        CL_Get_ID_Focal_Length_Min_Max();
        break;
      case kAfModeManual:
        workerState_ = kAfModeManual;
        ManualFocus();
        break;
      case kAfModeOnce:
        requestedMode_ = kAfModeStop;
        workerState_ = kAfModeOnce;
        Step(kAfModeOnce);
        // A region change interrupts the search; it starts again with the new region.
        while (running_ && result_ == kAfResultRegionChanged && mode_ != kAfModeIdle) {
          Sleep(100);
          if (roiState_ == 0) Step(kAfModeOnce);
        }
        {
          std::lock_guard<std::mutex> lock(mu_);
          // The wanted position follows the one found, so that it does not call for a move away
          // from the focus.
          lens_.positionWanted = lens_.position;
        }
        break;
      case kAfModeContinuous:
        requestedMode_ = kAfModeStop;
        workerState_ = kAfModeContinuous;
        Step(kAfModeContinuous);
        if (result_ != kAfResultAbandoned) Monitor();
        break;
      case kAfModeStop:
        workerState_ = kAfModeStop;
        requestedMode_ = kAfModeManual;
        mode_ = kAfModeManual;
        break;
      default: {
        // Nothing to do: wait in real time, so an idle engine costs nothing on any clock.
        workerState_ = kAfModeIdle;
        std::unique_lock<std::mutex> lock(idleMu_);
        idleCv_.wait_for(lock, std::chrono::milliseconds(20),
                         [&] { return !running_ || requestedMode_ < kAfModeIdle; });
        // Skips the sleep at the end of the loop, as the wait above has already paused.
        continue;
      }
    }
    Sleep(20);
  }
}

// ---- lens protocol ----

void AfEngine::WaitLensDone() {
  unsigned answers = 0;
  while (running_) {
    uint16_t v = 0;
    if (SUCCEEDED(iaf_->ReadReg(kRegStatus, &v))) {
      if (v == kStatusDone) return;
      // Lenses that never report completion get five polls per command.
      if (!waitUnlimited_ && ++answers >= 5) return;
    }
    Sleep(5);
  }
}

bool AfEngine::WriteReg(unsigned reg, int value) {
  // Going through int16_t gives negative steps their two's complement form, so -20 is sent as
  // 0xFFEC. Command words such as 0xC000 keep their bits.
  return SUCCEEDED(iaf_->WriteReg(reg, static_cast<uint16_t>(static_cast<int16_t>(value))));
}

// Sends a command and waits for it to finish, so the result registers should be read after this
// returns.
void AfEngine::Command(unsigned reg, int value) {
  Sleep(1);
  WriteReg(reg, value);
  WaitLensDone();
}

uint16_t AfEngine::Read(unsigned reg) {
  uint16_t v = 0;
  // A failed read looks the same as a register holding 0.
  if (FAILED(iaf_->ReadReg(reg, &v))) return 0;
  return v;
}

bool AfEngine::TakeStatus(uint8_t out[6]) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!statusPending_) return false;
  std::memcpy(out, status_, 6);
  statusPending_ = false;
  return true;
}

void AfEngine::ClearStatus() {
  std::lock_guard<std::mutex> lock(mu_);
  statusPending_ = false;
}

void AfEngine::WaitLensStatus() {
  uint64_t start = clock_->NowMs();
  while (running_) {
    uint8_t m[6];
    if (TakeStatus(m)) {
      // A network lens reports progress with code 1; only the final status counts.
      if (isNetwork_ && m[3] == 1) {
        // Each progress report restarts the 100 ms limit, so a long move is not cut short while
        // the lens still reports.
        start = clock_->NowMs();
        continue;
      }
      // The position is big-endian and signed: bytes 0xFF and 0x38 give -200.
      int16_t pos = static_cast<int16_t>(m[1] << 8 | m[2]);
      moving_ = (m[4] & 0x04) != 0;
      endReached_ = (m[4] & 0x10) != 0;
      std::lock_guard<std::mutex> lock(mu_);
      lens_.position = pos;
      return;
    }
    // A lost final message must not block a network lens, so its position is asked for directly.
    // Other lenses are waited for until a status arrives or the engine stops.
    if (isNetwork_ && clock_->NowMs() - start >= 100) {
      ClearStatus();
      ReadFocusPosition();
      return;
    }
    Sleep(1);
  }
}

void AfEngine::ReadFocusPosition() {
  Command(kRegPosition, 0xC000);
  int16_t pos = static_cast<int16_t>(Read(0x3116));
  std::lock_guard<std::mutex> lock(mu_);
  lens_.position = pos;
}

void AfEngine::ReadApertureLimits() {
  Command(kRegApertureLimits, 0xB000);
  uint8_t widest = static_cast<uint8_t>(Read(0x3113));
  uint8_t narrowest = static_cast<uint8_t>(Read(0x3114));
  std::lock_guard<std::mutex> lock(mu_);
  lens_.apertureWidest = widest;
  lens_.apertureNarrowest = narrowest;
}

void AfEngine::ReadFocal() {
  Command(kRegFocal, 0xA000);
  uint16_t focal = Read(0x3110);
  std::lock_guard<std::mutex> lock(mu_);
  lens_.focalCur = focal;
}

void AfEngine::ReadLensFlags() {
  Command(kRegFlags, 0x9000);
  uint8_t flags = static_cast<uint8_t>(Read(0x310E) & 0x80);
  std::lock_guard<std::mutex> lock(mu_);
  lens_.flags = flags;
}

void AfEngine::CL_Get_Focus_Motor_Cur() {
  ReadFocusPosition();
  if (LogDebugOn()) LogPrint("%s: %hu", "CL_Get_Focus_Motor_Cur", static_cast<unsigned short>(Lens().position));
}

// Moves in the direction already set in direction_, so steps is a distance without sign. Waits for
// the lens status, updates position_ and returns whether an end was met.
bool AfEngine::Move(bool toEnd, int steps) {
  if (!toEnd) {
    steps = std::clamp(steps, 0, 32767);
    // Direction 0 with 150 steps sends -150.
    WriteReg(kRegFocusMove, direction_ ? steps : -steps);
  } else {
    WriteReg(direction_ ? kRegDriveUp : kRegDriveDown, direction_ ? 0x0500 : 0x0600);
  }
  Sleep(5);
  WaitLensStatus();
  {
    // A sample taken while the lens moved says nothing about the new position.
    std::lock_guard<std::mutex> lock(mu_);
    // Marks the newest sample as used, which makes the next ConsumeSample wait for one with
    // another sequence number.
    consumedSeq_ = sampleSeq_;
    consumedAny_ = haveSample_;
  }
  if (endReached_) {
    ReadFocusPosition();
    std::lock_guard<std::mutex> lock(mu_);
    lens_.positionWanted = lens_.position;
    // The end that was met is told by the half of the travel the lens stopped in. Its recorded
    // position is replaced, and both search bounds are placed 40 steps inside the ends.
    int middle = (int(lens_.upperEnd) + int(lens_.lowerEnd)) / 2;
    if (lens_.position > middle)
      recordedUpper_ = lens_.position;
    else
      recordedLower_ = lens_.position;
    lowerBound_ = recordedLower_ + kEndMargin;
    upperBound_ = recordedUpper_ - kEndMargin;
    lens_.lowerEnd = static_cast<int16_t>(recordedLower_);
    lens_.upperEnd = static_cast<int16_t>(recordedUpper_);
  }
  position_ = Lens().position;
  return endReached_;
}

void AfEngine::DriveToEnd(bool up) {
  direction_ = up ? 1 : 0;
  // The drive may stop before the end, so it is repeated up to six times until the status reports
  // the end.
  for (int attempt = 0; attempt < 6 && running_; ++attempt) {
    endReached_ = false;
    WriteReg(up ? kRegDriveUp : kRegDriveDown, up ? 0x0500 : 0x0600);
    Sleep(5);
    WaitLensStatus();
    if (endReached_) break;
  }
}

void AfEngine::CL_Get_ID_Focal_Length_Min_Max() {
  // A lens that gives this answer reports completion reliably, so its commands are waited for
  // without the five-poll limit.
  if (!waitUnlimited_ && Read(kRegReliable) == 0x6666) waitUnlimited_ = true;
  static const struct {
    unsigned reg;
    int value;
  } kStartup[] = {{0x3001, 0x0900}, {0x3002, 0x0B00}, {0x3004, 0x0D00}, {0x3005, 0x0E00}, {0x3006, 0x0F00}};
  for (const auto& s : kStartup) {
    if (!running_) return;
    WriteReg(s.reg, s.value);
    WaitLensDone();
  }

  Command(kRegIdentify, 0x800A);
  uint16_t id = Read(0x3108), focalMin = Read(0x3109), focalMax = Read(0x310A);
  {
    std::lock_guard<std::mutex> lock(mu_);
    lens_.id = id;
    lens_.focalMin = focalMin;
    lens_.focalMax = focalMax;
  }
  if (LogDebugOn())
    LogPrint("%s: id = %hu, min = %hu, max = %hu", "CL_Get_ID_Focal_Length_Min_Max", id, focalMin, focalMax);
  Sleep(1);
  Command(kRegAfterIdentify, 0x500F);
  Sleep(500);

  // Travel: the lower end becomes position 0.
  ClearStatus();
  DriveToEnd(true);
  int upper = Lens().position;
  DriveToEnd(false);
  int lower = Lens().position;
  // Sent while the lens stands at its lower end, which makes that point the origin. If the ends
  // were read as 3200 and -800, the travel becomes 0 to 4000.
  Command(kRegZero, 0x0C00);
  {
    std::lock_guard<std::mutex> lock(mu_);
    lens_.upperEnd = static_cast<int16_t>(upper - lower);
    lens_.lowerEnd = 0;
    lens_.position = 0;
  }

  Sleep(1);
  ReadApertureLimits();
  Command(kRegApertureOpen, 0x1380);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The aperture has just been opened, so it is recorded as the widest. BuildApertureStops then
    // finds it within the limits and need not move it.
    lens_.aperture = lens_.apertureWidest;
  }
  Sleep(50);
  ReadFocal();
  Command(kRegExtra, 0xC200);
  uint16_t e1 = Read(0x3118), e2 = Read(0x3119);
  {
    std::lock_guard<std::mutex> lock(mu_);
    lens_.extra1 = e1;
    lens_.extra2 = e2;
  }
  Sleep(1);
  ReadLensFlags();
  Command(kRegInitDone, 0xF000);
  Sleep(1);
  BuildApertureStops();

  AfLensRecord lens;
  {
    std::lock_guard<std::mutex> lock(mu_);
    recordedLower_ = lens_.lowerEnd;
    recordedUpper_ = lens_.upperEnd;
    lowerBound_ = lens_.lowerEnd + kEndMargin;
    upperBound_ = lens_.upperEnd - kEndMargin;
    lens_.positionWanted = lens_.position;
    lens_.stopWanted = 0;
    lens = lens_;
  }
  position_ = lens.position;
  int range = lens.upperEnd - lens.lowerEnd;
  if (range > 10000)
    tolerance_ = 5;
  else if (range > 5000)
    tolerance_ = 3;
  fNumber_ = AfFNumber(lens.aperture);

  // Working-distance curve of the fitted lens, when the table knows it at this focal length.
  lensRow_ = LensTable::Find(lens.id);
  {
    std::lock_guard<std::mutex> lock(mu_);
    lensName_ = lensRow_ ? lensRow_->name : nullptr;
  }
  std::fill(std::begin(coef_), std::end(coef_), 0.0);
  // Zero means that no curve is loaded, and Step tests for this before it uses working distances.
  coefficientFocal_ = 0;
  if (lensRow_) {
    if (const LensCurvePoint* p = LensTable::ChoosePoint(*lensRow_, lens.focalCur)) {
      std::copy(std::begin(p->c), std::end(p->c), coef_);
      coefficientFocal_ = lens.focalCur;
    }
  }
}

void AfEngine::BuildApertureStops() {
  stopsReady_ = false;
  ReadApertureLimits();
  AfLensRecord lens = Lens();
  unsigned widest = lens.apertureWidest, narrowest = lens.apertureNarrowest;
  const AfStopList list = AfBuildStopList(widest, narrowest);
  const unsigned count = list.count;

  uint8_t cur = lens.aperture;
  uint8_t wanted = lens.stopWanted;
  // Index 0 means fully open and stays so. Any other index is replaced by that of the current
  // aperture, because the same index may mean another stop in the new list.
  if (wanted != 0) wanted = static_cast<uint8_t>(AfStopIndex(list, cur));
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::copy(list.codes, list.codes + count, stops_);
    stopCount_ = count;
    firstStop_ = list.first;
    stopsWidest_ = static_cast<uint8_t>(widest);
    lens_.stopWanted = wanted;
  }
  // Higher codes are narrower. If zooming raises the widest code from 24 to 32 while the aperture
  // is at 24, the lens is opened to its new limit and the wanted index becomes 0.
  if (cur < widest || cur > narrowest) {
    bool open = cur < widest;
    Command(open ? kRegApertureOpen : kRegApertureClose, open ? 0x1380 : 0x137F);
    std::lock_guard<std::mutex> lock(mu_);
    lens_.aperture = static_cast<uint8_t>(open ? widest : narrowest);
    lens_.stopWanted = static_cast<uint8_t>(open ? 0 : count - 1);
  }
  // Repeats the condition outside the block above so that mu_ is not held during the sleep.
  if (cur < widest || cur > narrowest) Sleep(50);
  stopsReady_ = true;
}

void AfEngine::ManualFocus() {
  ReadFocusPosition();
  ReadApertureLimits();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Manual mode starts by wanting the position it finds, so entering it does not move the lens.
    lens_.positionWanted = lens_.position;
  }
  manualActive_ = true;
  while (running_ && mode_ == kAfModeManual) {
    AfLensRecord lens = Lens();
    bool handFocus = (lens.flags & 0x80) != 0;
    unsigned stopCount, idx = lens.stopWanted;
    uint8_t stopCode = 0, secondStop = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopCount = stopCount_;
      if (idx < stopCount) stopCode = stops_[idx];
      // An aperture at or beyond the second stop counts as not fully open; anything wider is left
      // alone.
      secondStop = stopCount > 1 ? stops_[1] : stops_[0];
    }
    // Aperture.
    bool openFully = idx == 0 && stopCount > 0 && lens.aperture >= secondStop && !handFocus;
    if (openFully) {
      Command(kRegApertureOpen, 0x1380);
      {
        std::lock_guard<std::mutex> lock(mu_);
        lens_.aperture = lens_.apertureWidest;
      }
      Sleep(50);
    } else if (idx != 0 && idx < stopCount && !handFocus && lens.aperture != stopCode) {
      // The register takes a relative move in aperture codes, so going from 32 to 40 sends 8. The
      // recorded result is kept within the limits of the lens.
      int diff = int(stopCode) - int(lens.aperture);
      WriteReg(kRegApertureMove, diff);
      WaitLensDone();
      {
        std::lock_guard<std::mutex> lock(mu_);
        lens_.aperture = static_cast<uint8_t>(
            std::clamp(int(lens.aperture) + diff, int(lens_.apertureWidest), int(lens_.apertureNarrowest)));
      }
      Sleep(50);
    }

    // Focus.
    lens = Lens();
    int wanted = lens.positionWanted;
    int d = wanted - lens.position;
    // A target at an end is driven to the stop instead of counted in steps, which lets Move
    // measure that end anew. With travel from 0 to 4000, targets of 1 or less and of 4000 or more
    // qualify.
    if (!handFocus && ((d < 0 && wanted <= lens.lowerEnd + 1) || (d > 0 && wanted > lens.upperEnd - 1))) {
      direction_ = d > 0 ? 1 : 0;
      Move(true, 0);
    } else if (std::abs(d) < tolerance_ || handFocus) {
      ReadLensFlags();
      if (mode_ != kAfModeManual) break;
      ReadFocal();
      if (mode_ != kAfModeManual) break;
      ReadApertureLimits();
      if (mode_ != kAfModeManual) break;
      ReadFocusPosition();
    } else {
      direction_ = d >= 0 ? 1 : 0;
      Move(false, std::abs(d));
      ReadFocusPosition();
    }
    Sleep(5);
    // A zoom lens changes its widest aperture with the focal length.
    uint8_t widestNow = Lens().apertureWidest, widestBuilt;
    {
      std::lock_guard<std::mutex> lock(mu_);
      widestBuilt = stopsWidest_;
    }
    if (widestNow != widestBuilt) BuildApertureStops();
  }
  manualActive_ = false;
}

// ---- search ----

bool AfEngine::ModeIsSearch() const {
  unsigned m = mode_;
  return m == kAfModeOnce || m == kAfModeContinuous;
}

bool AfEngine::ConsumeSample() {
  std::lock_guard<std::mutex> lock(mu_);
  // A sample counts once, told by its sequence number. consumedAny_ is needed because consumedSeq_
  // means nothing before the first use.
  if (!haveSample_ || (consumedAny_ && sampleSeq_ == consumedSeq_)) return false;
  // The last brightness is kept so that Settle can compare two samples in a row.
  prevBrightness_ = curBrightness_;
  curSharpness_ = sharpness_;
  curBrightness_ = brightness_;
  consumedSeq_ = sampleSeq_;
  consumedAny_ = true;
  return true;
}

// Returns false when the search must end, with the result set to abandoned if the mode has
// changed. It must not be called with mu_ held, since ConsumeSample takes that lock.
bool AfEngine::WaitSample() {
  while (running_) {
    if (!ModeIsSearch()) {
      result_ = kAfResultAbandoned;
      return false;
    }
    if (ConsumeSample()) break;
    Sleep(1);
  }
  if (!running_) return false;
  // BeginSearch sets roiState_ to 2, so another value means the region has changed. The sample
  // still counts, and the search loops react to subState_ 3 on their next turn.
  if (roiState_ != 2) subState_ = 3;
  return true;
}

bool AfEngine::Stalled() {
  // True at the fifth repeat in a row of the same position, which ends a scan whose lens no longer
  // moves.
  if (position_ == stallPosition_) return ++stallCount_ > 4;
  stallPosition_ = position_;
  stallCount_ = 0;
  return false;
}

void AfEngine::BeginSearch() {
  roiState_ = 2;
  AfLensRecord lens = Lens();
  int range = std::abs(int(lens.upperEnd) - int(lens.lowerEnd));
  // The step limit grows with the travel up to a cap. With an upper end of 3000 it would be 2170
  // and is cut to 1500; travel of 1500 steps would give 1170, cut to 400.
  int c = int(lens.upperEnd) * 2 / 3 + 170;
  if (range >= 2000) {
    smallStep_ = 20, mediumStep_ = 60, largeStep_ = 150, maxStep_ = std::min(c, 1500), step_ = 20;
  } else if (range >= 1000) {
    smallStep_ = 10, mediumStep_ = 30, largeStep_ = 100, maxStep_ = std::min(c, 400), step_ = 10;
  } else {
    smallStep_ = 6, mediumStep_ = 20, largeStep_ = 40, maxStep_ = std::min(c, 100), step_ = 6;
  }
  if (lens.id == 237) maxStep_ = 350, smallStep_ = 10, mediumStep_ = 30, step_ = 10;
  subState_ = 0;
  monitorState_ = 0;
  result_ = kAfResultSearching;
  historyCount_ = 0;
  samples_.clear();
  maxIndex_ = 0, maxPosition_ = 0, maxSharpness_ = 0;
  reversals_ = 0;
  stallCount_ = 0;
}

int AfEngine::WorkingDistancePosition(unsigned distance) {
  // Needs a table row and a loaded curve, which Step checks before calling.
  LensCurvePoint point{};
  std::copy(std::begin(coef_), std::end(coef_), point.c);
  return LensTable::MotorPosition(*lensRow_, point, distance, Lens().lowerEnd);
}

void AfEngine::SetResultByPosition() {
  // Both bounds are exclusive. With travel from 0 to 4000 they are 40 and 3960, so 41 to 3959
  // counts as focused.
  if (position_ > lowerBound_ && position_ < upperBound_)
    result_ = kAfResultFocused;
  else if (position_ >= upperBound_)
    result_ = kAfResultAtUpper;
  else
    result_ = kAfResultAtLower;
}

void AfEngine::Step(unsigned m) {
  if (m != kAfModeOnce && m != kAfModeContinuous) {
    result_ = kAfResultAbandoned;
    return;
  }
  BeginSearch();

  if (fixedDistance_ && coefficientFocal_ != 0 && lensRow_) {
    // The curve belongs to one focal length, so after zooming the lens is initialised again. That
    // may leave no curve, hence the second check.
    if (coefficientFocal_ != Lens().focalCur) CL_Get_ID_Focal_Length_Min_Max();
    if (coefficientFocal_ != 0 && lensRow_) {
      unsigned nearDistance = near_, farDistance = far_;
      int e = WorkingDistancePosition(nearDistance);
      int g = Lens().upperEnd;
      // The far limit is the upper end unless the distances are in order and the far one lies
      // within the table's range.
      if (nearDistance < farDistance && farDistance < lensRow_->upper) {
        LensCurvePoint point{};
        std::copy(std::begin(coef_), std::end(coef_), point.c);
        g = LensTable::Evaluate(point, farDistance);
      }
      position_ = Lens().position;
      direction_ = e >= position_ ? 1 : 0;
      Move(false, std::abs(e - position_));
      if (!WaitSample()) return;
      // Set after the move, because a move that meets an end rewrites both bounds.
      lowerBound_ = e;
      upperBound_ = g;
      Sleep(5);
    }
  }

  if (!CoarseScan(m)) return;
  if (!FineSearch(m)) return;
  Settle();
}

bool AfEngine::CoarseScan(unsigned m) {
  ReadFocusPosition();
  ReadApertureLimits();
  AfLensRecord lens = Lens();
  position_ = lens.position;
  fNumber_ = AfFNumber(lens.aperture);
  if (fixedDistance_) {
    direction_ = 1;
  } else {
    // Start from the nearer end and scan away from it.
    direction_ = position_ < lens.upperEnd / 2 ? 0 : 1;
    Move(true, 0);
    direction_ ^= 1;
  }
  if (!WaitSample()) return false;
  Sleep(5);
  if (!WaitSample()) return false;
  int best = position_;
  double bestSharpness = curSharpness_;

  while (running_) {
    if (Stalled()) break;
    if (mode_ != m || !ModeIsSearch()) {
      result_ = kAfResultAbandoned;
      return false;
    }
    if (subState_ == 3) {
      result_ = kAfResultRegionChanged;
      return false;
    }
    lens = Lens();
    // The step grows with travel and f-number, as a small aperture gives a broader peak. Travel of
    // 4000 at f/8 gives 0.6 * 40 * 8 = 192, while f/2 gives 48 and so uses largeStep_ instead.
    int u = int((lens.upperEnd / 10000.0 + 0.2) * 40 * std::min(fNumber_, 16.0));
    int t = u >= largeStep_ ? std::min(maxStep_, u) : largeStep_;
    // Steps are halved near an end so that a peak there is not jumped over.
    if (position_ - lens.lowerEnd < t || lens.upperEnd - position_ < t) t /= 2;
    if (Move(false, t)) break;
    if (fixedDistance_ && position_ >= upperBound_) break;
    if (!WaitSample()) return false;
    // The scan may stop early only if the best sample exceeds this floor, which is higher for
    // darker images.
    double floor = curBrightness_ >= 20000 ? 600 : curBrightness_ >= 10000 ? 700 : 800;
    if (curSharpness_ > bestSharpness) {
      best = position_;
      // After a clear peak the rest of the travel is skipped. With a best of 2200, a sample of
      // 1990 ends the scan and 2100 does not. A best within 40 steps of an end does not allow
      // this.
      bestSharpness = curSharpness_;
    } else if (curSharpness_ * 1.1 < bestSharpness && bestSharpness > floor && best >= lens.lowerEnd + kEndMargin &&
               best <= lens.upperEnd - kEndMargin) {
      break;
    }
  }
  if (!running_) return false;

  lens = Lens();
  if (!fixedDistance_) {
    if (best < lens.lowerEnd + kEndMargin || best > lens.upperEnd - kEndMargin) {
      // The inner max keeps the upper limit from falling below the lower one on a lens with less
      // than 80 steps of travel, as std::clamp requires.
      best = std::clamp(best, lens.lowerEnd + kEndMargin, std::max(lens.lowerEnd + kEndMargin, lens.upperEnd - kEndMargin));
      step_ = 0;
      subState_ = 4;
    }
  }
  int h = std::abs(best - position_);
  direction_ = best >= position_ ? 1 : 0;
  if (subState_ == 4) {
    Move(false, h);
    if (!WaitSample()) return false;
    double previous = curSharpness_;
    // Near an end the peak is followed directly, for up to four small steps. At the first fall the
    // lens goes back one step, and subState_ 4 then lets FineSearch finish from there.
    for (int i = 0; i < 4; ++i) {
      Move(false, smallStep_);
      if (!WaitSample()) return false;
      if (curSharpness_ < previous) {
        direction_ ^= 1;
        Move(false, smallStep_);
        break;
      }
      previous = curSharpness_;
    }
  } else {
    // Aims two small steps short of the best position, so that the fine search can climb over the
    // peak. With 150 steps to go and a small step of 20, it moves 110.
    Move(false, std::abs(h - 2 * smallStep_));
  }
  return WaitSample();
}

bool AfEngine::RecordSample() {
  if (!WaitSample()) return false;
  // Keeps the latest five entries by dropping the oldest, for the peak test in FineSearch.
  if (historyCount_ == 5) std::copy(history_ + 1, history_ + 5, history_), historyCount_ = 4;
  history_[historyCount_++] = {direction_, position_, curSharpness_};
  samples_.push_back(curSharpness_);
  if (curSharpness_ > maxSharpness_) {
    maxSharpness_ = curSharpness_;
    maxPosition_ = position_;
    maxIndex_ = unsigned(samples_.size() - 1);
  }
  // A search that fills the buffer is ended through subState_ 5, which also keeps the vector from
  // growing beyond its reserved size.
  if (samples_.size() >= kSampleCapacity) {
    subState_ = 5;
    step_ = std::abs(position_ - maxPosition_);
    return true;
  }
  // Step for the next move, never beyond the end ahead.
  AfLensRecord lens = Lens();
  if (lens.id == 241) {
    double p = position_, f = fNumber_;
    int g = int(std::floor((f * 335.7 + 282.2 - p * 0.06465 - f * 0.06192 * p + p * 1.49e-6 * p) / 8));
    step_ = g >= smallStep_ ? std::min(mediumStep_, g) : smallStep_;
  } else {
    step_ = std::min(smallStep_, mediumStep_);
  }
  int ahead = direction_ ? lens.upperEnd - position_ : position_ - lens.lowerEnd;
  // At 3990 of 4000 going up, a step of 20 is cut to 10.
  if (ahead >= 0 && ahead < step_) step_ = ahead;
  return true;
}

// Turns the search round. Samples and maximum are dropped because they belong to the old
// direction, while the history stays, since its entries carry their own direction.
void AfEngine::Turn() {
  direction_ ^= 1;
  samples_.clear();
  ++reversals_;
  maxSharpness_ = 0;
  phase_ = 1;
}

bool AfEngine::FineSearch(unsigned m) {
  AfLensRecord lens = Lens();
  int p = position_;
  if (p <= lowerBound_) {
    // At a bound there is one way to go. Setting reversals_ to 2 rules out turning on falling
    // sharpness, and phase_ 0 makes the far end finish the search.
    direction_ = 1, phase_ = 0, reversals_ = 2;
    if (!RecordSample()) return false;
  } else if (p < upperBound_) {
    direction_ = (p - lens.lowerEnd) < (lens.upperEnd - p) ? 0 : 1;
    if (!RecordSample()) return false;
    step_ = smallStep_;
    if (Move(false, step_)) {
      direction_ ^= 1, phase_ = 0, reversals_ = 2;
      if (!RecordSample()) return false;
      endReached_ = false;
    } else {
      // Taken before the next RecordSample, so that the sharpness before and after the trial step
      // can be compared. If it fell, the search goes the other way.
      double previous = samples_.empty() ? 0 : samples_.back();
      if (!RecordSample()) return false;
      if (curSharpness_ < previous) direction_ ^= 1;
      phase_ = 1;
    }
  } else {
    direction_ = 0, phase_ = 0, reversals_ = 2;
    if (!RecordSample()) return false;
  }

  double c = 0;
  unsigned smallFalls = 0;
  while (running_) {
    if (Stalled()) {
      result_ = kAfResultNoPeak;
      break;
    }
    if (mode_ != m) {
      result_ = kAfResultAbandoned;
      return false;
    }
    if (subState_ == 1) {
      result_ = kAfResultFocused;
      break;
    }
    if (subState_ == 3) {
      result_ = kAfResultRegionChanged;
      break;
    }
    if (subState_ == 4 || subState_ == 5) {
      SetResultByPosition();
      break;
    }
    bool goOn = fixedDistance_ ? !((direction_ && position_ >= upperBound_) || (!direction_ && position_ <= lowerBound_))
                               : !endReached_;
    if (goOn) {
      size_t n = samples_.size();
      // Samples are averaged in pairs to smooth out noise, so the trend is judged on every second
      // sample.
      if (n >= 2 && n % 2 == 0) {
        double h = (samples_[n - 1] + samples_[n - 2]) / 2;
        if (n < 3) {
          c = h;
        } else if (c > h || std::fabs(c - h) < 0.1) {
          if (reversals_ >= 2) {
            // Direction changes are used up, so the lens keeps its course and the reference just
            // follows the samples.
            c = h;
          } else if (c - h > 0.1 * c) {
            Turn(), c = 0, smallFalls = 0;
          } else if (++smallFalls >= 2) {
            Turn(), c = 0, smallFalls = 0;
          }
        } else {
          c = h;
          smallFalls = 0;
        }
      }
    } else if (phase_ == 1) {
      direction_ ^= 1;
      samples_.clear();
      reversals_ = 2;
      endReached_ = false;
    } else {
      CheckPeak();
      break;
    }
    Move(false, step_);
    if (!RecordSample()) return false;
    if (historyCount_ == 5) {
      const HistoryEntry* hst = history_;
      // A peak is five samples taken in one direction with the middle one highest. Samples from
      // both sides of a turn are not mixed.
      bool sameDirection = true, middleHighest = true;
      for (int i = 0; i < 5; ++i) {
        sameDirection = sameDirection && hst[i].direction == hst[0].direction;
        middleHighest = middleHighest && hst[2].sharpness >= hst[i].sharpness;
      }
      if (sameDirection && middleHighest && hst[0].sharpness > 0) {
        // On a flat curve noise alone makes a middle sample the highest of five; such a
        // "peak" is not one.
        if (PeakIsFlat()) {
          result_ = kAfResultNoPeak;
          break;
        }
        int target;
        // If an earlier sample was sharper than this peak, the lens goes there and the result is
        // judged by position. Otherwise it returns to the middle sample, for example 40 steps back
        // when steps are 20.
        if (hst[2].sharpness != maxSharpness_) {
          target = maxPosition_;
          subState_ = 4;
        } else {
          target = hst[2].position;
          subState_ = 1;
        }
        direction_ = target >= position_ ? 1 : 0;
        Move(false, std::abs(target - position_));
      }
    }
  }
  return running_.load();
}

bool AfEngine::PeakIsFlat() const {
  size_t n = samples_.size();
  if (n == 0) return true;
  // Looks at up to five samples on each side of the maximum, fewer at the ends of the list.
  size_t lo = maxIndex_ >= 5 ? maxIndex_ - 5 : 0;
  size_t hi = std::min(n - 1, size_t(maxIndex_) + 5);
  double mean = 0;
  for (size_t i = lo; i <= hi; ++i) mean += samples_[i];
  mean /= double(hi - lo + 1);
  double var = 0;
  for (size_t i = lo; i <= hi; ++i) var += (samples_[i] - mean) * (samples_[i] - mean);
  var /= double(hi - lo + 1);
  // A variance below 300 means the values scatter by less than about 17 around their mean.
  return var < 300;
}

void AfEngine::CheckPeak() {
  if (PeakIsFlat()) {
    result_ = kAfResultNoPeak;
    return;
  }
  // Reached at the end of the travel without a five-sample peak, so the lens goes back to the
  // sharpest position recorded.
  direction_ = maxPosition_ >= position_ ? 1 : 0;
  Move(false, std::abs(position_ - maxPosition_));
  SetResultByPosition();
}

void AfEngine::Settle() {
  unsigned r = result_;
  if (r >= kAfResultFocused && r <= kAfResultAtUpper) {
    unsigned steady = 0;
    for (int i = 0; i < 5 && running_; ++i) {
      Sleep(50);
      if (!WaitSample()) break;
      // Two steady samples in a row end the wait, and five samples are the most it takes. The
      // 64-bit casts keep the difference of two unsigned values from wrapping.
      if (std::abs(int64_t(curBrightness_) - int64_t(prevBrightness_)) <= 200) {
        if (++steady >= 2) break;
      } else {
        steady = 0;
      }
    }
    // These values are what Monitor compares later samples with, so they are taken once the image
    // has calmed down.
    finalSharpness_ = curSharpness_;
    finalBrightness_ = curBrightness_;
    monitorState_ = 1;
  } else if (r == kAfResultRegionChanged) {
    monitorState_ = 5;
  }
  samples_.clear();
}

// The tolerance rises with the baseline. From a baseline of 3500 it is 600, so 4150 counts as
// changed and 4050 does not.
bool AfEngine::SharpnessChanged(double s) const {
  double f = finalSharpness_, d = std::fabs(s - f);
  if (f >= 5000) return d > 1000;
  if (f >= 4000) return d > 800;
  if (f >= 3000) return d > 600;
  if (f >= 2000) return d > 400;
  if (f >= 800) return d > 200;
  return d > 100;
}

void AfEngine::Monitor() {
  unsigned brightCount = 0, sharpCount = 0, calmCount = 0, driftCount = 0, zoomCount = 0;
  bool fromZoom = false;
  uint16_t lastFocal = Lens().focalCur;
  while (running_ && mode_ == kAfModeContinuous && result_ != kAfResultSearching) {
    // Saved before ConsumeSample replaces them, so that the cases below can compare two samples in
    // a row.
    double lastSharp = curSharpness_;
    uint32_t lastBright = curBrightness_;
    Sleep(100);
    bool got = false;
    while (running_ && mode_ == kAfModeContinuous && !got) {
      got = ConsumeSample();
      if (!got) Sleep(1);
    }
    if (!got) break;
    ReadFocal();
    if (mode_ != kAfModeContinuous) break;
    ReadLensFlags();
    if (mode_ != kAfModeContinuous) break;
    // Any value but 2 means the region is being changed, and this overrides whatever state the
    // monitor was in.
    if (roiState_ != 2) monitorState_ = 5;

    uint16_t focal = Lens().focalCur;
    if (focal != lastFocal) {
      lastFocal = focal;
      // Zooming shifts the focus, so other checks are put off until the focal length has settled.
      monitorState_ = 6;
      zoomCount = 0;
      continue;
    }
    bool searchAgain = false;
    switch (monitorState_) {
      case 1:
        if (std::abs(int64_t(curBrightness_) - int64_t(finalBrightness_)) > 800) {
          sharpCount = 0;
          // One bright or dark sample is not enough. After two in a row the monitor waits in state
          // 2 for the scene to calm down.
          if (++brightCount >= 2) monitorState_ = 2, brightCount = 0, calmCount = 0, fromZoom = false;
        } else {
          brightCount = 0;
          if (SharpnessChanged(curSharpness_)) {
            if (++sharpCount >= 2) monitorState_ = 4, sharpCount = 0, driftCount = 0;
          } else {
            sharpCount = 0;
          }
        }
        break;
      case 2:
        if (std::abs(int64_t(curBrightness_) - int64_t(lastBright)) <= 200 && std::fabs(curSharpness_ - lastSharp) <= 50) {
          // Four calm samples in a row start a new search, or two after a zoom, where the focal
          // length has already been watched for a while.
          if (++calmCount >= (fromZoom ? 2u : 4u)) searchAgain = true;
        } else {
          calmCount = 0;
        }
        break;
      case 4:
        if (std::fabs(curSharpness_ - lastSharp) <= 50) {
          if (++driftCount >= 4) {
            driftCount = 0;
            // Once steady, sharpness is compared with the baseline again: a passing disturbance
            // returns to state 1 without a search.
            if (SharpnessChanged(curSharpness_))
              searchAgain = true;
            else
              monitorState_ = 1;
          }
        } else {
          driftCount = 0;
        }
        break;
      case 5:
        searchAgain = roiState_ == 0;
        break;
      case 6: {
        Sleep(80);
        ReadFocal();
        uint16_t again = Lens().focalCur;
        if (again == lastFocal) {
          // The focal length must read the same three times in a row before the zoom counts as
          // finished.
          if (++zoomCount >= 3) monitorState_ = 2, calmCount = 0, fromZoom = true;
        } else {
          lastFocal = again;
          zoomCount = 0;
        }
        break;
      }
      // State 0 remains after a search that found no peak. No new search starts until the region
      // or the focal length changes.
      default:
        break;
    }
    if (searchAgain) {
      calmCount = driftCount = brightCount = sharpCount = 0;
      fromZoom = false;
      // Sets a new baseline and monitor state through Settle if focus is found; the loop then goes
      // on watching unless the mode has changed.
      Step(kAfModeContinuous);
    }
  }
}
