// SER files shown by a document whose reader is not the view's own: the reader and the step to
// its next frame. While no module provides it such a document has no frames to delete.
#pragma once

class SerReader;

namespace core {

class ImageDocument;

class SerFrames {
 public:
  virtual ~SerFrames() = default;
  // The document's reader; null: none.
  virtual SerReader* Reader(ImageDocument& document) = 0;
  virtual void NextFrame(ImageDocument& document) = 0;
};

}  // namespace core
