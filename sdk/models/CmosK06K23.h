// Models K06 and K23: two products on one 2048 x 1534 sensor with 16-bit registers whose own
// PLL, line length and frame length set the frame rate. No chip identification and no window:
// the whole frame of the resolution is read out.
#pragma once

#include "sdk/models/CmosModel.h"

class UsbModelK06 : public CmosModel {
 public:
  UsbModelK06(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosModel(path, config, model, 1, 2300) {
    builtinLinear_ = &BuiltinCurve('C');
  }

  HRESULT NewOpen() override { return OpenAndResetPort(); }
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  // Reads twice into the same buffer when it holds a still; one byte more behind each frame on
  // devices past revision 2.
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  HRESULT SetExpoTime(unsigned us) override { return ExposeAt(us, SpeedLevel()); }
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  HRESULT InitSensor() override;

 private:
  HRESULT ExposeAt(unsigned us, unsigned level);
  HRESULT SetLineLength();
  void ApplyReadoutMode();
  uint32_t writtenLineClocks_ = 2300;  // lineLength_ holds the line clocks
  bool longFrame_ = false;
};

// The same camera under another product.
class UsbModelK23 : public UsbModelK06 {
 public:
  using UsbModelK06::UsbModelK06;
};

inline constexpr ResolutionEntry kK06Resolutions[] = {{2048, 1534, 12, 1, 1}, {1024, 770, 40, 2, 1}};

inline constexpr ModelRow kModelK06 = CmosRow(new_usb<UsbModelK06>, u"Model K06", "ModelK06",
                                              FLAG_CMOS | FLAG_USB30 | FLAG_BIT24 | FLAG_RAW8, 0xC310, kK06Resolutions,
                                              2, 3.2f, 300, 100, 2000000, 94000);
inline constexpr ModelRow kModelK23 = CmosRow(new_usb<UsbModelK23>, u"Model K06", "ModelK23",
                                              FLAG_CMOS | FLAG_USB30 | FLAG_BIT24 | FLAG_RAW8, 0x3310, kK06Resolutions,
                                              2, 3.2f, 300, 100, 2000000, 94000);

inline constexpr ModelRow kRowsK06K23[] = {
    kModelK06,
    Usb2Twin(kModelK06, u"Model K06(USB2.0)", 0xD310),
    kModelK23,
    Usb2Twin(kModelK23, u"Model K06(USB2.0)", 0x4310),
};
