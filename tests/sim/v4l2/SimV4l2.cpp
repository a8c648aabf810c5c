/*
 * Emulates V4L2 capture devices in memory and stands in for the engine's node listing and opening
 * while installed. An opened node forwards ioctls, maps, polls and wakes to a shared camera
 * object, whose changing state is guarded by one mutex. A stream follows the driver's order: set
 * the format, request buffers, queue them, switch the stream on, poll, dequeue, queue again. No
 * thread makes frames: Poll moves a queued buffer to the done list when its frame is due, and the
 * dequeue only collects it. Calls answer 0 or a positive errno value directly.
 */
#include "tests/sim/v4l2/SimV4l2.h"

#include "app/engine/V4l2Device.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>

namespace trelvo::sim {

namespace {

constexpr uint32_t kMaxBuffers = 32;
// With at most 32 buffers the highest offset is 31 << 24 = 520093696, which fits the 32-bit field.
// Map shifts back by the same amount to find the index.
constexpr uint32_t kOffsetShift = 24;  // buffer i lies at offset i << 24

uint8_t Clip(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Automatic switches of the device: the manual control cannot be written while its switch is on.
bool SwitchOn(uint32_t autoId, int32_t v) {
  // This menu cannot be tested for nonzero: full auto is item 0 and manual is item 1. In manual
  // and shutter priority the exposure time is the user's, so both count as off.
  if (autoId == V4L2_CID_EXPOSURE_AUTO) return v == V4L2_EXPOSURE_AUTO || v == V4L2_EXPOSURE_APERTURE_PRIORITY;
  return v != 0;
}
// Gives the switch that locks a manual control, or 0 when none does; the write in CtrlIoctl then
// skips the lock check.
uint32_t AutoOf(uint32_t id) {
  switch (id) {
    case V4L2_CID_WHITE_BALANCE_TEMPERATURE: return V4L2_CID_AUTO_WHITE_BALANCE;
    case V4L2_CID_HUE: return V4L2_CID_HUE_AUTO;
    case V4L2_CID_GAIN: return V4L2_CID_AUTOGAIN;
    case V4L2_CID_FOCUS_ABSOLUTE: return V4L2_CID_FOCUS_AUTO;
    case V4L2_CID_EXPOSURE_ABSOLUTE: return V4L2_CID_EXPOSURE_AUTO;
    default: return 0;
  }
}

// Fills a fixed-size text field of a V4L2 struct. Zeroing first and copying at most n - 1 bytes
// keeps it terminated even when the text is cut; n must be at least 1, or n - 1 wraps around.
void Copy(uint8_t* dst, size_t n, const std::string& s) {
  std::memset(dst, 0, n);
  std::memcpy(dst, s.data(), std::min(n - 1, s.size()));
}

}  // namespace

// Order matters here: the constructor starts with the first size of the first format, so YUYV
// 640x480. Intervals are seconds per frame, {1, 30} being 30 frames a second, and the first one
// listed becomes current when its size is set.
SimV4l2Camera::Config SimV4l2Camera::DefaultConfig() {
  Config c;
  c.formats = {{V4L2_PIX_FMT_YUYV, {{640, 480, {{1, 30}, {1, 15}}}, {320, 240, {{1, 30}}}, {1280, 720, {{1, 10}, {1, 5}}}}},
               {V4L2_PIX_FMT_MJPEG, {{640, 480, {{1, 30}}}, {1280, 720, {{1, 30}, {1, 15}}}}}};
  c.controls = DefaultControls();
  return c;
}

// Columns are id, minimum, maximum, step, default, current value, type and menu mask. Hue and gain
// start away from their defaults (5 and 10 against 0). White balance, exposure and focus start
// with their automatic switch on, so their manual values are refused until it is turned off.
std::vector<V4l2Control> SimV4l2Camera::DefaultControls() {
  const uint32_t kBool = V4L2_CTRL_TYPE_BOOLEAN, kMenu = V4L2_CTRL_TYPE_MENU, kInt = V4L2_CTRL_TYPE_INTEGER;
  return {
      {V4L2_CID_BRIGHTNESS, -64, 64, 1, 0, 0, kInt, 0},
      {V4L2_CID_CONTRAST, 0, 64, 1, 32, 32, kInt, 0},
      {V4L2_CID_HUE, -40, 40, 1, 0, 5, kInt, 0},
      {V4L2_CID_HUE_AUTO, 0, 1, 1, 0, 0, kBool, 0},
      {V4L2_CID_SATURATION, 0, 128, 1, 64, 64, kInt, 0},
      {V4L2_CID_SHARPNESS, 0, 6, 1, 3, 3, kInt, 0},
      {V4L2_CID_GAMMA, 72, 500, 1, 100, 100, kInt, 0},
      {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800, 6500, 10, 4600, 4600, kInt, 0},
      {V4L2_CID_AUTO_WHITE_BALANCE, 0, 1, 1, 1, 1, kBool, 0},
      {V4L2_CID_BACKLIGHT_COMPENSATION, 0, 2, 1, 1, 1, kInt, 0},
      {V4L2_CID_GAIN, 0, 100, 1, 0, 10, kInt, 0},
      {V4L2_CID_POWER_LINE_FREQUENCY, 0, 2, 1, 1, 1, kMenu, 0x7},
      // Like most UVC cameras: manual and aperture priority only.
      {V4L2_CID_EXPOSURE_AUTO, 0, 3, 1, 3, 3, kMenu, 0xA},
      {V4L2_CID_EXPOSURE_ABSOLUTE, 3, 2047, 1, 156, 156, kInt, 0},
      {V4L2_CID_EXPOSURE_AUTO_PRIORITY, 0, 1, 1, 0, 0, kBool, 0},
      {V4L2_CID_FOCUS_ABSOLUTE, 0, 250, 5, 0, 0, kInt, 0},
      {V4L2_CID_FOCUS_AUTO, 0, 1, 1, 1, 1, kBool, 0},
      {V4L2_CID_ZOOM_ABSOLUTE, 100, 500, 1, 100, 100, kInt, 0},
      {V4L2_CID_PAN_ABSOLUTE, -36000, 36000, 3600, 0, 0, kInt, 0},
      {V4L2_CID_TILT_ABSOLUTE, -36000, 36000, 3600, 0, 0, kInt, 0},
  };
}

// Without any format or size the picture stays 0x0 with no fourcc; without intervals the 1/30 from
// the member's initializer stays.
SimV4l2Camera::SimV4l2Camera(Config config) : config_(std::move(config)) {
  if (!config_.formats.empty() && !config_.formats[0].sizes.empty()) {
    fourcc_ = config_.formats[0].fourcc;
    width_ = config_.formats[0].sizes[0].width;
    height_ = config_.formats[0].sizes[0].height;
    if (!config_.formats[0].sizes[0].intervals.empty()) interval_ = config_.formats[0].sizes[0].intervals[0];
  }
}

void SimV4l2Camera::Pattern(int x, int y, int w, int h, uint8_t rgb[3]) {
  // Dividing by w - 1 makes the last column reach full red: for w = 640, x = 639 gives 255. The
  // max avoids a division by zero for a picture one pixel wide or high.
  rgb[0] = uint8_t(x * 255 / std::max(1, w - 1));
  rgb[1] = uint8_t(y * 255 / std::max(1, h - 1));
  rgb[2] = ((x / 16 + y / 16) & 1) ? 200 : 50;
}

// BT.601 in the limited range, as UVC cameras send YUYV; each pair shares its chroma.
std::vector<uint8_t> SimV4l2Camera::YuyvFrame(int w, int h) {
  // The width must be even, since each step below writes two pixels as four bytes. Rows are packed
  // at 2 * w bytes, the stride that the format ioctls report.
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      uint8_t a[3], b[3];
      Pattern(x, y, w, h, a);
      Pattern(x + 1, y, w, h, b);
      // Integer weights scaled by 256, with 128 added for rounding. White gives (220 * 255 + 128)
      // / 256 + 16 = 235 and black gives 16, the ends of the limited range.
      auto luma = [](const uint8_t* p) { return Clip((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) / 256 + 16); };
      // Chroma is computed from the mean colour of the two pixels. For grey the weights cancel
      // out, which leaves 128 in both chroma bytes.
      const int r = (a[0] + b[0]) / 2, g = (a[1] + b[1]) / 2, bl = (a[2] + b[2]) / 2;
      uint8_t* at = out.data() + (size_t(y) * size_t(w) + size_t(x)) * 2;
      at[0] = luma(a);
      at[1] = Clip((-38 * r - 74 * g + 112 * bl + 128) / 256 + 128);
      at[2] = luma(b);
      at[3] = Clip((112 * r - 94 * g - 18 * bl + 128) / 256 + 128);
    }
  return out;
}

// Encoded once per size, at a high quality.
std::vector<uint8_t> SimV4l2Camera::JpegFrame(int w, int h) {
  static std::mutex mu;
  static std::map<std::pair<int, int>, std::vector<uint8_t>> cache;
  // Held during the encoding too, so a second caller for the same size waits and then gets the
  // finished bytes. A failed encoding leaves the entry empty, and the next call tries again.
  std::lock_guard lock(mu);
  auto& out = cache[{w, h}];
  if (!out.empty()) return out;
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) Pattern(x, y, w, h, rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3);
  const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* c = avcodec_alloc_context3(enc);
  c->width = w, c->height = h, c->pix_fmt = AV_PIX_FMT_YUVJ422P, c->time_base = {1, 30};
  // The flag makes the encoder work at a fixed quantizer, taken from the quality fields in lambda
  // units. A low quantizer such as 2 means little loss.
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = FF_QP2LAMBDA * 2;
  AVFrame* f = av_frame_alloc();
  AVPacket* p = av_packet_alloc();
  if (avcodec_open2(c, enc, nullptr) == 0) {
    // Format and size must be set before av_frame_get_buffer, which derives the plane sizes from
    // them.
    f->format = c->pix_fmt, f->width = w, f->height = h, f->quality = c->global_quality;
    av_frame_get_buffer(f, 0);
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, AV_PIX_FMT_YUVJ422P, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    const uint8_t* src[4] = {rgb.data(), nullptr, nullptr, nullptr};
    // The RGB source is packed without padding, so its stride is exactly 3 * w; the planes of the
    // frame use their own linesize, which may be padded.
    const int srcStride[4] = {3 * w, 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, h, f->data, f->linesize);
    sws_freeContext(sws);
    if (avcodec_send_frame(c, f) == 0 && avcodec_receive_packet(c, p) == 0) out.assign(p->data, p->data + p->size);
  }
  // Outside the branch above, so that the objects are also released when the encoder did not open.
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return out;
}

// Final for this object, as nothing clears removed_ again. The notify ends a waiting Poll, and the
// ioctl that follows then answers ENODEV. The buffers are kept, so pointers handed out by Map stay
// valid while the camera object lives.
void SimV4l2Camera::Remove() {
  std::lock_guard lock(mu_);
  removed_ = true;
  streaming_ = false;
  cv_.notify_all();
}
// Affects later format changes, buffer requests with a nonzero count and stream starts; a stream
// already running goes on.
void SimV4l2Camera::SetBusy(bool busy) {
  std::lock_guard lock(mu_);
  busy_ = busy;
}
int SimV4l2Camera::BusyAnswers() const {
  std::lock_guard lock(mu_);
  return busyAnswers_;
}
int SimV4l2Camera::FormatRequests() const {
  std::lock_guard lock(mu_);
  return formatRequests_;
}
int SimV4l2Camera::StreamStarts() const {
  std::lock_guard lock(mu_);
  return streamStarts_;
}
// Counts frames when Poll makes them, even if they are never dequeued. The count also numbers the
// frames and is not reset between streams.
int SimV4l2Camera::FramesDelivered() const {
  std::lock_guard lock(mu_);
  return frames_;
}
uint32_t SimV4l2Camera::Fourcc() const {
  std::lock_guard lock(mu_);
  return fourcc_;
}
std::pair<int, int> SimV4l2Camera::Size() const {
  std::lock_guard lock(mu_);
  return {width_, height_};
}
v4l2_fract SimV4l2Camera::Interval() const {
  std::lock_guard lock(mu_);
  return interval_;
}
// An unknown id also gives 0, so the result alone does not tell it from a control whose value is
// 0.
int32_t SimV4l2Camera::Control(uint32_t id) const {
  std::lock_guard lock(mu_);
  for (const auto& c : config_.controls)
    if (c.id == id) return c.value;
  return 0;
}
bool SimV4l2Camera::Removed() const {
  std::lock_guard lock(mu_);
  return removed_;
}

// Points into the camera's own table, so a write through it changes the device. The caller must
// hold mu_.
V4l2Control* SimV4l2Camera::FindControl(uint32_t id) {
  for (auto& c : config_.controls)
    if (c.id == id) return &c;
  return nullptr;
}

// Matches format, width and height exactly and returns null otherwise; callers decide what a miss
// means.
const V4l2Size* SimV4l2Camera::FindSize(uint32_t fourcc, int w, int h) const {
  for (const auto& f : config_.formats)
    if (f.fourcc == fourcc)
      for (const auto& s : f.sizes)
        if (s.width == w && s.height == h) return &s;
  return nullptr;
}

// Runs under mu_, which Ioctl has already taken; locking again here would deadlock.
int SimV4l2Camera::CtrlIoctl(unsigned long request, void* arg) {
  switch (request) {
    case VIDIOC_QUERYCTRL: {
      auto* q = static_cast<v4l2_queryctrl*>(arg);
      const V4l2Control* c = FindControl(q->id);
      if (!c) return EINVAL;
      *q = {};
      q->id = c->id, q->type = c->type, q->minimum = c->minimum, q->maximum = c->maximum;
      q->step = c->step, q->default_value = c->def;
      Copy(q->name, sizeof q->name, "control");
      return 0;
    }
    case VIDIOC_QUERYMENU: {
      auto* m = static_cast<v4l2_querymenu*>(arg);
      const V4l2Control* c = FindControl(m->id);
      // The limit of 31 keeps the shift within the 32-bit mask. With mask 0xA, index 0 is refused
      // and index 1 accepted, which is how a caller finds the gaps in a menu.
      if (!c || c->type != V4L2_CTRL_TYPE_MENU || m->index > 31 || !(c->menuItems >> m->index & 1)) return EINVAL;
      Copy(m->name, sizeof m->name, "item");
      return 0;
    }
    case VIDIOC_G_CTRL: {
      auto* v = static_cast<v4l2_control*>(arg);
      const V4l2Control* c = FindControl(v->id);
      if (!c) return EINVAL;
      v->value = c->value;
      return 0;
    }
    case VIDIOC_S_CTRL: {
      auto* v = static_cast<v4l2_control*>(arg);
      V4l2Control* c = FindControl(v->id);
      if (!c) return EINVAL;
      if (v->value < c->minimum || v->value > c->maximum) return ERANGE;
      // A menu value can be in range and still not exist: exposure mode 2 lies within 0 to 3, but
      // bit 2 of 0xA is clear.
      if (c->type == V4L2_CTRL_TYPE_MENU && !(c->menuItems >> v->value & 1)) return EINVAL;
      // A switch that the table does not contain locks nothing. In the default table gain is
      // therefore writable, while absolute exposure answers EACCES until the exposure mode is set
      // to 1, manual.
      if (const uint32_t a = AutoOf(c->id))
        if (const V4l2Control* sw = FindControl(a); sw && SwitchOn(a, sw->value)) return EACCES;
      c->value = v->value;
      return 0;
    }
    default: return ENOTTY;
  }
}

// Finishes the oldest queued buffer and schedules the next frame. The caller must hold mu_; false
// means that no buffer was queued.
bool SimV4l2Camera::ProduceLocked() {
  if (queued_.empty()) return false;
  const uint32_t index = queued_.front();
  queued_.pop_front();
  // Every frame is the same picture: a buffer is filled the first time it is used.
  if (!filled_[index]) {
    // The cache is shared by all cameras, so it needs a lock besides mu_, which is separate for
    // each camera. It is taken after mu_ and before the lock inside JpegFrame.
    static std::mutex cacheMu;
    static std::map<std::tuple<uint32_t, int, int>, std::vector<uint8_t>> cache;
    std::lock_guard cacheLock(cacheMu);
    auto& bytes = cache[{fourcc_, width_, height_}];
    if (bytes.empty()) bytes = fourcc_ == V4L2_PIX_FMT_YUYV ? YuyvFrame(width_, height_) : JpegFrame(width_, height_);
    auto& buf = buffers_[index];
    // Records the bytes really stored, later reported as bytesused: the whole buffer for YUYV,
    // usually less for MJPEG. The min keeps the copy inside the buffer.
    filled_[index] = uint32_t(std::min(bytes.size(), buf.size()));
    std::memcpy(buf.data(), bytes.data(), filled_[index]);
  }
  // The count is read before it is raised, so the first frame has sequence 0.
  done_.push_back({index, filled_[index], uint32_t(frames_++)});
  // An interval of 1/30 gives 33333 microseconds; the max guards against a zero denominator.
  const auto step = std::chrono::microseconds(int64_t(interval_.numerator) * 1000000 / std::max(1u, interval_.denominator));
  // Adding to the planned time keeps the rate steady. If the reader is late, the schedule restarts
  // from now, so the next frame is due at once but missed ones do not pile up.
  nextFrame_ = std::max(nextFrame_ + step, std::chrono::steady_clock::now());
  return true;
}

// Returns 1 when a dequeue has something to report, a frame or the removal, and 0 after a timeout
// or a wake. Frames are made only here, and only when none is waiting, so at most one finished
// frame is pending.
int SimV4l2Camera::Poll(int timeoutMs, bool* woken) {
  std::unique_lock lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (removed_) return 1;  // the dequeue tells what happened
    // The flag is used up by one call. As it stays set until then, a Wake that comes before the
    // Poll is not lost; it also wins over a finished frame, which stays for the next Poll.
    if (*woken) {
      *woken = false;
      return 0;
    }
    if (!done_.empty()) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (streaming_ && !queued_.empty() && (!config_.realTime || now >= nextFrame_)) {
      ProduceLocked();
      return 1;
    }
    // Tested after the frame check, so a timeout of 0 still delivers a frame that is due.
    if (now >= deadline) return 0;
    // Sleeps to the earlier of the two times: with 100 ms allowed and a frame due in 20 ms, it
    // wakes after 20. With nothing to fill it waits for the deadline, and queueing a buffer or
    // starting the stream notifies it to work this out again.
    const auto until = streaming_ && !queued_.empty() ? std::min(deadline, nextFrame_) : deadline;
    cv_.wait_until(lock, until);
  }
}

// The flag belongs to one opened node but is guarded by the camera's lock. All pollers of the
// camera are notified; those whose own flag is clear go back to waiting.
void SimV4l2Camera::Wake(bool* woken) {
  std::lock_guard lock(mu_);
  *woken = true;
  cv_.notify_all();
}

// Hands out the camera's own memory, not a copy. The pointer is valid until the next accepted
// VIDIOC_REQBUFS, which replaces the buffers.
void* SimV4l2Camera::Map(size_t length, uint32_t offset) {
  std::lock_guard lock(mu_);
  const uint32_t index = offset >> kOffsetShift;
  if (removed_ || index >= buffers_.size() || length > buffers_[index].size()) return nullptr;
  return buffers_[index].data();
}

int SimV4l2Camera::Ioctl(bool captureNode, unsigned long request, void* arg) {
  std::lock_guard lock(mu_);
  if (removed_) return ENODEV;
  if (request == VIDIOC_QUERYCAP) {
    auto* cap = static_cast<v4l2_capability*>(arg);
    *cap = {};
    Copy(cap->driver, sizeof cap->driver, "uvcvideo");
    Copy(cap->card, sizeof cap->card, config_.card);
    Copy(cap->bus_info, sizeof cap->bus_info, config_.bus);
    // Both nodes report the same capabilities for the whole device; device_caps is the field that
    // tells the capture node from the metadata node.
    cap->device_caps = (captureNode ? V4L2_CAP_VIDEO_CAPTURE : V4L2_CAP_META_CAPTURE) | V4L2_CAP_STREAMING;
    cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    return 0;
  }
  // The metadata node can be identified but supports nothing else.
  if (!captureNode) return ENOTTY;
  switch (request) {
    case VIDIOC_QUERYCTRL:
    case VIDIOC_QUERYMENU:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: return CtrlIoctl(request, arg);
    case VIDIOC_ENUM_FMT: {
      auto* f = static_cast<v4l2_fmtdesc*>(arg);
      // EINVAL for an index past the end is what ends the caller's enumeration; sizes and
      // intervals below work the same way.
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= config_.formats.size()) return EINVAL;
      f->pixelformat = config_.formats[f->index].fourcc;
      f->flags = f->pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
      Copy(f->description, sizeof f->description, f->flags ? "Motion-JPEG" : "YUYV 4:2:2");
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(arg);
      for (const auto& f : config_.formats)
        if (f.fourcc == s->pixel_format && s->index < f.sizes.size()) {
          s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
          s->discrete = {uint32_t(f.sizes[s->index].width), uint32_t(f.sizes[s->index].height)};
          return 0;
        }
      return EINVAL;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* i = static_cast<v4l2_frmivalenum*>(arg);
      const V4l2Size* s = FindSize(i->pixel_format, int(i->width), int(i->height));
      if (!s || i->index >= s->intervals.size()) return EINVAL;
      i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      i->discrete = s->intervals[i->index];
      return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      if (request == VIDIOC_S_FMT) {
        // Counted before the busy check, so refused requests are included.
        ++formatRequests_;
        // Allocated buffers block a change even when the stream is off, because they were sized
        // for the current picture. The caller has to request 0 buffers first.
        if (busy_ || streaming_ || !buffers_.empty()) {
          ++busyAnswers_;
          return EBUSY;
        }
        // Like a driver: an unknown size or format becomes the nearest it has (here: its first).
        const V4l2Size* s = FindSize(f->fmt.pix.pixelformat, int(f->fmt.pix.width), int(f->fmt.pix.height));
        // Without a match the current format stays and the call still succeeds, so the caller must
        // read the answer to learn what it got. A match also resets the interval to the first one
        // of that size.
        if (s) {
          fourcc_ = f->fmt.pix.pixelformat, width_ = s->width, height_ = s->height;
          if (!s->intervals.empty()) interval_ = s->intervals[0];
        }
      }
      f->fmt.pix = {};
      f->fmt.pix.width = uint32_t(width_);
      f->fmt.pix.height = uint32_t(height_);
      f->fmt.pix.pixelformat = fourcc_;
      f->fmt.pix.field = V4L2_FIELD_NONE;
      f->fmt.pix.bytesperline = fourcc_ == V4L2_PIX_FMT_YUYV ? uint32_t(width_) * 2 : 0;
      // The same size that VIDIOC_REQBUFS allocates, for both formats: 640x480 gives 614400 bytes.
      f->fmt.pix.sizeimage = uint32_t(width_) * uint32_t(height_) * 2;
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      if (request == VIDIOC_S_PARM) {
        const V4l2Size* s = FindSize(fourcc_, width_, height_);
        // Saved now, because the answer below overwrites the same struct.
        const v4l2_fract want = p->parm.capture.timeperframe;
        if (s)
          for (const auto& i : s->intervals)
            if (uint64_t(i.numerator) * want.denominator == uint64_t(want.numerator) * i.denominator) interval_ = i;
      }
      p->parm.capture = {};
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      p->parm.capture.timeperframe = interval_;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) return EINVAL;
      // A count of 0 frees the buffers and is allowed while another program is busy, but not while
      // this stream runs.
      if (streaming_ || (busy_ && r->count)) {
        ++busyAnswers_;
        return EBUSY;
      }
      // The queues hold indexes into the old buffers, so they have to be emptied together with
      // them.
      buffers_.clear();
      queued_.clear();
      done_.clear();
      // The capped count goes back to the caller, which must use it instead of the number it asked
      // for.
      r->count = std::min(r->count, kMaxBuffers);
      buffers_.assign(r->count, std::vector<uint8_t>(size_t(width_) * size_t(height_) * 2));
      filled_.assign(r->count, 0);
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= buffers_.size()) return EINVAL;
      if (request == VIDIOC_QUERYBUF) {
        b->length = uint32_t(buffers_[b->index].size());
        b->m.offset = b->index << kOffsetShift;
        return 0;
      }
      // A buffer can wait in the queue only once; a second entry would hand out the same memory
      // for two frames.
      if (std::find(queued_.begin(), queued_.end(), b->index) != queued_.end()) return EINVAL;
      queued_.push_back(b->index);
      cv_.notify_all();
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      // Never waits and never makes a frame; without a Poll that produced one, the answer is
      // EAGAIN.
      if (done_.empty()) return EAGAIN;
      const Done d = done_.front();
      done_.pop_front();
      b->index = d.index;
      b->bytesused = d.bytes;
      b->sequence = d.sequence;
      b->flags = V4L2_BUF_FLAG_DONE;
      b->length = uint32_t(buffers_[d.index].size());
      return 0;
    }
    case VIDIOC_STREAMON:
      if (buffers_.empty()) return EINVAL;
      if (busy_) {
        ++busyAnswers_;
        return EBUSY;
      }
      streaming_ = true;
      ++streamStarts_;
      // Makes the first frame due at once instead of one interval later.
      nextFrame_ = std::chrono::steady_clock::now();
      cv_.notify_all();
      return 0;
    case VIDIOC_STREAMOFF:
      // The buffers themselves stay allocated and keep their picture, so a restart only needs them
      // queued again.
      streaming_ = false;
      // Every buffer goes back to the application.
      queued_.clear();
      done_.clear();
      return 0;
    default: return ENOTTY;
  }
}

namespace {

// One opened node. It shares ownership of the camera, so it keeps working after the installed list
// is replaced, and has its own wake flag, so waking one opener does not end the Poll of another.
class SimNode : public V4l2Device {
 public:
  SimNode(std::shared_ptr<SimV4l2Camera> cam, bool capture) : cam_(std::move(cam)), capture_(capture) {}
  int Ioctl(unsigned long request, void* arg) override { return cam_->Ioctl(capture_, request, arg); }
  void* Map(size_t length, uint32_t offset) override { return capture_ ? cam_->Map(length, offset) : nullptr; }
  // Nothing to release, since the mapped memory belongs to the camera.
  void Unmap(void*, size_t) override {}
  int Poll(int timeoutMs) override { return cam_->Poll(timeoutMs, &woken_); }
  void Wake() override { cam_->Wake(&woken_); }

 private:
  std::shared_ptr<SimV4l2Camera> cam_;
  bool capture_;
  bool woken_ = false;  // under the camera's lock
};

struct Node {
  std::string path;
  std::shared_ptr<SimV4l2Camera> cam;
  bool capture;
};

// Guards the two variables below. It may be held while a camera's lock is taken, as Removed does,
// so camera code must not take it in turn.
std::mutex g_mu;
bool g_installed = false;
std::vector<Node> g_nodes;

}  // namespace

// Replaces any earlier set. Paths are numbered across all nodes: two cameras with metadata nodes
// get video0 and video1, then video2 and video3. An empty list means no devices at all, not the
// kernel's.
void InstallV4l2(std::vector<std::shared_ptr<SimV4l2Camera>> cameras) {
  std::lock_guard lock(g_mu);
  g_installed = true;
  g_nodes.clear();
  for (auto& c : cameras) {
    g_nodes.push_back({"/sim/video" + std::to_string(g_nodes.size()), c, true});
    if (c->Settings().metadataNode) g_nodes.push_back({"/sim/video" + std::to_string(g_nodes.size()), c, false});
  }
}

void UseKernelV4l2() {
  std::lock_guard lock(g_mu);
  g_installed = false;
  g_nodes.clear();
}

}  // namespace trelvo::sim

namespace trelvo {

std::vector<std::string> V4l2Nodes() {
  {
    // The inner scope releases the lock before the kernel's devices are searched. A removed camera
    // drops out of the list, while the others keep their paths.
    std::lock_guard lock(sim::g_mu);
    if (sim::g_installed) {
      std::vector<std::string> out;
      for (const auto& n : sim::g_nodes)
        if (!n.cam->Removed()) out.push_back(n.path);
      return out;
    }
  }
  return KernelV4l2Nodes();
}

int OpenV4l2(const std::string& node, std::shared_ptr<V4l2Device>* out) {
  {
    std::lock_guard lock(sim::g_mu);
    if (sim::g_installed) {
      for (const auto& n : sim::g_nodes)
        if (n.path == node) {
          // A removed camera answers ENODEV and an unknown path ENOENT; in both cases out is left
          // untouched.
          if (n.cam->Removed()) return ENODEV;
          *out = std::make_shared<sim::SimNode>(n.cam, n.capture);
          return 0;
        }
      return ENOENT;
    }
  }
  return OpenKernelV4l2(node, out);
}

}  // namespace trelvo
