// Model K17: a 2048 x 1536 sensor with 8-bit register addresses and 16-bit values that crops
// its own window and reduces 2x or 3x by its address modes. Timing follows from the window
// width, the blanking and the pixel-clock divider; a speed change waits for the next region
// write.
#pragma once

#include <array>

#include "sdk/models/CmosModel.h"

// The start list of the sensor: clock control, reset with its pauses, window origin and the
// fixed modes.
constexpr std::array<uint16_t, 22> WideSensorStart(uint16_t pause) {
  return {0x0A, 0x8000, 0x0D, 1, kRegPause, pause, 0x0D, 0, kRegPause, pause, 0x01,
          21,   0x02,   33,   0x20, 0, 0x1E, 0x8040, 0x4E, 0x30, 0x49, 0};
}
// The sensor's colour gain code: 3/20 of the gain, past 63 half as fine, else 15.
constexpr uint16_t WideSensorGain(unsigned short gain) {
  const uint32_t g = uint32_t(gain) * 15 / 100;
  return uint16_t((g >= 1 && g <= 63 ? g : g >= 64 && g <= 127 ? g / 2 + 64 : 15) + 0x100);
}

class UsbModelK17 : public CmosModel {
 public:
  // The settings layer keeps a new speed level and leaves it to the region write.
  static constexpr bool kDeferredSpeed = true;
  // Clock word, horizontal and vertical blanking by resolution and speed level.
  struct Timing {
    uint16_t clock, blanking, vertical;
  };
  using Timings = Timing[3][6];

  // halfWidth: the line width of the half-size readout; strict: speed levels above 5 and
  // resolutions above 2 are refused before anything is written.
  UsbModelK17(const char16_t* path, CameraConfig* config, const DeviceModel* model);
  UsbModelK17(const char16_t* path, CameraConfig* config, const DeviceModel* model, const Timings& timings,
              uint16_t halfWidth, bool strict)
      : CmosModel(path, config, model, 2, 0, true, true), timings_(timings), halfWidth_(halfWidth), strict_(strict) {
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
  const Timings& timings_;
  uint16_t halfWidth_;
  bool strict_;
  uint16_t blanking_ = 0;
  uint16_t lineWidth_ = 0;
};

// Q06: K17's sensor with its own blanking by speed level and a half-size line of 1024.
class UsbModelQ06 : public UsbModelK17 {
 public:
  UsbModelQ06(const char16_t* path, CameraConfig* config, const DeviceModel* model);
};

inline constexpr ResolutionEntry kK17Resolutions[] = {{2048, 1536, 10, 1, 1}, {1024, 768, 30, 2, 1}, {680, 510, 50, 3, 1}};

inline constexpr ModelRow kRowsK17[] = {
    GreenHundred(CmosRow(new_usb<UsbModelK17>, u"Model K17", "ModelK17", FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_BIT24 | FLAG_RAW8,
            0xF310, kK17Resolutions, 5, 3.2f, 500, 244, 2000000, 94000)),
};
