// A simulated PCIe frame-grabber card behind the card driver's interface: it decodes the
// commands written to its register file (GenCP-framed memory reads and writes with both
// checksums, FPGA and stream-mode commands), answers reads with a 16-byte header and the
// data, raises acknowledgement words, holds a camera's register memory with a manifest and
// a description, and serves frames one per read of its stream file. It can misbehave on
// purpose: no acknowledgement, another request id, short replies, a lost camera, a probe
// held up, a stream read that only a cancel ends, a second path under one name.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pcie/PcieDriver.h"

namespace pcisim {

// Byte i of frame k of the stream.
inline uint8_t FrameByte(uint64_t frame, size_t i) { return uint8_t(frame * 31 + i * 7 + (i >> 8)); }

// Register addresses of the card's description block.
inline constexpr uint64_t kManifestPointer = 0x1D0;
inline constexpr uint64_t kManifestAddr = 0x40000;
inline constexpr uint64_t kDescriptionAddr = 0x41000;
inline constexpr size_t kMemoryBytes = 0x200000;

struct StreamMode {
  uint32_t tap = 0;
  uint8_t bits = 0;
  uint8_t cl = 0;
};

enum class AckMode { Normal, None, OtherId };

class SimCard {
 public:
  explicit SimCard(std::string path);
  ~SimCard();
  SimCard(const SimCard&) = delete;
  SimCard& operator=(const SimCard&) = delete;

  const std::string& path() const { return path_; }

  // ---- register memory (little-endian helpers, as descriptions lay registers out) ----
  void Put(uint64_t addr, const std::string& bytes);
  void Put32(uint64_t addr, uint32_t v);
  std::string Memory(uint64_t addr, size_t n);
  uint32_t Reg32(uint64_t addr);
  // The manifest (pointer at 0x1D0, entry at kManifestAddr + 8) naming bytes placed at
  // kDescriptionAddr; size is what the manifest states (by default the bytes' size).
  void SetDescription(const std::string& bytes);
  void SetDescription(const std::string& bytes, uint64_t statedSize);

  // ---- behaviour ----
  void SetAck(AckMode mode);
  // The response read returns at most this many bytes (negative: the full response).
  void SetReplyBytes(int bytes);
  // Without a camera the command that reads 0x1D0 fails, as on a card whose camera is gone.
  void SetCameraPresent(bool present);
  // The next read of 0x1D0 waits until ReleaseProbe; WaitProbeHeld tells when it waits.
  void HoldNextProbe();
  bool WaitProbeHeld();
  void ReleaseProbe();
  void SetRegisterOpenError(DWORD error);
  void SetStreamOpenError(DWORD error);

  // ---- what the card saw ----
  std::vector<std::vector<uint8_t>> Commands();  // memory commands, as written
  void ClearCommands();
  unsigned BadCommands();                        // checksum or framing errors
  unsigned ProbeReads();                         // reads of 0x1D0
  std::vector<uint8_t> FpgaCommands();
  std::vector<StreamMode> Modes();
  unsigned Flushes();
  unsigned InfoRequests();
  // The default clock's time of each acknowledgement read, in ms.
  std::vector<uint64_t> AckReadTimes();
  bool RegisterOpen();
  bool StreamOpen();

  // ---- stream ----
  // Queues n frames of the given size (0: a read that delivers nothing).
  void Deliver(unsigned n, size_t bytes);
  // Until a reader has waited in a read with nothing queued (bounded real wait).
  bool WaitReaderBlocked();
  uint64_t FramesServed();
  // The camera offers frames of this size at this rate on a thread of the card (0 stops it),
  // queued as Deliver queues them. Offered counts every frame queued either way; WaitOffered
  // waits (bounded real wait) until n have been.
  void OfferFrames(unsigned perSecond, size_t bytes);
  uint64_t Offered();
  bool WaitOffered(uint64_t n);

  // The driver side (called through the driver's files).
  DWORD Command(const uint8_t* data, uint32_t length);
  DWORD Read(uint64_t offset, uint8_t* buffer, uint32_t length, uint32_t* done);
  DWORD OpenRegister();
  void CloseRegister();
  DWORD OpenStream();
  void CloseStream();
  void Flush();
  DWORD StreamRead(uint8_t* buffer, uint32_t length, uint32_t* done, const bool& cancelled);
  std::mutex mu;
  std::condition_variable cv;

 private:
  std::string path_;
  std::vector<uint8_t> mem_ = std::vector<uint8_t>(kMemoryBytes, 0);
  std::vector<uint8_t> response_;
  uint32_t readAck_ = 0, writeAck_ = 0;
  AckMode ack_ = AckMode::Normal;
  int replyBytes_ = -1;
  bool present_ = true;
  bool holdProbe_ = false, probeHeld_ = false;
  DWORD registerOpenError_ = 0, streamOpenError_ = 0;
  bool registerOpen_ = false, streamOpen_ = false;
  std::vector<std::vector<uint8_t>> commands_;
  unsigned bad_ = 0, probes_ = 0, flushes_ = 0;
  std::vector<uint8_t> fpga_;
  std::vector<StreamMode> modes_;
  std::deque<size_t> frames_;
  uint64_t served_ = 0, offered_ = 0;
  unsigned offerRate_ = 0;
  size_t offerBytes_ = 0;
  bool offerStop_ = false;
  std::thread offerThread_;
  bool readerBlocked_ = false;
  std::vector<uint64_t> ackTimes_;

 public:
  unsigned infoRequests = 0;
};

// The cards of the simulated driver, installed as the library's driver while it lives.
class SimDriver : public pcie::PcieDriver {
 public:
  SimDriver();
  ~SimDriver() override;
  // A card with the interface path built from the ids and an instance text.
  std::shared_ptr<SimCard> AddCard(const std::string& instance, const std::string& ids = "1e7a&dev_0a01&subsys_00011e7a&rev_01");
  // A card under a path given as it stands.
  std::shared_ptr<SimCard> AddCardAt(const std::string& path);

  std::vector<std::string> Interfaces() override;
  DWORD OpenRegister(const std::string& path, std::unique_ptr<pcie::RegisterFile>* out) override;
  DWORD OpenStream(const std::string& path, std::unique_ptr<pcie::StreamFile>* out) override;

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::shared_ptr<SimCard>>> cards_;
};

// "\\?\pci#ven_<ids>#<instance>#{class}".
std::string InterfacePath(const std::string& ids, const std::string& instance);

}  // namespace pcisim
