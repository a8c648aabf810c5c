#include "app/core/SpreadsheetLauncher.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>

namespace {

// The folder as it was made: a real folder of ours that nobody else may enter. The shared
// temporary folder gets cleaned; once ours is gone, another user may put a folder of theirs or
// a link at the same name, and pages written there could be read or changed before they open.
bool StillOwnFolder(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

bool DesktopSpreadsheet(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

SpreadsheetLauncher& CurrentLauncher() {
  static SpreadsheetLauncher launcher = nullptr;
  return launcher;
}

}  // namespace

QString NewWorkbookPath(const QString& stem) {
  // The program that shows a workbook reads it after we return: the folder stays.
  static std::unique_ptr<QTemporaryDir> folder;
  if (!folder || !folder->isValid() || !StillOwnFolder(folder->path())) {
    folder = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath("quarvel-workbooks-XXXXXX"));
    folder->setAutoRemove(false);
  }
  if (!folder->isValid()) return {};
  static std::atomic<int> serial{0};
  return QDir(folder->path())
      .filePath(QStringLiteral("%1-%2-%3.xlsx").arg(stem).arg(QDateTime::currentMSecsSinceEpoch()).arg(++serial));
}

bool OpenSpreadsheet(const QString& path) {
  const SpreadsheetLauncher launcher = CurrentLauncher();
  return launcher ? launcher(path) : DesktopSpreadsheet(path);
}

SpreadsheetLauncher SetSpreadsheetLauncher(SpreadsheetLauncher launcher) {
  const SpreadsheetLauncher old = CurrentLauncher();
  CurrentLauncher() = launcher;
  return old;
}
