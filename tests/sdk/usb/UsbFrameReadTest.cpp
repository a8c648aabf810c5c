// Reading frames in bulk blocks from scripted streams of the simulated camera.
#include <numeric>
#include <thread>

#include "sdk/usb/UsbGrab.h"
#include "tests/sdk/usb/UsbSimFixture.h"

namespace {

std::vector<uint8_t> StreamPattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

class UsbFrameReadTest : public UsbSimTest {
 protected:
  void SetUp() override {
    UsbSimTest::SetUp();
    cam = NewCamera(0x0100);
    model = MakeModel(0, 4096);
    id = AddCamera(cam);
  }
  std::unique_ptr<CUsb> Open(const std::u16string& devId) {
    auto u = std::make_unique<CUsb>(nullptr, 1, &model, nullptr, devId.c_str(), 4, false);
    EXPECT_EQ(u->bNewOpen(false, false), S_OK);
    u->openStatus_ = S_OK;
    return u;
  }
  // Queues a frame cut into blocks of the given sizes; returns the frame's bytes.
  std::vector<uint8_t> QueueFrame(std::initializer_list<size_t> blocks, uint8_t seed = 1) {
    std::vector<uint8_t> all;
    for (size_t n : blocks) {
      auto b = StreamPattern(n, uint8_t(seed + all.size()));
      all.insert(all.end(), b.begin(), b.end());
      cam->QueueData(kFrameEp, b);
    }
    return all;
  }

  std::shared_ptr<sim::SimUsbCamera> cam;
  DeviceModel model{};
  std::u16string id;
  win::Event stop{true, false};
};

TEST_F(UsbFrameReadTest, FramesAreSplitIntoFullBlocksAndATail) {
  auto u = Open(id);
  std::vector<uint8_t> frame(10000);
  auto want = QueueFrame({4096, 4096, 1808});
  EXPECT_EQ(UsbGrabFrame(u.get(), frame.data(), &stop, 10000, 1000), 1);
  EXPECT_EQ(frame, want);

  // An exact multiple of the block size ends with a zero-length packet.
  std::vector<uint8_t> f2(8192);
  want = QueueFrame({4096, 4096}, 9);
  cam->QueueZlp(kFrameEp);
  EXPECT_EQ(UsbGrabFrame(u.get(), f2.data(), &stop, 8192, 1000), 1);
  EXPECT_EQ(f2, want);
  EXPECT_EQ(u->BlocksWithData(), 5u);
  EXPECT_EQ(cam->PendingReads(), 0u);
}

TEST_F(UsbFrameReadTest, ABlockOfWrongLengthRestartsTheFrame) {
  auto u = Open(id);
  std::vector<uint8_t> frame(10000);
  cam->QueueData(kFrameEp, StreamPattern(100, 0));  // short block where a full one belongs
  auto want = QueueFrame({4096, 4096, 1808});
  EXPECT_EQ(UsbGrabFrame(u.get(), frame.data(), &stop, 10000, 1000), 1);
  EXPECT_EQ(frame, want);
  EXPECT_EQ(u->Retries(), 1u);
  EXPECT_EQ(u->BadBlocks(), 1u);

  // A long block where the tail belongs is as bad. Retry count 2: the third bad block gives up.
  for (int i = 0; i < 3; ++i) QueueFrame({4096, 4096, 4096});
  EXPECT_EQ(UsbGrabFrame(u.get(), frame.data(), &stop, 10000, 1000), 0);
  EXPECT_EQ(u->Retries(), 3u);
  EXPECT_EQ(u->BadBlocks(), 4u);
}

TEST_F(UsbFrameReadTest, SilenceEndsByNoPacketTimeoutOrTimeout) {
  auto u = Open(id);
  std::vector<uint8_t> frame(10000);
  u->noPacketTimeout_ = 10;
  cam->QueueSilence(kFrameEp);
  EXPECT_EQ(UsbGrabFrame(u.get(), frame.data(), &stop, 10000, 3000), -3);
  EXPECT_GE(cam->PipeAborts(), 2);

  // In trigger mode the no-packet time-out does not apply: the caller's time-out ends it.
  u->triggerMode_ = 1;
  cam->QueueSilence(kFrameEp);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(UsbGrabFrame(u.get(), frame.data(), &stop, 10000, 30), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
  EXPECT_EQ(cam->PendingReads(), 0u);
  EXPECT_GE(cam->PipeResets(), 2);
}

TEST_F(UsbFrameReadTest, StopAndAbortFromAnotherThreadGiveNoFrame) {
  auto u = Open(id);
  std::vector<uint8_t> frame(10000);
  // Stop while reads are in flight: the call returns once they are aborted.
  auto whenReading = [&] {
    while (cam->PendingReads() < 3) std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  std::thread t([&] {
    whenReading();
    stop.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    u->AbortPipe();
  });
  EXPECT_EQ(UsbGrabFrame(u.get(), frame.data(), &stop, 10000, 1000), 0);
  t.join();
  stop.Reset();
  EXPECT_EQ(cam->PendingReads(), 0u);

  // An abort alone makes the pending read fail as aborted.
  std::thread a([&] {
    whenReading();
    u->AbortPipe();
  });
  EXPECT_EQ(UsbGrabFrame(u.get(), frame.data(), &stop, 10000, 1000), 0);
  a.join();
  EXPECT_EQ(cam->PendingReads(), 0u);
}

TEST_F(UsbFrameReadTest, RepeatedErrorsWithoutDataExhaustTheBudget) {
  auto u = Open(id);
  std::vector<uint8_t> frame(10000);
  int results[6];
  for (int& r : results) {
    cam->QueueFail(kFrameEp, usb::UsbStatus::Stall);
    r = UsbGrabFrame(u.get(), frame.data(), &stop, 10000, 50);
    // The stall ended the first read; the others were aborted with it.
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(results[i], 0) << i;
  EXPECT_EQ(results[5], -1);
  EXPECT_EQ(cam->PendingReads(), 0u);

  // A completed block refills the budget.
  auto want = QueueFrame({4096, 4096, 1808});
  EXPECT_EQ(UsbGrabFrame(u.get(), frame.data(), &stop, 10000, 1000), 1);
  EXPECT_EQ(u->ErrorBudget(), 5);
}

TEST_F(UsbFrameReadTest, VanishedDeviceGivesMinus2) {
  // Interface path: the failed pipe reset tells that the device is gone.
  auto u = Open(id);
  std::vector<uint8_t> frame(10000);
  cam->QueueGone(kFrameEp);
  EXPECT_EQ(UsbGrabFrame(u.get(), frame.data(), &stop, 10000, 1000), -2);
  EXPECT_EQ(UsbGrabFrame(u.get(), frame.data(), &stop, 10000, 1000), -2);

  // Driver path: a general failure and the removal query.
  auto d = NewCamera(0x0100);
  host.AddDriver(d, "kestrix-3-1234");
  auto v = Open(u"3-1234");
  d->SetRemovalAnswer(true);
  d->QueueFail(kFrameEp, usb::UsbStatus::Io);
  EXPECT_EQ(UsbGrabFrame(v.get(), frame.data(), &stop, 10000, 1000), -2);
  d->QueueFail(kFrameEp, usb::UsbStatus::Timeout);  // any later error: gone at once
  EXPECT_EQ(UsbGrabFrame(v.get(), frame.data(), &stop, 10000, 1000), -2);
  EXPECT_EQ(d->PendingReads(), 0u);
}

TEST_F(UsbFrameReadTest, ReadsThatOutliveTheFinalWaitAreCancelledBeforeBuffersGo) {
  auto u = Open(id);
  u->SetFinalWaitMs(5);
  u->noPacketTimeout_ = 5;
  std::vector<uint8_t> frame(10000);
  cam->QueueDeaf(kFrameEp);  // ignores the pipe abort
  EXPECT_EQ(UsbGrabFrame(u.get(), frame.data(), &stop, 10000, 1000), -1);
  // The read ended (it wrote its last byte) before the call returned.
  EXPECT_EQ(cam->PendingReads(), 0u);
  EXPECT_EQ(u->TransferBuffer(0)[0], 0xDD);
  u->CloseUSB();  // frees the buffers; nothing may touch them any more
  u->DelHandle();
}

TEST_F(UsbFrameReadTest, SlowGrabPausesBeforeEachRead) {
  auto u = Open(id);
  g_cfg.SlowUsbGrab = 7;
  std::vector<uint8_t> frame(10000);
  QueueFrame({4096, 4096, 1808});
  const uint64_t t0 = clock.NowMs();
  EXPECT_EQ(UsbGrabFrame(u.get(), frame.data(), &stop, 10000, 1000), 1);
  EXPECT_EQ(clock.NowMs() - t0, 21u);
}

}  // namespace
