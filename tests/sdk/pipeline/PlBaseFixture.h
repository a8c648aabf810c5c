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

// A small raw camera: RAW8 and RAW12 at 64 x 48, gain 100..1000, exposure 100 us..2 s.
inline DeviceModel PlTestModel(const char16_t* name) {
  DeviceModel m{};
  m.name = name;
  m.flag = FLAG_CMOS | FLAG_RAW8 | FLAG_RAW12;
  m.preview = 1;
  m.res[0] = {64, 48};
  m.mingain = 100;
  m.maxgain = 1000;
  m.defgain = 100;
  m.minexpotime = 100;
  m.maxexpotime = 2000000;
  m.defexpotime = 10000;
  m.maxbitdepth = 12;
  return m;
}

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
