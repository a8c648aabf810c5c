// The picture of a window's client area as a packed image (the chart windows' copy and save).
#pragma once

struct PackedDib;
class QWidget;

// The client area of a window as shown on the screen, or null.
PackedDib* DibFromWindowClient(QWidget* window);
