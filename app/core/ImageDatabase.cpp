/*
 * Loads a whole file into memory, leaving the blob without bytes unless the full size measured at
 * the start could be read.
 */
#include "app/core/ImageDatabase.h"

#include "app/core/ErrorReport.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace core {

bool LoadFileToBuffer(DbBlob& blob, const QString& path) {
  blob.bytes.clear();
  const QByteArray name = path.toLocal8Bit();
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ShowLastErrorMessage();
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // close() may overwrite errno, so fstat's error is carried across it for the message.
    const int e = errno;
    ::close(fd);
    errno = e;
    ShowLastErrorMessage();
    return false;
  }
  // A stored item's size is 32-bit: larger files would be stored short.
  if (uint64_t(st.st_size) >= (uint64_t(1) << 32)) {
    ::close(fd);
    ui::MessageBox(LoText("ids_dbfilebig"), ui::Icon::Warning);
    return false;
  }
  const qsizetype size = qsizetype(st.st_size);
  if (size <= 0) {
    ::close(fd);
    return false;
  }
  QByteArray bytes(size, Qt::Uninitialized);
  qsizetype got = 0;
  // read() may deliver less than asked, so each pass continues at got; an interrupted call is
  // repeated, while end of file or another error leaves got short and fails the check below.
  while (got < size) {
    const ssize_t n = ::read(fd, bytes.data() + got, size_t(size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  ::close(fd);
  if (got != size) return false;
  blob.bytes = std::move(bytes);
  return true;
}

}  // namespace core
