// Shared pieces of the GenICam tests: a memory port, a log capture and a stepping clock.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/Clock.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/TLXml.h"
#include "tests/TempDir.h"

namespace gtest_genicam {

namespace fs = std::filesystem;

struct TempDir : testutil::TempDir {
  TempDir() : testutil::TempDir("nembragc") {}
};

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// Device memory behind a port: 64 KiB from address 0. A read or write can be made to fail
// or to transfer one byte less than asked.
struct MemPort {
  std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0);
  HRESULT failWith = S_OK;
  uint64_t failAddr = ~0ull;  // reads and writes of this address fail with failAddrWith
  HRESULT failAddrWith = S_OK;
  bool shortTransfer = false;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;

  void Put(uint64_t addr, const std::string& bytes) { std::memcpy(mem.data() + addr, bytes.data(), bytes.size()); }
  void Put32(uint64_t addr, uint32_t v) { std::memcpy(mem.data() + addr, &v, 4); }

  genicam::PortAccess Reader() {
    return [this](uint64_t addr, uint8_t* buf, size_t* count) -> HRESULT {
      if (failWith != S_OK) return failWith;
      if (addr == failAddr) return failAddrWith;
      if (addr > mem.size() || *count > mem.size() - addr) return E_INVALIDARG;
      std::memcpy(buf, mem.data() + addr, *count);
      if (shortTransfer) --*count;
      return S_OK;
    };
  }
  genicam::PortAccess Writer() {
    return [this](uint64_t addr, uint8_t* buf, size_t* count) -> HRESULT {
      if (failWith != S_OK) return failWith;
      if (addr == failAddr) return failAddrWith;
      if (addr > mem.size() || *count > mem.size() - addr) return E_INVALIDARG;
      writes.emplace_back(addr, std::vector<uint8_t>(buf, buf + *count));
      std::memcpy(mem.data() + addr, buf, *count);
      if (shortTransfer) --*count;
      return S_OK;
    };
  }
};

// The library's log written to a temporary file with every class on.
class LogCapture {
 public:
  LogCapture() {
    LogResetForTest();
    Nembra_log_File(file_.u16string().c_str());
    PrivateFlagOr(LogVerbose | LogDebug | LogError);
  }
  ~LogCapture() { LogResetForTest(); }
  std::string Text() const { return ReadAll(file_); }
  size_t Count(const std::string& piece) const {
    const std::string t = Text();
    size_t n = 0;
    for (size_t p = t.find(piece); p != std::string::npos; p = t.find(piece, p + 1)) ++n;
    return n;
  }
  bool Has(const std::string& piece) const { return Count(piece) > 0; }

 private:
  TempDir dir_;
  fs::path file_ = dir_.path / "log.txt";
};

// Time moves only when the test says so; a sleeper blocks until its time has come, so the
// test knows exactly where a periodic thread stands.
class StepClock : public win::Clock {
 public:
  uint64_t NowMs() override {
    std::lock_guard<std::mutex> lk(mu_);
    return us_ / 1000;
  }
  uint64_t NowUs() override {
    std::lock_guard<std::mutex> lk(mu_);
    return us_;
  }
  void SleepMs(uint32_t ms) override {
    std::unique_lock<std::mutex> lk(mu_);
    const uint64_t target = us_ + uint64_t(ms) * 1000;
    ++sleeps_;
    blocked_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return us_ >= target || released_; });
    blocked_ = false;
  }
  void AdvanceMs(uint64_t ms) {
    std::lock_guard<std::mutex> lk(mu_);
    us_ += ms * 1000;
    cv_.notify_all();
  }
  // Moves time on by ms and waits (real time, bounded) until a sleeper blocks again.
  bool Step(uint64_t ms) {
    const uint64_t s = Sleeps();
    AdvanceMs(ms);
    return WaitBlocked(s);
  }
  uint64_t Sleeps() {
    std::lock_guard<std::mutex> lk(mu_);
    return sleeps_;
  }
  // Waits (real time, bounded) until a sleeper blocks after more than `since` sleeps.
  bool WaitBlocked(uint64_t since) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return blocked_ && sleeps_ > since; });
  }
  // Lets every sleep return at once (before the sleeping thread is stopped), or again block.
  void Release(bool released = true) {
    std::lock_guard<std::mutex> lk(mu_);
    released_ = released;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t us_ = 1'000'000'000;
  uint64_t sleeps_ = 0;
  bool blocked_ = false;
  bool released_ = false;
};

}  // namespace gtest_genicam
