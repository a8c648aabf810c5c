#include "platform/win/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace win {

int WriteFileAtomic(const std::filesystem::path& file, std::string_view contents) {
  std::string name = ".";
  name += file.filename().string();
  name += ".XXXXXX";
  std::string tmpl = file.parent_path().empty() ? name : (file.parent_path() / name).string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return errno;
  int err = 0;
  const char* p = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  if (!err && fsync(fd) != 0) err = errno;
  // Keep the permissions of the file being replaced; a new file gets 0644 less the umask.
  struct stat st {};
  if (!err) {
    if (stat(file.c_str(), &st) == 0) {
      fchmod(fd, st.st_mode & 07777);
    } else {
      mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0644 & ~mask);
    }
  }
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(tmpl.c_str(), file.c_str()) != 0) err = errno;
  if (err) unlink(tmpl.c_str());
  return err;
}

}  // namespace win
