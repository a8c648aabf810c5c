/*
 * Turns raw BGR frames into an encoded video stream with FFmpeg. Open picks container, encoder and
 * pixel format, writes the container header and allocates the one frame and one packet that are
 * reused throughout. Write converts the caller's rows into that frame, gives it a time and pushes
 * it through Encode, and Close drains the encoder, writes the trailer and frees everything. The
 * FFmpeg objects live in Impl, whose destructor also cleans up after an Open that gives up half
 * way. Once a conversion or an encode fails, failed_ makes Write refuse further frames and Close
 * return false.
 */
#include "app/engine/VideoWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace trelvo {

struct VideoWriter::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  int width = 0, height = 0;
  AVPixelFormat pixels = AV_PIX_FMT_YUV420P;
  bool mono = false, headerDone = false, stamped = false;
  int tick = 0;  // time-base ticks a millisecond (stamped, not AVI); 0: frames of `rate` a second
  int rate = 25;

  // The pointers start null and FFmpeg's free functions accept that, so this works after any early
  // return in Open. The output is closed before its context goes, because avformat_free_context
  // does not close pb.
  ~Impl() {
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // Sends frame (null: end of stream) and writes every packet the encoder gives back.
  bool Encode(AVFrame* f) {
    if (avcodec_send_frame(codec, f) < 0) return false;
    for (;;) {
      int r = avcodec_receive_packet(codec, packet);
      // EAGAIN means the encoder wants another frame before it gives more, EOF that it is fully
      // drained; both are normal ends of the loop.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      // avformat_write_header may replace the stream's time base with one the container prefers,
      // so packet times are converted here rather than assumed equal.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      r = av_interleaved_write_frame(format, packet);
      av_packet_unref(packet);
      if (r < 0) return false;
    }
  }
};

namespace {
const AVCodec* EncoderOf(VideoWriter::Codec codec) {
  switch (codec) {
    case VideoWriter::Codec::kMjpeg: return avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    case VideoWriter::Codec::kUncompressed: return avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
    case VideoWriter::Codec::kH264: return avcodec_find_encoder(AV_CODEC_ID_H264);
    case VideoWriter::Codec::kMpeg4: break;
  }
  return avcodec_find_encoder(AV_CODEC_ID_MPEG4);
}
}  // namespace

bool VideoWriter::HasEncoder(Codec codec) { return EncoderOf(codec) != nullptr; }

std::unique_ptr<VideoWriter> VideoWriter::Open(const std::string& path, int width, int height, int fps,
                                               int quality, bool mono, bool stamped, Codec codec,
                                               const char* containerName) {
  if (path.empty() || width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
  std::unique_ptr<VideoWriter> w(new VideoWriter);
  w->impl_ = std::make_unique<Impl>();
  Impl& m = *w->impl_;
  std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const char* container = containerName ? containerName : ext == ".avi" ? "avi" : ext == ".mkv" ? "matroska" : "mp4";
  if (avformat_alloc_output_context2(&m.format, nullptr, container, path.c_str()) < 0 || !m.format) return nullptr;
  const AVCodec* enc = EncoderOf(codec);
  // A result of 0 means the container cannot hold the codec; a negative one means FFmpeg does not
  // know, and that is let through.
  if (!enc || avformat_query_codec(m.format->oformat, enc->id, FF_COMPLIANCE_NORMAL) == 0) return nullptr;
  // Uncompressed frames keep the samples as they come (the containers store them top-down);
  // Motion JPEG takes full-range YUV; H.264 keeps odd sizes whole in 4:4:4.
  const bool odd = (width | height) & 1;
  // The OR of both sides is odd as soon as one of them is: 1281 x 720 in H.264 gets 4:4:4, 1280 x
  // 720 gets 4:2:0.
  m.pixels = codec == Codec::kUncompressed        ? AV_PIX_FMT_BGR24
             : codec == Codec::kMjpeg             ? AV_PIX_FMT_YUVJ420P
             : codec == Codec::kH264 && odd       ? AV_PIX_FMT_YUV444P
                                                  : AV_PIX_FMT_YUV420P;
  m.codec = avcodec_alloc_context3(enc);
  if (!m.codec) return nullptr;
  if (fps <= 0 || fps > 1000) fps = 25;
  if (quality < 1 || quality > 100) quality = 75;
  m.codec->width = width;
  m.codec->height = height;
  m.codec->pix_fmt = m.pixels;
  // Stamped frames keep their times to a sixtieth of a millisecond: frames faster than the
  // clock's millisecond stay apart without moving later ones (MPEG-4 takes up to 65535).
  const bool avi = std::strcmp(container, "avi") == 0;
  m.tick = stamped && !avi ? 60 : 0;
  m.rate = fps;
  m.codec->time_base = m.tick ? AVRational{1, 1000 * m.tick} : AVRational{1, fps};
  m.stamped = stamped;
  m.codec->framerate = AVRational{fps, 1};
  AVDictionary* options = nullptr;
  if (codec == Codec::kH264) {
    // Quality 100 is rate factor 18 (visually lossless), quality 1 is 51; fast enough to keep
    // up with a live camera.
    av_dict_set(&options, "preset", "veryfast", 0);
    // Integer steps: quality 75 gives 74 * 33 / 99 = 24, so a rate factor of 27.
    av_dict_set_int(&options, "crf", 51 - (quality - 1) * 33 / 99, 0);
    m.codec->gop_size = 50;
    m.codec->max_b_frames = 0;  // frames leave in the order they came: no reordering delay
  } else if (codec != Codec::kUncompressed) {
    m.codec->gop_size = codec == Codec::kMjpeg ? 1 : 12;
    // Quality 100 is quantiser 2, quality 1 is 31.
    const int q = 31 - (quality - 1) * 29 / 99;
    m.codec->flags |= AV_CODEC_FLAG_QSCALE;
    // With the QSCALE flag the encoder reads global_quality as a lambda, hence the factor. Quality
    // 75 gives 74 * 29 / 99 = 21, so q is 10.
    m.codec->global_quality = FF_QP2LAMBDA * q;
  }
  // Has to be set before avcodec_open2: the encoder then puts its headers into extradata, which
  // avcodec_parameters_from_context copies to the stream for the container header.
  if (m.format->oformat->flags & AVFMT_GLOBALHEADER) m.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int opened = avcodec_open2(m.codec, enc, &options);
  // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before the
  // result is looked at.
  av_dict_free(&options);
  if (opened < 0) return nullptr;
  m.stream = avformat_new_stream(m.format, nullptr);
  if (!m.stream || avcodec_parameters_from_context(m.stream->codecpar, m.codec) < 0) return nullptr;
  m.stream->time_base = m.codec->time_base;
  m.stream->avg_frame_rate = m.codec->framerate;
  AVDictionary* io = nullptr;
  av_dict_set(&io, "protocol_whitelist", path.rfind("udp://", 0) == 0 ? "udp" : "file", 0);
  // The first step that touches the output: a refused size, codec or encoder setting leaves no
  // file behind.
  const int ioOpened = avio_open2(&m.format->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, &io);
  av_dict_free(&io);
  if (ioOpened < 0) return nullptr;
  if (avformat_write_header(m.format, nullptr) < 0) return nullptr;
  // Close writes a trailer only when this is set, since a trailer without a header is not allowed.
  m.headerDone = true;
  m.frame = av_frame_alloc();
  m.packet = av_packet_alloc();
  if (!m.frame || !m.packet) return nullptr;
  m.frame->format = m.pixels;
  m.frame->width = width;
  m.frame->height = height;
  if (av_frame_get_buffer(m.frame, 0) < 0) return nullptr;
  m.width = width;
  m.height = height;
  m.mono = mono;
  w->path_ = path;
  return w;
}

VideoWriter::~VideoWriter() { Close(); }

bool VideoWriter::Write(const uint8_t* bits, int width, int height, int bitsPerSample, int64_t ms) {
  if (!impl_ || !bits || failed_) return false;
  Impl& m = *impl_;
  // A frame of the wrong size or depth is turned away without setting failed_, so later frames can
  // still be written.
  if (width != m.width || height != m.height || (bitsPerSample != 8 && bitsPerSample != 16)) return false;
  const AVPixelFormat in = bitsPerSample == 8 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGR48LE;
  // The converter is reused while its parameters stay the same and rebuilt when the sample depth
  // changes between frames.
  m.sws = sws_getCachedContext(m.sws, width, height, in, width, height, m.pixels, SWS_BILINEAR, nullptr,
                               nullptr, nullptr);
  // The encoder may still hold a reference to the last picture; this gives the frame new buffers
  // in that case instead of overwriting it.
  if (!m.sws || av_frame_make_writable(m.frame) < 0) return failed_ = true, false;
  // Row bytes rounded up to a multiple of 4: a width of 5 takes 15 bytes at 8 bits, stored as 16,
  // and 30 at 16 bits, stored as 32.
  const int stride = int((int64_t(width) * 3 * (bitsPerSample / 8) + 3) & ~int64_t(3));
  // Bottom-up rows: start at the last stored row and walk back.
  const uint8_t* src[1] = {bits + int64_t(stride) * (height - 1)};
  const int srcStride[1] = {-stride};
  sws_scale(m.sws, src, srcStride, 0, height, m.frame->data, m.frame->linesize);
  if (m.mono && m.pixels != AV_PIX_FMT_BGR24) {
    // Filling both chroma planes with the neutral 128 removes any tint. In 4:2:0 their sides are
    // halved and rounded up, so 5 pixels have 3 chroma samples.
    const bool half = m.pixels != AV_PIX_FMT_YUV444P;
    const int cw = half ? (width + 1) / 2 : width, ch = half ? (height + 1) / 2 : height;
    for (int p = 1; p <= 2; ++p)
      for (int y = 0; y < ch; ++y) std::memset(m.frame->data[p] + int64_t(m.frame->linesize[p]) * y, 128, size_t(cw));
  }
  // Times only go forward: frames of one tick are a tick apart.
  int64_t pts = int64_t(frames_);
  // At 40 ms a tick of 60 gives 2400. An AVI file at 25 frames a second rounds to the nearest
  // frame: 70 ms gives (1750 + 500) / 1000 = 2.
  if (m.stamped) pts = m.tick ? ms * m.tick : (ms * m.rate + 500) / 1000;
  // lastPts_ starts at -1, so the first frame may have time 0. A second frame at 2400 becomes
  // 2401, as encoders need rising times.
  m.frame->pts = std::max(pts, lastPts_ + 1);
  lastPts_ = m.frame->pts;
  if (!m.Encode(m.frame)) return failed_ = true, false;
  ++frames_;
  return true;
}

bool VideoWriter::Close() {
  if (!impl_) return !failed_;
  Impl& m = *impl_;
  bool ok = !failed_;
  if (m.headerDone) {
    // The calls stand left of && so that draining and the trailer are still tried after an earlier
    // failure.
    ok = m.Encode(nullptr) && ok;
    ok = av_write_trailer(m.format) >= 0 && ok;
  }
  impl_.reset();
  // Kept for later calls: with impl_ gone, a second Close, such as the destructor's, only repeats
  // this result.
  failed_ = !ok;
  return ok;
}

int64_t VideoWriter::Bytes() const {
  if (!impl_ || !impl_->format || !impl_->format->pb) return 0;
  const int64_t n = avio_tell(impl_->format->pb);
  return n > 0 ? n : 0;
}

}  // namespace trelvo
