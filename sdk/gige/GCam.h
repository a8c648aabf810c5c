// Control channel of one GigE camera: a request queue with sequence numbers, retries and
// coalescing, answers, events, notifications and heartbeats. All protocol work runs on the
// manager's loop thread; callers queue requests and wait for results.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/win/Clock.h"
#include "platform/win/WinTypes.h"
#include "sdk/gige/GDeviceInfo.h"
#include "sdk/gige/GEng.h"
#include "sdk/gige/GNet.h"

namespace gige {

class GMngr;

constexpr uint32_t kCodeOpen = 0x10000000;
constexpr uint32_t kCodeClose = 0x10000001;
constexpr uint32_t kCodeHeartbeat = 62;
constexpr uint32_t kCodeCmdSeq = 0x52;
constexpr uint32_t kCodeTrigger = 0x2029;
constexpr uint32_t kLocalFlush = 0x20000001;
constexpr uint32_t kLocalTimeout = 0x20000002;
constexpr uint32_t kLocalRetry = 0x20000003;
constexpr uint32_t kLocalLost = 0x20000004;
// A loop that has not served a request queue for this long no longer runs (it steps every few ms).
constexpr uint32_t kLoopStalledMs = 1000;
constexpr int32_t kEvtDisconnect = 0x81;
constexpr HRESULT kHrBusy = HRESULT_FROM_WIN32(ERROR_BUSY);              // 0x800700AA
constexpr HRESULT kHrMoreData = HRESULT_FROM_WIN32(234);                  // 0x800700EA
constexpr HRESULT kHrUnreachable = HRESULT_FROM_WIN32(10051);             // 0x80072743
// A get whose answer has not the size its code needs (invalid data).
constexpr HRESULT kHrBadAnswer = HRESULT_FROM_WIN32(13);                  // 0x8007000D

struct GRes {
  int32_t status = 0;
  bool done = false;
  std::mutex m;
  std::condition_variable cv;
  void Complete(int32_t st);
};

struct GCmd {
  uint32_t code = 0;
  int32_t val[4] = {};
  uint8_t kind = 'P';
  uint8_t cid = 0;
  std::atomic<uint8_t> waiting{0};
  uint16_t timeout = 0;
  uint16_t retries = 0;
  uint16_t copies = 1;
  uint16_t limit = 0xFFFF;
  uint32_t sent = 0, first = 0;
  uint32_t seq = 0;
  std::vector<uint8_t> data;
  std::shared_ptr<GRes> res;

  static std::shared_ptr<GCmd> Make(uint32_t code) {
    auto c = std::make_shared<GCmd>();
    c->code = code;
    return c;
  }
};

// Request queue shared by the camera channel and the manager.
class GQueue {
 public:
  // clock null: the default clock in force at each use, so a test's clock is taken whenever
  // it was installed.
  explicit GQueue(win::Clock* clock);
  virtual ~GQueue() = default;
  virtual void notify(const uint8_t* d, size_t n) { (void)d, (void)n; }

  uint16_t timeoutMs() const { return timeout_.load(); }
  uint16_t retryLimit() const { return retry_; }
  win::Clock& clock() const { return clock_ ? *clock_ : win::DefaultClock(); }
  win::Clock* clockSource() const { return clock_; }

 protected:
  uint32_t Now() const { return uint32_t(clock().NowMs()); }
  uint16_t EffectiveRetry() const;
  // Waits for a queued request's result on the injectable clock.
  HRESULT Wait(const std::shared_ptr<GCmd>& c, uint32_t waitMs);
  void res(const uint8_t* d, size_t n);
  // Marks a step of the loop that serves this queue (loop thread).
  void LoopStep() { loopStepMs_.store(clock().NowMs()); }

  win::Clock* clock_;
  std::mutex mu_;
  std::deque<std::shared_ptr<GCmd>> pending_;
  std::shared_ptr<GCmd> current_;
  uint32_t seq_ = 0;
  // Set on the loop thread, read by callers.
  std::atomic<uint16_t> timeout_;
  uint16_t retry_;
  std::atomic<uint64_t> loopStepMs_;
};

struct GEventPump;

bool IsCoalesced(uint32_t code);
bool IsNotifyCode(uint32_t code);
// Builds a request datagram by the layout rules; returns its length before padding.
std::vector<uint8_t> BuildRequest(const GCmd& c);

// What a camera keeps of its manager: the manager until it shuts down, then nothing. A
// camera may outlive the manager (held past gige_fini); its calls then answer an error.
struct GMngrLink {
  std::shared_mutex mu;
  GMngr* mngr = nullptr;  // under mu
};

class GCam : public GQueue, public std::enable_shared_from_this<GCam> {
 public:
  using EventFn = std::function<void(int32_t code, int32_t len, const uint8_t* data)>;

  GCam(GMngr& mngr, std::shared_ptr<GAdapter> adapter, uint32_t hsize, uint32_t dsize, const GDeviceInfo& info);
  ~GCam() override;

  // Caller side.
  // event: the host's event handler, called on the camera's own event thread.
  HRESULT open(bool gigeBusy, EventFn event);
  void close();
  HRESULT start(const GStartArgs& args, GStreamSink* sink, unsigned recvBatch = kDefaultRecvBatch);
  int stop();
  HRESULT put(std::shared_ptr<GCmd> c, bool wait, uint16_t extra = 0);
  HRESULT get(uint32_t code, const int32_t val[4], std::vector<uint8_t>& out, uint16_t limit, uint16_t extra = 0);
  HRESULT putBytes(uint32_t code, const uint8_t* data, size_t len, uint16_t extra = 0);
  HRESULT putValue(uint32_t code, int32_t value);
  HRESULT putBlock(uint32_t code, const int32_t block[4]);
  HRESULT readValue(uint32_t code, int32_t& out);
  HRESULT getInt(uint32_t code, int32_t value, int32_t& out);
  HRESULT GetNamedValue(const char* key, size_t size, void* out);

  // Loop side (manager thread).
  void next();
  void onread(const uint8_t* d, size_t n);
  bool timeout();
  void heartbeat();
  bool DrawLoss();
  void MarkDisconnected();  // global stop

  // Identity and state.
  const GDeviceInfo& info() const { return info_; }
  const std::string& sid() const { return info_.sid; }
  std::string name() const;
  void SetName(const std::string& n);
  std::u16string displayName() const;
  std::u16string wideId() const { return wideId_; }
  const std::shared_ptr<GAdapter>& adapter() const { return adapter_; }
  const DeviceModel* model() const { return model_; }
  uint32_t hsize() const { return hsize_; }
  uint32_t dsize() const { return dsize_; }
  int socket() const { return unicast_; }
  bool isOpen() const { return cid_ != 0; }
  uint8_t cid() const { return cid_; }
  bool cmdSeq() const { return cmdseq_; }
  bool hasEngine() const;
  std::shared_ptr<GEng> engine() const;
  void StampSeen() { lastRecv_ = Now(); }
  bool disconnectReported() const { return disconnect_.load(); }
  // The defect block the image settings handed over; it outlives the camera objects.
  void SetDefectBlock(const uint8_t* data, size_t n);
  std::vector<uint8_t> DefectBlock() const;

  void notify(const uint8_t* d, size_t n) override;

 private:
  void req();
  void sendAck(const uint8_t* d);
  void event(int32_t code, int32_t len, const uint8_t* data);
  void EndPump();
  void Send(const std::vector<uint8_t>& dg, bool unicast, uint16_t copies);

  // Runs f on the manager while it runs (shutdown waits for it); E_UNEXPECTED after it.
  template <class F>
  HRESULT WithManager(F&& f);

  std::shared_ptr<GMngrLink> mngr_;
  std::shared_ptr<GAdapter> adapter_;
  uint32_t hsize_, dsize_;
  GDeviceInfo info_;
  const DeviceModel* model_ = nullptr;
  int unicast_ = -1, broadcast_ = -1;
  std::map<uint32_t, int32_t> notes_;
  std::atomic<uint32_t> lastRecv_{0}, lastHeartbeat_{0};
  // Liveness of the stream: set by a start, followed by the loop thread.
  std::atomic<uint32_t> progress_{0}, lastAck_{0};
  uint32_t lastEvtSeq_ = 0;  // loop thread only
  bool unreachable_ = false;
  // The disconnect event goes out exactly once per stream, whichever thread notices first.
  std::atomic<bool> disconnect_{false};
  std::atomic<bool> cmdseq_{false}, queryCmdSeq_{true}, gigeBusy_{false};
  std::atomic<uint8_t> cid_{0};
  std::atomic<uint16_t> lossRate_{0};
  std::atomic<uint32_t> lossThreshold_{0};
  uint8_t heartbeat_[12] = {};
  mutable std::mutex engMu_;
  std::shared_ptr<GEng> eng_;
  // An engine stopped from its own thread: kept until a later start or close, so that it is
  // not destroyed under its running loop.
  std::shared_ptr<GEng> retired_;
  // Host callbacks run on the pump's own thread, never on the manager's loop thread, so a
  // callback may close the camera or make requests of its own.
  std::mutex pumpMu_;
  std::shared_ptr<GEventPump> pump_;
  std::mt19937 rng_;
  GStats stats_{};
  mutable std::mutex nameMu_;
  std::u16string display_, wideId_;
  mutable std::mutex defectMu_;
  std::vector<uint8_t> defect_;
};

}  // namespace gige
