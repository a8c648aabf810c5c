// The Q models on the C2630 transport chip. Q08 and the USB 3 cameras Q15 and Q16 are the
// 2592 x 1944 sensor of K08 (Q08 keeps the USB 2 line lengths; Q15 and Q16 choose them by their
// row as K08 does); Q10, Q12 and Q20 are the 8-bit-register sensor with K21's line and exposure
// programming on windows of their own; Q05 is a 1920 x 1080 sensor with 8-bit registers whose
// picture the chip crops for the two smaller resolutions.
#pragma once

#include "sdk/models/C2630Models.h"

class UsbModelQ08 : public UsbModelK08 {
 public:
  UsbModelQ08(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : UsbModelK08(path, config, model, true) {
    exposureTimeout_ = true;
  }
};
class UsbModelQ15 : public UsbModelK08 {
 public:
  UsbModelQ15(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : UsbModelK08(path, config, model) {
    exposureTimeout_ = true;
  }
};
class UsbModelQ16 : public UsbModelQ15 {
 public:
  using UsbModelQ15::UsbModelQ15;
};

class UsbModelQ10 : public ByteSensorModel {
 public:
  UsbModelQ10(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : ByteSensorModel(path, config, model, Kind::Q10) {
    exposureTimeout_ = true;
  }
};
class UsbModelQ12 : public ByteSensorModel {
 public:
  UsbModelQ12(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : ByteSensorModel(path, config, model, Kind::Q12) {
    exposureTimeout_ = true;
  }
};
class UsbModelQ20 : public UsbModelK21 {
 public:
  UsbModelQ20(const char16_t* path, CameraConfig* config, const DeviceModel* model) : UsbModelK21(path, config, model) {
    exposureTimeout_ = true;
  }
};

class UsbModelQ05 : public C2630Model {
 public:
  UsbModelQ05(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : C2630Model(path, config, model) {
    lineLength_ = 2000;
    stillGain_ = false;
    exposureTimeout_ = true;
  }

  // The line grows past the base line for exposures longer than its frame allows.
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  // Only the base line length changes; the next exposure writes it.
  HRESULT SetSpeed(unsigned short level) override;
  // Whole frames only: the camera has no region.
  HRESULT WriteRoiRegs(const RealRoi&) override { return S_OK; }

 protected:
  HRESULT InitSensor() override;
  // The sensor's output size at full size, the chip's crop at every size, then the speed.
  HRESULT ProgramRoi(uint16_t w, uint16_t h, uint16_t x, uint16_t y) override;
  const C2630Interface& InterfaceTable() const override { return kC2630InterfaceA; }
  HRESULT IdentifyChip(bool inRegion) override { return PollIdBytes(0x3107, 0x3108, 0xCB17, inRegion); }
  void ProgramRegion(const RealRoi&) override {}
};

inline constexpr ResolutionEntry kQ05Resolutions[] = {{1920, 1080, 30, 1, 1}, {1280, 960, 30, 1, 1}, {1280, 720, 45, 1, 1}};
inline constexpr ResolutionEntry kQ10Resolutions[] = {{3264, 2448, 12, 1, 1}, {1632, 1224, 35, 2, 1}, {816, 612, 60, 4, 1}};
inline constexpr ResolutionEntry kQ12Resolutions[] = {{3488, 2616, 10, 1, 1}, {1744, 1308, 30, 2, 1}, {872, 654, 60, 4, 1}};

// The names several models share and the product ids are this system's own.
inline constexpr ModelRow kModelQ15 = C2630Row(new_usb<UsbModelQ15>, u"Model N5", "ModelQ15",
                                               FLAG_BINSKIP | FLAG_USB30, 0x6115, kK08Resolutions, 2.2f, 500, 50);
inline constexpr ModelRow kModelQ16 = C2630Row(new_usb<UsbModelQ16>, u"Model N5", "ModelQ16",
                                               FLAG_BINSKIP | FLAG_USB30, 0x6116, kK08Resolutions, 2.2f, 500, 50);

inline constexpr ModelRow kRowsC2630Q[] = {
    [] {
      ModelRow r = C2630Row(new_usb<UsbModelQ05>, u"Model N1", "ModelQ05", 0, 0x6105, kQ05Resolutions, 2.9f, 5000, 60);
      r.flag &= ~FLAG_ROI_HARDWARE;
      return r;
    }(),
    C2630Row(new_usb<UsbModelQ08>, u"Model N2", "ModelQ08", FLAG_BINSKIP, 0x6108, kK08Resolutions, 2.2f, 500, 50),
    C2630Row(new_usb<UsbModelQ10>, u"Model N3", "ModelQ10", 0, 0x6110, kQ10Resolutions, 1.4f, 5000, 200),
    C2630Row(new_usb<UsbModelQ12>, u"Model N4", "ModelQ12", 0, 0x6112, kQ12Resolutions, 1.55f, 5000, 200),
    kModelQ15,
    Usb2Twin(kModelQ15, u"Model N5(USB2.0)", 0x6215),
    kModelQ16,
    Usb2Twin(kModelQ16, u"Model N5(USB2.0)", 0x6216),
    C2630Row(new_usb<UsbModelQ20>, u"Model N6", "ModelQ20", 0, 0x6120, kK21Resolutions, 1.55f, 5000, 200),
};
