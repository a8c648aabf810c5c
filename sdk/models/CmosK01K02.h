// Models K01 (1280 x 960, bin or skip at half size) and K02 (1920 x 1080): 8-bit sensor
// registers with a register hold at 0x3001, the shutter in 0x3020 to 0x3022, and a window
// cut by the sensor at full size and by the bridge otherwise.
#pragma once

#include "sdk/models/CmosModel.h"

class UsbModelK01 : public CmosModel {
 public:
  UsbModelK01(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosModel(path, config, model, 2, 1900) {}

  void StopSensor() override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  HRESULT SetBinSkip() override;
  RealRoi AdjustRoi(const RealRoi& roi) override;

 protected:
  HRESULT InitSensor() override;

 private:
  HRESULT SkipModeRegisters();
  HRESULT BinSkipRegisters();
  HRESULT ProgramRoi(uint16_t width, uint16_t height, uint16_t x, uint16_t y) override;
  uint32_t frameLength_ = 1100;
  int32_t rowsRemoved_ = 0;
  int16_t columnsRemoved_ = 0;
};

class UsbModelK02 : public CmosModel {
 public:
  UsbModelK02(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosModel(path, config, model, 2, 3400, true, false) {}

  void StopSensor() override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  RealRoi AdjustRoi(const RealRoi& roi) override;

 protected:
  HRESULT InitSensor() override;

 private:
  HRESULT ProgramRoi(uint16_t width, uint16_t height, uint16_t x, uint16_t y) override;
  uint16_t windowHeight_ = 1080;
};

inline constexpr ResolutionEntry kK01Resolutions[] = {{1280, 960, 30, 1, 1}, {640, 480, 60, 2, 1}};
inline constexpr ResolutionEntry kK02Resolutions[] = {{1920, 1080, 30, 1, 1}};

inline constexpr ModelRow kRowsK01K02[] = {
    GreenHundred(CmosRow(new_usb<UsbModelK01>, u"Model K01", "ModelK01", FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_BINSKIP | FLAG_BIT24 | FLAG_RAW8,
            0x110F, kK01Resolutions, 2, 3.75f, 5000, 105, 15000000, 10000)),
    GreenHundred(CmosRow(new_usb<UsbModelK02>, u"Model K02", "ModelK02", FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_RAW8, 0x1106,
            kK02Resolutions, 2, 2.8f, 5000, 105, 15000000, 10000)),
};
