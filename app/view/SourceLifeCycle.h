// What the live windows share about the open source: the capability flags of the open camera
// that the camera pane and its dialogs read, the links to the panes that follow the source,
// and the output size rule of the engine.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

struct ICam;
struct TrelvoSource;

// Capability flags of the open camera (an SDK camera only; all 0 otherwise).
struct OpenCameraFlags {
  // Trigger mode, run state and trigger-mix support live in TriggerState.
  bool shutterOption = false;
  bool sequencer = false;
  bool ioAdvanced = false;
  bool uart = false;
};
OpenCameraFlags& TheOpenCameraFlags();

// The camera pane as the live windows tell it about their source. Empty links do nothing.
struct CameraPaneLink {
  // (engine source, camera, kind, family flags, model record); all null/0 when the source goes.
  std::function<void(TrelvoSource*, void* camera, int kind, int familyFlags, const void* model)> onCameraChanged;
  // Sets (on) or clears the activity bits.
  std::function<void(bool on, uint32_t bits)> setActivityFlags;
  // Engine events handed on by the main frame (parameter changes of the camera).
  std::function<void(int code, intptr_t data)> onCameraEvent;
  // Correction and level events of the engine (9, 10, 12, 15) for the pane's sections.
  std::function<void(int code, intptr_t data)> onSectionEvent;
  // Event bits of a sam-family device (message 2138).
  std::function<void(uint32_t bits)> onSamEvent;
  // A temperature reading of the open camera: seconds since 1970, tenths of a degree.
  std::function<void(int64_t time, int16_t tenths)> appendTemperature;
  // The overlay value of the open camera (its auto-focus state) for the live view; 0: none.
  std::function<int()> viewOverlayValue;
};
CameraPaneLink& TheCameraPane();

// Developer switch of the machine scope: the stored trigger mode applies only with it.
bool& DeveloperSwitch();

// Trigger mode of an SDK camera from the stored value and the model's trigger capabilities.
int TriggerModeFor(int stored, bool developer, bool softwareTrigger, bool externalTrigger);

// Output size the engine is given: the region or preview size, swapped under a quarter
// rotation, divided by a software binning other than 1 and made even.
void EngineOutputSize(int width, int height, int rotation, int binning, int& outWidth, int& outHeight);

// Family flags of a his-family device of generation g (no zone layout read).
int HisFamilyFlags(int generation);
