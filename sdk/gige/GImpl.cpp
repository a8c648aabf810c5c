// The network camera backend: construction, stream start and stop, the frame and event
// handlers, the operations table, capability bits, region alignment and frame-rate limits.
#include "sdk/gige/GImpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/gige/GBytes.h"
#include "sdk/gige/GConfig.h"
#include "sdk/gige/GMngr.h"
#include "sdk/usb/IspMatrix.h"
#include "sdk/usb/RoiLayout.h"

namespace gige {

namespace {
// A missing model counts as having no feature, so callers need no null check of their own.
bool ModelHas(const DeviceModel* m, int bit) { return m && ((m->flag >> bit) & 1); }
}  // namespace

// The camera's info is copied before anything else reads it: the parameter defaults, white balance
// limits, matrix and serial number below all come from this copy. Without a channel it stays empty
// and every parameter default is 0.
GImpl::GImpl(std::shared_ptr<GCam> channel, const DeviceModel* model, CameraConfig* config)
    : Cam(model, &resolution), PlBase(model, config), channel_(std::move(channel)) {
  PlBase::backend = static_cast<Cam*>(this);
  if (channel_) info_ = channel_->info();
  auto def = [&](uint32_t id) { const GParam* p = Param(id); return p ? p->def : 0; };
  if (ModelHas(model, 43)) lightSource = uint16_t(def(33));
  // The black level default is scaled by the deepest format the model flags, tested from the
  // largest factor down so that the first match wins. A default of 10 on a model with bit 13 but
  // neither 14 nor 15 becomes 160; with none of the bits it stays 10.
  if (ModelHas(model, 22)) {
    uint32_t scale = 1;
    if (ModelHas(model, 15)) scale = 256;
    else if (ModelHas(model, 14)) scale = 64;
    else if (ModelHas(model, 13) || ModelHas(model, 53)) scale = 16;
    else if (ModelHas(model, 55)) scale = 8;
    else if (ModelHas(model, 12) || ModelHas(model, 57)) scale = 4;
    blackLevel = uint16_t(uint32_t(def(18)) * scale);
  }
  for (int i = 0; i < 3; ++i) initWbGain[i] = info_.limits3[i];
  std::copy(std::begin(info_.matrix), std::end(info_.matrix), colorMatrix);
  // A serial number is taken whole or not at all: more than 31 characters are refused rather than
  // cut, and the copy of size() + 1 bytes brings the terminating zero along.
  if (!info_.sn.empty() && info_.sn.size() <= 31) {
    std::memcpy(serialNumber, info_.sn.c_str(), info_.sn.size() + 1);
    serialLength = uint32_t(info_.sn.size());
  }
}

GImpl::~GImpl() {
  frameStart_ = nullptr;
  frameDone_ = nullptr;
  std::shared_ptr<GCam> ch;
  {
    // Only the move happens under the lock. stop() runs after it is released, because a call from
    // the receiver that reaches Channel() needs the same mutex.
    std::lock_guard<std::mutex> lk(chMu_);
    ch = std::move(channel_);
  }
  // The receiver calls into this object: it must be gone first.
  if (ch) ch->stop();
}

void GImpl::SetFrameCallbacks(FrameStartFn start, FrameDoneFn done) {
  frameStart_ = std::move(start);
  frameDone_ = std::move(done);
}

// Hands out a shared reference taken under the lock, so the channel stays alive for the length of
// the caller's request even when release() empties the member meanwhile.
std::shared_ptr<GCam> GImpl::Channel() const {
  std::lock_guard<std::mutex> lk(chMu_);
  return channel_;
}

const GParam* GImpl::Param(uint32_t id) const { return info_.Param(id); }
bool GImpl::Listed(uint32_t id) const { return Param(id) != nullptr; }

// ---- request helpers ----

HRESULT GImpl::Put(uint32_t code, int32_t v, uint16_t extra) {
  // The request helpers all answer E_UNEXPECTED once the channel is gone, which is the normal
  // state after release().
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  auto c = GCmd::Make(code);
  c->val[0] = v;
  return ch->put(c, true, extra);
}

// Always sends four values in one request; callers with fewer values leave the rest to the
// declared defaults.
HRESULT GImpl::Block(uint32_t code, int32_t a, int32_t b, int32_t c, int32_t d) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  const int32_t block[4] = {a, b, c, d};
  return ch->putBlock(code, block);
}

HRESULT GImpl::Value(uint32_t code, int32_t& out) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  return ch->readValue(code, out);
}

// ---- stream ----

bool GImpl::IsOpen() {
  auto ch = Channel();
  return ch && ch->isOpen();
}

// Neither callback argument is used: events go through OnEvent to eventCallback_, and frames go
// through the stream sink. The handler captures this object, so the object has to outlive the
// channel's events.
HRESULT GImpl::OpenCam(CamEventCallback, CamFrameCallback) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  const bool busy = PlBase::config && PlBase::config->gigebusy;
  return ch->open(busy, [this](int32_t code, int32_t len, const uint8_t* data) {
    OnEvent(code, len, data);
  });
}

// Empties the member first and closes outside the lock. A second call finds no channel and does
// nothing.
void GImpl::release() {
  std::shared_ptr<GCam> ch;
  {
    std::lock_guard<std::mutex> lk(chMu_);
    ch = std::move(channel_);
  }
  if (ch) ch->close();
}

void GImpl::OnEvent(int32_t code, int32_t len, const uint8_t* data) {
  GLog(kOptLogInfo, "%s: evt = 0x%x, len = %u", "bEvtCallback", unsigned(code), unsigned(len));
  if (eventCallback_) eventCallback_(unsigned(code), data, unsigned(len));
}

// An explicit setting from 0 to 100 wins; a value outside that range means "choose for me".
// Triggered capture then waits for 100 percent, free-running capture uses the global setting, and
// real-time mode uses 0. For example, -1 with trigger mode 0 and realTime 1 gives 0.
uint32_t GImpl::WaitPercent() const {
  int32_t w = waitPercent_.load();
  if (w >= 0 && w <= 100) return uint32_t(w);
  if (triggerMode_ != 0) return 100;
  return realTime == 0 ? g_cfg.GvspWaitPercent.load() : 0;
}

// Sets nothing: it works out whether the engine's real-time option should be on, which takes
// real-time mode without triggering.
bool GImpl::SetRealtimeOption() const { return realTime != 0 && triggerMode_ == 0; }

void GImpl::ApplyRealtimeOption() {
  if (!g_cfg.VardodrvRealtime.load()) return;
  if (auto ch = Channel()) ch->putValue(kEngRealtime, SetRealtimeOption() ? 1 : 0);
}

// The trigger mode is written before the camera is released from pause. Only the result of the
// last request is returned, so a failure of the earlier ones does not show here.
HRESULT GImpl::StartCamera(uint8_t res) {
  InitPipeLineStep1(res);
  SetTriggerMode(triggerMode_);
  if (ModelHas(PlBase::model, 18)) Put(61, 1);
  return Put(8, 0);  // not paused
}

HRESULT GImpl::StartAcquisition() { return Put(0x10000002, 1); }

void GImpl::StopCamera() {
  if (auto ch = Channel()) ch->stop();
}

// Stopping needs neither ring nor count, so cycle passes null and 0. Starting describes the
// expected frame, ties each ring buffer to a GFrameBuf and then starts the channel with this
// object as its sink.
HRESULT GImpl::StartEngine(bool start, FrontBuffer** ring, unsigned count) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  if (!start) {
    ch->stop();
    return S_OK;
  }
  const GResolution* r = CurRes();
  GStartArgs a;
  a.res = resolution;
  uint32_t w = r ? r->width : 0, h = r ? r->height : 0;
  // A binning factor of 0 counts as 1. Binned sizes are rounded down to even: width 1936 with
  // binning 3 gives 645, then 644. Without binning an odd size is kept.
  const uint32_t bx = std::max<uint32_t>(binX_, 1), by = std::max<uint32_t>(binY_, 1);
  w /= bx;
  h /= by;
  if (bx != 1) w &= ~1u;
  if (by != 1) h &= ~1u;
  a.width = w;
  a.height = h;
  a.format = pixelFormat;
  a.waitpercent = WaitPercent();
  // The region the camera really cuts (aligned, or none on a camera that cannot): the frames
  // are settled against it, and a region the camera ignores is cut by the pipeline instead.
  a.roi = GRect{realRoi_.x0, realRoi_.y0, realRoi_.x1, realRoi_.y1};
  a.fbnum = count;
  a.startmode = 1;
  // The table must be complete before the channel starts, because the receiver may ask for a
  // buffer at once. Reassigning it invalidates pointers into it, so no engine may still hold any;
  // cycle gets here only when there is no engine.
  gbufs_.assign(count, GFrameBuf{});
  for (unsigned i = 0; i < count; ++i) {
    // Ring buffers are numbered from 1, which leaves 0 to mean "not part of this stream". The slot
    // is the way back, which FrameDone uses to find the FrontBuffer.
    ring[i]->streamWord = i + 1;
    gbufs_[i].slot = reinterpret_cast<uint64_t>(ring[i]);
  }
  HRESULT hr = ch->start(a, this);
  if (hr < 0) return hr;
  // Engine options follow a successful start; after a failed one the function has already
  // returned.
  ApplyRealtimeOption();
  ch->putValue(kEngPriority, int32_t(streamPriority));
  return hr;
}

// One entry with three uses: no buffers stops the stream, the first hand-over after arming starts
// the receiver, and later calls give used buffers back to the running engine.
HRESULT GImpl::cycle(FrontBuffer** buffers, unsigned count) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  if (!buffers || !count) {
    // Disarming comes before the stop, so that a buffer returned during or after it finds the flag
    // clear and cannot start the receiver again.
    armed_ = false;
    return StartEngine(false, nullptr, 0);
  }
  auto eng = ch->engine();
  if (!eng) {
    // Only the first hand-over after a camera start starts the receiver; late returns of a
    // stopped stream must not restart it.
    if (!armed_.exchange(false)) return S_FALSE;
    // A successful start returns 1, the same value as S_FALSE, so the result alone does not tell a
    // start from an ignored late return.
    HRESULT hr = StartEngine(true, buffers, count);
    return hr < 0 ? hr : 1;
  }
  std::vector<GFrameBuf*> list;
  list.reserve(count);
  // Null buffers and buffers whose number lies outside the current table are skipped, so the
  // engine may get fewer than count.
  for (unsigned i = 0; i < count; ++i) {
    uint64_t k = buffers[i] ? buffers[i]->streamWord : 0;
    if (k >= 1 && k <= gbufs_.size()) list.push_back(&gbufs_[k - 1]);
  }
  return eng->cycleEx(list.data(), uint32_t(list.size()));
}

// Answers false when no stream is running.
bool GImpl::InterruptGrab(bool enter) {
  auto ch = Channel();
  auto eng = ch ? ch->engine() : nullptr;
  return eng ? eng->interrupt_grab(enter) : false;
}

// Called by the receiver when a new frame needs a place; null tells it that no buffer is
// available.
GFrameBuf* GImpl::GetBuffer() {
  FrontBuffer* fb = frameStart_ ? frameStart_() : nullptr;
  if (!fb) return nullptr;
  uint64_t k = fb->streamWord;
  // A buffer that has no entry in the table goes straight back as unfilled; otherwise the ring
  // would lose it for good.
  if (k < 1 || k > gbufs_.size()) {
    if (frameDone_) frameDone_(fb, false);
    return nullptr;
  }
  // The frame's first packet: it was taken with what the device holds now, which the
  // automatic exposure checks against its working settings.
  StampExposure(fb->frame);
  GFrameBuf& g = gbufs_[k - 1];
  // The descriptor is reused from frame to frame, so address, capacity, frame number and trailer
  // are set anew each time. Only the slot keeps its value from StartEngine.
  g.data = fb->frame.data;
  g.capacity = fb->size;
  g.fno = 0;
  g.trailer = 0;
  return &g;
}

// A length of 0 means the frame was given up: its buffer goes back marked unfilled, without frame
// info or exposure control. Any other length is handled as a finished frame.
void GImpl::FrameDone(GFrameBuf* buf, uint32_t len, bool fromDriver) {
  if (!buf) return;
  auto* fb = reinterpret_cast<FrontBuffer*>(buf->slot);
  if (!fb) return;
  (void)fromDriver;  // no filter driver on this platform: the receiver settles lengths itself
  if (len == 0) {
    if (frameDone_) frameDone_(fb, false);
    return;
  }
  OnFrame(fb, buf, len);
}

void GImpl::OnFrame(FrontBuffer* fb, GFrameBuf* buf, uint32_t len) {
  GFrameInfo fi;
  FrameInfo& out = fb->frame.info;
  fb->frame.trailer = buf->trailer;
  // The record is read only from cameras that describe one.
  if (!info_.frameinfo.empty()) {
    ReadFrameInfo(info_, buf->data, len, fi);
    out.flag = fi.flag;
    out.seq = fi.seq;
    out.timestamp = fi.timestamp;
    out.luminance = fi.lum;
    out.framevalue = fi.fv;
    // The two blocks the record leaves to stream backends: items 2 to 5 with mean and peak,
    // then items 10 to 12.
    uint8_t* s1 = out.stream1;
    Wr32(s1, fi.v2);
    Wr16(s1 + 4, fi.v3);
    Wr16(s1 + 6, fi.v4);
    Wr32(s1 + 8, fi.v5);
    Wr32(s1 + 12, fi.mean);
    Wr32(s1 + 16, fi.peak);
    // The second block takes 16 bytes, with the 64-bit item at offset 4. Writing it through Wr64
    // avoids an unaligned access.
    uint8_t* s2 = out.stream2;
    Wr32(s2, fi.v10);
    Wr64(s2 + 4, fi.v11);
    Wr32(s2 + 12, fi.v12);
    // A frame without a fix leaves no position of an earlier frame in its reused buffer.
    const GPosition pos = (fi.flag & 0x40) ? fi.pos : GPosition{};
    out.gpsStart = pos.utcStart;
    out.gpsEnd = pos.utcEnd;
    out.longitude = pos.longitude;
    out.latitude = pos.latitude;
    out.altitude = pos.altitude;
    out.satellites = pos.satellites;
  }
  if (PrivateFlagSet(kOptLogFrame)) {
    // The branches run from the richest record to the poorest and only the first match is logged:
    // a frame with both 0x40 and 0x80 shows its position but not fv and lum. Positions are scaled
    // for reading, so a stored longitude of 113500000 prints as 113.500000.
    if (fi.flag & 0x40)
      GLog(kOptLogFrame,
           "%s: len = %u, seq = %u, ts = %llu, utcstart = %llu, utcend = %llu, longitude = %.6f, latitude = %.6f, "
           "altitude = %.3f, satellite = %hu",
           "onframe", len, fi.seq, (unsigned long long)fi.timestamp, (unsigned long long)fi.pos.utcStart,
           (unsigned long long)fi.pos.utcEnd, fi.pos.longitude / 1e6, fi.pos.latitude / 1e6, fi.pos.altitude / 1e3,
           fi.pos.satellites);
    else if (fi.flag & 0x80)
      GLog(kOptLogFrame, "%s: len = %u, seq = %u, ts = %llu, fv = %llu, lum = %u", "onframe", len, fi.seq,
           (unsigned long long)fi.timestamp, (unsigned long long)fi.fv, fi.lum);
    else if (fi.flag & 0x3)
      GLog(kOptLogFrame, "%s: len = %u, seq = %u, ts = %llu", "onframe", len, fi.seq, (unsigned long long)fi.timestamp);
    else
      GLog(kOptLogFrame, "%s: len = %u", "onframe", len);
  }
  // Exposure control needs the pixels and the info written above, so it runs before the hand-over.
  // After frameDone_ the buffer is no longer this function's to touch.
  AutoExposureFrame(fb->frame);
  if (frameDone_) frameDone_(fb, true);
}

// ---- resolution helpers ----

const GResolution* GImpl::CurRes() const {
  // An index past the camera's list gives null, which the callers turn into a neutral answer such
  // as 0.
  if (resolution >= info_.resolutions.size()) return nullptr;
  return &info_.resolutions[resolution];
}

// Both the model and the current format must exceed 8 bits. Without a model the depth counts as 8,
// so the answer is false.
bool GImpl::Deep() const {
  const unsigned modelDepth = PlBase::model ? PlBase::model->maxbitdepth : 8;
  return modelDepth > 8 && FormatBitDepth(pixelFormat) > 8;
}

// Counts the offered formats with a lower code than the current one, which is the index into a
// list kept in code order. With codes 0, 2 and 5 offered and 5 in use, the result is 2.
uint32_t GImpl::FormatPosition() const {
  uint32_t pos = 0;
  for (uint8_t c = 0; c < pixelFormat && c < 20; ++c)
    if (FormatOffered(info_, c)) ++pos;
  return pos;
}

// The list's length decides how it is read: one entry serves all formats, one entry per offered
// format is indexed by position, and anything else is taken as shallow first, deep second. A
// camera with two formats and two entries is therefore read per format, not by depth.
uint32_t GImpl::PerFormatValue(const std::vector<uint32_t>& list) const {
  if (list.empty()) return 0;
  if (list.size() == 1) return list[0];
  if (list.size() == FormatCount(info_) && FormatOffered(info_, pixelFormat)) return list[FormatPosition()];
  const size_t i = Deep() ? 1 : 0;
  return i < list.size() ? list[i] : list[0];
}

// A non-zero frameRate serves here as a position counted from 1, not as a rate. Values past the
// end use the last entry: with three entries, 5 picks the third. Zero or an empty list falls back
// to the general clock.
uint32_t GImpl::SensorClock() const {
  const uint16_t s = frameRate;
  if (s && !info_.words7.empty()) return info_.words7[std::min<size_t>(s, info_.words7.size()) - 1];
  return info_.sensorclock;
}

// Finds the line length that keeps the data rate within the maxfps entry, but never below hmin.
// With width 1920, height 1080, margin 45, clock 74250000 and an entry of 30, e is 1125 * 1920 *
// 30 = 64800000 and the result is 2200, provided hmin is not larger.
uint32_t GImpl::LineLength() {
  const GResolution* r = CurRes();
  if (!r) return 0;
  const GResName* ln = nullptr;
  // In low-noise mode the resolution's "LN" entry supplies both lists; a resolution without one
  // keeps its normal values.
  if (GetLowNoise())
    for (const auto& n : r->names)
      if (n.name == "LN") ln = &n;
  const uint32_t hmin = PerFormatValue(ln ? ln->hmin : r->hmin);
  if (r->maxfps.empty()) return hmin;
  // A narrower region carries less data per line, so the computed length shrinks in proportion
  // until hmin takes over.
  const uint64_t W = (roi_.right || roi_.bottom || roi_.left || roi_.top) ? uint64_t(int64_t(roi_.right) - roi_.left)
                                                                          : r->width;
  const uint64_t F = r->extra2 ? r->extra2 : (uint64_t(info_.vminmargin) + r->height) * r->width;
  const uint64_t e = F * PerFormatValue(ln ? ln->maxfps : r->maxfps);
  // Without a frame size or rate there is nothing to divide by, and hmin alone decides.
  if (!e) return hmin;
  const uint64_t v = (W * SensorClock() + e / 2) / e;
  if (v > 0xFFFFFFFFull) return hmin;
  return std::max<uint32_t>(hmin, uint32_t(v));
}

// Clock divided by lines times line length. With the figures 74250000, 1125 lines and length 2200,
// a bandwidth of 100 percent gives 30, and 50 percent doubles the length to 4400 and gives 15.
int GImpl::GetMaxFrameRate() {
  const GResolution* r = CurRes();
  if (!r) return 0;
  const bool hasRoi = roi_.right || roi_.bottom || roi_.left || roi_.top;
  // A non-zero extra1 fixes the line count, so a smaller region then gains no speed. Otherwise the
  // region's height plus the margin counts.
  const uint64_t lines =
      r->extra1 ? r->extra1 : uint64_t(hasRoi ? int64_t(roi_.bottom) - roi_.top : r->height) + info_.vminmargin;
  const uint32_t percent = bandwidth;
  // A zero percent, line length or line count would divide by zero: no limit can be given.
  if (!percent || !lines) return 0;
  // The length is rounded up to even; the cap of 0xFFFE keeps that step within 16 bits.
  uint64_t L = std::min<uint64_t>(uint64_t(LineLength()) * 100 / percent, 0xFFFE);
  L = (L + 1) & ~uint64_t(1);
  if (!L) return 0;
  return int(SensorClock() / (lines * L));
}

// One more than the whole quotient, so the result is at least 1 and stays above the longest frame
// time. Clock 74250000, line length 2200 and vminmax 10000 give 3 + 1 = 4.
int GImpl::GetMinFrameRate() {
  const GResolution* r = CurRes();
  if (!r || r->hmin.empty()) return 1;
  // A one-entry list serves every depth.
  const uint32_t h = Deep() && r->hmin.size() > 1 ? r->hmin[1] : r->hmin[0];
  const uint64_t d = uint64_t(h) * info_.vminmax;
  if (!d) return 1;
  return int(SensorClock() / d + 1);
}

// The line length travels with the rate. It depends on region, format and low-noise mode, so a
// change of these makes the value sent earlier stale.
HRESULT GImpl::SetFrameRate(unsigned rate) {
  if (!ModelHas(PlBase::model, 38)) return E_NOTIMPL;
  return Block(0x1011, int32_t(rate), int32_t(LineLength()));
}

HRESULT GImpl::SetBandwidth(unsigned percent, int apply) {
  if (!ModelHas(PlBase::model, 38)) return E_NOTIMPL;
  // Only the low byte of the percentage is sent, and the precise rate is applied again only if the
  // camera accepted it.
  HRESULT hr = Put(0x1010, uint8_t(percent));
  if (hr >= 0 && apply) ApplyPrecise();
  return hr;
}

// ---- capability bits ----

uint64_t GImpl::GetFeatures() {
  // Some bits also act as guards in this class: 0x200 opens the four delay setters and 0x10000
  // opens ResetDefect. Changing their conditions changes which calls are refused.
  uint64_t f = 0;
  auto set = [&](uint64_t bit, bool on) { if (on) f |= bit; };
  const uint32_t f2 = info_.flags2;
  set(0x2 | 0x10000000 | 0x20000000, info_.ioctrol != 0);
  set(0x4, f2 & 0x2);
  set(0x8, Listed(20));
  set(0x10, Listed(72));
  set(0x20, Listed(21));
  set(0x40, f2 & 0x10);
  set(0x80, Listed(24));
  set(0x100, Listed(26));
  set(0x200, Listed(0x2050) || Listed(0x2051) || Listed(0x2053));
  set(0x400, Listed(23));
  set(0x1000, Listed(67));
  set(0x2000, Listed(71));
  set(0x4000, Listed(54) || Listed(55) || Listed(56));
  set(0x10000, ModelHas(PlBase::model, 56) || (f2 & 0x40));
  set(0x20000, f2 & 0x4);
  set(0x40000, f2 & 0x20);
  set(0x100000, Listed(81));
  set(0x800000, Listed(84) || Listed(89));
  set(0x1000000, Listed(85));
  set(0x2000000, Listed(86));
  set(0x4000000, Listed(87));
  set(0x8000000, Listed(88));
  set(0x40000000, Listed(89));
  set(0x100000000ull, Listed(94));
  return f;
}

// ---- regions ----

HRESULT GImpl::WriteRoi(const RealRoi&) {
  // The region passed in is not sent from here; StartEngine passes realRoi_ to the channel when
  // the stream starts.
  if (!Channel()) return E_UNEXPECTED;
  bEvtCallback();
  return S_OK;
}

// The start edges round down and the end edges round up, so the result covers the requested
// region. With factors of 16, x from 100 to 1001 becomes 96 to 1008. Factors of 2 or less are not
// applied. All zeros come back from a camera that cannot cut regions.
RealRoi GImpl::AdjustRoi(const RealRoi& in) {
  if (!(info_.flags & FLAG_ROI_HARDWARE)) return RealRoi{0, 0, 0, 0};
  auto down = [](uint32_t v, uint32_t f) { return f > 2 ? v / f * f : v; };
  // The sum is formed in 64 bits because v + f - 1 could wrap for values near the 32-bit limit.
  auto up = [](uint32_t v, uint32_t f) { return f > 2 ? uint32_t((uint64_t(v) + f - 1) / f * f) : v; };
  RealRoi r{down(in.x0, info_.roifactor[0]), down(in.y0, info_.roifactor[1]), up(in.x1, info_.roifactor[2]),
            up(in.y1, info_.roifactor[3])};
  const GResolution* res = CurRes();
  const uint32_t W = res ? res->width : 0, H = res ? res->height : 0;
  // An all-zero region stands for the full resolution.
  if (r == RealRoi{0, 0, 0, 0}) r = RealRoi{0, 0, W, H};
  const uint32_t m0 = info_.roimin[0] > 2 ? info_.roimin[0] : 0, m1 = info_.roimin[1] > 2 ? info_.roimin[1] : 0;
  // A region that is too narrow grows on the side with more room. For width 1920 and a minimum of
  // 64, 0 to 32 becomes 0 to 64, while 1856 to 1888 becomes 1824 to 1888. The height below follows
  // the same rule.
  if (m0 && r.x1 >= r.x0 && r.x1 - r.x0 < m0) {
    if (int64_t(r.x0) < int64_t(W) - int64_t(r.x1)) r.x1 = r.x0 + m0;
    else r.x0 = r.x1 >= m0 ? r.x1 - m0 : 0;
  }
  if (m1 && r.y1 >= r.y0 && r.y1 - r.y0 < m1) {
    if (int64_t(r.y0) < int64_t(H) - int64_t(r.y1)) r.y1 = r.y0 + m1;
    else r.y0 = r.y1 >= m1 ? r.y1 - m1 : 0;
  }
  return r;
}

HRESULT GImpl::AdjustRoiN(RealRoi* real, const RealRoi* regions, unsigned count) {
  // A null region list is accepted only with a count of 0.
  if (!real || (!regions && count)) return E_INVALIDARG;
  std::vector<RoiRect> rr(count);
  for (unsigned i = 0; i < count; ++i)
    rr[i] = RoiRect{int32_t(regions[i].x0), int32_t(regions[i].y0), int32_t(regions[i].x1), int32_t(regions[i].y1)};
  unsigned s[4] = {1, 1, 1, 1};
  // The limits are used only when the list has exactly five entries, and its first entry is passed
  // over. Otherwise all four steps stay 1.
  if (info_.roinlimits.size() == 5)
    for (int i = 0; i < 4; ++i) s[i] = info_.roinlimits[size_t(i) + 1];
  RoiRect out{0, 0, 0, 0};
  HRESULT hr = CalcRoiN(out, rr.data(), count, s[0], s[1], s[2], s[3]);
  // The caller's region is written only on success, so a refused request leaves it as it was.
  if (hr >= 0) *real = RealRoi{uint32_t(out.left), uint32_t(out.top), uint32_t(out.right), uint32_t(out.bottom)};
  return hr;
}

// ---- the operations table ----

HRESULT GImpl::DeviceReset() { return Put(3, 1); }
HRESULT GImpl::IspEn(int on) { return Put(61, uint8_t(on)); }
HRESULT GImpl::SetExpoTime(unsigned time) { return Put(11, int32_t(time)); }
HRESULT GImpl::SetExpoGain(unsigned short gain) { return Put(12, gain); }
// Time and gain travel in one request, unlike the two setters above, so they are not split over
// separate commands.
HRESULT GImpl::SetExpoBoth(unsigned time, unsigned short gain) { return Block(47, int32_t(time), gain); }
HRESULT GImpl::SetSpeed(unsigned short level) { return Put(15, level); }

// The argument is ignored and the member triggerMode_ is sent, so it must be up to date before the
// call. If the camera refuses the mode, the source and the mix setting are not sent.
void GImpl::SetTriggerMode(uint8_t) {
  if (Put(0x2028, triggerMode_) < 0) return;
  // The trigger source matters only for modes above 1, and only sources 0 to 4 are passed on.
  if (triggerMode_ > 1 && ioTriggerSource_ < 5)
    if (auto ch = Channel()) ch->putValue(0x205E, ioTriggerSource_);
  Put(0x2075, triggerMix_ ? 1 : 0);
}

HRESULT GImpl::SoftwareTrigger(unsigned count) { return Put(0x2029, uint16_t(count)); }

HRESULT GImpl::SetLEDState(unsigned short index, unsigned short state, unsigned short period) {
  if (!Channel()) return E_UNEXPECTED;
  if (!Listed(27)) return E_NOTIMPL;
  return Block(27, index, state, period, 0);
}

// Sends the member skip, which must already hold the new value.
HRESULT GImpl::SetBinSkip() { return Put(25, int32_t(skip)); }

// Refuses a call before anything is sent: E_UNEXPECTED without a channel, E_NOTIMPL when the
// camera does not list the parameter. It returns from the enclosing function, so it fits only
// functions that return an HRESULT.
#define GUARD(p)                         \
  do {                                   \
    if (!Channel()) return E_UNEXPECTED; \
    if (!Listed(p)) return E_NOTIMPL;    \
  } while (0)

HRESULT GImpl::SetHeat(unsigned short level) { GUARD(32); return Put(32, level); }

HRESULT GImpl::SetTecEnable(int on) {
  if (!Channel()) return E_UNEXPECTED;
  if (!(info_.flags & FLAG_TEC)) return E_NOTIMPL;
  return Put(0x101D, on);
}

HRESULT GImpl::SetTecTarget(int target) { GUARD(0x101E); return Put(0x101E, target); }
HRESULT GImpl::SetFan(int speed) { GUARD(0x101C); return Put(0x101C, uint16_t(speed)); }

HRESULT GImpl::SetConversionGain(int gain) {
  if (!Channel()) return E_UNEXPECTED;
  if (!(ModelHas(PlBase::model, 26) || ModelHas(PlBase::model, 35)) || !Listed(19)) return E_NOTIMPL;
  const GParam* p = Param(19);
  // The range is tested on the low byte, the part that is sent: 257 is treated as 1. The parameter
  // pointer cannot be null here, because Listed(19) has just been checked.
  const int32_t v = uint8_t(gain);
  if (v < p->min || v > p->max) return E_INVALIDARG;
  return Channel()->putValue(19, v);
}

HRESULT GImpl::SetBlackLevel(int level) { GUARD(18); return Put(18, uint16_t(level)); }

HRESULT GImpl::GetTemperature(short* temperature) {
  if (!Channel()) return E_UNEXPECTED;
  if (!(info_.flags & FLAG_TEMPERATURE)) return E_NOTIMPL;
  int32_t v = 0;
  HRESULT hr = Value(0x1023, v);
  if (hr < 0) return hr;
  // A reading this low is treated as a failed measurement, and the caller's value stays untouched.
  if (v <= -2730) return E_FAIL;
  if (temperature) *temperature = short(v);
  return S_OK;
}

// The argument is ignored: GetLowNoise() supplies the state, so it must be changed before this
// call.
HRESULT GImpl::SetLowNoise(int) {
  if (!Channel()) return E_UNEXPECTED;
  if (!(info_.flags & FLAG_LOW_NOISE)) return E_NOTIMPL;
  HRESULT hr = Put(22, GetLowNoise() ? 1 : 0);
  // LineLength depends on low-noise mode only where the resolution has an "LN" entry, so only then
  // is the precise rate applied again.
  if (hr >= 0)
    if (const GResolution* r = CurRes())
      for (const auto& n : r->names)
        if (n.name == "LN") {
          ApplyPrecise();
          break;
        }
  return hr;
}

HRESULT GImpl::IspSetWB(const int gain[3]) {
  if (!gain) return E_INVALIDARG;
  GLog(kOptLogInfo, "%s: %d, %d, %d", "IspSetWB", gain[0], gain[1], gain[2]);
  return Block(48, gain[0], gain[1], gain[2]);
}

HRESULT GImpl::IspSetBB(const short level[3]) {
  if (!level) return E_INVALIDARG;
  GLog(kOptLogInfo, "%s: %hu, %hu, %hu", "IspSetBB", uint16_t(level[0]), uint16_t(level[1]), uint16_t(level[2]));
  return Block(49, level[0], level[1], level[2]);
}

// The nine coefficients travel as 16-bit words in one 18-byte block, not in the command's value
// fields. Element 4, for example, fills bytes 8 and 9.
HRESULT GImpl::IspSetMatrix(const double matrix[9]) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  if (!matrix) return E_INVALIDARG;
  uint8_t payload[18];
  int16_t v[9];
  for (int i = 0; i < 9; ++i) {
    v[i] = IspMatrixWord(matrix[i]);
    Wr16(payload + 2 * i, uint16_t(v[i]));
  }
  GLog(kOptLogInfo, "%s: %f, %f, %f, %f, %f, %f, %f, %f, %f", "IspSetMatrix", matrix[0], matrix[1], matrix[2],
       matrix[3], matrix[4], matrix[5], matrix[6], matrix[7], matrix[8]);
  if (PrivateFlagSet(0x10000))
    GLog(kOptLogInfo, "%s: %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd", "IspSetMatrix", v[0], v[1], v[2], v[3], v[4],
         v[5], v[6], v[7], v[8]);
  auto c = GCmd::Make(50);
  c->data.assign(payload, payload + sizeof payload);
  return ch->put(c, true);
}

HRESULT GImpl::IspSetAWBRect(unsigned short x, unsigned short y, unsigned short w, unsigned short h) {
  GLog(kOptLogInfo, "%s = %hu, %hu, %hu, %hu", "IspSetAWBRect", x, y, w, h);
  return Block(44, x, y, w, h);
}

HRESULT GImpl::IspSetAERect(unsigned short x, unsigned short y, unsigned short w, unsigned short h) {
  GLog(kOptLogInfo, "%s: %hu, %hu, %hu, %hu", "IspSetAERect", x, y, w, h);
  return Block(45, x, y, w, h);
}

HRESULT GImpl::IspSetABBRect(unsigned short x, unsigned short y, unsigned short w, unsigned short h) {
  GLog(kOptLogInfo, "%s: %hu, %hu, %hu, %hu", "IspSetABBRect", x, y, w, h);
  return Block(46, x, y, w, h);
}

// The table must hold 2^bitDepth entries. Up to 8 bits each entry is sent as one byte, above that
// as two: depth 12 reads 4096 entries and sends 8192 bytes.
HRESULT GImpl::IspSetGamma(const unsigned short* table, unsigned bitDepth) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  if (!table || bitDepth > 16) return E_INVALIDARG;
  const size_t n = size_t(1) << bitDepth;
  std::vector<uint8_t> bytes;
  if (bitDepth <= 8) {
    bytes.resize(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(table[i]);
  } else {
    bytes.resize(n * 2);
    for (size_t i = 0; i < n; ++i) Wr16(&bytes[2 * i], table[i]);
  }
  GLog(kOptLogInfo, "%s: bitdepth = %u, n = %u", "IspSetGamma", bitDepth, unsigned(n));
  return ch->putBytes(57, bytes.data(), bytes.size());
}

// Both ends are told: the receiving engine first, then the camera, whose answer is returned.
HRESULT GImpl::Pause(int on) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  ch->putValue(kEngPause, on);
  return Put(8, on);
}

HRESULT GImpl::Flush() {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  ch->putValue(kEngFlush, 0);
  return Put(42, 1);
}

// The wait percentage comes from the member realTime, not from mode, so the member must be updated
// first for the engine to get the matching value.
HRESULT GImpl::SetRealtime(int mode) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  ch->putValue(kEngWaitPercent, int32_t(WaitPercent()));
  return Put(43, uint8_t(mode));
}

HRESULT GImpl::SetSharpen(uint32_t word) { GUARD(20); return Put(20, uint16_t(word)); }
HRESULT GImpl::SetDenoise(int level) { GUARD(21); return Put(21, uint8_t(level)); }
HRESULT GImpl::SetAntiShutter(int value) { GUARD(26); return Put(26, uint8_t(value)); }

// One listed delay parameter of the three is enough to open all four setters; whether the camera
// takes that particular delay shows only in its answer.
#define GUARD_DELAY()                              \
  do {                                             \
    if (!Channel()) return E_UNEXPECTED;           \
    if (!(GetFeatures() & 0x200)) return E_NOTIMPL; \
  } while (0)

// Both line delays keep the one code the camera's command list gives for them.
constexpr uint32_t kLineDelayCode = 0x2053;

HRESULT GImpl::SetExposurePostDelay(unsigned d) { GUARD_DELAY(); return Put(0x2050, int32_t(d)); }
HRESULT GImpl::SetExposurePreDelay(unsigned d) { GUARD_DELAY(); return Put(0x2051, int32_t(d)); }
HRESULT GImpl::SetLinePostDelay(unsigned d) { GUARD_DELAY(); return Put(kLineDelayCode, int32_t(d)); }
HRESULT GImpl::SetLinePreDelay(unsigned d) { GUARD_DELAY(); return Put(kLineDelayCode, int32_t(d)); }

// At most 32 offsets are copied and count gives the number really filled; the remaining values
// stay 0.
IspInfo GImpl::GetIspInfo() {
  IspInfo r{};
  const size_t n = std::min<size_t>(info_.ispoffset.size(), 32);
  for (size_t i = 0; i < n; ++i) r.values[i] = int16_t(info_.ispoffset[i]);
  r.count = uint16_t(n);
  return r;
}

HRESULT GImpl::GetPower(uint32_t* power) {
  int32_t v = 0;
  HRESULT hr = Value(34, v);
  if (hr >= 0 && power) *power = uint32_t(v);
  return hr;
}

HRESULT GImpl::SetGlobalReset(int on) { GUARD(23); return Put(23, on); }

HRESULT GImpl::GetSequencerMode(uint8_t* mode) {
  GUARD(0x2054);
  int32_t v = 0;
  HRESULT hr = Value(0x2054, v);
  if (hr >= 0 && mode) *mode = v != 0;
  return hr;
}

HRESULT GImpl::SetSequencerMode(int on) { GUARD(0x2054); return Put(0x2054, uint8_t(on)); }
// The sequencer's detail commands 0x2055 to 0x2057 are guarded by the mode parameter 0x2054, not
// by their own codes.
HRESULT GImpl::SetSequencerNumber(unsigned n) { GUARD(0x2054); return Put(0x2055, int32_t(n)); }
HRESULT GImpl::SetSequencerExpoTime(unsigned i, unsigned t) { GUARD(0x2054); return Block(0x2056, int32_t(i), int32_t(t)); }
HRESULT GImpl::SetSequencerGain(unsigned i, unsigned short g) { GUARD(0x2054); return Block(0x2057, int32_t(i), g); }

int GImpl::GetHwEvent(unsigned) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  if (!ModelHas(PlBase::model, 42)) return E_NOTIMPL;
  int32_t v = 0;
  HRESULT hr = ch->getInt(51, 0, v);
  if (hr < 0) return hr;
  // The camera's value is inverted: 0 is reported as 1 and anything else as 0. Negative results
  // are errors.
  return v == 0 ? 1 : 0;
}

HRESULT GImpl::SetHwEvent(unsigned code, int value) {
  if (!Channel()) return E_UNEXPECTED;
  if (!ModelHas(PlBase::model, 42)) return E_NOTIMPL;
  return Block(51, uint16_t(code), uint8_t(value));
}

HRESULT GImpl::SetTestPattern(int pattern) { GUARD(38); return Put(38, pattern); }

// Writes the result only on success and accepts a null pointer, so callers can pass theirs through
// unchecked.
HRESULT GImpl::UnsignedValue(uint32_t code, uint32_t* value) {
  int32_t v = 0;
  HRESULT hr = Value(code, v);
  if (hr >= 0 && value) *value = uint32_t(v);
  return hr;
}

HRESULT GImpl::GetChamberHT(uint32_t* value) {
  GUARD(0x1024);
  return UnsignedValue(0x1024, value);
}

HRESULT GImpl::GetEnvHT(uint32_t* value) {
  GUARD(0x1025);
  return UnsignedValue(0x1025, value);
}

// The voltage is the return value itself. A failed read and a negative reading both give 0, so 0
// does not prove that the voltage is zero.
HRESULT GImpl::GetTecVoltage() {
  if (!Channel()) return E_UNEXPECTED;
  int32_t v = 0;
  if (Value(0x101F, v) < 0) return 0;
  return v >= 0 ? v : 0;
}

HRESULT GImpl::SetTecVoltageMax(unsigned voltage) { GUARD(0x101F); return Put(0x101F, int32_t(voltage)); }

HRESULT GImpl::SetLightSource(unsigned short level) {
  if (!Channel()) return E_UNEXPECTED;
  if (!ModelHas(PlBase::model, 43) || !Listed(33)) return E_NOTIMPL;
  return Channel()->putValue(33, level);
}

// Two separate requests: if the second fails, the first has already taken effect.
HRESULT GImpl::SetHdrBK(unsigned short k, unsigned short b) {
  HRESULT hr = Put(54, k);
  if (hr < 0) return hr;
  return Put(55, b);
}

HRESULT GImpl::SetHdrThreshold(unsigned short threshold) { return Put(56, threshold); }
HRESULT GImpl::SetHdrGain(unsigned short a, unsigned short b) { GUARD(74); return Block(74, a, b); }

HRESULT GImpl::SetOverClock(unsigned value) {
  GUARD(63);
  if (int32_t(uint8_t(value)) > Param(63)->max) return E_INVALIDARG;
  HRESULT hr = Put(63, uint8_t(value));
  if (hr >= 0) ApplyPrecise();
  return hr;
}

HRESULT GImpl::SetBitRange(unsigned value) { GUARD(88); return Put(88, uint8_t(value)); }
HRESULT GImpl::SetModeSeqTimestamp(unsigned value) { GUARD(89); return Put(89, uint8_t(value)); }

uint8_t GImpl::GetOverClockMax() {
  const GParam* p = Param(63);
  return p ? uint8_t(p->max) : 0;
}

HRESULT GImpl::ResetSensor() { GUARD(64); return Put(64, 1); }
HRESULT GImpl::ResetSeqTimestamp(unsigned value) { GUARD(84); return Put(84, int32_t(value)); }

namespace {
// The result has room for eight entries; longer lists are cut there, and count matches what was
// copied.
ByteList ShortList(const std::vector<uint8_t>& v) {
  ByteList r{};
  const size_t n = std::min<size_t>(v.size(), 8);
  std::copy(v.begin(), v.begin() + std::ptrdiff_t(n), r.values);
  r.count = uint16_t(n);
  return r;
}
}  // namespace

// The camera names the formats each resolution offers; the camera object asks for the ones
// it must not use there: the camera's other formats. A resolution that names none limits nothing.
ByteList GImpl::GetResPixelFormats(unsigned index) {
  const unsigned i = uint8_t(index);
  if (i >= info_.resolutions.size()) return ByteList{};
  const std::vector<uint8_t>& offered = info_.resolutions[i].formats;
  if (offered.empty()) return ByteList{};
  std::vector<uint8_t> excluded;
  // For a camera with formats 0, 2 and 5 and a resolution that offers 0 and 2, the result is just
  // 5.
  for (uint8_t c = 0; c < 20; ++c)
    if (FormatOffered(info_, c) && std::find(offered.begin(), offered.end(), c) == offered.end()) excluded.push_back(c);
  return ShortList(excluded);
}

ByteList GImpl::GetPixelFormats() { return ShortList(info_.formats); }
ByteList GImpl::GetLanes() { return ShortList(info_.bytes6); }

HRESULT GImpl::SetXY(int x, int y) { GUARD(65); return Block(65, x, y); }

HRESULT GImpl::ResetDefect() {
  if (!Channel()) return E_UNEXPECTED;
  if (!(GetFeatures() & 0x10000)) return E_NOTIMPL;
  return Put(66, 1);
}

HRESULT GImpl::SetLowPower(int on) { GUARD(67); return Put(67, uint8_t(on)); }
HRESULT GImpl::WriteReg(unsigned a, unsigned short b) { return Block(68, uint16_t(a), b); }

HRESULT GImpl::ReadReg(unsigned address, unsigned short* value) {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  const int32_t v[4] = {uint16_t(address), 0, 0, 0};
  std::vector<uint8_t> out;
  HRESULT hr = ch->get(69, v, out, 4);
  if (hr < 0) return hr;
  // A short answer is refused before the 32-bit read, which would otherwise run past its end. Only
  // the low 16 bits of the word are the register's value.
  if (out.size() < 4) return E_INVALIDARG;
  if (value) *value = uint16_t(Rd32(out.data()) & 0xFFFF);
  return S_OK;
}

// Shares command 66 with ResetDefect, which sends 1; this one sends 0 for off and 2 for on.
HRESULT GImpl::SetDpcEnable(int on) { return Put(66, int32_t(uint8_t(on)) * 2); }
HRESULT GImpl::SetReadoutMode(int mode) { GUARD(71); return Put(71, uint8_t(mode)); }
HRESULT GImpl::SetTailLight(int on) { GUARD(72); return Put(72, on); }
HRESULT GImpl::SetCDS(int value) { GUARD(81); return Put(81, uint8_t(value)); }
HRESULT GImpl::SetTriggerCancelMode(int mode) { GUARD(85); return Put(85, uint8_t(mode)); }
HRESULT GImpl::SetMechanicalShutter(int value) { GUARD(86); return Put(86, uint8_t(value)); }

HRESULT GImpl::GetUptime(uint32_t* seconds) {
  GUARD(87);
  int32_t v = 0;
  HRESULT hr = Value(87, v);
  if (hr >= 0 && seconds) *seconds = uint32_t(v);
  return hr;
}

HRESULT GImpl::SetLane(unsigned lanes) { return Put(90, uint8_t(lanes)); }
HRESULT GImpl::SetVoltageBias(unsigned bias) { return Put(91, uint16_t(bias)); }

int GImpl::GetValue86() {
  auto ch = Channel();
  if (!ch) return E_UNEXPECTED;
  const bool item13 = std::any_of(info_.frameinfo.begin(), info_.frameinfo.end(),
                                  [](const GFrameInfoItem& i) { return i.id == 13; });
  // Without the parameter or frame info item 13 the answer is 0; a failed read gives -1 instead.
  if (!Listed(92) || !item13) return 0;
  int32_t v = 0;
  if (ch->getInt(92, 0, v) < 0) return -1;
  return v;
}

int GImpl::GetFrameExtra() { return Channel() ? 4 : 0; }

#undef GUARD_DELAY
#undef GUARD

// ---- image settings ----

void GImpl::SetPriority(uint32_t value) {
  // The value is stored even without a channel, and StartEngine sends it again for each new
  // stream.
  streamPriority = value;
  if (auto ch = Channel()) ch->putValue(kEngPriority, int32_t(value));
}

void GImpl::SetRealTime(uint32_t value) {
  realTime = value;
  ApplyRealtimeOption();
}

// ---- ImplG ----

ImplG::ImplG(std::shared_ptr<GCam> channel, const DeviceModel* model, CameraConfig* config, win::Clock* clock)
    : BaseImpl(model, config, clock), GImpl(std::move(channel), model, config) {
  Bind(static_cast<Cam*>(this), static_cast<PlBase*>(this));
  // GetBuffer takes ring buffers through the first callback. Filled and abandoned ones alike go
  // back through the second, with the flag telling them apart.
  SetFrameCallbacks([this] { return get_front(nullptr); },
                    [this](FrontBuffer* b, bool filled) { release_front(b, filled); });
}

// The camera is set up and unpaused, then told to acquire, and the stream is armed only when both
// succeeded. The receiver itself starts later, at the first buffer hand-over in cycle.
HRESULT ImplG::ApplyResolution(uint8_t res, HRESULT) {
  HRESULT hr = StartCamera(res);
  if (hr < 0) return hr;
  hr = StartAcquisition();
  if (hr < 0) return hr;
  ArmStream();
  return hr;
}

void ImplG::StopDevice() { StopCamera(); }

ImplG* MakeImplG(std::shared_ptr<GCam> channel, const char16_t* options, win::Clock* clock) {
  // The model, serial number and configuration are all read before the channel is moved into the
  // new object, since the local pointer is empty afterwards. An empty serial number is passed on
  // as null. The caller owns the returned object.
  if (!channel || !channel->model()) return nullptr;
  const DeviceModel* model = channel->model();
  const std::string& sn = channel->info().sn;
  CameraConfig* cfg = Implcfg(model, options ? options : u"", sn.empty() ? nullptr : sn.c_str());
  auto* impl = new ImplG(std::move(channel), model, cfg, clock);
  // The open-time settings: pixel formats and the stored settings of the camera.
  impl->PlbFirstOpen1();
  impl->PlbFirstOpen2();
  return impl;
}

}  // namespace gige
