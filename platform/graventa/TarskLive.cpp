/*
 * Hands frames from a feed call to each engine's own thread and finds engines by handle.
 * tarsk_init gives out the feed functions; a feed looks its engine up, and Put copies the frame
 * into a one-frame mailbox, replacing a frame not yet taken. Loop takes it out under the same
 * lock, then converts it and runs Process with the lock released, so a slow Process costs frames
 * rather than holding up the feed. Put refuses frames before Start and after Stop.
 */
#include "platform/graventa/TarskLive.h"

#include <cstring>
#include <map>

#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskMulti.h"

namespace {

std::atomic<TarskAllocator> g_tarskAllocator{nullptr};

std::mutex& EngineTableLock() {
  static std::mutex lock;
  return lock;
}
std::map<int32_t, std::shared_ptr<tarsk::LiveEngine>>& EngineTable() {
  static std::map<int32_t, std::shared_ptr<tarsk::LiveEngine>> table;
  return table;
}
int32_t g_nextEngineHandle = 1;

// The shared pointer keeps the engine alive through Put even if its handle is removed meanwhile; a
// handle of the other kind is refused like an unknown one.
int FeedOfKind(tarsk::LiveEngine::Kind kind, int32_t handle, const void* pixels, int width, int height, int bits) {
  std::shared_ptr<tarsk::LiveEngine> engine = tarsk::FindEngine(handle, kind);
  return engine ? engine->Put(pixels, width, height, bits) : -1;
}
int LiveStitchFeed(int32_t handle, const void* pixels, int width, int height, int bits, int) {
  return FeedOfKind(tarsk::LiveEngine::kStitch, handle, pixels, width, height, bits);
}
int LiveEdfFeed(int32_t handle, const void* pixels, int width, int height, int bits, int) {
  return FeedOfKind(tarsk::LiveEngine::kEdf, handle, pixels, width, height, bits);
}

}  // namespace

extern "C" void tarsk_init(TarskAllocator allocator, TarskFeeds* record) {
  g_tarskAllocator.store(allocator);
  if (record) {
    record->liveStitch = LiveStitchFeed;
    record->liveEdf = LiveEdfFeed;
  }
}

namespace tarsk {

BITMAPINFOHEADER* NewImageBlock(int width, int height, unsigned bits) {
  if (width <= 0 || height <= 0) return nullptr;
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = uint16_t(bits);
  h.biCompression = BI_RGB;
  const uint64_t bytes = florix::DibBytesFor(h);
  if (!bytes || bytes > SIZE_MAX) return nullptr;
  const TarskAllocator allocate = g_tarskAllocator.load();
  void* block = allocate ? allocate(size_t(bytes)) : florix::AllocBlock(size_t(bytes));
  if (!block) return nullptr;
  std::memset(block, 0, size_t(bytes));
  h.biSizeImage = uint32_t(florix::RowStride(uint64_t(width), bits) * uint64_t(height));
  // Copied in only now, because the clearing above would wipe it.
  std::memcpy(block, &h, sizeof h);
  auto* out = static_cast<BITMAPINFOHEADER*>(block);
  if (bits == 8) {
    RGBQUAD* table = florix::ColourTable(out);
    for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  }
  return out;
}

cv::Mat FrameToColour8(const uint8_t* pixels, int width, int height, int bitsPerSample, cv::Mat& reduced) {
  const bool deep = bitsPerSample > 8;
  const size_t stride = size_t(florix::RowStride(uint64_t(width), deep ? 48 : 24));
  if (!deep) return cv::Mat(height, width, CV_8UC3, const_cast<uint8_t*>(pixels), stride);
  // For 12 bits the shift is 4 and the factor 1/16: 2048 becomes 128, and 4095 gives 255.9, which
  // rounds to 256 and saturates at 255.
  const int shift = std::min(bitsPerSample, 16) - 8;
  cv::Mat(height, width, CV_16UC3, const_cast<uint8_t*>(pixels), stride).convertTo(reduced, CV_8UC3, 1.0 / (1 << shift));
  return reduced;
}

// A derived class must call Stop in its own destructor: by this point its Process is gone, and
// destroying a thread that is still joinable ends the program.
LiveEngine::~LiveEngine() = default;

int LiveEngine::Put(const void* pixels, int width, int height, int bitsPerSample) {
  if (!pixels || width <= 0 || height <= 0 || bitsPerSample <= 0 || bitsPerSample > 16) return -1;
  const size_t bytes = size_t(florix::RowStride(uint64_t(width), bitsPerSample > 8 ? 48 : 24)) * size_t(height);
  std::lock_guard<std::mutex> hold(mailLock_);
  if (!running_) return -1;
  try {
    // When this fails, the old bytes and size fields stay as they were, so a frame already waiting
    // is still whole.
    mail_.resize(bytes);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  std::memcpy(mail_.data(), pixels, bytes);
  width_ = width, height_ = height, bits_ = bitsPerSample;
  full_ = true;
  mailWake_.notify_one();
  return 0;
}

int LiveEngine::Start() {
  std::lock_guard<std::mutex> run(runLock_);
  if (thread_.joinable()) return 0;
  {
    std::lock_guard<std::mutex> hold(mailLock_);
    running_ = true, quit_ = false, full_ = false;
  }
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (...) {
    std::lock_guard<std::mutex> hold(mailLock_);
    running_ = false;
    return -1;
  }
  return 0;
}

// A frame in Process is finished first; one still in the mailbox is dropped. Must not be called on
// the engine's own thread, such as from a callback out of Process, because a thread cannot join
// itself.
void LiveEngine::Stop() {
  std::lock_guard<std::mutex> run(runLock_);
  {
    std::lock_guard<std::mutex> hold(mailLock_);
    running_ = false, quit_ = true;
    mailWake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void LiveEngine::Loop() {
  cv::Mat reduced;
  for (;;) {
    int width, height, bits;
    {
      std::unique_lock<std::mutex> hold(mailLock_);
      mailWake_.wait(hold, [this] { return quit_ || full_; });
      if (quit_) return;
      // Swapping lets Put fill one buffer while Process reads the other, and both keep their
      // capacity for later frames.
      work_.swap(mail_);
      full_ = false;
      width = width_, height = height_, bits = bits_;
    }
    cv::Mat frame;
    try {
      frame = FrameToColour8(work_.data(), width, height, bits, reduced);
    } catch (const std::exception&) {
      continue;
    }
    Process(frame);
  }
}

int32_t AddEngine(std::shared_ptr<LiveEngine> engine) {
  std::lock_guard<std::mutex> hold(EngineTableLock());
  int32_t handle = g_nextEngineHandle++;
  if (g_nextEngineHandle <= 0) g_nextEngineHandle = 1;
  EngineTable()[handle] = std::move(engine);
  return handle;
}

std::shared_ptr<LiveEngine> FindEngine(int32_t handle, LiveEngine::Kind kind) {
  std::lock_guard<std::mutex> hold(EngineTableLock());
  auto it = EngineTable().find(handle);
  return it != EngineTable().end() && it->second->EngineKind() == kind ? it->second : nullptr;
}

// The engine is handed out rather than destroyed here, so that the caller's Stop, which can wait
// for a whole frame, runs without the table lock.
std::shared_ptr<LiveEngine> RemoveEngine(int32_t handle, LiveEngine::Kind kind) {
  std::lock_guard<std::mutex> hold(EngineTableLock());
  auto it = EngineTable().find(handle);
  if (it == EngineTable().end() || it->second->EngineKind() != kind) return nullptr;
  std::shared_ptr<LiveEngine> engine = std::move(it->second);
  EngineTable().erase(it);
  return engine;
}

}  // namespace tarsk
