// A GenTL camera on the fake producer, opened and driven through the library's exported
// functions: a description with the features the backend's operations use, at known addresses.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <string>

#include "sdk/api/ExportsChecked.h"
#include "sdk/api/ExportsForward.h"
#include "sdk/genicam/CtiImpl.h"
#include "tests/sdk/genicam/GenTLHarness.h"

namespace gtest_genicam {

// Register addresses of the test camera's features.
namespace reg {
inline constexpr uint64_t kExposure = 0x600, kGain = 0x604, kBlackLevel = 0x608, kHeat = 0x60C, kFan = 0x610,
                          kTecEnable = 0x614, kTecTarget = 0x618, kOffsetX = 0x620, kOffsetY = 0x624,
                          kWidth = 0x628, kHeight = 0x62C, kRoiEnable = 0x630, kConversionGain = 0x634,
                          kTemperature = 0x638, kSharpen = 0x63C, kDenoiseLevel = 0x640, kDenoiseEnable = 0x644,
                          kActualExposure = 0x648, kTriggerMode = 0x64C, kSwTriggerAlways = 0x650,
                          kBurstCounter = 0x654, kSoftwareTrigger = 0x658, kEepromSize = 0x65C,
                          kFlashZoneSize = 0x660, kFlashZoneAddress = 0x670, kFlashStatus = 0x680,
                          kFlashEraseAddress = 0x684, kFlashEraseSize = 0x688, kFlashErase = 0x68C,
                          kGpioDir = 0x700, kSwTriggerDelay = 0x720, kTriggerDelay = 0x724, kUserSetSelector = 0x730,
                          kUserSetLoad = 0x734, kUserSetSave = 0x738, kUptime = 0x73C, kHMultiNumber = 0x740,
                          kVMultiNumber = 0x748, kHMultiOffset = 0x800, kHMultiWidth = 0x804, kVMultiOffset = 0x808,
                          kVMultiHeight = 0x80C, kBinning = 0x750, kBinningMode = 0x754, kAcqStart = 0x760,
                          kAcqStop = 0x764, kTapGeometry = 0x768, kOverClock = 0x76C, kFrameRate = 0x770,
                          kTestPattern = 0x774, kLowNoise = 0x778, kReadoutMode = 0x77C, kSequencerExposure = 0x780,
                          kBlacklevelAuto = 0x7A0, kCds = 0x7A4, kFpnc = 0x7A8, kScanDirection = 0x7AC,
                          kMaxFrameRate = 0x7B0, kTecVoltage = 0x7B4, kLane = 0x7B8, kBurstCounterIo = 0x654,
                          kEepromAddress = 0x2000, kFlashBase = 0x3000, kProductionDate = 0x460,
                          kHardwareVersion = 0x470, kPixelFormat = 0x514;
}  // namespace reg

// The test camera's description: its own class name, so each variant keeps its own model record.
inline genicam::sim::DescriptionBuilder FeatureCamera(const CameraSpec& spec) {
  using genicam::sim::Children;
  genicam::sim::DescriptionBuilder b = CameraBuilder(spec);
  b.String("ProductionDate", reg::kProductionDate, 16)
      .String("HardwareVersion", reg::kHardwareVersion, 16)
      .Integer("ExposureTime", reg::kExposure, 4, {{"Min", "10"}, {"Max", "2000000"}})
      .Integer("Gain", reg::kGain, 2, {{"Endianess", "BigEndian"}, {"Min", "100"}, {"Max", "5000"}})
      .Integer("BlackLevel", reg::kBlackLevel, 2)
      .Integer("Heat", reg::kHeat, 2, {{"Max", "3"}})
      .Integer("Fan", reg::kFan, 1, {{"Max", "2"}})
      .Boolean("TECEnable", reg::kTecEnable, {{"OnValue", "5"}, {"OffValue", "4"}})
      .Integer("TECTarget", reg::kTecTarget)
      .Integer("OffsetX", reg::kOffsetX, 4, {{"Inc", "8"}})
      .Integer("OffsetY", reg::kOffsetY, 4, {{"Inc", "1"}})
      .Integer("Width", reg::kWidth, 4, {{"Min", "16"}})
      .Integer("Height", reg::kHeight)
      .Command("ROIEnable", reg::kRoiEnable, 1)
      .Enumeration("ConversionGain", reg::kConversionGain, spec.conversionGains)
      .Integer("SensorTemperature", reg::kTemperature)
      .Integer("Sharpen", reg::kSharpen, 4, {{"Max", "100"}})
      .Integer("DenoiseLevel", reg::kDenoiseLevel, 4, {{"Max", "50"}})
      .Boolean("DenoiseEnable", reg::kDenoiseEnable)
      .Integer("ActualExposureTime", reg::kActualExposure)
      .Boolean("TriggerMode", reg::kTriggerMode)
      .Boolean("SoftwareTriggerAlwaysEnable", reg::kSwTriggerAlways)
      .Integer("BurstCounter", reg::kBurstCounter, 2)
      .Command("SoftwareTrigger", reg::kSoftwareTrigger, 1)
      .Integer("EEPROMAddress", reg::kEepromAddress)
      .Integer("EEPROMSize", reg::kEepromSize)
      .Enumeration("FlashZoneSelector", 0x6F0, {{"Sensor", 0}, {"User", 2}})
      .Integer("FlashZoneSize", reg::kFlashZoneSize)
      .Integer("FlashZoneAddress", reg::kFlashZoneAddress)
      .Integer("FlashStatus", reg::kFlashStatus)
      .Integer("FlashEraseAddress", reg::kFlashEraseAddress)
      .Integer("FlashEraseSize", reg::kFlashEraseSize)
      .Command("FlashErase", reg::kFlashErase, 1)
      .Enumeration("GPIODir", reg::kGpioDir, {{"In", 0}, {"Out", 1}})
      .Integer("SoftwareTriggerDelay", reg::kSwTriggerDelay)
      .Integer("TriggerDelay", reg::kTriggerDelay)
      .Enumeration("UserSetSelector", reg::kUserSetSelector, {{"Default", 0}, {"UserSet1", 1}})
      .Command("UserSetLoad", reg::kUserSetLoad, 1)
      .Command("UserSetSave", reg::kUserSetSave, 1)
      .Integer("Uptime", reg::kUptime)
      .Integer("HorizontalMultiROINumber", reg::kHMultiNumber, 8, {{"Max", "4"}})
      .Integer("VerticalMultiROINumber", reg::kVMultiNumber, 8, {{"Max", "4"}})
      .Integer("HorizontalMultiROIOffset", reg::kHMultiOffset)
      .Integer("HorizontalMultiROIWidth", reg::kHMultiWidth)
      .Integer("VerticalMultiROIOffset", reg::kVMultiOffset)
      .Integer("VerticalMultiROIHeight", reg::kVMultiHeight)
      .Integer("MultiROIInc", 0, 4, {{"Value", "64"}})
      .Enumeration("Binning", reg::kBinning, {{"1x1", 1}, {"2x2", 2}})
      .Enumeration("BinningMode", reg::kBinningMode, {{"Skip", 0}, {"Average", 1}})
      .Command("AcquisitionStart", reg::kAcqStart, 1)
      .Command("AcquisitionStop", reg::kAcqStop, 1)
      .Enumeration("DeviceTapGeometry", reg::kTapGeometry, spec.tapGeometries)
      .Integer("OverClock", reg::kOverClock, 1, {{"Max", "0x103"}})
      .Integer("AcquisitionFrameRate", reg::kFrameRate)
      .Integer("MaxFrameRate", reg::kMaxFrameRate)
      .Boolean("LowNoise", reg::kLowNoise)
      .Enumeration("ReadoutMode", reg::kReadoutMode, {{"IWR", 0}, {"ITR", 1}})
      .Integer("SequencerExposureTime", reg::kSequencerExposure)
      .Integer("SequencerInc", 0, 4, {{"Value", "8"}})
      .Boolean("BlacklevelAutoadjust", reg::kBlacklevelAuto)
      .Integer("CDS", reg::kCds)
      .Integer("FPNCEnable", reg::kFpnc)
      .Integer("TecVoltage", reg::kTecVoltage)
      .Enumeration("Lane", reg::kLane, {{"One", 1}, {"Two", 2}, {"Four", 4}});
  return b;
}

class CtiCamera : public GenTLTest {
 protected:
  void SetUp() override {
    GenTLTest::SetUp();
    setenv("NEMBRA_REGISTRY_DIR", tmp.path.c_str(), 1);
  }
  void TearDown() override {
    for (ICam* h : open_) Nembra_Close(h);
    open_.clear();
    GenTLTest::TearDown();
    unsetenv("NEMBRA_REGISTRY_DIR");
  }

  // One producer (file name chooses the family) with interface IF0 and camera DEV.
  fakegentl::Control* Start(const char* file = "cam.cti", const std::string& tltype = "USB3") {
    path = Copy(tmp.path / "p", file);
    c = Control(path);
    c->AddInterface("IF0", tltype);
    return c;
  }
  void AddFeatureCamera(const std::string& dev = "DEV", const std::string& iface = "IF0") {
    AddCamera(c, iface, dev, spec, FeatureCamera(spec).Xml());
    c->SetMemory(PortKind::Remote, dev, reg::kEepromAddress, std::string(256, '\0'));
    c->SetMemory(PortKind::Remote, dev, reg::kFlashBase, std::string(0x2000, '\0'));
    Put32(dev, reg::kEepromSize, 256);
  }
  // The grabber's stream description on the device module (family 3 producers).
  void AddGrabber(const std::string& dev = "DEV") {
    const std::string xml = genicam::sim::DescriptionBuilder()
                                .Integer("CLPixelWidth", 0x20)
                                .Integer("CLPixelHeight", 0x24)
                                .Enumeration("CLTapConfiguration", 0x28,
                                             {{"BASE_3T8", 1}, {"MEDIUM_4T12", 2}, {"FULL_8T8", 3}})
                                .Enumeration("SelectAreaGeometry", 0x2C, {{"1X2_1Y", 7}, {"1X_1Y", 8}})
                                .Enumeration("CLCameraType", 0x30, {{"LineScan", 0}, {"AreaScan", 1}})
                                .Integer("CxpCtrlPktPayloadSize", 0x34)
                                .Xml();
    c->SetMemory(PortKind::Device, dev, 0, std::string(0x100, '\0'));
    c->SetMemory(PortKind::Device, dev, kDescAddr, xml);
    c->SetUrl(PortKind::Device, dev, "local:dm.xml;" + Hex(kDescAddr) + ";" + Hex(xml.size()));
  }
  void Put32(const std::string& dev, uint64_t addr, uint32_t v) {
    c->SetMemory(PortKind::Remote, dev, addr, std::string(reinterpret_cast<const char*>(&v), 4));
  }
  uint32_t Reg32(uint64_t addr, PortKind kind = PortKind::Remote, const std::string& dev = "DEV") {
    const std::string b = c->Memory(kind, dev, addr, 4);
    uint32_t v = 0;
    if (b.size() == 4) std::memcpy(&v, b.data(), 4);
    return v;
  }
  // Enables the producer and runs its first pass, so the camera is listed.
  void Listed() {
    ASSERT_EQ(Enable({path}), 1);
    FirstPass();
  }
  ICam* Open(const std::u16string& id) {
    ICam* h = Nembra_Open(id.c_str());
    if (h) open_.push_back(h);
    return h;
  }
  void Close(ICam* h) {
    open_.erase(std::remove(open_.begin(), open_.end(), h), open_.end());
    Nembra_Close(h);
  }
  static cti::CtiImpl& Backend(ICam* h) {
    return static_cast<cti::CtiImpl&>(*static_cast<cti::ImplCti*>(dynamic_cast<BaseImpl*>(h)));
  }

  fs::path path;
  fakegentl::Control* c = nullptr;
  CameraSpec spec;

 private:
  std::vector<ICam*> open_;
};

}  // namespace gtest_genicam
