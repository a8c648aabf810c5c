// Defect pixels: the hot-pixel list (from dark-field captures), the camera's stored defect
// tables turned into working tables for the current frame rectangle, and the dynamic
// correction of colour frames. Every fix checks positions against the frame it works on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/pipeline/Pipeline.h"

#pragma pack(push, 1)
// 14-byte record of a stored and of a working defect table (little-endian).
struct DefectEntry {
  int16_t x;     // column; kind 6: first column; kind 7: first row
  int16_t y;     // row; kind 6: last column; kind 7: last row
  int8_t dx[4];  // neighbour column offsets; bytes 0-1: row (kind 6) or column (kind 7)
  int8_t dy[4];  // neighbour row offsets
  uint8_t kind;
  uint8_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(DefectEntry) == 14);

// Row of a kind-6 segment or column of a kind-7 segment (bytes 4-5).
int16_t DefectLine(const DefectEntry& e);
void SetDefectLine(DefectEntry& e, int16_t v);

// The camera's stored defect table.
struct StoredDefectTable {
  uint16_t index = 0;
  uint16_t resolution = 0;
  int32_t count = 0;
  uint8_t raw = 0;
  std::vector<DefectEntry> entries;
};

// A stored table translated to one frame rectangle.
struct DefectWorkTable {
  int32_t count = 0;
  PlRect rect{};                       // the rectangle it was built for
  std::vector<DefectEntry> entries;    // room for the stored table's count
};

// Hot-pixel list: (column, row) pairs measured on a frame of width x height.
struct HotPixelList {
  int32_t width = 0, height = 0;
  std::vector<uint16_t> xy;
};

// The shared slot of the hot-pixel list: a spin lock held only to copy or swap the pointer.
class HotPixelSlot {
 public:
  std::shared_ptr<const HotPixelList> Get() const;
  void Publish(std::shared_ptr<const HotPixelList> list);

 private:
  void Lock() const;
  void Unlock() const { lock_.store(0, std::memory_order_release); }
  mutable std::atomic<uint32_t> lock_{0};
  std::shared_ptr<const HotPixelList> list_;
};

struct PlDefectState {
  HotPixelSlot defectList;
  DefectWorkTable work[2][32];  // [raw flag][index]
};

// Working table for a frame (d = 2 for colour mosaics, 1 otherwise); rebuilt when the
// rectangle changes or the stored table outgrew it. Null when there is nothing to apply.
DefectWorkTable* CalDefect(DefectWorkTable& work, const StoredDefectTable& stored, int width, int height,
                           const PlRect* region, int d);
inline DefectWorkTable* CalDefect8(DefectWorkTable& w, const StoredDefectTable& s, int width, int height,
                                   const PlRect* region) {
  return CalDefect(w, s, width, height, region, 2);
}
inline DefectWorkTable* CalDefect16(DefectWorkTable& w, const StoredDefectTable& s, int width, int height,
                                    const PlRect* region) {
  return CalDefect(w, s, width, height, region, 1);
}

// Working-table fixes of raw frames at distance d (2 for the a members, 1 for the b members).
template <typename T>
void PlDefectListFix(const DefectWorkTable& table, int width, int height, T* frame, int d);
// Two-byte-per-pixel frames (kind 5 only) and packed RGB888 frames; the frame size is the
// table's rectangle.
void PlDefectFixYuv(const DefectWorkTable& table, uint8_t* frame);
void PlDefectFixRgb(const DefectWorkTable& table, uint8_t* frame);

// Hot-pixel list fixes. Only for a frame of the list's geometry; positions whose neighbours
// fall outside the frame are skipped.
template <typename T>
void PlListDefectFix(int width, int height, T* frame, Pipeline<T>& pl);
template <typename T>
void PlListDefectFixRgb(int width, int height, uint8_t* frame, Pipeline<T>& pl);

// Dynamic correction of colour frames of 3 or 4 samples per pixel.
template <typename T>
void PlDynDefect(T* frame, int width, int height, int channels, uint8_t t1, uint8_t t2);

// Named members.
inline void PlDefectListFix8a(const DefectWorkTable& t, int w, int h, uint8_t* f) { PlDefectListFix<uint8_t>(t, w, h, f, 2); }
inline void PlDefectListFix8b(const DefectWorkTable& t, int w, int h, uint8_t* f) { PlDefectListFix<uint8_t>(t, w, h, f, 1); }
inline void PlDefectListFix16a(const DefectWorkTable& t, int w, int h, uint16_t* f) { PlDefectListFix<uint16_t>(t, w, h, f, 2); }
inline void PlDefectListFix16b(const DefectWorkTable& t, int w, int h, uint16_t* f) { PlDefectListFix<uint16_t>(t, w, h, f, 1); }
inline void PlListDefectFix8(int w, int h, uint8_t* f, Pipeline8& pl) { PlListDefectFix<uint8_t>(w, h, f, pl); }
inline void PlListDefectFix16(int w, int h, uint16_t* f, Pipeline16& pl) { PlListDefectFix<uint16_t>(w, h, f, pl); }
inline void PlDynDefect8a(uint8_t* f, int w, int h, uint8_t t1, uint8_t t2) { PlDynDefect<uint8_t>(f, w, h, 4, t1, t2); }
inline void PlDynDefect8b(uint8_t* f, int w, int h, uint8_t t1, uint8_t t2) { PlDynDefect<uint8_t>(f, w, h, 3, t1, t2); }
inline void PlDynDefect16a(uint16_t* f, int w, int h, uint8_t t1, uint8_t t2) { PlDynDefect<uint16_t>(f, w, h, 4, t1, t2); }
inline void PlDynDefect16b(uint16_t* f, int w, int h, uint8_t t1, uint8_t t2) { PlDynDefect<uint16_t>(f, w, h, 3, t1, t2); }
