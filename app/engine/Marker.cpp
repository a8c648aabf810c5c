// The marker module: marker records kept for the session and image operations on 24-bit DIBs.
#include "app/engine/Source.h"

#include <cstring>
#include <mutex>

namespace {
// Guards the two records below, so a reader never gets a half-written one.
std::mutex g_mu;
uint8_t g_geo[40] = {};
uint8_t g_txt[48] = {};
int g_captureAfter = 0;

// The caller's pixels as a frame (copied in; the operation's result is copied back).
bool Wrap(void* pixels, int w, int h, trelvo::Frame& f) {
  // Reset sizes the buffer for 8-bit samples with rows padded to 4 bytes, and the copy reads that
  // many bytes, so the caller's block must use the same layout: 16 bytes a row at width 5.
  if (!pixels || !f.Reset(w, h, 8)) return false;
  std::memcpy(f.bits.data(), pixels, f.bits.size());
  return true;
}
}  // namespace

extern "C" {
int marker_init(void*, const char16_t*, const char16_t*) { return 0; }
void marker_fini() {}
// Copies out exactly 40 bytes, which the caller's buffer must have room for; -1 means a null
// pointer.
int marker_get_geo(void* r) {
  if (!r) return -1;
  std::lock_guard lock(g_mu);
  std::memcpy(r, g_geo, sizeof g_geo);
  return 0;
}
int marker_set_geo(const void* r) {
  if (!r) return -1;
  std::lock_guard lock(g_mu);
  std::memcpy(g_geo, r, sizeof g_geo);
  return 0;
}
int marker_get_txt(void* r) {
  if (!r) return -1;
  std::lock_guard lock(g_mu);
  std::memcpy(r, g_txt, sizeof g_txt);
  return 0;
}
int marker_set_txt(const void* r) {
  if (!r) return -1;
  std::lock_guard lock(g_mu);
  std::memcpy(g_txt, r, sizeof g_txt);
  return 0;
}
int marker_get_captureafter() { return g_captureAfter; }
// Any non-zero value is kept as 1.
void marker_set_captureafter(int on) { g_captureAfter = on ? 1 : 0; }

void marker_grey(void* pixels, int w, int h) {
  trelvo::Frame f;
  if (!Wrap(pixels, w, h, f)) return;
  trelvo::ApplyModes(f, 0, true, false);
  std::memcpy(pixels, f.bits.data(), f.bits.size());
}
void marker_negative(void* pixels, int w, int h) {
  trelvo::Frame f;
  if (!Wrap(pixels, w, h, f)) return;
  trelvo::ApplyModes(f, 0, false, true);
  std::memcpy(pixels, f.bits.data(), f.bits.size());
}
void marker_flip(void* pixels, int w, int h, int axis) {
  trelvo::Frame f;
  // The axis is tested first, so any value but 1 or 2 leaves the pixels untouched and copies
  // nothing.
  if ((axis != 1 && axis != 2) || !Wrap(pixels, w, h, f)) return;
  trelvo::ApplyModes(f, axis, false, false);
  std::memcpy(pixels, f.bits.data(), f.bits.size());
}
}
