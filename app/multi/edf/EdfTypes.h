// Focus stacking: the job's callback, parameters and codes, shared by the service, the engine,
// the fast method and the run dialog.
#pragma once

#include <atomic>
#include <cstdint>

namespace edf {

// Called on the worker thread as callback(first, width, height, user, code); the answer is read
// only for kAllocate.
using Callback = intptr_t (*)(void* first, int width, int height, uintptr_t user, int code);

enum Code : int {
  kDone = 0,           // with the result pointer (0..100 without one: progress in percent)
  kAllocate = 1000,    // files job: allocate the packed 24-bit result for width x height
  kImageStored = 1001, // first argument: index of the image stored
  kNoRegistration = -1,
  kNoMemory = -3,
  kCancelled = -4,
  kOpenFailed = -8,    // first argument: index of the file
  kOtherSize = -9,     // first argument: index of the file
  kNot24Bit = -10,
  kTooMany = -11,      // more images than a job holds
};

constexpr int kMaxImages = 512;

// Mode word: method in bits 0-7, alignment level in bits 8-11.
enum Method : int { kSharpest = 0, kWeightedMean = 1, kFast = 2 };
inline int MethodOf(int mode) { return mode & 0xFF; }
inline int AlignLevelOf(int mode) { return (mode >> 8) & 0xF; }

// Methods 0 and 1: output, fine-detail and coarse gains in percent, [5] the maximum rotation in
// tenths of a degree. Method 2: [0] nonzero chooses the reference automatically.
struct Params {
  int32_t v[6] = {100, 100, 100, 0, 0, 10};
};

using RunFlag = std::atomic<int32_t>;

// Called before each turn the rotation search of image `image` (1 ..) tries, angle in radians:
// lets a test stop a job at a known point of the search.
using TurnProbe = void (*)(int image, double angle);

// Bytes of one 24-bit row.
inline int64_t Stride24(int64_t width) { return (width * 24 + 31) / 32 * 4; }

}  // namespace edf
