// Models S03 (monochrome) and S06 (colour): one 1920 x 1200 sensor whose registers are reached
// through the bridge's sensor ports (bridge register 0x1000 + page, value register << 8 | byte).
// The frame length lives in the bridge. S03 crops in the bridge and, with firmware byte 1 or
// more, frames its image with a 4-byte marker.
#pragma once

#include "sdk/models/SonyModel.h"
#include "sdk/usb/ModelTable.h"

// What both port-register models share: shutter and frame length under the register hold,
// the gain code, the bridge-id poll at open and the live version word.
class SonyPortModel : public SonyModel {
 public:
  SonyPortModel(const char16_t* path, CameraConfig* config, const DeviceModel* model, uint32_t lineLength);
  HRESULT SetExpoGain(unsigned short gain) override;

 protected:
  // Shutter (12 bits) and frame length between register hold on and off.
  HRESULT WriteShutter(uint32_t shutter, uint32_t frameLength);
  HRESULT ProgramExposure(uint32_t us, double clock, uint32_t base);
};

class UsbModelS03 : public SonyPortModel {
 public:
  UsbModelS03(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  void StopSensor() override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetSpeed(unsigned short level) override;
  RealRoi AdjustRoi(const RealRoi& requested) override;
  HRESULT WriteRoiRegs(const RealRoi& region) override;

 protected:
  HRESULT InitSensor() override;
  // The vertical window in the sensor and the crop in the bridge; then the speed again.
  void ProgramRegion(uint16_t w, uint16_t h, uint16_t x, uint16_t y);

  uint16_t windowWidth_ = 1920;
  uint16_t windowHeight_ = 1200;
};

class UsbModelS06 : public SonyPortModel {
 public:
  UsbModelS06(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  void StopSensor() override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  HRESULT InitSensor() override;

  bool fastBridge_ = false;  // bridge versions 0x0200 to 0x03FF
};

using ImplModelS03 = ImplUsb<UsbModelS03>;
using ImplModelS06 = ImplUsb<UsbModelS06>;

// ---- model rows ----

inline constexpr ResolutionEntry kS03Resolutions[] = {{1920, 1200, 40, 1, 1}};

inline constexpr ModelRow kModelS03{
    .factory = new_usb<UsbModelS03>, .name = u"Model S03M", .cls = "ModelS03",
    .flag = FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_MONO | FLAG_USB30 | FLAG_RAW12 | FLAG_BIT24 | FLAG_RAW8 |
            FLAG_GLOBAL_SHUTTER,
    .pid = {0x1144, 0, 0}, .variant = 1, .maxspeed = 3, .defspeed = 3, .preview = 1, .still = 0,
    .restable = kS03Resolutions, .pixsz = 5.86f, .defres = 0, .bayer = BAYER_MONO, .curve = 0, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 20, .maxexpotime = 5000000,
    .defexpotime = 10000, .colormatrix = {}, .wbgain = {}};

inline constexpr ModelRow kModelS06{
    .factory = new_usb<UsbModelS06>, .name = u"Model S06", .cls = "ModelS06",
    .flag = FLAG_CMOS | FLAG_USB30 | FLAG_RAW12 | FLAG_BIT24 | FLAG_RAW8 | FLAG_GLOBAL_SHUTTER,
    .pid = {0x4006, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 1, .still = 0,
    .restable = kS03Resolutions, .pixsz = 5.86f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 20, .maxexpotime = 5000000,
    .defexpotime = 10000,
    .colormatrix = {1.6251, -0.4890, -0.1361, -0.2874, 1.5123, -0.2249, 0.0521, -0.6140, 1.5619},
    .wbgain = {430, 256, 480}};

inline constexpr ModelRow kRowsS03S06[] = {
    kModelS03,
    Usb2Twin(kModelS03, u"Model S03M(USB2.0)", 0x1145),
    kModelS06,
    Usb2Twin(kModelS06, u"Model S06(USB2.0)", 0x4007),
};
