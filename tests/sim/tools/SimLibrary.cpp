// The camera library with one simulated USB camera plugged in, and a simulated filter wheel
// listed after it, for hosts that test the C interface alone: libnembra-sim.so exports exactly
// what libnembra.so exports. NEMBRA_SIM_USB plugs cameras of the library's own models as well
// (display names or product ids in hex, separated by commas), each driven by its real model
// code against a simulated sensor that paces its frames as its row says.
#include <cstdio>
#include <cstdlib>

#include "sdk/usb/ModelTable.h"
#include "tests/sim/SimCam.h"
#include "tests/sim/SimCameraObject.h"
#include "tests/sim/usb/SimUsbCamera.h"
#include "tests/sim/usb/SimUsbModels.h"

namespace {

constexpr uint16_t kSimLibraryProductId = 0x5A01;

// The model cameras NEMBRA_SIM_USB asks for; a name without a simulated sensor is reported,
// not plugged.
void PlugModelCameras(sim::SimUsbHost& host) {
  const char* list = std::getenv("NEMBRA_SIM_USB");
  if (!list || !*list) return;
  // Live as long as the process, like the host.
  static auto* cams = new std::vector<std::unique_ptr<sim::SimModelCamera>>;
  std::vector<std::string> unknown;
  for (uint16_t pid : sim::ModelProductsNamed(list, &unknown)) {
    std::unique_ptr<sim::SimModelCamera> cam = sim::MakeModelCamera(pid, true);
    if (!cam) {
      std::fprintf(stderr, "NEMBRA_SIM_USB: product %04x has no simulated sensor\n", pid);
      continue;
    }
    host.Add(cam->dev);
    cams->push_back(std::move(cam));
  }
  for (const std::string& u : unknown) std::fprintf(stderr, "NEMBRA_SIM_USB: no model \"%s\"\n", u.c_str());
}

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
  PlugModelCameras(*host);
}

}  // namespace
