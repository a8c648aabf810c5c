#include "app/engine/Trelvo.h"
#include "tests/FakeClock.h"
#include "tests/app/engine/TestApp.h"
#include "tests/sim/trelvo/TestVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testvideo::MakeVideo;
using testvideo::Red;

struct DecodedFrames {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> frames;
  int w = 0, h = 0;
};
void KeepDecodedFrame(void* ctx, void* pixels, int w, int h, int) {
  auto* s = static_cast<DecodedFrames*>(ctx);
  std::lock_guard lock(s->mu);
  const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  s->frames.emplace_back(static_cast<uint8_t*>(pixels), static_cast<uint8_t*>(pixels) + stride * size_t(h));
  s->w = w, s->h = h;
}

class VideoFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/trelvo-video.XXXXXX";
    dir_ = mkdtemp(tmpl);
    TrelvoInit init{};
    ASSERT_EQ(trelvo_init(&init), 0);
    win::SetDefaultClock(&clock_);
  }
  void TearDown() override {
    win::SetDefaultClock(nullptr);
    trelvo_fini();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  win::FakeClock clock_;
};

TEST_F(VideoFile, DecodesEveryFrameBottomUpAndSeeks) {
  const fs::path p = dir_ / "clip.mkv";
  ASSERT_TRUE(MakeVideo(p.string(), 6, 4, 5));
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, p.u16string().c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(trelvo_info(s)->kind, 4);
  int w = 0, h = 0;
  ASSERT_TRUE(trelvo_video_size(s, &w, &h));
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 4);

  DecodedFrames seen;
  ASSERT_EQ(trelvo_frame_pre(s, 1, &KeepDecodedFrame, &seen), 0);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  WaitFor([&] {
    std::lock_guard lock(seen.mu);
    return seen.frames.size() >= 7;  // one full pass and the start of the next
  });
  ASSERT_EQ(trelvo_put_state(s, 2), 0);
  EXPECT_EQ(trelvo_get_state(s), 2);
  int64_t duration = 0;
  trelvo_get_seek(s, &duration, nullptr);
  constexpr int64_t kFrame = 400'000;  // 100-ns units a frame at 25 a second
  EXPECT_EQ(duration, 5 * kFrame);
  // A decoded video has pictures only: no raw or deep captures, whatever format is asked for.
  EXPECT_EQ(trelvo_put_capture(s, TRELVO_CAPTURE_RAW), 0);
  EXPECT_EQ(trelvo_can_grab(s, TRELVO_CAPTURE_RGB24), 1);
  EXPECT_EQ(trelvo_can_grab(s, TRELVO_CAPTURE_RAW), 0);
  EXPECT_EQ(trelvo_can_grab(s, TRELVO_CAPTURE_RGB48), 0);
  {
    std::lock_guard lock(seen.mu);
    ASSERT_GE(seen.frames.size(), 7u);
    const size_t stride = 20;
    for (int k = 0; k < 7; ++k) {
      const auto& f = seen.frames[size_t(k)];
      // Bottom row first (image row 3), then B, G, R per pixel.
      EXPECT_EQ(f[0], 200) << k;
      EXPECT_EQ(f[1], 24) << k;
      EXPECT_EQ(f[2], Red(k % 5, 0)) << k;
      EXPECT_EQ(f[3 * stride + 3 * 5 + 2], Red(k % 5, 5)) << k;
      EXPECT_EQ(f[3 * stride + 1], 0) << k;
    }
    seen.frames.clear();
  }
  // Seek to frame 3 and step one frame while paused.
  ASSERT_EQ(trelvo_put_pos(s, 3 * kFrame + kFrame / 2), 0);  // inside frame 3
  EXPECT_LT(trelvo_put_pos(s, 5 * kFrame), 0);
  EXPECT_LT(trelvo_put_pos(s, -1), 0);
  ASSERT_EQ(trelvo_step(s), 0);
  WaitFor([&] {
    std::lock_guard lock(seen.mu);
    return !seen.frames.empty();
  });
  {
    std::lock_guard lock(seen.mu);
    ASSERT_EQ(seen.frames.size(), 1u);
    EXPECT_EQ(seen.frames[0][2], Red(3, 0));
  }
  // The position moves on once the frame has been handed over.
  EXPECT_TRUE(WaitFor([&] { return trelvo_get_pos(s) == 4 * kFrame; })) << trelvo_get_pos(s);
  trelvo_free(s);
}

TEST_F(VideoFile, UnreadableFilesGiveNoSource) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {{"empty.mkv", ""}, {"noise.avi", std::string(4096, '\x5a')}, {"text.mp4", "not a video"}};
  for (const Case& c : cases) {
    const fs::path p = dir_ / c.name;
    std::ofstream(p, std::ios::binary) << c.bytes;
    TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, p.u16string().c_str());
    EXPECT_EQ(s, nullptr) << c.name;
    trelvo_free(s);
  }
}

// A user's path names a file: a name that reads like another protocol of the libraries opens that
// file, never what the protocol would fetch.
TEST_F(VideoFile, APathNeverSelectsAnotherProtocol) {
  const fs::path plain = dir_ / "clip.mkv";
  ASSERT_TRUE(MakeVideo(plain.string(), 8, 6, 3));
  // A file whose name starts like a protocol: 6 x 4, where "clip.mkv" is 8 x 6.
  ASSERT_TRUE(MakeVideo((dir_ / "named.mkv").string(), 6, 4, 3));
  fs::rename(dir_ / "named.mkv", dir_ / "concat:clip.mkv");
  const std::string p = plain.string();
  struct Case {
    std::string path;
    int width;  // 0: no source
  };
  const Case cases[] = {
      {"concat:" + p + "|" + p, 0},
      {"subfile,,start,0,end,0,,:" + p, 0},
      {"http://127.0.0.1:9/clip.mkv", 0},
      {"file:" + p, 0},  // a file named "file:..." does not exist here
      {p, 8},
      {"concat:clip.mkv", 6},  // relative to the working folder: the file of that name
  };
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  for (const Case& c : cases) {
    TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, fs::path(c.path).u16string().c_str());
    int w = 0, h = 0;
    EXPECT_EQ(s != nullptr, c.width != 0) << c.path;
    if (s) {
      EXPECT_TRUE(trelvo_video_size(s, &w, &h)) << c.path;
    }
    EXPECT_EQ(w, c.width) << c.path;
    trelvo_free(s);
  }
  fs::current_path(before);
}

}  // namespace
