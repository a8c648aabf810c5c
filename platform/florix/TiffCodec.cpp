// TIFF through libtiff, read from and written to memory: grey 1/4/8/16 bits, palette, RGB with
// 8 or 16 bits per sample, several pages; other layouts through libtiff's RGBA reader.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/florix/Codecs.h"

namespace florix {

namespace {

// Memory file for TIFFClientOpen: reads from `data`, writes into `buf`.
struct MemFile {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::string* buf = nullptr;
  uint64_t pos = 0;
};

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
  if (f->pos + uint64_t(n) > f->buf->size()) f->buf->resize(size_t(f->pos + uint64_t(n)));
  std::memcpy(f->buf->data() + f->pos, in, size_t(n));
  f->pos += uint64_t(n);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  uint64_t size = f->buf ? f->buf->size() : f->size;
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(f->pos) : int64_t(size);
  int64_t p = base + int64_t(off);
  if (p < 0) return toff_t(-1);
  f->pos = uint64_t(p);
  return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) {
  auto* f = static_cast<MemFile*>(h);
  return f->buf ? f->buf->size() : f->size;
}
// A file being read is handed to libtiff as mapped memory: its unmapped path refuses some
// valid tiled files.
int MemMap(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemFile*>(h);
  if (f->buf || !f->data) return 0;
  *base = const_cast<uint8_t*>(f->data);
  *size = f->size;
  return 1;
}
void MemUnmap(thandle_t, void*, toff_t) {}

// libtiff reports through process-wide handlers; the last message of the calling thread is kept.
thread_local char t_lastError[256];
void ErrorHandler(const char*, const char* fmt, va_list ap) { std::vsnprintf(t_lastError, sizeof t_lastError, fmt, ap); }
void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(ErrorHandler);
    TIFFSetWarningHandler(nullptr);
  });
}

std::string Failure(const char* what) {
  std::string s = what;
  if (t_lastError[0]) s += std::string(" (") + t_lastError + ")";
  return s;
}

// Significant bits from MaxSampleValue when it is 2^k - 1 for a k below 16.
unsigned BitsFromMax(TIFF* tif, unsigned stored) {
  uint16_t maxv = 0;
  if (!TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &maxv)) return stored;
  for (unsigned k = 9; k < 16; ++k)
    if (maxv == (1u << k) - 1) return k;
  return stored;
}

// Rows come back in stored order (as the file's own orientation asks); the caller turns them.
BITMAPINFOHEADER* ReadRgba(TIFF* tif, uint32_t w, uint32_t h, uint16_t orientation, std::string& err) {
  char emsg[1024] = "";
  if (!TIFFRGBAImageOK(tif, emsg)) {
    err = std::string("The TIFF layout is not supported: ") + emsg;
    return nullptr;
  }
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
  if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), orientation, 0)) {
    FreeBlock(dib);
    err = Failure("The TIFF image cannot be read.");
    return nullptr;
  }
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* dst = DibRow(dib, y);
    const uint32_t* src = raster.data() + size_t(y) * w;
    for (uint32_t x = 0; x < w; ++x) {
      dst[3 * x] = uint8_t(TIFFGetB(src[x]));
      dst[3 * x + 1] = uint8_t(TIFFGetG(src[x]));
      dst[3 * x + 2] = uint8_t(TIFFGetR(src[x]));
    }
  }
  return dib;
}

}  // namespace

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
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};
  uint32_t pages = 0;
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
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
  // Pick the DIB form; anything else goes through the RGBA reader.
  unsigned bits = 0;
  bool greyPhoto = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  bool contig = planar == PLANARCONFIG_CONTIG || spp == 1;
  if (!TIFFIsTiled(tif) && contig) {
    if (greyPhoto && spp == 1 && (bps == 1 || bps == 4 || bps == 8)) bits = bps;
    else if (greyPhoto && spp == 1 && bps == 16) bits = BitsFromMax(tif, 16);
    else if (photometric == PHOTOMETRIC_PALETTE && spp == 1 && (bps == 1 || bps == 4 || bps == 8)) bits = bps;
    else if (photometric == PHOTOMETRIC_RGB && spp >= 3 && bps == 8) bits = 24;
    else if (photometric == PHOTOMETRIC_RGB && spp >= 3 && bps == 16) {
      unsigned k = BitsFromMax(tif, 16);
      bits = k == 10 || k == 11 || k == 12 || k == 14 ? 3 * k : 48;
    }
  }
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
    tmsize_t lineSize = TIFFScanlineSize(tif);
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
        for (uint32_t i = 0; i < n; ++i) t[i] = RGBQUAD{uint8_t(b[i] >> 8), uint8_t(g[i] >> 8), uint8_t(r[i] >> 8), 0};
      } else {
        for (uint32_t i = 0; i < n; ++i) {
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
      for (int i = 0; i < 256; ++i) t[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    }
    const size_t stride = DibStride(dib);
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
        FreeBlock(dib);
        err = Failure("The TIFF image data is damaged or truncated.");
        return nullptr;
      }
      uint8_t* dst = DibRow(dib, y);
      if (bits <= 8) {
        std::memcpy(dst, line.data(), size_t(std::min<uint64_t>(need, stride)));
        if (invert8)
          for (uint32_t x = 0; x < w; ++x) dst[x] = uint8_t(255 - dst[x]);
      } else if (IsGrey16Bits(bits)) {
        std::memcpy(dst, line.data(), size_t(w) * 2);
        if (photometric == PHOTOMETRIC_MINISWHITE) {
          uint16_t maxv = uint16_t((1u << bits) - 1);
          for (uint32_t x = 0; x < w; ++x) {
            uint16_t v;
            std::memcpy(&v, dst + 2 * x, 2);
            v = uint16_t(maxv - std::min<uint16_t>(v, maxv));
            std::memcpy(dst + 2 * x, &v, 2);
          }
        }
      } else if (bits == 24) {
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t* s = line.data() + size_t(x) * spp;
          dst[3 * x] = s[2];
          dst[3 * x + 1] = s[1];
          dst[3 * x + 2] = s[0];
        }
      } else {
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t* s = line.data() + size_t(x) * spp * 2;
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
    double f = resUnit == RESUNIT_CENTIMETER ? 100.0 : resUnit == RESUNIT_INCH ? 10000.0 / 254.0 : 0;
    dib->biXPelsPerMeter = int32_t(xr * f + 0.5);
    dib->biYPelsPerMeter = int32_t(yr * f + 0.5);
  }
  dib = Orient(dib, orientation);
  if (!dib) err = "Out of memory.";
  return dib;
}

bool WriteTiff(const BITMAPINFOHEADER* im, const FlorixOptions& o, const std::string& existing, std::string& out,
               std::string& err) {
  InstallHandlers();
  t_lastError[0] = 0;
  std::string buf = existing;
  MemFile mf;
  mf.buf = &buf;
  TIFF* tif = TIFFClientOpen("memory", existing.empty() ? "w" : "a", &mf, MemRead, MemWrite, MemSeek, MemClose,
                             MemSize, MemMap, MemUnmap);
  if (!tif) {
    err = Failure("The TIFF file cannot be written.");
    return false;
  }
  const unsigned bits = im->biBitCount;
  const uint32_t w = uint32_t(im->biWidth), h = uint32_t(im->biHeight);
  const bool deep = IsDeepColourBits(bits);
  const bool grey = (bits == 8 && IsIdentityGrey(im)) || IsGrey16Bits(bits) ||
                    (o.monochrome && (bits == 24 || bits == 32 || deep) && IsAllGrey(im));
  uint16_t spp = grey || bits <= 8 ? 1 : 3;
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
    cmap.resize(3 * n);
    const RGBQUAD* t = ColourTable(im);
    for (uint32_t i = 0; i < n; ++i) {
      cmap[i] = uint16_t(t[i].rgbRed * 257);
      cmap[n + i] = uint16_t(t[i].rgbGreen * 257);
      cmap[2 * n + i] = uint16_t(t[i].rgbBlue * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, cmap.data(), cmap.data() + n, cmap.data() + 2 * n);
  } else {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  }
  const unsigned sampleBits = SampleBits(bits);
  if (bps == 16 && sampleBits < 16) TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, uint16_t((1u << sampleBits) - 1));
  if (im->biXPelsPerMeter > 0 && im->biYPelsPerMeter > 0) {
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(im->biXPelsPerMeter / 100.0));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(im->biYPelsPerMeter / 100.0));
  }
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  std::vector<uint8_t> line(size_t(w) * spp * (bps / 8 ? bps / 8 : 1) + 16);
  bool ok = true;
  for (uint32_t y = 0; y < h && ok; ++y) {
    const uint8_t* row = DibRow(im, y);
    const uint8_t* src = line.data();
    if (bits <= 8 || IsGrey16Bits(bits)) {
      src = row;
    } else if (grey) {
      const size_t step = deep ? 6 : bits / 8, sample = bps / 8;
      for (uint32_t x = 0; x < w; ++x) std::memcpy(line.data() + x * sample, row + x * step, sample);
    } else if (deep) {
      for (uint32_t x = 0; x < w; ++x) {
        std::memcpy(line.data() + 6 * x, row + 6 * x + 4, 2);
        std::memcpy(line.data() + 6 * x + 2, row + 6 * x + 2, 2);
        std::memcpy(line.data() + 6 * x + 4, row + 6 * x, 2);
      }
    } else {
      const size_t step = bits / 8;
      for (uint32_t x = 0; x < w; ++x) {
        line[3 * x] = row[x * step + 2];
        line[3 * x + 1] = row[x * step + 1];
        line[3 * x + 2] = row[x * step];
      }
    }
    ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(src), y, 0) >= 0;
  }
  ok = ok && TIFFWriteDirectory(tif);
  TIFFClose(tif);
  if (!ok) {
    err = Failure("The TIFF file cannot be written.");
    return false;
  }
  out = std::move(buf);
  return true;
}

}  // namespace florix
