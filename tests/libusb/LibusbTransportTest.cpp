// The libusb transport's own code on simulated cameras behind the tests' libusb: enumeration
// and open by path, asynchronous reads completed on the transport's event thread, cancel,
// pipe abort, device removal, the close that waits for every read still under way, and the
// hot-plug watch that reports devices arriving and leaving.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb/LibusbDevice.h"
#include "platform/usb/UsbHotplug.h"
#include "tests/sim/usb/SimLibusb.h"

namespace {

constexpr uint16_t kVendor = 0x3E7A, kProduct = 0x1234;
constexpr uint8_t kPipe = 0x81;

class LibusbTransport : public testing::Test {
 protected:
  void SetUp() override {
    cam = std::make_shared<sim::SimUsbCamera>(kVendor, kProduct, 0x0100);
    sim::LibusbPlug(cam, 3, {1, 4});
  }
  void TearDown() override { sim::LibusbUnplugAll(); }

  // Lists the camera through libusb and opens it by its path.
  std::unique_ptr<usb::UsbDevice> Open() {
    std::unique_ptr<usb::UsbDevice> dev;
    const auto list = usb::LibusbHost().Enumerate(usb::kUsbDeviceClassText);
    if (list.size() != 1) return dev;
    EXPECT_EQ(usb::LibusbHost().Open(list[0].path, &dev), usb::UsbStatus::Ok);
    return dev;
  }

  // One read with its own buffer and completion event.
  struct Read {
    explicit Read(uint32_t n) : bytes(n, 0) {
      r.buffer = bytes.data();
      r.length = n;
      r.done = &done;
    }
    std::vector<uint8_t> bytes;
    win::Event done{true, false};
    usb::UsbAsyncRead r;
  };

  std::shared_ptr<sim::SimUsbCamera> cam;
};

TEST_F(LibusbTransport, ListsAndOpensTheCameraByItsBusLocation) {
  const auto list = usb::LibusbHost().Enumerate(usb::kUsbDeviceClassText);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].vendorId, kVendor);
  EXPECT_EQ(list[0].productId, kProduct);
  EXPECT_EQ(list[0].path, std::string("\\\\?\\usb#vid_3e7a&pid_1234#3-1.4#") + usb::kUsbDeviceClassText);
  std::unique_ptr<usb::UsbDevice> dev;
  // Another location names no device.
  std::string elsewhere = list[0].path;
  elsewhere.replace(elsewhere.find("#3-1.4#"), 7, "#3-1.5#");
  EXPECT_EQ(usb::LibusbHost().Open(elsewhere, &dev), usb::UsbStatus::NotFound);
  ASSERT_EQ(usb::LibusbHost().Open(list[0].path, &dev), usb::UsbStatus::Ok);
  uint8_t d[18] = {};
  ASSERT_EQ(dev->GetDeviceDescriptor(d), usb::UsbStatus::Ok);
  EXPECT_EQ(d[8] | d[9] << 8, kVendor);
  EXPECT_EQ(d[12] | d[13] << 8, 0x0100);
}

TEST_F(LibusbTransport, ReadsCompleteOnTheEventThreadInOrder) {
  auto dev = Open();
  ASSERT_TRUE(dev);
  Read a(8), b(8), c(8);
  ASSERT_EQ(dev->SubmitRead(kPipe, a.r), usb::UsbStatus::Pending);
  ASSERT_EQ(dev->SubmitRead(kPipe, b.r), usb::UsbStatus::Pending);
  EXPECT_TRUE(a.r.inFlight);
  cam->QueueData(kPipe, {1, 2, 3, 4, 5});
  cam->QueueZlp(kPipe);
  ASSERT_TRUE(a.done.Wait(10000));
  ASSERT_TRUE(b.done.Wait(10000));
  EXPECT_EQ(a.r.status, usb::UsbStatus::Ok);
  EXPECT_EQ(a.r.actual, 5u);
  EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin(), a.bytes.begin() + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(a.r.inFlight);
  EXPECT_EQ(b.r.status, usb::UsbStatus::Ok);
  EXPECT_EQ(b.r.actual, 0u);
  // A stall reaches the read as its status.
  cam->QueueFail(kPipe, usb::UsbStatus::Stall);
  ASSERT_EQ(dev->SubmitRead(kPipe, c.r), usb::UsbStatus::Pending);
  ASSERT_TRUE(c.done.Wait(10000));
  EXPECT_EQ(c.r.status, usb::UsbStatus::Stall);
}

TEST_F(LibusbTransport, CancelAndAbortEndWaitingReads) {
  auto dev = Open();
  ASSERT_TRUE(dev);
  Read one(16), two(16), three(16), other(16);
  cam->QueueSilence(kPipe);
  ASSERT_EQ(dev->SubmitRead(kPipe, one.r), usb::UsbStatus::Pending);
  ASSERT_EQ(dev->SubmitRead(kPipe, two.r), usb::UsbStatus::Pending);
  ASSERT_EQ(dev->SubmitRead(kPipe, three.r), usb::UsbStatus::Pending);
  ASSERT_EQ(dev->SubmitRead(0x82, other.r), usb::UsbStatus::Pending);
  // Cancel ends only the read it names.
  dev->Cancel(two.r);
  ASSERT_TRUE(two.done.Wait(10000));
  EXPECT_EQ(two.r.status, usb::UsbStatus::Cancelled);
  EXPECT_FALSE(one.done.IsSet());
  // Abort ends every read of its pipe, the silent one too, and leaves the other pipe's.
  ASSERT_EQ(dev->AbortPipe(kPipe), usb::UsbStatus::Ok);
  ASSERT_TRUE(one.done.Wait(10000));
  ASSERT_TRUE(three.done.Wait(10000));
  EXPECT_EQ(one.r.status, usb::UsbStatus::Cancelled);
  EXPECT_EQ(three.r.status, usb::UsbStatus::Cancelled);
  EXPECT_FALSE(other.done.IsSet());
  cam->PushEvent({9, 8});
  ASSERT_TRUE(other.done.Wait(10000));
  EXPECT_EQ(other.r.actual, 2u);
}

TEST_F(LibusbTransport, RemovalEndsReadsAndMarksTheDevice) {
  auto dev = Open();
  ASSERT_TRUE(dev);
  Read a(16), b(16);
  ASSERT_EQ(dev->SubmitRead(kPipe, a.r), usb::UsbStatus::Pending);
  ASSERT_EQ(dev->SubmitRead(kPipe, b.r), usb::UsbStatus::Pending);
  cam->QueueGone(kPipe);
  ASSERT_TRUE(a.done.Wait(10000));
  ASSERT_TRUE(b.done.Wait(10000));
  EXPECT_EQ(a.r.status, usb::UsbStatus::NoDevice);
  EXPECT_EQ(b.r.status, usb::UsbStatus::NoDevice);
  EXPECT_TRUE(dev->IsRemoved());
}

// Closing with reads under way cancels them and returns only after each has ended, also one
// that ends a moment after its cancel and still writes into its buffer: no read outlives the
// handle or the memory it was given.
TEST_F(LibusbTransport, CloseWaitsForEveryReadUnderWay) {
  auto dev = Open();
  ASSERT_TRUE(dev);
  auto waiting = std::make_unique<Read>(32);
  auto late = std::make_unique<Read>(32);
  cam->QueueDeaf(kPipe);
  ASSERT_EQ(dev->SubmitRead(kPipe, late->r), usb::UsbStatus::Pending);
  ASSERT_EQ(dev->SubmitRead(kPipe, waiting->r), usb::UsbStatus::Pending);
  EXPECT_EQ(sim::LibusbTransfersInFlight(), 2);
  dev.reset();
  EXPECT_TRUE(waiting->done.IsSet());
  EXPECT_TRUE(late->done.IsSet());
  EXPECT_EQ(waiting->r.status, usb::UsbStatus::Cancelled);
  EXPECT_EQ(late->r.status, usb::UsbStatus::Cancelled);
  EXPECT_EQ(late->bytes[0], 0xDD);  // its last write came before the close returned
  EXPECT_FALSE(late->r.inFlight);
  EXPECT_EQ(sim::LibusbTransfersInFlight(), 0);
  waiting.reset();
  late.reset();  // freed after the close: AddressSanitizer sees any later write
}

}  // namespace

namespace {

// What a hot-plug watch heard, in order, on its own thread.
struct Heard {
  std::mutex mu;
  std::vector<bool> events;
  win::Event one{false, false};
  void Add(bool arrived) {
    {
      std::lock_guard lk(mu);
      events.push_back(arrived);
    }
    one.Set();
  }
  std::vector<bool> Take() {
    std::lock_guard lk(mu);
    return events;
  }
};

TEST(LibusbHotplug, ArrivalsAndRemovalsReachTheWatchUntilItStops) {
  Heard heard;
  usb::UsbHotplugWatch watch;
  ASSERT_TRUE(watch.Start([&](bool arrived) { heard.Add(arrived); }));
  EXPECT_FALSE(watch.Start([](bool) {})) << "one start per watch";
  sim::LibusbPlug(std::make_shared<sim::SimUsbCamera>(kVendor, kProduct, 0x0100), 1, {2});
  ASSERT_TRUE(heard.one.Wait(10000));
  sim::LibusbPlug(std::make_shared<sim::SimUsbCamera>(kVendor, kProduct, 0x0100), 1, {3});
  ASSERT_TRUE(heard.one.Wait(10000));
  sim::LibusbUnplugAll();
  for (int i = 0; i < 2 && heard.Take().size() < 4; ++i) ASSERT_TRUE(heard.one.Wait(10000));
  EXPECT_EQ(heard.Take(), (std::vector<bool>{true, true, false, false}));

  // Nothing is heard after Stop.
  watch.Stop();
  EXPECT_FALSE(watch.Running());
  sim::LibusbPlug(std::make_shared<sim::SimUsbCamera>(kVendor, kProduct, 0x0100), 1, {4});
  sim::LibusbUnplugAll();
  EXPECT_EQ(heard.Take().size(), 4u);
}

}  // namespace
