// Models S20, S21 and S22: three generations of a camera on a 3704 x 2778 sensor with 16-bit
// register addresses, most of them sent in sensor-pair bulks (request 0xDB), with hardware
// regions and the sensor temperature. S21 adds a sixth resolution; S22 lets the bridge time
// the frames and adds the trigger and the frame-memory flush.
#pragma once

#include "sdk/models/SonyBridgeModel.h"
#include "sdk/usb/ModelTable.h"

class UsbModelS20 : public SonyBridgeModel {
 public:
  UsbModelS20(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  void SetBitDepth(int wide) override;
  HRESULT GetTemperature(short* out) override;
  RealRoi AdjustRoi(const RealRoi& requested) override;
  HRESULT WriteRoiRegs(const RealRoi& region) override;

 protected:
  enum class Gen { S20, S21, S22 };
  UsbModelS20(const char16_t* path, CameraConfig* config, const DeviceModel* model, Gen gen);

  HRESULT InitSensor() override;
  void ModeBody();
  void WriteWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y);
  // Frame length of the window at the current index.
  uint32_t BaseFrameLength() const;
  // Line-length list between hold and release (0x3084 / 0x3086 / 0x30AC).
  HRESULT WriteSensorLine(uint32_t value);
  // The level's line length of the current index group.
  uint32_t SpeedValue(unsigned short level, bool usb3) const;
  // The pause after a start on a USB 2 record.
  uint32_t SettlePauseMs() const;
  uint32_t ColumnStep() const;
  bool Stamped() const { return bridgeVersion_ >= 0x0300 && bridgeVersion_ <= 0x0FFF; }

  // S22: the bridge times the frames. Run routine: 0xFFFF runs continuously, 0 stops (with
  // the legacy switch around it), n releases n frames.
  HRESULT RunRoutine(uint16_t value);
  // The run routine for the trigger mode, then the frame-memory flush.
  HRESULT TriggerSteps();
  void WriteFrameGeometry(uint32_t w, uint32_t h);

  const Gen gen_;
  uint16_t windowHeight_;
  uint16_t windowWidth_ = 3712;
};

class UsbModelS21 : public UsbModelS20 {
 public:
  UsbModelS21(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : UsbModelS20(path, config, model, Gen::S21) {}
};

class UsbModelS22 : public UsbModelS20 {
 public:
  UsbModelS22(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : UsbModelS20(path, config, model, Gen::S22) {}

  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetSpeed(unsigned short level) override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  void SetTriggerMode(uint8_t previous) override;
  HRESULT SoftwareTrigger(unsigned count) override;
};

using ImplModelS20 = ImplUsb<UsbModelS20>;
using ImplModelS21 = ImplUsb<UsbModelS21>;
using ImplModelS22 = ImplUsb<UsbModelS22>;

// ---- model rows ----

inline constexpr ResolutionEntry kS20Resolutions[] = {{3704, 2778, 15, 1, 1}, {4096, 2160, 20, 1, 1},
                                                     {2760, 2072, 25, 1, 1}, {2048, 1080, 45, 2, 1},
                                                     {1360, 720, 60, 3, 1}};
inline constexpr ResolutionEntry kS21Resolutions[] = {{3704, 2808, 15, 1, 1}, {4096, 2160, 20, 1, 1},
                                                     {2760, 2072, 25, 1, 1}, {2048, 1080, 45, 2, 1},
                                                     {1360, 720, 60, 3, 1},  {1852, 1404, 40, 2, 1}};
inline constexpr ResolutionEntry kS22Resolutions[] = {{3712, 2808, 15, 1, 1}, {4096, 2160, 20, 1, 1},
                                                     {2768, 2072, 25, 1, 1}, {2048, 1080, 45, 2, 1},
                                                     {1360, 720, 60, 3, 1},  {1856, 1404, 40, 2, 1}};

inline constexpr ModelRow kModelS20{
    .factory = new_usb<UsbModelS20>, .name = u"Model S20", .cls = "ModelS20",
    .flag = FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_USB30 | FLAG_TEMPERATURE | FLAG_RAW12 | FLAG_ISP | FLAG_BIT24 |
            FLAG_RAW8,
    .pid = {0x11E4, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 5, .still = 5,
    .restable = kS20Resolutions, .pixsz = 4.63f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 16000, .minexpotime = 100, .maxexpotime = 15000000,
    .defexpotime = 10000,
    .colormatrix = {1.4211, -0.3012, -0.1199, -0.2215, 1.3936, -0.1721, 0.0411, -0.4870, 1.4459},
    .wbgain = {438, 256, 462}};

inline constexpr ModelRow kModelS21 = [] {
  ModelRow r = kModelS20;
  r.factory = new_usb<UsbModelS21>;
  r.name = u"Model S21";
  r.cls = "ModelS21";
  r.pid[0] = 0x1330;
  r.preview = r.still = 6;
  r.restable = kS21Resolutions;
  return r;
}();

inline constexpr ModelRow kModelS22 = [] {
  ModelRow r = kModelS21;
  r.factory = new_usb<UsbModelS22>;
  r.name = u"Model S20";
  r.cls = "ModelS22";
  r.flag |= FLAG_TRIGGER_SOFTWARE | FLAG_DDR;
  r.pid[0] = 0x13C1;
  r.restable = kS22Resolutions;
  return r;
}();

inline constexpr ModelRow kRowsS20S22[] = {
    kModelS20,
    Usb2Twin(kModelS20, u"Model S20(USB2.0)", 0x11E5),
    kModelS21,
    Usb2Twin(kModelS21, u"Model S21(USB2.0)", 0x1331),
    kModelS22,
    Usb2Twin(kModelS22, u"Model S20(USB2.0)", 0x13C2),
};
