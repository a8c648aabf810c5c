// The picture a list drag carries: the window the drag leaves from, grabbed, held at the point
// where the drag started. Shared by the windows whose lists drag images out.
#pragma once

#include <QPoint>

#include "platform/win/WinTypes.h"

class QDrag;
class QWidget;

// Sets the drag's picture from a grab of the window with its hot spot at `point` (window
// coordinates); E_FAIL without a window or a drag, or when the window gives no picture.
HRESULT InitializeDragImageFromWindow(QWidget* window, QPoint point, QDrag* drag);
