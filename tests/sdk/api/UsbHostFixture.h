// A simulated USB host installed for the test, a private registry and the fake clock: the
// surroundings of every camera object test over simulated USB devices.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "platform/registry/Registry.h"
#include "tests/FakeClock.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "tests/sim/usb/SimUsbCamera.h"

class UsbHostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    win::SetDefaultClock(&clock);
    char tmpl[] = "/tmp/usbhostXXXXXX";
    dir = mkdtemp(tmpl);
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", dir / "user.ini"));
    GlobalConfigResetForTest();
    g_privateFlag = 0;
    host.Install();
  }
  void TearDown() override {
    host.Uninstall();
    reg::Registry::ResetSdk();
    GlobalConfigResetForTest();
    win::SetDefaultClock(nullptr);
    std::filesystem::remove_all(dir);
  }

  win::FakeClock clock;
  std::filesystem::path dir;
  sim::SimUsbHost host;
};
