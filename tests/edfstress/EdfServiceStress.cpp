// Submits and cancels of focus-stacking jobs from one thread against the service's worker: every
// job ends with exactly one final call, whatever moment the cancel lands.
#include "app/multi/edf/EdfService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

struct EdfStressCount {
  std::atomic<int> finals{0};
  std::atomic<int> calls{0};
};

intptr_t EdfStressCallback(void* first, int, int, uintptr_t user, int code) {
  auto* c = reinterpret_cast<EdfStressCount*>(user);
  c->calls.fetch_add(1);
  if (code < 0 || (code == 0 && first)) c->finals.fetch_add(1);
  return 0;
}

int EdfStressMatch(void*, const void*, int, int) { return 0; }

TEST(EdfServiceStress, SubmitsAndCancelsEndEveryJobOnce) {
  const int w = 64, h = 48;
  const int stride = (w * 24 + 31) / 32 * 4;
  std::vector<std::vector<uint8_t>> images;
  for (int i = 0; i < 4; ++i) {
    images.emplace_back(size_t(stride) * h);
    for (size_t k = 0; k < images.back().size(); ++k) images.back()[k] = uint8_t((k * 7 + size_t(i) * 31) ^ (k >> 5));
  }
  std::vector<const uint8_t*> table;
  for (auto& im : images) table.push_back(im.data());
  std::vector<uint8_t> out(size_t(stride) * h);
  edf::EdfService service(edf::EdfService::Hooks{EdfStressMatch, nullptr, 2});
  service.Start();
  const int jobs = 40;
  std::vector<EdfStressCount> counts(jobs);
  for (int j = 0; j < jobs; ++j) {
    const int mode = j % 3 == 2 ? 2 : (j % 3) | ((j % 2) << 8);
    service.SubmitImages(table.data(), 4, w, h, mode, edf::Params{}, out.data(), EdfStressCallback,
                         reinterpret_cast<uintptr_t>(&counts[size_t(j)]));
    if (j % 2) service.RequestStop();
    service.Cancel();
    EXPECT_EQ(counts[size_t(j)].finals.load(), 1) << j;
  }
  service.Stop();
}

}  // namespace
