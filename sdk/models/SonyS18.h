// Model S18: the 5440 x 3648 output geometry on a sensor with 8-bit registers at 16-bit
// addresses, written through the bulk triple path with every group between the sensor's
// hold register and its release, on a 72 MHz clock, with a hardware region of interest.
#pragma once

#include "sdk/models/SonyBridgeModel.h"
#include "sdk/usb/ModelTable.h"

class UsbModelS18 : public SonyBridgeModel {
 public:
  UsbModelS18(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  RealRoi AdjustRoi(const RealRoi& requested) override;
  HRESULT WriteRoiRegs(const RealRoi& region) override;

 protected:
  HRESULT InitSensor() override;
  void ModeBody();
  void WriteWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y);

  uint16_t windowHeight_ = 3648;
};

using ImplModelS18 = ImplUsb<UsbModelS18>;

// ---- model rows ----

inline constexpr ResolutionEntry kS18Resolutions[] = {
    {5440, 3648, 10, 1, 1}, {2736, 1824, 25, 2, 1}, {1824, 1216, 40, 3, 1}};

inline constexpr ModelRow kModelS18{
    .factory = new_usb<UsbModelS18>, .name = u"Model S18", .cls = "ModelS18",
    .flag = FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_USB30 | FLAG_RAW12 | FLAG_ISP | FLAG_BIT24 | FLAG_RAW8,
    .pid = {0x1556, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 3, .still = 3,
    .restable = kS18Resolutions, .pixsz = 2.4f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 264, .maxexpotime = 15000000,
    .defexpotime = 10000,
    .colormatrix = {1.5813, -0.4402, -0.1411, -0.2431, 1.4719, -0.2288, 0.0392, -0.5706, 1.5314},
    .wbgain = {452, 256, 470}};

inline constexpr ModelRow kRowsS18[] = {
    kModelS18,
    Usb2Twin(kModelS18, u"Model S18(USB2.0)", 0x1557),
};
