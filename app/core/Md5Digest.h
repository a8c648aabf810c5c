// The program's MD5 digest routines, over the one MD5 implementation shared with the camera
// library.
#pragma once

#include "sdk/usb/Md5.h"

#include <cstdint>

using MD5_CTX = Md5Context;

inline void MD5Init(Md5Context* ctx) { Md5::Init(*ctx); }
inline void MD5Update(Md5Context* ctx, const void* bytes, uint32_t length) { Md5::Update(*ctx, bytes, length); }
// Digest first, context second; the context reads all zero afterwards.
inline void MD5Final(uint8_t digest[16], Md5Context* ctx) { Md5::Final(*ctx, digest); }
