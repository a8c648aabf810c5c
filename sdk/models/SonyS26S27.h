// Models S26 and S27: a colour sensor with paged 8-bit registers behind the bridge's sensor
// ports on a 72 MHz pixel clock. S26 reads the full 5200 x 3888 frame; S27 crops it to
// 4880 x 3720 and adds the on-camera ISP and stamped trailers. Their run word takes 1 to start.
#pragma once

#include "sdk/models/SonyBridgeModel.h"
#include "sdk/usb/ModelTable.h"

class UsbModelS26 : public SonyBridgeModel {
 public:
  UsbModelS26(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  HRESULT InitSensor() override;
  void ModeBody();
  virtual bool Cropped() const { return false; }  // S27's 4880-wide geometry
};

class UsbModelS27 : public UsbModelS26 {
 public:
  using UsbModelS26::UsbModelS26;

  HRESULT NewOpen() override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;

 protected:
  HRESULT InitSensor() override;
  bool Cropped() const override { return true; }
};

using ImplModelS26 = ImplUsb<UsbModelS26>;
using ImplModelS27 = ImplUsb<UsbModelS27>;

// ---- model rows ----

inline constexpr ResolutionEntry kS26Resolutions[] = {
    {5200, 3888, 10, 1, 1}, {2592, 1944, 25, 2, 1}, {1728, 1296, 40, 3, 1}};
inline constexpr ResolutionEntry kS27Resolutions[] = {
    {4880, 3720, 10, 1, 1}, {2448, 1836, 25, 2, 1}, {1632, 1224, 40, 3, 1}};

inline constexpr ModelRow kModelS26{
    .factory = new_usb<UsbModelS26>, .name = u"Model S26", .cls = "ModelS26",
    .flag = FLAG_CMOS | FLAG_USB30 | FLAG_RAW12 | FLAG_BIT24 | FLAG_RAW8,
    .pid = {0x1233, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 3, .still = 3,
    .restable = kS26Resolutions, .pixsz = 1.2f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 1500, .minexpotime = 100, .maxexpotime = 15000000,
    .defexpotime = 50000,
    .colormatrix = {1.6632, -0.5418, -0.1214, -0.2807, 1.5596, -0.2789, 0.0214, -0.6317, 1.6103},
    .wbgain = {468, 256, 452}};

inline constexpr ModelRow kModelS27 = [] {
  ModelRow r = kModelS26;
  r.factory = new_usb<UsbModelS27>;
  r.name = u"Model S26";
  r.cls = "ModelS27";
  r.flag |= FLAG_ISP;
  r.pid[0] = 0x1252;
  r.restable = kS27Resolutions;
  return r;
}();

inline constexpr ModelRow kRowsS26S27[] = {
    kModelS26,
    Usb2Twin(kModelS26, u"Model S26(USB2.0)", 0x1234),
    kModelS27,
    Usb2Twin(kModelS27, u"Model S26(USB2.0)", 0x1253),
};
