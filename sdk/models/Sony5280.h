// Model S25: a 5280 x 3954 sensor with five readout modes (full frame, a square crop and
// twofold, threefold and ninefold binning), a switchable conversion gain and the on-camera
// ISP. The bridge times the sensor; the registers (mostly chip 02) go through the chip port.
#pragma once

#include "sdk/models/SonyBridgeModel.h"
#include "sdk/usb/ModelTable.h"

class UsbModelS25 : public SonyBridgeModel {
 public:
  UsbModelS25(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  RealRoi AdjustRoi(const RealRoi& requested) override;
  HRESULT WriteRoiRegs(const RealRoi& region) override;
  HRESULT SetConversionGain(int on) override;
  HRESULT SetBlackLevel(int level) override;
  uint64_t GetFeatures() override;

 protected:
  HRESULT InitSensor() override;
  void ApplyReadoutMode();
  // xr: the window's distance from the right edge of the resolution.
  HRESULT ProgramRoi(uint16_t w, uint16_t h, uint32_t xr, uint32_t y);
  void WriteConversionGainTable(bool on);

  uint16_t windowHeight_ = 3954;
};

using ImplModelS25 = ImplUsb<UsbModelS25>;

// ---- model rows ----

inline constexpr ResolutionEntry kS25Resolutions[] = {{5280, 3954, 17, 1, 1},
                                                      {3952, 3952, 17, 1, 1},
                                                      {2640, 1976, 56, 2, 1},
                                                      {1760, 1316, 67, 3, 1},
                                                      {584, 438, 190, 9, 1}};

inline constexpr ModelRow kModelS25{
    .factory = new_usb<UsbModelS25>, .name = u"Model S25", .cls = "ModelS25", .flag = 0x85442049,
    .pid = {0x1256, 0, 0}, .variant = 1, .maxspeed = 3, .defspeed = 3, .preview = 5, .still = 5,
    .restable = kS25Resolutions, .pixsz = 3.76f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 1, .lutcontrast = 1, .maxgain = 3000, .minexpotime = 10, .maxexpotime = 5000000,
    .defexpotime = 10000,
    .colormatrix = {1.5830, -0.4412, -0.1418, -0.2503, 1.4861, -0.2358, 0.0329, -0.5527, 1.5198},
    .wbgain = {455, 256, 465}};

inline constexpr ModelRow kRows5280[] = {kModelS25, Usb2Twin(kModelS25, u"Model S25(USB2.0)", 0x1257)};
