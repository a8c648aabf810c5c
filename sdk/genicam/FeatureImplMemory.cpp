// Device memory, flash zones, serial port, I/O lines, user sets and named values of the
// GenICam feature backend, over features of the camera's description.
#include <algorithm>
#include <cstring>
#include <string>

#include "sdk/base/Log.h"
#include "sdk/genicam/CtiImpl.h"

namespace cti {

namespace {

// Gives byte-level access to camera memory and maps numbered or named requests onto features.
// EEPROM and serial transfers go through ReadBlock and WriteBlock, which find a feature's register
// and move raw bytes at an offset from it; RwcFlash works out its own addresses from the zone
// tables of the description. I/O requests are looked up in two tables and then read or written per
// line or device-wide. Many results share one HRESULT between a failure code and a payload, so
// callers must test for a negative value before using it as a size or count.
constexpr HRESULT kHrMoreData = HRESULT_FROM_WIN32(234);  // 0x800700EA
// The camera object's buffer for named-value texts; a caller that gives no size gets at most this.
constexpr unsigned kNamedValueBytes = 256;
// Used by RwcFlash when the description has no feature for the erase or transfer block size.
constexpr uint32_t kDefaultEraseBlock = 65536, kDefaultRwBlock = 1024;

// Ties a request number to its feature. Odd numbers read and even ones write, which is how
// IoControl picks the table.
struct IoName {
  unsigned type;
  const char* feature;
};
// Where a feature can be both read and written, the write number is the read number plus one: 3
// reads GPIODir and 4 writes it. Numbers with no entry, such as 23, are refused with E_INVALIDARG.
constexpr IoName kIoRead[] = {
    {1, "SupportedMode"},   {3, "GPIODir"},         {5, "IOFormat"},           {7, "OutputInverter"},
    {9, "InputActivation"}, {11, "DebouncerTime"},  {13, "TriggerSource"},     {15, "TriggerDelay"},
    {17, "BurstCounter"},   {19, "CounterSource"},  {21, "CounterValue"},      {25, "PWMFreq"},
    {27, "PWMDutyRatio"},   {29, "PWMSource"},      {31, "OutputMode"},        {33, "StrobeDelayMode"},
    {35, "StrobeDelayTime"}, {37, "StrobeDuration"}, {39, "UserValue"},        {41, "UARTEnable"},
    {43, "UARTBaudrate"},   {45, "UARTLineMode"},   {47, "ExpoActiveMode"},    {49, "ExpoStartLine"},
    {51, "ExpoEndLine"},    {53, "ExpoEvtActiveMode"}, {55, "OutputCounterValue"}, {59, "InputState"},
    {61, "UserPulseHigh"},  {63, "UserPulseLow"},   {65, "UserPulseNumber"},   {67, "ExternalTriggerNumber"},
    {69, "DebouncerTriggerNumber"}, {71, "EffectiveTriggerNumber"},
};
constexpr IoName kIoWrite[] = {
    {4, "GPIODir"},          {6, "IOFormat"},          {8, "OutputInverter"},   {10, "InputActivation"},
    {12, "DebouncerTime"},   {14, "TriggerSource"},    {16, "TriggerDelay"},    {18, "BurstCounter"},
    {20, "CounterSource"},   {22, "CounterValue"},     {24, "ResetCounter"},    {26, "PWMFreq"},
    {28, "PWMDutyRatio"},    {30, "PWMSource"},        {32, "OutputMode"},      {34, "StrobeDelayMode"},
    {36, "StrobeDelayTime"}, {38, "StrobeDuration"},   {40, "UserValue"},       {42, "UARTEnable"},
    {44, "UARTBaudrate"},    {46, "UARTLineMode"},     {48, "ExpoActiveMode"},  {50, "ExpoStartLine"},
    {52, "ExpoEndLine"},     {54, "ExpoEvtActiveMode"}, {56, "OutputCounterValue"}, {58, "OutputPause"},
    {62, "UserPulseHigh"},   {64, "UserPulseLow"},     {66, "UserPulseNumber"},
};
// Requests whose feature exists once for the camera, so the line number is ignored. Both the read
// and the write number of a feature must be listed, or the two would use different offsets on
// lines other than 0.
constexpr unsigned kDeviceWide[] = {9, 10, 17, 18, 19, 20, 21, 22, 29, 30, 47, 48, 51, 52, 53, 54, 55, 56};

const char* IoFeature(const IoName* table, size_t n, unsigned type) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].type == type) return table[i].feature;
  return nullptr;
}

bool DeviceWide(unsigned type) { return std::find(std::begin(kDeviceWide), std::end(kDeviceWide), type) != std::end(kDeviceWide); }

}  // namespace

HRESULT FeatureImpl::CopyNamed(const void* text, size_t bytes, size_t unit, void* out, unsigned size) {
  if (!out) return E_POINTER;
  // A stated size is strict: ten one-byte characters need 11 bytes, and a size of 10 is refused
  // rather than cut. Here bytes excludes the terminator, and unit is the width of one character.
  if (size != 0 && bytes + unit > size) return kHrMoreData;
  // Without a size, out must have room for kNamedValueBytes, and longer text is cut to fit.
  // Rounding down to whole units keeps a wide character from being split: at most 255 one-byte
  // characters, or 127 two-byte ones, plus the terminator.
  const size_t room = (size != 0 ? size : kNamedValueBytes) / unit * unit;
  const size_t n = std::min(bytes, room - unit);
  std::memcpy(out, text, n);
  std::memset(static_cast<uint8_t*>(out) + n, 0, unit);
  return S_OK;
}

HRESULT FeatureImpl::CopyNamed(const std::string& s, void* out, unsigned size) {
  // The length stops at the first NUL, so padding after the text in the string is not copied.
  return CopyNamed(s.data(), std::strlen(s.c_str()), 1, out, size);
}

// ---- EEPROM ----

HRESULT FeatureImpl::EepromRange(unsigned address, unsigned length) {
  uint32_t size = 0;
  const HRESULT hr = ReadIntegralFeature("EEPROMSize", &size);
  if (hr < 0) return hr;
  // With the top bit set the value is negative as an HRESULT, so it is handed on as a failure code
  // instead of being used as a size.
  if (size & 0x80000000u) return HRESULT(size);
  if (size == 0) return E_NOTIMPL;
  // In 64 bits: a huge length must not wrap past the end. A range ending at the end is refused.
  if (!(address < size && uint64_t(address) + length < size)) return E_INVALIDARG;
  return S_OK;
}

HRESULT FeatureImpl::ReadBlock(const char* feature, uint64_t offset, void* buffer, uint32_t length) {
  Access a;
  if (!Take(a)) return E_UNEXPECTED;
  const genicam::FeatureNode* n = a.xml->Find(feature);
  // The transfer needs a register address to add the offset to, so a feature without one cannot be
  // used here.
  if (!n || !n->hasRegister) return E_NOTIMPL;
  size_t count = length;
  const HRESULT hr = a.read(n->address + offset, static_cast<uint8_t*>(buffer), &count);
  if (FAILED(hr)) {
    if (LogDebugOn()) LogPrint("%s: %s, hr = 0x%08x", "TLReadData", feature, unsigned(hr));
    return hr;
  }
  // Success returns the number of bytes actually read, which may be less than length; callers must
  // not take a non-negative result to mean a full buffer.
  return HRESULT(count);
}

HRESULT FeatureImpl::WriteBlock(std::string_view feature, uint64_t offset, const void* data, uint32_t length) {
  Access a;
  if (!Take(a)) return E_UNEXPECTED;
  const genicam::FeatureNode* n = a.xml->Find(feature);
  if (!n || !n->hasRegister) return E_NOTIMPL;
  // The write call is given a private mutable copy, so the caller's const data cannot change
  // through it.
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  size_t count = length;
  const auto addr = static_cast<unsigned long long>(n->address + offset);
  const HRESULT hr = a.write(n->address + offset, bytes.data(), &count);
  // The node's own string is logged because a string_view need not end in NUL, which %s requires.
  const char* name = n->name.c_str();
  if (FAILED(hr)) {
    if (LogDebugOn())
      LogPrint("%s: %s, hr = 0x%08x, length = %u, addr = 0x%llx", "TLWriteData", name, unsigned(hr), length, addr);
    return hr;
  }
  // Unlike ReadBlock, a partial transfer is a failure here. Some bytes may already have reached
  // the device by then.
  if (count != length) {
    if (LogDebugOn())
      LogPrint("%s: %s, outlen = %u, length = %u, addr = 0x%llx", "TLWriteData", name, unsigned(count), length, addr);
    return kHrMoreData;
  }
  if (LogDebugOn()) LogPrint("%s: %s, ok, length = %u, addr = 0x%llx", "TLWriteData", name, length, addr);
  return S_OK;
}

HRESULT FeatureImpl::ReadEEPROM(unsigned address, void* buffer, unsigned length) {
  HRESULT hr = EepromRange(address, length);
  // The range is checked before the pointer, so a bad range is reported even when the buffer is
  // null as well.
  if (hr != S_OK) return hr;
  if (!buffer) return E_POINTER;
  return ReadBlock("EEPROMAddress", address, buffer, length);
}

HRESULT FeatureImpl::WriteEEPROM(unsigned address, const void* data, unsigned length) {
  HRESULT hr = EepromRange(address, length);
  if (hr != S_OK) return hr;
  if (!data) return E_POINTER;
  hr = WriteBlock("EEPROMAddress", address, data, length);
  return hr < 0 ? hr : S_OK;
}

// ---- flash ----

HRESULT FeatureImpl::RwcFlash(unsigned action, unsigned address, unsigned length, void* buffer) {
  Access a;
  if (!Take(a)) return E_UNEXPECTED;
  // The low 24 bits select the operation and the top 8 the zone: 0x02000006 is operation 6 on zone
  // index 2.
  const uint32_t op = action & 0xFFFFFF;
  if (op == 84) return 3000;
  const int32_t zone = a.xml->FlashZone(action >> 24);
  if (zone < 0) return E_INVALIDARG;
  // The zone features repeat once per zone, a fixed stride apart, so this offset picks the zone's
  // own size and address registers.
  const uint64_t zoneOffset = uint64_t(uint32_t(zone)) * a.xml->flashZoneStride;
  auto read = [&](const char* name, uint32_t* v, uint64_t offset = 0) {
    return genicam::TLReadIntegral(a.read, a.xml, name, v, offset);
  };
  // Block sizes: the feature's value, a default without it, E_FAIL for a zero.
  auto block = [&](const char* name, uint32_t def) -> HRESULT {
    if (!a.xml->Has(name)) return HRESULT(def);
    uint32_t v = 0;
    const HRESULT hr = read(name, &v);
    if (hr < 0) return hr;
    // A zero block size is refused because operation 6 divides by it.
    return v == 0 ? E_FAIL : HRESULT(v);
  };
  switch (op) {
    case 0: {
      uint32_t size = 0;
      const HRESULT hr = read("FlashZoneSize", &size, zoneOffset);
      return hr < 0 ? hr : HRESULT(size);
    }
    case 1: return block("FlashEBlock", kDefaultEraseBlock);
    case 2: return block("FlashRwBlock", kDefaultRwBlock);
    case 3: {
      uint32_t status = 0;
      const HRESULT hr = read("FlashStatus", &status);
      if (hr < 0) return hr;
      // E_PENDING means the flash still reports a non-zero status; a caller can repeat operation 3
      // until it gets S_OK.
      return status ? E_PENDING : S_OK;
    }
    case 4:
    case 5: {
      if (!buffer) return E_INVALIDARG;
      // The range is checked against the zone before its base address is read or any flash data
      // moves.
      HRESULT hr = a.xml->FlashCheckSize(zone, address, length, a.read);
      if (hr < 0) return hr;
      uint32_t base = 0;
      if ((hr = read("FlashZoneAddress", &base, zoneOffset)) < 0) return hr;
      size_t count = length;
      // Callers pass an address relative to the zone. The sum is made in 64 bits, so a base near
      // the top of the 32-bit range does not wrap.
      const uint64_t at = uint64_t(base) + address;
      hr = op == 4 ? a.read(at, static_cast<uint8_t*>(buffer), &count)
                   : a.write(at, static_cast<uint8_t*>(buffer), &count);
      return hr < 0 ? hr : HRESULT(count);
    }
    case 6: {
      const HRESULT e = block("FlashEBlock", kDefaultEraseBlock);
      if (e < 0) return e;
      // Both ends must fall on erase blocks. With 65536-byte blocks, address 131072 and length
      // 65536 pass, while length 1000 is refused, as it would take neighbouring data with it.
      if (address % uint32_t(e) || length % uint32_t(e)) {
        if (LogErrorOn())
          LogPrint("%s: invalidarg, block = %d, addr = %u, len = %u", "FlashCheckEBlock", int(e), address, length);
        return E_INVALIDARG;
      }
      uint32_t size = 0;
      HRESULT hr = read("FlashZoneSize", &size, zoneOffset);
      if (hr < 0) return hr;
      if (int32_t(size) < 0) return HRESULT(size);
      // Unlike EepromRange, a range may end exactly at the end of the zone, so the last block can
      // be erased: address 0xF0000 plus 0x10000 fits a zone of 0x100000. The 64-bit sum cannot
      // wrap.
      if (address < size && length <= size && uint64_t(address) + length <= size)
        return a.xml->FlashErase(a.read, a.write, zone, address, length);
      if (LogErrorOn())
        LogPrint("%s: invalidarg, size = %d, addr = %u, len = %u", "FlashCheckSize", int(size), address, length);
      return E_INVALIDARG;
    }
    default: return E_INVALIDARG;
  }
}

// ---- serial port ----

HRESULT FeatureImpl::WriteUart(const unsigned char* data, unsigned length) {
  if (!data) return E_POINTER;
  // Only the low 16 bits of the length are used, so callers must stay at 65535 bytes or below.
  // Offset 0 addresses the UART register itself.
  return WriteBlock("UART", 0, data, uint16_t(length));
}

HRESULT FeatureImpl::ReadUart(unsigned char* buffer, unsigned length) {
  if (!buffer) return E_POINTER;
  return ReadBlock("UART", 0, buffer, uint16_t(length));
}

HRESULT FeatureImpl::ReadUart(uint8_t* buffer) {
  // The camera object hands a buffer of its named-value size and cuts the result itself.
  return ReadUart(static_cast<unsigned char*>(buffer), kNamedValueBytes);
}

// ---- I/O lines ----

HRESULT FeatureImpl::IoControl(unsigned line, unsigned type, int value, int* out) {
  auto x = RemoteXml();
  if (!x) return E_UNEXPECTED;
  const uint64_t stride = x->ioStride;
  if (type & 1) {
    const char* f = IoFeature(kIoRead, std::size(kIoRead), type);
    if (!f) return E_INVALIDARG;
    // An unknown request gives E_INVALIDARG, whereas a known one that this camera does not
    // describe gives E_NOTIMPL.
    if (!x->Has(f)) return E_NOTIMPL;
    uint64_t offset = DeviceWide(type) ? 0 : uint64_t(line) * stride;
    if (type == 15 && line == 4) {
      f = "SoftwareTriggerDelay";
      offset = 0;
    }
    if (!out) return E_POINTER;
    return ReadIntegralFeature(f, reinterpret_cast<uint32_t*>(out), offset);
  }
  const char* f = IoFeature(kIoWrite, std::size(kIoWrite), type);
  if (!f) return E_INVALIDARG;
  if (!x->Has(f)) return E_NOTIMPL;
  if (DeviceWide(type)) return WriteIntegralFeature(f, uint32_t(value));
  if (type == 16 && line == 4) return WriteIntegralFeature("SoftwareTriggerDelay", uint32_t(value));
  return WriteIntegralFeature(f, uint32_t(value), uint64_t(line) * stride);
}

HRESULT FeatureImpl::SetIoOption(uint8_t source) { return IoControl(0, 14, source, nullptr); }
void FeatureImpl::SetTriggerSourceQuiet(uint8_t source) { SetIoOption(source); }

// ---- user sets ----

HRESULT FeatureImpl::UserSet(unsigned set, const char* command) {
  auto x = RemoteXml();
  if (!x || set >= x->UserSetCount()) return E_INVALIDARG;
  // The selector goes first because the load or save command acts on the set selected at that
  // moment. If selecting fails the command is not sent, so no other set is loaded or overwritten.
  const HRESULT hr = WriteIntegralFeature("UserSetSelector", uint32_t(set));
  if (hr < 0) return hr;
  return TLWriteCommand(command);
}

HRESULT FeatureImpl::UserSetLoad(unsigned set) { return UserSet(set, "UserSetLoad"); }
HRESULT FeatureImpl::UserSetSave(unsigned set) { return UserSet(set, "UserSetSave"); }

// ---- named values ----

HRESULT FeatureImpl::GetNamedValue(const char* name, void* out, unsigned size) {
  if (!name) return E_INVALIDARG;
  const std::string k(name);
  if (k == "revision") return S_OK;
  auto x = RemoteXml();
  const std::string* text = nullptr;
  if (k == "productiondate") text = x ? &x->productionDate : nullptr;
  else if (k == "hwversion") text = x ? &x->hardwareVersion : nullptr;
  else if (k == "fpgaversion") text = x ? &x->fpgaVersion : nullptr;
  else return E_NOTIMPL;
  // A known name without a loaded description ends here, apart from unknown names, which give
  // E_NOTIMPL above.
  if (!text) return E_UNEXPECTED;
  return CopyNamed(*text, out, size);
}

HRESULT FeatureImpl::SetNamedValue(const char* name, const void* data, unsigned) {
  // "name" is the one value that can be set, and it is stored as DeviceUserID. The size argument
  // is ignored, so data must be NUL-terminated text.
  if (!name || std::strcmp(name, "name") != 0) return E_NOTIMPL;
  Access a;
  if (!Take(a)) return E_UNEXPECTED;
  if (!data) return E_POINTER;
  return genicam::TLWriteString(a.write, a.xml, "DeviceUserID", static_cast<const char*>(data));
}

}  // namespace cti
