// Model S19: a colour 4632 x 3488 sensor with 16-bit registers at 8-bit addresses (written
// through the bridge's sensor word path), full, 2x2 and 3x3 readouts, the frame length in the
// bridge, and a readout switch for stills. Bridges 0x0500 to 0x0FFF crop in the bridge.
#pragma once

#include "sdk/models/SonyModel.h"
#include "sdk/usb/ModelTable.h"

class UsbModelS19 : public SonyModel {
 public:
  UsbModelS19(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  HRESULT InitSensor() override;
  HRESULT ApplyReadoutMode();
  void ApplyBridgeReadout();
  HRESULT SensorWordList(std::span<const uint16_t> words) { return WriteRegList(words.data(), uint32_t(words.size())); }
};

using ImplModelS19 = ImplUsb<UsbModelS19>;

inline constexpr ResolutionEntry kS19Resolutions[] = {
    {4632, 3488, 10, 1, 1}, {2320, 1740, 25, 2, 1}, {1536, 1160, 40, 3, 1}};

inline constexpr ModelRow kModelS19{
    .factory = new_usb<UsbModelS19>, .name = u"Model S19", .cls = "ModelS19",
    .flag = FLAG_CMOS | FLAG_USB30 | FLAG_RAW12 | FLAG_BIT24 | FLAG_RAW8,
    .pid = {0x3016, 0, 0}, .variant = 1, .maxspeed = 3, .defspeed = 3, .preview = 3, .still = 3,
    .restable = kS19Resolutions, .pixsz = 3.8f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 40, .maxexpotime = 5000000,
    .defexpotime = 20000,
    .colormatrix = {1.5517, -0.4228, -0.1289, -0.2645, 1.4913, -0.2268, 0.0455, -0.5921, 1.5466},
    .wbgain = {460, 256, 462}};

inline constexpr ModelRow kRowsS19[] = {
    kModelS19,
    Usb2Twin(kModelS19, u"Model S19(USB2.0)", 0x4016),
};
