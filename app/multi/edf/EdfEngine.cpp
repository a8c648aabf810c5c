/*
 * Turns a stack of equally sized 24-bit images into padded 32-bit slots with mirrored borders, and
 * supplies the memory and threads that row kernels run on. Loading, from memory or from files,
 * first fixes the padded size and the level table, then starts the pool, then stores image i in
 * slot i. A slot gets its block of memory on first use and keeps it until the buffers are freed.
 * Kernels reach the pool through Dispatch, which returns once their rows are done. Init comes
 * before loading; Shutdown joins the threads before it frees the memory they work on.
 */
#include "app/multi/edf/EdfEngine.h"

#include "platform/florix/Florix.h"
#include "platform/win/Event.h"

#include <fftw3.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace edf {

// Tries sizes upwards from s + 4, which leaves room for two pixels of padding on either side. For
// s = 100, 104 fails because 104 / 4 = 26 leaves 13, while 108 / 4 = 27 = 3 * 3 * 3 is accepted.
// SetupBuffers takes 0 as failure.
int FftFriendlySize(int s) {
  if (s <= 0 || s >= kMaxSide) return 0;
  for (int n = s + 4; n <= s + 2003; ++n) {
    if (n % 4) continue;
    int odd = n / 4;
    while (odd % 2 == 0) odd /= 2;
    int rest = odd;
    for (int f : {3, 5, 7})
      while (rest % f == 0) rest /= f;
    if (rest == 1 && odd <= 32) return n;
  }
  return 0;
}

// One thread per 4194304 padded pixels of the whole stack, capped by the processors and by 4, the
// length of the thread arrays, then rounded down to even. Eight images padded to 1024 x 1536 give
// q = 3 and so 2 threads.
int PoolSizeFor(int n, int w, int h, int W, int H, int processors) {
  const int64_t total = int64_t(W) * H * n;
  const int64_t q = total / 4194304;
  if (n < 4 || q < 2 || w < 128 || h < 128 || processors < 2) return 0;
  int64_t p = std::min(processors, 4);
  if (q < p) p = q;
  if (p % 2) --p;
  return p <= 1 ? 0 : int(p);
}

// T[k] is the offset of level k in the packed store. Level 0 is not packed, so level 1 starts at
// 0.
void LevelTable::Build(int PW, int PH) {
  W[0] = PW + 4, H[0] = PH + 4;
  W[1] = PW / 2 + 4, H[1] = PH / 2 + 4;
  T[0] = T[1] = 0;
  auto next = [](int s) {
    // Halves the side without its 4 extra values, adds them back and rounds up to even: 58 gives
    // 31, then 32. A side of 6 maps to itself, so the loop can stop there.
    int n = (s - 4) / 2 + 4;
    return n % 2 ? n + 1 : n;
  };
  int i = 1;
  for (;;) {
    T[i + 1] = T[i] + int64_t(W[i]) * H[i];
    W[i + 1] = next(W[i]), H[i + 1] = next(H[i]);
    ++i;
    // The limit of 24 keeps index L + 1 inside the 26 entries.
    if ((W[i] == 6 && H[i] == 6) || i >= 24) break;
  }
  L = i;
  W[L + 1] = W[L], H[L + 1] = H[L];
  T[L + 1] = T[L] + int64_t(W[L]) * H[L];
  S = T[L + 1] + int64_t(W[L]) * H[L];
}

// hardware_concurrency may return 0 when the count is unknown.
EdfEngine::EdfEngine() : processors_(int(std::max(1u, std::thread::hardware_concurrency()))) {}

EdfEngine::~EdfEngine() { Shutdown(); }

void EdfEngine::Init(RunFlag* run, Callback callback, uintptr_t user) {
  run_ = run, callback_ = callback, user_ = user;
  poolSize_ = 0, task_ = nullptr, ending_ = false;
  n_ = loaded_ = 0, slotBytes_ = 0, blockCount_ = 0;
  for (int& p : params_) p = 100;
}

// A flag value of 0 means stop; without a flag the job cannot be cancelled.
bool EdfEngine::IsCancelled() const { return run_ && run_->load(std::memory_order_relaxed) == 0; }

void EdfEngine::Report(int code, void* first, int width, int height) {
  if (callback_) callback_(first, width, height, user_, code);
}

bool EdfEngine::SetupBuffers() {
  W_ = FftFriendlySize(w_), H_ = FftFriendlySize(h_);
  if (!W_ || !H_) return false;
  lv_.Build(W_, H_);
  // Thin frames: the pyramid buffers need up to three times S values.
  const int64_t values = std::max(int64_t(H_ + 16) * (W_ + 16), 3 * lv_.S);
  slotBytes_ = values * 4;
  // One border width serves both directions, so the smaller half wins and the right and bottom
  // borders take whatever is left over.
  B_ = std::max(2, std::min((W_ - w_) / 2, (H_ - h_) / 2));
  // One block per image, plus 64 for the work slots.
  blockCount_ = n_ + 64;
  blocks_.assign(size_t(blockCount_), Block{});
  for (Slot& s : slots_) s = Slot{};
  uint32_t* result = Pixels(kResultSlot);
  if (!result) return false;
  std::fill(result, result + int64_t(W_) * H_, 0x02000000u);
  MarkBufferDirty(kResultSlot);
  return true;
}

void EdfEngine::FreeBuffers() {
  for (Block& b : blocks_)
    if (b.memory) fftwf_free(b.memory);
  blocks_.clear();
  for (Slot& s : slots_) s = Slot{};
  slotBytes_ = 0, blockCount_ = 0, W_ = H_ = w_ = h_ = 0;
}

// Allocates the next pending block; once none is pending, it looks for one that has memory but no
// slot. Returns -1 on failure.
int EdfEngine::AllocateSlotMemory() {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (!blocks_[i].pending) continue;
    // Cleared before the allocation, so a block that fails is not tried again.
    blocks_[i].pending = false;
    // The extra 4096 bytes make up for the offset at which AcquireBuffer starts the slot's data.
    blocks_[i].memory = fftwf_malloc(size_t(slotBytes_) + 4096);
    if (!blocks_[i].memory) return -1;
    // Every block is written whole soon after: huge pages spare one fault per 4 KB, which on a
    // virtualised host costs more than the kernels that then fill the block.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(blocks_[i].memory) + 4095) & ~uintptr_t(4095);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(blocks_[i].memory) + size_t(slotBytes_) + 4096) & ~uintptr_t(4095);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // a hint; refusal is harmless
    return int(i);
  }
  for (size_t i = 0; i < blocks_.size(); ++i)
    if (blocks_[i].slot < 0 && blocks_[i].memory) return int(i);
  return -1;
}

// Binds a block on first use and returns the same memory afterwards. New memory is not cleared. On
// failure the result is null and no use is counted.
void* EdfEngine::AcquireBuffer(int slot) {
  Slot& s = slots_[slot];
  if (s.block < 0) {
    const int b = AllocateSlotMemory();
    if (b < 0) return nullptr;
    blocks_[size_t(b)].slot = slot;
    s.block = b;
    s.buffer = blocks_[size_t(b)].memory ? static_cast<char*>(blocks_[size_t(b)].memory) + 4096 : nullptr;
  }
  ++s.uses;
  return s.buffer;
}

// The clamp matters because MirrorBorders releases a slot without acquiring it.
void EdfEngine::ReleaseBuffer(int slot) { slots_[slot].uses = std::max(0, slots_[slot].uses - 1); }
void EdfEngine::MarkBufferDirty(int slot) { ReleaseBuffer(slot); }

namespace {

inline uint32_t Mirrored(uint32_t v) { return (v & 0x00FFFFFFu) | 16u << 24; }

struct StoreArgs {
  const uint8_t* rows;  // 24-bit input; null: the slot's rows are only mirrored
  int64_t stride;
  uint32_t* slot;
  int W, B, w, h;
};

// Image row j into slot row B + j (mark 1), then the row's left and right borders mirrored
// about its first and last image columns (mark 16).
EDF_KERNEL void StoreRowsKernel(void* a, int start, int step, int) {
  const StoreArgs g = *static_cast<const StoreArgs*>(a);
  for (int j = start; j < g.h; j += step) {
    uint32_t* row = g.slot + int64_t(g.B + j) * g.W;
    if (g.rows) {
      const uint8_t* src = g.rows + g.stride * j;
      uint32_t* dst = row + g.B;
      for (int x = 0; x < g.w; ++x, src += 3) dst[x] = src[0] | src[1] << 8 | src[2] << 16 | 1u << 24;
    }
    // The edge column itself is not repeated: column B - 1 copies B + 1.
    for (int k = 1; k <= g.B; ++k) row[g.B - k] = Mirrored(row[g.B + k]);
    for (int k = 1; k <= g.W - (g.B + g.w); ++k) row[g.B + g.w - 1 + k] = Mirrored(row[g.B + g.w - 1 - k]);
  }
}

}  // namespace

int EdfEngine::StoreImage(int i, const uint8_t* rows) {
  uint32_t* p = Pixels(i);
  if (!p) return kNoMemory;
  FillSlot(p, rows);
  MarkBufferDirty(i);
  return 0;
}

void EdfEngine::MirrorBorders(int i) {
  uint32_t* p = static_cast<uint32_t*>(slots_[i].buffer);
  if (!p) return;
  FillSlot(p, nullptr);
  MarkBufferDirty(i);
}

// The image rows (when given) and the mirrored border; the rows above and below the image mirror
// about its first and last rows.
void EdfEngine::FillSlot(uint32_t* p, const uint8_t* rows) {
  StoreArgs a{rows, Stride24(w_), p, W_, B_, w_, h_};
  // The side borders must be finished first: the loops below copy whole padded rows, which fills
  // the corners too.
  Dispatch(Vectorised<StoreRowsKernel>, &a, h_);
  for (int k = 1; k <= B_; ++k) {
    const uint32_t* src = p + int64_t(B_ + k) * W_;
    uint32_t* dst = p + int64_t(B_ - k) * W_;
    for (int x = 0; x < W_; ++x) dst[x] = Mirrored(src[x]);
  }
  // With B_ = 4 and h_ = 100 the last image row is 103, so row 104 copies row 102.
  for (int r = H_ - 1; r >= B_ + h_; --r) {
    const uint32_t* src = p + int64_t(2 * (B_ + h_) - 2 - r) * W_;
    uint32_t* dst = p + int64_t(r) * W_;
    for (int x = 0; x < W_; ++x) dst[x] = Mirrored(src[x]);
  }
}

bool EdfEngine::LoadImages(const uint8_t* const* table, int n, int w, int h) {
  h_ = h, n_ = n, w_ = w;
  // SetupBuffers runs last, only once the count and sides are in range.
  if (n < 1 || n > kMaxImages || w < 1 || h < 1 || w >= kMaxSide || h >= kMaxSide || !SetupBuffers()) {
    Report(kNoMemory);
    return false;
  }
  if (IsCancelled()) return Report(kCancelled), false;
  Report(2);
  StartPool();  // storing the images is row work too
  for (int i = 0; i < n; ++i) {
    if (StoreImage(i, table[i]) != 0) return Report(kNoMemory), false;
    if (callback_) callback_(reinterpret_cast<void*>(intptr_t(i)), 0, 0, user_, kImageStored);
    if (IsCancelled()) return Report(kCancelled), false;
    // Progress climbs from 2 and stays below 18; with 8 images it goes 2, 4, up to 16.
    Report(int(16u * unsigned(i) / unsigned(n) + 2));
  }
  loaded_ = n;
  return true;
}

namespace {

// One open input file; freed on every way out.
struct OpenFile {
  BITMAPINFOHEADER* image = nullptr;
  explicit OpenFile(const std::u16string& path) {
    FlorixOptions options{};
    image = Florix_Open(path.c_str(), &options);
  }
  ~OpenFile() { Florix_Free(image); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  // Pixels are read straight after the header, with no room for a colour table; the callers accept
  // only 24-bit files.
  const uint8_t* Rows() const { return reinterpret_cast<const uint8_t*>(image) + image->biSize; }
};

}  // namespace

bool EdfEngine::LoadFiles(const std::u16string* names, int n) {
  n_ = n;
  if (n < 1 || n > kMaxImages) return Report(kNoMemory), false;
  {
    OpenFile f(names[0]);
    if (!f.image) return Report(kOpenFailed, nullptr), false;
    if (f.image->biBitCount != 24) return Report(kNot24Bit), false;
    if (IsCancelled()) return Report(kCancelled), false;
    Report(1);
    // A negative biHeight marks a top-down bitmap; only its magnitude is the size.
    h_ = std::abs(f.image->biHeight), w_ = f.image->biWidth;
    if (w_ < 1 || h_ < 1 || w_ >= kMaxSide || h_ >= kMaxSide || !SetupBuffers()) return Report(kNoMemory), false;
    if (IsCancelled()) return Report(kCancelled), false;
    Report(3);
    StartPool();
    if (StoreImage(0, f.Rows()) != 0) return Report(kNoMemory), false;
    std::memcpy(firstHeader_, f.image, 40);
    if (IsCancelled()) return Report(kCancelled), false;
    Report(4);
  }
  for (int i = 1; i < n; ++i) {
    OpenFile f(names[i]);
    void* index = reinterpret_cast<void*>(intptr_t(i));
    if (!f.image) return Report(kOpenFailed, index), false;
    if (f.image->biBitCount != 24) return Report(kNot24Bit), false;
    if (f.image->biWidth != w_ || std::abs(f.image->biHeight) != h_) return Report(kOtherSize, index), false;
    if (StoreImage(i, f.Rows()) != 0) return Report(kNoMemory), false;
    if (IsCancelled()) return Report(kCancelled), false;
    Report(int(16u * unsigned(i) / unsigned(n) + 4));
  }
  loaded_ = n;
  return true;
}

void EdfEngine::StartPool() {
  const int p = PoolSizeFor(n_, w_, h_, W_, H_, processors_);
  ending_ = false;
  for (int k = 0; k < p; ++k) {
    try {
      start_[k] = std::make_unique<win::Event>(false, false);
      done_[k] = std::make_unique<win::Event>(false, false);
      threads_[k] = std::thread([this, k] { RunPoolTasks(k); });
    } catch (...) {
      // A failed start is not an error: the pool keeps the threads it already has.
      start_[k].reset(), done_[k].reset();
      break;
    }
    poolSize_ = k + 1;
  }
  // Rows split evenly over an even number of threads; one thread alone is no pool.
  if (poolSize_ % 2 || poolSize_ == 1) {
    // Set before the events, so that the woken threads leave; the others are still waiting and do
    // not read it. Of 3 threads, 2 stay.
    ending_ = true;
    const int keep = poolSize_ == 1 ? 0 : poolSize_ - 1;
    for (int k = keep; k < poolSize_; ++k) {
      start_[k]->Set();
      threads_[k].join();
      start_[k].reset(), done_[k].reset();
    }
    poolSize_ = keep;
    ending_ = false;
  }
}

void EdfEngine::RunPoolTasks(int k) {
  for (;;) {
    // Nothing resets the events, so each Wait must consume its Set. The task fields are read only
    // after it.
    start_[k]->Wait();
    if (ending_) return;
    task_(taskArgs_, k, poolSize_, k);
    done_[k]->Set();
  }
}

// Thread k takes rows k, k + poolSize_ and so on: of 4 threads, thread 1 does 1, 5, 9. Waiting for
// all of them keeps args, often on the caller's stack, alive long enough.
void EdfEngine::Dispatch(Kernel kernel, void* args, int rows) {
  // A small level costs less than waking the pool and waiting for every thread of it.
  constexpr int kMinPoolRows = 64;
  if (poolSize_ > 1 && poolSize_ < rows + 1 && rows >= kMinPoolRows) {
    task_ = kernel, taskArgs_ = args;
    for (int k = 0; k < poolSize_; ++k) start_[k]->Set();
    for (int k = 0; k < poolSize_; ++k) done_[k]->Wait();
  } else {
    kernel(args, 0, 1, 0);
  }
}

// Can be called repeatedly, as the destructor does after an explicit call: events and threads are
// checked first. The loops cover all four entries rather than poolSize_.
void EdfEngine::Shutdown() {
  ending_ = true;
  for (int k = 0; k < 4; ++k)
    if (start_[k]) start_[k]->Set();
  for (int k = 0; k < 4; ++k) {
    // The join comes before the reset because the thread waits on these events.
    if (threads_[k].joinable()) threads_[k].join();
    start_[k].reset(), done_[k].reset();
  }
  poolSize_ = 0;
  FreeBuffers();
  n_ = loaded_ = 0;
}

}  // namespace edf
