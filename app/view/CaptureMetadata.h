// What a captured image says about its exposure: filled when a frame is grabbed, read by the
// savers (EXIF fields, raw layouts, FITS headers).
#pragma once

#include <cstdint>

#include "platform/florix/Florix.h"

struct CaptureMetadata {
  uint32_t exposure;
  uint32_t exposureScale;  // exposure units per second
  uint32_t gain;
  int32_t binning;
  float pixelSizeX, pixelSizeY;  // micrometres
  uint32_t reserved1;
  int32_t latitude, longitude;  // degrees x 1000000
  uint32_t reserved2;
  uint64_t timestamp;
  uint32_t frameNumber;
  uint8_t imageIdEnabled;
  char dateTimeOrg[24];
  char dateTimeDigitized[24];
  char model[32];
  char serialNumber[32];
  char copyright[256];
  char observer[256];
  char comment[256];
  char description[256];
  char ccdTemperature[32];
  char setTemperature[32];
  char object[256];
  char imageType[128];
  uint8_t monochrome;
};

// The source a capture comes from, as its metadata reads it: the kind (1: an SDK camera), the
// camera object and the camera's model record.
struct CaptureSource {
  int32_t kind = 0;
  void* camera = nullptr;
  const void* model = nullptr;
};

class MetadataTable;

// Fills the record from the source and the metadata table; `info` is the engine's 112-byte frame
// information of the grab, or null. Reads no window: engine threads call it too, with the table
// of the capture snapshot (the process's table is the user-interface thread's).
void FillCaptureMetadata(const CaptureSource& source, CaptureMetadata* metadata, const void* info, bool still,
                         const MetadataTable& table);
// The same with the process's table (user-interface thread).
void FillCaptureMetadata(const CaptureSource& source, CaptureMetadata* metadata, const void* info, bool still);
// The record's fields in the image library's save options (EXIF items and flags).
void CopyMetadataToOptions(const CaptureMetadata& metadata, FlorixOptions& options);
