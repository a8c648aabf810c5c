// The network camera's memories (EEPROM, flash zones, the defect block), its values by name,
// its I/O lines and serial channel, and the address records of the id tools.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "sdk/gige/GBytes.h"
#include "sdk/gige/GConfig.h"
#include "sdk/gige/GImpl.h"
#include "sdk/gige/GMngr.h"

namespace gige {

namespace {
// Unit of every memory transfer here: EEPROM requests carry at most this many bytes, and flash
// pages are read and written in it.
constexpr uint32_t kChunk = 1024;
// Upper bound for a length field taken from the camera's memory, so a garbage value can't drive a
// huge allocation.
constexpr uint32_t kDefectLimit = 0x400000;
// These two zones are reached through the short request codes 4 to 7. Zone 3 counts as one of them
// even when the camera's zone list has an entry at index 3.
constexpr uint8_t kZoneOwn = 0xFF, kZoneOwn3 = 3;

// Clamps before narrowing, because a plain cast would wrap: 70000 would turn into a wait of 4464.
uint16_t ExtraMs(uint64_t v) { return uint16_t(std::min<uint64_t>(v, 60000)); }
bool Own(uint8_t zone) { return zone == kZoneOwn || zone == kZoneOwn3; }

// Copies a zero-terminated text into a caller buffer of size bytes.
HRESULT CopyText(const std::string& s, void* out, unsigned size) {
  if (!out) return E_POINTER;
  // The terminator needs room too, so "abc" takes 4 bytes. The sum is done in 64 bits so it can't
  // wrap, and nothing is written when the text doesn't fit.
  if (uint64_t(s.size()) + 1 > size) return kHrMoreData;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return S_OK;
}

uint32_t HostOrderAddr(const std::string& text) {
  in_addr a{};
  if (text.empty() || inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
  return ntohl(a.s_addr);
}

// Address request 1: address, current MAC, mask (network order) and address configuration.
HRESULT SendIpRecord(GMngr& mngr, GCam& cam, const uint8_t* rec) {
  // The fields sit at odd offsets of the record, hence memcpy rather than a pointer cast. The
  // second address at offset 17 is not part of the request.
  uint32_t ip = 0, mask = 0;
  std::memcpy(&ip, rec + 1, 4);
  std::memcpy(&mask, rec + 33, 4);
  uint8_t payload[15];
  const uint32_t nip = htonl(ip), nmask = htonl(mask);
  std::memcpy(payload, &nip, 4);
  std::memcpy(payload + 4, cam.info().mac, 6);
  std::memcpy(payload + 10, &nmask, 4);
  payload[14] = rec[0];
  auto c = GCmd::Make(1);
  c->data.assign(payload, payload + sizeof payload);
  // This request goes out through the manager, not through the camera's own channel as the MAC
  // request does.
  return mngr.put(c, cam, uint16_t(cam.timeoutMs() + 40));
}

// The new MAC goes first and the current one second; swapping the halves would send the old
// address as the new one.
HRESULT SendMacRecord(GCam& cam, const uint8_t* mac) {
  uint8_t payload[12];
  std::memcpy(payload, mac, 6);
  std::memcpy(payload + 6, cam.info().mac, 6);
  return cam.putBytes(0, payload, sizeof payload, 40);
}
}  // namespace

HRESULT GImpl::EnsureOpen() {
  if (IsOpen()) return S_OK;
  // E_UNEXPECTED stands for "not yet" and lets the open be tried again; another negative status is
  // answered without touching the camera.
  if (openStatus_ < 0 && openStatus_ != E_UNEXPECTED) return openStatus_;
  openStatus_ = OpenCam(nullptr, nullptr);
  // Success codes other than S_OK are folded into it, so callers need to test just for a negative
  // result.
  return openStatus_ < 0 ? openStatus_ : S_OK;
}

// ---- EEPROM ----

HRESULT GImpl::GetEEPROMLength() { return HRESULT(std::min<uint32_t>(info_.eepromsize, 0x7FFFFFFF)); }

// Returns the number of bytes read, which can be less than length: the range is clipped at the end
// of the memory and a short answer ends the loop early. Callers that need the whole range must
// compare the result with what they asked for.
HRESULT GImpl::ReadEEPROM(unsigned address, void* buffer, unsigned length) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  const uint32_t size = info_.eepromsize;
  // The camera is opened just for an address that can be served; the size and range errors below
  // are answered without opening it.
  if (size != 0 && address < size)
    if (HRESULT hr = EnsureOpen(); hr < 0) return hr;
  if (size == 0) {
    GLog(kOptLogError, "%s: zero, eeprom = %u", "ReadEEPROM", size);
    return E_NOTIMPL;
  }
  if (address >= size) {
    GLog(kOptLogError, "%s: out of range, addr = %u, eeprom = %u", "ReadEEPROM", address, size);
    return E_INVALIDARG;
  }
  // Clips to the end of the memory: with a size of 2048, address 2000 and length 100 become a read
  // of 48 bytes. The sum is widened so that a large length can't wrap past the test.
  if (uint64_t(address) + length >= size) length = size - address;
  if (length && !buffer) return E_POINTER;
  auto* dst = static_cast<uint8_t*>(buffer);
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = std::min(kChunk, length - done);
    const int32_t v[4] = {int32_t(n), int32_t(address + done), 0, 0};
    std::vector<uint8_t> out;
    // The extra wait grows with the chunk: a full 1024 bytes give 40 + 40 = 80 ms.
    HRESULT hr = ch->get(0x4010, v, out, 0xFFFF, ExtraMs(uint64_t(n) * 5 / 128 + 40));
    if (hr < 0) {
      GLog(kOptLogError, "%s, hr = 0x%08x", "ReadEEPROM", unsigned(hr));
      return hr;
    }
    // An answer longer than requested is cut to n, since the caller's buffer has room for no more.
    const size_t got = std::min<size_t>(out.size(), n);
    std::memcpy(dst + done, out.data(), got);
    if (got != n) {
      // A short chunk ends the read; the count says how much arrived, in order.
      GLog(kOptLogError, "%s, hr = 0x%08x", "ReadEEPROM", unsigned(got));
      return HRESULT(done + got);
    }
    done += n;
  }
  GLog(kOptLogInfo, "%s: ok, %u", "ReadEEPROM", length);
  return HRESULT(length);
}

// Unlike the read, a range that runs past the end is refused as a whole instead of being clipped,
// so no partial data is written for it.
HRESULT GImpl::WriteEEPROM(unsigned address, const void* data, unsigned length) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  const uint32_t size = info_.eepromsize;
  if (size != 0 && address < size)
    if (HRESULT hr = EnsureOpen(); hr < 0) return hr;
  if (size == 0) {
    GLog(kOptLogError, "%s: zero, eeprom = %u", "WriteEEPROM", size);
    return E_NOTIMPL;
  }
  if (address >= size || length > size || uint64_t(address) + length > size) {
    GLog(kOptLogError, "%s: out of range, addr = %u, bufferlen = %u, eeprom = %u", "WriteEEPROM", address, length, size);
    return E_INVALIDARG;
  }
  if (length && !data) return E_POINTER;
  const auto* src = static_cast<const uint8_t*>(data);
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = std::min(kChunk, length - done);
    auto c = GCmd::Make(0x4011);
    c->val[0] = int32_t(n);
    c->val[1] = int32_t(address + done);
    c->data.assign(src + done, src + done + n);
    // Writes get twice the size-dependent wait of reads: a full chunk gives 80 + 40 = 120 ms. A
    // failure here leaves the earlier chunks written, and the error code doesn't tell how many.
    HRESULT hr = ch->put(c, true, ExtraMs(uint64_t(n) * 5 / 64 + 40));
    if (hr < 0) {
      GLog(kOptLogError, "%s, hr = 0x%08x", "WriteEEPROM", unsigned(hr));
      return hr;
    }
    done += n;
  }
  GLog(kOptLogInfo, "%s: ok, %u", "WriteEEPROM", length);
  return HRESULT(length);
}

// ---- defect block ----

namespace {
// Zone 1 holds the defect block when the camera lists it with a nonzero size; otherwise the block
// starts at EEPROM address 0.
bool HasDefectZone(const GDeviceInfo& i) { return i.flashzones.size() > 1 && i.flashzones[1] != 0; }
}  // namespace

// Serves the EEPROM layout alone. Cameras with a defect zone get E_NOTIMPL here and are read
// through ReadDefectList.
HRESULT GImpl::ReadDefect(unsigned length, void* buffer) {
  if (!Channel()) return E_UNEXPECTED;
  if (HasDefectZone(info_)) return E_NOTIMPL;
  return ReadEEPROM(0, buffer, length);
}

HRESULT GImpl::WriteDefect(unsigned length, const void* data) {
  if (!Channel()) return E_UNEXPECTED;
  // Keeps the block out of the EEPROM of a camera whose ReadDefectList looks in flash, where the
  // written data would not be found.
  if (HasDefectZone(info_)) return E_NOTIMPL;
  return WriteEEPROM(0, data, length);
}

// Hands the block to the channel, where ReadDefectList looks first. Without a channel the data is
// dropped.
void GImpl::FeedData(const void* data, size_t length) {
  if (auto ch = Channel()) ch->SetDefectBlock(static_cast<const uint8_t*>(data), length);
}

// Tries the block held by the channel, then flash zone 1, then the EEPROM. A failed read or an
// implausible length gives 0 with an empty list, not an error, so callers must treat 0 as "no
// list".
HRESULT GImpl::ReadDefectList(std::vector<uint8_t>& out) {
  out.clear();
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  std::vector<uint8_t> cached = ch->DefectBlock();
  if (!cached.empty()) {
    out = std::move(cached);
    return HRESULT(std::min<size_t>(out.size(), 0x7FFFFFFF));
  }
  std::vector<uint8_t> first(kChunk);
  if (HasDefectZone(info_)) {
    // The action word packs zone 1 in the top byte and operation 4, a page read, below it.
    if (RwcFlash((1u << 24) | 4, 0, kChunk, first.data()) != HRESULT(kChunk)) return 0;
    // The block starts with its own total length, which counts these four bytes and the rest of
    // the first page.
    const uint32_t n = Rd32(first.data());
    if (n < 1 || n > kDefectLimit) {
      GLog(kOptLogError, "%s: bad, want = %u", "ReadDefect", n);
      return 0;
    }
    // Zone reads take whole pages, so the buffer is rounded up and trimmed later. For n = 2500 it
    // holds 3072 bytes, the loop reads pages 1024 and 2048, and resize cuts it back to 2500.
    std::vector<uint8_t> all(size_t((uint64_t(n) + kChunk - 1) / kChunk) * kChunk);
    std::memcpy(all.data(), first.data(), kChunk);
    for (uint32_t at = kChunk; at < n; at += kChunk)
      if (RwcFlash((1u << 24) | 4, at, kChunk, all.data() + at) != HRESULT(kChunk)) return 0;
    all.resize(n);
    out = std::move(all);
    return HRESULT(n);
  }
  if (info_.eepromsize == 0) {
    GLog(kOptLogError, "%s: zero, eeprom = %u", "ReadDefect", 0u);
    return E_NOTIMPL;
  }
  if (ReadEEPROM(0, first.data(), kChunk) != HRESULT(kChunk)) return 0;
  const uint32_t n = Rd32(first.data());
  // The length must also fit the EEPROM, otherwise the read below would be clipped and could not
  // deliver the rest.
  if (n < 1 || n > kDefectLimit || n > info_.eepromsize) {
    GLog(kOptLogError, "%s: bad, want = %u, eeprom = %u", "ReadDefect", n, info_.eepromsize);
    return 0;
  }
  // EEPROM reads take any length, so no rounding is needed: n = 2500 copies 1024 bytes and reads
  // the other 1476 in one call.
  std::vector<uint8_t> all(n);
  std::memcpy(all.data(), first.data(), std::min(n, kChunk));
  if (n > kChunk && ReadEEPROM(kChunk, all.data() + kChunk, n - kChunk) != HRESULT(n - kChunk)) return 0;
  out = std::move(all);
  return HRESULT(n);
}

// ---- flash ----

uint32_t GImpl::FlashZoneSize(uint8_t zone, bool& exists) const {
  // Existence is reported apart from the size, so a listed zone of size 0 differs from a zone that
  // isn't listed.
  exists = zone < info_.flashzones.size();
  return exists ? info_.flashzones[zone] : 0;
}

// The result depends on the operation: a size, a byte count, a status or an error. Erase and write
// take a request each and don't poll for completion; operation 3 asks for that.
HRESULT GImpl::RwcFlash(unsigned action, unsigned address, unsigned length, void* buffer) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  // The top byte is the zone and the low 24 bits the operation: 0x01000004 reads from zone 1.
  const uint8_t zone = uint8_t(action >> 24);
  const uint32_t op = action & 0xFFFFFF;
  bool exists = false;
  const uint32_t zsize = FlashZoneSize(zone, exists);
  auto badZone = [&] {
    GLog(kOptLogError, "%s: bad, zone = %u", "RwcFlash", unsigned(info_.flashzones.size()));
    return E_INVALIDARG;
  };
  switch (op) {
    // Operations 0 to 2 answer from the stored camera data and constants, so they work without
    // opening the camera.
    case 0:
      return exists ? HRESULT(std::min<uint32_t>(zsize, 0x7FFFFFFF)) : E_INVALIDARG;
    case 1:
      return HRESULT(std::min<uint32_t>(info_.eraseblock, 0x7FFFFFFF));
    case 2:
      return HRESULT(kChunk);
    case 3: {
      if (!Own(zone) && !exists) return E_INVALIDARG;
      if (HRESULT hr = EnsureOpen(); hr < 0) return hr;
      int32_t v = 0;
      HRESULT hr = ch->readValue(Own(zone) ? 7 : 0x4007, v);
      if (hr < 0) return hr;
      // A nonzero value means the flash is still busy. E_PENDING is itself negative, so a polling
      // caller must test for it before treating the result as a failure.
      return v != 0 ? E_PENDING : S_OK;
    }
    case 4:
    case 5: {
      if (!Own(zone) && !exists) return badZone();
      if (HRESULT hr = EnsureOpen(); hr < 0) return hr;
      // One call moves at most one page, starting on a page boundary; larger ranges need a loop in
      // the caller, as in ReadDefectList.
      if (!buffer || address % kChunk || length > kChunk) {
        GLog(kOptLogError, "%s: bad, addr = %u, len = %u, p = %p", "RwcFlash", address, length, buffer);
        return E_INVALIDARG;
      }
      // Listed zones have a known size and take full pages. The short-code zones skip both checks,
      // so a length below 1024 is accepted for them.
      if (!Own(zone)) {
        if (length % kChunk) {
          GLog(kOptLogError, "%s: bad, addr = %u, len = %u", "RwcFlash", address, length);
          return E_INVALIDARG;
        }
        if (address >= zsize || length > zsize || uint64_t(address) + length > zsize) {
          GLog(kOptLogError, "%s: out of range, addr = %u, len = %u, size = %u", "RwcFlash", address, length, zsize);
          return E_INVALIDARG;
        }
      }
      // The zone goes into the upper half of the code: zone 1 reads with 0x14004 and writes with
      // 0x14005. The short-code zones use 4 and 5.
      const uint32_t code4 = Own(zone) ? 4 : (uint32_t(zone) << 16) + 0x4004;
      if (op == 4) {
        if (length == 0) return E_INVALIDARG;
        const int32_t v[4] = {int32_t(address), 0, 0, 0};
        std::vector<uint8_t> out;
        HRESULT hr = ch->get(code4, v, out, 0xFFFF, ExtraMs(uint64_t(length) * 5 / 1024));
        if (hr < 0) return hr;
        // The camera always answers a whole page; the caller gets what it asked for.
        const size_t n = std::min<size_t>(length, out.size());
        std::memcpy(buffer, out.data(), n);
        return HRESULT(n);
      }
      auto c = GCmd::Make(code4 + 1);
      c->val[0] = int32_t(address);
      const auto* src = static_cast<const uint8_t*>(buffer);
      c->data.assign(src, src + length);
      return ch->put(c, true);
    }
    case 6: {
      // Erasing these zones ignores address and length; the request tells the two apart by its
      // third value, 1 for zone 3 and 0 for 0xFF.
      if (Own(zone)) {
        if (HRESULT hr = EnsureOpen(); hr < 0) return hr;
        return Block(6, 0, 0, zone == kZoneOwn3 ? 1 : 0, 0);
      }
      if (!exists) return badZone();
      const uint32_t eb = info_.eraseblock;
      // The zero test must come first, since an erase block of 0 would make the remainders divide
      // by zero.
      if (!eb || address % eb || length % eb) {
        GLog(kOptLogError, "%s: bad, addr = %u, len = %u", "RwcFlash", address, length);
        return E_INVALIDARG;
      }
      if (uint64_t(address) + length > zsize) {
        GLog(kOptLogError, "%s: out of range, addr = %u, len = %u, size = %u", "RwcFlash", address, length, zsize);
        return E_INVALIDARG;
      }
      if (HRESULT hr = EnsureOpen(); hr < 0) return hr;
      return Block((uint32_t(zone) << 16) + 0x4006, int32_t(address), int32_t(length));
    }
    case 84:
      return 3000;
    default:
      return E_INVALIDARG;
  }
}

// ---- values by name ----

HRESULT GImpl::GetBytes(uint32_t code, const int32_t val[4], void* out, unsigned size, uint16_t extra) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  if (!out || size == 0) return E_INVALIDARG;
  std::vector<uint8_t> got;
  HRESULT hr = ch->get(code, val, got, 0xFFFF, extra);
  if (hr < 0) return hr;
  // Copies what fits but returns the full answer length. A 10-byte answer into a 4-byte buffer
  // copies 4 and returns 10, so a result above size means the data was cut.
  std::memcpy(out, got.data(), std::min<size_t>(size, got.size()));
  return HRESULT(got.size());
}

// What success returns depends on the name: S_OK for most texts and numbers, the byte count for
// "mac" and "eepromsize", the answer length for the "~" names and "enum", and the number itself
// for "revision".
HRESULT GImpl::GetNamedValue(const char* name, void* out, unsigned size) {
  if (!name) return E_INVALIDARG;
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  const std::string k(name);
  auto u32 = [&](uint32_t v) -> HRESULT {
    if (!out) return E_POINTER;
    if (size < 4) return kHrMoreData;
    std::memcpy(out, &v, 4);
    return S_OK;
  };
  if (k == "gvcptimeout" || k == "gvcpretry" || k == "gvcplost") {
    const uint32_t code = k == "gvcptimeout" ? kLocalTimeout : k == "gvcpretry" ? kLocalRetry : kLocalLost;
    int32_t v = 0;
    HRESULT hr = ch->readValue(code, v);
    if (hr < 0) return hr;
    // The copy can fail on a null or small buffer; otherwise the success code of the channel is
    // passed on.
    HRESULT w = u32(uint32_t(v));
    return w < 0 ? w : hr;
  }
  if (k == "gvsplost" || k == "hostip" || k == "packetsize" || k == "vardoapi" || k == "vardodrv" || k == "nic" ||
      k == "mbps" || k == "pci" || k == "drvtime" || k == "stat") {
    if (!out) return E_POINTER;
    return ch->GetNamedValue(name, size, out);
  }
  if (k == "oemid") {
    int32_t v = 0;
    HRESULT hr = ch->readValue(73, v);
    if (hr < 0) return hr;
    return u32(uint32_t(v));
  }
  if (k == "productiondate") {
    const std::string& d = info_.pdate;
    if (d.size() != 6 && d.size() != 8) return E_UNEXPECTED;
    // A six-digit date gets its century: "240131" is returned as "20240131". Dates of other
    // lengths than 6 or 8 were refused above.
    return CopyText(d.size() == 6 ? "20" + d : d, out, size);
  }
  // The value is the return code itself; the caller's buffer stays untouched and may be null.
  if (k == "revision") return info_.version;
  if (k == "hwversion") return CopyText(info_.hwver, out, size);
  if (k == "fwversion") return CopyText(info_.fwver, out, size);
  if (k == "fpgaversion") return CopyText(info_.fpgaver, out, size);
  if (k == "mcuversion") return info_.text5.empty() ? E_NOTIMPL : CopyText(info_.text5, out, size);
  if (k == "name") return CopyText(ch->name(), out, size);
  // The "~" names ask the camera with the same codes that SetNamedValue writes under "oem",
  // "productdate" and "name", while the plain names answer from data already held.
  if (k == "~oem" || k == "~productdate" || k == "~name") {
    const uint32_t code = k == "~oem" ? 58 : k == "~productdate" ? 59 : 2;
    return GetBytes(code, nullptr, out, size, 40);
  }
  if (k == "enum") return GetBytes(0x4009, nullptr, out, size, ExtraMs(uint64_t(size) * 40 / 1024 + 40));
  if (k == "ip") return CopyText(info_.ip, out, size);
  if (k == "mac") {
    if (!out) return E_POINTER;
    if (size < 6) return kHrMoreData;
    std::memcpy(out, info_.mac, 6);
    return 6;
  }
  if (k == "eepromsize") {
    HRESULT hr = u32(info_.eepromsize);
    return hr < 0 ? hr : 4;
  }
  return E_NOTIMPL;
}

// Up to one page one waiting request, longer texts as numbered pages without waiting.
HRESULT GImpl::TextWrite(uint32_t code, const char* text, unsigned length) {
  if (!text) return E_INVALIDARG;
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  HRESULT hr = ch->putBytes(code, reinterpret_cast<const uint8_t*>(text), length, 40);
  // Callers get S_OK for success, whatever positive value the channel returned.
  return hr < 0 ? hr : S_OK;
}

// For the numeric names the value travels in length and data is not sent; for the others length is
// the size of data in bytes.
HRESULT GImpl::SetNamedValue(const char* name, const void* data, unsigned length) {
  if (!name) return E_INVALIDARG;
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  const std::string k(name);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A length of 0xFFFFFFFF asks for the text to be measured, and "name" also accepts 0 for this.
  // It runs before the names are told apart, so a numeric name can't carry 0xFFFFFFFF as its
  // value.
  if (length == 0xFFFFFFFFu || (k == "name" && length == 0)) length = data ? unsigned(std::strlen(static_cast<const char*>(data))) : 0;
  if (k == "heartbeattimeout") return Put(60, int32_t(length));
  if (k == "gvcptimeout") return ch->putValue(kLocalTimeout, int32_t(length));
  if (k == "gvcpretry") return ch->putValue(kLocalRetry, int32_t(length));
  if (k == "gvcplost") return ch->putValue(kLocalLost, int32_t(length));
  if (k == "gvspwaitpercent") {
    // Stored before the request, so StoredWaitPercent() reports the new value even when the
    // channel refuses it.
    waitPercent_ = int32_t(length);
    return ch->putValue(kEngWaitPercent, int32_t(length));
  }
  if (k == "gvsplost") return ch->putValue(kEngLost, int32_t(length));
  if (k == "oem") return TextWrite(58, static_cast<const char*>(data), length);
  if (k == "productdate") return TextWrite(59, static_cast<const char*>(data), length);
  if (k == "name") return TextWrite(2, static_cast<const char*>(data), length);
  if (k == "enum") {
    if (!data && length) return E_POINTER;
    // One datagram carries at most 1280 bytes of data.
    const size_t n = std::min<size_t>(length, 1280);
    return ch->putBytes(0x4008, bytes, n, ExtraMs(uint64_t(length) * 80 / 1024 + 40));
  }
  if (k == "mac") {
    if (length != 6) return E_INVALIDARG;
    if (!data) return E_POINTER;
    return SendMacRecord(*ch, bytes);
  }
  if (k == "ip") {
    if (length != kIdRecordBytes) return E_INVALIDARG;
    if (!data) return E_POINTER;
    std::shared_ptr<GMngr> m = TheManager();
    return m ? SendIpRecord(*m, *ch, bytes) : E_UNEXPECTED;
  }
  if (k == "vendor") {
    // Up to four 32-bit words in the host's byte order. Unused words are sent as 0: 8 bytes fill
    // the first two and leave two zeros.
    if (length > 16 || length % 4) return E_INVALIDARG;
    if (length && !data) return E_POINTER;
    int32_t block[4] = {};
    if (length) std::memcpy(block, data, length);
    return ch->putBlock(70, block);
  }
  if (k == "reloadflash") return Put(80, 0);
  return E_NOTIMPL;
}

// ---- I/O lines and serial channel ----

namespace {
// One camera register of the I/O block and the two control types that reach it.
struct IoRow {
  uint8_t read, write;  // 0: none
  uint16_t code;
  bool line;  // addressed by line, else camera-wide
};
// Read types are odd and write types even. IoControl picks the direction by that parity, so a new
// row must keep to it.
constexpr IoRow kIoRows[] = {
    {1, 0, 0x2058, true},    {3, 4, 0x2059, true},    {5, 6, 0x205A, true},    {7, 8, 0x205B, true},
    {9, 10, 0x205C, false},  {11, 12, 0x205D, true},  {13, 14, 0x205E, true},  {15, 16, 0x205F, true},
    {17, 18, 0x2060, false}, {19, 20, 0x2061, false}, {21, 22, 0x2062, false}, {0, 24, 0x2063, true},
    {25, 26, 0x2064, true},  {27, 28, 0x2065, true},  {29, 30, 0x2066, false}, {31, 32, 0x2067, true},
    {33, 34, 0x2068, true},  {35, 36, 0x2069, true},  {37, 38, 0x206A, true},  {39, 40, 0x206B, true},
    {41, 42, 0x206C, true},  {43, 44, 0x206D, true},  {45, 46, 0x206E, true},  {47, 48, 0x2071, false},
    {49, 50, 0x2072, true},  {51, 52, 0x2073, false}, {53, 54, 0x2074, false}, {55, 56, 0x2076, false},
    {0, 58, 0x2077, true},   {59, 0, 0x2078, true},   {61, 62, 0x2079, true},  {63, 64, 0x207A, true},
    {65, 66, 0x207B, true},  {67, 0, 0x207C, true},   {69, 0, 0x207D, true},   {71, 0, 0x207E, true},
};
}  // namespace

HRESULT GImpl::IoControl(unsigned line, unsigned type, int value, int* out) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  const IoRow* row = nullptr;
  // Type 0 is excluded because 0 marks a missing direction in the table and would match those
  // rows.
  for (const IoRow& r : kIoRows)
    if (type != 0 && (r.read == type || r.write == type)) row = &r;
  if (!row) return E_INVALIDARG;
  if (type & 1) {
    int32_t v = 0;
    HRESULT hr = row->line ? ch->getInt(row->code, int32_t(line), v) : ch->readValue(row->code, v);
    // The output is set on success alone, and a null pointer still performs the request.
    if (hr >= 0 && out) *out = v;
    return hr;
  }
  // The source is remembered before the request goes out, so it stays stored even if the camera
  // refuses it.
  if (type == 14) ioTriggerSource_ = uint8_t(value);
  if (!row->line) return ch->putValue(row->code, value);
  const int32_t block[4] = {int32_t(line), value, 0, 0};
  return ch->putBlock(row->code, block);
}

void GImpl::SetTriggerSourceQuiet(uint8_t source) {
  ioTriggerSource_ = source;
  Block(0x205E, 0, source);
}

HRESULT GImpl::WriteUart(const unsigned char* data, unsigned length) {
  if (!Channel()) return E_UNEXPECTED;
  // The serial channel counts as present when the camera lists 0x206C, the register behind control
  // types 41 and 42; ReadUart uses the same test.
  if (!Listed(0x206C)) return E_NOTIMPL;
  if (!data) return E_INVALIDARG;
  // The length is taken modulo 65536, so 65540 bytes send 4 and exactly 65536 send none.
  return Channel()->putBytes(0x206F, data, length % 65536);
}

HRESULT GImpl::ReadUart(unsigned char* buffer, unsigned length) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  if (!Listed(0x206C)) return E_NOTIMPL;
  // Tests the low 16 bits, the part passed on below, so a length of 65536 is refused as empty.
  if (!buffer || uint16_t(length) == 0) return E_INVALIDARG;
  return GetBytes(0x2070, nullptr, buffer, uint16_t(length), 0);
}

// Without a length the buffer's room is unknown: nothing is read into it.
HRESULT GImpl::ReadUart(uint8_t* buffer) { return ReadUart(buffer, 0); }

}  // namespace gige

// ---- the id tools and the opener ----

using namespace gige;

namespace {
// Null stands for no manager, a null id or a camera that isn't found; both id tools answer each of
// these with E_INVALIDARG.
std::shared_ptr<GCam> FindChannel(const char* id) {
  std::shared_ptr<GMngr> m = TheManager();
  if (!m || !id) return nullptr;
  return m->FindCamera(id);
}
}  // namespace

// Key, length and data are checked before the camera is looked up, so a malformed call sends
// nothing. The length must match exactly, 49 bytes for "ip" and 6 for "mac".
HRESULT GigeWriteId(const char* id, const char* key, unsigned length, const void* data) {
  if (!key) return E_INVALIDARG;
  const std::string k(key);
  const bool ip = k == "ip";
  if (!ip && k != "mac") return E_INVALIDARG;
  if (length != (ip ? kIdRecordBytes : 6u)) return E_INVALIDARG;
  if (!data) return E_POINTER;
  auto ch = FindChannel(id);
  if (!ch) return E_INVALIDARG;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (ip) {
    std::shared_ptr<GMngr> m = TheManager();
    return m ? SendIpRecord(*m, *ch, bytes) : E_UNEXPECTED;
  }
  return SendMacRecord(*ch, bytes);
}

HRESULT GigeReadId(const char* id, const char* key, unsigned length, void* out) {
  if (!key) return E_INVALIDARG;
  const std::string k(key);
  const bool ip = k == "ip";
  if (!ip && k != "mac") return E_INVALIDARG;
  // Reading accepts a larger buffer than the record; the return value tells how many bytes were
  // filled.
  if (length < (ip ? kIdRecordBytes : 6u)) return E_INVALIDARG;
  if (!out) return E_POINTER;
  auto ch = FindChannel(id);
  if (!ch) return E_INVALIDARG;
  const GDeviceInfo info = ch->info();
  auto* o = static_cast<uint8_t*>(out);
  if (!ip) {
    std::memcpy(o, info.mac, 6);
    return 6;
  }
  // Clears the gaps between the 4-byte addresses, so bytes such as 5 to 16 come back as 0 instead
  // of the caller's old content.
  std::memset(o, 0, kIdRecordBytes);
  o[0] = info.addrcfg;
  // The texts become host-order numbers, the form SendIpRecord expects, so a record that was read
  // can be edited and written back.
  const uint32_t a = HostOrderAddr(info.ip), b = HostOrderAddr(info.addr2), c = HostOrderAddr(info.addr3);
  std::memcpy(o + 1, &a, 4);
  std::memcpy(o + 17, &b, 4);
  std::memcpy(o + 33, &c, 4);
  return HRESULT(kIdRecordBytes);
}
