// Models K13 (USB 3) and K22 (USB 2): a 14 MP sensor of the 16-bit register family in two
// variants with their own start-up registers, clocks and windows. K13 tells them by product
// id, K22 by the status bit it reads at open. Both identify the chip for up to 3 s.
#pragma once

#include <array>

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
  // Rows per microsecond of the exposure at a speed level.
  virtual double ExposureClock(unsigned level) const;
  // 0x0300, 0x0302, 0x0308, 0x030A, 0x0304, 0x0306 of the clock set-up.
  virtual std::array<uint16_t, 6> ClockValues() const;
  // Variant B of the USB 3 sensor: the bridge's window step, with the frame size w x h.
  virtual void FpgaWindow(uint16_t w, uint16_t h) { (void)w, (void)h; }
  // Bytes behind each frame's image.
  virtual uint32_t FrameExtra() const { return 0; }
  // Stream off, the bridge's or the device's window step of variant B, the window under the hold.
  void ApplyWindow();
  bool legacyBeforeStart_;  // variant B: legacy command 3 before the start
  bool clockSettle_;        // 5 ms after the clock values
  bool stillRunWord_;       // a still ends with the run word 0x301A (else the stream bit)

 private:
  HRESULT ExposeAt(unsigned us, unsigned level);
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

// Q13: K22's sensor and status bit, with the exposure clock of 36 or 48 rows per us, the
// clocks K1 and K2, and line lengths of its own.
class UsbModelQ13 : public UsbModelK22 {
 public:
  UsbModelQ13(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : UsbModelK22(path, config, model) {
    clockSettle_ = stillRunWord_ = true;
    exposureTimeout_ = true;
  }
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  double ExposureClock(unsigned) const override { return VariantB() ? 36.0 : 48.0; }
  std::array<uint16_t, 6> ClockValues() const override;
};

// Q17: K13's sensor; its product variant reads the device version at open, and with an FPGA
// of version 0x0500 to 0x0FFF sends frames 52 bytes longer and takes the window from the FPGA.
class UsbModelQ17 : public UsbModelK13 {
 public:
  UsbModelQ17(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : UsbModelK13(path, config, model) {
    legacyBeforeStart_ = false;
    exposureTimeout_ = true;
  }
  HRESULT NewOpen() override;
  HRESULT GetFpgaVersion(uint16_t* out) override;
  HRESULT SetBinSkip() override;

 protected:
  // The second product id of the device's row marks the variant.
  bool VariantB() const override { return Model() && ProductId() == Model()->pid[1]; }
  void FpgaWindow(uint16_t w, uint16_t h) override;
  uint32_t FrameExtra() const override { return NewFpga() ? 52 : 0; }

 private:
  bool NewFpga() const { return DeviceVersion() >= 0x0500 && DeviceVersion() <= 0x0FFF; }
  bool FpgaWindows() const { return VariantB() && NewFpga(); }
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
    CmosRow(new_usb<UsbModelK22>, u"Model K13", "ModelK22", FLAG_CMOS | FLAG_BINSKIP | FLAG_BIT24 | FLAG_RAW8, 0xF014,
            kK22Resolutions, 5, 1.4f, 300, 400, 2000000, 85000),
};
