// Program-wide window pointers, written on the user-interface thread only.
#pragma once

#include <QPointer>
#include <QWidget>

class CMainFrame;

extern QPointer<CMainFrame> g_mainFrame;
// The live window whose source runs, or null.
extern QPointer<QWidget> g_activeCaptureFrame;
// The view that places a multi-click measurement object, or null (kept with the tool state).
#include "app/core/MeasureToolState.h"
// Set while the thumbnail strip drags its own items.
extern bool g_thumbnailDragging;
// Set while the main frame loads and from the moment it closes: bars store no state.
extern bool g_barStateSuppressed;
