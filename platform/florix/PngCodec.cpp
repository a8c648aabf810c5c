// PNG through libpng. libpng reports errors by longjmp, so the functions that call it hold
// only plain pointers between setjmp and the end.
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/florix/Codecs.h"

namespace florix {

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

struct ErrorSink {
  char text[200];
};

void ReadFn(png_structp png, png_bytep out, png_size_t len) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  if (len > s->size - s->pos) png_error(png, "The PNG file is truncated.");
  std::memcpy(out, s->data + s->pos, len);
  s->pos += len;
}

void WriteFn(png_structp png, png_bytep data, png_size_t len) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), len);
}
void FlushFn(png_structp) {}

void ErrorFn(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  std::strncpy(sink->text, msg ? msg : "PNG error", sizeof sink->text - 1);
  png_longjmp(png, 1);
}
void WarningFn(png_structp, png_const_charp) {}

constexpr png_byte kAppChunk[5] = {'q', 'v', 'A', 'b', 0};
constexpr uint64_t kMaxDeflateRatio = 1032;
// Chunks we have no use for whose handlers allocate the length the file claims before they read
// it (libpng only warns about a length above its limit): skipped unread.
constexpr png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf";

// Data and options for the part that runs under setjmp.
struct PngReadJob {
  Source src;
  FlorixOptions* o;
  BITMAPINFOHEADER* dib;
  png_bytep* rows;
  uint8_t* wide;  // 16-bit samples with alpha, before they find their image form
  char err[200];
};

// The bit count of opaque 16-bit samples: grey of 9 to 16 significant bits, or deep colour whose
// three channels have 10, 11, 12, 14 or 16.
unsigned SixteenBitForm(bool grey, png_color_8p sig) {
  if (grey) return sig && sig->gray >= 9 && sig->gray < 16 ? sig->gray : 16;
  if (sig && sig->red == sig->green && sig->green == sig->blue &&
      (sig->red == 10 || sig->red == 11 || sig->red == 12 || sig->red == 14))
    return 3u * sig->red;
  return 48;
}

// 16-bit samples with transparency: no image form keeps both their depth and their alpha. A
// picture whose every pixel is opaque loses nothing at its full depth (grey or deep colour, with
// the significant bits of sBIT); any other keeps its transparency in a 32-bit image, every sample
// and alpha rounded to 8 bits. Laying it over a background would bake that colour into the data.
// `wide` holds the rows as 16-bit grey+alpha or red, green, blue, alpha samples in host order.
unsigned WideTransparentForm(const uint16_t* wide, uint64_t samples, int channels, png_color_8p sig) {
  for (uint64_t i = uint64_t(channels) - 1; i < samples; i += uint64_t(channels))
    if (wide[i] != 0xFFFF) return 32;
  return SixteenBitForm(channels == 2, sig);
}

void FillFromWide(BITMAPINFOHEADER* dib, const uint8_t* wide, size_t wideStride, int channels) {
  const unsigned bits = dib->biBitCount;
  const int64_t w = dib->biWidth, h = dib->biHeight;
  const unsigned shift = bits == 32 ? 0 : 16 - (IsGrey16Bits(bits) ? bits : bits / 3);
  const auto byte = [](uint16_t v) { return uint8_t((uint32_t(v) * 255 + 32767) / 65535); };
  for (int64_t y = 0; y < h; ++y) {
    const auto* in = reinterpret_cast<const uint16_t*>(wide + size_t(y) * wideStride);
    uint8_t* row = DibRow(dib, y);
    auto* out16 = reinterpret_cast<uint16_t*>(row);
    for (int64_t x = 0; x < w; ++x) {
      const uint16_t* p = in + x * channels;
      const uint16_t r = p[0], g = channels == 2 ? p[0] : p[1], b = channels == 2 ? p[0] : p[2];
      if (bits == 32) {
        uint8_t* q = row + 4 * x;
        q[0] = byte(b), q[1] = byte(g), q[2] = byte(r), q[3] = byte(p[channels - 1]);
      } else if (channels == 2) {
        out16[x] = uint16_t(r >> shift);
      } else {
        out16[3 * x] = uint16_t(b >> shift), out16[3 * x + 1] = uint16_t(g >> shift), out16[3 * x + 2] = uint16_t(r >> shift);
      }
    }
  }
}

// Refuses, before libpng allocates its rows, an image above the pixel limit or one whose
// compressed data could not hold the rows the header claims.
void CheckSize(png_structp png, png_infop info, const Source& src, png_uint_32 w, png_uint_32 h, unsigned bits) {
  BITMAPINFOHEADER want{};
  want.biSize = 40;
  want.biWidth = int32_t(w);
  want.biHeight = int32_t(h);
  want.biPlanes = 1;
  want.biBitCount = WORD(bits);
  want.biCompression = BI_RGB;
  if (DibBytesFor(want) == 0) png_error(png, "The PNG image is too large.");
  // Deflate packs at most 1032 bytes into one; each row carries a filter byte.
  const uint64_t raw = (uint64_t(png_get_rowbytes(png, info)) + 1) * h;
  if (raw / kMaxDeflateRatio > uint64_t(src.size - src.pos) + 64) png_error(png, "The PNG file is truncated.");
}

// The resolution and, unless a quick look, the program's own block after the rows.
void FinishRead(png_structp png, png_infop info, PngReadJob& job) {
  png_uint_32 rx, ry;
  int unit;
  if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx <= 0x7FFFFFFF && ry <= 0x7FFFFFFF) {
    job.dib->biXPelsPerMeter = int32_t(rx);
    job.dib->biYPelsPerMeter = int32_t(ry);
  }
  if (!job.o->quick) {
    png_read_end(png, info);
    png_unknown_chunkp chunks = nullptr;
    int n = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < n; ++i)
      if (std::memcmp(chunks[i].name, kAppChunk, 4) == 0) UnpackAppBlock(chunks[i].data, chunks[i].size, *job.o);
  }
}

// 16-bit samples with an alpha channel or a colour key: decoded whole with their alpha, then put
// in the form WideTransparentForm chooses.
void ReadWideTransparent(png_structp png, png_infop info, PngReadJob& job, png_uint_32 w, png_uint_32 h, int colour,
                         png_color_8p sig) {
  const bool grey = !(colour & PNG_COLOR_MASK_COLOR);
  if (!(colour & PNG_COLOR_MASK_ALPHA)) png_set_tRNS_to_alpha(png);
  png_set_swap(png);
  // The largest form it may take: deep colour, or a 32-bit image of a grey one.
  CheckSize(png, info, job.src, w, h, grey ? 32 : 48);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = grey ? 2 : 4;
  const uint64_t stride = uint64_t(w) * uint64_t(channels) * 2;
  if (png_get_rowbytes(png, info) != stride) png_error(png, "The PNG image layout is not supported.");
  if (stride * h > SIZE_MAX / 2) png_error(png, "The PNG image is too large.");
  job.wide = static_cast<uint8_t*>(std::malloc(size_t(stride * h)));
  job.rows = static_cast<png_bytep*>(std::calloc(h, sizeof(png_bytep)));
  if (!job.wide || !job.rows) png_error(png, "Out of memory.");
  for (png_uint_32 y = 0; y < h; ++y) job.rows[y] = job.wide + size_t(y) * size_t(stride);
  png_read_image(png, job.rows);
  const unsigned bits =
      WideTransparentForm(reinterpret_cast<const uint16_t*>(job.wide), stride / 2 * h, channels, sig);
  job.dib = NewDib(int32_t(w), int32_t(h), bits);
  if (!job.dib) png_error(png, "The PNG image is too large.");
  FillFromWide(job.dib, job.wide, size_t(stride), channels);
  std::free(job.wide);
  job.wide = nullptr;
  FinishRead(png, info, job);
}

void ReadPngUnderJmp(png_structp png, png_infop info, PngReadJob& job) {
  png_set_read_fn(png, &job.src, ReadFn);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kAppChunk, 1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, 5);
  png_read_info(png, info);
  png_uint_32 w, h;
  int depth, colour, interlace;
  png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) png_error(png, "The PNG image has an invalid size.");
  png_color_8p sig = nullptr;
  png_get_sBIT(png, info, &sig);
  unsigned bits = 24;
  const bool transparent = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  if (transparent && depth == 16) return ReadWideTransparent(png, info, job, w, h, colour, sig);
  if (transparent && depth <= 8) {
    // Transparency of 8 bits or fewer a sample (palette entries, a grey or colour key, grey with
    // alpha) becomes the alpha of a 32-bit image, exactly as the file has it.
    png_set_expand(png);
    if (!(colour & PNG_COLOR_MASK_ALPHA)) png_set_tRNS_to_alpha(png);
    if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    bits = 32;
  } else if (colour == PNG_COLOR_TYPE_PALETTE) {
    bits = 8;
    if (depth < 8) png_set_packing(png);
  } else if (colour == PNG_COLOR_TYPE_GRAY) {
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    bits = 8;
  } else {
    png_set_bgr(png);
  }
  if (depth == 16) {
    // Opaque 16-bit samples at their depth, narrowed to the significant bits the file names.
    png_set_swap(png);
    bits = SixteenBitForm(colour == PNG_COLOR_TYPE_GRAY, sig);
    if (bits != 16 && bits != 48) png_set_shift(png, sig);
  }
  CheckSize(png, info, job.src, w, h, bits);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  job.dib = NewDib(int32_t(w), int32_t(h), bits);
  if (!job.dib) png_error(png, "The PNG image is too large.");
  size_t stride = DibStride(job.dib);
  if (png_get_rowbytes(png, info) > stride) png_error(png, "The PNG image layout is not supported.");
  if (colour == PNG_COLOR_TYPE_PALETTE && bits == 8) {
    png_colorp pal = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &pal, &count);
    RGBQUAD* t = ColourTable(job.dib);
    std::memset(t, 0, 1024);
    for (int i = 0; i < count && i < 256; ++i) t[i] = RGBQUAD{pal[i].blue, pal[i].green, pal[i].red, 0};
    job.dib->biClrUsed = 256;
  }
  job.rows = static_cast<png_bytep*>(std::calloc(h, sizeof(png_bytep)));
  if (!job.rows) png_error(png, "Out of memory.");
  for (png_uint_32 y = 0; y < h; ++y) job.rows[y] = DibRow(job.dib, y);
  png_read_image(png, job.rows);
  FinishRead(png, info, job);
}

}  // namespace

BITMAPINFOHEADER* ReadPng(const uint8_t* data, size_t size, FlorixOptions& o, std::string& err) {
  ErrorSink sink{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, ErrorFn, WarningFn);
  if (!png) {
    err = "Out of memory.";
    return nullptr;
  }
  png_infop info = png_create_info_struct(png);
  PngReadJob job{{data, size, 0}, &o, nullptr, nullptr, nullptr, {}};
  PngReadJob* volatile pj = &job;
  if (!info || setjmp(png_jmpbuf(png))) {
    std::free(pj->rows);
    std::free(pj->wide);
    FreeBlock(pj->dib);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    err = sink.text[0] ? sink.text : "The PNG file cannot be read.";
    return nullptr;
  }
  ReadPngUnderJmp(png, info, job);
  std::free(job.rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return job.dib;
}

namespace {

struct PngWriteJob {
  const BITMAPINFOHEADER* image;
  const FlorixOptions* o;
  std::string* out;
  uint8_t* rowBuf;  // row converted to grey, when needed
  const std::string* app;
};

void WritePngUnderJmp(png_structp png, png_infop info, PngWriteJob& job) {
  const BITMAPINFOHEADER* im = job.image;
  unsigned bits = im->biBitCount;
  png_set_write_fn(png, job.out, WriteFn, FlushFn);
  if (job.o->compression > 0 && job.o->compression <= 9) png_set_compression_level(png, job.o->compression);
  int colour, depth;
  bool toGrey = false;
  if (bits <= 8) {
    if (IsIdentityGrey(im)) {
      colour = PNG_COLOR_TYPE_GRAY;
      depth = 8;
    } else {
      colour = PNG_COLOR_TYPE_PALETTE;
      depth = int(bits);
    }
  } else if (IsGrey16Bits(bits)) {
    colour = PNG_COLOR_TYPE_GRAY;
    depth = 16;
  } else {
    toGrey = job.o->monochrome && IsAllGrey(im);
    const bool alpha = HasAlpha(im);
    colour = toGrey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                    : alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    depth = IsDeepColourBits(bits) ? 16 : 8;
  }
  png_set_IHDR(png, info, png_uint_32(im->biWidth), png_uint_32(im->biHeight), depth, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    png_color pal[256];
    uint32_t n = ColourTableEntries(bits);
    const RGBQUAD* t = ColourTable(im);
    for (uint32_t i = 0; i < n; ++i) pal[i] = png_color{t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue};
    png_set_PLTE(png, info, pal, int(n));
  }
  unsigned sampleBits = SampleBits(bits);
  png_color_8 sig{};
  if (depth == 16 && sampleBits < 16) {
    sig.red = sig.green = sig.blue = sig.gray = png_byte(sampleBits);
    png_set_sBIT(png, info, &sig);
  }
  if (im->biXPelsPerMeter > 0 && im->biYPelsPerMeter > 0)
    png_set_pHYs(png, info, png_uint_32(im->biXPelsPerMeter), png_uint_32(im->biYPelsPerMeter), PNG_RESOLUTION_METER);
  png_unknown_chunk chunk{};
  if (!job.app->empty()) {
    std::memcpy(chunk.name, kAppChunk, 5);
    chunk.data = reinterpret_cast<png_bytep>(const_cast<char*>(job.app->data()));
    chunk.size = job.app->size();
    chunk.location = PNG_HAVE_IHDR;
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kAppChunk, 1);
    png_set_unknown_chunks(png, info, &chunk, 1);
  }
  png_write_info(png, info);
  if (depth == 16) {
    png_set_swap(png);
    if (sampleBits < 16) png_set_shift(png, &sig);
  }
  if (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_RGB_ALPHA) {
    png_set_bgr(png);
    if (bits == 32 && colour == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0, PNG_FILLER_AFTER);
  }
  const size_t w = size_t(im->biWidth);
  for (int64_t y = 0; y < im->biHeight; ++y) {
    const uint8_t* row = DibRow(im, y);
    if (toGrey && colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
      // Blue and alpha of each 32-bit pixel.
      for (size_t x = 0; x < w; ++x) job.rowBuf[2 * x] = row[4 * x], job.rowBuf[2 * x + 1] = row[4 * x + 3];
      row = job.rowBuf;
    } else if (toGrey) {
      // Blue of each pixel, in the sample size of the source.
      const size_t step = IsDeepColourBits(bits) ? 6 : bits / 8, sample = depth / 8;
      for (size_t x = 0; x < w; ++x) std::memcpy(job.rowBuf + x * sample, row + x * step, sample);
      row = job.rowBuf;
    }
    png_write_row(png, const_cast<png_bytep>(row));
  }
  png_write_end(png, info);
}

}  // namespace

bool WritePng(const BITMAPINFOHEADER* image, const FlorixOptions& o, std::string& out, std::string& err) {
  ErrorSink sink{};
  std::vector<uint8_t> rowBuf(size_t(image->biWidth) * 2 + 8);
  std::string app = PackAppBlock(o);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, ErrorFn, WarningFn);
  if (!png) {
    err = "Out of memory.";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  PngWriteJob job{image, &o, &out, rowBuf.data(), &app};
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    err = sink.text[0] ? sink.text : "The PNG file cannot be written.";
    return false;
  }
  WritePngUnderJmp(png, info, job);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace florix
