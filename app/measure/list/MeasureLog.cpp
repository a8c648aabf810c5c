#include "app/measure/list/MeasureLog.h"

#include "app/core/ErrorReport.h"
#include "app/measure/list/MeasureExports.h"
#include "app/measure/list/MeasureTable.h"

#include <QFile>
#include <QFileInfo>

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
  table.rows.reserve(objects.size());
  int index = 0;
  for (Mobj* o : objects) {
    table.rows.emplace_back();
    BuildObjectRow(table, *o, index++, table.rows.back());
  }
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
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) return FailLog();
  const qint64 size = file.size();
  if (size > 0) {
    file.seek(0);
    if (LooksLikeBinary(file.read(std::min<qint64>(size, 65536)))) {
      errno = EINVAL;
      return FailLog();
    }
  } else if (CsvWantsByteOrderMark() && file.write("\xEF\xBB\xBF", 3) != 3) {
    return FailLog();
  }
  // Rows go after what is there; a failed write leaves the earlier lines intact.
  file.seek(file.size());
  errno = 0;
  if (!WriteLogRows(file, objects) || !file.flush()) FailLog();
}
