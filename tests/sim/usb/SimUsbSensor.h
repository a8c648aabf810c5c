// The sensor side of a simulated USB camera of any of the three families (bridge-ported
// sensors, CMOS sensors, cameras on the C2630 transport chip), plugged into
// SimUsbCamera's request hook: sensor writes (0x26) and bridge writes (0x0B) decoded into
// register files, the bridge's sensor ports (0x1000 + page) and 16-bit sensor words
// (0x1000 + low byte, then 0x1100 + high byte), plain sensor reads (0x27) with a settable bus
// status, identity registers that answer right, wrong or right after some polls, and the bulk
// lists 0xDA, 0x22 and 0xDB (0x22 entries of device 0x02BA are bridge writes; its pauses pass
// on the default clock). Every decoded write lands in one log for assertions. The frame-memory
// flush (0x2A) is counted. With TriggerFrames, a camera in trigger mode (bridge 0xEC00 = 1)
// serves frames only after a trigger pulse (bridge 0xEC0A written 1): as many as the burst
// count (bridge 0xEC03) says, 0xFFFF without end; a flush drops released frames not yet begun.
//
// On the CMOS bus the C2630 transport chip answers too: its register writes (0x51) land in a
// file of their own, the format request (0x11) sets the frame size it delivers, and request
// 0x2F answers one byte.
//
// With SetChecks the sensor judges the model on its own: writes to registers outside its map,
// and writes that its hold word must bracket made while the hold is off, are noted as faults.
// With GateOnRun, frames flow only after the run word started the sensor; the writes made
// before each start are kept as that start's log. FrameGeometry gives the frame size that the
// written window registers select.
//
// SimFrameSource serves the camera's frames on pipe 0x81: the geometry, sample width, trailer
// and marker that a test states, a deterministic pattern per frame number, and the tick count
// and sequence number at the trailer's offsets; for the C2630 chip, cut into the blocks of its
// transfer plan, with tails cut short on request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/usb/SimUsbCamera.h"

namespace sim {

class SimFrameSource {
 public:
  struct Geometry {
    uint32_t width = 0, height = 0;
    uint32_t bytesPerSample = 1;
    uint32_t trailer = 0;  // bytes after the image (the marker copy included)
    bool marker = false;   // 4 leading bytes repeated as the last 4 bytes of the transfer
    uint32_t seqBack = 4;  // where the sequence number ends: this many bytes before the end
    uint32_t ImageBytes() const { return width * height * bytesPerSample; }
    uint32_t TransferBytes() const { return (marker ? 4 : 0) + ImageBytes() + trailer; }
  };

  // Serves a frame pipe of cam (0x81 unless given); the rule gives the geometry of each new frame.
  SimFrameSource(SimUsbCamera& cam, std::function<Geometry()> rule, uint8_t endpoint = 0x81);
  ~SimFrameSource();

  // The C2630 chip's transfer plan for blocks of this size: whole blocks, then a closing empty
  // block when the frame fills its last one (a), the remainder alone when it is a multiple of
  // 16384 (b), else the remainder and an empty block (c).
  void UseBlockPlan(uint32_t blockSize);
  // The next `frames` frames end their data `shortBy` bytes early: the missing bytes follow in
  // one more block, then an empty one (up to 32 bytes a split the reader takes; more a bad
  // block).
  void CutTail(uint32_t shortBy, int frames = 1);
  // Block lengths of frame n as served (plan mode).
  std::vector<uint32_t> Blocks(uint32_t n) const;

  // The image bytes of frame n in a geometry.
  static std::vector<uint8_t> Image(uint32_t n, const Geometry& g);
  // The whole transfer of frame n: marker, image, trailer with the tick count (64-bit, 12
  // bytes before the end) and sequence number (32-bit, seqBack before the end) when it is
  // long enough to hold them, and the marker's copy at the end. Written over `out`, whose
  // storage is kept from frame to frame.
  static void Transfer(uint32_t n, const Geometry& g, std::vector<uint8_t>& out);
  // Frames whose trailing marker copy is spoiled (by frame number).
  void SpoilMarker(uint32_t n);
  // Called under the camera's lock as each frame begins.
  void OnFrameBegin(std::function<void()> begun);
  // No frame is part-way out.
  bool BetweenFrames() const;
  // Frames begin no sooner than periodUs (of the frame about to begin; 0: at once) after the
  // one before, as a sensor reads them out: on a fixed schedule, which starts afresh when a
  // frame comes more than a period late (after a stop, or a host that stopped reading). The
  // reads that wait meanwhile are served by a thread of the source when the frame is due.
  void Pace(std::function<uint64_t(const Geometry&)> periodUs);
  // Frame numbers begun so far, with their geometry.
  std::vector<std::pair<uint32_t, Geometry>> Served() const;
  // The first frame number whose image equals bytes, or -1.
  int64_t Match(const uint8_t* bytes, size_t length) const;

 private:
  using Clock = std::chrono::steady_clock;
  uint32_t Generate(uint8_t* buffer, uint32_t length);
  uint32_t GeneratePlanned(uint8_t* buffer, uint32_t length);
  // Under mu_: a frame is part-way out, or the next one is due.
  bool ReadyLocked() const;
  // Under mu_, as a frame of geometry g begins: when the next one is due.
  void ScheduleLocked(const Geometry& g);
  void RunPacer();
  SimUsbCamera& cam_;
  uint8_t endpoint_;
  std::function<Geometry()> rule_;
  std::function<void()> begun_;
  mutable std::mutex mu_;
  std::vector<uint8_t> current_;
  Geometry geometry_;  // of the current frame
  size_t pos_ = 0;
  bool zlp_ = false;
  int aborts_ = 0;
  uint32_t next_ = 0;
  std::vector<uint32_t> spoiled_;
  std::vector<std::pair<uint32_t, Geometry>> served_;
  uint32_t planBlock_ = 0;  // 0: no plan
  uint32_t cutBy_ = 0;
  int cutFrames_ = 0;
  std::vector<uint32_t> blocks_;  // of the current frame, in plan mode
  size_t nextBlock_ = 0;
  std::map<uint32_t, std::vector<uint32_t>> planned_;
  std::function<uint64_t(const Geometry&)> pace_;
  Clock::time_point due_{};
  bool armed_ = false;  // a frame is due at due_ and its waiting reads not yet served
  bool quit_ = false;
  std::condition_variable pacerCv_;
  std::thread pacer_;
};

class SimUsbSensor {
 public:
  // How bridge writes to 0x10xx reach the sensor.
  enum class Bus {
    Direct,  // none: the sensor takes request 0x26 only
    Ports,   // 0x1000 + page, value (register << 8) | byte: paged 8-bit registers
    Words,   // 0x1000 + low byte, then 0x1100 + high byte with the same 16-bit value
    Cmos,    // the CMOS family: sensor writes and reads by their own request codes (11 and
             // 10, or 19 and 18), 8- or 16-bit values; bridge writes by request 13
  };
  // Vendor: plain requests of the CMOS family (0x0A out, 0x22, the frame-memory flush 0x2A,
  // the one-byte read 0x2F), noted as request << 16 | index with the value word. Chip: the
  // C2630 transport chip's own registers (request 0x51, plain words).
  enum class Kind { Bridge, Sensor, Hw, Vendor, Chip };
  struct Entry {
    Kind kind;
    uint32_t reg;  // sensor: page << 8 | register for ports; hw: bus << 16 | register
    uint16_t value;
    uint64_t atMs;
    bool operator==(const Entry& o) const { return kind == o.kind && reg == o.reg && value == o.value; }
  };

  // A register range [first, last] of the sensor.
  using Range = std::pair<uint32_t, uint32_t>;
  // Writes to `inside` are taken only while `reg` holds `on` (it is released with `off`). For
  // the writes of bulk lists, registers are bus << 16 | register.
  struct Hold {
    uint32_t reg;
    uint16_t on, off;
    std::vector<Range> inside;
    bool whileRunning = false;  // only writes while the sensor runs need the hold
  };
  struct Checks {
    std::vector<Range> map;  // the sensor's registers (empty: any address)
    std::vector<Hold> holds;
  };
  // How the sensor is started and stopped.
  enum class Run {
    BridgeWord,     // bridge 0x0A00: non-zero runs, zero stops
    StreamBit,      // sensor 0x301A bit 2 runs, and so does 0x0100 written non-zero; 0x0100
                    // written 0 stops
    StreamCommand,  // the camera's stream commands (its stream gate)
    PortStandby,    // sensor 0x0200 behind the bridge's ports: 0 runs, anything else stands by
    ModeSelect,     // sensor 0x0100: non-zero runs; zero or a soft reset (0x0103) stops
    Standby,        // sensor 0x3000: zero runs, standby stops, and so does a reset (0x3003)
  };
  // Which written registers select the frame size.
  enum class Window {
    BridgeQuads,    // bridge 0xA200 (width / 4) and 0xA400 (height)
    BridgeCrop,     // bridge 0x8200 (width) and 0x8400 (height)
    BridgeLegacy,   // bridge 0 ((width + 4) / 4 - 3) and 1 (height)
    ChipFormat,     // the chip's format request
    BridgeRegs,     // the bridge registers widthReg and heightReg
    SensorRegs,     // the sensor registers widthReg and heightReg (hw: bus << 16 | register)
    Mode,           // the readout mode that modeReg selects, one of `modes`
  };
  struct Size {
    uint32_t width, height;
  };
  struct FrameRule {
    Window window = Window::BridgeQuads;
    bool wideByBridge = false;  // bridge 0x0200 non-zero: two bytes a sample
    uint32_t trailer = 0;
    uint32_t widthUnit = 0;  // pixels per unit of a bridge width register (0: 4 for quads, else 1)
    uint32_t seqBack = 4;    // where the trailer's sequence number ends
    uint32_t widthReg = 0, heightReg = 0;
    // SensorRegs: columns the device cuts from the sensor's output width; or the width the
    // bridge's register 0 crops to ((value + 2) x 4), the height still the sensor's.
    uint32_t cutColumns = 0;
    bool bridgeCropsWidth = false;
    // SensorRegs of sensors that take the last column and row: one more than the register
    // values, divided by the row and column skip of skipReg (its low three bits plus one).
    bool lastIndex = false;
    uint32_t skipReg = 0;
    // SensorRegs of sensors with 8-bit registers at 16-bit addresses: each size is the high
    // byte at its register and the low byte at the next.
    bool bytePairs = false;
    // Mode: a bridge or sensor register selects one of the sensor's readout sizes; its value is
    // the mode's index (clamped to the last), or with modeValues, mode i where the value equals
    // modeValues[i] and mode 0 for any other value.
    bool modeInSensor = false;
    uint32_t modeReg = 0;
    std::vector<uint16_t> modeValues = {};
    std::vector<Size> modes = {};
  };

  SimUsbSensor(SimUsbCamera& cam, Bus bus);
  ~SimUsbSensor();

  // An identity register: bridge reads (0x0A; 0xFFFF, 0xFEFF, 0xFF00, 0xFE00) or sensor
  // reads (0x27). It answers wrong until `polls` reads were made, then right (-1: never).
  // A measured bridge register (the cooler's voltage) is set the same way: writes to it do
  // not change what it reads.
  void SetBridgeIdentity(uint16_t reg, uint16_t right, int polls = 0, uint16_t wrong = 0x0BAD);
  void SetSensorIdentity(uint16_t reg, uint16_t right, int polls = 0, uint16_t wrong = 0x5A);
  // Request codes of CMOS sensor reads and writes (10 and 11 until set).
  void SetCmosCodes(uint8_t read, uint8_t write);
  // Bus status byte of sensor reads (8: acknowledged).
  void SetReadStatus(uint8_t status);
  // The C2630 chip (CMOS bus): its register file (0x51 writes) and the frame size the last
  // format request (0x11) set, width and height.
  uint16_t Chip(uint16_t reg) const;
  std::pair<uint16_t, uint16_t> ChipFormat() const;
  // The byte that request 0x2F answers.
  void SetModeAnswer(uint8_t value);
  int IdentityReads(uint16_t reg) const;

  std::vector<Entry> Log() const;
  // (register, value) of the log entries of one kind, in order.
  std::vector<std::pair<uint32_t, uint16_t>> Writes(Kind kind) const;
  void ClearLog();
  // The value last written to a register of a kind (nullopt: never written).
  std::optional<uint16_t> LastWrite(Kind kind, uint32_t reg) const;
  // The last write to any of these registers of a kind, as (register, value): for a register
  // the sensor answers at more than one address (nullopt: none written).
  std::optional<std::pair<uint32_t, uint16_t>> LastWriteAmong(Kind kind, std::initializer_list<uint32_t> regs) const;
  uint16_t Sensor(uint32_t reg) const;
  uint16_t Bridge(uint16_t reg) const { return cam_.Reg(reg); }
  int Flushes() const;
  // Gates the frames of this camera by its trigger mode, pulses and burst count.
  void TriggerFrames(SimFrameSource& frames);
  int Pulses() const;

  void SetChecks(Checks checks);
  // Faults the checks found, in words, in order.
  std::vector<std::string> Faults() const;
  // Frames flow only while the sensor runs, by the rule; each start's writes are kept.
  void GateOnRun(Run run, uint8_t endpoint = 0x81);
  bool Running() const;
  // A sensor write of this value stops the sensor as well (the register alone for writes in
  // bulk lists, whatever their bus).
  void StopsOn(uint32_t reg, uint16_t value);
  // The writes before each start, one list per start.
  std::vector<std::vector<Entry>> Starts() const;
  // The frame geometry the written registers select (called under the camera's lock).
  void SetFrameRule(FrameRule rule);
  SimFrameSource::Geometry FrameGeometry() const;

 private:
  struct Identity {
    uint16_t right, wrong;
    int polls;
    int reads = 0;
  };
  bool Serve(const usb::UsbSetup& s, std::vector<uint8_t>& bytes);
  void Note(Kind kind, uint32_t reg, uint16_t value);
  // A bridge register write, by whichever request it came: the sensor ports and the trigger.
  void WriteBridge(uint16_t reg, uint16_t value);
  void FrameBegun();
  void Check(Kind kind, uint32_t reg, uint16_t value);
  void SetRunning(bool on);
  // The frame gate: the run state, then the trigger's released frames.
  bool FrameAllowed();
  void InstallGate();
  bool ServeCmos(const usb::UsbSetup& s, std::vector<uint8_t>& bytes);

  SimUsbCamera& cam_;
  const Bus bus_;
  mutable std::mutex mu_;
  std::map<uint16_t, Identity> bridgeIds_, sensorIds_;
  uint8_t readStatus_ = 8;
  std::map<uint32_t, uint16_t> sensor_;
  std::vector<Entry> log_;
  int lowReg_ = -1;  // pending low half of a 16-bit sensor word
  int flushes_ = 0;
  bool triggered_ = false;  // trigger mode
  uint32_t burst_ = 1;
  uint64_t credits_ = 0;  // frames a pulse released and not yet begun
  int pulses_ = 0;
  uint8_t cmosRead_ = 10, cmosWrite_ = 11;
  std::map<uint16_t, uint16_t> chip_;
  std::pair<uint16_t, uint16_t> chipFormat_{0, 0};
  uint8_t modeAnswer_ = 1;
  Checks checks_;
  std::map<uint32_t, bool> held_;
  std::vector<std::string> faults_;
  bool runGated_ = false;
  Run run_ = Run::BridgeWord;
  bool running_ = false;
  std::vector<Entry> sinceStart_;
  std::vector<std::vector<Entry>> starts_;
  FrameRule frameRule_;
  SimFrameSource* triggerFrames_ = nullptr;  // frames gated by the trigger
  uint8_t gatedPipe_ = 0x81;
  std::vector<std::pair<uint32_t, uint16_t>> stops_;
};

}  // namespace sim
