// A small lossless test video made at test time (FFV1 in Matroska), for the readers of video
// files: any pixels, or by default frame k, pixel (x, y) top-down R = Red(k, x), G = 8 y, B = 200.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <string>

namespace testvideo {

// Frame k of the test video: pixel (x, y) is R = 16 k + x, G = 8 y, B = 200 (top-down).
inline uint8_t Red(int k, int x) { return uint8_t(16 * k + x); }

// Writes a lossless RGB video (FFV1 in Matroska) of n frames whose pixel (x, y) top-down of
// frame k is pixel(k, x, y, bgr); false when the libraries refuse.
inline bool MakeVideo(const std::string& path, int w, int h, int n,
                      const std::function<void(int k, int x, int y, uint8_t bgr[3])>& pixel) {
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
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  bool ok = avcodec_open2(c, enc, nullptr) >= 0 && avcodec_parameters_from_context(st->codecpar, c) >= 0;
  st->time_base = c->time_base;
  ok = ok && avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(fmt, nullptr) >= 0;
  AVFrame* f = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  f->format = c->pix_fmt;
  f->width = w;
  f->height = h;
  ok = ok && av_frame_get_buffer(f, 0) >= 0;
  auto drain = [&] {
    while (avcodec_receive_packet(c, pkt) == 0) {
      av_packet_rescale_ts(pkt, c->time_base, st->time_base);
      pkt->stream_index = st->index;
      av_interleaved_write_frame(fmt, pkt);
    }
  };
  for (int k = 0; ok && k <= n; ++k) {
    if (k == n) {
      avcodec_send_frame(c, nullptr);
      drain();
      break;
    }
    av_frame_make_writable(f);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = f->data[0] + f->linesize[0] * y;
      for (int x = 0; x < w; ++x) {
        // 0RGB32 is B, G, R, 0 in memory on little endian.
        pixel(k, x, y, row + 4 * x);
        row[4 * x + 3] = 0;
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
  if (fmt->pb) avio_closep(&fmt->pb);
  avformat_free_context(fmt);
  return ok;
}

// The video of Red: B = 200, G = 8 y, R = Red(k, x).
inline bool MakeVideo(const std::string& path, int w, int h, int n) {
  return MakeVideo(path, w, h, n, [](int k, int x, int y, uint8_t bgr[3]) {
    bgr[0] = 200, bgr[1] = uint8_t(8 * y), bgr[2] = Red(k, x);
  });
}

}  // namespace testvideo
