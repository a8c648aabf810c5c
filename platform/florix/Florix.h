// The image file library: reads and writes BMP, PNG, JPEG and TIFF (16-bit and multi-page
// included) as packed DIBs, with EXIF, resolution and the application's calibration and
// measurement block where the format can carry them.
//
// Images come back as packed DIB blocks (platform/florix/DibBlock.h) owned by the caller and
// freed with Florix_Free. Every reader checks the sizes it is given against the bytes present
// before it allocates or reads; a bad file gives null and an error text, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"

// Format ids of the library (0 = unknown).
enum : uint32_t { FLORIX_BMP = 1, FLORIX_JPEG = 2, FLORIX_PNG = 3, FLORIX_TIFF = 4 };

// Capability values at or above this one mean the library can write the format.
constexpr uint8_t kFlorixCanWrite = 64;
// Format flags: listed in the save-format list; carries calibration and measurements.
constexpr uint32_t kFlorixFlagSaveList = 0x10;
constexpr uint32_t kFlorixFlagMeasurements = 0x200;

struct FlorixFmtInfo {
  uint32_t id;
  const char* extension;    // main extension, without dot
  const char* description;  // e.g. "Portable Network Graphics"
  const char* name;         // e.g. "PNG"
  uint8_t capability;
  uint32_t flags;
};

struct FlorixExt {
  const char* extension;  // null ends the table
  uint32_t format;
};

// Image information carried as EXIF where the format allows it (UTF-8 texts).
struct FlorixImageInfo {
  char make[64];
  char model[64];
  char software[64];
  char description[256];
  char dateTime[20];  // "YYYY:MM:DD HH:MM:SS"
  double exposureSeconds;
  uint32_t isoSpeed;
};

// Open and save options. Zero-filled means defaults everywhere.
struct FlorixOptions {
  uint32_t format;           // out of open: the format read; in to save: 0 = from the extension
  uint32_t page;             // open: page of a multi-page file
  uint32_t pageCount;        // out of open
  uint8_t wantMeasurements;  // open: read the measurement block when the file has one
  uint8_t quick;             // open: image only, no metadata
  uint8_t monochrome;        // save: store a grey 24-bit or deep image as grey
  uint8_t hasTimestamp;      // save: info.dateTime is the time stamp to write
  uint8_t hasInfo;           // out of open / in to save: info holds EXIF fields
  uint8_t appendPage;        // save (TIFF): add a page to an existing file
  uint8_t hasBackground;     // open: `background` is given (else white)
  int32_t quality;           // JPEG quality 1..100; 0 = 90
  int32_t compression;       // TIFF: 0 none, 1 LZW, 2 deflate; PNG: 1..9 zlib level, 0 = default
  uint32_t background;       // open: colour 0x00BBGGRR under transparency a reader cannot keep (none at present)
  double calibration;        // image pixels per metre, 0 = none
  uint8_t* measurement;      // out of open (free with Florix_Free); in to save
  uint32_t measurementSize;
  FlorixImageInfo info;
  char16_t error[256];  // out: why an open or save failed
  // What the program's save dialog chose for the formats the program writes itself; the library
  // leaves them alone. The five save settings: .tft compression, .tft ratio, 1, FITS compression,
  // FITS zero padding; and the raw-file options record. Both valid when hasDialogOptions is set.
  int32_t saveSettings[5];
  uint8_t hasDialogOptions;
  uint8_t rawOptions[20];
};

const FlorixFmtInfo* Florix_FmtInfo();                 // table ended by id 0
const FlorixFmtInfo* Florix_GetFmtInfo(uint32_t id);  // null when the id is unknown
const FlorixExt* Florix_ExtFmt();                      // ended by a null extension
// Format id of a file name, a ".ext" or a bare extension (case-insensitive); 0 when unknown.
uint32_t Florix_GetExtFmt(const char* nameOrExtension);
uint32_t Florix_GetExtFmt(const char16_t* nameOrExtension);
bool Florix_SupportExif(uint32_t id);

// Null on failure, with options->error filled (when options is given).
BITMAPINFOHEADER* Florix_Open(const char16_t* path, FlorixOptions* options);
BITMAPINFOHEADER* Florix_OpenMemory(const void* data, size_t size, FlorixOptions* options);
// Whether the format (options->format, or FLORIX_BMP when 0) can store this image.
bool Florix_CanSave(const BITMAPINFOHEADER* image, const FlorixOptions* options);
// S_OK, or E_INVALIDARG / E_FAIL / E_OUTOFMEMORY with options->error filled. The file is
// replaced atomically. Format from options->format, else from the path's extension.
HRESULT Florix_Save(const char16_t* path, const BITMAPINFOHEADER* image, FlorixOptions* options);
// Encodes into memory (same rules; `format` must be given).
HRESULT Florix_SaveMemory(const BITMAPINFOHEADER* image, FlorixOptions* options, void** data, size_t* size);
// Frees images, measurement blocks and encoded buffers of the library.
void Florix_Free(void* block);
