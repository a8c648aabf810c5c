// A per-camera configuration with an INI store in a temporary folder, for the tests of the
// image-settings layer.
#pragma once

#include <bzlib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"

// bzip2 of a buffer, little-endian appends, and an EEPROM defect area (L, "2", U, the
// packed list, then the serial text when one is given).
inline std::vector<uint8_t> Bz(const std::vector<uint8_t>& in) {
  std::vector<char> out(in.size() + in.size() / 100 + 700);
  unsigned n = unsigned(out.size());
  std::vector<char> src(in.begin(), in.end());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &n, src.empty() ? nullptr : src.data(), unsigned(src.size()), 1, 0, 30),
            BZ_OK);
  return std::vector<uint8_t>(out.begin(), out.begin() + n);
}

inline void Le(std::vector<uint8_t>& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The EEPROM area: L, "2", U, bzip2 stream, then the serial text.
inline std::vector<uint8_t> Area(const std::vector<uint8_t>& list, const std::string& serial = "") {
  auto packed = Bz(list);
  std::vector<uint8_t> a;
  Le(a, 9 + packed.size(), 4);
  a.push_back('2');
  Le(a, list.size(), 4);
  a.insert(a.end(), packed.begin(), packed.end());
  if (!serial.empty()) {
    std::string s = serial;
    s.resize(32, '\0');
    a.insert(a.end(), s.begin(), s.end());
  }
  return a;
}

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
