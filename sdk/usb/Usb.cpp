/*
 * Opens a USB device, talks to it through vendor requests and runs its pipes. The device id
 * selects the transport: an interface path goes through the shared handle map, a driver id opens a
 * device of its own. bNewOpen gets the handle and buffers, draws the open word, shakes hands and
 * then starts the device; CloseUSB stops it but keeps the handle, which DelHandle releases.
 * Control requests pass through VenReq, and most register accesses are combined with a key derived
 * from the open word, so they depend on the handshake having carried that word to the device.
 */
#include "sdk/usb/Usb.h"

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/win/Clock.h"
#include "platform/win/Utf.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/usb/RequestKey.h"
#include "sdk/usb/UsbHandleMap.h"
#include "sdk/usb/UsbId.h"
#include "sdk/usb/UsbLog.h"

using usb::UsbStatus;

namespace {

// Host version word (major << 8 | minor) told to the C2630 family at open.
uint16_t HostVersionWord() {
  utsname u{};
  unsigned major = 0, minor = 0;
  // Release 5.15 gives 0x050F. If either step fails, the parts that were not read stay 0.
  if (uname(&u) == 0) std::sscanf(u.release, "%u.%u", &major, &minor);
  return uint16_t(((major & 0xFF) << 8) | (minor & 0xFF));
}

}  // namespace

// Has to use the same 256-byte alignment as the allocation in bNewOpen; a mismatch is undefined
// behaviour.
void CUsb::AlignedFree::operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(256)); }

uint32_t CUsb::ScaledBlockSize(uint32_t defaultSize, uint32_t percent, bool unit1024) {
  // 100 percent and values outside 10 to 1000 leave the default size as it is.
  if (percent == 100 || percent < 10 || percent > 1000) return defaultSize;
  const uint64_t unit = unit1024 ? 1024 : 512;
  uint64_t v = uint64_t(defaultSize) * percent / 100;
  // Rounds up to a whole unit: 33 percent of 262144 is 86507, which becomes 86528 with units of
  // 512. The product above is formed in 64 bits so that it cannot overflow.
  v = (v + unit - 1) / unit * unit;
  // A default of 0 ends up here as 0 and is returned unchanged; bNewOpen then allocates no
  // buffers.
  return v >= unit && v <= 0xFFFFFFFFu ? uint32_t(v) : defaultSize;
}

CUsb::CUsb(uint8_t* resolutionIndex, uint8_t bulkInEndpoint, const DeviceModel* model, CameraConfig* config,
           const char16_t* deviceId, uint32_t slotCount, bool c2630Family)
    : Cam(model, resolutionIndex),
      config_(config),
      slotCount_(slotCount > kUsbMaxSlots ? kUsbMaxSlots : slotCount),
      bulkIn_(bulkInEndpoint),
      c2630_(c2630Family) {
  // Without a model there is no block size to scale. A model size of 0 or less counts as 0, which
  // keeps a negative number from turning into a huge unsigned one.
  if (model_) {
    blockSize_ = ScaledBlockSize(uint32_t(model_->usbblocksize > 0 ? model_->usbblocksize : 0),
                                 config_ ? config_->usbblocksize : 100, HasFlag(model_, FLAG_USB30));
  }
  Init(deviceId);
}

CUsb::CUsb(uint8_t* resolutionIndex, const char16_t* deviceId) : Cam(nullptr, resolutionIndex) {
  Init(deviceId);
}

void CUsb::Init(const char16_t* deviceId) {
  {
    std::string id = deviceId ? win::Utf16ToUtf8(deviceId) : std::string();
    USB_LOG(LogClassDebug, "%s: %s, usbblocksize = %u, %u", "ctor", id.c_str(), blockSize_,
            model_ ? uint32_t(model_->usbblocksize) : 0u);
  }
  // Accessories and bare objects share the device with other holders.
  shareable_ = model_ == nullptr || HasFlag(model_, FLAGS_ACCESSORY);
  errorBudget_ = int32_t(slotCount_) + 1;
  // Reads at most 259 characters, leaving room for the terminator in the 260-element array.
  if (deviceId) win::U16Copy(deviceId_, 260, std::u16string_view(deviceId, win::U16LenBounded(deviceId, 259)));
  // Gives the object a lock before a connection exists; NewHandle replaces it together with the
  // device.
  lock_ = std::make_shared<std::recursive_mutex>();
}

CUsb::~CUsb() {
  // Closing comes first because it may still send requests, which need the handle that DelHandle
  // drops.
  CloseUSB();
  DelHandle();
  USB_LOG(LogClassDebug, "%s: vid = 0x%04hx, pid = 0x%04hx, packet = %u, nopackettimeout = %d", "~CUsb", vendorId_,
          productId_, blocksWithData_, int(noPacketTimeout_));
}

// Revision 256 is 0x0100 in the device descriptor. Before the descriptor has been read, the model
// flag has to decide.
bool CUsb::IsNewCommandSet() const { return revision_ >= 256 || HasFlag(model_, FLAGS_NEW_USB_PROTOCOL); }

// Derived afresh from the open word on each call, so callers that scramble two fields fetch it
// once and use the same key for both.
uint16_t CUsb::RequestKey() const { return usbkey::RequestKey(openWord_); }

// ---- handle ----------------------------------------------------------------------------------

HRESULT CUsb::NewHandle() {
  // A handle that is already open is kept, so reopening after CloseUSB does not acquire the device
  // a second time.
  if (device_) return S_OK;
  USB_LOG(LogClassDebug, "%s", "NewHandle");
  deviceLost_ = false;
  // A leading backslash marks an interface path; other ids are taken as driver ids.
  if (deviceId_[0] == u'\\') {
    uint16_t vid = 0, pid = 0;
    if (!DllParseToPidVid(deviceId_, &vid, &pid)) {
      USB_LOG(LogClassError, "%s: failed to parse path", "NewHandle");
      DelHandle();
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    vendorId_ = vid;
    productId_ = pid;
    std::u16string path = deviceId_;
    path += u'#';
    path += win::Utf8ToUtf16(usb::kUsbDeviceClassText);
    UsbHandleEntry e = UsbHandleMap::Instance().acquire(path, shareable_);
    if (!e.device) {
      // Access denied means another holder has the device, and callers get it as busy.
      if (e.error == ERROR_ACCESS_DENIED) {
        USB_LOG(LogClassError, "%s: busy", "NewHandle");
        DelHandle();
        return HRESULT_FROM_WIN32(ERROR_BUSY);
      }
      USB_LOG(LogClassError, "%s: errno = %u", "NewHandle", e.error);
      DelHandle();
      return HRESULT_FROM_WIN32(e.error);
    }
    device_ = e.device;
    // The lock comes from the map entry along with the device, in place of the private one made by
    // Init.
    lock_ = e.lock;
    driverPath_ = false;
    controlTimeoutMs_ = 2000;  // the default pipe's transfer time-out
  } else {
    if (deviceId_[0] == 0) {
      DelHandle();
      return E_FAIL;
    }
    unsigned instance = 0;
    uint16_t pid = 0;
    if (!ParseDriverId(deviceId_, &instance, &pid)) {
      USB_LOG(LogClassError, "%s: failed to parse path", "NewHandle");
      DelHandle();
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    // A driver id carries no vendor; GetRevision fills that in from the device descriptor.
    productId_ = pid;
    std::unique_ptr<usb::UsbDevice> dev;
    UsbStatus st = usb::DefaultUsbHost().Open("\\\\.\\kestrix-" + win::Utf16ToUtf8(deviceId_), &dev);
    if (st != UsbStatus::Ok) {
      DWORD err = usb::UsbStatusToWin32(st);
      if (err == ERROR_ACCESS_DENIED || err == ERROR_BUSY) {
        USB_LOG(LogClassError, "%s: busy", "NewHandle");
        DelHandle();
        return HRESULT_FROM_WIN32(ERROR_BUSY);
      }
      USB_LOG(LogClassError, "%s: errno = %u", "NewHandle", err);
      DelHandle();
      return HRESULT_FROM_WIN32(err);
    }
    device_ = std::move(dev);
    lock_ = std::make_shared<std::recursive_mutex>();
    driverPath_ = true;
  }
  USB_LOG(LogClassDebug, "%s", "PostNewHandle");
  // Has to follow the assignment of device_ and driverPath_, since GetRevision uses both. The
  // result later selects the command set.
  revision_ = GetRevision();
  return S_OK;
}

void CUsb::DelHandle() {
  USB_LOG(LogClassDebug, "%s: <--", "DelHandle");
  if (device_) {
    // The map identifies the entry by the device pointer, so the release must come before the
    // reset. Devices opened by driver id were not taken from the map.
    if (!driverPath_) UsbHandleMap::Instance().release(device_.get(), !shareable_);
    device_.reset();
  }
  USB_LOG(LogClassDebug, "%s: -->", "DelHandle");
}

// Reads the standard 18-byte device descriptor, whose fields are little-endian: bytes 8 and 9 hold
// the vendor id, bytes 12 and 13 the device release. A failed read gives 0, which selects the
// older command set unless the model flag says otherwise.
uint16_t CUsb::GetRevision() {
  uint8_t d[18] = {};
  if (!device_ || device_->GetDeviceDescriptor(d) != UsbStatus::Ok) return 0;
  if (driverPath_) vendorId_ = uint16_t(d[8] | d[9] << 8);
  const uint16_t rev = uint16_t(d[12] | d[13] << 8);
  USB_LOG(LogClassDebug, "%s: %hu", "GetRevision", rev);
  return rev;
}

void CUsb::ResetPort() {
  if (!device_ || !driverPath_) return;
  USB_LOG(LogClassDebug, "%s", "ResetPort");
  device_->ResetPort();
}

// A loss is remembered until NewHandle clears it. A general failure alone is not enough: the
// device must also report that it was removed, which is asked only for devices opened by driver
// id.
bool CUsb::IsDeviceLost(DWORD error) {
  if (deviceLost_) return true;
  if (error == ERROR_GEN_FAILURE && driverPath_ && device_ && device_->IsRemoved()) {
    deviceLost_ = true;
    return true;
  }
  return false;
}

// ---- connection ------------------------------------------------------------------------------

HRESULT CUsb::bNewOpen(bool legacyInit, bool setInterface) {
  USB_LOG(LogClassDebug, "%s", "bOpenUSB");
  errorBudget_ = int32_t(slotCount_) + 1;
  HRESULT hr = NewHandle();
  if (!device_) return FAILED(hr) ? hr : E_FAIL;
  if (!IsBootloaderDevice()) {
    if (HasFlag(model_, FLAG_EVENT_HARDWARE) && !pipeEvent_) pipeEvent_ = std::make_unique<win::Event>(true, false);
    // Rounds the size up to a multiple of the 256-byte alignment.
    const size_t bytes = (size_t(blockSize_) + 255) / 256 * 256;
    for (uint32_t i = 0; i < slotCount_; ++i) {
      if (!events_[i]) events_[i] = std::make_unique<win::Event>(true, false);
      if (!buffers_[i] && bytes) {
        auto* p = static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t(256), std::nothrow));
        if (!p) {
          // Gives the handle back; buffers allocated so far stay in their slots for the next
          // attempt.
          DelHandle();
          return E_OUTOFMEMORY;
        }
        buffers_[i].reset(p);
      }
    }
  }
  // A device in its boot loader gets neither buffers nor a handshake, just the handle.
  if (IsBootloaderDevice()) return S_OK;
  // With the trace flag set the open word is not redrawn, so the request key stays the same from
  // one open to the next.
  if (!PrivateFlagSet(LogTrace)) {
    // Successive opens draw different words from the monotonic clock.
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    std::mt19937 gen(static_cast<uint32_t>(ticks));
    openWord_ = static_cast<uint16_t>(gen());
  }
  // Tells the device the open word, so it has to come before the first request scrambled with the
  // key.
  hr = bCheckSelf();
  if (FAILED(hr)) return hr;
  if (c2630_) {
    const uint16_t ver = HostVersionWord();
    USB_LOG(LogClassDebug, "%s: %04hx, %04x", "bOSVer", ver, 0x5749u);
    // The result is ignored: the open goes on even if the device does not take the version word.
    VenReq({kUsbOut, 0x23, 0x5749, ver}, nullptr, 0, nullptr, true);
  }
  if (setInterface && driverPath_ && model_ && !HasFlag(model_, FLAG_USB30 | FLAGS_NEW_USB_PROTOCOL)) {
    const int alt = device_->AltSetting();
    if (alt < 0) return E_FAIL;
    // Moves interface 0 from alternate setting 0 to 1 and gives the device 30 ms to settle;
    // another setting is left alone.
    if (alt == 0) {
      USB_LOG(LogClassDebug, "%s: %hhu", "SetInterface", uint8_t(1));
      device_->SetAltSetting(0, 1);
      win::DefaultClock().SleepMs(30);
    }
  }
  if (IsNewCommandSet()) {
    USB_LOG(LogClassDebug, "%s", "bNewOpen");
    // Starts the session in the newer command set; CloseUSB ends it with 0x88.
    hr = VenReq({kUsbOut, 0x87, 0, 0}, nullptr, 0, nullptr, true);
    if (FAILED(hr)) return hr;
  } else if (legacyInit) {
    // Older devices are started by switching on, off and on again, and the first failure ends the
    // open.
    for (uint8_t on : {uint8_t(1), uint8_t(0), uint8_t(1)}) {
      hr = bLegacyInit(on);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

// Polls until the first answer byte is 8, with 200 ms between tries. A failed request ends the
// wait at once, while a device that answers but is not ready gets about 2 seconds and then
// E_ACCESSDENIED.
HRESULT CUsb::bCheckSelf() {
  win::Clock& clock = win::DefaultClock();
  const uint64_t start = clock.NowMs();
  for (;;) {
    uint8_t answer[2] = {0, 0};
    uint32_t got = 0;
    HRESULT hr = VenReq({kUsbIn, 0x16, openWord_, 0}, answer, 2, &got, true);
    if (FAILED(hr)) return hr;
    if (got >= 1 && answer[0] == 8) {
      clock.SleepMs(10);
      return S_OK;
    }
    // Tested after the request, so the device is asked at least once however late the clock runs.
    if (clock.NowMs() - start >= 2000) {
      USB_LOG(LogClassDebug, "%s: fail", "bCheckSelf");
      return E_ACCESSDENIED;
    }
    clock.SleepMs(200);
  }
}

// Empties the slots; bNewOpen fills whichever ones it finds empty.
void CUsb::FreeConnection() {
  // Reads of the frame pipe always settle before the reader returns, so nothing still
  // writes into these buffers.
  pipeEvent_.reset();
  for (auto& e : events_) e.reset();
  for (auto& b : buffers_) b.reset();
}

// Stops the device and frees the buffers but leaves device_ open, so the same object can be opened
// again without a new handle.
void CUsb::CloseUSB() {
  if (!device_ || IsBootloaderDevice()) return;
  USB_LOG(LogClassDebug, "%s: <--", "CloseUSB");
  // E_UNEXPECTED doubles as the mark for closed. It is set before the requests below, so a second
  // close does not send them again.
  if (openStatus_ != E_UNEXPECTED) {
    openStatus_ = E_UNEXPECTED;
    if (IsNewCommandSet()) {
      // The cooler and fan are switched off before request 0x88 ends the session, and a model with
      // a cooler gets 50 ms in between.
      if (HasFlag(model_, FLAG_TEC)) SetTecEnable(0);
      if (HasFlag(model_, FLAG_FAN)) {
        if (model_->fanoffatclose)
          SetFan(0);
        else
          USB_LOG(LogClassDebug, "%s: fan remain", "CloseUSB");
      }
      if (HasFlag(model_, FLAG_TEC)) win::DefaultClock().SleepMs(50);
      USB_LOG(LogClassDebug, "%s", "bNewClose");
      VenReq({kUsbOut, 0x88, 0, 0}, nullptr, 0, nullptr, true);
    } else if (legacyClose_) {
      bLegacyInit(0);
      bLegacyFini();
    }
  }
  FreeConnection();
  blocksWithData_ = badBlocks_ = retries_ = 0;
  counters_[0] = counters_[1] = 0;
  USB_LOG(LogClassDebug, "%s: -->", "CloseUSB");
}

// ---- vendor requests -------------------------------------------------------------------------

HRESULT CUsb::VenReq(const UsbRequest& r, void* buffer, uint32_t length, uint32_t* bytesReturned,
                     bool countFailures) {
  uint32_t local = 0;
  uint32_t& returned = bytesReturned ? *bytesReturned : local;
  returned = 0;
  // A local reference keeps the device object alive through the transfer even if device_ is reset
  // meanwhile.
  std::shared_ptr<usb::UsbDevice> dev = device_;
  if (!dev) return E_UNEXPECTED;
  const bool trace = LogTraceOn();
  if (trace)
    LogPrint("%s: %s, req = 0x%02hhx, index = 0x%04hx, value = 0x%04hx, byte = %u", "VenReq",
             r.direction ? "IN" : "OUT", r.request, r.index, r.value, length);
  // The setup packet has a 16-bit length field, so longer transfers are refused instead of being
  // cut short.
  if (length > 0xFFFF || (length && !buffer)) return E_INVALIDARG;
  usb::UsbSetup s;
  s.requestType = r.direction ? usb::kVendorIn : usb::kVendorOut;
  s.request = r.request;
  s.value = r.value;
  s.index = r.index;
  s.length = uint16_t(length);
  auto* data = static_cast<uint8_t*>(buffer);
  UsbStatus st = dev->Control(s, data, &returned, controlTimeoutMs_);
  // The repeat applies to transfers with data on devices from the handle map; requests without
  // data and driver-id devices get a single try.
  if (st != UsbStatus::Ok && !driverPath_ && length) {
    // Sent once more from a private copy of the data.
    std::vector<uint8_t> copy(data, data + length);
    st = dev->Control(s, copy.data(), &returned, controlTimeoutMs_);
    // Incoming data reaches the caller's buffer only if the repeat succeeded, and the copy is
    // capped at the buffer's length.
    if (st == UsbStatus::Ok && r.direction) std::memcpy(data, copy.data(), std::min<uint32_t>(returned, length));
  }
  const DWORD err = usb::UsbStatusToWin32(st);
  if (trace)
    LogPrint("%s: req = 0x%02hhx, errno = %u", "VenReq", r.request, err);
  else if (err)
    USB_LOG(LogClassError, "%s: errno = %u", "VenReq", err);
  if (err == 0) return S_OK;
  // Time-outs and general failures are counted, provided the caller asked for it; other errors are
  // just returned.
  if ((err == usb::kErrSemTimeout || err == ERROR_GEN_FAILURE) && countFailures) ++requestFailures_;
  return usb::UsbWin32ToHr(err);
}

// The newer command set takes a plain OUT request. Older devices are written to by an IN request
// that carries the data in its index and value, and the one byte they answer is thrown away. Note
// that index comes before value in the parameters but after it in the request.
HRESULT UsbVenWrite(CUsb* usb, uint8_t request, uint16_t index, uint16_t value) {
  if (usb->IsNewCommandSet()) return usb->VenReq({kUsbOut, request, value, index}, nullptr, 0, nullptr, true);
  uint8_t discard = 0;
  return usb->VenReq({kUsbIn, request, value, index}, &discard, 1, nullptr, true);
}

// Issues the same read twice, 1 ms apart, and returns the second answer, high byte first. The lock
// keeps the pair together, because another access in between could change what the second read
// delivers.
HRESULT UsbVenRead(CUsb* usb, uint16_t reg, uint16_t* out) {
  std::lock_guard lk(usb->DeviceLock());
  const uint16_t key = usb->RequestKey();
  uint8_t answer[2] = {0, 0};
  // The key itself travels as the value and the register address is scrambled with it in the
  // index.
  HRESULT hr = usb->VenReq({kUsbIn, 0x0A, key, uint16_t(key ^ reg)}, answer, 2, nullptr, true);
  if (FAILED(hr)) return hr;
  win::DefaultClock().SleepMs(1);
  answer[0] = answer[1] = 0;
  hr = usb->VenReq({kUsbIn, 0x0A, key, uint16_t(key ^ reg)}, answer, 2, nullptr, true);
  if (FAILED(hr)) return hr;
  if (out) *out = uint16_t(answer[0] << 8 | answer[1]);
  return S_OK;
}

// Needs two writes per register, since a request holds one address byte: register 0x3012 goes out
// as index 0x1012 and then 0x1130, both with the same value and before the key is applied. The
// lock keeps the two halves adjacent.
HRESULT UsbWriteSensorReg(CUsb* usb, uint16_t reg, uint16_t value) {
  std::lock_guard lk(usb->DeviceLock());
  const uint16_t key = usb->RequestKey();
  HRESULT hr = UsbVenWrite(usb, 0x0B, uint16_t(key ^ (0x1000 | (reg & 0xFF))), uint16_t(key ^ value));
  if (FAILED(hr)) return hr;
  return UsbVenWrite(usb, 0x0B, uint16_t(key ^ (0x1100 | (reg >> 8))), uint16_t(key ^ value));
}

HRESULT CUsb::WriteRegister(uint16_t reg, uint16_t value) {
  const uint16_t key = RequestKey();
  // Address and value are scrambled with the same key; a key of 0 would send both unchanged.
  return UsbVenWrite(this, 0x0B, uint16_t(key ^ reg), uint16_t(key ^ value));
}

HRESULT CUsb::WriteReg(unsigned address, unsigned short value) {
  // Without this test the cast would silently reach another register: 0x1B000 would become 0xB000.
  if (address > 0xFFFF) return E_INVALIDARG;
  return WriteRegister(uint16_t(address), value);
}

HRESULT CUsb::ReadReg(unsigned address, unsigned short* value) {
  if (address > 0xFFFF) return E_INVALIDARG;
  return UsbVenRead(this, uint16_t(address), value);
}

HRESULT CUsb::WriteRegTable(const uint16_t* table, uint32_t words) {
  // The count is in 16-bit words, not pairs, so a table of four pairs is passed as 8. The callback
  // decides how an entry is sent, which is the one difference from WriteRegList.
  return WalkRegTable(table, words, [this](uint16_t reg, uint16_t value) { return WriteRegister(reg, value); });
}

HRESULT CUsb::WriteRegList(const uint16_t* table, uint32_t words) {
  return WalkRegTable(table, words, [this](uint16_t reg, uint16_t value) { return UsbWriteSensorReg(this, reg, value); });
}

void CUsb::PauseMs(uint32_t ms) { win::DefaultClock().SleepMs(ms); }

namespace {

// Sends little-endian 16-bit words in chunks of chunkWords, tracing groups of `group` words.
HRESULT BulkWords(CUsb* usb, uint8_t request, const char* name, const uint16_t* words, uint32_t count,
                  uint32_t group, uint32_t chunkBytes) {
  if (count && !words) return E_POINTER;
  // Held over the whole batch, so the chunks of one table are not mixed with requests of other
  // holders of the lock.
  std::lock_guard lk(usb->DeviceLock());
  if (LogTraceOn()) {
    for (uint32_t i = 0; i + group <= count; i += group) {
      if (group == 2)
        LogPrint("%s: 0x%04x, 0x%04x", name, words[i], words[i + 1]);
      else
        LogPrint("%s: 0x%04x, 0x%04x, 0x%04x", name, words[i], words[i + 1], words[i + 2]);
    }
  }
  std::vector<uint8_t> bytes(size_t(count) * 2);
  // Splits the words by hand, so the bytes on the wire are little-endian on any host.
  for (uint32_t i = 0; i < count; ++i) {
    bytes[2 * i] = uint8_t(words[i]);
    bytes[2 * i + 1] = uint8_t(words[i] >> 8);
  }
  // A failure stops the batch, but chunks sent earlier have already reached the device. A count of
  // 0 sends nothing and succeeds.
  for (size_t at = 0; at < bytes.size(); at += chunkBytes) {
    const uint32_t n = uint32_t(std::min<size_t>(chunkBytes, bytes.size() - at));
    HRESULT hr = usb->VenReq({kUsbOut, request, 0, 0}, bytes.data() + at, n, nullptr, true);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT CUsb::bWriteRegBulk(const uint16_t* pairs, uint32_t count) {
  return BulkWords(this, 0xDA, "bWriteRegBulk", pairs, count * 2, 2, 4096);
}
HRESULT CUsb::bWriteHwBulk(const uint16_t* triples, uint32_t count) {
  // A triple takes 6 bytes, so chunks are 4092 bytes, exactly 682 triples; with 4096 a triple
  // would be split between two requests. Pairs take 4 bytes and fit 4096 evenly.
  return BulkWords(this, 0x22, "bWriteHwBulk", triples, count * 3, 3, 4092);
}
HRESULT CUsb::bWriteSonyI2CBulk(const uint16_t* pairs, uint32_t count) {
  return BulkWords(this, 0xDB, "bWriteSonyI2CBulk", pairs, count * 2, 2, 4096);
}

HRESULT CUsb::bReadFPGA(uint16_t reg, uint16_t* out) {
  uint8_t a[4] = {};
  HRESULT hr = VenReq({kUsbIn, 0x0C, 0, reg}, a, 4, nullptr, true);
  if (FAILED(hr)) return hr;
  // The third answer byte must be 8 for the value to count, except for the family marked by
  // c2630_, which is accepted without that test.
  if (c2630_ || a[2] == 8) {
    if (out) *out = uint16_t(a[0] << 8 | a[1]);
    return S_OK;
  }
  USB_LOG(LogClassError, "%s: err, 0x%02hhx", "bReadFPGA", a[0]);
  return E_FAIL;
}

bool CUsb::ReadStatusBit() {
  uint8_t b = 0;
  // A failed request reads as false, so callers cannot tell it from a cleared bit.
  return SUCCEEDED(VenReq({kUsbIn, 0x2E, 0, 0}, &b, 1, nullptr, true)) && b != 0;
}

HRESULT CUsb::SendDdrFlush() { return UsbVenWrite(this, 0x2A, 0, 0); }

// ---- camera operations -----------------------------------------------------------------------

HRESULT CUsb::WriteRoi(const RealRoi& region) {
  std::lock_guard lock(CallMutex());
  USB_LOG(LogClassDebug, "%s: %d, %d, %d, %d", "bWriteRoi", int(region.x0), int(region.y0), int(region.x1),
          int(region.y1));
  const bool levelRange = HasFlag(model_, FLAG_LEVELRANGE_HARDWARE);
  // The hardware level range is off while the region registers change. It is written and enabled
  // again below even when the region failed, so the error is returned only after that.
  if (levelRange) bEnableLevelRange(0, nullptr, nullptr);
  // A model that could not program the region (its sensor did not come back) says so.
  const HRESULT hr = WriteRoiRegs(region);
  if (levelRange) {
    bWriteLevelRange(0xFFFF, nullptr, nullptr, nullptr);
    bEnableLevelRange(1, nullptr, nullptr);
  }
  if (FAILED(hr)) return hr;
  // Sent after a successful write, so listeners are not told of a region the model could not
  // program.
  bEvtCallback(kEventRoiWritten);
  return S_OK;
}

HRESULT CUsb::WriteRoiN(const RealRoi* regions, unsigned count, RealRoi* real) {
  std::lock_guard lock(CallMutex());
  // A null real is allowed and stands for an all-zero combined region.
  const RealRoi combined = real ? *real : RealRoi{0, 0, 0, 0};
  USB_LOG(LogClassDebug, "%s: real = [%d, %d, %d, %d]", "bWriteRoi", int(combined.x0), int(combined.y0),
          int(combined.x1), int(combined.y1));
  for (unsigned i = 0; regions && i < count; ++i)
    USB_LOG(LogClassDebug, "%s: %u = [%d, %d, %d, %d]", "bWriteRoi", i, int(regions[i].x0), int(regions[i].y0),
            int(regions[i].x1), int(regions[i].y1));
  const bool levelRange = HasFlag(model_, FLAG_LEVELRANGE_HARDWARE);
  if (levelRange) bEnableLevelRange(0, nullptr, nullptr);
  WriteRoiRegsN(regions, count, combined);
  if (levelRange) {
    bWriteLevelRange(0xFFFF, nullptr, nullptr, nullptr);
    bEnableLevelRange(1, nullptr, nullptr);
  }
  bEvtCallback(kEventRoiWritten);
  return S_OK;
}

void CUsb::RefreshRoi(uint32_t width, uint32_t height) {
  const bool same = uint32_t(roi_.right - roi_.left) == width && uint32_t(roi_.bottom - roi_.top) == height;
  // The c2630_ family skips the write when the size is unchanged; other devices get the region
  // again. The change mark is cleared either way.
  if (!(c2630_ && same))
    WriteRoi(RealRoi{uint32_t(roi_.left), uint32_t(roi_.top), uint32_t(roi_.right), uint32_t(roi_.bottom)});
  roiChanged_ = 0;
}

uint64_t CUsb::GetFeatures() {
  uint64_t f = 0;
  if (HasFlag(model_, FLAG_BRENIX)) f |= kFeatureHardwareDpc;
  if (deviceLevel_ >= 56) f |= 1ull << 17;
  return f;
}

// Needs both conditions, because CloseUSB keeps the handle and records the closed state in
// openStatus_ as a negative code.
bool CUsb::IsOpen() { return device_ != nullptr && openStatus_ >= 0; }

HRESULT CUsb::SetLEDState(unsigned short led, unsigned short st, unsigned short period) {
  // LED number and state share the index: LED 2 with state 1 gives 0x0201. The period travels in
  // the value.
  return VenReq({kUsbOut, 0xED, period, uint16_t((led << 8) | st)}, nullptr, 0, nullptr, true);
}

HRESULT CUsb::Pause(int on) {
  // Devices with the older command set get no request, and S_FALSE, a success code, tells the
  // caller so.
  if (!IsNewCommandSet()) return S_FALSE;
  USB_LOG(LogClassDebug, "%s: %d", "Pause", on);
  return VenReq({kUsbOut, 0x89, uint16_t(on), uint16_t(on)}, nullptr, 0, nullptr, true);
}

HRESULT CUsb::Flush() {
  USB_LOG(LogClassDebug, "%s", "DdrFlush");
  // Stays held through the three waits, so other users of the lock are kept out for at least 32 ms
  // on success.
  std::lock_guard lk(DeviceLock());
  win::Clock& clock = win::DefaultClock();
  HRESULT hr = WriteRegister(0xB200, 1);
  if (FAILED(hr)) return hr;
  clock.SleepMs(1);
  if (FAILED(hr = SendDdrFlush())) return hr;
  clock.SleepMs(30);
  if (FAILED(hr = WriteRegister(0xB200, 0))) return hr;
  clock.SleepMs(1);
  return S_OK;
}

HRESULT CUsb::SetRealtime(int mode) { return WriteRegister(0xB000, uint16_t(mode & 0xFF)); }

HRESULT CUsb::GetHeartbeat(uint32_t* out) {
  uint8_t a[2] = {};
  HRESULT hr = VenReq({kUsbIn, 0x93, 0, 0}, a, 2, nullptr, true);
  if (SUCCEEDED(hr) && out) *out = uint32_t(a[0] << 8 | a[1]);
  return hr;
}

HRESULT CUsb::SetHeartbeat(unsigned period) {
  return VenReq({kUsbOut, 0x92, uint16_t(period), 0}, nullptr, 0, nullptr, true);
}

// Gives 0 or 1 for the event state and a negative error code when the request fails, so callers
// must not treat the result as a plain boolean.
int CUsb::GetHwEvent(unsigned type) {
  uint8_t b = 0;
  HRESULT hr = VenReq({kUsbIn, 0x95, 0, uint16_t(RequestKey() ^ type)}, &b, 1, nullptr, true);
  if (FAILED(hr)) return hr;
  return b != 0 ? 1 : 0;
}

HRESULT CUsb::SetHwEvent(unsigned type, int on) {
  const uint16_t key = RequestKey();
  return VenReq({kUsbOut, 0x94, uint16_t(key ^ uint8_t(on)), uint16_t(key ^ type)}, nullptr, 0, nullptr, true);
}

HRESULT CUsb::FeedPipe(unsigned n) {
  USB_LOG(LogClassVerbose, "%s: %u", "FeedPipe", n);
  return VenReq({kUsbOut, 0x36, uint16_t(n), 0}, nullptr, 0, nullptr, true);
}

// Reads one block and returns the number of bytes received, or a negative code. waitHandle must
// point to a win::Event or be null; when that event is set, the read is given up. Without it the
// wait ends only when the transfer completes.
HRESULT CUsb::ReadPipe(unsigned pipe, void* buffer, unsigned length, void* waitHandle) {
  std::shared_ptr<usb::UsbDevice> dev = device_;
  if (!dev) return E_UNEXPECTED;
  auto* stopEvent = static_cast<win::Event*>(waitHandle);
  // Without an event pipe (models without bit 42) a private event serves.
  win::Event local(true, false);
  win::Event* ev = pipeEvent_ ? pipeEvent_.get() : &local;
  ev->Reset();
  usb::UsbAsyncRead read;
  read.buffer = static_cast<uint8_t*>(buffer);
  read.length = length;
  read.done = ev;
  // The top bit marks an IN endpoint, so pipe 1 becomes 0x81.
  const uint8_t ep = uint8_t(pipe | 0x80);
  UsbStatus st = dev->SubmitRead(ep, read);
  // Pending is the normal answer of an asynchronous read and is waited for below.
  if (st != UsbStatus::Ok && st != UsbStatus::Pending) {
    DWORD err = usb::UsbStatusToWin32(st);
    USB_LOG(LogClassDebug, "%s: errno = %u", "ReadPipe", err);
    return err == usb::kErrInvalidFunction ? E_INVALIDARG : HRESULT_FROM_WIN32(err);
  }
  win::Event* waits[2] = {ev, stopEvent};
  int w = win::Event::WaitAny(std::span<win::Event* const>(waits, stopEvent ? 2 : 1));
  // A transfer that completed with an error does not return here but takes the abort path together
  // with a stopped one.
  if (w == 0 && read.status == UsbStatus::Ok) return HRESULT(read.actual);
  USB_LOG(LogClassDebug, "%s: abort pipe = %u", "ReadPipe", pipe);
  dev->AbortPipe(ep);
  // The caller's buffer is in the read: it must end before the buffer goes back.
  dev->Cancel(read);
  // The read and possibly its event live on this stack frame, so returning before the transfer has
  // ended would leave it writing into dead memory.
  ev->Wait();
  return E_UNEXPECTED;
}

HRESULT CUsb::WritePipe(unsigned pipe, const void* buffer, unsigned length) {
  USB_LOG(LogClassVerbose, "%s: %u, %p, %u", "WritePipe", pipe, buffer, length);
  std::shared_ptr<usb::UsbDevice> dev = device_;
  if (!dev) return E_UNEXPECTED;
  uint32_t written = 0;
  UsbStatus st = dev->Write(uint8_t(pipe & 0xFF), static_cast<const uint8_t*>(buffer), length, &written, 0);
  if (st != UsbStatus::Ok) return HRESULT_FROM_WIN32(usb::UsbStatusToWin32(st));
  // The byte count is returned as a non-negative HRESULT, so callers can test for failure with
  // FAILED.
  return HRESULT(written);
}

HRESULT CUsb::WriteUart(const unsigned char* data, unsigned length) {
  uint32_t n = 0;
  // The cast is there because VenReq has one buffer parameter for both directions; its own copy
  // back into the buffer happens for IN requests alone.
  HRESULT hr = VenReq({kUsbOut, 0xEC, 0, 0}, const_cast<unsigned char*>(data), length & 0xFFFF, &n, true);
  return FAILED(hr) ? hr : HRESULT(n);
}

HRESULT CUsb::ReadUart(unsigned char* buffer, unsigned length) {
  uint32_t n = 0;
  HRESULT hr = VenReq({kUsbIn, 0xEB, 0, 0}, buffer, length & 0xFFFF, &n, true);
  return FAILED(hr) ? hr : HRESULT(n);
}

HRESULT CUsb::ST4PlusGuide(unsigned direction, unsigned durationMs) {
  // Directions beyond 4 would reach unrelated request codes.
  if (direction > 4) return E_INVALIDARG;
  // The direction selects request 0x82 to 0x86; the next codes, 0x87 and 0x88, open and close the
  // session. The time is sent as units of 30 ms plus a remainder: 1000 ms becomes 33 and 10.
  return VenReq({kUsbOut, uint8_t(0x82 + direction), uint16_t(durationMs / 30), uint16_t(durationMs % 30)}, nullptr,
                0, nullptr, true);
}

int CUsb::ST4PlusGuideState() {
  uint8_t b = 0;
  HRESULT hr = VenReq({kUsbIn, 0x81, 0, 0}, &b, 1, nullptr, true);
  if (FAILED(hr)) return hr;
  return b != 0 ? 1 : 0;
}

HRESULT CUsb::SetHdrBK(unsigned short k, unsigned short b) {
  // k is scaled by 1.28 and truncated, so 50 is written as 64, while b goes out unscaled. Both
  // registers travel in one bulk request.
  const uint16_t pairs[4] = {0x1F0C, uint16_t(int(k * 1.28)), 0x1F0D, b};
  return bWriteRegBulk(pairs, 2);
}

HRESULT CUsb::SetHdrThreshold(unsigned short t) { return WriteRegister(0x1F0E, t); }

HRESULT CUsb::SetReadoutMode(int mode) { return WriteRegister(0x2F03, uint16_t(mode & 0xFF)); }

HRESULT CUsb::bLegacyInit(uint8_t on) {
  USB_LOG(LogClassDebug, "%s: %hhu", "bLegacyInit", on);
  return VenReq({kUsbOut, 0x01, on, 0x0F}, nullptr, 0, nullptr, true);
}

void CUsb::bLegacyFini() {
  USB_LOG(LogClassDebug, "%s: <--", "bLegacyFini");
  // Revision 5 and later take request 0x17 without data; earlier devices expect it as a two-byte
  // read. The results are dropped, so a device that no longer answers does not stop the close.
  if (revision_ >= 5) {
    VenReq({kUsbOut, 0x17, 0, 0}, nullptr, 0, nullptr, true);
  } else {
    uint8_t a[2] = {};
    VenReq({kUsbIn, 0x17, 0, 0}, a, 2, nullptr, true);
  }
  USB_LOG(LogClassDebug, "%s: -->", "bLegacyFini");
}
