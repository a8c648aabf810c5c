// The small configuration block that USB accessories keep at the start of their EEPROM:
// "XW", a version byte, the packed length and the payload packed with bzip2.
#pragma once

#include <cstdint>
#include <vector>

class Cam;

struct EepromConfig {
  uint8_t version = 0;           // 0 with an empty payload: no valid block
  std::vector<uint8_t> payload;  // at most 128 bytes
};

EepromConfig LoadEEPROMCfg(Cam& cam);
// maxlen: the EEPROM space allowed for the whole block. Writes nothing when the payload does
// not pack into maxlen - 5 bytes.
void SaveEEPROMCfg(Cam& cam, uint8_t version, const void* payload, uint32_t length, uint32_t maxlen);
