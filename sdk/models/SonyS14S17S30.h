// Models S14, S17 and S30: one colour 5440 x 3648 sensor with paged 8-bit registers behind
// the bridge's sensor ports, full size and 2x2 / 3x3 binning. S14 is the plain camera; S17
// adds the on-camera ISP, a black level, sharpening and stamped trailers; S30 drives its line
// length by bandwidth and its frame length by the precise frame rate, and adds noise
// reduction, RGB888 output and the bridge's frame geometry.
#pragma once

#include "sdk/models/SonyBridgeModel.h"
#include "sdk/usb/ModelTable.h"

class UsbModelS14 : public SonyBridgeModel {
 public:
  UsbModelS14(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  HRESULT InitSensor() override;
  // Start table, wide-sample switch, standby off, mode body, tail table.
  HRESULT StartTables(std::span<const uint16_t> start, std::span<const uint16_t> tail, bool wide);
  virtual void ModeBody();
  // Sensor 0.03 to 0.07 of the current index, then the bridge's readout geometry.
  void WriteModeRows(const uint16_t (*bridge)[5]);
  // Exposure lines at the current index: (t x 48 - offset) / line length, at least 4.
  uint32_t ExposureLinesAt(uint32_t us) const;
  // Shutter 0.0B / 0.0C and the bridge frame length in one table.
  HRESULT WriteShutter(uint32_t lines, uint32_t frameLength);
  uint32_t SpeedLine(unsigned short level, const uint32_t (*usb3)[3], uint32_t other) const;
};

class UsbModelS17 : public UsbModelS14 {
 public:
  UsbModelS17(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  uint64_t GetFeatures() override;
  HRESULT SetSpeed(unsigned short level) override;
  HRESULT SetBlackLevel(int level) override;
  HRESULT SetSharpen(uint32_t word) override;

 protected:
  HRESULT InitSensor() override;
  void ModeBody() override;
};

class UsbModelS30 : public UsbModelS14 {
 public:
  UsbModelS30(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  uint64_t GetFeatures() override;
  HRESULT SetExpoTime(unsigned us) override;
  void SetBitDepth(int wide) override;
  void SetPixelFormat(unsigned previous) override;
  HRESULT SetBandwidth(unsigned percent, int reapply) override;
  int GetMaxFrameRate() override;
  int GetMinFrameRate() override;
  HRESULT SetSharpen(uint32_t word) override;
  HRESULT SetDenoise(int level) override;

 protected:
  HRESULT InitSensor() override;
  void ModeBody() override;
  // RAW12 counts as wide whatever the largest bit depth.
  bool Wide30() const;
  bool Rgb888() const;
  void WriteFrameGeometry(uint32_t w, uint32_t h);

  uint16_t outWidth_ = 5440;
  uint16_t outHeight_ = 3648;
  uint32_t baseFrameLength_ = 3728;
  uint32_t baseLineLength_ = 2320;
};

using ImplModelS14 = ImplUsb<UsbModelS14>;
using ImplModelS17 = ImplUsb<UsbModelS17>;
using ImplModelS30 = ImplUsb<UsbModelS30>;

// ---- model rows ----

inline constexpr ResolutionEntry kS14Resolutions[] = {
    {5440, 3648, 10, 1, 1}, {2736, 1824, 25, 2, 1}, {1824, 1216, 40, 3, 1}};

inline constexpr ModelRow kModelS14{
    .factory = new_usb<UsbModelS14>, .name = u"Model S14", .cls = "ModelS14",
    .flag = FLAG_CMOS | FLAG_USB30 | FLAG_RAW12 | FLAG_BIT24 | FLAG_RAW8,
    .pid = {0x1110, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 3, .still = 3,
    .restable = kS14Resolutions, .pixsz = 2.4f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 264, .maxexpotime = 15000000,
    .defexpotime = 10000,
    .colormatrix = {1.5813, -0.4402, -0.1411, -0.2431, 1.4719, -0.2288, 0.0392, -0.5706, 1.5314},
    .wbgain = {452, 256, 470}};

inline constexpr ModelRow kModelS17 = [] {
  ModelRow r = kModelS14;
  r.factory = new_usb<UsbModelS17>;
  r.name = u"Model S14";
  r.cls = "ModelS17";
  r.flag |= FLAG_ISP | FLAG_BLACKLEVEL;
  r.pid[0] = 0x1122;
  return r;
}();

inline constexpr ModelRow kModelS30 = [] {
  ModelRow r = kModelS14;
  r.factory = new_usb<UsbModelS30>;
  r.name = u"Model S14";
  r.cls = "ModelS30";
  r.flag |= FLAG_ISP | FLAG_DDR | FLAG_PRECISE_FRAMERATE;
  r.pid[0] = 0x1328;
  r.maxspeed = 9;
  r.defspeed = 9;
  return r;
}();

// The later build of S30: RGB888 output, variant 2.
inline constexpr ModelRow kModelS30C = [] {
  ModelRow r = kModelS30;
  r.flag |= FLAG_RGB888;
  r.pid[0] = 0x15D7;
  r.variant = 2;
  return r;
}();

inline constexpr ModelRow kRowsS14S17S30[] = {
    kModelS14,
    Usb2Twin(kModelS14, u"Model S14(USB2.0)", 0x1111),
    kModelS17,
    Usb2Twin(kModelS17, u"Model S14(USB2.0)", 0x1123),
    kModelS30,
    kModelS30C,
    Usb2Twin(kModelS30, u"Model S14(USB2.0)", 0x1329),
    Usb2Twin(kModelS30C, u"Model S14(USB2.0)", 0x15D8),
};
