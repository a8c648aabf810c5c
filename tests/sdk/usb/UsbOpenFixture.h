// An opened backend on a simulated camera, for the tests of the device services.
#pragma once

#include <memory>
#include <vector>

#include "tests/sdk/usb/UsbSimFixture.h"

class UsbOpenedTest : public UsbSimTest {
 protected:
  template <class T = CUsb>
  std::unique_ptr<T> Open(uint64_t flags = 0, uint16_t revision = 0x0100) {
    cam = NewCamera(revision);
    model = MakeModel(flags);
    model.res[0] = {1280, 960};
    auto u = std::make_unique<T>(nullptr, 1, &model, nullptr, AddCamera(cam).c_str(), 4, false);
    EXPECT_EQ(u->bNewOpen(false, false), S_OK);
    cam->ClearRequests();
    return u;
  }
  // Decoded scrambled register writes since the last clear.
  std::vector<std::pair<uint16_t, uint16_t>> Writes() const {
    std::vector<std::pair<uint16_t, uint16_t>> v;
    for (const auto& w : cam->RegWrites()) v.push_back({w.reg, w.value});
    return v;
  }
  using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;

  std::shared_ptr<sim::SimUsbCamera> cam;
  DeviceModel model{};
};
