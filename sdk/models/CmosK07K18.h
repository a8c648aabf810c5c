// Models K07 (USB 3) and K18 (USB 2): one 5 MP sensor with 8-bit register addresses and
// 16-bit values, a clock generator behind 0x10 to 0x12 and four colour gains. K07 reads whole
// frames with fixed line lengths; K18 crops its own window and derives the line from the
// blanking and the window width.
#pragma once

#include "sdk/models/CmosModel.h"

class CmosFiveMp : public CmosModel {
 public:
  using CmosModel::CmosModel;
  HRESULT SetExpoGain(unsigned short gain) override;
  struct Clock {
    uint8_t multiplier, divider;
  };

 protected:
  // The clock generator: control 0x51, the clock, 30 ms, control 0x53.
  HRESULT WriteClock(Clock clock);
  // 0x00 whole, 0x11/0x01 halved, 0x33/0x03 quartered (binned/skipped).
  uint16_t ReadoutMode() const;
  // The exposure of the still: every pipeline's time again at speed 0.
  void StillExposure() {
    ForPipelineExposures([this](uint32_t t) { ExposeAt(t, 0); });
  }
  virtual HRESULT ExposeAt(unsigned us, unsigned level) = 0;
  // Above the second code range the gain falls back to the unity code.
  uint32_t secondRangeTop_ = 126;
};

class UsbModelK07 : public CmosFiveMp {
 public:
  UsbModelK07(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosFiveMp(path, config, model, 1, 0) {
    builtinLinear_ = &BuiltinCurve('D');
  }

  HRESULT NewOpen() override { return OpenAndResetPort(); }
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  // One byte more behind each frame on devices past revision 2.
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override {
    return ReadImage(frame, width, height, stop, longFrame_ ? 1 : 0);
  }
  HRESULT SetExpoTime(unsigned us) override { return ExposeAt(us, SpeedLevel()); }
  HRESULT SetSpeed(unsigned short level) override;
  HRESULT SetBinSkip() override;

 protected:
  HRESULT InitSensor() override;
  HRESULT ExposeAt(unsigned us, unsigned level) override;
  // The pixel-clock control word 0x0A is written at start.
  virtual bool ClockControl() const { return true; }

 private:
  HRESULT ApplyWindow();
  bool longFrame_ = false;
};

// Q14: K07's camera; its products 0x3511 and 0x4511 leave the pixel-clock control alone.
class UsbModelQ14 : public UsbModelK07 {
 public:
  UsbModelQ14(const char16_t* path, CameraConfig* config, const DeviceModel* model) : UsbModelK07(path, config, model) {
    exposureTimeout_ = true;
  }

 protected:
  bool ClockControl() const override { return ProductId() != 0x3511 && ProductId() != 0x4511; }
};

class UsbModelK18 : public CmosFiveMp {
 public:
  UsbModelK18(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosFiveMp(path, config, model, 2, 0, true, true) {
    builtinLinear_ = &BuiltinCurve('D');
    secondRangeTop_ = 119;
  }

  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  HRESULT SetExpoTime(unsigned us) override { return ExposeAt(us, SpeedLevel()); }
  HRESULT SetSpeed(unsigned short level) override;
  HRESULT SetBinSkip() override;
  RealRoi AdjustRoi(const RealRoi& roi) override;
  HRESULT WriteRoiRegs(const RealRoi& roi) override;

 protected:
  HRESULT InitSensor() override;
  HRESULT ExposeAt(unsigned us, unsigned level) override;
  // Pixel clock (MHz) of the exposure, the clock of a speed level and of a still.
  virtual uint32_t PixelClock(unsigned level) const;
  virtual Clock SpeedClock(unsigned level) const;
  virtual Clock StillClock() const { return {24, 0x0B}; }
  // The window ends with vertical blanking 0x06 = 48.
  bool verticalBlanking_ = true;

 private:
  // The sensor window of a region in output pixels (the whole frame when all zero).
  void ApplyWindow(const RealRoi& roi);
  uint16_t blanking_ = 0;     // the last value of 0x05
  uint16_t windowWidth_ = 0;  // output width of the window
};

// Q07: K18's sensor with pixel clocks by resolution and speed level, a still at level 0's
// clock, and the colour matrix M7 on its first product.
class UsbModelQ07 : public UsbModelK18 {
 public:
  UsbModelQ07(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : UsbModelK18(path, config, model) {
    secondRangeTop_ = 119;
    verticalBlanking_ = false;
    exposureTimeout_ = true;
  }

 protected:
  HRESULT InitSensor() override;
  uint32_t PixelClock(unsigned level) const override;
  Clock SpeedClock(unsigned level) const override;
  Clock StillClock() const override { return SpeedClock(0); }
};

inline constexpr ResolutionEntry kK07Resolutions[] = {{2560, 1922, 15, 1, 1}, {1280, 960, 30, 2, 1}, {640, 480, 60, 4, 1}};
inline constexpr ResolutionEntry kK18Resolutions[] = {{2592, 1944, 5, 1, 1}, {1280, 960, 15, 2, 1}, {640, 480, 30, 4, 1}};

inline constexpr ModelRow kModelK07 =
    CmosRow(new_usb<UsbModelK07>, u"Model K07", "ModelK07", FLAG_CMOS | FLAG_BINSKIP | FLAG_USB30 | FLAG_BIT24 | FLAG_RAW8,
            0xC510, kK07Resolutions, 6, 2.2f, 300, 50, 2000000, 70000);

inline constexpr ModelRow kRowsK07K18[] = {
    kModelK07,
    Usb2Twin(kModelK07, u"Model K07(USB2.0)", 0xD510),
    CmosRow(new_usb<UsbModelK18>, u"Model K07", "ModelK18",
            FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_BINSKIP | FLAG_BIT24 | FLAG_RAW8, 0xF510, kK18Resolutions, 6, 2.2f,
            300, 294, 2000000, 70000),
};
