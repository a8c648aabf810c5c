// Model S05: a colour 1920 x 1200 sensor that keeps frame length and line length in its own
// registers and switches between full and half size for a still without a stream restart.
#pragma once

#include "sdk/models/SonyModel.h"
#include "sdk/usb/ModelTable.h"

class UsbModelS05 : public SonyModel {
 public:
  UsbModelS05(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  HRESULT InitSensor() override;
  void ApplyReadout();
  // Sensor reset, start list A, hold, sample width and list B: what a start and a still
  // switch share.
  HRESULT LoadSensor(bool stopAtFailure);
};

using ImplModelS05 = ImplUsb<UsbModelS05>;

inline constexpr ResolutionEntry kS05Resolutions[] = {{1920, 1200, 40, 1, 1}, {960, 600, 80, 2, 1}};

inline constexpr ModelRow kModelS05{
    .factory = new_usb<UsbModelS05>, .name = u"Model S05", .cls = "ModelS05",
    .flag = FLAG_CMOS | FLAG_USB30 | FLAG_RAW12 | FLAG_BIT24 | FLAG_RAW8,
    .pid = {0x3723, 0, 0}, .variant = 1, .maxspeed = 3, .defspeed = 3, .preview = 2, .still = 2,
    .restable = kS05Resolutions, .pixsz = 5.86f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 20, .maxexpotime = 5000000,
    .defexpotime = 10000,
    .colormatrix = {1.5832, -0.4517, -0.1315, -0.2706, 1.4698, -0.1992, 0.0387, -0.5514, 1.5127},
    .wbgain = {452, 256, 468}};

inline constexpr ModelRow kRowsS05[] = {
    kModelS05,
    Usb2Twin(kModelS05, u"Model S05(USB2.0)", 0x4723),
};
