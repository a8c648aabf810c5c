// The receiver of the main frame's commands that go before its active child, as the modules
// name it in their command rows: the main frame and its image windows, which only the windows
// reach into.
#pragma once

class CMainFrame;
class ImageWindows;

// The receiver of the main frame's commands that go before its active child: the camera list's,
// the image windows' and the frame's own that no child handles, and the rows of the modules'
// windows while they are the active one. It exists while the frame has its image windows.
struct MainFrameCommands {
  CMainFrame& frame;
  ImageWindows& windows;
};
