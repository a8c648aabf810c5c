// The compare module: images of the same size side by side, the live camera image among them. A
// service of the module registry; without it Compare opens nothing. Every call has a default
// that does nothing and answers "no".
#pragma once

#include <vector>

class QWidget;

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
  // The document's window goes: its panes blank (compare windows left with fewer than two
  // sources close).
  virtual void SourceClosing(const ImageDocument& document) { (void)document; }
  // The document's window takes a new source: every compare window showing it closes.
  virtual void CloseShowing(const ImageDocument& document) { (void)document; }
  // A live window drew a new frame: the live panes follow.
  virtual void LiveFrameShown() {}
  // The main zoom box's choice (fit mode -1..-3, else a percentage) for the active child; false
  // when that is no compare window.
  virtual bool ApplyZoom(QWidget* activeChild, int fitMode, double percent) {
    return (void)activeChild, (void)fitMode, (void)percent, false;
  }
};

}  // namespace core
