// Makes vendor configuration files: "oemsign genkey <private.pem> <public.oemkey>" makes a
// 1024-bit key pair (the public half as the program's 260-byte key record);
// "oemsign sign <private.pem> <in.xml> <out.exml>" cuts the text into 117-byte payloads and
// signs each as one 128-byte block.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Writes the private key as PEM and the public half as a fixed record: the bit count in bytes
// 0..3, the modulus in 4..131 and the exponent in 132..259. Returns 0 on success and 1 on failure.
int GenKey(const char* privPath, const char* pubPath) {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  if (!key) return 1;
  FILE* f = std::fopen(privPath, "wb");
  if (!f || !PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr)) return 1;
  std::fclose(f);
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) || !EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e))
    return 1;
  uint8_t record[260] = {};
  const uint32_t bits = 1024;
  std::memcpy(record, &bits, 4);
  // Both numbers are big-endian and padded with leading zeros to 128 bytes, so their offsets do
  // not depend on their values.
  if (BN_bn2binpad(n, record + 4, 128) != 128 || BN_bn2binpad(e, record + 132, 128) != 128) return 1;
  std::ofstream out(pubPath, std::ios::binary);
  out.write(reinterpret_cast<const char*>(record), sizeof record);
  BN_free(n);
  BN_free(e);
  EVP_PKEY_free(key);
  return out ? 0 : 1;
}

// PKCS #1 v1.5 padding needs at least 11 bytes of a 128-byte block, which leaves 117 for text. A
// text of 300 bytes is cut into 117, 117 and 66 and gives three blocks, 384 bytes. The blocks are
// written in text order with nothing between them.
int Sign(const char* privPath, const char* inPath, const char* outPath) {
  FILE* f = std::fopen(privPath, "rb");
  if (!f) return 1;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!key) return 1;
  std::ifstream in(inPath, std::ios::binary);
  const std::vector<uint8_t> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> out;
  for (size_t off = 0; off < text.size(); off += 117) {
    const size_t n = std::min<size_t>(117, text.size() - off);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    uint8_t block[128];
    // Holds the buffer size going in and the signature size coming out, so it is set again for
    // each block.
    size_t len = sizeof block;
    // No digest is set, so the payload itself is padded and signed, and the public key can recover
    // the text from the block.
    if (!ctx || EVP_PKEY_sign_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_sign(ctx, block, &len, text.data() + off, n) <= 0 || len != 128)
      return 1;
    EVP_PKEY_CTX_free(ctx);
    out.insert(out.end(), block, block + 128);
  }
  EVP_PKEY_free(key);
  std::ofstream o(outPath, std::ios::binary);
  o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return o ? 0 : 1;
}

}  // namespace

// argc includes the program name, hence 4 and 5. Exit code 2 means wrong usage, 1 a failed
// operation.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "genkey") == 0) return GenKey(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "sign") == 0) return Sign(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: oemsign genkey <private.pem> <public.oemkey> | sign <private.pem> <in.xml> <out.exml>\n");
  return 2;
}
