/*
 * Builds per-user paths and reads and writes whole files there. Failures come back as false; only
 * a failed write also shows the user a message.
 */
#include "app/core/UserDataPath.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fstream>

#include "app/core/ErrorReport.h"
#include "platform/win/AtomicFile.h"

bool GetUserDataPath(std::filesystem::path& path, const char16_t* extension) {
  QString file;
  if (extension) {
    const QString exe = QCoreApplication::applicationFilePath();
    if (exe.isEmpty()) return false;
    const QFileInfo info(exe);
    // "tool.v2.exe" gives "tool.v2", as only the last suffix goes. A name like ".tool" has an
    // empty base, so the whole name is used.
    file = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    file += QString::fromUtf16(extension);
  }
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) return false;
  std::filesystem::path folder = std::filesystem::path(base.toStdString()) /
                                 QCoreApplication::organizationName().toStdString() /
                                 QCoreApplication::applicationName().toStdString();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows when the file is opened
  path = file.isEmpty() ? folder : folder / file.toStdString();
  return true;
}

bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes, uint64_t limit) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff end = in.tellg();
  // Opening at the end makes tellg the file size, so the limit is checked before memory is taken
  // for the contents.
  if (end < 0 || uint64_t(end) > limit) return false;
  bytes.assign(size_t(end), '\0');
  in.seekg(0);
  in.read(bytes.data(), end);
  // A short read gives false, though `bytes` has been overwritten by then.
  return in.gcount() == end;
}

bool WriteUserFile(const std::filesystem::path& path, std::string_view bytes) {
  const int err = win::WriteFileAtomic(path, bytes);
  if (err == 0) return true;
  errno = err;
  ShowLastErrorMessage();
  return false;
}
