// What the engine's threads and the save workers take of the capture settings. The user-interface
// thread copies them when a time lapse starts, when the pane's format changes, and with every frame
// a live window shows while a time lapse or trigger run may take frames (so a setting changed in
// the middle of a run applies from the next frame); other threads read only that copy, never the
// settings, the metadata table or the magnification table themselves.
#pragma once

#include <QString>

#include <memory>

#include "app/frame/MetadataTable.h"
#include "app/shell/CaptureFileSettings.h"

struct CaptureSnapshot {
  CaptureFileSettings files;     // naming, trigger destination and numbering, current target
  bool bmpAllowed = false;       // Auto\BMP
  int dpi = 0;                   // Settings\CaptureDPI
  bool fitsStretch = true;       // Settings\FitsStretch
  bool timestampList = false;    // Timestamp\Txt
  double calibration = 0;        // the live calibration at full size, 0 = none
  std::shared_ptr<const MetadataTable> metadata;  // never null once taken
};

// User-interface thread: takes the copy now.
void PublishCaptureSnapshot();
// Any thread: the copy taken last (defaults before the first one; never null).
std::shared_ptr<const CaptureSnapshot> CurrentCaptureSnapshot();
