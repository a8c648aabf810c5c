// Models Q09 (3264 x 2448), Q11 (3488 x 2616) and Q19 (3584 x 2748): the 16-bit-register
// sensor family of K20 read directly, each with its own window on the sensor. Speed and bin/skip
// wait for the region write before the next frame, which programs the window, readout and
// line length together.
#pragma once

#include "sdk/models/CmosK09K11K20.h"

class CmosWindowedTenMp : public CmosTenMp {
 public:
  static constexpr bool kDeferredSpeed = true;
  // Per resolution: the whole frame's first and last column and row, line and frame length;
  // the region's place (first column = f x0 + x, last = f x1 + xEnd, rows likewise); the line
  // added to twice the region's width at speed level 0 to 5.
  struct Whole {
    uint16_t xs, xe, ys, ye, line, frame;
  };
  struct Place {
    uint16_t f, x, xEnd, y, yEnd;
  };
  struct Layout {
    Whole whole[3];
    Place place[3];
    uint16_t lines[3][6];
    bool fastQuarterClock;  // 60 MHz exposure clock at quarter size (else 48)
    bool ownClocks;         // Q09's clock set-up (else the shared one of Q11 and Q19)
  };

  CmosWindowedTenMp(const char16_t* path, CameraConfig* config, const DeviceModel* model, const Layout& layout,
                    uint32_t lineLength);

  void StopSensor() override { SoftReset(0x0103, 0x0100, 100); }
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override { return WriteGains(GainCodeC, gain); }
  HRESULT SetBinSkip() override { return DeferToRegionWrite(); }
  // Resolutions above 2 and speed levels above 5 are refused before anything is written.
  HRESULT WriteRoiRegs(const RealRoi& roi) override;

 protected:
  HRESULT InitSensor() override;

 private:
  // The whole frame of the resolution with its own line and frame length.
  HRESULT WriteFormat();
  const Layout& layout_;
};

class UsbModelQ09 : public CmosWindowedTenMp {
 public:
  UsbModelQ09(const char16_t* path, CameraConfig* config, const DeviceModel* model);
};
class UsbModelQ11 : public CmosWindowedTenMp {
 public:
  UsbModelQ11(const char16_t* path, CameraConfig* config, const DeviceModel* model);
};
class UsbModelQ19 : public CmosWindowedTenMp {
 public:
  UsbModelQ19(const char16_t* path, CameraConfig* config, const DeviceModel* model);
};

inline constexpr ResolutionEntry kQ09Resolutions[] = {{3264, 2448, 6, 1, 1}, {1600, 1200, 20, 2, 1}, {800, 600, 40, 4, 1}};
inline constexpr ResolutionEntry kQ11Resolutions[] = {{3488, 2616, 5, 1, 1}, {1744, 1308, 18, 2, 1}, {872, 654, 36, 4, 1}};
