// The receiver of the commands of the active document window, asked before the main frame's
// other rows. Modules whose windows are document windows of their own (a comparison, the
// thumbnail strip, the folder browser) register rows on it that take a command while their
// window is the active one and decline for any other window.
#pragma once

class QWidget;

namespace core {

struct DocumentWindowCommands {
  // The widget of the active document window; never null while rows are asked.
  QWidget* window;
};

}  // namespace core
