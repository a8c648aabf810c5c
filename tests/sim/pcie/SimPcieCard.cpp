/*
 * Emulates the card in memory. A command written at 0x10000 is decoded by Command, which prepares
 * a response and an acknowledgement word that later calls to Read pick up; frame sizes queued by
 * Deliver or the offering thread are turned into bytes by StreamRead. SimDriver finds a card by
 * path and hands out file objects that share ownership of it and release its open flag when
 * destroyed. A card's state is guarded by its mutex mu, which is not recursive, and its waiters
 * share one condition variable with different conditions, hence notify_all.
 */
#include "tests/sim/pcie/SimPcieCard.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/win/Clock.h"

namespace pcisim {

namespace {

// Fields of the command and response frames are read and written big-endian byte by byte, so the
// result does not depend on the host's byte order or on alignment.
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void PutBe64(uint8_t* p, uint64_t v) {
  PutBe32(p, uint32_t(v >> 32));
  PutBe32(p + 4, uint32_t(v));
}

// One's-complement sum of the big-endian words of bytes [from, to); an odd end pairs with 0.
uint32_t OnesSum(const uint8_t* d, size_t from, size_t to, uint32_t sum = 0) {
  for (size_t i = from; i < to; i += 2) {
    // Folding the carry after each word keeps the sum within 16 bits: 0xFFFF + 0x0002 = 0x10001
    // becomes 0x0002. A caller can pass an earlier sum to continue it, provided the earlier range
    // had an even length so that the words still pair up.
    sum += uint32_t(d[i]) << 8 | (i + 1 < to ? d[i + 1] : 0);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + 1;
  }
  return sum;
}

constexpr uint32_t kAckMark = 0xAAAA0000u;

class SimRegisterFile : public pcie::RegisterFile {
 public:
  explicit SimRegisterFile(std::shared_ptr<SimCard> c) : card_(std::move(c)) {}
  // The shared pointer keeps the card alive until this has run, even if the driver object is
  // already gone. Clearing the flag lets the path be opened again.
  ~SimRegisterFile() override { card_->CloseRegister(); }
  DWORD ReadAt(uint64_t offset, void* buffer, uint32_t length, uint32_t* done) override {
    return card_->Read(offset, static_cast<uint8_t*>(buffer), length, done);
  }
  DWORD WriteAt(uint64_t offset, const void* data, uint32_t length, uint32_t* done) override {
    *done = 0;
    if (offset != 0x10000) return 87;
    const DWORD e = card_->Command(static_cast<const uint8_t*>(data), length);
    // A command that is merely malformed still counts as written in full, because Command returns
    // 0 for it and records the error in its counter. Nothing is reported written when Command
    // returns an error.
    if (e == 0) *done = length;
    return e;
  }
  DWORD Control(uint32_t code, void* out, uint32_t outLength, uint32_t* returned) override {
    *returned = 0;
    if (code != pcie::kControlInfo) return 1;
    std::lock_guard<std::mutex> lk(card_->mu);
    ++card_->infoRequests;
    const char text[] = "simcard 1.0";
    // sizeof counts the terminating zero, so a large enough buffer receives 12 bytes. With
    // outLength 8 the caller gets the first 8 characters and no terminator.
    const uint32_t n = std::min<uint32_t>(outLength, sizeof text);
    if (out) std::memcpy(out, text, n);
    *returned = n;
    return 0;
  }

 private:
  std::shared_ptr<SimCard> card_;
};

class SimStreamFile : public pcie::StreamFile {
 public:
  explicit SimStreamFile(std::shared_ptr<SimCard> c) : card_(std::move(c)) {}
  ~SimStreamFile() override { card_->CloseStream(); }
  DWORD Read(void* buffer, uint32_t length, uint32_t* done) override {
    // cancelled_ is passed by reference so that the wait inside StreamRead sees a later Cancel.
    // Once set it stays set for this file: further reads abort even with frames queued, and a
    // newly opened file starts with its own flag.
    return card_->StreamRead(static_cast<uint8_t*>(buffer), length, done, cancelled_);
  }
  DWORD Control(uint32_t code) override {
    if (code != pcie::kControlFlush) return 1;
    card_->Flush();
    return 0;
  }
  void Cancel() override {
    std::lock_guard<std::mutex> lk(card_->mu);
    cancelled_ = true;
    card_->cv.notify_all();
  }

 private:
  std::shared_ptr<SimCard> card_;
  bool cancelled_ = false;  // under the card's mutex
};

}  // namespace

std::string InterfacePath(const std::string& ids, const std::string& instance) {
  return std::string("\\\\?\\pci#ven_") + ids + "#" + instance + "#" + pcie::kInterfaceClass;
}

SimCard::SimCard(std::string path) : path_(std::move(path)) {}

SimCard::~SimCard() {
  {
    std::lock_guard<std::mutex> lk(mu);
    // The flag is set under the lock so the offering thread cannot miss it between its test and
    // its wait. The lock is released before the join, since the thread needs it to wake and leave.
    offerStop_ = true;
    cv.notify_all();
  }
  if (offerThread_.joinable()) offerThread_.join();
}

void SimCard::Put(uint64_t addr, const std::string& bytes) {
  std::lock_guard<std::mutex> lk(mu);
  // Subtracting after the first test avoids the overflow that addr + size could have. Bytes that
  // do not fit entirely are dropped without a partial write.
  if (addr > mem_.size() || bytes.size() > mem_.size() - addr) return;
  std::memcpy(mem_.data() + addr, bytes.data(), bytes.size());
}

void SimCard::Put32(uint64_t addr, uint32_t v) { Put(addr, std::string(reinterpret_cast<const char*>(&v), 4)); }

std::string SimCard::Memory(uint64_t addr, size_t n) {
  std::lock_guard<std::mutex> lk(mu);
  if (addr > mem_.size() || n > mem_.size() - addr) return {};
  return std::string(reinterpret_cast<const char*>(mem_.data() + addr), n);
}

uint32_t SimCard::Reg32(uint64_t addr) {
  const std::string b = Memory(addr, 4);
  uint32_t v = 0;
  // An address out of range gives 0, the same as a register that holds 0.
  if (b.size() == 4) std::memcpy(&v, b.data(), 4);
  return v;
}

void SimCard::SetDescription(const std::string& bytes) { SetDescription(bytes, bytes.size()); }

void SimCard::SetDescription(const std::string& bytes, uint64_t statedSize) {
  uint8_t ptr[8], entry[64] = {};
  // Unlike Put32 values, the manifest's numbers are big-endian. The entry lies 8 bytes into the
  // manifest, so the description's address ends up at kManifestAddr + 16 and its size at
  // kManifestAddr + 24.
  PutBe64(ptr, kManifestAddr);
  PutBe64(entry + 8, kDescriptionAddr);
  PutBe64(entry + 16, statedSize);
  // Each Put takes the lock on its own, so a command handled between them can see a half-replaced
  // description; set it while no probe is running.
  Put(kManifestPointer, std::string(reinterpret_cast<char*>(ptr), 8));
  Put(kManifestAddr + 8, std::string(reinterpret_cast<char*>(entry), 64));
  Put(kDescriptionAddr, bytes);
}

void SimCard::SetAck(AckMode m) {
  std::lock_guard<std::mutex> lk(mu);
  ack_ = m;
}

void SimCard::SetReplyBytes(int n) {
  std::lock_guard<std::mutex> lk(mu);
  replyBytes_ = n;
}

void SimCard::SetCameraPresent(bool p) {
  std::lock_guard<std::mutex> lk(mu);
  present_ = p;
}

void SimCard::HoldNextProbe() {
  std::lock_guard<std::mutex> lk(mu);
  holdProbe_ = true;
}

bool SimCard::WaitProbeHeld() {
  std::unique_lock<std::mutex> lk(mu);
  // The wait ends with false after 20 seconds, so a test whose probe does not arrive fails instead
  // of hanging.
  return cv.wait_for(lk, std::chrono::seconds(20), [&] { return probeHeld_; });
}

void SimCard::ReleaseProbe() {
  std::lock_guard<std::mutex> lk(mu);
  probeHeld_ = false;
  holdProbe_ = false;
  cv.notify_all();
}

void SimCard::SetRegisterOpenError(DWORD e) {
  std::lock_guard<std::mutex> lk(mu);
  registerOpenError_ = e;
}

void SimCard::SetStreamOpenError(DWORD e) {
  std::lock_guard<std::mutex> lk(mu);
  streamOpenError_ = e;
}

std::vector<std::vector<uint8_t>> SimCard::Commands() {
  std::lock_guard<std::mutex> lk(mu);
  return commands_;
}

void SimCard::ClearCommands() {
  std::lock_guard<std::mutex> lk(mu);
  // The error, probe, flush and info counters and the acknowledgement times are kept, so tests
  // compare those with an earlier value.
  commands_.clear();
  fpga_.clear();
  modes_.clear();
}

unsigned SimCard::BadCommands() {
  std::lock_guard<std::mutex> lk(mu);
  return bad_;
}

unsigned SimCard::ProbeReads() {
  std::lock_guard<std::mutex> lk(mu);
  return probes_;
}

std::vector<uint8_t> SimCard::FpgaCommands() {
  std::lock_guard<std::mutex> lk(mu);
  return fpga_;
}

std::vector<StreamMode> SimCard::Modes() {
  std::lock_guard<std::mutex> lk(mu);
  return modes_;
}

unsigned SimCard::Flushes() {
  std::lock_guard<std::mutex> lk(mu);
  return flushes_;
}

std::vector<uint64_t> SimCard::AckReadTimes() {
  std::lock_guard<std::mutex> lk(mu);
  return ackTimes_;
}

unsigned SimCard::InfoRequests() {
  std::lock_guard<std::mutex> lk(mu);
  return infoRequests;
}

bool SimCard::RegisterOpen() {
  std::lock_guard<std::mutex> lk(mu);
  return registerOpen_;
}

bool SimCard::StreamOpen() {
  std::lock_guard<std::mutex> lk(mu);
  return streamOpen_;
}

DWORD SimCard::Command(const uint8_t* d, uint32_t n) {
  std::unique_lock<std::mutex> lk(mu);
  if (n >= 2 && d[0] == 0x05 && d[1] == 0x05) {
    if (n != 28) {
      ++bad_;
      return 0;
    }
    // These commands go to the mode or FPGA lists and not to Commands(), and they leave the
    // response and both acknowledgement words as they were.
    if (d[11] == 0 && d[16] == 0x04)
      modes_.push_back(StreamMode{Be32(d + 19), d[18], d[17]});
    else
      fpga_.push_back(d[11]);
    return 0;
  }
  // Recorded before validation, so Commands() also shows malformed ones.
  commands_.emplace_back(d, d + n);
  if (n < 24 || d[0] != 0x01 || d[1] != 0x00 || Be16(d + 8) != 0x4001) {
    ++bad_;
    return 0;
  }
  const uint32_t head = OnesSum(d, 8, 16);
  // The second checksum continues from the first one's sum, so it covers everything from byte 8 to
  // the end. A mismatch is counted, yet the command is still carried out.
  if (Be16(d + 2) != uint16_t(~head) || Be16(d + 4) != uint16_t(~OnesSum(d, 16, n, head))) ++bad_;
  const uint16_t cmd = Be16(d + 10), id = Be16(d + 14);
  const uint64_t addr = Be64(d + 16);
  // Request id 7 gives 0xAAAA0007, or 0xAAAA0008 in OtherId mode; the cast wraps id 0xFFFF to 0.
  // The word is fixed here, so SetAck during a held probe does not change that probe's
  // acknowledgement.
  const uint32_t ackWord = ack_ == AckMode::None ? 0 : kAckMark | uint16_t(ack_ == AckMode::OtherId ? id + 1 : id);
  if (cmd == 0x0800) {
    if (n != 28 || Be16(d + 12) != 12) {
      ++bad_;
      return 0;
    }
    if (addr == kManifestPointer) {
      ++probes_;
      // Returning early leaves the previous response and acknowledgement in place.
      if (!present_) return pcie::kErrDeviceNotConnected;
      if (holdProbe_) {
        // Cleared first so that one request holds one probe. The wait gives up the mutex, which
        // lets ReleaseProbe and other calls in; memory is read afterwards, so changes made during
        // the hold appear in the response.
        holdProbe_ = false;
        probeHeld_ = true;
        cv.notify_all();
        cv.wait(lk, [&] { return !probeHeld_; });
      }
    }
    const uint32_t len = Be16(d + 26);
    response_.assign(16 + len, 0);
    response_[0] = 0x01;
    response_[10] = 0x08;
    response_[11] = 0x01;
    response_[12] = uint8_t(len >> 8);
    response_[13] = uint8_t(len);
    response_[14] = uint8_t(id >> 8);
    response_[15] = uint8_t(id);
    // A range outside memory is still answered and acknowledged, with zeros as data.
    if (addr <= mem_.size() && len <= mem_.size() - addr) std::memcpy(response_.data() + 16, mem_.data() + addr, len);
    readAck_ = ackWord;
    return 0;
  }
  if (cmd == 0x0802) {
    // Cannot underflow, as shorter commands were turned away above. The length field counts the 8
    // address bytes too: 4 data bytes make n = 28 and the field 12.
    const uint32_t len = n - 24;
    if (Be16(d + 12) != len + 8) ++bad_;
    if (addr <= mem_.size() && len <= mem_.size() - addr) std::memcpy(mem_.data() + addr, d + 24, len);
    writeAck_ = ackWord;
    return 0;
  }
  ++bad_;
  return 0;
}

DWORD SimCard::Read(uint64_t offset, uint8_t* buffer, uint32_t length, uint32_t* done) {
  std::lock_guard<std::mutex> lk(mu);
  *done = 0;
  if (offset == 0x6000 || offset == 0x16000) {
    ackTimes_.push_back(win::DefaultClock().NowMs());
    uint8_t w[4];
    // Reading does not clear the word; it stays until the next command of its kind replaces it.
    // Polling code therefore has to compare the request id to tell a new acknowledgement from an
    // old one.
    PutBe32(w, offset == 0x6000 ? readAck_ : writeAck_);
    *done = std::min<uint32_t>(length, 4);
    std::memcpy(buffer, w, *done);
    return 0;
  }
  if (offset != 0) return 87;
  uint32_t n = length;
  if (replyBytes_ >= 0) n = std::min<uint32_t>(n, uint32_t(replyBytes_));
  // Zeroed first because the caller may ask for more than the response holds; the excess reads as
  // zeros and is included in the count.
  std::memset(buffer, 0, n);
  std::memcpy(buffer, response_.data(), std::min<size_t>(n, response_.size()));
  *done = n;
  return 0;
}

DWORD SimCard::OpenRegister() {
  std::lock_guard<std::mutex> lk(mu);
  if (registerOpenError_) return registerOpenError_;
  if (registerOpen_) return pcie::kErrSharingViolation;
  registerOpen_ = true;
  return 0;
}

void SimCard::CloseRegister() {
  std::lock_guard<std::mutex> lk(mu);
  registerOpen_ = false;
}

DWORD SimCard::OpenStream() {
  std::lock_guard<std::mutex> lk(mu);
  if (streamOpenError_) return streamOpenError_;
  if (streamOpen_) return pcie::kErrSharingViolation;
  streamOpen_ = true;
  return 0;
}

void SimCard::CloseStream() {
  std::lock_guard<std::mutex> lk(mu);
  streamOpen_ = false;
}

void SimCard::Flush() {
  std::lock_guard<std::mutex> lk(mu);
  ++flushes_;
  frames_.clear();
}

void SimCard::Deliver(unsigned n, size_t bytes) {
  std::lock_guard<std::mutex> lk(mu);
  for (unsigned i = 0; i < n; ++i) frames_.push_back(bytes);
  offered_ += n;
  cv.notify_all();
}

void SimCard::OfferFrames(unsigned perSecond, size_t bytes) {
  {
    std::lock_guard<std::mutex> lk(mu);
    offerRate_ = perSecond;
    offerBytes_ = bytes;
    cv.notify_all();
    // A running thread picks up the new rate and size from the shared fields. It still waits for
    // the due time already set, so a faster rate takes effect after that frame.
    if (offerThread_.joinable()) return;
  }
  offerThread_ = std::thread([this] {
    using clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lk(mu);
    auto due = clock::now();
    while (!offerStop_) {
      if (!offerRate_) {
        cv.wait(lk, [&] { return offerStop_ || offerRate_ != 0; });
        // Restarting from now keeps the paused time from being made up as a burst of frames.
        due = clock::now();
        continue;
      }
      // Frames that fell due while the thread was held up come at once: the count follows time.
      for (const auto now = clock::now(); due <= now; due += std::chrono::nanoseconds(1'000'000'000 / offerRate_)) {
        // At 100 frames a second the step is 10 ms, so waking 50 ms after a due time queues 6
        // frames: those due at 0, 10, 20, 30, 40 and 50 ms.
        frames_.push_back(offerBytes_);
        ++offered_;
      }
      cv.notify_all();
      cv.wait_until(lk, due);
    }
  });
}

uint64_t SimCard::Offered() {
  std::lock_guard<std::mutex> lk(mu);
  return offered_;
}

bool SimCard::WaitOffered(uint64_t n) {
  std::unique_lock<std::mutex> lk(mu);
  return cv.wait_for(lk, std::chrono::seconds(20), [&] { return offered_ >= n; });
}

bool SimCard::WaitReaderBlocked() {
  std::unique_lock<std::mutex> lk(mu);
  // The flag stays set until the woken reader runs again, so the empty queue is tested as well;
  // otherwise a call right after Deliver could succeed on the old wait.
  return cv.wait_for(lk, std::chrono::seconds(20), [&] { return readerBlocked_ && frames_.empty(); });
}

uint64_t SimCard::FramesServed() {
  std::lock_guard<std::mutex> lk(mu);
  return served_;
}

DWORD SimCard::StreamRead(uint8_t* buffer, uint32_t length, uint32_t* done, const bool& cancelled) {
  std::unique_lock<std::mutex> lk(mu);
  *done = 0;
  if (frames_.empty() && !cancelled) {
    readerBlocked_ = true;
    cv.notify_all();
  }
  cv.wait(lk, [&] { return cancelled || !frames_.empty(); });
  readerBlocked_ = false;
  if (cancelled) return pcie::kErrOperationAborted;
  const size_t bytes = frames_.front();
  frames_.pop_front();
  const uint32_t n = uint32_t(std::min<size_t>(bytes, length));
  // The pattern follows the count of served frames, so flushed frames leave no gap in it. Byte 2
  // of frame 1 is 31 + 14 = 45. A frame longer than the buffer loses its tail, and one of size 0
  // succeeds with no bytes but still counts as served.
  for (uint32_t i = 0; i < n; ++i) buffer[i] = FrameByte(served_, i);
  ++served_;
  *done = n;
  return 0;
}

// The library holds one driver pointer, so keep a single SimDriver alive at a time: a second would
// replace the first, and destroying either clears the pointer.
SimDriver::SimDriver() { pcie::SetPcieDriver(this); }
SimDriver::~SimDriver() { pcie::SetPcieDriver(nullptr); }

std::shared_ptr<SimCard> SimDriver::AddCard(const std::string& instance, const std::string& ids) {
  return AddCardAt(InterfacePath(ids, instance));
}

std::shared_ptr<SimCard> SimDriver::AddCardAt(const std::string& path) {
  auto c = std::make_shared<SimCard>(path);
  std::lock_guard<std::mutex> lk(mu_);
  cards_.emplace_back(path, c);
  return c;
}

std::vector<std::string> SimDriver::Interfaces() {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<std::string> out;
  for (const auto& [p, c] : cards_) out.push_back(p);
  return out;
}

DWORD SimDriver::OpenRegister(const std::string& path, std::unique_ptr<pcie::RegisterFile>* out) {
  std::shared_ptr<SimCard> card;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The search runs to the end, so of two cards under the same path the one added last is
    // opened, although Interfaces lists both. The driver's lock is dropped before the card's is
    // taken.
    for (const auto& [p, c] : cards_)
      if (p == path) card = c;
  }
  if (!card) return 2;
  if (const DWORD e = card->OpenRegister()) return e;
  *out = std::make_unique<SimRegisterFile>(card);
  return 0;
}

DWORD SimDriver::OpenStream(const std::string& path, std::unique_ptr<pcie::StreamFile>* out) {
  std::shared_ptr<SimCard> card;
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (const auto& [p, c] : cards_)
      if (p == path) card = c;
  }
  if (!card) return 2;
  if (const DWORD e = card->OpenStream()) return e;
  *out = std::make_unique<SimStreamFile>(card);
  return 0;
}

}  // namespace pcisim
