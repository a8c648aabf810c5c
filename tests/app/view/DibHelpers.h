// Images for the view tests: one that frees itself and a flat one of any bit count.
#pragma once

#include "app/core/PackedDib.h"

#include <cstring>

// Frees the image at the end of the scope.
struct Owned {
  PackedDib* p;
  explicit Owned(PackedDib* q) : p(q) {}
  ~Owned() { PackedDib::Free(p); }
};

// Every pixel byte 0x40.
inline PackedDib* Image(int w, int h, unsigned bits) {
  PackedDib* d = PackedDib::Create(w, h, bits);
  if (d) std::memset(d->Bits(), 0x40, d->PixelBytes());
  return d;
}
