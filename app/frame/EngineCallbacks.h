// The capture engine's callbacks of its initialisation record, and the active capture frame as
// the engine's threads see it.
#pragma once

#include <QDialog>

#include <cstdint>

class CScopeFrame;
class QLabel;
struct ICam;

// The steps of the frame callback, run on engine threads inside the frame's in-use latch:
// grabs the frame a trigger run waits for (app/view/TriggeredFrames.cpp), else ticks a time
// lapse that runs on every frame (app/view/ScopeFrameRecording.cpp); each false when it does
// nothing.
bool GrabTriggeredFrame(CScopeFrame* frame);
bool TimeLapseEveryFrameTick(CScopeFrame* frame);

// The engine's view of the active capture frame; user-interface thread only. Withdrawing a frame
// also waits until no engine call is inside it any more.
void PublishEngineCaptureFrame(CScopeFrame* frame);
void WithdrawEngineCaptureFrame(CScopeFrame* frame);

extern "C" {
void OnEngineFrame();
int OnEngineWait(intptr_t milliseconds);
int OnEngineDemosaic(unsigned fourcc, int width, int height, const void* input, void* output,
                     unsigned char bitDepth, void* context);
void* OnEngineResolutionKeys(void* camera);
}

// The demosaic method for a camera's option 18 (4: edge-aware, 1 with 8 bits: gradients, else bilinear).
int DemosaicMethod(ICam* camera, int bitDepth);

// The wait the engine may ask for: shows the total seconds, then elapsed/total every second,
// and ends with Cancel once the time is over; the user may close it earlier.
class CWaitDlg : public QDialog {
 public:
  CWaitDlg(uint32_t milliseconds, QWidget* parent = nullptr);
  // One timer step: shows the seconds and ends the dialog when the time is over.
  void Tick();
  QString LabelText() const;

 private:
  uint32_t waitMs_;
  uint64_t startMs_;
  QLabel* label_;
};
