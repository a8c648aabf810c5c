// A GenTL producer for tests: interfaces and devices held in memory, scripted through
// FakeGenTLControl. Built twice: as a complete producer and without DSQueueBuffer.
#include "tests/sim/gentl/FakeProducer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Plays a GenTL producer out of one State object: the exported functions answer the host from it,
// and a test scripts it through fakegentl::Control. Handles are addresses of objects inside State
// and are checked by searching for them, so a closed or foreign handle gets an error status. The
// host opens library, transport layer, interface, device and stream in turn, then announces and
// queues buffers. A frame moves a buffer from the stream's queue to its events, where EventGetData
// picks it up. Frames come from Deliver, from the rate thread, or from DSQueueBuffer itself.
// State's mutex guards what these threads share.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using fakegentl::PortKind;

// GenTL status codes: 0 is success and errors are negative, so a scripted failure of 0 can stand
// for "no failure".
constexpr int32_t kInvalidHandle = -1006;
constexpr int32_t kInvalidId = -1007;
constexpr int32_t kInvalidIndex = -1017;
constexpr int32_t kInvalidAddress = -1015;
constexpr int32_t kBufferTooSmall = -1016;
constexpr int32_t kAccessDenied = -1005;
constexpr int32_t kNotImplemented = -1003;
constexpr int32_t kInvalidParameter = -1009;
constexpr int32_t kResourceInUse = -1004;
constexpr int32_t kIo = -1010;
constexpr int32_t kTimeout = -1011;
constexpr int32_t kInvalidBuffer = -1013;
constexpr int32_t kResourceExhausted = -1020;
// Event waits return early, so a stream that stops is noticed at once; the reader waits again.
constexpr auto kLongestWait = std::chrono::milliseconds(10);

// Memory is kept as separate regions keyed by start address. An access has to fit inside a single
// region; neighbouring regions are not joined.
struct Port {
  std::string name;
  std::string url;
  std::map<uint64_t, std::string> regions;
  // Deltas by exact write address. GCWritePort applies them to 4-byte writes only, and SetMemory
  // goes past them.
  std::map<uint64_t, int32_t> readBack;
  bool shortReads = false;
  int32_t writeFailure = 0;
};

// Its address is the buffer handle given to the host. The data memory stays the host's, and user
// is handed back untouched with each event. DSAnnounceBuffer fills the first three fields by
// position, so their order matters.
struct Buffer {
  void* data;
  size_t size;
  void* user;
  uint64_t takenBy = 0;  // the event wait that handed it on (0: not yet)
};

// Sits inside its Device, so its address, the stream handle, is the same each time the stream is
// opened. Closing assigns a fresh Stream, which drops the buffers together with the two deques
// that point at them.
struct Stream {
  bool open = false, started = false, registered = false;
  int announced = 0;
  int eventToken = 0;  // its address is the event handle
  // Owned through pointers because the Buffer addresses are handles and must not move when the
  // vector grows.
  std::vector<std::unique_ptr<Buffer>> buffers;
  // Buffers waiting for a frame, oldest first. Once filled, a buffer goes to events and stays
  // there until EventGetData takes it.
  std::deque<Buffer*> queue;
  std::deque<Buffer*> events;
  // Compared with Buffer::takenBy to tell that the reader came back: a frame taken by wait 7 is
  // known to be dealt with once wait 8 begins.
  uint64_t eventWaits = 0;  // event waits begun so far
};

// One object supplies several handles: its own address for the device, and those of remote, stream
// and the event token. The id has to stay ahead of remote: as first member, remote would share the
// device's address and AsPort would take it for the module port.
struct Device {
  // An empty iface marks a removed device: it drops out of the next device list and cannot be
  // opened, while handles already open go on working.
  std::string id, iface;
  Port remote, module;
  bool openFails = false;
  // A count, not a flag: each successful IFOpenDevice adds one and the stream is thrown away only
  // when it returns to 0.
  int open = 0;
  Stream stream;
  // Compared with the stream's announcement count, which starts at 1, so 0 refuses nothing.
  int refuseAnnounce = 0;
  bool busy = false, unplugged = false, fillOnQueue = false;
  // Also the number of the next frame in the pattern. It lives outside Stream, so numbering
  // carries on when the stream is closed and opened again.
  uint64_t delivered = 0;
  size_t frameBytes = 0;
  unsigned rate = 0;
};

struct Interface {
  std::string id, tltype;
  Port port;
  bool updateFails = false;
  std::vector<std::string> listed;  // as of the last device-list update
  int open = 0;
};

// Only the address is used, as the handle of the single transport layer.
int g_tl = 0;
// Set when the producer's static state has been destroyed (the process is ending): a call after
// that is the caller's fault, and the producer says so instead of using freed memory.
bool g_stateGone = false;

// The scripting overrides take mu themselves, while the helpers below them expect it to be held
// already. The mutex is not recursive, so an override that called another locking override while
// holding it would deadlock.
class State final : public fakegentl::Control {
 public:
  std::mutex mu;
  // Deques, because adding at the end leaves existing elements where they are, and the host holds
  // their addresses as handles.
  std::deque<Interface> ifaces;
  std::deque<Device> devices;
  // An entry stays in force until it is set to 0 or Reset runs. It affects just the exported
  // functions that ask Failure for their own name.
  std::map<std::string, int32_t> failures;
  std::vector<std::string> calls;
  std::vector<Write> writes;
  // The rate thread's timer and the fill-on-queue hand-over.
  std::condition_variable cv;
  // Each stream's new-buffer event has a signal of its own, as a producer's events do: a frame
  // wakes the reader of its stream only, not every reader of every device. Kept for the life of
  // the producer (by event handle), since a reader may still wait on one after a reset.
  std::map<const void*, std::unique_ptr<std::condition_variable>> eventSignals;
  // One thread serves all devices. The first SetFrameRate starts it, and it runs until Reset or
  // destruction, even when every rate is 0.
  std::thread rateThread;
  bool rateStop = false;
  bool initialised = false;  // between GCInitLib and GCCloseLib
  int tlOpen = 0;
  // Closes out of the GenTL order (a module closed while one it opened is still open).
  std::vector<std::string> orderFaults;

  // With FAKE_GENTL_STRICT_EXIT set, a process that ends with the producer still initialised (no
  // GCCloseLib before its static state goes) or after closes out of order ends with code 71.
  ~State() {
    // The thread uses mu, cv and devices, so it has to be joined before these members are
    // destroyed; destroying a joinable std::thread would also terminate the process.
    StopRate();
    g_stateGone = true;
    if (!std::getenv("FAKE_GENTL_STRICT_EXIT")) return;
    if (initialised) std::fprintf(stderr, "fake GenTL: static state destroyed before GCCloseLib\n");
    for (const std::string& f : orderFaults) std::fprintf(stderr, "fake GenTL: %s\n", f.c_str());
    // _exit skips the remaining exit handlers, so nothing that runs later can replace the code.
    if (initialised || !orderFaults.empty()) _exit(71);
  }
  // Kept in two places: the log line lets a test see the fault in Calls, and orderFaults survives
  // ClearCalls for the check at exit.
  void OrderFault(const std::string& what) {
    orderFaults.push_back(what);
    Log("order: " + what);
  }

  void StopRate() {
    {
      // Setting the flag under mu keeps the loop from missing it between its test and its wait.
      // The lock must be gone before the join, since the loop needs mu to wake up and leave.
      std::lock_guard<std::mutex> lk(mu);
      rateStop = true;
      cv.notify_all();
    }
    if (rateThread.joinable()) rateThread.join();
    // Cleared again so that a later SetFrameRate can start a loop that does not end at once.
    rateStop = false;
  }

  void Reset() override {
    // Has to come before the lock, which StopRate takes itself, and before the devices go, since
    // the loop keeps pointers to them. A reader still waiting on an event finds its handle unknown
    // when its short wait ends.
    StopRate();
    std::lock_guard<std::mutex> lk(mu);
    ifaces.clear();
    devices.clear();
    failures.clear();
    calls.clear();
    writes.clear();
    initialised = false;
    tlOpen = 0;
    orderFaults.clear();
  }
  void SetFailure(const std::string& call, int32_t status) override {
    std::lock_guard<std::mutex> lk(mu);
    failures[call] = status;
  }
  void AddInterface(const std::string& id, const std::string& tltype) override {
    std::lock_guard<std::mutex> lk(mu);
    Interface& i = ifaces.emplace_back();
    i.id = id;
    i.tltype = tltype;
    i.port.name = id;
  }
  void AddDevice(const std::string& iface, const std::string& dev) override {
    std::lock_guard<std::mutex> lk(mu);
    // A removed device that comes back keeps its handle and memory.
    if (Device* d = FindDevice(dev)) {
      // Ids are unique across interfaces: adding a known id moves that device instead of making a
      // second one.
      d->iface = iface;
      return;
    }
    Device& d = devices.emplace_back();
    d.id = dev;
    d.iface = iface;
    d.remote.name = d.module.name = dev;
  }
  void RemoveDevice(const std::string& dev) override {
    std::lock_guard<std::mutex> lk(mu);
    // Kept in memory (handles stay valid) but no longer on its interface.
    if (Device* d = FindDevice(dev)) d->iface.clear();
  }
  void SetOpenFails(const std::string& dev, bool fails) override {
    std::lock_guard<std::mutex> lk(mu);
    // An unknown id is ignored without notice, here and in the other per-device setters, so the
    // device has to be added first.
    if (Device* d = FindDevice(dev)) d->openFails = fails;
  }
  void SetUpdateFails(const std::string& iface, bool fails) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Interface* i = FindInterface(iface)) i->updateFails = fails;
  }
  void SetUrl(PortKind kind, const std::string& name, const std::string& url) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Port* p = PortOf(kind, name)) p->url = url;
  }
  void SetMemory(PortKind kind, const std::string& name, uint64_t address, const std::string& bytes) override {
    std::lock_guard<std::mutex> lk(mu);
    // Writes straight to the memory, so scripted write failures and read-back deltas do not apply,
    // and neither Calls nor Writes shows it.
    if (Port* p = PortOf(kind, name)) Write(*p, address, bytes.data(), bytes.size());
  }
  std::string Memory(PortKind kind, const std::string& name, uint64_t address, size_t length) override {
    std::lock_guard<std::mutex> lk(mu);
    std::string out(length, '\0');
    Port* p = PortOf(kind, name);
    // Empty when the range is not wholly inside one region. Short reads do not affect it.
    if (!p || !Read(*p, address, out.data(), length)) return {};
    return out;
  }
  void SetShortReads(PortKind kind, const std::string& name, bool shortReads) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Port* p = PortOf(kind, name)) p->shortReads = shortReads;
  }
  void SetWriteFailure(PortKind kind, const std::string& name, int32_t status) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Port* p = PortOf(kind, name)) p->writeFailure = status;
  }
  std::vector<std::string> Calls() override {
    std::lock_guard<std::mutex> lk(mu);
    return calls;
  }
  void ClearCalls() override {
    std::lock_guard<std::mutex> lk(mu);
    calls.clear();
    writes.clear();
  }
  int OpenDevices() override {
    std::lock_guard<std::mutex> lk(mu);
    int n = 0;
    // Sums the open counts, so a device opened twice adds 2.
    for (const Device& d : devices) n += d.open;
    return n;
  }

  void SetRefusedAnnouncement(const std::string& dev, int n) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Device* d = FindDevice(dev)) d->refuseAnnounce = n;
  }
  void SetBusy(const std::string& dev, bool busy) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Device* d = FindDevice(dev)) d->busy = busy;
  }
  void Unplug(const std::string& dev) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Device* d = FindDevice(dev)) {
      // Stays set until Reset. The signal wakes a waiting reader, and EventGetData tests this flag
      // before the events, so frames not yet read are no longer handed out.
      d->unplugged = true;
      Signal(*d);
    }
  }
  unsigned Deliver(const std::string& dev, unsigned n) override {
    std::lock_guard<std::mutex> lk(mu);
    Device* d = FindDevice(dev);
    return d ? Fill(*d, n) : 0;
  }
  void SetFillOnQueue(const std::string& dev, bool on) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Device* d = FindDevice(dev)) d->fillOnQueue = on;
  }
  void SetFrameBytes(const std::string& dev, size_t bytes) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Device* d = FindDevice(dev)) d->frameBytes = bytes;
  }
  void SetFrameRate(const std::string& dev, unsigned perSecond) override {
    {
      std::lock_guard<std::mutex> lk(mu);
      if (Device* d = FindDevice(dev)) d->rate = perSecond;
      // A running loop reads the new rate on its next pass, about 5 ms away at most, so it needs
      // no wake-up.
      if (rateThread.joinable()) return;
    }
    rateThread = std::thread([this] { RateLoop(); });
  }
  uint64_t Delivered(const std::string& dev) override {
    std::lock_guard<std::mutex> lk(mu);
    Device* d = FindDevice(dev);
    return d ? d->delivered : 0;
  }
  unsigned Queued(const std::string& dev) override {
    std::lock_guard<std::mutex> lk(mu);
    Device* d = FindDevice(dev);
    return d ? unsigned(d->stream.queue.size()) : 0;
  }
  bool Streaming(const std::string& dev) override {
    std::lock_guard<std::mutex> lk(mu);
    Device* d = FindDevice(dev);
    return d && d->stream.open && d->stream.started;
  }
  void SetReadBack(PortKind kind, const std::string& name, uint64_t address, int32_t delta) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Port* p = PortOf(kind, name)) p->readBack[address] = delta;
  }
  std::vector<Write> Writes() override {
    std::lock_guard<std::mutex> lk(mu);
    return writes;
  }

  // ---- used by the exported functions, under mu ----
  // Fills up to n queued buffers of a started stream with the pattern and signals them.
  unsigned Fill(Device& d, unsigned n) {
    // Stops early when the queue runs dry: with 3 buffers queued and n = 5 it fills 3 and returns
    // 3. A registered event is not required; frames wait in events until one is.
    Stream& st = d.stream;
    if (!st.open || !st.started) return 0;
    unsigned done = 0;
    for (; done < n && !st.queue.empty(); ++done) {
      Buffer* b = st.queue.front();
      st.queue.pop_front();
      FillBuffer(d, b);
    }
    // One signal covers the whole batch, because a reader that finds events left does not wait.
    if (done) Signal(d);
    return done;
  }
  // Writes the next frame into a buffer taken off the queue and raises its event.
  void FillBuffer(Device& d, Buffer* b) {
    // With a 4096-byte buffer, frameBytes 1000 writes 1000 bytes and leaves the rest as it was; 0,
    // or anything from 4096 up, fills the buffer.
    const size_t bytes = d.frameBytes && d.frameBytes < b->size ? d.frameBytes : b->size;
    auto* out = static_cast<uint8_t*>(b->data);
    // Frame 2, byte 600 gives 74 + 4200 + 1 = 4275, which is 179 as a byte. Without the i >> 9
    // term the pattern would repeat every 256 bytes, and misplaced blocks could go unnoticed.
    for (size_t i = 0; i < bytes; ++i) out[i] = fakegentl::FrameByte(d.delivered, i);
    ++d.delivered;
    // Clears the mark from the buffer's previous round, which would otherwise end the wait in
    // DSQueueBuffer at once.
    b->takenBy = 0;
    d.stream.events.push_back(b);
  }
  void RateLoop() {
    using clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lk(mu);
    // When each device's next frame is due. The Device pointers stay good because Reset joins this
    // thread before it clears the devices.
    std::map<Device*, clock::time_point> next;
    while (!rateStop) {
      const auto now = clock::now();
      // Upper limit of the sleep, so that new devices and changed rates are noticed without a
      // signal.
      auto wake = now + std::chrono::milliseconds(5);
      for (Device& d : devices) {
        if (!d.rate) {
          next.erase(&d);  // a later rate starts from its own time, not with a burst
          continue;
        }
        const auto period = std::chrono::nanoseconds(1'000'000'000 / d.rate);
        // A device seen for the first time is due now; one already known keeps its time.
        auto& due = next.try_emplace(&d, now).first->second;
        // Catches up after a late wake-up: at 1000 per second and 4 ms behind, it fills 5 frames
        // and the next is due in 1 ms. The due time moves on even if no buffer was queued, so such
        // frames are skipped, not saved up.
        while (due <= now) {
          Fill(d, 1);
          due += period;
        }
        if (due < wake) wake = due;
      }
      // Gives up mu while it sleeps, which is when the other calls get in.
      cv.wait_until(lk, wake);
    }
  }
  std::condition_variable& EventSignal(const void* ev) {
    auto& c = eventSignals[ev];
    if (!c) c = std::make_unique<std::condition_variable>();
    return *c;
  }
  // Wakes the reader of the device's event.
  void Signal(Device& d) { EventSignal(&d.stream.eventToken).notify_all(); }
  // Compares addresses and never follows h, so a stale or foreign pointer just finds nothing. The
  // handle of a closed stream is refused as well.
  Device* StreamOwner(void* h) {
    for (Device& d : devices)
      if (&d.stream == h && d.stream.open) return &d;
    return nullptr;
  }
  // Closing the stream also ends the event, since the fresh Stream has registered false.
  Device* EventOwner(void* h) {
    for (Device& d : devices)
      if (&d.stream.eventToken == h && d.stream.registered) return &d;
    return nullptr;
  }
  Device* FindDevice(const std::string& id) {
    for (Device& d : devices)
      if (d.id == id) return &d;
    return nullptr;
  }
  Interface* FindInterface(const std::string& id) {
    for (Interface& i : ifaces)
      if (i.id == id) return &i;
    return nullptr;
  }
  // Looks ports up by name for scripting and, unlike AsPort, reaches a device that is not open, so
  // tests can prepare its memory beforehand.
  Port* PortOf(PortKind kind, const std::string& name) {
    if (kind == PortKind::Interface) {
      Interface* i = FindInterface(name);
      return i ? &i->port : nullptr;
    }
    Device* d = FindDevice(name);
    return d ? (kind == PortKind::Remote ? &d->remote : &d->module) : nullptr;
  }
  Interface* AsInterface(void* h) {
    for (Interface& i : ifaces)
      if (&i == h) return &i;
    return nullptr;
  }
  Device* AsOpenDevice(void* h) {
    for (Device& d : devices)
      if (&d == h && d.open > 0) return &d;
    return nullptr;
  }
  // A port handle: an interface, an open device (its module), or an open device's remote port.
  Port* AsPort(void* h) {
    if (Interface* i = AsInterface(h)) return &i->port;
    if (Device* d = AsOpenDevice(h)) return &d->module;
    for (Device& d : devices)
      if (&d.remote == h && d.open > 0) return &d.remote;
    return nullptr;
  }
  int32_t Failure(const char* call) {
    auto it = failures.find(call);
    return it == failures.end() ? 0 : it->second;
  }
  void Log(const std::string& line) { calls.push_back(line); }

  static bool Read(const Port& p, uint64_t address, char* out, size_t n) {
    for (const auto& [start, bytes] : p.regions) {
      // The tests subtract only after start <= address is known and never add address and n, so
      // nothing wraps. For 16 bytes at 0x100, a read of 8 at 0x10C has 4 left and does not fit.
      if (address < start || address - start > bytes.size() || n > bytes.size() - (address - start)) continue;
      std::memcpy(out, bytes.data() + (address - start), n);
      return true;
    }
    return false;
  }
  static void Write(Port& p, uint64_t address, const char* in, size_t n) {
    for (auto& [start, bytes] : p.regions) {
      if (address < start || address - start > bytes.size() || n > bytes.size() - (address - start)) continue;
      std::memcpy(bytes.data() + (address - start), in, n);
      return;
    }
    // Writing where no region fits creates one, so a write to an unknown address succeeds. If a
    // shorter region starts at this address, it is replaced by the longer one.
    p.regions[address] = std::string(in, n);
  }
};

State& S() {
  // Tested before the static is touched. The flag is a plain bool with no destructor, so it can
  // still be read while the process ends.
  if (g_stateGone) {
    std::fprintf(stderr, "fake GenTL: called after its static state was destroyed\n");
    _exit(70);
  }
  static State s;  // lives as long as the loaded producer
  return s;
}

std::string Hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof(b), "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// Follows GenTL's two-step query: a null buffer asks for the size, which counts the terminating
// zero ("FakeTL" needs 7), and a second call fetches the text. When the buffer is too small, size
// is left unchanged.
int32_t CopyText(const std::string& text, void* buffer, size_t* size) {
  if (!size) return kInvalidParameter;
  if (!buffer) {
    *size = text.size() + 1;
    return 0;
  }
  if (*size < text.size() + 1) return kBufferTooSmall;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *size = text.size() + 1;
  return 0;
}

}  // namespace

// The object belongs to the producer; callers must not delete it or use it after the library is
// unloaded.
FAKE_EXPORT fakegentl::Control* FakeGenTLControl() { return &S(); }

FAKE_EXPORT int32_t GCInitLib() {
  std::lock_guard<std::mutex> lk(S().mu);
  // Logged before any check, so refused calls show up in Calls too.
  S().Log("GCInitLib");
  if (int32_t f = S().Failure("GCInitLib")) return f;
  // Once per load, as a real producer: a second start is refused until the library is closed.
  if (S().initialised) return kResourceInUse;
  S().initialised = true;
  return 0;
}

FAKE_EXPORT int32_t GCCloseLib() {
  std::lock_guard<std::mutex> lk(S().mu);
  S().Log("GCCloseLib");
  if (!S().initialised) return -1002;  // not initialised
  // The fault is only recorded; the close itself still succeeds, as do the other closes that
  // record one.
  if (S().tlOpen > 0) S().OrderFault("GCCloseLib with the transport layer open");
  S().initialised = false;
  return 0;
}

FAKE_EXPORT int32_t GCGetInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) {
  // Uses no shared state, so it takes no lock and works before GCInitLib.
  if (type) *type = 1;
  return CopyText(cmd == 2 ? "FakeTL" : cmd == 3 ? "1.0" : "", buffer, size);
}

FAKE_EXPORT int32_t GCReadPort(void* port, uint64_t address, void* buffer, size_t* size) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Port* p = s.AsPort(port);
  if (!p) return kInvalidHandle;
  if (!size || !buffer) return kInvalidParameter;
  s.Log("GCReadPort " + p->name + " " + Hex(address) + " " + std::to_string(*size));
  if (!State::Read(*p, address, static_cast<char*>(buffer), *size)) return kInvalidAddress;
  // All the bytes have been copied by now; only the reported count is one lower.
  if (p->shortReads && *size > 0) --*size;
  return 0;
}

FAKE_EXPORT int32_t GCWritePort(void* port, uint64_t address, const void* buffer, size_t* size) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Port* p = s.AsPort(port);
  if (!p) return kInvalidHandle;
  if (!size || !buffer) return kInvalidParameter;
  s.Log("GCWritePort " + p->name + " " + Hex(address) + " " + std::to_string(*size));
  // Both failure checks come before the write is recorded, so a refused write appears in Calls but
  // not in Writes.
  if (int32_t f = s.Failure("GCWritePort")) return f;
  if (p->writeFailure) return p->writeFailure;
  const char* in = static_cast<const char*>(buffer);
  // Stays Interface when the port belongs to no device.
  PortKind kind = PortKind::Interface;
  for (const Device& d : s.devices)
    if (p == &d.remote) kind = PortKind::Remote;
    else if (p == &d.module) kind = PortKind::Device;
  // Records the bytes as the host sent them, before a delta changes what is stored.
  s.writes.push_back({kind, p->name, address, std::string(in, *size)});
  auto rb = p->readBack.find(address);
  if (rb != p->readBack.end() && *size == 4) {
    uint32_t v;
    std::memcpy(&v, in, 4);
    // Unsigned arithmetic makes negative deltas work: 100 with delta -3 wraps round to 97. The
    // value is taken in the host's byte order.
    v += uint32_t(rb->second);
    State::Write(*p, address, reinterpret_cast<const char*>(&v), 4);
  } else {
    State::Write(*p, address, in, *size);
  }
  return 0;
}

FAKE_EXPORT int32_t GCGetPortURLInfo(void* port, uint32_t index, int32_t cmd, int32_t* type, void* buffer,
                                     size_t* size) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Port* p = s.AsPort(port);
  if (!p) return kInvalidHandle;
  if (index != 0 || cmd != 0) return kInvalidIndex;
  if (type) *type = 1;
  if (p->url.empty()) return kNotImplemented;
  return CopyText(p->url, buffer, size);
}

FAKE_EXPORT int32_t GCRegisterEvent(void* src, int32_t type, void** ev) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Device* d = s.StreamOwner(src);
  if (!d || !ev) return kInvalidHandle;
  s.Log("GCRegisterEvent " + d->id + " " + std::to_string(type));
  if (int32_t f = s.Failure("GCRegisterEvent")) return f;
  if (type != 1) return kNotImplemented;
  d->stream.registered = true;
  *ev = &d->stream.eventToken;
  return 0;
}

FAKE_EXPORT int32_t GCUnregisterEvent(void* src, int32_t type) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Device* d = s.StreamOwner(src);
  if (!d) return kInvalidHandle;
  s.Log("GCUnregisterEvent " + d->id + " " + std::to_string(type));
  d->stream.registered = false;
  // Frames not yet read are dropped, and their buffers receive no more until queued again. The
  // signal then wakes a waiting reader, which finds its handle no longer valid.
  d->stream.events.clear();
  s.Signal(*d);
  return 0;
}

FAKE_EXPORT int32_t EventGetData(void* ev, void* buffer, size_t* size, uint64_t timeout) {
  State& s = S();
  std::unique_lock<std::mutex> lk(s.mu);
  // The answer is two 8-byte pointers, the buffer handle and then the user pointer, hence 16
  // bytes.
  if (!buffer || !size || *size < 16) return kInvalidParameter;
  const auto wait = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(timeout), kLongestWait);
  Device* d = s.EventOwner(ev);
  // Counted before the wait, because beginning a new wait is what tells a blocked DSQueueBuffer
  // that the reader has finished with its last frame.
  const uint64_t call = d ? ++d->stream.eventWaits : 0;
  if (d && d->fillOnQueue) s.cv.notify_all();
  s.EventSignal(ev).wait_for(lk, wait, [&] {
    // Looked up anew on each wake-up: the lock is released during the wait, and the device may
    // have been closed or removed by Reset meanwhile.
    d = s.EventOwner(ev);
    return !d || d->unplugged || !d->stream.events.empty();
  });
  d = s.EventOwner(ev);
  if (!d) return kInvalidHandle;
  if (d->unplugged) return kIo;
  if (d->stream.events.empty()) return kTimeout;
  Buffer* b = d->stream.events.front();
  d->stream.events.pop_front();
  b->takenBy = call;
  // Copies the pointer itself, which is the handle the host passes back to DSQueueBuffer.
  std::memcpy(buffer, &b, 8);
  std::memcpy(static_cast<char*>(buffer) + 8, &b->user, 8);
  *size = 16;
  return 0;
}

FAKE_EXPORT int32_t TLOpen(void** tl) {
  std::lock_guard<std::mutex> lk(S().mu);
  S().Log("TLOpen");
  if (int32_t f = S().Failure("TLOpen")) return f;
  ++S().tlOpen;
  *tl = &g_tl;
  return 0;
}

FAKE_EXPORT int32_t TLClose(void* tl) {
  std::lock_guard<std::mutex> lk(S().mu);
  S().Log("TLClose");
  if (tl != &g_tl) return kInvalidHandle;
  for (const Interface& i : S().ifaces)
    if (i.open > 0) S().OrderFault("TLClose with interface " + i.id + " open");
  if (S().tlOpen > 0) --S().tlOpen;
  return 0;
}

FAKE_EXPORT int32_t TLUpdateInterfaceList(void* tl, uint8_t* changed, uint64_t) {
  if (tl != &g_tl) return kInvalidHandle;
  // Interfaces need no snapshot: TLGetNumInterfaces and TLGetInterfaceID read the live list,
  // unlike the device calls.
  if (changed) *changed = 0;
  return 0;
}

FAKE_EXPORT int32_t TLGetNumInterfaces(void* tl, uint32_t* n) {
  if (tl != &g_tl) return kInvalidHandle;
  std::lock_guard<std::mutex> lk(S().mu);
  *n = uint32_t(S().ifaces.size());
  return 0;
}

FAKE_EXPORT int32_t TLGetInterfaceID(void* tl, uint32_t index, char* id, size_t* size) {
  if (tl != &g_tl) return kInvalidHandle;
  std::lock_guard<std::mutex> lk(S().mu);
  if (index >= S().ifaces.size()) return kInvalidIndex;
  return CopyText(S().ifaces[index].id, id, size);
}

FAKE_EXPORT int32_t TLGetInterfaceInfo(void* tl, const char* id, int32_t cmd, int32_t* type, void* buffer,
                                       size_t* size) {
  if (tl != &g_tl) return kInvalidHandle;
  std::lock_guard<std::mutex> lk(S().mu);
  Interface* i = S().FindInterface(id ? id : "");
  if (!i) return kInvalidId;
  if (cmd != 2) return kInvalidParameter;
  if (type) *type = 1;
  return CopyText(i->tltype, buffer, size);
}

FAKE_EXPORT int32_t TLOpenInterface(void* tl, const char* id, void** iface) {
  if (tl != &g_tl) return kInvalidHandle;
  std::lock_guard<std::mutex> lk(S().mu);
  S().Log(std::string("TLOpenInterface ") + (id ? id : ""));
  if (int32_t f = S().Failure("TLOpenInterface")) return f;
  Interface* i = S().FindInterface(id ? id : "");
  if (!i) return kInvalidId;
  ++i->open;
  *iface = i;
  return 0;
}

FAKE_EXPORT int32_t IFClose(void* iface) {
  std::lock_guard<std::mutex> lk(S().mu);
  Interface* i = S().AsInterface(iface);
  S().Log("IFClose " + (i ? i->id : std::string("?")));
  if (!i) return kInvalidHandle;
  // Goes by the device's present interface, so an open device that was removed is not reported.
  for (const Device& d : S().devices)
    if (d.iface == i->id && d.open > 0) S().OrderFault("IFClose with device " + d.id + " open");
  if (i->open > 0) --i->open;
  return 0;
}

FAKE_EXPORT int32_t IFUpdateDeviceList(void* iface, uint8_t* changed, uint64_t) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Interface* i = s.AsInterface(iface);
  if (!i) return kInvalidHandle;
  s.Log("IFUpdateDeviceList " + i->id);
  // Leaves the previous list in place, so the count and ids stay as they were.
  if (i->updateFails) return -1010;
  std::vector<std::string> now;
  for (const Device& d : s.devices)
    if (d.iface == i->id) now.push_back(d.id);
  // Compares with the previous snapshot: after a device is removed, the next update reports 1 and
  // the one after it 0.
  if (changed) *changed = now != i->listed;
  i->listed = std::move(now);
  return 0;
}

FAKE_EXPORT int32_t IFGetNumDevices(void* iface, uint32_t* n) {
  std::lock_guard<std::mutex> lk(S().mu);
  Interface* i = S().AsInterface(iface);
  if (!i) return kInvalidHandle;
  *n = uint32_t(i->listed.size());
  return 0;
}

FAKE_EXPORT int32_t IFGetDeviceID(void* iface, uint32_t index, char* id, size_t* size) {
  std::lock_guard<std::mutex> lk(S().mu);
  Interface* i = S().AsInterface(iface);
  if (!i) return kInvalidHandle;
  if (index >= i->listed.size()) return kInvalidIndex;
  return CopyText(i->listed[index], id, size);
}

FAKE_EXPORT int32_t IFOpenDevice(void* iface, const char* id, int32_t flags, void** dev) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Interface* i = s.AsInterface(iface);
  if (!i) return kInvalidHandle;
  s.Log("IFOpenDevice " + std::string(id ? id : "") + " " + std::to_string(flags));
  Device* d = s.FindDevice(id ? id : "");
  // Checked against the live state, not the snapshot: a device removed since the last update is
  // still listed but cannot be opened.
  if (!d || d->iface != i->id) return kInvalidId;
  if (d->openFails) return kAccessDenied;
  // Only flags 4, the exclusive open, is turned away; a busy device can still be opened in other
  // modes.
  if (d->busy && flags == 4) return kResourceInUse;
  ++d->open;
  *dev = d;
  return 0;
}

FAKE_EXPORT int32_t DevGetPort(void* dev, void** port) {
  std::lock_guard<std::mutex> lk(S().mu);
  Device* d = S().AsOpenDevice(dev);
  if (!d) return kInvalidHandle;
  *port = &d->remote;
  return 0;
}

FAKE_EXPORT int32_t DevClose(void* dev) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Device* d = s.AsOpenDevice(dev);
  if (!d) return kInvalidHandle;
  s.Log("DevClose " + d->id);
  // Only the last close counts as out of order; while other opens remain, the stream may stay
  // open.
  if (d->open == 1 && d->stream.open) s.OrderFault("DevClose with the data stream of " + d->id + " open");
  --d->open;
  if (d->open == 0) d->stream = Stream{};
  // Wakes the event reader, then through cv a DSQueueBuffer still waiting for that reader, which
  // sees the stream stopped.
  s.Signal(*d);
  s.cv.notify_all();
  return 0;
}

FAKE_EXPORT int32_t DevGetDataStreamID(void* dev, uint32_t index, char* id, size_t* size) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  if (!s.AsOpenDevice(dev)) return kInvalidHandle;
  if (int32_t f = s.Failure("DevGetDataStreamID")) return f;
  if (index != 0) return kInvalidIndex;
  return CopyText("Stream0", id, size);
}

FAKE_EXPORT int32_t DevOpenDataStream(void* dev, const char* id, void** ds) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Device* d = s.AsOpenDevice(dev);
  if (!d || !ds) return kInvalidHandle;
  s.Log("DevOpenDataStream " + d->id + " " + (id ? id : ""));
  if (int32_t f = s.Failure("DevOpenDataStream")) return f;
  if (!id || std::strcmp(id, "Stream0") != 0) return kInvalidId;
  if (d->stream.open) return kResourceInUse;
  // Starts the announcement count again, so SetRefusedAnnouncement applies to each opening of the
  // stream.
  d->stream = Stream{};
  d->stream.open = true;
  *ds = &d->stream;
  return 0;
}

FAKE_EXPORT int32_t DSAnnounceBuffer(void* ds, void* data, size_t size, void* user, void** h) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Device* d = s.StreamOwner(ds);
  if (!d || !h) return kInvalidHandle;
  if (!data || !size) return kInvalidParameter;
  // Refused announcements count as well: with refuseAnnounce 3, the third call fails and the
  // fourth succeeds.
  const int n = ++d->stream.announced;
  s.Log("DSAnnounceBuffer " + d->id + " " + std::to_string(n));
  if (n == d->refuseAnnounce) return kResourceExhausted;
  d->stream.buffers.push_back(std::make_unique<Buffer>(Buffer{data, size, user}));
  *h = d->stream.buffers.back().get();
  return 0;
}

FAKE_EXPORT int32_t DSStartAcquisition(void* ds, int32_t flags, uint64_t count) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Device* d = s.StreamOwner(ds);
  if (!d) return kInvalidHandle;
  s.Log("DSStartAcquisition " + d->id + " " + std::to_string(flags) + " " + Hex(count));
  if (int32_t f = s.Failure("DSStartAcquisition")) return f;
  // Buffers queued before the start are kept and get the first frames. flags and count are only
  // logged.
  d->stream.started = true;
  return 0;
}

FAKE_EXPORT int32_t DSStopAcquisition(void* ds, int32_t flags) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Device* d = s.StreamOwner(ds);
  if (!d) return kInvalidHandle;
  s.Log("DSStopAcquisition " + d->id + " " + std::to_string(flags));
  // Queued buffers and unread frames stay, so the reader can still fetch what was delivered.
  d->stream.started = false;
  return 0;
}

FAKE_EXPORT int32_t DSClose(void* ds) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Device* d = s.StreamOwner(ds);
  if (!d) return kInvalidHandle;
  s.Log("DSClose " + d->id);
  // The buffers stay the caller's; the producer forgets them.
  d->stream = Stream{};
  s.Signal(*d);
  s.cv.notify_all();
  return 0;
}

#ifndef FAKE_GENTL_NO_QUEUE
FAKE_EXPORT int32_t DSQueueBuffer(void* ds, void* h) {
  State& s = S();
  std::unique_lock<std::mutex> lk(s.mu);
  Device* d = s.StreamOwner(ds);
  if (!d) return kInvalidHandle;
  if (int32_t f = s.Failure("DSQueueBuffer")) return f;
  Stream& st = d->stream;
  for (const auto& b : st.buffers) {
    if (b.get() != h) continue;
    for (Buffer* q : st.queue)
      if (q == h) return kInvalidBuffer;
    // The ordinary path: the buffer waits its turn for Deliver or the rate thread. Without a
    // started stream and a registered event there would be no reader to wait for.
    if (!d->fillOnQueue || !st.started || !st.registered) {
      st.queue.push_back(b.get());
      return 0;
    }
    Buffer* now = b.get();
    s.FillBuffer(*d, now);
    s.Signal(*d);
    // Bounded: a reader that never comes back only ends the wait.
    s.cv.wait_for(lk, std::chrono::seconds(5), [&] {
      // The wait releases mu so that the reader can run. started is tested first because closing
      // the stream frees the buffer, and now must not be read after that.
      return !d->stream.started || (now->takenBy && d->stream.eventWaits > now->takenBy);
    });
    // Success even if the wait ran out, since the frame was delivered. Returning here also avoids
    // going on with a loop over buffers that may have changed during the wait.
    return 0;
  }
  return kInvalidBuffer;
}
#endif
