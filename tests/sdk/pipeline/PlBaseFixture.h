// A per-camera configuration with an INI store in a temporary folder, for the tests of the
// image-settings layer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/registry/Registry.h"
#include "sdk/api/CameraConfig.h"
#include "sdk/api/GlobalConfig.h"
#include "sdk/usb/DeviceModel.h"

class PlConfigFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/plbase.XXXXXX";
    dir = mkdtemp(tmpl);
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", dir / "user.ini"));
    GlobalConfigResetForTest();
  }
  void TearDown() override {
    reg::Registry::ResetSdk();
    GlobalConfigResetForTest();
    std::filesystem::remove_all(dir);
  }
  // A configuration with a store; temptint selects the white-balance mode.
  CameraConfig* NewConfig(const DeviceModel* model, bool temptint = true, const std::string& file = "c.ini") {
    std::string opt = "ini=" + (dir / file).string();
    CameraConfig* cfg = Implcfg(model, std::u16string(opt.begin(), opt.end()).c_str());
    cfg->temptint = temptint;
    return cfg;
  }
  std::filesystem::path dir;
};
