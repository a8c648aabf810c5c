/*
 * Reads and writes object records as little-endian bytes, independent of the machine's byte order.
 * Each transfer is checked against the bytes left, and a failed one marks the reader or writer so
 * that later transfers fail too. On loading, a record's size bounds a sub-reader, its tag picks
 * the class, and the object reads its own body; saving lets the object fill a buffer of the size
 * it announced.
 */
#include "app/measure/objects/ObjectRecord.h"

#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/Mobj.h"

#include <cstring>

bool RecordReader::Bytes(void* out, size_t n) {
  // Comparing with the bytes left, instead of advancing the pointer first, keeps a huge n from
  // overflowing the address.
  if (!ok_ || n > remaining()) {
    ok_ = false;
    return false;
  }
  if (n) std::memcpy(out, p_, n);
  p_ += n;
  return true;
}

bool RecordReader::Skip(size_t n) {
  if (!ok_ || n > remaining()) {
    ok_ = false;
    return false;
  }
  p_ += n;
  return true;
}

bool RecordReader::U32(uint32_t& v) {
  uint8_t b[4];
  if (!Bytes(b, 4)) return false;
  v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool RecordReader::I32(int32_t& v) {
  uint32_t u = 0;
  if (!U32(u)) return false;
  v = int32_t(u);
  return true;
}

bool RecordReader::U64(uint64_t& v) {
  uint32_t lo = 0, hi = 0;
  // The low word comes first; v is assigned only when both halves were read.
  if (!U32(lo) || !U32(hi)) return false;
  v = uint64_t(hi) << 32 | lo;
  return true;
}

bool RecordReader::F64(double& v) {
  uint64_t u = 0;
  if (!U64(u)) return false;
  std::memcpy(&v, &u, 8);
  return true;
}

bool RecordReader::FixedText(char16_t* out, size_t n) {
  if (n == 0) return true;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    out[i] = char16_t(b[0] | b[1] << 8);
  }
  // The last unit is given up for the terminator, so a field of 64 units yields at most 63.
  out[n - 1] = 0;
  return true;
}

bool RecordReader::Sub(size_t n, RecordReader& sub) {
  if (!ok_ || n > remaining()) {
    ok_ = false;
    return false;
  }
  // The parent moves past the block at once, however much of it the sub-reader later uses.
  sub = RecordReader(p_, n);
  p_ += n;
  return true;
}

bool RecordWriter::Bytes(const void* data, size_t n) {
  if (!ok_ || n > remaining()) {
    ok_ = false;
    return false;
  }
  if (n) std::memcpy(p_, data, n);
  p_ += n;
  return true;
}

bool RecordWriter::Zeros(size_t n) {
  if (!ok_ || n > remaining()) {
    ok_ = false;
    return false;
  }
  std::memset(p_, 0, n);
  p_ += n;
  return true;
}

bool RecordWriter::Sub(size_t n, RecordWriter& sub) {
  if (!ok_ || n > remaining()) {
    ok_ = false;
    return false;
  }
  sub = RecordWriter(p_, n);
  p_ += n;
  return true;
}

bool RecordWriter::U32(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return Bytes(b, 4);
}

bool RecordWriter::U64(uint64_t v) { return U32(uint32_t(v)) && U32(uint32_t(v >> 32)); }

bool RecordWriter::F64(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  return U64(u);
}

bool RecordWriter::FixedText(const std::u16string& text, size_t n) {
  if (n == 0) return true;
  // Longer text is cut to n - 1 units and the rest is zero-filled, so the field takes 2 * n bytes
  // whatever the text.
  const size_t len = std::min(text.size(), n - 1);
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = i < len ? text[i] : 0;
    const uint8_t b[2] = {uint8_t(c), uint8_t(c >> 8)};
    if (!Bytes(b, 2)) return false;
  }
  return true;
}

std::unique_ptr<Mobj> CreateMobjFromRecord(RecordReader& in, int version, CLayer* layer) {
  const uint8_t* start = in.position();
  uint32_t size = 0, tag = 0;
  if (!in.U32(size)) return nullptr;
  // The size counts its own four bytes and the tag, hence at least 8; a size of 20 needs 16 more
  // bytes here.
  if (size < 8 || uint64_t(size) - 4 > in.remaining()) {
    in.Fail();
    return nullptr;
  }
  // The record's bytes after the size; the reader moves to the record's end whatever the class
  // reads of them.
  RecordReader record(nullptr, 0);
  in.Sub(size - 4, record);
  record.U32(tag);
  // The mark is the record's last four bytes; requiring 12 keeps it clear of the size and tag.
  const bool polyMarked = tag == 3 && size >= 12 && std::memcmp(start + size - 4, "POLY", 4) == 0;
  const MobjConstructor make = FindMobjConstructor(tag, polyMarked);
  // From here a null result leaves `in` past this record and unfailed, unlike the damaged size
  // above.
  if (!make || !layer) return nullptr;
  std::unique_ptr<Mobj> object = make(tag);
  if (!object) return nullptr;
  // Set before the body is read, so that Deserialize can already reach the layer.
  object->owner = layer;
  if (!object->Deserialize(record, version)) return nullptr;
  FilterLabelMask(object->labelMix, object->GetShapeKind());
  return object;
}

std::vector<uint8_t> SerializeMobj(const Mobj& object, int dx, int dy) {
  std::vector<uint8_t> bytes(object.GetSerializedSize());
  RecordWriter out(bytes.data(), bytes.size());
  // GetSerializedSize and Serialize must agree to the byte: a surplus or shortfall gives an empty
  // vector, so change both together.
  if (!object.Serialize(out, dx, dy) || out.remaining() != 0) return {};
  return bytes;
}

bool WriteShiftedPoints(RecordWriter& out, const QPoint* points, int dx, int dy, size_t count, bool pack) {
  for (size_t i = 0; i < count; ++i) {
    const int x = points[i].x() - dx, y = points[i].y() - dy;
    if (pack) {
      // Packed points keep the low 16 bits of each coordinate, 4 bytes a point instead of 8: x =
      // 300 with dx = 44 gives 256, stored as 00 01.
      const uint8_t b[4] = {uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8)};
      if (!out.Bytes(b, 4)) return false;
    } else if (!out.I32(x) || !out.I32(y)) {
      return false;
    }
  }
  return out.ok();
}
