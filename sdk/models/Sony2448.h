// Models S08, S09, S10, S23 and S24: one 2448 x 2048 sensor with a half-size mode. The bridge
// times the sensor (line length and frame length live in the bridge) and every sensor
// register goes through the bridge's chip port. The five differ in clocks, speed tables, the
// bridge's word width and offsets, the direction of the vertical window, the id of their
// bridge and what their trailers carry.
#pragma once

#include "sdk/models/SonyBridgeModel.h"
#include "sdk/usb/ModelTable.h"

// Holds the behaviour of all five kinds. The derived classes only pass their Kind, except S08,
// which adds its own binning and still handling.
class Sensor2448Model : public SonyBridgeModel {
 public:
  // Several switches in the .cpp file end in a default that stands for particular kinds: S08 and
  // S10 in CropOf, S09 and S24 in SpeedValue. A new kind would silently take those branches, so
  // each switch needs checking when one is added.
  enum class Kind { S08, S09, S10, S23, S24 };
  Sensor2448Model(const char16_t* path, CameraConfig* config, const DeviceModel* model, Kind kind);

  HRESULT NewOpen() override;
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  // Changes the line length that exposure is computed from, so the exposure has to be programmed
  // again to keep its time.
  HRESULT SetSpeed(unsigned short level) override;
  RealRoi AdjustRoi(const RealRoi& requested) override;
  HRESULT WriteRoiRegs(const RealRoi& region) override;
  HRESULT GetTemperature(short* out) override;

 protected:
  HRESULT InitSensor() override;
  // Also resets the window to the whole frame of the current size.
  void ApplyReadoutMode();
  // Takes the window as width, height and start, not as two corners, with y already in the
  // sensor's reading direction.
  HRESULT ProgramRoi(uint16_t w, uint16_t h, uint32_t x, uint32_t y);
  HRESULT ProgramExposure(uint32_t us);
  uint32_t SpeedValue(uint16_t level) const;
  // S09 and S24 share the longer main table, the higher exposure clock, the 4-pixel bridge word
  // and the bridge ids.
  bool SecondBoard() const { return kind_ == Kind::S09 || kind_ == Kind::S24; }

  const Kind kind_;
  // Height of the last window programmed at full size, from which ProgramExposure derives the
  // shortest frame. Half-size windows leave it alone, because that mode uses a constant.
  uint16_t windowHeight_ = 2448;
};

class UsbModelS08 : public Sensor2448Model {
 public:
  UsbModelS08(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : Sensor2448Model(path, config, model, Kind::S08) {}
  // Only S08 can switch between binning and skipping at half size, so only it overrides this.
  HRESULT SetBinSkip() override;
  // The entering flag of the camera object's still steps re-programs speed and exposure.
  void SetStillMode(uint8_t resolution, bool reprogram, bool raw) override;
};
class UsbModelS09 : public Sensor2448Model {
 public:
  UsbModelS09(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : Sensor2448Model(path, config, model, Kind::S09) {}
};
class UsbModelS10 : public Sensor2448Model {
 public:
  UsbModelS10(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : Sensor2448Model(path, config, model, Kind::S10) {}
};
class UsbModelS23 : public Sensor2448Model {
 public:
  UsbModelS23(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : Sensor2448Model(path, config, model, Kind::S23) {}
};
class UsbModelS24 : public Sensor2448Model {
 public:
  UsbModelS24(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : Sensor2448Model(path, config, model, Kind::S24) {}
};

using ImplModelS08 = ImplUsb<UsbModelS08>;
using ImplModelS09 = ImplUsb<UsbModelS09>;
using ImplModelS10 = ImplUsb<UsbModelS10>;
using ImplModelS23 = ImplUsb<UsbModelS23>;
using ImplModelS24 = ImplUsb<UsbModelS24>;

// ---- model rows ----

inline constexpr ResolutionEntry kS08Resolutions[] = {{2448, 2048, 35, 1, 1}, {1224, 1024, 60, 2, 1}};
inline constexpr ResolutionEntry kS10Resolutions[] = {{2448, 2048, 15, 1, 1}, {1224, 1024, 50, 2, 1}};
// The half size is 1216 wide instead of 1224, which is 1216 / 8 = 152 bridge words, so S23 cannot
// share the table of S24.
inline constexpr ResolutionEntry kS23Resolutions[] = {{2448, 2048, 35, 1, 1}, {1216, 1024, 50, 2, 1}};
inline constexpr ResolutionEntry kS24Resolutions[] = {{2448, 2048, 35, 1, 1}, {1224, 1024, 50, 2, 1}};

// Fills in what the five models share, such as pixel size and exposure limits. preview and still
// are fixed at 2, so res needs at least two entries or the check in ModelList.cpp stops the build.
// The default speed equals maxspeed.
inline constexpr ModelRow Row2448(ModelFactory factory, const char16_t* name, const char* cls, uint64_t flag,
                                  uint16_t pid, uint32_t maxspeed, std::span<const ResolutionEntry> res) {
  // A mono row gets no Bayer pattern, and a zero curve, colour matrix and white balance, so the
  // flag alone decides between the two sets of values.
  const bool mono = flag & FLAG_MONO;
  return ModelRow{
      .factory = factory, .name = name, .cls = cls, .flag = flag, .pid = {pid, 0, 0}, .variant = 1,
      .maxspeed = maxspeed, .defspeed = uint8_t(maxspeed), .preview = 2, .still = 2, .restable = res,
      .pixsz = 3.45f, .defres = 0,
      .bayer = mono ? BAYER_MONO : BAYER_RGGB, .curve = mono ? uint8_t(0) : uint8_t(1), .defskip = 0, .defcg = 0,
      .lutcontrast = 0, .maxgain = 5000, .minexpotime = 34, .maxexpotime = 5000000, .defexpotime = 10000,
      .colormatrix = {mono ? 0 : 1.6423, mono ? 0 : -0.5031, mono ? 0 : -0.1392, mono ? 0 : -0.2815,
                      mono ? 0 : 1.5348, mono ? 0 : -0.2533, mono ? 0 : 0.0468, mono ? 0 : -0.6072,
                      mono ? 0 : 1.5604},
      .wbgain = {mono ? 0u : 448u, mono ? 0u : 256u, mono ? 0u : 472u}};
}

// The maximum speed of 4 matches the five levels that SpeedValue holds for S08. The other four
// kinds have three levels and pass 2.
inline constexpr ModelRow kModelS08 =
    Row2448(new_usb<UsbModelS08>, u"Model S08M", "ModelS08", 0x1081002479, 0x10A9, 4, kS08Resolutions);
// Shares the size table of S08, so a change to that table affects both models.
inline constexpr ModelRow kModelS09 =
    Row2448(new_usb<UsbModelS09>, u"Model S08M", "ModelS09", 0x1081002459, 0x1172, 2, kS08Resolutions);
inline constexpr ModelRow kModelS10 =
    Row2448(new_usb<UsbModelS10>, u"Model S10", "ModelS10", 0x1081002449, 0x10A8, 2, kS10Resolutions);
inline constexpr ModelRow kModelS23 =
    Row2448(new_usb<UsbModelS23>, u"Model S10", "ModelS23", 0x1081042449, 0x111C, 2, kS23Resolutions);
inline constexpr ModelRow kModelS24 =
    Row2448(new_usb<UsbModelS24>, u"Model S24", "ModelS24", 0x1081042449, 0x114C, 2, kS24Resolutions);

// Each twin follows its USB 3 row and differs from it by name and product id. ModelList.cpp joins
// the rows in this order.
inline constexpr ModelRow kRows2448[] = {
    kModelS08, Usb2Twin(kModelS08, u"Model S08M(USB2.0)", 0x10AB),
    kModelS09, Usb2Twin(kModelS09, u"Model S08M(USB2.0)", 0x1173),
    kModelS10, Usb2Twin(kModelS10, u"Model S10(USB2.0)", 0x10AA),
    kModelS23, Usb2Twin(kModelS23, u"Model S10(USB2.0)", 0x111D),
    kModelS24, Usb2Twin(kModelS24, u"Model S24(USB2.0)", 0x114D),
};
