// A camera description with its device memory: the identification strings and sensor size
// at fixed addresses, plus whatever a test adds.
#pragma once

#include <string>

#include "tests/sim/genicam/DescriptionBuilder.h"

namespace gtest_genicam {

struct CameraSpec {
  std::string cls = "TestCls";
  std::string model = "Test Model";
  std::string fpga = "000112345678";
  std::string deviceId = "SER0001";
  std::string userId;
  uint32_t width = 1920, height = 1080;
  genicam::sim::Entries pixelFormats = {{"BayerRG8", 0}, {"BayerRG12", 2}};
  std::string sensorType = "GlobalShutterCMOS";
  genicam::sim::Entries conversionGains = {{"LCG", 0}, {"HCG", 1}, {"HDR", 2}};
  genicam::sim::Entries tapGeometries = {{"Geometry_1X2_1Y", 0x12000000}};
  genicam::sim::Entries binnings = {{"1x1", 1}, {"2x2", 2}};
};

// Addresses of the fixed registers.
inline constexpr uint64_t kClsAddr = 0x000, kModelAddr = 0x200, kFpgaAddr = 0x400, kIdAddr = 0x420,
                          kUserAddr = 0x440, kWidthAddr = 0x500, kHeightAddr = 0x504;
inline constexpr uint32_t kModelLength = 0x200;

// Sensor size of the cameras the stream tests describe: small enough to check every pixel.
inline constexpr uint32_t kStreamW = 64, kStreamH = 48;

inline genicam::sim::DescriptionBuilder CameraBuilder(const CameraSpec& s) {
  genicam::sim::DescriptionBuilder b;
  b.String("ClsName", kClsAddr, 64)
      .String("DeviceModelName", kModelAddr, kModelLength)
      .String("FPGAVersion", kFpgaAddr, 16)
      .String("DeviceID", kIdAddr, 32)
      .String("DeviceUserID", kUserAddr, 32)
      .Integer("SensorWidth", kWidthAddr)
      .Integer("SensorHeight", kHeightAddr)
      .Enumeration("SensorType", 0x510, {{"Other", 9}, {s.sensorType, 1}}, {{"Value", "1"}})
      .Enumeration("PixelFormat", 0x514, s.pixelFormats);
  return b;
}

// The register contents as (address, bytes) pairs.
inline std::vector<std::pair<uint64_t, std::string>> CameraMemory(const CameraSpec& s) {
  auto le = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  return {{kClsAddr, s.cls + std::string(1, '\0')},   {kModelAddr, s.model + std::string(1, '\0')},
          {kFpgaAddr, s.fpga + std::string(1, '\0')}, {kIdAddr, s.deviceId + std::string(1, '\0')},
          {kUserAddr, s.userId + std::string(1, '\0')}, {kWidthAddr, le(s.width)},
          {kHeightAddr, le(s.height)}};
}

}  // namespace gtest_genicam
