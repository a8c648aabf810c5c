// What the engine's threads and the save workers take of the capture settings. A live window's
// sink holds its own copy (LiveFrameSink::Settings); the user-interface thread takes a new one
// when the window opens, when a run starts and when a setting changes (NoteCaptureFormat), so a
// change in the middle of a run applies from the next frame. Other threads read only that copy,
// never the settings, the metadata table or the magnification table themselves.
#pragma once

#include <QString>

#include <memory>

#include "app/core/MetadataTable.h"
#include "app/shell/CaptureFileSettings.h"

struct CaptureSnapshot {
  CaptureFileSettings files;     // naming, trigger destination and numbering, current target
  int format = 0;                // the pane's capture format (CaptureFormat)
  bool bmpAllowed = false;       // Auto\BMP
  int dpi = 0;                   // Settings\CaptureDPI
  bool fitsStretch = true;       // Settings\FitsStretch
  bool timestampList = false;    // Timestamp\Txt
  double calibration = 0;        // the live calibration at full size, 0 = none
  std::shared_ptr<const MetadataTable> metadata;  // never null
};

// User-interface thread: a copy of the settings as they are now.
std::shared_ptr<const CaptureSnapshot> TakeCaptureSnapshot();
// Any thread: the defaults, with an empty table of this edition (a job queued without a copy).
std::shared_ptr<const CaptureSnapshot> DefaultCaptureSnapshot();
