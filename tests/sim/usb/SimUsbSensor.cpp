#include "tests/sim/usb/SimUsbSensor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win/Clock.h"

namespace sim {

// ---- sensor side ---------------------------------------------------------------------------

SimUsbSensor::SimUsbSensor(SimUsbCamera& cam, Bus bus) : cam_(cam), bus_(bus) {
  cam_.SetRequestHook([this](const usb::UsbSetup& s, std::vector<uint8_t>& b) { return Serve(s, b); });
}

SimUsbSensor::~SimUsbSensor() { cam_.SetRequestHook(nullptr); }

void SimUsbSensor::SetBridgeIdentity(uint16_t reg, uint16_t right, int polls, uint16_t wrong) {
  std::lock_guard lk(mu_);
  bridgeIds_[reg] = {right, wrong, polls};
}

void SimUsbSensor::SetSensorIdentity(uint16_t reg, uint16_t right, int polls, uint16_t wrong) {
  std::lock_guard lk(mu_);
  sensorIds_[reg] = {right, wrong, polls};
}

void SimUsbSensor::SetCmosCodes(uint8_t read, uint8_t write) {
  std::lock_guard lk(mu_);
  cmosRead_ = read;
  cmosWrite_ = write;
}

void SimUsbSensor::SetReadStatus(uint8_t status) {
  std::lock_guard lk(mu_);
  readStatus_ = status;
}

uint16_t SimUsbSensor::Chip(uint16_t reg) const {
  std::lock_guard lk(mu_);
  auto it = chip_.find(reg);
  return it == chip_.end() ? 0 : it->second;
}

std::pair<uint16_t, uint16_t> SimUsbSensor::ChipFormat() const {
  std::lock_guard lk(mu_);
  return chipFormat_;
}

void SimUsbSensor::SetModeAnswer(uint8_t value) {
  std::lock_guard lk(mu_);
  modeAnswer_ = value;
}

int SimUsbSensor::IdentityReads(uint16_t reg) const {
  std::lock_guard lk(mu_);
  auto b = bridgeIds_.find(reg);
  if (b != bridgeIds_.end()) return b->second.reads;
  auto s = sensorIds_.find(reg);
  return s == sensorIds_.end() ? 0 : s->second.reads;
}

std::vector<SimUsbSensor::Entry> SimUsbSensor::Log() const {
  std::lock_guard lk(mu_);
  return log_;
}

std::vector<std::pair<uint32_t, uint16_t>> SimUsbSensor::Writes(Kind kind) const {
  std::lock_guard lk(mu_);
  std::vector<std::pair<uint32_t, uint16_t>> out;
  for (const Entry& e : log_)
    if (e.kind == kind) out.push_back({e.reg, e.value});
  return out;
}

std::optional<uint16_t> SimUsbSensor::LastWrite(Kind kind, uint32_t reg) const {
  std::lock_guard lk(mu_);
  for (auto e = log_.rbegin(); e != log_.rend(); ++e)
    if (e->kind == kind && e->reg == reg) return e->value;
  return std::nullopt;
}

std::optional<std::pair<uint32_t, uint16_t>> SimUsbSensor::LastWriteAmong(Kind kind,
                                                                          std::initializer_list<uint32_t> regs) const {
  std::lock_guard lk(mu_);
  for (auto e = log_.rbegin(); e != log_.rend(); ++e)
    if (e->kind == kind && std::find(regs.begin(), regs.end(), e->reg) != regs.end())
      return std::make_pair(e->reg, e->value);
  return std::nullopt;
}

void SimUsbSensor::ClearLog() {
  std::lock_guard lk(mu_);
  log_.clear();
}

uint16_t SimUsbSensor::Sensor(uint32_t reg) const {
  std::lock_guard lk(mu_);
  auto it = sensor_.find(reg);
  return it == sensor_.end() ? 0 : it->second;
}

int SimUsbSensor::Flushes() const {
  std::lock_guard lk(mu_);
  return flushes_;
}

int SimUsbSensor::Pulses() const {
  std::lock_guard lk(mu_);
  return pulses_;
}

void SimUsbSensor::TriggerFrames(SimFrameSource& frames) {
  frames.OnFrameBegin([this] { FrameBegun(); });
  {
    std::lock_guard lk(mu_);
    triggerFrames_ = &frames;
  }
  InstallGate();
}

bool SimUsbSensor::FrameAllowed() {
  SimFrameSource* frames = nullptr;
  {
    std::lock_guard lk(mu_);
    if (runGated_ && run_ != Run::StreamCommand && !running_) return false;
    if (!triggerFrames_ || !triggered_ || credits_ > 0) return true;
    frames = triggerFrames_;
  }
  return !frames->BetweenFrames();
}

void SimUsbSensor::InstallGate() {
  cam_.SetFrameGate([this] { return FrameAllowed(); }, gatedPipe_);
}

void SimUsbSensor::FrameBegun() {
  std::lock_guard lk(mu_);
  if (triggered_ && credits_ > 0 && burst_ != 0xFFFF) --credits_;
}

void SimUsbSensor::WriteBridge(uint16_t reg, uint16_t value) {
  Note(Kind::Bridge, reg, value);
  if (bus_ == Bus::Ports && (reg & 0xFF00) == 0x1000) {
    Note(Kind::Sensor, uint32_t(reg & 0xFF) << 8 | value >> 8, value & 0xFF);
  } else if (bus_ == Bus::Words && (reg & 0xFF00) == 0x1000) {
    lowReg_ = reg & 0xFF;
  } else if (bus_ == Bus::Words && (reg & 0xFF00) == 0x1100 && lowReg_ >= 0) {
    Note(Kind::Sensor, uint32_t(reg & 0xFF) << 8 | uint32_t(lowReg_), value);
    lowReg_ = -1;
  }
  switch (reg) {
    case 0xEC00:  // trigger mode; leaving it forgets released frames
      triggered_ = value != 0;
      if (!triggered_) credits_ = 0;
      break;
    case 0xEC03:
      burst_ = value;
      break;
    case 0xEC0A:
      if (value == 1) {
        ++pulses_;
        credits_ = burst_ == 0xFFFF ? 1 : credits_ + burst_;
      }
      break;
    default:
      break;
  }
}

void SimUsbSensor::Note(Kind kind, uint32_t reg, uint16_t value) {
  if (kind == Kind::Sensor || kind == Kind::Hw) sensor_[reg] = value;
  const Entry e{kind, reg, value, win::DefaultClock().NowMs()};
  log_.push_back(e);
  if (runGated_) sinceStart_.push_back(e);
  Check(kind, reg, value);
}

void SimUsbSensor::SetChecks(Checks checks) {
  std::lock_guard lk(mu_);
  checks_ = std::move(checks);
  held_.clear();
}

std::vector<std::string> SimUsbSensor::Faults() const {
  std::lock_guard lk(mu_);
  return faults_;
}

void SimUsbSensor::GateOnRun(Run run, uint8_t endpoint) {
  {
    std::lock_guard lk(mu_);
    gatedPipe_ = endpoint;
    runGated_ = true;
    run_ = run;
    running_ = false;
  }
  if (run == Run::StreamCommand) {
    cam_.SetStreamGate(true);
    return;
  }
  InstallGate();
}

void SimUsbSensor::StopsOn(uint32_t reg, uint16_t value) {
  std::lock_guard lk(mu_);
  stops_.push_back({reg, value});
}

bool SimUsbSensor::Running() const {
  std::lock_guard lk(mu_);
  return running_;
}

std::vector<std::vector<SimUsbSensor::Entry>> SimUsbSensor::Starts() const {
  std::lock_guard lk(mu_);
  return starts_;
}

void SimUsbSensor::SetFrameRule(FrameRule rule) {
  std::lock_guard lk(mu_);
  frameRule_ = rule;
}

SimFrameSource::Geometry SimUsbSensor::FrameGeometry() const {
  std::lock_guard lk(mu_);
  SimFrameSource::Geometry g;
  switch (frameRule_.window) {
    case Window::BridgeQuads:
      g.width = uint32_t(cam_.Reg(0xA200)) * (frameRule_.widthUnit ? frameRule_.widthUnit : 4);
      g.height = cam_.Reg(0xA400);
      break;
    case Window::BridgeCrop:
      g.width = uint32_t(cam_.Reg(0x8200)) * (frameRule_.widthUnit ? frameRule_.widthUnit : 1);
      g.height = cam_.Reg(0x8400);
      break;
    case Window::BridgeLegacy:
      g.width = (uint32_t(cam_.Reg(0)) + 2) * 4;
      g.height = cam_.Reg(1);
      break;
    case Window::ChipFormat:
      g.width = chipFormat_.first;
      g.height = chipFormat_.second;
      break;
    case Window::BridgeRegs:
      g.width = uint32_t(cam_.Reg(uint16_t(frameRule_.widthReg))) * (frameRule_.widthUnit ? frameRule_.widthUnit : 1);
      g.height = cam_.Reg(uint16_t(frameRule_.heightReg));
      break;
    case Window::SensorRegs: {
      auto w = sensor_.find(frameRule_.widthReg), h = sensor_.find(frameRule_.heightReg);
      g.width = w == sensor_.end() ? 0 : uint32_t(w->second) * (frameRule_.widthUnit ? frameRule_.widthUnit : 1);
      g.width = g.width > frameRule_.cutColumns ? g.width - frameRule_.cutColumns : 0;
      if (frameRule_.bridgeCropsWidth) g.width = (uint32_t(cam_.Reg(0)) + 2) * 4;
      g.height = h == sensor_.end() ? 0 : h->second;
      if (frameRule_.bytePairs) {
        auto at = [&](uint32_t reg) {
          auto it = sensor_.find(reg);
          return it == sensor_.end() ? 0u : uint32_t(it->second & 0xFF);
        };
        g.width = at(frameRule_.widthReg) << 8 | at(frameRule_.widthReg + 1);
        g.height = at(frameRule_.heightReg) << 8 | at(frameRule_.heightReg + 1);
      }
      if (frameRule_.lastIndex) {
        auto k = sensor_.find(frameRule_.skipReg);
        const uint32_t skip = frameRule_.skipReg && k != sensor_.end() ? (k->second & 7u) + 1 : 1;
        g.width = w == sensor_.end() ? 0 : (g.width + 1) / skip;
        g.height = h == sensor_.end() ? 0 : (g.height + 1) / skip;
      }
      break;
    }
    case Window::Mode: {
      if (frameRule_.modes.empty()) break;
      uint32_t value = 0;
      if (frameRule_.modeInSensor) {
        auto it = sensor_.find(frameRule_.modeReg);
        value = it == sensor_.end() ? 0 : it->second;
      } else {
        value = cam_.Reg(uint16_t(frameRule_.modeReg));
      }
      size_t mode = std::min<size_t>(value, frameRule_.modes.size() - 1);
      if (!frameRule_.modeValues.empty()) {
        mode = 0;
        for (size_t i = 0; i < frameRule_.modeValues.size() && i < frameRule_.modes.size(); ++i)
          if (frameRule_.modeValues[i] == value) mode = i;
      }
      g.width = frameRule_.modes[mode].width;
      g.height = frameRule_.modes[mode].height;
      break;
    }
  }
  g.bytesPerSample = frameRule_.wideByBridge && cam_.Reg(0x0200) ? 2 : 1;
  g.trailer = frameRule_.trailer;
  g.seqBack = frameRule_.seqBack;
  return g;
}

void SimUsbSensor::SetRunning(bool on) {
  if (on && !running_) {
    starts_.push_back(std::move(sinceStart_));
    sinceStart_.clear();
  }
  running_ = on;
}

namespace {
bool InRanges(const std::vector<SimUsbSensor::Range>& ranges, uint32_t reg) {
  for (const auto& [first, last] : ranges)
    if (reg >= first && reg <= last) return true;
  return false;
}
std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", v);
  return b;
}
}  // namespace

// Judges a write by the sensor's own rules, then follows its run state.
void SimUsbSensor::Check(Kind kind, uint32_t reg, uint16_t value) {
  if (kind == Kind::Sensor && !checks_.map.empty() && !InRanges(checks_.map, reg))
    faults_.push_back("write " + Hex(reg) + " = " + Hex(value) + " outside the sensor's map");
  // Writes in bulk lists carry their bus in the key (bus << 16 | register), and so do their holds.
  if (kind == Kind::Sensor || kind == Kind::Hw) {
    for (const Hold& h : checks_.holds) {
      if (reg == h.reg) {
        if (value == h.on) held_[h.reg] = true;
        if (value == h.off) held_[h.reg] = false;
      } else if (InRanges(h.inside, reg) && !held_[h.reg] && (!h.whileRunning || running_)) {
        faults_.push_back("write " + Hex(reg) + " = " + Hex(value) + " outside the hold of " + Hex(h.reg));
      }
    }
  }
  if (!runGated_) return;
  for (const auto& [stopReg, stopValue] : stops_)
    if (value == stopValue && ((kind == Kind::Sensor && reg == stopReg) || (kind == Kind::Hw && (reg & 0xFFFF) == stopReg)))
      SetRunning(false);
  switch (run_) {
    case Run::BridgeWord:
      if (kind == Kind::Bridge && reg == 0x0A00) SetRunning(value != 0);
      break;
    case Run::StreamBit:
      if (kind == Kind::Sensor && reg == 0x301A) SetRunning((value & 4) != 0);
      if (kind == Kind::Sensor && reg == 0x0100) SetRunning(value != 0);
      break;
    case Run::PortStandby:
      if (kind == Kind::Sensor && reg == 0x0200) SetRunning(value == 0);
      break;
    case Run::ModeSelect:  // by a single write or in a bulk list
      if ((kind == Kind::Sensor || kind == Kind::Hw) && (reg & 0xFFFF) == 0x0100) SetRunning(value != 0);
      if ((kind == Kind::Sensor || kind == Kind::Hw) && (reg & 0xFFFF) == 0x0103 && value != 0) SetRunning(false);
      break;
    case Run::Standby:  // 0x3000 = 0 runs; standby or a reset (0x3003 = 1) stops
      if (kind == Kind::Sensor && reg == 0x3000) SetRunning(value == 0);
      if (kind == Kind::Sensor && reg == 0x3003 && value != 0) SetRunning(false);
      break;
    case Run::StreamCommand:
      break;
  }
}

namespace {
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
}  // namespace

// Runs under the camera's lock. Writes are noted and left to the camera as well (it keeps the
// bridge register file); reads of identities and sensor registers are answered here.
bool SimUsbSensor::Serve(const usb::UsbSetup& s, std::vector<uint8_t>& bytes) {
  std::lock_guard lk(mu_);
  if (runGated_ && run_ == Run::StreamCommand && (s.requestType & 0x80) == 0) {
    // The camera serves these itself; the sensor only follows its run state.
    if ((s.request == 0x01 && s.value == 3) || s.request == 0x8A) SetRunning(true);
    if ((s.request == 0x01 && (s.value == 0 || s.value == 4)) || s.request == 0x8B || s.request == 0x88 ||
        s.request == 0x17)
      SetRunning(false);
  }
  if (bus_ == Bus::Cmos) return ServeCmos(s, bytes);
  const uint16_t key = cam_.KeyWord();
  switch (s.request) {
    case 0x0B: {
      WriteBridge(uint16_t(s.index ^ key), uint16_t(s.value ^ key));
      return false;
    }
    case 0x26:
      Note(Kind::Sensor, uint16_t(s.index ^ key), uint16_t(s.value ^ key) & 0xFF);
      if (!bytes.empty()) bytes[0] = 8;
      return true;
    case 0x27: {
      const uint16_t reg = s.index;
      uint8_t v = uint8_t(sensor_.count(reg) ? sensor_[reg] : 0);
      auto id = sensorIds_.find(reg);
      if (id != sensorIds_.end()) {
        Identity& i = id->second;
        v = uint8_t(i.polls >= 0 && i.reads >= i.polls ? i.right : i.wrong);
        ++i.reads;
      }
      if (bytes.size() >= 1) bytes[0] = v;
      if (bytes.size() >= 2) bytes[1] = readStatus_;
      return true;
    }
    case 0x0A: {
      if (s.value != key) return false;
      auto id = bridgeIds_.find(uint16_t(s.index ^ key));
      if (id == bridgeIds_.end()) return false;
      // A register read is two requests; the second one's answer counts.
      Identity& i = id->second;
      const int poll = i.reads / 2;
      ++i.reads;
      const uint16_t v = i.polls >= 0 && poll >= i.polls ? i.right : i.wrong;
      if (bytes.size() >= 1) bytes[0] = uint8_t(v >> 8);
      if (bytes.size() >= 2) bytes[1] = uint8_t(v);
      return true;
    }
    case 0xDA:  // (bridge register, value) pairs; the camera keeps the register file
      for (size_t i = 0; i + 4 <= bytes.size(); i += 4) WriteBridge(Le16(bytes, i), Le16(bytes, i + 2));
      return false;
    case 0xDB:  // (sensor register, value) pairs
      for (size_t i = 0; i + 4 <= bytes.size(); i += 4) Note(Kind::Sensor, Le16(bytes, i), Le16(bytes, i + 2));
      return true;
    case 0x22:  // (device word, register, value) triples; (0xFFFF, 0xFFFF, n) pauses
      for (size_t i = 0; i + 6 <= bytes.size(); i += 6) {
        const uint16_t dev = Le16(bytes, i), reg = Le16(bytes, i + 2), value = Le16(bytes, i + 4);
        if (dev == 0xFFFF && reg == 0xFFFF) {
          win::DefaultClock().SleepMs(value);
        } else {
          // The device word's high byte is the value width: an 8-bit register keeps one byte.
          Note(Kind::Hw, uint32_t(dev & 0xFF) << 16 | reg, (dev >> 8) == 1 ? value & 0xFF : value);
          // Device 0x02BA is the bridge itself: its registers take the value as well.
          if (dev == 0x02BA) {
            WriteBridge(reg, value);
            cam_.SetReg(reg, value);
          }
        }
      }
      return true;
    case 0x2A:  // frame-memory flush
      ++flushes_;
      if (burst_ != 0xFFFF) credits_ = 0;
      return false;
    default:
      return false;
  }
}

// The CMOS family's side. Sensor registers take 16-bit values (8-bit sensors simply use the
// low byte); a read answers the value high byte first and a status byte. Bridge writes
// (request 13) are left to the camera, which keeps the register file.
bool SimUsbSensor::ServeCmos(const usb::UsbSetup& s, std::vector<uint8_t>& bytes) {
  const bool in = (s.requestType & 0x80) != 0;
  const uint16_t key = cam_.KeyWord();
  if (s.request == cmosWrite_) {
    Note(Kind::Sensor, uint16_t(s.index ^ key), uint16_t(s.value ^ key));
    if (in && !bytes.empty()) bytes[0] = 8;
    return true;
  }
  if (s.request == cmosRead_ && in && s.value == 0) {
    const uint16_t reg = s.index;
    uint16_t v = sensor_.count(reg) ? sensor_[reg] : 0;
    auto id = sensorIds_.find(reg);
    if (id != sensorIds_.end()) {
      Identity& i = id->second;
      v = i.polls >= 0 && i.reads >= i.polls ? i.right : i.wrong;
      ++i.reads;
    }
    const uint8_t answer[3] = {uint8_t(v >> 8), uint8_t(v), 8};
    std::memcpy(bytes.data(), answer, std::min<size_t>(bytes.size(), 3));
    return true;
  }
  switch (s.request) {
    case 13:
      Note(Kind::Bridge, uint16_t(s.index ^ key), uint16_t(s.value ^ key));
      return false;
    case 0x0A:  // out only: the speed of the sensors that take it by request
      if (in) return false;
      Note(Kind::Vendor, 0x0A0000u | s.index, s.value);
      return true;
    case 0x22:
    case 0x2A:
      Note(Kind::Vendor, uint32_t(s.request) << 16 | s.index, s.value);
      if (in && !bytes.empty()) bytes[0] = 8;
      return true;
    case 0x2F:  // one byte back for the window of the resolution in value
      if (!in) return false;
      Note(Kind::Vendor, 0x2F0000u | s.index, s.value);
      if (!bytes.empty()) bytes[0] = modeAnswer_;
      return true;
    case 0x51:  // the C2630 chip's own register, plain words
      if (in) return false;
      chip_[s.index] = s.value;
      Note(Kind::Chip, s.index, s.value);
      return true;
    case 0x11:  // the size of the frames the chip delivers
      if (in) return false;
      chipFormat_ = {s.value, s.index};
      Note(Kind::Vendor, 0x110000u | s.index, s.value);
      return true;
    default:
      return false;
  }
}

// ---- frames --------------------------------------------------------------------------------

SimFrameSource::SimFrameSource(SimUsbCamera& cam, std::function<Geometry()> rule, uint8_t endpoint)
    : cam_(cam), endpoint_(endpoint), rule_(std::move(rule)) {
  aborts_ = cam_.PipeAborts();
  cam_.SetGenerator(endpoint_, [this](uint8_t* b, uint32_t n) { return Generate(b, n); });
}

SimFrameSource::~SimFrameSource() {
  {
    std::lock_guard lk(mu_);
    quit_ = true;
  }
  pacerCv_.notify_all();
  if (pacer_.joinable()) pacer_.join();
  cam_.SetPaceGate(nullptr, endpoint_);
  cam_.SetGenerator(endpoint_, nullptr);
}

void SimFrameSource::Pace(std::function<uint64_t(const Geometry&)> periodUs) {
  {
    std::lock_guard lk(mu_);
    pace_ = std::move(periodUs);
    due_ = Clock::now();
  }
  if (!pacer_.joinable()) pacer_ = std::thread([this] { RunPacer(); });
  cam_.SetPaceGate(
      [this] {
        std::lock_guard lk(mu_);
        return ReadyLocked();
      },
      endpoint_);
}

bool SimFrameSource::ReadyLocked() const {
  return !pace_ || !current_.empty() || zlp_ || Clock::now() >= due_;
}

void SimFrameSource::ScheduleLocked(const Geometry& g) {
  if (!pace_) return;
  const auto now = Clock::now();
  const auto period = std::chrono::microseconds(pace_(g));
  // A frame more than a period late starts the schedule afresh rather than bursting to catch up.
  due_ = (now - due_ > period ? now : due_) + period;
  armed_ = true;
  pacerCv_.notify_all();
}

// Wakes the camera's waiting reads when a frame is due; the camera's lock is never taken under mu_.
void SimFrameSource::RunPacer() {
  std::unique_lock lk(mu_);
  while (!quit_) {
    if (!armed_) {
      pacerCv_.wait(lk, [&] { return quit_ || armed_; });
      continue;
    }
    const auto due = due_;
    if (Clock::now() < due) {
      pacerCv_.wait_until(lk, due, [&] { return quit_ || due_ != due; });
      continue;
    }
    armed_ = false;
    lk.unlock();
    cam_.Kick();
    lk.lock();
  }
}

namespace {
// Byte i of frame n's picture.
inline uint8_t ImageByte(size_t i, uint32_t n) { return uint8_t(i * 31 + n * 17 + (i >> 11)); }
}  // namespace

std::vector<uint8_t> SimFrameSource::Image(uint32_t n, const Geometry& g) {
  std::vector<uint8_t> out(g.ImageBytes());
  for (size_t i = 0; i < out.size(); ++i) out[i] = ImageByte(i, n);
  return out;
}

// Made in place, in the storage of the frame before: a frame of tens of megabytes is served many
// times a test, and a picture made apart and copied in, or fresh memory for each frame (mapped
// and faulted in page by page under the sanitizers), costs the sanitizer tree's runs more than
// the library under test.
void SimFrameSource::Transfer(uint32_t n, const Geometry& g, std::vector<uint8_t>& out) {
  const uint8_t mark[4] = {0xA5, uint8_t(n), uint8_t(n >> 8), 0x5A};
  const size_t head = g.marker ? 4 : 0, image = g.ImageBytes();
  const size_t end = head + image + g.trailer;
  // Every byte is written below: the picture whole, the rest cleared first.
  out.resize(end);
  std::fill(out.begin() + ptrdiff_t(head + image), out.end(), uint8_t(0));
  if (g.marker) std::memcpy(out.data(), mark, 4);
  uint8_t* picture = out.data() + head;
  // Byte i = k x 2048 + j is j x 31 + (n x 17 + k): block k is the table's block of that offset
  // (2048 x 31 is a multiple of 256), so a frame is copied, not computed byte by byte.
  static const std::vector<uint8_t> blocks = [] {
    std::vector<uint8_t> t(256 * 2048);
    for (size_t c = 0; c < 256; ++c)
      for (size_t j = 0; j < 2048; ++j) t[c * 2048 + j] = uint8_t(j * 31 + c);
    return t;
  }();
  for (size_t k = 0; k * 2048 < image; ++k) {
    const size_t c = (size_t(n) * 17 + k) & 255;
    std::memcpy(picture + k * 2048, blocks.data() + c * 2048, std::min<size_t>(2048, image - k * 2048));
  }
  if (g.trailer >= 12 && g.trailer >= g.seqBack && g.seqBack >= 4) {
    const uint64_t ticks = 1000003ull * (n + 1);
    for (int i = 0; i < 8; ++i) out[end - 12 + i] = uint8_t(ticks >> (8 * i));
    for (int i = 0; i < 4; ++i) out[end - g.seqBack + i] = uint8_t(n >> (8 * i));
  }
  if (g.marker && g.trailer >= 4) std::memcpy(out.data() + end - 4, mark, 4);
}

void SimFrameSource::SpoilMarker(uint32_t n) {
  std::lock_guard lk(mu_);
  spoiled_.push_back(n);
}

void SimFrameSource::OnFrameBegin(std::function<void()> begun) {
  std::lock_guard lk(mu_);
  begun_ = std::move(begun);
}

bool SimFrameSource::BetweenFrames() const {
  std::lock_guard lk(mu_);
  return current_.empty() && !zlp_;
}

std::vector<std::pair<uint32_t, SimFrameSource::Geometry>> SimFrameSource::Served() const {
  std::lock_guard lk(mu_);
  return served_;
}

int64_t SimFrameSource::Match(const uint8_t* bytes, size_t length) const {
  for (const auto& [n, g] : Served()) {
    // Byte 0 of frame n is n x 17: a cheap test before the whole image is made.
    if (g.ImageBytes() != length || (length && bytes[0] != uint8_t(n * 17))) continue;
    size_t i = 0;
    while (i < length && bytes[i] == ImageByte(i, n)) ++i;
    if (i == length) return n;
  }
  return -1;
}

// Serves the frame stream block by block: a frame ends with a short block, or with a
// zero-length one when it fills its last block. An aborted pipe drops the frame begun; a
// readout switch (the rule gives another geometry) cuts it short, as the sensor restarts.
void SimFrameSource::UseBlockPlan(uint32_t blockSize) {
  std::lock_guard lk(mu_);
  planBlock_ = blockSize;
}

void SimFrameSource::CutTail(uint32_t shortBy, int frames) {
  std::lock_guard lk(mu_);
  cutBy_ = shortBy;
  cutFrames_ = frames;
}

std::vector<uint32_t> SimFrameSource::Blocks(uint32_t n) const {
  std::lock_guard lk(mu_);
  auto it = planned_.find(n);
  return it == planned_.end() ? std::vector<uint32_t>{} : it->second;
}

namespace {
// The chip's blocks of a frame of `size` bytes; a cut ends the data `cut` bytes early.
std::vector<uint32_t> PlanBlocks(uint64_t size, uint32_t block, uint32_t cut) {
  const uint32_t n = uint32_t(size / block), r = uint32_t(size % block);
  std::vector<uint32_t> out(n, block);
  if (r == 0)
    out.push_back(0);
  else if (r % 16384 == 0)
    out.push_back(r);
  else
    out.insert(out.end(), {r, 0});
  if (cut) {
    // The block where the data ends: the last whole block (a), the remainder (b, c).
    size_t at = r == 0 ? out.size() - 2 : out.size() - (r % 16384 == 0 ? 1 : 2);
    cut = std::min(cut, out[at]);
    out.resize(at + 1);
    out[at] -= cut;
    out.insert(out.end(), {cut, 0});
  }
  return out;
}
}  // namespace

uint32_t SimFrameSource::Generate(uint8_t* buffer, uint32_t length) {
  std::lock_guard lk(mu_);
  if (planBlock_) return GeneratePlanned(buffer, length);
  const int aborts = cam_.PipeAborts();
  if (aborts != aborts_) {
    aborts_ = aborts;
    current_.clear();
    zlp_ = false;
  }
  if (zlp_) {
    zlp_ = false;
    current_.clear();
    return 0;
  }
  if (!current_.empty() && pos_ > 0) {
    const Geometry g = rule_();
    if (g.TransferBytes() != geometry_.TransferBytes() || g.width != geometry_.width) {
      current_.clear();
      return 0;
    }
  }
  if (current_.empty()) {
    const Geometry g = rule_();
    geometry_ = g;
    const uint32_t n = next_++;
    Transfer(n, g, current_);
    if (std::find(spoiled_.begin(), spoiled_.end(), n) != spoiled_.end()) current_.back() ^= 0xFF;
    served_.push_back({n, g});
    pos_ = 0;
    ScheduleLocked(g);
    if (begun_) begun_();
  }
  const size_t count = std::min<size_t>(length, current_.size() - pos_);
  std::memcpy(buffer, current_.data() + pos_, count);
  pos_ += count;
  if (count < length)
    current_.clear();
  else if (pos_ == current_.size())
    zlp_ = true;
  return uint32_t(count);
}

// Plan mode: frames in the chip's blocks. An aborted pipe or a new geometry drops the frame
// part-way out.
uint32_t SimFrameSource::GeneratePlanned(uint8_t* buffer, uint32_t length) {
  const int aborts = cam_.PipeAborts();
  const Geometry g = rule_();
  if (aborts != aborts_ || (!current_.empty() && g.TransferBytes() != geometry_.TransferBytes())) {
    aborts_ = aborts;
    current_.clear();
  }
  if (current_.empty()) {
    geometry_ = g;
    const uint32_t n = next_++;
    Transfer(n, g, current_);
    uint32_t cut = 0;
    if (cutFrames_ > 0) {
      --cutFrames_;
      cut = cutBy_;
    }
    blocks_ = PlanBlocks(current_.size(), planBlock_, cut);
    planned_[n] = blocks_;
    nextBlock_ = 0;
    pos_ = 0;
    served_.push_back({n, g});
    ScheduleLocked(g);
    if (begun_) begun_();
  }
  const uint32_t count = std::min(blocks_[nextBlock_++], length);
  std::memcpy(buffer, current_.data() + pos_, count);
  pos_ += count;
  if (nextBlock_ == blocks_.size()) current_.clear();
  return count;
}

}  // namespace sim
