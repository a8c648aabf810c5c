// Free functions of still capture: raw capture files, stills of the second camera library and
// the main frame's capture messages.
#pragma once

#include <QRect>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/core/PackedDib.h"
#include "app/view/CaptureEnv.h"
#include "platform/florix/Florix.h"
#include "platform/ui/Message.h"

class CMainFrame;
class MetadataTable;
struct CaptureMetadata;

// The part of a W x H grab that a capture keeps: the selection (live image coordinates, scaled
// to the still size for stills) when it lies inside the live image, else everything. False
// when nothing remains.
bool CaptureRect(const QRect& selection, int liveW, int liveH, int W, int H, bool still, QRect* out);

// A raw capture to a file: "*.dng" through the image library with the metadata, anything else
// in the raw layout the record's options name (a save dialog's choice), else the file-format
// settings'.
bool SaveRawCapture(const PackedDib* dib, const CaptureMetadata* metadata, FlorixOptions* options,
                    const QString& path);
// The FITS keys of a capture's metadata, or of a save record's image information (model, the
// capture time as DATE-OBS, the exposure, the gain).
struct FitsCaptureInfo FitsCaptureInfoOf(const CaptureMetadata& metadata);
struct FitsCaptureInfo FitsCaptureInfoOf(const FlorixOptions& record);
// A raw capture as FITS (astronomy edition); false when it could not be written. Compression as
// the FITS writer takes it; zero padding 0 or 1, or -1 for Settings\FitsStretch.
// The metadata items written are `items` (a copy, for writers on other threads) or the process's
// table. Without metadata the keys are `keys`, when given.
bool SaveRawCaptureAsFits(const PackedDib* dib, const CaptureMetadata* metadata, bool ask, const QString& path,
                          int compression = 0, int zeroPadding = -1, const MetadataTable* items = nullptr,
                          const struct FitsCaptureInfo* keys = nullptr);

// A still of the second camera library, posted to the main frame.
constexpr uint32_t kMsgLibraryStill = 2137;
struct LibraryStillResult {
  std::vector<uint8_t> bytes;
  BITMAPINFOHEADER header{};
  bool hasHeader = false;
};
// The completion callback handed to the library (runs on its thread; copies and posts).
void OnLibraryStill(const void* bytes, uint32_t size, const BITMAPINFOHEADER* header, intptr_t purpose);
// Where OnLibraryStill posts (the main frame's handle).
void SetLibraryStillReceiver(HWND mainWindow);
// Message 2137 on the main frame: true when an image window was opened.
bool HandleLibraryStill(LibraryStillResult* result, int purpose);
// The main frame's capture messages (2137, 2126).
void InstallCaptureMessages(CMainFrame* frame);
