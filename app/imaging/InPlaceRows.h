// Neighbourhood passes computed in place, a band of rows at a time. Output row y reads the
// original stored rows y - down .. y + up. A band keeps copies of the original rows it has
// already overwritten and still reads; the rows at band edges that a neighbouring band writes are
// copied before any band starts. No pass needs a copy of the whole image: a fresh block of that
// size costs more to fault in than most filters cost to run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/core/ImagingScratch.h"
#include "app/core/ImagingThreads.h"

namespace imaging {

class InPlaceRows {
 public:
  // Rows [y0, y1) of an image of `rows` stored rows are computed. False when memory is short;
  // nothing has changed then.
  bool Prepare(uint8_t* bits, size_t stride, size_t rows, size_t y0, size_t y1, size_t down, size_t up) {
    bits_ = bits, stride_ = stride, rows_ = rows, y0_ = y0, y1_ = y1, down_ = down, up_ = up;
    const size_t n = y1 > y0 ? y1 - y0 : 0;
    // A few bands per thread; one band (no edge copies) on one thread.
    const size_t threads = ImagingThreads();
    band_ = threads <= 1 ? std::max<size_t>(n, 1) : std::max<size_t>(16, (n + 2 * threads - 1) / (2 * threads));
    bands_ = n ? (n + band_ - 1) / band_ : 0;
    edge_ = down + up;
    const size_t edgeRows = bands_ > 1 ? (bands_ - 1) * edge_ : 0, ringRows = bands_ * (down + 1);
    return memory_.Reset((edgeRows + ringRows) * stride + kPage);
  }

  // One pass: row(y, source, out) writes the computed bytes of stored row y into out (the image's
  // row) and reads original rows through source(r) for r in [y - down, y + up] inside the image.
  // A pass that keeps what it needs of earlier rows itself passes keepRows = false: it may then
  // read rows of its own band only from y on, and the band's copies are skipped.
  template <class RowFn>
  void Run(RowFn row, bool keepRows = true) {
    if (!bands_) return;
    // Copies sit half a page from the image rows in address bits 0-11, which the processor alone
    // compares to tell whether a load may depend on a store still in flight: with row strides a
    // multiple of 4096 bytes, a copy at the same bits as the row just written stalls every load.
    uint8_t* const edges = memory_.get() + ((reinterpret_cast<uintptr_t>(bits_) + kPage / 2 -
                                              reinterpret_cast<uintptr_t>(memory_.get())) & (kPage - 1));
    uint8_t* const rings = edges + (bands_ > 1 ? (bands_ - 1) * edge_ : 0) * stride_;
    for (size_t k = 1; k < bands_; ++k) {
      const size_t b = y0_ + k * band_;
      for (size_t r = b - std::min(b, down_); r < std::min(b + up_, rows_); ++r)
        if (r >= y0_ && r < y1_) std::memcpy(EdgeRow(edges, k, b, r), bits_ + r * stride_, stride_);
    }
    ForEachRowBand(y1_ - y0_, band_, [&](size_t first, size_t last) {
      const size_t k = first / band_, b0 = y0_ + first, b1 = y0_ + last;
      uint8_t* ring = rings + k * (down_ + 1) * stride_;
      for (size_t y = b0; y < b1; ++y) {
        if (keepRows) std::memcpy(ring + (y % (down_ + 1)) * stride_, bits_ + y * stride_, stride_);
        auto source = [&](size_t r) -> const uint8_t* {
          if (r < y0_ || r >= y1_) return bits_ + r * stride_;  // never written
          if (r < b0) return EdgeRow(edges, k, b0, r);
          if (r >= b1) return EdgeRow(edges, k + 1, b1, r);
          if (r <= y && keepRows) return ring + (r % (down_ + 1)) * stride_;
          return bits_ + r * stride_;
        };
        row(y, source, bits_ + y * stride_);
      }
    });
  }

 private:
  // The copy of row r at the edge between band k - 1 and band k (which starts at row b).
  uint8_t* EdgeRow(uint8_t* edges, size_t k, size_t b, size_t r) const {
    return edges + ((k - 1) * edge_ + (r + down_ - b)) * stride_;
  }

  static constexpr size_t kPage = 4096;

  uint8_t* bits_ = nullptr;
  size_t stride_ = 0, rows_ = 0, y0_ = 0, y1_ = 0, down_ = 0, up_ = 0, band_ = 1, bands_ = 0, edge_ = 0;
  Scratch memory_;
};

}  // namespace imaging
