/*
 * Computes a 16-byte digest over data that may arrive in pieces. Init loads the starting chaining
 * words, Update runs full 64-byte blocks through Transform and keeps the remainder in the context,
 * and Final pads, writes the digest and zeroes the context. The bit count in the context has two
 * uses: it is the message length that Final appends, and it tells how many bytes wait in the
 * buffer. A context needs Init before its first Update and again after Final.
 */
#include "sdk/usb/Md5.h"

#include <cstring>

namespace {

// n must stay within 1 to 31, since n = 0 would shift a 32-bit value by 32, which is undefined;
// kShift holds 4 to 23.
constexpr uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Sine-derived constants T[i] = floor(2^32 * |sin(i + 1)|).
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// One row per round, and the steps of a round cycle through its four columns: step 17 is round 1,
// column 1, and rotates by 9.
constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

namespace Md5 {

void Init(Md5Context& ctx) {
  ctx.state[0] = 0x67452301;
  ctx.state[1] = 0xefcdab89;
  ctx.state[2] = 0x98badcfe;
  ctx.state[3] = 0x10325476;
  ctx.count[0] = ctx.count[1] = 0;
}

void Transform(Md5Context& ctx, const uint8_t block[64]) {
  uint32_t x[16];
  // Building the words from bytes makes the result independent of the host's byte order and of the
  // block's alignment.
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 | uint32_t{block[4 * i + 2]} << 16 |
           uint32_t{block[4 * i + 3]} << 24;

  uint32_t a = ctx.state[0], b = ctx.state[1], c = ctx.state[2], d = ctx.state[3];
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned round = i / 16;
    uint32_t f;
    unsigned k;
    switch (round) {
      case 0: f = F(b, c, d); k = i; break;
      // From round 1 on the words are visited in a different order: step 16 takes word 81 % 16 = 1
      // and step 17 takes word 86 % 16 = 6.
      case 1: f = G(b, c, d); k = (5 * i + 1) % 16; break;
      case 2: f = H(b, c, d); k = (3 * i + 5) % 16; break;
      default: f = I(b, c, d); k = (7 * i) % 16; break;
    }
    const uint32_t next = b + Rotl(a + f + x[k] + kT[i], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  ctx.state[0] += a;
  ctx.state[1] += b;
  ctx.state[2] += c;
  ctx.state[3] += d;
  std::memset(x, 0, sizeof(x));
}

void Update(Md5Context& ctx, const void* data, size_t length) {
  if (length == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // Bits to bytes, then the position in the block: after 70 bytes the count is 560, and 70 & 63
  // leaves 6 waiting. The low word is enough because 2^32 bits is a whole number of blocks.
  size_t used = (ctx.count[0] >> 3) & 63;

  // Bit count: length * 8 as a 64-bit quantity split over the two words, with carry.
  const uint64_t bits = (uint64_t{ctx.count[1]} << 32 | ctx.count[0]) + (uint64_t{length} << 3);
  ctx.count[0] = static_cast<uint32_t>(bits);
  ctx.count[1] = static_cast<uint32_t>(bits >> 32);

  if (used) {
    // With 60 bytes waiting and 10 arriving, 4 complete the block and the other 6 start the buffer
    // again.
    const size_t take = length < 64 - used ? length : 64 - used;
    std::memcpy(ctx.buffer + used, in, take);
    used += take;
    in += take;
    length -= take;
    if (used < 64) return;
    Transform(ctx, ctx.buffer);
  }
  for (; length >= 64; in += 64, length -= 64) Transform(ctx, in);
  if (length) std::memcpy(ctx.buffer, in, length);
}

void Final(Md5Context& ctx, uint8_t digest[kDigestSize]) {
  uint8_t bits[8];
  // The length is saved before padding, because the padding goes through Update and advances the
  // count.
  PutLe32(bits, ctx.count[0]);
  PutLe32(bits + 4, ctx.count[1]);

  static constexpr uint8_t kPadding[64] = {0x80};
  const size_t used = (ctx.count[0] >> 3) & 63;
  // Pads to 56 modulo 64, leaving room for the 8 length bytes: 3 waiting bytes take 53, while 60
  // take another 60 and spill into a second block. The largest case, 56 waiting, uses the whole
  // 64-byte table.
  Update(ctx, kPadding, used < 56 ? 56 - used : 120 - used);
  Update(ctx, bits, 8);

  for (int i = 0; i < 4; ++i) PutLe32(digest + 4 * i, ctx.state[i]);
  // Volatile writes, so the wipe is not optimised away as a dead store.
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(&ctx);
  for (size_t i = 0; i < sizeof(ctx); ++i) p[i] = 0;
}

void Digest(const void* data, size_t length, uint8_t digest[kDigestSize]) {
  Md5Context ctx;
  Init(ctx);
  Update(ctx, data, length);
  Final(ctx, digest);
}

}  // namespace Md5
