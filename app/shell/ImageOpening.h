// Opening files and in-memory images into new image windows, pasting the clipboard's image as
// one, and the File > Open command.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "app/core/PackedDib.h"
#include "platform/florix/Florix.h"

class CScopeFrame;
class CScopeView;

// Opens a path (or URL) in a window; the frame that shows it, or null.
CScopeFrame* OpenImageFile(const QString& path);
// Image windows from memory. A 1-, 4- or 8-bit image with colours-used 0 gets 2, 16 or 256.
int OpenDibInNewFrame(PackedDib* image, double calibration, const FlorixOptions* options, bool calibrationInFile);
CScopeView* OpenDibCopyInNewFrame(const void* data, size_t size, const QString& title);
CScopeView* OpenImageWindow(PackedDib* image, const QByteArray* measurements, const FlorixOptions* options,
                            bool calibrationInFile, double calibration, bool activate, int32_t zoomDen,
                            int32_t zoomNum, const QString& title);
// A capture: behind the current window unless Settings\FousNew is set (default 1).
void OpenCapturedImage(PackedDib* image, const QByteArray* measurements, const FlorixOptions* options,
                       double calibration, int32_t zoomDen, int32_t zoomNum);

// Paste as New File (30773): the clipboard's DIB in a new window. Enabled with a DIB there.
bool CanPasteAsNewFile();
bool PasteAsNewFile();

// Command 57601: the Open dialog; opens every chosen path.
void OnFileOpen();
