// The editor of the fluorescence dye list that Edit Dye List opens. A service of the module
// registry; without it the command opens nothing.
#pragma once

class QWidget;

namespace core {

class DyeListEditor {
 public:
  virtual ~DyeListEditor() = default;
  // The modal editor over `parent`.
  virtual void Edit(QWidget* parent) = 0;
};

}  // namespace core
