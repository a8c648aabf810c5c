/*
 * Holds the shared trigger record, puts the run back to idle on a mode change, and tells whether a
 * delivered frame belongs to a trigger run.
 */
#include "app/camera/TriggerState.h"

#include "app/core/Profile.h"

TriggerState& TheTriggerState() {
  static TriggerState state;
  return state;
}

void TriggerState::SetMode(uint8_t newMode, const Profile* profile) {
  mode = newMode;
  runState = 0;
  mixSetting = newMode == 2 && mixSupported && profile && profile->GetInt("Settings", "TriggerMix", 0) != 0;
}

void TriggerState::Reset() {
  mode = 0;
  runState = 0;
  mixSetting = false;
}

bool IsTriggeredFrameExpected() {
  const TriggerState& t = TheTriggerState();
  const int32_t run = t.runState;
  const uint8_t mode = t.mode;
  // A run state of 4 also counts in mode 2 with mix on; otherwise only mode 2 while idle does.
  if (run == 4) return mode == 1 || t.mixSetting;
  return mode == 2 && run == 0;
}
