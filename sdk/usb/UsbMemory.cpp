// Camera memories reached through vendor requests: the EEPROM in pages, the defect-pixel
// table in blocks, the flash through zones, and the blocks of firmware images.
#include <algorithm>
#include <vector>

#include "sdk/usb/Usb.h"
#include "sdk/usb/UsbLog.h"

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kDefectMax = 0x400000;
constexpr uint32_t kDefectHeader = 32;
constexpr uint8_t kRequestDefectRead = 0x20;
constexpr uint8_t kRequestDefectWrite = 0x21;
constexpr uint32_t kFlashPage = 1024;
constexpr uint32_t kFlashEraseBlock = 0x10000;

// These values fill the low 24 bits of RwcFlash's operation word; the zone sits in the top 8.
enum FlashOp : uint32_t { kZoneSize = 0, kEraseUnit = 1, kPageSize = 2, kBusy = 3, kRead = 4, kWrite = 5, kErase = 6,
                          kEraseTimeout = 84 };

// Pages of at most 4096 bytes at address + 4096 * i; the first failure ends the transfer.
HRESULT EepromPages(CUsb* usb, uint8_t direction, uint8_t request, const char* name, unsigned address, uint8_t* data,
                    unsigned length) {
  // A null pointer is accepted with length 0, which sends nothing and returns 0.
  if (length && !data) return E_POINTER;
  uint64_t total = 0;
  std::lock_guard lk(usb->DeviceLock());
  for (unsigned at = 0; at < length; at += kPage) {
    // A length of 10000 goes out as 4096, 4096 and 1808 bytes.
    const uint32_t n = std::min<uint32_t>(kPage, length - at);
    uint32_t got = 0;
    HRESULT hr = usb->VenReq({direction, request, uint16_t(address + at), 0}, data + at, n, &got, false);
    if (FAILED(hr)) return hr;
    total += got;
  }
  USB_LOG(LogClassDebug, "%s: ok, %u", name, unsigned(total));
  // Success is the sum of the byte counts reported per page, so callers have to test with FAILED
  // rather than compare with S_OK.
  return HRESULT(total);
}

}  // namespace

HRESULT CUsb::ReadEEPROM(unsigned address, void* buffer, unsigned length) {
  return EepromPages(this, kUsbIn, EepromReadRequest(), "ReadEEPROM", address, static_cast<uint8_t*>(buffer), length);
}

HRESULT CUsb::WriteEEPROM(unsigned address, const void* data, unsigned length) {
  // The cast only fits the data to the helper shared with reading; kUsbOut makes this an outgoing
  // transfer.
  return EepromPages(this, kUsbOut, EepromWriteRequest(), "WriteEEPROM", address,
                     static_cast<uint8_t*>(const_cast<void*>(data)), length);
}

HRESULT CUsb::GetEEPROMLength() {
  uint8_t a[2] = {};
  HRESULT hr = VenReq({kUsbIn, 0x2B, 0, 0}, a, 2, nullptr, false);
  if (FAILED(hr)) return hr;
  // The high byte comes first: 0x20, 0x00 means 8192.
  return HRESULT(a[0] << 8 | a[1]);
}

// The address travels in two halves, so 0x12345 becomes value 0x2345 and index 1. A failed request
// and an empty answer both return 0.
uint32_t CUsb::bDPRead(void* buffer, uint32_t size, uint32_t address) {
  uint32_t got = 0;
  HRESULT hr = VenReq({kUsbIn, kRequestDefectRead, uint16_t(address), uint16_t(address >> 16)}, buffer, size, &got,
                      true);
  if (FAILED(hr) || got > size) return 0;
  USB_LOG(LogClassDebug, "%s: addr = %u, size = %u, return = %u", "bDPRead", address, size, got);
  return got;
}

HRESULT CUsb::ReadDefect(unsigned size, void* buffer) {
  USB_LOG(LogClassDebug, "%s: %u", "ReadDefect", size);
  if (size == 0 || !buffer) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  std::lock_guard lk(DeviceLock());
  while (done < size) {
    const uint32_t n = std::min<uint32_t>(kPage, size - done);
    const uint32_t got = bDPRead(p + done, n, done);
    done += got;
    // A short block ends the loop, as the next one would no longer start where the data stopped.
    if (got < n) break;
  }
  // All or nothing in the result, though buffer may already hold the blocks that did arrive.
  return done == size ? HRESULT(size) : 0;
}

// Reads the table's own length from its first four bytes, then fetches the whole. A rejected
// length leaves the caller's vector as it was; a block that fails later returns 0 with the vector
// already resized and partly filled.
HRESULT CUsb::ReadDefectList(std::vector<uint8_t>& table) {
  std::lock_guard lk(DeviceLock());
  uint8_t head[4] = {};
  uint32_t got = 0;
  HRESULT hr = VenReq({kUsbIn, kRequestDefectRead, 0, 0}, head, 4, &got, true);
  if (FAILED(hr) || got > 4) return 0;
  USB_LOG(LogClassDebug, "%s: addr = %u, size = %u, return = %u", "bDPRead", 0u, 4u, got);
  if (got < 4) return 0;
  const uint32_t length = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
  USB_LOG(LogClassDebug, "%s: %u", "ReadDefect", length);
  if (length == 0 || length > kDefectMax) return 0;
  // The stored length does not count the 32 header bytes, so 1000 gives 1032 bytes to read. The
  // sum is capped at 0x400000.
  const uint32_t total = uint32_t(std::min<uint64_t>(uint64_t(length) + kDefectHeader, kDefectMax));
  USB_LOG(LogClassDebug, "%s: %u", "ReadDefect", total);
  table.assign(total, 0);
  // Starts again at address 0, so the four length bytes end up in the table too.
  for (uint32_t at = 0; at < total; at += kPage) {
    const uint32_t n = std::min<uint32_t>(kPage, total - at);
    if (bDPRead(table.data() + at, n, at) != n) return 0;
  }
  return HRESULT(total);
}

// Unlike ReadDefect, returns the bytes written so far when a block fails, so the caller must
// compare the result with size.
HRESULT CUsb::WriteDefect(unsigned size, const void* data) {
  USB_LOG(LogClassDebug, "%s: %u", "WriteDefect", size);
  if (size == 0 || !data) return 0;
  auto* p = static_cast<uint8_t*>(const_cast<void*>(data));
  uint32_t done = 0;
  std::lock_guard lk(DeviceLock());
  while (done < size) {
    const uint32_t n = std::min<uint32_t>(kPage, size - done);
    uint32_t wrote = 0;
    HRESULT hr = VenReq({kUsbOut, kRequestDefectWrite, uint16_t(done), uint16_t(done >> 16)}, p + done, n, &wrote, true);
    // A failure or an impossible count is taken as nothing written, which the short-block test
    // below turns into the end of the loop.
    if (FAILED(hr) || wrote > n) wrote = 0;
    USB_LOG(LogClassDebug, "%s: addr = %u, size = %u, return = %u", "bDPWrite", done, n, wrote);
    done += wrote;
    if (wrote < n) break;
  }
  return HRESULT(done);
}

// Splits the word into zone and operation: 0x02000004 reads from zone 2. Queries are answered in
// the switch, before any check of address, length or buffer.
HRESULT CUsb::RwcFlash(unsigned operationWord, unsigned address, unsigned length, void* buffer) {
  const unsigned zone = operationWord >> 24;
  const unsigned op = operationWord & 0xFFFFFF;
  switch (op) {
    case kZoneSize: return HRESULT(FlashZoneSize(zone));
    case kEraseUnit: return HRESULT(kFlashEraseBlock);
    case kPageSize: return HRESULT(kFlashPage);
    case kBusy: return IsFlashBusy() ? E_PENDING : S_OK;
    case kEraseTimeout: return 3000;
    case kRead:
    case kWrite:
    case kErase: break;
    default: return E_INVALIDARG;
  }
  if (op == kErase) {
    // Erasing works on whole 64 KiB blocks: address 0x10000 with length 0x20000 passes, length
    // 0x8000 does not.
    if (address % kFlashEraseBlock || length % kFlashEraseBlock) {
      USB_LOG(LogClassError, "%s: bad, addr = %u, len = %u", "RwcFlash", address, length);
      return E_INVALIDARG;
    }
  } else {
    if (op == kRead && (!buffer || address % kFlashPage || length > kFlashPage)) {
      USB_LOG(LogClassError, "%s: bad, addr = %u, len = %u, p = %p", "RwcFlash", address, length, buffer);
      return E_INVALIDARG;
    }
    // Reads come through this test as well, so past it length is either 0 or 1024.
    if (!buffer || address % kFlashPage || length % kFlashPage || length > kFlashPage) {
      USB_LOG(LogClassError, "%s: bad, addr = %u, len = %u", "RwcFlash", address, length);
      return E_INVALIDARG;
    }
  }
  const uint64_t size = FlashZoneSize(zone);
  // The sum is formed in 64 bits so that it cannot wrap. A zone of size 0 rejects every address.
  if (address >= size || length > size || uint64_t(address) + length > size) {
    USB_LOG(LogClassError, "%s: out of range, addr = %u, len = %u, size = %u", "RwcFlash", address, length,
            uint32_t(size));
    return E_INVALIDARG;
  }
  // Callers address a zone from 0; from here on the address is the device's own, with 0xFFFFFFFF
  // meaning there is none.
  const uint32_t device = FlashZoneAddress(zone, address);
  if (device == 0xFFFFFFFFu) return E_INVALIDARG;
  if (op == kRead) return ReadFlash(device, buffer, length);
  if (op == kWrite) return WriteFlash(device, buffer, length);
  return EraseFlash(device, length);
}

// A failed read counts as not busy.
bool CUsb::IsFlashBusy() {
  uint16_t v = 0;
  return SUCCEEDED(UsbVenRead(this, 0x2E00, &v)) && v != 0;
}

// Address halves first, then the data, and the 1 to 0x2100 last; any failure returns before that
// final write. The lock keeps the four requests together.
HRESULT CUsb::WriteFlash(uint32_t deviceAddress, const void* data, uint32_t length) {
  std::lock_guard lk(DeviceLock());
  HRESULT hr = WriteRegister(0x3300, uint16_t(deviceAddress));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = WriteRegister(0x3500, uint16_t(deviceAddress >> 16)))) return hr;
  hr = VenReq({kUsbOut, 0xD9, 0, 0x3700}, const_cast<void*>(data), length, nullptr, true);
  if (FAILED(hr)) return hr;
  return WriteRegister(0x2100, 1);
}

HRESULT CUsb::EraseFlash(uint32_t deviceAddress, uint32_t length) {
  // Address and length are split into 16-bit halves, low half first: length 0x20000 is sent as 0
  // and 2. The 1 to 0x2300 has to stay behind the values it follows.
  const uint16_t pairs[10] = {0x2500, uint16_t(deviceAddress), 0x2700, uint16_t(deviceAddress >> 16),
                              0x2900, uint16_t(length),        0x2C00, uint16_t(length >> 16),
                              0x2300, 1};
  return bWriteRegBulk(pairs, 5);
}

HRESULT CUsb::WriteBlock(const void* data, uint32_t length, uint32_t address) {
  void* p = const_cast<void*>(data);
  // Value and index are the two halves of address + 0x10008000. For 0x8000 the low sum overflows
  // to 0 in the cast, and the carry shows up in the index, 0x1001.
  if (IsBootloaderDevice())
    return VenReq({kUsbOut, 0xA0, uint16_t((address & 0xFFFF) + 0x8000), uint16_t((address + 0x10008000u) >> 16)}, p,
                  length, nullptr, true);
  return VenReq({kUsbOut, 0x31, 0, uint16_t(address)}, p, length, nullptr, true);
}
