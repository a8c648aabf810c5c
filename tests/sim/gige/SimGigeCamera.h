// A simulated GigE camera on UDP loopback: answers discovery with the SDK's own record
// serializer, serves the control channel (open/close, puts and gets, heartbeat, events and
// notifications) and streams frames with resends. It can drop, duplicate and reorder stream
// packets and drop control requests on purpose. Its frames follow what the host put: the
// exposure time sets the least time between frames and, with the gain, the brightness; a frame
// rate the host sets is a limit; software and hardware triggers take frames in trigger mode.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Clock.h"
#include "sdk/gige/GDeviceInfo.h"

namespace gige::sim {

// Machine-wide host settings for a host in the same process as this camera: the longest control
// time-out and the most attempts the settings allow, since a loaded machine can hold the
// camera's answering thread back for longer than the default 15 ms x 4.
// The broadcast address of the loopback network, where cameras with broadcastDiscovery listen.
inline constexpr char kLoopbackBroadcast[] = "127.255.255.255";

inline constexpr char kPatientHostSettings[] = "GvcpTimeout=dword:0000004b\nGvcpRetry=dword:00000008\n";

// Writes the library's machine settings file with those settings and any more lines; false when
// it cannot be written.
inline bool WritePatientHostSettings(const std::string& file, const std::string& more = "") {
  FILE* f = std::fopen(file.c_str(), "w");
  if (!f) return false;
  const bool written = std::fprintf(f, "[SYSTEM]\n%s%s", kPatientHostSettings, more.c_str()) > 0;
  return std::fclose(f) == 0 && written;
}

// One request datagram as the camera received it (first sends only).
struct SimRequest {
  char kind = 0;  // 'P' put, 'G' get
  uint32_t seq = 0, code = 0;
  int32_t val[4] = {};             // the four words after the code, where the datagram has them
  std::vector<uint8_t> body;       // every byte after the code
};

struct Impair {
  uint16_t dropPer10k = 0;  // stream packets (first sends and resends)
  uint16_t dupPer10k = 0;
  bool reorder = false;  // swap neighbouring packets
};

class SimGigeCamera {
 public:
  struct Options {
    std::string bindIp = "127.0.0.1";  // loopback only
    uint16_t discoveryPort = 0;        // 0: system-chosen
    // The camera also takes what a host sends to the loopback broadcast address
    // (kLoopbackBroadcast): discovery on discoveryPort, a port it shares with the other cameras
    // that listen there, so a host broadcasting there finds them all, and the requests and
    // acknowledgements a host broadcasts to its control and stream ports. Cameras on one port
    // need bind addresses of their own.
    bool broadcastDiscovery = false;
    GDeviceInfo info = DefaultInfo();  // ctrlport and streamport are filled in
    win::Clock* clock = nullptr;       // heartbeat expiry; null: default clock
    uint32_t heartbeatTimeoutMs = 3000;
    uint32_t window = 3;               // frames ahead of the last acknowledgement (0: no limit)
    uint32_t seed = 1;
    uint32_t frameIntervalUs = 0;  // least time between frame starts (0: as fast as the loop runs)
    // A started stream with nothing unacknowledged reports its newest frame this often (0: never,
    // a camera that falls silent while it has nothing to send).
    uint32_t idleStatusMs = 200;
    std::vector<uint8_t> rawReply;  // non-empty: sent in place of the serialised record
    // The sensor temperature (0.1 °C) the camera reports by itself, as notification 0x1023,
    // each time a host opens it; unset: it reports none until a test sends one.
    std::optional<int32_t> temperature;
    // A colour camera's 8-bit frames show a still scene of four coloured quarters (red and green
    // above, blue and yellow below) through its Bayer pattern, in place of the moving pattern.
    bool colourScene = false;
  };
  // A record that passes every check: mono 64x32 8-bit camera with a frame-info trailer.
  static GDeviceInfo DefaultInfo();

  explicit SimGigeCamera(Options opt);
  ~SimGigeCamera();
  SimGigeCamera(const SimGigeCamera&) = delete;
  SimGigeCamera& operator=(const SimGigeCamera&) = delete;

  uint16_t discoveryPort() const { return discPort_; }
  uint16_t ctrlPort() const { return ctrlPort_; }
  uint16_t streamPort() const { return streamPort_; }
  GDeviceInfo info() const;

  // Discovery.
  void SetName(const std::string& name);
  void SetSilent(bool silent) { silent_ = silent; }
  void SetRawReply(std::vector<uint8_t> payload);  // replaces the serialised record
  uint32_t discoveryRequests() const { return discReq_; }
  uint32_t managerRequests() const { return mngrReq_; }

  // Control.
  void SetControlDrop(uint16_t per10k) { ctrlDrop_ = per10k; }
  void SetCmdSeq(bool on) { cmdseq_ = on; }
  // padded false: the answer goes out as short as it is, below the 30 bytes a camera pads to.
  void SetAnswer(uint32_t code, std::vector<uint8_t> payload, bool padded = true);
  // Answers gets and puts of code with kind 'r' and the status; a put so answered is refused.
  void SetStatusAnswer(uint32_t code, int32_t status);
  void ClearStatusAnswer(uint32_t code);
  // A camera late to answer requests of code: it answers a request once `copies` attempts of it
  // have arrived, then once for each of them (below 2: at once).
  void HoldAnswers(uint32_t code, uint32_t copies);
  int32_t Register(uint32_t code) const;
  uint32_t Requests(uint32_t code) const;  // request datagrams seen, retries and copies included
  std::vector<std::pair<uint32_t, int32_t>> PutLog() const;  // (code, val0) of first sends
  std::vector<SimRequest> RequestLog() const;                // puts and gets, first sends
  std::vector<SimRequest> ManagerLog() const;                // address requests without connection
  void ClearLogs();
  // Memories the camera serves: EEPROM (info.eepromsize bytes), flash zones by number (the
  // numbered zones of info.flashzones and the camera's own areas 0xFF and 3, 64 KiB each) and
  // the texts of codes 2, 58 and 59.
  std::vector<uint8_t> Eeprom() const;
  void SetEeprom(std::vector<uint8_t> bytes);
  std::vector<uint8_t> Flash(uint32_t zone) const;
  void SetFlash(uint32_t zone, std::vector<uint8_t> bytes);
  std::string Text(uint32_t code) const;
  void SetText(uint32_t code, std::string text);
  uint32_t heartbeats() const { return heartbeats_; }
  uint32_t ctrlAcks() const { return ctrlAcks_; }
  bool connected() const { return cid_ != 0; }
  uint8_t cid() const { return cid_; }
  void SendEvent(uint8_t code, const std::vector<uint8_t>& data, uint32_t seq = 0);  // seq 0: next
  void SendNotification(uint32_t code, int32_t value);

  // Stream.
  void SetImpair(const Impair& im);
  bool streaming() const { return started_; }
  void SendFrames(uint32_t n);  // queued, sent as the window allows
  // Free-running frames, or in trigger mode (a non-zero trigger-mode register) only the frames
  // of software triggers: a count of n sends n frames, 0xFFFF runs until a trigger of 0.
  void SetAutoStream(bool on) { auto_ = on; }
  // Pulses on the trigger input: n frames in an external trigger mode (2 and above), none else.
  void HardwareTrigger(uint32_t n = 1);
  // The least time between frame starts now: the option's interval, the exposure time the host
  // put and the frame rate it set, whichever is longest.
  uint32_t FrameIntervalUs() const;
  // Brightness of the frames now against the camera's defaults: exposure time x gain.
  double Brightness() const;
  // The shortest time between two frame starts since the last ResetGaps (UINT32_MAX: none).
  uint32_t ShortestGapUs() const { return shortestGapUs_; }
  void ResetGaps() {
    shortestGapUs_ = UINT32_MAX;
    resetGaps_ = true;
  }
  void LoseTriggers(uint32_t n) { lostTriggers_ += n; }  // the next n software triggers are lost
  bool triggerMode() const;
  void SendStatus(char kind, uint32_t fno);  // 'A' recvfno or 'D' dropped-up-to
  void CloseStream();                       // the host's next receive fails
  uint32_t framesSent() const { return sentFno_; }
  // Status packets sent while every frame sent was acknowledged (see Options::idleStatusMs).
  uint32_t idleReports() const { return idleReports_; }
  uint32_t lastAck() const { return lastAck_; }
  uint32_t resendRequests() const { return resendReq_; }
  uint32_t startPackets() const { return startPkts_; }
  // Region of the last start packet: left, top, width, height.
  std::vector<uint16_t> StartRoi() const;
  uint32_t stopPackets() const { return stopPkts_; }
  uint8_t format() const { return format_; }  // pixel format code of the last start
  // Expected frame bytes (pixels + trailer) of frame fno: as sent when it is one of the last
  // 256 sent since the stream started, else at the current stream settings.
  std::vector<uint8_t> FrameBytes(uint32_t fno) const;
  // The bytes of frame fno taken with the settings the camera has now.
  std::vector<uint8_t> FrameBytesNow(uint32_t fno) const;
  // The position block a frame carries under frame-information item 13 (odd frames have a fix).
  static GPosition Position(uint32_t fno);
  // Pixel bytes of the frames now: the region the stream started with, else the whole picture.
  uint64_t pixelBytes() const;
  // The whole picture of frame fno at its brightness (pixels only): a region's frame holds its
  // part of this.
  std::vector<uint8_t> Picture(uint32_t fno) const;

 private:
  void Loop();
  void OnDiscovery(int from);
  void OnControl(int in);
  void OnStream(bool broadcast);
  void SendFrame(uint32_t fno);
  void SendNewest(uint32_t fno);  // the status packet naming the newest frame sent
  void SendPacket(uint32_t fno, uint32_t pno, const std::vector<uint8_t>& frame, bool impair);
  void Reply(const uint8_t* d, size_t n);
  uint32_t Total(size_t frameLen) const;
  bool Draw(uint16_t per10k);
  // Under the lock.
  struct Area {
    uint32_t left, top, width, height, fullWidth, fullHeight;
  };
  Area AreaLocked() const;
  std::vector<uint8_t> FrameBytesLocked(uint32_t fno, double brightness) const;
  std::vector<uint8_t> FullFrameLocked(uint32_t fno, double brightness, const Area& a) const;
  uint32_t FrameIntervalLocked() const;
  double BrightnessLocked() const;

  Options opt_;
  win::Clock& clock_;
  mutable std::mutex mu_;
  int disc_ = -1, ctrl_ = -1, stream_ = -1;
  int bcast_ = -1, bctrl_ = -1, bstream_ = -1;  // the broadcast address's ports (broadcastDiscovery)
  uint16_t discPort_ = 0, ctrlPort_ = 0, streamPort_ = 0;
  std::atomic<bool> running_{true}, silent_{false}, cmdseq_{true}, auto_{false}, triggerLoop_{false};
  std::atomic<uint32_t> lostTriggers_{0};
  std::atomic<uint32_t> shortestGapUs_{UINT32_MAX};
  std::atomic<bool> resetGaps_{false};
  void OnTriggerPut(uint32_t code, int32_t v);
  std::vector<uint8_t> raw_;
  bool useRaw_ = false;
  std::atomic<uint32_t> discReq_{0}, mngrReq_{0}, heartbeats_{0}, ctrlAcks_{0};
  std::atomic<uint16_t> ctrlDrop_{0};
  std::map<uint32_t, int32_t> regs_;
  std::map<uint32_t, uint32_t> counts_;
  std::map<uint32_t, std::vector<uint8_t>> answers_;
  std::map<uint32_t, bool> unpadded_;
  std::map<uint32_t, int32_t> statusAnswers_;
  std::map<uint32_t, uint32_t> holds_, heldCopies_;  // code: copies; sequence number: copies seen
  std::vector<std::pair<uint32_t, int32_t>> putLog_;
  std::vector<SimRequest> reqLog_, mngrLog_;
  std::vector<uint8_t> eeprom_;
  std::map<uint32_t, std::vector<uint8_t>> flash_;
  std::map<uint32_t, std::string> texts_;
  bool MemoryAnswer(uint32_t code, const uint8_t* buf, size_t n, std::vector<uint8_t>& payload);
  bool MemoryPut(uint32_t code, const uint8_t* buf, size_t n);
  std::map<uint32_t, bool> seenSeq_;
  std::atomic<uint8_t> cid_{0};
  sockaddr_in host_{};  // control peer
  uint64_t lastHeartbeat_ = 0;
  uint32_t evtSeq_ = 0;
  // stream
  Impair impair_;
  std::atomic<bool> started_{false};
  sockaddr_in streamHost_{};
  // Read by the host side of a test while a start packet changes them.
  std::atomic<uint8_t> res_{0}, format_{0};
  uint16_t startRoi_[4] = {};
  uint8_t startPkt_[8] = {};  // the region bytes of the last start packet taken
  uint32_t dsize_ = 1408, hsize_ = 16;
  std::atomic<uint32_t> queued_{0}, sentFno_{0}, lastAck_{0}, resendReq_{0}, startPkts_{0}, stopPkts_{0}, idleReports_{0};
  std::map<uint32_t, std::vector<uint8_t>> history_;
  // The brightness each frame was sent with, kept far longer than the frames themselves: a host
  // slow to look at a frame can still name the frame it got.
  std::map<uint32_t, double> sentBrightness_;
  uint64_t lastStatus_ = 0;
  std::chrono::steady_clock::time_point lastFrame_{};
  std::vector<uint8_t> held_;  // a packet held back for reordering
  std::mt19937 rng_;
  std::thread thread_;
};

}  // namespace gige::sim
