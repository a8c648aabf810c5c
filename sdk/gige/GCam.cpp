/*
 * Runs the control channel of one GigE camera: caller threads queue requests, and a loop sends
 * them one at a time and pairs them with their answers. put and get append a GCmd to pending_
 * under mu_, wake the manager and block in Wait; next moves one request into current_, req sends
 * it, and onread or timeout ends it through GRes::Complete. Camera events go from onread to a
 * GEventPump thread, so the host's handler does not hold up the loop. The stream engine is started
 * and stopped here too, and timeout watches its progress to report a lost camera.
 */
#include "sdk/gige/GCam.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/win/Utf.h"
#include "sdk/gige/GBytes.h"
#include "sdk/gige/GConfig.h"
#include "sdk/gige/GMngr.h"

namespace gige {

// done is set under the mutex the waiter holds while it tests it, so the wake-up cannot fall
// between that test and the sleep. Negative values mean failure.
void GRes::Complete(int32_t st) {
  if (st < 0) GLog(kOptLogError, "%s: result = 0x%08x", "gres_res", unsigned(st));
  {
    std::lock_guard<std::mutex> lk(m);
    status = st;
    done = true;
  }
  cv.notify_all();
}

// The host's event handler of one open channel and the thread it runs on. Shared with that
// thread, so a handler that closes its own camera leaves the pump alive until it returns.
struct GEventPump {
  // Owns a copy of the payload, because the handler runs after the receive buffer may have been
  // reused.
  struct Item {
    int32_t code;
    std::vector<uint8_t> data;
  };
  GCam::EventFn fn;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Item> queue;
  bool running = false;  // a handler runs now
  bool closing = false;
  std::thread thread;

  // The by-value shared_ptr keeps the pump alive for as long as the thread runs, even after End
  // has detached it. Closing wins over queued events, which are then not delivered.
  static void Run(std::shared_ptr<GEventPump> self) {
    std::unique_lock<std::mutex> lk(self->mu);
    for (;;) {
      self->cv.wait(lk, [&] { return self->closing || !self->queue.empty(); });
      if (self->closing) break;
      Item it = std::move(self->queue.front());
      self->queue.pop_front();
      // The handler is called with the mutex released, so the loop can go on queueing events and
      // the handler can itself call into End without deadlock.
      GCam::EventFn fn = self->fn;
      self->running = true;
      lk.unlock();
      fn(it.code, int32_t(it.data.size()), it.data.empty() ? nullptr : it.data.data());
      lk.lock();
      self->running = false;
      self->cv.notify_all();
    }
  }
  bool OnOwnThread() const { return std::this_thread::get_id() == thread.get_id(); }
  // Stops taking events and waits for a running handler, unless it is the caller.
  void End() {
    const bool own = OnOwnThread();
    {
      std::unique_lock<std::mutex> lk(mu);
      closing = true;
      queue.clear();
      cv.notify_all();
      // On the pump's own thread running is true until the handler returns, so waiting here would
      // never end.
      if (!own) cv.wait(lk, [&] { return !running; });
    }
    // A repeated End stops here, as the thread was already joined or detached.
    if (!thread.joinable()) return;
    if (own) thread.detach();  // ends once the handler that closed returns
    else thread.join();
  }
};

GQueue::GQueue(win::Clock* clock) : clock_(clock), loopStepMs_(this->clock().NowMs()) {
  // A configured time-out of 0 means 15 ms, and a retry count below 2 means 4 attempts.
  timeout_ = g_cfg.GvcpTimeout.load() ? g_cfg.GvcpTimeout.load() : 15;
  retry_ = g_cfg.GvcpRetry.load() >= 2 ? g_cfg.GvcpRetry.load() : 4;
}

// Counts attempts, the first one included: 4 becomes 8 while Lenient() holds.
uint16_t GQueue::EffectiveRetry() const { return uint16_t(Lenient() ? retry_ * 2 : retry_); }

HRESULT GQueue::Wait(const std::shared_ptr<GCmd>& c, uint32_t waitMs) {
  // The loop ends every request it carries, with the answer or with a time-out after its last
  // attempt, on its own schedule: a loop that runs late (a busy machine) sends its attempts
  // late, and a caller that gave up at the nominal end of that schedule would report a
  // time-out for a request still under way. The caller gives up on its own only when the loop
  // has stopped serving the queue (the camera left the list, the manager shut down).
  const uint64_t stalled = std::max<uint64_t>(waitMs, kLoopStalledMs);
  std::unique_lock<std::mutex> lk(c->res->m);
  while (!c->res->done) {
    const uint64_t now = clock().NowMs(), step = loopStepMs_.load();
    // The loop may record a later step after now was read; that counts as no idle time instead of
    // wrapping. With stalled at 1000 and a step 200 ms ago, the wait below lasts at most 800 ms,
    // and then the step is read again.
    const uint64_t idle = now > step ? now - step : 0;
    if (idle >= stalled) break;
    c->res->cv.wait_for(lk, std::chrono::milliseconds(stalled - idle));
  }
  // Positive statuses are folded into S_OK; only negative ones reach the caller as they are.
  if (c->res->done) return c->res->status < 0 ? c->res->status : S_OK;
  // Cleared under the result's mutex; timeout tests it before each retry.
  c->waiting = 0;  // the loop stops retrying it
  return RPC_E_TIMEOUT;
}

// Ends the current request with its answer. The caller has already matched the sequence number and
// checked the length: at least 12 bytes, or 16 for kind 'r', whose status is read at offset 12.
void GQueue::res(const uint8_t* d, size_t n) {
  if (!current_) return;
  const uint32_t code = Rd32(d + 8);
  if (IsNotifyCode(code) && n >= 28) {
    notify(d, n);
    // The answer of a put to one of these codes looks like a notification: it still ends
    // the request its caller waits for.
    if (current_->res) current_->res->Complete(0);
    current_.reset();
    return;
  }
  GLog(kOptLogInfo, "%s: seq = 0x%08x, para = 0x%08x, delta = %u, length = %d", "res", current_->seq, current_->code,
       uint32_t(Now() - current_->first), int(n));
  if (current_->res) {
    int32_t status = 0;
    // Kind 'R' is a success with its payload at byte 12; kind 'r' has a signed status there and
    // its payload at 16. A limit of 0 keeps nothing of an 'R' but all of an 'r'. For getInt, with
    // limit 4, a 28-byte 'R' answer keeps min(16, 4) = 4 bytes.
    if (d[3] == 'R') {
      if (current_->limit && n > 12) current_->data.assign(d + 12, d + 12 + std::min<size_t>(n - 12, current_->limit));
    } else if (d[3] == 'r') {
      status = int32_t(Rd32(d + 12));
      if (n > 16) {
        size_t k = n - 16;
        if (current_->limit) k = std::min<size_t>(k, current_->limit);
        current_->data.assign(d + 16, d + 16 + k);
      }
    }
    // The data is stored before this call takes the result's mutex, so a caller that sees done
    // also sees the bytes.
    current_->res->Complete(status);
  }
  current_.reset();
}

// Codes where a newer request may replace an older unsent one with the same code. put trims the
// back of the queue and next skips at the front; both touch only neighbours that nobody waits for,
// so the order relative to other codes holds.
bool IsCoalesced(uint32_t code) {
  static const uint32_t kCodes[] = {9,  10, 11, 12, 15, 0x1010, 0x1011, 18, 19, 20, 21, 22, 23, 24, 25,
                                    26, 27, 0x101C, 0x101D, 0x101E, 32, 33, 38, 43, 44, 45, 46, 47, 48, 49,
                                    50, 53, 54, 55, 56, 60, 63, 67, 71, 72, 81, 83, 85, 86};
  static_assert(sizeof kCodes / sizeof kCodes[0] == 44);
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

// Codes whose values arrive through notify and are kept in notes_; readValue answers them from
// there without asking the camera.
bool IsNotifyCode(uint32_t code) {
  return code == 34 || code == 4131 || code == 4132 || code == 4133 || code == 4148 || code == 4127;
}

// Serialises a request. The code picks the layout first, and only codes without a fixed layout are
// shaped by their data and values. Sequence number and code sit at bytes 4 and 8, and the buffer
// starts zeroed, so unused tail bytes go out as 0. A retry builds the same bytes again, with the
// same sequence number.
std::vector<uint8_t> BuildRequest(const GCmd& c) {
  std::vector<uint8_t> d;
  auto head = [&](size_t len, uint8_t kind) {
    d.assign(len, 0);
    WrHeader(d.data(), c.cid, char(kind));
    // Open and close are bare 4-byte headers without a sequence number, which is why onread pairs
    // their answers by the code of the current request.
    if (len >= 12) {
      Wr32(d.data() + 4, c.seq);
      Wr32(d.data() + 8, c.code);
    }
  };
  auto copy = [&](size_t at) {
    // Clips the data to the room left: 2000 bytes copied to offset 16 of a 1040-byte datagram
    // become 1024. An offset beyond the end gives 0.
    size_t n = std::min(c.data.size(), d.size() - std::min(at, d.size()));
    if (n) std::memcpy(d.data() + at, c.data.data(), n);
  };
  if (c.code == kCodeOpen) {
    head(4, 'O');
  } else if (c.code == kCodeClose) {
    head(4, 'C');
  } else if (c.kind == 'P' && (c.code == 2 || c.code == 58 || c.code == 59)) {
    // Reading the same codes back gives the same shape: 1300 bytes less the 12-byte head are the
    // 1288 that get expects, with the length at 20 - 12 = 8 and the text from 9. A 'G' request for
    // these codes does not come here; it takes the 28-byte form below.
    head(1300, 'P');
    Wr32(&d[12], uint32_t(c.val[0]));
    Wr32(&d[16], uint32_t(c.val[1]));
    d[20] = uint8_t(c.data.size());
    copy(21);
  } else if (c.kind == 'P' && (c.code == 0x4008 || c.code == 0x4011)) {
    head(1300, 'P');
    Wr32(&d[12], uint32_t(c.val[0]));
    Wr32(&d[16], uint32_t(c.val[1]));
    copy(20);
  } else if (c.code == 5 || (c.code & 0xFF00FFFFu) == 0x4005) {
    // The mask ignores bits 16 to 23, so 0x00034005 is handled like 0x4005.
    if (c.code == 5) {
      head(1040, 'P');
      Wr32(&d[12], uint32_t(c.val[0]));
      copy(16);
    } else {
      head(1044, 'P');
      Wr32(&d[12], uint32_t(c.val[0]));
      Wr32(&d[16], uint32_t(c.val[1]));
      copy(20);
    }
  } else if (c.data.empty()) {
    // Without data the four values are the payload: 12 + 4 * 4 = 28 bytes.
    head(28, c.kind);
    for (int i = 0; i < 4; ++i) Wr32(&d[12 + 4 * i], uint32_t(c.val[i]));
  } else if (c.val[1] != 0) {
    // A non-zero val[1] marks one piece of a longer block. putBytes puts the piece's index in
    // val[0] and the number of pieces in val[1]; each travels as one byte.
    head(14 + c.data.size(), c.kind);
    d[12] = uint8_t(c.val[0]);
    d[13] = uint8_t(c.val[1]);
    copy(14);
  } else {
    head(12 + c.data.size(), c.kind);
    copy(12);
  }
  return d;
}

// Prepares two sockets on the adapter's address, one connected to the camera and one to the
// adapter's broadcast address, so later sends need no destination. Nothing is sent yet: the camera
// is first contacted by open.
GCam::GCam(GMngr& mngr, std::shared_ptr<GAdapter> adapter, uint32_t hsize, uint32_t dsize, const GDeviceInfo& info)
    : GQueue(mngr.clockSource()), mngr_(mngr.link()), adapter_(std::move(adapter)), hsize_(hsize), dsize_(dsize), info_(info),
      model_(FindModelByName(info_)) {
  in_addr cam{};
  if (inet_pton(AF_INET, info_.ip.c_str(), &cam) == 1) {
    sockaddr_in local = adapter_->address;
    // Port 0 leaves the choice of the local port to the system.
    local.sin_port = 0;
    unicast_ = socknew(local, false);
    sockaddr_in to = MakeAddr(cam.s_addr, info_.ctrlport);
    if (unicast_ >= 0 && ::connect(unicast_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      GLog(kOptLogError, "%s: errno = %u", "sockconn", unsigned(errno));
      if (errno == ENETUNREACH) {
        unreachable_ = true;
        GLog(kOptLogError, "%s: unreach", "GCam");
      }
    }
    broadcast_ = socknew(local, true);
    sockaddr_in bc = MakeAddr(adapter_->bcast.sin_addr.s_addr, info_.ctrlport);
    if (broadcast_ >= 0 && ::connect(broadcast_, reinterpret_cast<sockaddr*>(&bc), sizeof bc) != 0) {
      GLog(kOptLogError, "%s: errno = %u", "sockconn", unsigned(errno));
      sockclose(broadcast_);
    }
  }
  GLog(kOptLogInfo, "%s: sid = %s, model = %s, ip = %s, hsize = %d, dsize = %d", "GCam", info_.sid.c_str(),
       info_.model.c_str(), info_.ip.c_str(), int(hsize_), int(dsize_));
  rng_.seed(uint32_t(clock().NowUs()));
  lossRate_ = g_cfg.GvcpLost.load();
  lossThreshold_ = uint32_t(lossRate_.load()) * 65535u;
  // Counts as a first sign of life, so timeout allows a new camera its full 3 seconds before it
  // asks for removal.
  lastRecv_ = Now();
  display_ = win::Utf8ToUtf16(!info_.name.empty() ? info_.name : !info_.oem.empty() ? info_.oem : info_.model);
  wideId_ = win::Utf8ToUtf16("~" + info_.sid);
}

// The event pump ends first, so no handler is running when the engines and sockets go. If the
// handler itself dropped the last reference, End detaches the thread instead of joining it.
GCam::~GCam() {
  GLog(kOptLogInfo, "%s: sid = %s", "~GCam", info_.sid.c_str());
  EndPump();
  std::shared_ptr<GEng> running, retired;
  {
    std::lock_guard<std::mutex> lk(engMu_);
    running = std::move(eng_);
    retired = std::move(retired_);
  }
  // Destroyed outside the lock: their loops may be asking for the engine.
  running.reset();
  retired.reset();
  sockclose(unicast_);
  sockclose(broadcast_);
}

// Runs f with the manager's link locked for reading, after checking that the manager is still
// there. f should only queue and wake: put and get wait for the answer after this returns, so the
// lock is not held for the length of a request.
template <class F>
HRESULT GCam::WithManager(F&& f) {
  std::shared_lock<std::shared_mutex> lk(mngr_->mu);
  if (!mngr_->mngr) {
    GLog(kOptLogError, "%s: backend stopped, sid = %s", "GCam", info_.sid.c_str());
    return E_UNEXPECTED;
  }
  return f(*mngr_->mngr);
}

std::string GCam::name() const {
  std::lock_guard<std::mutex> lk(nameMu_);
  return info_.name;
}

// Changes name and display text under one lock, so neither is seen half updated. An empty name
// falls back to the OEM text, then to the model.
void GCam::SetName(const std::string& n) {
  std::lock_guard<std::mutex> lk(nameMu_);
  info_.name = n;
  display_ = win::Utf8ToUtf16(!n.empty() ? n : !info_.oem.empty() ? info_.oem : info_.model);
}

std::u16string GCam::displayName() const {
  std::lock_guard<std::mutex> lk(nameMu_);
  return display_;
}

// Null data or a zero length clears the stored block.
void GCam::SetDefectBlock(const uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> lk(defectMu_);
  if (data && n) defect_.assign(data, data + n);
  else defect_.clear();
}

std::vector<uint8_t> GCam::DefectBlock() const {
  std::lock_guard<std::mutex> lk(defectMu_);
  return defect_;
}

bool GCam::hasEngine() const {
  std::lock_guard<std::mutex> lk(engMu_);
  return eng_ != nullptr;
}

// The returned reference keeps the engine alive for the caller even if stop takes it out of eng_
// meanwhile.
std::shared_ptr<GEng> GCam::engine() const {
  std::lock_guard<std::mutex> lk(engMu_);
  return eng_;
}

// ---- caller side ----

HRESULT GCam::put(std::shared_ptr<GCmd> c, bool wait, uint16_t extra) {
  // A put wants only the status, so the payload of an 'R' answer is not stored.
  c->limit = 0;
  c->timeout = uint16_t((extra + timeout_) * (Lenient() ? 2 : 1));
  // Repeated copies go out only for triggers, and only when cmdseq_ is set. They share one
  // sequence number, since req sends the same built datagram each time.
  c->copies = (g_cfg.GvcpResendTrigger.load() >= 2 && cmdseq_ && c->code == kCodeTrigger) ? g_cfg.GvcpResendTrigger.load() : 1;
  c->kind = 'P';
  c->cid = cid_;
  HRESULT queued = WithManager([&](GMngr& m) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      // With pending_ holding A, 9, 9 and a new put of 9, both old 9s go and the queue becomes A,
      // 9. A request with a waiting caller stops the trimming, because dropping it would leave
      // that caller without an answer.
      if (IsCoalesced(c->code))
        while (!pending_.empty() && pending_.back()->code == c->code && !pending_.back()->waiting) pending_.pop_back();
      // Numbered under the same lock as the push, so sequence numbers rise in queue order.
      c->seq = ++seq_;
      if (wait) {
        // Set before the push: the loop may take the request as soon as mu_ is free.
        c->waiting = 1;
        c->res = std::make_shared<GRes>();
      }
      pending_.push_back(c);
    }
    m.wake();
    return S_OK;
  });
  if (queued < 0) return queued;
  // The nominal length of all attempts plus some slack: 4 attempts of 15 ms give 4 * 15 + 15 = 75
  // ms. Wait treats it as a lower bound for its own patience.
  const uint32_t waitMs = uint32_t(EffectiveRetry()) * c->timeout + 15;
  GLog(kOptLogFrame,
       "%s: seq = 0x%08x, para = 0x%08x, val = [%d, %d], timeout = %hu, retry = %hu, sendtime = %hu, waittime = %u",
       "put", c->seq, c->code, c->val[0], c->val[1], c->timeout, EffectiveRetry(), c->copies, waitMs);
  // Success here means queued, not delivered.
  if (!wait) return S_OK;
  return Wait(c, waitMs);
}

// Queues a read, waits for it and strips the inner framing of the codes that have one. out is
// emptied first and stays empty on any error. limit caps the payload bytes kept by res, so for
// framed codes it must cover the whole expected length or the size check fails.
HRESULT GCam::get(uint32_t code, const int32_t val[4], std::vector<uint8_t>& out, uint16_t limit, uint16_t extra) {
  out.clear();
  auto c = GCmd::Make(code);
  c->kind = 'G';
  c->limit = limit;
  if (val) std::copy(val, val + 4, c->val);
  c->timeout = uint16_t((extra + timeout_) * (Lenient() ? 2 : 1));
  c->cid = cid_;
  c->waiting = 1;
  c->res = std::make_shared<GRes>();
  HRESULT queued = WithManager([&](GMngr& m) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      c->seq = ++seq_;
      pending_.push_back(c);
    }
    m.wake();
    return S_OK;
  });
  if (queued < 0) return queued;
  const uint32_t waitMs = uint32_t(EffectiveRetry()) * c->timeout + 15;
  GLog(kOptLogFrame,
       "%s: seq = 0x%08x, para = 0x%08x, val = [%d, %d], timeout = %hu, retry = %hu, resend = %hu, waittime = %u", "get",
       c->seq, c->code, c->val[0], c->val[1], c->timeout, EffectiveRetry(), c->copies, waitMs);
  HRESULT hr = Wait(c, waitMs);
  if (hr < 0) return hr;
  std::vector<uint8_t> data;
  {
    // The copy is taken under the mutex that published the data.
    std::lock_guard<std::mutex> lk(c->res->m);
    data = c->data;
  }
  const size_t n = data.size();
  auto bad = [&](size_t want) {
    GLog(kOptLogError, "%s: para = 0x%08x, length = %u, expected = %u", "get", code, unsigned(n), unsigned(want));
    return kHrBadAnswer;
  };
  if (code == 2 || code == 58 || code == 59) {
    if (n != 1288) return bad(1288);
    // The length is a signed byte: values from 0x80 read as negative and leave out empty, so at
    // most 127 bytes are taken.
    int8_t k = int8_t(data[8]);
    if (k > 0) out.assign(data.begin() + 9, data.begin() + 9 + k);
  } else if (code == 4) {
    if (n != 1028) return bad(1028);
    out.assign(data.begin() + 4, data.begin() + 4 + 1024);
  } else if (code == 0x4009) {
    if (n != 1288) return bad(1288);
    out.assign(data.begin() + 8, data.begin() + 8 + 1280);
  } else if (code == 0x4010) {
    if (n != 1288) return bad(1288);
    int32_t k = int32_t(Rd32(data.data()));
    // The camera's count is used only if it is at least 1, no more than the caller asked for in
    // val[0], and within the 1280 bytes after the 8-byte head. Otherwise out stays empty and the
    // call still succeeds.
    if (k >= 1 && k <= c->val[0] && int64_t(k) + 8 <= 1288) out.assign(data.begin() + 8, data.begin() + 8 + k);
  } else if ((code & 0xFF00FFFFu) == 0x4004) {
    if (n != 1032) return bad(1032);
    out.assign(data.begin() + 8, data.begin() + 8 + 1024);
  } else {
    out = std::move(data);
  }
  return S_OK;
}

// Sends a block of bytes. Codes 0 and 1 go to the manager's own put instead of this camera's
// queue; other blocks are sent whole or in pieces of 1024 bytes.
HRESULT GCam::putBytes(uint32_t code, const uint8_t* data, size_t len, uint16_t extra) {
  if (len && !data) return E_POINTER;
  if (code == 0 || code == 1) {
    auto c = GCmd::Make(code);
    c->data.assign(data, data + len);
    return WithManager([&](GMngr& m) { return m.put(c, *this, uint16_t(timeout_.load() + extra)); });
  }
  if (len > 1024 && code != 0x4008) {
    // Rounds up: 2500 bytes give (2500 + 1023) / 1024 = 3 pieces of 1024, 1024 and 452. The pieces
    // are queued without waiting, so S_OK means that all were queued; an error stops at the piece
    // that could not be.
    const size_t chunks = (len + 1023) / 1024;
    for (size_t i = 0; i < chunks; ++i) {
      auto c = GCmd::Make(code);
      c->val[0] = int32_t(i);
      c->val[1] = int32_t(chunks);
      size_t at = i * 1024, k = std::min<size_t>(1024, len - at);
      c->data.assign(data + at, data + at + k);
      HRESULT hr = put(c, false, extra);
      if (hr < 0) return hr;
    }
    return S_OK;
  }
  auto c = GCmd::Make(code);
  c->data.assign(data, data + len);
  return put(c, true, extra);
}

HRESULT GCam::putValue(uint32_t code, int32_t value) {
  // Codes from 0x40000000 up belong to the stream engine and do not reach the camera's queue.
  // Without an engine there is nothing to set, and the call still succeeds.
  if (code < 0x40000000u) {
    auto c = GCmd::Make(code);
    c->val[0] = value;
    return put(c, true);
  }
  if (auto e = engine()) e->put(code, value);
  return S_OK;
}

HRESULT GCam::putBlock(uint32_t code, const int32_t block[4]) {
  auto c = GCmd::Make(code);
  std::copy(block, block + 4, c->val);
  return put(c, true);
}

HRESULT GCam::readValue(uint32_t code, int32_t& out) {
  // Answered from the last notification; until the first one arrives the code counts as invalid.
  if (IsNotifyCode(code)) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = notes_.find(code);
    if (it == notes_.end()) return E_INVALIDARG;
    out = it->second;
    return S_OK;
  }
  if (code == kLocalTimeout) return out = g_cfg.GvcpTimeout, S_OK;
  if (code == kLocalRetry) return out = g_cfg.GvcpRetry, S_OK;
  if (code == kLocalLost) return out = lossRate_.load(), S_OK;
  // Codes from here up are handled on the host, so there is nothing to ask the camera for.
  if (code >= 0x20000000u) return E_INVALIDARG;
  return getInt(code, 0, out);
}

HRESULT GCam::getInt(uint32_t code, int32_t value, int32_t& out) {
  int32_t v[4] = {value, 0, 0, 0};
  std::vector<uint8_t> data;
  HRESULT hr = get(code, v, data, 4);
  if (hr < 0) return hr;
  // An empty or short answer is an error, so out is written only with a full 4-byte value.
  if (data.size() < 4) return E_INVALIDARG;
  out = int32_t(Rd32(data.data()));
  return S_OK;
}

// Looks up a value by its text key. Numbers and the text helper return S_OK, while "stat" and
// "hostip" return the number of bytes written, so callers must test for a negative result rather
// than compare with S_OK. A null out gives E_POINTER in the branches that write.
HRESULT GCam::GetNamedValue(const char* key, size_t size, void* out) {
  if (!key) return E_INVALIDARG;
  const std::string k(key);
  auto eng = engine();
  auto u32 = [&](uint32_t v) -> HRESULT {
    if (!out) return E_POINTER;
    if (size < 4) return kHrMoreData;
    std::memcpy(out, &v, 4);
    return S_OK;
  };
  auto text = [&](const std::string& s) -> HRESULT {
    if (!out) return E_POINTER;
    if (size == 0) return kHrMoreData;
    // Text is cut to fit and always terminated: with size 4, "abcdef" becomes "abc". "hostip"
    // refuses a small buffer instead.
    size_t n = std::min(s.size(), size - 1);
    std::memcpy(out, s.data(), n);
    static_cast<char*>(out)[n] = 0;
    return S_OK;
  };
  if (k == "gvsplost" || k == "vardoapi" || k == "vardodrv" || k == "drvtime") {
    if (!eng) return E_UNEXPECTED;
    if (k == "gvsplost") return u32(eng->lost());
    if (k == "vardoapi") return u32(0);
    return E_NOTIMPL;  // no filter driver is bound on this platform
  }
  if (k == "stat") {
    if (!out) return E_POINTER;
    if (size < sizeof(GStats)) return kHrMoreData;
    // Starts from the figures stop left behind, so statistics stay readable with no engine; a
    // running engine then fills in its own.
    GStats s = stats_;
    if (eng) eng->statdrv(s);
    std::memcpy(out, &s, sizeof s);
    return HRESULT(sizeof s);
  }
  if (k == "packetsize") return u32(dsize_);
  if (k == "hostip") {
    const std::string& ip = adapter_->ip;
    if (!out) return E_POINTER;
    if (size < ip.size() + 1) return kHrMoreData;
    std::memcpy(out, ip.c_str(), ip.size() + 1);
    return HRESULT(ip.size() + 1);
  }
  if (k == "nic") return text(adapter_->desc);
  if (k == "pci") return text(adapter_->pci);
  if (k == "mbps") return adapter_->speed > 0 ? u32(uint32_t(adapter_->speed)) : E_NOTIMPL;
  return E_INVALIDARG;
}

// Claims a connection id, asks the camera for the channel and only then starts the event pump. Any
// failure before that point sets cid_ back to 0, so open can be tried again.
HRESULT GCam::open(bool gigeBusy, EventFn event) {
  if (unreachable_) return kHrUnreachable;
  HRESULT taken = WithManager([&](GMngr& m) -> HRESULT {
    std::lock_guard<std::mutex> lk(mu_);
    if (cid_) {
      GLog(kOptLogError, "%s: busy, sid = %hhu, %s", "open", cid_.load(), info_.sid.c_str());
      return kHrBusy;
    }
    // The driver's busy answer counts only together with gigeBusy.
    HRESULT drv = probedrv(adapter_->mac);
    if (drv == kHrBusy && gigeBusy) {
      GLog(kOptLogError, "%s: busy, sid = %hhu, %s", "open", uint8_t(0), info_.sid.c_str());
      return kHrBusy;
    }
    // Tested and set under mu_, so of two simultaneous opens one gets the id and the other
    // kHrBusy.
    cid_ = m.NextConnectionId();
    GLog(kOptLogInfo, "%s: sid = %hhu, %s", "open", cid_.load(), info_.sid.c_str());
    return S_OK;
  });
  if (taken < 0) return taken;
  std::vector<uint8_t> ans;
  int32_t zero[4] = {};
  HRESULT hr = get(kCodeOpen, zero, ans, 1);
  if (hr < 0) {
    cid_ = 0;
    if (hr == kHrBusy)
      GLog(kOptLogError, "%s: busy, sid = %s", "open", info_.sid.c_str());
    else
      GLog(kOptLogError, "%s: err, hr = 0x%08x, sid = %s", "open", unsigned(hr), info_.sid.c_str());
    return hr;
  }
  // The camera can answer and still refuse: onread stores byte 4 of the open answer, and 'B' there
  // means busy.
  if (!ans.empty() && ans[0] == 'B') {
    cid_ = 0;
    GLog(kOptLogError, "%s: busy, sid = %s", "open", info_.sid.c_str());
    return kHrBusy;
  }
  GLog(kOptLogInfo, "%s: ok, sid = %hhu, %s", "open", cid_.load(), info_.sid.c_str());
  gigeBusy_ = gigeBusy;
  EndPump();  // the pump of an earlier open whose handler closed it
  if (event) {
    auto pump = std::make_shared<GEventPump>();
    pump->fn = std::move(event);
    pump->thread = std::thread(&GEventPump::Run, pump);
    std::lock_guard<std::mutex> lk(pumpMu_);
    pump_ = std::move(pump);
  }
  lastHeartbeat_ = Now();
  // Each outcome ends the loop after one pass. A time-out settles the question as a no and leaves
  // cmdseq_ as it was; any other error leaves it open.
  while (queryCmdSeq_) {
    std::vector<uint8_t> cs;
    int32_t v[4] = {};
    HRESULT q = get(kCodeCmdSeq, v, cs, 1);
    if (q == RPC_E_TIMEOUT) {
      queryCmdSeq_ = false;
    } else if (q >= 0) {
      queryCmdSeq_ = false;
      if (!cs.empty()) cmdseq_ = cs[0] != 0;
    } else {
      break;  // asked again at the next open
    }
    GLog(kOptLogInfo, "%s: cmdseq = %d, sid = %s", "open", int(cmdseq_), info_.sid.c_str());
  }
  return hr;
}

// The order matters: the stream stops first, the flush ends what is still queued, and the close
// request then goes out under the connection id. cid_ is cleared last because both the requests
// and the event path depend on it.
void GCam::close() {
  GLog(kOptLogInfo, "%s: sid = %hhu, %s", "close", cid_.load(), info_.sid.c_str());
  if (!cid_) return;
  stop();
  put(GCmd::Make(kLocalFlush), true);
  put(GCmd::Make(kCodeClose), true);
  EndPump();
  cid_ = 0;
}

void GCam::EndPump() {
  std::shared_ptr<GEventPump> pump;
  {
    std::lock_guard<std::mutex> lk(pumpMu_);
    // Taken out under the lock but ended outside it, since End may wait for a handler that is
    // itself calling into this camera.
    pump = std::move(pump_);
  }
  if (pump) pump->End();
}

// Builds the stream engine from the camera's and adapter's data. It returns S_FALSE if one is
// already running, and stores the engine only when its own result is not a failure.
HRESULT GCam::start(const GStartArgs& args, GStreamSink* sink, unsigned recvBatch) {
  std::shared_ptr<GEng> retired;
  {
    std::lock_guard<std::mutex> lk(engMu_);
    retired = std::move(retired_);
  }
  retired.reset();  // outside the lock: its loop may be asking for the engine
  std::lock_guard<std::mutex> lk(engMu_);
  if (eng_) return S_FALSE;
  GStreamLink link;
  link.cid = cid_;
  link.hsize = hsize_;
  link.dsize = dsize_;
  link.hsizecode = info_.hsizecode;
  link.sid = info_.sid;
  link.cameraIp = info_.ip;
  link.streamPort = info_.streamport;
  link.adapter = adapter_->address;
  link.bcastTarget = adapter_->bcast.sin_addr.s_addr;
  std::memcpy(link.adapterMac, adapter_->mac, 6);
  std::memcpy(link.cameraMac, info_.mac, 6);
  link.adapterSpeed = adapter_->speed;
  link.modelFlags = info_.flags;
  link.flags2 = info_.flags2;
  link.extrabytes = info_.extrabytes;
  link.gigeBusy = gigeBusy_.load();
  // A weak reference, because the camera owns the engine: a strong one would make a cycle and
  // neither would be freed.
  std::weak_ptr<GCam> self = weak_from_this();
  auto eng = std::make_shared<GEng>(
      link, args, sink,
      [self](int32_t code) {
        if (auto c = self.lock()) c->event(code, 0, nullptr);
      },
      clock_, recvBatch);
  HRESULT hr = eng->result();
  if (hr < 0) return hr;
  // The progress marks start anew with each engine, so the 1500 ms allowance counts from here and
  // a loss can be reported once more.
  lastAck_ = 0;
  progress_ = Now();
  disconnect_ = false;
  eng_ = std::move(eng);
  GLog(kOptLogInfo, "%s: hr = 0x%08x", "start", unsigned(hr));
  return hr;
}

// Returns 0 when an engine was stopped and 1 when there was none. Moving eng_ out under the lock
// lets one of several callers do the halting.
int GCam::stop() {
  std::shared_ptr<GEng> e;
  {
    std::lock_guard<std::mutex> lk(engMu_);
    e = std::move(eng_);
  }
  if (!e) {
    GLog(kOptLogInfo, "%s: sfalse", "stop");
    return 1;
  }
  // The receive loop may hold the last other reference (a frame hand-back in progress): it
  // ends before the engine can go.
  if (!e->Halt()) {
    std::lock_guard<std::mutex> lk(engMu_);
    // When Halt reports false, the engine is parked here until the next start or the destructor,
    // so that this call does not drop the last reference.
    retired_ = e;
  }
  // Read after Halt, then served by the "stat" key once the engine is gone.
  e->statdrv(stats_);
  GLog(kOptLogInfo, "%s: %p", "stop", static_cast<void*>(e.get()));
  return 0;
}

// ---- loop side ----

void GCam::Send(const std::vector<uint8_t>& dg, bool unicast, uint16_t copies) {
  // Falls back to the unicast socket when there is no broadcast one.
  int s = unicast || broadcast_ < 0 ? unicast_ : broadcast_;
  for (uint16_t i = 0; i < copies; ++i) {
    if (i) std::this_thread::yield();
    if (socksend(s, dg.data(), dg.size()) < 0) GLog(kOptLogError, "%s: send failed", "req");
  }
}

// Carries out the current request. Codes from 0x20000000 up are commands to this object: they run
// here on the loop, send nothing and complete at once. Other codes are sent and stay in current_
// until an answer or a time-out.
void GCam::req() {
  GCmd& c = *current_;
  if (c.code >= 0x20000000u) {
    switch (c.code) {
      case kLocalFlush: {
        std::deque<std::shared_ptr<GCmd>> drop;
        {
          std::lock_guard<std::mutex> lk(mu_);
          // Swapped out so that the waiting callers are completed without holding mu_.
          drop.swap(pending_);
        }
        for (auto& p : drop)
          if (p->waiting && p->res) p->res->Complete(RPC_E_TIMEOUT);
        break;
      }
      case kLocalTimeout:
        timeout_ = uint16_t(c.val[0]);
        GLog(kOptLogInfo, "%s: gvcptimeout = %hu", "req", timeout_.load());
        break;
      case kLocalRetry:
        g_cfg.GvcpRetry = uint16_t(c.val[0]);
        GLog(kOptLogInfo, "%s: gvcpretry = %hu", "req", uint16_t(c.val[0]));
        break;
      case kLocalLost:
        lossRate_ = uint16_t(std::clamp(c.val[0], 0, 10000));
        lossThreshold_ = uint32_t(lossRate_) * 65535u;
        GLog(kOptLogInfo, "%s: gvcplost = %hu", "req", lossRate_.load());
        break;
      default:
        break;
    }
    if (c.res) c.res->Complete(0);
    current_.reset();
    return;
  }
  GLog(kOptLogFrame, "%s: seq = 0x%08x, para = 0x%08x, retry = %hu", "req", c.seq, c.code, c.retries);
  if (c.code == kCodeOpen) GLog(kOptLogInfo, "%s: open, sid = %s", "req", info_.sid.c_str());
  if (c.code == kCodeClose) GLog(kOptLogInfo, "%s: close, sid = %s", "req", info_.sid.c_str());
  // Open and codes 0 and 1 go straight to the camera; the rest prefer the broadcast socket.
  const bool uni = c.code == kCodeOpen || c.code == 0 || c.code == 1;
  Send(BuildRequest(c), uni, c.copies);
}

// Starts the next request if none is under way. The loop goes round again only when req has
// finished a local command by itself; the bound of 64 keeps a long run of those from holding the
// thread.
void GCam::next() {
  heartbeat();
  for (int guard = 0; guard < 64 && !current_; ++guard) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (pending_.empty()) return;
      current_ = pending_.front();
      pending_.pop_front();
      // Three queued puts of code 9 that nobody waits for lead to one datagram, with the last
      // value.
      if (IsCoalesced(current_->code) && !current_->waiting)
        while (!pending_.empty() && pending_.front()->code == current_->code && !pending_.front()->waiting) {
          current_ = pending_.front();
          pending_.pop_front();
        }
    }
    // first stays fixed for the logged delta, while sent is renewed at each retry.
    current_->sent = current_->first = Now();
    req();
  }
}

// Echoes the first 12 bytes, including id, sequence number and code, with the kind changed to 'A'.
// The caller must have checked that 12 bytes are there.
void GCam::sendAck(const uint8_t* d) {
  uint8_t a[12];
  std::memcpy(a, d, 12);
  a[3] = 'A';
  socksend(unicast_, a, sizeof a);
}

void GCam::notify(const uint8_t* d, size_t n) {
  if (n < 16) return;
  uint32_t code = Rd32(d + 8);
  if (!IsNotifyCode(code)) return;
  std::lock_guard<std::mutex> lk(mu_);
  notes_[code] = int32_t(Rd32(d + 12));
}

// Handles one received datagram. Answers may free current_ and fall through to next, which then
// sends the following request; events and notifications are acknowledged and return, as they end
// no request. Any datagram counts as a sign of life, even one without the right header.
void GCam::onread(const uint8_t* d, size_t n) {
  lastRecv_ = Now();
  if (!HasMagic(d, n) || n < 4) return;
  const uint8_t kind = d[3];
  if (kind == 'O' || kind == 'C') {
    GLog(kOptLogInfo, "%s: %s res, sid = %s", "onread", kind == 'O' ? "open" : "close", info_.sid.c_str());
    if (current_ && current_->code == kCodeClose) {
      if (current_->res) current_->res->Complete(0);
      current_.reset();
    } else if (current_ && current_->code == kCodeOpen) {
      if (current_->res) {
        {
          // get copies the data under the same mutex.
          std::lock_guard<std::mutex> lk(current_->res->m);
          if (n > 4 && d[4] != 0) current_->data.assign(1, d[4]);
        }
        current_->res->Complete(0);
      }
      current_.reset();
    }
  } else if (kind == 'E') {
    if (n < 12) return;
    // Acknowledged before the repeat check, so a resent event whose first acknowledgement was lost
    // is acknowledged again.
    sendAck(d);
    const uint32_t seq = Rd32(d + 4);
    // Only rising numbers are delivered: if event 7 arrives twice, the handler sees it once.
    if (seq > lastEvtSeq_) {
      GLog(kOptLogInfo, "%s: evt, sid = %s, seq = 0x%08x, evt = 0x%x", "onread", info_.sid.c_str(), seq, d[8]);
      lastEvtSeq_ = seq;
      event(d[8], int32_t(n - 12), d + 12);
    } else {
      GLog(kOptLogInfo, "%s: evt seq lag, sid = %s, seq = 0x%08x (<= 0x%08x), evt = 0x%x", "onread", info_.sid.c_str(),
           seq, lastEvtSeq_, d[8]);
    }
    return;
  } else if (kind == 'N') {
    if (n < 28) return;
    sendAck(d);
    notify(d, n);
    return;
  } else if ((kind == 'R' && n >= 12) || (kind == 'r' && n >= 16)) {
    // A late answer to an earlier request has another number and is ignored.
    if (current_ && Rd32(d + 4) == current_->seq) res(d, n);
  }
  next();
}

// Hands an event to the pump thread. Without a connection id, without a handler or once the pump
// is closing, the event is dropped. It only copies and queues, so it can be called from the loop
// and from the engine's callback.
void GCam::event(int32_t code, int32_t len, const uint8_t* data) {
  if (!cid_) return;
  std::shared_ptr<GEventPump> pump;
  {
    std::lock_guard<std::mutex> lk(pumpMu_);
    pump = pump_;
  }
  if (!pump) return;
  GEventPump::Item it{code, {}};
  if (data && len > 0) it.data.assign(data, data + len);
  std::lock_guard<std::mutex> lk(pump->mu);
  if (pump->closing) return;
  pump->queue.push_back(std::move(it));
  pump->cv.notify_all();
}

void GCam::MarkDisconnected() {
  // The exchange lets one caller through, so a loss is reported once until start clears the flag.
  if (disconnect_.exchange(true)) return;
  event(kEvtDisconnect, 0, nullptr);
}

void GCam::heartbeat() {
  if (!cid_) return;
  const uint32_t now = Now();
  // Unsigned subtraction keeps the interval right when the millisecond counter wraps.
  if (now - lastHeartbeat_ <= 500) return;
  lastHeartbeat_ = now;
  uint8_t hb[12] = {};
  WrHeader(hb, cid_, 'P');
  // Sent outside the queue with sequence number 0, so it waits for no answer and leaves current_
  // alone.
  Wr32(hb + 8, kCodeHeartbeat);
  socksend(unicast_, hb, sizeof hb);
  if (broadcast_ >= 0) socksend(broadcast_, hb, sizeof hb);
}

// Decides at random whether a datagram counts as lost, at a rate in ten-thousandths. Rate 100
// gives a threshold of 6553500, which draws 0 to 655 stay below: 656 of 65536, about 1%. The
// largest product, 65535 * 10000, fits in 32 bits.
bool GCam::DrawLoss() {
  const uint32_t th = lossThreshold_.load();
  if (th == 0) return false;
  return uint32_t(rng_() & 0xFFFF) * 10000u < th;
}

namespace {
// Milliseconds from `then` to `now`; a mark set by another thread after `now` was read counts as 0,
// where the unsigned difference would wrap to days.
uint32_t Since(uint32_t now, uint32_t then) { return int32_t(now - then) > 0 ? now - then : 0; }
}  // namespace

// The periodic step of the loop. It returns true when the camera can be dropped: no connection, no
// engine and more than 3 seconds of silence. Otherwise it checks the stream's progress and retries
// or gives up the current request.
bool GCam::timeout() {
  LoopStep();
  const uint32_t now = Now();
  auto eng = engine();
  if (!cid_ && !eng && Since(now, lastRecv_) > 3000) {
    GLog(kOptLogInfo, "%s: disconnect, sid = %s", "timeout", info_.sid.c_str());
    return true;
  }
  if (eng && Since(now, progress_.load()) > 1500) {
    eng->SetCounting();
    uint32_t ack = eng->AckCount();
    // An unchanged count after 1500 ms means that the stream stands still. A changed one moves the
    // mark forward and starts a new interval.
    if (ack == lastAck_.load()) {
      if (!disconnect_.exchange(true)) {
        GLog(kOptLogError, "%s: disconnect, newtick = %u, engtick = %u, delta = %u, newack = %u, lastack = %u", "timeout",
             now, progress_.load(), now - progress_.load(), ack, lastAck_.load());
        event(kEvtDisconnect, 0, nullptr);
      }
    } else {
      progress_ = now;
      lastAck_ = ack;
    }
  }
  if (!current_ || now - current_->sent < current_->timeout) {
    heartbeat();
    return false;
  }
  // With 4 attempts, the first send is followed by retries 1, 2 and 3, and the fourth expiry gives
  // up. A request nobody waits for is sent once and dropped at its first expiry.
  if (current_->waiting && ++current_->retries < EffectiveRetry()) {
    GLog(kOptLogInfo, "%s: retry = %u, seq = 0x%08x, para = 0x%08x, delta = %u", "timeout", current_->retries,
         current_->seq, current_->code, now - current_->first);
    current_->sent = now;
    req();
    return false;
  }
  GLog(kOptLogError, "%s: give up, seq = 0x%08x, para = 0x%08x, delta = %u", "timeout", current_->seq, current_->code,
       now - current_->first);
  if (current_->waiting && current_->res) current_->res->Complete(RPC_E_TIMEOUT);
  current_.reset();
  next();
  return false;
}

}  // namespace gige

// Ties the gige result codes to their NEMBRA_HR values at compile time, so changing one without
// the other stops the build.
static_assert(gige::kHrBusy == NEMBRA_HR(0x800700AA) && gige::kHrMoreData == NEMBRA_HR(0x800700EA) &&
              gige::kHrUnreachable == NEMBRA_HR(0x80072743) && gige::kHrBadAnswer == NEMBRA_HR(0x8007000D));
