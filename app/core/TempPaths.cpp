#include "app/core/TempPaths.h"

#include <QDir>
#include <QUuid>

namespace {

std::function<QString()>& TempPathSource() {
  static std::function<QString()> source;
  return source;
}

}  // namespace

void SetTempFolderSource(std::function<QString()> source) { TempPathSource() = std::move(source); }

bool MakeTempFilePath(QString& path) {
  const auto& source = TempPathSource();
  const QString folder = source ? source() : QString();
  if (folder.isEmpty()) return false;
  // The folder normally exists; it is made again when something removed it.
  QDir().mkpath(folder);
  const QString made = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
  if (made.size() >= 260) return false;
  path = made;
  return true;
}
