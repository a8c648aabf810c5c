// A user who keeps changing magnification, file type, name prefix and metadata while the
// engine thread takes frames: one round of changes per frame the engine thread waits for.
#pragma once

#include <QString>

#include <atomic>

#include "app/core/MetadataTable.h"
#include "app/shell/CaptureFileSettings.h"
#include "app/shell/Magnification.h"
#include "app/view/CaptureEnv.h"
#include "tests/app/TestUtil.h"

// Rounds of changes until `done`; `rounds` counts them for the engine thread.
inline void ChangeCaptureSettingsUntil(const std::atomic<bool>& done, std::atomic<int>& rounds) {
  for (int round = 0; !done.load(); ++round) {
    MagnificationTable edited = TheMagnificationTable();
    edited.entries[0].calibration = 4.0e5 + round;
    TheMagnificationTable() = edited;
    TheCaptureFileSettings().fileType = round % 2 ? "tif" : "png";
    TheCaptureFileSettings().prefix = round % 2 ? "b" : "a";
    NoteCaptureFormat();
    TheMetadataTable().SetItem("comment", round % 2 != 0, QString("round %1").arg(round));
    ++rounds;
    PumpEvents();
  }
}
