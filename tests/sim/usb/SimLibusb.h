// A libusb-1.0 of the tests: the libusb functions the library's libusb transport calls, served
// by simulated cameras (SimUsbCamera) on a simulated bus. Linked into one test program in
// place of the real library, it lets the transport's own code run end to end: enumeration,
// open, control transfers, asynchronous bulk reads completed on the transport's event thread,
// cancel, pipe abort and the close that waits for reads still under way.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/sim/usb/SimUsbCamera.h"

namespace sim {

// Puts a camera on the simulated libusb bus at a bus number and port chain.
void LibusbPlug(std::shared_ptr<SimUsbCamera> cam, uint8_t bus, std::vector<uint8_t> ports);
// Takes every camera off the bus and lets it go (the handles already open keep theirs).
void LibusbUnplugAll();
// Transfers submitted and not yet handed back through their callback.
int LibusbTransfersInFlight();

}  // namespace sim
