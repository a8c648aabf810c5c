// The capture naming record of the application: file types, name formats, record and time-lapse
// settings, trigger destination and the current target. The user-interface thread owns it; other
// threads take a copy (app/view/CaptureSnapshot.h).
#pragma once

#include <QString>

// The automatic names read this record too (app/shell/AutoCaptureNames.h); their running
// number is the program-wide untitled counter of the image windows.
struct CaptureFileSettings {
  QString fileType = "tif";    // titleext\ext, without the dot
  QString rawFileType = "dng"; // titleext\raw
  QString prefix;              // titleext\title
  int nameFormat = 4;          // Auto\filenameFormat
  int autoSubdir = 0;          // Auto\Subdir (date list)
  QString recordFolder;        // cache of Record\Path
  QString recordTitle;
  int recordFileType = 0;  // 0 ser, 1 avi, 2 mp4
  int recordNameFormat = 0;
  bool timeLimitOn = false, frameLimitOn = false;
  int timeLimit = 0, frameLimit = 0;
  int recordSubdir = 0;
  unsigned recordCounter = 0;  // not stored
  QString astroFolder;         // cache of Autoastro\Path
  bool everyFrame = false, countLimitOn = false;
  int imageCount = 0, interval = 0;
  int astroSubdir = 0;         // Autoastro\Subdir (target list); 6 from the astronomy profile
  bool quickSaveRename = false, recordRename = false, quickRecord = false;
  int triggerDestination = 0;  // 0 video window, 1 new window, 2 disk
  bool triggerNumbering = false;
  int triggerStart = 1;
  QString currentTarget;  // "NA" or empty: none
};

// The application's record (start-up fills it, exit writes the stored part back).
CaptureFileSettings& TheCaptureFileSettings();
