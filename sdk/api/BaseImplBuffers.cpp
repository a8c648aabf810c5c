// The front ring of raw frames and the back queues of finished frames.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"

namespace {
// Rounds up to a multiple of 256, because aligned_alloc wants a size that is a multiple of the
// alignment: 257 becomes 512. A zero size, or one above 2^40, gives nullptr. The memory is
// released with std::free.
uint8_t* AlignedAlloc(uint64_t bytes) {
  uint64_t rounded = (bytes + 255) / 256 * 256;
  if (rounded == 0 || rounded > (uint64_t(1) << 40)) return nullptr;
  return static_cast<uint8_t*>(std::aligned_alloc(256, size_t(rounded)));
}
}  // namespace

// Both buffer counts are copied from g_cfg once, so a later change there does not reach this
// object. The slots hold no frame memory until init_frontbuffer runs.
FrontBufferImpl::FrontBufferImpl(const DeviceModel* model, CameraConfig* config, win::Clock* clock)
    : CFrameRate(clock),
      model_(model),
      config_(config),
      backEnd_(g_cfg.BackEnd.load()),
      clock_(clock),
      slots_(new FrontBuffer[kSlots]),
      frontEnd_(g_cfg.FrontEnd.load()) {}

FrontBufferImpl::~FrontBufferImpl() { fini_frontbuffer(); }

// Returns 0 when the size does not fit 32 bits, which init_frontbuffer then refuses. A format
// without a byte count is taken as one byte per pixel.
uint32_t FrontBufferImpl::FrontBytes(uint8_t resolution, uint8_t pixelFormat) const {
  uint64_t bps = PixelFormatBytes(pixelFormat) ? PixelFormatBytes(pixelFormat) : 1;
  const auto& r0 = model_->res[0];
  const auto& r = model_->res[resolution % kMaxResolutions];
  uint64_t size;
  if (HasFlag(FLAGS_NETWORK | FLAGS_FRAME_GRABBER)) {
    uint64_t bw = backend_ ? BinnedWidth(*backend_) : r.width, bh = backend_ ? BinnedHeight(*backend_) : r.height;
    size = (bw * bh + 8192) * bps;
  } else {
    // The model's framesize is kept unless it matches the formula for resolution 0; only then is
    // it scaled. With three-byte flags, 4000 x 3000 and framesize (12000000 + 8192) * 3 =
    // 36024576, a 2000 x 1500 resolution at one byte per pixel needs 3008192.
    uint64_t s = model_->framesize, full0 = uint64_t(r0.width) * r0.height, full = uint64_t(r.width) * r.height;
    size = s;
    if (HasFlag(FLAGS_THREE_BYTES)) {
      if (s == (full0 + 8192) * 3) size = (full + 8192) * bps;
    } else if (HasFlag(FLAGS_TWO_BYTES)) {
      if (s == full0 * 2 + 16384) size = (full + 8192) * bps;
    } else if (resolution != 0 && s == full0 + 8192) {
      size = full + 8192;
    }
  }
  return size > 0xFFFFFFFFu ? 0 : uint32_t(size);
}

HRESULT FrontBufferImpl::init_frontbuffer(uint8_t resolution, uint8_t pixelFormat, unsigned extra) {
  if (LogDebugOn())
    LogPrint("%s: esize = %u, eformat = %hhu(%s), bin = %hhux%hhu, extra = %u", "init_frontbuffer", resolution,
             pixelFormat, PixelFormatName(pixelFormat), uint8_t(backend_ ? backend_->binX_ : 1),
             uint8_t(backend_ ? backend_->binY_ : 1), extra);
  uint32_t size = FrontBytes(resolution, pixelFormat);
  int64_t n = int64_t(frontEnd_) + extra;
  // In raw mode the back entries have no memory of their own and hold on to front buffers, so the
  // ring grows by that many. With frontEnd_ 4, extra 2 and backEnd_ 3 it needs 9 slots.
  if (config_ && config_->raw) n += backEnd_;
  if (LogDebugOn()) LogPrint("%s: num = %d, size = %u", "init_frontbuffer", int(n), size);
  // The ring has a fixed number of slots: a larger count is refused, not truncated.
  if (n < 1 || n > int64_t(kSlots) || size == 0) {
    if (LogErrorOn()) LogPrint("%s: bad count, %lld", "init_frontbuffer", (long long)n);
    return E_INVALIDARG;
  }
  std::lock_guard lock(frontMutex_);
  // The lists and slots are overwritten without freeing anything, so an earlier ring must have
  // gone through fini_frontbuffer first.
  readyHead_ = readyTail_ = freeHead_ = freeTail_ = nullptr;
  count_ = 0;
  for (int i = 0; i < n; ++i) {
    FrontBuffer& b = slots_[i];
    b = FrontBuffer{};
    b.frame.pixelFormat = kPixelFormatNone;
    b.base = AlignedAlloc(size);
    if (!b.base) {
      if (LogErrorOn()) LogPrint("%s: failed to malloc front buffer, %d", "init_frontbuffer", i);
      break;
    }
    b.frame.transfer = b.frame.data = b.base;
    b.frame.capacity = size;
    b.size = size;
    // Counted slot by slot, so fini_frontbuffer frees exactly what was allocated. Running out of
    // memory midway still succeeds with a shorter ring; only zero buffers is an error.
    count_ = i + 1;
    Append(1, &b);
  }
  return count_ > 0 ? S_OK : E_OUTOFMEMORY;
}

// Every FrontBuffer pointer taken from the ring is dead after this. A second call frees nothing
// because count_ is 0, which lets the destructor call it unconditionally.
void FrontBufferImpl::fini_frontbuffer() {
  if (LogDebugOn()) LogPrint("%s: num = %d", "fini_frontbuffer", count_);
  std::lock_guard lock(frontMutex_);
  for (int i = 0; i < count_; ++i) std::free(slots_[i].base);
  for (unsigned i = 0; i < kSlots; ++i) slots_[i] = FrontBuffer{};
  readyHead_ = readyTail_ = freeHead_ = freeTail_ = nullptr;
  count_ = 0;
}

// The caller holds frontMutex_. List 1 is the free list and 2 the ready list; a buffer on neither
// has no neighbours to repair.
void FrontBufferImpl::Unlink(FrontBuffer* b) {
  FrontBuffer*& head = b->list == 2 ? readyHead_ : freeHead_;
  FrontBuffer*& tail = b->list == 2 ? readyTail_ : freeTail_;
  if (b->list != 1 && b->list != 2) {
    b->list = 0;  // a buffer being handed back is on no list; taking it ends the hand-over
    return;
  }
  if (b->prev) b->prev->next = b->next; else head = b->next;
  if (b->next) b->next->prev = b->prev; else tail = b->prev;
  b->next = b->prev = nullptr;
  b->list = 0;
}

// The caller holds frontMutex_ and has taken b off its old list, since both links are overwritten
// here.
void FrontBufferImpl::Append(int list, FrontBuffer* b, bool atHead) {
  FrontBuffer*& head = list == 2 ? readyHead_ : freeHead_;
  FrontBuffer*& tail = list == 2 ? readyTail_ : freeTail_;
  b->list = uint8_t(list);
  if (atHead) {
    b->prev = nullptr;
    b->next = head;
    if (head) head->prev = b; else tail = b;
    head = b;
  } else {
    b->next = nullptr;
    b->prev = tail;
    if (tail) tail->next = b; else head = b;
    tail = b;
  }
}

void FrontBufferImpl::ResetBuffer(FrontBuffer* b) {
  uint8_t bin = backend_ ? backend_->binning_ : 1;
  b->frame.data = b->base;
  b->frame.capacity = b->size;
  b->frame.pixelFormat = kPixelFormatNone;
  b->frame.roiFlag = b->frame.dataRoiFlag = 0;
  // One byte carries both binning settings: 0x42 splits into method 0x40 and factor 2.
  b->frame.binMethod = bin & 0xF0;
  b->frame.softBin = bin & 0x0F;
  b->frame.trailer = 0;
}

// Takes frontMutex_ itself, so callers collect buffers under the lock and call this after leaving
// it. Pass unlink when the buffers may still be on a list. The signal argument has no effect in
// cyclic mode.
void FrontBufferImpl::GiveBack(FrontBuffer** list, unsigned n, bool atHead, bool signal, bool unlink) {
  if (!n) return;
  if (cyclic_ && backend_) {
    // The backend gets the buffers before they are listed, since a listed buffer may be taken
    // by the stream thread at once. A frame may complete on one of them during the hand-over
    // and take it first: only buffers still marked as handed back are listed afterwards.
    {
      std::lock_guard lock(frontMutex_);
      for (unsigned i = 0; i < n; ++i) {
        if (unlink) Unlink(list[i]);
        ResetBuffer(list[i]);
        list[i]->list = kHandedBack;
      }
    }
    backend_->cycle(list, n);
    std::lock_guard lock(frontMutex_);
    // TakeFree or PushReady changes the mark of a buffer it takes. If the second of three is taken
    // during cycle(), only the first and third are listed; listing it too would put a buffer in
    // use on the free list.
    for (unsigned i = 0; i < n; ++i)
      if (list[i]->list == kHandedBack) Append(1, list[i], atHead);
    return;
  }
  {
    std::lock_guard lock(frontMutex_);
    // No reset is needed here, because TakeFree resets a buffer when it pops it from the free
    // list.
    for (unsigned i = 0; i < n; ++i) {
      if (unlink) Unlink(list[i]);
      Append(1, list[i], atHead);
    }
  }
  if (signal && !cyclic_) freeEvent_.Set();
}

// Returns nullptr when nothing is ready. The caller holds the buffer until it passes it to
// Release, Recycle or PushReadyFront.
FrontBuffer* FrontBufferImpl::PopOldest() {
  std::lock_guard lock(frontMutex_);
  FrontBuffer* b = readyHead_;
  if (b) Unlink(b);
  return b;
}

FrontBuffer* FrontBufferImpl::PopNewest() {
  std::vector<FrontBuffer*> back;
  FrontBuffer* b = nullptr;
  {
    std::lock_guard lock(frontMutex_);
    // Stops with one buffer left: from A, B, C it drops A and B and returns C.
    while (readyHead_ && readyHead_ != readyTail_) {
      FrontBuffer* o = readyHead_;
      Unlink(o);
      back.push_back(o);
    }
    b = readyHead_;
    if (b) Unlink(b);
  }
  // The dropped buffers are free again: a grab waiting for one wakes.
  GiveBack(back.data(), unsigned(back.size()), false, true);
  return b;
}

void FrontBufferImpl::PushReady(FrontBuffer* b, bool dropOlder, bool signal) {
  {
    // The frame-rate lock is released before frontMutex_ is taken, so the two are never nested
    // here.
    std::lock_guard rate(CFrameRate::mutex());
    CFrameRate::Start(uint32_t((clock_ ? *clock_ : win::DefaultClock()).NowMs()));
  }
  std::vector<FrontBuffer*> back;
  {
    std::lock_guard lock(frontMutex_);
    if (dropOlder) {
      while (readyHead_) {
        FrontBuffer* o = readyHead_;
        Unlink(o);
        back.push_back(o);
      }
    }
    // Does nothing for a buffer that came from TakeFree, but one still on a list must leave it
    // before its links are reused.
    Unlink(b);
    Append(2, b);
  }
  GiveBack(back.data(), unsigned(back.size()), false, true);
  if (signal) readyEvent_.Set();
}

// Puts a frame back at the head, so the next PopOldest returns it and frame order is kept. The
// frame-rate step of PushReady is skipped.
void FrontBufferImpl::PushReadyFront(FrontBuffer* b) {
  {
    std::lock_guard lock(frontMutex_);
    Unlink(b);
    Append(2, b, true);
  }
  readyEvent_.Set();
}

// Taken off its list under the same lock that gives it back: the host recycles every frame it
// pulls.
void FrontBufferImpl::Release(FrontBuffer* b) { GiveBack(&b, 1, false, true, true); }

// TakeFree pops from the head, so with frontEnd_ 5 the recycled buffer is the next one used, while
// with 4 it waits behind the other free ones.
void FrontBufferImpl::Recycle(FrontBuffer* b) { GiveBack(&b, 1, frontEnd_ > 4, true, true); }

// Given a buffer, takes that one wherever it is and skips the reset, which would discard what is
// recorded in its frame. Given null, pops the free head, or returns nullptr when the list is
// empty.
FrontBuffer* FrontBufferImpl::TakeFree(FrontBuffer* b) {
  std::lock_guard lock(frontMutex_);
  if (b) {
    Unlink(b);
  } else {
    b = freeHead_;
    if (!b) return nullptr;
    Unlink(b);
    ResetBuffer(b);
  }
  frontOverflowLatch_ = false;
  return b;
}

// Buffers held by a caller or in the middle of a hand-over are on neither list, so FreeCount plus
// ReadyCount can be less than count_.
unsigned FrontBufferImpl::FreeCount() {
  std::lock_guard lock(frontMutex_);
  unsigned n = 0;
  for (FrontBuffer* b = freeHead_; b; b = b->next) ++n;
  return n;
}

unsigned FrontBufferImpl::ReadyCount() {
  std::lock_guard lock(frontMutex_);
  unsigned n = 0;
  for (FrontBuffer* b = readyHead_; b; b = b->next) ++n;
  return n;
}

FrontBuffer* BaseImpl::get_front(FrontBuffer* b) {
  FrontBuffer* got = TakeFree(b);
  if (got) {
    if (settings_) settings_->GetFrameRoi(got->frame);
    got->frame.pixelFormat = CurPixelFormat();
    return got;
  }
  // The latch counts a run of failures once, and TakeFree clears it on success: three misses, a
  // hit and another miss add 2 to frontOverflow.
  if (!frontOverflowLatch_) {
    frontOverflowLatch_ = true;
    uint32_t n = ++stats_.frontOverflow;
    if (LogDebugOn()) LogPrint("%s: front buffer overflow, %u", "get_front", n);
  }
  return nullptr;
}

void BaseImpl::release_front(FrontBuffer* b, bool filled) {
  if (!b) return;
  if (!filled) return FrontBufferImpl::Release(b);
  // A GenTL or PCIe stream thread does nothing but wait for the device's next frame, and a raw
  // frame for a pull needs no processing: that thread queues it for the pull itself while the
  // pipeline thread is idle, which saves waking that thread for every frame.
  const bool here = HasFlag(FLAGS_FRAME_GRABBER) && IsPullMode() && RawOutputOn() && pipelineOn_;
  PushReady(b, RealTimeMode() != 0 && !InTrigger(), !here);
  // PushReady was told not to signal in this case, so when StepOnEngine returns false the event
  // must be set here or the frame would sit unnoticed.
  if (here && !StepOnEngine()) readyEvent_.Set();
}

// ---- back buffers ----

uint64_t BaseImpl::OutputFrameBytes() {
  unsigned bits = OutputFormatBits(OutputMode());
  uint64_t w = BinnedW(), h = BinnedH();
  // Sized for both orientations, since row padding can make them differ. With rows padded to 4
  // bytes, 1001 x 500 at 24 bits takes 3004 * 500 = 1502000 bytes, but turned it takes 1500 * 1001
  // = 1501500.
  uint64_t a = DibStride(bits, uint32_t(w)) * h, b = DibStride(bits, uint32_t(h)) * w;
  return a > b ? a : b;
}

HRESULT BaseImpl::FillPullPool() {
  uint64_t size = OutputFrameBytes();
  std::lock_guard lock(backMutex_);
  for (int i = 0; i < backEnd_; ++i) {
    BackBufferEntry e;
    e.kind = 'B';
    // Raw output leaves data null, as the entry will refer to a front buffer instead. After a
    // failure, the entries already queued stay there for FreeBackQueues.
    if (!RawOutputOn()) {
      e.data = AlignedAlloc(size);
      // An entry without its buffer would be handed to the pipeline: fail the start instead.
      if (!e.data) {
        if (LogErrorOn()) LogPrint("%s: failed to malloc back buffer, %d", "start", i);
        return E_OUTOFMEMORY;
      }
    }
    freeBack_.push_back(e);
  }
  if (LogDebugOn())
    LogPrint("%s: free = %u, backend = %d, size = %u", "start", unsigned(freeBack_.size()), backEnd_, unsigned(size));
  return S_OK;
}

// The caller holds backMutex_, and Recycle takes frontMutex_ inside it. Keep that order: taking
// backMutex_ while holding frontMutex_ could deadlock.
unsigned BaseImpl::ReturnUsedLocked() {
  unsigned n = 0;
  for (; !usedBack_.empty(); ++n) {
    BackBufferEntry e = usedBack_.back();
    usedBack_.pop_back();
    if (e.front) Recycle(e.front);
    // Cleared before the entry is reused, so the same front buffer is not recycled twice.
    e.front = nullptr;
    freeBack_.push_back(e);
  }
  return n;
}

void BaseImpl::reset_backbuffer() {
  if (LogDebugOn()) LogPrint("%s", "reset_backbuffer");
  {
    std::lock_guard lock(backMutex_);
    ReturnUsedLocked();
    for (auto& e : stillQueue_) {
      if (e.front) Recycle(e.front);
      e.front = nullptr;
      // An 'S' entry owns its memory unless a provider supplied it, whereas a 'B' entry is part of
      // the pull pool and goes back there with its memory.
      if (e.kind == 'S' && !provider_) std::free(e.data);  // a provider's buffers stay the caller's
      else if (e.kind == 'B') freeBack_.push_back(e);
    }
    stillQueue_.clear();
    if (LogDebugOn())
      LogPrint("%s: backend = %d, %u", "reset_backbuffer", backEnd_, unsigned(freeBack_.size()));
  }
  backCond_.notify_one();
}

// Front buffers named by the entries are not touched, since their memory belongs to the ring. Raw
// entries have null data, which std::free ignores.
void BaseImpl::FreeBackQueues() {
  std::lock_guard lock(backMutex_);
  for (uint8_t* p : stillRawBuffers_) std::free(p);
  auto freeAll = [&](auto& q) {
    for (auto& e : q)
      if (e.kind != 'S' || !provider_) std::free(e.data);  // a provider's buffers stay the caller's
  };
  freeAll(freeBack_);
  freeAll(usedBack_);
  freeAll(stillQueue_);
  stillRawBuffers_.clear();
  freeBack_.clear();
  usedBack_.clear();
  stillQueue_.clear();
}

// Mode bit 1 flushes device memory and bit 2 the host queues. The result is the number of frames
// dropped, or a negative HRESULT cast to unsigned if the device flush fails, in which case the
// host queues stay as they were.
unsigned BaseImpl::flush(unsigned mode, bool interrupt) {
  if (!started_) return 0;
  if (LogVerboseOn()) LogPrint("%s: %d, interrupt = %d", "flush", int(mode), int(interrupt));
  if ((mode & 1) && HasFlag(FLAG_DDR)) {
    if (LogVerboseOn()) LogPrint("%s: ddrflush", "flush");
    HRESULT hr = backend_->Flush();
    if (hr < 0) return unsigned(hr);
  }
  if (!(mode & 2)) return 0;
  unsigned front = 0, back = 0;
  // Counted like a pull, so the stop sequence does not free the ring under it.
  SyncCounter::Guard guard(pullCounter_);
  if (IsPullMode() && guard.entered()) {
    bool g = false;
    if (interrupt) {
      // The grab interrupt is lifted later only if this call returned true; the pipeline interrupt
      // is always lifted.
      g = interrupt_grab(true);
      interrupt_pipeline(true);
    }
    while (FrontBuffer* b = PopOldest()) {
      Recycle(b);
      ++front;
    }
    if (interrupt) {
      interrupt_pipeline(false);
      if (g) interrupt_grab(false);
    }
  }
  {
    // Runs even outside pull mode or when the guard was not entered, so used back entries are
    // returned either way.
    std::lock_guard lock(backMutex_);
    back = ReturnUsedLocked();
  }
  backCond_.notify_one();
  if (LogVerboseOn()) LogPrint("%s: front = %u, back = %u", "flush", front, back);
  return front + back;
}

// The queue takes over data and front; reset_backbuffer later recycles or frees them according to
// kind.
void BaseImpl::QueueStill(uint8_t* data, FrontBuffer* front, const FrameInfo& info, uint8_t pixelFormat, char kind,
                          bool raw) {
  {
    std::lock_guard lock(backMutex_);
    // Runs before the push and under the same lock, so the new entry is not yet in the queue when
    // it is bounded.
    BoundStillQueue();
    BackBufferEntry e;
    e.data = data;
    e.front = front;
    e.info = info;
    e.pixelFormat = pixelFormat;
    e.kind = kind;
    e.raw = raw;
    stillQueue_.push_back(e);
  }
  // Notified after the lock is released, so a woken thread does not block on backMutex_ held here.
  pullSignal_.NotifyAll();
}
