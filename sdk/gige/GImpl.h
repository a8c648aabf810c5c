// The backend of a network camera: every backend operation becomes a request of the camera's
// control channel, checked against the camera's own parameter list; frames arrive through the
// stream receiver into the camera object's front buffers. ImplG joins it with the camera object.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/api/BaseImpl.h"
#include "sdk/api/Io.h"
#include "sdk/base/Cam.h"
#include "sdk/gige/GCam.h"
#include "sdk/gige/GStream.h"
#include "sdk/pipeline/PlBase.h"

class CameraConfig;

namespace gige {

class GImpl : public Cam, public PlBase, public CIo, public GStreamSink {
 public:
  // The camera object's front buffers: a free one (or null) and the hand-back of one.
  using FrameStartFn = std::function<FrontBuffer*()>;
  using FrameDoneFn = std::function<void(FrontBuffer*, bool filled)>;

  GImpl(std::shared_ptr<GCam> channel, const DeviceModel* model, CameraConfig* config);
  ~GImpl() override;

  // Given by the camera object before the first open.
  void SetFrameCallbacks(FrameStartFn start, FrameDoneFn done);

  // Camera-object hooks.
  HRESULT StartCamera(uint8_t resolution);
  HRESULT StartAcquisition();
  HRESULT StartEngine(bool start, FrontBuffer** ring, unsigned count);
  void StopCamera();

  // Numbers the operations are built from (public for the callers' range checks and tests).
  bool Listed(uint32_t id) const;
  const GParam* Param(uint32_t id) const;
  uint32_t WaitPercent() const;
  uint32_t SensorClock() const;
  uint32_t LineLength();
  uint32_t PerFormatValue(const std::vector<uint32_t>& list) const;
  const GDeviceInfo* Info() const { return channel_ ? &info_ : nullptr; }
  std::shared_ptr<GCam> Channel() const;
  int32_t StoredWaitPercent() const { return waitPercent_.load(); }
  // The next stream hand-over starts the receiver (set by the camera start).
  void ArmStream() { armed_ = true; }

  // ---- Cam ----
  HRESULT WriteRoi(const RealRoi& real) override;
  uint64_t GetFeatures() override;
  bool IsOpen() override;
  HRESULT OpenCam(CamEventCallback event, CamFrameCallback frame) override;
  void release() override;
  HRESULT cycle(FrontBuffer** buffers, unsigned count) override;
  bool InterruptGrab(bool enter) override;
  HRESULT DeviceReset() override;
  HRESULT IspEn(int on) override;
  HRESULT SetExpoTime(unsigned time) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetExpoBoth(unsigned time, unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  HRESULT ReadDefect(unsigned length, void* buffer) override;
  HRESULT ReadDefectList(std::vector<uint8_t>& list) override;
  void SetTriggerMode(uint8_t previous) override;
  HRESULT SoftwareTrigger(unsigned count) override;
  HRESULT AdjustRoiN(RealRoi* real, const RealRoi* regions, unsigned count) override;
  RealRoi AdjustRoi(const RealRoi& roi) override;
  HRESULT SetLEDState(unsigned short index, unsigned short state, unsigned short period) override;
  HRESULT ReadEEPROM(unsigned address, void* buffer, unsigned length) override;
  HRESULT WriteEEPROM(unsigned address, const void* data, unsigned length) override;
  HRESULT GetEEPROMLength() override;
  HRESULT RwcFlash(unsigned action, unsigned address, unsigned length, void* buffer) override;
  HRESULT SetBinSkip() override;
  HRESULT SetHeat(unsigned short level) override;
  HRESULT SetTecEnable(int on) override;
  HRESULT SetTecTarget(int target) override;
  HRESULT SetFan(int speed) override;
  HRESULT SetConversionGain(int gain) override;
  HRESULT SetBlackLevel(int level) override;
  HRESULT GetTemperature(short* temperature) override;
  HRESULT SetLowNoise(int on) override;
  HRESULT IspSetWB(const int gain[3]) override;
  HRESULT IspSetBB(const short level[3]) override;
  HRESULT IspSetMatrix(const double matrix[9]) override;
  HRESULT IspSetAWBRect(unsigned short x, unsigned short y, unsigned short w, unsigned short h) override;
  HRESULT IspSetAERect(unsigned short x, unsigned short y, unsigned short w, unsigned short h) override;
  HRESULT IspSetABBRect(unsigned short x, unsigned short y, unsigned short w, unsigned short h) override;
  HRESULT IspSetGamma(const unsigned short* table, unsigned bitDepth) override;
  HRESULT Pause(int on) override;
  HRESULT Flush() override;
  HRESULT SetRealtime(int mode) override;
  int GetMaxFrameRate() override;
  int GetMinFrameRate() override;
  HRESULT SetFrameRate(unsigned rate) override;
  HRESULT SetBandwidth(unsigned percent, int apply) override;
  HRESULT SetSharpen(uint32_t word) override;
  HRESULT SetDenoise(int level) override;
  HRESULT SetAntiShutter(int value) override;
  HRESULT SetExposurePostDelay(unsigned delay) override;
  HRESULT SetExposurePreDelay(unsigned delay) override;
  HRESULT SetLinePostDelay(unsigned delay) override;
  HRESULT SetLinePreDelay(unsigned delay) override;
  IspInfo GetIspInfo() override;
  HRESULT GetPower(uint32_t* power) override;
  HRESULT SetGlobalReset(int on) override;
  HRESULT GetSequencerMode(uint8_t* mode) override;
  HRESULT SetSequencerMode(int on) override;
  HRESULT SetSequencerNumber(unsigned count) override;
  HRESULT SetSequencerExpoTime(unsigned index, unsigned time) override;
  HRESULT SetSequencerGain(unsigned index, unsigned short gain) override;
  int GetHwEvent(unsigned type) override;
  HRESULT SetHwEvent(unsigned type, int value) override;
  HRESULT SetTestPattern(int pattern) override;
  HRESULT GetChamberHT(uint32_t* value) override;
  HRESULT GetEnvHT(uint32_t* value) override;
  HRESULT GetTecVoltage() override;
  HRESULT SetTecVoltageMax(unsigned voltage) override;
  HRESULT SetLightSource(unsigned short level) override;
  HRESULT WriteUart(const unsigned char* data, unsigned length) override;
  HRESULT ReadUart(unsigned char* buffer, unsigned length) override;
  HRESULT SetHdrBK(unsigned short k, unsigned short b) override;
  HRESULT SetHdrThreshold(unsigned short threshold) override;
  HRESULT SetHdrGain(unsigned short high, unsigned short low) override;
  HRESULT WriteDefect(unsigned length, const void* data) override;
  HRESULT SetOverClock(unsigned value) override;
  HRESULT SetBitRange(unsigned value) override;
  HRESULT SetModeSeqTimestamp(unsigned value) override;
  uint8_t GetOverClockMax() override;
  HRESULT ResetSensor() override;
  HRESULT ResetSeqTimestamp(unsigned value) override;
  ByteList GetResPixelFormats(unsigned resolutionIndex) override;
  ByteList GetPixelFormats() override;
  HRESULT SetXY(int x, int y) override;
  HRESULT ResetDefect() override;
  HRESULT SetLowPower(int on) override;
  HRESULT WriteReg(unsigned address, unsigned short value) override;
  HRESULT ReadReg(unsigned address, unsigned short* value) override;
  HRESULT SetDpcEnable(int on) override;
  HRESULT SetReadoutMode(int mode) override;
  HRESULT SetTailLight(int on) override;
  HRESULT GetNamedValue(const char* name, void* out, unsigned size) override;
  HRESULT SetNamedValue(const char* name, const void* data, unsigned length) override;
  HRESULT SetCDS(int value) override;
  HRESULT SetTriggerCancelMode(int mode) override;
  HRESULT SetMechanicalShutter(int value) override;
  HRESULT GetUptime(uint32_t* seconds) override;
  ByteList GetLanes() override;
  HRESULT SetLane(unsigned lanes) override;
  HRESULT SetVoltageBias(unsigned bias) override;
  int GetValue86() override;
  int GetFrameExtra() override;

  // ---- PlBase ----
  void FeedData(const void* data, size_t length) override;
  void SetPriority(uint32_t value) override;
  void SetRealTime(uint32_t value) override;

  // ---- CIo ----
  HRESULT IoControl(unsigned line, unsigned type, int value, int* out) override;
  void SetTriggerSourceQuiet(uint8_t source) override;
  HRESULT ReadUart(uint8_t* buffer) override;

  // ---- GStreamSink (the stream receiver's thread) ----
  GFrameBuf* GetBuffer() override;
  void FrameDone(GFrameBuf* buf, uint32_t len, bool fromDriver) override;

 private:
  // Memory access opens the channel late, as the camera object does on such accesses; a
  // failed open other than "not yet" is kept and answered again.
  HRESULT EnsureOpen();
  HRESULT Put(uint32_t code, int32_t v, uint16_t extra = 0);
  HRESULT Block(uint32_t code, int32_t a, int32_t b, int32_t c = 0, int32_t d = 0);
  HRESULT Value(uint32_t code, int32_t& out);
  HRESULT UnsignedValue(uint32_t code, uint32_t* value);  // null value: only the request
  HRESULT TextWrite(uint32_t code, const char* text, unsigned length);
  HRESULT GetBytes(uint32_t code, const int32_t val[4], void* out, unsigned size, uint16_t extra);
  HRESULT AddressRequest(uint32_t code, const uint8_t* payload, size_t length, uint16_t timeout);
  uint32_t FlashZoneSize(uint8_t zone, bool& exists) const;
  HRESULT ReadBlockOf(uint8_t zone, uint32_t address, uint8_t* out);
  void OnFrame(FrontBuffer* fb, GFrameBuf* buf, uint32_t len);
  void OnEvent(int32_t code, int32_t len, const uint8_t* data);
  void ApplyRealtimeOption();
  bool SetRealtimeOption() const;
  const GResolution* CurRes() const;
  uint32_t FormatPosition() const;
  bool Deep() const;

  mutable std::mutex chMu_;
  std::shared_ptr<GCam> channel_;
  GDeviceInfo info_;
  FrameStartFn frameStart_;
  FrameDoneFn frameDone_;
  std::atomic<int32_t> waitPercent_{-1};
  uint8_t ioTriggerSource_ = 0xFF;  // none stored
  // Receiver buffers of the current stream, one per front buffer.
  std::vector<GFrameBuf> gbufs_;
  std::atomic<bool> armed_{false};
};

// The camera object of a network camera.
class ImplG : public BaseImpl, public GImpl {
 public:
  ImplG(std::shared_ptr<GCam> channel, const DeviceModel* model, CameraConfig* config, win::Clock* clock = nullptr);
  HRESULT ApplyResolution(uint8_t resolution, HRESULT openResult) override;
  void StopDevice() override;
  ICam* cam() { return static_cast<ICam*>(static_cast<BaseImpl*>(this)); }
};

// Builds the camera object over an open-able channel: configuration from the model and the
// option text, the object, then its first open. Null when the camera has no model record.
ImplG* MakeImplG(std::shared_ptr<GCam> channel, const char16_t* options, win::Clock* clock = nullptr);

// The identity record exchanged under "ip": address configuration, address, second address
// and mask, each u32 in host order at 1, 17 and 33.
constexpr unsigned kIdRecordBytes = 49;

}  // namespace gige
