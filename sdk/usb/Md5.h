// MD5 message digest (RFC 1321), used to check firmware packages. Built as its own small
// library so the application shares this one implementation.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
  uint32_t state[4];   // chaining words A, B, C, D
  uint32_t count[2];   // message length in bits, low word first
  uint8_t buffer[64];  // bytes of the current, unfinished block
};

namespace Md5 {

constexpr size_t kDigestSize = 16;

void Init(Md5Context& ctx);
void Update(Md5Context& ctx, const void* data, size_t length);
// One 64-byte block, read as sixteen little-endian words.
void Transform(Md5Context& ctx, const uint8_t block[64]);
// Pads, writes the digest and wipes the context.
void Final(Md5Context& ctx, uint8_t digest[kDigestSize]);

// Digest of one buffer in a single call.
void Digest(const void* data, size_t length, uint8_t digest[kDigestSize]);

}  // namespace Md5
