/*
 * Simulates a camera's control requests and bulk pipes, the handles opened on it and the host that
 * lists and opens cameras. Control requests change registers, memories and stream state under the
 * camera's lock; bulk reads are served from a per-endpoint script, then from a generator, or wait
 * in pending_. Results of reads are gathered in a Done list under the lock and signalled through
 * Finish after its release. Each re-enumeration raises a generation number, which cuts off the
 * handles opened before it.
 */
#include "tests/sim/usb/SimUsbCamera.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/win/Clock.h"
#include "sdk/usb/ModelTable.h"
#include "sdk/usb/RequestKey.h"

namespace sim {

using usb::UsbStatus;
using Done = std::vector<std::pair<usb::UsbAsyncRead*, std::pair<UsbStatus, uint32_t>>>;

namespace {
constexpr uint16_t kBootVendor = kCypressVendorId;
constexpr uint16_t kBootProduct = kCypressUpdaterProductId;

// Called without the camera's lock. The result fields are written before the event is set, because
// the woken owner may reuse or free the read at once; nothing touches it afterwards.
void Finish(const Done& done) {
  for (const auto& d : done) {
    usb::UsbAsyncRead* r = d.first;
    r->status = d.second.first;
    r->actual = d.second.second;
    r->inFlight = false;
    if (r->done) r->done->Set();
  }
}
}  // namespace

// ---- one open handle ----------------------------------------------------------------------

class SimUsbHandle final : public usb::UsbDevice {
 public:
  SimUsbHandle(std::shared_ptr<SimUsbCamera> cam, uint64_t gen) : cam_(std::move(cam)), gen_(gen) {}
  ~SimUsbHandle() override {
    Done done;
    {
      std::lock_guard lk(cam_->mu_);
      ++cam_->closes_;
      // Equal counts mean that no handle is left open.
      if (cam_->opens_ == cam_->closes_) {
        // Closing the last handle ends the reads that would end; deaf ones stay.
        for (auto it = cam_->pending_.begin(); it != cam_->pending_.end();) {
          if (it->deaf) {
            ++it;
            continue;
          }
          done.push_back({it->read, {UsbStatus::Cancelled, 0}});
          it = cam_->pending_.erase(it);
        }
      }
    }
    Finish(done);
  }
  UsbStatus Control(const usb::UsbSetup& s, uint8_t* data, uint32_t* transferred, uint32_t) override {
    return cam_->Control(gen_, s, data, transferred);
  }
  UsbStatus SubmitRead(uint8_t endpoint, usb::UsbAsyncRead& read) override { return cam_->Submit(gen_, endpoint, read); }
  void Cancel(usb::UsbAsyncRead& read) override { cam_->Cancel(read); }
  UsbStatus Write(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t* written, uint32_t) override {
    std::lock_guard lk(cam_->mu_);
    if (Lost()) return UsbStatus::NoDevice;
    // Bytes pile up per endpoint in the order written, and the whole length is accepted; Written
    // returns them as one run.
    auto& w = cam_->written_[endpoint];
    w.insert(w.end(), data, data + length);
    if (written) *written = length;
    return UsbStatus::Ok;
  }
  UsbStatus AbortPipe(uint8_t endpoint) override {
    if (Lost()) return UsbStatus::NoDevice;
    cam_->Abort(endpoint);
    return UsbStatus::Ok;
  }
  UsbStatus ResetPipe(uint8_t) override {
    std::lock_guard lk(cam_->mu_);
    if (Lost()) return UsbStatus::NoDevice;
    ++cam_->pipeResets_;
    return UsbStatus::Ok;
  }
  UsbStatus ResetPort() override {
    std::lock_guard lk(cam_->mu_);
    if (Lost()) return UsbStatus::NoDevice;
    ++cam_->portResets_;
    return UsbStatus::Ok;
  }
  UsbStatus SetAltSetting(uint8_t, uint8_t alt) override {
    if (Lost()) return UsbStatus::NoDevice;
    alt_ = alt;
    return UsbStatus::Ok;
  }
  int AltSetting() override { return alt_; }
  bool IsRemoved() override {
    std::lock_guard lk(cam_->mu_);
    // The forced answer affects this query alone, so a test can report a removal while transfers
    // still work.
    return Lost() || cam_->removalAnswer_;
  }
  UsbStatus GetDeviceDescriptor(uint8_t out[18]) override {
    std::lock_guard lk(cam_->mu_);
    if (Lost()) return UsbStatus::NoDevice;
    uint16_t v = cam_->VendorId(), p = cam_->ProductId(), r = cam_->revision_;
    const uint8_t d[18] = {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64, uint8_t(v), uint8_t(v >> 8),
                           uint8_t(p), uint8_t(p >> 8), uint8_t(r), uint8_t(r >> 8), 1, 2, 3, 1};
    std::memcpy(out, d, 18);
    return UsbStatus::Ok;
  }

 private:
  // A handle stays lost after a re-enumeration even though the camera is still there; it takes a
  // new open to get the current generation.
  bool Lost() const { return cam_->gone_ || cam_->generation_ != gen_; }
  std::shared_ptr<SimUsbCamera> cam_;
  uint64_t gen_;
  int alt_ = 0;
};

// ---- camera --------------------------------------------------------------------------------

SimUsbCamera::SimUsbCamera(uint16_t vendorId, uint16_t productId, uint16_t revision)
    : vid_(vendorId), pid_(productId), revision_(revision), eeprom_(8192, 0xFF), defect_(), flash_(1 << 20, 0xFF) {}

SimUsbCamera::~SimUsbCamera() {
  // A thread object destroyed while joinable would end the program, so the late completions are
  // waited for first. Reads still in pending_ must have live buffers at this point, as the loop
  // below writes to them.
  for (auto& t : completers_) t.join();
  // A read nobody cancelled ends now, as late as a real one might: it still writes into
  // the buffer it was given.
  for (auto& p : pending_) {
    if (p.read->buffer && p.read->length) p.read->buffer[0] = 0xDD;
    Finish({{p.read, {UsbStatus::Cancelled, 0}}});
  }
}

uint16_t SimUsbCamera::VendorId() const {
  std::lock_guard lk(mu_);
  // In the boot loader the camera shows the boot loader's ids instead of its own, and the paths
  // the host builds change with them.
  return bootloader_ ? kBootVendor : vid_;
}
uint16_t SimUsbCamera::ProductId() const {
  std::lock_guard lk(mu_);
  return bootloader_ ? kBootProduct : pid_;
}
bool SimUsbCamera::InBootloader() const {
  std::lock_guard lk(mu_);
  return bootloader_;
}

void SimUsbCamera::SetHandshakeReadyAfter(int polls) {
  std::lock_guard lk(mu_);
  // A negative count never becomes ready. With 2, the first two polls answer 0 and the third
  // answers 8. The poll counter is not reset here or by a re-enumeration.
  readyAfter_ = polls;
}
uint16_t SimUsbCamera::OpenWord() const {
  std::lock_guard lk(mu_);
  return openWord_;
}
int SimUsbCamera::HandshakePolls() const {
  std::lock_guard lk(mu_);
  return handshakePolls_;
}
// Expects the lock to be held. The key follows the word sent with the latest handshake, and a
// re-enumeration puts that word back to 0.
uint16_t SimUsbCamera::Key() const { return usbkey::RequestKey(openWord_); }
uint16_t SimUsbCamera::KeyWord() const {
  std::lock_guard lk(mu_);
  return Key();
}

uint16_t SimUsbCamera::Reg(uint16_t reg) const {
  std::lock_guard lk(mu_);
  auto it = regs_.find(reg);
  return it == regs_.end() ? 0 : it->second;
}
void SimUsbCamera::SetReg(uint16_t reg, uint16_t value) {
  std::lock_guard lk(mu_);
  regs_[reg] = value;
}
std::vector<SimUsbCamera::RegWrite> SimUsbCamera::RegWrites() const {
  std::lock_guard lk(mu_);
  return regWrites_;
}
std::map<uint16_t, uint16_t> SimUsbCamera::SensorRegs() const {
  std::lock_guard lk(mu_);
  return sensorRegs_;
}
std::map<uint16_t, uint8_t> SimUsbCamera::SensorRegs8() const {
  std::lock_guard lk(mu_);
  return sensorRegs8_;
}
std::vector<std::pair<uint16_t, uint16_t>> SimUsbCamera::BulkRegWrites() const {
  std::lock_guard lk(mu_);
  return bulkRegs_;
}
std::vector<SimUsbCamera::Request> SimUsbCamera::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}
std::vector<SimUsbCamera::Request> SimUsbCamera::RequestsOf(uint8_t request) const {
  std::lock_guard lk(mu_);
  std::vector<Request> out;
  for (const auto& r : requests_)
    if (r.setup.request == request) out.push_back(r);
  return out;
}
// Clears the logs only; register contents, sensor registers, written bulk bytes and counters stay.
void SimUsbCamera::ClearRequests() {
  std::lock_guard lk(mu_);
  requests_.clear();
  regWrites_.clear();
  bulkRegs_.clear();
  uploads_.clear();
}
void SimUsbCamera::FailRequest(uint8_t request, UsbStatus status, int count) {
  std::lock_guard lk(mu_);
  // A positive count fails that many requests and then lets them through, a negative count fails
  // them without end, and 0 turns the failure off.
  failures_[request] = {status, count};
}
void SimUsbCamera::SetDeviceLevel(uint8_t level) {
  std::lock_guard lk(mu_);
  deviceLevel_ = level;
}
void SimUsbCamera::SetStatusBit(uint8_t value) {
  std::lock_guard lk(mu_);
  statusBit_ = value;
}
void SimUsbCamera::SetFpgaStatus(uint8_t value) {
  std::lock_guard lk(mu_);
  fpgaStatus_ = value;
}
void SimUsbCamera::SetSensorTemperatureRaw(uint16_t raw) {
  std::lock_guard lk(mu_);
  tempRaw_ = raw;
}
void SimUsbCamera::SetBulkStopAfter(int polls) {
  std::lock_guard lk(mu_);
  bulkStopAfter_ = polls;
}

std::vector<uint8_t> SimUsbCamera::Written(uint8_t endpoint) const {
  std::lock_guard lk(mu_);
  auto it = written_.find(endpoint);
  return it == written_.end() ? std::vector<uint8_t>{} : it->second;
}
size_t SimUsbCamera::PendingReads() const {
  std::lock_guard lk(mu_);
  return pending_.size();
}
bool SimUsbCamera::Gone() const {
  std::lock_guard lk(mu_);
  return gone_;
}
int SimUsbCamera::Opens() const {
  std::lock_guard lk(mu_);
  return opens_;
}
int SimUsbCamera::Closes() const {
  std::lock_guard lk(mu_);
  return closes_;
}
int SimUsbCamera::PortResets() const {
  std::lock_guard lk(mu_);
  return portResets_;
}
int SimUsbCamera::PipeResets() const {
  std::lock_guard lk(mu_);
  return pipeResets_;
}
int SimUsbCamera::PipeAborts() const {
  std::lock_guard lk(mu_);
  return pipeAborts_;
}

// ---- control requests ----------------------------------------------------------------------

UsbStatus SimUsbCamera::Control(uint64_t gen, const usb::UsbSetup& s, uint8_t* data, uint32_t* transferred) {
  // The callback runs after the request, whatever its result, and with the lock released, so it
  // sees the state the request left behind.
  const UsbStatus st = ServeControl(gen, s, data, transferred);
  AfterRequest after;
  {
    std::lock_guard lk(mu_);
    after = after_;
  }
  if (after) after(s);
  return st;
}

UsbStatus SimUsbCamera::ServeControl(uint64_t gen, const usb::UsbSetup& s, uint8_t* data, uint32_t* transferred) {
  if (transferred) *transferred = 0;
  bool reenumerate = false, toBootloader = false;
  UsbStatus result = UsbStatus::Ok;
  Done done;
  {
    std::lock_guard lk(mu_);
    // A lost handle fails before anything else, so its requests are not logged and use up no
    // planned failures.
    if (gone_ || gen != generation_) return UsbStatus::NoDevice;
    auto f = failures_.find(s.request);
    if (f != failures_.end() && f->second.second != 0) {
      // With a count of 2, two requests fail and the third is served. Failed requests are logged
      // too, with no data.
      if (f->second.second > 0) --f->second.second;
      requests_.push_back({s, {}, win::DefaultClock().NowMs()});
      return f->second.first;
    }
    const bool in = (s.requestType & 0x80) != 0;
    const uint16_t key = Key();
    std::vector<uint8_t> answer(in ? s.length : 0, 0);
    std::vector<uint8_t> sent;
    if (!in && data && s.length) sent.assign(data, data + s.length);
    // Puts a 16-bit value high byte first, as far as the answer has room: 0x1234 gives 0x12, 0x34,
    // and a one-byte answer gets just 0x12.
    auto be16 = [&](uint16_t v) {
      if (answer.size() >= 1) answer[0] = uint8_t(v >> 8);
      if (answer.size() >= 2) answer[1] = uint8_t(v);
    };
    const uint64_t now = win::DefaultClock().NowMs();
    // A request the hook served still opens the frame gate's waiting reads.
    const bool hooked = hook_ && hook_(s, in ? answer : sent);
    if (hooked) {
      // The whole answer is copied, so a hook must not make it longer than the requested length.
      // The hook itself runs with the lock held.
      if (in && data) std::memcpy(data, answer.data(), answer.size());
      if (transferred) *transferred = in ? uint32_t(answer.size()) : s.length;
      requests_.push_back({s, in ? answer : sent, now});
      // With a frame gate the request goes on to the end of the block, where waiting reads are
      // served; the switch is skipped by way of -1.
      if (!frameGate_) return UsbStatus::Ok;
    }
    switch (hooked ? -1 : int(s.request)) {
      case 0x16:  // readiness handshake, carries the open word
        openWord_ = s.value;
        ++handshakePolls_;
        // The poll has already been counted here, hence the strict comparison.
        if (readyAfter_ >= 0 && handshakePolls_ > readyAfter_) {
          if (!answer.empty()) answer[0] = 8;
        }
        break;
      case 0x0D:    // accessory register write, in the same scrambled form
      case 0x0B: {  // scrambled register write
        // XOR with the same key undoes the scrambling: with key 0x00FF, index 0x10F5 means
        // register 0x100A.
        uint16_t reg = uint16_t(s.index ^ Key()), val = uint16_t(s.value ^ key);
        regs_[reg] = val;
        regWrites_.push_back({reg, val, now});
        // One write can mean two things, so both readings are kept. As an 8-bit write, register
        // 0x1030 with value 0x0A55 sets sensor register 0x300A to 0x55. As the first half of a
        // 16-bit write, it only remembers the low address byte 0x30.
        if ((reg & 0xFF00) == 0x1000) {
          sensorLowReg_ = uint8_t(reg);
          haveSensorLow_ = true;
          sensorRegs8_[uint16_t((reg & 0xFF) << 8 | (val >> 8))] = uint8_t(val);
        } else if ((reg & 0xFF00) == 0x1100 && haveSensorLow_) {
          // Completes the pair: 0x100A followed by 0x1130 writes its value to sensor register
          // 0x300A. Without a preceding 0x10xx write, the value lands in regs_ alone.
          sensorRegs_[uint16_t((reg & 0xFF) << 8 | sensorLowReg_)] = val;
          haveSensorLow_ = false;
        }
        break;
      }
      case 0x0A: {  // scrambled register read: value must carry the key
        // A read with the wrong key stalls but is still logged. A register never written reads as
        // 0.
        if (s.value != key) {
          requests_.push_back({s, {}, now});
          return UsbStatus::Stall;
        }
        auto it = regs_.find(uint16_t(s.index ^ key));
        be16(it == regs_.end() ? 0 : it->second);
        break;
      }
      case 0x0C: {  // FPGA register read: value, value, ready byte
        // Unlike request 0x0A, the index is used as it comes, without the key.
        auto it = regs_.find(s.index);
        be16(it == regs_.end() ? 0 : it->second);
        if (answer.size() >= 3) answer[2] = fpgaStatus_;
        break;
      }
      case 0x10:
        if (!answer.empty()) answer[0] = deviceLevel_;
        break;
      case 0x2E:
        if (!answer.empty()) answer[0] = statusBit_;
        break;
      case 0x28:
        be16(tempRaw_);
        break;
      case 0x01:  // stream control
        // Value 4 also restarts the count of polls that request 0x37 waits for; value 0 stops the
        // stream without doing so.
        if (s.value == 4) bulkStopPolls_ = 0;
        if (s.value == 3) streaming_ = true;
        if (s.value == 0 || s.value == 4) streaming_ = false;
        break;
      case 0x8A:  // stream start and stop of the newer command set
        streaming_ = true;
        break;
      case 0x8B:
      case 0x88:
        streaming_ = false;
        break;
      case 0x17:  // the chip's stream ends; its bulk stop follows
        bulkStopPolls_ = 0;
        streaming_ = false;
        break;
      case 0x37:  // stream stopped?
        // With a limit of 2, two polls answer 0 and the third answers 1. A negative limit never
        // reports the stop.
        if (bulkStopAfter_ >= 0 && bulkStopPolls_ >= bulkStopAfter_) {
          if (!answer.empty()) answer[0] = 1;
        } else {
          ++bulkStopPolls_;
        }
        break;
      case 0x92:
        heartbeat_ = s.value;
        break;
      case 0x93:
        be16(heartbeat_);
        break;
      case 0x94:
        hwEvents_[uint16_t(s.index ^ key)] = uint8_t(s.value ^ key);
        break;
      case 0x95:
        // Only the index is scrambled on the way in; the stored byte comes back plain, or 0 if it
        // was never written.
        if (!answer.empty()) answer[0] = hwEvents_[uint16_t(s.index ^ key)];
        break;
      case 0xEC:
        uartTx_.insert(uartTx_.end(), sent.begin(), sent.end());
        break;
      case 0xDA:  // bulk register write: little-endian (register, value) pairs
        // Bytes 0A 30 55 00 set register 0x300A to 0x0055. Up to three bytes left over at the end
        // are ignored, and the key plays no part.
        for (size_t i = 0; i + 4 <= sent.size(); i += 4) {
          uint16_t r = uint16_t(sent[i] | sent[i + 1] << 8), v = uint16_t(sent[i + 2] | sent[i + 3] << 8);
          bulkRegs_.push_back({r, v});
          regs_[r] = v;
        }
        break;
      case 0x83:  // restart into the boot loader
        // Only noted here: the re-enumeration takes the lock itself, so it runs after this block,
        // once the request has its result.
        reenumerate = true;
        toBootloader = true;
        break;
      case 0xE0:  // boot loader starts the firmware
        // Outside the boot loader this request changes nothing.
        reenumerate = bootloader_;
        toBootloader = false;
        break;
      case 0xEF:  // EEPROM read at the address in value
      case 0xEE:  // EEPROM write
        // A range past the end stalls as a whole, with no partial transfer. Whether to read or
        // write is decided by the direction bit, not by the request number.
        if (size_t(s.value) + s.length > eeprom_.size()) {
          result = UsbStatus::Stall;
        } else if (in) {
          std::copy_n(eeprom_.begin() + s.value, s.length, answer.begin());
        } else {
          std::copy(sent.begin(), sent.end(), eeprom_.begin() + s.value);
        }
        break;
      case 0x2B:
        be16(uint16_t(eeprom_.size()));
        break;
      case 0x20:    // defect area read
      case 0x21: {  // defect area write
        size_t at = size_t(s.index) << 16 | s.value;
        if (in) {
          // Reading past the end gives a short answer, or an empty one when the start is beyond
          // it. Clamping the start keeps the iterator in range, and the resize makes the reported
          // length match.
          size_t n = at < defect_.size() ? std::min<size_t>(s.length, defect_.size() - at) : 0;
          std::copy_n(defect_.begin() + std::min(at, defect_.size()), n, answer.begin());
          answer.resize(n);
        } else {
          // Writing grows the area as needed, and a gap before the written block is filled with
          // zeros.
          if (defect_.size() < at + sent.size()) defect_.resize(at + sent.size());
          std::copy(sent.begin(), sent.end(), defect_.begin() + at);
        }
        break;
      }
      case 0x1E:  // firmware version text
      case 0x1F: {  // hardware version text
        const std::vector<uint8_t>& t = s.request == 0x1E ? fwVersion_ : hwVersion_;
        answer.assign(t.begin(), t.begin() + std::min<size_t>(t.size(), s.length));
        break;
      }
      case 0xD9:  // ISP table chunks at their index word; the flash takes index 0x3700
        // Any other index only records the chunk for Uploads and leaves the flash alone.
        if (s.index != 0x3700) {
          uploads_.push_back({s.index, sent});
          break;
        }
        [[fallthrough]];
      case 0x31:    // flash block at a 256-byte page
      case 0xA0: {  // boot loader block write  // zone write at the address of registers 0x3300/0x3500
        // Three address forms lead to one flash offset. For 0x31, page 0x10 gives 0x1000; for
        // 0xA0, index 0x1000 with value 0x8100 gives 0x100; for the zone write, 0x0001 in register
        // 0x3500 and 0x2000 in 0x3300 give 0x12000.
        size_t at = s.request == 0x31   ? size_t(s.index) * 256
                    : s.request == 0xA0 ? ((size_t(s.index) << 16 | s.value) - 0x10008000u) & 0xFFFFFFFu
                                        : (size_t(regs_[0x3500]) << 16 | regs_[0x3300]);
        if (at + sent.size() > flash_.size()) {
          result = UsbStatus::Stall;
        } else {
          // The bytes replace the old ones outright, whether or not the sector was erased before.
          std::copy(sent.begin(), sent.end(), flash_.begin() + at);
        }
        break;
      }
      case 0x32: {  // flash read at a 256-byte page
        const size_t at = size_t(s.index) * 256;
        // The same short read as for the defect area: past the end of the flash the answer
        // shrinks, down to nothing.
        const size_t n = at < flash_.size() ? std::min<size_t>(s.length, flash_.size() - at) : 0;
        std::copy_n(flash_.begin() + std::min(at, flash_.size()), n, answer.begin());
        answer.resize(n);
        break;
      }
      case 0x33: {  // erase one 64 KiB sector, its number in the index
        size_t at = size_t(s.index & 0xFF) << 16;
        // Sector 2 covers 0x20000 to 0x2FFFF. With 1 MiB of flash, sectors 16 and up do not exist,
        // and erasing them does nothing.
        if (at < flash_.size()) std::fill_n(flash_.begin() + at, std::min<size_t>(65536, flash_.size() - at), 0xFF);
        break;
      }
      default:
        break;
    }
    // After a stall the caller's buffer stays untouched and the transferred count remains 0, yet
    // the request is still logged below.
    if (result == UsbStatus::Ok && !hooked) {
      if (in && data) std::memcpy(data, answer.data(), answer.size());
      if (transferred) *transferred = in ? uint32_t(answer.size()) : s.length;
    }
    if (!hooked) requests_.push_back({s, in ? answer : sent, now});
    // The request may have started the stream or opened the frame gate, so reads held on the gated
    // pipe are tried again now.
    if (streaming_ || frameGate_) ServePendingLocked(gatedPipe_, &done);
  }
  Finish(done);
  // Comes last, so that reads served by this request finish with their data before the rest end
  // with NoDevice.
  if (reenumerate) Reenumerate(toBootloader);
  return result;
}

void SimUsbCamera::SetVersionText(uint8_t request, std::vector<uint8_t> bytes) {
  std::lock_guard lk(mu_);
  (request == 0x1E ? fwVersion_ : hwVersion_) = std::move(bytes);
}

std::vector<std::pair<uint16_t, std::vector<uint8_t>>> SimUsbCamera::Uploads() const {
  std::lock_guard lk(mu_);
  return uploads_;
}

void SimUsbCamera::Reenumerate(bool toBootloader) {
  Done done;
  {
    std::lock_guard lk(mu_);
    for (auto& p : pending_) done.push_back({p.read, {UsbStatus::NoDevice, 0}});
    pending_.clear();
    // Handles opened so far no longer match and answer NoDevice. The old handle must be closed
    // before the host opens the camera again.
    ++generation_;
    bootloader_ = toBootloader;
    streaming_ = false;
    openWord_ = 0;
  }
  Finish(done);
}

// ---- bulk ----------------------------------------------------------------------------------

bool SimUsbCamera::ServeLocked(uint8_t endpoint, usb::UsbAsyncRead& read, std::vector<PendingRead>* pendingOut,
                               Done* done) {
  // False means that the read was not taken and has to wait; true means that it was finished or
  // parked. The caller holds the lock.
  if (GatedLocked(endpoint)) return false;
  auto& q = script_[endpoint];
  if (q.empty()) {
    auto g = generators_.find(endpoint);
    if (g == generators_.end() || !g->second) return false;
    uint32_t n = g->second(read.buffer, read.length);
    // The generator runs under the lock, and its count is capped at the read's length.
    done->push_back({&read, {UsbStatus::Ok, std::min(n, read.length)}});
    return true;
  }
  SimBulkItem item = std::move(q.front());
  q.pop_front();
  switch (item.kind) {
    case SimBulkItem::Data: {
      uint32_t n = uint32_t(std::min<size_t>(item.data.size(), read.length));
      if (n) std::memcpy(read.buffer, item.data.data(), n);
      // An item longer than the read fills the buffer and reports Overflow: 512 bytes into a
      // 64-byte read give 64, and the rest is lost with the item.
      done->push_back({&read, {item.data.size() > read.length ? UsbStatus::Overflow : UsbStatus::Ok, n}});
      break;
    }
    case SimBulkItem::Fail:
      done->push_back({&read, {item.status, 0}});
      break;
    case SimBulkItem::Silence:
      // Marked as scripted, so items queued later pass this read by. It ends by cancel, abort, the
      // last close, re-enumeration or removal.
      pendingOut->push_back({endpoint, &read, false, true});
      break;
    case SimBulkItem::Deaf:
      pendingOut->push_back({endpoint, &read, true, true});
      // Deaf reads ignore an abort and the last close as well; a cancel ends them late.
      break;
    case SimBulkItem::Gone:
      done->push_back({&read, {UsbStatus::NoDevice, 0}});
      // The read that met this item is not in pending_ at this point, so it is finished once, by
      // the line above.
      GoneLocked(done);
      break;
  }
  return true;
}

void SimUsbCamera::GoneLocked(Done* done) {
  gone_ = true;
  for (auto& p : pending_) done->push_back({p.read, {UsbStatus::NoDevice, 0}});
  pending_.clear();
}

UsbStatus SimUsbCamera::Submit(uint64_t gen, uint8_t endpoint, usb::UsbAsyncRead& read) {
  Done done;
  {
    std::lock_guard lk(mu_);
    if (gone_ || gen != generation_) return UsbStatus::NoDevice;
    read.actual = 0;
    // Set before serving, since Finish clears it again for a read that ends at once.
    read.inFlight = true;
    std::vector<PendingRead> held;
    if (!ServeLocked(endpoint, read, &held, &done)) held.push_back({endpoint, &read, false, false});
    pending_.insert(pending_.end(), held.begin(), held.end());
  }
  Finish(done);
  // Pending is the answer even if the read has already finished; the result is found in the read
  // once its event is set.
  return UsbStatus::Pending;
}

void SimUsbCamera::Queue(uint8_t endpoint, SimBulkItem item) {
  Done done;
  {
    std::lock_guard lk(mu_);
    script_[endpoint].push_back(std::move(item));
    ServePendingLocked(endpoint, &done);
  }
  Finish(done);
}

// Reads that found the script empty take its items (or the generator's bytes), oldest first.
void SimUsbCamera::ServePendingLocked(uint8_t endpoint, Done* done) {
  auto& q = script_[endpoint];
  const auto g = generators_.find(endpoint);
  const bool generated = g != generators_.end() && g->second;
  // Each round takes one waiting read out, so the loop ends even with a generator that never runs
  // dry.
  while ((!q.empty() || generated) && !gone_ && !GatedLocked(endpoint)) {
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const PendingRead& p) { return p.endpoint == endpoint && !p.scripted; });
    if (it == pending_.end()) break;
    usb::UsbAsyncRead* r = it->read;
    size_t pos = size_t(it - pending_.begin());
    // Taken out before it is served: if the item is Gone, all reads left in pending_ are finished,
    // and this one would otherwise finish twice.
    pending_.erase(it);
    std::vector<PendingRead> held;
    ServeLocked(endpoint, *r, &held, done);
    if (gone_) break;
    // A read parked by its item goes back to its old place, which keeps the reads in the order of
    // submission.
    pending_.insert(pending_.begin() + long(pos), held.begin(), held.end());
  }
}

// A pipe is closed if any gate set on it is closed; an empty function counts as no gate. The gate
// functions run with the lock held.
bool SimUsbCamera::GatedLocked(uint8_t endpoint) const {
  if (endpoint == pacedPipe_ && paceGate_ && !paceGate_()) return true;
  if (endpoint != gatedPipe_) return false;
  return (streamGate_ && !streaming_) || (frameGate_ && !frameGate_());
}

void SimUsbCamera::InstallGate(std::function<bool()>& gate, uint8_t& pipe, std::function<bool()> open,
                               uint8_t endpoint) {
  Done done;
  {
    std::lock_guard lk(mu_);
    gate = std::move(open);
    pipe = endpoint;
    // The new gate may already be open, or an empty function may have removed the old one, so
    // waiting reads are tried at once.
    ServePendingLocked(pipe, &done);
  }
  Finish(done);
}

void SimUsbCamera::SetFrameGate(std::function<bool()> open, uint8_t endpoint) {
  InstallGate(frameGate_, gatedPipe_, std::move(open), endpoint);
}

void SimUsbCamera::SetPaceGate(std::function<bool()> ready, uint8_t endpoint) {
  InstallGate(paceGate_, pacedPipe_, std::move(ready), endpoint);
}

// The camera does not watch the pace gate by itself. Call this when the gate's condition has
// changed, or waiting reads stay held until something else serves the pipe.
void SimUsbCamera::Kick() {
  Done done;
  {
    std::lock_guard lk(mu_);
    if (!gone_) ServePendingLocked(pacedPipe_, &done);
  }
  Finish(done);
}

void SimUsbCamera::SetStreamGate(bool on) {
  std::lock_guard lk(mu_);
  streamGate_ = on;
}

bool SimUsbCamera::Streaming() const {
  std::lock_guard lk(mu_);
  return streaming_;
}
void SimUsbCamera::QueueData(uint8_t endpoint, std::vector<uint8_t> bytes) {
  Queue(endpoint, {SimBulkItem::Data, std::move(bytes), UsbStatus::Ok});
}
// An empty Data item ends a read successfully with 0 bytes, unlike Silence, which leaves it
// waiting.
void SimUsbCamera::QueueZlp(uint8_t endpoint) { Queue(endpoint, {SimBulkItem::Data, {}, UsbStatus::Ok}); }
void SimUsbCamera::QueueFail(uint8_t endpoint, UsbStatus status) { Queue(endpoint, {SimBulkItem::Fail, {}, status}); }
void SimUsbCamera::QueueSilence(uint8_t endpoint) { Queue(endpoint, {SimBulkItem::Silence, {}, UsbStatus::Ok}); }
void SimUsbCamera::QueueDeaf(uint8_t endpoint) { Queue(endpoint, {SimBulkItem::Deaf, {}, UsbStatus::Ok}); }
void SimUsbCamera::QueueGone(uint8_t endpoint) { Queue(endpoint, {SimBulkItem::Gone, {}, UsbStatus::Ok}); }
void SimUsbCamera::PushEvent(std::vector<uint8_t> message) { QueueData(0x82, std::move(message)); }

void SimUsbCamera::SetRequestHook(RequestHook hook) {
  std::lock_guard lk(mu_);
  hook_ = std::move(hook);
}

void SimUsbCamera::SetAfterRequest(AfterRequest after) {
  std::lock_guard lk(mu_);
  after_ = std::move(after);
}

void SimUsbCamera::SetGenerator(uint8_t endpoint, std::function<uint32_t(uint8_t*, uint32_t)> gen) {
  std::lock_guard lk(mu_);
  // Reads already waiting are not served here; they get the generator's bytes the next time the
  // endpoint's waiting reads are tried.
  generators_[endpoint] = std::move(gen);
}

void SimUsbCamera::Cancel(usb::UsbAsyncRead& read) {
  Done done;
  {
    std::lock_guard lk(mu_);
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingRead& p) { return p.read == &read; });
    // A read that has already finished is no longer listed, so a late cancel leaves its result
    // alone.
    if (it == pending_.end()) return;
    bool deaf = it->deaf;
    pending_.erase(it);
    if (deaf) {
      // The read ends a moment later and still touches its buffer on the way out.
      usb::UsbAsyncRead* r = &read;
      // The caller must keep the read and its buffer alive until the event is set, about 2 ms
      // after Cancel has returned. The destructor joins this thread.
      completers_.emplace_back([r] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (r->buffer && r->length) r->buffer[0] = 0xDD;
        Finish({{r, {UsbStatus::Cancelled, 0}}});
      });
    } else {
      done.push_back({&read, {UsbStatus::Cancelled, 0}});
    }
  }
  Finish(done);
}

void SimUsbCamera::Abort(uint8_t endpoint) {
  Done done;
  {
    std::lock_guard lk(mu_);
    ++pipeAborts_;
    for (auto it = pending_.begin(); it != pending_.end();) {
      // Silent reads end here like ordinary waiting ones. The abort is counted even when no read
      // matches.
      if (it->endpoint == endpoint && !it->deaf) {
        done.push_back({it->read, {UsbStatus::Cancelled, 0}});
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  Finish(done);
}

void SimUsbCamera::SetRemovalAnswer(bool gone) {
  std::lock_guard lk(mu_);
  removalAnswer_ = gone;
}

void SimUsbCamera::Unplug() {
  Done done;
  {
    std::lock_guard lk(mu_);
    GoneLocked(&done);
  }
  Finish(done);
}

// ---- bus -----------------------------------------------------------------------------------

SimUsbHost::SimUsbHost() = default;
SimUsbHost::~SimUsbHost() { Uninstall(); }
void SimUsbHost::Install() {
  usb::SetUsbHost(this);
  installed_ = true;
}
void SimUsbHost::Uninstall() {
  // A host that was never installed must not clear the registration of another; the libusb bus
  // holds such a host.
  if (installed_) usb::SetUsbHost(nullptr);
  installed_ = false;
}

std::string SimUsbHost::Add(std::shared_ptr<SimUsbCamera> cam, const std::string& classText) {
  std::lock_guard lk(mu_);
  // The same device under another interface class keeps its instance part.
  std::string location;
  // Adding a camera a second time under another class reuses its location, so both paths differ
  // only in their class part.
  for (const auto& s : slots_)
    if (s.cam == cam && s.driverName.empty()) location = s.location;
  if (location.empty()) location = "sim" + std::to_string(next_++);
  slots_.push_back({cam, location, classText, ""});
  return PathOfLocked(slots_.back());
}

void SimUsbHost::AddDriver(std::shared_ptr<SimUsbCamera> cam, const std::string& name) {
  std::lock_guard lk(mu_);
  // An entry with a driver name is reachable by that name alone and does not appear in Enumerate.
  slots_.push_back({cam, "", "", name});
}

void SimUsbHost::Remove(const std::shared_ptr<SimUsbCamera>& cam) {
  std::lock_guard lk(mu_);
  slots_.erase(std::remove_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.cam == cam; }),
               slots_.end());
}

std::string SimUsbHost::PathOfLocked(const Slot& s) const {
  if (!s.driverName.empty()) return "\\\\.\\" + s.driverName;
  char head[64];
  std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04x&pid_%04x#", s.cam->VendorId(), s.cam->ProductId());
  return head + s.location + "#" + s.classText;
}

std::string SimUsbHost::PathOf(const SimUsbCamera& cam) const {
  std::lock_guard lk(mu_);
  for (const auto& s : slots_)
    if (s.cam.get() == &cam) return PathOfLocked(s);
  return {};
}

std::string SimUsbHost::IdOf(const SimUsbCamera& cam) const {
  std::string p = PathOf(cam);
  size_t at = p.rfind('#');
  // Cutting at the last # drops the class text, so the id is the same for every class the camera
  // was added under. A driver path has no # and is returned whole.
  return at == std::string::npos ? p : p.substr(0, at);
}

std::vector<usb::UsbDeviceInfo> SimUsbHost::Enumerate(const std::string& classText) {
  std::lock_guard lk(mu_);
  std::vector<usb::UsbDeviceInfo> out;
  for (const auto& s : slots_) {
    // Removed cameras keep their slot but are left out here. The class text is compared without
    // regard to case.
    if (!s.driverName.empty() || s.cam->Gone() || strcasecmp(s.classText.c_str(), classText.c_str()) != 0) continue;
    out.push_back({s.cam->VendorId(), s.cam->ProductId(), PathOfLocked(s)});
  }
  return out;
}

usb::UsbStatus SimUsbHost::Open(const std::string& path, std::unique_ptr<usb::UsbDevice>* out) {
  std::lock_guard lk(mu_);
  for (const auto& s : slots_) {
    if (strcasecmp(PathOfLocked(s).c_str(), path.c_str()) != 0) continue;
    std::lock_guard clk(s.cam->mu_);
    // A removed camera looks the same to the caller as a path that does not exist.
    if (s.cam->gone_) return UsbStatus::NotFound;
    // The device file admits one opener at a time.
    if (s.cam->opens_ != s.cam->closes_) return UsbStatus::Busy;
    ++s.cam->opens_;
    *out = std::make_unique<SimUsbHandle>(s.cam, s.cam->generation_);
    return UsbStatus::Ok;
  }
  return UsbStatus::NotFound;
}

bool SimUsbHost::DriverDeviceExists(const std::string& name) {
  std::lock_guard lk(mu_);
  for (const auto& s : slots_)
    if (!s.driverName.empty() && strcasecmp(s.driverName.c_str(), name.c_str()) == 0 && !s.cam->Gone()) return true;
  return false;
}

}  // namespace sim
