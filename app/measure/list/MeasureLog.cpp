#include "app/measure/list/MeasureLog.h"

#include "app/core/ErrorReport.h"
#include "app/measure/list/MeasureExports.h"
#include "app/measure/list/MeasureTable.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>

namespace {

struct MeasureLogState {
  bool on = false;
  QString path;
};

MeasureLogState& LogState() {
  static MeasureLogState state;
  return state;
}

bool WriteWhole(int fd, const QByteArray& bytes) {
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Another program's data: a zero byte early in the file.
bool LooksLikeBinary(const QByteArray& head) { return head.contains('\0'); }

void FailLog() {
  if (errno == 0) errno = EIO;
  ShowLastErrorMessage();
  LogState().on = false;
}

}  // namespace

bool MeasureLoggingOn() { return LogState().on; }
const QString& MeasureLogPath() { return LogState().path; }

void StartMeasureLog(const QString& path) {
  LogState().path = path;
  LogState().on = !path.isEmpty();
}

void StopMeasureLog() { LogState().on = false; }

bool WriteLogRows(QIODevice& out, const std::vector<Mobj*>& objects) {
  CMeasureTable table;
  table.Reserve(objects.size());
  int index = 0;
  for (Mobj* o : objects) BuildObjectRow(table, *o, index++);
  return CsvWriteRows(out, measureListLayout, table, true);
}

void AppendObjectsToMeasureLog(const std::vector<Mobj*>& objects) {
  const QString& path = LogState().path;
  if (!LogState().on || path.isEmpty() || objects.empty()) return;
  errno = 0;
  if (QFileInfo(path).isDir()) {
    errno = EISDIR;
    FailLog();
    return;
  }
  const bool existed = QFileInfo::exists(path);
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) return FailLog();
  const qint64 size = file.size();
  if (size > 0) {
    file.seek(0);
    if (LooksLikeBinary(file.read(std::min<qint64>(size, 65536)))) {
      errno = EINVAL;
      return FailLog();
    }
  }
  QByteArray bytes;
  if (size == 0 && CsvWantsByteOrderMark()) bytes = "\xEF\xBB\xBF";
  QBuffer rows(&bytes);
  rows.open(QIODevice::Append);
  WriteLogRows(rows, objects);
  // Rows go after what is there, straight to the file: a write that fails part way (a full
  // disk) would leave a cut row that the next rows continue, so the file goes back to what it
  // was, and nothing stays held back that closing could still write.
  errno = 0;
  if (WriteWhole(file.handle(), bytes)) return;
  const int error = errno ? errno : EIO;
  // Told either way; the file's own lines are back when the cut can be undone.
  [[maybe_unused]] const bool restored = !existed || ::ftruncate(file.handle(), size) == 0;
  file.close();
  if (!existed) QFile::remove(path);
  errno = error;
  FailLog();
}
