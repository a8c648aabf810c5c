// Models K03 and K04: one 2048 x 1536 sensor with 8-bit registers, the register hold at 0x3001
// and the shutter in 0x301E to 0x3020. K03 reads straight through the bridge; K04 is the later
// board with a frame memory in the bridge, a fourth reduced resolution and timing by bridge
// version.
#pragma once

#include "sdk/models/CmosModel.h"

// What the two boards share: gain, the exposure writes and the sensor window table.
class CmosK03K04Base : public CmosModel {
 public:
  using CmosModel::CmosModel;
  HRESULT SetExpoGain(unsigned short gain) override;
  void StopSensor() override;

 protected:
  // Lines at the clock, counted back from the frame length (margin 10).
  HRESULT WriteExposure(unsigned us, double clock, uint32_t frameLength);
  // The ten-pair window under the hold's start: mode word of 0x3036, then Y, H, X and W.
  void WindowTable(uint16_t mode, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  void ResetSoft() { SoftReset(0x3003, 1, 10); }
};

class UsbModelK03 : public CmosK03K04Base {
 public:
  UsbModelK03(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosK03K04Base(path, config, model, 2, 3480) {}

  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetSpeed(unsigned short level) override;
  RealRoi AdjustRoi(const RealRoi& roi) override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;

 protected:
  HRESULT InitSensor() override;

 private:
  HRESULT SetClockMode();
  HRESULT ModeTables();
  HRESULT ApplyReadoutMode();
  HRESULT ProgramRoi(uint16_t width, uint16_t height, uint16_t x, uint16_t y) override;
  uint16_t windowHeight_ = 1536;
};

class UsbModelK04 : public CmosK03K04Base {
 public:
  UsbModelK04(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CmosK03K04Base(path, config, model, 2, 1000) {}

  HRESULT NewOpen() override;
  HRESULT GetFpgaVersion(uint16_t* out) override;
  HRESULT SetExpoTime(unsigned us) override;
  HRESULT SetSpeed(unsigned short level) override;
  RealRoi AdjustRoi(const RealRoi& roi) override;
  // The frame memory: flush, and real-time mode (no frames held back).
  HRESULT Flush() override;
  HRESULT SetRealtime(int on) override;
  void SetStillMode(uint8_t resolution, bool entering, bool raw) override;

 protected:
  HRESULT InitSensor() override;

 private:
  bool NewBridge() const { return bridgeVersion_ >= 259; }
  HRESULT SetClockMode();
  HRESULT ApplyReadoutMode();
  HRESULT ProgramRoi(uint16_t width, uint16_t height, uint16_t x, uint16_t y) override;
  uint16_t bridgeVersion_ = 0;
  uint16_t windowHeight_ = 1536, windowWidth_ = 2048;
  bool realtime_ = false;
};

inline constexpr ResolutionEntry kK04Resolutions[] = {
    {2048, 1536, 12, 1, 1}, {1920, 1080, 15, 1, 1}, {1600, 1200, 15, 1, 1}, {1024, 768, 30, 1, 1}};

inline constexpr ModelRow kRowsK04[] = {
    GreenHundred(CmosRow(new_usb<UsbModelK04>, u"Model K04", "ModelK04", FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_BIT24 | FLAG_RAW8,
            0x1381, kK04Resolutions, 2, 3.2f, 5000, 105, 15000000, 10000)),
};
