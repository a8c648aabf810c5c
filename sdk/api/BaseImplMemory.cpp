// Bytes between the caller and the device outside the image stream: EEPROM windows, flash
// actions, data pipes, the serial channel, the status LED, the guide port and the identity
// texts of the side interfaces.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win/Utf.h"
#include "sdk/api/BaseImpl.h"
#include "sdk/api/FeatureBits.h"
#include "sdk/api/Io.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"

namespace {

// USB EEPROM layout: bytes 72..191 are the small window, the caller's space starts at 192.
constexpr unsigned kWindowBase = 72;
// The window ends where the caller's space begins: 72 + 120 = 192.
constexpr unsigned kWindowSize = 120;
constexpr unsigned kUserBase = 192;

// Bit 31 asks for an absolute address; otherwise USB cameras start the caller's space at 192.
unsigned UserEepromAddress(unsigned address, bool usb) {
  // On a USB camera address 0x10 becomes 0xD0, while 0x80000010 becomes 0x10 because the marker
  // bit is removed and no offset is added.
  if (address & 0x80000000u) return address & 0x7FFFFFFFu;
  return usb ? address + kUserBase : address;
}

}  // namespace

// Writes at most cap bytes including the terminator and cuts longer text. cap must be at least 1,
// or cap - 1 wraps.
void CopyCappedText(void* dst, const char* src, size_t cap) {
  const size_t n = strnlen(src, cap - 1);
  std::memcpy(dst, src, n);
  static_cast<char*>(dst)[n] = 0;
}

// Memory, serial and identity calls open the device on first use.
HRESULT BaseImpl::OpenForAccess() { return DeferredOpen(); }

// ---- EEPROM ----

HRESULT BaseImpl::read_EEPROM(unsigned address, unsigned char* buffer, unsigned length) {
  if (!buffer) return E_POINTER;
  if (length == 0) return E_INVALIDARG;
  // Arguments are checked first, so a bad call does not open the device. After a non-negative
  // result the code relies on backend_ being set.
  HRESULT hr = OpenForAccess();
  if (hr < 0) return hr;
  const unsigned at = UserEepromAddress(address, IsUsbKind());
  hr = backend_->ReadEEPROM(at, buffer, length);
  // The log shows the translated device address, not the one the caller gave.
  if (LogDebugOn()) LogPrint("%s: addr = 0x%04x, bufferlen = %u, hr = %d", "read_EEPROM", at, length, int(hr));
  return hr;
}

HRESULT BaseImpl::write_EEPROM(unsigned address, const unsigned char* data, unsigned length) {
  if (!data) return E_POINTER;
  if (length == 0) return E_INVALIDARG;
  HRESULT hr = OpenForAccess();
  if (hr < 0) return hr;
  const unsigned at = UserEepromAddress(address, IsUsbKind());
  hr = backend_->WriteEEPROM(at, data, length);
  if (LogDebugOn()) LogPrint("%s: addr = 0x%04x, bufferlen = %u, hr = %d", "write_EEPROM", at, length, int(hr));
  return hr;
}

namespace {
// The window check in a form that cannot wrap: the range must start and end inside it.
bool InWindow(unsigned address, unsigned length) {
  // The first test keeps the subtraction from going below zero. At address 100 a length of 20 fits
  // and 21 does not.
  return address < kWindowSize && length <= kWindowSize - address;
}
}  // namespace

HRESULT BaseImpl::RdEEPROM(unsigned address, unsigned char* buffer, unsigned length) {
  if (!buffer) return E_POINTER;
  if (length == 0 || (IsUsbKind() && !InWindow(address, length))) return E_INVALIDARG;
  HRESULT hr = OpenForAccess();
  if (hr < 0) return hr;
  // Window address 0 is device byte 72 on USB cameras. Other kinds get the address unchanged and
  // without a window check.
  return backend_->ReadEEPROM(IsUsbKind() ? address + kWindowBase : address, buffer, length);
}

HRESULT BaseImpl::WrEEPROM(unsigned address, const unsigned char* data, unsigned length) {
  if (!data) return E_POINTER;
  if (length == 0 || (IsUsbKind() && !InWindow(address, length))) return E_INVALIDARG;
  HRESULT hr = OpenForAccess();
  if (hr < 0) return hr;
  // On USB cameras window bytes 0 to 19 are the same device bytes, 72 to 91, that hold the
  // AD-offset record, so a write there replaces it.
  return backend_->WriteEEPROM(IsUsbKind() ? address + kWindowBase : address, data, length);
}

HRESULT BaseImpl::get_EEPROMSize() {
  if (!backend_) return E_UNEXPECTED;
  const HRESULT n = backend_->GetEEPROMLength();
  if (n < 0 || !IsUsbKind()) return n;
  // The size counts only the caller's space: a 256-byte part reports 64, and one of 192 bytes or
  // less reports 0. Errors and non-USB sizes are returned as they came.
  return n <= HRESULT(kUserBase) ? 0 : n - HRESULT(kUserBase);
}

// ---- flash, pipes, serial channel, LED ----

HRESULT BaseImpl::rwc_Flash(unsigned action, unsigned address, unsigned length, void* buffer) {
  // Only the low 24 bits select the operation, but the backend receives the whole action word,
  // upper bits included.
  const unsigned op = action & 0xFFFFFF;
  if (op > 6) return E_INVALIDARG;
  // Operations 4 and 5 need a buffer and a length, 6 needs only a length, and 0 to 3 are passed on
  // with whatever the caller gave.
  if ((op == 4 || op == 5) && (!buffer || length == 0)) return E_INVALIDARG;
  if (op == 6 && length == 0) return E_INVALIDARG;
  HRESULT hr = OpenForAccess();
  if (hr < 0) return hr;
  return backend_->RwcFlash(action, address, length, buffer);
}

HRESULT BaseImpl::read_Pipe(unsigned pipe, void* buffer, unsigned length) {
  if (!buffer) return E_POINTER;
  if (length == 0) return E_INVALIDARG;
  HRESULT hr = OpenForAccess();
  if (hr < 0) return hr;
  // Unlike the write, the read is also handed wakeEvent_.
  return backend_->ReadPipe(pipe, buffer, length, &wakeEvent_);
}

HRESULT BaseImpl::write_Pipe(unsigned pipe, const void* data, unsigned length) {
  if (!data) return E_POINTER;
  if (length == 0) return E_INVALIDARG;
  HRESULT hr = OpenForAccess();
  if (hr < 0) return hr;
  return backend_->WritePipe(pipe, data, length);
}

HRESULT BaseImpl::feed_Pipe(unsigned pipe) {
  // Stream kinds are turned away before the device is opened.
  if (IsStreamKind()) return E_NOTIMPL;
  HRESULT hr = OpenForAccess();
  if (hr < 0) return hr;
  return backend_->FeedPipe(pipe);
}

HRESULT BaseImpl::read_UART(unsigned char* buffer, unsigned length) {
  if (!buffer) return E_POINTER;
  HRESULT hr = OpenForAccess();
  if (hr < 0) return hr;
  // Without I/O lines or an I/O channel the backend reads straight into the caller's buffer. Only
  // the low 16 bits of length count.
  if (model_->ioctrol == 0 || !ioBackend_) return backend_->ReadUart(buffer, length & 0xFFFF);
  if (!(backend_->GetFeatures() & kFeatureUart)) return E_NOTIMPL;
  // The I/O channel's read takes no length: it lands here first, and the caller gets no more
  // than it asked for.
  uint8_t got[256] = {};
  hr = ioBackend_->ReadUart(got);
  if (hr < 0) return hr;
  // hr is the number of bytes received. If 40 arrive and the caller asked for 16, 16 are copied
  // and 16 is returned.
  const unsigned n = std::min<unsigned>({unsigned(hr), length & 0xFFFF, unsigned(sizeof got)});
  std::memcpy(buffer, got, n);
  return HRESULT(n);
}

HRESULT BaseImpl::write_UART(const unsigned char* data, unsigned length) {
  if (!data) return E_POINTER;
  HRESULT hr = OpenForAccess();
  if (hr < 0) return hr;
  // Chooses the same route as read_UART, so both directions use one channel. The feature test
  // applies only to the I/O channel.
  if (model_->ioctrol == 0 || !ioBackend_) return backend_->WriteUart(data, length & 0xFFFF);
  if (!(backend_->GetFeatures() & kFeatureUart)) return E_NOTIMPL;
  return ioBackend_->WriteUart(data, length & 0xFFFF);
}

HRESULT BaseImpl::put_LEDState(unsigned short index, unsigned short state, unsigned short period) {
  HRESULT hr = OpenForAccess();
  if (hr < 0) return hr;
  return backend_->SetLEDState(index, state, period);
}

// ---- ISerialNumber ----

HRESULT SerialNumberSide::QueryInterface(const IID* iid, void** out) { return o_->QueryInterface(iid, out); }

HRESULT SerialNumberSide::get_SerialNumber(char* buffer) {
  if (!buffer) return E_POINTER;
  if (!o_->settings_) return E_NOTIMPL;
  // The text lands in a local buffer first, so the caller gets at most kSerialNumberText bytes,
  // and nothing on failure.
  char text[64] = {};
  const HRESULT hr = o_->settings_->CopySerialNumber(text);
  if (hr >= 0) CopyCappedText(buffer, text, kSerialNumberText);
  return hr;
}

HRESULT SerialNumberSide::get_ModelName(char* buffer) {
  if (!buffer) return E_POINTER;
  // The model name is UTF-16 and a null name gives an empty string, still reported as S_OK.
  const std::string name = o_->model_->name ? win::Utf16ToUtf8(o_->model_->name) : std::string();
  // Cut on a character boundary so the text stays valid UTF-8.
  size_t n = std::min(name.size(), kModelNameText - 1);
  while (n > 0 && n < name.size() && (uint8_t(name[n]) & 0xC0) == 0x80) --n;
  // n is at most kModelNameText - 1, which leaves room for the terminator.
  std::memcpy(buffer, name.data(), n);
  buffer[n] = 0;
  return S_OK;
}

// ---- IVersion ----

HRESULT VersionSide::QueryInterface(const IID* iid, void** out) { return o_->QueryInterface(iid, out); }

HRESULT VersionSide::get_FwVersion(char* buffer) {
  if (!buffer) return E_POINTER;
  // The version getters do not open the device. Until a backend exists, ReadPtr answers
  // E_UNEXPECTED.
  return o_->ReadPtr("fwversion", buffer, 0);
}

HRESULT VersionSide::get_HwVersion(char* buffer) {
  if (!buffer) return E_POINTER;
  return o_->ReadPtr("hwversion", buffer, 0);
}

HRESULT VersionSide::get_ProductionDate(char* buffer) {
  if (!buffer) return E_POINTER;
  return o_->ReadPtr("productiondate", buffer, 0);
}

HRESULT VersionSide::get_FpgaVersion(char* buffer) {
  if (!buffer) return E_POINTER;
  return o_->ReadPtr("fpgaversion", buffer, 0);
}

HRESULT VersionSide::get_Revision(unsigned short* revision) {
  if (!revision) return E_POINTER;
  uint8_t scratch[64] = {};
  // The number comes back as the result code, not in a buffer. scratch only gives the backend
  // somewhere to write.
  const HRESULT r = o_->ReadPtr("revision", scratch, 0);
  // A failure is no revision number.
  if (r < 0) return r;
  *revision = uint16_t(r);
  return S_OK;
}

// ---- IST4 ----

HRESULT St4Side::QueryInterface(const IID* iid, void** out) { return o_->QueryInterface(iid, out); }

HRESULT St4Side::ST4PlusGuide(unsigned direction, unsigned duration) {
  if (direction > 4) return E_INVALIDARG;
  // Direction 4 is the one value that may come with a zero duration.
  if (direction < 4 && duration == 0) return E_INVALIDARG;
  HRESULT hr = o_->OpenForAccess();
  if (hr < 0) return hr;
  return o_->backend_->ST4PlusGuide(direction, duration);
}

HRESULT St4Side::ST4PlusGuideState() {
  if (!o_->backend_) return S_FALSE;
  // A query does not open the device: no backend, zero and a negative answer all give S_FALSE.
  return o_->backend_->ST4PlusGuideState() > 0 ? S_OK : S_FALSE;
}
