// Start and stop of a USB camera object over the simulated USB device: the start and stop
// commands of both protocols, the trigger mode of mixed-trigger devices, fan and cooler at a
// legacy stop, and the frame counter and statistics of a stream.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/win/Clock.h"
#include "platform/win/Utf.h"
#include "sdk/api/ImplUsb.h"
#include "sdk/api/UsbStream.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/usb/UsbGrab.h"
#include "tests/sdk/api/BaseImplFixture.h"
#include "tests/sdk/api/UsbHostFixture.h"
#include "tests/sim/usb/SimUsbCamera.h"

namespace {

namespace fs = std::filesystem;
constexpr uint8_t kBulkIn = 0x81;

// A model backend on the generic USB side: its capability word is chosen by the test, and it
// notes the fan and cooler switches it is given.
class StreamUsb : public CUsb {
 public:
  StreamUsb(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : CUsb(nullptr, 1, model, config, path, 4, false) {}
  uint64_t GetFeatures() override { return featureWord; }
  HRESULT SetFan(int speed) override {
    switches.push_back("fan " + std::to_string(speed));
    return S_OK;
  }
  HRESULT SetTecEnable(int on) override {
    switches.push_back("tec " + std::to_string(on));
    return S_OK;
  }
  uint64_t featureWord = 0;
  std::vector<std::string> switches;
};

// The camera object of that backend: starts at any resolution and reads raw 8-bit frames
// from the bulk pipe.
class UsbStreamCam : public ImplUsb<StreamUsb> {
 public:
  using ImplUsb<StreamUsb>::ImplUsb;
  HRESULT ApplyResolution(uint8_t, HRESULT) override { return S_OK; }
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override {
    // A long time-out: a stop aborts the pipe instead of waiting for the reads.
    return UsbGrabFrame(this, frame.data, stop, width * height, 60000);
  }
};

class UsbStreamTest : public UsbHostFixture {
 protected:
  void TearDown() override {
    if (cam) cam->Close();
    UsbHostFixture::TearDown();
  }

  UsbStreamCam* Make(uint64_t flags, uint16_t linkWord, uint64_t featureWord = 0) {
    model = SimImplModel(flags);
    model.usbblocksize = 4096;
    dev = std::make_shared<sim::SimUsbCamera>(0x5A5A, 0x1234, linkWord);
    dev->SetStreamGate(true);  // frames flow only between the start and the stop command
    host.Add(dev);
    const std::u16string id = win::Utf8ToUtf16(host.IdOf(*dev));
    const std::string opt = "ini=" + (dir / "c.ini").string();
    CameraConfig* cfg = Implcfg(&model, std::u16string(opt.begin(), opt.end()).c_str());
    obj = new UsbStreamCam(id.c_str(), cfg, &model);
    obj->featureWord = featureWord;
    obj->FirstOpen();
    cam = obj->cam();
    return obj;
  }
  HRESULT Start() {
    return cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0);
  }
  size_t Frames() {
    std::lock_guard l(r.mu);
    return r.seqs.size();
  }
  // The stream commands among the requests since the last clear: "8a", "8b", "88" (close),
  // "01/<mode>" (legacy start and stop), "17" (legacy end).
  std::vector<std::string> Commands() const {
    std::vector<std::string> v;
    char text[16];
    for (const auto& q : dev->Requests()) {
      const uint8_t c = q.setup.request;
      if (c == 0x01)
        std::snprintf(text, sizeof text, "01/%u", unsigned(q.setup.value));
      else if (c == 0x17 || c == 0x88 || c == 0x8A || c == 0x8B)
        std::snprintf(text, sizeof text, "%02x", unsigned(c));
      else
        continue;
      v.push_back(text);
    }
    return v;
  }
  void QueueFrames(int n) {
    for (int i = 0; i < n; ++i) dev->QueueData(kBulkIn, std::vector<uint8_t>(64 * 48, uint8_t(i)));
  }
  struct Stat {
    uint32_t grabOk, directRetry, badPacket;
  };
  Stat Stats() {
    uint32_t w[16] = {};
    EXPECT_EQ(cam->ReadPtr("stat", w, 0), S_OK);
    return {w[0], w[4], w[5]};
  }

  std::shared_ptr<sim::SimUsbCamera> dev;
  DeviceModel model{};
  Recorder r;  // outlives the camera, which TearDown closes
  UsbStreamCam* obj = nullptr;
  ICam* cam = nullptr;
};

TEST_F(UsbStreamTest, StartAndStopCommandsFollowTheProtocolAndTheModel) {
  constexpr uint64_t kMix = 1ull << 1;
  const struct {
    const char* name;
    uint64_t flags;
    uint16_t linkWord;
    uint64_t features;
    uint8_t triggerMode;
    uint32_t mix;
    std::vector<std::string> start, stop, switches;
    std::vector<uint16_t> trigger;
  } cases[] = {
      {"newer protocol", 0, 0x0100, 0, 0, 0, {"8a"}, {"8b"}, {}, {}},
      {"newer protocol, fan and cooler stay", FLAG_FAN | FLAG_TEC_ONOFF | FLAG_TEC, 0x0200, 0, 0, 0, {"8a"}, {"8b"},
       {}, {}},
      {"legacy", 0, 0x0005, 0, 0, 0, {"01/3"}, {"01/0", "17"}, {}, {}},
      {"legacy with fan", FLAG_FAN, 0x0005, 0, 0, 0, {"01/3"}, {"01/0", "17"}, {"fan 0"}, {}},
      {"legacy with switchable cooler", FLAG_FAN | FLAG_TEC_ONOFF | FLAG_TEC, 0x0005, 0, 0, 0, {"01/3"},
       {"01/0", "17"}, {"fan 0", "tec 0"}, {}},
      {"legacy cooler without its switch", FLAG_TEC, 0x0005, 0, 0, 0, {"01/3"}, {"01/0", "17"}, {}, {}},
      // The model bits make the stop a newer-protocol one; the start goes by the link word.
      {"newer model, old link word", FLAG_USB32, 0x0005, 0, 0, 0, {"01/3"}, {"8b"}, {}, {}},
      {"newer model over USB 3.0", FLAG_USB32_OVER_USB30 | FLAG_FAN, 0x0100, 0, 0, 0, {"8a"}, {"8b"}, {}, {}},
      {"external trigger, mixed", 0, 0x0100, kMix, 2, 1, {"8a"}, {"8b"}, {}, {3}},
      {"external trigger only", 0, 0x0005, kMix, 2, 0, {"01/3"}, {"01/0", "17"}, {}, {2}},
      {"software trigger", 0, 0x0100, kMix, 1, 0, {"8a"}, {"8b"}, {}, {}},
      {"external trigger, device cannot mix", 0, 0x0100, 0, 2, 1, {"8a"}, {"8b"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.flags, c.linkWord, c.features);
    obj->triggerMode_ = c.triggerMode;
    obj->triggerMix_ = c.mix;
    dev->ClearRequests();
    const size_t writesBefore = dev->RegWrites().size();
    ASSERT_EQ(Start(), S_OK);
    EXPECT_EQ(Commands(), c.start);
    EXPECT_TRUE(dev->Streaming());
    std::vector<uint16_t> trigger;
    const auto writes = dev->RegWrites();
    for (size_t i = writesBefore; i < writes.size(); ++i)
      if (writes[i].reg == kRegTriggerMode) trigger.push_back(writes[i].value);
    EXPECT_EQ(trigger, c.trigger);
    obj->switches.clear();
    dev->ClearRequests();
    cam->Stop(0);
    EXPECT_EQ(Commands(), c.stop);
    EXPECT_FALSE(dev->Streaming());
    EXPECT_EQ(obj->switches, c.switches);
    EXPECT_EQ(dev->PendingReads(), 0u);
    cam->Close();
    cam = nullptr;
    host.Remove(dev);
  }
}

TEST_F(UsbStreamTest, AFailedStartCommandFailsTheStartCleanly) {
  for (uint16_t linkWord : {uint16_t(0x0100), uint16_t(0x0005)}) {
    SCOPED_TRACE(linkWord);
    Make(0, linkWord);
    const uint8_t code = linkWord >= 256 ? 0x8A : 0x01;
    dev->FailRequest(code, usb::UsbStatus::Timeout);
    dev->ClearRequests();
    EXPECT_EQ(Start(), HRESULT(0x8007001F));
    // Stopped again: the stop command went out and no thread is left reading the pipe.
    EXPECT_EQ(Commands(), linkWord >= 256 ? (std::vector<std::string>{"8a", "8b"})
                                          : (std::vector<std::string>{"01/3", "01/0", "17"}));
    EXPECT_EQ(dev->PendingReads(), 0u);
    EXPECT_EQ(obj->RequestFailures(), 1u);

    // The next start works, and begins a new count of request time-outs.
    QueueFrames(2);
    ASSERT_EQ(Start(), S_OK);
    EXPECT_EQ(obj->RequestFailures(), 0u);
    EXPECT_TRUE(Eventually([&] { return Frames() == 2; }));
    cam->Stop(0);
    cam->Close();
    cam = nullptr;
    host.Remove(dev);
    r.seqs.clear();
  }
}

TEST_F(UsbStreamTest, FrameCounterAndStatisticsOfAStream) {
  // A legacy device is closed at every stop and opened again by the next start.
  for (uint16_t linkWord : {uint16_t(0x0100), uint16_t(0x0005)}) {
    SCOPED_TRACE(linkWord);
    Make(0, linkWord);
    const int resetsBefore = dev->PipeResets();
    dev->QueueData(kBulkIn, std::vector<uint8_t>(100, 0));  // a short block: one retried frame
    QueueFrames(5);
    ASSERT_EQ(Start(), S_OK);
    ASSERT_TRUE(Eventually([&] { return Frames() == 5; }));
    EXPECT_EQ(obj->frameCount_.load(), 5u);
    cam->Stop(0);
    EXPECT_EQ(dev->PipeResets() - resetsBefore, 1);  // once, as the grab thread starts
    Stat s = Stats();
    EXPECT_EQ(s.grabOk, 5u);
    EXPECT_EQ(s.directRetry, linkWord >= 256 ? 1u : 0u);  // a close clears the reader's counts
    EXPECT_EQ(s.badPacket, linkWord >= 256 ? 1u : 0u);

    // A new start counts from zero.
    QueueFrames(3);
    ASSERT_EQ(Start(), S_OK);
    ASSERT_TRUE(Eventually([&] { return Frames() == 8; }));
    EXPECT_EQ(obj->frameCount_.load(), 3u);
    EXPECT_EQ(Stats().grabOk, 3u);
    cam->Stop(0);
    cam->Close();
    cam = nullptr;
    host.Remove(dev);
    r.seqs.clear();
  }
}

}  // namespace
