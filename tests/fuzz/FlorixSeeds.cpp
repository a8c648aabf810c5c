// Writes a starting corpus for fuzz_florix: small files of every format and depth the library
// writes, with EXIF, resolution, the application block and a second TIFF page; transparent
// PNGs, a turned JPEG and a run-length encoded bitmap. Usage: fuzz_florix_seeds <folder>.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/florix/DibBlock.h"
#include "platform/florix/Florix.h"

namespace {

BITMAPINFOHEADER* Picture(unsigned bits) {
  BITMAPINFOHEADER* d = florix::NewDib(13, 7, bits);
  if (!d) return nullptr;
  d->biXPelsPerMeter = d->biYPelsPerMeter = 3780;
  for (int y = 0; y < 7; ++y) {
    uint8_t* row = florix::DibRow(d, y);
    for (size_t i = 0; i < florix::DibStride(d); ++i) row[i] = uint8_t(i * 29 + y * 71);
  }
  return d;
}

bool Write(const std::filesystem::path& p, const void* data, size_t size) {
  std::ofstream f(p, std::ios::binary);
  f.write(static_cast<const char*>(data), std::streamsize(size));
  return bool(f);
}

// A PNG through libpng's simple writer (pixels in `format`, an RGBA colour map when given).
bool WritePng(const std::filesystem::path& p, png_uint_32 format, const void* pixels, const void* colourMap,
              png_uint_32 colours) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 3;
  image.height = 2;
  image.format = format;
  image.colormap_entries = colours;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, pixels, 0, colourMap)) return false;
  std::string out(size, '\0');
  return png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colourMap) && Write(p, out.data(), size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const uint32_t formats[] = {FLORIX_BMP, FLORIX_PNG, FLORIX_JPEG, FLORIX_TIFF};
  const unsigned depths[] = {1, 4, 8, 12, 16, 24, 32, 36, 48};
  uint8_t block[40];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = uint8_t(i);
  int written = 0;
  for (uint32_t fmt : formats)
    for (unsigned bits : depths) {
      BITMAPINFOHEADER* image = Picture(bits);
      FlorixOptions o{};
      o.format = fmt;
      o.compression = fmt == FLORIX_TIFF ? int(bits % 3) : 0;
      o.calibration = 1e-6;
      o.measurement = block;
      o.measurementSize = sizeof block;
      o.hasInfo = 1;
      std::strcpy(o.info.make, "Seed");
      std::strcpy(o.info.dateTime, "2026:01:02 03:04:05");
      o.info.exposureSeconds = 0.01;
      void* data = nullptr;
      size_t size = 0;
      if (Florix_CanSave(image, &o) && SUCCEEDED(Florix_SaveMemory(image, &o, &data, &size))) {
        std::string name = std::to_string(fmt) + "_" + std::to_string(bits);
        if (Write(dir / name, data, size)) ++written;
        Florix_Free(data);
      }
      Florix_Free(image);
    }
  // A two-page TIFF.
  const std::filesystem::path pages = dir / "pages.tif";
  std::filesystem::remove(pages);
  for (unsigned bits : {24u, 16u}) {
    BITMAPINFOHEADER* image = Picture(bits);
    FlorixOptions o{};
    o.appendPage = 1;
    if (SUCCEEDED(Florix_Save(pages.u16string().c_str(), image, &o))) ++written;
    Florix_Free(image);
  }
  // Transparent PNGs: RGBA, grey with alpha, a palette with alpha.
  const uint8_t rgba[24] = {200, 100, 0, 0, 200, 100, 0, 255, 0, 0, 0, 128, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const uint8_t indices[6] = {0, 1, 2, 2, 1, 0};
  const uint8_t map[12] = {200, 100, 0, 0, 0, 0, 0, 128, 10, 20, 30, 255};
  written += WritePng(dir / "rgba.png", PNG_FORMAT_RGBA, rgba, nullptr, 0);
  written += WritePng(dir / "ga.png", PNG_FORMAT_GA, rgba, nullptr, 0);
  written += WritePng(dir / "palette.png", PNG_FORMAT_RGBA_COLORMAP, indices, map, 3);
  // A JPEG whose EXIF block says it was taken turned (orientation 6).
  {
    BITMAPINFOHEADER* image = Picture(24);
    FlorixOptions o{};
    o.format = FLORIX_JPEG;
    void* data = nullptr;
    size_t size = 0;
    if (SUCCEEDED(Florix_SaveMemory(image, &o, &data, &size))) {
      static const char kExif[] = "\xFF\xE1\x00\x22" "Exif\0\0" "II*\0\x08\0\0\0" "\x01\0"
                                  "\x12\x01\x03\0\x01\0\0\0" "\x06\0\0\0" "\0\0\0\0";
      std::string jpg(static_cast<const char*>(data), size);
      jpg.insert(2, kExif, sizeof kExif - 1);
      written += Write(dir / "turned.jpg", jpg.data(), jpg.size());
      Florix_Free(data);
    }
    Florix_Free(image);
  }
  // An RLE8 bitmap: a run, literal pixels, a move, line ends and the end mark.
  const uint8_t rle[] = {3, 7, 0, 0, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 0, 2, 9, 0, 1};
  std::string bmp(14 + 40 + 8, '\0');
  auto put32 = [&bmp](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
  bmp[0] = 'B', bmp[1] = 'M';
  put32(10, 14 + 40 + 8);
  put32(14, 40);
  put32(18, 4);
  put32(22, 3);
  bmp[26] = 1, bmp[28] = 8;
  put32(30, 1);
  put32(46, 2);
  put32(54 + 4, 0x00FFFFFF);
  bmp.append(reinterpret_cast<const char*>(rle), sizeof rle);
  put32(2, uint32_t(bmp.size()));
  if (Write(dir / "rle8.bmp", bmp.data(), bmp.size())) ++written;
  std::printf("%d seed files in %s\n", written, dir.c_str());
  return written > 0 ? 0 : 1;
}
