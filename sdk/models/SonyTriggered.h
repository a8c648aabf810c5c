// Models S04 and S29: Sony-family cameras with a frame memory, hardware and software
// triggers, an exposure/gain sequencer and register-backed I/O control (their CIoUsb part).
// S04 is the 1920 x 1200 port-register sensor with precise exposure timing in the bridge; S29
// a 2448 x 2048 colour sensor with an on-camera ISP whose frame rate follows the bandwidth.
#pragma once

#include <span>

#include "sdk/models/SonyBridgeModel.h"
#include "sdk/usb/IoUsb.h"
#include "sdk/usb/ModelTable.h"

// What both share: the frame memory's timing and real-time switch, the trigger pulse, the
// sequencer mode and the stamped 68-byte trailer.
class SonyTriggeredModel : public SonyBridgeModel, public CIoUsb {
 public:
  SonyTriggeredModel(const char16_t* path, CameraConfig* config, const DeviceModel* model, uint32_t lineLength,
                     uint16_t width, uint16_t height);

  uint64_t GetFeatures() override;
  // The frame memory in real time (no period) or paced by the stored period.
  HRESULT SetRealtime(int on) override;
  HRESULT SetSequencerMode(int mode) override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;

 protected:
  // The model's way of sending a list of (bridge register, value) pairs in one request.
  virtual HRESULT Bulk(std::span<const uint16_t> pairs) = 0;
  virtual double TickDivisor() const = 0;
  // Period, sizes and row layout of the frame memory for a w x h window; the result of the
  // last row-layout write.
  HRESULT FrameMemoryTiming(uint16_t w, uint16_t h, uint16_t layoutReg, uint16_t rowsReg);
  HRESULT Pulse();
  bool PulseWanted() const { return triggerSource_ == 5 || triggerMix_ != 0; }
  // Alignment of both: x to 16, y to 4, at least 256 x 32, four zeros the whole row.
  RealRoi AlignRegion(const RealRoi& requested) const;

  uint16_t windowWidth_, windowHeight_;
  uint16_t period_ = 0;
  bool realtime_ = false;
};

class UsbModelS04 : public SonyTriggeredModel {
 public:
  UsbModelS04(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  void StopSensor() override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  void SetBitDepth(int wide) override;
  RealRoi AdjustRoi(const RealRoi& requested) override { return AlignRegion(requested); }
  HRESULT WriteRoiRegs(const RealRoi& region) override;
  void SetTriggerMode(uint8_t previous) override;
  HRESULT SoftwareTrigger(unsigned count) override;
  HRESULT PreStart() override;
  HRESULT SetSequencerExpoTime(unsigned index, unsigned time) override;
  HRESULT SetSequencerGain(unsigned index, unsigned short gain) override;

 protected:
  HRESULT InitSensor() override;
  HRESULT Bulk(std::span<const uint16_t> pairs) override { return bWriteRegBulk(pairs.data(), uint32_t(pairs.size() / 2)); }
  double TickDivisor() const override { return 103.33; }
  HRESULT ProgramRegion(uint16_t w, uint16_t h, uint16_t hs, uint16_t vs);
  HRESULT WriteTriggerMode(bool on);
};

class UsbModelS29 : public SonyTriggeredModel {
 public:
  UsbModelS29(const char16_t* path, CameraConfig* config, const DeviceModel* model);

  HRESULT NewOpen() override;
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  void SetBitDepth(int wide) override;
  HRESULT SetBandwidth(unsigned percent, int apply) override;
  int GetMaxFrameRate() override;
  int GetMinFrameRate() override;
  RealRoi AdjustRoi(const RealRoi& requested) override { return AlignRegion(requested); }
  HRESULT WriteRoiRegs(const RealRoi& region) override;
  void SetTriggerMode(uint8_t previous) override;
  HRESULT SoftwareTrigger(unsigned count) override;
  HRESULT SetSequencerExpoTime(unsigned index, unsigned time) override;
  HRESULT SetSequencerGain(unsigned index, unsigned short gain) override;
  HRESULT GetTemperature(short* out) override;
  IspInfo GetIspInfo() override;
  uint64_t GetFeatures() override { return SonyTriggeredModel::GetFeatures() | 1ull << 6; }

 protected:
  HRESULT InitSensor() override;
  // Pairs as hardware-bulk triples of the bridge device; register 0xFFFF pauses.
  HRESULT Bulk(std::span<const uint16_t> pairs) override;
  double TickDivisor() const override { return 100.0; }
  HRESULT ProgramRegion(uint16_t w, uint16_t h, uint32_t x, uint32_t y);
  void Readout();
  HRESULT WriteTriggerMode(bool on);
  // The part of an exposure the bridge adds itself: 3 us, more in trigger mode.
  uint32_t ExposureOffset(uint32_t us) const;

  uint32_t minFrameLength_ = 2168;
  uint32_t baseLineLength_ = 534;
  uint32_t lineOffset_ = 2168;
  uint32_t shutter_ = 10;
  uint32_t frameLength_ = 0;
};

using ImplModelS04 = ImplUsb<UsbModelS04>;
using ImplModelS29 = ImplUsb<UsbModelS29>;

// ---- model rows ----

inline constexpr ResolutionEntry kS04Resolutions[] = {{1920, 1200, 40, 1, 1}};
inline constexpr ResolutionEntry kS29Resolutions[] = {{2448, 2048, 35, 1, 1}, {1216, 1024, 60, 2, 1}};

inline constexpr ModelRow kModelS04{
    .factory = new_usb<UsbModelS04>, .name = u"Model S04M", .cls = "ModelS04", .flag = 0x83082059,
    .pid = {0x14D2, 0, 0}, .variant = 1, .maxspeed = 3, .defspeed = 3, .preview = 1, .still = 1,
    .restable = kS04Resolutions, .pixsz = 5.86f, .defres = 0, .bayer = BAYER_MONO, .curve = 0, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 15, .maxexpotime = 5000000,
    .defexpotime = 10000, .colormatrix = {}, .wbgain = {}};

inline constexpr ModelRow kModelS29{
    .factory = new_usb<UsbModelS29>, .name = u"Model S29", .cls = "ModelS29", .flag = 0x450830C2449,
    .pid = {0x14B0, 0, 0}, .variant = 1, .maxspeed = 2, .defspeed = 2, .preview = 2, .still = 2,
    .restable = kS29Resolutions, .pixsz = 3.45f, .defres = 0, .bayer = BAYER_RGGB, .curve = 1, .defskip = 0,
    .defcg = 0, .lutcontrast = 0, .maxgain = 5000, .minexpotime = 10, .maxexpotime = 5000000,
    .defexpotime = 10000,
    .colormatrix = {1.6423, -0.5031, -0.1392, -0.2815, 1.5348, -0.2533, 0.0468, -0.6072, 1.5604},
    .wbgain = {448, 256, 472}};

inline constexpr ModelRow kRowsTriggered[] = {
    kModelS04, Usb2Twin(kModelS04, u"Model S04M(USB2.0)", 0x14D3),
    kModelS29, Usb2Twin(kModelS29, u"Model S29(USB2.0)", 0x14B1),
};
