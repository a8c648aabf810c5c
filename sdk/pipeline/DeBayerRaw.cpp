/*
 * Validates a caller's bit counts, size and buffers, then interpolates the raw Bayer buffer
 * through one of two thin wrappers, chosen by sample size. Results as deep as the input go
 * straight into the caller's buffer. Deeper input wanted as 8-bit samples is interpolated into a
 * 16-bit scratch image first and shifted down afterwards.
 */
#include "sdk/pipeline/DeBayerRaw.h"

#include <memory>
#include <new>
#include <vector>

#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/Demosaic.h"
#include "sdk/pipeline/RawConvert.h"
#include "sdk/pipeline/SampleOps.h"

void BayerToRgb8(unsigned p, const uint8_t* table, int w, int h, const uint8_t* raw, uint8_t* out, int bits, int ch) {
  PlDemosaicLinearBgr8(p, table, w, h, raw, out, static_cast<unsigned>(bits), static_cast<unsigned>(ch), true);
}

void BayerToRgb16(unsigned p, const uint8_t* table, int w, int h, const uint16_t* raw, uint16_t* out, int bits,
                  int ch) {
  PlDemosaicLinearBgr16(p, table, w, h, raw, out, static_cast<unsigned>(bits), static_cast<unsigned>(ch), true);
}

HRESULT DeBayerRaw(uint32_t fourcc, int width, int height, const void* raw, void* out, int inBits, int outBits) {
  // A fourcc without a pattern gives a negative index and is treated as pattern 0, not refused.
  const int found = BayerPatternOfFourCC(fourcc);
  const unsigned p = found < 0 ? 0 : static_cast<unsigned>(found);
  int channels = 0;
  if (inBits == 8) {
    channels = outBits == 24 ? 3 : outBits == 32 ? 4 : 0;
  } else if (inBits >= 9 && inBits <= 16) {
    // Either output depth maps to the same channel count: 12-bit input with outBits 24 or 48 gives
    // 3. For 8-bit input 48 leaves channels at 0, which is refused below.
    channels = (outBits == 24 || outBits == 48) ? 3 : (outBits == 32 || outBits == 64) ? 4 : 0;
  }
  if (channels == 0 || width < 0 || height < 0) return E_INVALIDARG;
  if (!raw || !out) return E_POINTER;
  if (width < 4 || height < 4) return S_OK;
  uint8_t table[16];
  FillBayerTable(table, true);
  if (inBits == 8) {
    BayerToRgb8(p, table, width, height, static_cast<const uint8_t*>(raw), static_cast<uint8_t*>(out), 8, channels);
    return S_OK;
  }
  const uint16_t* in = static_cast<const uint16_t*>(raw);
  if (outBits == 48 || outBits == 64) {
    BayerToRgb16(p, table, width, height, in, static_cast<uint16_t*>(out), inBits, channels);
    return S_OK;
  }
  // 8-bit output from deeper input goes through a 16-bit scratch image; a fourth sample that
  // the interpolation leaves alone comes out as the maximum.
  const uint64_t samples = static_cast<uint64_t>(RowStride<uint16_t>(static_cast<size_t>(width) * channels)) * height;
  // A failed allocation gives null here, not an exception, so it can leave as a return code.
  std::unique_ptr<uint16_t[]> scratch(new (std::nothrow) uint16_t[samples]);
  if (!scratch) return E_OUTOFMEMORY;
  std::fill(scratch.get(), scratch.get() + samples, static_cast<uint16_t>(MaxOfBits<uint16_t>(inBits)));
  BayerToRgb16(p, table, width, height, in, scratch.get(), inBits, channels);
  PlShift16To8(scratch.get(), static_cast<uint8_t*>(out), width, height, channels, inBits, GlobalSimdOn());
  return S_OK;
}
