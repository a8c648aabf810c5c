// The image database as the image windows reach it. A service of the module registry; without it
// the program is not connected and Insert into Database stays disabled.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace core {

// One stored image of the image database: its bytes, identifier and file name.
struct DbBlob {
  QByteArray bytes;
  QString identifier;
  QString fileName;
};

// Reads a whole file into the blob's bytes: false (no bytes) for an empty or short file; a file
// that cannot be opened shows the system's text, one of 4 GiB or more a message of its own, and
// both give false.
bool LoadFileToBuffer(DbBlob& blob, const QString& path);

class ImageDatabase {
 public:
  virtual ~ImageDatabase() = default;
  virtual bool Connected() = 0;
  // Asks the column values and stores the blobs; true when stored (identifiers filled in).
  virtual bool InsertImages(std::vector<DbBlob>& blobs) = 0;
  // Replaces the bytes of the stored item blob.identifier; a failure is shown and gives false.
  virtual bool UpdateImage(const DbBlob& blob) = 0;
  // Start-up's automatic connection (message 1170): connects from the profile, shows no window.
  virtual void AutoConnect() = 0;
};

}  // namespace core
