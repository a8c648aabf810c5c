/*
 * Replaces a file in one step: the new bytes go to a hidden temporary beside it, and a rename puts
 * that in the target's place. Calls run Open, Write as often as needed, then Commit, with fd_,
 * temp_ and target_ carrying the state between them. Discard closes and unlinks whatever is still
 * held; the destructor, a repeated Open and the end of Commit share it.
 */
#include "platform/win/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace win {

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

void AtomicFileWriter::Discard() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
  fd_ = -1;
  temp_.clear();
}

int AtomicFileWriter::Open(const std::filesystem::path& file) {
  Discard();
  std::string name = ".";
  name += file.filename().string();
  name += ".XXXXXX";
  std::string tmpl = file.parent_path().empty() ? name : (file.parent_path() / name).string();
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return errno;
  fd_ = fd;
  temp_ = std::move(tmpl);
  target_ = file;
  return 0;
}

int AtomicFileWriter::Write(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  const char* p = bytes.data();
  size_t left = bytes.size();
  // write may take fewer bytes than asked, so the loop advances by what was accepted.
  while (left > 0) {
    const ssize_t n = write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= size_t(n);
  }
  return 0;
}

int AtomicFileWriter::Commit(FileSync sync) {
  if (fd_ < 0) return EBADF;
  int err = 0;
  struct stat st {};
  const bool replacing = stat(target_.c_str(), &st) == 0;
  if ((replacing || sync == FileSync::Always) && fsync(fd_) != 0) err = errno;
  // Keep the permissions of the file being replaced; a new file gets 0644 less the umask.
  if (!err) {
    if (replacing) {
      fchmod(fd_, st.st_mode & 07777);
    } else {
      mode_t mask = umask(0);
      umask(mask);
      fchmod(fd_, 0644 & ~mask);
    }
  }
  if (close(fd_) != 0 && !err) err = errno;
  // Cleared even when close failed, so that Discard does not close the same number again.
  fd_ = -1;
  if (!err && rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
  // Emptied only after a successful rename; after a failure Discard still has the name to unlink.
  if (!err) temp_.clear();
  Discard();
  return err;
}

int WriteFileAtomic(const std::filesystem::path& file, std::string_view contents, FileSync sync) {
  AtomicFileWriter writer;
  if (int e = writer.Open(file)) return e;
  if (int e = writer.Write(contents)) return e;
  return writer.Commit(sync);
}

}  // namespace win
