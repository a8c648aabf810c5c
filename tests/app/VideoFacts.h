// What FFmpeg's reader finds in a video file, for the tests of recordings.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <QString>

#include <cstdint>

// Video packets of a file's first stream as FFmpeg's reader finds them (-1: unreadable), and
// the picture size and codec the file declares.
struct VideoFacts {
  int64_t frames = -1;
  int width = 0, height = 0;
  AVCodecID codec = AV_CODEC_ID_NONE;
  QString container;  // the name of the format FFmpeg's reader found ("avi", "mov,mp4,...")
};

inline VideoFacts ReadVideo(const QString& path) {
  VideoFacts v;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.toUtf8().constData(), nullptr, nullptr) < 0) return v;
  if (fmt->iformat && fmt->iformat->name) v.container = QString::fromLatin1(fmt->iformat->name);
  if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams > 0) {
    v.width = fmt->streams[0]->codecpar->width;
    v.height = fmt->streams[0]->codecpar->height;
    v.codec = fmt->streams[0]->codecpar->codec_id;
    v.frames = 0;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
      v.frames += pkt->stream_index == 0 && pkt->size > 0;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&fmt);
  return v;
}
