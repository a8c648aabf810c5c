// A look at the extension headers of a FITS file before CFITSIO parses them. CFITSIO 4.2 aborts
// the whole program (its error message overflows a buffer) on some long malformed values in a
// table header: sizes, tiles and parameters of a compressed image, and column names; and it
// allocates from a size it never read when a table's required cards are out of place. Files
// that hold such headers are refused here instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads n bytes at offset into out; false when they are not all there.
using FitsByteSource = std::function<bool(uint64_t offset, void* out, size_t n)>;

// False when an extension header holds a value CFITSIO cannot take safely: in a compressed image
// (ZIMAGE = T) a size, tile, parameter or blank value that is not a number a 64-bit integer or a
// double holds; in any extension an unquoted column name of 70 characters or more; in a table,
// required cards (BITPIX, NAXIS, NAXIS1, NAXIS2, PCOUNT, GCOUNT, TFIELDS) that are missing, out
// of their places or out of range, or rows and heap larger than the rest of the file.
// The primary header is CFITSIO's own open. A header whose sizes cannot be read is refused; where
// the file ends early (a header without END, sizes past the end) the rest is left to CFITSIO.
bool FitsExtensionHeadersAreSafe(const FitsByteSource& read, uint64_t fileBytes);
