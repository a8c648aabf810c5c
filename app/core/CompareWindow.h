// The compare module: images of the same size side by side, the live camera image among them. A
// service of the module registry; without it Compare opens nothing. Every call has a default
// that does nothing and answers "no".
#pragma once

#include <vector>

namespace core {

class ImageDocument;

class CompareWindow {
 public:
  virtual ~CompareWindow() = default;
  // Opens the compare window over the images, the one compared first.
  virtual void Open(const std::vector<ImageDocument*>& images) { (void)images; }
  // A compare window shows a live source.
  virtual bool ShowsLiveSource() { return false; }
  // One of the two compare pop-up windows is open.
  virtual bool PopupOpen() { return false; }
};

}  // namespace core
