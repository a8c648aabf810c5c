/*
 * Decodes image files into packed DIBs and encodes them again by handing the work to one codec per
 * format. Opening goes by the leading bytes, not the file name: Florix_Open reads a large bitmap
 * directly from its descriptor and loads other files whole for Florix_OpenMemory, which picks the
 * reader and then applies EXIF and orientation. Saving takes the format from the options or the
 * extension, checks the image, and either encodes into a string or, for TIFF, writes into a
 * temporary file. Failure texts go into the caller's options. The tables here are constant, so
 * calls share no changing state.
 */
#include "platform/florix/Florix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <filesystem>

#include "platform/florix/Codecs.h"
#include "platform/win/AtomicFile.h"
#include "platform/win/Utf.h"

namespace {

// Capability 80 is above kFlorixCanWrite (64), so all four formats count as writable. Only JPEG
// and PNG carry the measurement flag.
const FlorixFmtInfo kFormats[] = {
    {FLORIX_BMP, "bmp", "Windows Bitmap", "BMP", 80, kFlorixFlagSaveList},
    {FLORIX_JPEG, "jpg", "JPEG Image", "JPEG", 80, kFlorixFlagSaveList | kFlorixFlagMeasurements},
    {FLORIX_PNG, "png", "Portable Network Graphics", "PNG", 80, kFlorixFlagSaveList | kFlorixFlagMeasurements},
    {FLORIX_TIFF, "tif", "Tagged Image File Format", "TIFF", 80, kFlorixFlagSaveList},
    {0, nullptr, nullptr, nullptr, 0, 0},
};

const FlorixExt kExtensions[] = {
    {"bmp", FLORIX_BMP},  {"dib", FLORIX_BMP},  {"jpg", FLORIX_JPEG}, {"jpeg", FLORIX_JPEG},
    {"jpe", FLORIX_JPEG}, {"jfif", FLORIX_JPEG}, {"png", FLORIX_PNG},  {"tif", FLORIX_TIFF},
    {"tiff", FLORIX_TIFF}, {nullptr, 0},
};

// Files above this size are not read into memory.
constexpr uint64_t kMaxFileBytes = uint64_t(4) << 30;

// The length is passed in characters, not bytes: 512 / 2 = 256. Null options make this do nothing,
// so the open functions can pass on the caller's pointer unchecked.
void SetError(FlorixOptions* o, const std::string& text) {
  if (o) win::U16Copy(o->error, sizeof o->error / sizeof o->error[0], win::Utf8ToUtf16(text));
}

// Each length test stands before its compare, so a short buffer is not read past its end. The TIFF
// marks contain a zero byte, which is why memcmp is used and not a string compare.
uint32_t Sniff(const uint8_t* d, size_t n) {
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return FLORIX_BMP;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return FLORIX_PNG;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return FLORIX_JPEG;
  if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) return FLORIX_TIFF;
  return 0;
}

// Opens a file for reading and gives its size, refusing files beyond the library's limit.
bool OpenSized(const std::filesystem::path& p, std::ifstream& f, uint64_t& size, std::string& err) {
  std::error_code ec;
  // The error_code overload reports a missing file through ec instead of throwing.
  size = std::filesystem::file_size(p, ec);
  if (ec) {
    err = "The file cannot be opened.";
    return false;
  }
  if (size > kMaxFileBytes) {
    err = "The file is too large.";
    return false;
  }
  f.open(p, std::ios::binary);
  if (!f) {
    err = "The file cannot be opened.";
    return false;
  }
  return true;
}

// An open file to read from; closed with the object.
struct FlorixInputFile {
  int fd = -1;
  uint64_t size = 0;
  ~FlorixInputFile() {
    // Descriptor 0 is valid, so -1 is the mark for "not open".
    if (fd >= 0) ::close(fd);
  }
};

// Opens a regular file for reading and gives its size, refusing files beyond the library's limit.
bool OpenInputFile(const std::string& path, FlorixInputFile& f, std::string& err) {
  // Not blocking: a named pipe must not hold the caller (it is then refused as no regular file).
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  // Type and size come from the descriptor rather than the path, so they belong to the very file
  // that was opened. On failure the descriptor stays in f, whose destructor closes it.
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = "The file cannot be opened.";
    return false;
  }
  f.size = uint64_t(st.st_size);
  if (f.size > kMaxFileBytes) {
    err = "The file is too large.";
    return false;
  }
  return true;
}

// Bytes read first: enough for every header and colour table of a bitmap, which is then read
// straight into its image; other files are read whole.
constexpr size_t kFileHeadBytes = size_t(64) << 10;

// The whole of an existing file into a temporary one, for a page to be added after it.
bool CopyFileInto(const std::filesystem::path& p, win::AtomicFileWriter& file, std::string& err) {
  std::ifstream f;
  uint64_t size = 0;
  if (!OpenSized(p, f, size, err)) return false;
  std::string chunk(size_t(1) << 20, '\0');
  uint64_t copied = 0;
  // Copies just the size measured at the start, in pieces of 1 MiB. A file of 2.5 MiB takes two
  // full reads and one of 0.5 MiB.
  while (copied < size) {
    f.read(chunk.data(), std::streamsize(std::min<uint64_t>(chunk.size(), size - copied)));
    const std::streamsize n = f.gcount();
    // No bytes before the measured size is reached means a read error or a file that has shrunk;
    // without this test the loop would not end.
    if (n <= 0) {
      err = "The file cannot be read.";
      return false;
    }
    if (int e = file.Write(std::string_view(chunk.data(), size_t(n)))) {
      err = "The file cannot be written: " + std::generic_category().message(e);
      return false;
    }
    copied += uint64_t(n);
  }
  return true;
}

// The answer fields of the options before a file is read.
void ResetOpenOptions(FlorixOptions& o) {
  // Input fields such as page, quick and wantMeasurements keep their values. The measurement
  // pointer is cleared without being freed, so a caller who reuses the options must first free the
  // block of an earlier open.
  o.format = 0;
  o.pageCount = 0;
  o.measurement = nullptr;
  o.measurementSize = 0;
  o.calibration = 0;
  o.hasInfo = 0;
  std::memset(&o.info, 0, sizeof o.info);
  std::memset(o.error, 0, sizeof o.error);
}

// An explicit format wins over the extension, so a file name may carry an extension of another
// format.
uint32_t FormatForSave(const char16_t* path, const FlorixOptions* o) {
  if (o && o->format) return o->format;
  return path ? Florix_GetExtFmt(path) : 0;
}

}  // namespace

const FlorixFmtInfo* Florix_FmtInfo() { return kFormats; }

const FlorixFmtInfo* Florix_GetFmtInfo(uint32_t id) {
  for (const FlorixFmtInfo* f = kFormats; f->id; ++f)
    if (f->id == id) return f;
  return nullptr;
}

const FlorixExt* Florix_ExtFmt() { return kExtensions; }

uint32_t Florix_GetExtFmt(const char* name) {
  if (!name) return 0;
  // Without a dot the whole name is taken as the extension, so "png", ".png" and "a.b.png" all
  // give FLORIX_PNG.
  const char* dot = std::strrchr(name, '.');
  const char* ext = dot ? dot + 1 : name;
  // A separator after the last dot means that the dot belongs to a folder: "pic.v2/scan" has no
  // extension and gives 0.
  if (dot && (std::strchr(dot, '/') || std::strchr(dot, '\\'))) return 0;
  for (const FlorixExt* e = kExtensions; e->extension; ++e)
    if (strcasecmp(e->extension, ext) == 0) return e->format;
  return 0;
}

uint32_t Florix_GetExtFmt(const char16_t* name) {
  if (!name) return 0;
  // The temporary UTF-8 string lives until the call has returned, so its pointer stays valid
  // throughout.
  return Florix_GetExtFmt(win::Utf16ToUtf8(name).c_str());
}

bool Florix_SupportExif(uint32_t id) { return id == FLORIX_JPEG || id == FLORIX_PNG || id == FLORIX_TIFF; }

BITMAPINFOHEADER* Florix_OpenMemory(const void* data, size_t size, FlorixOptions* options) {
  FlorixOptions local{};
  // With null options the results go into a local record, so the code below can use o freely. Its
  // wantMeasurements is zero, so no measurement block is left behind in it.
  FlorixOptions& o = options ? *options : local;
  ResetOpenOptions(o);
  std::string err;
  const auto* d = static_cast<const uint8_t*>(data);
  if (!d || size == 0) {
    SetError(options, "The file is empty.");
    return nullptr;
  }
  florix::Reader reader = nullptr;
  uint32_t fmt = Sniff(d, size);
  switch (fmt) {
    case FLORIX_BMP: reader = florix::ReadBmp; break;
    case FLORIX_PNG: reader = florix::ReadPng; break;
    case FLORIX_JPEG: reader = florix::ReadJpeg; break;
    case FLORIX_TIFF: reader = florix::ReadTiff; break;
    default: SetError(options, "The file format is not supported."); return nullptr;
  }
  // A reader may have attached a measurement block before it failed. Freeing it here means a
  // failed open leaves the caller nothing to release.
  auto dropMeasurement = [&o] {
    if (o.measurement) Florix_Free(o.measurement);
    o.measurement = nullptr;
    o.measurementSize = 0;
  };
  BITMAPINFOHEADER* image = reader(d, size, o, err);
  if (!image) {
    dropMeasurement();
    SetError(options, err.empty() ? std::string("The file cannot be read.") : err);
    return nullptr;
  }
  o.format = fmt;
  // The picture is shown the way it was taken even when only the image is asked for; TIFF
  // pages carry their own orientation, which the TIFF reader applies.
  FlorixImageInfo info{};
  unsigned orientation = 1;
  // The EXIF data is read even for a quick open, because the orientation is needed to turn the
  // image; quick only keeps the fields out of the options. ReadExif must therefore stay before the
  // quick test.
  if (Florix_SupportExif(fmt) && florix::ReadExif(d, size, info, orientation) && !o.quick) {
    o.info = info;
    o.hasInfo = 1;
  }
  if (fmt != FLORIX_TIFF && !(image = florix::Orient(image, orientation))) {
    dropMeasurement();
    SetError(options, "Out of memory.");
    return nullptr;
  }
  // Only the block is dropped. A calibration found in the file stays in the options even when
  // measurements were not asked for.
  if (!o.wantMeasurements) dropMeasurement();
  return image;
}

BITMAPINFOHEADER* Florix_Open(const char16_t* path, FlorixOptions* options) {
  if (!path || !*path) {
    SetError(options, "No file name.");
    return nullptr;
  }
  // Clears the results of an earlier call on paths that end before ResetOpenOptions has run, so
  // that a caller does not take old values for new ones. Nothing is freed here.
  auto failed = [options](const std::string& err) -> BITMAPINFOHEADER* {
    if (options) {
      options->format = 0;
      options->measurement = nullptr;
      options->measurementSize = 0;
    }
    SetError(options, err);
    return nullptr;
  };
  std::string err;
  FlorixInputFile file;
  if (!OpenInputFile(win::Utf16ToUtf8(path), file, err)) return failed(err);
  std::unique_ptr<uint8_t[]> head;
  // Files of up to 64 KiB skip the head and are read in one go, small bitmaps included.
  if (file.size > kFileHeadBytes) {
    head.reset(new (std::nothrow) uint8_t[kFileHeadBytes]);
    if (!head) return failed("Out of memory.");
    if (!florix::ReadFileAt(file.fd, 0, head.get(), kFileHeadBytes)) return failed("The file cannot be read.");
    if (Sniff(head.get(), kFileHeadBytes) == FLORIX_BMP) {
      FlorixOptions local{};
      FlorixOptions& o = options ? *options : local;
      ResetOpenOptions(o);
      BITMAPINFOHEADER* image = florix::ReadBmpFile(file.fd, file.size, head.get(), kFileHeadBytes, err);
      if (!image) {
        SetError(options, err.empty() ? std::string("The file cannot be read.") : err);
        return nullptr;
      }
      // Bitmaps carry no orientation and no application block.
      o.format = FLORIX_BMP;
      return image;
    }
  }
  // The buffer has at least one byte even for an empty file; Florix_OpenMemory is what refuses a
  // size of zero.
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(std::max<uint64_t>(file.size, 1))]);
  if (!bytes) return failed("Out of memory.");
  // The head is reused rather than read twice. For a file of 100000 bytes, 65536 are copied from
  // it and the remaining 34464 are read from offset 65536.
  const size_t have = head ? kFileHeadBytes : 0;
  if (have) std::memcpy(bytes.get(), head.get(), have);
  if (!florix::ReadFileAt(file.fd, have, bytes.get() + have, size_t(file.size) - have)) return failed("The file cannot be read.");
  // The file bytes are released on return, so the decoded image must not point into them.
  return Florix_OpenMemory(bytes.get(), size_t(file.size), options);
}

bool Florix_CanSave(const BITMAPINFOHEADER* image, const FlorixOptions* options) {
  if (!image || florix::DibBytesFor(*image) == 0) return false;
  uint32_t fmt = options && options->format ? options->format : FLORIX_BMP;
  unsigned bits = image->biBitCount;
  switch (fmt) {
    // Only BMP is limited by depth here; 16-bit grey and deep colour images need one of the other
    // formats.
    case FLORIX_BMP: return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
    case FLORIX_JPEG:
    case FLORIX_PNG:
    case FLORIX_TIFF: return true;
    default: return false;
  }
}

namespace {

// The options must not be null here. The old error text is cleared first, so after a success it is
// empty.
HRESULT CheckSave(const BITMAPINFOHEADER* image, uint32_t fmt, FlorixOptions* o) {
  std::memset(o->error, 0, sizeof o->error);
  // The allocated block must be at least as large as the header claims, since the writers walk the
  // rows by the header alone.
  if (!image || florix::DibBytesFor(*image) == 0 || florix::BlockSize(image) < florix::DibBytesFor(*image)) {
    SetError(o, "The image is not valid.");
    return E_INVALIDARG;
  }
  // The format may have come from the extension while options->format is 0, so it is put into a
  // copy and the caller's options stay unchanged.
  FlorixOptions probe = *o;
  probe.format = fmt;
  if (!Florix_CanSave(image, &probe)) {
    SetError(o, "The image cannot be stored in this file format.");
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT Encode(const BITMAPINFOHEADER* image, uint32_t fmt, FlorixOptions* o, std::string& out) {
  if (HRESULT hr = CheckSave(image, fmt, o); FAILED(hr)) return hr;
  std::string err;
  bool ok = false;
  switch (fmt) {
    case FLORIX_BMP: ok = florix::WriteBmp(image, *o, out, err); break;
    case FLORIX_PNG: ok = florix::WritePng(image, *o, out, err); break;
    case FLORIX_JPEG: ok = florix::WriteJpeg(image, *o, out, err); break;
    case FLORIX_TIFF: ok = florix::WriteTiff(image, *o, out, err); break;
    // Format 0 passes CheckSave, because Florix_CanSave takes 0 as BMP, but matches no writer. ok
    // stays false and the call ends with E_FAIL.
    default: break;
  }
  if (!ok) {
    SetError(o, err.empty() ? std::string("The image cannot be encoded.") : err);
    return E_FAIL;
  }
  // The TIFF writer puts the fields into the page itself.
  if (Florix_SupportExif(fmt) && fmt != FLORIX_TIFF && (o->hasInfo || o->hasTimestamp) &&
      !florix::WriteExif(out, o->info)) {
    // The encoded image is already in out at this point, so callers must ignore out when the
    // result is a failure.
    SetError(o, "The image information cannot be written.");
    return E_FAIL;
  }
  return S_OK;
}

// A TIFF goes straight into the temporary file that replaces the target; a page to append
// follows a copy of the existing file.
HRESULT SaveTiff(const std::filesystem::path& p, const BITMAPINFOHEADER* image, FlorixOptions* o) {
  // Checked before the temporary file is opened, so an image that cannot be stored causes no file
  // work.
  if (HRESULT hr = CheckSave(image, FLORIX_TIFF, o); FAILED(hr)) return hr;
  auto failed = [o](int e) {
    SetError(o, "The file cannot be written: " + std::generic_category().message(e));
    return E_FAIL;
  };
  win::AtomicFileWriter file;
  if (int e = file.Open(p)) return failed(e);
  std::error_code ec;
  // Appending to a file that does not exist becomes an ordinary save of a new file.
  const bool append = o->appendPage && std::filesystem::exists(p, ec);
  if (append) {
    std::string err;
    if (!CopyFileInto(p, file, err)) {
      SetError(o, err);
      return E_FAIL;
    }
  }
  std::string err;
  // The append flag must agree with whether the copy above was made, as it tells the writer that
  // earlier pages are already in the file.
  if (!florix::WriteTiffFile(file.fd(), append, image, *o, err)) {
    SetError(o, err.empty() ? std::string("The image cannot be encoded.") : err);
    return E_FAIL;
  }
  // The last step, reached only after the copy and the page have succeeded; each earlier return
  // leaves without committing.
  if (int e = file.Commit(win::FileSync::WhenReplacing)) return failed(e);
  return S_OK;
}

}  // namespace

HRESULT Florix_SaveMemory(const BITMAPINFOHEADER* image, FlorixOptions* options, void** data, size_t* size) {
  // Once the pointers are known to be good, the outputs are set to null and zero, so a later
  // failure never leaves old values in them.
  if (!options || !data || !size) return E_POINTER;
  *data = nullptr;
  *size = 0;
  std::string out;
  HRESULT hr = Encode(image, options->format, options, out);
  if (FAILED(hr)) return hr;
  // The string dies with this call, so the bytes move into a library block that the caller can
  // release with Florix_Free.
  void* block = florix::AllocBlock(out.size());
  if (!block) {
    SetError(options, "Out of memory.");
    return E_OUTOFMEMORY;
  }
  std::memcpy(block, out.data(), out.size());
  *data = block;
  *size = out.size();
  return S_OK;
}

HRESULT Florix_Save(const char16_t* path, const BITMAPINFOHEADER* image, FlorixOptions* options) {
  FlorixOptions local{};
  // The helpers below use the options without a null test, so a local record stands in when none
  // are given.
  FlorixOptions* o = options ? options : &local;
  if (!path || !*path) {
    SetError(o, "No file name.");
    return E_INVALIDARG;
  }
  uint32_t fmt = FormatForSave(path, o);
  // Refuses 0 from an unknown extension as well as an unknown id set by the caller.
  if (!Florix_GetFmtInfo(fmt)) {
    SetError(o, "The file format is not supported.");
    return E_INVALIDARG;
  }
  std::filesystem::path p(win::Utf16ToUtf8(path));
  if (fmt == FLORIX_TIFF) return SaveTiff(p, image, o);
  std::string out;
  HRESULT hr = Encode(image, fmt, o, out);
  if (FAILED(hr)) return hr;
  // The whole file is encoded before the target is touched, so an encoding error leaves an
  // existing file as it was.
  if (int e = win::WriteFileAtomic(p, out, win::FileSync::WhenReplacing); e != 0) {
    SetError(o, "The file cannot be written: " + std::generic_category().message(e));
    return E_FAIL;
  }
  return S_OK;
}

void Florix_Free(void* block) { florix::FreeBlock(block); }

namespace florix {

// True when index and grey value are the same, which lets the JPEG writer pass the pixel bytes on
// without a table lookup. All 256 table entries are read, so an 8-bit image must have a full
// table.
bool IsIdentityGrey(const BITMAPINFOHEADER* image) {
  if (image->biBitCount != 8) return false;
  const RGBQUAD* t = ColourTable(image);
  for (int i = 0; i < 256; ++i)
    if (t[i].rgbBlue != i || t[i].rgbGreen != i || t[i].rgbRed != i) return false;
  return true;
}

// Only for direct colour: palette and 16-bit grey images give false, and callers must test those
// separately. The fourth byte of 32-bit pixels is ignored. Deep pixels are three 16-bit samples,
// hence the step of 6 bytes.
bool IsAllGrey(const BITMAPINFOHEADER* image) {
  unsigned bits = image->biBitCount;
  const size_t w = size_t(image->biWidth);
  for (int64_t y = 0; y < image->biHeight; ++y) {
    const uint8_t* row = DibRow(image, y);
    if (bits == 24 || bits == 32) {
      const size_t step = bits / 8;
      for (size_t x = 0; x < w; ++x, row += step)
        if (row[0] != row[1] || row[1] != row[2]) return false;
    } else if (IsDeepColourBits(bits)) {
      for (size_t x = 0; x < w; ++x, row += 6)
        if (std::memcmp(row, row + 2, 2) != 0 || std::memcmp(row + 2, row + 4, 2) != 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// One non-zero fourth byte is enough. An image with zeros throughout counts as having no alpha,
// since plain 32-bit bitmaps leave that byte unused.
bool HasAlpha(const BITMAPINFOHEADER* image) {
  if (image->biBitCount != 32) return false;
  const size_t w = size_t(image->biWidth);
  for (int64_t y = 0; y < image->biHeight; ++y) {
    const uint8_t* row = DibRow(image, y);
    for (size_t x = 0; x < w; ++x)
      if (row[4 * x + 3] != 0) return true;
  }
  return false;
}

// A deep colour count covers three samples, so 48 bits give 16 per sample. Palette images give 8
// whatever their index width, because their table colours have 8 bits per channel.
unsigned SampleBits(unsigned bitCount) {
  if (IsDeepColourBits(bitCount)) return bitCount / 3;
  if (IsGrey16Bits(bitCount)) return bitCount;
  return 8;
}

namespace {
constexpr char kAppMagic[4] = {'Q', 'V', 'A', 'B'};
}

std::string PackAppBlock(const FlorixOptions& o) {
  // An empty result tells the writer to store no block at all.
  if (o.calibration <= 0 && (!o.measurement || o.measurementSize == 0)) return std::string();
  std::string s(kAppMagic, 4);
  // Layout: 4 bytes of mark, 8 of calibration, 4 of size, then the data, with numbers in the
  // machine's byte order. A measurement of 100 bytes makes a block of 116. UnpackAppBlock reads
  // the same offsets, so both must change together.
  uint32_t size = o.measurement ? o.measurementSize : 0;
  s.append(reinterpret_cast<const char*>(&o.calibration), 8);
  s.append(reinterpret_cast<const char*>(&size), 4);
  if (size) s.append(reinterpret_cast<const char*>(o.measurement), size);
  return s;
}

void UnpackAppBlock(const uint8_t* data, size_t size, FlorixOptions& o) {
  if (size < 16 || std::memcmp(data, kAppMagic, 4) != 0) return;
  double cal;
  uint32_t n;
  std::memcpy(&cal, data + 4, 8);
  std::memcpy(&n, data + 12, 4);
  // The subtraction cannot wrap, as sizes below 16 have already returned. A 116-byte block may
  // claim up to 100 bytes; a claim of 101 rejects the whole block, calibration included.
  if (uint64_t(n) > size - 16) return;
  // Infinite, NaN, negative and practically zero values are ignored, leaving the calibration as it
  // was.
  if (std::isfinite(cal) && cal > 2.2e-16) o.calibration = cal;
  // The first block with measurements wins; a file with several markers would otherwise overwrite
  // the pointer and lose the earlier allocation. If memory runs out, the image still opens, only
  // without measurements.
  if (n && o.wantMeasurements && !o.measurement) {
    o.measurement = static_cast<uint8_t*>(AllocBlock(n));
    if (o.measurement) {
      std::memcpy(o.measurement, data + 16, n);
      o.measurementSize = n;
    }
  }
}

}  // namespace florix
