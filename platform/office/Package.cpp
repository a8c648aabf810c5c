/*
 * Reads a ZIP archive from memory into an ordered list of named parts and writes that list back as
 * a new archive. Load fetches the file and passes its bytes to LoadBytes, which drives minizip
 * through the PkgMem callbacks, checks an entry's name and declared size before inflating it, and
 * fills the list only once the loop has ended without an error. Lookups scan the list by name,
 * Write deflates it in list order, and Save puts a temporary file and a rename around Write. The
 * XML and part name helpers at the end keep no state.
 */
#include "platform/office/Package.h"

#include <pugixml.hpp>
#include <unzip.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace office {

namespace {

// minizip reads the archive through these calls over a buffer in memory.
struct MemoryStream {
  // Borrowed, not copied: the buffer must stay alive and unchanged until unzClose.
  const std::string* bytes;
  uint64_t at = 0;
};

voidpf ZCALLBACK PkgMemOpen(voidpf opaque, const void*, int) {
  return new MemoryStream{static_cast<const std::string*>(opaque)};
}
uLong ZCALLBACK PkgMemRead(voidpf, voidpf stream, void* buf, uLong size) {
  // The count is cut to what is left, so a read at the end returns 0 instead of running past the
  // buffer.
  auto* s = static_cast<MemoryStream*>(stream);
  const uint64_t left = s->bytes->size() > s->at ? s->bytes->size() - s->at : 0;
  const uint64_t n = std::min<uint64_t>(left, size);
  std::memcpy(buf, s->bytes->data() + s->at, size_t(n));
  s->at += n;
  return uLong(n);
}
uLong ZCALLBACK PkgMemWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK PkgMemTell(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->at; }
long ZCALLBACK PkgMemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<MemoryStream*>(stream);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = s->at;
  else if (origin == ZLIB_FILEFUNC_SEEK_END) base = s->bytes->size();
  // Testing the offset first keeps the subtraction from wrapping. With 100 bytes, base 60 and
  // offset 50, 60 > 50 fails the seek; landing exactly on the end is allowed.
  if (offset > s->bytes->size() || base > s->bytes->size() - offset) return -1;
  s->at = base + offset;
  return 0;
}
int ZCALLBACK PkgMemClose(voidpf, voidpf stream) {
  delete static_cast<MemoryStream*>(stream);
  return 0;
}
int ZCALLBACK PkgMemError(voidpf, voidpf) { return 0; }

// A name that stays inside the package: relative, no ".." step, no backslash, no control bytes.
bool SafePartName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and count as control
  // bytes.
  for (unsigned char c : name)
    if (c < 0x20 || c == '\\' || c == ':') return false;
  size_t start = 0;
  // Runs once more when start equals the size, so the last step is checked too: "a/.." gives "a",
  // then "..". Empty steps, as in "a//b", pass.
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string step = name.substr(start, end - start);
    if (step == ".." || step == ".") return false;
    start = end + 1;
  }
  return true;
}

// Deflate cannot shrink data by much more than 1032 to 1.
constexpr uint64_t kDeflateRatio = 1040;

bool Fail(PackageError* error, PackageError what) {
  if (error) *error = what;
  return false;
}

bool AddZipPart(zipFile zip, const std::string& name, const std::string& data) {
  zip_fileinfo info{};
  // The last argument turns on ZIP64 sizes for an entry that the 32-bit size fields cannot hold.
  if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, data.size() >= 0xffffffffu) != ZIP_OK)
    return false;
  bool ok = true;
  for (size_t at = 0; ok && at < data.size();) {
    // minizip takes an unsigned count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
    // takes three writes.
    const size_t n = std::min<size_t>(data.size() - at, 1u << 30);
    ok = zipWriteInFileInZip(zip, data.data() + at, unsigned(n)) == ZIP_OK;
    at += n;
  }
  // The entry is closed even after a failed write; testing ok first would skip the close.
  return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

}  // namespace

// A failure before LoadBytes leaves the parts already held untouched; once LoadBytes starts, they
// are gone whatever the result.
bool Package::Load(const std::string& path, PackageError* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, PackageError::unreadable);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return Fail(error, PackageError::unreadable);
  if (uint64_t(size) > kMaxPackageBytes) return Fail(error, PackageError::tooLarge);
  std::string bytes(size_t(size), '\0');
  in.seekg(0);
  if (size > 0 && !in.read(bytes.data(), size)) return Fail(error, PackageError::unreadable);
  return LoadBytes(bytes, error);
}

bool Package::LoadBytes(const std::string& bytes, PackageError* error) {
  parts_.clear();
  // The end-of-archive record alone takes 22 bytes, so nothing shorter can be a ZIP.
  if (bytes.size() < 22) return Fail(error, PackageError::notZip);
  zlib_filefunc64_def io{};
  io.zopen64_file = PkgMemOpen;
  io.zread_file = PkgMemRead;
  io.zwrite_file = PkgMemWrite;
  io.ztell64_file = PkgMemTell;
  io.zseek64_file = PkgMemSeek;
  io.zclose_file = PkgMemClose;
  io.zerror_file = PkgMemError;
  io.opaque = const_cast<std::string*>(&bytes);
  unzFile zip = unzOpen2_64("memory", &io);
  if (!zip) return Fail(error, PackageError::notZip);
  std::vector<std::pair<std::string, std::string>> parts;
  std::set<std::string> seen;
  uint64_t total = 0;
  PackageError why = PackageError::none;
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK && why == PackageError::none; r = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[1024];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      why = PackageError::notZip;
      break;
    }
    const std::string entry(name, strnlen(name, sizeof name));
    if (!entry.empty() && entry.back() == '/') continue;  // a folder: nothing to keep
    // A name that fills the buffer was cut off and is refused. The insert comes last and doubles
    // as the test for a repeated name.
    if (info.size_filename >= sizeof name || !SafePartName(entry) || !seen.insert(entry).second) {
      why = PackageError::badEntry;
      break;
    }
    // Declared sizes are checked before anything is inflated.
    const uint64_t declared = info.uncompressed_size;
    const bool stored = info.compression_method == 0;
    // A stored entry must declare exactly its packed size. A deflated one of 100 bytes may declare
    // at most 100 * 1040 + 1024 = 105024; the added 1024 leaves room for tiny entries.
    if (declared > kMaxPartBytes || total + declared > kMaxPackageBytes ||
        (stored ? declared != info.compressed_size
                : declared > info.compressed_size * kDeflateRatio + 1024)) {
      why = PackageError::tooLarge;
      break;
    }
    total += declared;
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
      why = PackageError::damaged;
      break;
    }
    std::string data(size_t(declared), '\0');
    uint64_t got = 0;
    while (got < declared) {
      const unsigned want = unsigned(std::min<uint64_t>(declared - got, 1u << 20));
      const int n = unzReadCurrentFile(zip, data.data() + got, want);
      if (n <= 0) break;
      got += uint64_t(n);
    }
    char extra;
    // Asks for one byte beyond the declared size: data that goes on, or a read error, gives a
    // nonzero result and marks the entry damaged.
    const bool more = unzReadCurrentFile(zip, &extra, 1) != 0;
    // A bad CRC shows at close.
    const bool closed = unzCloseCurrentFile(zip) == UNZ_OK;
    if (got != declared || more || !closed) {
      why = PackageError::damaged;
      break;
    }
    parts.emplace_back(entry, std::move(data));
  }
  // Failures inside the loop break instead of returning, so the archive is closed on every path.
  unzClose(zip);
  if (why != PackageError::none) return Fail(error, why);
  if (parts.empty()) return Fail(error, PackageError::notZip);
  parts_ = std::move(parts);
  if (error) *error = PackageError::none;
  return true;
}

const std::string* Package::Find(const std::string& name) const {
  // The pointer leads into the list and holds only until a part is added or another package is
  // loaded.
  for (const auto& [n, data] : parts_)
    if (n == name) return &data;
  return nullptr;
}

std::string* Package::FindMutable(const std::string& name) {
  for (auto& [n, data] : parts_)
    if (n == name) return &data;
  return nullptr;
}

void Package::Set(const std::string& name, std::string data) {
  // A replaced part keeps its place in the list, and so its place in the written archive.
  if (std::string* p = FindMutable(name)) *p = std::move(data);
  else parts_.emplace_back(name, std::move(data));
}

std::vector<std::string> Package::Names() const {
  std::vector<std::string> names;
  for (const auto& p : parts_) names.push_back(p.first);
  return names;
}

bool Package::Write(const std::string& path) const {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const auto& [name, data] : parts_) ok = ok && AddZipPart(zip, name, data);
  // zipClose runs even when a part failed, since it also releases the handle.
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

bool Package::Save(const std::string& path) const {
  // Placed beside the target so that the rename stays on one file system; the process id keeps two
  // processes from sharing a temporary file.
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  bool ok = Write(temp);
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, path, ec);
  if (!ok || ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

std::string XmlText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

bool ParseXml(const std::string& text, pugi::xml_document& doc) {
  // The declaration is kept as a node so that XmlText writes it back. Text of blanks alone
  // survives when it is an element's only content, as in a run holding one space.
  return bool(doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration |
                                                             pugi::parse_ws_pcdata_single,
                              pugi::encoding_utf8));
}

std::string ResolvePartName(const std::string& fromPart, const std::string& target) {
  // A leading slash means the package root; the rest is returned as it stands, without resolving
  // dots.
  if (!target.empty() && target.front() == '/') return target.substr(1);
  std::vector<std::string> steps;
  const size_t slash = fromPart.rfind('/');
  std::string path = (slash == std::string::npos ? std::string() : fromPart.substr(0, slash + 1)) + target;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string step = path.substr(start, end - start);
    if (step == "..") {
      // From "xl/drawings/d.xml", "../media/a.png" drops "drawings" and gives "xl/media/a.png". A
      // ".." at the root is ignored, so the result never climbs out.
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& s : steps) out += (out.empty() ? "" : "/") + s;
  return out;
}

}  // namespace office
