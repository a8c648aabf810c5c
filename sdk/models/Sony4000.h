// Models S13 and S16: one 4000 x 3000 sensor with a 2048 x 1080 second mode. The bridge times
// the sensor; its one-byte registers (chips 00 to 03) go through the bridge's chip port.
// Neither crops the sensor. S13's bridge version decides its bridge id, run word and trailer;
// S16 adds the on-camera ISP, black level and stamped frames.
#pragma once

#include "sdk/models/SonyBridgeModel.h"
#include "sdk/usb/ModelTable.h"

class Sensor4000Model : public SonyBridgeModel {
 public:
  Sensor4000Model(const char16_t* path, CameraConfig* config, const DeviceModel* model, bool s16);

  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  // The readout words and fixed values (S13 ten, S16 nine), then tables A and B.
  HRESULT WriteModeList();
  HRESULT WriteTables();
  void ApplyReadoutMode();
  bool Second() const { return Resolution() == 1; }

  const bool s16_;
};

class UsbModelS13 : public Sensor4000Model {
 public:
  UsbModelS13(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : Sensor4000Model(path, config, model, false) {}
  HRESULT NewOpen() override;
  void StopSensor() override;
  // The entering flag of the camera object's still steps re-programs speed and exposure.
  void SetStillMode(uint8_t resolution, bool reprogram, bool raw) override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;

 protected:
  HRESULT InitSensor() override;
};

class UsbModelS16 : public Sensor4000Model {
 public:
  UsbModelS16(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : Sensor4000Model(path, config, model, true) {}
  HRESULT NewOpen() override;
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  HRESULT SetBlackLevel(int level) override;

 protected:
  HRESULT InitSensor() override;
};

using ImplModelS13 = ImplUsb<UsbModelS13>;
using ImplModelS16 = ImplUsb<UsbModelS16>;

// ---- model rows ----

inline constexpr ResolutionEntry kS13Resolutions[] = {{4000, 3000, 7, 1, 1}, {2048, 1080, 30, 2, 1}};
inline constexpr ResolutionEntry kS16Resolutions[] = {{4000, 3000, 25, 1, 1}, {2048, 1080, 50, 2, 1}};

inline constexpr ModelRow kModelS13{
    .factory = new_usb<UsbModelS13>, .name = u"Model S13", .cls = "ModelS13", .flag = 0x81002041,
    .pid = {0x4002, 0, 0}, .variant = 1, .maxspeed = 3, .defspeed = 3, .preview = 2, .still = 2,
    .restable = kS13Resolutions, .pixsz = 1.85f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 10, .maxexpotime = 5000000,
    .defexpotime = 10000,
    .colormatrix = {1.6102, -0.4721, -0.1381, -0.2650, 1.5036, -0.2386, 0.0412, -0.5898, 1.5486},
    .wbgain = {450, 256, 470}};

inline constexpr ModelRow kModelS16{
    .factory = new_usb<UsbModelS16>, .name = u"Model S13", .cls = "ModelS16", .flag = 0x81442041,
    .pid = {0x1134, 0, 0}, .variant = 1, .maxspeed = 3, .defspeed = 3, .preview = 2, .still = 2,
    .restable = kS16Resolutions, .pixsz = 1.85f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 10, .maxexpotime = 5000000,
    .defexpotime = 10000,
    .colormatrix = {1.6102, -0.4721, -0.1381, -0.2650, 1.5036, -0.2386, 0.0412, -0.5898, 1.5486},
    .wbgain = {450, 256, 470}};

inline constexpr ModelRow kRows4000[] = {
    kModelS13, Usb2Twin(kModelS13, u"Model S13(USB2.0)", 0x4003),
    kModelS16, Usb2Twin(kModelS16, u"Model S13(USB2.0)", 0x1135),
};
