// Keeps the computer awake while a live source previews, records or broadcasts: the system
// does not go to sleep, and with Settings\ScreenSaver on the screen does not blank either.
#pragma once

class AwakeInhibitor {
 public:
  virtual ~AwakeInhibitor() = default;
  // Takes (on) or gives back the hold; false when the desktop offers none.
  virtual bool HoldSystem(bool on) = 0;
  virtual bool HoldScreen(bool on) = 0;
};

// The desktop's inhibitors (logind and the screen saver over D-Bus) unless a test installed its
// own; nullptr puts the desktop's back.
AwakeInhibitor& TheAwakeInhibitor();
void SetAwakeInhibitor(AwakeInhibitor* inhibitor);

// One live source's wish, given at its every tick and withdrawn (false, false) when it closes.
// The holds stay while any source wants them.
void KeepAwake(const void* source, bool awake, bool screen);
