// TIFF through libtiff, read from memory and written to memory or straight into a file: grey
// 1/4/8/16 bits, palette, RGB with 8 or 16 bits per sample and RGB with alpha, in strips or tiles,
// one plane or separate planes, several pages; other layouts through libtiff's RGBA reader. Any
// decoding error refuses the image. Calibration and measurements travel in a private tag.
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/florix/Codecs.h"

namespace florix {

namespace {

// Memory file for TIFFClientOpen: reads from `data`, writes into `buf`.
struct MemFile {
  const uint8_t* data = nullptr;
  size_t size = 0;
  // When set, this buffer is the file and `data` and `size` are ignored.
  std::string* buf = nullptr;
  // May stand past the end after a seek: a read there gives nothing, a write extends the buffer.
  uint64_t pos = 0;
};

// Gives a short count at the end: with 250 bytes and the position at 200, a request for 100
// returns 50.
tmsize_t MemRead(thandle_t h, void* out, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  const uint8_t* d = f->buf ? reinterpret_cast<const uint8_t*>(f->buf->data()) : f->data;
  uint64_t size = f->buf ? f->buf->size() : f->size;
  if (n < 0 || f->pos >= size) return 0;
  uint64_t k = std::min<uint64_t>(uint64_t(n), size - f->pos);
  std::memcpy(out, d + f->pos, size_t(k));
  f->pos += k;
  return tmsize_t(k);
}
tmsize_t MemWrite(thandle_t h, void* in, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (!f->buf || n < 0) return 0;
  // Growing fills any gap left by a seek with zeros. A write inside the existing bytes keeps the
  // length, which libtiff needs when it goes back to fill in directory offsets.
  if (f->pos + uint64_t(n) > f->buf->size()) f->buf->resize(size_t(f->pos + uint64_t(n)));
  std::memcpy(f->buf->data() + f->pos, in, size_t(n));
  f->pos += uint64_t(n);
  return n;
}
// A target before the start is refused and leaves the position alone; one past the end is
// accepted.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  uint64_t size = f->buf ? f->buf->size() : f->size;
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(f->pos) : int64_t(size);
  int64_t p = base + int64_t(off);
  if (p < 0) return toff_t(-1);
  f->pos = uint64_t(p);
  return f->pos;
}
// Nothing to release: the MemFile and its bytes belong to the function that opened the TIFF.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) {
  auto* f = static_cast<MemFile*>(h);
  return f->buf ? f->buf->size() : f->size;
}
// A file being read is handed to libtiff as mapped memory: its unmapped path refuses some
// valid tiled files.
int MemMap(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemFile*>(h);
  // Returning 0 tells libtiff there is no mapping, so it uses the read and seek callbacks. A
  // buffer being written must take that way, as growing it can move its bytes.
  if (f->buf || !f->data) return 0;
  *base = const_cast<uint8_t*>(f->data);
  *size = f->size;
  return 1;
}
// The mapping is the caller's own memory, so there is nothing to undo.
void MemUnmap(thandle_t, void*, toff_t) {}

// A file being written, by descriptor; the caller owns and closes it.
struct FdFile {
  int fd = -1;
};
// A read broken off by a signal is repeated; other errors reach libtiff as -1, and a short count
// is passed on as it is.
tmsize_t FdRead(thandle_t h, void* out, tmsize_t n) {
  if (n < 0) return 0;
  ssize_t k;
  do k = ::read(static_cast<FdFile*>(h)->fd, out, size_t(n));
  while (k < 0 && errno == EINTR);
  return tmsize_t(k);
}
// One write call may take only part of the data, so the loop goes on until all of it is out: if
// 1000 of 4096 bytes go first, 3096 are left. libtiff sees either the full count or -1.
tmsize_t FdWrite(thandle_t h, void* in, tmsize_t n) {
  if (n < 0) return -1;
  const auto* p = static_cast<const uint8_t*>(in);
  size_t left = size_t(n);
  while (left > 0) {
    const ssize_t k = ::write(static_cast<FdFile*>(h)->fd, p, left);
    if (k < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a failure, since repeating it could loop forever.
    if (k <= 0) return -1;
    p += k;
    left -= size_t(k);
  }
  return n;
}
toff_t FdSeek(thandle_t h, toff_t off, int whence) {
  const off_t p = ::lseek(static_cast<FdFile*>(h)->fd, off_t(off), whence);
  return p < 0 ? toff_t(-1) : toff_t(p);
}
int FdClose(thandle_t) { return 0; }
// Measuring moves the descriptor to the end, so the old position is put back before libtiff reads
// or writes again.
toff_t FdSize(thandle_t h) {
  const int fd = static_cast<FdFile*>(h)->fd;
  const off_t here = ::lseek(fd, 0, SEEK_CUR), end = ::lseek(fd, 0, SEEK_END);
  ::lseek(fd, here, SEEK_SET);
  return end < 0 ? 0 : toff_t(end);
}
int FdMap(thandle_t, void**, toff_t*) { return 0; }

// The application block (calibration and measurements) in a private tag of this program.
constexpr ttag_t kAppBlockTag = 65011;
// The two flags after FIELD_CUSTOM let the tag change after writing has begun and make its calls
// pass a count. With TIFF_VARIABLE2 that count is 32 bits wide, so get and set must use a uint32_t
// followed by the pointer.
const TIFFFieldInfo kAppBlockField[] = {
    {kAppBlockTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char*>("AppBlock")}};
// The extender that was installed before ours, or null; kept so that its tags still get
// registered.
TIFFExtendProc g_parentExtender = nullptr;
// libtiff calls this whenever it sets up a directory, so the private tag is known before the tags
// are read or set.
void TagExtender(TIFF* tif) {
  TIFFMergeFieldInfo(tif, kAppBlockField, 1);
  if (g_parentExtender) g_parentExtender(tif);
}

// libtiff reports through process-wide handlers; the last message of the calling thread is kept.
thread_local char t_lastError[256];
// Each message replaces the one before, and a long one is cut to fit with its terminator.
void ErrorHandler(const char*, const char* fmt, va_list ap) { std::vsnprintf(t_lastError, sizeof t_lastError, fmt, ap); }
void InstallHandlers() {
  // Installing twice would make TagExtender its own parent and have it call itself without end;
  // call_once also keeps threads from racing here.
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(ErrorHandler);
    TIFFSetWarningHandler(nullptr);
    g_parentExtender = TIFFSetTagExtender(TagExtender);
  });
}

// The entry points clear the thread's message before they start, so the text added here comes from
// the current call and not from an earlier image.
std::string Failure(const char* what) {
  std::string s = what;
  if (t_lastError[0]) s += std::string(" (") + t_lastError + ")";
  return s;
}

// Significant bits from MaxSampleValue when it is 2^k - 1 for a k below 16.
unsigned BitsFromMax(TIFF* tif, unsigned stored) {
  uint16_t maxv = 0;
  if (!TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &maxv)) return stored;
  // A maximum of 4095 gives 12. Values that fit no width from 9 to 15, such as 1000 or 65535,
  // leave the stored width in force.
  for (unsigned k = 9; k < 16; ++k)
    if (maxv == (1u << k) - 1) return k;
  return stored;
}

// Decoded bytes that one stored byte can give at most, by compression: deflate packs at most
// 1032 bytes into one, PackBits 128 into two, LZW a string of at most 4096 bytes into a code of
// 12 bits (shorter codes name shorter strings); the others are given a wide margin.
uint64_t MaxExpansion(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;
    // The division gives 2730, and the 1 added rounds it up so that the bound is not too low.
    case COMPRESSION_LZW: return 4096 * 8 / 12 + 1;
    default: return uint64_t(1) << 16;
  }
}

bool IsDeflate(uint16_t compression) {
  return compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
}

// Whether a deflate strip or tile inflates cleanly to its end: the whole stream with its
// checksum, to no more than `most` bytes. libtiff stops as soon as it has the block's bytes, so
// that damage it does not trip over would give wrong pixels.
bool DeflateBlockIsWhole(const uint8_t* data, uint64_t bytes, uint64_t most) {
  // The output goes to a scratch buffer and is thrown away; only its length and the way the stream
  // ends matter.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  uint8_t out[16384];
  uint64_t made = 0;
  int rc = Z_OK;
  const uint8_t* at = data;
  uint64_t left = bytes;
  while (rc == Z_OK) {
    // zlib counts its input in a 32-bit field, so a large block is fed in pieces of at most 1 GiB,
    // each given once the previous one is used up.
    if (z.avail_in == 0 && left > 0) {
      const uInt take = uInt(std::min<uint64_t>(left, 1u << 30));
      z.next_in = const_cast<Bytef*>(at);
      z.avail_in = take;
      at += take, left -= take;
    }
    z.next_out = out;
    z.avail_out = sizeof out;
    rc = inflate(&z, Z_NO_FLUSH);
    made += sizeof out - z.avail_out;
    // Stopping here bounds the work for a block that expands far beyond its size; the excess is
    // noticed within one scratch buffer.
    if (made > most) rc = Z_DATA_ERROR;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0) break;  // the stream stops short
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  inflateEnd(&z);
  // zlib reports the stream's end only after the checksum has matched. Bytes that follow the end
  // within the block are not looked at.
  return rc == Z_STREAM_END;
}

// False (with `err`) when the strips or tiles of the page lie outside the file, or when the
// bytes they hold could not decode to the samples the header claims: the image's memory is
// then never asked for.
bool DataCoversImage(TIFF* tif, uint64_t fileSize, uint32_t w, uint32_t h, uint16_t spp, uint16_t bps,
                     std::string& err) {
  // Works from the tags and block tables alone, before any pixel is decoded. ReadTiff has limited
  // `w` to 31 bits by then, so the product of width, samples and bits stays within 64 bits.
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const uint32_t blocks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (blocks == 0) {
    err = "The TIFF image data is damaged or truncated.";
    return false;
  }
  // Blocks may share their bytes: those count once, as they can be decoded to one block's
  // samples only.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  // The count comes from the file and may be huge, so a failed allocation becomes an error
  // message. After this, adding the ranges needs no further memory.
  try {
    ranges.reserve(blocks);
  } catch (...) {
    err = "Out of memory.";
    return false;
  }
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint64_t offset = TIFFGetStrileOffset(tif, i), bytes = TIFFGetStrileByteCount(tif, i);
    // Subtracting avoids the overflow that offset + bytes could have. In a file of 1000 bytes, a
    // block of 200 at offset 900 fails because 200 is more than the 100 left.
    if (offset > fileSize || bytes > fileSize - offset) {
      err = "The TIFF file is truncated.";
      return false;
    }
    ranges.emplace_back(offset, offset + bytes);
  }
  // Sorting by start lets one pass count the union: `reached` is the furthest end so far, and only
  // bytes beyond it are added. The ranges 100-200, 100-200 and 150-250 add 100, 0 and 50, which
  // makes 150.
  std::sort(ranges.begin(), ranges.end());
  uint64_t stored = 0, reached = 0;
  for (const auto& [begin, end] : ranges) {
    const uint64_t from = std::max(begin, reached);
    if (end > from) stored += end - from;
    reached = std::max(reached, end);
  }
  uint64_t samples = 0;
  // Rows are rounded up to whole bytes. An 8-bit RGB page of 1000 by 1000 needs 3,000,000 bytes:
  // that many stored if uncompressed, but at least 2907 with deflate at 1032 to one.
  if (__builtin_mul_overflow((uint64_t(w) * spp * bps + 7) / 8, uint64_t(h), &samples) ||
      stored * MaxExpansion(compression) < samples) {
    err = "The TIFF file is truncated.";
    return false;
  }
  return true;
}

// False (with `err`) when a deflate strip or tile of the page does not inflate cleanly to its
// end; each distinct block is checked once.
bool DeflateBlocksAreWhole(TIFF* tif, const uint8_t* data, std::string& err) {
  // DataCoversImage must have passed first: the offsets are added to `data` here without another
  // check against the file size.
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!IsDeflate(compression)) return true;
  const bool tiled = TIFFIsTiled(tif);
  const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  // A full block's decoded size is the limit; the last strip of a page may give less.
  const uint64_t most = uint64_t(tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
  std::vector<uint64_t> seen;
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint64_t offset = TIFFGetStrileOffset(tif, i), bytes = TIFFGetStrileByteCount(tif, i);
    if (bytes == 0 || std::find(seen.begin(), seen.end(), offset) != seen.end()) continue;
    // The list is searched from the start each time, so its length is capped. Offsets met after
    // the cap are checked again if they repeat, which costs time but changes no result.
    if (seen.size() < 4096) seen.push_back(offset);
    if (!DeflateBlockIsWhole(data + offset, bytes, most)) {
      err = "The TIFF image data is damaged or truncated.";
      return false;
    }
  }
  return true;
}

// The rows of a tiled page, or of one whose samples lie in separate planes, in the form of a
// striped page's scanline (all samples of a pixel together). A band of whole strips or tiles
// is decoded at a time; any decoding error refuses the image, as for striped pages.
class BlockRows {
 public:
  // Only stores the layout. Start must have returned true before Row or RowBytes is used.
  BlockRows(TIFF* tif, uint32_t w, uint32_t h, uint16_t spp, uint16_t bps, uint16_t planes)
      : tif_(tif), w_(w), h_(h), spp_(spp), bps_(bps), planes_(planes) {}

  // False when the layout cannot be followed.
  bool Start() {
    tiled_ = TIFFIsTiled(tif_);
    separate_ = planes_ > 1;
    // Planes are merged by copying whole bytes, which samples smaller than a byte do not allow.
    if (separate_ && bps_ % 8 != 0) return false;
    uint32_t rowsPerStrip = h_;
    if (tiled_) {
      if (!TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &blockWidth_) || !TIFFGetField(tif_, TIFFTAG_TILELENGTH, &blockRows_))
        return false;
      blockBytes_ = TIFFTileSize64(tif_);
      blockRowBytes_ = TIFFTileRowSize64(tif_);
    } else {
      // Without the tag the whole image is one strip and libtiff's default is a huge number, hence
      // the limit to the image height below.
      TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
      blockWidth_ = w_;
      blockRows_ = std::min(rowsPerStrip, h_);
      blockBytes_ = TIFFStripSize64(tif_);
      // In separate planes a strip row holds one sample of each pixel; otherwise it holds all of
      // them.
      blockRowBytes_ = separate_ ? (uint64_t(w_) * bps_ + 7) / 8 : TIFFScanlineSize64(tif_);
    }
    rowBytes_ = (uint64_t(w_) * spp_ * bps_ + 7) / 8;
    const uint64_t pixelBytes = separate_ ? bps_ / 8 : uint64_t(spp_) * bps_ / 8;
    // The copies in FillBand rely on these checks: a block must hold all its rows, and a block row
    // all its pixels. A block is limited to 2 GiB and a band to 4 GiB.
    if (blockWidth_ == 0 || blockRows_ == 0 || blockRowBytes_ == 0 || blockBytes_ < blockRowBytes_ * blockRows_ ||
        (separate_ && blockRowBytes_ < uint64_t(blockWidth_) * pixelBytes) ||
        (!separate_ && blockRowBytes_ < (uint64_t(blockWidth_) * spp_ * bps_ + 7) / 8) ||
        blockBytes_ > (uint64_t(1) << 31) || rowBytes_ * blockRows_ > (uint64_t(1) << 32))
      return false;
    try {
      block_.resize(size_t(blockBytes_));
      band_.resize(size_t(rowBytes_ * blockRows_));
    } catch (...) {
      return false;
    }
    return true;
  }

  size_t RowBytes() const { return size_t(rowBytes_); }

  // Row y (rows asked in order), or null when its data cannot be decoded.
  const uint8_t* Row(uint32_t y) {
    // With blocks of 64 rows, row 70 lies in the band starting at 64, as its row 6. Rows asked in
    // order decode each band once; going back to an earlier band would decode it again.
    const uint32_t top = y / blockRows_ * blockRows_;
    if (top != bandTop_ && !FillBand(top)) return nullptr;
    return band_.data() + size_t(y - top) * size_t(rowBytes_);
  }

 private:
  bool FillBand(uint32_t top) {
    // Marks the band as empty while it is being filled, so that a failure halfway cannot leave
    // mixed rows that a later call would take as ready.
    bandTop_ = UINT32_MAX;
    const uint32_t rows = std::min(blockRows_, h_ - top);
    const unsigned sampleBytes = bps_ / 8;
    // Separate planes need one pass for each sample; interleaved data needs one pass in all, with
    // plane 0.
    for (uint16_t s = 0; s < (separate_ ? spp_ : 1); ++s)
      for (uint32_t x0 = 0; x0 < w_; x0 += blockWidth_) {
        const uint32_t index = tiled_ ? TIFFComputeTile(tif_, x0, top, 0, s) : TIFFComputeStrip(tif_, top, s);
        const tmsize_t got = tiled_ ? TIFFReadEncodedTile(tif_, index, block_.data(), tmsize_t(blockBytes_))
                                    : TIFFReadEncodedStrip(tif_, index, block_.data(), tmsize_t(blockBytes_));
        // The last strip may decode to less than a full block, so only the rows inside the image
        // are required.
        if (got < 0 || uint64_t(got) < blockRowBytes_ * rows) return false;
        const uint32_t width = std::min(blockWidth_, w_ - x0);
        for (uint32_t r = 0; r < rows; ++r) {
          const uint8_t* src = block_.data() + size_t(r * blockRowBytes_);
          uint8_t* dst = band_.data() + size_t(r * rowBytes_);
          if (!separate_) {
            // The tile's first byte within the row; tile widths are multiples of 16 in TIFF, so it
            // falls on a byte boundary even at 1 bit.
            const uint64_t at = uint64_t(x0) * spp_ * bps_ / 8;
            // Padding right of the image is cut off: with 8-bit grey, a width of 100 and tiles of
            // 64, the second tile gives 36 bytes.
            std::memcpy(dst + at, src, size_t(std::min(blockRowBytes_, rowBytes_ - at)));
            continue;
          }
          // Spreads one plane over the interleaved row: in 8-bit RGB, sample 2 of pixel 5 goes to
          // byte 5 * 3 + 2 = 17.
          for (uint32_t x = 0; x < width; ++x)
            std::memcpy(dst + (size_t(x0 + x) * spp_ + s) * sampleBytes, src + size_t(x) * sampleBytes, sampleBytes);
        }
      }
    bandTop_ = top;
    return true;
  }

  TIFF* tif_;
  uint32_t w_, h_;
  uint16_t spp_, bps_, planes_;
  bool tiled_ = false, separate_ = false;
  // bandTop_ is the first row of the band now decoded; UINT32_MAX means none.
  uint32_t blockWidth_ = 0, blockRows_ = 0, bandTop_ = UINT32_MAX;
  uint64_t blockBytes_ = 0, blockRowBytes_ = 0, rowBytes_ = 0;
  // One decoded strip or tile, and the rows put together from a whole band of them.
  std::vector<uint8_t> block_, band_;
};

// Rows come back in stored order (as the file's own orientation asks); the caller turns them.
BITMAPINFOHEADER* ReadRgba(TIFF* tif, uint32_t w, uint32_t h, uint16_t orientation, std::string& err) {
  char emsg[1024] = "";
  // libtiff says beforehand whether it can convert the layout, and gives the reason in `emsg`.
  if (!TIFFRGBAImageOK(tif, emsg)) {
    err = std::string("The TIFF layout is not supported: ") + emsg;
    return nullptr;
  }
  // The result is plain 24-bit colour; any alpha in the raster is dropped.
  BITMAPINFOHEADER* dib = NewDib(int32_t(w), int32_t(h), 24);
  if (!dib) {
    err = "The TIFF image is too large.";
    return nullptr;
  }
  std::vector<uint32_t> raster;
  try {
    raster.resize(size_t(w) * h);
  } catch (...) {
    FreeBlock(dib);
    err = "Out of memory.";
    return nullptr;
  }
  // Asking for the file's own orientation makes libtiff leave the rows as stored; any other value
  // would turn the picture here and again in Orient. The last argument stops at the first decoding
  // error.
  if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), orientation, 1)) {
    FreeBlock(dib);
    err = Failure("The TIFF image cannot be read.");
    return nullptr;
  }
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* dst = DibRow(dib, y);
    const uint32_t* src = raster.data() + size_t(y) * w;
    for (uint32_t x = 0; x < w; ++x) {
      // The DIB holds blue first, so the packed pixel is taken apart by channel and not copied.
      dst[3 * x] = uint8_t(TIFFGetB(src[x]));
      dst[3 * x + 1] = uint8_t(TIFFGetG(src[x]));
      dst[3 * x + 2] = uint8_t(TIFFGetR(src[x]));
    }
  }
  return dib;
}

}  // namespace

// Returns an image the caller owns, or null with `err` set. `data` must stay in place for the
// whole call, as libtiff reads it directly. The page count is stored in `o` even when the page
// asked for does not exist.
BITMAPINFOHEADER* ReadTiff(const uint8_t* data, size_t size, FlorixOptions& o, std::string& err) {
  InstallHandlers();
  t_lastError[0] = 0;
  MemFile mf;
  mf.data = data;
  mf.size = size;
  TIFF* tif = TIFFClientOpen("memory", "r", &mf, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
  if (!tif) {
    err = Failure("The TIFF file cannot be read.");
    return nullptr;
  }
  // Closes the TIFF on every return from here on. `mf` is declared earlier and so outlives it.
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};
  uint32_t pages = 0;
  // The count comes from following the chain of directories to its end. It stops at 65535 so that
  // a page index fits the 16 bits given to TIFFSetDirectory.
  do {
    ++pages;
  } while (pages < 65535 && TIFFReadDirectory(tif));
  o.pageCount = pages;
  if (o.page >= pages || !TIFFSetDirectory(tif, uint16_t(o.page))) {
    err = "The TIFF page does not exist.";
    return nullptr;
  }
  uint32_t w = 0, h = 0;
  uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG, resUnit = RESUNIT_INCH;
  // Both sizes start at zero, so a page without these tags is refused by the size check below.
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) {
    err = "The TIFF image has an invalid size.";
    return nullptr;
  }
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  // An unknown orientation is taken as upright, so later steps see only 1 to 8.
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
  // The order matters: the first check proves that the blocks lie inside the file, and the second
  // then reads them through their offsets.
  if (!DataCoversImage(tif, size, w, h, spp, bps, err) || !DeflateBlocksAreWhole(tif, data, err)) return nullptr;
  // Pick the DIB form; anything else goes through the RGBA reader. Tiles and separate planes
  // are read in the same forms as strips.
  unsigned bits = 0;
  bool greyPhoto = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  // With a single sample per pixel both planar settings describe the same layout.
  bool contig = planar == PLANARCONFIG_CONTIG || spp == 1;
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  // The fourth sample counts as alpha only if the file declares it as the one extra sample, not
  // multiplied into the colours. Otherwise it is skipped, and an 8-bit RGB page is read as 24
  // bits.
  const bool alpha = spp == 4 && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) &&
                     extraCount == 1 && extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
  if (contig || bps % 8 == 0) {
    if (greyPhoto && spp == 1 && (bps == 1 || bps == 4 || bps == 8)) bits = bps;
    else if (greyPhoto && spp == 1 && bps == 16) bits = BitsFromMax(tif, 16);
    else if (photometric == PHOTOMETRIC_PALETTE && spp == 1 && (bps == 1 || bps == 4 || bps == 8)) bits = bps;
    else if (photometric == PHOTOMETRIC_RGB && spp >= 3 && bps == 8) bits = alpha ? 32 : 24;
    else if (photometric == PHOTOMETRIC_RGB && spp >= 3 && bps == 16) {
      unsigned k = BitsFromMax(tif, 16);
      // A maximum of 4095 gives k = 12 and so 36 bits; a width with no deep colour form, such as
      // 13, is kept at 48.
      bits = k == 10 || k == 11 || k == 12 || k == 14 ? 3 * k : 48;
    }
  }
  BlockRows blockRows(tif, w, h, spp, bps, contig ? 1 : spp);
  const bool byBlocks = TIFFIsTiled(tif) || !contig;
  // A block layout that cannot be followed is not yet an error: clearing `bits` hands the page to
  // the RGBA reader.
  if (bits && byBlocks && !blockRows.Start()) bits = 0;
  BITMAPINFOHEADER* dib = nullptr;
  if (!bits) {
    dib = ReadRgba(tif, w, h, orientation, err);
    if (!dib) return nullptr;
  } else {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_NONE && (uint64_t(w) * spp * bps + 7) / 8 * h > size) {
      err = "The TIFF file is truncated.";
      return nullptr;
    }
    dib = NewDib(int32_t(w), int32_t(h), bits);
    if (!dib) {
      err = "The TIFF image is too large.";
      return nullptr;
    }
    uint64_t need = (uint64_t(w) * spp * bps + 7) / 8;
    tmsize_t lineSize = byBlocks ? tmsize_t(blockRows.RowBytes()) : TIFFScanlineSize(tif);
    // The copies below read `need` bytes from each line, so a shorter line must be refused here.
    if (lineSize <= 0 || uint64_t(lineSize) < need || uint64_t(lineSize) > (uint64_t(1) << 31)) {
      FreeBlock(dib);
      err = "The TIFF layout is not supported.";
      return nullptr;
    }
    std::vector<uint8_t> line(size_t(lineSize) + 16);
    if (bits <= 8) {
      RGBQUAD* t = ColourTable(dib);
      const uint32_t n = ColourTableEntries(bits);
      uint16_t *r, *g, *b;
      if (photometric == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
        // The file's colour map has 16 bits per channel; the high byte is kept, so 65535 becomes
        // 255.
        for (uint32_t i = 0; i < n; ++i) t[i] = RGBQUAD{uint8_t(b[i] >> 8), uint8_t(g[i] >> 8), uint8_t(r[i] >> 8), 0};
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          // Spreads the indexes evenly from black to white: at 4 bits, index 5 becomes 5 * 255 /
          // 15 = 85. For white-is-zero images the table runs the other way and the pixels of 1 and
          // 4-bit images stay as stored.
          uint8_t v = uint8_t(i * 255 / (n - 1));
          if (photometric == PHOTOMETRIC_MINISWHITE) v = uint8_t(255 - v);
          t[i] = RGBQUAD{v, v, v, 0};
        }
      }
      // A white-is-zero 8-bit image is stored inverted so that it keeps the identity grey table.
    }
    const bool invert8 = bits == 8 && photometric == PHOTOMETRIC_MINISWHITE;
    if (invert8) {
      RGBQUAD* t = ColourTable(dib);
      // Replaces the reversed table filled above; the samples themselves are inverted row by row
      // below to match.
      for (int i = 0; i < 256; ++i) t[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    }
    const size_t stride = DibStride(dib);
    for (uint32_t y = 0; y < h; ++y) {
      // Both sources want the rows in ascending order: BlockRows to decode each band once, and the
      // scanline reader because compressed strips decode forwards.
      const uint8_t* src = byBlocks ? blockRows.Row(y) : line.data();
      if (!src || (!byBlocks && TIFFReadScanline(tif, line.data(), y, 0) < 0)) {
        FreeBlock(dib);
        err = Failure("The TIFF image data is damaged or truncated.");
        return nullptr;
      }
      uint8_t* dst = DibRow(dib, y);
      if (bits <= 8) {
        std::memcpy(dst, src, size_t(std::min<uint64_t>(need, stride)));
        if (invert8)
          for (uint32_t x = 0; x < w; ++x) dst[x] = uint8_t(255 - dst[x]);
      } else if (IsGrey16Bits(bits)) {
        std::memcpy(dst, src, size_t(w) * 2);
        if (photometric == PHOTOMETRIC_MINISWHITE) {
          // White-is-zero grey is inverted within its significant bits: at 12 bits, 4095 becomes 0
          // and 0 becomes 4095. Larger samples are first limited to the maximum, as the
          // subtraction would wrap around otherwise.
          uint16_t maxv = uint16_t((1u << bits) - 1);
          for (uint32_t x = 0; x < w; ++x) {
            uint16_t v;
            std::memcpy(&v, dst + 2 * x, 2);
            v = uint16_t(maxv - std::min<uint16_t>(v, maxv));
            std::memcpy(dst + 2 * x, &v, 2);
          }
        }
      } else if (bits == 24 || bits == 32) {
        const size_t step = bits / 8;
        for (uint32_t x = 0; x < w; ++x) {
          // Stepping by `spp` passes over extra samples that the image does not keep. Red and blue
          // change places for the DIB.
          const uint8_t* s = src + size_t(x) * spp;
          dst[step * x] = s[2];
          dst[step * x + 1] = s[1];
          dst[step * x + 2] = s[0];
          if (bits == 32) dst[step * x + 3] = s[3];
        }
      } else {
        for (uint32_t x = 0; x < w; ++x) {
          // The same exchange of red and blue, with two bytes per sample.
          const uint8_t* s = src + size_t(x) * spp * 2;
          std::memcpy(dst + 6 * x, s + 4, 2);
          std::memcpy(dst + 6 * x + 2, s + 2, 2);
          std::memcpy(dst + 6 * x + 4, s, 2);
        }
      }
    }
    (void)stride;
  }
  float xr = 0, yr = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &resUnit);
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) && xr > 0 && yr > 0 &&
      xr < 1e7f && yr < 1e7f) {
    // Converts to pixels per metre: 300 per inch gives 11811. Without a known unit the factor is
    // 0, which leaves the resolution unset. The limit of 1e7 above keeps the result within 32
    // bits.
    double f = resUnit == RESUNIT_CENTIMETER ? 100.0 : resUnit == RESUNIT_INCH ? 10000.0 / 254.0 : 0;
    dib->biXPelsPerMeter = int32_t(xr * f + 0.5);
    dib->biYPelsPerMeter = int32_t(yr * f + 0.5);
  }
  if (!o.quick) {
    uint32_t n = 0;
    const void* block = nullptr;
    if (TIFFGetField(tif, kAppBlockTag, &n, &block) && block) UnpackAppBlock(static_cast<const uint8_t*>(block), n, o);
  }
  // Comes after the resolution is set, because a quarter turn also exchanges its two axes. Orient
  // frees the image it is given, even on failure.
  dib = Orient(dib, orientation);
  if (!dib) err = "Out of memory.";
  return dib;
}

namespace {

// The EXIF fields of the image information: the camera's own in the page's directory, the
// photo's in an EXIF directory written ahead of it; false when libtiff cannot write them.
bool WriteInfo(TIFF* tif, const FlorixImageInfo& info) {
  // A field may fill its array with no terminator, so the length is bounded by the array's size.
  auto text = [](const char* value, size_t n) { return std::string(value, strnlen(value, n)); };
  const std::string when = text(info.dateTime, sizeof info.dateTime);
  // The tag holds 16 bits; a higher speed is written as 65535 and does not wrap around.
  const uint16_t iso = uint16_t(std::min<uint32_t>(info.isoSpeed, 65535));
  uint64_t exifOffset = 0;
  const bool photo = !when.empty() || info.exposureSeconds > 0 || iso != 0;
  if (photo) {
    // This replaces the directory being built, so nothing of the page may have been set before it.
    if (TIFFCreateEXIFDirectory(tif) != 0) return false;
    if (!when.empty()) TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, when.c_str());
    if (info.exposureSeconds > 0) TIFFSetField(tif, EXIFTAG_EXPOSURETIME, info.exposureSeconds);
    if (iso) TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, uint16_t(1), &iso);
    if (!TIFFWriteCustomDirectory(tif, &exifOffset)) return false;
    // Drops the EXIF fields, now written, and starts an empty directory for the page. The offset
    // kept in `exifOffset` links the two at the end.
    TIFFFreeDirectory(tif);
    TIFFCreateDirectory(tif);
  }
  const std::pair<uint32_t, std::string> tags[] = {
      {TIFFTAG_MAKE, text(info.make, sizeof info.make)},
      {TIFFTAG_MODEL, text(info.model, sizeof info.model)},
      {TIFFTAG_SOFTWARE, text(info.software, sizeof info.software)},
      {TIFFTAG_IMAGEDESCRIPTION, text(info.description, sizeof info.description)},
      {TIFFTAG_DATETIME, when},
  };
  for (const auto& [tag, value] : tags)
    if (!value.empty()) TIFFSetField(tif, tag, value.c_str());
  if (photo) TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
  return true;
}

// Writes one page and closes `tif`.
bool WriteTiffPage(TIFF* tif, const BITMAPINFOHEADER* im, const FlorixOptions& o, std::string& err) {
  // Must come before the page's own tags, because WriteInfo may start a new directory and would
  // lose them.
  if ((o.hasInfo || o.hasTimestamp) && !WriteInfo(tif, o.info)) {
    TIFFClose(tif);
    err = Failure("The image information cannot be written.");
    return false;
  }
  const unsigned bits = im->biBitCount;
  const uint32_t w = uint32_t(im->biWidth), h = uint32_t(im->biHeight);
  const bool deep = IsDeepColourBits(bits);
  // Grey is written as one sample per pixel. Colour images qualify only if the monochrome option
  // is set and every pixel is grey.
  const bool grey = (bits == 8 && IsIdentityGrey(im)) || IsGrey16Bits(bits) ||
                    (o.monochrome && (bits == 24 || bits == 32 || deep) && IsAllGrey(im));
  const bool alpha = !grey && HasAlpha(im);
  uint16_t spp = grey || bits <= 8 ? 1 : alpha ? 4 : 3;
  // Deep colour is stored in 16-bit samples whatever its real depth: a 36-bit image has spp 3 and
  // bps 16, a 4-bit palette image spp 1 and bps 4.
  uint16_t bps = deep || IsGrey16Bits(bits) ? 16 : bits <= 8 ? uint16_t(bits) : 8;
  if (grey && bits == 24) bps = 8;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  uint16_t comp = o.compression == 1 ? COMPRESSION_LZW : o.compression == 2 ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE;
  TIFFSetField(tif, TIFFTAG_COMPRESSION, comp);
  std::vector<uint16_t> cmap;
  if (grey) {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  } else if (bits <= 8) {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    const uint32_t n = 1u << bits;
    // Holds all reds, then all greens, then all blues: 6 entries for a 1-bit image.
    cmap.resize(3 * n);
    const RGBQUAD* t = ColourTable(im);
    for (uint32_t i = 0; i < n; ++i) {
      // Multiplying by 257 maps 0 to 255 onto the full 16 bits: 255 becomes 65535. Reading back
      // takes the high byte, so 128 becomes 32896 and then 128 again.
      cmap[i] = uint16_t(t[i].rgbRed * 257);
      cmap[n + i] = uint16_t(t[i].rgbGreen * 257);
      cmap[2 * n + i] = uint16_t(t[i].rgbBlue * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, cmap.data(), cmap.data() + n, cmap.data() + 2 * n);
  } else {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    if (alpha) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
  }
  const unsigned sampleBits = SampleBits(bits);
  // Records the real depth for BitsFromMax to find on reading: 12 bits are written as 4095.
  if (bps == 16 && sampleBits < 16) TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, uint16_t((1u << sampleBits) - 1));
  if (im->biXPelsPerMeter > 0 && im->biYPelsPerMeter > 0) {
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    // The image counts per metre and the tag per centimetre, so 11811 is written as 118.11.
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(im->biXPelsPerMeter / 100.0));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(im->biYPelsPerMeter / 100.0));
  }
  const std::string app = PackAppBlock(o);
  if (!app.empty() && app.size() <= 0x7FFFFFFF) TIFFSetField(tif, kAppBlockTag, uint32_t(app.size()), app.data());
  // libtiff works out the strip height from the length of a row, so size, samples, bits and
  // compression have to be set by now.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  // Below 8 bits, bps / 8 is 0, so one byte per pixel is reserved instead.
  std::vector<uint8_t> line(size_t(w) * spp * (bps / 8 ? bps / 8 : 1) + 16);
  bool ok = true;
  for (uint32_t y = 0; y < h && ok; ++y) {
    const uint8_t* row = DibRow(im, y);
    const uint8_t* src = line.data();
    // Packed indexes and 16-bit grey already have the file's layout, so the row is passed without
    // a copy.
    if (bits <= 8 || IsGrey16Bits(bits)) {
      src = row;
    } else if (grey) {
      // In a grey pixel all channels are equal, so the first sample, blue, stands for the pixel.
      const size_t step = deep ? 6 : bits / 8, sample = bps / 8;
      for (uint32_t x = 0; x < w; ++x) std::memcpy(line.data() + x * sample, row + x * step, sample);
    } else if (deep) {
      // The DIB keeps blue first and TIFF red first, so the outer 16-bit samples change places.
      for (uint32_t x = 0; x < w; ++x) {
        std::memcpy(line.data() + 6 * x, row + 6 * x + 4, 2);
        std::memcpy(line.data() + 6 * x + 2, row + 6 * x + 2, 2);
        std::memcpy(line.data() + 6 * x + 4, row + 6 * x, 2);
      }
    } else {
      const size_t step = bits / 8;
      for (uint32_t x = 0; x < w; ++x) {
        line[spp * x] = row[x * step + 2];
        line[spp * x + 1] = row[x * step + 1];
        line[spp * x + 2] = row[x * step];
        if (alpha) line[spp * x + 3] = row[x * step + 3];
      }
    }
    ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(src), y, 0) >= 0;
  }
  // The directory is written only if every row was, but the TIFF is closed either way, so callers
  // must not close it again.
  ok = ok && TIFFWriteDirectory(tif);
  TIFFClose(tif);
  if (!ok) {
    err = Failure("The TIFF file cannot be written.");
    return false;
  }
  return true;
}

}  // namespace

// The file is built in a local buffer, so `out` keeps its old content when writing fails.
bool WriteTiff(const BITMAPINFOHEADER* im, const FlorixOptions& o, std::string& out, std::string& err) {
  InstallHandlers();
  t_lastError[0] = 0;
  std::string buf;
  MemFile mf;
  mf.buf = &buf;
  TIFF* tif = TIFFClientOpen("memory", "w", &mf, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
  if (!tif) {
    err = Failure("The TIFF file cannot be written.");
    return false;
  }
  if (!WriteTiffPage(tif, im, o, err)) return false;
  // WriteTiffPage has closed the TIFF by now, so libtiff no longer writes to the buffer and it can
  // be moved.
  out = std::move(buf);
  return true;
}

// Writes one page per call: with `append` it is added after the pages already there, otherwise a
// new file is begun. The descriptor must allow seeking and stays open, whatever the result.
bool WriteTiffFile(int fd, bool append, const BITMAPINFOHEADER* im, const FlorixOptions& o, std::string& err) {
  InstallHandlers();
  t_lastError[0] = 0;
  FdFile file{fd};
  // libtiff reads the header of a file to append to from where the descriptor stands.
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    err = "The TIFF file cannot be written.";
    return false;
  }
  TIFF* tif = TIFFClientOpen("file", append ? "a" : "w", &file, FdRead, FdWrite, FdSeek, FdClose, FdSize, FdMap,
                             MemUnmap);
  if (!tif) {
    err = Failure("The TIFF file cannot be written.");
    return false;
  }
  return WriteTiffPage(tif, im, o, err);
}

}  // namespace florix
