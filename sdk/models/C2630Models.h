// The cameras whose frames arrive through the C2630 transport chip: K08 and its USB 2 twin
// K19 on a 2592 x 1944 sensor with 16-bit registers, and K12, K27, K21, K10 and K25 on a
// sensor with 8-bit registers. A still or a region change re-initialises the whole sensor
// between stopping and resuming the chip's stream; stopping the camera leaves the sensor as
// it is, and closing waits for the chip's bulk stop.
#pragma once

#include "sdk/models/C2630Tables.h"
#include "sdk/models/CmosModel.h"
#include "sdk/usb/C2630.h"

class C2630Model : public C2630Ops<CmosModel> {
 public:
  // Endpoint 1, 14 transfer buffers, the chip's transfer mode; the open reports the
  // operating-system version.
  C2630Model(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : C2630Ops<CmosModel>(path, config, model, 1, 5880, false, false, 14, true) {}

  void StopSensor() override {}
  // Re-initialises the sensor at the resolution, entering and leaving alike.
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  // Left and right on multiples of 8, top and bottom even, at least 320 x 32.
  RealRoi AdjustRoi(const RealRoi& roi) override;
  // The stream stops, the chip is formatted for the region and the sensor initialised for its
  // window, then the stream resumes. A chip that does not identify itself leaves the stream
  // stopped and fails the write.
  HRESULT WriteRoiRegs(const RealRoi& roi) override;

 protected:
  // Format, stream type 2, the interface table and the chip identification; inRegion: the
  // form of a region write (no option override, no mismatch lines).
  HRESULT PrepareChip(uint16_t width, uint16_t height, bool inRegion);
  virtual const C2630Interface& InterfaceTable() const = 0;
  virtual HRESULT IdentifyChip(bool inRegion) = 0;
  // The sensor program of a region write after the chip identified itself.
  virtual void ProgramRegion(const RealRoi& roi) = 0;
  RealRoi Whole() const { return RealRoi{0, 0, ResolutionRow().width, ResolutionRow().height}; }
  // The chip's own registers (request 0x51, plain words); the first failure ends the pairs.
  HRESULT ChipTable(std::span<const uint16_t> pairs);
  // The chip's crop: mode 0x73, the offset of the sensor's picture and the size it passes on.
  HRESULT ChipCrop(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  // The identity in two 8-bit registers (high byte, low byte), 100 ms apart for 2000 ms; a
  // failed read keeps its byte. Outside a region write each wrong answer is logged and option
  // bit 0x80000 takes any answer.
  HRESULT PollIdBytes(uint16_t highReg, uint16_t lowReg, uint16_t id, bool inRegion);
  // A still re-applies the gain after the sensor start (all models but Q05).
  bool stillGain_ = true;
};

// K08: the speed scales a base line length that the window sets.
class UsbModelK08 : public C2630Model {
 public:
  UsbModelK08(const char16_t* path, CameraConfig* config, const DeviceModel* model, bool usb2Camera = false)
      : C2630Model(path, config, model), usb2Camera_(usb2Camera) {}

  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  // The mode reaches the sensor with the next region write.
  HRESULT SetBinSkip() override { return DeferToRegionWrite(); }
  int GetLineLength() override { return baseLine_; }

 protected:
  HRESULT InitSensor() override;
  HRESULT ProgramRoi(uint16_t w, uint16_t h, uint16_t x, uint16_t y) override;
  const C2630Interface& InterfaceTable() const override { return kC2630InterfaceA; }
  HRESULT IdentifyChip(bool inRegion) override;
  void ProgramRegion(const RealRoi& roi) override;

 private:
  bool Usb2() const { return usb2Camera_ || !Usb3Row(); }
  bool usb2Camera_;
  uint16_t baseLine_ = 5880;
};

class UsbModelK19 : public UsbModelK08 {
 public:
  UsbModelK19(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : UsbModelK08(path, config, model, true) {}
};

// K12 and its twins: the line follows the window width and speed; long exposures halve the
// line count with a shift the sensor takes.
class ByteSensorModel : public C2630Model {
 public:
  // K21, Q10 and Q12 share the line and exposure programming; they differ in the window's
  // origin on the sensor.
  enum class Kind { K12, K21, K10, Q10, Q12 };
  ByteSensorModel(const char16_t* path, CameraConfig* config, const DeviceModel* model, Kind kind);

  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  HRESULT InitSensor() override;
  HRESULT ProgramRoi(uint16_t w, uint16_t h, uint16_t x, uint16_t y) override;
  const C2630Interface& InterfaceTable() const override;
  HRESULT IdentifyChip(bool inRegion) override;
  void ProgramRegion(const RealRoi& roi) override;

 private:
  HRESULT WriteModeTable();
  HRESULT WritePairs(std::initializer_list<uint16_t> words);
  bool Ccs() const { return kind_ == Kind::K21 || kind_ == Kind::Q10 || kind_ == Kind::Q12; }
  Kind kind_;
  uint16_t windowWidth_, windowHeight_;
};

class UsbModelK12 : public ByteSensorModel {
 public:
  UsbModelK12(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : ByteSensorModel(path, config, model, Kind::K12) {}
};
class UsbModelK27 : public UsbModelK12 {
 public:
  using UsbModelK12::UsbModelK12;
};
class UsbModelK21 : public ByteSensorModel {
 public:
  UsbModelK21(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : ByteSensorModel(path, config, model, Kind::K21) {}
};
class UsbModelK10 : public ByteSensorModel {
 public:
  UsbModelK10(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : ByteSensorModel(path, config, model, Kind::K10) {}
};
class UsbModelK25 : public UsbModelK10 {
 public:
  using UsbModelK10::UsbModelK10;
};

inline constexpr ResolutionEntry kK08Resolutions[] = {{2592, 1944, 10, 1, 1}, {1296, 972, 30, 2, 1}, {648, 486, 60, 4, 1}};
inline constexpr ResolutionEntry kK12Resolutions[] = {{3664, 2748, 10, 1, 1}, {1832, 1374, 30, 2, 1}, {912, 686, 60, 4, 1}};
inline constexpr ResolutionEntry kK21Resolutions[] = {{3584, 2748, 4, 1, 1}, {1792, 1374, 12, 2, 1}, {896, 684, 30, 4, 1}};
inline constexpr ResolutionEntry kK10Resolutions[] = {{3328, 2548, 12, 1, 1}, {1664, 1272, 35, 2, 1}};

constexpr ModelRow C2630Row(ModelFactory factory, const char16_t* name, const char* cls, uint64_t flags, uint16_t pid,
                            std::span<const ResolutionEntry> res, float pixsz, uint16_t maxgain, uint32_t minexpo) {
  return CmosRow(factory, name, cls, FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_BIT24 | FLAG_RAW8 | flags, pid, res, 2, pixsz,
                 maxgain, minexpo, 2000000, 70000);
}
inline constexpr ModelRow kModelK08 = C2630Row(new_usb<UsbModelK08>, u"Model K08", "ModelK08",
                                               FLAG_BINSKIP | FLAG_USB30, 0xC630, kK08Resolutions, 2.2f, 500, 50);
inline constexpr ModelRow kModelK12 =
    C2630Row(new_usb<UsbModelK12>, u"Model K12", "ModelK12", FLAG_USB30, 0xC612, kK12Resolutions, 1.55f, 5000, 200);
inline constexpr ModelRow kModelK27 =
    C2630Row(new_usb<UsbModelK27>, u"Model K12", "ModelK27", FLAG_USB30, 0x3612, kK12Resolutions, 1.55f, 5000, 200);
inline constexpr ModelRow kModelK10 =
    C2630Row(new_usb<UsbModelK10>, u"Model K10", "ModelK10", FLAG_USB30, 0xC610, kK10Resolutions, 1.55f, 5000, 200);
inline constexpr ModelRow kModelK25 =
    C2630Row(new_usb<UsbModelK25>, u"Model K10", "ModelK25", FLAG_USB30, 0x3610, kK10Resolutions, 1.55f, 5000, 200);

// The product ids of these rows are this system's own.
inline constexpr ModelRow kRowsC2630[] = {
    kModelK08,
    Usb2Twin(kModelK08, u"Model K08(USB2.0)", 0xD630),
    C2630Row(new_usb<UsbModelK19>, u"Model K08", "ModelK19", FLAG_BINSKIP, 0xF630, kK08Resolutions, 2.2f, 500, 50),
    kModelK12,
    Usb2Twin(kModelK12, u"Model K12(USB2.0)", 0xD612),
    kModelK27,
    Usb2Twin(kModelK27, u"Model K12(USB2.0)", 0x4612),
    C2630Row(new_usb<UsbModelK21>, u"Model K21", "ModelK21", 0, 0xF621, kK21Resolutions, 1.55f, 5000, 200),
    kModelK10,
    Usb2Twin(kModelK10, u"Model K10(USB2.0)", 0xD610),
    kModelK25,
    Usb2Twin(kModelK25, u"Model K10(USB2.0)", 0x4610),
};
