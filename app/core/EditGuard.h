// Whether something attached to a document (a segmentation, a compare view, a manual count)
// keeps its image from being edited. While no module provides it nothing blocks.
#pragma once

namespace core {

class ImageDocument;

class EditGuard {
 public:
  virtual ~EditGuard() = default;
  virtual bool EditBlocked(const ImageDocument& document) const = 0;
};

}  // namespace core
