// Models Q01 (16-bit-register sensor behind an FPGA of two generations, USB 3), Q02 (1280 x
// 1024 sensor with 8-bit addresses and 16-bit values) and Q18 (1600 x 1200 sensor of the same
// register map, with a movable half-size window).
#pragma once

#include "sdk/models/CmosK17.h"
#include "sdk/models/CmosModel.h"

class UsbModelQ01 : public CmosModel {
 public:
  UsbModelQ01(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosModel(path, config, model, 1, 9000) {
    exposureTimeout_ = true;
  }

  // Port reset, the legacy command and the device version (read twice, the second counts).
  HRESULT NewOpen() override;
  void StopSensor() override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  // 52 bytes behind each frame with the newer FPGA, else 4; a still is the second of two.
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override {
    return ReadImageTwiceForStill(frame, width, height, stop, NewFpga() ? 52 : 4);
  }
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  HRESULT SetBinSkip() override {
    WriteFormat();
    return S_OK;
  }
  HRESULT GetTemperature(short* temperature) override;
  HRESULT GetFpgaVersion(uint16_t* out) override;

 protected:
  // The sensor start, then the speed again (its result is not looked at).
  HRESULT InitSensor() override;

 private:
  bool NewFpga() const { return DeviceVersion() >= 0x0501 && DeviceVersion() <= 0x0FFF; }
  HRESULT StartSensorOnly();
  HRESULT SetupClocks();
  void WriteFormat();
  HRESULT WriteWindow(uint16_t w, uint16_t h);
  uint32_t lineLengthSet_ = 9000;
  uint32_t sensorFlag_ = 1;
  uint16_t frameLines_ = 3684;
};

class UsbModelQ02 : public CmosModel {
 public:
  UsbModelQ02(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosModel(path, config, model, 2, 0, true, true) {
    builtinLinear_ = &BuiltinCurve('A');
    exposureTimeout_ = true;
  }

  void StopSensor() override { SensorWrite(0x0D, 1); }
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;

 protected:
  HRESULT InitSensor() override;
};

class UsbModelQ18 : public CmosModel {
 public:
  UsbModelQ18(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosModel(path, config, model, 2, 0, true, false) {
    builtinLinear_ = &BuiltinCurve('C');
    exposureTimeout_ = true;
  }

  void StopSensor() override { SensorWrite(0x0D, 1); }
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;
  HRESULT SetExpoTime(unsigned us) override { return ExposeAt(us, SpeedLevel()); }
  HRESULT SetExpoGain(unsigned short gain) override;
  // Levels above 5 are refused before anything is written.
  HRESULT SetSpeed(unsigned short level) override;
  // The half-size window's offset, within 800 x 600; it takes effect with the next format.
  HRESULT SetPosition(int enable, int x, int y) override;
  HRESULT GetPosition(int* enable, int* x, int* y) override;

 protected:
  HRESULT InitSensor() override;

 private:
  HRESULT ExposeAt(unsigned us, unsigned level);
  void WriteFormat();
  uint32_t panX_ = 0, panY_ = 0, panEnable_ = 0, panOffsetChanged_ = 0;
};

inline constexpr ResolutionEntry kQ01Resolutions[] = {{4912, 3684, 4, 1, 1}, {2456, 1842, 12, 2, 1}, {1228, 920, 30, 4, 1}};
inline constexpr ResolutionEntry kQ02Resolutions[] = {{1280, 1024, 15, 1, 1}, {640, 512, 30, 2, 1}};
inline constexpr ResolutionEntry kQ18Resolutions[] = {{1600, 1200, 15, 1, 1}, {800, 600, 30, 2, 1}};
