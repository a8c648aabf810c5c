/*
 * Plays the device end of a camera protocol over UDP on loopback addresses, so that host code for
 * discovery, control and streaming can run against it. A single thread polls the sockets, answers
 * what arrived and then sends at most one new frame per pass. Puts on the control channel fill
 * registers, texts, EEPROM and flash, and some of those registers then steer frame interval,
 * brightness and triggering; a start packet on the stream channel sets resolution, format and
 * packet size. Tests call the public methods from other threads, so most shared state sits behind
 * one mutex that is not recursive: the helpers that build and send frames expect the caller to
 * hold it. Frame content is computed from the frame number and the settings, so a test can compute
 * the bytes it should receive.
 */
#include "tests/sim/gige/SimGigeCamera.h"

#include "sdk/include/BayerLayout.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "sdk/gige/GBytes.h"
#include "sdk/gige/GStream.h"

namespace gige::sim {

namespace {

// shared: other sockets may bind the same address and port (a broadcast reaches each).
int OpenUdp(const std::string& ip, uint16_t port, uint16_t& bound, bool shared = false) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127)
    throw std::invalid_argument("simulated camera binds to 127.0.0.0/8 only");
  // Non-blocking, because the receive loops read until recvfrom fails, which is how they notice
  // that the queue is empty.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) throw std::runtime_error("socket");
  // A frame leaves as a burst of packets, so 4 MiB of send buffer is asked for. The kernel may
  // grant less, and the result is not checked.
  int big = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  int one = 1;
  // Has to come before bind, which is where address reuse is decided.
  if (shared) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = a;
  sa.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(s);
    throw std::runtime_error("bind");
  }
  // With port 0 the kernel picks a free port, so the real one is read back for the caller.
  socklen_t sl = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &sl);
  bound = ntohs(sa.sin_port);
  return s;
}

// Frame bytes carried by one data packet, chosen by the size code of the start packet. Codes
// without a case get the smallest size: 3 gives 8800, while 1 or 9 gives 1408.
uint32_t DsizeOf(uint8_t code) {
  switch (code) {
    case 5: return 8832;
    case 3: return 8800;
    case 0: return 8000;
    case 4: return 6400;
    case 2: return 4000;
    case 6: return 3968;
    default: return 1408;
  }
}

// Control codes of the trigger mode and of a software trigger (its count in the low 16 bits).
constexpr uint32_t kTriggerModeCode = 0x2028, kSoftwareTriggerCode = 0x2029;
// Exposure time (microseconds), gain (percent), both in one block, and the frame rate block.
constexpr uint32_t kExposureCode = 11, kGainCode = 12, kExposureGainCode = 47, kFrameRateCode = 0x1011;

// Zero-pads short datagrams to 30 bytes, so a 12-byte put answer leaves as 30 and its length says
// nothing about its content. OnControl bypasses this for answers set as unpadded. A failed send is
// ignored and looks like a lost packet to the host.
void SendTo(int s, const uint8_t* d, size_t n, const sockaddr_in& to) {
  uint8_t pad[30] = {};
  if (n < 30) {
    std::memcpy(pad, d, n);
    d = pad;
    n = 30;
  }
  ::sendto(s, d, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace

GDeviceInfo SimGigeCamera::DefaultInfo() {
  GDeviceInfo r;
  r.version = 5;
  r.sid = "SIMCAM1";
  r.sn = "SN0001";
  r.name = "cam";
  r.pdate = "20260101";
  const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
  std::memcpy(r.mac, mac, 6);
  // Bit 3 is clear here, so with this default AreaLocked ignores any region and sends whole
  // pictures.
  r.flags = (1ull << 0) | (1ull << 4) | (1ull << 31) | (1ull << 45);
  r.xpixsz = r.ypixsz = 2.9f;
  // FullFrameLocked draws the colour scene only for values below 4, so this default keeps the
  // plain byte pattern.
  r.bayer = 4;
  r.eraseblock = 65536;
  r.model = "SIM-M1";
  r.fwver = "1.0";
  r.hwver = "1.0";
  r.fpgaver = "1.0";
  GResolution res;
  res.width = 256;
  res.height = 128;
  res.maxframerate = 30;
  res.ratioNum = res.ratioDen = 1;
  res.hmin = {1};
  res.maxfps = {30};
  res.formats = {0};
  r.resolutions = {res};
  // Ids 11 and 12 equal kExposureCode and kGainCode; BrightnessLocked measures the registers
  // against the defaults listed here.
  r.params = {{11, 1, 1000000, 1000}, {12, 100, 1000, 100}, {15, 0, 2, 0}};
  r.extrabytes = 64;
  r.tsclock = 1000;
  // The second number counts back from the end of the frame: item 1 starts 16 bytes before the end
  // and item 0 starts 8 before it, both inside the 64 extra bytes.
  r.frameinfo = {{1, 16}, {0, 8}};
  return r;
}

// Opens the sockets, completes the device info with the ports they got, fills the memories and
// only then starts the thread, which uses all of these from its first pass.
SimGigeCamera::SimGigeCamera(Options opt)
    : opt_(std::move(opt)), clock_(opt_.clock ? *opt_.clock : win::DefaultClock()), rng_(opt_.seed) {
  if (opt_.broadcastDiscovery) {
    // The broadcast socket goes first and settles the port, which may be one the kernel chose; the
    // camera's own socket then binds the same number.
    bcast_ = OpenUdp(kLoopbackBroadcast, opt_.discoveryPort, discPort_, true);
    disc_ = OpenUdp(opt_.bindIp, discPort_, discPort_);
  } else {
    disc_ = OpenUdp(opt_.bindIp, opt_.discoveryPort, discPort_);
  }
  ctrl_ = OpenUdp(opt_.bindIp, 0, ctrlPort_);
  stream_ = OpenUdp(opt_.bindIp, 0, streamPort_);
  if (opt_.broadcastDiscovery) {
    // The control and stream ports are already known here, so the port reported back is the one
    // passed in and is dropped.
    uint16_t same = 0;
    bctrl_ = OpenUdp(kLoopbackBroadcast, ctrlPort_, same, true);
    bstream_ = OpenUdp(kLoopbackBroadcast, streamPort_, same, true);
  }
  // Discovery replies are written from this info, so the ports must be in it before the thread can
  // answer.
  opt_.info.ctrlport = ctrlPort_;
  opt_.info.streamport = streamPort_;
  // Length of the data packet header. SendPacket puts the 16 used bytes last, so the 18-byte form
  // starts with two zero bytes.
  hsize_ = opt_.info.hsizecode == 1 ? 18 : 16;
  if (!opt_.rawReply.empty()) {
    raw_ = opt_.rawReply;
    useRaw_ = true;
  }
  // The listed sizes are capped at 1 MiB for the EEPROM and 4 MiB for each flash zone, which
  // bounds the memory a test's info can claim.
  eeprom_.assign(std::min<uint32_t>(opt_.info.eepromsize, 1u << 20), 0);
  for (size_t z = 0; z < opt_.info.flashzones.size(); ++z)
    flash_[uint32_t(z)].assign(std::min<uint32_t>(opt_.info.flashzones[z], 1u << 22), 0xFF);
  // Zone 0xFF backs the page codes 4 and 5, which carry no zone number. It and zone 3 get 64 KiB
  // of 0xFF bytes unless the info already listed them.
  for (uint32_t own : {0xFFu, 3u})
    if (!flash_.count(own)) flash_[own].assign(65536, 0xFF);
  thread_ = std::thread([this] { Loop(); });
}

// Joins the thread before closing sockets, since the loop still uses the descriptors until it sees
// running_ turn false. Its poll waits 1 ms at most, so the join is short.
SimGigeCamera::~SimGigeCamera() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  for (int s : {disc_, ctrl_, stream_, bcast_, bctrl_, bstream_})
    if (s >= 0) ::close(s);
}

GDeviceInfo SimGigeCamera::info() const {
  std::lock_guard<std::mutex> lk(mu_);
  return opt_.info;
}

void SimGigeCamera::SetName(const std::string& name) {
  std::lock_guard<std::mutex> lk(mu_);
  opt_.info.name = name;
}

void SimGigeCamera::SetRawReply(std::vector<uint8_t> payload) {
  std::lock_guard<std::mutex> lk(mu_);
  raw_ = std::move(payload);
  useRaw_ = true;
}

// The payload set here wins over the memories and registers when the code is read with a get; puts
// to the same code still work as before.
void SimGigeCamera::SetAnswer(uint32_t code, std::vector<uint8_t> payload, bool padded) {
  std::lock_guard<std::mutex> lk(mu_);
  unpadded_[code] = !padded;
  answers_[code] = std::move(payload);
}

// Affects both directions: a put of this code is refused and its register kept, while a get still
// carries its payload, with the status placed ahead of it.
void SimGigeCamera::SetStatusAnswer(uint32_t code, int32_t status) {
  std::lock_guard<std::mutex> lk(mu_);
  statusAnswers_[code] = status;
}

void SimGigeCamera::ClearStatusAnswer(uint32_t code) {
  std::lock_guard<std::mutex> lk(mu_);
  statusAnswers_.erase(code);
}

// Keeps the camera quiet until the same sequence number has arrived `copies` times, then sends
// that many answers at once. With 3, the first two sends get nothing, the third gets three answers
// and a fourth gets one. Values 0 and 1 change nothing.
void SimGigeCamera::HoldAnswers(uint32_t code, uint32_t copies) {
  std::lock_guard<std::mutex> lk(mu_);
  holds_[code] = copies;
}

// A code that was never put reads as 0, the same value a get over the network returns for it.
int32_t SimGigeCamera::Register(uint32_t code) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = regs_.find(code);
  return it == regs_.end() ? 0 : it->second;
}

// Counts arrivals, so retries and requests dropped on purpose are included. Opens are counted
// under 0x10000000 and closes under 0x10000001; heartbeats are not counted here.
uint32_t SimGigeCamera::Requests(uint32_t code) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = counts_.find(code);
  return it == counts_.end() ? 0 : it->second;
}

// Holds one entry per sequence number, in order of first handling; refused puts are listed too.
std::vector<std::pair<uint32_t, int32_t>> SimGigeCamera::PutLog() const {
  std::lock_guard<std::mutex> lk(mu_);
  return putLog_;
}

namespace {
// The caller guarantees at least 12 bytes. A value is read only when all four of its bytes
// arrived: 20 bytes give val[0] and val[1], and the others keep their initial state.
SimRequest Parse(const uint8_t* buf, size_t n) {
  SimRequest r;
  r.kind = char(buf[3]);
  r.seq = Rd32(buf + 4);
  r.code = Rd32(buf + 8);
  for (int i = 0; i < 4 && 16 + 4 * size_t(i) <= n; ++i) r.val[i] = int32_t(Rd32(buf + 12 + 4 * i));
  if (n > 12) r.body.assign(buf + 12, buf + n);
  return r;
}
}  // namespace

std::vector<SimRequest> SimGigeCamera::RequestLog() const {
  std::lock_guard<std::mutex> lk(mu_);
  return reqLog_;
}

// Unlike RequestLog, this lists each arrival, repeats included, and also requests left unanswered
// while the camera is silent.
std::vector<SimRequest> SimGigeCamera::ManagerLog() const {
  std::lock_guard<std::mutex> lk(mu_);
  return mngrLog_;
}

// Leaves the request counts and the seen sequence numbers alone, so a retry of a request handled
// before the clear does not show up in the emptied logs.
void SimGigeCamera::ClearLogs() {
  std::lock_guard<std::mutex> lk(mu_);
  reqLog_.clear();
  mngrLog_.clear();
  putLog_.clear();
}

std::vector<uint8_t> SimGigeCamera::Eeprom() const {
  std::lock_guard<std::mutex> lk(mu_);
  return eeprom_;
}

// The new length also becomes the limit for later reads and writes over the control channel.
void SimGigeCamera::SetEeprom(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lk(mu_);
  eeprom_ = std::move(bytes);
}

std::vector<uint8_t> SimGigeCamera::Flash(uint32_t zone) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = flash_.find(zone);
  return it == flash_.end() ? std::vector<uint8_t>{} : it->second;
}

void SimGigeCamera::SetFlash(uint32_t zone, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lk(mu_);
  flash_[zone] = std::move(bytes);
}

std::string SimGigeCamera::Text(uint32_t code) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = texts_.find(code);
  return it == texts_.end() ? std::string() : it->second;
}

void SimGigeCamera::SetText(uint32_t code, std::string text) {
  std::lock_guard<std::mutex> lk(mu_);
  texts_[code] = std::move(text);
}

// Gets of the memories, in the answer layouts of the control channel.
bool SimGigeCamera::MemoryAnswer(uint32_t code, const uint8_t* buf, size_t n, std::vector<uint8_t>& payload) {
  // Words the request did not carry count as 0. For the EEPROM they are count and address; for
  // flash only the first is used, as the address.
  const uint32_t v0 = n >= 16 ? Rd32(buf + 12) : 0, v1 = n >= 20 ? Rd32(buf + 16) : 0;
  if (code == 0x4010) {  // EEPROM: count, pad, data
    payload.assign(1288, 0);
    uint32_t k = 0;
    // Limited by the count asked for, the bytes left and the room in the answer: 100 bytes at
    // address 200 of a 256-byte EEPROM give 56. An address at or past the end gives a count of 0.
    if (v1 < eeprom_.size()) k = uint32_t(std::min<uint64_t>({v0, eeprom_.size() - v1, 1280}));
    Wr32(payload.data(), k);
    if (k) std::memcpy(&payload[8], &eeprom_[v1], k);
    return true;
  }
  if (code == 2 || code == 58 || code == 59) {  // text: length at 8, text at 9
    payload.assign(1288, 0);
    const std::string& t = texts_[code];
    // The text is cut to 127 bytes; a code without a text gets an entry here and answers with
    // length 0.
    const size_t k = std::min<size_t>(t.size(), 127);
    payload[8] = uint8_t(k);
    std::memcpy(&payload[9], t.data(), k);
    return true;
  }
  // The mask blanks the zone byte: 0x00034004 becomes 0x4004, and bits 16 to 23 then give zone 3.
  const bool own = code == 4, zoned = (code & 0xFF00FFFFu) == 0x4004;
  if (own || zoned) {  // a flash page: header, then 1024 bytes
    const uint32_t zone = own ? 0xFF : (code >> 16) & 0xFF;
    const size_t hdr = own ? 4 : 8;
    payload.assign(hdr + 1024, 0);
    const auto& f = flash_[zone];
    // Bytes past the end of the zone stay 0 in the answer, and an unknown zone yields a page of
    // zeros.
    if (v0 < f.size()) std::memcpy(&payload[hdr], &f[v0], std::min<size_t>(1024, f.size() - v0));
    return true;
  }
  return false;
}

// Returns true when the put belonged to a memory. On false, which includes a memory put too short
// for its header, OnControl stores the value as an ordinary register.
bool SimGigeCamera::MemoryPut(uint32_t code, const uint8_t* buf, size_t n) {
  if (code == 0x4011 && n >= 20) {
    const uint32_t len = Rd32(buf + 12), addr = Rd32(buf + 16);
    const size_t avail = n - 20;
    // Stops at the stated length, at the bytes that really arrived or at the end of the memory,
    // whichever is first. The sum is taken in 64 bits so that a high address cannot wrap round to
    // the start.
    for (size_t i = 0; i < len && i < avail && uint64_t(addr) + i < eeprom_.size(); ++i) eeprom_[addr + i] = buf[20 + i];
    return true;
  }
  if ((code == 2 || code == 58 || code == 59) && n >= 21) {
    // The length byte is held to what the datagram contains, so a wrong length cannot read beyond
    // it.
    const size_t k = std::min<size_t>(buf[20], n - 21);
    texts_[code].assign(reinterpret_cast<const char*>(buf + 21), k);
    return true;
  }
  const bool own = code == 5, zoned = (code & 0xFF00FFFFu) == 0x4005;
  if ((own && n >= 16) || (zoned && n >= 20)) {
    const uint32_t zone = own ? 0xFF : (code >> 16) & 0xFF, addr = Rd32(buf + 12);
    const size_t at = own ? 16 : 20;
    auto& f = flash_[zone];
    // There is no length field here: the rest of the datagram is data, and whatever would pass the
    // end of the zone is dropped.
    for (size_t i = 0; at + i < n && uint64_t(addr) + i < f.size(); ++i) f[addr + i] = buf[at + i];
    return true;
  }
  return false;
}

void SimGigeCamera::SetImpair(const Impair& im) {
  std::lock_guard<std::mutex> lk(mu_);
  impair_ = im;
}

// Only raises the count. Loop sends the frames one per pass, once a stream is started and the
// window and frame interval allow it.
void SimGigeCamera::SendFrames(uint32_t n) { queued_ += n; }

std::vector<uint16_t> SimGigeCamera::StartRoi() const {
  std::lock_guard<std::mutex> lk(mu_);
  return std::vector<uint16_t>(startRoi_, startRoi_ + 4);
}

// True in about per10k of 10000 calls, so 250 means 2.5 percent. A rate of 0 takes no random
// number, so switched-off impairments do not shift the seeded sequence for the others.
bool SimGigeCamera::Draw(uint16_t per10k) { return per10k && (rng_() % 10000) < per10k; }

// Goes to the address of the last accepted open, not to the sender of the request in hand.
void SimGigeCamera::Reply(const uint8_t* d, size_t n) { SendTo(ctrl_, d, n, host_); }

void SimGigeCamera::SendEvent(uint8_t code, const std::vector<uint8_t>& data, uint32_t seq) {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<uint8_t> d(12 + data.size());
  WrHeader(d.data(), cid_, 'E');
  // A given number is sent as it is, which lets a test repeat an event; 0 takes the next number of
  // the counter shared with the notifications.
  if (seq == 0) seq = ++evtSeq_;
  Wr32(&d[4], seq);
  Wr32(&d[8], code);
  if (!data.empty()) std::memcpy(&d[12], data.data(), data.size());
  Reply(d.data(), d.size());
}

void SimGigeCamera::SendNotification(uint32_t code, int32_t value) {
  std::lock_guard<std::mutex> lk(mu_);
  uint8_t d[28] = {};
  WrHeader(d, cid_, 'N');
  Wr32(d + 4, ++evtSeq_);
  Wr32(d + 8, code);
  Wr32(d + 12, uint32_t(value));
  Reply(d, sizeof d);
}

void SimGigeCamera::SendStatus(char kind, uint32_t fno) {
  std::lock_guard<std::mutex> lk(mu_);
  uint8_t d[8];
  WrHeader(d, cid_, kind);
  Wr32(d + 4, fno);
  SendTo(stream_, d, sizeof d, streamHost_);
}

// The -1 is what OnStream and Loop check, and poll skips negative descriptors, so the rest of the
// camera keeps running.
void SimGigeCamera::CloseStream() {
  std::lock_guard<std::mutex> lk(mu_);
  for (int* s : {&stream_, &bstream_}) {
    if (*s >= 0) ::close(*s);
    *s = -1;
  }
}

uint64_t SimGigeCamera::pixelBytes() const {
  std::lock_guard<std::mutex> lk(mu_);
  const Area a = AreaLocked();
  return PixelBytes(a.width, a.height, format_);
}

SimGigeCamera::Area SimGigeCamera::AreaLocked() const {
  // A resolution index beyond the list falls back to the last entry; an empty list makes at()
  // throw.
  const GResolution& r = opt_.info.resolutions.at(std::min<size_t>(res_, opt_.info.resolutions.size() - 1));
  Area a{0, 0, r.width, r.height, r.width, r.height};
  // A region inside the picture that the host started the stream with, on a camera that cuts
  // regions itself (flags bit 3); anything else is the whole picture.
  const uint32_t x = startRoi_[0], y = startRoi_[1], w = startRoi_[2], h = startRoi_[3];
  // A region may touch the edge but not cross it: on a width of 256, x 200 with w 56 is accepted,
  // while w 57 gives the whole picture.
  if ((opt_.info.flags & (1ull << 3)) && w && h && uint64_t(x) + w <= r.width && uint64_t(y) + h <= r.height)
    a = Area{x, y, w, h, r.width, r.height};
  return a;
}

// The full picture even when a region is being streamed, without the trailing extra bytes, at the
// brightness the frame was sent with or else the current one.
std::vector<uint8_t> SimGigeCamera::Picture(uint32_t fno) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = sentBrightness_.find(fno);
  const double k = it != sentBrightness_.end() ? it->second : BrightnessLocked();
  const Area a = AreaLocked();
  std::vector<uint8_t> f = FullFrameLocked(fno, k, a);
  f.resize(size_t(PixelBytes(a.fullWidth, a.fullHeight, format_)));
  return f;
}

std::vector<uint8_t> SimGigeCamera::FrameBytes(uint32_t fno) const {
  std::lock_guard<std::mutex> lk(mu_);
  // A frame sent already keeps the settings it was taken with.
  if (auto it = history_.find(fno); it != history_.end()) return it->second;
  // Once the bytes have left the history, the frame is rebuilt from its stored brightness, using
  // the resolution, format and region of the current stream.
  if (auto it = sentBrightness_.find(fno); it != sentBrightness_.end()) return FrameBytesLocked(fno, it->second);
  return FrameBytesLocked(fno, BrightnessLocked());
}

// Ignores what was sent: gives the frame as the present registers would make it.
std::vector<uint8_t> SimGigeCamera::FrameBytesNow(uint32_t fno) const {
  std::lock_guard<std::mutex> lk(mu_);
  return FrameBytesLocked(fno, BrightnessLocked());
}

uint32_t SimGigeCamera::FrameIntervalUs() const {
  std::lock_guard<std::mutex> lk(mu_);
  return FrameIntervalLocked();
}

double SimGigeCamera::Brightness() const {
  std::lock_guard<std::mutex> lk(mu_);
  return BrightnessLocked();
}

// The longest of three limits wins: the configured interval, the exposure time and the period of
// the frame rate. The period is rounded up so the rate is not exceeded, so 30 per second gives
// 33334 microseconds. The result is capped at 60 seconds.
uint32_t SimGigeCamera::FrameIntervalLocked() const {
  uint64_t us = opt_.frameIntervalUs;
  if (auto e = regs_.find(kExposureCode); e != regs_.end() && e->second > 0) us = std::max<uint64_t>(us, uint64_t(e->second));
  if (auto r = regs_.find(kFrameRateCode); r != regs_.end() && r->second > 0)
    us = std::max<uint64_t>(us, (1000000 + uint64_t(r->second) - 1) / uint64_t(r->second));
  return uint32_t(std::min<uint64_t>(us, 60000000));
}

double SimGigeCamera::BrightnessLocked() const {
  // Against the defaults the camera lists (the times and gains a host has not put).
  const GParam* te = opt_.info.Param(kExposureCode);
  const GParam* tg = opt_.info.Param(kGainCode);
  const double defTime = te && te->def > 0 ? te->def : 1000, defGain = tg && tg->def > 0 ? tg->def : 100;
  // A register holding 0 or a negative value counts as not put, so the factor cannot become zero
  // or negative.
  auto reg = [&](uint32_t code, double def) {
    auto it = regs_.find(code);
    return it != regs_.end() && it->second > 0 ? double(it->second) : def;
  };
  // With defaults of 1000 and 100, an exposure of 2000 and a gain of 150 give 2 * 1.5 = 3.
  return reg(kExposureCode, defTime) / defTime * (reg(kGainCode, defGain) / defGain);
}

std::vector<uint8_t> SimGigeCamera::FrameBytesLocked(uint32_t fno, double brightness) const {
  const Area a = AreaLocked();
  std::vector<uint8_t> f = FullFrameLocked(fno, brightness, a);
  const uint64_t full = PixelBytes(a.fullWidth, a.fullHeight, format_), part = PixelBytes(a.width, a.height, format_);
  if (part == full) return f;
  // The region's rows of the whole picture, then the trailer. Whole bytes per pixel only; a
  // packed format's region is the picture's first bytes.
  const uint64_t bpp = full / (uint64_t(a.fullWidth) * a.fullHeight);
  std::vector<uint8_t> out(size_t(part) + opt_.info.extrabytes);
  if (bpp * a.fullWidth * a.fullHeight == full && bpp * a.width * a.height == part) {
    for (uint32_t y = 0; y < a.height; ++y)
      std::memcpy(out.data() + size_t(y) * a.width * bpp,
                  f.data() + (size_t(a.top + y) * a.fullWidth + a.left) * bpp, size_t(a.width) * bpp);
  } else {
    std::memcpy(out.data(), f.data(), size_t(part));
  }
  // The trailer moves up to follow the region's last byte, so items located from the end of the
  // frame are still found.
  std::memcpy(out.data() + part, f.data() + full, opt_.info.extrabytes);
  return out;
}

// Builds pixels and trailer in a fixed order: pattern, optional colour scene, depth mask,
// brightness, then the trailer items. Nothing random goes in, so equal arguments and settings give
// equal bytes.
std::vector<uint8_t> SimGigeCamera::FullFrameLocked(uint32_t fno, double brightness, const Area& a) const {
  const size_t pixels = size_t(PixelBytes(a.fullWidth, a.fullHeight, format_));
  std::vector<uint8_t> f(pixels + opt_.info.extrabytes);
  // i * 7 repeats every 256 bytes in eight bits; adding i >> 8 makes neighbouring blocks differ,
  // so data landing 256 bytes off is noticed.
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(fno * 31 + i * 7 + (i >> 8));
  // Needs one of the mosaic values below 4 and exactly one byte per pixel; other formats keep the
  // pattern.
  if (opt_.colourScene && opt_.info.bayer < 4 && pixels == uint64_t(a.fullWidth) * a.fullHeight) {
    // Quarters of red, green (top), blue and yellow (bottom), seen through the sensor's mosaic.
    static constexpr uint8_t kQuarter[4][3] = {{220, 40, 40}, {40, 220, 40}, {40, 40, 220}, {220, 220, 40}};
    for (uint32_t y = 0; y < a.fullHeight; ++y)
      for (uint32_t x = 0; x < a.fullWidth; ++x) {
        const int q = (y * 2 >= a.fullHeight ? 2 : 0) + (x * 2 >= a.fullWidth ? 1 : 0);
        f[size_t(y) * a.fullWidth + x] = kQuarter[q][BayerColorAt(opt_.info.bayer, x, y)];
      }
  }
  // Samples of 10 to 14 bits in two bytes (little endian) stay within their depth.
  const uint32_t depth = FormatBitDepth(format_);
  const GResolution& r = opt_.info.resolutions.at(std::min<size_t>(res_, opt_.info.resolutions.size() - 1));
  const bool twoBytes = depth > 8 && pixels == uint64_t(r.width) * r.height * 2;
  // Masks the high byte of each sample: for 12 bits the mask is 0x0F, so no sample exceeds 4095.
  if (twoBytes && depth < 16)
    for (size_t i = 1; i < pixels; i += 2) f[i] &= uint8_t((1u << (depth - 8)) - 1);
  // The scene's light: the samples scale with exposure time and gain, up to full scale.
  if (const double k = brightness; k != 1.0) {
    if (twoBytes) {
      // Scaled samples stop at full scale, 4095 for 12 bits, instead of wrapping round to dark
      // values.
      const double top = double((1u << std::min<uint32_t>(depth, 16)) - 1);
      for (size_t i = 0; i + 1 < pixels; i += 2) {
        const uint32_t v = uint32_t(std::min(top, std::round((f[i] | f[i + 1] << 8) * k)));
        f[i] = uint8_t(v), f[i + 1] = uint8_t(v >> 8);
      }
    } else {
      for (size_t i = 0; i < pixels; ++i) f[i] = uint8_t(std::min(255.0, std::round(f[i] * k)));
    }
  }
  // The items are written after the scaling, which covers pixels only, so brightness never alters
  // them.
  const size_t n = f.size();
  for (const auto& it : opt_.info.frameinfo) {
    uint32_t sz = FrameInfoItemSize(it.id);
    // Skips an item that has no offset, starts before the frame or would run past its end.
    if (it.offset <= 0 || size_t(it.offset) > n || uint32_t(it.offset) < sz) continue;
    uint8_t* p = f.data() + n - size_t(it.offset);
    if (it.id == 13) {
      const GPosition g = Position(fno);
      Wr64(p, g.utcStart);
      Wr64(p + 8, g.utcEnd);
      Wr32(p + 16, uint32_t(g.longitude));
      Wr32(p + 20, uint32_t(g.latitude));
      Wr32(p + 24, uint32_t(g.altitude));
      Wr16(p + 28, g.satellites);
    } else if (it.id == 1)
      Wr64(p, uint64_t(fno) * 1000 * uint64_t(std::max<int64_t>(opt_.info.tsclock, 1)));
    else if (sz == 8)
      Wr64(p, uint64_t(fno) * it.id);
    else if (sz == 4)
      Wr32(p, it.id == 0 ? fno : fno * it.id);
    else
      Wr16(p, uint16_t(fno * it.id));
  }
  return f;
}

GPosition SimGigeCamera::Position(uint32_t fno) {
  GPosition g;
  g.utcStart = 1700000000000000000ull + uint64_t(fno) * 1000000;
  g.utcEnd = g.utcStart + 250000;
  g.longitude = -122419400 + int32_t(fno);  // west and north: the signs survive
  g.latitude = 37774900 - int32_t(fno);
  g.altitude = 16000;
  g.satellites = uint16_t(fno % 2 ? 9 : 0);  // even frames have no fix
  return g;
}

// Rounds up, so a remainder gets its own packet: 32832 bytes at 1408 make 24 packets, the last
// with 448 bytes.
uint32_t SimGigeCamera::Total(size_t frameLen) const { return uint32_t((frameLen + dsize_ - 1) / dsize_); }

// pno must be below the total for the frame, otherwise the subtraction for the length wraps. Each
// packet repeats the total, so the host can size a frame from any one of them.
void SimGigeCamera::SendPacket(uint32_t fno, uint32_t pno, const std::vector<uint8_t>& frame, bool impair) {
  const uint32_t total = Total(frame.size());
  const size_t at = size_t(pno) * dsize_, n = std::min<size_t>(dsize_, frame.size() - at);
  std::vector<uint8_t> d(hsize_ + n, 0);
  uint8_t* h = d.data() + (hsize_ - 16);
  WrHeader(h, cid_, 'D');
  Wr32(h + 4, fno);
  Wr32(h + 8, pno);
  Wr32(h + 12, total);
  std::memcpy(d.data() + hsize_, frame.data() + at, n);
  if (impair && Draw(impair_.dropPer10k)) return;
  // Holds back about one packet in four, one at a time; it leaves after the next packet that is
  // really sent, which swaps their order.
  if (impair && impair_.reorder && held_.empty() && (rng_() & 3) == 0) {
    held_ = std::move(d);  // goes out after the next packet
    return;
  }
  SendTo(stream_, d.data(), d.size(), streamHost_);
  if (impair && Draw(impair_.dupPer10k)) SendTo(stream_, d.data(), d.size(), streamHost_);
  if (!held_.empty()) {
    SendTo(stream_, held_.data(), held_.size(), streamHost_);
    held_.clear();
  }
}

void SimGigeCamera::SendFrame(uint32_t fno) {
  const double brightness = BrightnessLocked();
  std::vector<uint8_t> f = FrameBytesLocked(fno, brightness);
  const uint32_t total = Total(f.size());
  for (uint32_t p = 0; p < total; ++p) SendPacket(fno, p, f, true);
  // If the last packet was held back, no later one would release it, so it is flushed before the
  // frame is announced.
  if (!held_.empty()) {
    SendTo(stream_, held_.data(), held_.size(), streamHost_);
    held_.clear();
  }
  // Resend requests are served from these bytes, so a resent packet matches the first send even if
  // exposure or gain has changed since. At most 256 frames are kept.
  history_[fno] = std::move(f);
  while (history_.size() > 256) history_.erase(history_.begin());
  sentBrightness_[fno] = brightness;
  while (sentBrightness_.size() > 65536) sentBrightness_.erase(sentBrightness_.begin());
  SendNewest(fno);
}

void SimGigeCamera::SendNewest(uint32_t fno) {
  uint8_t st[8];
  WrHeader(st, cid_, 'A');
  Wr32(st + 4, fno);
  SendTo(stream_, st, sizeof st, streamHost_);
  // Restarts the pause that Loop observes between reports. It uses the system clock, so an
  // injected clock affects only the heartbeat timeout.
  lastStatus_ = win::SystemClock().NowMs();
}

// Requests read from the socket `in`; answers go out from the camera's own address.
void SimGigeCamera::OnDiscovery(int in) {
  uint8_t buf[1500];
  for (;;) {
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = ::recvfrom(in, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) return;
    if (n >= 12 && HasMagic(buf, size_t(n)) && buf[3] == 'P') {
      // A manager request (address set-up) reaches the camera without a connection.
      ++mngrReq_;
      {
        std::lock_guard<std::mutex> lk(mu_);
        // Logged before the silence check, so a test can see requests that got no answer.
        mngrLog_.push_back(Parse(buf, size_t(n)));
      }
      if (silent_) continue;
      uint8_t d[12];
      WrHeader(d, 0, 'R');
      // Copies sequence number and code in one go, so the sender can match the answer to its
      // request.
      std::memcpy(d + 4, buf + 4, 8);
      SendTo(disc_, d, sizeof d, from);
      continue;
    }
    if (n < 4 || !HasMagic(buf, size_t(n)) || buf[3] != 'B') continue;
    ++discReq_;
    if (silent_) continue;
    std::vector<uint8_t> d(4);
    WrHeader(d.data(), 0, 'B');
    {
      std::lock_guard<std::mutex> lk(mu_);
      // A raw reply replaces the whole record after the 4-byte header, which allows records that
      // WriteDeviceInfo would not produce.
      std::vector<uint8_t> rec = useRaw_ ? raw_ : WriteDeviceInfo(opt_.info);
      d.insert(d.end(), rec.begin(), rec.end());
    }
    SendTo(disc_, d.data(), d.size(), from);
  }
}

// Requests read from the socket `in`; answers go out from the camera's own address.
void SimGigeCamera::OnControl(int in) {
  uint8_t buf[1500];
  for (;;) {
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = ::recvfrom(in, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) return;
    if (n < 4 || !HasMagic(buf, size_t(n))) continue;
    // Held until this datagram is dealt with, so a test sees its effects complete or not at all.
    std::lock_guard<std::mutex> lk(mu_);
    const uint8_t kind = buf[3];
    if (kind == 'A') {
      ++ctrlAcks_;
      continue;
    }
    if (kind == 'O') {
      ++counts_[0x10000000];
      if (Draw(ctrlDrop_)) continue;
      uint8_t d[5];
      WrHeader(d, buf[2], 'O');
      // Only a different id is turned away. The holder may open again, for instance after a lost
      // answer, and replies then go to the address of that latest open.
      if (cid_ && buf[2] != cid_) {
        d[4] = 'B';  // another host holds the camera
        SendTo(ctrl_, d, sizeof d, from);
        continue;
      }
      cid_ = buf[2];
      host_ = from;
      lastHeartbeat_ = clock_.NowMs();
      d[4] = 0;
      Reply(d, sizeof d);
      if (opt_.temperature) {
        uint8_t t[28] = {};
        WrHeader(t, cid_, 'N');
        Wr32(t + 4, ++evtSeq_);
        Wr32(t + 8, 0x1023);
        Wr32(t + 12, uint32_t(*opt_.temperature));
        Reply(t, sizeof t);
      }
      continue;
    }
    if (kind == 'C') {
      ++counts_[0x10000001];
      if (Draw(ctrlDrop_)) continue;
      uint8_t d[5] = {};
      WrHeader(d, buf[2], 'C');
      // The id is cleared before the address is chosen, so the holder's close is answered at
      // host_, while another host's close goes back to its sender and leaves the camera held.
      if (buf[2] == cid_) cid_ = 0;
      SendTo(ctrl_, d, sizeof d, cid_ ? from : host_);
      continue;
    }
    if ((kind != 'P' && kind != 'G') || n < 12) continue;
    const uint32_t seq = Rd32(buf + 4), code = Rd32(buf + 8);
    // Heartbeats get no answer, and only those with the holder's id push back the timeout checked
    // in Loop.
    if (kind == 'P' && code == 62 && seq == 0) {
      if (buf[2] == cid_) {
        ++heartbeats_;
        lastHeartbeat_ = clock_.NowMs();
      }
      continue;
    }
    // Counted before the drop below, so a test can tell a dropped request from one that never
    // came.
    ++counts_[code];
    if (Draw(ctrlDrop_)) continue;
    const sockaddr_in& to = cid_ ? host_ : from;
    int answers = 1;
    if (auto h = holds_.find(code); h != holds_.end() && h->second > 1) {
      const uint32_t copies = ++heldCopies_[seq];
      if (copies < h->second) continue;
      if (copies == h->second) answers = int(copies);
    }
    auto answer = [&](const uint8_t* d, size_t len, bool padded = true) {
      for (int i = 0; i < answers; ++i)
        if (padded)
          SendTo(ctrl_, d, len, to);
        else
          ::sendto(ctrl_, d, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    // Hosts retry with the same sequence number. A retry is answered again, but it is not logged
    // or triggered twice. The number is marked after the drop and hold checks, so a request lost
    // there still counts as new next time.
    const bool first = !seenSeq_[seq];
    seenSeq_[seq] = true;
    if (first) reqLog_.push_back(Parse(buf, size_t(n)));
    if (kind == 'P') {
      int32_t v = n >= 16 ? int32_t(Rd32(buf + 12)) : 0;
      if (first) putLog_.emplace_back(code, v);
      if (auto st = statusAnswers_.find(code); st != statusAnswers_.end()) {
        // A put the camera refuses: it answers with the status and keeps its register.
        uint8_t d[16];
        WrHeader(d, buf[2], 'r');
        Wr32(d + 4, seq);
        Wr32(d + 8, code);
        Wr32(d + 12, uint32_t(st->second));
        answer(d, sizeof d);
        continue;
      }
      // Memory puts leave no register behind; everything else, known code or not, is stored and
      // can be read back.
      if (!MemoryPut(code, buf, size_t(n))) regs_[code] = v;
      // Split into the two single registers, because interval and brightness are worked out from
      // those.
      if (code == kExposureGainCode && n >= 20) {  // time and gain in one block
        regs_[kExposureCode] = v;
        regs_[kGainCode] = int32_t(Rd32(buf + 16));
      }
      // First sends only: a repeated software trigger must not queue its frames again.
      if (first) OnTriggerPut(code, v);
      uint8_t d[12];
      WrHeader(d, buf[2], 'R');
      Wr32(d + 4, seq);
      Wr32(d + 8, code);
      answer(d, sizeof d);
      continue;
    }
    // get
    std::vector<uint8_t> payload;
    // The order decides: an answer set by the test, then code 0x52, then the memories, and last
    // the plain register, which is 0 if never put.
    if (auto it = answers_.find(code); it != answers_.end())
      payload = it->second;
    else if (code == 0x52)
      payload = {uint8_t(cmdseq_ ? 1 : 0)};
    else if (MemoryAnswer(code, buf, size_t(n), payload))
      ;
    else {
      payload.resize(4);
      Wr32(payload.data(), uint32_t(regs_[code]));
    }
    auto st = statusAnswers_.find(code);
    // The 'r' form has four more header bytes for the status, so the payload starts at 16 instead
    // of 12.
    const size_t hdr = st != statusAnswers_.end() ? 16 : 12;
    std::vector<uint8_t> d(hdr + payload.size());
    WrHeader(d.data(), buf[2], hdr == 16 ? 'r' : 'R');
    Wr32(&d[4], seq);
    Wr32(&d[8], code);
    if (hdr == 16) Wr32(&d[12], uint32_t(st->second));
    if (!payload.empty()) std::memcpy(&d[hdr], payload.data(), payload.size());
    answer(d.data(), d.size(), !unpadded_[code]);
  }
}

bool SimGigeCamera::triggerMode() const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = regs_.find(kTriggerModeCode);
  return it != regs_.end() && it->second != 0;
}

// Under the lock, for the first send of a put.
void SimGigeCamera::OnTriggerPut(uint32_t code, int32_t v) {
  // Leaving trigger mode ends continuous triggering, but frames already queued are still sent.
  if (code == kTriggerModeCode && v == 0) triggerLoop_ = false;
  if (code != kSoftwareTriggerCode) return;
  // A count of 5 queues five frames, 0xFFFF triggers until stopped, and 0 stops and also discards
  // the queue.
  const uint16_t count = uint16_t(v);
  if (count == 0) {  // stop
    triggerLoop_ = false;
    queued_ = 0;
    return;
  }
  // A lost trigger swallows the whole put, whatever its count; the host still gets its normal
  // answer. A stop is handled above and is never lost.
  if (lostTriggers_ > 0) {
    --lostTriggers_;
    return;
  }
  if (count == 0xFFFF)
    triggerLoop_ = true;
  else
    queued_ += count;
}

void SimGigeCamera::HardwareTrigger(uint32_t n) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = regs_.find(kTriggerModeCode);
  // Pulses count only while the mode register is 2 or more; otherwise they are ignored and not
  // saved up.
  if (it != regs_.end() && it->second >= 2) queued_ += n;
}

void SimGigeCamera::OnStream(bool broadcast) {
  uint8_t buf[1500];
  for (;;) {
    // CloseStream may close the socket from another thread: it is read under the lock.
    std::lock_guard<std::mutex> lk(mu_);
    const int in = broadcast ? bstream_ : stream_;
    if (in < 0) return;
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = ::recvfrom(in, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) return;
    if (n < 4 || !HasMagic(buf, size_t(n))) continue;
    switch (buf[3]) {
      case 'S':
        ++startPkts_;
        if (n < 18) break;
        // A start while streaming with other settings (its stop lost, or a host that starts
        // again at once) begins a new stream as a camera does; a repeated start changes nothing.
        if (!started_ || buf[4] != res_ || buf[7] != format_ || std::memcmp(buf + 8, startPkt_, 8) != 0 ||
            std::memcmp(&from, &streamHost_, sizeof from) != 0) {
          std::memcpy(startPkt_, buf + 8, 8);
          for (int i = 0; i < 4; ++i) startRoi_[i] = Rd16(buf + 8 + 2 * i);
          streamHost_ = from;
          res_ = buf[4];
          format_ = buf[7];
          dsize_ = DsizeOf(buf[6]);
          // Numbering starts again at 1 and the histories are emptied, so a resend request cannot
          // fetch a frame of the previous stream under the same number.
          sentFno_ = 0;
          lastAck_ = 0;
          history_.clear();
          sentBrightness_.clear();
          started_ = true;
        }
        break;
      case 'T':
        ++stopPkts_;
        started_ = false;
        break;
      case 'A':
        if (n >= 8) {
          uint32_t f = Rd32(buf + 4);
          // Moves forward only, so a late or repeated acknowledgement cannot shrink the send
          // window.
          if (f > lastAck_) lastAck_ = f;
        }
        break;
      case 'L': {
        if (n < 16 || !started_) break;
        ++resendReq_;
        const uint32_t fno = Rd32(buf + 4), first = Rd32(buf + 8), last = Rd32(buf + 12);
        auto it = history_.find(fno);
        if (it == history_.end()) break;
        const uint32_t total = Total(it->second.size());
        uint32_t a = first, b = last;
        // First and last both 0 ask for the whole frame: with 24 packets that is 0 to 23, while 5
        // and 7 give three packets. A range beyond the end stops at the total.
        if (first == 0 && last == 0) b = total - 1;
        // Resends suffer the same drops, repeats and reordering as first sends, so a host may have
        // to ask more than once.
        for (uint32_t p = a; p <= b && p < total; ++p) SendPacket(fno, p, it->second, true);
        if (!held_.empty()) {
          SendTo(stream_, held_.data(), held_.size(), streamHost_);
          held_.clear();
        }
        break;
      }
      default:
        break;
    }
  }
}

void SimGigeCamera::Loop() {
  while (running_) {
    // Sockets that were not opened are -1, which poll skips, leaving revents at 0. The stream
    // entries are filled in under the lock because CloseStream can change them.
    pollfd fds[6] = {{disc_, POLLIN, 0}, {ctrl_, POLLIN, 0}, {-1, POLLIN, 0},
                     {bcast_, POLLIN, 0}, {bctrl_, POLLIN, 0}, {-1, POLLIN, 0}};
    {
      std::lock_guard<std::mutex> lk(mu_);
      fds[2].fd = stream_;
      fds[5].fd = bstream_;
    }
    ::poll(fds, 6, 1);
    if (fds[0].revents) OnDiscovery(disc_);
    if (fds[3].revents) OnDiscovery(bcast_);
    if (fds[1].revents) OnControl(ctrl_);
    if (fds[4].revents) OnControl(bctrl_);
    if (fds[2].revents) OnStream(false);
    if (fds[5].revents) OnStream(true);
    std::lock_guard<std::mutex> lk(mu_);
    // A silent host loses its hold, so another can open the camera; a running stream is not
    // stopped by this.
    if (cid_ && clock_.NowMs() - lastHeartbeat_ > opt_.heartbeatTimeoutMs) cid_ = 0;
    if (!started_ || stream_ < 0) continue;
    const uint32_t next = sentFno_ + 1;
    const auto now = std::chrono::steady_clock::now();
    // With a window of 4 and frame 10 acknowledged, frames up to 14 may go out; a window of 0 sets
    // no limit.
    const bool allowed = (opt_.window == 0 || next <= lastAck_ + opt_.window) &&
                         now - lastFrame_ >= std::chrono::microseconds(FrameIntervalLocked());
    auto mode = regs_.find(kTriggerModeCode);
    const bool freeRunning = auto_ && (mode == regs_.end() || mode->second == 0);
    if ((queued_ > 0 || freeRunning || triggerLoop_) && allowed) {
      if (queued_ > 0) --queued_;
      // After a reset the next gap is not measured, since it began before the reset.
      if (resetGaps_.exchange(false)) {
        shortestGapUs_ = UINT32_MAX;
      } else if (sentFno_ > 0) {
        const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - lastFrame_).count();
        shortestGapUs_ = std::min<uint32_t>(shortestGapUs_, uint32_t(std::min<int64_t>(gap, UINT32_MAX - 1)));
      }
      // Taken before sending, so the interval runs from start to start and does not grow with the
      // time spent sending.
      lastFrame_ = now;
      SendFrame(next);
      sentFno_ = next;
    } else if (const uint64_t since = win::SystemClock().NowMs() - lastStatus_;
               sentFno_ > lastAck_ ? since >= 2 : opt_.idleStatusMs && since >= opt_.idleStatusMs) {
      // Unacknowledged frames are announced often; an idle stream (trigger mode, no frames
      // asked for) still reports its newest frame now and then, which a host takes for life.
      if (sentFno_ <= lastAck_) ++idleReports_;
      // Repeats at most every 2 ms while a sent frame is unacknowledged; without one, idleStatusMs
      // sets the pace and 0 turns these reports off.
      SendNewest(sentFno_);
    }
  }
}

}  // namespace gige::sim
