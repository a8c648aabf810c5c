// What the capture code of a live window takes from the camera pane, the save dialogs and the
// second camera library. Set at start-up (and by tests); user-interface thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

#include "platform/win/Clock.h"
#include "platform/win/WinTypes.h"

class CScopeFrame;
class CScopeView;
struct FlorixOptions;

// Capture formats of the camera pane.
enum CaptureFormat : int { kCaptureRgb24 = 0, kCaptureRaw = 1, kCaptureRgb48 = 2 };

// Completion of a still of the second camera library (runs on that library's thread): the
// image bytes (size 0: take the size from the header), the bitmap header, the context given.
typedef void (*LibraryStillCallback)(const void* bytes, uint32_t size, const BITMAPINFOHEADER* header,
                                     intptr_t context);

struct CaptureEnv {
  // Camera pane.
  std::function<int()> captureFormat;           // 0 RGB24 when unset
  std::function<bool()> isStillCaptureNeeded;   // false when unset
  std::function<void(int bit, bool on)> setActivityBit;
  // Save dialog of a raw capture: the chosen path, empty when cancelled; the dialog's format
  // options go into the record when one is given.
  std::function<QString(CScopeView* view, FlorixOptions* record)> askRawSavePath;
  // Saving a finished still (purpose 1: with the dialog; 2 and 3: quick save): the saved path,
  // empty when nothing was saved.
  std::function<QString(CScopeView* view, bool still)> saveLiveFrameAs;
  std::function<QString(CScopeView* view, bool still)> saveLiveFrame;
  // Shows a folder in the desktop's file manager; unset: the desktop's default handler.
  std::function<bool(const QString& folder)> showFolder;
  // Opens a saved file with the program itself (purpose 3).
  std::function<void(const QString& path)> openWithProgram;

  // Trigger section: the run state (4 counts frames), software trigger mode, counting flag.
  std::function<int()> triggerRunState;
  std::function<bool()> triggerSoftware;
  std::function<bool()> triggerCountingFlag;
  // Settings\Centigrade as read at start-up.
  bool centigrade = true;

  // Second camera library entries (null when absent).
  HRESULT (*libraryCapture)(void* camera, int zero, LibraryStillCallback callback, intptr_t context) = nullptr;
  HRESULT (*libraryGetPara)(void* camera, unsigned id, int* value) = nullptr;
  HRESULT (*libraryDfc)(void* camera, void* pixels, int width, int height) = nullptr;
  // Flags of the camera's device record (get_Device); unset without the library.
  std::function<uint32_t(void* camera)> libraryDeviceFlags;

};

CaptureEnv& Capture();

// The pane's capture format; RGB24 when the pane set none. User-interface thread only (the pane
// is a window).
int PaneCaptureFormat();
// The change notice of the capture settings: the pane's format or another capture setting changed,
// or may have, or a run starts. Every live window's sink takes a new copy of the settings
// (CaptureSnapshot.h) for its engine threads. User-interface thread.
void NoteCaptureFormat();
// Milliseconds of the capture clock, as the 32-bit tick counts of the capture code.
inline uint32_t CaptureTickNow() { return uint32_t(win::DefaultClock().NowMs()); }
