/*
 * Unpacks the first entry of a ZIP archive that sits in memory, and loads whole files into
 * strings. unzip gives minizip a set of I/O callbacks whose opaque pointer is a MemFile on its own
 * stack, so the archive is read in place from the caller's string. ReadZipFile chains the two
 * halves: the file goes into a temporary string, which then goes through unzip. Both the file size
 * and the declared unpacked size are held to kMaxDescriptionBytes before the output string is
 * sized.
 */
#include "sdk/genicam/Unzip.h"

#include <unzip.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "sdk/base/Log.h"

namespace genicam {

namespace {

// minizip reads the archive through these callbacks: the buffer is the "file".
struct MemFile {
  // Borrowed from the caller's string, which must stay unchanged until unzClose.
  const char* base;
  uint64_t size;
  uint64_t pos;
};

voidpf ZCALLBACK MemOpen(voidpf opaque, const void*, int mode) {
  // Any mode with the write flag fails the open, so MemWrite only fills its slot in the table.
  if (mode & ZLIB_FILEFUNC_MODE_WRITE) return nullptr;
  return opaque;
}

uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* f = static_cast<MemFile*>(stream);
  // At the end of the buffer this yields 0 bytes, and a read across the end is shortened rather
  // than refused.
  const uint64_t left = f->pos < f->size ? f->size - f->pos : 0;
  const uint64_t n = size < left ? size : left;
  if (n) std::memcpy(buf, f->base + f->pos, n);
  f->pos += n;
  return uLong(n);
}

uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<MemFile*>(stream)->pos; }

long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* f = static_cast<MemFile*>(stream);
  uint64_t from = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: from = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: from = f->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: from = f->size; break;
    default: return -1;
  }
  // Positions past the end are refused (checked without overflow).
  if (offset > f->size || from > f->size - offset) return -1;
  // With size 100, seeking from the end by 0 lands on 100, while an offset of 1 is refused because
  // 100 > 99.
  f->pos = from + offset;
  return 0;
}

// Nothing to release: the MemFile lives in unzip's frame.
int ZCALLBACK MemClose(voidpf, voidpf) { return 0; }
int ZCALLBACK MemError(voidpf, voidpf) { return 0; }

void LogFail(const char* format, int ret) {
  if (LogErrorOn()) LogPrint(format, "unzip", ret);
}

}  // namespace

bool unzip(const std::string& zipped, std::string& out) {
  MemFile mem{zipped.data(), zipped.size(), 0};
  zlib_filefunc64_def io{};
  io.zopen64_file = MemOpen;
  io.zread_file = MemRead;
  io.zwrite_file = MemWrite;
  io.ztell64_file = MemTell;
  io.zseek64_file = MemSeek;
  io.zclose_file = MemClose;
  io.zerror_file = MemError;
  io.opaque = &mem;
  unzFile zf = unzOpen2_64("", &io);
  if (!zf) {
    if (LogErrorOn()) LogPrint("%s: unzOpen2 failed", "unzip");
    return false;
  }
  // A single-pass loop, so that each break still reaches unzClose and the clearing of out.
  bool ok = false;
  do {
    int ret = unzGoToFirstFile(zf);
    if (ret != UNZ_OK) {
      LogFail("%s: unzGoToFirstFile, ret = %d", ret);
      break;
    }
    unz_file_info64 info{};
    char name[260];
    ret = unzGetCurrentFileInfo64(zf, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
    if (ret != UNZ_OK) {
      LogFail("%s: unzGetCurrentFileInfo, ret = %d", ret);
      break;
    }
    ret = unzOpenCurrentFile(zf);
    if (ret != UNZ_OK) {
      LogFail("%s: unzOpenCurrentFile, ret = %d", ret);
      break;
    }
    const uint64_t size = info.uncompressed_size;
    // The declared size comes from the device: refused before anything is allocated.
    if (size == 0 || size > kMaxDescriptionBytes) {
      if (size && LogErrorOn()) LogPrint("%s: too large, size = %llu", "unzip", static_cast<unsigned long long>(size));
      unzCloseCurrentFile(zf);
      break;
    }
    // The cap checked above also makes the casts of size to unsigned and int lossless.
    out.assign(size, '\0');
    ret = unzReadCurrentFile(zf, out.data(), unsigned(size));
    // A CRC mismatch is reported when the entry is closed.
    const int closeRet = unzCloseCurrentFile(zf);
    if (ret < 0) {
      LogFail("%s: unzReadCurrentFile, ret = %d", ret);
      break;
    }
    // A short read logs the byte count it got; a full read with a bad close logs the close code
    // instead.
    if (uint64_t(ret) != size || closeRet != UNZ_OK) {
      LogFail("%s: unzReadCurrentFile, ret = %d", ret != int(size) ? ret : closeRet);
      break;
    }
    if (LogDebugOn()) LogPrint("%s: ok, size = %u", "unzip", unsigned(size));
    ok = true;
  } while (false);
  unzClose(zf);
  if (!ok) {
    out.clear();
    if (LogErrorOn()) LogPrint("%s: failed", "unzip");
  }
  return ok;
}

void ReadFileToString(const std::string& path, std::string& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  // Only regular files hold a description (a folder opens here but reads nothing).
  struct stat st {};
  // Checked on the open handle, so the answer is about the very file that is read next.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return;
  }
  const long long size = st.st_size;
  if (size > 0 && uint64_t(size) <= kMaxDescriptionBytes) {
    out.assign(size_t(size), '\0');
    const size_t got = std::fread(out.data(), 1, size_t(size), f);
    if (got != size_t(size)) out.clear();
  } else if (size > 0 && LogErrorOn()) {
    LogPrint("%s: too large, %s", "ReadFileToString", path.c_str());
  }
  std::fclose(f);
}

void ReadZipFile(const std::string& path, std::string& out) {
  std::string zipped;
  ReadFileToString(path, zipped);
  if (!zipped.empty()) unzip(zipped, out);
}

}  // namespace genicam
