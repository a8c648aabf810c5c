// The stand-alone guide port over a simulated guide-capable USB camera and over a fake HID
// guide device.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "sdk/api/St4Port.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/usb/ModelTable.h"
#include "tests/sim/SimCam.h"
#include "tests/sim/usb/SimUsbCamera.h"

namespace {

// Tests the guide port's connect, guide and state calls on both routes, a HID device and a USB
// camera. The fixture installs a fake HID host and a simulated USB host. Opening a HID path yields
// a guide that logs its output reports into the host's list, which a test then compares byte by
// byte. The guide holds a bare pointer to that list, so the host must outlive it. The connection
// outlasts a single call, so every test starts and ends disconnected.
struct FakeGuide : st4::HidGuide {
  std::vector<std::vector<uint8_t>>* sent;
  uint8_t running;
  bool accept;
  FakeGuide(std::vector<std::vector<uint8_t>>* s, uint8_t r, bool a) : sent(s), running(r), accept(a) {}
  bool SetOutputReport(const uint8_t* report, size_t length) override {
    sent->emplace_back(report, report + length);
    return accept;
  }
  bool GetInputReport(uint8_t* report, size_t length) override {
    if (length < 2 || report[0] != 5) return false;
    report[1] = running;
    return true;
  }
};

struct FakeHidHost : st4::HidHost {
  std::vector<std::string> paths;
  std::vector<std::string> opened;  // every path an open was tried on
  std::vector<std::string> broken;  // paths that do not open
  std::vector<std::vector<uint8_t>> sent;
  // This and the next field are copied into the guide at Open, so a test must set them before it
  // connects.
  uint8_t running = 0;
  bool accept = true;
  std::vector<std::string> Paths(uint16_t vid, uint16_t pid) override {
    EXPECT_EQ(vid, 0x10C4);
    EXPECT_EQ(pid, 0x82CD);
    return paths;
  }
  std::unique_ptr<st4::HidGuide> Open(const std::string& path) override {
    opened.push_back(path);
    for (const std::string& b : broken)
      if (b == path) return nullptr;
    return std::make_unique<FakeGuide>(&sent, running, accept);
  }
};

class St4PortTest : public ::testing::Test {
 protected:
  // Disconnecting drops whichever of the two connections is held.
  void SetUp() override {
    // Disconnect first, so that no connection from before is still held when the hosts are
    // swapped.
    DllST4Connect(0);
    st4::SetHidHostForTest(&hid);
    usb.Install();
  }
  void TearDown() override {
    // The held guide points into hid.sent, so it is dropped while hid still exists.
    DllST4Connect(0);
    st4::SetHidHostForTest(nullptr);
    usb.Uninstall();
  }
  std::shared_ptr<sim::SimUsbCamera> PlugGuideCamera() {
    // The product id must equal the simulated device's, 0x5E04, for the device to match this
    // model.
    sim::SimModelBuilder("ExpGuideCam").Name(u"Exp Guide Cam").ProductId(0x5E04).Flags(FLAG_CMOS | FLAG_RAW8 | FLAG_ST4).Register();
    auto cam = std::make_shared<sim::SimUsbCamera>(kMakerUsbVendorId, 0x5E04, 0x0100);
    usb.Add(cam);
    return cam;
  }
  FakeHidHost hid;
  sim::SimUsbHost usb;
};

TEST_F(St4PortTest, NothingConnected) {
  EXPECT_EQ(DllST4Connect(1), 0);
  EXPECT_EQ(DllST4PlusGuide(0, 100), 0);
  EXPECT_EQ(DllST4PlusGuideState(), 0);
  EXPECT_EQ(DllST4Connect(0), 1);  // disconnecting with nothing connected
}

TEST_F(St4PortTest, HidReportsCarryDirectionAndDuration) {
  hid.paths = {"/dev/hidraw7", "/dev/hidraw9"};
  ASSERT_EQ(DllST4Connect(1), 1);
  EXPECT_EQ(DllST4Connect(1), 1);  // the first connection stays
  EXPECT_EQ(hid.opened, std::vector<std::string>{"/dev/hidraw7"});
  EXPECT_EQ(DllST4PlusGuide(0, 1000), 1);
  EXPECT_EQ(DllST4PlusGuide(3, 0x1234), 1);
  // Report 3 carries 0x82 plus the direction, then the duration with its low byte first: 1000 is
  // 0x03E8, sent as E8 03.
  const std::vector<std::vector<uint8_t>> want = {{3, 0x82, 0xE8, 0x03}, {3, 0x85, 0x34, 0x12}};
  EXPECT_EQ(hid.sent, want);
  // Directions beyond the port's four are refused and not sent.
  EXPECT_EQ(DllST4PlusGuide(4, 100), 0);
  EXPECT_EQ(DllST4PlusGuide(0x7E, 100), 0);
  EXPECT_EQ(hid.sent.size(), 2u);
  EXPECT_EQ(DllST4PlusGuideState(), 0);
  EXPECT_EQ(DllST4Connect(0), 1);
  EXPECT_EQ(DllST4PlusGuide(0, 100), 0);
}

TEST_F(St4PortTest, HidAnswersAndFailures) {
  hid.paths = {"/dev/hidraw1"};
  hid.running = 1;
  hid.accept = false;
  ASSERT_EQ(DllST4Connect(1), 1);
  EXPECT_EQ(DllST4PlusGuideState(), 1);
  EXPECT_EQ(DllST4PlusGuide(1, 10), 0);  // the device refused the report
  // An existing connection would stay and hide the new path list, so it is dropped first.
  DllST4Connect(0);
  // Only the first device listed is tried; when it does not open, nothing is connected.
  hid.paths = {"/dev/hidraw2", "/dev/hidraw3"};
  // The second path would open, so a fallback to it would show as a result of 1 and a second entry
  // in opened.
  hid.broken = {"/dev/hidraw2"};
  hid.opened.clear();
  EXPECT_EQ(DllST4Connect(1), 0);
  EXPECT_EQ(hid.opened, std::vector<std::string>{"/dev/hidraw2"});
}

TEST_F(St4PortTest, UsbCameraIsPreferredAndGuidedByVendorRequests) {
  auto cam = PlugGuideCamera();
  hid.paths = {"/dev/hidraw7"};
  ASSERT_EQ(DllST4Connect(1), 1);
  EXPECT_TRUE(hid.opened.empty());
  // The camera route answers with an HRESULT, where success is 0; the HID route answers 1 for a
  // report that was sent.
  EXPECT_EQ(DllST4PlusGuide(2, 1000), S_OK);
  EXPECT_EQ(DllST4PlusGuide(4, 1000), E_INVALIDARG);
  EXPECT_EQ(DllST4PlusGuide(0x7E, 1000), E_INVALIDARG);
  const auto guides = cam->RequestsOf(0x84);
  // One request for three calls: the two refused directions sent nothing.
  ASSERT_EQ(guides.size(), 1u);
  EXPECT_EQ(guides[0].setup.requestType, usb::kVendorOut);
  EXPECT_EQ(guides[0].setup.value, 33);  // 1000 ms in units of 30
  // The remainder of the split: 33 * 30 = 990, which leaves 10 of the 1000 ms.
  EXPECT_EQ(guides[0].setup.index, 10);
  EXPECT_EQ(guides[0].setup.length, 0);
  EXPECT_TRUE(cam->RequestsOf(0x86).empty());
  EXPECT_TRUE(cam->RequestsOf(0x00).empty());
  EXPECT_EQ(DllST4PlusGuideState(), 0);
  EXPECT_EQ(cam->RequestsOf(0x81).size(), 1u);
  EXPECT_EQ(DllST4Connect(0), 1);
  EXPECT_EQ(DllST4PlusGuide(2, 1000), 0);
}

}  // namespace
