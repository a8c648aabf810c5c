// The capture engine's callbacks of its initialisation record. The frame and demosaic callbacks
// get the live window's sink (LiveFrameSink) that the window opened its source with; they enter
// it through its latch and reach nothing else of the window.
#pragma once

#include <QDialog>

#include <cstdint>

class LiveFrameSink;
class QLabel;
struct ICam;

extern "C" {
// context: the source's sink, or null for a source opened without one.
void OnEngineFrame(void* context);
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
