// A camera's description node map plus what is derived from it: identification strings, the
// device model record, raw pixel formats, binning choices, register strides and flash zones.
#pragma once

#include <string>
#include <vector>

#include "sdk/base/DeviceModel.h"
#include "sdk/genicam/TLXml.h"

namespace genicam {

const FeatureTable& CameraFeatureTable();

class TLCamXml : public TLXml {
 public:
  static constexpr size_t kMaxBinningEntries = 64;
  // Display names are built in a field of 128 wide characters.
  static constexpr size_t kDisplayNameChars = 127;

  TLCamXml(const std::string& text, const PortAccess& read, NameLookup* lookup = nullptr);

  bool initmodel();
  // Adds one unpacked raw format of the bit depth to the list (and its flag bit).
  void rawflag(unsigned depth, std::vector<uint8_t>& list);
  uint64_t FeatureMask() const;
  void LaneList(std::vector<uint8_t>& lanes) const;
  uint32_t UserSetCount() const;
  // Zone type 0 Sensor, 1 Defect, 2 User, 3 Gold, 255 Code -> the selector's value, or -1.
  int32_t FlashZone(uint32_t type) const;
  HRESULT FlashCheckSize(int32_t zone, uint32_t address, uint32_t length, const PortAccess& read) const;
  HRESULT FlashErase(const PortAccess& read, const PortAccess& write, int32_t zone, uint32_t address,
                     uint32_t size) const;

  // True when the raw format list holds one of the high/low HDR codes (14 to 18).
  bool WideFormats() const;

  const DeviceModel& model() const { return model_; }
  const std::vector<uint8_t>& rawFormats() const { return raw_; }
  const std::vector<const char*>& binning() const { return binning_; }
  const std::vector<const char*>& binningModes() const { return binningModes_; }

  std::string clsName, modelName, fpgaVersion, hardwareVersion, deviceId, userId, productionDate;
  uint32_t multiRoiStride = 64, sequencerStride = 16, ioStride = 4, flashZoneStride = 4;

 private:
  void init(const PortAccess& read);

  ResolutionEntry res_[kMaxResolutions]{};
  std::vector<uint8_t> raw_;
  DeviceModel model_{};
  std::u16string displayName_;
  std::string sensorName_;
  std::vector<const char*> binning_, binningModes_;
};

// The FPGA version text as a camera reports it: a 12-character text becomes AB.CD.EFGHIJKL
// with a leading zero of each of the first two groups dropped.
std::string FormatFpgaVersion(const std::string& v);

}  // namespace genicam
