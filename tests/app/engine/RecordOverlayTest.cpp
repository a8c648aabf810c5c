// Recording, overlays burned into frames, grey statistics and deep grabs, on frames pushed
// through the fake reader (everything above the reader is the real engine).
#include "tests/sim/trelvo/FakeEngine.h"
#include "app/engine/Broadcast.h"
#include "app/engine/RecordNaming.h"
#include "app/engine/Source.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Message.h"
#include "tests/FakeClock.h"
#include "platform/win/CpuFeatures.h"
#include "platform/win/WinTypes.h"

#include "tests/app/engine/TestApp.h"

#include <QCoreApplication>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <stdlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class RecordView : public QObject, public ui::MessageTarget {
 public:
  RecordView() {
    for (UINT m : {kMsgRecordState, kMsgReady})
      OnMessage(m, [this](ui::MessageEvent& e) {
        got.push_back({e.msg, e.wParam});
        return 0;
      });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  int Count(UINT msg, std::optional<WPARAM> w = {}) const {
    int n = 0;
    for (auto& g : got) n += g.first == msg && (!w || g.second == *w);
    return n;
  }
  std::vector<std::pair<UINT, WPARAM>> got;
};

class Live : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    char tmpl[] = "/tmp/trelvo-rec.XXXXXX";
    dir_ = mkdtemp(tmpl);
    TrelvoInit init{};
    init.msgRecordState = kMsgRecordState;
    init.msgFrameReady = kMsgReady;
    ASSERT_EQ(trelvo_init(&init), 0);
    win::SetDefaultClock(&clock_);
  }
  void TearDown() override {
    if (s_) trelvo_free(s_);
    fake_.reset();
    win::SetDefaultClock(nullptr);
    trelvo::SetRecordFolder(u"");
    trelvo_fini();
    fs::remove_all(dir_);
  }
  // A started source of w x h frames pushed by the test.
  TrelvoSource* Open(int w, int h, uint32_t rawFourcc = 0, int rawBits = 0) {
    trelvo::FakeEngine::Options o{w, h};
    o.rawFourcc = rawFourcc;
    o.rawBits = rawBits;
    fake_.emplace(o);
    TrelvoSourceRecord rec{u"cam", u"cam", 1, 0, nullptr};
    s_ = trelvo_device(nullptr, ui::HandleOf(&view_), 0, &rec);
    if (s_) trelvo_start(s_, 4, 3, 0);
    return s_;
  }
  // The colour of image pixel (x, y) of the live frame, as R, G, B.
  std::array<int, 3> Pixel(int x, int y) {
    uint16_t rgb[3] = {};
    EXPECT_EQ(trelvo_get_pixel(s_, x, y, rgb), 0);
    return {rgb[0], rgb[1], rgb[2]};
  }
  // Whether (x, y) or a pixel next to it has the colour (line placement may round either way).
  bool Near(int x, int y, std::array<int, 3> c) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        uint16_t rgb[3] = {};
        if (trelvo_get_pixel(s_, x + dx, y + dy, rgb) == 0 && std::array<int, 3>{rgb[0], rgb[1], rgb[2]} == c)
          return true;
      }
    return false;
  }

  fs::path dir_;
  win::FakeClock clock_;
  RecordView view_;
  std::optional<trelvo::FakeEngine> fake_;
  TrelvoSource* s_ = nullptr;
};

// Frame count of a video file as FFmpeg's reader finds it (packets of its first stream), and its
// size through the engine's own video source.
std::pair<int64_t, std::pair<int, int>> ReadBack(const fs::path& p) {
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, p.u16string().c_str());
  if (!s) return {-1, {0, 0}};
  int w = 0, h = 0;
  trelvo_video_size(s, &w, &h);
  trelvo_free(s);
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, p.c_str(), nullptr, nullptr) < 0) return {-1, {w, h}};
  int64_t frames = 0;
  if (avformat_find_stream_info(fmt, nullptr) >= 0) {
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
      frames += pkt->stream_index == 0 && pkt->size > 0;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&fmt);
  return {frames, {w, h}};
}

TEST_F(Live, RecordingWritesTheShownFramesUntilTheFrameLimit) {
  ASSERT_NE(Open(64, 48), nullptr);
  const fs::path file = dir_ / "clip.mp4";
  // Only a running source records.
  EXPECT_LT(trelvo_record_astro(nullptr, file.u16string().c_str(), 0, 0), 0);
  ASSERT_EQ(trelvo_record_astro(s_, file.u16string().c_str(), 0, 7), 0);
  EXPECT_TRUE(trelvo_frecording(s_));
  EXPECT_EQ(trelvo_get_framelimit(s_), 7u);
  EXPECT_EQ(trelvo_get_capstarttime(s_), clock_.NowMs());
  EXPECT_LT(trelvo_record_astro(s_, file.u16string().c_str(), 0, 0), 0) << "a second recording at once";
  for (int i = 0; i < 10; ++i) fake_->PushFrame(uint8_t(20 * i), 100, 50);
  // The limit ended it: the engine says so to the view, and only once.
  EXPECT_FALSE(trelvo_frecording(s_));
  EXPECT_EQ(trelvo_get_framecount(s_), 7u);
  EXPECT_EQ(std::u16string(trelvo_filepath(s_)), file.u16string());
  // The writer thread completes the file, then tells the view.
  ASSERT_TRUE(WaitFor([&] { return view_.Count(kMsgRecordState, 1) == 1; }));
  EXPECT_EQ(trelvo_filesize(s_), int64_t(std::filesystem::file_size(file) / 1024));
  trelvo_free(s_);
  s_ = nullptr;
  fake_.reset();  // the files below open through the real readers
  auto [frames, size] = ReadBack(file);
  EXPECT_EQ(frames, 7);
  EXPECT_EQ(size, std::make_pair(64, 48));
}

TEST_F(Live, TimeLimitAndStopEndRecordingsThatReopenWithTheirFrames) {
  ASSERT_NE(Open(32, 24), nullptr);
  const fs::path timed = dir_ / "timed.mkv";
  ASSERT_EQ(trelvo_record_astro(s_, timed.u16string().c_str(), 2, 0), 0);
  EXPECT_EQ(trelvo_get_timelimit(s_), 2u);
  for (int i = 0; i < 5; ++i) {
    fake_->PushFrame(10, 20, 30);
    clock_.AdvanceMs(500);
  }
  EXPECT_FALSE(trelvo_frecording(s_)) << "4 frames in the first 2 s, then the limit";
  ASSERT_TRUE(WaitFor([&] { return view_.Count(kMsgRecordState, 1) == 1; }));

  // A quick recording without the rename dialog: the engine names it in its record folder; the
  // caller stops it.
  trelvo::SetRecordFolder((dir_ / "rec").u16string());
  char16_t folder[260];
  ASSERT_EQ(trelvo_record_dir(nullptr, folder), 0);
  EXPECT_EQ(std::u16string(folder), (dir_ / "rec").u16string());
  int rename = 0;
  ASSERT_EQ(trelvo_record_micro(s_, 1, &rename), 0);
  EXPECT_EQ(rename, 0);
  for (int i = 0; i < 3; ++i) fake_->PushFrame(1, 2, 3);
  const fs::path named = trelvo_filepath(s_);
  EXPECT_EQ(named.parent_path(), dir_ / "rec");
  EXPECT_EQ(trelvo_stop_record(s_), 0);
  EXPECT_FALSE(trelvo_frecording(s_));
  fake_->PushFrame(1, 2, 3);
  QCoreApplication::processEvents();
  EXPECT_EQ(view_.Count(kMsgRecordState), 1) << "a stop the caller asked for is not reported back";

  trelvo_free(s_);
  s_ = nullptr;
  fake_.reset();
  EXPECT_EQ(ReadBack(timed).first, 4);
  EXPECT_EQ(ReadBack(named), std::make_pair(int64_t(3), std::make_pair(32, 24)));
}

// Packet times in milliseconds of the first video stream of a file.
std::vector<int64_t> PacketTimesMs(const fs::path& p) {
  std::vector<int64_t> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, p.c_str(), nullptr, nullptr) < 0) return out;
  if (avformat_find_stream_info(fmt, nullptr) >= 0) {
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
      const AVRational tb = fmt->streams[pkt->stream_index]->time_base;
      out.push_back(av_rescale_q(pkt->pts, tb, AVRational{1, 1000}));
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&fmt);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Live, TriggeredRecordingKeepsTheFramesArrivalTimes) {
  ASSERT_NE(Open(32, 24), nullptr);
  for (int runState : {0, 3}) {
    SCOPED_TRACE(runState);
    ASSERT_EQ(trelvo_put_trigger(s_, 1, runState), 0);
    const fs::path file = dir_ / ("trig" + std::to_string(runState) + ".mkv");
    ASSERT_EQ(trelvo_record_astro(s_, file.u16string().c_str(), 0, 0), 0);
    for (int i = 0; i < 4; ++i, clock_.AdvanceMs(200)) fake_->PushFrame(1, 2, 3);
    ASSERT_EQ(trelvo_stop_record(s_), 0);
    const auto times = PacketTimesMs(file);
    ASSERT_EQ(times.size(), 4u);
    // Triggered or not: 200 ms apart as they came.
    for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 200);
  }
}

// A file that cannot take the frames (the size the system allows is reached) ends the recording,
// and the view hears that the file could not be written, not that a limit was reached.
TEST_F(Live, AFailedWriteEndsTheRecordingAndIsToldAsSuch) {
  ASSERT_NE(Open(64, 48), nullptr);
  const fs::path file = dir_ / "full.ser";
  ASSERT_EQ(trelvo_record_astro(s_, file.u16string().c_str(), 0, 0), 0);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;  // less than one frame of 64 x 48 x 3 bytes
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 4; ++i) fake_->PushFrame(1, 2, 3);
  const bool told = WaitFor([&] { return view_.Count(kMsgRecordState, 2) == 1; });
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_TRUE(told);
  EXPECT_EQ(view_.Count(kMsgRecordState, 1), 0);
  EXPECT_FALSE(trelvo_frecording(s_));
  EXPECT_FALSE(fs::exists(file));
}

uint32_t Code(const char* c) {
  uint32_t v;
  std::memcpy(&v, c, 4);
  return v;
}
int32_t I32At(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST_F(Live, SerRecordingKeepsTheRawMosaicAndReopensWithItsSamples) {
  // 8 x 6 12-bit frames whose rows run R G / G B from the top, 200 ms apart.
  ASSERT_NE(Open(8, 6, Code("RGGB"), 12), nullptr);
  const fs::path file = dir_ / "bayer.ser";
  ASSERT_EQ(trelvo_record_astro(s_, file.u16string().c_str(), 0, 3), 0);
  for (int i = 0; i < 3; ++i, clock_.AdvanceMs(200)) fake_->PushFrame(1, 2, 3);
  ASSERT_TRUE(WaitFor([&] { return view_.Count(kMsgRecordState, 1) == 1; }));
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frameBytes = 8 * 6 * 2;
  ASSERT_EQ(b.size(), 178 + 3 * frameBytes + 3 * 8) << "header, frames, one time stamp each";
  EXPECT_EQ(std::string(b.begin(), b.begin() + 14), "LUCAM-RECORDER");
  // Colour id 8: the file's rows read from the bottom start G B / R G.
  EXPECT_EQ(I32At(b, 18), 8);
  EXPECT_EQ(I32At(b, 22), 0) << "low byte first";
  EXPECT_EQ(I32At(b, 26), 8);
  EXPECT_EQ(I32At(b, 30), 6);
  EXPECT_EQ(I32At(b, 34), 12);
  EXPECT_EQ(I32At(b, 38), 3);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        const size_t at = 178 + frameBytes * size_t(k) + 2 * size_t(y * 8 + x);
        ASSERT_EQ(b[at] | b[at + 1] << 8, trelvo::FakeEngine::RawSample(x, y, uint32_t(k + 1), 12)) << k;
      }
  uint64_t stamps[3];
  std::memcpy(stamps, b.data() + 178 + 3 * frameBytes, sizeof stamps);
  EXPECT_EQ(stamps[1] - stamps[0], 2'000'000u) << "100 ns ticks";
  EXPECT_EQ(stamps[2] - stamps[1], 2'000'000u);
  trelvo_free(s_);
  s_ = nullptr;
  fake_.reset();

  // The engine reads it back as the same mosaic: its raw image of the first frame.
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, file.u16string().c_str());
  ASSERT_NE(s, nullptr);
  int64_t duration = 0;
  trelvo_get_seek(s, &duration, nullptr);
  EXPECT_EQ(duration, 3 * 400'000) << "three frames at the 25 a second a SER file is played at";
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(s, TRELVO_CAPTURE_RAW) != 0; }));
  ASSERT_EQ(trelvo_put_state(s, 2), 0);
  ASSERT_EQ(trelvo_put_pos(s, 0), 0);
  ASSERT_EQ(trelvo_step(s), 0);
  std::vector<uint8_t> dib(40 + 6 * 16);
  ASSERT_TRUE(WaitFor([&] {
    return trelvo_grab(s, dib.data(), nullptr, dib.size(), TRELVO_CAPTURE_RAW, 0, 0, 0, 8, 6) > 0 &&
           dib[40 + 5 * 16] == (trelvo::FakeEngine::RawSample(0, 0, 1, 12) & 0xFF);
  }));
  BITMAPINFOHEADER hd;
  std::memcpy(&hd, dib.data(), 40);
  EXPECT_EQ(hd.biBitCount, 36);
  EXPECT_EQ(hd.biCompression, Code("GRBG")) << "as the rows are stored, from the bottom one";
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t* p = dib.data() + 40 + 16 * size_t(5 - y) + 2 * size_t(x);
      EXPECT_EQ(p[0] | p[1] << 8, trelvo::FakeEngine::RawSample(x, y, 1, 12));
    }
  trelvo_free(s);
}

// The engine reads a raw recording back in the mosaic it was recorded in at either height
// parity: its raw image names the stored (bottom-up) cell and holds the samples.
TEST_F(Live, SerMosaicsReopenInTheirPhaseAtEveryHeight) {
  const struct {
    const char* code;
    int height;
  } rows[] = {{"RGGB", 6}, {"RGGB", 7}, {"GBRG", 7}, {"GRBG", 9}, {"BGGR", 5}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.code) + " x " + std::to_string(r.height));
    ASSERT_NE(Open(8, r.height, Code(r.code), 12), nullptr);
    const fs::path file = dir_ / "phase.ser";
    ASSERT_EQ(trelvo_record_astro(s_, file.u16string().c_str(), 0, 1), 0);
    fake_->PushFrame(1, 2, 3);
    ASSERT_TRUE(WaitFor([&] { return view_.Count(kMsgRecordState, 1) == 1; }));
    view_.got.clear();
    trelvo_free(s_);
    s_ = nullptr;
    fake_.reset();
    TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, file.u16string().c_str());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(s, TRELVO_CAPTURE_RAW) != 0; }));
    const int h = r.height;
    std::vector<uint8_t> dib(40 + size_t(h) * 16);
    ASSERT_TRUE(WaitFor([&] {
      return trelvo_grab(s, dib.data(), nullptr, dib.size(), TRELVO_CAPTURE_RAW, 0, 0, 0, 8, h) > 0 &&
             dib[40 + size_t(h - 1) * 16] == (trelvo::FakeEngine::RawSample(0, 0, 1, 12) & 0xFF);
    }));
    BITMAPINFOHEADER hd;
    std::memcpy(&hd, dib.data(), 40);
    EXPECT_EQ(hd.biCompression, trelvo::StoredRawFourCC(Code(r.code), 0, h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 8; ++x) {
        const uint8_t* p = dib.data() + 40 + 16 * size_t(h - 1 - y) + 2 * size_t(x);
        ASSERT_EQ(p[0] | p[1] << 8, trelvo::FakeEngine::RawSample(x, y, 1, 12)) << x << "," << y;
      }
    trelvo_free(s);
  }
}

TEST_F(Live, AviFilesTakeBottomUpFramesAndRefuseBadOnes) {
  const fs::path file = dir_ / "lapse.avi";
  EXPECT_EQ(trelvo_avi_open(nullptr, 16, 16, -1, 75, 0), nullptr);
  EXPECT_EQ(trelvo_avi_open(file.u16string().c_str(), 0, 16, -1, 75, 0), nullptr);
  EXPECT_EQ(trelvo_avi_open((dir_ / "no" / "such" / "x.avi").u16string().c_str(), 16, 16, -1, 75, 0), nullptr);
  void* avi = trelvo_avi_open(file.u16string().c_str(), 20, 10, 5, 90, 1);
  ASSERT_NE(avi, nullptr);
  std::vector<uint8_t> bits(60 * 10, 128);  // stride 60
  for (int i = 0; i < 4; ++i) EXPECT_EQ(trelvo_avi_write(avi, bits.data()), 0);
  EXPECT_LT(trelvo_avi_write(avi, nullptr), 0);
  EXPECT_LT(trelvo_avi_write(nullptr, bits.data()), 0);
  trelvo_avi_close(avi);
  EXPECT_EQ(ReadBack(file), std::make_pair(int64_t(4), std::make_pair(20, 10)));
}

// What FFmpeg's own reader finds in a video file: the codec, the duration in seconds, and every
// frame decoded into top-down BGR rows.
struct DecodedVideo {
  AVCodecID codec = AV_CODEC_ID_NONE;
  double seconds = 0;
  std::vector<std::vector<uint8_t>> frames;
};
DecodedVideo DecodeVideo(const fs::path& p) {
  DecodedVideo out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, p.c_str(), nullptr, nullptr) < 0) return out;
  if (avformat_find_stream_info(fmt, nullptr) < 0 || fmt->nb_streams == 0) return avformat_close_input(&fmt), out;
  const AVStream* st = fmt->streams[0];
  out.codec = st->codecpar->codec_id;
  if (st->duration > 0) out.seconds = double(st->duration) * av_q2d(st->time_base);
  else if (fmt->duration > 0) out.seconds = double(fmt->duration) / AV_TIME_BASE;
  const AVCodec* dec = avcodec_find_decoder(out.codec);
  AVCodecContext* ctx = dec ? avcodec_alloc_context3(dec) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  auto take = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      const int w = frame->width, h = frame->height;
      sws = sws_getCachedContext(sws, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGR24, SWS_POINT, nullptr,
                                 nullptr, nullptr);
      std::vector<uint8_t> bgr(size_t(w) * size_t(h) * 3);
      uint8_t* dst[1] = {bgr.data()};
      const int dstStride[1] = {w * 3};
      sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
      out.frames.push_back(std::move(bgr));
    }
  };
  if (ctx && avcodec_parameters_to_context(ctx, st->codecpar) >= 0 && avcodec_open2(ctx, dec, nullptr) >= 0) {
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == 0 && avcodec_send_packet(ctx, pkt) >= 0) take();
      av_packet_unref(pkt);
    }
    avcodec_send_packet(ctx, nullptr);
    take();
  }
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return out;
}

// The time-lapse file's two compressions: none is uncompressed and gives back every frame as it
// was written (the rows of the bottom-up frames, top first), Motion JPEG is that codec; both play
// as long as their frames last at the chosen rate.
TEST_F(Live, AviCompressionsWriteTheirCodecsAtTheChosenRate) {
  const struct {
    int quality;
    AVCodecID codec;
    bool lossless;
  } rows[] = {{-1, AV_CODEC_ID_RAWVIDEO, true}, {90, AV_CODEC_ID_MJPEG, false}};
  const int w = 20, h = 10, stride = 60, count = 10, rate = 5;
  std::vector<std::vector<uint8_t>> written;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> bits(size_t(stride) * h);
    for (size_t k = 0; k < bits.size(); ++k) bits[k] = uint8_t((k * 7 + size_t(i) * 31) & 0xFF);
    written.push_back(std::move(bits));
  }
  for (const auto& r : rows) {
    const fs::path file = dir_ / ("lapse" + std::to_string(r.quality) + ".avi");
    void* avi = trelvo_avi_open(file.u16string().c_str(), w, h, rate, r.quality, 0);
    ASSERT_NE(avi, nullptr);
    for (const auto& bits : written) EXPECT_EQ(trelvo_avi_write(avi, bits.data()), 0);
    trelvo_avi_close(avi);
    const DecodedVideo v = DecodeVideo(file);
    EXPECT_EQ(v.codec, r.codec) << r.quality;
    ASSERT_EQ(v.frames.size(), size_t(count)) << r.quality;
    EXPECT_NEAR(v.seconds, double(count) / rate, 0.05 * count / rate) << r.quality;
    if (!r.lossless) continue;
    for (int i = 0; i < count; ++i)
      for (int y = 0; y < h; ++y)
        ASSERT_EQ(std::memcmp(v.frames[size_t(i)].data() + size_t(y) * w * 3,
                              written[size_t(i)].data() + size_t(h - 1 - y) * stride, size_t(w) * 3),
                  0)
            << "frame " << i << " row " << y;
  }
}

// A recording plays as long as it took in every container the record dialogs offer, at a slow
// and at a fast camera's rate (the live view has shown frames at that rate for a while).
TEST_F(Live, RecordingsPlayAsLongAsTheyTook) {
  const struct {
    const char* ext;
    AVCodecID codec;
    int intervalMs;
  } rows[] = {{".avi", AV_CODEC_ID_MPEG4, 40}, {".avi", AV_CODEC_ID_MPEG4, 2},
              {".mp4", AV_CODEC_ID_MPEG4, 40}, {".mp4", AV_CODEC_ID_MPEG4, 2}};
  const int seconds = 3;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.ext) + " every " + std::to_string(r.intervalMs) + " ms");
    ASSERT_NE(Open(32, 24), nullptr);
    for (int t = 0; t <= 1200; t += r.intervalMs, clock_.AdvanceMs(uint64_t(r.intervalMs))) fake_->PushFrame(9, 9, 9);
    const fs::path file = dir_ / ("took" + std::to_string(r.intervalMs) + r.ext);
    ASSERT_EQ(trelvo_record_astro(s_, file.u16string().c_str(), 0, 0), 0);
    for (int t = 0; t < seconds * 1000; t += r.intervalMs, clock_.AdvanceMs(uint64_t(r.intervalMs))) {
      fake_->PushFrame(uint8_t(t / 8), 50, 100);
      // A camera's frames come no faster than it takes them: the writer keeps up.
      ASSERT_TRUE(WaitFor([&] { return trelvo_get_record_waiting(s_) == 0; }));
    }
    ASSERT_EQ(trelvo_stop_record(s_), 0);
    const unsigned recorded = trelvo_get_framecount(s_);
    EXPECT_EQ(trelvo_get_dropped(s_), 0u);
    trelvo_free(s_);
    s_ = nullptr;
    fake_.reset();
    const DecodedVideo v = DecodeVideo(file);
    EXPECT_EQ(v.codec, r.codec);
    EXPECT_EQ(v.frames.size(), size_t(recorded));
    EXPECT_NEAR(v.seconds, seconds, 0.05 * seconds);
  }
}

// The recording options' codec is the one every recording is written in, in each container a
// recording may have (odd sizes included); each plays as long as it took and keeps its colour.
TEST_F(Live, RecordingsTakeTheCodecOfTheRecordOptions) {
  reg::Registry store(dir_ / "machine.ini", dir_ / "user.ini", true);
  trelvo_fini();
  TrelvoInit init{};
  init.registryRoot = &store;
  init.company = u"TestCompany";
  init.product = u"TestProduct";
  init.msgRecordState = kMsgRecordState;
  init.msgFrameReady = kMsgReady;
  ASSERT_EQ(trelvo_init(&init), 0);
  using C = trelvo::VideoWriter::Codec;
  EXPECT_EQ(trelvo::LoadRecordOptions().codec, C::kMpeg4) << "nothing chosen yet";
  const std::map<C, AVCodecID> ids = {{C::kMpeg4, AV_CODEC_ID_MPEG4}, {C::kMjpeg, AV_CODEC_ID_MJPEG},
                                      {C::kH264, AV_CODEC_ID_H264}};
  const auto codecs = trelvo::RecordCodecs();
  ASSERT_GE(codecs.size(), 2u);
  const int seconds = 2, intervalMs = 40;
  for (const auto& [codec, name] : codecs)
    for (const char* ext : {".mp4", ".avi", ".mkv"}) {
      SCOPED_TRACE(name.toStdString() + ext);
      trelvo::RecordOptions o;
      o.codec = codec;
      ASSERT_TRUE(trelvo::SaveRecordOptions(o));
      ASSERT_EQ(trelvo::LoadRecordOptions().codec, codec);
      ASSERT_NE(Open(33, 25), nullptr);
      for (int t = 0; t <= 400; t += intervalMs, clock_.AdvanceMs(intervalMs)) fake_->PushFrame(9, 9, 9);
      const fs::path file = dir_ / ("codec" + std::to_string(int(codec)) + ext);
      ASSERT_EQ(trelvo_record_astro(s_, file.u16string().c_str(), 0, 0), 0);
      for (int t = 0; t < seconds * 1000; t += intervalMs, clock_.AdvanceMs(intervalMs)) {
        fake_->PushFrame(40, 120, 200);
        ASSERT_TRUE(WaitFor([&] { return trelvo_get_record_waiting(s_) == 0; }));
      }
      ASSERT_EQ(trelvo_stop_record(s_), 0);
      const unsigned recorded = trelvo_get_framecount(s_);
      trelvo_free(s_);
      s_ = nullptr;
      fake_.reset();
      const DecodedVideo v = DecodeVideo(file);
      EXPECT_EQ(v.codec, ids.at(codec));
      ASSERT_EQ(v.frames.size(), size_t(recorded));
      EXPECT_NEAR(v.seconds, seconds, 0.05 * seconds);
      const std::vector<uint8_t>& last = v.frames.back();
      ASSERT_EQ(last.size(), size_t(33 * 25 * 3));
      const size_t mid = (12 * 33 + 16) * 3;
      EXPECT_NEAR(last[mid], 40, 8);
      EXPECT_NEAR(last[mid + 1], 120, 8);
      EXPECT_NEAR(last[mid + 2], 200, 8);
    }
  // A stored codec this build does not know counts as none chosen.
  store.SetValues(reg::Scope::User, "Software\\TestCompany\\TestProduct\\trelvo", {{"RecordCodec", reg::Value::Dword(77)}});
  EXPECT_EQ(trelvo::LoadRecordOptions().codec, C::kMpeg4);
  trelvo_fini();
  init.registryRoot = nullptr;
  ASSERT_EQ(trelvo_init(&init), 0);
}

// A broadcast sends transport stream packets to its UDP address while frames arrive on another
// thread, and stops at once when asked, also in the middle of them; addresses other than
// udp://host:port are refused.
TEST_F(Live, BroadcastSendsWhileFramesArriveAndStopsInTheirMidst) {
  for (const char* bad : {"", "/tmp/x.ts", "file:/tmp/x.ts", "udp://127.0.0.1", "udp://127.0.0.1:0",
                          "udp://127.0.0.1:65536", "tcp://127.0.0.1:5000", "udp://127.0.0.1:5000?localport=9",
                          "udp://a b:5000"}) {
    EXPECT_FALSE(trelvo::IsBroadcastAddress(bad)) << bad;
    EXPECT_EQ(trelvo::Broadcaster::Start(bad, 32, 24, 25), nullptr) << bad;
  }
  for (const char* good : {"udp://127.0.0.1:5000", "udp://239.0.0.1:1234", "udp://[::1]:5000", "udp://host.lan:9"})
    EXPECT_TRUE(trelvo::IsBroadcastAddress(good)) << good;

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string address = "udp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ASSERT_NE(Open(32, 24), nullptr);
  fake_->PushFrame(1, 2, 3);
  auto b = trelvo::Broadcaster::Start(address, 32, 24, 25);
  ASSERT_NE(b, nullptr);
  {
    std::lock_guard lock(s_->bcMu);
    s_->broadcaster = std::move(b);
  }
  EXPECT_EQ(trelvo_fbroadcasting(s_), 1);
  std::atomic<bool> stop{false};
  std::thread camera([&] {
    while (!stop.load()) {
      fake_->PushFrame(40, 120, 200);
      clock_.AdvanceMs(40);
    }
  });
  // Datagrams of whole transport stream packets, each starting with the sync byte.
  int datagrams = 0;
  bool packets = true;
  const bool arrived = WaitFor([&] {
    uint8_t buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      ++datagrams;
      packets = packets && n % 188 == 0 && buf[0] == 0x47;
    }
    return datagrams >= 20;
  }, 60000);
  EXPECT_TRUE(arrived);
  EXPECT_TRUE(packets);
  EXPECT_EQ(trelvo_stop_broadcast(s_), 0);
  EXPECT_EQ(trelvo_fbroadcasting(s_), 0);
  stop = true;
  camera.join();
  close(fd);
}

// --- overlays -------------------------------------------------------------------------------

// A packed 32-bit watermark: 40-byte header, then premultiplied B, G, R, A, bottom row first.
std::vector<uint8_t> WatermarkImage(int w, int h, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  std::vector<uint8_t> out(40 + size_t(w) * size_t(h) * 4);
  BITMAPINFOHEADER hd{};
  hd.biSize = 40;
  hd.biWidth = w;
  hd.biHeight = h;
  hd.biPlanes = 1;
  hd.biBitCount = 32;
  std::memcpy(out.data(), &hd, 40);
  for (size_t i = 40; i < out.size(); i += 4) out[i] = b, out[i + 1] = g, out[i + 2] = r, out[i + 3] = a;
  return out;
}

TEST_F(Live, WatermarkIsBlendedWhereItIsPlacedAndMoves) {
  ASSERT_NE(Open(40, 30), nullptr);
  EXPECT_FALSE(trelvo_water_can(s_));
  EXPECT_EQ(trelvo_set_water(s_, u"/x/drawing.dxf", nullptr, 40, 30, 0), E_INVALIDARG);
  auto bad = WatermarkImage(4, 4, 0, 0, 0, 0);
  bad[14] = 24;  // a 24-bit picture is not a packed 32-bit one
  EXPECT_EQ(trelvo_set_water(s_, nullptr, bad.data(), 40, 30, 0), E_INVALIDARG);

  // Half-transparent blue (premultiplied 128) over grey 100: 128 + 100 * 127 / 255.
  auto wm = WatermarkImage(4, 3, 128, 0, 0, 128);
  ASSERT_EQ(trelvo_set_water(s_, nullptr, wm.data(), 40, 30, 0), 0);
  EXPECT_TRUE(trelvo_water_can(s_));
  fake_->PushFrame(100, 100, 100);
  EXPECT_EQ(Pixel(0, 0), (std::array<int, 3>{50, 50, 178}));
  EXPECT_EQ(Pixel(3, 2), (std::array<int, 3>{50, 50, 178}));
  EXPECT_EQ(Pixel(4, 3), (std::array<int, 3>{100, 100, 100}));

  int dx = 10, dy = 5;
  ASSERT_EQ(trelvo_water_move(s_, &dx, &dy), 0);
  EXPECT_EQ(std::make_pair(dx, dy), std::make_pair(10, 5));
  dx = dy = 0;
  trelvo_water_move(s_, &dx, &dy);
  EXPECT_EQ(std::make_pair(dx, dy), std::make_pair(10, 5)) << "a move by 0 reads the offset";
  EXPECT_EQ(trelvo_water_rotate(s_, 0), 0);
  fake_->PushFrame(100, 100, 100);
  EXPECT_EQ(Pixel(0, 0), (std::array<int, 3>{100, 100, 100}));
  EXPECT_EQ(Pixel(11, 6), (std::array<int, 3>{50, 50, 178}));

  ASSERT_EQ(trelvo_set_water(s_, nullptr, nullptr, 40, 30, 0), 0);
  EXPECT_FALSE(trelvo_water_can(s_));
  fake_->PushFrame(100, 100, 100);
  EXPECT_EQ(Pixel(11, 6), (std::array<int, 3>{100, 100, 100}));
}

struct Geo {
  int32_t type;
  uint32_t colour, flags, size[4];
  int32_t x, y, rotation;
};
static_assert(sizeof(Geo) == 40);

TEST_F(Live, MarkerShapesAreDrawnAroundTheOffsetCentre) {
  ASSERT_NE(Open(200, 100), nullptr);
  EXPECT_FALSE(trelvo_markergeo_can(s_));
  const std::array<int, 3> red{255, 0, 0}, grey{60, 60, 60};
  struct Case {
    const char* what;
    Geo geo;
    std::vector<std::pair<int, int>> on, off;
  };
  // Sizes are percent of the frame (cross and rectangle) or of half its smaller side (radius);
  // offsets are percent of half the frame.
  const Case cases[] = {
      {"cross", {1, 0x0000FF, 0, {50, 40, 0, 0}, 0, 0, 0}, {{60, 50}, {139, 50}, {100, 31}, {100, 68}}, {{45, 50}, {155, 50}, {90, 40}, {100, 75}}},
      {"rectangle", {2, 0x0000FF, 0, {20, 20, 0, 0}, 0, 0, 0}, {{90, 40}, {110, 60}, {80, 50}, {120, 45}}, {{100, 50}, {75, 50}, {100, 35}}},
      {"circle", {3, 0x0000FF, 0, {50, 0, 0, 0}, 0, 0, 0}, {{125, 50}, {100, 25}}, {{100, 50}, {120, 30}}},
      {"cross moved right", {1, 0x0000FF, 0, {10, 10, 0, 0}, 50, 0, 0}, {{150, 50}}, {{100, 50}}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(trelvo_put_markergeo(s_, &c.geo), 0);
    fake_->PushFrame(60, 60, 60);
    for (auto [x, y] : c.on) EXPECT_TRUE(Near(x, y, red)) << c.what << " at " << x << "," << y;
    for (auto [x, y] : c.off) EXPECT_EQ(Pixel(x, y), grey) << c.what << " at " << x << "," << y;
  }
  EXPECT_TRUE(trelvo_markergeo_can(s_));
  const int packed = trelvo_markergeo_move(s_, -3, 2);
  EXPECT_EQ(int16_t(packed & 0xFFFF), 47);
  EXPECT_EQ(int16_t(packed >> 16), 2);
  Geo none{};
  trelvo_put_markergeo(s_, &none);
  EXPECT_FALSE(trelvo_markergeo_can(s_));
}

TEST_F(Live, GraduatedScaleTicksFollowTheTickSpacing) {
  ASSERT_NE(Open(200, 100), nullptr);
  Geo g{1, 0x00FF00, 1, {80, 80, 0, 0}, 0, 0, 0};
  ASSERT_EQ(trelvo_put_markergeo(s_, &g), 0);
  ASSERT_EQ(trelvo_set_tick(s_, 10), 0);
  fake_->PushFrame(0, 0, 0);
  // Ticks cross the horizontal arm every 10 pixels from the centre (100, 50).
  const std::array<int, 3> green{0, 255, 0}, black{0, 0, 0};
  EXPECT_TRUE(Near(110, 48, green));
  EXPECT_TRUE(Near(90, 52, green));
  EXPECT_EQ(Pixel(105, 48), black);
}

struct Txt {
  int32_t position, fontSize, weight, background, barSize, barShown, magnificationShown;
  uint32_t barColour;
  int32_t dateType;
  uint32_t dateColour;
  int32_t clarityShown;
  uint32_t clarityColour;
};
static_assert(sizeof(Txt) == 48);

TEST_F(Live, ScaleBarHasTheLengthGivenInTheCornerChosen) {
  ASSERT_NE(Open(400, 300), nullptr);
  Txt t{};
  t.position = 3;  // left bottom
  t.barShown = 1;
  t.barColour = 0x00FFFF;
  ASSERT_EQ(trelvo_put_markertxt(s_, &t), 0);
  ASSERT_EQ(trelvo_set_scale(s_, 120, u"100 um", 0, u"", u"10x"), 0);
  fake_->PushFrame(0, 0, 0);
  // Find the bar's row: the longest run of bar colour in the lower left quarter.
  const std::array<int, 3> yellow{255, 255, 0};
  int best = 0, bestY = -1, bestX = -1;
  for (int y = 150; y < 300; ++y) {
    int run = 0;
    for (int x = 0; x < 200; ++x) {
      run = Pixel(x, y) == yellow ? run + 1 : 0;
      if (run > best) best = run, bestY = y, bestX = x - run + 1;
    }
  }
  EXPECT_EQ(best, 120);
  EXPECT_GT(bestY, 270);
  EXPECT_LT(bestX, 20);
  // Nothing is drawn in the other corners.
  for (int y = 0; y < 300; y += 7)
    for (int x = 200; x < 400; x += 7) ASSERT_EQ(Pixel(x, y), (std::array<int, 3>{0, 0, 0}));
  // Without the bar shown, the scale draws nothing.
  t.barShown = 0;
  trelvo_put_markertxt(s_, &t);
  fake_->PushFrame(0, 0, 0);
  EXPECT_EQ(Pixel(bestX + 60, bestY), (std::array<int, 3>{0, 0, 0}));
}

// --- grey statistics and grabs ---------------------------------------------------------------

TEST(GreyStats, KnownPixelsOfEveryDepth) {
  // 3 x 2 image, top-down grey values: 10 20 30 / 40 50 60.
  const int grey[2][3] = {{10, 20, 30}, {40, 50, 60}};
  std::vector<uint8_t> p8(8), p24(2 * 12), p32(2 * 12);
  std::vector<uint16_t> p48(2 * 10);  // stride 20 bytes = 10 samples
  std::vector<uint8_t> palette(1024);
  for (int i = 0; i < 256; ++i) palette[4 * size_t(i)] = palette[4 * size_t(i) + 1] = palette[4 * size_t(i) + 2] = uint8_t(255 - i);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const int row = 1 - y;  // bottom-up
      const uint8_t g = uint8_t(grey[y][x]);
      p8[size_t(row * 4 + x)] = uint8_t(255 - g);  // through the inverted palette
      for (int c = 0; c < 3; ++c) {
        p24[size_t(row * 12 + 3 * x + c)] = g;
        p32[size_t(row * 12 + 4 * x + c)] = g;
        p48[size_t(row * 10 + 3 * x + c)] = uint16_t(g * 256);
      }
    }
  struct Case {
    const char* what;
    const void* px;
    int bpp;
    const void* pal;
    double scale;
  };
  const Case cases[] = {{"8", p8.data(), 8, palette.data(), 1},
                        {"24", p24.data(), 24, nullptr, 1},
                        {"32", p32.data(), 32, nullptr, 1},
                        {"48", p48.data(), 48, nullptr, 256}};
  for (const Case& c : cases) {
    TrelvoGreyStats st{};
    const RECT all{0, 0, 3, 2};
    ASSERT_EQ(trelvo_greycalibration(&st, c.px, c.bpp, 3, 2, &all, c.pal), 0) << c.what;
    EXPECT_EQ(st.sum, uint64_t(210 * c.scale)) << c.what;
    EXPECT_DOUBLE_EQ(st.mean, 35 * c.scale) << c.what;
    EXPECT_NEAR(st.deviation, 17.0783 * c.scale, 1e-3 * c.scale) << c.what;
    const RECT right{1, 1, 10, 10};  // clipped to 50, 60
    ASSERT_EQ(trelvo_greycalibration(&st, c.px, c.bpp, 3, 2, &right, c.pal), 0) << c.what;
    EXPECT_DOUBLE_EQ(st.mean, 55 * c.scale) << c.what;
    EXPECT_DOUBLE_EQ(st.deviation, 5 * c.scale) << c.what;
  }
  TrelvoGreyStats st{};
  const RECT row{0, 0, 3, 1};
  const RECT empty{2, 0, 2, 2}, outside{5, 5, 9, 9};
  EXPECT_LT(trelvo_greycalibration(&st, p24.data(), 24, 3, 2, &empty, nullptr), 0);
  EXPECT_LT(trelvo_greycalibration(&st, p24.data(), 24, 3, 2, &outside, nullptr), 0);
  EXPECT_LT(trelvo_greycalibration(&st, p24.data(), 16, 3, 2, &row, nullptr), 0);
  EXPECT_LT(trelvo_greycalibration(&st, nullptr, 24, 3, 2, &row, nullptr), 0);
}

// Random colours of the widest image, 24 and 32 bits, against the plain formula: one white row
// (the largest sums a row can have) and one of random pixels.
TEST(GreyStats, WidestRowsOfRandomColoursMatchThePlainFormula) {
  constexpr int w = 65535, h = 2;
  const size_t stride24 = (size_t(w) * 3 + 3) & ~size_t(3), stride32 = size_t(w) * 4;
  std::vector<uint8_t> p24(stride24 * h), p32(stride32 * h);
  std::minstd_rand rng(42);
  uint64_t sum = 0, sq = 0;
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) {
      uint8_t bgr[3] = {255, 255, 255};
      if (row == 1)
        for (uint8_t& c : bgr) c = uint8_t(rng() >> 7);
      std::memcpy(&p24[stride24 * size_t(row) + 3 * size_t(x)], bgr, 3);
      std::memcpy(&p32[stride32 * size_t(row) + 4 * size_t(x)], bgr, 3);
      const uint64_t g = (bgr[2] * 299u + bgr[1] * 587u + bgr[0] * 114u) / 1000u;
      sum += g;
      sq += g * g;
    }
  const double n = double(w) * h, mean = double(sum) / n;
  const double deviation = std::sqrt(double(sq) / n - mean * mean);
  const RECT all{0, 0, w, h};
  // With the processor's vectors and with the plain code forced.
  for (bool plain : {false, true})
    for (auto [bpp, px] : {std::pair{24, p24.data()}, std::pair{32, p32.data()}}) {
      SCOPED_TRACE(testing::Message() << bpp << " bits" << (plain ? ", plain" : ""));
      if (plain) win::SetCpuFeaturesForTest(win::VectorFeatures{});
      TrelvoGreyStats st{};
      const int done = trelvo_greycalibration(&st, px, bpp, w, h, &all, nullptr);
      win::SetCpuFeaturesForTest(std::nullopt);
      ASSERT_EQ(done, 0);
      EXPECT_EQ(st.sum, sum);
      EXPECT_DOUBLE_EQ(st.mean, mean);
      EXPECT_NEAR(st.deviation, deviation, 1e-9);
    }
}

TEST_F(Live, GreyStatsOfTheLiveFrame) {
  ASSERT_NE(Open(8, 4), nullptr);
  TrelvoGreyStats st{};
  const RECT r{0, 0, 8, 4};
  EXPECT_LT(trelvo_get_greycalibration(s_, &st, &r), 0) << "no frame yet";
  fake_->PushFrame(100, 100, 100);
  ASSERT_EQ(trelvo_get_greycalibration(s_, &st, &r), 0);
  EXPECT_EQ(st.sum, 3200u);
  EXPECT_DOUBLE_EQ(st.deviation, 0);
}

}  // namespace
