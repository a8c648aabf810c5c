/*
 * Writes small clips with FFmpeg, opens them as the engine's file sources and compares the
 * delivered bytes with the formula that painted them. The codec is lossless, so the comparisons
 * can be exact. Keep copies each delivered frame into a Seen under its mutex, while the test polls
 * the same list under that lock. The fixture gives each test a fresh directory and a fake clock,
 * and closes the engine before it deletes the files.
 */
#include "platform/trelvo/Trelvo.h"
#include "platform/win/Clock.h"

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

// Frame k of the test video: pixel (x, y) is R = 16 k + x, G = 8 y, B = 200 (top-down).
uint8_t Red(int k, int x) { return uint8_t(16 * k + x); }

// Writes a lossless RGB video (FFV1 in Matroska) of n frames; false when the libraries refuse.
bool MakeVideo(const std::string& path, int w, int h, int n) {
  const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_FFV1);
  if (!enc) return false;
  AVFormatContext* fmt = nullptr;
  if (avformat_alloc_output_context2(&fmt, nullptr, "matroska", path.c_str()) < 0) return false;
  AVStream* st = avformat_new_stream(fmt, nullptr);
  AVCodecContext* c = avcodec_alloc_context3(enc);
  c->width = w;
  c->height = h;
  c->pix_fmt = AV_PIX_FMT_0RGB32;
  c->time_base = {1, 25};
  c->framerate = {25, 1};
  // Matroska keeps the codec's setup data in the file header, so the encoder must put it in
  // extradata. The flag works only if set before avcodec_open2.
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  bool ok = avcodec_open2(c, enc, nullptr) >= 0 && avcodec_parameters_from_context(st->codecpar, c) >= 0;
  st->time_base = c->time_base;
  // Each step runs only if the ones before it succeeded, while the clean-up at the end runs either
  // way.
  ok = ok && avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(fmt, nullptr) >= 0;
  AVFrame* f = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  f->format = c->pix_fmt;
  f->width = w;
  f->height = h;
  ok = ok && av_frame_get_buffer(f, 0) >= 0;
  auto drain = [&] {
    while (avcodec_receive_packet(c, pkt) == 0) {
      // Writing the header changes the stream's time base to milliseconds for Matroska, so frame 1
      // at 25 a second gets time 40.
      av_packet_rescale_ts(pkt, c->time_base, st->time_base);
      pkt->stream_index = st->index;
      av_interleaved_write_frame(fmt, pkt);
    }
  };
  // Runs one round more than there are frames: for n = 5, rounds 0 to 4 paint and round 5 flushes
  // the encoder.
  for (int k = 0; ok && k <= n; ++k) {
    if (k == n) {
      avcodec_send_frame(c, nullptr);
      drain();
      break;
    }
    av_frame_make_writable(f);
    for (int y = 0; y < h; ++y) {
      // Rows may be padded for alignment, so they are found by linesize and not by 4 * w.
      uint8_t* row = f->data[0] + f->linesize[0] * y;
      for (int x = 0; x < w; ++x) {
        // 0RGB32 is B, G, R, 0 in memory on little endian.
        row[4 * x] = 200, row[4 * x + 1] = uint8_t(8 * y), row[4 * x + 2] = Red(k, x), row[4 * x + 3] = 0;
      }
    }
    f->pts = k;
    ok = avcodec_send_frame(c, f) >= 0;
    drain();
  }
  ok = ok && av_write_trailer(fmt) >= 0;
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&c);
  // pb is still null when an earlier step failed before the file was opened.
  if (fmt->pb) avio_closep(&fmt->pb);
  avformat_free_context(fmt);
  return ok;
}

// mu guards all the other fields, which Keep writes while the test reads.
struct Seen {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> frames;
  int w = 0, h = 0;
};
void Keep(void* ctx, void* pixels, int w, int h, int) {
  auto* s = static_cast<Seen*>(ctx);
  std::lock_guard lock(s->mu);
  // Rows are padded to a multiple of four bytes: for w = 6, 18 + 3 = 21 is cut down to 20. The
  // pixels are copied, so the list does not depend on the caller's buffer afterwards.
  const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  s->frames.emplace_back(static_cast<uint8_t*>(pixels), static_cast<uint8_t*>(pixels) + stride * size_t(h));
  s->w = w, s->h = h;
}

class VideoFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the directory's name over the X's, so this must be a writable array. dir_
    // keeps a copy.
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

  Seen seen;
  // Set before the start, so the first frame recorded is frame 0 of the clip.
  ASSERT_EQ(trelvo_frame_pre(s, 1, &Keep, &seen), 0);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  // Polls for about 5 s at least. If too few frames come, the loop just ends and the size check
  // below fails.
  for (int i = 0; i < 5000; ++i) {
    {
      std::lock_guard lock(seen.mu);
      if (seen.frames.size() >= 7) break;  // one full pass and the start of the next
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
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
    // The clip has five frames and starts over, so entries 5 and 6 must repeat frames 0 and 1.
    for (int k = 0; k < 7; ++k) {
      const auto& f = seen.frames[size_t(k)];
      // Bottom row first (image row 3), then B, G, R per pixel.
      EXPECT_EQ(f[0], 200) << k;
      EXPECT_EQ(f[1], 24) << k;
      EXPECT_EQ(f[2], Red(k % 5, 0)) << k;
      // Byte 3 * 20 + 3 * 5 + 2 = 77 is the red of the last pixel in the top image row, 16 k + 5.
      EXPECT_EQ(f[3 * stride + 3 * 5 + 2], Red(k % 5, 5)) << k;
      EXPECT_EQ(f[3 * stride + 1], 0) << k;
    }
    // Emptied while paused, so that what arrives next can only come from the step.
    seen.frames.clear();
  }
  // Seek to frame 3 and step one frame while paused.
  ASSERT_EQ(trelvo_put_pos(s, 3 * kFrame + kFrame / 2), 0);  // inside frame 3
  EXPECT_LT(trelvo_put_pos(s, 5 * kFrame), 0);
  EXPECT_LT(trelvo_put_pos(s, -1), 0);
  ASSERT_EQ(trelvo_step(s), 0);
  for (int i = 0; i < 5000; ++i) {
    std::lock_guard lock(seen.mu);
    if (!seen.frames.empty()) break;
    // Opens the lock by hand during the sleep so that Keep can get in, then takes it again because
    // the guard unlocks at the end of the scope.
    seen.mu.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen.mu.lock();
  }
  {
    std::lock_guard lock(seen.mu);
    ASSERT_EQ(seen.frames.size(), 1u);
    EXPECT_EQ(seen.frames[0][2], Red(3, 0));
  }
  // The step showed frame 3 and left the position at the start of the next one.
  EXPECT_EQ(trelvo_get_pos(s), 4 * kFrame);
  // The engine holds a pointer to seen, so the source goes before that local does.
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
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before it is opened below.
    std::ofstream(p, std::ios::binary) << c.bytes;
    TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, p.u16string().c_str());
    EXPECT_EQ(s, nullptr) << c.name;
    trelvo_free(s);
  }
}

}  // namespace
