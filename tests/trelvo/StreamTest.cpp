// Network streams: an MPEG-TS stream the test serves itself over loopback TCP.
#include "platform/trelvo/Trelvo.h"
#include "platform/ui/Message.h"
#include "platform/win/Clock.h"

#include "tests/trelvo/TestApp.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT kFrameEvent = 1128, kReady = 2124;

// Write callback for avio_alloc_context: ctx is the byte vector passed there as its opaque
// pointer. Returning n reports the whole block as taken.
int WriteBytes(void* ctx, uint8_t* buf, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(ctx);
  out->insert(out->end(), buf, buf + n);
  return n;
}

// MPEG-TS bytes of n 64 x 48 frames of one grey level.
std::vector<uint8_t> TransportStream(int n, uint8_t level) {
  std::vector<uint8_t> out;
  AVFormatContext* fmt = nullptr;
  avformat_alloc_output_context2(&fmt, nullptr, "mpegts", nullptr);
  const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVCodecContext* c = avcodec_alloc_context3(enc);
  c->width = 64, c->height = 48, c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = {1, 25};
  // A group of one picture codes each frame on its own, so decoding a frame needs no earlier one.
  c->gop_size = 1;
  avcodec_open2(c, enc, nullptr);
  AVStream* st = avformat_new_stream(fmt, nullptr);
  avcodec_parameters_from_context(st->codecpar, c);
  st->time_base = c->time_base;
  const int kBuf = 4096;
  // The I/O context may replace or free this buffer, so it has to come from av_malloc, and the
  // clean-up below frees fmt->pb->buffer rather than buf.
  auto* buf = static_cast<uint8_t*>(av_malloc(kBuf));
  fmt->pb = avio_alloc_context(buf, kBuf, 1, &out, nullptr, &WriteBytes, nullptr);
  avformat_write_header(fmt, nullptr);
  AVFrame* f = av_frame_alloc();
  f->format = c->pix_fmt, f->width = 64, f->height = 48;
  av_frame_get_buffer(f, 0);
  AVPacket* p = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(c, p) == 0) {
      // Writing the header sets the stream's own time base, 1/90000 s for MPEG-TS, so pts 1 at 25
      // a second becomes 3600.
      av_packet_rescale_ts(p, c->time_base, st->time_base);
      p->stream_index = st->index;
      av_interleaved_write_frame(fmt, p);
    }
  };
  for (int i = 0; i < n; ++i) {
    // The encoder may still hold a reference to the last picture. This gives f a buffer of its own
    // before the planes are overwritten.
    av_frame_make_writable(f);
    for (int y = 0; y < 48; ++y) std::memset(f->data[0] + y * f->linesize[0], level, 64);
    // The chroma planes of 4:2:0 are half size both ways, 32 x 24, and 128 is their neutral value,
    // which leaves plain grey.
    for (int y = 0; y < 24; ++y) {
      std::memset(f->data[1] + y * f->linesize[1], 128, 32);
      std::memset(f->data[2] + y * f->linesize[2], 128, 32);
    }
    f->pts = i;
    avcodec_send_frame(c, f);
    drain();
  }
  // A null frame ends the input, and the packets the encoder held back come out in the drain that
  // follows. Both must come before the trailer.
  avcodec_send_frame(c, nullptr);
  drain();
  av_write_trailer(fmt);
  avio_flush(fmt->pb);
  av_free(fmt->pb->buffer);
  avio_context_free(&fmt->pb);
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&c);
  avformat_free_context(fmt);
  return out;
}

// A loopback TCP server for one client: sends the bytes, then closes or stays silent.
class Server {
 public:
  // Port 0 in the zeroed address lets the system pick a free port, which getsockname reads back
  // for Url. Listening starts before the thread does, so a client can connect as soon as the
  // constructor returns.
  Server(std::vector<uint8_t> bytes, bool closeAfter) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 1);
    thread_ = std::thread([this, b = std::move(bytes), closeAfter] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      for (size_t at = 0; at < b.size();) {
        // A client that has gone gives an error here instead of a SIGPIPE that would end the test
        // process. One send may take only part of the bytes, hence the running offset.
        const ssize_t n = send(c, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += size_t(n);
      }
      while (!closeAfter && !done_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      close(c);
    });
  }
  // done_ ends the silent wait after sending, and shutdown wakes an accept that no client has
  // answered. Without them the join could wait for ever.
  ~Server() {
    done_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string Url(const char* scheme = "tcp") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The window the engine posts to: it records the two registered messages with their wParam, in
// order of arrival, for the tests to search.
class View : public QObject, public ui::MessageTarget {
 public:
  View() {
    for (UINT m : {kFrameEvent, kReady})
      OnMessage(m, [this](ui::MessageEvent& e) {
        got.push_back({e.msg, e.wParam});
        return 0;
      });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  bool Has(UINT msg, WPARAM w) const {
    for (auto& g : got)
      if (g.first == msg && g.second == w) return true;
    return false;
  }
  int Count(UINT msg) const {
    int n = 0;
    for (auto& g : got) n += g.first == msg;
    return n;
  }
  std::vector<std::pair<UINT, WPARAM>> got;
};

// The fixture owns the view, the clock and the address text, so they outlive a source that a test
// frees in its body. The fake clock is taken out before the engine closes and before the member is
// destroyed.
class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    TrelvoInit init{};
    init.msgFrameEvent = kFrameEvent;
    init.msgFrameReady = kReady;
    ASSERT_EQ(trelvo_init(&init), 0);
    win::SetDefaultClock(&clock_);
  }
  void TearDown() override {
    win::SetDefaultClock(nullptr);
    trelvo_fini();
  }
  TrelvoSource* Open(const std::string& url) {
    // Widens byte by byte, which is right for the ASCII addresses used here. The text is kept in a
    // member because rec holds bare pointers to it; the next Open replaces it.
    url_ = std::u16string(url.begin(), url.end());
    TrelvoSourceRecord rec{url_.c_str(), url_.c_str(), 6, 0, nullptr};
    return trelvo_device(nullptr, ui::HandleOf(&view_), 0, &rec);
  }
  win::FakeClock clock_;
  View view_;
  std::u16string url_;
};

TEST_F(Streams, LoopbackStreamShowsLiveAndItsEndPostsAStopCode) {
  Server server(TransportStream(10, 200), true);
  TrelvoSource* s = Open(server.Url());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  // The sender closes after ten frames, and the stream's end arrives as a frame event with -1,
  // widened through intptr_t to fill the whole WPARAM.
  ASSERT_TRUE(WaitFor([&] { return view_.Has(kFrameEvent, WPARAM(intptr_t(-1))); }, 20000));
  EXPECT_TRUE(view_.Has(kFrameEvent, 0x8001)) << "the size, once known";
  EXPECT_GE(view_.Count(kReady), 5);
  int w = 0, h = 0;
  ASSERT_TRUE(trelvo_video_size(s, &w, &h));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  uint16_t rgb[3];
  ASSERT_EQ(trelvo_get_pixel(s, 10, 10, rgb), 0);
  // Luma 200 expands to (200 - 16) * 255 / 219, about 214, inside the accepted band of 193 to 217.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], 205, 12) << "grey 200 in limited range";
  // A live stream has no duration or position.
  int64_t duration = 0;
  EXPECT_LT(trelvo_get_seek(s, &duration, nullptr), 0);
  int speed = 0;
  EXPECT_LT(trelvo_get_speed(s, &speed), 0);
  // Both 0 and a negative code count as a refusal.
  EXPECT_LT(trelvo_can_grab(s, TRELVO_CAPTURE_RAW), 1);
  trelvo_free(s);
}

TEST_F(Streams, SilentSenderEndsTheStreamAfterTheTimeOut) {
  Server server(TransportStream(10, 90), false);
  TrelvoSource* s = Open(server.Url());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return view_.Count(kReady) >= 1; }, 20000));
  // The fake clock has not moved yet, so silence alone must not have ended the stream.
  EXPECT_FALSE(view_.Has(kFrameEvent, WPARAM(intptr_t(-1))));
  // Time passes; once the reader has taken what was sent, its wait for more ends after 10 s.
  ASSERT_TRUE(WaitFor([&] {
    // Twenty calls of this predicate make up the 10 s. The clock keeps advancing on each poll
    // because the reader may begin its wait late.
    clock_.AdvanceMs(500);
    return view_.Has(kFrameEvent, WPARAM(intptr_t(-1)));
  }, 20000));
  trelvo_free(s);
}

// A tcp open is done once connected, but an http open also waits for a response, which this server
// never sends. The start is therefore still pending when the stop comes, and no size is ever
// announced.
TEST_F(Streams, StopDuringAHangingOpenReturnsAtOnce) {
  Server server({}, false);  // accepts and never answers
  TrelvoSource* s = Open(server.Url("http"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  EXPECT_EQ(trelvo_stop(s, 0), 0);  // would wait for the 10 s time-out (which never comes here)
  trelvo_free(s);
  EXPECT_FALSE(view_.Has(kFrameEvent, 0x8001));
}

TEST_F(Streams, LocalFilesAndOtherProtocolsAreRefused) {
  // concat and subfile wrap other paths in a prefix of their own, so a check for file: alone would
  // let them through. The refusal is expected from Open itself, before any start.
  for (const char* url : {"file:///etc/passwd", "/etc/passwd", "concat:/a|/b", "pipe:0", "subfile:,,start,0,end,0,:/etc/passwd",
                          "data:,abc", "ftp://127.0.0.1/x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Open(url), nullptr);
  }
}

}  // namespace
