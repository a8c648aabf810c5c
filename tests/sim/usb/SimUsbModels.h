// Simulated cameras of the library's own model rows: the shared simulated USB device with the
// sensor side of the model's sensor (its identity, register map, hold words and run word) and
// frames of the geometry that the model's own window writes select. Tests and the simulated
// camera library plug them the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/sim/usb/SimUsbSensor.h"

namespace sim {

struct SimModelCamera {
  std::shared_ptr<SimUsbCamera> dev;
  std::unique_ptr<SimUsbSensor> sensor;
  std::unique_ptr<SimFrameSource> frames;
  SimModelCamera() = default;
  SimModelCamera(const SimModelCamera&) = delete;
  SimModelCamera& operator=(const SimModelCamera&) = delete;
  ~SimModelCamera();
};

// A camera of the product, or null when no sensor of that product is simulated. A paced camera
// serves its frames at the rate its row gives the resolution read out; an unpaced one as fast as
// they are read.
std::unique_ptr<SimModelCamera> MakeModelCamera(uint16_t productId, bool paced = false);
// The products that have a simulated sensor.
std::vector<uint16_t> SimulatedModelProducts();
// The product ids that a list names: display names of model rows or product ids in hex,
// separated by commas. Entries that name nothing are returned in `unknown`.
std::vector<uint16_t> ModelProductsNamed(const std::string& list, std::vector<std::string>* unknown);

}  // namespace sim
