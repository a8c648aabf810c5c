// The thumbnail strip window that the Thumbnail command opens. A service of the module registry;
// without it the command opens nothing.
#pragma once

class QWidget;

namespace core {

class ThumbnailStrip {
 public:
  virtual ~ThumbnailStrip() = default;
  // Creates the strip's window (announced); null when it cannot be made.
  virtual QWidget* CreateWindow() = 0;
};

}  // namespace core
