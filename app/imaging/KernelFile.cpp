/*
 * Converts kernel file bytes to a KernelArray and back. ReadKernelFile takes the name form from
 * the first integer, then passes a single Reader through ReadRecord for each record, so a record
 * must consume exactly its own bytes for the next to start in place. One rejected record discards
 * the whole list. WriteKernelFile emits the field order that ReadRecord expects, so a change to
 * either needs the same change in the other.
 */
#include "app/imaging/KernelFile.h"

#include <cstdint>
#include <cstring>

#include "platform/win/Utf.h"

namespace {

// Code points of bytes 0x80..0x9F in Windows-1252; the five unassigned bytes map to the C1
// control of the same value, as the system conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Forward cursor over bytes it does not own. A read that fails moves nothing and leaves its output
// untouched.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : p_(bytes.data()), left_(bytes.size()) {}
  uint64_t Left() const { return left_; }
  bool Int(int32_t& v) {
    if (left_ < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(p_);
    // Going through unsigned types avoids sign extension and makes the result independent of host
    // byte order: FF FF FF FF gives -1.
    v = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    p_ += 4;
    left_ -= 4;
    return true;
  }
  bool Bytes(uint64_t n, std::string_view& out) {
    if (n > left_) return false;
    out = std::string_view(p_, size_t(n));
    p_ += n;
    left_ -= n;
    return true;
  }

 private:
  const char* p_;
  uint64_t left_;
};

void PutInt(std::string& out, int32_t v) {
  const uint32_t u = uint32_t(v);
  const char b[4] = {char(u & 0xFF), char(u >> 8 & 0xFF), char(u >> 16 & 0xFF), char(u >> 24 & 0xFF)};
  out.append(b, 4);
}

// One record; false for anything outside the limits an edited kernel keeps.
bool ReadRecord(Reader& in, bool wideNames, KernelPtr& out) {
  int32_t h[6];
  for (int32_t& v : h)
    if (!in.Int(v)) return false;
  const int32_t width = h[0], height = h[1], ax = h[2], ay = h[3], n = h[4], boost = h[5];
  if (width < 1 || width > kKernelMaxSide || height < 1 || height > kKernelMaxSide) return false;
  // The editor keeps the anchor within 0..8, not within the box; the taps stay inside it.
  if (ax < 0 || ax >= kKernelMaxSide || ay < 0 || ay >= kKernelMaxSide) return false;
  if (n < 0 || n > kKernelMaxElements) return false;
  if (boost < -kKernelMaxBoost || boost > kKernelMaxBoost) return false;
  // Offsets, the name length and the weights must still fit.
  if (uint64_t(n) * 12 + 4 > in.Left()) return false;
  // The check above counts 8 offset bytes and 4 weight bytes per element plus the name length, 112
  // bytes for n = 9. The Int calls for offsets and length therefore cannot fail, and the
  // allocation stays bounded.
  std::vector<int32_t> offsets(size_t(n) * 2);
  for (size_t i = 0; i < offsets.size(); i += 2) {
    in.Int(offsets[i]);
    in.Int(offsets[i + 1]);
    // Column anchor + dx and row anchor - dy lie inside the box.
    const int64_t col = int64_t(ax) + offsets[i], row = int64_t(ay) - offsets[i + 1];
    // With width 3 and ax 1, dx may run from -1 to 1; dx = 2 gives column 3 and rejects the file.
    // The 64-bit sums keep extreme offsets from overflowing.
    if (col < 0 || col >= width || row < 0 || row >= height) return false;
  }
  int32_t length = 0;
  in.Int(length);
  if (length < 0 || length > kKernelMaxNameUnits) return false;
  std::string_view raw;
  // Consumes the full stated length at once, so a wide name that stops early at a zero unit still
  // leaves the reader at the weights.
  if (!in.Bytes(uint64_t(length) * (wideNames ? 2 : 1), raw)) return false;
  std::u16string name;
  if (wideNames) {
    for (size_t i = 0; i < raw.size(); i += 2) {
      const char16_t u = char16_t(uint8_t(raw[i]) | uint8_t(raw[i + 1]) << 8);
      if (!u) break;  // the name ends at its terminator in memory
      name.push_back(u);
    }
  } else {
    name = DecodeByteName(raw);
  }
  // The name has used up bytes since the first size check, so the room for the weights is tested
  // again.
  if (uint64_t(n) * 4 > in.Left()) return false;
  std::vector<int32_t> weights(static_cast<size_t>(n));
  for (int32_t& w : weights) in.Int(w);
  if (!KernelWeightsFit(weights.data(), n)) return false;
  // The view points into locals that end with this call; only the clone may leave it.
  const ConvolutionKernel view{width, height, ax, ay, n, boost, offsets.data(), name.c_str(), weights.data()};
  out.reset(ConvolutionKernel::Clone(&view));
  return out != nullptr;
}

}  // namespace

// The limit is 8421504: that weight alone passes, but with a further -1 the magnitudes exceed it.
// Negating in 64 bits handles INT32_MIN, and a count of 0 passes.
bool KernelWeightsFit(const int32_t* weights, int32_t count) {
  int64_t magnitude = 0;
  for (int32_t i = 0; i < count; ++i) {
    magnitude += weights[i] < 0 ? -int64_t(weights[i]) : int64_t(weights[i]);
    if (magnitude > kKernelMaxWeightMagnitude) return false;
  }
  return true;
}

std::u16string DecodeByteName(std::string_view bytes) {
  const size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  if (auto utf8 = win::Utf8ToUtf16Strict(bytes)) return *utf8;
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const uint8_t b = uint8_t(c);
    // Outside 0x80..0x9F the byte value is the code point, so 0xE9 stays U+00E9, while 0x93 takes
    // entry 19, U+201C.
    out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
  }
  return out;
}

std::optional<KernelArray> ReadKernelFile(std::string_view bytes) {
  Reader in(bytes);
  int32_t first = 0, count = 0;
  if (!in.Int(first)) return std::nullopt;
  const bool wideNames = first == -1;
  if (wideNames) {
    if (!in.Int(count)) return std::nullopt;
  } else {
    count = first;
  }
  KernelArray kernels;
  if (count < 0) return kernels;
  // Each record takes at least its six integers and the name length.
  if (uint64_t(count) * 28 > in.Left()) return std::nullopt;
  // The size check above keeps a damaged count from reserving more entries than the file could
  // hold: 1000 records need at least 28000 bytes.
  kernels.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    KernelPtr k;
    if (!ReadRecord(in, wideNames, k)) return std::nullopt;
    kernels.push_back(std::move(k));
  }
  return kernels;
}

std::string WriteKernelFile(const KernelArray& kernels) {
  std::string out;
  PutInt(out, -1);
  PutInt(out, int32_t(kernels.size()));
  for (const KernelPtr& k : kernels) {
    for (int32_t v : {k->width, k->height, k->anchorX, k->anchorY, k->count, k->bias}) PutInt(out, v);
    for (int32_t i = 0; i < 2 * k->count; ++i) PutInt(out, k->offsets[i]);
    // The length counts UTF-16 units, not bytes, and no terminator is written.
    const size_t length = win::U16Len(k->name);
    PutInt(out, int32_t(length));
    for (size_t i = 0; i < length; ++i) {
      const char16_t u = k->name[i];
      out.push_back(char(u & 0xFF));
      out.push_back(char(u >> 8));
    }
    for (int32_t i = 0; i < k->count; ++i) PutInt(out, k->weights[i]);
  }
  return out;
}
