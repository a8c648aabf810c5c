// Video files through the FFmpeg libraries, decoded to 8-bit BGR frames.
#include "app/engine/FileProducer.h"
#include "app/engine/VideoFrames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace trelvo {
namespace {

class VideoProducer : public FileProducer {
 public:
  ~VideoProducer() override {
    Stop();
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }

  // The path is a local file: a name like "concat:..." or "http://..." selects no other protocol,
  // and nothing the file names (a playlist's entries) is fetched from elsewhere.
  bool Open(const std::string& path) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + path;
    const int opened = avformat_open_input(&format_, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    if (avformat_find_stream_info(format_, nullptr) < 0) return false;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream_ < 0) return false;
    AVStream* st = format_->streams[stream_];
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) return false;
    codec_ = avcodec_alloc_context3(dec);
    if (!codec_ || avcodec_parameters_to_context(codec_, st->codecpar) < 0) return false;
    if (avcodec_open2(codec_, dec, nullptr) < 0) return false;
    const int w = codec_->width, h = codec_->height;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
    width_ = w;
    height_ = h;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) return false;
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
      frameMs_ = uint32_t(std::clamp(1000.0 * rate.den / rate.num, 1.0, 10000.0));
      frameTime_ = std::clamp(1e7 * rate.den / rate.num, 1e4, 1e8);
    }
    int64_t n = st->nb_frames;
    if (n <= 0 && format_->duration > 0 && rate.num > 0 && rate.den > 0)
      n = int64_t(std::llround(double(format_->duration) / AV_TIME_BASE * rate.num / rate.den));
    // A count from the duration is an estimate until the first end of file fixes it.
    exact_ = st->nb_frames > 0;
    frameCount_ = n > 0 ? n : 1;
    return true;
  }

 // Read one frame without the playback thread (VideoFrames).
  bool ReadAt(int64_t index, Frame& f) { return ReadFrame(index, f); }

 protected:
  bool ReadFrame(int64_t index, Frame& f) override {
    if (index < 0 || (exact_ && index >= frameCount_)) return false;
    if (index != next_ && !Rewind()) return false;
    // Decoding runs forward: skip up to the frame asked for.
    while (next_ <= index) {
      if (!DecodeOne()) {
        // The container's count was an estimate: the decoder's end is the truth.
        if (eof_ && next_ > 0) {
          frameCount_ = next_;
          exact_ = true;
        }
        return false;
      }
      ++next_;
    }
    if (index >= frameCount_) frameCount_ = index + 1;
    if ((f.width != width_ || f.height != height_ || f.bitsPerSample != 8) && !f.Reset(width_, height_, 8))
      return false;
    if (frame_->width != width_ || frame_->height != height_) return false;
    sws_ = sws_getCachedContext(sws_, width_, height_, AVPixelFormat(frame_->format), width_, height_,
                                AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return false;
    // Bottom-up: start at the last row and step backwards.
    uint8_t* dst[4] = {f.bits.data() + f.Stride() * size_t(height_ - 1), nullptr, nullptr, nullptr};
    int dstStride[4] = {-int(f.Stride()), 0, 0, 0};
    return sws_scale(sws_, frame_->data, frame_->linesize, 0, height_, dst, dstStride) == height_;
  }

 private:
  bool Rewind() {
    if (av_seek_frame(format_, stream_, 0, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(format_, -1, INT64_MIN, 0, 0, 0) < 0)
      return false;
    avcodec_flush_buffers(codec_);
    next_ = 0;
    eof_ = false;
    return true;
  }

  // The next decoded picture into frame_; false at the end or on an error.
  bool DecodeOne() {
    for (;;) {
      int r = avcodec_receive_frame(codec_, frame_);
      if (r == 0) return true;
      if (r != AVERROR(EAGAIN)) {
        eof_ = r == AVERROR_EOF;
        return false;
      }
      r = av_read_frame(format_, packet_);
      if (r < 0) {
        avcodec_send_packet(codec_, nullptr);  // drain
        continue;
      }
      if (packet_->stream_index == stream_) r = avcodec_send_packet(codec_, packet_);
      av_packet_unref(packet_);
      if (r < 0 && r != AVERROR(EAGAIN)) return false;
    }
  }

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int stream_ = -1;
  int64_t next_ = 0;
  bool eof_ = false;
  std::atomic<bool> exact_{false};
};

class SequentialVideo : public VideoFrames {
 public:
  bool Open(const std::string& path) { return video_.Open(path); }
  int64_t Count() override { return video_.Duration(); }
  bool Next(Frame& frame) override {
    if (!video_.ReadAt(next_, frame)) return false;
    ++next_;
    return true;
  }

 private:
  VideoProducer video_;
  int64_t next_ = 0;
};

// The libraries' own diagnostics would go to standard error on every unreadable file.
void Quiet() {
  static const bool quiet = (av_log_set_level(AV_LOG_FATAL), true);
  (void)quiet;
}

}  // namespace

std::unique_ptr<Producer> OpenVideoFile(const std::string& path) {
  Quiet();
  auto p = std::make_unique<VideoProducer>();
  if (!p->Open(path)) return nullptr;
  return p;
}

std::unique_ptr<VideoFrames> OpenVideoFrames(const std::string& path) {
  Quiet();
  auto v = std::make_unique<SequentialVideo>();
  if (!v->Open(path)) return nullptr;
  return v;
}

}  // namespace trelvo
