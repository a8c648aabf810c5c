// The camera backend of a device reached through a GenTL producer: every backend operation
// becomes a few accesses of features of the camera's description, by name, through the
// producer's ports. ImplCti joins it with the camera object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sdk/api/BaseImpl.h"
#include "sdk/api/Cam.h"
#include "sdk/api/Io.h"
#include "sdk/genicam/CtiCam.h"
#include "sdk/genicam/CtiEng.h"
#include "sdk/pipeline/PlBase.h"

class CameraConfig;

namespace cti {

// The device's PixelFormat entry for a pixel format code and colour pattern (4 monochrome);
// null when the code has none.
const char* GetPixelFormatFeatureName(uint8_t code, uint8_t pattern);
// Bits per sample of a pixel format code, as a CameraLink tap configuration counts them.
unsigned PixelFormatBitDepth(uint8_t code);
// The grabber's tap configuration name for a DeviceTapGeometry value and a bit depth.
std::string TapConfigurationName(uint32_t geometry, unsigned bits);

class CtiImpl : public Cam, public PlBase, public CIo {
 public:
  CtiImpl(std::shared_ptr<CtiCam> cam, const DeviceModel* model, CameraConfig* config);
  ~CtiImpl() override;

  // ---- life cycle (the camera object's hooks) ----
  HRESULT StartCamera(uint8_t resolution);
  void StopCamera();
  // Creates the stream engine over the buffers (count 0 stops): 1 when it runs.
  HRESULT StartEngine(FrontBuffer** buffers, unsigned count);
  // The next buffer hand-over starts the stream (set by the camera start).
  void ArmStream() { armed_ = true; }
  // One filled buffer from the engine's event thread.
  void onframe(FrontBuffer* buffer);

  // ---- feature access ----
  std::shared_ptr<genicam::TLCamXml> RemoteXml() const;
  std::shared_ptr<genicam::TLXml> ModuleXml() const;
  HRESULT WriteIntegralFeature(std::string_view name, uint64_t value, uint64_t offset = 0);
  HRESULT WriteBoolFeature(std::string_view name, bool on);
  HRESULT WriteDataFeature(std::string_view name, const void* data, uint32_t length);
  HRESULT TLWriteEnum(std::string_view name, std::string_view entry);
  HRESULT TLWriteCommand(std::string_view name);
  HRESULT ReadIntegralFeature(std::string_view name, uint32_t* out, uint64_t offset = 0);

  // ---- pixel format, region, binning, trigger and link ----
  HRESULT SetPixelFormat();
  HRESULT WriteRoiFeatures(const RealRoi& roi);
  HRESULT SetIoOption(uint8_t source);

  // ---- Cam ----
  HRESULT WriteRoi(const RealRoi& real) override;
  uint64_t GetFeatures() override;
  bool IsOpen() override;
  HRESULT OpenCam(CamEventCallback event, CamFrameCallback frame) override;
  HRESULT ConfigureLink() override;
  void release() override;
  HRESULT cycle(FrontBuffer** buffers, unsigned count) override;
  HRESULT DeviceReset() override;
  HRESULT IspEn(int on) override;
  HRESULT SetExpoTime(unsigned time) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT ReadDefectList(std::vector<uint8_t>& list) override;
  void SetBitDepth(int high) override;
  void SetPixelFormat(unsigned previous) override;
  void SetTriggerMode(uint8_t previous) override;
  HRESULT SoftwareTrigger(unsigned count) override;
  HRESULT AdjustRoiN(RealRoi* real, const RealRoi* regions, unsigned count) override;
  RealRoi AdjustRoi(const RealRoi& roi) override;
  HRESULT SetLEDState(unsigned short index, unsigned short state, unsigned short period) override;
  HRESULT ReadEEPROM(unsigned address, void* buffer, unsigned length) override;
  HRESULT WriteEEPROM(unsigned address, const void* data, unsigned length) override;
  HRESULT GetEEPROMLength() override;
  HRESULT RwcFlash(unsigned action, unsigned address, unsigned length, void* buffer) override;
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
  HRESULT SetSharpen(uint32_t word) override;
  HRESULT SetDenoise(int level) override;
  HRESULT SetAePercent(uint8_t percent) override;
  HRESULT SetAntiShutter(int value) override;
  HRESULT SetExposurePostDelay(unsigned delay) override;
  HRESULT SetExposurePreDelay(unsigned delay) override;
  HRESULT SetLinePostDelay(unsigned delay) override;
  HRESULT SetLinePreDelay(unsigned delay) override;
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
  HRESULT SetOverClock(unsigned value) override;
  HRESULT SetBitRange(unsigned value) override;
  uint8_t GetOverClockMax() override;
  HRESULT ResetDefect() override;
  HRESULT SetLowPower(int on) override;
  HRESULT SetDpcEnable(int on) override;
  HRESULT SetReadoutMode(int mode) override;
  HRESULT SetTailLight(int on) override;
  HRESULT SetFpncEnable(int on) override;
  HRESULT GetNamedValue(const char* name, void* out, unsigned size) override;
  HRESULT SetNamedValue(const char* name, const void* data, unsigned length) override;
  HRESULT SetCDS(int value) override;
  HRESULT SetMechanicalShutter(int value) override;
  HRESULT GetUptime(uint32_t* seconds) override;
  unsigned GetActualExposureTime(unsigned requested) override;
  TextList GetBinningValues() override;
  TextList GetBinningMethods() override;
  HRESULT SetBinning(uint32_t flag) override;
  ByteList GetLanes() override;
  HRESULT SetLane(unsigned lanes) override;
  HRESULT SetVoltageBias(unsigned bias) override;
  HRESULT SetScanDirection(int direction) override;
  HRESULT GetScanDirection(uint32_t* direction) override;
  HRESULT SetBlacklevelAutoadjust(int on) override;
  int GetUserSetNumber() override;
  HRESULT UserSetLoad(unsigned set) override;
  HRESULT UserSetSave(unsigned set) override;

  // ---- PlBase ----
  void SetPriority(uint32_t level) override;

  // ---- CIo (WriteUart above serves both) ----
  HRESULT IoControl(unsigned line, unsigned type, int value, int* out) override;
  void SetTriggerSourceQuiet(uint8_t source) override;
  HRESULT ReadUart(uint8_t* buffer) override;

  uint32_t frames() const { return frames_; }
  // The open device (null before Open and after Release), for a stream made by hand.
  void* DeviceHandle() const;

 private:
  // The camera record and what a feature access needs of it, held for one operation.
  struct Access {
    std::shared_ptr<CtiCam> cam;
    const genicam::TLCamXml* xml = nullptr;
    void* device = nullptr;
    genicam::PortAccess read, write;  // the remote port
  };
  bool Take(Access& a) const;
  std::shared_ptr<CtiCam> Camera() const;
  std::shared_ptr<CtiEng> Engine() const;
  HRESULT MirrorIntegral(const Access& a, std::string_view name, uint64_t value, uint64_t offset, HRESULT first);
  HRESULT WriteEnumOn(const genicam::TLXml& xml, const genicam::PortAccess& write, std::string_view name,
                      std::string_view entry);
  HRESULT ModuleEnum(const Access& a, std::string_view name, std::string_view entry);
  HRESULT ReadBlock(const char* feature, uint64_t offset, void* buffer, uint32_t length);
  HRESULT WriteBlock(const char* feature, uint64_t offset, const void* data, uint32_t length);
  HRESULT EepromRange(unsigned address, unsigned length);
  HRESULT UserSet(unsigned set, const char* command);
  HRESULT WritePixelFormatTaps(const Access& a, uint8_t code);
  bool IsTlType(const char* type) const;

  mutable std::mutex mu_;  // the camera record and the engine pointer
  std::shared_ptr<CtiModule> module_;
  std::shared_ptr<CtiCam> cam_;
  std::shared_ptr<CtiEng> engine_;
  std::string camId_;
  void* device_ = nullptr;
  void* port_ = nullptr;
  bool tokenTaken_ = false;
  std::atomic<bool> armed_{false};
  std::atomic<uint32_t> frames_{0};
};

// The camera object of a GenTL camera.
class ImplCti : public BaseImpl, public CtiImpl {
 public:
  ImplCti(std::shared_ptr<CtiCam> cam, const DeviceModel* model, CameraConfig* config);
  HRESULT ApplyResolution(uint8_t resolution, HRESULT openResult) override;
  void StopDevice() override;
  ICam* cam() { return static_cast<ICam*>(static_cast<BaseImpl*>(this)); }
};

// The camera behind a "^" id, or a "sn:"/"name:" id matched against the listed GenTL cameras,
// opened; null when none matches.
ICam* OpenCtiCamera(const char16_t* id, const char16_t* options);

}  // namespace cti
