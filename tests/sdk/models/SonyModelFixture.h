// Cameras of the Sony-sensor family on the simulated USB host, reached only through the C
// interface: plug a simulated camera with its sensor side and frame source, list and open it,
// pull raw frames, and read the decoded register log and the library's log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Utf.h"
#include "sdk/api/Enumerate.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/api/ExportsForward.h"
#include "sdk/base/Log.h"
#include "sdk/usb/ModelTable.h"
#include "tests/sdk/api/LogTestUtil.h"
#include "tests/sdk/api/UsbHostFixture.h"
#include "tests/sim/usb/SimUsbSensor.h"

class SonyModelTest : public UsbHostFixture {
 protected:
  using Geometry = sim::SimFrameSource::Geometry;
  using Kind = sim::SimUsbSensor::Kind;
  using Bus = sim::SimUsbSensor::Bus;
  using Pairs = std::vector<std::pair<uint32_t, uint16_t>>;
  static constexpr unsigned kOptRaw = 0x04, kOptPixelFormat = 0x1A, kOptUpsideDown = 0x23;
  static constexpr unsigned kEventImage = 0x0004, kEventStill = 0x0005;

  // One simulated camera: the device, its sensor side and its frames.
  struct Camera {
    std::shared_ptr<sim::SimUsbCamera> dev;
    std::unique_ptr<sim::SimUsbSensor> sensor;
    std::unique_ptr<sim::SimFrameSource> frames;
    Geometry geometry;                // what the frame source serves, unless
    std::function<Geometry()> rule;  // a rule gives the geometry of each new frame
    ICam* h = nullptr;
  };

  void TearDown() override {
    for (auto& c : cameras_) {
      if (c->h) Nembra_Close(c->h);
      c->frames.reset();
      c->sensor.reset();
    }
    cameras_.clear();
    UsbHostFixture::TearDown();
    LogResetForTest();
  }

  // A camera with the product id on the bus; the bridge version word answers `version`.
  Camera& Plug(uint16_t pid, sim::SimUsbSensor::Bus bus, uint16_t version = 0x0400, uint16_t revision = 0x0100) {
    auto c = std::make_unique<Camera>();
    c->dev = std::make_shared<sim::SimUsbCamera>(kMakerUsbVendorId, pid, revision);
    c->sensor = std::make_unique<sim::SimUsbSensor>(*c->dev, bus);
    c->sensor->SetBridgeIdentity(0xFEFF, version);
    Camera* self = c.get();
    c->frames =
        std::make_unique<sim::SimFrameSource>(*c->dev, [self] { return self->rule ? self->rule() : self->geometry; });
    host.Add(c->dev);
    cameras_.push_back(std::move(c));
    return *cameras_.back();
  }

  // Lists the camera through Nembra_EnumV2 and opens it with Nembra_Open.
  ICam* Open(Camera& c) {
    std::vector<DeviceListEntry> list(kMaxDeviceList);
    list.resize(Nembra_EnumV2(list.data()));
    for (const DeviceListEntry& e : list)
      if (win::Utf16ToUtf8(e.id) == host.IdOf(*c.dev)) return c.h = Nembra_Open(e.id);
    ADD_FAILURE() << "not listed";
    return nullptr;
  }
  void Close(Camera& c) {
    Nembra_Close(c.h);
    c.h = nullptr;
  }
  // Closes the camera and takes it off the bus (cases of a table each plug their own).
  void Unplug(Camera& c) {
    Close(c);
    host.Remove(c.dev);
  }
  // Opens the camera and starts raw pull mode at the resolution, mains quantisation off.
  Camera& Start(Camera& c, int pixelFormat = 0, unsigned resolution = 0) {
    EXPECT_NE(Open(c), nullptr);
    Nembra_put_HZ(c.h, 2);
    EXPECT_EQ(Nembra_put_eSize(c.h, resolution), S_OK);
    EXPECT_EQ(StartRaw(c, pixelFormat), S_OK);
    return c;
  }
  // The line length the model programmed last (option 0x87).
  int LineLength(Camera& c) {
    int v = 0;
    EXPECT_EQ(Nembra_get_Option(c.h, 0x87, &v), S_OK);
    return v;
  }

  // Pull mode with raw output (or processed output) in the given pixel format, automatic
  // exposure off.
  HRESULT StartRaw(Camera& c, int pixelFormat = 0, bool raw = true) {
    Nembra_put_AutoExpoEnable(c.h, 0);
    Nembra_put_Option(c.h, kOptRaw, raw ? 1 : 0);
    Nembra_put_Option(c.h, kOptUpsideDown, 0);
    Nembra_put_Option(c.h, kOptPixelFormat, pixelFormat);
    {
      std::lock_guard lk(mu_);
      images_ = stills_ = 0;
    }
    return Nembra_StartPullModeWithCallback(c.h, &SonyModelTest::OnEvent, this);
  }
  // Waits for an event of the kind (real time; the bound only matters on a loaded machine)
  // and pulls the frame (and its information, when asked for).
  bool Pull(Camera& c, std::vector<uint8_t>& out, bool still = false, FrameInfo* frameInfo = nullptr) {
    {
      std::unique_lock lk(mu_);
      unsigned& n = still ? stills_ : images_;
      timedOut_ = !cv_.wait_for(lk, std::chrono::seconds(20), [&] { return n > 0; });
      if (timedOut_) return false;
      --n;
    }
    uint8_t info[104] = {};
    const bool ok = Nembra_PullImageV4(c.h, out.data(), still ? 1 : 0, 0, 0, info) == S_OK;
    if (frameInfo) std::memcpy(frameInfo, info, sizeof info);
    return ok;
  }
  // Whether the last Pull found no frame announced at all (rather than one that went before it
  // was pulled).
  bool LastWaitTimedOut() const { return timedOut_; }
  // Waits until an option's value satisfies pred (real time, bounded like Pull).
  template <class Pred>
  bool WaitForOption(Camera& c, unsigned option, Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int v = 0;
    while (Nembra_get_Option(c.h, option, &v) == S_OK && !pred(v)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return pred(v);
  }
  // Pulls n live frames and checks each one against the frames the simulator served.
  void ExpectFramesMatch(Camera& c, size_t n, uint32_t imageBytes) {
    std::vector<uint8_t> buf(imageBytes + 64, 0xEE);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(Pull(c, buf)) << "frame " << i;
      EXPECT_GE(c.frames->Match(buf.data(), imageBytes), 0) << "frame " << i;
      EXPECT_EQ(buf[imageBytes], 0xEE);
    }
  }

  // Pulls n live frames like ExpectFramesMatch; the tick count and sequence number of each
  // frame's trailer reach its frame information, the ticks divided by the model's divisor
  // (divisor 0: the frame information carries neither).
  void ExpectStampedFrames(Camera& c, size_t n, uint32_t imageBytes, double divisor) {
    std::vector<uint8_t> buf(imageBytes + 64, 0xEE);
    for (size_t i = 0; i < n; ++i) {
      FrameInfo info{};
      ASSERT_TRUE(Pull(c, buf, false, &info)) << "frame " << i;
      const int64_t m = c.frames->Match(buf.data(), imageBytes);
      ASSERT_GE(m, 0) << "frame " << i;
      if (divisor == 0) {
        EXPECT_EQ(info.flag & 3, 0u);
        continue;
      }
      EXPECT_EQ(info.flag & 3, 3u);
      EXPECT_EQ(info.seq, uint32_t(m));
      EXPECT_EQ(info.timestamp, uint64_t(double(1000003ull * uint64_t(m + 1)) / divisor));
    }
  }

  // The writes to the given registers, in order.
  static Pairs Only(const Pairs& all, std::initializer_list<uint32_t> regs) {
    Pairs out;
    for (const auto& p : all)
      if (std::find(regs.begin(), regs.end(), p.first) != regs.end()) out.push_back(p);
    return out;
  }
  // The last value written to a register.
  static uint16_t Last(const Pairs& writes, uint32_t reg) {
    for (auto it = writes.rbegin(); it != writes.rend(); ++it)
      if (it->first == reg) return it->second;
    ADD_FAILURE() << "no write of 0x" << std::hex << reg;
    return 0;
  }
  // A value spread over consecutive byte registers, low byte first, from the last writes.
  static uint32_t Value(const Pairs& writes, uint32_t firstReg, unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint32_t(Last(writes, firstReg + i)) << (8 * i);
    return v;
  }

  void CaptureLog() {
    logPath_ = dir / "log.txt";
    const std::string p = logPath_.string();
    ASSERT_EQ(Nembra_log_File(std::u16string(p.begin(), p.end()).c_str()), S_OK);
    DllputPrivateFlag(0x8300, 0x8300);
  }
  std::vector<std::string> LogLines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : logtest::Lines(logtest::ReadAll(logPath_))) {
      std::string m = logtest::Msg(l);
      if (m.rfind(prefix, 0) == 0) out.push_back(m);
    }
    return out;
  }

 private:
  static void OnEvent(unsigned code, void* ctx) {
    auto* self = static_cast<SonyModelTest*>(ctx);
    std::lock_guard lk(self->mu_);
    if (code == kEventImage) ++self->images_;
    if (code == kEventStill) ++self->stills_;
    self->cv_.notify_all();
  }
  std::vector<std::unique_ptr<Camera>> cameras_;
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned images_ = 0, stills_ = 0;
  bool timedOut_ = false;
  std::filesystem::path logPath_;
};
