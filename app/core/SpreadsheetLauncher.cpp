#include "app/core/SpreadsheetLauncher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace {

// A real folder of ours that nobody else may enter (not a link another user put at the name):
// pages written there could otherwise be read or changed before they open.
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

// The user's own folder of exported pages and workbooks, the same in every run: beside the
// program's other per-user caches, never in the shared temporary folder.
QString ExportFolder() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (base.isEmpty() || !QDir().mkpath(base)) return {};
  const QString folder = QDir(base).filePath(QStringLiteral("exports"));
  const QByteArray name = QFile::encodeName(folder);
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return {};
  if (StillOwnFolder(folder)) return folder;
  // Something else stands at the name (a link, a folder open to others): a new folder of ours
  // beside it, never into theirs.
  static QString own;
  if (own.isEmpty() || !StillOwnFolder(own)) {
    QTemporaryDir made(QDir(base).filePath(QStringLiteral("exports-XXXXXX")));
    if (!made.isValid()) return {};
    made.setAutoRemove(false);
    own = made.path();
  }
  return own;
}

QString NewWorkbookPath(const QString& stem) {
  // The program that shows a workbook reads it after we return: the files stay.
  const QString folder = ExportFolder();
  if (folder.isEmpty()) return {};
  static std::atomic<int> serial{0};
  return QDir(folder).filePath(
      QStringLiteral("%1-%2-%3-%4.xlsx").arg(stem).arg(QCoreApplication::applicationPid()).arg(QDateTime::currentMSecsSinceEpoch()).arg(++serial));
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
