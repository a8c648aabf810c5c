/*
 * Validates a frame's size and depth, then allocates a zeroed buffer for its rows.
 */
#include "app/engine/Producer.h"

namespace trelvo {

bool Frame::Reset(int w, int h, int bps) {
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || (bps != 8 && bps != 16)) return false;
  width = w;
  height = h;
  bitsPerSample = bps;
  bits.assign(Stride() * uint64_t(h), 0);
  return true;
}

}  // namespace trelvo
