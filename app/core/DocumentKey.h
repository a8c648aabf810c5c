// Which image a module call is about. Until image windows hand modules their image document,
// this is the image view's address: a name to compare and to key per-image data by, never a
// pointer to follow. The calls that take one move to the document once it exists.
#pragma once

namespace core {

struct DocumentKey {
  const void* id = nullptr;
  friend bool operator==(const DocumentKey&, const DocumentKey&) = default;
};

}  // namespace core
