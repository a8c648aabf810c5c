// Models K14 (1280 x 960, 16-bit registers, four colour gains), K15 (1280 x 1024, paged
// registers behind other request codes, speed by vendor request) and K16 (1280 x 960, 8-bit
// registers, exposure in sixteenths of a line). None of them programs a region.
#pragma once

#include <array>

#include "sdk/models/CmosModel.h"

class UsbModelK14 : public CmosModel {
 public:
  UsbModelK14(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  void StopSensor() override { SoftReset(0x301A, 1, 100); }
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  HRESULT SetExpoTime(unsigned us) override { return ExposeAt(us, SpeedLevel()); }
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  HRESULT InitSensor() override;

 private:
  HRESULT ExposeAt(unsigned us, unsigned level);
  void ApplyReadoutMode();
};

class UsbModelK15 : public CmosModel {
 public:
  UsbModelK15(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosModel(path, config, model, 2, 0, true, true) {
    builtinLinear_ = &BuiltinCurve('B');
  }

  uint8_t SensorFamilyA() override { return 18; }
  uint8_t SensorFamilyB() override { return 19; }
  void StopSensor() override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  // Vendor request 0x0A sets the pixel clock.
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  HRESULT InitSensor() override;
  // The line period of the exposure at a speed level, and the clock index request 0x0A sends.
  virtual uint32_t LinePeriod(uint16_t level) const { return level == 2 ? 1676 : level == 1 ? 3352 : 6704; }
  virtual uint16_t ClockIndex(uint16_t level) const { return level == 0 ? 1 : level == 1 ? 2 : 3; }
  // A failed window write fails the start (Q03).
  bool windowFailsStart_ = false;

 private:
  HRESULT ApplyReadoutMode();
};

class UsbModelK16 : public CmosModel {
 public:
  UsbModelK16(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosModel(path, config, model, 2, 1800) {}

  void StopSensor() override { SoftReset(0x0103, 1, 10); }
  // Exposure in sixteenths of a line in a 12-bit line count: counts above 4095 are halved
  // while the line doubles, so long exposures keep their length.
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  HRESULT InitSensor() override;

 private:
  uint32_t lineLengthSet_ = 0;  // the line length the sensor holds
};

// The start tables of the 1280 x 960 sensor with 8-bit registers and sixteenths-of-a-line
// exposure, shared by every model on it: 121 pairs ending in the stream-on write, then 13.
extern const std::array<uint16_t, 121 * 2> kSensorBInitA;
extern const std::array<uint16_t, 13 * 2> kSensorBInitB;

// Q03: K15's sensor at two clocks (index 2 at level 0, else 3) with lines of 3352 or 1676.
class UsbModelQ03 : public UsbModelK15 {
 public:
  UsbModelQ03(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : UsbModelK15(path, config, model) {
    windowFailsStart_ = true;
    exposureTimeout_ = true;
  }

 protected:
  uint32_t LinePeriod(uint16_t level) const override { return level == 1 ? 1676 : 3352; }
  uint16_t ClockIndex(uint16_t level) const override { return level == 0 ? 2 : 3; }
};

// Q04: K16's sensor; its line length is 0 until the first speed write.
class UsbModelQ04 : public UsbModelK16 {
 public:
  UsbModelQ04(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : UsbModelK16(path, config, model) {
    lineLength_ = 0;
    exposureTimeout_ = true;
  }
};

inline constexpr ResolutionEntry kK14Resolutions[] = {{1280, 960, 30, 1, 1}, {640, 480, 60, 2, 1}};
inline constexpr ResolutionEntry kK15Resolutions[] = {{1280, 1024, 15, 1, 1}, {640, 512, 30, 2, 1}, {320, 256, 60, 4, 1}};
inline constexpr ResolutionEntry kK16Resolutions[] = {{1280, 960, 30, 1, 1}, {1280, 720, 40, 1, 1}};

inline constexpr ModelRow kRowsK14K15K16[] = {
    CmosRow(new_usb<UsbModelK14>, u"Model K14", "ModelK14", FLAG_CMOS | FLAG_RAW8, 0xF132, kK14Resolutions, 5, 3.75f,
            300, 400, 2000000, 85000),
    CmosRow(new_usb<UsbModelK15>, u"Model K15", "ModelK15", FLAG_CMOS | FLAG_RAW8, 0xF130, kK15Resolutions, 2, 5.2f,
            300, 140, 2000000, 44000),
    CmosRow(new_usb<UsbModelK16>, u"Model K14", "ModelK16", FLAG_CMOS | FLAG_RAW8, 0x1207, kK16Resolutions, 2, 3.75f,
            500, 100, 2000000, 10000),
};
