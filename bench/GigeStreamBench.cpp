// Stream receiving from a loopback sender: packets per second and CPU per packet with one
// recv per packet and with recvmmsg, at 1 GbE (1408-byte) and 10 GbE jumbo (8800-byte)
// payloads, for a 5 MP 8-bit and a 20 MP 16-bit frame; frames lost against the socket buffer
// the system actually granted. Loopback only.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/gige/GBytes.h"
#include "sdk/gige/GEng.h"
#include "sdk/gige/GNet.h"

using namespace gige;

namespace {

struct Sink : GStreamSink {
  Sink(size_t n, uint32_t cap) : store(n), bufs(n), busy(n, false) {
    for (size_t i = 0; i < n; ++i) {
      store[i].reset(new uint8_t[cap]);
      bufs[i].data = store[i].get();
      bufs[i].capacity = cap;
    }
  }
  GFrameBuf* GetBuffer() override {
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
};

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// args: payload bytes, frame kind (0: 5 MP 8-bit, 1: 20 MP 16-bit), datagrams per receive call
void BM_GigeStream(benchmark::State& state) {
  const uint32_t dsize = uint32_t(state.range(0));
  const bool big = state.range(1) != 0;
  const unsigned batch = unsigned(state.range(2));
  const uint32_t w = big ? 5472 : 2448, h = big ? 3648 : 2048;
  const uint8_t fmt = big ? 4 : 0;
  const uint64_t pixels = PixelBytes(w, h, fmt);
  const uint32_t total = uint32_t((pixels + dsize - 1) / dsize);

  int cam = socknew(MakeAddr(htonl(INADDR_LOOPBACK), 0), false);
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
  Sink sink(3, uint32_t(pixels + 8192));
  GEng eng(link, args, &sink, nullptr, nullptr, batch);  // the default clock in force
  sink.eng = &eng;
  // The start packet tells the sender where the receiver is.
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

  std::vector<uint8_t> pkts(size_t(total) * (16 + dsize));
  for (uint32_t p = 0; p < total; ++p) {
    uint8_t* d = &pkts[size_t(p) * (16 + dsize)];
    WrHeader(d, 1, 'D');
    Wr32(d + 8, p);
    Wr32(d + 12, total);
  }
  const uint32_t lastLen = uint32_t(pixels - uint64_t(dsize) * (total - 1));
  uint32_t fno = 0;
  uint64_t sent = 0, lost = 0;
  const double cpu0 = CpuSeconds();
  for (auto _ : state) {
    ++fno;
    const uint32_t before = sink.done.load();
    std::vector<mmsghdr> msgs(64);
    std::vector<iovec> iov(64);
    for (uint32_t p = 0; p < total;) {
      unsigned n = 0;
      for (; n < 64 && p + n < total; ++n) {
        uint8_t* d = &pkts[size_t(p + n) * (16 + dsize)];
        Wr32(d + 4, fno);
        iov[n] = {d, 16 + size_t(p + n + 1 == total ? lastLen : dsize)};
        msgs[n] = {};
        msgs[n].msg_hdr.msg_iov = &iov[n];
        msgs[n].msg_hdr.msg_iovlen = 1;
      }
      int k = ::sendmmsg(cam, msgs.data(), n, 0);
      if (k <= 0) {
        std::this_thread::yield();
        continue;
      }
      p += unsigned(k);
      sent += unsigned(k);
    }
    // Wait for this frame (or give it up: a dropped packet is never re-sent here).
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (sink.done.load() == before && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    if (sink.done.load() == before) ++lost;
    uint8_t drain[128];
    while (::recv(cam, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
  }
  const double cpu = CpuSeconds() - cpu0;
  state.counters["pkts/s"] = benchmark::Counter(double(sent), benchmark::Counter::kIsRate);
  state.counters["cpu_us/pkt"] = sent ? cpu * 1e6 / double(sent) : 0;
  state.counters["frames_lost"] = double(lost);
  state.counters["frames"] = double(fno);
  state.counters["rcvbuf_MB"] = double(eng.recvBufGranted()) / 1048576.0;
  sink.eng = nullptr;
  sockclose(cam);
}

}  // namespace

// payload, frame kind, datagrams per receive (1: recv, 16: recvmmsg)
BENCHMARK(BM_GigeStream)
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
