// Frames of a USB video camera through its V4L2 capture node: YUYV converted by libswscale,
// MJPEG decoded by libavcodec, both into 24-bit bottom-up frames on the reader's own thread.
#include "app/engine/Producer.h"
#include "app/engine/Uvc.h"

#include "platform/win/Utf.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace trelvo {

namespace {

// Finds cameras by bus identifier and streams one of them through memory-mapped V4L2 buffers.
// Opening a camera lists its modes, applies one and returns a producer; Start then maps and queues
// the buffers and launches a reader thread. That thread waits, dequeues, converts into one reused
// frame, requeues the buffer and passes the frame to the sink. The format can change only once the
// stream is stopped and its buffers are freed, so a size change runs stop, apply, restart. The
// mutex guards the current mode and line length; the stop flag and the device's wake end the
// reader.
constexpr uint32_t kYuyv = V4L2_PIX_FMT_YUYV, kMjpg = V4L2_PIX_FMT_MJPEG;
// Below this rate an uncompressed format gives way to MJPEG at the same size.
constexpr double kFluentRate = 15.0;
constexpr uint32_t kDefaultBuffers = 4, kMaxBuffers = 32;

// One format at one size, with its fastest frame interval (num / den seconds; 0 unknown).
struct Mode {
  uint32_t fourcc = 0;
  int width = 0, height = 0;
  uint32_t num = 0, den = 0;
  // The interval is inverted: 1/30 s gives 30.0. An unknown interval gives 0, so it loses to any
  // known one.
  double Rate() const { return num && den ? double(den) / num : 0.0; }
};

std::string Text(const uint8_t* s, size_t n) {
  // The kernel's text fields are fixed arrays, so the length is bounded by the array as well as by
  // the terminator.
  return std::string(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), n));
}

bool CaptureNode(V4l2Device& d, v4l2_capability* cap) {
  *cap = {};
  if (d.Ioctl(VIDIOC_QUERYCAP, cap)) return false;
  // The capabilities field covers the whole physical device, device_caps just this node. A
  // camera's metadata node would otherwise pass for a capture node.
  const uint32_t caps = (cap->capabilities & V4L2_CAP_DEVICE_CAPS) ? cap->device_caps : cap->capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

void FastestInterval(V4l2Device& d, Mode& m) {
  // The bound ends the loop even if a driver keeps answering; normally the first index past the
  // end fails and breaks out.
  for (uint32_t k = 0; k < 64; ++k) {
    v4l2_frmivalenum fi{};
    fi.index = k;
    fi.pixel_format = m.fourcc;
    fi.width = uint32_t(m.width);
    fi.height = uint32_t(m.height);
    if (d.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &fi)) break;
    // For a range, the shortest interval is the highest rate, so one entry is enough.
    const v4l2_fract f = fi.type == V4L2_FRMIVAL_TYPE_DISCRETE ? fi.discrete : fi.stepwise.min;
    if (f.numerator && f.denominator && double(f.denominator) / f.numerator > m.Rate())
      m.num = f.numerator, m.den = f.denominator;
    if (fi.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
  }
}

// Every size of the formats the reader converts, in the device's order.
std::vector<Mode> ListModes(V4l2Device& d) {
  std::vector<Mode> out;
  for (uint32_t i = 0; i < 64; ++i) {
    v4l2_fmtdesc fd{};
    fd.index = i;
    fd.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (d.Ioctl(VIDIOC_ENUM_FMT, &fd)) break;
    if (fd.pixelformat != kYuyv && fd.pixelformat != kMjpg) continue;
    for (uint32_t j = 0; j < 256; ++j) {
      v4l2_frmsizeenum fs{};
      fs.index = j;
      fs.pixel_format = fd.pixelformat;
      if (d.Ioctl(VIDIOC_ENUM_FRAMESIZES, &fs)) break;
      const bool discrete = fs.type == V4L2_FRMSIZE_TYPE_DISCRETE;
      Mode m;
      m.fourcc = fd.pixelformat;
      m.width = int(discrete ? fs.discrete.width : fs.stepwise.max_width);
      m.height = int(discrete ? fs.discrete.height : fs.stepwise.max_height);
      // Odd widths are left out because YUYV stores pixels in pairs, four bytes for two.
      if (m.width > 0 && m.height > 0 && m.width <= 16384 && m.height <= 16384 && !(m.width & 1)) {
        FastestInterval(d, m);
        out.push_back(m);
      }
      if (!discrete) break;  // a range: its largest size stands for it
    }
  }
  return out;
}

// Uncompressed when the device gives that size fluently (or has nothing else), else MJPEG.
const Mode* Choose(const std::vector<Mode>& modes, int w, int h) {
  const Mode *yuyv = nullptr, *mjpg = nullptr;
  for (const Mode& m : modes) {
    if (m.width != w || m.height != h) continue;
    const Mode*& slot = m.fourcc == kYuyv ? yuyv : mjpg;
    // The first entry in the device's order wins when a size is listed twice in one format.
    if (!slot) slot = &m;
  }
  // YUYV at 10 against MJPEG at 30 compares 10 with min(15, 30) and loses. With both at 5 it
  // compares 5 with 5 and wins, since MJPEG would be no faster.
  if (yuyv && (!mjpg || yuyv->Rate() >= std::min(kFluentRate, mjpg->Rate()))) return yuyv;
  return mjpg ? mjpg : yuyv;
}

class UvcProducer : public Producer {
 public:
  UvcProducer(std::shared_ptr<V4l2Device> device, std::vector<Mode> modes)
      : dev_(std::move(device)), modes_(std::move(modes)) {}
  ~UvcProducer() override { StopStreaming(); }

  // Sets the device to a mode: 0, or the errno value (EBUSY while another program streams).
  int Apply(const Mode& m) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = uint32_t(m.width);
    f.fmt.pix.height = uint32_t(m.height);
    f.fmt.pix.pixelformat = m.fourcc;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (const int e = dev_->Ioctl(VIDIOC_S_FMT, &f)) return e;
    // A driver may answer with another format or size: only what was asked is usable here.
    if (f.fmt.pix.pixelformat != m.fourcc || int(f.fmt.pix.width) != m.width || int(f.fmt.pix.height) != m.height)
      return EINVAL;
    // The interval follows the format because the intervals a device accepts depend on format and
    // size.
    if (m.num && m.den) {
      v4l2_streamparm p{};
      p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      p.parm.capture.timeperframe = {m.num, m.den};
      dev_->Ioctl(VIDIOC_S_PARM, &p);  // without it the device keeps its own rate
    }
    // The state changes only after the device accepted the mode, so a failed call leaves the
    // previous mode on record.
    std::lock_guard lock(mu_);
    current_ = m;
    // The line length is at least two bytes per pixel, 1280 for a width of 640, even if the driver
    // reports less. The MJPEG path does not use it.
    bytesPerLine_ = std::max(f.fmt.pix.bytesperline, uint32_t(m.width) * 2);
    return 0;
  }

  // The reader uses these options without a lock, so set them while no stream runs; the buffer
  // count applies from the next start.
  void Configure(const StartOptions& o) override { options_ = o; }

  HRESULT Start(Sink sink) override {
    // The old reader must be gone before sink_ is replaced, as it calls the sink without a lock.
    StopStreaming();
    sink_ = std::move(sink);
    return StartStreaming();
  }
  void Stop() override { StopStreaming(); }

  bool VideoSize(int* w, int* h) override {
    std::lock_guard lock(mu_);
    *w = current_.width, *h = current_.height;
    return current_.width > 0;
  }
  std::vector<std::pair<int, int>> Sizes(bool still) override {
    std::vector<std::pair<int, int>> out;
    if (!still)
      for (const Mode& m : modes_) out.emplace_back(m.width, m.height);
    return out;
  }
  std::vector<SizeFormat> Formats() override {
    std::vector<SizeFormat> out;
    for (const Mode& m : modes_) out.push_back({m.width, m.height, m.fourcc, m.fourcc == kYuyv ? 16 : 24});
    return out;
  }
  // A size packed as width | height << 16; a running stream restarts at it.
  HRESULT PutESize(unsigned packed, bool still) override {
    if (still) return E_NOTIMPL;
    // The width is in the low half: 0x01E00280 unpacks to 640 by 480.
    const Mode* m = Choose(modes_, int(packed & 0xFFFF), int(packed >> 16));
    if (!m) return E_INVALIDARG;
    const bool running = thread_.joinable();
    // Drivers refuse a new format while buffers are allocated, so the stream is taken down before
    // Apply.
    StopStreaming();
    Mode old;
    {
      std::lock_guard lock(mu_);
      old = current_;
    }
    const int e = Apply(*m);
    // The device may already have switched to a size it substituted, so the old mode is set again.
    // The stream then resumes at the old size, yet the call still reports failure.
    if (e) Apply(old);
    // A stream that cannot start again has ended: the view hears it as a stop.
    if (running && FAILED(StartStreaming())) {
      if (options_.onEvent) options_.onEvent(kEventStopped, E_FAIL);
      return E_FAIL;
    }
    return e ? E_FAIL : S_OK;
  }
  void* ControlInterface(const IID* iid) override { return iid ? UvcControlObject(dev_, *iid) : nullptr; }

 private:
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };

  HRESULT StartStreaming() {
    v4l2_requestbuffers rq{};
    // A request of 1 becomes 2, 100 becomes 32, and zero or less takes the default of 4. The
    // driver may change the count, so the loop below uses the one it returned.
    rq.count = options_.front > 0 ? std::clamp(uint32_t(options_.front), 2u, kMaxBuffers) : kDefaultBuffers;
    rq.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    rq.memory = V4L2_MEMORY_MMAP;
    if (dev_->Ioctl(VIDIOC_REQBUFS, &rq) || rq.count < 1) return E_FAIL;
    for (uint32_t i = 0; i < rq.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (dev_->Ioctl(VIDIOC_QUERYBUF, &b)) return Abandon();
      Buffer buf{dev_->Map(b.length, b.m.offset), b.length};
      if (!buf.start) return Abandon();
      // Recorded before queuing, so that Abandon also unmaps this buffer if queuing fails.
      buffers_.push_back(buf);
      if (dev_->Ioctl(VIDIOC_QBUF, &b)) return Abandon();
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (dev_->Ioctl(VIDIOC_STREAMON, &type)) return Abandon();
    // Cleared before the thread exists; the previous stop left it set, and a new reader would quit
    // at once.
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return S_OK;
  }

  HRESULT Abandon() {
    ReleaseBuffers();
    return E_FAIL;
  }

  void ReleaseBuffers() {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Streaming off takes back the queued buffers before their mappings go. Errors are ignored
    // because this also cleans up a start that failed halfway.
    dev_->Ioctl(VIDIOC_STREAMOFF, &type);
    for (const Buffer& b : buffers_) dev_->Unmap(b.start, b.length);
    buffers_.clear();
    v4l2_requestbuffers rq{};
    rq.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    rq.memory = V4L2_MEMORY_MMAP;
    // A count of zero frees the driver's buffers, which the next format change depends on.
    dev_->Ioctl(VIDIOC_REQBUFS, &rq);
  }

  void StopStreaming() {
    // A reader that ended by itself is still joinable, so its buffers are released here too. Do
    // not call this from the reader thread, which cannot join itself.
    if (!thread_.joinable()) return;
    // The flag precedes the wake: in the other order the reader could see it unset and wait up to
    // another second.
    stop_ = true;
    dev_->Wake();
    thread_.join();
    ReleaseBuffers();
  }

  void Ended(int error) {
    // A requested stop raises no event. Otherwise the callback runs on the reader thread.
    if (stop_.load() || !options_.onEvent) return;
    // 1167: the device is no longer connected.
    options_.onEvent(kEventStopped, error == ENODEV ? HRESULT_FROM_WIN32(1167) : E_FAIL);
  }

  void Run() {
    Mode mode;
    uint32_t bytesPerLine = 0;
    {
      std::lock_guard lock(mu_);
      mode = current_;
      bytesPerLine = bytesPerLine_;
    }
    Converter conv;
    if (!conv.Open(mode)) return Ended(ENOMEM);
    Frame f;
    if (!f.Reset(mode.width, mode.height, 8)) return Ended(EINVAL);
    while (!stop_.load()) {
      const int r = dev_->Poll(1000);
      if (stop_.load()) break;
      if (r < 0) return Ended(-r);
      // A time-out or a wake left over from an earlier stop just leads to another wait.
      if (r == 0) continue;
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      const int e = dev_->Ioctl(VIDIOC_DQBUF, &b);
      if (e == EAGAIN) continue;
      if (e) return Ended(e);
      // A damaged or short buffer is skipped; the stream goes on.
      const bool ok = b.index < buffers_.size() && !(b.flags & V4L2_BUF_FLAG_ERROR) &&
                      b.bytesused <= buffers_[b.index].length &&
                      conv.Convert(static_cast<const uint8_t*>(buffers_[b.index].start), b.bytesused, bytesPerLine, f);
      // The buffer goes back only after conversion, since the driver may then overwrite it.
      // Damaged ones return too, or the queue would run dry.
      if (const int q = dev_->Ioctl(VIDIOC_QBUF, &b)) return Ended(q);
      if (!ok) continue;
      ++f.number;
      sink_(f, false);
    }
  }

  // YUYV or MJPEG bytes of one mode into a 24-bit bottom-up frame.
  class Converter {
   public:
    ~Converter() {
      // These calls accept null, so a converter whose Open failed partway is released the same
      // way.
      sws_freeContext(sws_);
      av_frame_free(&picture_);
      av_packet_free(&packet_);
      avcodec_free_context(&codec_);
    }
    bool Open(const Mode& m) {
      mode_ = m;
      if (m.fourcc != kMjpg) return true;
      const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
      codec_ = dec ? avcodec_alloc_context3(dec) : nullptr;
      if (!codec_) return false;
      codec_->thread_count = 1;  // one picture in, one out: no frame delay
      picture_ = av_frame_alloc();
      packet_ = av_packet_alloc();
      return picture_ && packet_ && avcodec_open2(codec_, dec, nullptr) == 0;
    }
    bool Convert(const uint8_t* data, size_t bytes, uint32_t bytesPerLine, Frame& f) {
      const int w = mode_.width, h = mode_.height;
      // Writing starts at the last row and steps back: with a stride of 1920 and 480 rows, at byte
      // 919680.
      uint8_t* dst[4] = {f.bits.data() + f.Stride() * size_t(h - 1), nullptr, nullptr, nullptr};
      int dstStride[4] = {-int(f.Stride()), 0, 0, 0};
      if (mode_.fourcc == kYuyv) {
        // The last row may come without its padding: 640 by 480 with 1344-byte lines needs 1344 *
        // 479 + 1280 = 645056 bytes.
        if (bytes < uint64_t(bytesPerLine) * uint64_t(h - 1) + uint64_t(w) * 2) return false;
        // The context is reused while size and formats stay the same, so usually just the first
        // frame builds one.
        sws_ = sws_getCachedContext(sws_, w, h, AV_PIX_FMT_YUYV422, w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr,
                                    nullptr, nullptr);
        const uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
        const int srcStride[4] = {int(bytesPerLine), 0, 0, 0};
        return sws_ && sws_scale(sws_, src, srcStride, 0, h, dst, dstStride) == h;
      }
      // The decoder may read a little past the end: a padded copy of the compressed bytes.
      if (!bytes || bytes > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return false;
      jpeg_.assign(data, data + bytes);
      jpeg_.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      // The packet merely points into jpeg_ and does not own it; the decoder copies such data, so
      // the vector can be refilled next time.
      packet_->data = jpeg_.data();
      packet_->size = int(bytes);
      if (avcodec_send_packet(codec_, packet_) < 0) return false;
      if (avcodec_receive_frame(codec_, picture_) < 0) return false;
      // The target frame has room for exactly the mode's size, so a picture of another size must
      // not be scaled into it.
      const bool sized = picture_->width == w && picture_->height == h;
      bool ok = false;
      if (sized) {
        // The pixel format comes from each picture, because JPEG chroma sampling differs between
        // cameras.
        sws_ = sws_getCachedContext(sws_, w, h, AVPixelFormat(picture_->format), w, h, AV_PIX_FMT_BGR24,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
        ok = sws_ && sws_scale(sws_, picture_->data, picture_->linesize, 0, h, dst, dstStride) == h;
      }
      av_frame_unref(picture_);
      return ok;
    }

   private:
    Mode mode_;
    SwsContext* sws_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<uint8_t> jpeg_;
  };

  std::shared_ptr<V4l2Device> dev_;
  const std::vector<Mode> modes_;
  StartOptions options_;
  Sink sink_;
  std::mutex mu_;
  Mode current_;
  uint32_t bytesPerLine_ = 0;
  std::vector<Buffer> buffers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace

std::vector<LibraryCamera> ListUvcCameras() {
  std::vector<LibraryCamera> out;
  for (const std::string& node : V4l2Nodes()) {
    std::shared_ptr<V4l2Device> dev;
    v4l2_capability cap;
    if (OpenV4l2(node, &dev) || !CaptureNode(*dev, &cap)) continue;
    const std::u16string id = win::Utf8ToUtf16(Text(cap.bus_info, sizeof cap.bus_info));
    // One camera can expose several capture nodes with the same bus identifier; the first is kept.
    if (id.empty() || std::any_of(out.begin(), out.end(), [&](const LibraryCamera& c) { return c.id == id; }))
      continue;
    out.push_back({id, win::Utf8ToUtf16(Text(cap.card, sizeof cap.card))});
  }
  return out;
}

std::unique_ptr<Producer> OpenUvc(const std::u16string& busInfo, int* error) {
  static const bool quiet = (av_log_set_level(AV_LOG_FATAL), true);
  (void)quiet;
  // Stays ENODEV when no node matches, which includes nodes that could not be opened.
  int failure = ENODEV;
  for (const std::string& node : V4l2Nodes()) {
    std::shared_ptr<V4l2Device> dev;
    v4l2_capability cap;
    if (OpenV4l2(node, &dev) || !CaptureNode(*dev, &cap)) continue;
    if (win::Utf8ToUtf16(Text(cap.bus_info, sizeof cap.bus_info)) != busInfo) continue;
    std::vector<Mode> modes = ListModes(*dev);
    if (modes.empty()) {
      failure = EINVAL;
      break;
    }
    // The device's current size when it lists it, else its first.
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const Mode* m = nullptr;
    if (!dev->Ioctl(VIDIOC_G_FMT, &f)) m = Choose(modes, int(f.fmt.pix.width), int(f.fmt.pix.height));
    // The list is not empty, so this finds a mode; it may be the other format at that first size.
    if (!m) m = Choose(modes, modes.front().width, modes.front().height);
    // Copied because m points into the vector that is moved away next.
    const Mode chosen = *m;
    auto p = std::make_unique<UvcProducer>(std::move(dev), std::move(modes));
    failure = p->Apply(chosen);
    if (!failure) return p;
    break;
  }
  // The error is written on failure only; success leaves it untouched.
  if (error) *error = failure;
  return nullptr;
}

}  // namespace trelvo
