#include "app/engine/Source.h"
#include "app/engine/SerWriter.h"
#include "app/engine/Broadcast.h"
#include "app/engine/RecordNaming.h"
#include "sdk/include/BayerLayout.h"

#include "platform/win/Clock.h"
#include "platform/win/CpuFeatures.h"
#include "platform/win/Utf.h"

#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/ui/Message.h"

namespace {
// The source whose hooks this thread is running (a hook may detach itself).
thread_local TrelvoSource* t_inHooks = nullptr;

template <class T>
void ModesOf(trelvo::Frame& f, int flip, bool mono, bool negative) {
  const size_t stride = f.Stride();
  const int w = f.width, h = f.height;
  const T maxv = T(f.bitsPerSample > 8 ? 0xFFFF : 0xFF);
  for (int y = 0; y < h; ++y) {
    T* row = reinterpret_cast<T*>(f.bits.data() + stride * size_t(y));
    if (mono || negative) {
      for (int x = 0; x < w; ++x) {
        T* p = row + 3 * x;
        if (mono) {
          // Rows are BGR.
          T g = T((uint32_t(p[0]) * 29 + uint32_t(p[1]) * 150 + uint32_t(p[2]) * 77) >> 8);
          p[0] = p[1] = p[2] = g;
        }
        if (negative) p[0] = T(maxv - p[0]), p[1] = T(maxv - p[1]), p[2] = T(maxv - p[2]);
      }
    }
    if (flip & 1) {
      for (int a = 0, b = w - 1; a < b; ++a, --b)
        for (int c = 0; c < 3; ++c) std::swap(row[3 * a + c], row[3 * b + c]);
    }
  }
  if (flip & 2) {
    std::vector<uint8_t> tmp(stride);
    for (int a = 0, b = h - 1; a < b; ++a, --b) {
      uint8_t* ra = f.bits.data() + stride * size_t(a);
      uint8_t* rb = f.bits.data() + stride * size_t(b);
      std::memcpy(tmp.data(), ra, stride);
      std::memcpy(ra, rb, stride);
      std::memcpy(rb, tmp.data(), stride);
    }
  }
}
}  // namespace

namespace trelvo {
void ApplyModes(Frame& f, int flip, bool mono, bool negative) {
  if (!flip && !mono && !negative) return;
  if (f.bitsPerSample > 8) ModesOf<uint16_t>(f, flip, mono, negative);
  else ModesOf<uint8_t>(f, flip, mono, negative);
}
}  // namespace trelvo

bool TrelvoSource::AttachHook(std::vector<Hook>& list, TrelvoFrameHook fn, void* ctx, uint32_t* counters) {
  if (!fn) return false;
  std::unique_lock lock(hookMu, std::defer_lock);
  if (t_inHooks != this) lock.lock();
  for (auto& h : list)
    if (h.fn == fn && h.ctx == ctx) return true;
  list.push_back({fn, ctx, counters});
  return true;
}

bool TrelvoSource::DetachHook(std::vector<Hook>& list, TrelvoFrameHook fn, void* ctx) {
  std::unique_lock lock(hookMu, std::defer_lock);
  if (t_inHooks != this) lock.lock();
  bool found = false;
  for (auto& h : list) {
    // A null context detaches the hook whatever context it was given.
    if (h.fn == fn && (ctx == nullptr || h.ctx == ctx)) {
      h.fn = nullptr;  // removed after the running pass (this thread may be iterating)
      found = true;
    }
  }
  if (t_inHooks != this) std::erase_if(list, [](const Hook& h) { return h.fn == nullptr; });
  return found;
}

void TrelvoSource::DetachContext(std::vector<Hook>& list, void* ctx) {
  std::unique_lock lock(hookMu, std::defer_lock);
  if (t_inHooks != this) lock.lock();
  for (auto& h : list)
    if (h.ctx == ctx) h.fn = nullptr;
  if (t_inHooks != this) std::erase_if(list, [](const Hook& h) { return h.fn == nullptr; });
}

namespace {
// Runs the hooks of one list on the frame thread; a hook may attach or detach meanwhile.
void RunHooks(TrelvoSource* s, std::vector<TrelvoSource::Hook>& list, trelvo::Frame& f, uint32_t number) {
  std::lock_guard lock(s->hookMu);
  t_inHooks = s;
  // Index loop: a hook may attach (push_back) or detach (mark) meanwhile.
  for (size_t i = 0; i < list.size(); ++i) {
    TrelvoSource::Hook h = list[i];
    if (!h.fn) continue;
    if (h.counters) *h.counters = number;
    h.fn(h.ctx, f.bits.data(), f.width, f.height, f.bitsPerSample);
  }
  t_inHooks = nullptr;
  std::erase_if(list, [](const TrelvoSource::Hook& h) { return h.fn == nullptr; });
}
}  // namespace

namespace trelvo {
std::shared_ptr<const Frame> FramePool::Adopt(Frame& f) {
  std::unique_ptr<Frame> buffer;
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      buffer = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!buffer) buffer = std::make_unique<Frame>();
  std::vector<uint8_t> bits = std::move(buffer->bits), raw = std::move(buffer->raw), deep = std::move(buffer->deep);
  // Moved-from vectors are empty: this copies the description alone.
  std::vector<uint8_t> shownBits = std::move(f.bits), shownRaw = std::move(f.raw), shownDeep = std::move(f.deep);
  *buffer = f;
  buffer->bits = std::move(shownBits);
  buffer->raw = std::move(shownRaw);
  buffer->deep = std::move(shownDeep);
  // The reader's frame keeps its description and its sizes: a reader that sized it once writes
  // into it again as it is (only a new buffer is allocated here, during the first few frames).
  f.bits = std::move(bits);
  f.raw = std::move(raw);
  f.deep = std::move(deep);
  f.bits.resize(buffer->bits.size());
  f.raw.resize(buffer->raw.size());
  f.deep.resize(buffer->deep.size());
  return std::shared_ptr<const Frame>(buffer.release(),
                                      [pool = shared_from_this()](const Frame* p) { pool->Give(const_cast<Frame*>(p)); });
}

void FramePool::Give(Frame* f) {
  std::unique_ptr<Frame> owned(f);
  std::lock_guard lock(mu_);
  if (free_.size() < keep_) free_.push_back(std::move(owned));
}

void FramePool::Keep(size_t spares, const Frame* like, size_t ready) {
  std::vector<std::unique_ptr<Frame>> surplus;  // freed after the lock
  size_t missing = 0;
  {
    std::lock_guard lock(mu_);
    keep_ = std::max(spares, kSpares);
    while (free_.size() > keep_) {
      surplus.push_back(std::move(free_.back()));
      free_.pop_back();
    }
    ready = std::min(ready, keep_);
    if (like && free_.size() < ready) missing = ready - free_.size();
  }
  // Made outside the lock: the frame thread keeps taking spares meanwhile.
  for (size_t i = 0; i < missing; ++i) {
    auto b = std::make_unique<Frame>();
    b->bits.resize(like->bits.size());
    b->raw.resize(like->raw.size());
    b->deep.resize(like->deep.size());
    std::lock_guard lock(mu_);
    if (free_.size() >= ready) break;
    free_.push_back(std::move(b));
  }
}
}  // namespace trelvo

namespace trelvo {
// Where a recording goes: a SER file for ".ser", else a compressed video.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // ms: the frame's time from the first frame of the recording.
  virtual bool Write(const Frame& f, uint64_t ms) = 0;
  virtual bool Close() = 0;
  virtual int64_t Bytes() = 0;
};

namespace {
class VideoSink : public RecordSink {
 public:
  explicit VideoSink(std::unique_ptr<VideoWriter> w) : w_(std::move(w)) {}
  bool Write(const Frame& f, uint64_t ms) override {
    return w_->Write(f.bits.data(), f.width, f.height, f.bitsPerSample, int64_t(ms));
  }
  bool Close() override { return w_->Close(); }
  int64_t Bytes() override { return w_->Bytes(); }

 private:
  std::unique_ptr<VideoWriter> w_;
};

class SerSink : public RecordSink {
 public:
  SerSink(std::unique_ptr<SerWriter> w, uint64_t wallStartMs) : w_(std::move(w)), wallStartMs_(wallStartMs) {}
  bool Write(const Frame& f, uint64_t ms) override { return w_->Write(f, SerTicksOfUnixMs(wallStartMs_ + ms)); }
  bool Close() override { return w_->Close(); }
  int64_t Bytes() override { return w_->Bytes(); }

 private:
  std::unique_ptr<SerWriter> w_;
  uint64_t wallStartMs_;
};
}  // namespace

std::unique_ptr<RecordSink> OpenRecordSink(const std::u16string& path, int w, int h, int framesPerSecond) {
  const std::string p = win::Utf16ToUtf8(path);
  std::string ext = std::filesystem::path(p).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (ext == ".ser") {
    auto ser = SerWriter::Open(p, SerOptions());
    if (!ser) return nullptr;
    const uint64_t wall = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    return std::make_unique<SerSink>(std::move(ser), wall);
  }
  auto video = VideoWriter::Open(p, w, h, framesPerSecond, 75, false, true, LoadRecordOptions().codec);
  if (!video) return nullptr;
  return std::make_unique<VideoSink>(std::move(video));
}
}  // namespace trelvo

void TrelvoSource::Deliver(trelvo::Frame& f, bool isStill) {
  const auto settings = trelvo::Settings();
  const TrelvoInit& init = *settings;
  if (f.rawFourcc && f.rawFourcc != kFourCCGrey && !f.rawBeside && init.onDemosaic &&
      f.raw.size() >= size_t(f.width) * size_t(f.height)) {
    // Under the latch: nothing reads the frame while the callback writes into it.
    std::lock_guard latch(frameMu);
    init.onDemosaic(f.rawFourcc, f.width, f.height, f.raw.data(), f.bits.data(), uint8_t(f.rawBits), context);
  }
  trelvo::ApplyModes(f, flip.load(), mono.load() != 0, negative.load() != 0);
  if (isStill) {
    if (marker_get_captureafter()) overlay.Apply(f);
    {
      std::lock_guard lock(frameMu);
      still = f;
    }
    int purpose = stillPurpose.exchange(-1);
    if (purpose >= 0 && view && init.msgCaptureDone) PostMessageW(view, init.msgCaptureDone, 0, purpose);
    return;
  }
  const uint32_t n = frames.load() + 1;
  RunHooks(this, preHooks, f, n);
  // In-out hooks may write into the frame (a live stack handed back): before it is shown.
  RunHooks(this, postHooks, f, n);
  overlay.Apply(f);
  // Published by a pointer swap: the reader wrote into a pool buffer, which is now the shown one.
  std::shared_ptr<const trelvo::Frame> shown = pool->Adopt(f);
  std::shared_ptr<const trelvo::Frame> recorded = recording.load() ? shown : nullptr;
  std::shared_ptr<trelvo::Broadcaster> sending;
  {
    std::lock_guard lock(bcMu);
    sending = broadcaster;
  }
  std::shared_ptr<const trelvo::Frame> sent = sending ? shown : nullptr;
  {
    std::lock_guard lock(frameMu);
    published.swap(shown);
  }
  shown.reset();  // the frame before, back to the pool once no paint holds it
  frames = n;
  const uint64_t now = win::DefaultClock().NowMs();
  if (!rateWindowFrames++) rateWindowStart = now;
  if (now - rateWindowStart >= 1000) {
    rateCenti = int64_t(uint64_t(rateWindowFrames - 1) * 100000 / (now - rateWindowStart));
    rateWindowFrames = 1;
    rateWindowStart = now;
  }
  if (recorded) Record(recorded, now);
  if (sent) sending->Feed(sent, now);
  sent.reset();
  if (init.onFrame) {
    // Paced (every-frame time lapse): at most the process's frame rate reaches the callback.
    bool call = true;
    if (paceFrames.load()) {
      const uint64_t rate = trelvo_get_framerate();
      if (paced && (now - lastPacedMs) * rate < 1000) call = false;
      else lastPacedMs = now, paced = true;
    } else {
      paced = false;
    }
    if (call) init.onFrame(context);
  }
  // Every frame: the view counts them (triggered frames), so they are not merged.
  if (view && init.msgFrameReady) PostMessageW(view, init.msgFrameReady, 1, 1);
}

bool TrelvoSource::StartRecording(const std::u16string& path, unsigned timeLimitSeconds, unsigned frameLimitCount) {
  int w = 0, h = 0;
  if (path.empty() || !producer->VideoSize(&w, &h)) return false;
  std::unique_lock lock(recMu);
  if (recording.load()) return false;
  // A recording the engine ended is complete once its writer has finished.
  if (recThread.joinable()) {
    lock.unlock();
    recThread.join();
    lock.lock();
  }
  // Every recording keeps the frames' arrival times, so it plays as long as it took. A
  // fixed-rate container ticks at the rate the live view shows now (25 before it is known).
  const int64_t centi = rateCenti.load();
  const int fps = centi > 0 ? int(std::clamp<int64_t>((centi + 50) / 100, 1, 1000)) : 25;
  auto writer = trelvo::OpenRecordSink(path, w, h, fps);
  if (!writer) return false;
  recordPath = path;
  recordStartMs = win::DefaultClock().NowMs();
  timeLimitS = timeLimitSeconds;
  frameLimit = frameLimitCount;
  recordFrames = 0;
  recordDropped = 0;
  recordBytes = 0;
  recQueue.clear();
  recClosing = recByEngine = false;
  // The queue will hold buffers the live view alone does not: they are kept while it runs, and
  // made ahead on the writer thread in the size of the frames now shown.
  std::shared_ptr<const trelvo::Frame> like;
  {
    std::lock_guard latch(frameMu);
    like = published;
  }
  pool->Keep(kRecordQueue + trelvo::FramePool::kSpares);
  recording = true;
  recThread = std::thread([this, wr = std::move(writer), like = std::move(like)]() mutable {
    if (like) pool->Keep(kRecordQueue + trelvo::FramePool::kSpares, like.get(), kRecordQueue + 2);
    like.reset();
    WriteQueued(std::move(wr));
  });
  return true;
}

void TrelvoSource::StopBroadcast() {
  std::shared_ptr<trelvo::Broadcaster> b;
  {
    std::lock_guard lock(bcMu);
    b.swap(broadcaster);
  }
  if (b) b->Stop();
}

void TrelvoSource::StopRecording() {
  {
    std::lock_guard lock(recMu);
    recording = false;
    recClosing = true;
  }
  recCv.notify_all();
  if (recThread.joinable()) recThread.join();
}

void TrelvoSource::Record(const std::shared_ptr<const trelvo::Frame>& f, uint64_t nowMs) {
  {
    std::lock_guard lock(recMu);
    if (!recording.load() || recClosing || !f) return;
    if (timeLimitS && nowMs - recordStartMs >= uint64_t(timeLimitS) * 1000) {
      recClosing = recByEngine = true;
    } else if (recQueue.size() >= kRecordQueue) {
      ++recordDropped;  // the writer is behind: this frame is not recorded
      return;
    } else {
      recQueue.push_back({f, nowMs});
      const unsigned n = ++recordFrames;
      if (frameLimit && n >= frameLimit) recClosing = recByEngine = true;
    }
    if (recClosing) recording = false;
  }
  recCv.notify_all();
}

void TrelvoSource::WriteQueued(std::unique_ptr<trelvo::RecordSink> writer) {
  uint64_t firstMs = 0;
  bool first = true, failed = false;
  std::unique_lock lock(recMu);
  for (;;) {
    recCv.wait(lock, [this] { return !recQueue.empty() || recClosing; });
    if (recQueue.empty()) break;
    Queued item = std::move(recQueue.front());
    recQueue.pop_front();
    recWriting = true;
    lock.unlock();
    if (first) firstMs = item.ms, first = false;
    const trelvo::Frame& f = *item.frame;
    // A full disk or a new frame size ends the file.
    const bool ok = writer->Write(f, item.ms - firstMs);
    const int64_t bytes = writer->Bytes();
    item.frame.reset();
    lock.lock();
    recWriting = false;
    recordBytes = bytes;
    if (!ok) {
      failed = true;
      recClosing = recByEngine = true;
      recording = false;
      recQueue.clear();
    }
  }
  const bool byEngine = recByEngine;
  lock.unlock();
  // The live view alone needs a few spare buffers again.
  pool->Keep(trelvo::FramePool::kSpares);
  if (!writer->Close()) failed = true;
  std::error_code ec;
  const auto size = std::filesystem::file_size(win::Utf16ToUtf8(recordPath), ec);
  lock.lock();
  if (!ec) recordBytes = int64_t(size);
  lock.unlock();
  const auto settings = trelvo::Settings();
  // 1: the recording has ended at a limit; 2: the file could not be written (whoever ended it).
  if ((byEngine || failed) && view && settings->msgRecordState)
    PostMessageW(view, settings->msgRecordState, failed ? 2 : 1, 0);
}

namespace {
std::mutex g_folderMu;
std::u16string g_recordFolder;

// Grey level of 8-bit blue, green and red: exactly (299 R + 587 G + 114 B) / 1000, computed as
// (v / 8) / 125 with a 32-bit reciprocal multiply (exact for every v up to 255000), which
// vectorises where a division does not.
__attribute__((always_inline)) inline uint32_t Grey8(uint32_t b, uint32_t g, uint32_t r) {
  const uint32_t v = r * 299u + g * 587u + b * 114u;
  return ((v >> 3) * 33555u) >> 22;
}

// Sums of the grey levels and of their squares along a row of n pixels of 3 or 4 bytes. A row
// holds at most 65535 pixels, so both fit in 32 bits (65535 x 255 x 255 < 2^32).
template <int Bytes>
__attribute__((always_inline)) inline void GreyRowOf(const uint8_t* p, int n, uint32_t* sum, uint32_t* sq) {
  uint32_t s = 0, q = 0;
  for (int x = 0; x < n; ++x) {
    const uint32_t g = Grey8(p[Bytes * x], p[Bytes * x + 1], p[Bytes * x + 2]);
    s += g;
    q += g * g;
  }
  *sum = s, *sq = q;
}
// Chosen at run time by the processor query rather than by an indirect function, whose resolver
// runs before a sanitizer's run time is ready.
__attribute__((target("avx2"))) void GreyRowAvx2(const uint8_t* p, int n, int bytes, uint32_t* sum, uint32_t* sq) {
  if (bytes == 3) GreyRowOf<3>(p, n, sum, sq);
  else GreyRowOf<4>(p, n, sum, sq);
}
void GreyRowPlain(const uint8_t* p, int n, int bytes, uint32_t* sum, uint32_t* sq) {
  if (bytes == 3) GreyRowOf<3>(p, n, sum, sq);
  else GreyRowOf<4>(p, n, sum, sq);
}

template <class T>
bool Grey(TrelvoGreyStats* stats, const uint8_t* px, int bpp, int w, int h, const RECT& r, const uint8_t* palette) {
  const uint64_t stride = (uint64_t(w) * uint64_t(bpp) / 8 + 3) & ~uint64_t(3);
  const int left = std::max<int>(0, r.left), top = std::max<int>(0, r.top);
  const int right = std::min<int>(w, r.right), bottom = std::min<int>(h, r.bottom);
  if (left >= right || top >= bottom) return false;
  const int step = bpp / 8 / int(sizeof(T));
  // Squares summed exactly: at most 2^32 pixels of squares below 2^32.
  uint64_t sum = 0, sq = 0;
  const auto greyRow = win::Cpu().avx2 ? GreyRowAvx2 : GreyRowPlain;
  for (int y = top; y < bottom; ++y) {
    const T* row = reinterpret_cast<const T*>(px + stride * uint64_t(h - 1 - y));
    if (bpp == 24 || bpp == 32) {
      uint32_t s = 0, q = 0;
      const uint8_t* first = reinterpret_cast<const uint8_t*>(row) + size_t(left) * size_t(step);
      greyRow(first, right - left, bpp / 8, &s, &q);
      sum += s;
      sq += q;
      continue;
    }
    for (int x = left; x < right; ++x) {
      uint32_t g;
      if (bpp == 8) {
        const uint8_t i = uint8_t(row[x]);
        g = palette ? (palette[4 * i + 2] * 299u + palette[4 * i + 1] * 587u + palette[4 * i] * 114u) / 1000u : i;
      } else {
        const T* p = row + size_t(x) * size_t(step);  // B, G, R
        g = uint32_t((uint64_t(p[2]) * 299 + uint64_t(p[1]) * 587 + uint64_t(p[0]) * 114) / 1000);
      }
      sum += g;
      sq += uint64_t(g) * g;
    }
  }
  const double n = double(right - left) * double(bottom - top);
  stats->sum = sum;
  stats->mean = double(sum) / n;
  const double var = double(sq) / n - stats->mean * stats->mean;
  stats->deviation = var > 0 ? std::sqrt(var) : 0.0;
  return true;
}
}  // namespace

namespace trelvo {
void SetRecordFolder(const std::u16string& folder) {
  std::lock_guard lock(g_folderMu);
  g_recordFolder = folder;
}
std::u16string RecordFolder() {
  {
    std::lock_guard lock(g_folderMu);
    if (!g_recordFolder.empty()) return g_recordFolder;
  }
  QString dir = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  return dir.toStdU16String();
}

bool GreyStats(TrelvoGreyStats* stats, const void* pixels, int bpp, int w, int h, const RECT* rect,
               const void* palette) {
  if (!stats || !pixels || !rect || w <= 0 || h <= 0 || w > 65535 || h > 65535) return false;
  const auto* px = static_cast<const uint8_t*>(pixels);
  const auto* pal = static_cast<const uint8_t*>(palette);
  switch (bpp) {
    case 8: return Grey<uint8_t>(stats, px, 8, w, h, *rect, pal);
    case 24: return Grey<uint8_t>(stats, px, 24, w, h, *rect, nullptr);
    case 32: return Grey<uint8_t>(stats, px, 32, w, h, *rect, nullptr);
    case 48: return Grey<uint16_t>(stats, px, 48, w, h, *rect, nullptr);
    default: return false;
  }
}
}  // namespace trelvo
