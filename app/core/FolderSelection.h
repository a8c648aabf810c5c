// The folder the folders pane selects, as the folder browser reads it when the pane announces a
// change. A service of the module registry over the main frame's folders pane; without it the
// browser shows no folder. User-interface thread only.
#pragma once

#include <QString>

namespace core {

class FolderSelection {
 public:
  virtual ~FolderSelection() = default;
  // The selected folder with a trailing "/"; false without a pane or a selected folder.
  virtual bool SelectedFolder(QString& folder) const = 0;
};

}  // namespace core
