// Model S28: the 4880 x 3720 camera on a sensor with 16-bit register addresses in the SMIA
// map, written through the bulk triple path with every parameter group between the grouped
// parameter hold and its release. It mirrors the image horizontally, so its hardware region
// counts columns from the right edge; long exposures lengthen the line.
#pragma once

#include "sdk/models/SonyBridgeModel.h"
#include "sdk/usb/ModelTable.h"

class UsbModelS28 : public SonyBridgeModel {
 public:
  UsbModelS28(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  void StopSensor() override {}  // the sensor streams until the camera closes or restarts
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  HRESULT SetBlackLevel(int level) override;
  RealRoi AdjustRoi(const RealRoi& requested) override;
  HRESULT WriteRoiRegs(const RealRoi& region) override;

 protected:
  HRESULT InitSensor() override;
  void ModeBody();
  void WriteWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y);
  HRESULT WriteLineLength(uint32_t value);

  uint16_t baseLineLength_ = 2000;
  uint16_t outHeight_ = 3840;
};

using ImplModelS28 = ImplUsb<UsbModelS28>;

// ---- model rows ----

inline constexpr ResolutionEntry kS28Resolutions[] = {
    {4880, 3720, 10, 1, 1}, {2448, 1836, 25, 2, 1}, {1632, 1224, 40, 3, 1}};

inline constexpr ModelRow kModelS28{
    .factory = new_usb<UsbModelS28>, .name = u"Model S28", .cls = "ModelS28",
    .flag = FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_USB30 | FLAG_RAW10 | FLAG_ISP | FLAG_BLACKLEVEL | FLAG_BIT24 |
            FLAG_RAW8,
    .pid = {0x1601, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 3, .still = 3,
    .restable = kS28Resolutions, .pixsz = 1.4f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 13, .maxexpotime = 3480000,
    .defexpotime = 10000,
    .colormatrix = {1.7021, -0.5934, -0.1087, -0.3012, 1.6127, -0.3115, 0.0087, -0.6781, 1.6694},
    .wbgain = {476, 256, 440}};

inline constexpr ModelRow kRowsS28[] = {
    kModelS28,
    Usb2Twin(kModelS28, u"Model S28(USB2.0)", 0x1602),
};
