// Byte sources for the bitmap readers: a plain file, or a bzip2 stream over an open file. Read
// answers true only when all the bytes asked for came.
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <cstdio>

struct ByteSource {
  virtual ~ByteSource() = default;
  virtual bool Read(void* out, size_t n) = 0;
};

struct FileSource : ByteSource {
  FILE* f;
  explicit FileSource(FILE* file) : f(file) {}
  bool Read(void* out, size_t n) override { return std::fread(out, 1, n, f) == n; }
};

struct Bzip2Source : ByteSource {
  BZFILE* bz = nullptr;
  int err = BZ_OK;
  explicit Bzip2Source(FILE* f) { bz = BZ2_bzReadOpen(&err, f, 0, 0, nullptr, 0); }
  ~Bzip2Source() override {
    int e;
    if (bz) BZ2_bzReadClose(&e, bz);
  }
  Bzip2Source(const Bzip2Source&) = delete;
  Bzip2Source& operator=(const Bzip2Source&) = delete;
  bool Opened() const { return bz != nullptr; }
  bool Read(void* out, size_t n) override {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      if (!bz || (err != BZ_OK)) return false;
      int chunk = int(n > (1u << 30) ? (1u << 30) : n);
      int got = BZ2_bzRead(&err, bz, p, chunk);
      if (got <= 0 || (err != BZ_OK && err != BZ_STREAM_END)) return false;
      p += got;
      n -= size_t(got);
      if (err == BZ_STREAM_END && n > 0) return false;
      if (err == BZ_STREAM_END) err = BZ_OK;
    }
    return true;
  }
};
