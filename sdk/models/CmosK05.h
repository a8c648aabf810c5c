// Model K05: a 3072 x 1728 sensor with 8-bit registers, the register hold at 0x3007 and the
// shutter in 0x3034 to 0x3036. The bridge crops in every resolution, and the line length
// shrinks with the cropped width at full size.
#pragma once

#include "sdk/models/CmosModel.h"

class UsbModelK05 : public CmosModel {
 public:
  UsbModelK05(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosModel(path, config, model, 2, 12600) {}

  void StopSensor() override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  RealRoi AdjustRoi(const RealRoi& roi) override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;

 protected:
  HRESULT InitSensor() override;

 private:
  HRESULT ApplyReadoutMode();
  HRESULT ProgramRoi(uint16_t width, uint16_t height, uint16_t x, uint16_t y) override;
  int32_t columnsRemoved_ = 0;
};

inline constexpr ResolutionEntry kK05Resolutions[] = {{3072, 1728, 10, 1, 1}, {1280, 720, 30, 2, 1}};

inline constexpr ModelRow kRowsK05[] = {
    GreenHundred(CmosRow(new_usb<UsbModelK05>, u"Model K05", "ModelK05", FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_RAW8, 0x1108,
            kK05Resolutions, 2, 1.67f, 5000, 105, 15000000, 10000)),
};
