// CUsb: the backend of every USB camera and accessory. It owns the device handle and the
// connection (events, transfer buffers, open word), sends vendor requests, reads frames in
// bulk blocks and implements the camera operations whose device side is common to all USB
// models. Sensor-family bases (CSonyCmos, CCmos, C2630) and the model classes build on it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb/UsbDevice.h"
#include "platform/win/Event.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/usb/ModelTable.h"
#include "sdk/base/Cam.h"

class CameraConfig;
struct UsbGrabContext;

constexpr unsigned kUsbMaxSlots = 26;
// The boot-loader device: the USB controller's vendor and product awaiting firmware.
constexpr uint16_t kBootloaderVendorId = kCypressVendorId;
constexpr uint16_t kBootloaderProductId = kCypressUpdaterProductId;

// One vendor request: direction (0 host to device, else device to host), code, wValue, wIndex.
struct UsbRequest {
  uint8_t direction;
  uint8_t request;
  uint16_t value;
  uint16_t index;
};
constexpr uint8_t kUsbOut = 0;
constexpr uint8_t kUsbIn = 1;

class CUsb : public Cam {
 public:
  // Model and accessory classes: slotCount 4 (14 for the C2630 family), endpoint 1.
  CUsb(uint8_t* resolutionIndex, uint8_t bulkInEndpoint, const DeviceModel* model, CameraConfig* config,
       const char16_t* deviceId, uint32_t slotCount, bool c2630Family);
  // A bare backend without model or configuration, for short direct accesses.
  CUsb(uint8_t* resolutionIndex, const char16_t* deviceId);
  ~CUsb() override;

  // ---- handle and connection ----
  HRESULT NewHandle();
  void DelHandle();
  uint16_t GetRevision();
  HRESULT bNewOpen(bool legacyInit, bool setInterface);
  void ResetPort();
  bool IsDeviceLost(DWORD error);
  bool IsNewCommandSet() const;
  bool IsBootloaderDevice() const { return vendorId_ == kBootloaderVendorId && productId_ == kBootloaderProductId; }
  bool HasHandle() const { return device_ != nullptr; }

  // ---- vendor requests ----
  HRESULT VenReq(const UsbRequest& request, void* buffer, uint32_t length, uint32_t* bytesReturned,
                 bool countFailures);
  // Held around every sequence of requests that belongs together (a register read is two
  // requests, a sensor write two, a table many). Shared by all holders of one device.
  std::recursive_mutex& DeviceLock() { return *lock_; }
  uint16_t RequestKey() const;
  // One scrambled register write (request 0x0B).
  HRESULT WriteRegister(uint16_t reg, uint16_t value);
  HRESULT WriteRegTable(const uint16_t* table, uint32_t words);
  HRESULT WriteRegList(const uint16_t* table, uint32_t words);
  HRESULT bWriteRegBulk(const uint16_t* pairs, uint32_t count);
  HRESULT bWriteHwBulk(const uint16_t* triples, uint32_t count);
  HRESULT bWriteSonyI2CBulk(const uint16_t* pairs, uint32_t count);
  HRESULT bReadFPGA(uint16_t reg, uint16_t* out);
  bool ReadStatusBit();
  HRESULT SendDdrFlush();

  // ---- frame pipe ----
  HRESULT AbortPipe();
  bool ResetPipe();

  void RefreshRoi(uint32_t width, uint32_t height);

  // ---- Cam operations common to USB devices ----
  HRESULT WriteRoiN(const RealRoi* regions, unsigned count, RealRoi* real) override;
  HRESULT WriteRoi(const RealRoi& real) override;
  uint64_t GetFeatures() override;
  bool IsOpen() override;
  HRESULT SetLEDState(unsigned short led, unsigned short state, unsigned short period) override;
  HRESULT SetLowNoise(int on) override { return LowNoiseHook(on); }
  HRESULT Pause(int on) override;
  HRESULT Flush() override;
  HRESULT SetRealtime(int mode) override;
  HRESULT GetHeartbeat(uint32_t* ms) override;
  HRESULT SetHeartbeat(unsigned ms) override;
  int GetHwEvent(unsigned type) override;
  HRESULT SetHwEvent(unsigned type, int on) override;
  HRESULT FeedPipe(unsigned n) override;
  // Bytes read, or a failure. waitHandle: the caller's stop event (win::Event).
  HRESULT ReadPipe(unsigned pipe, void* buffer, unsigned size, void* waitHandle) override;
  HRESULT WritePipe(unsigned pipe, const void* data, unsigned size) override;
  HRESULT WriteUart(const unsigned char* data, unsigned length) override;
  HRESULT ReadUart(unsigned char* buffer, unsigned length) override;
  HRESULT ST4PlusGuide(unsigned direction, unsigned durationMs) override;
  int ST4PlusGuideState() override;
  HRESULT SetHdrBK(unsigned short k, unsigned short b) override;
  HRESULT SetHdrThreshold(unsigned short threshold) override;
  HRESULT WriteReg(unsigned address, unsigned short value) override;
  HRESULT ReadReg(unsigned address, unsigned short* value) override;
  HRESULT SetReadoutMode(int mode) override;

  // ---- further device operations ----
  HRESULT DeviceReset() override;
  RealRoi AdjustRoi(const RealRoi& roi) override;
  // Reloads the trigger (the camera object sends it only in trigger mode).
  HRESULT Reload(int) override { return ReloadTrigger(); }
  HRESULT ReloadTrigger();
  HRESULT GetSequencerMode(uint8_t* mode) override;
  HRESULT SetSequencerNumber(unsigned count) override;
  HRESULT SetTestPattern(int pattern) override;
  HRESULT bEnableLevelRange(int on, void* unused, const unsigned short* ranges) override;
  // window: the level-range window as a RealRoi (left, top, right, bottom), or null for the
  // stored region; low and high: four levels each in channel order, or null.
  HRESULT bWriteLevelRange(int mode, void* window, const unsigned short* low, const unsigned short* high) override;
  // The 17 register numbers of the level-range unit; false when the model has none.
  virtual bool LevelRangeRegisters(uint16_t registers[17]);
  // The two extra values of the level-range unit; false: none (both stay 0).
  virtual bool LevelRangeExtra(uint32_t values[2]) { (void)values; return false; }
  // The device level byte (request 0x10); model opens read it.
  HRESULT ReadDeviceLevel();
  uint8_t DeviceLevel() const { return deviceLevel_; }
  uint16_t DeviceVersion() const { return deviceVersion_; }

  // ---- on-camera ISP ----
  HRESULT IspEn(int on) override;
  HRESULT IspEnMatrix();
  HRESULT IspEnGamma();
  HRESULT IspEnWB();
  HRESULT IspSetDebayer(uint16_t mode);
  HRESULT IspSetBayer(uint16_t order);
  HRESULT IspSetWB(const int gains[3]) override;
  HRESULT IspSetBB(const short levels[3]) override;
  HRESULT IspSetMatrix(const double coefficients[9]) override;
  // Rectangles in sensor pixels: x, width, y, height.
  HRESULT IspSetAWBRect(unsigned short x, unsigned short width, unsigned short y, unsigned short height) override;
  HRESULT IspSetAERect(unsigned short x, unsigned short width, unsigned short y, unsigned short height) override;
  HRESULT IspSetABBRect(unsigned short x, unsigned short width, unsigned short y, unsigned short height) override;
  // table holds 2^bitDepth entries, at least 1024.
  HRESULT IspSetGamma(const unsigned short* table, unsigned bitDepth) override;

  // ---- camera memory ----
  HRESULT ReadEEPROM(unsigned address, void* buffer, unsigned length) override;
  HRESULT WriteEEPROM(unsigned address, const void* data, unsigned length) override;
  HRESULT GetEEPROMLength() override;
  HRESULT ReadDefect(unsigned size, void* buffer) override;
  HRESULT ReadDefectList(std::vector<uint8_t>& table) override;
  HRESULT WriteDefect(unsigned size, const void* data) override;
  uint32_t bDPRead(void* buffer, uint32_t size, uint32_t address);
  HRESULT RwcFlash(unsigned operation, unsigned address, unsigned length, void* buffer) override;
  HRESULT WriteBlock(const void* data, uint32_t length, uint32_t address);
  virtual bool IsFlashBusy();
  virtual uint32_t FlashZoneSize(unsigned zone) { (void)zone; return 0; }
  // The device address of a zone offset; -1 (all ones): no such zone.
  virtual uint32_t FlashZoneAddress(unsigned zone, uint32_t offset) { (void)zone; (void)offset; return 0xFFFFFFFFu; }
  virtual HRESULT WriteFlash(uint32_t deviceAddress, const void* data, uint32_t length);
  virtual HRESULT ReadFlash(uint32_t, void*, uint32_t) { return E_NOTIMPL; }
  virtual HRESULT EraseFlash(uint32_t deviceAddress, uint32_t length);

  // ---- EEPROM records and named values ----
  // name: at most 63 characters. Accessories keep their settings where the record would go,
  // so they take no name (E_NOTIMPL).
  HRESULT WriteNameRecord(const char* name);
  // out: 64 bytes. S_FALSE when the record holds no name.
  HRESULT ReadNameRecord(char* out);
  // out: at least 32 bytes; always terminated.
  HRESULT ReadSerialFromDefectBlock(char* out);
  // out: "pid", "vid" u16; "oemid" u32; "name" 64 bytes; "fwversion", "hwversion" 16 bytes;
  // "mcuversion" 32 bytes. Texts are always terminated within their field.
  HRESULT GetNamedValue(const char* name, void* out, unsigned argument) override;
  HRESULT SetNamedValue(const char* name, const void* data, unsigned length) override;

  // ---- operations that sensor families and models override ----
  virtual void CloseUSB();
  virtual HRESULT bLegacyInit(uint8_t on);
  virtual uint8_t OpenStatus() { return openStatusByte_; }
  virtual HRESULT QueryDeviceVersion(uint16_t*) { return E_NOTIMPL; }
  virtual HRESULT QueryFurther(uint32_t*) { return E_NOTIMPL; }
  // The FPGA version word (high byte major, low byte minor); models with one override it.
  virtual HRESULT GetFpgaVersion(uint16_t*) { return E_NOTIMPL; }
  virtual HRESULT LowNoiseHook(int) { return E_NOTIMPL; }
  virtual bool OnGrabPacket(UsbGrabContext* context, uint32_t slot);
  virtual uint8_t EepromWriteRequest() { return 0xEE; }
  virtual uint8_t EepromReadRequest() { return 0xEF; }
  virtual void bLegacyFini();
  virtual HRESULT bCheckSelf();
  virtual HRESULT WriteRoiRegsN(const RealRoi*, unsigned, const RealRoi&) { return S_OK; }
  virtual HRESULT WriteRoiRegs(const RealRoi&) { return S_OK; }
  // The device open of the model class, which the camera object calls.
  virtual HRESULT NewOpen() { return bNewOpen(true, true); }

  // ---- state the frame reader and model classes read ----
  uint32_t SlotCount() const { return slotCount_; }
  uint32_t BlockSize() const { return blockSize_; }
  uint8_t BulkInEndpoint() const { return bulkIn_; }
  bool IsC2630Family() const { return c2630_; }
  uint16_t VendorId() const { return vendorId_; }
  uint16_t ProductId() const { return productId_; }
  uint16_t Revision() const { return revision_; }
  uint16_t OpenWord() const { return openWord_; }
  const char16_t* DeviceId() const { return deviceId_; }
  bool DriverPath() const { return driverPath_; }
  bool Shareable() const { return shareable_; }
  uint32_t RequestFailures() const { return requestFailures_; }
  // The start of a stream begins a new count of time-outs.
  void ClearRequestFailures() { requestFailures_ = 0; }
  uint32_t Retries() const { return retries_; }
  uint32_t BlocksWithData() const { return blocksWithData_; }
  uint32_t BadBlocks() const { return badBlocks_; }
  int32_t ErrorBudget() const { return errorBudget_; }
  uint8_t* TransferBuffer(uint32_t slot) const { return slot < kUsbMaxSlots ? buffers_[slot].get() : nullptr; }
  win::Event* CompletionEvent(uint32_t slot) const { return slot < kUsbMaxSlots ? events_[slot].get() : nullptr; }
  win::Event* PipeEvent() const { return pipeEvent_.get(); }
  usb::UsbDevice* Device() const { return device_.get(); }
  // Rejected blocks one frame read tolerates (times 3 for the C2630 family).
  uint8_t FrameRetryCount() const { return frameRetry_; }
  void SetFrameRetryCount(uint8_t n) { frameRetry_ = n; }
  void SetLegacyClose(bool on) { legacyClose_ = on; }

  // Frames read whole; the camera object clears it at every start and watches it at stop.
  std::atomic<uint32_t> frameCount_{0};

  // How long the frame reader waits for its outstanding reads before it gives up (5000 ms).
  void SetFinalWaitMs(uint32_t ms) { finalWaitMs_ = ms; }
  uint32_t FinalWaitMs() const { return finalWaitMs_; }

  // Block size of a model after the "usbblocksize" percentage (10 to 1000; 100 keeps it).
  static uint32_t ScaledBlockSize(uint32_t defaultSize, uint32_t percent, bool unit1024);
  // A pause on the injectable clock.
  static void PauseMs(uint32_t ms);

 protected:
  friend class UsbFrameReader;
  void Init(const char16_t* deviceId);
  void FreeConnection();
  // Walks a register table under the device lock: (0xFFFF, ms) pauses on the clock, every
  // other pair goes to write; the first failure ends the walk.
  template <class Write>
  HRESULT WalkRegTable(const uint16_t* table, uint32_t words, Write&& write);

  CameraConfig* config_ = nullptr;
  uint32_t slotCount_ = 0;
  uint32_t blockSize_ = 0;
  uint8_t bulkIn_ = 0;
  bool c2630_ = false;
  bool legacyClose_ = true;
  std::atomic<bool> deviceLost_{false};
  uint8_t sonyFlag_ = 0;
  char16_t deviceId_[260] = {};
  uint16_t openWord_ = 0;
  uint16_t vendorId_ = 0, productId_ = 0, revision_ = 0;
  uint16_t deviceVersion_ = 0;
  std::atomic<uint32_t> requestFailures_{0};
  uint32_t retries_ = 0, blocksWithData_ = 0, badBlocks_ = 0;
  bool driverPath_ = true;
  bool shareable_ = false;
  std::shared_ptr<usb::UsbDevice> device_;  // file handle and interface handle in one
  struct AlignedFree {
    void operator()(uint8_t* p) const;
  };
  std::array<std::unique_ptr<uint8_t[], AlignedFree>, kUsbMaxSlots> buffers_;
  std::unique_ptr<win::Event> pipeEvent_;
  std::array<std::unique_ptr<win::Event>, kUsbMaxSlots> events_;
  int32_t errorBudget_ = 0;
  uint8_t openStatusByte_ = 0;
  uint8_t deviceLevel_ = 0;
  // Not a column of the public model record; the value the edge cases of the frame reader
  // assume until the model table carries one.
  uint8_t frameRetry_ = 2;
  uint32_t controlTimeoutMs_ = 2000;
  uint32_t finalWaitMs_ = 5000;
  std::shared_ptr<std::recursive_mutex> lock_;
};

template <class Write>
HRESULT CUsb::WalkRegTable(const uint16_t* table, uint32_t words, Write&& write) {
  if (words && !table) return E_POINTER;
  std::lock_guard lk(DeviceLock());
  for (uint32_t i = 0; i + 1 < words; i += 2) {
    if (table[i] == 0xFFFF) {
      PauseMs(table[i + 1]);
      continue;
    }
    HRESULT hr = write(table[i], table[i + 1]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The name record of a device that need not be open (out: 64 bytes).
HRESULT ReadNameById(const char16_t* deviceId, char* out);
// Denoise weights of a level: 64 range weights and 5 x 5 spatial weights, 15 = 1.0.
uint16_t CalcDenoiseKernel(uint8_t level, int16_t rangeTable[64], int16_t spatialTable[25]);

// Requests in the command form of the device's command set.
HRESULT UsbVenWrite(CUsb* usb, uint8_t request, uint16_t index, uint16_t value);
// Scrambled register read; the answer of the second of two requests, big-endian.
HRESULT UsbVenRead(CUsb* usb, uint16_t reg, uint16_t* out);
// A 16-bit sensor register written in two halves.
HRESULT UsbWriteSensorReg(CUsb* usb, uint16_t reg, uint16_t value);
