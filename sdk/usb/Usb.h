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

#include "platform/usb/UsbDevice.h"
#include "platform/win/Event.h"
#include "sdk/usb/DeviceModel.h"
#include "sdk/usb/UsbCamSeam.h"

class CameraConfig;
struct UsbGrabContext;

constexpr unsigned kUsbMaxSlots = 26;
constexpr uint16_t kBootloaderVendorId = 0x04B4;
constexpr uint16_t kBootloaderProductId = 0x00E1;

// One vendor request: direction (0 host to device, else device to host), code, wValue, wIndex.
struct UsbRequest {
  uint8_t direction;
  uint8_t request;
  uint16_t value;
  uint16_t index;
};
constexpr uint8_t kUsbOut = 0;
constexpr uint8_t kUsbIn = 1;

class CUsb : public UsbCamBase {
 public:
  // Model and accessory classes: slotCount 4 (14 for the C2630 family), endpoint 1.
  CUsb(uint8_t* resolutionIndex, uint8_t bulkInEndpoint, const DeviceModel* model, CameraConfig* config,
       const char16_t* deviceId, uint32_t slotCount, bool c2630Family);
  // A bare backend without model or configuration, for short direct accesses.
  CUsb(uint8_t* resolutionIndex, const char16_t* deviceId);
  ~CUsb() override;
  CUsb(const CUsb&) = delete;
  CUsb& operator=(const CUsb&) = delete;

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

  // ---- camera operations common to USB devices ----
  HRESULT bWriteRoi(const RECT& region);
  HRESULT WriteRoiN(const RECT* regions, unsigned count, const RECT& combined);
  void RefreshRoi(uint32_t width, uint32_t height);
  uint64_t GetFeatures() const;
  bool IsOpen() const;
  HRESULT SetLedState(uint8_t led, uint8_t state, uint16_t period);
  HRESULT Pause(bool on);
  HRESULT DdrFlush();
  HRESULT SetRealtime(int mode);
  HRESULT GetHeartbeat(uint16_t* out);
  HRESULT SetHeartbeat(uint16_t period);
  int GetHwEvent(uint16_t type);
  HRESULT SetHwEvent(uint16_t type, int on);
  HRESULT FeedPipe(uint16_t n);
  int ReadPipe(uint8_t pipe, void* buffer, uint32_t length, win::Event* stopEvent);
  int WritePipe(uint32_t pipe, const void* buffer, uint32_t length);
  int WriteUart(const void* data, uint32_t length);
  int ReadUart(void* buffer, uint32_t length);
  HRESULT St4Guide(unsigned direction, unsigned durationMs);
  int St4GuideState();
  HRESULT SetHdrKb(double k, uint16_t b);
  HRESULT SetHdrThreshold(uint16_t t);
  HRESULT WriteRegister(uint16_t reg, uint16_t value);
  HRESULT ReadRegister(uint16_t reg, uint16_t* value);
  HRESULT SetReadoutMode(uint8_t mode);

  // ---- operations that sensor families and models override ----
  virtual void CloseUSB();
  virtual HRESULT bLegacyInit(uint8_t on);
  virtual void NoOperation() {}
  virtual uint8_t OpenStatus() { return openStatus_; }
  virtual HRESULT QueryDeviceVersion(uint16_t*) { return E_NOTIMPL; }
  virtual HRESULT QueryFurther(uint32_t*) { return E_NOTIMPL; }
  virtual HRESULT LowNoiseHook(int) { return E_NOTIMPL; }
  virtual bool OnGrabPacket(UsbGrabContext* context, uint32_t slot);
  virtual uint8_t EepromWriteRequest() { return 0xEE; }
  virtual uint8_t EepromReadRequest() { return 0xEF; }
  virtual void bLegacyFini();
  virtual HRESULT bCheckSelf();
  virtual HRESULT WriteRoiRegsN(const RECT*, unsigned, const RECT&) { return S_OK; }
  virtual HRESULT WriteRoiRegs(const RECT&) { return S_OK; }

  // ---- state the frame reader and model classes read ----
  const DeviceModel* Model() const { return model_; }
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
  uint32_t Retries() const { return retries_; }
  uint32_t BlocksWithData() const { return blocksWithData_; }
  uint32_t BadBlocks() const { return badBlocks_; }
  int32_t ErrorBudget() const { return errorBudget_; }
  uint8_t* TransferBuffer(uint32_t slot) const { return slot < kUsbMaxSlots ? buffers_[slot].get() : nullptr; }
  win::Event* CompletionEvent(uint32_t slot) const { return slot < kUsbMaxSlots ? events_[slot].get() : nullptr; }
  win::Event* PipeEvent() const { return pipeEvent_.get(); }
  usb::UsbDevice* Device() const { return device_.get(); }
  uint8_t FrameRetryCount() const { return frameRetry_; }
  void SetLegacyClose(bool on) { legacyClose_ = on; }

  // How long the frame reader waits for its outstanding reads before it gives up (5000 ms).
  void SetFinalWaitMs(uint32_t ms) { finalWaitMs_ = ms; }
  uint32_t FinalWaitMs() const { return finalWaitMs_; }

  // Block size of a model after the "usbblocksize" percentage (10 to 1000; 100 keeps it).
  static uint32_t ScaledBlockSize(uint32_t defaultSize, uint32_t percent, bool unit1024);

 protected:
  friend class UsbFrameReader;
  void Init(const char16_t* deviceId);
  void FreeConnection();

  const DeviceModel* model_ = nullptr;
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
  uint8_t openStatus_ = 0;
  uint8_t deviceLevel_ = 0;
  uint8_t frameRetry_ = 2;
  uint32_t controlTimeoutMs_ = 2000;
  uint32_t finalWaitMs_ = 5000;
  std::shared_ptr<std::recursive_mutex> lock_;
};

// Requests in the command form of the device's command set.
HRESULT UsbVenWrite(CUsb* usb, uint8_t request, uint16_t index, uint16_t value);
// Scrambled register read; the answer of the second of two requests, big-endian.
HRESULT UsbVenRead(CUsb* usb, uint16_t reg, uint16_t* out);
// A 16-bit sensor register written in two halves.
HRESULT UsbWriteSensorReg(CUsb* usb, uint16_t reg, uint16_t value);
