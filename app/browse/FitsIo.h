// The FITS writers' building blocks on an open CFITSIO file.
#pragma once

#include "platform/win/WinTypes.h"
// LONGLONG comes from the platform types (the same 64-bit integer).
#define LONGLONG_TYPE
#include <fitsio.h>

#include "app/browse/FitsFile.h"

// The capture-information and metadata keys; returns the shared CFITSIO status.
int WriteFitsHeaderKeys(fitsfile* file, const FitsCaptureInfo& info, int* status);
// Writes the samples with their rows reversed (the frame's last row first) as the whole image.
void FitsWriteImageFlipped(fitsfile* file, int dataType, int width, int height, const void* samples, int* status);
// Reverses the order of `rows` rows of width samples; false when the scratch row cannot be had.
bool FlipRowsInPlace(void* samples, int width, int rows, int bytesPerSample);
