/*
 * Accepts or refuses by bit depth alone, except at 8 bits; the depth is reported even on refusal,
 * 0 for null.
 */
#include "app/core/CompositeSource.h"

#include "app/core/PackedDib.h"

bool CheckCompositeSource(const PackedDib* image, int* bitCount) {
  if (bitCount) *bitCount = image ? int(image->biBitCount) : 0;
  if (!image) return false;
  switch (image->biBitCount) {
    case 8: return PackedDib::IsIdentityGray8(image);
    case 24: case 30: case 33: case 36: case 42: case 48: return true;
    default: return false;
  }
}
