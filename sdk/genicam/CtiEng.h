// The data stream of an open GenTL camera: the camera object's frame buffers announced and
// queued in place, the new-buffer event, and one event thread that hands filled buffers on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/win/WinTypes.h"
#include "sdk/genicam/GenTL.h"

struct FrontBuffer;

namespace cti {

struct CtiCam;
class CtiImpl;

class CtiEng {
 public:
  // Opens the device's first stream and starts it over the buffers; status() tells the result.
  CtiEng(std::shared_ptr<CtiCam> cam, void* device, CtiImpl* impl, FrontBuffer** buffers, unsigned count);
  // Ends the thread before any handle is closed; from the event thread itself the thread is
  // let go and leaves at its next check.
  ~CtiEng();
  CtiEng(const CtiEng&) = delete;
  CtiEng& operator=(const CtiEng&) = delete;

  HRESULT status() const { return status_; }
  gentl::DS_HANDLE stream() const { return stream_; }
  const gentl::Functions& fn() const { return fn_; }
  // Thread priority level of the event thread (0 to 3; others leave it); taken at its next wait.
  void SetPriority(uint32_t level);

  // What the event thread needs; it holds its own reference, so it outlives a detached engine.
  struct Loop {
    std::atomic<bool> running{true};
    std::atomic<int> priority{-1};
    gentl::PEventGetData eventGetData = nullptr;
    gentl::EVENT_HANDLE event = nullptr;
    CtiImpl* impl = nullptr;
    std::string id;
  };

 private:
  static void CtiEventLoop(std::shared_ptr<Loop> loop);

  gentl::Functions fn_;
  std::shared_ptr<CtiCam> cam_;
  std::string id_;
  HRESULT status_ = S_OK;
  gentl::DS_HANDLE stream_ = nullptr;
  gentl::EVENT_HANDLE event_ = nullptr;
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace cti
