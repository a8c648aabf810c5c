// The data stream of an open GenTL camera: the camera object's frame buffers announced and
// queued in place, the new-buffer event, and one event thread that hands filled buffers on.
#pragma once

#include <memory>
#include <string>

#include "sdk/genicam/GenTL.h"
#include "sdk/genicam/StreamEngine.h"

struct FrontBuffer;

namespace cti {

struct CtiCam;
class CtiImpl;

class CtiEng : public StreamEngine {
 public:
  // Opens the device's first stream and starts it over the buffers; status() tells the result.
  CtiEng(std::shared_ptr<CtiCam> cam, void* device, CtiImpl* impl, FrontBuffer** buffers, unsigned count);
  // Ends the thread before any handle is closed; from the event thread itself the thread is
  // let go and leaves at its next check.
  ~CtiEng();

  gentl::DS_HANDLE stream() const { return stream_; }
  const gentl::Functions& fn() const { return fn_; }

  struct Loop : EngineLoop {
    gentl::PEventGetData eventGetData = nullptr;
    gentl::EVENT_HANDLE event = nullptr;
    CtiImpl* impl = nullptr;
  };

 private:
  static void CtiEventLoop(std::shared_ptr<Loop> loop);

  gentl::Functions fn_;
  std::shared_ptr<CtiCam> cam_;
  std::string id_;
  gentl::DS_HANDLE stream_ = nullptr;
  gentl::EVENT_HANDLE event_ = nullptr;
};

}  // namespace cti
