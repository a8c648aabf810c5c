/*
 * Builds big-endian command frames and exchanges them with one card through its register file. A
 * read or write puts its frame at the command offset, polls an acknowledgement word for its own
 * request number and, for a read, then fetches the reply. lock_ is held over that whole exchange,
 * because commands, acknowledgements and replies use fixed offsets that a second request would
 * overwrite. FPGA and mode commands take the same lock but only write. Separate from this, a
 * counter under holdMu_ reserves the card for one user; the port methods do not check it.
 */
#include "sdk/genicam/PciBase.h"

#include <cstring>

#include "sdk/base/Log.h"

namespace pci {

namespace {

// Upper half of an acknowledgement word, with the request number below it: request 0x0012 is
// answered by 0xAAAA0012.
constexpr uint32_t kAckMark = 0xAAAA;
constexpr uint32_t kHoldPollMs = 10;

// Keeps only the low 16 bits of v; PutBe32 relies on that when it passes its whole value for the
// lower half.
void PutBe16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

void PutBe32(uint8_t* p, uint32_t v) {
  PutBe16(p, v >> 16);
  PutBe16(p + 2, v);
}

// One's-complement addition of the big-endian words of bytes [from, to) onto sum; an odd
// last byte is paired with a zero byte.
uint32_t AddWords(const std::vector<uint8_t>& c, size_t from, size_t to, uint32_t sum) {
  for (size_t i = from; i < to; i += 2) {
    sum += uint32_t(c[i]) << 8 | (i + 1 < to ? c[i + 1] : 0u);
    // Folds the carry back in: 0xFFFF + 0x0002 = 0x10001 becomes 0x0002. One fold per word is
    // enough, since the sum was at most 0xFFFF before the addition.
    if (sum > 0xFFFF) sum = (sum & 0xFFFF) + 1;
  }
  return sum;
}

// Prefix, command descriptor and address of a memory command, then both checksums.
std::vector<uint8_t> Framed(uint16_t command, uint16_t scdLength, uint16_t id, uint32_t address, size_t total) {
  // The zero fill leaves the checksum fields, bytes 2 to 5, empty. They are computed by Checksums,
  // which callers run after the payload is in place.
  std::vector<uint8_t> c(total, 0);
  c[0] = 0x01;
  PutBe16(&c[8], 0x4001);
  PutBe16(&c[10], command);
  PutBe16(&c[12], scdLength);
  PutBe16(&c[14], id);
  PutBe32(&c[20], address);  // bytes 16-19: the upper half of the 64-bit address, 0
  return c;
}

// The first checksum covers bytes 8 to 15; the second continues from that sum through the last
// byte. Any change to the frame from byte 8 on after this call invalidates them.
void Checksums(std::vector<uint8_t>& c) {
  const uint32_t head = AddWords(c, 8, 16, 0);
  PutBe16(&c[2], ~head & 0xFFFF);
  PutBe16(&c[4], ~AddWords(c, 16, c.size(), head) & 0xFFFF);
}

void Erase(std::string& s, std::string_view piece) {
  const size_t at = s.find(piece);
  if (at != std::string::npos) s.erase(at, piece.size());
}

}  // namespace

// The search is case-sensitive, so only lower-case pieces are removed. "\\?\pci#ven_12ab&dev_0001"
// becomes "12ab&0001".
std::string CardName(std::string_view path) {
  std::string s(path);
  Erase(s, "\\\\?\\pci#ven_");
  Erase(s, "dev_");
  Erase(s, "subsys_");
  Erase(s, "rev_");
  Erase(s, std::string("#") + pcie::kInterfaceClass);
  return s;
}

std::vector<uint8_t> ReadCommand(uint16_t id, uint32_t address, uint16_t length) {
  // The 12 counted bytes are the 64-bit address, two bytes left zero and the 16-bit length, which
  // therefore sits at 26.
  std::vector<uint8_t> c = Framed(0x0800, 12, id, address, 28);
  PutBe16(&c[26], length);
  Checksums(c);
  return c;
}

std::vector<uint8_t> WriteCommand(uint16_t id, uint32_t address, const uint8_t* data, uint32_t n) {
  // The counted part is the 8 address bytes plus the data: n = 4 gives 12 in a 28-byte frame. At
  // kMaxWriteBytes the frame is 65511 + 24 = 65535 bytes.
  std::vector<uint8_t> c = Framed(0x0802, uint16_t(n + 8), id, address, 24 + size_t(n));
  if (n) std::memcpy(&c[24], data, n);
  Checksums(c);
  return c;
}

std::vector<uint8_t> FpgaCommand(uint8_t number) {
  // Request number and checksums stay zero, as nothing waits for an answer to this command.
  std::vector<uint8_t> c(28, 0);
  c[0] = c[1] = 0x05;
  PutBe16(&c[8], 0x4001);
  c[10] = 0xA0;
  c[11] = number;
  PutBe16(&c[12], 12);
  const uint8_t tail[6] = {0x01, 0x08, 0x0A, 0x08, 0x00, 0x08};
  std::memcpy(&c[16], tail, sizeof tail);
  return c;
}

std::vector<uint8_t> ModeCommand(uint32_t tap, uint8_t bits, uint8_t cl) {
  std::vector<uint8_t> c = FpgaCommand(0);
  // Clears the payload FpgaCommand filled in, so that only the header is reused. The tap value
  // then lies unaligned at bytes 19 to 22.
  std::memset(&c[16], 0, 12);
  c[16] = 0x04;
  c[17] = cl;
  c[18] = bits;
  PutBe32(&c[19], tap);
  return c;
}

PciBase::PciBase(std::string name, std::unique_ptr<pcie::RegisterFile> file, std::string path)
    : name_(std::move(name)), path_(std::move(path)), file_(std::move(file)) {
  // One byte longer than the driver may fill, so the text stays zero-terminated for the log.
  char info[pcie::kInfoBytes + 1] = {};
  uint32_t returned = 0;
  // The driver's information text is only logged; a driver without it is no reason to stop.
  if (file_) file_->Control(pcie::kControlInfo, info, pcie::kInfoBytes, &returned);
  if (LogDebugOn()) {
    LogPrint("%s: sys = %s", "PciBase", info);
    LogPrint("%s: id = %s", "PciBase", name_.c_str());
  }
}

PciBase::~PciBase() = default;

HRESULT PciBase::writefile(const std::vector<uint8_t>& data) {
  uint32_t done = 0;
  const DWORD e = file_->WriteAt(kCommandOffset, data.data(), uint32_t(data.size()), &done);
  if (e) {
    if (LogErrorOn()) LogPrint("%s: errno = %u", "writefile", unsigned(e));
    return HRESULT_FROM_WIN32(e);
  }
  // Success is the byte count, for example 28, not S_OK; callers must test for a negative value.
  return HRESULT(done);
}

HRESULT PciBase::readfile(void* buffer, uint32_t n, uint64_t offset, uint32_t* got) {
  *got = 0;
  const DWORD e = file_->ReadAt(offset, buffer, n, got);
  if (e) {
    if (LogErrorOn()) LogPrint("%s: errno = %u", "readfile", unsigned(e));
    return HRESULT_FROM_WIN32(e);
  }
  return S_OK;
}

// Reads once before looking at the clock, so even a zero time-out gets one try. The pause is a
// tenth of the time-out, 5 ms for 50. Comparing the number keeps a word left by an earlier request
// from passing as this answer.
HRESULT PciBase::WaitAck(uint64_t offset, uint16_t id, uint32_t timeoutMs) {
  win::Clock& clock = win::DefaultClock();
  const uint64_t start = clock.NowMs();
  for (;;) {
    uint8_t w[4] = {};
    uint32_t got = 0;
    const HRESULT hr = readfile(w, 4, offset, &got);
    if (hr < 0) return hr;
    const uint32_t word = uint32_t(w[0]) << 24 | uint32_t(w[1]) << 16 | uint32_t(w[2]) << 8 | w[3];
    if (got == 4 && word >> 16 == kAckMark && (word & 0xFFFF) == id) return S_OK;
    clock.SleepMs(timeoutMs / 10);
    if (clock.NowMs() - start >= timeoutMs) return RPC_E_TIMEOUT;
  }
}

HRESULT PciBase::ReadPort(uint64_t address, void* buffer, uint32_t* length, uint32_t timeoutMs) {
  HRESULT hr;
  if (!buffer || !length || *length == 0 || *length > kMaxReadBytes || address > 0xFFFFFFFFu) {
    hr = E_INVALIDARG;
  } else {
    std::lock_guard<std::mutex> lk(lock_);
    // Only the low 16 bits travel, so the number wraps to 0 after 65535.
    const uint16_t id = uint16_t(++requests_);
    hr = writefile(ReadCommand(id, uint32_t(address), uint16_t(*length)));
    if (hr >= 0) hr = WaitAck(kReadAckOffset, id, timeoutMs);
    if (hr >= 0) {
      // Room for the 16-byte header and the data, rounded up to four bytes: a length of 5 gives
      // 24.
      std::vector<uint8_t> reply((size_t(*length) + 16 + 3) & ~size_t(3));
      uint32_t got = 0;
      hr = readfile(reply.data(), uint32_t(reply.size()), kResponseOffset, &got);
      if (hr >= 0) {
        // Only what came after the header is register data; a reply without any is no answer.
        if (got <= 16 || got > reply.size()) {
          hr = kHrShortTransfer;
        } else {
          // Cuts off the rounding bytes: 24 received for a length of 5 leaves 8, of which 5 are
          // copied.
          const uint32_t data = std::min(got - 16, *length);
          std::memcpy(buffer, reply.data() + 16, data);
          *length = data;
          // Counts the header too, so callers take the data size from *length.
          hr = HRESULT(got);
        }
      }
    }
  }
  if (hr < 0 && LogErrorOn()) LogPrint("%s: hr = 0x%08x", "ReadPort", unsigned(hr));
  return hr;
}

HRESULT PciBase::WritePort(uint64_t address, const void* data, uint32_t length) {
  HRESULT hr;
  if ((!data && length) || length > kMaxWriteBytes || address > 0xFFFFFFFFu) {
    hr = E_INVALIDARG;
  } else {
    std::lock_guard<std::mutex> lk(lock_);
    const uint16_t id = uint16_t(++requests_);
    hr = writefile(WriteCommand(id, uint32_t(address), static_cast<const uint8_t*>(data), length));
    if (hr >= 0) hr = WaitAck(kWriteAckOffset, id, kWriteAckTimeoutMs);
  }
  if (hr < 0 && LogErrorOn()) LogPrint("%s: hr = 0x%08x", "WritePort", unsigned(hr));
  return hr < 0 ? hr : S_OK;
}

// Needs the lock although it awaits nothing: otherwise it could overwrite a command another thread
// has just written.
HRESULT PciBase::Unacknowledged(const std::vector<uint8_t>& command) {
  std::lock_guard<std::mutex> lk(lock_);
  return writefile(command);
}

HRESULT PciBase::WriteFPGA(uint8_t number) {
  const HRESULT hr = Unacknowledged(FpgaCommand(number));
  if (LogDebugOn()) LogPrint("%s: cmd = %hhu, hr = %08x", "WriteFPGA", number, unsigned(hr));
  return hr;
}

HRESULT PciBase::WriteMode(uint32_t tap, uint8_t bits, uint8_t cl) { return Unacknowledged(ModeCommand(tap, bits, cl)); }

bool PciBase::TryHold() {
  std::lock_guard<std::mutex> lk(holdMu_);
  if (hold_ == 0) return false;
  --hold_;
  return true;
}

// Tries before checking the time, so ms = 0 still makes one attempt. holdMu_ is free during the
// sleep, which lets Unhold in.
bool PciBase::Hold(uint32_t ms, win::Clock& clock) {
  const uint64_t start = clock.NowMs();
  for (;;) {
    if (TryHold()) return true;
    if (clock.NowMs() - start >= ms) return false;
    clock.SleepMs(kHoldPollMs);
  }
}

// Call once per successful TryHold or Hold. A surplus call would raise the count to 2 and admit
// two users.
void PciBase::Unhold() {
  std::lock_guard<std::mutex> lk(holdMu_);
  ++hold_;
}

}  // namespace pci
