// Models S11, S12 and S15: one 3072 x 2048 sensor with a 1536 x 1024 binned mode, addressed
// with two-byte register numbers (request 0x26). S11 (monochrome) and S12 (colour) let the
// sensor time itself (line length HMAX and frame length VMAX in the sensor); S15 (colour,
// on-camera ISP) lets the bridge time it, crops a window and stamps its frames.
#pragma once

#include "sdk/models/SonyBridgeModel.h"
#include "sdk/usb/ModelTable.h"

class UsbModelS11 : public SonyBridgeModel {
 public:
  UsbModelS11(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override { return bNewOpen(true, false); }
  void StopSensor() override;
  // The entering flag of the camera object's still steps re-programs speed and exposure.
  void SetStillMode(uint8_t resolution, bool reprogram, bool raw) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  HRESULT InitSensor() override;
  void ApplyReadoutMode();
  HRESULT WriteLineLength(uint16_t value);
  virtual bool Colour() const { return false; }
};

class UsbModelS12 : public UsbModelS11 {
 public:
  using UsbModelS11::UsbModelS11;

 protected:
  bool Colour() const override { return true; }
};

class UsbModelS15 : public SonyBridgeModel {
 public:
  UsbModelS15(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  RealRoi AdjustRoi(const RealRoi& requested) override;
  HRESULT WriteRoiRegs(const RealRoi& region) override;
  HRESULT SetBlackLevel(int level) override;
  HRESULT SetSharpen(uint32_t word) override;
  uint64_t GetFeatures() override;

 protected:
  HRESULT InitSensor() override;
  void ApplyReadoutMode();
  HRESULT ProgramRoi(uint16_t w, uint16_t h, uint32_t x, uint32_t y);
  void SetIspOrder();

  uint16_t fullWidth_ = 3072, fullHeight_ = 2048;
  uint16_t halfWidth_ = 1536, halfHeight_ = 1024;
};

using ImplModelS11 = ImplUsb<UsbModelS11>;
using ImplModelS12 = ImplUsb<UsbModelS12>;
using ImplModelS15 = ImplUsb<UsbModelS15>;

// ---- model rows ----
// S11's USB 3 row is the model table's "Model B".

inline constexpr ResolutionEntry kS11Resolutions[] = {{3072, 2048, 30, 1, 1}, {1536, 1024, 50, 2, 1}};
inline constexpr ResolutionEntry kS12Resolutions[] = {{3072, 2048, 15, 1, 1}, {1536, 1024, 25, 2, 1}};
inline constexpr ResolutionEntry kS15Resolutions[] = {{3072, 2048, 30, 1, 1}, {1536, 1024, 38, 2, 1}};

inline constexpr ModelRow kModelS12{
    .factory = new_usb<UsbModelS12>, .name = u"Model S12", .cls = "ModelS12", .flag = 0x81004041,
    .pid = {0x4000, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 2, .still = 2,
    .restable = kS12Resolutions, .pixsz = 2.4f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 244, .maxexpotime = 2000000,
    .defexpotime = 94000,
    .colormatrix = {1.5216, -0.3847, -0.1369, -0.2513, 1.4622, -0.2109, 0.0395, -0.5766, 1.5371},
    .wbgain = {460, 256, 462}};

inline constexpr ModelRow kModelS15{
    .factory = new_usb<UsbModelS15>, .name = u"Model S12", .cls = "ModelS15", .flag = 0x81442049,
    .pid = {0x111A, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 2, .still = 2,
    .restable = kS15Resolutions, .pixsz = 2.4f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 33, .maxexpotime = 2000000,
    .defexpotime = 10000,
    .colormatrix = {1.5216, -0.3847, -0.1369, -0.2513, 1.4622, -0.2109, 0.0395, -0.5766, 1.5371},
    .wbgain = {460, 256, 462}};

inline constexpr ModelRow kRows3072[] = {
    kModelS12, Usb2Twin(kModelS12, u"Model S12(USB2.0)", 0x4001),
    kModelS15, Usb2Twin(kModelS15, u"Model S12(USB2.0)", 0x111B),
};
