// What the folder browser's multi-image commands hand their files to: stitching and HDR as tasks
// with a progress dialog, focus stacking, and a colour composite of the files' windows. A service
// of the module registry; without it those commands say that they are not available.
#pragma once

#include <QStringList>

namespace core {

class BrowseFileTasks {
 public:
  virtual ~BrowseFileTasks() = default;
  // The files in list order.
  virtual void Stitch(const QStringList& files) = 0;
  virtual void Hdr(const QStringList& files) = 0;
  virtual void Edf(const QStringList& files) = 0;
  // The files in the order the user selected them (the channel order).
  virtual void Composite(const QStringList& files) = 0;
};

}  // namespace core
