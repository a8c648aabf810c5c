// Stream receiving from a loopback sender at 1 GbE (1408-byte) and 10 GbE jumbo (8800-byte)
// payloads, for a 5 MP 8-bit and a 20 MP 16-bit frame.
//
// GigeStream: packets per second, processor time per packet of the whole process (sender
// included) and of the receiving thread alone, with one recv per packet and with recvmmsg;
// frames lost against the socket buffer the system actually granted.
//
// GigeRx/paired: the receiving thread's own processor time per packet beside a bare receiver:
// one thread, recvmmsg in batches of the same size, each payload copied into a frame buffer at
// its packet's place, nothing else. Both get the same packets from the same sender at the same
// rate (as fast as sendmmsg takes them), in alternating rounds, on the same core. The ratio
// printed is bare time / our time; 0.667 or more means ours costs at most 1.5 times the bare
// loop. Loopback only.
//
// The sender runs on the first processor the program may use and the receivers on the last, so
// that `taskset -c 12,13 bench_GigeStreamBench` gives each its own core.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "sdk/gige/GBytes.h"
#include "sdk/gige/GEng.h"
#include "sdk/gige/GNet.h"

using namespace gige;

namespace {

double ClockSeconds(clockid_t c) {
  timespec t{};
  clock_gettime(c, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ProcessSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// The processor clock of the thread that calls Take first; others read it from any thread.
struct ThreadClock {
  void Take() {
    if (ready.load(std::memory_order_acquire)) return;
    clockid_t c;
    if (pthread_getcpuclockid(pthread_self(), &c) != 0) return;
    id = c;
    ready.store(true, std::memory_order_release);
  }
  double Seconds() const { return ready.load(std::memory_order_acquire) ? ClockSeconds(id) : 0; }
  std::atomic<bool> ready{false};
  clockid_t id{};
};

// Pins the calling thread to one processor of those the program was started with: the first
// (sender) or the last (receivers, whose threads inherit it when created from here).
void PinTo(bool last) {
  static const cpu_set_t allowed = [] {
    cpu_set_t s;
    CPU_ZERO(&s);
    sched_getaffinity(0, sizeof s, &s);
    return s;
  }();
  if (CPU_COUNT(&allowed) < 2) return;
  int pick = -1;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) {
      if (!last) {
        pick = c;
        break;
      }
      pick = c;
    }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(pick, &one);
  pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

// Frame buffers for the receiver; its callbacks run on the receiving thread, whose clock the
// first one takes.
struct Sink : GStreamSink {
  Sink(size_t n, uint32_t cap) : store(n), bufs(n), busy(n, false) {
    for (size_t i = 0; i < n; ++i) {
      store[i].reset(new uint8_t[cap]);
      bufs[i].data = store[i].get();
      bufs[i].capacity = cap;
    }
  }
  GFrameBuf* GetBuffer() override {
    clock.Take();
    std::lock_guard<std::mutex> lk(mu);
    for (size_t i = 0; i < bufs.size(); ++i)
      if (!busy[i]) return busy[i] = true, &bufs[i];
    return nullptr;
  }
  void FrameDone(GFrameBuf* b, uint32_t len, bool) override {
    {
      std::lock_guard<std::mutex> lk(mu);
      busy[size_t(b - bufs.data())] = false;
    }
    if (len) {
      last = b->fno;
      ++done;
      if (eng) eng->cycleEx(&b, 1);
    }
  }
  std::mutex mu;
  std::vector<std::unique_ptr<uint8_t[]>> store;
  std::vector<GFrameBuf> bufs;
  std::vector<bool> busy;
  std::atomic<uint32_t> last{0}, done{0};
  GEng* eng = nullptr;
  ThreadClock clock;
};

// Whole frames of numbered data packets from one connected socket, as fast as sendmmsg takes
// them.
class Sender {
 public:
  Sender(int sock, uint32_t dsize, uint64_t pixels)
      : sock_(sock), dsize_(dsize), total_(uint32_t((pixels + dsize - 1) / dsize)),
        lastLen_(uint32_t(pixels - uint64_t(dsize) * (total_ - 1))), pkts_(size_t(total_) * (16 + dsize)),
        msgs_(kBatch), iov_(kBatch) {
    for (uint32_t p = 0; p < total_; ++p) {
      uint8_t* d = &pkts_[size_t(p) * (16 + dsize)];
      WrHeader(d, 1, 'D');
      Wr32(d + 8, p);
      Wr32(d + 12, total_);
      for (uint32_t i = 0; i < dsize; ++i) d[16 + i] = uint8_t(p * 7 + i);
    }
  }
  uint32_t total() const { return total_; }
  // Packets sent.
  uint64_t Frame(uint32_t fno) {
    uint64_t sent = 0;
    for (uint32_t p = 0; p < total_;) {
      unsigned n = 0;
      for (; n < kBatch && p + n < total_; ++n) {
        uint8_t* d = &pkts_[size_t(p + n) * (16 + dsize_)];
        Wr32(d + 4, fno);
        iov_[n] = {d, 16 + size_t(p + n + 1 == total_ ? lastLen_ : dsize_)};
        msgs_[n] = {};
        msgs_[n].msg_hdr.msg_iov = &iov_[n];
        msgs_[n].msg_hdr.msg_iovlen = 1;
      }
      int k = ::sendmmsg(sock_, msgs_.data(), n, 0);
      if (k <= 0) {
        std::this_thread::yield();
        continue;
      }
      p += unsigned(k);
      sent += unsigned(k);
    }
    return sent;
  }

 private:
  static constexpr unsigned kBatch = 64;
  int sock_;
  uint32_t dsize_, total_, lastLen_;
  std::vector<uint8_t> pkts_;
  std::vector<mmsghdr> msgs_;
  std::vector<iovec> iov_;
};

// The comparison receiver: recvmmsg in batches, waiting for the first datagram of each, and
// every payload copied into the frame buffer at its packet's place; a frame counts when all its
// packets are in. No resends, no ordering, no checks beyond the buffer's bounds.
class BareReceiver {
 public:
  BareReceiver(uint32_t dsize, uint64_t pixels, unsigned batch, int rcvbuf)
      : dsize_(dsize), batch_(batch), frame_(pixels + dsize) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    sockaddr_in a = MakeAddr(htonl(INADDR_LOOPBACK), 0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    timeval tv{0, 20000};  // to see the stop request
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    socklen_t sl = sizeof addr_;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &sl);
    thread_ = std::thread([this] { Run(); });
  }
  ~BareReceiver() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  const sockaddr_in& address() const { return addr_; }
  uint32_t done() const { return done_.load(std::memory_order_acquire); }
  const ThreadClock& clock() const { return clock_; }

 private:
  void Run() {
    clock_.Take();
    const size_t cap = 16 + dsize_;
    std::vector<uint8_t> slots(batch_ * cap);
    std::vector<mmsghdr> msgs(batch_);
    std::vector<iovec> iov(batch_);
    for (unsigned i = 0; i < batch_; ++i) {
      iov[i] = {&slots[i * cap], cap};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    uint32_t cur = 0, got = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      const int n = ::recvmmsg(fd_, msgs.data(), batch_, MSG_WAITFORONE, nullptr);
      for (int i = 0; i < n; ++i) {
        const uint8_t* d = &slots[size_t(i) * cap];
        const uint32_t len = msgs[i].msg_len;
        if (len <= 16 || !HasMagic(d, len) || d[3] != 'D') continue;
        const uint32_t fno = Rd32(d + 4), pno = Rd32(d + 8), total = Rd32(d + 12);
        const uint64_t at = uint64_t(pno) * dsize_;
        if (pno >= total || at + (len - 16) > frame_.size()) continue;
        if (fno != cur) {
          cur = fno;
          got = 0;
        }
        std::memcpy(&frame_[at], d + 16, len - 16);
        if (++got == total) done_.fetch_add(1, std::memory_order_release);
      }
    }
  }

  int fd_ = -1;
  sockaddr_in addr_{};
  uint32_t dsize_;
  unsigned batch_;
  std::vector<uint8_t> frame_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> done_{0};
  ThreadClock clock_;
  std::thread thread_;
};

// Our receiver on a loopback socket that plays the camera: the start packet tells it where the
// receiver is.
struct Ours {
  Ours(uint32_t dsize, bool big, unsigned batch) {
    const uint32_t w = big ? 5472 : 2448, h = big ? 3648 : 2048;
    const uint8_t fmt = big ? 4 : 0;
    pixels = PixelBytes(w, h, fmt);
    cam = socknew(MakeAddr(htonl(INADDR_LOOPBACK), 0), false);
    int sndbuf = 8 << 20;
    setsockopt(cam, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    sockaddr_in self{};
    socklen_t sl = sizeof self;
    getsockname(cam, reinterpret_cast<sockaddr*>(&self), &sl);
    GStreamLink link;
    link.cid = 1;
    link.dsize = dsize;
    link.cameraIp = "127.0.0.1";
    link.streamPort = ntohs(self.sin_port);
    link.adapter = MakeAddr(htonl(INADDR_LOOPBACK), 0);
    link.bcastTarget = htonl(INADDR_LOOPBACK);
    link.adapterSpeed = dsize > 1408 ? 10000 : 1000;
    link.modelFlags = 1ull << 46;
    GStartArgs args;
    args.width = w;
    args.height = h;
    args.format = fmt;
    args.waitpercent = 0;
    args.fbnum = 3;
    sink = std::make_unique<Sink>(3, uint32_t(pixels + 8192));
    eng = std::make_unique<GEng>(link, args, sink.get(), nullptr, nullptr, batch);  // the default clock in force
    sink->eng = eng.get();
    sockaddr_in host{};
    for (int i = 0; i < 200; ++i) {
      pollfd pf{cam, POLLIN, 0};
      if (::poll(&pf, 1, 10) <= 0) continue;
      uint8_t b[64];
      socklen_t fl = sizeof host;
      ssize_t n = ::recvfrom(cam, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&host), &fl);
      if (n >= 4 && b[3] == 'S') break;
    }
    ::connect(cam, reinterpret_cast<sockaddr*>(&host), sizeof host);
  }
  ~Ours() {
    sink->eng = nullptr;
    eng.reset();
    sockclose(cam);
  }
  // The acknowledgements the receiver sent back.
  void Drain() {
    uint8_t drain[128];
    while (::recv(cam, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
  }
  uint64_t pixels = 0;
  int cam = -1;
  std::unique_ptr<Sink> sink;
  std::unique_ptr<GEng> eng;
};

// Waits until done() passes before, or gives the frame up (a dropped packet is never re-sent
// here); true when the frame came.
template <typename Done>
bool Arrived(Done done, uint32_t before) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (done() == before && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  return done() != before;
}

// args: payload bytes, frame kind (0: 5 MP 8-bit, 1: 20 MP 16-bit), datagrams per receive call
void BM_GigeStream(benchmark::State& state) {
  const uint32_t dsize = uint32_t(state.range(0));
  PinTo(true);
  Ours ours(dsize, state.range(1) != 0, unsigned(state.range(2)));
  PinTo(false);
  Sender sender(ours.cam, dsize, ours.pixels);
  // A first frame: buffers touched, and the receiving thread's clock known.
  uint32_t fno = 1;
  sender.Frame(fno);
  Arrived([&] { return ours.sink->done.load(); }, 0);
  ours.Drain();
  GStats st0;
  ours.eng->statdrv(st0);
  uint64_t sent = 0, lost = 0;
  const double cpu0 = ProcessSeconds(), rx0 = ours.sink->clock.Seconds();
  for (auto _ : state) {
    const uint32_t before = ours.sink->done.load();
    sent += sender.Frame(++fno);
    if (!Arrived([&] { return ours.sink->done.load(); }, before)) ++lost;
    ours.Drain();
  }
  const double cpu = ProcessSeconds() - cpu0;
  const double rx = ours.sink->clock.Seconds() - rx0;
  GStats st;
  ours.eng->statdrv(st);
  const uint64_t received = st.recv - st0.recv;
  state.counters["pkts/s"] = benchmark::Counter(double(sent), benchmark::Counter::kIsRate);
  state.counters["cpu_us/pkt"] = sent ? cpu * 1e6 / double(sent) : 0;
  state.counters["rx_us/pkt"] = received ? rx * 1e6 / double(received) : 0;
  state.counters["frames_lost"] = double(lost);
  state.counters["frames"] = double(fno - 1);
  state.counters["rcvbuf_MB"] = double(ours.eng->recvBufGranted()) / 1048576.0;
}

// args: payload bytes, frame kind; both receivers take 16 datagrams per call.
void BM_GigeRxPaired(benchmark::State& state) {
  constexpr unsigned kBatch = 16;
  const uint32_t dsize = uint32_t(state.range(0));
  PinTo(true);
  Ours ours(dsize, state.range(1) != 0, kBatch);
  // The same socket buffer as ours was granted (the system reports twice the size asked).
  BareReceiver bare(dsize, ours.pixels, kBatch, ours.eng->recvBufGranted() / 2);
  PinTo(false);
  const int toBare = socknew(MakeAddr(htonl(INADDR_LOOPBACK), 0), false);
  int sndbuf = 8 << 20;
  setsockopt(toBare, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  ::connect(toBare, reinterpret_cast<const sockaddr*>(&bare.address()), sizeof(sockaddr_in));
  Sender oursSender(ours.cam, dsize, ours.pixels), bareSender(toBare, dsize, ours.pixels);
  // About 30,000 packets a round.
  const uint32_t frames = std::max<uint32_t>(1, 30000 / oursSender.total());
  uint32_t oursFno = 0, bareFno = 0;
  uint64_t oursLost = 0, bareLost = 0, frameCount = 0;
  auto oursRound = [&] {
    const double t0 = ours.sink->clock.Seconds();
    for (uint32_t f = 0; f < frames; ++f) {
      const uint32_t before = ours.sink->done.load();
      oursSender.Frame(++oursFno);
      ++frameCount;
      if (!Arrived([&] { return ours.sink->done.load(); }, before)) ++oursLost;
      ours.Drain();
    }
    return ours.sink->clock.Seconds() - t0;
  };
  auto bareRound = [&] {
    const double t0 = bare.clock().Seconds();
    for (uint32_t f = 0; f < frames; ++f) {
      const uint32_t before = bare.done();
      bareSender.Frame(++bareFno);
      if (!Arrived([&] { return bare.done(); }, before)) ++bareLost;
    }
    return bare.clock().Seconds() - t0;
  };
  // A first frame each: buffers touched, and our receiving thread's clock known.
  oursRound();
  bareRound();
  oursLost = bareLost = frameCount = 0;
  for (auto _ : state)
    if (bench::PairedRounds(state, 21, double(frames) * oursSender.total(), oursRound, bareRound))
      state.counters["ours_per_bare"] = 1 / double(state.counters["ratio_median"]);
  state.counters["lost_ours"] = double(oursLost);
  state.counters["lost_bare"] = double(bareLost);
  state.counters["frames"] = double(frameCount);
  state.counters["rcvbuf_MB"] = double(ours.eng->recvBufGranted()) / 1048576.0;
  int s = toBare;
  sockclose(s);
}

}  // namespace

// payload, frame kind, datagrams per receive (1: recv, 16: recvmmsg)
BENCHMARK(BM_GigeStream)
    ->Name("GigeStream")
    ->ArgNames({"payload", "20MP16", "batch"})
    ->Args({1408, 0, 1})
    ->Args({1408, 0, 16})
    ->Args({8800, 0, 1})
    ->Args({8800, 0, 16})
    ->Args({1408, 1, 1})
    ->Args({1408, 1, 16})
    ->Args({8800, 1, 1})
    ->Args({8800, 1, 16})
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GigeRxPaired)
    ->Name("GigeRx/paired")
    ->ArgNames({"payload", "20MP16"})
    ->Args({1408, 0})
    ->Args({8800, 0})
    ->Args({1408, 1})
    ->Args({8800, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

NEMBRA_BENCH_MAIN()
