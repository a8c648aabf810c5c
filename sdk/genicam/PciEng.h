// The stream of a started PCIe camera: the card's stream file, the stream mode and start
// commands, and one thread that reads one frame per read straight into the camera object's
// buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/pcie/PcieDriver.h"
#include "platform/win/Event.h"
#include "sdk/base/Cam.h"
#include "sdk/genicam/StreamEngine.h"

namespace pci {

struct PciCam;
class PciImpl;

// Bits per pixel the card is told for an SDK pixel format code (0 for codes beyond the table).
uint8_t StreamBits(uint8_t code);

class PciEng : public cti::StreamEngine {
 public:
  PciEng(std::shared_ptr<PciCam> cam, PciImpl* owner, FrontGetCallable get, FrontReleaseCallable done);
  // Stops the stream: the thread leaves (a read waiting for a frame is cancelled), the card
  // is told to stop and the file closes. From the stream thread itself the thread is let go.
  ~PciEng();

  // The driver's flush request on the stream file.
  HRESULT FlushRequest();

  struct Loop : cti::EngineLoop {
    std::shared_ptr<pcie::StreamFile> file;
    FrontGetCallable get;
    FrontReleaseCallable done;
    win::Event* freed = nullptr;  // set when the camera object frees a buffer
    PciImpl* owner = nullptr;
  };

 private:
  static void PciThreadLoop(std::shared_ptr<Loop> loop);
  // The value of an enumeration feature to tell the card: its only entry, else the device's
  // current value, else 0.
  uint32_t ModeValue(const char* feature) const;

  std::shared_ptr<PciCam> cam_;
  PciImpl* owner_;
  std::shared_ptr<Loop> loop_;
};

}  // namespace pci
