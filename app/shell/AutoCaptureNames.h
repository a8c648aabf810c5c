// Names of the files that captures, quick saves, time-lapse frames and batch saves write
// without asking: folder, base name (time stamp, running number or title), prefix, extension
// and a "(n)" suffix that keeps an existing file from being overwritten. Time-lapse workers
// call in from their own threads; only the unique-name step is shared, under one mutex.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

#include "app/shell/CaptureFiles.h"
#include "platform/florix/Florix.h"

// The settings the names are built from are the capture naming record (TheCaptureFileSettings:
// file type, raw type, prefix, name format and the two subfolder modes); the folders, date and
// target subfolders and the clock are those of app/shell/CaptureFiles.h.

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
// The same from a copy of the naming record and of Auto\BMP: engine threads and workers name
// their files from the capture snapshot, never from the record itself.
QString MakeAutoCaptureFileName(const CaptureFileSettings& settings, bool bmpAllowed, const AutoCaptureNameArgs& args,
                                FlorixOptions* options);
