// Models K13 (USB 3) and K22 (USB 2): a 14 MP sensor of the 16-bit register family in two
// variants with their own start-up registers, clocks and windows. K13 tells them by product
// id, K22 by the status bit it reads at open. Both identify the chip for up to 3 s.
#pragma once

#include "sdk/models/CmosK09K11K20.h"

class CmosFourteenMp : public CmosTenMp {
 public:
  CmosFourteenMp(const char16_t* path, CameraConfig* config, const DeviceModel* model, bool usb2Camera);

  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  HRESULT SetExpoTime(unsigned us) override { return ExposeAt(us, SpeedLevel()); }
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  HRESULT SetBinSkip() override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;

 protected:
  HRESULT InitSensor() override;
  virtual bool VariantB() const = 0;

 private:
  HRESULT ExposeAt(unsigned us, unsigned level);
  // Stream off, the bridge's or the device's window step of variant B, the window under the hold.
  void ApplyWindow();
  HRESULT IdentifyAndProgram();
  bool k22_;
};

class UsbModelK13 : public CmosFourteenMp {
 public:
  UsbModelK13(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosFourteenMp(path, config, model, false) {}
  HRESULT NewOpen() override { return OpenAndResetPort(); }
  void StopSensor() override;

 protected:
  bool VariantB() const override { return ProductId() == 0xCB14 || ProductId() == 0xDB14; }
};

class UsbModelK22 : public CmosFourteenMp {
 public:
  UsbModelK22(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosFourteenMp(path, config, model, true) {}
  HRESULT NewOpen() override;
  void StopSensor() override { SoftReset(0x0103, 0x0100, 100); }

 protected:
  bool VariantB() const override { return variantB_; }

 private:
  bool variantB_ = false;
};

inline constexpr ResolutionEntry kK13Resolutions[] = {{4096, 3286, 5, 1, 1}, {2048, 1644, 15, 2, 1}, {1024, 822, 40, 4, 1}};
inline constexpr ResolutionEntry kK22Resolutions[] = {{4096, 3288, 2, 1, 1}, {2048, 1644, 8, 2, 1}, {1024, 822, 20, 4, 1}};

inline constexpr ModelRow kModelK13 =
    CmosRow(new_usb<UsbModelK13>, u"Model K13", "ModelK13", FLAG_CMOS | FLAG_BINSKIP | FLAG_USB30 | FLAG_BIT24 | FLAG_RAW8,
            0xC014, kK13Resolutions, 3, 1.4f, 300, 100, 2000000, 85000);

constexpr ModelRow WithSecondProduct(ModelRow r, uint16_t pid) {
  r.pid[1] = pid;
  return r;
}

inline constexpr ModelRow kRowsK13K22[] = {
    WithSecondProduct(kModelK13, 0xCB14),
    Usb2Twin(kModelK13, u"Model K13(USB2.0)", 0xD014, 0xDB14),
    CmosRow(new_usb<UsbModelK22>, u"Model K22", "ModelK22", FLAG_CMOS | FLAG_BINSKIP | FLAG_BIT24 | FLAG_RAW8, 0xF014,
            kK22Resolutions, 5, 1.4f, 300, 400, 2000000, 85000),
};
