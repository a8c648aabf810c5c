// The parts that follow which live window is the active capture window. Whoever changes it (a
// live window made active or going away) tells the listener the registry offers, if any.
#pragma once

namespace core {

class CaptureWindowListener {
 public:
  virtual ~CaptureWindowListener() = default;
  // The active capture window changed or went away.
  virtual void ActiveCaptureWindowChanged() = 0;
};

}  // namespace core
