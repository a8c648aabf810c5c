/*
 * Defines the shared window pointers, initially null, and flags, initially false.
 */
#include "app/frame/Globals.h"

QPointer<CMainFrame> g_mainFrame;
QPointer<QWidget> g_activeCaptureFrame;
bool g_thumbnailDragging = false;
bool g_barStateSuppressed = false;
