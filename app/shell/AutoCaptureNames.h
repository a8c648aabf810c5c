// Names of the files that captures, quick saves, time-lapse frames and batch saves write
// without asking: folder, base name (time stamp, running number or title), prefix, extension
// and a "(n)" suffix that keeps an existing file from being overwritten. Time-lapse workers
// call in from their own threads; only the unique-name step is shared, under one mutex.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

#include "platform/florix/Florix.h"

// The settings the names are built from, read at start-up and changed by the options page.
// Written on the user-interface thread while no capture names are being made.
struct AutoNameSettings {
  QString ext = "tif";  // titleext\ext, without dot
  QString raw = "dng";  // titleext\raw
  QString title;        // titleext\title: name prefix
  int filenameFormat = 4;   // Auto\filenameFormat 0..6
  int autoSubdir = 0;       // Auto\Subdir 0..2
  int autoastroSubdir = 6;  // Autoastro\Subdir 0..7
};
AutoNameSettings& TheAutoNameSettings();

// Where the folders come from. The output-folder and sub-folder rules belong to the capture
// settings; until they are installed the section's "Path" (or the pictures folder) is used
// with no sub-folder. `now` is the clock of the time stamps and date folders.
struct AutoNameSeams {
  // The section's output folder, created when asked; empty when it cannot be had.
  std::function<QString(const char* section, bool create)> outputFolder;
  // Microscopy: base + date folder of the mode (0 none, 1 "%Y%m%d", 2 "%Y/%m/%d").
  std::function<QString(const QString& base, int mode)> appendDateFolder;
  // Astronomy: base + the target and date folders of the mode 0..7.
  std::function<QString(const QString& base, int mode)> subfolderPath;
  std::function<QDateTime()> now;
};
AutoNameSeams& TheAutoNameSeams();
// The output folder of a profile section ("Auto", "Autoastro", "QuickSave", "Record"), made
// when asked; empty when it cannot be had.
QString AutoOutputFolder(const char* section, bool create);

// The time stamp of a pattern 0..5 (any other value: pattern 5) for the time, or now.
QString FormatTimeStampName(int pattern, const QDateTime* time = nullptr);

// "(n)" before the last '.' of the file name, or after the name when it has none.
QString MakeNumberedName(const QString& path, int n);

// "." + the default save extension for a measurement block of blockSize bytes (0: none).
QString GetAutoSaveExtension(uint64_t blockSize);
// The first of the saved extension (useSaved), the default extension and the edition's fallback
// whose format can carry a block of blockSize bytes; with the leading dot.
QString GetDefaultSaveExtension(uint64_t blockSize, bool useSaved);

// Bmp stays the default save extension only while Auto\BMP allows it; otherwise "tif".
void FixAutoSaveFormat();

struct AutoCaptureNameArgs {
  QString folder;  // empty: the edition's capture folder with its sub-folders
  QString title;   // empty: a time stamp or a running number
  const QDateTime* time = nullptr;
  uint64_t blockSize = 0;  // measurement block that goes into the file
  bool raw = false;
  bool deepColour = false;  // colour image of more than 8 bits a channel
  uint32_t number = 0;      // running number; 0 takes the next untitled number
  bool unique = false;      // serialise against other callers making the same name
};
// The full path, and the format id and that format's save defaults in options (when given).
// Empty when the folder cannot be made.
QString MakeAutoCaptureFileName(const AutoCaptureNameArgs& args, FlorixOptions* options);
