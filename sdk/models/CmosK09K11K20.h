// The 16-bit-register sensor family of 8.5 MP to 10 MP: the USB 3 models K09 and K24 (8.5 MP
// window) and K11 and K26 (10 MP window), and the USB 2 model K20, whose speed and bin/skip
// wait for the region write that programs its sensor window.
#pragma once

#include "sdk/models/CmosModel.h"

// Shared by the family: the register hold around groups, the stepped gains, and the exposure
// that halves its line count while the register cannot hold it.
class CmosTenMp : public CmosModel {
 public:
  using CmosModel::CmosModel;

 protected:
  // 0x0104 = 0x0100, the pairs, 0x0104 = 0; the first failure ends the list and is returned.
  HRESULT HeldTable(std::span<const uint16_t> pairs);
  // Four channel gains under the hold, the second and third scaled by the given thousandths.
  HRESULT WriteGains(uint16_t (*code)(uint32_t), unsigned short gain, uint32_t second = 1150, uint32_t third = 1580);
  // A 16-bit line count: halved, with the line doubled, while above 0xFFFF.
  static void FitLines(uint64_t& lines, uint64_t& line) {
    while (lines > 0xFFFF) {
      lines >>= 1;
      line <<= 1;
    }
  }
  // A still of the models whose speed waits for the region write: entering, the format of the
  // still and the exposure again; leaving, the region write is marked pending; then the run word.
  template <class F>
  void DeferredStill(uint8_t resolution, bool entering, F&& format) {
    SelectResolution(resolution);
    PauseMs(10);
    if (entering) {
      format();
      PauseMs(5);
      ReapplyExposure();
    } else {
      DeferToRegionWrite();
    }
    PauseMs(30);
    SensorWrite(0x301A, 0x10DE);
  }
  // Writes 0x300C when the line differs from what it holds.
  HRESULT HoldLine(uint32_t line);
  // A region's line length at least the sensor's minimum for the width and readout.
  static uint32_t RegionLine(uint32_t line, uint32_t width, uint8_t res, bool skip);
  // 0x3040 and 0x3016 of a readout: whole, 2 x 2 or 4 x 4, binned unless skipping.
  static uint16_t ReadMode(uint8_t res, bool skip) {
    return res == 0 ? 0x0041 : uint16_t((res == 1 ? 0x00C3 : 0x01C7) | (skip ? 0 : 0x0400));
  }
  static uint16_t ReadTiming(uint8_t res, bool skip) { return res == 0 || skip ? 0x0121 : 0x0222; }
  uint32_t writtenLine_;  // what 0x300C holds
};

// The gain code of the family: 105/100 of the gain in five ranges of halving resolution.
uint16_t GainCodeC(uint32_t gain);

class UsbModelK09 : public CmosTenMp {
 public:
  UsbModelK09(const char16_t* path, CameraConfig* config, const DeviceModel* model, bool tenMp = false,
              bool keepsLongLine = false);

  HRESULT NewOpen() override { return OpenAndResetPort(); }
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  HRESULT SetExpoTime(unsigned us) override { return ExposeAt(us, SpeedLevel()); }
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  HRESULT SetBinSkip() override;

 protected:
  HRESULT InitSensor() override;

 private:
  HRESULT ExposeAt(unsigned us, unsigned level);
  // The window of the resolution under the hold, then its line length to 0x300C.
  void ApplyWindow();
  HRESULT WriteWindowLine();
  bool tenMp_, keepsLongLine_;
  bool longFrame_ = false;
};

// The later series: K24 as K09, K26 as K11 except that a long exposure keeps its longer line
// until the next window.
class UsbModelK24 : public UsbModelK09 {
 public:
  UsbModelK24(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : UsbModelK09(path, config, model) {}
};
class UsbModelK11 : public UsbModelK09 {
 public:
  UsbModelK11(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : UsbModelK09(path, config, model, true) {}
};
class UsbModelK26 : public UsbModelK09 {
 public:
  UsbModelK26(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : UsbModelK09(path, config, model, true, true) {}
};

class UsbModelK20 : public CmosTenMp {
 public:
  static constexpr bool kDeferredSpeed = true;

  UsbModelK20(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosTenMp(path, config, model, 2, 9000, true, true) {
    builtinLinear_ = &BuiltinCurve('E');
    writtenLine_ = 9000;
  }

  void StopSensor() override { SoftReset(0x0103, 0x0100, 100); }
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetBinSkip() override { return DeferToRegionWrite(); }
  // The window, readout mode and the speed level's line length together.
  HRESULT WriteRoiRegs(const RealRoi& roi) override;

 protected:
  HRESULT InitSensor() override;

 private:
  // The window of a region under the hold; stillLine: the fixed line of a still (0: the
  // speed level's line length after the window).
  void ApplyWindow(const RealRoi& roi, uint16_t stillLine);
};

inline constexpr ResolutionEntry kK09Resolutions[] = {{3328, 2548, 10, 1, 1}, {1664, 1272, 30, 2, 1}};
inline constexpr ResolutionEntry kK11Resolutions[] = {{3584, 2746, 8, 1, 1}, {1792, 1372, 25, 2, 1}, {896, 680, 60, 4, 1}};
inline constexpr ResolutionEntry kK20Resolutions[] = {{3584, 2748, 3, 1, 1}, {1792, 1374, 10, 2, 1}, {896, 684, 25, 4, 1}};

constexpr ModelRow TenMpRow(ModelFactory factory, const char16_t* name, const char* cls, uint16_t pid,
                            std::span<const ResolutionEntry> res) {
  return CmosRow(factory, name, cls, FLAG_CMOS | FLAG_BINSKIP | FLAG_USB30 | FLAG_BIT24 | FLAG_RAW8, pid, res, 3,
                 1.67f, 300, 100, 2000000, 150000);
}
inline constexpr ModelRow kModelK09 = TenMpRow(new_usb<UsbModelK09>, u"Model K09", "ModelK09", 0xC850, kK09Resolutions);
inline constexpr ModelRow kModelK24 = TenMpRow(new_usb<UsbModelK24>, u"Model K09", "ModelK24", 0x3850, kK09Resolutions);
inline constexpr ModelRow kModelK11 = TenMpRow(new_usb<UsbModelK11>, u"Model K11", "ModelK11", 0xC010, kK11Resolutions);
inline constexpr ModelRow kModelK26 = TenMpRow(new_usb<UsbModelK26>, u"Model K11", "ModelK26", 0x3010, kK11Resolutions);

inline constexpr ModelRow kRowsK09K11K20[] = {
    kModelK09, Usb2Twin(kModelK09, u"Model K09(USB2.0)", 0xD850),
    kModelK24, Usb2Twin(kModelK24, u"Model K09(USB2.0)", 0x4850),
    kModelK11, Usb2Twin(kModelK11, u"Model K11(USB2.0)", 0xD010),
    kModelK26, Usb2Twin(kModelK26, u"Model K11(USB2.0)", 0x4010),
    CmosRow(new_usb<UsbModelK20>, u"Model K20", "ModelK20",
            FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_BINSKIP | FLAG_BIT24 | FLAG_RAW8, 0xF010, kK20Resolutions, 5, 1.67f,
            300, 400, 2000000, 300000),
};
