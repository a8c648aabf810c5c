/*
 * Copies a histogram into a message payload and posts it, with one process-wide counter limiting
 * how many payloads exist at once.
 */
#include "app/camera/HistogramPost.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace {
std::atomic<int>& HistogramPostsInFlight() {
  static std::atomic<int> count{0};
  return count;
}
}  // namespace

bool HistogramPost::Send(HWND window, UINT msg, const float* y, const float* r, const float* g, const float* b) {
  if (!window || !y || !r || !g || !b) return false;
  std::atomic<int>& count = HistogramPostsInFlight();
  // The place is taken before the check, so two threads cannot both get the last one. With two in
  // flight, fetch_add returns 2, the count goes from 3 back to 2 and the histogram is dropped.
  if (count.fetch_add(1) >= kMaxInFlight) {
    count.fetch_sub(1);
    return false;
  }
  // Counted from here: the message's destructor gives the place back, handled or not.
  std::unique_ptr<HistogramPost> post(new HistogramPost);
  std::memcpy(post->data_, y, kBins * sizeof(float));
  std::memcpy(post->data_ + kBins, r, kBins * sizeof(float));
  std::memcpy(post->data_ + 2 * kBins, g, kBins * sizeof(float));
  std::memcpy(post->data_ + 3 * kBins, b, kBins * sizeof(float));
  return ui::PostToHandle(window, msg, 0, 0, std::move(post));
}

int HistogramPost::InFlight() { return HistogramPostsInFlight().load(); }

HistogramPost::~HistogramPost() { HistogramPostsInFlight().fetch_sub(1); }
