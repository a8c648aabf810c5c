/*
 * Makes a small video stream in memory and serves it to one client over loopback TCP.
 * TransportStream encodes the pictures and muxes them through a custom output that appends to a
 * byte vector. StreamServer takes such bytes and sends them from its own thread.
 */
#include "tests/sim/trelvo/LoopbackStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace trelvo::sim {
namespace {
int WriteBytes(void* ctx, uint8_t* buf, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(ctx);
  out->insert(out->end(), buf, buf + n);
  return n;
}
}  // namespace

// Port 0 lets the system choose, and getsockname reads the choice back before closing releases it.
int FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

std::vector<uint8_t> TransportStream(int n, uint8_t level, bool gradient) {
  std::vector<uint8_t> out;
  AVFormatContext* fmt = nullptr;
  avformat_alloc_output_context2(&fmt, nullptr, "mpegts", nullptr);
  const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVCodecContext* c = avcodec_alloc_context3(enc);
  c->width = 64, c->height = 48, c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = {1, 25};
  c->gop_size = 1;
  avcodec_open2(c, enc, nullptr);
  AVStream* st = avformat_new_stream(fmt, nullptr);
  avcodec_parameters_from_context(st->codecpar, c);
  st->time_base = c->time_base;
  const int kBuf = 4096;
  auto* buf = static_cast<uint8_t*>(av_malloc(kBuf));
  fmt->pb = avio_alloc_context(buf, kBuf, 1, &out, nullptr, &WriteBytes, nullptr);
  // Without a header there is no stream to send: the caller gets no bytes.
  const bool headerWritten = avformat_write_header(fmt, nullptr) >= 0;
  AVFrame* f = av_frame_alloc();
  f->format = c->pix_fmt, f->width = 64, f->height = 48;
  av_frame_get_buffer(f, 0);
  AVPacket* p = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(c, p) == 0) {
      // The muxer may replace the stream's time base when it writes the header, so timestamps are
      // converted from the encoder's units of 1/25 s.
      av_packet_rescale_ts(p, c->time_base, st->time_base);
      p->stream_index = st->index;
      av_interleaved_write_frame(fmt, p);
    }
  };
  for (int i = 0; headerWritten && i < n; ++i) {
    // The encoder may still hold the last picture's buffer; this gives the frame a private one
    // before it is overwritten.
    av_frame_make_writable(f);
    for (int y = 0; y < 48; ++y) {
      uint8_t* row = f->data[0] + y * f->linesize[0];
      if (!gradient) {
        std::memset(row, level, 64);
        continue;
      }
      // At level 128 the brightness runs from 48 at the top left to 221 at the bottom right; the
      // clamp keeps other levels within 16 to 235.
      for (int x = 0; x < 64; ++x) row[x] = uint8_t(std::clamp(int(level) - 80 + 2 * x + y, 16, 235));
    }
    for (int y = 0; y < 24; ++y) {
      // A gradient picture also changes colour across the frame.
      for (int x = 0; x < 32; ++x) {
        f->data[1][y * f->linesize[1] + x] = uint8_t(gradient ? 64 + 4 * x : 128);
        f->data[2][y * f->linesize[2] + x] = uint8_t(gradient ? 64 + 6 * y : 128);
      }
    }
    f->pts = i;
    avcodec_send_frame(c, f);
    drain();
  }
  if (headerWritten) {
    // A null frame makes the encoder give up packets it held back; they must go out before the
    // trailer.
    avcodec_send_frame(c, nullptr);
    drain();
    av_write_trailer(fmt);
  }
  avio_flush(fmt->pb);
  av_free(fmt->pb->buffer);
  avio_context_free(&fmt->pb);
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&c);
  avformat_free_context(fmt);
  if (!headerWritten) out.clear();
  return out;
}

StreamServer::StreamServer(std::vector<uint8_t> bytes, bool closeAfter) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Listening starts before the thread, so a client can connect as soon as the constructor
  // returns, even if accept has not run yet.
  listen(fd_, 1);
  thread_ = std::thread([this, b = std::move(bytes), closeAfter] {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    for (size_t at = 0; at < b.size();) {
      // send may take only part of the bytes. The flag turns a client that has gone into an error
      // instead of a signal that ends the process.
      const ssize_t n = send(c, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += size_t(n);
    }
    while (!closeAfter && !done_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    close(c);
  });
}

StreamServer::~StreamServer() {
  // done_ ends the silent wait and shutdown wakes an accept that no client answered; without them
  // join could wait for ever.
  done_ = true;
  shutdown(fd_, SHUT_RDWR);
  close(fd_);
  thread_.join();
}

std::string StreamServer::Url(const char* scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace trelvo::sim
