#include "sdk/gige/GEng.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "sdk/api/BaseImpl.h"
#include "sdk/gige/GBytes.h"
#include "sdk/gige/GConfig.h"
#include "sdk/gige/GNet.h"

namespace gige {

uint32_t FormatBitDepth(uint8_t code) {
  static const uint8_t kDepth[20] = {8, 10, 12, 14, 16, 8, 8, 8, 8, 8, 12, 8, 12, 11, 16, 16, 16, 16, 16, 10};
  return code < 20 ? kDepth[code] : 8;
}

uint64_t PixelBytes(uint32_t width, uint32_t height, uint8_t format) {
  const uint64_t px = uint64_t(width) * height;
  if (format == 7 || format == 8) return px * 3;
  if (format == 12) return ((px * 3 + 1) / 2 + 15) / 16 * 16;
  if (format == 19) return ((px * 5 + 3) / 4 + 15) / 16 * 16;
  if (FormatBitDepth(format) > 8 || format == 6 || format == 11) return px * 2;
  return px;
}

uint8_t PacketSizeCode(uint32_t dsize) {
  if (dsize >= 8832) return 5;
  if (dsize >= 8800) return 3;
  if (dsize >= 8000) return 0;
  if (dsize >= 6400) return 4;
  if (dsize >= 4000) return 2;
  if (dsize >= 3968) return 6;
  return 1;
}

// The filter driver's device file. It does not exist on this platform's standard installs; the
// probe finds it absent and the receiver takes the socket path.
static const char* const kDriverPath = "/dev/vardodrv";

HRESULT probedrv(const uint8_t mac[6]) {
  (void)mac;
  int fd = ::open(kDriverPath, O_RDWR | O_CLOEXEC);
  if (fd < 0) return HRESULT_FROM_WIN32(errno == ENOENT ? ERROR_FILE_NOT_FOUND : DWORD(errno));
  // A present device that speaks no known control protocol is treated as absent.
  ::close(fd);
  return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
}

GEng::GEng(const GStreamLink& link, const GStartArgs& args, GStreamSink* sink, std::function<void(int32_t)> event,
           win::Clock* clock, unsigned recvBatch)
    : link_(link), args_(args), sink_(sink), event_(std::move(event)), clock_(clock),
      batch_(std::clamp(recvBatch, 1u, 64u)) {
  gsize_ = link_.hsize + link_.dsize + 64;
  placed_.len = link_.hsize + link_.dsize;
  pixelBytes_ = PixelBytes(args.width, args.height, args.format);
  // A camera started with a region sends only the region's pixels: frames are settled against
  // those, while the buffers keep the full frame's size.
  const bool region = args.roi.right > args.roi.left && args.roi.bottom > args.roi.top;
  assembledBytes_ = region ? PixelBytes(args.roi.right - args.roi.left, args.roi.bottom - args.roi.top, args.format)
                           : pixelBytes_;
  frameBytes_ = pixelBytes_ + std::max<uint64_t>(link_.extrabytes, 8192);
  waitpercent_ = args.waitpercent;
  fbfree_ = int32_t(args.fbnum);
  lost_ = g_cfg.GvspLost.load();
  lostThreshold_ = uint32_t(g_cfg.GvspLost.load()) * 65535u;

  // Packet templates.
  WrHeader(ackPkt_, link_.cid, 'A');
  WrHeader(lostPkt_, link_.cid, 'L');
  WrHeader(lostList_, link_.cid, 'L');
  startPkt_.assign(18 + 8 * args.roin.size(), 0);
  uint8_t* s = startPkt_.data();
  WrHeader(s, link_.cid, 'S');
  s[4] = args.res;
  s[5] = FormatBitDepth(args.format) > 8 ? 1 : 0;
  s[6] = PacketSizeCode(link_.dsize);
  s[7] = args.format;
  Wr16(s + 8, uint16_t(args.roi.left));
  Wr16(s + 10, uint16_t(args.roi.top));
  Wr16(s + 12, uint16_t(args.roi.right - args.roi.left));
  Wr16(s + 14, uint16_t(args.roi.bottom - args.roi.top));
  s[17] = uint8_t(args.roin.size());
  GLog(kOptLogInfo, "%s: mtu = %hhu, res = %hhu, bitdepth = %hhu", "startpkt", s[6], s[4], uint8_t(FormatBitDepth(args.format)));
  GLog(kOptLogInfo, "%s: roi, left = %hu, top = %hu, width = %hu, height = %hu", "startpkt", Rd16(s + 8), Rd16(s + 10),
       Rd16(s + 12), Rd16(s + 14));
  for (size_t i = 0; i < args.roin.size(); ++i) {
    uint8_t* r = s + 18 + 8 * i;
    Wr16(r, uint16_t(args.roin[i].left));
    Wr16(r + 2, uint16_t(args.roin[i].top));
    Wr16(r + 4, uint16_t(args.roin[i].right));
    Wr16(r + 6, uint16_t(args.roin[i].bottom));
    GLog(kOptLogInfo, "%s: roiN, left = %hu, top = %hu, right = %hu, bottom = %hu", "startpkt", Rd16(r), Rd16(r + 2),
         Rd16(r + 4), Rd16(r + 6));
  }

  // Driver first: without it (the usual case here) the socket path runs.
  {
    int fd = ::open(kDriverPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      GLog(kOptLogError, "%s: vardodrv open failed, errno = %u", "GEng", unsigned(errno));
    } else {
      GLog(kOptLogError, "%s: version too low, %u", "vardodrv", 1u);
      ::close(fd);
    }
  }
  GLog(kOptLogInfo, "%s: sid = %s, res = %hhu, format = %hhu, wait percent = %u, fbnum = %u", "GEng", link_.sid.c_str(),
       args.res, args.format, unsigned(args.waitpercent), args.fbnum);

  in_addr cam{};
  if (inet_pton(AF_INET, link_.cameraIp.c_str(), &cam) == 1) {
    sockaddr_in bindAddr = link_.adapter;
    bindAddr.sin_port = 0;
    sock_ = socknew(bindAddr, false);
    if (sock_ >= 0) {
      socklen_t sl = sizeof local_;
      if (getsockname(sock_, reinterpret_cast<sockaddr*>(&local_), &sl) != 0) {
        GLog(kOptLogError, "%s: getsockname, errno = %s", "GEng", std::strerror(errno));
        sockclose(sock_);
      }
    }
    sockaddr_in camAddr = MakeAddr(cam.s_addr, link_.streamPort);
    if (sock_ >= 0 && ::connect(sock_, reinterpret_cast<sockaddr*>(&camAddr), sizeof camAddr) != 0) {
      GLog(kOptLogError, "%s: errno = %u", "sockconn", unsigned(errno));
      sockclose(sock_);
    }
    if (sock_ >= 0) {
      sockaddr_in peer = camAddr;
      GLog(kOptLogInfo, "%s: host = %s:%hu, camera = %s:%hu", "GEng", IpText(local_).c_str(), ntohs(local_.sin_port),
           IpText(peer).c_str(), ntohs(peer.sin_port));
    }
    send_ = socknew(bindAddr, true);
    sockaddr_in bc = MakeAddr(link_.bcastTarget, link_.streamPort);
    if (send_ >= 0 && ::connect(send_, reinterpret_cast<sockaddr*>(&bc), sizeof bc) != 0) {
      GLog(kOptLogError, "%s: errno = %u", "sockconn", unsigned(errno));
      sockclose(send_);
    }
  }

  maxnum_ = uint32_t(std::min<uint64_t>((frameBytes_ / link_.dsize + 35) / 32 * 32, 0x7FFFFFFF));
  if (g_cfg.GvspTick01ms.load() < 0) {
    tick_ = uint32_t(-int64_t(g_cfg.GvspTick01ms.load()));
  } else {
    uint64_t t = frameBytes_ / link_.dsize / uint64_t(g_cfg.GvspTick01ms.load() ? g_cfg.GvspTick01ms.load() : 100);
    tick_ = uint32_t(std::max<uint64_t>(t, 1));
  }
  GLog(kOptLogInfo, "%s: gsize = %u, maxnum = %u, mem = %u, tick01ms = %d", "GEng", gsize_, maxnum_,
       unsigned(uint64_t(gsize_) * maxnum_ * 4), g_cfg.GvspTick01ms.load());

  if (sock_ >= 0) {
    const uint64_t f = link_.modelFlags;
    const int32_t sp = link_.adapterSpeed;
    int mb = 8;
    if ((f >> 48) & 1)
      mb = sp <= 10000 ? 24 : 40;
    else if ((f >> 46) & 1)
      mb = sp >= 1000 && sp < 2000 ? 8 : sp >= 2000 && sp < 5000 ? 12 : sp >= 5000 && sp < 10000 ? 16 : 24;
    else if ((f >> 47) & 1)
      mb = sp >= 1000 && sp < 2000 ? 8 : sp >= 2000 && sp < 5000 ? 12 : 16;
    int want = mb * 1048576;
    GLog(kOptLogInfo, "%s: recvBufSize = %dM", "GEng", mb);
    // Beyond the system's limit only a privileged process gets the full size.
    if (setsockopt(sock_, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0 &&
        setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &want, sizeof want) != 0) {
      GLog(kOptLogError, "%s: errno = %u", "socksetopt", unsigned(errno));
      GLog(kOptLogError, "%s: socksetopt, errno = %s", "GEng", std::strerror(errno));
    }
    socklen_t sl = sizeof rcvbuf_;
    getsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &rcvbuf_, &sl);
    // The receive itself waits for the next datagram, at most as long as the loop's idle
    // wake-up: one system call per wait instead of a failed receive and a poll.
    const timeval wake{0, kIdleWakeMs * 1000};
    const int fl = fcntl(sock_, F_GETFL);
    waits_ = fl >= 0 && setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake) == 0 &&
             fcntl(sock_, F_SETFL, fl & ~O_NONBLOCK) == 0;
  }

  const uint64_t count = uint64_t(maxnum_) * 4, memBytes = count * gsize_;
  if (maxnum_ == 0 || memBytes > (uint64_t(1) << 32)) {
    GLog(kOptLogError, "%s: out of memory, size = %u", "GEng", unsigned(memBytes));
    result_ = E_OUTOFMEMORY;
    return;
  }
  try {
    mem_.resize(size_t(memBytes));
    pkts_.resize(size_t(count));
    for (auto& b : baskets_) b.slots.assign(maxnum_, nullptr);
  } catch (const std::bad_alloc&) {
    GLog(kOptLogError, "%s: out of memory, size = %u", "GEng", unsigned(memBytes));
    result_ = E_OUTOFMEMORY;
    return;
  }
  const uint32_t pre = link_.hsize > 16 ? link_.hsize - 16 : 0;
  free_.reserve(size_t(count));
  for (size_t i = 0; i < pkts_.size(); ++i) {
    pkts_[i].dgram = mem_.data() + i * gsize_;
    pkts_[i].hdr = pkts_[i].dgram + pre;
    pkts_[i].len = 0;
    free_.push_back(&pkts_[i]);
  }
  rng_.seed(uint32_t(Clk().NowUs()));
  thread_ = std::thread([this] { Run(); });
}

GEng::~GEng() {
  GLog(kOptLogInfo, "%s: %s", "~GEng", link_.sid.c_str());
  state_ = kStop;
  if (thread_.joinable()) {
    if (std::this_thread::get_id() == thread_.get_id())
      thread_.detach();
    else
      thread_.join();
  }
  GLog(kOptLogInfo,
       "%s: %s, totalframe = %u, recv = %llu, backwardlost = %llu, forwardlost = %llu, ack = %u, drop = %u, "
       "discard = %u, duplicated = %llu, beind = %llu, overflow = %llu",
       "~GEng", link_.cameraIp.c_str(), totalframe_.load(), (unsigned long long)recv_.load(),
       (unsigned long long)backwardlost_.load(), (unsigned long long)forwardlost_.load(), ack_.load(), drop_.load(),
       discard_.load(), (unsigned long long)duplicated_.load(), (unsigned long long)beind_.load(),
       (unsigned long long)overflow_.load());
  sockclose(sock_);
  sockclose(send_);
}

bool GEng::Halt() {
  state_ = kStop;
  if (!thread_.joinable()) return true;
  if (std::this_thread::get_id() == thread_.get_id()) return false;
  thread_.join();
  return true;
}

void GEng::put(uint32_t code, int32_t value) {
  switch (code) {
    case kEngWaitPercent:
      waitpercent_ = uint32_t(value);
      GLog(kOptLogInfo, "%s: wait percent = %d", "put", value);
      break;
    case kEngFlush:
      flush_ = true;
      GLog(kOptLogInfo, "%s: flush", "put");
      break;
    case kEngPause:
      pause_ = value != 0;
      GLog(kOptLogInfo, "%s: pause = %d", "put", value);
      break;
    case kEngLost: {
      uint32_t v = uint32_t(std::clamp(value, 0, 10000));
      lost_ = v;
      lostThreshold_ = v * 65535u;
      GLog(kOptLogInfo, "%s: lost = %d", "put", value);
      break;
    }
    case kEngPriority:
      GLog(kOptLogInfo, "%s: thread priority = %d", "put", value);
      // A thread's nice value is its own to set: the stream thread applies it on its next pass.
      if (value >= 0 && value <= 3) priority_ = value;
      break;
    case kEngRealtime:
      GLog(kOptLogInfo, "%s: realtime = %d", "put", value);
      break;
    default:
      break;
  }
}

bool GEng::interrupt_grab(bool enter) {
  static const char* const kNames[] = {"stop", "interrupting", "interrupted", "run"};
  auto name = [&](int s) { return s >= 0 && s <= 3 ? kNames[s] : "na"; };
  if (std::this_thread::get_id() == thread_.get_id()) {
    GLog(kOptLogError, "%s: ignore, wrong thread", "interrupt_grab");
    return false;
  }
  GLog(kOptLogInfo, "%s: enter = %d, eloop = %s", "interrupt_grab", int(enter), name(state_.load()));
  if (!enter) {
    int s = kInterrupted;
    state_.compare_exchange_strong(s, kRun);
    return true;
  }
  int s = kRun;
  if (!state_.compare_exchange_strong(s, kInterrupting)) return false;
  while (state_.load() == kInterrupting) win::SystemClock().SleepMs(2);
  bool ok = state_.load() == kInterrupted;
  GLog(kOptLogInfo, ok ? "%s: <--, true, eloop = %s" : "%s: <--, false, eloop = %s", "interrupt_grab",
       name(state_.load()));
  return ok;
}

HRESULT GEng::cycleEx(GFrameBuf* const* bufs, uint32_t count) {
  fbfree_ += int32_t(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!bufs[i]) continue;
    uint32_t f = bufs[i]->fno, cur = ackfno_.load();
    while (f > cur && !ackfno_.compare_exchange_weak(cur, f)) {
    }
    if (f > cur) GLog(kOptLogInfo, "%s: ackfno = %u", "cycle", f);
  }
  return S_OK;
}

void GEng::statdrv(GStats& o) const {
  o.recv = recv_;
  o.forwardlost = forwardlost_;
  o.backwardlost = backwardlost_;
  o.totalframe = totalframe_;
  o.discard = discard_;
  o.ack = ack_;
  o.drop = drop_;
  o.duplicated = duplicated_;
  o.beind = beind_;
  o.overflow = overflow_;
}

void GEng::Run() {
  GLog(kOptLogInfo, "%s: send start pkt", "loop");
  socksend(sock_, startPkt_.data(), startPkt_.size());
  loopsock();
  GLog(kOptLogInfo, "%s: send stop pkt", "loop");
  uint8_t stop[30] = {};
  WrHeader(stop, link_.cid, 'T');
  socksend(sock_, stop, sizeof stop);
}

bool GEng::Draw() {
  uint32_t th = lostThreshold_.load();
  if (th == 0) return false;
  uint32_t r = uint32_t(rng_() & 0xFFFF);
  return r * 10000u < th;
}

void GEng::loopsock() {
  GLog(kOptLogInfo, "%s: <--", "loopsock");
  std::vector<mmsghdr> msgs(batch_);
  std::vector<iovec> iov(batch_);
  std::vector<Pkt*> taken;
  taken.reserve(batch_);
  while (state_.load() != kStop) {
    // Plain loads first: a locked exchange or compare on every pass costs more than the rest of
    // the pass's bookkeeping.
    if (priority_.load(std::memory_order_relaxed) >= 0)
      if (const int level = priority_.exchange(-1); level >= 0) SetThreadPriorityLevel(level);
    // A frame held for an older one goes once that one's resends had their time.
    if (held()) {
      ask_again();
      deliver_ordered();
    }
    send_ack();
    if (flush_.load()) {
      GLog(kOptLogInfo, "%s: flush", "loopsock");
      drop_basket();
      ackfno_ = 0;
      lastAcked_ = 0;
      Wr32(ackPkt_ + 4, 0);
      socksend(send_, ackPkt_, sizeof ackPkt_);
      flush_ = false;
    }
    if (int s = kInterrupting; state_.load() == kInterrupting) state_.compare_exchange_strong(s, kInterrupted);
    if (state_.load() == kInterrupted) {
      win::SystemClock().SleepMs(2);
      continue;
    }
    if (pause_.load()) {
      drop_basket();
      emptyTimer_ = 0;
    }
    if (free_.empty()) {
      win::SystemClock().SleepMs(2);
      continue;
    }
    const size_t cap = link_.hsize + link_.dsize;
    // A frame held for an older one needs the loop back within a millisecond: then the receive
    // does not wait and a short poll does.
    const bool wait = waits_ && !held();
    if (batch_ == 1) {
      Pkt* p = free_.back();
      free_.pop_back();
      ssize_t n = ::recv(sock_, p->dgram, cap, MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT));
      ++recvnum_;
      int err = n < 0 ? errno : (size_t(n) > cap ? EMSGSIZE : 0);
      if (err) {
        Release(p);
        nopkt(err, wait);
        continue;
      }
      p->len = uint32_t(n);
      handle(p);
      continue;
    }
    taken.clear();
    unsigned want = unsigned(std::min<size_t>(batch_, free_.size()));
    for (unsigned i = 0; i < want; ++i) {
      Pkt* p = free_.back();
      free_.pop_back();
      taken.push_back(p);
      iov[i] = {p->dgram, cap};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int got = ::recvmmsg(sock_, msgs.data(), want, wait ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
    // Counted per datagram, as one receive each, so the oversize rule sees the same numbers
    // whichever way the datagrams arrive.
    recvnum_ += got > 0 ? uint64_t(got) : 1;
    if (got <= 0) {
      int err = got < 0 ? errno : EAGAIN;
      for (Pkt* p : taken) Release(p);
      nopkt(err, wait);
      continue;
    }
    for (int i = 0; i < got; ++i) {
      if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) {
        Release(taken[i]);
        nopkt(EMSGSIZE, false);
        continue;
      }
      taken[i]->len = msgs[i].msg_len;
      handle(taken[i]);
    }
    for (size_t i = size_t(got); i < taken.size(); ++i) Release(taken[i]);
  }
  drop_basket();
  if (recvnum_)
    GLog(kOptLogInfo, "%s: -->, recvnum = %llu, recvpkt = %llu, %.2f", "loopsock", (unsigned long long)recvnum_,
         (unsigned long long)recv_.load(), double(recv_.load()) / double(recvnum_));
  else
    GLog(kOptLogInfo, "%s: -->, recvnum = %llu, recvpkt = %llu", "loopsock", 0ull, (unsigned long long)recv_.load());
}

void GEng::handle(Pkt* p) {
  // Only this thread counts: a plain add, not a locked one per datagram.
  recv_.store(recv_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (Draw()) {
    ++discard_;
    Release(p);
    return;
  }
  if (check_packet(p)) return;
  if (p->len >= 8) {
    ackpkt(p);
    return;
  }
  ++discard_;
  Release(p);
}

void GEng::nopkt(int err, bool waited) {
  if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
    int r = 0;
    if (!waited) {
      pollfd pf{sock_, POLLIN, 0};
      r = ::poll(&pf, 1, held() ? 1 : kIdleWakeMs);
    }
    if (r <= 0 && recv_.load() == 0) {
      GLog(kOptLogInfo, "%s: send start pkt", "nopkt");
      socksend(sock_, startPkt_.data(), startPkt_.size());
    }
    return;
  }
  if (err == EMSGSIZE && link_.dsize > 1408) {
    ++emsgsize_;
    const uint64_t rc = recv_.load();
    if (emsgsize_ % 100 == 1) {
      GLog(kOptLogError, "%s: errcode = %u, maybe jumbo frame, emsgsize = %llu, packet = %llu", "nopkt", unsigned(err),
           (unsigned long long)emsgsize_, (unsigned long long)rc);
      return;
    }
    if (recvnum_ > 100 && emsgsize_ * 100 / (rc + emsgsize_) >= 11) {
      GLog(kOptLogError, "%s: errcode = %u, maybe jumbo frame, emsgsize = %llu, packet = %llu", "nopkt", unsigned(err),
           (unsigned long long)emsgsize_, (unsigned long long)rc);
      fatal(2);
    }
    return;
  }
  if (err == EMSGSIZE) return;  // small packets configured: an oversize datagram is only skipped
  GLog(kOptLogError, "%s: errno = %u", "nopkt", unsigned(err));
  fatal(1);
}

void GEng::fatal(uint32_t code) {
  if (fatalDone_) return;
  fatalDone_ = true;
  GLog(kOptLogError, "%s: %u", "fatal", code);
  state_ = kStop;
  if (event_) event_(int32_t(code | 0x80000000u));
}

bool GEng::check_packet(Pkt* p) {
  const uint32_t hs = link_.hsize;
  if (p->len <= hs) return false;
  const uint8_t* h = p->hdr;
  if (!HasMagic(h, 16)) return false;
  const uint32_t fno = Rd32(h + 4), pno = Rd32(h + 8), total = Rd32(h + 12);
  if (total > maxnum_ || pno >= total) return false;

  if (pause_.load()) {
    ++discard_;
    Release(p);
    return true;
  }
  if (fno <= lastfno_) {
    ++beind_;
    Release(p);
    return true;
  }
  for (auto& b : baskets_) {
    if (b.fno != fno) continue;
    if (g_cfg.GvspCheckPacket && b.slots[0] && b.slots[0] != &placed_ && pno != 0) {
      // Diagnostic: a payload byte-identical to packet 0 hints at a stale sender buffer.
      const Pkt* f = b.slots[0];
      size_t n = std::min(p->len, f->len) - hs;
      if (n && std::memcmp(p->dgram + hs, f->dgram + hs, n) == 0)
        GLog(kOptLogError, "%s: ret = %d, type = %02hhx, fno = %u, pno = %u", "check_packet", 0, h[3], fno, pno);
    }
    if (pno >= b.total || b.slots[pno]) {
      ++duplicated_;
      Release(p);
      return true;
    }
    store(b, p);
    return true;
  }
  Basket* b = nullptr;
  for (auto& c : baskets_)
    if (c.fno == 0) {
      b = &c;
      break;
    }
  if (!b && fno > 4) {
    GLog(kOptLogError, "%s: packet overflow, fno = %u, pno = %u", "datapkt", fno, pno);
    drop_less(fno - 4);
    for (auto& c : baskets_)
      if (c.fno == 0) {
        b = &c;
        break;
      }
    if (fno <= lastfno_) {
      ++beind_;
      Release(p);
      return true;
    }
  }
  if (!b) {
    GLog(kOptLogError, "%s: basket overflow, fno = %u, pno = %u", "datapkt", fno, pno);
    ++discard_;
    Release(p);
    return true;
  }
  GLog(kOptLogFrame, "%s: first packet, fno = %u, pno = %u", "datapkt", fno, pno);
  GFrameBuf* buf = sink_ ? sink_->GetBuffer() : nullptr;
  if (!buf) {
    uint64_t o = ++overflow_;
    if (o % 100 == 1)
      GLog(kOptLogError, "%s: front buffer overflow, fno = %u, pno = %u, overflow = %llu", "datapkt", fno, pno,
           (unsigned long long)o);
    Release(p);
    return true;
  }
  --fbfree_;
  b->fno = fno;
  b->num = 0;
  b->total = total;
  b->backwardlost = 0;
  b->time = Tick();
  b->buf = buf;
  store(*b, p);
  return true;
}

void GEng::store(Basket& b, Pkt* p) {
  emptyTimer_ = 0;
  const uint32_t pno = Rd32(p->hdr + 8);
  // A packet that fills a hole after a request tells how long a resend takes.
  if (b.askedAt && b.num && pno < b.top) {
    const uint64_t sample = Stamp() - b.askedAt;
    rtt_ = (rtt_ * 7 + sample) / 8;
  }
  if (pno > b.top) b.top = pno;
  b.slots[pno] = p;
  ++b.num;
  // A payload in place needs its buffer no longer: it goes back at once, so the next receives
  // reuse a few buffers still in cache. The first packet (its payload is compared with others')
  // and the last (its length is its own) keep theirs.
  if (place(b, p, pno) && pno > 0 && pno + 1 < b.total) {
    Release(p);
    b.slots[pno] = &placed_;
  }
  if (b.num < b.total) {
    if (pno >= 2 && !b.slots[pno - 1]) {
      uint32_t first = pno - 1;
      while (first > 0 && !b.slots[first - 1]) --first;
      // Stamped before it goes: the answer (or the next tick) may come before the send returns.
      b.askedAt = Stamp();
      sendResend(b.fno, first, pno - 1);
      if (counting_) {
        backwardlost_ += pno - first;
        b.backwardlost += pno - first;
      }
    }
    if (tick_ && b.num % tick_ == 0) b.time = Tick();
    return;
  }
  ask_older(b);
  if (check_frame(b)) {
    scan_frame(b);
    drop_basketFinal();
    deliver_ordered();
  }
  StartTimerIfIdle();
}

// The payload goes into the frame buffer on arrival, while it is still in cache, at the place
// the assembly would give it when every packet before the last is full; the assembly copies
// again only when one is not.
bool GEng::place(Basket& b, const Pkt* p, uint32_t pno) {
  const uint32_t n = p->len - link_.hsize;
  if (!b.buf || (pno + 1 < b.total && n != link_.dsize)) return false;
  const uint64_t at = uint64_t(pno) * link_.dsize;
  if (at + n > b.buf->capacity) return false;
  std::memcpy(b.buf->data + at, p->dgram + link_.hsize, n);
  ++b.placed;
  return true;
}

// Older frames that lost their last packets have had nothing asked for them yet: a complete
// newer frame shows those packets are due, so they are asked for now.
void GEng::ask_older(const Basket& b) {
  if (!waitpercent_.load()) return;
  for (auto& o : baskets_)
    if (o.fno && o.fno < b.fno && o.num < o.total && !o.askedAt) forward_lost(o);
}

// A request that had its round trip without an answer may itself have been lost: asked again,
// a few times, before the newer frame stops waiting.
void GEng::ask_again() {
  uint32_t newest = 0;
  for (const auto& b : baskets_)
    if (b.fno && b.num >= b.total) newest = std::max(newest, b.fno);
  for (auto& o : baskets_)
    if (o.fno && o.fno < newest && o.num < o.total && o.askedAt && o.rounds < kResendRounds &&
        Stamp() - o.askedAt >= resendWait()) {
      ++o.rounds;
      forward_lost(o);
    }
}

bool GEng::held() const {
  for (const auto& b : baskets_)
    if (b.fno && b.num >= b.total) return true;
  return false;
}

// At least one resend round trip with room for its spread, and never below the age at which
// the camera's status asks for missing packets again.
uint64_t GEng::resendWait() const { return std::max<uint64_t>(2 * rtt_, g_cfg.GvspForwardLost.load()); }

void GEng::StartTimerIfIdle() {
  if (g_cfg.EmptyBasketTimeout && !pause_.load() && emptyTimer_ == 0 && !AnyBasket()) emptyTimer_ = Tick() | 1;
}

bool GEng::AnyBasket() const {
  for (const auto& b : baskets_)
    if (b.fno) return true;
  return false;
}

bool GEng::check_frame(const Basket& b) {
  if (b.num < b.total) return false;
  GLog(kOptLogFrame, "%s: full, fno = %u, num = %u, tot = %u, backwardlost = %u", "check_frame", b.fno, b.num, b.total,
       b.backwardlost);
  const uint32_t wp = waitpercent_.load();
  if (wp) {
    for (const auto& o : baskets_) {
      if (o.fno == 0 || o.fno >= b.fno) continue;
      // A non-zero percentage waits for at least one missing packet (in frames of fewer than
      // 100 packets the share alone rounds down to none), and never less than one resend round
      // trip after the older frame's latest request.
      // Repeats still due count as under way: the time may pass between the turn's repeat and
      // this check, and the older frame must not go before it had them.
      const uint64_t share = std::max<uint64_t>(uint64_t(wp) * o.total / 100, 1);
      const bool inFlight = o.askedAt && o.num < o.total &&
                            (o.rounds < kResendRounds || Stamp() - o.askedAt < resendWait());
      if (uint64_t(o.num) + share >= o.total || inFlight) {
        GLog(kOptLogFrame, "%s: wait frame, fno = %u, wait = %u", "check_frame", b.fno, o.fno);
        return false;
      }
    }
  }
  return true;
}

void GEng::deliver_ordered() {
  for (;;) {
    Basket* best = nullptr;
    for (auto& b : baskets_)
      if (b.fno >= 1 && b.fno <= 0xFFFFFFFEu && b.num >= b.total && (!best || b.fno < best->fno) && check_frame(b))
        best = &b;
    if (!best) return;
    scan_frame(*best);
    drop_basketFinal();
  }
}

void GEng::ReleaseBasket(Basket& b) {
  for (uint32_t i = 0; i < b.total && i < maxnum_; ++i)
    if (b.slots[i]) {
      if (b.slots[i] != &placed_) Release(b.slots[i]);
      b.slots[i] = nullptr;
    }
  b.fno = b.num = b.total = b.backwardlost = b.top = b.rounds = b.placed = 0;
  b.askedAt = 0;
  b.buf = nullptr;
}

void GEng::scan_frame(Basket& b) {
  ++totalframe_;
  lastfno_ = b.fno;
  if (fbfree_.load() > 0) {
    uint32_t cur = ackfno_.load();
    while (b.fno > cur && !ackfno_.compare_exchange_weak(cur, b.fno)) {
    }
  }
  GLog(kOptLogFrame, "%s: fno = %u, num = %u, total = %u, lastfno = %u, ackfno = %u, recvfno = %u", "scan_frame", b.fno,
       b.num, b.total, lastfno_, ackfno_.load(), recvfno_);
  fix_extrabytes(b);
  ReleaseBasket(b);
  send_ack();
}

void GEng::fix_extrabytes(Basket& b) {
  uint64_t recv = 0;
  for (uint32_t i = 0; i < b.total; ++i) recv += b.slots[i]->len - link_.hsize;
  GFrameBuf* buf = b.buf;
  const uint64_t frame = assembledBytes_;
  bool bad = false;
  if (recv == frame + link_.extrabytes) {
    buf->trailer = link_.extrabytes;
  } else if (recv < frame || recv - frame > 8192) {
    GLog(kOptLogError, "%s: bad length, frame = %u, extrabytes = %d, recv = %u", "fix_extrabytes", unsigned(frame),
         int(link_.extrabytes), unsigned(recv));
    bad = true;
  } else {
    buf->trailer = uint32_t(recv - frame);
  }
  // The frame must fit the buffer it goes into, whatever the camera sent.
  if (!bad && recv > buf->capacity) {
    GLog(kOptLogError, "%s: too long, capacity = %u, recv = %u", "fix_extrabytes", buf->capacity, unsigned(recv));
    bad = true;
  }
  if (bad) {
    buf->trailer = 0;
    ++fbfree_;
    sink_->FrameDone(buf, 0, false);
    return;
  }
  if (b.placed != b.total) {
    uint8_t* dst = buf->data;
    uint64_t at = 0;
    // A payload already in place moves down to where the shorter packets before it end: every
    // packet before the last is at most dsize long, so nothing not yet moved is overwritten.
    for (uint32_t i = 0; i < b.total; ++i) {
      const Pkt* p = b.slots[i];
      uint32_t n = p->len - link_.hsize;
      if (p == &placed_)
        std::memmove(dst + at, dst + uint64_t(i) * link_.dsize, n);
      else
        std::memcpy(dst + at, p->dgram + link_.hsize, n);
      at += n;
    }
  }
  buf->fno = b.fno;
  sink_->FrameDone(buf, uint32_t(recv), false);
}

void GEng::drop_basketEx(Basket& b) {
  lastfno_ = std::max(lastfno_, b.fno);
  GLog(kOptLogInfo, "%s: fno = %u, num = %u, tot = %u, backwardlost = %u, lastfno = %u, ackfno = %u, recvfno = %u",
       "drop_basket", b.fno, b.num, b.total, b.backwardlost, lastfno_, ackfno_.load(), recvfno_);
  GFrameBuf* buf = b.buf;
  ReleaseBasket(b);
  // The buffer goes back to the camera's free list at once, so it counts as free again.
  ++fbfree_;
  if (buf && sink_) sink_->FrameDone(buf, 0, false);
  send_ack();
}

void GEng::drop_basket() {
  for (auto& b : baskets_)
    if (b.fno) drop_basketEx(b);
}

void GEng::drop_basketFinal() {
  for (auto& b : baskets_)
    if (b.fno && b.fno < lastfno_) drop_basketEx(b);
}

bool GEng::drop_less(uint32_t fno) {
  GLog(kOptLogInfo, "%s: fno = %u", "drop_less", fno);
  bool any = false;
  for (auto& b : baskets_)
    if (b.fno && b.fno <= fno) {
      drop_basketEx(b);
      any = true;
    }
  if (any) deliver_ordered();
  return any;
}

void GEng::send_ack() {
  uint32_t a = ackfno_.load();
  if (a <= lastAcked_) return;
  if (flush_.load()) {
    GLog(kOptLogInfo, "%s: ignore, ackfno = %u, fno = %u", "send_ack", a, lastAcked_);
    return;
  }
  lastAcked_ = a;
  Wr32(ackPkt_ + 4, a);
  socksend(send_, ackPkt_, sizeof ackPkt_);
}

void GEng::sendResend(uint32_t fno, uint32_t first, uint32_t last) {
  Wr32(lostPkt_ + 4, fno);
  Wr32(lostPkt_ + 8, first);
  Wr32(lostPkt_ + 12, last);
  socksend(send_, lostPkt_, sizeof lostPkt_);
}

uint32_t GEng::forward_lost(Basket& b) {
  const uint64_t sentAt = Stamp();  // before the requests go, as in store()
  uint32_t cnt = 0, lost = 0;
  const bool list = (link_.flags2 >> 9) & 1;
  uint32_t i = 0;
  while (i < b.total) {
    if (b.slots[i]) {
      ++i;
      continue;
    }
    uint32_t first = i;
    while (i < b.total && !b.slots[i]) ++i;
    uint32_t last = i - 1;
    if (list) {
      if (last == b.total - 1) {
        std::memset(lostList_ + 24, 0xFF, 48);
        ++cnt;
      }
      Wr32(lostList_ + 4, b.fno);
      Wr32(lostList_ + 8, first);
      Wr32(lostList_ + 12, last);
      socksend(send_, lostList_, sizeof lostList_);
    } else {
      sendResend(b.fno, first, last);
    }
    ++cnt;
    lost += last - first + 1;
  }
  if (lost) b.askedAt = sentAt;
  if (counting_) forwardlost_ += lost;
  if (cnt) GLog(kOptLogInfo, "%s: fno = %u, cnt = %u, lost = %u", "forward_lost", b.fno, cnt, lost);
  return lost;
}

void GEng::ackpkt(Pkt* p) {
  const uint8_t* d = p->dgram;
  if (!HasMagic(d, p->len)) {
    ++discard_;
  } else if (d[3] == 'A') {
    uint32_t r = Rd32(d + 4);
    if (r != recvfno_) {
      recvfno_ = r;
      GLog(kOptLogFrame, "%s: recvfno = %u", "ackpkt", r);
    }
    ++ack_;
    const uint64_t now = Tick();
    if (now - lastForward_ >= g_cfg.GvspForwardLost.load()) {
      uint32_t asked = 0;
      for (auto& b : baskets_)
        if (b.fno && b.num < b.total && b.fno <= recvfno_ && now - b.time > g_cfg.GvspForwardLost.load()) asked += forward_lost(b);
      if (asked) lastForward_ = now;
    }
    if (g_cfg.EmptyBasketTimeout.load() && emptyTimer_ && lastfno_ < recvfno_) {
      if (AnyBasket()) {
        emptyTimer_ = 0;
      } else if (!pause_.load() && now - emptyTimer_ > uint64_t(g_cfg.EmptyBasketTimeout.load()) * 10 && fbfree_.load() >= 1) {
        GLog(kOptLogInfo, "%s: empty basket, fno = %u, lastfno = %u, ackfno = %u, recvfno = %u, fbfree = %d", "ackpkt",
             lastfno_ + 1, lastfno_, ackfno_.load(), recvfno_, fbfree_.load());
        emptyTimer_ = now | 1;
        int n = std::min(4, int(fbfree_.load()));
        for (int i = 1; i <= n; ++i) {
          uint32_t f = lastfno_ + uint32_t(i);
          if (f > recvfno_) break;
          sendResend(f, 0, 0);
        }
      }
    }
  } else if (d[3] == 'D') {
    uint32_t f = Rd32(d + 4);
    ++drop_;
    GLog(kOptLogInfo, "%s: drop packet, fno = %u, lastfno = %u, ackfno = %u, recvfno = %u", "ackpkt", f, lastfno_,
         ackfno_.load(), recvfno_);
    if (drop_less(f)) StartTimerIfIdle();
  }
  Release(p);
  Wr32(ackPkt_ + 4, lastAcked_);
  socksend(send_, ackPkt_, sizeof ackPkt_);
}

}  // namespace gige
