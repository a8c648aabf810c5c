#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "sdk/gige/GBytes.h"
#include "sdk/gige/GEng.h"
#include "tests/sdk/gige/GigeHarness.h"
#include "tests/FakeClock.h"

using namespace gige;
using namespace gige::test;

namespace {

// Frame buffers of a camera object, as the receiver sees them.
struct TestSink : GStreamSink {
  explicit TestSink(size_t n, uint32_t capacity) : store(n), bufs(n), busy(n, false) {
    for (size_t i = 0; i < n; ++i) {
      store[i].assign(capacity, 0);
      bufs[i].data = store[i].data();
      bufs[i].capacity = capacity;
    }
  }
  GFrameBuf* GetBuffer() override {
    std::lock_guard<std::mutex> lk(mu);
    for (size_t i = 0; i < bufs.size(); ++i)
      if (!busy[i]) {
        busy[i] = true;
        bufs[i].fno = bufs[i].trailer = 0;
        return &bufs[i];
      }
    return nullptr;
  }
  void FrameDone(GFrameBuf* b, uint32_t len, bool) override {
    {
      std::lock_guard<std::mutex> lk(mu);
      if (len) {
        frames[b->fno] = std::vector<uint8_t>(b->data, b->data + len);
        trailers[b->fno] = b->trailer;
      } else {
        ++discarded;
      }
      busy[size_t(b - bufs.data())] = false;
    }
    // The backend gives a filled buffer back once the frame is consumed.
    if (len && cycle) cycle(b);
  }
  size_t count() {
    std::lock_guard<std::mutex> lk(mu);
    return frames.size();
  }
  std::mutex mu;
  std::vector<std::vector<uint8_t>> store;
  std::vector<GFrameBuf> bufs;
  std::vector<bool> busy;
  std::map<uint32_t, std::vector<uint8_t>> frames;
  std::map<uint32_t, uint32_t> trailers;
  int discarded = 0;
  std::function<void(GFrameBuf*)> cycle;
};

GStartArgs Args(const GDeviceInfo& info, uint32_t fbnum) {
  GStartArgs a;
  a.width = info.resolutions[0].width;
  a.height = info.resolutions[0].height;
  a.format = 0;
  a.waitpercent = 1;
  a.fbnum = fbnum;
  return a;
}

struct StreamCase {
  const char* what;
  sim::Impair impair;
  uint32_t window;
  bool allFrames;
  uint8_t hsizecode = 0;
};

void RunStream(const StreamCase& c, uint32_t frames = 30) {
  sim::SimGigeCamera::Options opt;
  opt.window = c.window;
  opt.seed = 7;
  opt.info.hsizecode = c.hsizecode;
  Rig rig(nullptr, opt);
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  ASSERT_EQ(cam->open(false, nullptr), S_OK);
  rig.cam->SetImpair(c.impair);
  TestSink sink(4, 1 << 20);
  sink.cycle = [&](GFrameBuf* b) {
    if (auto e = cam->engine()) e->cycleEx(&b, 1);
  };
  ASSERT_EQ(cam->start(Args(cam->info(), 4), &sink), S_OK);
  ASSERT_TRUE(WaitFor([&] { return rig.cam->streaming(); }));
  rig.cam->SendFrames(frames);
  if (c.allFrames) {
    EXPECT_TRUE(WaitFor([&] { return sink.count() == frames; }, 10000)) << c.what << ": " << sink.count();
  } else {
    EXPECT_TRUE(WaitFor([&] { return rig.cam->framesSent() == frames; }, 10000)) << c.what;
    WaitFor([&] { return sink.count() == frames; }, 300);
  }
  GStats st{};
  {
    auto eng = cam->engine();
    ASSERT_TRUE(eng);
    eng->statdrv(st);
  }
  cam->stop();
  ASSERT_TRUE(WaitFor([&] { return rig.cam->stopPackets() >= 1; }));
  std::lock_guard<std::mutex> lk(sink.mu);
  EXPECT_GT(sink.frames.size(), frames / 2) << c.what;
  for (auto& [fno, bytes] : sink.frames) {
    EXPECT_EQ(bytes, rig.cam->FrameBytes(fno)) << c.what << " frame " << fno;
    EXPECT_EQ(sink.trailers[fno], 64u);
    GFrameInfo fi;
    ReadFrameInfo(cam->info(), bytes.data(), bytes.size(), fi);
    EXPECT_EQ(fi.seq, fno);
    EXPECT_EQ(fi.timestamp, uint64_t(fno) * 1000);
  }
  if (c.impair.dropPer10k) {
    EXPECT_GT(rig.cam->resendRequests(), 0u) << c.what;
  }
  EXPECT_EQ(st.totalframe, sink.frames.size());
  cam->close();
}

}  // namespace

TEST(GigeStream, FramesAssembleUnderLoss) {
  const StreamCase cases[] = {
      {"clean", {}, 1, true},
      {"1% loss", {100, 0, false}, 1, true},
      {"5% loss", {500, 0, false}, 1, true},
      {"5% loss, duplicates, reordering", {500, 300, true}, 1, true},
      {"5% loss, three frames in flight", {500, 0, true}, 3, false},
      {"1% loss, 18-byte headers", {100, 0, false}, 1, true, 1},
  };
  for (const auto& c : cases) RunStream(c);
}

TEST(GigeStream, ReceiverLossKnobStillDeliversEveryFrame) {
  sim::SimGigeCamera::Options opt;
  opt.window = 1;
  Rig rig(nullptr, opt);
  g_cfg.GvspLost = 300;  // 3 % of received packets dropped by the host itself
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  ASSERT_EQ(cam->open(false, nullptr), S_OK);
  TestSink sink(4, 1 << 20);
  sink.cycle = [&](GFrameBuf* b) {
    if (auto e = cam->engine()) e->cycleEx(&b, 1);
  };
  ASSERT_EQ(cam->start(Args(cam->info(), 4), &sink), S_OK);
  uint32_t u = 0;
  EXPECT_EQ(cam->GetNamedValue("gvsplost", 4, &u), S_OK);
  EXPECT_EQ(u, 300u);
  ASSERT_TRUE(WaitFor([&] { return rig.cam->streaming(); }));
  rig.cam->SendFrames(20);
  EXPECT_TRUE(WaitFor([&] { return sink.count() == 20; }, 10000)) << sink.count();
  uint8_t stat[64];
  EXPECT_EQ(cam->GetNamedValue("stat", sizeof stat, stat), 64);
  GStats st;
  std::memcpy(&st, stat, sizeof st);
  EXPECT_GT(st.discard, 0u);
  EXPECT_EQ(st.totalframe, 20u);
  cam->close();
}

TEST(GigeStream, StopWhileTheLoopHandsAFrameBackOutlivesIt) {
  sim::SimGigeCamera::Options opt;
  opt.window = 1;
  Rig rig(nullptr, opt);
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  ASSERT_EQ(cam->open(false, nullptr), S_OK);
  TestSink sink(4, 1 << 20);
  std::atomic<bool> inHandBack{false}, stopped{false};
  sink.cycle = [&](GFrameBuf* b) {
    auto e = cam->engine();  // the loop's own reference while it hands the frame back
    if (!inHandBack.exchange(true)) {
      // Long enough for a stop that does not wait to drop the camera's reference first.
      for (int i = 0; i < 100 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (e) e->cycleEx(&b, 1);
  };
  ASSERT_EQ(cam->start(Args(cam->info(), 4), &sink), S_OK);
  ASSERT_TRUE(WaitFor([&] { return rig.cam->streaming(); }));
  rig.cam->SendFrames(3);
  ASSERT_TRUE(WaitFor([&] { return inHandBack.load(); }));
  EXPECT_EQ(cam->stop(), 0);  // waits for the loop, so the engine is never freed under it
  stopped = true;
  EXPECT_EQ(cam->engine(), nullptr);
  cam->close();
}

TEST(GigeStream, SocketErrorEndsTheStream) {
  Rig rig;
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  std::atomic<int32_t> fatal{0};
  ASSERT_EQ(cam->open(false,
                      [&](int32_t code, int32_t, const uint8_t*) {
                        if (code < 0) fatal = code;
                      }),
            S_OK);
  rig.cam->CloseStream();  // the camera's stream port is gone: the host's receive fails
  TestSink sink(2, 1 << 20);
  ASSERT_EQ(cam->start(Args(cam->info(), 2), &sink), S_OK);
  ASSERT_TRUE(WaitFor([&] { return fatal.load() != 0; }));
  EXPECT_EQ(uint32_t(fatal.load()), 0x80000001u);
  EXPECT_TRUE(cam->engine()->stopped());
  cam->close();
}

// ---- the receiver against a hand-driven camera socket ----

namespace {

struct RawCam {
  int s = -1;
  sockaddr_in self{}, host{};
  RawCam() {
    s = socknew(MakeAddr(htonl(INADDR_LOOPBACK), 0), false);
    socklen_t sl = sizeof self;
    getsockname(s, reinterpret_cast<sockaddr*>(&self), &sl);
  }
  ~RawCam() { sockclose(s); }
  // Reads datagrams until one of the kind arrives (or none within the limit).
  std::vector<uint8_t> Next(char kind, int ms = 1000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd pf{s, POLLIN, 0};
      if (::poll(&pf, 1, 5) <= 0) continue;
      uint8_t b[2048];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(s, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n >= 4 && b[3] == 'S') host = from;
      if (n >= 4 && b[3] == uint8_t(kind)) return std::vector<uint8_t>(b, b + n);
    }
    return {};
  }
  void Status(char kind, uint32_t fno) {
    uint8_t d[8];
    WrHeader(d, 1, kind);
    Wr32(d + 4, fno);
    ::sendto(s, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
  }
  void Packet(uint32_t fno, uint32_t pno, uint32_t total, size_t payload) {
    std::vector<uint8_t> d(16 + payload, uint8_t(pno));
    WrHeader(d.data(), 1, 'D');
    Wr32(&d[4], fno);
    Wr32(&d[8], pno);
    Wr32(&d[12], total);
    ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
  }
};

struct EngRig {
  RawCam cam;
  TestSink sink;
  std::unique_ptr<GEng> eng;
  EngRig(uint32_t height, uint32_t extrabytes, uint32_t capacity = 1 << 20, uint32_t waitpercent = 1,
         win::Clock* clock = nullptr, uint32_t dsize = 1408)
      : sink(8, capacity) {
    GlobalConfigResetForTest();
    GStreamLink link;
    link.cid = 1;
    link.dsize = dsize;
    link.cameraIp = "127.0.0.1";
    link.streamPort = ntohs(cam.self.sin_port);
    link.adapter = MakeAddr(htonl(INADDR_LOOPBACK), 0);
    link.bcastTarget = htonl(INADDR_LOOPBACK);
    link.extrabytes = extrabytes;
    link.sid = "raw";
    GStartArgs a;
    a.width = 1408;
    a.height = height;
    a.waitpercent = waitpercent;
    a.fbnum = 8;
    eng = std::make_unique<GEng>(link, a, &sink, nullptr, clock);
    EXPECT_EQ(eng->result(), S_OK);
    EXPECT_FALSE(cam.Next('S').empty());
  }
  ~EngRig() { eng.reset(); }
};

std::array<uint32_t, 3> Resend(const std::vector<uint8_t>& d) {
  if (d.size() < 16) return {~0u, ~0u, ~0u};
  return {Rd32(&d[4]), Rd32(&d[8]), Rd32(&d[12])};
}

}  // namespace

TEST(GigeStream, BackwardGapsAskForTheMissingRun) {
  EngRig r(5, 0);
  r.cam.Packet(1, 0, 5, 1408);
  r.cam.Packet(1, 1, 5, 1408);
  r.cam.Packet(1, 3, 5, 1408);
  EXPECT_EQ(Resend(r.cam.Next('L')), (std::array<uint32_t, 3>{1, 2, 2}));
  r.cam.Packet(2, 0, 5, 1408);
  r.cam.Packet(2, 3, 5, 1408);
  EXPECT_EQ(Resend(r.cam.Next('L')), (std::array<uint32_t, 3>{2, 1, 2}));
  r.cam.Packet(3, 1, 5, 1408);  // packet 0 missing, but pno below 2: nothing asked
  EXPECT_TRUE(r.cam.Next('L', 50).empty());
  // Filling frame 1 delivers it.
  r.cam.Packet(1, 2, 5, 1408);
  r.cam.Packet(1, 4, 5, 1408);
  ASSERT_TRUE(WaitFor([&] { return r.sink.count() == 1; }));
  std::lock_guard<std::mutex> lk(r.sink.mu);
  EXPECT_EQ(r.sink.frames.begin()->first, 1u);
  EXPECT_EQ(r.sink.frames.begin()->second.size(), 5u * 1408);
  EXPECT_EQ(r.sink.frames.begin()->second[2 * 1408], 2);  // packet order kept
}

TEST(GigeStream, FrameLengthRules) {
  struct Case {
    uint32_t extrabytes, extra, capacity;
    uint32_t len, trailer;
  } cases[] = {
      {64, 64, 1 << 20, 7040 + 64, 64},
      {64, 100, 1 << 20, 7040 + 100, 100},
      {64, 9000, 1 << 20, 0, 0},
      {64, 100, 7040, 0, 0},  // bounded by the buffer it goes into
  };
  for (const auto& c : cases) {
    EngRig r(5, c.extrabytes, c.capacity);
    const uint64_t bytes = 7040 + c.extra;
    const uint32_t total = uint32_t((bytes + 1407) / 1408);
    for (uint32_t p = 0; p < total; ++p) r.cam.Packet(1, p, total, p + 1 < total ? 1408 : bytes - 1408ull * p);
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lk(r.sink.mu);
      return r.sink.frames.size() + r.sink.discarded == 1;
    }));
    std::lock_guard<std::mutex> lk(r.sink.mu);
    if (c.len) {
      ASSERT_EQ(r.sink.frames.size(), 1u);
      EXPECT_EQ(r.sink.frames[1].size(), c.len);
      EXPECT_EQ(r.sink.trailers[1], c.trailer);
    } else {
      EXPECT_EQ(r.sink.discarded, 1) << c.extra << " " << c.capacity;
    }
  }
}

// A frame's bytes are its packets' payloads in packet order, whatever order they arrive in and
// whether or not every packet before the last is full.
TEST(GigeStream, FrameBytesFollowPacketOrder) {
  struct Case {
    const char* what;
    std::vector<uint32_t> sizes;  // payload of each packet, in packet order
    std::vector<uint32_t> order;  // order of sending
  } cases[] = {
      {"full packets, reversed", {1408, 1408, 1408, 1408, 1408}, {4, 3, 2, 1, 0}},
      {"full packets, shuffled", {1408, 1408, 1408, 1408, 1408}, {2, 0, 4, 1, 3}},
      {"a short first packet", {1000, 1408, 1408, 1408, 1408, 408}, {0, 1, 2, 3, 4, 5}},
      {"a short middle packet, last first", {1408, 1408, 700, 1408, 1408, 708}, {5, 1, 0, 3, 2, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EngRig r(5, 0);
    const uint32_t total = uint32_t(c.sizes.size());
    std::vector<uint8_t> want;
    for (uint32_t p = 0; p < total; ++p) want.insert(want.end(), c.sizes[p], uint8_t(p + 1));
    ASSERT_EQ(want.size(), 7040u);
    for (uint32_t p : c.order) {
      std::vector<uint8_t> d(16 + c.sizes[p], uint8_t(p + 1));
      WrHeader(d.data(), 1, 'D');
      Wr32(&d[4], 1);
      Wr32(&d[8], p);
      Wr32(&d[12], total);
      ::sendto(r.cam.s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&r.cam.host), sizeof r.cam.host);
    }
    ASSERT_TRUE(WaitFor([&] { return r.sink.count() == 1; }));
    std::lock_guard<std::mutex> lk(r.sink.mu);
    EXPECT_EQ(r.sink.frames[1], want);
  }
}

TEST(GigeStream, WaitPercentHoldsANewerFrame) {
  // Over 20 packets: wait percent 10 holds a complete newer frame behind an older one missing
  // up to 2 packets; any non-zero percentage holds it behind one missing a single packet (the
  // share alone rounds down to none); 0 never holds it.
  struct Case {
    uint32_t wp, missing;
    bool holds;
  } cases[] = {{10, 1, true}, {10, 3, false}, {1, 1, true}, {1, 2, false}, {0, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wait percent " << c.wp << ", missing " << c.missing);
    const uint32_t missing = c.missing;
    EngRig r(20, 0, 1 << 20, c.wp);
    for (uint32_t p = 0; p < 20 - missing; ++p) r.cam.Packet(1, p, 20, 1408);
    for (uint32_t p = 0; p < 20; ++p) r.cam.Packet(2, p, 20, 1408);
    if (c.holds) {
      EXPECT_FALSE(WaitFor([&] { return r.sink.count() > 0; }, 50));  // frame 2 waits for frame 1
      r.cam.Packet(1, 19, 20, 1408);
      ASSERT_TRUE(WaitFor([&] { return r.sink.count() == 2; }));
    } else {
      ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lk(r.sink.mu);
        return r.sink.frames.count(2) == 1 && r.sink.discarded == 1;  // frame 1 dropped behind it
      }));
      EXPECT_EQ(r.sink.count(), 1u);
    }
  }
}

TEST(GigeStream, NewerFrameWaitsOneResendRoundTripForAnOlderOne) {
  // Frame 1 misses three of 20 packets, more than wait percent 1 covers; packet 8 shows the
  // gap and asks for them. A complete frame 2 then waits while that request is under way.
  for (bool resent : {true, false}) {
    SCOPED_TRACE(resent ? "the resend arrives" : "the resend is lost");
    win::FakeClock clock;
    EngRig r(20, 0, 1 << 20, 1, &clock);
    for (uint32_t p = 0; p < 20; ++p)
      if (p < 5 || p > 7) r.cam.Packet(1, p, 20, 1408);
    EXPECT_EQ(Resend(r.cam.Next('L')), (std::array<uint32_t, 3>{1, 5, 7}));
    for (uint32_t p = 0; p < 20; ++p) r.cam.Packet(2, p, 20, 1408);
    EXPECT_FALSE(WaitFor([&] { return r.sink.count() > 0; }, 50));  // no time has passed
    if (resent) {
      for (uint32_t p = 5; p <= 7; ++p) r.cam.Packet(1, p, 20, 1408);
      ASSERT_TRUE(WaitFor([&] { return r.sink.count() == 2; }));
    } else {
      // Each round trip without an answer asks again, three times; then frame 2 goes.
      for (int round = 0; round < 3; ++round) {
        clock.AdvanceMs(50);  // far beyond any round trip
        EXPECT_EQ(Resend(r.cam.Next('L')), (std::array<uint32_t, 3>{1, 5, 7})) << round;
        EXPECT_EQ(r.sink.count(), 0u);
      }
      // The engine sees the time pass on its next turn; give it a few.
      const auto dropped = [&] {
        std::lock_guard<std::mutex> lk(r.sink.mu);
        return r.sink.frames.count(2) == 1 && r.sink.discarded == 1;
      };
      for (int turn = 0; turn < 4 && !dropped(); ++turn) {
        clock.AdvanceMs(50);
        WaitFor(dropped, 500);
      }
      ASSERT_TRUE(dropped());
      EXPECT_EQ(r.sink.count(), 1u);
    }
  }
}

TEST(GigeStream, FlushAcknowledgesFrameZeroAndOverflowDropsOldest) {
  EngRig r(5, 0);
  for (uint32_t f = 1; f <= 4; ++f) r.cam.Packet(f, 0, 5, 1408);
  r.cam.Packet(5, 0, 5, 1408);  // all four baskets busy: the oldest go
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lk(r.sink.mu);
    return r.sink.discarded == 1;
  }));
  r.eng->put(kEngFlush, 0);
  auto ack = r.cam.Next('A');
  while (!ack.empty() && Rd32(&ack[4]) != 0) ack = r.cam.Next('A');
  ASSERT_FALSE(ack.empty());
  EXPECT_EQ(Rd32(&ack[4]), 0u);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lk(r.sink.mu);
    return r.sink.discarded == 5;
  }));
}

TEST(GigeStream, StatusPacketsDriveForwardAndEmptyBasketResends) {
  win::FakeClock clock;
  EngRig r(5, 0, 1 << 20, 1, &clock);
  // Frame 1 complete: no basket left in use, so the empty-basket timer runs.
  for (uint32_t p = 0; p < 5; ++p) r.cam.Packet(1, p, 5, 1408);
  ASSERT_TRUE(WaitFor([&] { return r.sink.count() == 1; }));
  // Frame 2 loses its tail: no gap behind a received packet, only the camera's status tells.
  r.cam.Packet(2, 0, 5, 1408);
  r.cam.Packet(2, 1, 5, 1408);
  r.cam.Packet(2, 2, 5, 1408);
  ASSERT_TRUE(WaitFor([&] {
    GStats st;
    r.eng->statdrv(st);
    return st.recv >= 8;
  }));
  clock.AdvanceMs(3);
  r.cam.Status('A', 2);
  EXPECT_EQ(Resend(r.cam.Next('L')), (std::array<uint32_t, 3>{2, 3, 4}));
  // The camera dropped frame 2: its basket goes back.
  r.cam.Status('D', 2);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lk(r.sink.mu);
    return r.sink.discarded == 1;
  }));
  // Nothing arrives of frames 3 and 4 for longer than the empty-basket time: ask for them whole.
  clock.AdvanceMs(1001);
  r.cam.Status('A', 4);
  EXPECT_EQ(Resend(r.cam.Next('L')), (std::array<uint32_t, 3>{3, 0, 0}));
  EXPECT_EQ(Resend(r.cam.Next('L')), (std::array<uint32_t, 3>{4, 0, 0}));
  // Pausing the loop from outside works; from the stream thread it would be refused.
  EXPECT_TRUE(r.eng->interrupt_grab(true));
  EXPECT_TRUE(r.eng->interrupt_grab(false));
}

TEST(GigeStream, OversizeDatagramsStopOnlyAJumboStream) {
  for (uint32_t dsize : {1408u, 8800u}) {
    EngRig r(5, 0, 1 << 20, 1, nullptr, dsize);
    std::vector<uint8_t> big(dsize + 100, 0);
    WrHeader(big.data(), 1, 'D');
    for (int i = 0; i < 150; ++i)
      ::sendto(r.cam.s, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&r.cam.host), sizeof r.cam.host);
    if (dsize == 1408)
      EXPECT_FALSE(WaitFor([&] { return r.eng->stopped(); }, 300));
    else
      EXPECT_TRUE(WaitFor([&] { return r.eng->stopped(); }));
  }
}

namespace {

// Nice values of this process's threads, from /proc.
std::vector<int> ThreadNiceValues() {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(e.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    // Fields after the name: state is the 3rd of the line, nice the 19th.
    for (int i = 3; i <= 19 && rest >> field; ++i)
      if (i == 19) out.push_back(std::atoi(field.c_str()));
  }
  return out;
}

bool MayRaisePriority() {
  bool ok = false;
  std::thread([&] { ok = setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), -5) == 0; }).join();
  return ok;
}

}  // namespace

TEST(GigeStream, PriorityOptionReachesTheStreamThread) {
  if (!MayRaisePriority()) GTEST_SKIP() << "this process may not raise a thread's priority";
  EngRig r(5, 0);
  auto raised = [] {
    const auto v = ThreadNiceValues();
    return std::count(v.begin(), v.end(), -10);
  };
  ASSERT_EQ(raised(), 0);
  r.eng->put(kEngPriority, 2);  // highest: nice -10 on the stream thread alone
  EXPECT_TRUE(WaitFor([&] { return raised() == 1; }));
  r.eng->put(kEngPriority, 0);
  EXPECT_TRUE(WaitFor([&] { return raised() == 0; }));
}
