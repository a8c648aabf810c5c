// Object records: little-endian, packed; a u32 size (itself included) and a u32 class tag, then
// the root's body by the block's version and the class's own fields. The reader is bounded by
// the record and the data it came from; the factory builds an object by its tag from one table
// of constructors.
#pragma once

#include <QPoint>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CLayer;
class Mobj;

// Reads from [data, end); a read past the end fails and leaves the reader failed.
class RecordReader {
 public:
  RecordReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool ok() const { return ok_; }
  size_t remaining() const { return size_t(end_ - p_); }
  const uint8_t* position() const { return p_; }
  bool Bytes(void* out, size_t n);
  bool Skip(size_t n);
  bool U8(uint8_t& v) { return Bytes(&v, 1); }
  bool U32(uint32_t& v);
  bool I32(int32_t& v);
  bool U64(uint64_t& v);
  bool F64(double& v);
  // `n` UTF-16 units; the last one is taken as NUL whatever it holds.
  bool FixedText(char16_t* out, size_t n);
  // A reader over the next `n` bytes; this one moves past them. Fails when they are not there.
  bool Sub(size_t n, RecordReader& sub);
  void Fail() { ok_ = false; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

// Writes into [data, end); a write past the end fails.
class RecordWriter {
 public:
  RecordWriter(uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool ok() const { return ok_; }
  uint8_t* position() const { return p_; }
  size_t remaining() const { return size_t(end_ - p_); }
  bool Bytes(const void* data, size_t n);
  bool Zeros(size_t n);
  bool U8(uint8_t v) { return Bytes(&v, 1); }
  bool U32(uint32_t v);
  bool I32(int32_t v) { return U32(uint32_t(v)); }
  bool U64(uint64_t v);
  bool F64(double v);
  // The text in a field of `n` units: cut to n - 1, NUL-terminated, zero-filled.
  bool FixedText(const std::u16string& text, size_t n);
  // A writer over the next `n` bytes; this one moves past them.
  bool Sub(size_t n, RecordWriter& sub);

 private:
  uint8_t* p_;
  uint8_t* end_;
  bool ok_ = true;
};

// Constructor of an empty object of a class, with its class defaults; `tag` is the record's.
using MobjConstructor = std::unique_ptr<Mobj> (*)(uint32_t tag);
// The constructor of a record's tag; `polyMarked` when a tag-3 record ends in "POLY". Null when
// the tag has no class (yet).
MobjConstructor FindMobjConstructor(uint32_t tag, bool polyMarked);

// Builds the next object of `in`; the reader then stands at the record's end. Null for a record
// it cannot take: with the reader failed when the record's size does not fit the data, else
// (a tag without a class, a body the class refuses, no layer) at the record's end.
std::unique_ptr<Mobj> CreateMobjFromRecord(RecordReader& in, int version, CLayer* layer);
// The whole record of an object (GetSerializedSize bytes); empty when the writer refuses.
std::vector<uint8_t> SerializeMobj(const Mobj& object, int dx = 0, int dy = 0);

// Point arrays of the class records: (x - dx, y - dy) as two i32, or with `pack` their low 16
// bits as two i16.
bool WriteShiftedPoints(RecordWriter& out, const QPoint* points, int dx, int dy, size_t count, bool pack);
