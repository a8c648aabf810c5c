/*
 * Checks the MD5 code against published digests and against itself. The same input goes through
 * Digest in one call and through Init, Update and Final in pieces, and both ways must agree. The
 * last test looks into the context to check the bit counter and the wiping.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/usb/Md5.h"

namespace {

std::string Hex(const uint8_t* d) {
  std::string s;
  // Two digits and the terminator that snprintf adds.
  char b[3];
  for (size_t i = 0; i < Md5::kDigestSize; ++i) {
    std::snprintf(b, sizeof(b), "%02x", d[i]);
    s += b;
  }
  return s;
}

std::string OneCall(const std::string& in) {
  uint8_t d[16];
  Md5::Digest(in.data(), in.size(), d);
  return Hex(d);
}

// The piece size must not be 0, or the loop would never advance. An empty input runs Init and
// Final without an Update.
std::string Pieces(const std::string& in, size_t piece) {
  Md5Context ctx;
  Md5::Init(ctx);
  for (size_t at = 0; at < in.size(); at += piece)
    Md5::Update(ctx, in.data() + at, std::min(piece, in.size() - at));
  uint8_t d[16];
  Md5::Final(ctx, d);
  return Hex(d);
}

// RFC 1321, appendix A.5.
const std::pair<std::string, std::string> kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Vectors) {
  for (const auto& [in, want] : kVectors) {
    SCOPED_TRACE(in);
    EXPECT_EQ(OneCall(in), want);
    // Sizes just below, at and above the 64-byte block make the buffered rest start at changing
    // offsets.
    for (size_t piece : {1, 63, 64, 65}) EXPECT_EQ(Pieces(in, piece), want) << piece;
  }
}

// Padding needs one byte plus an 8-byte length, so 55 bytes still fit one block (55 + 1 + 8 = 64)
// while 56 need a second. 119 and 120 repeat this one block later.
TEST(Md5, PiecewiseFeedingOverBlockAndPaddingBoundaries) {
  // Lengths around the 56-byte padding limit and block ends, fed every way.
  for (size_t len : {55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4097}) {
    std::string in(len, '\0');
    for (size_t i = 0; i < len; ++i) in[i] = static_cast<char>(i * 131 + 7);
    const std::string whole = OneCall(in);
    for (size_t piece : {1, 63, 64, 65}) EXPECT_EQ(Pieces(in, piece), whole) << len << "/" << piece;
  }
  // A million 'a' (a widely published reference value).
  EXPECT_EQ(OneCall(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, BitCountCarriesAndFinalWipes) {
  Md5Context ctx;
  Md5::Init(ctx);
  // The counter is in bits: one more byte adds 8, wraps the low word to 0 and must carry 1 into
  // the high word.
  ctx.count[0] = 0xFFFFFFF8u;  // 2^29 - 1 bytes fed so far, as far as the count knows
  const uint8_t byte = 'x';
  Md5::Update(ctx, &byte, 1);
  EXPECT_EQ(ctx.count[0], 0u);
  EXPECT_EQ(ctx.count[1], 1u);

  Md5::Init(ctx);
  Md5::Update(ctx, "abc", 3);
  // An empty update with a null pointer must leave the digest unchanged.
  Md5::Update(ctx, nullptr, 0);
  uint8_t d[16];
  Md5::Final(ctx, d);
  EXPECT_EQ(Hex(d), "900150983cd24fb0d6963f7d28e17f72");
  // Final must clear the whole context, so no part of the message or state stays in memory.
  const std::vector<uint8_t> zero(sizeof(ctx), 0);
  EXPECT_EQ(std::memcmp(&ctx, zero.data(), sizeof(ctx)), 0);
}

}  // namespace
