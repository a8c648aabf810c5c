#include "app/engine/SerFormat.h"

#include "sdk/include/BayerLayout.h"

#include <cstring>

namespace trelvo {
namespace {

int32_t GetI32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void PutI32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

constexpr char kFileId[] = "LUCAM-RECORDER";
// Pattern index (BayerLayout.h) of the bottom-up cell of colour ids 8..11.
// Pattern index (BayerLayout.h) of ids 8..11: R G / G B, G R / B G, G B / R G, B G / G R.
constexpr unsigned kTopDownPattern[4] = {1, 0, 3, 2};

bool ColourAllowed(int id, const SerRules& rules) {
  if (id == 0 || (id >= 8 && id <= 11)) return true;
  if (rules.moreMosaics && id >= 12 && id <= 19) return true;
  return rules.threePlanes && (id == kSerRgb || id == kSerBgr);
}

}  // namespace

uint64_t SerHeader::FrameBytes() const {
  if (width <= 0 || height <= 0) return 0;
  return uint64_t(width) * uint64_t(height) * uint64_t(Planes()) * uint64_t(SampleBytes());
}

SerCheck ParseSerHeader(const uint8_t* b, size_t length, uint64_t fileSize, const SerRules& rules, SerHeader* out) {
  if (!b || length < kSerHeaderBytes || fileSize < kSerHeaderBytes) return kSerBadHeader;
  if (std::memcmp(b, kFileId, 14) != 0) return kSerBadHeader;
  SerHeader h;
  h.luId = GetI32(b + 14);
  h.colourId = GetI32(b + 18);
  h.littleEndian = GetI32(b + 22);
  h.width = GetI32(b + 26);
  h.height = GetI32(b + 30);
  h.depth = GetI32(b + 34);
  h.frameCount = GetI32(b + 38);
  h.startLocal = GetU64(b + 162);
  h.startUtc = GetU64(b + 170);
  auto sideOk = [&](int32_t v) { return v >= rules.minSide && v <= rules.maxSide && v > 0; };
  if (!sideOk(h.width) || !sideOk(h.height) || h.frameCount <= 0 || h.depth < 1 || h.depth > 16)
    return kSerBadHeader;
  if (!ColourAllowed(h.colourId, rules)) return kSerBadColour;
  // A frame stays below 2^35 bytes, but count x frame may not fit 64 bits: compare by division.
  const uint64_t frame = h.FrameBytes();
  const uint64_t room = (fileSize - kSerHeaderBytes) / frame;
  if (room < uint64_t(h.frameCount)) {
    if (rules.allFrames || room == 0) return kSerBadHeader;
    h.frameCount = int32_t(room);
  }
  if (out) *out = h;
  return kSerOk;
}

void EncodeSerHeader(const SerHeader& h, uint8_t out[kSerHeaderBytes]) {
  std::memset(out, 0, kSerHeaderBytes);
  std::memcpy(out, kFileId, 14);
  PutI32(out + 14, h.luId);
  PutI32(out + 18, h.colourId);
  PutI32(out + 22, h.littleEndian);
  PutI32(out + 26, h.width);
  PutI32(out + 30, h.height);
  PutI32(out + 34, h.depth);
  PutI32(out + 38, h.frameCount);
  PutU64(out + 162, h.startLocal);
  PutU64(out + 170, h.startUtc);
}

uint32_t SerTopDownFourCC(int colourId) {
  if (colourId == 0) return kFourCCGrey;
  if (colourId < 8 || colourId > 11) return 0;
  return BayerFourCC(kTopDownPattern[colourId - 8]);
}

int SerColourIdOfTopDown(uint32_t fourcc) {
  if (fourcc == kFourCCGrey) return 0;
  for (int id = 8; id <= 11; ++id)
    if (SerTopDownFourCC(id) == fourcc) return id;
  return -1;
}

uint32_t SerBottomUpFourCC(int colourId, int height) {
  const uint32_t top = SerTopDownFourCC(colourId);
  const int p = BayerPatternOfFourCC(top);
  if (p < 0 || height <= 0) return top;
  // The last row comes first: an even number of rows puts the other row of the cell there.
  return BayerFourCC(BayerShift(unsigned(p), 0, unsigned(height - 1) & 1));
}

}  // namespace trelvo
