// Camera operations common to USB models (reset, region alignment, trigger reload, sequencer,
// test pattern, the camera-side level range), the name record in the EEPROM, the serial
// number behind the defect area, and the named device values.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win/Clock.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/usb/SerialNumber.h"
#include "sdk/usb/Usb.h"
#include "sdk/usb/UsbLog.h"

namespace {

// The record is the 8 magic bytes followed by a 64-byte name field, 72 in total. The magic has no
// terminator, so it is compared with memcmp over 8 bytes and not as a string.
constexpr char kNameMagic[8] = {'$', 'N', 'A', 'M', 'E', 'V', '1', '$'};
constexpr uint32_t kNameRecordSize = 72;
constexpr uint32_t kNameSize = 64;
constexpr HRESULT kDataError = HRESULT(0x80070017);

}  // namespace

// ---- device operations -----------------------------------------------------------------------

HRESULT CUsb::DeviceReset() { return VenReq({kUsbOut, 0x30, 0, 0}, nullptr, 0, nullptr, true); }

// Widens the region to even edges: the left and top edges round down, the right and bottom edges
// round up, so {3, 5, 101, 200} becomes {2, 4, 102, 200}. Without the hardware region flag the
// result is all zero, which bWriteLevelRange reads as the full frame.
RealRoi CUsb::AdjustRoi(const RealRoi& r) {
  if (!HasFlag(model_, FLAG_ROI_HARDWARE)) return RealRoi{0, 0, 0, 0};
  auto up = [](uint32_t v) { return v + (v & 1); };
  return RealRoi{r.x0 & ~1u, r.y0 & ~1u, up(r.x1), up(r.y1)};
}

// The register is cleared first and set to 1 again only in a trigger mode; in video mode it stays
// 0. The lock spans both writes so that another holder of it cannot get in between them.
HRESULT CUsb::ReloadTrigger() {
  std::lock_guard lk(DeviceLock());
  HRESULT hr = WriteRegister(0xB400, 0);
  if (FAILED(hr) || triggerMode_ == 0) return hr;
  return WriteRegister(0xB400, 1);
}

HRESULT CUsb::GetSequencerMode(uint8_t* mode) {
  uint16_t v = 0;
  HRESULT hr = UsbVenRead(this, 0xEA50, &v);
  if (FAILED(hr)) return hr;
  // A null mode still performs the read, so the result tells whether the register could be
  // reached.
  if (mode) *mode = uint8_t(v & 1);
  return S_OK;
}

// The register holds the count less one: 4 steps are written as 3.
HRESULT CUsb::SetSequencerNumber(unsigned count) { return WriteRegister(0xEC51, uint16_t(count - 1)); }

HRESULT CUsb::SetTestPattern(int pattern) { return WriteRegister(0x1C00, uint16_t(pattern)); }

HRESULT CUsb::ReadDeviceLevel() {
  uint8_t b = 0;
  HRESULT hr = VenReq({kUsbIn, 0x10, 0, 0}, &b, 1, nullptr, true);
  // After a failed request deviceLevel_ keeps its previous value.
  if (SUCCEEDED(hr)) deviceLevel_ = b;
  return hr;
}

HRESULT CUsb::bEnableLevelRange(int on, void*, const unsigned short*) {
  USB_LOG(LogClassDebug, "%s: %d", "bEnableLevelRange", on);
  // bWriteRegBulk takes register and value alternating, and its count is in pairs, hence 1 for two
  // words.
  const uint16_t pair[2] = {0x4000, uint16_t(on)};
  return bWriteRegBulk(pair, 1);
}

// The order of the registers matches the values array of bWriteLevelRange: mode, eight levels,
// four window words, four extra words. On false regs is left untouched, so the caller has to pass
// it zeroed.
bool CUsb::LevelRangeRegisters(uint16_t regs[17]) {
  if (!HasFlag(model_, FLAG_MONO)) return false;
  static const uint16_t kMono[17] = {0x4E00, 0x4A00, 0x4A00, 0x4A00, 0x4A00, 0x4C00, 0x4C00, 0x4C00, 0x4C00,
                                     0x3C00, 0x3E00, 0x3800, 0x3A00, 0x4400, 0x4200, 0x4800, 0x4600};
  std::copy(kMono, kMono + 17, regs);
  return true;
}

HRESULT CUsb::bWriteLevelRange(int mode, void* window, const unsigned short* low, const unsigned short* high) {
  uint16_t regs[17] = {};
  // The result is not needed: registers left at 0 are skipped in the loop below.
  LevelRangeRegisters(regs);
  uint16_t values[17] = {};
  values[0] = uint16_t(mode);
  // With either pointer null the eight level values stay 0 and are still sent to models that have
  // registers for them.
  if (low && high) {
    // A mono model uses entry 3 of both arrays. Its table names one register four times for the
    // low level and another four times for the high level, so the same value goes into the four
    // places.
    if (HasFlag(model_, FLAG_MONO)) {
      for (int i = 0; i < 4; ++i) {
        values[1 + i] = low[3];
        values[5 + i] = high[3];
      }
    } else {
      const uint16_t order[8] = {low[0], high[0], low[1], high[1], low[2], high[2], low[3], high[3]};
      std::copy(order, order + 8, values + 1);
    }
  }
  // window is untyped but has to point to a RealRoi; null selects the region kept in roi_.
  RealRoi w = window ? *static_cast<const RealRoi*>(window)
                     : RealRoi{uint32_t(roi_.left), uint32_t(roi_.top), uint32_t(roi_.right), uint32_t(roi_.bottom)};
  if (w == RealRoi{0, 0, 0, 0} && model_) {
    // The clamp keeps the index inside the resolution table before it is used.
    const uint8_t res = std::min<uint8_t>(ResolutionIndex(), kMaxResolutions - 1);
    w = RealRoi{0, 0, model_->res[res].width, model_->res[res].height};
  }
  const int a = GetRoiAlign();
  // The left edge rounds up and the right edge down, so the aligned window stays inside the
  // requested one. With an alignment of 16, 10 to 100 becomes 16 to 96, a width of 80.
  if (a > 1) {
    const uint32_t ua = uint32_t(a);
    w.x0 = (w.x0 + ua - 1) / ua * ua;
    w.x1 = w.x1 / ua * ua;
  }
  // The device takes an origin and a size, while RealRoi holds edges, so the size is computed
  // here, after the alignment.
  values[9] = uint16_t(w.x0);
  values[10] = uint16_t(w.y0);
  values[11] = uint16_t(w.x1 - w.x0);
  values[12] = uint16_t(w.y1 - w.y0);
  uint32_t extra[2] = {0, 0};
  LevelRangeExtra(extra);
  // Each 32-bit extra goes out as two words, high half first: 0x00123456 becomes 0x0012 and
  // 0x3456.
  values[13] = uint16_t(extra[0] >> 16);
  values[14] = uint16_t(extra[0]);
  values[15] = uint16_t(extra[1] >> 16);
  values[16] = uint16_t(extra[1]);
  // Models without the unit's register numbers would write every pair to register 0.
  std::vector<uint16_t> pairs;
  for (uint32_t i = 0; i < 17; ++i) {
    USB_LOG(LogClassVerbose, "%s: arr[%u] = %04x, %hu", "bWriteLevelRange", i, regs[i], values[i]);
    if (regs[i] == 0) continue;
    pairs.push_back(regs[i]);
    pairs.push_back(values[i]);
  }
  // A model without registers gets success, with nothing sent.
  if (pairs.empty()) return S_OK;
  return bWriteRegBulk(pairs.data(), uint32_t(pairs.size() / 2));
}

// ---- name record and serial number -----------------------------------------------------------

HRESULT CUsb::WriteNameRecord(const char* name) {
  if (!name) return E_POINTER;
  // strnlen looks at 64 bytes at most. A name may have up to 63 characters, so that its terminator
  // still fits the field.
  const size_t len = strnlen(name, kNameSize);
  if (len >= kNameSize) return E_INVALIDARG;
  // An accessory's configuration block sits at the record's address.
  const DeviceModel* m = model_ ? model_ : ModelTable::Instance().FindByUsbId(vendorId_, productId_);
  if (m && IsAccessory(m->flag)) return E_NOTIMPL;
  // Zero filling supplies the terminator and gives the unused tail a known content, as the
  // comparison below covers all 72 bytes.
  uint8_t record[kNameRecordSize] = {};
  std::memcpy(record, kNameMagic, 8);
  std::memcpy(record + 8, name, len);
  // Held over the write and the read-back, so that both belong to the same record.
  std::lock_guard lk(DeviceLock());
  uint32_t n = 0;
  HRESULT hr = VenReq({kUsbOut, EepromWriteRequest(), 0, 0}, record, kNameRecordSize, &n, false);
  if (FAILED(hr)) return hr;
  USB_LOG(LogClassDebug, "%s: ok, %u", "WriteEEPROM", n);
  uint8_t back[kNameRecordSize] = {};
  hr = VenReq({kUsbIn, EepromReadRequest(), 0, 0}, back, kNameRecordSize, &n, false);
  if (FAILED(hr)) return hr;
  USB_LOG(LogClassDebug, "%s: ok, %u", "ReadEEPROM", n);
  return std::memcmp(record, back, kNameRecordSize) == 0 ? S_OK : kDataError;
}

// out needs room for 64 bytes and is written only on S_OK. S_FALSE means a valid record with an
// empty name, E_UNEXPECTED a missing magic, and E_NOTIMPL a read of some other length than 72.
HRESULT CUsb::ReadNameRecord(char* out) {
  if (!out) return E_POINTER;
  uint8_t record[kNameRecordSize] = {};
  HRESULT hr = ReadEEPROM(0, record, kNameRecordSize);
  if (FAILED(hr)) return hr;
  // On success ReadEEPROM returns the number of bytes read as its HRESULT, so a short read is not
  // caught by FAILED.
  if (hr != HRESULT(kNameRecordSize)) return E_NOTIMPL;
  if (std::memcmp(record, kNameMagic, 8) != 0) return E_UNEXPECTED;
  if (record[8] == 0) return S_FALSE;
  std::memcpy(out, record + 8, kNameSize);
  // A stored name that fills the whole field loses its last character to the terminator.
  out[kNameSize - 1] = 0;
  return S_OK;
}

// Reads the name through a temporary backend opened by id; out needs the same 64 bytes as for
// ReadNameRecord.
HRESULT ReadNameById(const char16_t* deviceId, char* out) {
  if (!deviceId || !out) return E_POINTER;
  CUsb usb(nullptr, deviceId);
  HRESULT hr = usb.NewHandle();
  if (FAILED(hr)) return hr;
  return usb.ReadNameRecord(out);
}

// The block starts with a little-endian 32-bit length and the character '2' at offset 4; the
// serial number begins at the offset given by that length. out needs room for the text and a
// terminator.
HRESULT CUsb::ReadSerialFromDefectBlock(char* out) {
  if (!out) return E_POINTER;
  std::vector<uint8_t> area;
  const HRESULT got = ReadDefectList(area);
  if (got <= 0 || area.size() < 5) return E_FAIL;
  const uint32_t n = uint32_t(area.size());
  const uint32_t length = uint32_t(area[0]) | uint32_t(area[1]) << 8 | uint32_t(area[2]) << 16 | uint32_t(area[3]) << 24;
  // At least 32 bytes have to follow the offset: a length of 100 needs an area of 132 bytes. The
  // sum is made in 64 bits because a huge length would wrap in 32 and pass the check.
  if (length < 9 || area[4] != '2' || uint64_t(length) + 32 > n) return E_FAIL;
  // A positive result is used as the length of the text.
  const int k = ValidateSN(reinterpret_cast<const char*>(area.data() + length));
  if (k <= 0) return E_FAIL;
  // The byte after the text need not be its terminator.
  std::memcpy(out, area.data() + length, size_t(k));
  out[k] = 0;
  return S_OK;
}

// ---- named values ----------------------------------------------------------------------------

namespace {

// A version text of at most 16 bytes; terminated within the 16 bytes.
HRESULT ReadVersionText(CUsb* usb, uint8_t request, char* out) {
  char text[16] = {};
  uint32_t got = 0;
  HRESULT hr = usb->VenReq({kUsbIn, request, 0, 0}, text, 16, &got, true);
  if (FAILED(hr)) return hr;
  if (got == 0) return E_FAIL;
  // If 16 bytes arrive, the last is dropped to make room for the terminator, so out needs 16
  // bytes.
  const size_t n = std::min<size_t>(got, 15);
  std::memcpy(out, text, n);
  out[n] = 0;
  return S_OK;
}

}  // namespace

// The size argument is ignored, so the caller has to know the room each value needs: 2 bytes for
// pid and vid, 4 for oemid, 16 for the two version texts, 32 for mcuversion and 64 for name.
HRESULT CUsb::GetNamedValue(const char* name, void* out, unsigned) {
  if (!name) return E_POINTER;
  const std::string_view n(name);
  // This value and the revision come back as the result itself, which is why they are answered
  // before out is checked for null.
  if (n == "bootloader") return IsBootloaderDevice() ? 1 : 0;
  if (n == "revision") return HRESULT(revision_);
  if (!out) return E_POINTER;
  if (n == "pid" || n == "vid") {
    const uint16_t v = n == "pid" ? productId_ : vendorId_;
    std::memcpy(out, &v, 2);
    return S_OK;
  }
  if (n == "name") return ReadNameRecord(static_cast<char*>(out));
  if (n == "fwversion") return ReadVersionText(this, 0x1E, static_cast<char*>(out));
  if (n == "hwversion") return ReadVersionText(this, 0x1F, static_cast<char*>(out));
  if (n == "oemid") {
    if (!(GetFeatures() & (1ull << 19))) return E_NOTIMPL;
    // The lock keeps the two halves of the id together; high 0x0001 and low 0x0203 give
    // 0x00010203.
    std::lock_guard lk(DeviceLock());
    uint16_t high = 0, low = 0;
    HRESULT hr = UsbVenRead(this, 0xF700, &high);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = UsbVenRead(this, 0xF500, &low))) return hr;
    // This pattern in both halves is taken as no id present; in one half alone it is accepted.
    if (high == 0x9999 && low == 0x9999) return E_NOTIMPL;
    const uint32_t v = uint32_t(high) << 16 | low;
    std::memcpy(out, &v, 4);
    return S_OK;
  }
  if (n == "mcuversion") {
    if (!HasFlag(model_, FLAG_FAN | FLAG_TEC) || !IsNewCommandSet()) return E_NOTIMPL;
    std::lock_guard lk(DeviceLock());
    // The write and the pause have to come before the three reads, and the lock keeps the sequence
    // in one piece.
    HRESULT hr = WriteRegister(0x4F00, 1);
    if (FAILED(hr)) return hr;
    PauseMs(1);
    uint16_t a = 0, b = 0, c = 0;
    if (FAILED(hr = UsbVenRead(this, 0xFD00, &a))) return hr;
    if (FAILED(hr = UsbVenRead(this, 0xFB00, &b))) return hr;
    if (FAILED(hr = UsbVenRead(this, 0xF900, &c))) return hr;
    if (a == 0x9999 && b == 0x9999 && c == 0x9999) return E_NOTIMPL;
    // Each register packs two fields: a = 0x0201, b = 0x0A03, c = 0x0201 print as 1.2.3.20100102.
    // The longest possible text still fits the 32 bytes.
    std::snprintf(static_cast<char*>(out), 32, "%d.%d.%d.%04d%02d%02d", a & 0xFF, a >> 8, b & 0xFF, 2000 + (b >> 8),
                  c & 0xFF, c >> 8);
    return S_OK;
  }
  return E_NOTIMPL;
}

HRESULT CUsb::SetNamedValue(const char* name, const void* data, unsigned length) {
  if (!name) return E_POINTER;
  const std::string_view n(name);
  if (n == "name") {
    if (!data) return E_POINTER;
    const char* text = static_cast<const char*>(data);
    // A text without a terminator inside the caller's length is bounded by that length.
    std::string bounded(text, length ? strnlen(text, length) : strnlen(text, kNameSize));
    return WriteNameRecord(bounded.c_str());
  }
  if (n == "bootloader") return VenReq({kUsbOut, 0x83, 0, 0}, nullptr, 0, nullptr, true);
  if (n == "rebootloader") return VenReq({kUsbOut, 0xE0, 0, 0}, nullptr, 0, nullptr, true);
  return E_NOTIMPL;
}
