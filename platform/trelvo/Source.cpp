/*
 * Deliver takes each frame through the demosaic callback and the image modes, then either keeps it
 * as the still or runs the pre hooks, draws the overlay, latches it as the latest frame, records
 * it and runs the post hooks. Separate mutexes guard the hook lists, the latched frames and the
 * recorder, and none is held while another is taken. A recording opened by StartRecording is fed
 * through Record, which ends it itself on a limit or a failed write. The grey statistics and the
 * record folder stand apart from the sources.
 */
#include "platform/trelvo/Source.h"

#include "platform/win/Clock.h"
#include "platform/win/Utf.h"

#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/ui/Message.h"

namespace {
// The source whose hooks this thread is running (a hook may detach itself).
thread_local TrelvoSource* t_inHooks = nullptr;

// T is the sample type, so the same loops serve 8 and 16 bits. Each row is recoloured and mirrored
// in one pass; whole rows are swapped only afterwards.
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
        // The weights add up to 256, so the shift by 8 keeps white white: 255 * 256 >> 8 = 255.
        // The largest 16-bit sum, 65535 * 256, still fits in 32 bits.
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
  // Bit 1 turns the picture upside down by swapping rows from both ends; with an odd height the
  // middle row stays where it is.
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
  // The thread running this source's hooks already holds hookMu through Deliver, and std::mutex
  // must not be locked twice by one thread. Other threads wait for the pass to end.
  if (t_inHooks != this) lock.lock();
  // The same function and context are kept once: a repeated attach succeeds but leaves the first
  // counters pointer in place.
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
  // Erasing from inside a hook would shift entries under Deliver's index loop and make it skip
  // one. There the null mark suffices: Deliver passes over it and erases it after the pass.
  if (t_inHooks != this) std::erase_if(list, [](const Hook& h) { return h.fn == nullptr; });
  return found;
}

void TrelvoSource::Deliver(trelvo::Frame& f, bool isStill) {
  const TrelvoInit& init = trelvo::Settings();
  if (f.rawFourcc && init.onDemosaic && f.raw.size() >= size_t(f.width) * size_t(f.height)) {
    // Under the latch: nothing swaps or frees the frame while the callback writes into it.
    std::lock_guard latch(frameMu);
    init.onDemosaic(f.rawFourcc, f.width, f.height, f.raw.data(), f.bits.data(), uint8_t(f.rawBits), this);
  }
  trelvo::ApplyModes(f, flip.load(), mono.load() != 0, negative.load() != 0);
  if (isStill) {
    if (marker_get_captureafter()) overlay.Apply(f);
    {
      // A still stops here: it reaches no hooks, is not recorded and does not count towards the
      // frame number or rate.
      std::lock_guard lock(frameMu);
      still = f;
    }
    // The exchange takes the purpose and resets it to -1 in one step, so one request posts at most
    // one message.
    int purpose = stillPurpose.exchange(-1);
    if (purpose >= 0 && view && init.msgCaptureDone) PostMessageW(view, init.msgCaptureDone, 0, purpose);
    return;
  }
  {
    std::lock_guard lock(hookMu);
    t_inHooks = this;
    // Index loop: a hook may attach (push_back) or detach (mark) meanwhile.
    for (size_t i = 0; i < preHooks.size(); ++i) {
      // A copy, not a reference: a hook that attaches another may make the vector reallocate
      // during the call.
      Hook h = preHooks[i];
      if (h.fn) h.fn(h.ctx, f.bits.data(), f.width, f.height, f.bitsPerSample);
    }
    t_inHooks = nullptr;
    std::erase_if(preHooks, [](const Hook& h) { return h.fn == nullptr; });
  }
  overlay.Apply(f);
  {
    std::lock_guard lock(frameMu);
    latest = f;
  }
  const uint32_t n = ++frames;
  const uint64_t now = win::DefaultClock().NowMs();
  if (!rateWindowFrames++) rateWindowStart = now;
  if (now - rateWindowStart >= 1000) {
    // Frames less one gives the intervals. Frames at 0, 100 ... 1000 ms make 11, so 10 * 100000 /
    // 1000 = 1000, or 10.00 a second. The closing frame also opens the next window, hence the
    // count restarts at 1.
    rateCenti = int64_t(uint64_t(rateWindowFrames - 1) * 100000 / (now - rateWindowStart));
    rateWindowFrames = 1;
    rateWindowStart = now;
  }
  // The flag spares idle frames the lock; Record looks at the recorder again under recMu, as a
  // stop may come in between.
  if (recording.load()) Record(f);
  {
    std::lock_guard lock(hookMu);
    t_inHooks = this;
    for (size_t i = 0; i < postHooks.size(); ++i) {
      Hook h = postHooks[i];
      if (!h.fn) continue;
      // Stored before the call, so the hook can already read the number of the frame it is given.
      if (h.counters) *h.counters = n;
      h.fn(h.ctx, f.bits.data(), f.width, f.height, f.bitsPerSample);
    }
    t_inHooks = nullptr;
    std::erase_if(postHooks, [](const Hook& h) { return h.fn == nullptr; });
  }
  if (init.onFrame) init.onFrame();
  // Every frame: the view counts them (triggered frames), so they are not merged.
  if (view && init.msgFrameReady) PostMessageW(view, init.msgFrameReady, 1, 1);
}

bool TrelvoSource::StartRecording(const std::u16string& path, unsigned timeLimitSeconds, unsigned frameLimitCount) {
  int w = 0, h = 0;
  if (path.empty() || !producer->VideoSize(&w, &h)) return false;
  std::lock_guard lock(recMu);
  if (recorder) return false;
  auto writer = trelvo::VideoWriter::Open(win::Utf16ToUtf8(path), w, h, 25, 75, false);
  if (!writer) return false;
  recorder = std::move(writer);
  recordPath = path;
  recordStartMs = win::DefaultClock().NowMs();
  timeLimitS = timeLimitSeconds;
  frameLimit = frameLimitCount;
  recordFrames = 0;
  recordBytes = 0;
  // Set last, so the frame thread does not turn to Record before the writer, limits and counters
  // are ready.
  recording = true;
  return true;
}

void TrelvoSource::StopRecording(bool byEngine) {
  {
    std::lock_guard lock(recMu);
    if (!recorder) return;
    recording = false;
    recordBytes = recorder->Bytes();
    recorder->Close();
    recorder.reset();
    std::error_code ec;
    const auto size = std::filesystem::file_size(win::Utf16ToUtf8(recordPath), ec);
    // Once closed, the size on disk replaces the writer's own count, which stays if the size
    // cannot be read.
    if (!ec) recordBytes = int64_t(size);
  }
  const TrelvoInit& init = trelvo::Settings();
  // 1: the recording has ended (a limit or a failed write).
  if (byEngine && view && init.msgRecordState) PostMessageW(view, init.msgRecordState, 1, 0);
}

void TrelvoSource::Record(const trelvo::Frame& f) {
  bool end = false;
  {
    std::lock_guard lock(recMu);
    if (!recorder) return;
    const uint64_t elapsed = win::DefaultClock().NowMs() - recordStartMs;
    // A zero limit means none. The time is tested before writing: with 2 seconds, the first frame
    // at 2000 ms or later ends the file and is left out. The frame limit is tested after writing,
    // so its last frame is included.
    if (timeLimitS && elapsed >= uint64_t(timeLimitS) * 1000) {
      end = true;
    } else if (!recorder->Write(f.bits.data(), f.width, f.height, f.bitsPerSample)) {
      end = true;  // a full disk or a new frame size ends the file
    } else {
      recordBytes = recorder->Bytes();
      const unsigned n = ++recordFrames;
      end = frameLimit && n >= frameLimit;
    }
  }
  // Called after the lock's scope because StopRecording takes recMu itself. If another thread has
  // stopped the recording meanwhile, it finds no recorder and posts nothing.
  if (end) StopRecording(true);
}

namespace {
std::mutex g_folderMu;
std::u16string g_recordFolder;

template <class T>
bool Grey(TrelvoGreyStats* stats, const uint8_t* px, int bpp, int w, int h, const RECT& r, const uint8_t* palette) {
  // Rows are rounded up to 4 bytes: 5 pixels of 24 bits take 15 bytes, so the stride is 16.
  const uint64_t stride = (uint64_t(w) * uint64_t(bpp) / 8 + 3) & ~uint64_t(3);
  const int left = std::max<int>(0, r.left), top = std::max<int>(0, r.top);
  const int right = std::min<int>(w, r.right), bottom = std::min<int>(h, r.bottom);
  // A rectangle that is empty once clipped to the picture fails here, leaving stats untouched and
  // keeping the divisor n above zero.
  if (left >= right || top >= bottom) return false;
  // Samples from one pixel to the next: 3 for 24 and 48 bits, 4 for 32, where the fourth is
  // ignored.
  const int step = bpp / 8 / int(sizeof(T));
  uint64_t sum = 0;
  double sq = 0;
  for (int y = top; y < bottom; ++y) {
    const T* row = reinterpret_cast<const T*>(px + stride * uint64_t(h - 1 - y));
    for (int x = left; x < right; ++x) {
      uint32_t g;
      if (bpp == 8) {
        const uint8_t i = uint8_t(row[x]);
        // Palette entries are 4 bytes in B, G, R order; without a palette the index itself is the
        // grey value.
        g = palette ? (palette[4 * i + 2] * 299u + palette[4 * i + 1] * 587u + palette[4 * i] * 114u) / 1000u : i;
      } else {
        const T* p = row + size_t(x) * size_t(step);  // B, G, R
        g = uint32_t((uint64_t(p[2]) * 299 + uint64_t(p[1]) * 587 + uint64_t(p[0]) * 114) / 1000);
      }
      sum += g;
      sq += double(g) * double(g);
    }
  }
  const double n = double(right - left) * double(bottom - top);
  stats->sum = sum;
  stats->mean = double(sum) / n;
  // Mean of the squares less the square of the mean: for 10 and 20, 250 - 225 = 25, a deviation of
  // 5. Rounding can leave a flat area slightly below zero, which would make the root NaN, so that
  // counts as 0.
  const double var = sq / n - stats->mean * stats->mean;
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
