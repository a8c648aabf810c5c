/*
 * Loads and saves one small bzip2-packed block at the start of the EEPROM: five header bytes, then
 * the packed data. Loading reads the header first, because its length field says how much more to
 * read. Saving packs in memory first and then writes header and data in one call.
 */
#include "sdk/usb/EepromConfig.h"

#include <bzlib.h>

#include <vector>

#include "sdk/api/Cam.h"
#include "sdk/usb/UsbLog.h"

namespace {
constexpr uint32_t kHeader = 5;
constexpr uint32_t kMaxPacked = 123;
constexpr uint32_t kMaxPayload = 128;
}  // namespace

EepromConfig LoadEEPROMCfg(Cam& cam) {
  EepromConfig none;
  uint8_t head[kHeader] = {};
  if (cam.ReadEEPROM(0, head, kHeader) != HRESULT(kHeader)) return none;
  // Low byte first: 0x50 then 0x00 means 80 packed bytes.
  const uint32_t packed = uint32_t(head[3]) | uint32_t(head[4]) << 8;
  if (head[0] != 'X' || head[1] != 'W' || packed < 1 || packed > kMaxPacked) return none;
  std::vector<char> data(packed);
  if (cam.ReadEEPROM(kHeader, data.data(), packed) != HRESULT(packed)) return none;
  char out[kMaxPayload];
  // Holds the room going in and the unpacked size coming out; data that unpacks to more than 128
  // bytes is refused.
  unsigned int outLen = kMaxPayload;
  if (BZ2_bzBuffToBuffDecompress(out, &outLen, data.data(), packed, 0, 0) != BZ_OK) return none;
  EepromConfig cfg;
  cfg.version = head[2];
  cfg.payload.assign(out, out + outLen);
  USB_LOG(LogClassDebug, "%s: ok, len = %u", "LoadEEPROMCfg", outLen);
  return cfg;
}

void SaveEEPROMCfg(Cam& cam, uint8_t version, const void* payload, uint32_t length, uint32_t maxlen) {
  USB_LOG(LogClassDebug, "%s: ver = %hhu, len = %u, maxlen = %u", "SaveEEPROMCfg", version, length, maxlen);
  if (!payload || maxlen <= kHeader || length > kMaxPayload) return;
  std::vector<char> block(maxlen);
  // Goes in as the room after the header and comes back as the size used, which becomes the length
  // field.
  unsigned int packed = maxlen - kHeader;
  if (BZ2_bzBuffToBuffCompress(block.data() + kHeader, &packed, static_cast<char*>(const_cast<void*>(payload)), length,
                               1, 0, 30) != BZ_OK)
    return;
  block[0] = 'X';
  block[1] = 'W';
  block[2] = char(version);
  block[3] = char(packed & 0xFF);
  block[4] = char(packed >> 8);
  cam.WriteEEPROM(0, block.data(), packed + kHeader);
}
