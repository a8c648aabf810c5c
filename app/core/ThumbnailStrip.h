// The thumbnail strip window that the Thumbnail command opens. A service of the module registry;
// without it the command opens nothing and the image views' calls do nothing.
#pragma once

class QWidget;

namespace core {

class ThumbnailStrip {
 public:
  virtual ~ThumbnailStrip() = default;
  // Creates the strip's window (announced); null when it cannot be made.
  virtual QWidget* CreateWindow() = 0;
  // An image view was made (live kinds), retitled or its image changed: its cell is added or
  // repainted while a strip is open.
  virtual void RefreshItem(QWidget* view) { (void)view; }
  // An image view goes: its cell leaves the strip.
  virtual void RemoveItem(QWidget* view) { (void)view; }
  // A live view painted a new frame: the strip's live cells follow.
  virtual void LiveFrameDrawn() {}
};

}  // namespace core
