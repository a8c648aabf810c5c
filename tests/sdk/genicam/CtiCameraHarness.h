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
namespace camreg {
// Neighbouring registers sit at least four bytes apart, even where the feature is one or two bytes
// wide, so Put32 and Reg32 can move four bytes without touching the next one. The eight-byte
// multi-ROI counts need more room: 0x740 to 0x747 and 0x748 to 0x74F, ending just before kBinning
// at 0x750. kProductionDate starts at 0x460, where the 32-byte user id at 0x440 ends. A new
// address must also stay clear of the fixed registers CameraBuilder places, and kPixelFormat must
// equal the literal 0x514 used there.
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
                          kHardwareVersion = 0x470, kPixelFormat = 0x514, kMatrix = 0x900, kGamma = 0x904,
                          kLed = 0x908, kUart = 0x90C;
}  // namespace camreg

// The test camera's description: its own class name, so each variant keeps its own model record.
inline genicam::sim::DescriptionBuilder FeatureCamera(const CameraSpec& spec) {
  using genicam::sim::Children;
  // The identification strings, sensor size, sensor type and pixel formats come from the shared
  // builder, so only the operating features are added below.
  genicam::sim::DescriptionBuilder b = CameraBuilder(spec);
  // Some entries differ from the plain four-byte register on purpose-relevant points: Gain is two
  // bytes in big-endian order, so 300 (0x012C) is stored as 01 2C, and TECEnable is 5 for on and 4
  // for off, so a raw check must not expect 1 and 0. Conversion gains, binnings and tap geometries
  // are taken from spec, which lets a test vary them without a second description.
  b.String("ProductionDate", camreg::kProductionDate, 16)
      .String("HardwareVersion", camreg::kHardwareVersion, 16)
      .Integer("ExposureTime", camreg::kExposure, 4, {{"Min", "10"}, {"Max", "2000000"}})
      .Integer("Gain", camreg::kGain, 2, {{"Endianess", "BigEndian"}, {"Min", "100"}, {"Max", "5000"}})
      .Integer("BlackLevel", camreg::kBlackLevel, 2)
      .Integer("Heat", camreg::kHeat, 2, {{"Max", "3"}})
      .Integer("Fan", camreg::kFan, 1, {{"Max", "2"}})
      .Boolean("TECEnable", camreg::kTecEnable, {{"OnValue", "5"}, {"OffValue", "4"}})
      .Integer("TECTarget", camreg::kTecTarget)
      .Integer("OffsetX", camreg::kOffsetX, 4, {{"Inc", "8"}})
      .Integer("OffsetY", camreg::kOffsetY, 4, {{"Inc", "1"}})
      .Integer("Width", camreg::kWidth, 4, {{"Min", "16"}})
      .Integer("Height", camreg::kHeight)
      .Command("ROIEnable", camreg::kRoiEnable, 1)
      .Enumeration("ConversionGain", camreg::kConversionGain, spec.conversionGains)
      .Integer("SensorTemperature", camreg::kTemperature)
      .Integer("Sharpen", camreg::kSharpen, 4, {{"Max", "100"}})
      .Integer("DenoiseLevel", camreg::kDenoiseLevel, 4, {{"Max", "50"}})
      .Boolean("DenoiseEnable", camreg::kDenoiseEnable)
      .Integer("ActualExposureTime", camreg::kActualExposure)
      .Boolean("TriggerMode", camreg::kTriggerMode)
      .Boolean("SoftwareTriggerAlwaysEnable", camreg::kSwTriggerAlways)
      .Integer("BurstCounter", camreg::kBurstCounter, 2)
      .Command("SoftwareTrigger", camreg::kSoftwareTrigger, 1)
      .Integer("EEPROMAddress", camreg::kEepromAddress)
      .Integer("EEPROMSize", camreg::kEepromSize)
      .Enumeration("FlashZoneSelector", 0x6F0, {{"Sensor", 0}, {"User", 2}})
      .Integer("FlashZoneSize", camreg::kFlashZoneSize)
      .Integer("FlashZoneAddress", camreg::kFlashZoneAddress)
      .Integer("FlashStatus", camreg::kFlashStatus)
      .Integer("FlashEraseAddress", camreg::kFlashEraseAddress)
      .Integer("FlashEraseSize", camreg::kFlashEraseSize)
      .Command("FlashErase", camreg::kFlashErase, 1)
      .Enumeration("GPIODir", camreg::kGpioDir, {{"In", 0}, {"Out", 1}})
      .Integer("SoftwareTriggerDelay", camreg::kSwTriggerDelay)
      .Integer("TriggerDelay", camreg::kTriggerDelay)
      .Enumeration("UserSetSelector", camreg::kUserSetSelector, {{"Default", 0}, {"UserSet1", 1}})
      .Command("UserSetLoad", camreg::kUserSetLoad, 1)
      .Command("UserSetSave", camreg::kUserSetSave, 1)
      .Integer("Uptime", camreg::kUptime)
      .Integer("HorizontalMultiROINumber", camreg::kHMultiNumber, 8, {{"Max", "4"}})
      .Integer("VerticalMultiROINumber", camreg::kVMultiNumber, 8, {{"Max", "4"}})
      .Integer("HorizontalMultiROIOffset", camreg::kHMultiOffset)
      .Integer("HorizontalMultiROIWidth", camreg::kHMultiWidth)
      .Integer("VerticalMultiROIOffset", camreg::kVMultiOffset)
      .Integer("VerticalMultiROIHeight", camreg::kVMultiHeight)
      .Integer("MultiROIInc", 0, 4, {{"Value", "64"}})
      .Enumeration("Binning", camreg::kBinning, spec.binnings)
      .Enumeration("BinningMode", camreg::kBinningMode, {{"Skip", 0}, {"Average", 1}})
      .Command("AcquisitionStart", camreg::kAcqStart, 1)
      .Command("AcquisitionStop", camreg::kAcqStop, 1)
      .Enumeration("DeviceTapGeometry", camreg::kTapGeometry, spec.tapGeometries)
      .Integer("OverClock", camreg::kOverClock, 1, {{"Max", "0x103"}})
      .Integer("AcquisitionFrameRate", camreg::kFrameRate)
      .Integer("MaxFrameRate", camreg::kMaxFrameRate)
      .Boolean("LowNoise", camreg::kLowNoise)
      .Enumeration("ReadoutMode", camreg::kReadoutMode, {{"IWR", 0}, {"ITR", 1}})
      .Integer("SequencerExposureTime", camreg::kSequencerExposure)
      .Integer("SequencerInc", 0, 4, {{"Value", "8"}})
      .Boolean("BlacklevelAutoadjust", camreg::kBlacklevelAuto)
      .Integer("CDS", camreg::kCds)
      .Integer("FPNCEnable", camreg::kFpnc)
      .Integer("TecVoltage", camreg::kTecVoltage)
      .Enumeration("Lane", camreg::kLane, {{"One", 1}, {"Two", 2}, {"Four", 4}})
      // Block features the camera feature table leaves out: the remote description drops them.
      .Integer("Matrix", camreg::kMatrix)
      .Integer("Gamma", camreg::kGamma)
      .Integer("Led", camreg::kLed)
      .Integer("UART", camreg::kUart);
  // The builder is returned rather than its XML, so a caller can still append features before
  // calling Xml().
  return b;
}

// Cameras a test opens through the exported interface; what is still open closes at its end.
class HostCameras {
 protected:
  // A failed open is handed back to the test as null but not recorded, so CloseAll only meets
  // handles that did open.
  ICam* Open(const std::u16string& id) {
    ICam* h = Nembra_Open(id.c_str());
    if (h) open_.push_back(h);
    return h;
  }
  void Close(ICam* h) {
    // The handle leaves the list before it is closed, which keeps CloseAll from closing it a
    // second time at the end of the test.
    open_.erase(std::remove(open_.begin(), open_.end(), h), open_.end());
    Nembra_Close(h);
  }
  // Closes in the order of opening. Clearing the list afterwards makes a repeated call do nothing.
  void CloseAll() {
    for (ICam* h : open_) Nembra_Close(h);
    open_.clear();
  }

 private:
  // Handles opened through Open and not yet closed through Close. A handle a test gets directly
  // from Nembra_Open is not tracked here.
  std::vector<ICam*> open_;
};

// Fixture for tests that open such a camera. The helpers build on each other: adjust spec, call
// Start, then AddFeatureCamera and, for a grabber, AddGrabber, then Listed, and finally Open.
// Start must come first because it sets the path and control pointer the others use.
class CtiCamera : public GenTLTest, protected HostCameras {
 protected:
  void SetUp() override {
    GenTLTest::SetUp();
    // Points the registry directory at this test's temporary folder, replacing any value the
    // environment already had.
    setenv("NEMBRA_REGISTRY_DIR", tmp.path.c_str(), 1);
  }
  void TearDown() override {
    // Cameras a test left open are closed while the base fixture is still up, before its own
    // teardown runs.
    CloseAll();
    GenTLTest::TearDown();
    unsetenv("NEMBRA_REGISTRY_DIR");
  }

  // One producer (file name chooses the family) with interface IF0 and camera DEV.
  fakegentl::Control* Start(const char* file = "cam.cti", const std::string& tltype = "USB3") {
    // A second call replaces both path and c, so later helpers act on the newest producer and
    // Listed enables only that one.
    path = Copy(tmp.path / "p", file);
    c = Control(path);
    c->AddInterface("IF0", tltype);
    return c;
  }
  void AddFeatureCamera(const std::string& dev = "DEV", const std::string& iface = "IF0") {
    // spec is read here, for the device data and for the XML alike, so changes made to it
    // afterwards do not reach this camera.
    AddCamera(c, iface, dev, spec, FeatureCamera(spec).Xml());
    // Zeroed EEPROM at 0x2000 to 0x20FF and flash at 0x3000 to 0x4FFF. The EEPROM length must
    // match the 256 written to its size register below.
    c->SetMemory(PortKind::Remote, dev, camreg::kEepromAddress, std::string(256, '\0'));
    c->SetMemory(PortKind::Remote, dev, camreg::kFlashBase, std::string(0x2000, '\0'));
    Put32(dev, camreg::kEepromSize, 256);
  }
  // The grabber's stream description on the device module (family 3 producers).
  void AddGrabber(const std::string& dev = "DEV") {
    // These registers belong to the device module's port, so their low addresses do not collide
    // with the camera's class name at address 0 of the remote port.
    const std::string xml = genicam::sim::DescriptionBuilder()
                                .Integer("CLPixelWidth", 0x20)
                                .Integer("CLPixelHeight", 0x24)
                                .Enumeration("CLTapConfiguration", 0x28,
                                             {{"BASE_3T8", 1}, {"MEDIUM_4T8", 2}, {"MEDIUM_4T12", 3}})
                                .Enumeration("SelectAreaGeometry", 0x2C, {{"1X2_1Y", 7}, {"1X_1Y", 8}})
                                .Enumeration("CLCameraType", 0x30, {{"LineScan", 0}, {"AreaScan", 1}})
                                .Integer("CxpCtrlPktPayloadSize", 0x34)
                                .Xml();
    // The zeroed block covers every register above, 0x20 to 0x37. CLCameraType therefore starts as
    // LineScan, while CLTapConfiguration and SelectAreaGeometry start at 0, which none of their
    // entries has, until a test writes them.
    c->SetMemory(PortKind::Device, dev, 0, std::string(0x100, '\0'));
    c->SetMemory(PortKind::Device, dev, kDescAddr, xml);
    // The URL gives the address and exact length of the XML just stored, so both must follow any
    // change to where or what is stored.
    c->SetUrl(PortKind::Device, dev, "local:dm.xml;" + Hex(kDescAddr) + ";" + Hex(xml.size()));
  }
  // Writes the value in the host's byte order: on a little-endian machine 256 becomes 00 01 00 00.
  // A big-endian feature such as Gain needs its bytes swapped first.
  void Put32(const std::string& dev, uint64_t addr, uint32_t v) {
    c->SetMemory(PortKind::Remote, dev, addr, std::string(reinterpret_cast<const char*>(&v), 4));
  }
  // Reads in host byte order too, so on a little-endian machine a Gain of 300 shows up as 0x2C01
  // in the low half. A read that does not yield four bytes returns 0, the same as a register
  // holding zero.
  uint32_t Reg32(uint64_t addr, PortKind kind = PortKind::Remote, const std::string& dev = "DEV") {
    const std::string b = c->Memory(kind, dev, addr, 4);
    uint32_t v = 0;
    if (b.size() == 4) std::memcpy(&v, b.data(), 4);
    return v;
  }
  // Enables the producer and runs its first pass, so the camera is listed.
  void Listed() {
    // A failed assertion leaves only this helper, skipping the first pass and the clock change;
    // the calling test runs on unless it checks for the failure itself.
    ASSERT_EQ(Enable({path}), 1);
    FirstPass();
    // The scan thread keeps the stepping clock; the camera object's waits take real time.
    win::SetDefaultClock(nullptr);
  }
  static cti::CtiImpl& Backend(ICam* h) {
    // The dynamic cast finds BaseImpl from the interface pointer, but the step down to ImplCti is
    // unchecked. h must therefore be a non-null handle of a GenTL camera.
    return static_cast<cti::CtiImpl&>(*static_cast<cti::ImplCti*>(dynamic_cast<BaseImpl*>(h)));
  }

  fs::path path;
  // Null until Start; the helpers that set up or read device memory dereference it without a
  // check.
  fakegentl::Control* c = nullptr;
  CameraSpec spec;
};

}  // namespace gtest_genicam
