// Records the image-settings layer keeps in camera memory: the packed configuration block of
// the small accessories at EEPROM address 0, and the factory defect-pixel area with the
// serial number behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/pipeline/DefectPixels.h"

class Cam;

// ---- Configuration block: "XW", version, packed length L (1..123), L bytes of bzip2 ----
constexpr size_t kEepromBlockHeader = 5;
constexpr uint16_t kEepromBlockMaxPacked = 123;
constexpr size_t kEepromBlockMaxPayload = 128;

struct EepromConfig {
  uint8_t version = 0;
  std::vector<uint8_t> payload;  // empty: no valid block
};
EepromConfig LoadEEPROMCfg(Cam& cam);
// Writes nothing when the payload is empty or longer than a reader accepts, or when it does
// not pack into min(maxlen - 5, 123) bytes.
void SaveEEPROMCfg(Cam& cam, uint8_t version, const void* payload, size_t length, size_t maxlen);

// ---- Defect area ----
constexpr unsigned kDefectTableSlots = 32;
constexpr uint32_t kDefectMaxCount = 0xFFFFF;

// Checks the form of a serial number text of up to 32 bytes: its length, or 0.
int ValidateSN(const char* text);
// One table of an unpacked list: bytes consumed, or -1.
int ParseDefectV2(StoredDefectTable& table, const uint8_t* data, size_t n, char version);
// The block from its version byte (L bytes of the area from offset 4 on): tableCount tables
// into tables[0..tableCount-1]. False leaves the tables in an unspecified state; callers clear.
bool ParseDefectBlock(const uint8_t* block, uint32_t L, uint64_t areaLength, unsigned tableCount,
                      StoredDefectTable* tables);
