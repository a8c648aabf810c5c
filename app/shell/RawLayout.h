// The raw file settings: zero padding, byte order and the six-field header of raw capture
// files, their profile storage (Settings\traw) and the capture engine's own SER values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

class Profile;
struct PackedDib;

enum RawFieldKind : uint8_t { kRawWidth, kRawHeight, kRawBayer, kRawBitdepth, kRawExpoTime, kRawExpoGain };

struct RawHeaderField {
  uint8_t kind;
  uint8_t width;  // 0 (not written), 1, 2 or 4
};
static_assert(sizeof(RawHeaderField) == 2);

struct RawFileSettings {
  uint32_t zeroPadding = 1;  // 1: samples of 9..15 bits shifted to the top of the word
  uint32_t byteOrder = 0;    // 0 little-endian, 1 big-endian
  RawHeaderField fields[6] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
};
static_assert(sizeof(RawFileSettings) == 20);

extern RawFileSettings g_rawFileSettings;

// "Width", "Height", "Bayer", "Bitdepth", "ExpoTime", "ExpoGain"; null for another kind.
const char* RawKindName(int kind);
// Localisation key of the kind's caption; null for another kind.
const char* RawKindCaption(int kind);
bool IsRawWidthAllowed(int kind, int width);
int RawHeaderLength(const RawHeaderField (&fields)[6]);

// MD5 of the text, then the JSON array of {"e": kind name, "b": width}.
std::vector<uint8_t> BuildRawLayoutBlob(const RawHeaderField* fields, size_t count);
// Empty on any fault (digest, JSON, not an array).
std::vector<RawHeaderField> ParseRawLayoutBlob(const std::vector<uint8_t>& blob);
// The header entries of g_rawFileSettings from Settings\traw (defaults unless six parse).
void LoadRawTypeList(const Profile& p);
// Start-up (microscopy): Settings\RawStretch, Settings\RawByteOrder and the header entries.
void LoadRawFileSettings(const Profile& p);

// A value of the capture engine's key (SOFTWARE\<company>\<product>\trelvo): 1 unless it is a
// 4-byte DWORD.
uint32_t ReadEngineRegistryValue(const char* name);
bool WriteEngineRegistryValue(const char* name, uint32_t value);

// The raw file of a captured raw frame (bit count 3 x the sample depth): the header in the
// settings' order and widths, then the rows. False on a bad image or a failed write.
bool WriteRawFrameFile(const PackedDib* dib, const RawFileSettings& settings, uint32_t expoTime, uint32_t expoGain,
                       FILE* file);
