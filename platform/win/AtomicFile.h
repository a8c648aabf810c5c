// Replacing user files safely: the new contents go to a temporary file in the same folder,
// which is flushed and renamed over the target only after a successful close.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace win {

// When the new contents are flushed to the disk before the rename: always, or only when they
// replace an existing file (a new file has no old contents a crash could lose, and saving a
// stream of new images must not wait for the disk at every file).
enum class FileSync { Always, WhenReplacing };

// Returns 0 or an errno value; on failure the old file is untouched and no temporary remains.
int WriteFileAtomic(const std::filesystem::path& file, std::string_view contents, FileSync sync = FileSync::Always);

// The same for writers that stream their output: they write to fd(), then Commit() flushes,
// closes and renames over the target. Dropped without a commit, the temporary file goes and the
// target stays as it was.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the temporary file beside `file`; 0 or an errno value.
  int Open(const std::filesystem::path& file);
  int fd() const { return fd_; }
  // Writes all of `bytes` at the current position; 0 or an errno value.
  int Write(std::string_view bytes);
  // 0 or an errno value; on failure the temporary file is removed.
  int Commit(FileSync sync = FileSync::Always);

 private:
  void Discard();
  std::filesystem::path target_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace win
