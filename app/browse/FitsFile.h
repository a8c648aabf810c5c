// FITS image files on CFITSIO: images and raw camera frames in, packed DIBs out, with the
// capture information as header keys. The first FITS row is the picture's top row: the files
// written say so (ROWORDER = 'TOP-DOWN'), and files without ROWORDER are read so; a file with
// ROWORDER = 'BOTTOM-UP' is read with its first row at the bottom.
// Names go to CFITSIO as they are (no "!", "-", "mem://" or "[...]" syntax), and writes replace
// the target only after a temporary file in its folder has been closed without error.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/PackedDib.h"
#include "app/browse/Demosaic.h"

class MetadataTable;

// What the header-key writer takes about a frame (texts are written as they are).
struct FitsCaptureInfo {
  // The metadata items to write: a copy for writers on other threads; null, the process's table
  // (user-interface thread).
  const MetadataTable* items = nullptr;
  int gain = 0;
  std::string model;
  float pixelWidth = 0, pixelHeight = 0;  // microns
  int binning = 0;
  std::string dateObs, dateFile, object;
  std::string ccdTemp, setTemp;  // decimal numbers as text
  std::string imageType;
  int64_t timestamp = 0;  // microseconds
  int sequence = 0;
  double exposure = 0;  // seconds
  // Header cards of the file the image was read from (80 characters each), written back beside
  // the writer's own keys.
  std::vector<std::string> keptCards;
};

// Compression types of the writers: 0 none, 2 Rice, 3 H-compress, other non-zero GZIP.
enum FitsCompression : int { kFitsNone = 0, kFitsRice = 2, kFitsHCompress = 3, kFitsGzip = 4 };

// Rename failures after a good write; CFITSIO's own "could not create the file".
constexpr int kFitsRenameFailed = 105;

// The demosaic entry point (bound at start-up) and the application's identity for the
// creator key. Without a demosaic, Bayer files read as monochrome.
void SetFitsDemosaic(DemosaicFunction deBayer);
void SetFitsIdentity(const QString& product, const QString& version);

// A new image (24 or 48 bits, or a deep count from BITDEPTH), or null on any failure. `mono`
// tells whether the file held one grey plane (no colour planes, no Bayer mosaic).
// `cards` receives the header cards a save writes back (all but the data unit's layout).
PackedDib* ReadFitsImage(const QString& path, bool* mono = nullptr, std::vector<std::string>* cards = nullptr);
PackedDib* ReadFitsImage(const void* data, size_t size);

// 0, E_NOTIMPL for bit counts it cannot store (nothing touched), or the first CFITSIO status.
int WriteFitsImage(const PackedDib* image, const QString& path, bool writeKeys, const FitsCaptureInfo* info,
                   int compression, bool stretch, bool greyToMono);
// A raw frame: 40-byte header (width, height, sample depth 8..16 in the bit count, mosaic code
// "RGGB", "GRBG", "GBRG", "BGGR" or "YYYY" in the compression field), then bottom-up rows of
// 1-byte (depth <= 8) or 2-byte samples without padding. 0, -1 when no memory, or the status.
int WriteFitsRaw(const BITMAPINFOHEADER* frame, const QString& path, bool writeKeys, const FitsCaptureInfo* info,
                 int compression, bool stretch);
