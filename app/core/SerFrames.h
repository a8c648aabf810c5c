// SER files shown by a document whose reader is not the view's own: the reader, the step to its
// next frame and the frame the playback slider asks for. While no module provides it such a
// document has no frames to delete and the slider reads none.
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
  // Loads frame `index` (from 0) of the file into the document; false when it cannot.
  virtual bool ShowFrame(ImageDocument& document, int index) = 0;
};

}  // namespace core
