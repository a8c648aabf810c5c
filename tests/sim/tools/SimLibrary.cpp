// The camera library with one simulated USB camera plugged in, and a simulated filter wheel
// listed after it, for hosts that test the C interface alone: libnembra-sim.so exports exactly
// what libnembra.so exports.
#include "sdk/usb/ModelTable.h"
#include "tests/sim/SimCam.h"
#include "tests/sim/SimCameraObject.h"
#include "tests/sim/usb/SimUsbCamera.h"

namespace {

constexpr uint16_t kSimLibraryProductId = 0x5A01;

__attribute__((constructor)) void PlugSimulatedCamera() {
  // Lives as long as the process: the library's device handles may point into it.
  static sim::SimUsbHost* host = new sim::SimUsbHost;
  host->Install();
  host->Add(std::make_shared<sim::SimUsbCamera>(kMakerUsbVendorId, kSimLibraryProductId, 0x0100));
  sim::SimModelBuilder("SimLibraryCam")
      .Name(u"Simulated Camera")
      .ProductId(kSimLibraryProductId)
      .Resolution(64, 48)
      .Maker([](const char16_t*, CameraConfig* config, const DeviceModel* model) -> ICam* {
        auto* obj = new sim::SimCameraObject(model, config);
        obj->SetFramePeriodMs(5);
        obj->binValues = {"1x1", "2x2"};  // hosts can choose a binning
        obj->followsPixelFormat = true;   // and a bit depth
        // The open-time initialisation the library's own factories run: without it the object
        // has no image pipeline and delivers no processed frames.
        obj->FirstOpen();
        return obj->cam();
      })
      .Register();
  // The filter wheel accessory of the library's own model table, beside the camera.
  if (const DeviceModel* wheel = ModelTable::Instance().FindByClass("FILTERWHEEL"))
    host->Add(std::make_shared<sim::SimUsbCamera>(kMakerUsbVendorId, wheel->pid[0], 0x0100));
}

}  // namespace
