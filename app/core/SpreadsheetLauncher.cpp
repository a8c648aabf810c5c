#include "app/core/SpreadsheetLauncher.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <memory>

namespace {

bool DesktopSpreadsheet(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

SpreadsheetLauncher& CurrentLauncher() {
  static SpreadsheetLauncher launcher = nullptr;
  return launcher;
}

}  // namespace

QString NewWorkbookPath(const QString& stem) {
  // The program that shows a workbook reads it after we return: the folder stays.
  static std::unique_ptr<QTemporaryDir> folder;
  if (!folder || !folder->isValid() || !QFileInfo(folder->path()).isDir()) {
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
