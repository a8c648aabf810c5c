// Model K17: a 2048 x 1536 sensor with 8-bit register addresses and 16-bit values that crops
// its own window and reduces 2x or 3x by its address modes. Timing follows from the window
// width, the blanking and the pixel-clock divider; a speed change waits for the next region
// write.
#pragma once

#include "sdk/models/CmosModel.h"

class UsbModelK17 : public CmosModel {
 public:
  // The settings layer keeps a new speed level and leaves it to the region write.
  static constexpr bool kDeferredSpeed = true;

  UsbModelK17(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosModel(path, config, model, 2, 0, true, true) {
    builtinLinear_ = &BuiltinCurve('C');
  }

  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  HRESULT SetExpoTime(unsigned us) override { return ExposeAt(us, SpeedLevel()); }
  HRESULT SetExpoGain(unsigned short gain) override;
  RealRoi AdjustRoi(const RealRoi& roi) override;
  // The window, then the speed level's clock and blanking, then the exposure again.
  HRESULT WriteRoiRegs(const RealRoi& roi) override;

 protected:
  HRESULT InitSensor() override;

 private:
  HRESULT ExposeAt(unsigned us, unsigned level);
  HRESULT ApplyReadoutMode();
  uint16_t blanking_ = 0;
  uint16_t lineWidth_ = 0;
};

inline constexpr ResolutionEntry kK17Resolutions[] = {{2048, 1536, 10, 1, 1}, {1024, 768, 30, 2, 1}, {680, 510, 50, 3, 1}};

inline constexpr ModelRow kRowsK17[] = {
    CmosRow(new_usb<UsbModelK17>, u"Model K17", "ModelK17", FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_BIT24 | FLAG_RAW8,
            0xF310, kK17Resolutions, 5, 3.2f, 500, 244, 2000000, 94000),
};
