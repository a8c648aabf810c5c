// Models S01 and S02: one 1280 x 960 sensor and bridge. S01 reads 12-bit samples and offers
// bin or skip at half size; S02 reads 10-bit samples at twice the clock, without the choice.
// S01 is the family's example; S02 differs only in its constants, speed and readout lists.
#pragma once

#include <span>

#include "sdk/models/SonyModel.h"
#include "sdk/usb/ModelTable.h"

class UsbModelS01 : public SonyModel {
 public:
  UsbModelS01(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  void StopSensor() override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  RealRoi AdjustRoi(const RealRoi& requested) override;
  HRESULT WriteRoiRegs(const RealRoi& region) override;
  HRESULT SetBinSkip() override;  // bin or skip at the reduced resolution

 protected:
  HRESULT InitSensor() override;
  virtual double ExposureClock() const;
  // Line length of a level before the full-resolution minimum and the rounding to 4.
  virtual uint32_t SpeedValue(uint16_t level) const;
  virtual void ApplyReadoutMode();
  virtual std::span<const uint16_t> StartListA() const;
  virtual std::span<const uint16_t> ListB() const;
  // Window and bridge crop of (w, h) at (x, y); then the speed follows the width.
  void ProgramRoi(uint16_t w, uint16_t h, uint32_t x, uint32_t y);

  uint16_t windowWidth_ = 1280;
  uint16_t windowHeight_ = 960;
};

class UsbModelS02 : public UsbModelS01 {
 public:
  using UsbModelS01::UsbModelS01;

 protected:
  double ExposureClock() const override;
  uint32_t SpeedValue(uint16_t level) const override;
  void ApplyReadoutMode() override;
  std::span<const uint16_t> StartListA() const override;
  std::span<const uint16_t> ListB() const override;
};

using ImplModelS01 = ImplUsb<UsbModelS01>;
using ImplModelS02 = ImplUsb<UsbModelS02>;

// ---- model rows ----
// "Model A" is S01 (its USB 3 row is the model table's example row).

inline constexpr ResolutionEntry kS01Resolutions[] = {{1280, 960, 60, 1, 1}, {640, 480, 120, 2, 1}};

inline constexpr ModelRow kModelA{
    .factory = new_usb<UsbModelS01>, .name = u"Model A", .cls = "ModelA",
    .flag = FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_BINSKIP | FLAG_USB30 | FLAG_RAW12 | FLAG_BIT24 | FLAG_RAW8,
    .pid = {0x110D, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 2, .still = 0,
    .restable = kS01Resolutions, .pixsz = 3.75f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 30000, .minexpotime = 14, .maxexpotime = 15000000,
    .defexpotime = 10000,
    .colormatrix = {0.943121, -0.21281, 0.269689, -0.23624, 1.17042, 0.065819, 0.077788, -0.445289, 1.367502},
    .wbgain = {456, 256, 456}};

inline constexpr ModelRow kModelS02{
    .factory = new_usb<UsbModelS02>, .name = u"Model S02", .cls = "ModelS02",
    .flag = FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_USB30 | FLAG_RAW10 | FLAG_BIT24 | FLAG_RAW8,
    .pid = {0x11F8, 0, 0}, .variant = 1, .maxspeed = 3, .defspeed = 2, .preview = 2, .still = 0,
    .restable = kS01Resolutions, .pixsz = 3.75f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 30000, .minexpotime = 14, .maxexpotime = 15000000,
    .defexpotime = 10000,
    .colormatrix = {1.4512, -0.3821, -0.0691, -0.2633, 1.4105, -0.1472, 0.0418, -0.5377, 1.4959},
    .wbgain = {440, 256, 470}};

inline constexpr ModelRow kRowsS01S02[] = {
    kModelA,
    Usb2Twin(kModelA, u"Model A(USB2.0)", 0x110E),
    kModelS02,
    Usb2Twin(kModelS02, u"Model S02(USB2.0)", 0x11F9),
};
