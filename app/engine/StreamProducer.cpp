// Network streams (rtsp, rtp, udp, tcp, http, https and HLS over them) through the FFmpeg
// libraries, live: opened and read on the source's own thread, each decoded picture delivered
// at once (nothing queues up), no duration or seeking. A stalled open or read ends after the
// time-out, and at once on stop; the end of the stream posts a stop code.
#include "app/engine/Producer.h"

#include "platform/win/Clock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

namespace trelvo {

namespace {

// Protocols a stream may use, also for what it opens itself (HLS segments, RTSP's RTP): no
// local files, pipes, concatenations or pieces of other resources behind a URL.
constexpr const char* kProtocols = "rtsp,rtsps,rtp,srtp,udp,tcp,http,https,tls,crypto,hls,httpproxy";
constexpr const char* kSchemes[] = {"rtsp", "rtsps", "rtp", "udp", "tcp", "http", "https"};

class StreamProducer : public Producer {
 public:
  explicit StreamProducer(std::string url) : url_(std::move(url)) {}
  ~StreamProducer() override { Stop(); }

  void Configure(const StartOptions& o) override { options_ = o; }

  HRESULT Start(Sink sink) override {
    Stop();
    sink_ = std::move(sink);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return S_OK;
  }

  void Stop() override {
    stop_ = true;  // the interrupt callback ends a blocked open or read now
    if (thread_.joinable()) thread_.join();
  }

  bool VideoSize(int* w, int* h) override {
    std::lock_guard lock(sizeMu_);
    if (width_ <= 0) return false;
    *w = width_, *h = height_;
    return true;
  }

 private:
  static int Interrupt(void* ctx) {
    auto* self = static_cast<StreamProducer*>(ctx);
    return self->stop_.load() || win::DefaultClock().NowMs() >= self->deadline_.load() ? 1 : 0;
  }
  void Arm() { deadline_ = win::DefaultClock().NowMs() + kTimeoutMs; }

  void Ended(int code) {
    if (!stop_.load() && options_.onEvent) options_.onEvent(kEventStopped, code);
  }

  void Run() {
    AVFormatContext* format = avformat_alloc_context();
    AVCodecContext* codec = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    SwsContext* sws = nullptr;
    int code = -1;
    if (format && frame && packet) {
      format->interrupt_callback = {&StreamProducer::Interrupt, this};
      AVDictionary* opts = nullptr;
      av_dict_set(&opts, "protocol_whitelist", kProtocols, 0);
      Arm();
      AVFormatContext* opened = format;
      if (avformat_open_input(&opened, url_.c_str(), nullptr, &opts) < 0) {
        format = nullptr;  // freed by the failed open
      } else {
        Arm();
        code = Play(format, codec, frame, packet, sws);
      }
      av_dict_free(&opts);
    }
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    Ended(code);
  }

  // Reads until the stream ends or stalls; the result is the stop code.
  int Play(AVFormatContext* format, AVCodecContext*& codec, AVFrame* frame, AVPacket* packet, SwsContext*& sws) {
    // Live: show the first pictures as soon as their format is known, not after seconds of
    // rate estimation.
    format->fps_probe_size = 0;
    format->max_analyze_duration = AV_TIME_BASE / 5;
    if (avformat_find_stream_info(format, nullptr) < 0) return -2;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return -2;
    const AVCodec* dec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    if (!dec) return -2;
    codec = avcodec_alloc_context3(dec);
    if (!codec || avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) < 0) return -2;
    // The decoder keeps no more than the back length of frames in hand.
    if (options_.back > 0) codec->thread_count = std::clamp(options_.back, 1, 16);
    if (avcodec_open2(codec, dec, nullptr) < 0) return -2;
    Frame f;
    for (;;) {
      Arm();
      int r = av_read_frame(format, packet);
      if (r < 0) return r == AVERROR_EOF ? 0 : -1;
      if (packet->stream_index == stream) r = avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
      if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) return -2;
      while (avcodec_receive_frame(codec, frame) == 0) {
        const int w = frame->width, h = frame->height;
        if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return -2;
        if ((f.width != w || f.height != h) && !f.Reset(w, h, 8)) return -2;
        bool changed = false;
        {
          std::lock_guard lock(sizeMu_);
          changed = width_ != w || height_ != h;
          width_ = w, height_ = h;
        }
        // The view learns the size once the first picture is in.
        if (changed && options_.onEvent) options_.onEvent(kEventSizeChanged, 0);
        sws = sws_getCachedContext(sws, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
        if (!sws) return -2;
        uint8_t* dst[4] = {f.bits.data() + f.Stride() * size_t(h - 1), nullptr, nullptr, nullptr};
        int dstStride[4] = {-int(f.Stride()), 0, 0, 0};
        if (sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride) != h) return -2;
        ++f.number;
        if (stop_.load()) return 0;
        sink_(f, false);
      }
    }
  }

  static constexpr uint64_t kTimeoutMs = 10000;
  std::string url_;
  StartOptions options_;
  Sink sink_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> deadline_{0};
  std::mutex sizeMu_;
  int width_ = 0, height_ = 0;
};

}  // namespace

bool StreamUrlAllowed(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const char* s : kSchemes)
    if (scheme == s) return true;
  return false;
}

std::unique_ptr<Producer> OpenStream(const std::string& url) {
  if (!StreamUrlAllowed(url)) return nullptr;
  static const bool quiet = (av_log_set_level(AV_LOG_FATAL), avformat_network_init(), true);
  (void)quiet;
  return std::make_unique<StreamProducer>(url);
}

}  // namespace trelvo
