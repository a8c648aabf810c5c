// Messages to the windows inside a window, as a frame tells its children.
#pragma once

#include "platform/ui/Message.h"

class QWidget;

namespace ui {

// Sends the message to every descendant window of root, parents before their children: child
// widgets only, not root itself and not the windows of their own that it owns (dialogs,
// floating panes). A receiver that goes away while others are told is passed over.
void SendToDescendants(QWidget* root, UINT msg, WPARAM w = 0, LPARAM l = 0);

}  // namespace ui
