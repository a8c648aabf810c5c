// Model S07: a colour sensor keeping frame length, line length and shutter in its own
// registers; full 2048 x 1536 or a 1920 x 1080 window, and a programmable black level.
#pragma once

#include "sdk/models/SonyModel.h"
#include "sdk/usb/ModelTable.h"

// Unlike S05, it has no still switch of its own: the model row sets still to 0.
class UsbModelS07 : public SonyModel {
 public:
  UsbModelS07(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override { return bNewOpen(true, false); }
  void StopSensor() override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  // Goes with FLAG_BLACKLEVEL in the model row.
  HRESULT SetBlackLevel(int level) override;

 protected:
  HRESULT InitSensor() override;
};

using ImplModelS07 = ImplUsb<UsbModelS07>;

// The order matters: SetExpoTime takes index 1 as the window, with a base frame of 1780 lines
// instead of 1920, and InitSensor sends the bridge 0 for index 0 and 1 otherwise.
inline constexpr ResolutionEntry kS07Resolutions[] = {{2048, 1536, 30, 1, 1}, {1920, 1080, 40, 1, 1}};

inline constexpr ModelRow kModelS07{
    .factory = new_usb<UsbModelS07>, .name = u"Model S07", .cls = "ModelS07",
    .flag = FLAG_CMOS | FLAG_USB30 | FLAG_RAW14 | FLAG_BLACKLEVEL | FLAG_BIT24 | FLAG_RAW8,
    .pid = {0x4008, 0, 0}, .variant = 1, .maxspeed = 3, .defspeed = 3, .preview = 2, .still = 0,
    .restable = kS07Resolutions, .pixsz = 3.45f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 20, .maxexpotime = 5000000,
    .defexpotime = 10000,
    .colormatrix = {1.6104, -0.4833, -0.1271, -0.2517, 1.4436, -0.1919, 0.0492, -0.5808, 1.5316},
    .wbgain = {446, 256, 474}};

// The USB 2 twin is built from the same row with its own name and product id, so a change to
// kModelS07 reaches both.
inline constexpr ModelRow kRowsS07[] = {
    kModelS07,
    Usb2Twin(kModelS07, u"Model S07(USB2.0)", 0x4009),
};
