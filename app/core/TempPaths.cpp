#include "app/core/TempPaths.h"

#include <QDir>
#include <QUuid>

namespace {

QString& TempFolderSlot() {
  static QString folder;
  return folder;
}

}  // namespace

void SetTempFolder(const QString& folder) { TempFolderSlot() = folder; }

bool MakeTempFilePath(QString& path) {
  const QString folder = TempFolderSlot();
  if (folder.isEmpty()) return false;
  // The folder normally exists; it is made again when something removed it.
  QDir().mkpath(folder);
  const QString made = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
  if (made.size() >= 260) return false;
  path = made;
  return true;
}
