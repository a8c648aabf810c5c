// The stream of a started PCIe camera: the card's stream file, the stream mode and start
// commands, and one thread that reads one frame per read straight into the camera object's
// buffers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/pcie/PcieDriver.h"
#include "platform/win/Event.h"
#include "platform/win/WinTypes.h"
#include "sdk/base/Cam.h"

namespace pci {

struct PciCam;
class PciImpl;

// Bits per pixel the card is told for an SDK pixel format code (0 for codes beyond the table).
uint8_t StreamBits(uint8_t code);

class PciEng {
 public:
  PciEng(std::shared_ptr<PciCam> cam, PciImpl* owner, FrontGetCallable get, FrontReleaseCallable done);
  // Stops the stream: the thread leaves (a read waiting for a frame is cancelled), the card
  // is told to stop and the file closes. From the stream thread itself the thread is let go.
  ~PciEng();
  PciEng(const PciEng&) = delete;
  PciEng& operator=(const PciEng&) = delete;

  HRESULT status() const { return status_; }
  // Thread priority level 0 to 3 (others change nothing); taken before the next read.
  void SetPriority(uint32_t level);
  // The driver's flush request on the stream file.
  HRESULT FlushRequest();

  // What the stream thread needs; it holds its own reference, so it outlives a let-go engine.
  struct Loop {
    std::atomic<bool> running{true};
    std::atomic<int> priority{-1};
    std::shared_ptr<pcie::StreamFile> file;
    FrontGetCallable get;
    FrontReleaseCallable done;
    win::Event* freed = nullptr;  // set when the camera object frees a buffer
    PciImpl* owner = nullptr;
    std::string id;
  };

 private:
  static void PciThreadLoop(std::shared_ptr<Loop> loop);
  // The value of an enumeration feature to tell the card: its only entry, else the device's
  // current value, else 0.
  uint32_t ModeValue(const char* feature) const;

  std::shared_ptr<PciCam> cam_;
  PciImpl* owner_;
  HRESULT status_ = S_OK;
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace pci
