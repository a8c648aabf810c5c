// The payload that carries a packed DIB to the main frame with a posted message.
#pragma once

#include "app/core/PackedDib.h"

// A packed DIB posted to the main frame (1141, 2028): freed with the message unless taken.
struct DibMessage {
  explicit DibMessage(PackedDib* i, double c = 0, bool f = false) : image(i), calibration(c), calibrationInFile(f) {}
  DibMessage(DibMessage&& o) noexcept
      : image(o.image), calibration(o.calibration), calibrationInFile(o.calibrationInFile) {
    o.image = nullptr;
  }
  DibMessage(const DibMessage&) = delete;
  ~DibMessage() { PackedDib::Free(image); }
  PackedDib* image;
  double calibration;
  bool calibrationInFile;
};
