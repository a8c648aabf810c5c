// A simulated bus with a fake clock for the USB transport tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/FakeClock.h"
#include "platform/win/Utf.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/usb/Usb.h"
#include "tests/sim/usb/SimUsbCamera.h"

// The camera's bulk endpoint of frame data.
inline constexpr uint8_t kFrameEp = 0x81;

class UsbSimTest : public testing::Test {
 protected:
  static constexpr uint16_t kVid = 0x5A5A;
  static constexpr uint16_t kPid = 0x1234;

  void SetUp() override {
    win::SetDefaultClock(&clock);
    host.Install();
    g_privateFlag = 0;
    GlobalConfigResetForTest();
  }
  void TearDown() override {
    host.Uninstall();
    win::SetDefaultClock(nullptr);
    g_privateFlag = 0;
  }

  // A camera on the bus; returns the id an enumeration would give for it.
  std::u16string AddCamera(std::shared_ptr<sim::SimUsbCamera> cam) {
    host.Add(cam);
    return win::Utf8ToUtf16(host.IdOf(*cam));
  }
  std::shared_ptr<sim::SimUsbCamera> NewCamera(uint16_t revision = 0x0100, uint16_t pid = kPid) {
    return std::make_shared<sim::SimUsbCamera>(kVid, pid, revision);
  }
  static DeviceModel MakeModel(uint64_t flags = 0, int32_t blockSize = 4096) {
    DeviceModel m{};
    m.flag = flags;
    m.usbblocksize = blockSize;
    return m;
  }

  win::FakeClock clock;
  sim::SimUsbHost host;
};
