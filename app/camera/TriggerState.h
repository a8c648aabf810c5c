// Whether the open camera runs in video or trigger mode and whether a triggered run is going
// on: one record for the whole program. The trigger section writes mode and run state; the
// other sections read it to lock their controls during a run, and the frame callback asks
// IsTriggeredFrameExpected on the engine's threads, so mode, run state and the mix setting
// are atomics.
#pragma once

#include <atomic>
#include <cstdint>

class Profile;

struct TriggerState {
  std::atomic<uint8_t> mode{0};       // 0 video, 1 software trigger, 2 external trigger
  std::atomic<int32_t> runState{0};   // 0 idle, 1 single frame, 2 loop, 3 recording, 4 multiple frames
  std::atomic<bool> mixSetting{false};  // external mode also takes software triggers
  bool mixSupported = false;          // the open camera answers "triggermix"
  uint32_t lastTriggerTick = 0;       // milliseconds of the last software trigger
  int captureButtonMode = 0;          // 1 Record is Quick Save, 2 Snap is Quick Save, 0 neither
  bool triggerRetry = true;
  bool hiddenMode = false;

  // Mode 1, or mode 2 with the mix setting on.
  bool SoftwareOrMix() const { return mode == 1 || (mode == 2 && mixSetting); }
  // Sets the mode and starts idle; the mix setting follows Settings\TriggerMix only in external
  // mode on a camera that supports it.
  void SetMode(uint8_t newMode, const Profile* profile);
  // Video mode, idle, no mix: a full settings reload, the frame closing, the camera going away.
  void Reset();
};

TriggerState& TheTriggerState();

// Whether the frame just delivered is one a trigger run waits for.
bool IsTriggeredFrameExpected();

// A triggered frame arrived (true) or the camera lost a trigger (false): the camera pane's
// trigger section, while it has a window, follows its run (user-interface thread).
void OnTriggerSectionEvent(bool frameArrived);
