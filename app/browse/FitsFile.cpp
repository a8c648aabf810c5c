#include "app/browse/FitsFile.h"

#include "app/browse/FitsIo.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/browse/FitsHeaderCheck.h"
#include "app/core/MetadataTable.h"
#include "app/core/HugePages.h"
#include "app/core/ImagingThreads.h"
#include "platform/florix/Codecs.h"
#include "platform/florix/DibBlock.h"

// CFITSIO's byte transfers at the position set by ffmbyt (exported; declared in its private
// header). Large transfers go straight between the file and the caller's buffer.
extern "C" int ffgbyt(fitsfile* fptr, LONGLONG nbytes, void* buffer, int* status);
extern "C" int ffpbyt(fitsfile* fptr, LONGLONG nbytes, void* buffer, int* status);
// ffmbyt's end-of-file modes: fail beyond the end (reading), or extend the file (writing).
constexpr int kReportEof = 0, kIgnoreEof = 1;

namespace {

// Rows per piece of a band's sample conversion, which runs over the imaging pool.
constexpr size_t kRowBand = 8;

DemosaicFunction g_deBayer = nullptr;
QString g_product = "Quarvel", g_version;

constexpr uint32_t FourCC(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// A frame's mosaic code (named column by column from the buffer's first row) and the name the
// file carries (row by row from the first FITS row), with the Bayer offsets of the file.
struct BayerName {
  const char* frame;
  const char* file;
  unsigned offX, offY;
};
constexpr BayerName kBayerNames[] = {
    {"RGGB", "GBRG", 0, 1},
    {"GRBG", "RGGB", 0, 0},
    {"GBRG", "BGGR", 1, 1},
    {"BGGR", "GRBG", 1, 0},
};

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }
std::filesystem::path FsPath(const QString& s) { return std::filesystem::path(Utf8(s)); }

// ---- reading ------------------------------------------------------------------------------

void CloseQuietly(fitsfile* f) {
  int s = 0;
  fits_close_file(f, &s);
}

// Moves to the HDU holding the image: the current one when it has axes, else the first image
// extension (compressed files keep an empty primary array). The extension headers are looked at
// before CFITSIO parses them: some malformed values make it abort the program.
bool SelectImageHdu(fitsfile* f, int* naxis, const FitsByteSource& bytes, uint64_t fileBytes) {
  int status = 0, type = -1;
  if (fits_get_hdu_type(f, &type, &status) || type != IMAGE_HDU) return false;
  if (fits_get_img_dim(f, naxis, &status)) return false;
  if (*naxis != 0) return true;
  if (!FitsExtensionHeadersAreSafe(bytes, fileBytes)) return false;
  int count = 0;
  if (fits_get_num_hdus(f, &count, &status)) return false;
  for (int i = 2; i <= count; ++i) {
    if (fits_movabs_hdu(f, i, &type, &status)) return false;
    if (type != IMAGE_HDU) continue;
    if (fits_get_img_dim(f, naxis, &status)) return false;
    if (*naxis != 0) return true;
  }
  return false;
}

// The demosaic's name of a file's COLORTYP, or 0 when the text is not one of the four codes.
// Named from the first FITS row: the top one, or the bottom one (the frame's first row) in a
// bottom-up file.
uint32_t DemosaicCodeOf(const char* colorType, bool bottomUp) {
  for (const BayerName& b : kBayerNames)
    if (std::strcmp(colorType, bottomUp ? b.frame : b.file) == 0) return FourCC(b.frame);
  return 0;
}

// What the file says of its first row (ROWORDER): the top of the picture, the bottom, or
// nothing.
enum class RowOrder { kUnsaid, kTopDown, kBottomUp };
RowOrder RowOrderOf(fitsfile* f) {
  char order[FLEN_VALUE] = {};
  int status = 0;
  if (fits_read_key_str(f, "ROWORDER", order, nullptr, &status)) return RowOrder::kUnsaid;
  if (std::strcmp(order, "BOTTOM-UP") == 0) return RowOrder::kBottomUp;
  if (std::strcmp(order, "TOP-DOWN") == 0) return RowOrder::kTopDown;
  return RowOrder::kUnsaid;
}

// Keys that describe the data unit, its compression or its row order: the writers make their
// own, so they are not carried over from a file read.
bool IsLayoutKey(const std::string& key) {
  static const char* const kExact[] = {
      "SIMPLE",  "BITPIX",  "NAXIS",   "EXTEND",  "XTENSION", "PCOUNT",   "GCOUNT",   "BZERO",    "BSCALE",
      "BLANK",   "END",     "CHECKSUM", "DATASUM", "ROWORDER", "COLORTYP", "BITDEPTH", "TFIELDS",  "THEAP",
      "EXTNAME", "EXTVER",  "ZIMAGE",  "ZCMPTYPE", "ZBITPIX",  "ZNAXIS",   "ZSIMPLE",  "ZEXTEND",  "ZBLOCKED",
      "ZTENSION", "ZPCOUNT", "ZGCOUNT", "ZHECKSUM", "ZDATASUM", "ZQUANTIZ", "ZDITHER0", "ZBLANK",   "ZSCALE",
      "ZZERO"};
  for (const char* k : kExact)
    if (key == k) return true;
  // Numbered ones: axis sizes, table columns and the compression's tiles and parameters.
  static const char* const kNumbered[] = {"NAXIS", "TTYPE", "TFORM", "TUNIT", "TNULL", "TSCAL", "TZERO",
                                          "TDIM",  "TDISP", "ZNAXIS", "ZTILE", "ZNAME", "ZVAL"};
  for (const char* k : kNumbered) {
    const size_t n = std::strlen(k);
    if (key.size() > n && key.compare(0, n, k) == 0 &&
        key.find_first_not_of("0123456789", n) == std::string::npos)
      return true;
  }
  return false;
}

// The header cards of the current HDU that a save writes back beside its own keys.
void KeepHeaderCards(fitsfile* f, std::vector<std::string>* cards) {
  if (!cards) return;
  cards->clear();
  int count = 0, more = 0, status = 0;
  if (fits_get_hdrspace(f, &count, &more, &status)) return;
  bool lastKept = false;
  for (int i = 1; i <= count; ++i) {
    char card[FLEN_CARD] = {};
    if (fits_read_record(f, i, card, &status)) return;
    char name[FLEN_KEYWORD] = {};
    int length = 0, s = 0;
    fits_get_keyname(card, name, &length, &s);
    const std::string key = s ? std::string() : std::string(name);
    // A long string's continuation goes with the card it continues.
    const bool keep = key == "CONTINUE" ? lastKept : !IsLayoutKey(key);
    if (keep) cards->push_back(card);
    lastKept = keep;
  }
}

// ---- sample passes ------------------------------------------------------------------------

// Samples move between the file and the images in row bands of about this many bytes, through
// one scratch buffer per thread that stays allocated: fresh pages are costly, warm ones are not.
constexpr size_t kBandBytes = size_t(4) << 20;

uint8_t* Scratch(size_t bytes) {
  thread_local std::unique_ptr<uint8_t[]> buffer;
  thread_local size_t size = 0;
  if (size < bytes) {
    buffer.reset();
    size = 0;
    buffer.reset(new (std::nothrow) uint8_t[bytes]);
    if (buffer) size = bytes;
  }
  return buffer.get();
}

// A band's buffer: the thread's kept scratch for ordinary bands, a buffer of its own for one
// that covers a whole large image (tiles that span its planes).
class BandBuffer {
 public:
  explicit BandBuffer(size_t bytes) {
    if (bytes <= 2 * kBandBytes) {
      data_ = Scratch(bytes);
    } else {
      own_.reset(new (std::nothrow) uint8_t[bytes]);
      data_ = own_.get();
    }
  }
  uint8_t* get() const { return data_; }

 private:
  std::unique_ptr<uint8_t[]> own_;
  uint8_t* data_ = nullptr;
};

// Rows per band for rows of `rowBytes` bytes (all planes together).
size_t BandRows(size_t rowBytes) { return std::max<size_t>(1, kBandBytes / std::max<size_t>(rowBytes, 1)); }

// A 16-bit sample as an uncompressed file stores it (BZERO 32768): big-endian, sign bit flipped.
static_assert(std::endian::native == std::endian::little, "the stored-sample passes swap bytes");
inline uint16_t ToStored(uint16_t v) { return uint16_t(__builtin_bswap16(uint16_t(v ^ 0x8000u))); }
inline uint16_t FromStored(uint16_t v) { return uint16_t(__builtin_bswap16(v) ^ 0x8000u); }

// One picture row from its planes (one plane: grey in all three channels). Samples are native,
// or as the file stores them when `stored` is set.
template <bool stored>
void MergeRow16(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint16_t* d, size_t w) {
  for (size_t x = 0; x < w; ++x) {
    d[3 * x] = stored ? FromStored(b[x]) : b[x];
    d[3 * x + 1] = stored ? FromStored(g[x]) : g[x];
    d[3 * x + 2] = stored ? FromStored(r[x]) : r[x];
  }
}
template <bool stored>
void MonoRow16(const uint16_t* s, uint16_t* d, size_t w) {
  for (size_t x = 0; x < w; ++x) {
    const uint16_t v = stored ? FromStored(s[x]) : s[x];
    d[3 * x] = v;
    d[3 * x + 1] = v;
    d[3 * x + 2] = v;
  }
}
void MergeRow8(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* d, size_t w) {
  for (size_t x = 0; x < w; ++x) {
    d[3 * x] = b[x];
    d[3 * x + 1] = g[x];
    d[3 * x + 2] = r[x];
  }
}
void MonoRow8(const uint8_t* s, uint8_t* d, size_t w) {
  for (size_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
}

// The geometry of the image data unit being read or written.
struct Samples {
  size_t width, height, planes, sampleBytes;
  size_t RowBytes() const { return width * sampleBytes; }
};

// Rows per band of a compressed image: whole tiles, so CFITSIO compresses or decompresses each
// tile once. 0 when the tiles span planes (then the image goes in one piece).
size_t TileRows(fitsfile* f, const Samples& s, size_t rows) {
  long tile2 = 1, tile3 = 1;
  int status = 0;
  if (fits_read_key_lng(f, "ZTILE2", &tile2, nullptr, &status)) return 0;
  status = 0;
  if (s.planes > 1 && fits_read_key_lng(f, "ZTILE3", &tile3, nullptr, &status)) return 0;
  if (tile2 <= 0 || tile3 != 1) return 0;
  const size_t t = size_t(tile2);
  if (t >= s.height) return s.height;
  return std::max<size_t>(1, rows / t) * t;
}

// Walks a Rice stream the way CFITSIO's decoder consumes it, without making pixels. The decoder
// checks for the stream's end only after each block, and a run of zero bytes carries it on past
// the end of its buffer; false when it would read beyond the stream before it has all `pixels`.
bool RiceStreamFits(const uint8_t* stream, uint64_t length, uint64_t pixels, long bytePix, uint64_t block) {
  // Its byte, 16-bit and 32-bit decoders: split-code bits, the code of a raw block, sample bits.
  const int fsBits = bytePix == 1 ? 3 : bytePix == 2 ? 4 : 5;
  const int fsMax = bytePix == 1 ? 6 : bytePix == 2 ? 14 : 25;
  const int sampleBits = bytePix == 1 ? 8 : bytePix == 2 ? 16 : 32;
  uint64_t at = uint64_t(sampleBits / 8);  // the first sample, stored as it is
  const auto next = [&](uint64_t* byte) {
    if (at >= length) return false;
    *byte = stream[at++];
    return true;
  };
  const auto refill = [&](uint64_t* bits, int* count) {
    uint64_t byte = 0;
    while (*count < 0) {
      if (!next(&byte)) return false;
      *bits = *bits << 8 | byte;
      *count += 8;
    }
    return true;
  };
  uint64_t b = 0;
  if (!next(&b)) return false;
  int nbits = 8;
  for (uint64_t i = 0; i < pixels;) {
    nbits -= fsBits;
    if (!refill(&b, &nbits)) return false;
    const int fs = int(b >> nbits) - 1;
    b &= (uint64_t(1) << nbits) - 1;
    const uint64_t end = pixels - i < block ? pixels : i + block;
    if (fs < 0) {
      i = end;  // all differences zero
    } else if (fs == fsMax) {
      for (; i < end; ++i) {  // raw samples
        for (int k = sampleBits - nbits - 8; k >= 0; k -= 8)
          if (!next(&b)) return false;
        if (nbits > 0) {
          if (!next(&b)) return false;
          b &= (uint64_t(1) << nbits) - 1;
        } else {
          b = 0;
        }
      }
    } else {
      for (; i < end; ++i) {
        while (b == 0) {  // the leading zeros of the unary part
          nbits += 8;
          if (!next(&b)) return false;
        }
        nbits = std::bit_width(b) - 1;
        b ^= uint64_t(1) << nbits;
        nbits -= fs;
        if (!refill(&b, &nbits)) return false;
        b &= (uint64_t(1) << nbits) - 1;
      }
    }
  }
  return true;
}

// Walks an H-compress stream the way CFITSIO's decoder consumes it, without making pixels:
// its quadtree bit planes, the end mark and the sign bits of the nx x ny values. The decoder
// reads past the end of its buffer on a short stream, and on a bit plane with a bad format
// code it fails without freeing its working memory; false for such streams.
class HCompressWalk {
 public:
  HCompressWalk(const uint8_t* stream, uint64_t length) : in_(stream), length_(length) {}

  bool Fits(int nx, int ny) {
    at_ = 2 + 4 + 4 + 4 + 8;  // magic, sizes, scale and sum, read by the caller
    uint8_t planes[3];
    for (uint8_t& p : planes)
      if (!Byte(&p)) return false;
    nonzero_.assign(size_t(nx) * size_t(ny), 0);
    const int nx2 = (nx + 1) / 2, ny2 = (ny + 1) / 2;
    bits_ = 0;
    if (!Quadrant(0, ny, nx2, ny2, planes[0]) || !Quadrant(size_t(ny2), ny, nx2, ny / 2, planes[1]) ||
        !Quadrant(size_t(ny) * size_t(nx2), ny, nx / 2, ny2, planes[1]) ||
        !Quadrant(size_t(ny) * size_t(nx2) + size_t(ny2), ny, nx / 2, ny / 2, planes[2]))
      return false;
    int end = 0;
    if (!Nybble(&end) || end != 0) return false;
    bits_ = 0;
    int sign = 0;
    for (uint8_t v : nonzero_)
      if (v && !Bit(&sign)) return false;
    return true;
  }

 private:
  bool Byte(uint8_t* out) {
    if (at_ >= length_) return false;
    *out = in_[at_++];
    return true;
  }
  bool Bits(int n, int* out) {
    if (bits_ < n) {
      uint8_t b = 0;
      if (!Byte(&b)) return false;
      buffer_ = buffer_ << 8 | b;
      bits_ += 8;
    }
    bits_ -= n;
    *out = int(buffer_ >> bits_ & ((1u << n) - 1));
    return true;
  }
  bool Bit(int* out) { return Bits(1, out); }
  bool Nybble(int* out) { return Bits(4, out); }
  // n nybbles packed 2 a byte; a full byte in hand is read again.
  bool Nybbles(uint64_t n, uint8_t* out) {
    int v = 0;
    if (n == 1) {
      if (!Nybble(&v)) return false;
      out[0] = uint8_t(v);
      return true;
    }
    if (bits_ == 8) --at_, bits_ = 0;
    const int high = bits_ + 4, low = bits_;
    for (uint64_t i = 0; i < n / 2; ++i) {
      uint8_t b = 0;
      if (!Byte(&b)) return false;
      buffer_ = buffer_ << 8 | b;
      out[2 * i] = uint8_t(buffer_ >> high & 15);
      out[2 * i + 1] = uint8_t(buffer_ >> low & 15);
    }
    if (n % 2) {
      if (!Nybble(&v)) return false;
      out[n - 1] = uint8_t(v);
    }
    return true;
  }
  bool Huffman(uint8_t* out) {
    int c = 0, b = 0;
    if (!Bits(3, &c)) return false;
    if (c < 4) return *out = uint8_t(1 << c), true;
    if (!Bit(&b)) return false;
    c = c << 1 | b;
    static constexpr uint8_t kFour[] = {3, 5, 10, 12, 15};
    if (c < 13) return *out = kFour[c - 8], true;
    if (!Bit(&b)) return false;
    c = c << 1 | b;
    static constexpr uint8_t kFive[] = {6, 7, 9, 11, 13};
    if (c < 31) return *out = kFive[c - 26], true;
    if (!Bit(&b)) return false;
    c = c << 1 | b;
    *out = c == 62 ? 0 : 14;
    return true;
  }
  // The 4-bit values of the level above spread to 2 x 2 cells of one bit each (rows of n).
  static void Spread(uint8_t* a, int nx, int ny, int n) {
    const int nx2 = (nx + 1) / 2, ny2 = (ny + 1) / 2;
    int k = ny2 * (nx2 - 1) + ny2 - 1;
    for (int i = nx2 - 1; i >= 0; --i) {
      int s00 = 2 * (n * i + ny2 - 1);
      for (int j = ny2 - 1; j >= 0; --j, --k, s00 -= 2) a[s00] = a[k];
    }
    int i = 0;
    for (; i < nx - 1; i += 2) {
      int s00 = n * i, s10 = s00 + n, j = 0;
      for (; j < ny - 1; j += 2, s00 += 2, s10 += 2) {
        const uint8_t v = a[s00];
        a[s10 + 1] = v & 1, a[s10] = v >> 1 & 1, a[s00 + 1] = v >> 2 & 1, a[s00] = v >> 3 & 1;
      }
      if (j < ny) a[s10] = a[s00] >> 1 & 1, a[s00] = a[s00] >> 3 & 1;
    }
    if (i < nx) {
      int s00 = n * i, j = 0;
      for (; j < ny - 1; j += 2, s00 += 2) a[s00 + 1] = a[s00] >> 2 & 1, a[s00] = a[s00] >> 3 & 1;
      if (j < ny) a[s00] = a[s00] >> 3 & 1;
    }
  }
  // Marks the values a bit plane's 4-bit codes set, 2 x 2 values a code.
  void Mark(const uint8_t* codes, size_t base, int nqx, int nqy, int n) {
    size_t k = 0;
    const auto set = [&](size_t at, uint8_t code, int bit) {
      if (code >> bit & 1) nonzero_[at] = 1;
    };
    int i = 0;
    for (; i < nqx - 1; i += 2) {
      size_t s00 = base + size_t(n) * size_t(i);
      int j = 0;
      for (; j < nqy - 1; j += 2, s00 += 2, ++k) {
        set(s00 + size_t(n) + 1, codes[k], 0), set(s00 + size_t(n), codes[k], 1);
        set(s00 + 1, codes[k], 2), set(s00, codes[k], 3);
      }
      if (j < nqy) set(s00 + size_t(n), codes[k], 1), set(s00, codes[k], 3), ++k;
    }
    if (i < nqx) {
      size_t s00 = base + size_t(n) * size_t(i);
      int j = 0;
      for (; j < nqy - 1; j += 2, s00 += 2, ++k) set(s00 + 1, codes[k], 2), set(s00, codes[k], 3);
      if (j < nqy) set(s00, codes[k], 3);
    }
  }
  bool Quadrant(size_t base, int n, int nqx, int nqy, int planes) {
    // An empty quadrant (of a tile one value wide or high) has no bit planes: the decoder would
    // write them past its working memory.
    if (planes > 0 && (nqx == 0 || nqy == 0)) return false;
    const int nqmax = std::max(nqx, nqy);
    int log2n = nqmax > 0 ? int(std::log(double(float(nqmax))) / std::log(2.0) + 0.5) : 0;
    if (nqmax > (1 << log2n)) ++log2n;
    const int nqx2 = (nqx + 1) / 2, nqy2 = (nqy + 1) / 2;
    std::vector<uint8_t> scratch(std::max<size_t>(1, size_t(nqx2) * size_t(nqy2)));
    for (int bit = planes - 1; bit >= 0; --bit) {
      int code = 0;
      if (!Nybble(&code)) return false;
      if (code == 0) {
        if (!Nybbles(uint64_t(nqx2) * uint64_t(nqy2), scratch.data())) return false;
      } else if (code != 15) {
        return false;
      } else {
        if (!Huffman(&scratch[0])) return false;
        int nx = 1, ny = 1, nfx = nqx, nfy = nqy, c = 1 << log2n;
        for (int k = 1; k < log2n; ++k) {
          c >>= 1, nx <<= 1, ny <<= 1;
          if (nfx <= c) nx -= 1;
          else nfx -= c;
          if (nfy <= c) ny -= 1;
          else nfy -= c;
          Spread(scratch.data(), nx, ny, ny);
          for (int i = nx * ny - 1; i >= 0; --i)
            if (scratch[size_t(i)] && !Huffman(&scratch[size_t(i)])) return false;
        }
      }
      Mark(scratch.data(), base, nqx, nqy, n);
    }
    return true;
  }

  const uint8_t* in_;
  uint64_t length_, at_ = 0;
  uint32_t buffer_ = 0;
  int bits_ = 0;
  std::vector<uint8_t> nonzero_;
};

// A Rice tile's block size and bytes per sample from the compression parameters (CFITSIO's
// defaults when not given).
void RiceParameters(fitsfile* f, long* bytePix, long* block) {
  *bytePix = 4;
  *block = 32;
  for (int i = 1;; ++i) {
    char name[FLEN_VALUE] = {};
    int status = 0;
    if (fits_read_key_str(f, ("ZNAME" + std::to_string(i)).c_str(), name, nullptr, &status)) return;
    long* target = std::strcmp(name, "BLOCKSIZE") == 0 ? block : std::strcmp(name, "BYTEPIX") == 0 ? bytePix : nullptr;
    if (target) fits_read_key_lng(f, ("ZVAL" + std::to_string(i)).c_str(), target, nullptr, &status);
  }
}

// Compressed tiles CFITSIO cannot be trusted to decode. Its H-compress decoder writes as many
// samples as the stream says into a buffer sized by the header's tile, so a stream larger than
// its tile overruns the heap; its Rice decoder can read far past a broken stream; its GZIP
// reader grows its output without bound on some broken streams. Each tile is checked first: an
// H-compress stream's size against its tile and by walking it, a Rice stream by walking it, a
// GZIP stream by inflating it into at most the tile's bytes, which it must fill exactly. False when a tile fails.
bool CompressedTilesFit(fitsfile* f, const Samples& s, uint64_t fileBytes) {
  int status = 0;
  char type[FLEN_VALUE] = {};
  if (fits_read_key_str(f, "ZCMPTYPE", type, nullptr, &status)) return false;
  const bool hcompress = std::strcmp(type, "HCOMPRESS_1") == 0;
  const bool gzip = std::strcmp(type, "GZIP_1") == 0 || std::strcmp(type, "GZIP_2") == 0;
  const bool rice = std::strcmp(type, "RICE_1") == 0 || std::strcmp(type, "RICE_ONE") == 0;
  if (!hcompress && !gzip && !rice) return true;
  long bytePix = 4, block = 32;
  if (rice) RiceParameters(f, &bytePix, &block);
  if (block < 1) return false;
  // Missing tile sides: whole rows, one row a tile.
  long tile[3] = {long(s.width), 1, 1};
  for (int i = 0; i < 3; ++i) {
    const std::string key = "ZTILE" + std::to_string(i + 1);
    int keyStatus = 0;
    if (fits_read_key_lng(f, key.c_str(), &tile[i], nullptr, &keyStatus) && keyStatus != KEY_NO_EXIST) return false;
    if (tile[i] <= 0) return false;
  }
  const uint64_t t1 = uint64_t(tile[0]), t2 = uint64_t(tile[1]), t3 = uint64_t(tile[2]);
  const uint64_t n1 = (s.width + t1 - 1) / t1, n2 = (s.height + t2 - 1) / t2, n3 = (s.planes + t3 - 1) / t3;
  int column = 0;
  char name[] = "COMPRESSED_DATA";
  LONGLONG rows = 0, rowBytes = 0, heap = 0, head = 0, dataStart = 0, dataEnd = 0;
  if (fits_get_colnum(f, CASEINSEN, name, &column, &status) || fits_get_num_rowsll(f, &rows, &status) ||
      fits_read_key(f, TLONGLONG, "NAXIS1", &rowBytes, nullptr, &status) ||
      fits_get_hduaddrll(f, &head, &dataStart, &dataEnd, &status))
    return false;
  if (rows < 0 || uint64_t(rows) != n1 * n2 * n3 || rowBytes < 0 || dataStart < 0) return false;
  int keyStatus = 0;
  if (fits_read_key(f, TLONGLONG, "THEAP", &heap, nullptr, &keyStatus)) heap = rowBytes * rows;
  if (heap < 0) return false;
  std::vector<uint8_t> stream, inflated;
  for (uint64_t r = 0; r < uint64_t(rows); ++r) {
    const uint64_t i1 = r % n1, i2 = r / n1 % n2, i3 = r / (n1 * n2);
    const uint64_t samples = std::min(t1, s.width - i1 * t1) * std::min(t2, s.height - i2 * t2) *
                             std::min(t3, s.planes - i3 * t3);
    LONGLONG length = 0, offset = 0;
    if (fits_read_descriptll(f, column, LONGLONG(r + 1), &length, &offset, &status)) return false;
    if (length == 0) continue;  // no stream: the library fills the tile itself
    const uint64_t at = uint64_t(dataStart) + uint64_t(heap) + uint64_t(offset);
    if (length < 0 || offset < 0 || at > fileBytes || uint64_t(length) > fileBytes - at) return false;
    if (ffmbyt(f, LONGLONG(at), kReportEof, &status)) return false;
    if (hcompress) {
      // Magic, columns, rows, scale, sum and the three bit-plane counts.
      uint8_t h[10];
      if (length < 2 + 4 + 4 + 4 + 8 + 3 || ffgbyt(f, sizeof h, h, &status)) return false;
      const auto be32 = [&](int i) {
        return int32_t(uint32_t(h[i]) << 24 | uint32_t(h[i + 1]) << 16 | uint32_t(h[i + 2]) << 8 | h[i + 3]);
      };
      const int32_t nx = be32(2), ny = be32(6);
      if (h[0] != 0xDD || h[1] != 0x99 || nx <= 0 || ny <= 0 || uint64_t(nx) * uint64_t(ny) > samples) return false;
      stream.resize(size_t(length));
      if (ffmbyt(f, LONGLONG(at), kReportEof, &status) || ffgbyt(f, length, stream.data(), &status)) return false;
      if (!HCompressWalk(stream.data(), uint64_t(length)).Fits(nx, ny)) return false;
      continue;
    }
    // GZIP tiles hold the samples of the stored type: at most 8 bytes each.
    if (uint64_t(length) > UINT32_MAX) return false;
    stream.resize(size_t(length));
    if (ffgbyt(f, length, stream.data(), &status)) return false;
    if (rice) {
      if (!RiceStreamFits(stream.data(), uint64_t(length), samples, bytePix, uint64_t(block))) return false;
      continue;
    }
    inflated.resize(size_t(1) << 18);
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK) return false;
    z.next_in = stream.data();
    z.avail_in = uInt(stream.size());
    int rc = Z_OK;
    while (rc == Z_OK && z.total_out <= samples * 8) {
      z.next_out = inflated.data();
      z.avail_out = uInt(inflated.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ends before its end mark
    }
    // The tile's samples of 1, 2, 4 or 8 bytes: CFITSIO fails on any other size without freeing
    // the stream it read.
    const uint64_t out = z.total_out;
    const bool whole = rc == Z_STREAM_END && (out == samples || out == 2 * samples || out == 4 * samples ||
                                             out == 8 * samples);
    inflateEnd(&z);
    if (!whole) return false;
  }
  return true;
}

// ---- reading ------------------------------------------------------------------------------

// Reads rows [y0, y1) of every plane into `out` (plane after plane). `dataStart` >= 0 takes the
// bytes as the file stores them; otherwise CFITSIO converts them to native samples.
bool ReadBand(fitsfile* f, LONGLONG dataStart, const Samples& s, size_t y0, size_t y1, uint8_t* out) {
  int status = 0;
  const size_t n = y1 - y0, rowBytes = s.RowBytes();
  for (size_t p = 0; p < s.planes && !status; ++p) {
    uint8_t* dst = out + p * n * rowBytes;
    if (dataStart >= 0) {
      ffmbyt(f, dataStart + LONGLONG((p * s.height + y0) * rowBytes), kReportEof, &status);
      ffgbyt(f, LONGLONG(n * rowBytes), dst, &status);
    } else {
      fits_read_img(f, s.sampleBytes == 2 ? TUSHORT : TBYTE, LONGLONG((p * s.height + y0) * s.width + 1),
                    LONGLONG(n * s.width), nullptr, dst, nullptr, &status);
    }
  }
  return status == 0;
}

// The start of the data when its bytes can be taken as stored: uncompressed, unscaled, and
// 16-bit with the unsigned offset or 8-bit without one. -1 when CFITSIO must convert them.
LONGLONG StoredDataStart(fitsfile* f, bool compressed, bool wide) {
  if (compressed) return -1;
  double scale = 1, zero = 0;
  int status = 0;
  if (fits_read_key_dbl(f, "BSCALE", &scale, nullptr, &status)) scale = 1;
  status = 0;
  if (fits_read_key_dbl(f, "BZERO", &zero, nullptr, &status)) zero = 0;
  if (scale != 1 || zero != (wide ? 32768.0 : 0.0)) return -1;
  status = 0;
  LONGLONG head = 0, dataStart = 0, dataEnd = 0;
  if (fits_get_hduaddrll(f, &head, &dataStart, &dataEnd, &status)) return -1;
  return dataStart;
}

PackedDib* ReadOpened(fitsfile* f, uint64_t fileBytes, const FitsByteSource& bytes, bool* mono,
                      std::vector<std::string>* cards) {
  int naxis = 0, status = 0;
  if (!SelectImageHdu(f, &naxis, bytes, fileBytes) || (naxis != 2 && naxis != 3)) return nullptr;
  LONGLONG axes[3] = {0, 0, 1};
  if (fits_get_img_sizell(f, naxis, axes, &status)) return nullptr;
  if (naxis == 3 && axes[2] != 3) return nullptr;
  if (axes[0] <= 0 || axes[1] <= 0 || axes[0] > INT32_MAX || axes[1] > INT32_MAX) return nullptr;
  int bitpix = 0;
  if (fits_get_img_type(f, &bitpix, &status)) return nullptr;
  if (bitpix != 8 && bitpix != 16) return nullptr;
  const bool wide = bitpix == 16;
  const uint64_t width = uint64_t(axes[0]), height = uint64_t(axes[1]), planes = uint64_t(naxis == 3 ? 3 : 1);
  const uint64_t sampleBytes = wide ? 2 : 1;
  // Sizes from the header are checked before anything is allocated: against the image cap,
  // and (for an uncompressed array) against the bytes the file holds.
  const uint64_t cap = florix::MaxDibBytes();
  if (width > cap || height > cap / width || width * height > cap / (planes * sampleBytes)) return nullptr;
  const uint64_t samplesBytes = width * height * planes * sampleBytes;
  BITMAPINFOHEADER probe{};
  probe.biSize = sizeof(BITMAPINFOHEADER);
  probe.biWidth = int32_t(width);
  probe.biHeight = int32_t(height);
  probe.biPlanes = 1;
  probe.biBitCount = wide ? 48 : 24;
  if (florix::DibBytesFor(probe) == 0) return nullptr;
  int compressed = fits_is_compressed_image(f, &status);
  if (status) return nullptr;
  const Samples s{size_t(width), size_t(height), size_t(planes), size_t(sampleBytes)};
  if (compressed && !CompressedTilesFit(f, s, fileBytes)) return nullptr;
  if (!compressed) {
    LONGLONG head = 0, dataStart = 0, dataEnd = 0;
    if (fits_get_hduaddrll(f, &head, &dataStart, &dataEnd, &status)) return nullptr;
    if (dataStart < 0 || uint64_t(dataStart) + samplesBytes > fileBytes) return nullptr;
  }
  const LONGLONG stored = StoredDataStart(f, compressed != 0, wide);
  size_t band = BandRows(s.RowBytes() * s.planes);
  if (compressed) band = TileRows(f, s, band);
  if (band == 0) band = s.height;

  char colorType[FLEN_VALUE] = {};
  int keyStatus = 0;
  if (fits_read_key_str(f, "COLORTYP", colorType, nullptr, &keyStatus)) colorType[0] = 0;
  long bitDepth = 0;
  if (wide) {
    keyStatus = 0;
    if (fits_read_key_lng(f, "BITDEPTH", &bitDepth, nullptr, &keyStatus)) bitDepth = 0;
  }
  // A mosaic named by COLORTYP, or else by BAYERPAT, as other programs name it.
  const RowOrder order = RowOrderOf(f);
  uint32_t mosaic = naxis == 2 && g_deBayer ? DemosaicCodeOf(colorType, order == RowOrder::kBottomUp) : 0;
  if (naxis == 2 && g_deBayer && !mosaic) {
    char pattern[FLEN_VALUE] = {};
    keyStatus = 0;
    if (!fits_read_key_str(f, "BAYERPAT", pattern, nullptr, &keyStatus))
      mosaic = DemosaicCodeOf(pattern, order == RowOrder::kBottomUp);
  }
  // Colour and mosaic files have their first row on top unless they say otherwise; monochrome
  // ones at the bottom, as the FITS convention has it, unless they say otherwise.
  const bool bottomUp = naxis == 2 && !mosaic ? order != RowOrder::kTopDown : order == RowOrder::kBottomUp;
  KeepHeaderCards(f, cards);

  const BandBuffer buffer(std::min(band, s.height) * s.RowBytes() * s.planes);
  uint8_t* scratch = buffer.get();
  if (!scratch) return nullptr;
  PackedDib* image = PackedDib::Create(int32_t(width), int32_t(height), wide ? 48 : 24);
  if (!image) return nullptr;
  imaging::AdviseHugePages(image->Bits(), image->PixelBytes());
  // Bayer samples are gathered whole for the demosaic, the frame's first row (the bottom one)
  // first, as the live pipeline hands them.
  std::unique_ptr<uint8_t[]> mosaicSamples;
  if (mosaic) {
    mosaicSamples.reset(new (std::nothrow) uint8_t[size_t(samplesBytes)]);
    if (!mosaicSamples) {
      PackedDib::Free(image);
      return nullptr;
    }
    imaging::AdviseHugePages(mosaicSamples.get(), size_t(samplesBytes));
  }
  const size_t w = s.width, h = s.height, rowBytes = s.RowBytes();
  for (size_t y0 = 0; y0 < h; y0 += band) {
    const size_t y1 = std::min(h, y0 + band), n = y1 - y0;
    if (!ReadBand(f, stored, s, y0, y1, scratch)) {
      PackedDib::Free(image);
      return nullptr;
    }
    imaging::ForEachRowBand(n, kRowBand, [&](size_t r0, size_t r1) {
      for (size_t r = r0; r < r1; ++r) {
        const size_t y = y0 + r;
        const uint8_t* src = scratch + r * rowBytes;
        if (mosaic) {
          uint8_t* d = mosaicSamples.get() + (bottomUp ? y : h - 1 - y) * rowBytes;
          if (!wide || stored < 0) {
            std::memcpy(d, src, rowBytes);
          } else {
            const uint16_t* in = reinterpret_cast<const uint16_t*>(src);
            uint16_t* out = reinterpret_cast<uint16_t*>(d);
            for (size_t x = 0; x < w; ++x) out[x] = FromStored(in[x]);
          }
          continue;
        }
        uint8_t* row = image->Row(int64_t(bottomUp ? h - 1 - y : y));
        if (wide) {
          const uint16_t* r16 = reinterpret_cast<const uint16_t*>(src);
          uint16_t* d = reinterpret_cast<uint16_t*>(row);
          if (s.planes == 1) {
            if (stored >= 0) MonoRow16<true>(r16, d, w);
            else MonoRow16<false>(r16, d, w);
          } else {
            const uint16_t* g16 = reinterpret_cast<const uint16_t*>(src + n * rowBytes);
            const uint16_t* b16 = reinterpret_cast<const uint16_t*>(src + 2 * n * rowBytes);
            if (stored >= 0) MergeRow16<true>(r16, g16, b16, d, w);
            else MergeRow16<false>(r16, g16, b16, d, w);
          }
        } else if (s.planes == 1) {
          MonoRow8(src, row, w);
        } else {
          MergeRow8(src, src + n * rowBytes, src + 2 * n * rowBytes, row, w);
        }
      }
    });
  }
  if (mosaic) {
    // A sample depth beyond 9..16 cannot be a depth of 16-bit data.
    const long depth = bitDepth >= 9 && bitDepth <= 16 ? bitDepth : 0;
    const uint8_t inBits = uint8_t(!wide ? 8 : depth > 8 ? depth : 16);
    g_deBayer(mosaic, int(w), int(h), mosaicSamples.get(), image->Bits(), inBits, wide ? 48 : 24);
    if (wide && depth >= 9 && depth <= 15 && florix::IsDeepColourBits(unsigned(3 * depth)))
      image->biBitCount = uint16_t(3 * depth);
    return image;
  }
  if (mono) *mono = s.planes == 1;
  // Deep colour keeps its declared count; any other declared count stays 48 bits. Monochrome
  // files keep 48 bits.
  if (naxis == 3 && wide && bitDepth > 8 && florix::IsDeepColourBits(unsigned(bitDepth)))
    image->biBitCount = uint16_t(bitDepth);
  return image;
}

// ---- writing ------------------------------------------------------------------------------

// A new, unused name in the target's own folder, so the final rename stays on one file system.
std::filesystem::path TempPathBeside(const std::filesystem::path& target) {
  std::random_device rd;
  std::mt19937_64 rng((uint64_t(rd()) << 32) ^ rd());
  const std::filesystem::path dir = target.parent_path();
  for (int i = 0; i < 64; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, ".fits-%016llx.tmp", static_cast<unsigned long long>(rng()));
    std::filesystem::path p = dir.empty() ? std::filesystem::path(name) : dir / name;
    std::error_code ec;
    if (!std::filesystem::exists(p, ec) && !ec) return p;
  }
  return {};
}

// The file being written: a temporary beside the target until Finish renames it.
class FitsTarget {
 public:
  explicit FitsTarget(const QString& path) : target_(FsPath(path)), temp_(TempPathBeside(target_)) {
    if (temp_.empty()) {
      status = FILE_NOT_CREATED;
      return;
    }
    fits_create_diskfile(&file, temp_.c_str(), &status);
    if (status) file = nullptr;
  }
  ~FitsTarget() {
    if (file) CloseQuietly(file);
    if (!temp_.empty()) {
      std::error_code ec;
      std::filesystem::remove(temp_, ec);
    }
  }
  // Closes and replaces the target; the first status, or kFitsRenameFailed.
  int Finish() {
    if (file) {
      fits_close_file(file, &status);
      file = nullptr;
    }
    if (status) return status;
    std::error_code ec;
    std::filesystem::rename(temp_, target_, ec);
    if (ec) return kFitsRenameFailed;
    temp_.clear();
    return 0;
  }
  void SetCompression(int compression) {
    if (compression == 0 || !file) return;
    const int type = compression == kFitsRice ? RICE_1 : compression == kFitsHCompress ? HCOMPRESS_1 : GZIP_1;
    fits_set_compression_type(file, type, &status);
  }

  fitsfile* file = nullptr;
  int status = 0;

 private:
  std::filesystem::path target_, temp_;
};

bool HasKey(fitsfile* f, const std::string& key) {
  char card[FLEN_CARD] = {};
  int s = 0;
  return fits_read_card(f, const_cast<char*>(key.c_str()), card, &s) == 0;
}

void WriteKey(fitsfile* f, int type, const char* key, const void* value, const char* comment, int* status) {
  fits_write_key(f, type, key, const_cast<void*>(value), comment, status);
}
void WriteString(fitsfile* f, const char* key, const std::string& value, const char* comment, int* status) {
  fits_write_key(f, TSTRING, key, const_cast<char*>(value.c_str()), comment, status);
}

// The first row written is the top of the picture; other programs take the first row for the
// bottom unless told.
void WriteRowOrder(fitsfile* f, int* status) {
  WriteString(f, "ROWORDER", "TOP-DOWN", "first row is the top of the picture", status);
}


std::string CreatorText() {
  constexpr const char* kBuild = "20417.20261130";
  // A version text that already ends in the build number carries it once.
  if (!g_version.isEmpty() && !g_version.endsWith(QString(".") + kBuild))
    return Utf8(QString("%1 V%2.%3").arg(g_product, g_version, kBuild));
  if (!g_version.isEmpty()) return Utf8(QString("%1 V%2").arg(g_product, g_version));
  return Utf8(QString("%1 V%2").arg(g_product, QString("4.12.") + kBuild));
}

// The cards kept from the file an image was read from, after the writer's own keys: a key the
// writer has written already keeps the writer's value; comments and history are added. A
// monochrome data unit leaves out the mosaic's keys, which would make it a mosaic again.
void WriteKeptCards(fitsfile* f, const FitsCaptureInfo* info, bool mosaicKeys, int* status) {
  if (!info || *status) return;
  bool lastWritten = false;
  for (const std::string& card : info->keptCards) {
    char name[FLEN_KEYWORD] = {};
    int length = 0, s = 0;
    if (card.size() >= FLEN_CARD) continue;
    fits_get_keyname(const_cast<char*>(card.c_str()), name, &length, &s);
    if (s) continue;
    const std::string key(name);
    bool write;
    if (key == "CONTINUE") {
      write = lastWritten;
    } else if (key.empty() || key == "COMMENT" || key == "HISTORY") {
      write = true;
    } else if (key == "BAYERPAT" || key == "BAYOFFX" || key == "BAYOFFY") {
      write = mosaicKeys && !HasKey(f, key);
    } else {
      write = !HasKey(f, key);
    }
    if (write) fits_write_record(f, card.c_str(), status);
    lastWritten = write;
  }
}

// A grey colour image as a mono raw frame (bottom-up rows, depth in the bit count), or null.
std::unique_ptr<uint8_t[]> GreyFrameOf(const PackedDib* image) {
  const unsigned bits = image->biBitCount;
  const size_t w = size_t(image->biWidth), h = size_t(image->biHeight);
  const size_t sampleBytes = bits == 24 ? 1 : 2;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[sizeof(BITMAPINFOHEADER) + w * h * sampleBytes]);
  if (!block) return nullptr;
  BITMAPINFOHEADER hd{};
  hd.biSize = sizeof hd;
  hd.biWidth = image->biWidth;
  hd.biHeight = image->biHeight;
  hd.biPlanes = 1;
  hd.biBitCount = uint16_t(bits == 24 ? 8 : bits / 3);
  hd.biCompression = FourCC("YYYY");
  std::memcpy(block.get(), &hd, sizeof hd);
  uint8_t* out = block.get() + sizeof hd;
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = image->Bits() + y * image->Stride();
    for (size_t x = 0; x < w; ++x)
      std::memcpy(out + (y * w + x) * sampleBytes, row + x * 3 * sampleBytes, sampleBytes);
  }
  return block;
}

// Fills file row y of plane p: native samples, or as the file stores them when `stored` is set.
using RowEncoder = std::function<void(size_t plane, size_t y, uint8_t* out, bool stored)>;

// Encodes rows [y0, y1) of the given planes into `out` (plane after plane) over the pool.
void EncodeBand(const RowEncoder& encode, size_t rowBytes, size_t firstPlane, size_t planes, size_t y0, size_t y1,
                bool stored, uint8_t* out) {
  const size_t n = y1 - y0;
  imaging::ForEachRowBand(n, kRowBand, [&](size_t r0, size_t r1) {
    for (size_t r = r0; r < r1; ++r)
      for (size_t p = 0; p < planes; ++p) encode(firstPlane + p, y0 + r, out + (p * n + r) * rowBytes, stored);
  });
}

// Writes the whole data unit in the file's element order (plane after plane), band by band:
// uncompressed samples go to the file as stored, encoded in one pass; compressed ones go to
// CFITSIO in whole tiles. False when no buffer could be had (status untouched).
bool WriteSamples(fitsfile* f, const Samples& s, const RowEncoder& encode, int* status) {
  if (*status) return true;
  const int compressed = fits_is_compressed_image(f, status);
  if (*status) return true;
  const size_t rowBytes = s.RowBytes(), h = s.height;
  const int type = s.sampleBytes == 2 ? TUSHORT : TBYTE;
  LONGLONG head = 0, dataStart = 0, dataEnd = 0;
  if (!compressed && fits_get_hduaddrll(f, &head, &dataStart, &dataEnd, status)) return true;
  const size_t band = compressed ? TileRows(f, s, BandRows(rowBytes)) : BandRows(rowBytes);
  if (band == 0) {
    // Tiles across planes: the whole image in one call.
    const BandBuffer all(rowBytes * h * s.planes);
    if (!all.get()) return false;
    EncodeBand(encode, rowBytes, 0, s.planes, 0, h, false, all.get());
    fits_write_img(f, type, 1, LONGLONG(s.width * h * s.planes), all.get(), status);
    return true;
  }
  const BandBuffer buffer(std::min(band, h) * rowBytes);
  uint8_t* scratch = buffer.get();
  if (!scratch) return false;
  // In order, so the file only grows: a write beyond its end would first fill the gap.
  for (size_t p = 0; p < s.planes; ++p)
    for (size_t y0 = 0; y0 < h && !*status; y0 += band) {
      const size_t y1 = std::min(h, y0 + band), n = y1 - y0;
      EncodeBand(encode, rowBytes, p, 1, y0, y1, !compressed, scratch);
      if (compressed) {
        fits_write_img(f, type, LONGLONG((p * h + y0) * s.width + 1), LONGLONG(n * s.width), scratch, status);
      } else {
        ffmbyt(f, dataStart + LONGLONG((p * h + y0) * rowBytes), kIgnoreEof, status);
        ffpbyt(f, LONGLONG(n * rowBytes), scratch, status);
      }
    }
  return true;
}

// A raw frame's rows, the frame's last row first, each sample shifted left by `shift`.
RowEncoder FlippedRows(const void* samples, size_t width, size_t height, bool wide, unsigned shift) {
  return [=](size_t, size_t y, uint8_t* out, bool stored) {
    const size_t rowBytes = width * (wide ? 2 : 1);
    const uint8_t* src = static_cast<const uint8_t*>(samples) + (height - 1 - y) * rowBytes;
    if (!wide) {
      std::memcpy(out, src, rowBytes);
      return;
    }
    const uint16_t* in = reinterpret_cast<const uint16_t*>(src);
    uint16_t* o = reinterpret_cast<uint16_t*>(out);
    if (stored)
      for (size_t x = 0; x < width; ++x) o[x] = ToStored(uint16_t(in[x] << shift));
    else if (shift)
      for (size_t x = 0; x < width; ++x) o[x] = uint16_t(in[x] << shift);
    else
      std::memcpy(out, src, rowBytes);
  };
}

// A packed image's rows, the top row first: planes red, green, blue for colour, one for grey.
RowEncoder ImageRows(const PackedDib* image) {
  const unsigned bits = image->biBitCount;
  const size_t w = size_t(image->biWidth);
  return [=](size_t plane, size_t y, uint8_t* out, bool stored) {
    const uint8_t* row = image->Row(int64_t(y));
    if (bits == 8) {
      std::memcpy(out, row, w);
    } else if (bits == 24) {
      const uint8_t* in = row + (2 - plane);
      for (size_t x = 0; x < w; ++x) out[x] = in[3 * x];
    } else {
      const uint16_t* in = reinterpret_cast<const uint16_t*>(row) + (2 - plane);
      uint16_t* o = reinterpret_cast<uint16_t*>(out);
      if (stored)
        for (size_t x = 0; x < w; ++x) o[x] = ToStored(in[3 * x]);
      else
        for (size_t x = 0; x < w; ++x) o[x] = in[3 * x];
    }
  };
}

}  // namespace

void SetFitsDemosaic(DemosaicFunction deBayer) { g_deBayer = deBayer; }

void SetFitsIdentity(const QString& product, const QString& version) {
  g_product = product;
  g_version = version;
}

bool FlipRowsInPlace(void* samples, int width, int rows, int bytesPerSample) {
  if (!samples || width <= 0 || rows <= 1) return true;
  const size_t rowBytes = size_t(width) * size_t(bytesPerSample);
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[rowBytes]);
  if (!scratch) return false;
  uint8_t* p = static_cast<uint8_t*>(samples);
  for (int i = 0; i < rows / 2; ++i) {
    uint8_t* a = p + size_t(i) * rowBytes;
    uint8_t* b = p + size_t(rows - 1 - i) * rowBytes;
    std::memcpy(scratch.get(), a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, scratch.get(), rowBytes);
  }
  return true;
}

void FitsWriteImageFlipped(fitsfile* file, int dataType, int width, int height, const void* samples, int* status) {
  if (*status || width <= 0 || height <= 0) return;
  const bool wide = dataType == TUSHORT;
  const Samples s{size_t(width), size_t(height), 1, size_t(wide ? 2 : 1)};
  if (!WriteSamples(file, s, FlippedRows(samples, s.width, s.height, wide, 0), status)) *status = MEMORY_ALLOCATION;
}

// The user's metadata items, with empty comments: the built-in items that carry a FITS keyword,
// then the user's own keys. A coordinate the parser rejects is left out; the rest still go.
static void WriteMetadataKeys(fitsfile* f, const MetadataTable& table, int* status) {
  const QString automaticMarker(QChar(1));
  for (const MetadataItem& item : table.Items()) {
    if (!item.enabled || item.fitsKeyword.isEmpty() || item.value.isEmpty() || item.value == automaticMarker) continue;
    const QByteArray key = item.fitsKeyword.toUtf8();
    const QByteArray text = item.value.toUtf8();
    const std::string type = item.type ? item.type : "";
    if (type == "real") {
      const double v = std::strtod(text.constData(), nullptr);
      WriteKey(f, TDOUBLE, key.constData(), &v, "", status);
    } else if (type == "latitude" || type == "longitude") {
      double v = 0;
      if (!ParseGeoCoordinate(item.value, v, type == "latitude")) continue;
      WriteKey(f, TDOUBLE, key.constData(), &v, "", status);
    } else {
      WriteString(f, key.constData(), text.toStdString(), "", status);
    }
  }
  for (const CustomFitsKey& c : table.CustomKeys()) {
    if (!c.enabled || c.value.isEmpty() || c.keyword.isEmpty()) continue;
    const QByteArray key = c.keyword.toUtf8();
    const QByteArray text = c.value.toUtf8();
    const std::string type = c.type ? c.type : "";
    if (type == "int") {
      // The leading decimal number; none gives 0.
      const LONGLONG v = std::strtoll(text.constData(), nullptr, 10);
      WriteKey(f, TLONGLONG, key.constData(), &v, "", status);
    } else if (type == "real") {
      const double v = std::strtod(text.constData(), nullptr);
      WriteKey(f, TDOUBLE, key.constData(), &v, "", status);
    } else {
      WriteString(f, key.constData(), text.toStdString(), "", status);
    }
  }
}

int WriteFitsHeaderKeys(fitsfile* f, const FitsCaptureInfo& info, int* status) {
  const MetadataTable& table = info.items ? *info.items : TheMetadataTable();
  auto Enabled = [&](const char* item) { return table.IsMetadataItemEnabled(item); };
  if (Enabled("datetimeorg") && !info.dateObs.empty())
    WriteString(f, "DATE-OBS", info.dateObs, "date of the observation", status);
  if (Enabled("datetimedig") && !info.dateFile.empty())
    WriteString(f, "DATE", info.dateFile, "date of file creation", status);
  if (info.exposure > 0) {
    if (Enabled("exptime")) WriteKey(f, TDOUBLE, "EXPTIME", &info.exposure, "Exposure time in seconds", status);
    if (Enabled("exposure")) WriteKey(f, TDOUBLE, "EXPOSURE", &info.exposure, "Exposure time in seconds", status);
  }
  if (Enabled("gain") && info.gain != 0) {
    const unsigned gain = unsigned(info.gain);
    WriteKey(f, TUINT, "GAIN", &gain, "Analog Gain", status);
  }
  if (Enabled("xpixsz") && info.pixelWidth > 0)
    WriteKey(f, TFLOAT, "XPIXSZ", &info.pixelWidth, "Pixel Width in microns", status);
  if (Enabled("ypixsz") && info.pixelHeight > 0)
    WriteKey(f, TFLOAT, "YPIXSZ", &info.pixelHeight, "Pixel Height in microns", status);
  if (info.binning >= 1) {
    const unsigned bin = unsigned(info.binning);
    if (Enabled("xbinning")) WriteKey(f, TUINT, "XBINNING", &bin, "Binning level along the X-axis", status);
    if (Enabled("ybinning")) WriteKey(f, TUINT, "YBINNING", &bin, "Binning level along the Y-axis", status);
  }
  if (Enabled("model") && !info.model.empty()) WriteString(f, "INSTRUME", info.model, "Camera Model", status);
  if (Enabled("object") && !info.object.empty())
    WriteString(f, "OBJECT", info.object, "name of observed object", status);
  if (Enabled("ccdtemp") && !info.ccdTemp.empty()) {
    const double t = std::strtod(info.ccdTemp.c_str(), nullptr);
    WriteKey(f, TDOUBLE, "CCD-TEMP", &t, "actual measured sensor temperature in degrees C", status);
  }
  if (Enabled("settemp") && !info.setTemp.empty()) {
    const double t = std::strtod(info.setTemp.c_str(), nullptr);
    WriteKey(f, TDOUBLE, "SET-TEMP", &t, "sensor temperature setpoint in degrees C", status);
  }
  if (Enabled("imagetype") && !info.imageType.empty())
    WriteString(f, "IMAGETYP", info.imageType, "type of image", status);
  const bool creator = Enabled("creator"), program = Enabled("program"), swcreate = Enabled("swcreate");
  if (creator || program || swcreate) {
    const std::string text = CreatorText();
    const char* what = "the name of the software task that created the file";
    if (creator) WriteString(f, "CREATOR", text, what, status);
    if (program) WriteString(f, "PROGRAM", text, what, status);
    if (swcreate) WriteString(f, "SWCREATE", text, "string indicating the software used to create the file", status);
  }
  if (Enabled("timestamp") && info.timestamp != 0) {
    const LONGLONG ts = info.timestamp;
    const unsigned seq = unsigned(info.sequence);
    WriteKey(f, TLONGLONG, "TIMESTAM", &ts, "timestamp in microseconds", status);
    WriteKey(f, TUINT, "SEQUENCE", &seq, "sequence number", status);
  }
  WriteMetadataKeys(f, table, status);
  return *status;
}

namespace {

// Reads the file at a local path through CFITSIO's disk driver, which never reads past the end
// of what the file holds.
PackedDib* ReadFitsAt(const std::filesystem::path& p, bool* mono = nullptr,
                      std::vector<std::string>* cards = nullptr) {
  std::error_code ec;
  const uint64_t bytes = std::filesystem::file_size(p, ec);
  if (ec) return nullptr;
  // The header check reads the same file through its own descriptor.
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const FitsByteSource source = [fd](uint64_t offset, void* out, size_t n) {
    auto* d = static_cast<uint8_t*>(out);
    while (n > 0) {
      const ssize_t got = pread(fd, d, n, off_t(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      d += got, n -= size_t(got), offset += uint64_t(got);
    }
    return true;
  };
  fitsfile* f = nullptr;
  int status = 0;
  PackedDib* image = nullptr;
  if (!fits_open_diskfile(&f, p.c_str(), READONLY, &status)) {
    image = ReadOpened(f, bytes, source, mono, cards);
    CloseQuietly(f);
  }
  close(fd);
  if (!image && cards) cards->clear();
  return image;
}

}  // namespace

PackedDib* ReadFitsImage(const QString& path, bool* mono, std::vector<std::string>* cards) {
  if (mono) *mono = false;
  if (cards) cards->clear();
  if (path.isEmpty()) return nullptr;
  return ReadFitsAt(FsPath(path), mono, cards);
}

// CFITSIO's memory driver loads whole 2880-byte records, also the last partial one and ones a
// header places beyond the end, straight out of the caller's buffer. The bytes go to an
// anonymous in-memory file instead and are read like any other file.
PackedDib* ReadFitsImage(const void* data, size_t size) {
  if (!data || size == 0) return nullptr;
  const int fd = memfd_create("fits", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t left = size;
  while (left > 0) {
    const ssize_t put = write(fd, p, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    p += put, left -= size_t(put);
  }
  PackedDib* image = left == 0 ? ReadFitsAt("/proc/self/fd/" + std::to_string(fd)) : nullptr;
  close(fd);
  return image;
}

int WriteFitsImage(const PackedDib* image, const QString& path, bool writeKeys, const FitsCaptureInfo* info,
                   int compression, bool stretch, bool greyToMono) {
  if (!image || image->biWidth <= 0 || image->biHeight <= 0 || path.isEmpty()) return E_INVALIDARG;
  const unsigned bits = image->biBitCount;
  const bool deep = florix::IsDeepColourBits(bits);
  if (!(bits == 24 || deep || (bits == 8 && PackedDib::IsIdentityGray8(image)))) return E_NOTIMPL;
  if (greyToMono && (bits == 24 || deep) && florix::IsAllGrey(image)) {
    std::unique_ptr<uint8_t[]> frame = GreyFrameOf(image);
    if (!frame) return -1;
    return WriteFitsRaw(reinterpret_cast<const BITMAPINFOHEADER*>(frame.get()), path, writeKeys, info, compression,
                        stretch);
  }
  const size_t w = size_t(image->biWidth), h = size_t(image->biHeight);
  const Samples s{w, h, size_t(bits == 8 ? 1 : 3), size_t(deep ? 2 : 1)};
  FitsTarget t(path);
  if (t.status) return t.status;
  t.SetCompression(compression);
  long axes[3] = {long(w), long(h), 3};
  fits_create_img(t.file, deep ? USHORT_IMG : BYTE_IMG, bits == 8 ? 2 : 3, axes, &t.status);
  // Keys before the samples: a header that grows later would move the whole data unit.
  WriteRowOrder(t.file, &t.status);
  if (bits > 8) WriteString(t.file, "COLORTYP", "RGB", "Color type", &t.status);
  if (deep) WriteKey(t.file, TUINT, "BITDEPTH", &bits, "Bit Depth", &t.status);
  if (writeKeys && info) WriteFitsHeaderKeys(t.file, *info, &t.status);
  WriteKeptCards(t.file, info, bits != 8, &t.status);
  if (!WriteSamples(t.file, s, ImageRows(image), &t.status)) return -1;
  return t.Finish();
}

int WriteFitsRaw(const BITMAPINFOHEADER* frame, const QString& path, bool writeKeys, const FitsCaptureInfo* info,
                 int compression, bool stretch) {
  if (!frame || frame->biWidth <= 0 || frame->biHeight <= 0 || path.isEmpty()) return E_INVALIDARG;
  const unsigned depth = frame->biBitCount;
  if (depth < 1 || depth > 16) return E_NOTIMPL;
  const int width = frame->biWidth, height = frame->biHeight;
  const bool wide = depth > 8;
  const bool shift = wide && depth < 16 && stretch;
  FitsTarget t(path);
  if (t.status) return t.status;
  t.SetCompression(compression);
  long axes[2] = {long(width), long(height)};
  fits_create_img(t.file, wide ? USHORT_IMG : BYTE_IMG, 2, axes, &t.status);
  // Keys before the samples: a header that grows later would move the whole data unit.
  WriteRowOrder(t.file, &t.status);
  if (writeKeys && info) WriteFitsHeaderKeys(t.file, *info, &t.status);
  for (const BayerName& b : kBayerNames) {
    if (frame->biCompression != FourCC(b.frame)) continue;
    WriteString(t.file, "COLORTYP", b.file, "Bayer mosaic", &t.status);
    WriteString(t.file, "BAYERPAT", b.file, "Bayer pattern", &t.status);
    WriteKey(t.file, TUINT, "BAYOFFX", &b.offX, "Bayer offset X", &t.status);
    WriteKey(t.file, TUINT, "BAYOFFY", &b.offY, "Bayer offset Y", &t.status);
  }
  if (wide && depth < 16 && !stretch) WriteKey(t.file, TUINT, "BITDEPTH", &depth, "Bit Depth", &t.status);
  WriteKeptCards(t.file, info, frame->biCompression != FourCC("YYYY"), &t.status);
  // The frame's last row is the first FITS row; stretched samples are shifted on the way.
  const Samples s{size_t(width), size_t(height), 1, size_t(wide ? 2 : 1)};
  if (!WriteSamples(t.file, s, FlippedRows(frame + 1, s.width, s.height, wide, shift ? 16 - depth : 0), &t.status))
    return -1;
  return t.Finish();
}
