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

class ImageDatabase {
 public:
  virtual ~ImageDatabase() = default;
  virtual bool Connected() = 0;
  // Asks the column values and stores the blobs; true when stored (identifiers filled in).
  virtual bool InsertImages(std::vector<DbBlob>& blobs) = 0;
};

}  // namespace core
