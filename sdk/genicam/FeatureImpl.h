// The GenICam feature camera backend: every backend operation becomes a few accesses of
// features of the camera's description, by name, through the camera's ports. The transport
// (a GenTL producer's ports, a PCIe card's memory commands) supplies the description and
// the ports, and decides whether a write goes further than the camera's description.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Utf.h"
#include "sdk/api/Io.h"
#include "sdk/base/Cam.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/TLCamXml.h"
#include "sdk/pipeline/PlBase.h"

struct FrontBuffer;
struct ICam;

namespace cti {

class FeatureImpl : public Cam, public PlBase, public CIo {
 public:
  FeatureImpl(const DeviceModel* model, CameraConfig* config);
  ~FeatureImpl() override;

  // The camera start: the pipeline's first step for the resolution, then the trigger mode.
  HRESULT StartCamera(uint8_t resolution);

  // ---- feature access ----
  std::shared_ptr<genicam::TLCamXml> RemoteXml() const;
  HRESULT WriteIntegralFeature(std::string_view name, uint64_t value, uint64_t offset = 0);
  HRESULT WriteBoolFeature(std::string_view name, bool on);
  HRESULT WriteDataFeature(std::string_view name, const void* data, uint32_t length);
  HRESULT TLWriteEnum(std::string_view name, std::string_view entry);
  HRESULT TLWriteCommand(std::string_view name);
  HRESULT ReadIntegralFeature(std::string_view name, uint32_t* out, uint64_t offset = 0);

  // ---- pixel format, region, binning, trigger ----
  // The camera's PixelFormat for the current format: 1 (nothing written) when the
  // description lists fewer than two formats.
  HRESULT WritePixelFormat();
  virtual HRESULT SetPixelFormat();
  HRESULT WriteRoiFeatures(const RealRoi& roi);
  HRESULT SetIoOption(uint8_t source);

  // One filled buffer: counted, stamped, fed to automatic exposure and handed on.
  void FrameDone(FrontBuffer* buffer);
  uint32_t frames() const { return frames_; }

  // ---- Cam ----
  HRESULT WriteRoi(const RealRoi& real) override;
  uint64_t GetFeatures() override;
  HRESULT ConfigureLink() override;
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
  // "revision", "productiondate", "hwversion" and "fpgaversion"; other names E_NOTIMPL.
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

  // ---- CIo (WriteUart above serves both) ----
  HRESULT IoControl(unsigned line, unsigned type, int value, int* out) override;
  void SetTriggerSourceQuiet(uint8_t source) override;
  HRESULT ReadUart(uint8_t* buffer) override;

 protected:
  // The camera's description and ports, held for one operation.
  struct Access {
    std::shared_ptr<const void> hold;  // keeps the description alive
    const genicam::TLCamXml* xml = nullptr;
    genicam::PortAccess read, write;
  };
  // False without a camera or a description.
  virtual bool Take(Access& a) const = 0;
  // The description alone (hold and xml), without the port accessors Take makes: asked several
  // times a frame by automatic exposure.
  virtual bool TakeXml(Access& a) const { return Take(a); }
  virtual bool HasEngine() const = 0;
  // After a successful integer or enumeration write to the camera's description: where the
  // transport writes the value further (result first when it does not).
  virtual HRESULT MirrorIntegral(std::string_view name, uint64_t value, uint64_t offset, HRESULT first);
  virtual HRESULT MirrorEnum(std::string_view name, std::string_view entry, HRESULT first);

  // The settings layer's serial number: the description's DeviceID value.
  void SetSerial(const std::string& deviceId);
  static HRESULT WriteEnumOn(const genicam::TLXml& xml, const genicam::PortAccess& write, std::string_view name,
                             std::string_view entry);
  // Copies a named-value text with its terminator into out (size 0: the camera object's buffer).
  static HRESULT CopyNamed(const void* text, size_t bytes, size_t unit, void* out, unsigned size);
  static HRESULT CopyNamed(const std::string& text, void* out, unsigned size);

 private:
  HRESULT ReadBlock(const char* feature, uint64_t offset, void* buffer, uint32_t length);
  HRESULT WriteBlock(std::string_view feature, uint64_t offset, const void* data, uint32_t length);
  HRESULT EepromRange(unsigned address, unsigned length);
  HRESULT UserSet(unsigned set, const char* command);

  std::atomic<uint32_t> frames_{0};
  // Whether the description has ActualExposureTime (-1: not known yet). A camera record keeps
  // its description, and automatic exposure asks several times a frame.
  std::atomic<int8_t> actualExposure_{-1};
};

// The factory of a feature camera: builds the camera object (Impl) for the camera record, runs
// its first open and returns it; null when it cannot be built. Logs under the factory's name.
template <typename Impl, typename Record>
ICam* NewFeatureCamera(const char* factory, std::shared_ptr<Record> cam, const DeviceModel* model,
                       const std::string& serial, const char16_t* options) {
  if (LogDebugOn())
    LogPrint("%s: sn = %s, model = %s", factory, serial.c_str(),
             win::Utf16ToUtf8(model->name ? model->name : u"").c_str());
  CameraConfig* cfg = Implcfg(model, options ? options : u"", serial.empty() ? nullptr : serial.c_str());
  Impl* impl = nullptr;
  try {
    impl = new Impl(std::move(cam), model, cfg);
  } catch (const std::exception& e) {
    if (LogErrorOn()) LogPrint("%s: %s", factory, e.what());
    return nullptr;
  }
  impl->FirstOpen();
  ICam* h = impl->cam();
  if (LogDebugOn()) LogPrint("%s: h = %p", factory, static_cast<void*>(h));
  return h;
}

}  // namespace cti
