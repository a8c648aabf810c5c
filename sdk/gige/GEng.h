// Stream receiver of one open GigE camera: collects data packets into baskets, asks for lost
// packets again, acknowledges frames and assembles each complete frame into a frame buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/win/Clock.h"
#include "platform/win/WinTypes.h"
#include "sdk/gige/GStream.h"

namespace gige {

#pragma pack(push, 4)
struct GStats {
  uint64_t recv = 0, forwardlost = 0, backwardlost = 0;
  uint32_t totalframe = 0, discard = 0, ack = 0, drop = 0;
  uint64_t duplicated = 0, beind = 0, overflow = 0;
};
#pragma pack(pop)
static_assert(sizeof(GStats) == 64);

// Option codes of GEng::put.
constexpr uint32_t kEngWaitPercent = 0x40000001;
constexpr uint32_t kEngFlush = 0x40000002;
constexpr uint32_t kEngPause = 0x40000003;
constexpr uint32_t kEngLost = 0x40000004;
constexpr uint32_t kEngPriority = 0x40000008;
constexpr uint32_t kEngRealtime = 0x40000009;

// The packet filter driver does not exist here; its place is taken by receiving many
// datagrams per system call on the stream socket.
constexpr unsigned kDefaultRecvBatch = 32;

class GEng {
 public:
  // event receives the stream's fatal code (0x80000000 | code). recvBatch > 1 receives that
  // many datagrams per system call (recvmmsg).
  GEng(const GStreamLink& link, const GStartArgs& args, GStreamSink* sink, std::function<void(int32_t)> event,
       win::Clock* clock, unsigned recvBatch = kDefaultRecvBatch);
  ~GEng();
  GEng(const GEng&) = delete;
  GEng& operator=(const GEng&) = delete;

  HRESULT result() const { return result_; }
  void put(uint32_t code, int32_t value);
  bool interrupt_grab(bool enter);
  HRESULT cycleEx(GFrameBuf* const* bufs, uint32_t count);
  void statdrv(GStats& out) const;
  bool boundToDriver() const { return drv_ >= 0; }
  uint32_t lost() const { return lost_.load(); }
  // Liveness: the ack counter and the switch that starts counting lost packets.
  uint32_t AckCount() const { return ack_.load(); }
  void SetCounting() { counting_ = true; }
  int recvBufGranted() const { return rcvbuf_; }
  uint32_t maxnum() const { return maxnum_; }
  bool stopped() const { return state_.load() == kStop; }
  // Ends the receive loop and waits for it; false when called from the loop itself, which
  // then ends once the call returns (the engine must outlive it).
  bool Halt();

 private:
  enum : int { kStop = 0, kInterrupting = 1, kInterrupted = 2, kRun = 3 };
  struct Pkt {
    uint8_t* dgram;
    uint8_t* hdr;
    uint32_t len;  // datagram length
  };
  struct Basket {
    uint32_t fno = 0, num = 0, total = 0, backwardlost = 0;
    uint64_t time = 0;
    uint64_t askedAt = 0;  // tick of the latest resend request, 0 before any
    uint32_t top = 0;      // highest packet number received
    uint32_t rounds = 0;   // requests repeated while a newer frame waited
    uint32_t placed = 0;   // payloads already at their place in buf
    std::vector<Pkt*> slots;
    GFrameBuf* buf = nullptr;
  };

  // Times an unanswered resend request is repeated before a newer frame stops waiting.
  static constexpr uint32_t kResendRounds = 3;
  // Longest wait of the idle loop for a datagram before it looks at its state again.
  static constexpr int kIdleWakeMs = 5;
  uint64_t Tick() { return Clk().NowUs() / 100; }
  // null: the default clock in force at each use.
  win::Clock& Clk() const { return clock_ ? *clock_ : win::DefaultClock(); }
  // A tick that is never 0, for stamps where 0 means "none yet".
  uint64_t Stamp() { return Tick() + 1; }
  void Run();
  void loopsock();
  // err of a receive that found no datagram or failed; waited: the receive itself waited.
  void nopkt(int err, bool waited);
  void fatal(uint32_t code);
  void handle(Pkt* p);
  bool check_packet(Pkt* p);
  void ackpkt(Pkt* p);
  void store(Basket& b, Pkt* p);
  // Copies the payload to its place in the frame buffer when it has one; true when it did.
  bool place(Basket& b, const Pkt* p, uint32_t pno);
  bool check_frame(const Basket& b);
  void ask_older(const Basket& b);
  void ask_again();
  bool held() const;
  uint64_t resendWait() const;
  void scan_frame(Basket& b);
  void fix_extrabytes(Basket& b);
  void deliver_ordered();
  void drop_basketEx(Basket& b);
  void drop_basket();
  void drop_basketFinal();
  bool drop_less(uint32_t fno);
  uint32_t forward_lost(Basket& b);
  void send_ack();
  void sendResend(uint32_t fno, uint32_t first, uint32_t last);
  void Release(Pkt* p) { free_.push_back(p); }
  void ReleaseBasket(Basket& b);
  void StartTimerIfIdle();
  bool AnyBasket() const;
  bool Draw();

  GStreamLink link_;
  GStartArgs args_;
  GStreamSink* sink_;
  std::function<void(int32_t)> event_;
  win::Clock* clock_;
  unsigned batch_;

  uint32_t gsize_ = 0;
  uint64_t pixelBytes_ = 0, frameBytes_ = 0, assembledBytes_ = 0;
  std::atomic<int> state_{kRun};
  HRESULT result_ = S_OK;
  std::atomic<bool> pause_{false}, flush_{false}, counting_{false};
  std::atomic<uint32_t> waitpercent_{0};
  std::atomic<int> priority_{-1};  // a level the stream thread has still to apply
  uint64_t rtt_ = 10;              // resend round trip in ticks, a running mean
  uint32_t maxnum_ = 0;
  uint32_t lastfno_ = 0, recvfno_ = 0;
  std::atomic<uint32_t> ackfno_{0};
  uint32_t lastAcked_ = 0;
  int sock_ = -1, send_ = -1;
  sockaddr_in local_{};
  uint64_t emsgsize_ = 0;
  std::atomic<int32_t> fbfree_{0};
  std::atomic<uint64_t> recv_{0}, forwardlost_{0}, backwardlost_{0}, duplicated_{0}, beind_{0}, overflow_{0};
  std::atomic<uint32_t> totalframe_{0}, discard_{0}, ack_{0}, drop_{0};
  uint64_t recvnum_ = 0;
  std::vector<Pkt*> free_;
  Basket baskets_[4];
  std::vector<uint8_t> mem_;
  std::vector<Pkt> pkts_;
  // Stands in a basket's slot for a full packet whose payload is already in the frame buffer and
  // whose own buffer went back to the free list.
  Pkt placed_{nullptr, nullptr, 0};
  uint8_t ackPkt_[30] = {}, lostPkt_[16] = {}, lostList_[72] = {};
  std::vector<uint8_t> startPkt_;
  std::atomic<uint32_t> lost_{0}, lostThreshold_{0};
  uint32_t tick_ = 1;
  uint64_t lastForward_ = 0, emptyTimer_ = 0;
  bool fatalDone_ = false;
  int drv_ = -1;
  int rcvbuf_ = 0;
  bool waits_ = false;  // receives block up to kIdleWakeMs
  std::mt19937 rng_;
  std::thread thread_;
};

// Driver probe for an adapter: 0, or the system error as an HRESULT (0x800700AA = busy).
HRESULT probedrv(const uint8_t mac[6]);

}  // namespace gige
