/*
 * Repairs defective samples in place from their neighbours, using three sources of positions.
 * Stored tables are translated by CalDefect into frame coordinates and then applied to raw,
 * two-byte or RGB frames, so CalDefect has to run before those fixes. The hot-pixel list is
 * fetched from its slot as a shared snapshot and applied directly. PlDynDefect needs no positions
 * and judges each sample against its surroundings. Because the repairs write into the frame they
 * read, an earlier repair can feed a later one.
 */
#include "sdk/pipeline/DefectPixels.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/OwnDemosaic.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NEMBRA_PAUSE() _mm_pause()
#else
#define NEMBRA_PAUSE() ((void)0)
#endif

// The line number spans dx[0] and dx[1]; memcpy joins them without an unaligned or aliased read of
// the packed record.
int16_t DefectLine(const DefectEntry& e) {
  int16_t v;
  std::memcpy(&v, e.dx, sizeof v);
  return v;
}

void SetDefectLine(DefectEntry& e, int16_t v) { std::memcpy(e.dx, &v, sizeof v); }

// The acquire exchange pairs with the release store in Unlock, so the holder sees the list_ left
// by the previous one. Failed attempts alternate between a processor pause and a 1 ms sleep; only
// the low bit of tries matters, so its wrap from 255 to 0 is harmless.
void HotPixelSlot::Lock() const {
  uint8_t tries = 0;
  while (lock_.exchange(1, std::memory_order_acquire) == 1) {
    if (tries & 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else
      NEMBRA_PAUSE();
    ++tries;
  }
}

// The returned copy shares ownership: a frame being repaired keeps its list alive even when
// Publish replaces it meanwhile.
std::shared_ptr<const HotPixelList> HotPixelSlot::Get() const {
  Lock();
  std::shared_ptr<const HotPixelList> copy = list_;
  Unlock();
  return copy;
}

void HotPixelSlot::Publish(std::shared_ptr<const HotPixelList> list) {
  Lock();
  list_.swap(list);
  Unlock();
  // The previous list is released here, outside the lock.
}

// The index is unsigned, so the upper check alone keeps it within the 32 tables of each raw flag.
DefectWorkTable* PlDefectWorkTable(PlDefectState& st, const StoredDefectTable& stored) {
  if (stored.index >= 32) return nullptr;
  return &st.work[stored.raw ? 1 : 0][stored.index];
}

// Emptying the entries defeats the early return in CalDefect, so the next call builds the table
// anew.
void PL_DefectClear(PlDefectState& st) {
  for (auto& set : st.work)
    for (DefectWorkTable& t : set) t = DefectWorkTable{};
}

namespace {

bool Inside(int x, int y, int w, int h) { return x >= 0 && y >= 0 && x < w && y < h; }

// kind has to equal the number of pairs, at most four, because FixEntry reads that many offsets.
void SetNeighbours(DefectEntry& e, int kind, std::initializer_list<std::pair<int, int>> n) {
  int i = 0;
  for (auto [dx, dy] : n) {
    e.dx[i] = static_cast<int8_t>(dx);
    e.dy[i] = static_cast<int8_t>(dy);
    ++i;
  }
  e.kind = static_cast<uint8_t>(kind);
}

// Kind of a stored single pixel with automatic neighbours at distance d.
void Classify(DefectEntry& e, int x, int y, int w, int h, int d) {
  // Directions that would leave the frame are dropped. With d = 2, x = 1, y = 10 in a 100 x 100
  // frame only left is set, giving kind 3 with the samples above, right and below. Kind 5 stores
  // no offsets, as FixEntry uses a fixed cross for it.
  const bool left = x < d, right = x >= w - d, top = y < d, bottom = y >= h - d;
  if (!left && !right && !top && !bottom) {
    e.kind = 5;
  } else if (left && top) {
    SetNeighbours(e, 2, {{d, 0}, {0, d}});
  } else if (left && bottom) {
    SetNeighbours(e, 2, {{0, -d}, {d, 0}});
  } else if (right && top) {
    SetNeighbours(e, 2, {{-d, 0}, {0, d}});
  } else if (right && bottom) {
    SetNeighbours(e, 2, {{-d, 0}, {0, -d}});
  } else if (top) {
    SetNeighbours(e, 3, {{-d, 0}, {d, 0}, {0, d}});
  } else if (bottom) {
    SetNeighbours(e, 3, {{-d, 0}, {d, 0}, {0, -d}});
  } else if (left) {
    SetNeighbours(e, 3, {{0, -d}, {d, 0}, {0, d}});
  } else {
    SetNeighbours(e, 3, {{0, -d}, {-d, 0}, {0, d}});
  }
}

}  // namespace

DefectWorkTable* CalDefect(DefectWorkTable& work, const StoredDefectTable& stored, int w, int h, const PlRect* region,
                           int d) {
  const PlRect rect = region ? *region : PlRect{0, 0, w, h};
  // Entries the stored table really has, whatever its count field claims.
  const size_t storedCount = stored.count > 0 ? std::min<size_t>(stored.count, stored.entries.size()) : 0;
  const bool sameRect = work.rect.left == rect.left && work.rect.top == rect.top && work.rect.right == rect.right &&
                        work.rect.bottom == rect.bottom;
  // Reuse compares the rectangle and the room, not the entries themselves. Stored entries that
  // change under the same count are picked up only after PL_DefectClear.
  if (!work.entries.empty() && sameRect && work.entries.size() >= storedCount) return &work;
  work.rect = rect;
  if (LogDebugOn())
    LogPrint("%s: cnt = %d, res = %hu, idx = %hu, raw = %d, roi = [%d, %d, %d, %d]", "CalDefect", stored.count,
             stored.resolution, stored.index, stored.raw ? 1 : 0, rect.left, rect.top, rect.right, rect.bottom);
  // A stored table that grew since the array was made gets a larger one.
  if (work.entries.size() < storedCount) {
    try {
      work.entries.resize(storedCount);
    } catch (const std::bad_alloc&) {
      // On failure the table is left empty, so the next call tries to build it again.
      work.entries.clear();
      work.count = 0;
      return nullptr;
    }
  }
  if (storedCount > 0) {
    std::fill(work.entries.begin(), work.entries.end(), DefectEntry{});
    work.count = 0;
    if (region) {
      // With a region, all later bounds and edge tests are against the region's size, not the
      // frame's.
      w = rect.right - rect.left;
      h = rect.bottom - rect.top;
    }
    const int left = region ? rect.left : 0, top = region ? rect.top : 0;
    for (size_t i = 0; i < storedCount; ++i) {
      const DefectEntry& s = stored.entries[i];
      // Accepted entries are packed: a rejected one does not advance count, and the next entry
      // overwrites its slot. If the second of three lies outside, slots 0 and 1 hold the first and
      // third and count is 2.
      DefectEntry& e = work.entries[work.count];
      e = s;
      int kind = 0;
      if (s.kind <= 4) {
        const int x = s.x - left, y = s.y - top;
        e.x = static_cast<int16_t>(x);
        e.y = static_cast<int16_t>(y);
        if (!Inside(x, y, w, h)) continue;
        if (s.kind == 0) {
          Classify(e, x, y, w, h, d);
          kind = e.kind;
        } else {
          int n = 0;
          // Neighbours outside the rectangle are squeezed out and kind becomes the number left.
          // Kind 3 with its second neighbour outside turns into kind 2; with none left the entry
          // is dropped.
          for (int k = 0; k < s.kind; ++k)
            if (Inside(x + s.dx[k], y + s.dy[k], w, h)) {
              e.dx[n] = s.dx[k];
              e.dy[n] = s.dy[k];
              ++n;
            }
          kind = n;
        }
      } else if (s.kind == 6 || s.kind == 7) {
        // Kind 6 runs along a row, kind 7 along a column, so the origins swap roles. For a 200 x
        // 200 region at left 100, top 50, a kind-6 segment over columns 80..150 of row 60 becomes
        // columns 0..50 of row 10.
        const int lo = s.kind == 6 ? left : top, across = s.kind == 6 ? top : left;
        const int limit = (s.kind == 6 ? w : h) - 1;
        const int first = std::clamp(s.x - lo, 0, std::max(limit, 0));
        const int last = std::clamp(s.y - lo, 0, std::max(limit, 0));
        const int line = DefectLine(s) - across;
        e.x = static_cast<int16_t>(first);
        e.y = static_cast<int16_t>(last);
        SetDefectLine(e, static_cast<int16_t>(line));
        // A segment wholly beside the rectangle has both ends clamped to the same edge, so first <
        // last rejects it; segments of a single pixel go the same way.
        if (first < last && line >= 0 && line < (s.kind == 6 ? h : w)) kind = s.kind;
      }
      e.kind = static_cast<uint8_t>(kind);
      if (kind > 0) ++work.count;
    }
  }
  if (LogDebugOn()) LogPrint("%s: ok, %d", "CalDefect", work.count);
  // A table whose entries were all rejected is still returned, with count 0, so the next call for
  // this rectangle can reuse it.
  return work.entries.empty() ? nullptr : &work;
}

namespace {

// One frame plane: sample (x, y) at base + y * rowStep + x * pixelStep, w x h pixels.
template <typename T>
struct Plane {
  // Both steps count samples of T, not bytes.
  T* base;
  int w, h;
  size_t rowStep, pixelStep;
  T& at(int x, int y) const { return base[static_cast<size_t>(y) * rowStep + static_cast<size_t>(x) * pixelStep]; }
  bool in(int x, int y) const { return Inside(x, y, w, h); }
};

// Applies one working entry at distance d. Neighbours outside the plane are never read.
template <typename T>
void FixEntry(const Plane<T>& p, const DefectEntry& e, int d) {
  const int kind = e.kind;
  if (kind >= 1 && kind <= 5) {
    const int x = e.x, y = e.y;
    if (!p.in(x, y)) return;
    uint32_t sum = 0, n = 0;
    if (kind == 5) {
      static constexpr int kDx[4] = {0, 0, -1, 1}, kDy[4] = {-1, 1, 0, 0};
      for (int i = 0; i < 4; ++i)
        if (p.in(x + kDx[i] * d, y + kDy[i] * d)) {
          sum += p.at(x + kDx[i] * d, y + kDy[i] * d);
          ++n;
        }
      // Four neighbours average by a shift, rounding down: 10, 12, 13 and 14 sum to 49 and give
      // 12. With fewer, control falls through to the division by n.
      if (n == 4) {
        p.at(x, y) = static_cast<T>(sum >> 2);
        return;
      }
    } else {
      for (int i = 0; i < kind; ++i)
        if (p.in(x + e.dx[i], y + e.dy[i])) {
          sum += p.at(x + e.dx[i], y + e.dy[i]);
          ++n;
        }
    }
    // With no neighbour inside the plane the sample keeps its value.
    if (n) p.at(x, y) = static_cast<T>(sum / n);
  } else if (kind == 6 || kind == 7) {
    const int line = DefectLine(e);
    const bool row = kind == 6;
    const int along = row ? p.w : p.h, across = row ? p.h : p.w;
    if (line < 0 || line >= across) return;
    // The ends are limited again because the plane need not have the size the table was built for.
    const int first = std::max<int>(e.x, 0), last = std::min<int>(e.y, along - 1);
    for (int i = first; i <= last; ++i) {
      // Swapping the coordinates lets one loop serve rows and columns.
      auto at = [&](int a, int l) -> T& { return row ? p.at(a, l) : p.at(l, a); };
      const bool lowIn = line - d >= 0, highIn = line + d < across;
      if (lowIn && highIn)
        at(i, line) = static_cast<T>((static_cast<uint32_t>(at(i, line - d)) + at(i, line + d)) >> 1);
      else if (lowIn)
        at(i, line) = at(i, line - d);
      else if (highIn)
        at(i, line) = at(i, line + d);
    }
  }
}

}  // namespace

template <typename T>
void PlDefectListFix(const DefectWorkTable& table, int width, int height, T* frame, int d) {
  if (!frame || width <= 0 || height <= 0) return;
  // Raw rows are taken as packed, with no padding between them.
  const Plane<T> p{frame, width, height, static_cast<size_t>(width), 1};
  const int n = std::min<int>(table.count, static_cast<int>(table.entries.size()));
  for (int i = 0; i < n; ++i) FixEntry(p, table.entries[i], d);
}

void PlDefectFixYuv(const DefectWorkTable& table, uint8_t* frame) {
  const int w = table.rect.right - table.rect.left, h = table.rect.bottom - table.rect.top;
  if (!frame || w <= 0 || h <= 0) return;
  const size_t row = 2 * static_cast<size_t>(w);
  const int n = std::min<int>(table.count, static_cast<int>(table.entries.size()));
  for (int i = 0; i < n; ++i) {
    const DefectEntry& e = table.entries[i];
    const int x = e.x, y = e.y;
    // The cross below is read without further checks, so the outermost rows and columns have to be
    // skipped here.
    if (e.kind != 5 || x < 1 || y < 1 || x >= w - 1 || y >= h - 1) continue;
    // Only the first byte of the pixel is replaced. Even columns average four neighbours, odd
    // columns only those above and below: 40 and 50 give 45.
    uint8_t* c = frame + y * row + 2 * static_cast<size_t>(x);
    const uint32_t v = static_cast<uint32_t>(c[-static_cast<ptrdiff_t>(row)]) + c[row];
    *c = static_cast<uint8_t>(x & 1 ? v >> 1 : (v + c[-2] + c[2]) >> 2);
  }
}

void PlDefectFixRgb(const DefectWorkTable& table, uint8_t* frame) {
  const int w = table.rect.right - table.rect.left, h = table.rect.bottom - table.rect.top;
  if (!frame || w <= 0 || h <= 0) return;
  const int n = std::min<int>(table.count, static_cast<int>(table.entries.size()));
  for (int k = 0; k < 3; ++k) {
    // Starting at byte k with a pixel step of 3 makes each colour a plane of its own, so FixEntry
    // never mixes colours.
    const Plane<uint8_t> p{frame + k, w, h, 3 * static_cast<size_t>(w), 3};
    // Segments are repaired as segments here too, from the pixels one row or column away.
    for (int i = 0; i < n; ++i) FixEntry(p, table.entries[i], 1);
  }
}

template <typename T>
void PlListDefectFix(int width, int height, T* frame, Pipeline<T>& pl) {
  if (!(g_cfg.EnableDefect.load() & 2) || !(pl.flags & kPlFlagDefect) || !frame) return;
  const std::shared_ptr<const HotPixelList> list = pl.stage.defects->defectList.Get();
  // Positions are those of the frame the list was measured on.
  if (!list || list->width != width || list->height != height) return;
  // In a colour mosaic the nearest samples of the same colour along a row or column are two away;
  // mono neighbours are adjacent.
  const int d = pl.model && (pl.model->flag & FLAG_MONO) ? 1 : 2;
  const size_t w = static_cast<size_t>(width);
  for (size_t i = 0; i + 1 < list->xy.size(); i += 2) {
    const int x = list->xy[i], y = list->xy[i + 1];
    if (x < d || y < d || x + d >= width || y + d >= height) continue;
    // Four 16-bit samples sum to at most 262140, so 32 bits suffice.
    const uint32_t sum = static_cast<uint32_t>(frame[(y - d) * w + x]) + frame[(y + d) * w + x] +
                         frame[y * w + x - d] + frame[y * w + x + d];
    frame[y * w + x] = static_cast<T>(sum >> 2);
  }
}

template <typename T>
void PlListDefectFixRgb(int width, int height, uint8_t* frame, Pipeline<T>& pl) {
  if (!(g_cfg.EnableDefect.load() & 2) || !(pl.flags & kPlFlagDefect) || !frame) return;
  const std::shared_ptr<const HotPixelList> list = pl.stage.defects->defectList.Get();
  if (!list || list->width != width || list->height != height) return;
  const ptrdiff_t step = pl.channels, row = static_cast<ptrdiff_t>(PlOutStride<uint8_t>(width, pl.channels));
  for (size_t i = 0; i + 1 < list->xy.size(); i += 2) {
    const int x = list->xy[i], y = list->xy[i + 1];
    // Each pixel carries all three colours here, so the neighbours are one pixel away, unlike in
    // the raw fix.
    if (x < 1 || y < 1 || x + 1 >= width || y + 1 >= height) continue;
    uint8_t* c = frame + y * row + x * step;
    for (ptrdiff_t k = 0; k < 3; ++k) {
      const uint32_t sum = static_cast<uint32_t>(c[k - row]) + c[k + row] + c[k - step] + c[k + step];
      c[k] = static_cast<uint8_t>(sum >> 2);
    }
  }
}

template <typename T>
void PlDynDefect(T* frame, int width, int height, int channels, uint8_t t1, uint8_t t2) {
  if ((t1 == 0 && t2 == 0) || width < 3 || height < 3 || !frame || channels < 3) return;
  // The thresholds are percentages, and 0 switches its side off. With t1 = 50 and neighbours of
  // 100, a sample below 50 counts as dark; with t2 = 50, a sample of 200 is bright against
  // neighbours below 100.
  const double f1 = t1 * 0.01, f2 = t2 * 0.01;
  const size_t row = PlOutStride<T>(width, channels);
  for (int y = 1; y <= height - 2; ++y)
    for (int x = 1; x <= width - 2; ++x)
      for (int k = 0; k < 3; ++k) {
        int v[8], n = 0;
        for (int dy = -2; dy <= 2; dy += 2)
          for (int dx = -2; dx <= 2; dx += 2) {
            if ((dx == 0 && dy == 0) || !Inside(x + dx, y + dy, width, height)) continue;
            v[n++] = frame[(y + dy) * row + static_cast<size_t>(x + dx) * channels + k];
          }
        // In a 3 x 3 frame the centre has no neighbour two pixels away, so there is nothing to
        // compare.
        if (n == 0) continue;
        // Written in place: samples two to the right or two rows below are later judged against
        // the repaired value.
        T& a = frame[y * row + static_cast<size_t>(x) * channels + k];
        int dark = 0, bright = 0;
        for (int i = 0; i < n; ++i) {
          if (v[i] * f1 > a)
            ++dark;
          else if (a * f2 > v[i])
            ++bright;
        }
        // Every neighbour has to agree on the same side; a single dissenting one leaves the sample
        // alone.
        if (dark != n && bright != n) continue;
        for (int i = 1; i < n; ++i)  // at most eight values
          for (int j = i; j > 0 && v[j - 1] > v[j]; --j) std::swap(v[j - 1], v[j]);
        // An odd count takes the middle value, an even one the mean of the middle two: 10 and 13
        // give 11.
        a = static_cast<T>(n & 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
      }
}

#define NEMBRA_DEFECT_INSTANTIATE(T)                                                  \
  template void PlDefectListFix<T>(const DefectWorkTable&, int, int, T*, int);        \
  template void PlListDefectFix<T>(int, int, T*, Pipeline<T>&);                       \
  template void PlListDefectFixRgb<T>(int, int, uint8_t*, Pipeline<T>&);              \
  template void PlDynDefect<T>(T*, int, int, int, uint8_t, uint8_t);
// The template bodies live here, so a further sample type needs its own line to link.
NEMBRA_DEFECT_INSTANTIATE(uint8_t)
NEMBRA_DEFECT_INSTANTIATE(uint16_t)
