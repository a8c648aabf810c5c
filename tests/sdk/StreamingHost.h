// A host that streams cameras through the library's exports and leaves them streaming: every
// camera pulls each image from its callback, and the session returns once each has delivered a
// few, for the caller to end the process while the frames still flow.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tests/sdk/LoadedExports.h"

namespace sdk_host {

struct StreamingCamera {
  const Exports* a = nullptr;
  HNembra h = nullptr;
  std::vector<uint8_t> buf;
  int images = 0;
  std::mutex* mu = nullptr;
  std::condition_variable* cv = nullptr;
};

inline void PullOnImage(unsigned event, void* ctx) {
  auto* c = static_cast<StreamingCamera*>(ctx);
  if (event != NEMBRA_EVENT_IMAGE) return;
  NembraFrameInfo info{};
  if (c->a->pullV4(c->h, c->buf.data(), 0, 0, 0, &info) < 0) return;
  std::lock_guard l(*c->mu);
  ++c->images;
  c->cv->notify_all();
}

// Opens each id, starts it and waits until each has delivered `images` images. Returns 0, or the
// number of the step that failed (10 + camera index for an open, 30 + index for a start, 50 for
// images that did not come). The cameras stay open and streaming.
// The cameras the sessions opened, the callbacks' contexts: an ordinary static object of the
// host, which the process's exit destroys with the image buffers. The library's threads must
// have stopped calling back by then.
inline std::deque<StreamingCamera>& Cameras() {
  static std::deque<StreamingCamera> cams;
  return cams;
}
inline std::vector<HNembra> OpenedHandles() {
  std::vector<HNembra> out;
  for (const StreamingCamera& c : Cameras()) out.push_back(c.h);
  return out;
}

inline int StreamAndLeaveRunning(const Exports& a, const std::vector<std::u16string>& ids, int images = 3) {
  static std::mutex mu;
  static std::condition_variable cv;
  std::deque<StreamingCamera>* cams = &Cameras();
  for (size_t i = 0; i < ids.size(); ++i) {
    StreamingCamera& c = cams->emplace_back();
    c.a = &a;
    c.mu = &mu;
    c.cv = &cv;
    c.h = a.open(ids[i].c_str());
    if (!c.h) {
      std::fprintf(stderr, "camera %zu did not open\n", i);
      return 10 + int(i);
    }
    int w = 0, h = 0;
    a.getSize(c.h, &w, &h);
    c.buf.resize(size_t(w > 0 ? w : 4096) * size_t(h > 0 ? h : 4096) * 8 + 4096);
  }
  for (size_t i = 0; i < cams->size(); ++i)
    if (a.startPull((*cams)[i].h, PullOnImage, &(*cams)[i]) < 0) {
      std::fprintf(stderr, "camera %zu did not start\n", i);
      return 30 + int(i);
    }
  std::unique_lock l(mu);
  const bool all = cv.wait_for(l, std::chrono::seconds(60), [&] {
    for (const StreamingCamera& c : *cams)
      if (c.images < images) return false;
    return true;
  });
  if (!all) {
    for (size_t i = 0; i < cams->size(); ++i) std::fprintf(stderr, "camera %zu: %d images\n", i, (*cams)[i].images);
    return 50;
  }
  return 0;
}

}  // namespace sdk_host
