// Image windows for images that come out of the image database. A service of the module
// registry, provided by the image windows; without it nothing opens.
#pragma once

#include <QByteArray>
#include <QString>

struct PackedDib;

namespace core {

class StoredImageWindows {
 public:
  virtual ~StoredImageWindows() = default;
  // Opens image file bytes in a new image window titled "*" and the file name (empty for no
  // name), not modified and marked with the stored item's identifier, so that saving the image
  // replaces the stored bytes. Bytes the image library cannot read show its message and open
  // nothing (false).
  virtual bool OpenStoredImage(const QByteArray& bytes, const QString& fileName, const QString& identifier) {
    (void)bytes, (void)fileName, (void)identifier;
    return false;
  }
  // The image of image file bytes (the caller frees it); bytes the image library cannot read
  // show its message, naming the file, and give null.
  virtual PackedDib* DecodeStoredImage(const QByteArray& bytes, const QString& fileName) {
    (void)bytes, (void)fileName;
    return nullptr;
  }
  // Frees an image DecodeStoredImage made.
  virtual void FreeImage(PackedDib* image) { (void)image; }
};

}  // namespace core
