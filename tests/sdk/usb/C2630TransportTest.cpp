// Block plans and tolerant tails of the C2630 family, and its stream control.
#include "sdk/usb/C2630.h"
#include "tests/sdk/usb/UsbSimFixture.h"

namespace {

constexpr uint32_t kBs = 65536;

std::vector<uint8_t> BlockPattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13);
  return v;
}

TEST(C2630Plan, BlockCountsAndFlags) {
  struct Case {
    uint32_t frame, count, flags, last;
  };
  for (const Case& c : {Case{3 * kBs, 4, 1, 0}, Case{2 * kBs + 1000, 4, 4, 1000}, Case{2 * kBs + 32768, 3, 2, 32768},
                        Case{100, 2, 4, 100}, Case{16384, 1, 2, 16384}}) {
    UsbGrabContext ctx;
    ctx.frameSize = c.frame;
    ctx.blockSize = kBs;
    ctx.bytesCopied = 77;
    Calc2630(&ctx);
    EXPECT_EQ(ctx.blockCount, c.count) << c.frame;
    EXPECT_EQ(ctx.flags, c.flags) << c.frame;
    EXPECT_EQ(ctx.lastBlockBytes, c.last) << c.frame;
    EXPECT_EQ(ctx.bytesCopied, 0u);
  }
}

class C2630TransportTest : public UsbSimTest {
 protected:
  void SetUp() override {
    UsbSimTest::SetUp();
    cam = NewCamera(2);
    model = MakeModel(0, int32_t(kBs));
    usbObj = std::make_unique<C2630>(nullptr, &model, nullptr, AddCamera(cam).c_str());
    ASSERT_EQ(usbObj->bNewOpen(true, false), S_OK);
    cam->ClearRequests();
  }
  // Runs one frame over blocks of the given sizes (0 = zero-length packet); the stream's
  // data bytes in order are returned through `stream`.
  int Grab(uint32_t frameSize, std::initializer_list<uint32_t> blocks, std::vector<uint8_t>* frame,
           std::vector<uint8_t>* stream) {
    stream->clear();
    for (uint32_t n : blocks) {
      auto b = BlockPattern(n, uint8_t(stream->size()));
      stream->insert(stream->end(), b.begin(), b.end());
      cam->QueueData(kFrameEp, b);
    }
    frame->assign(frameSize, 0);
    return UsbGrabFrame(usbObj.get(), frame->data(), &stop, frameSize, 1000);
  }

  std::shared_ptr<sim::SimUsbCamera> cam;
  DeviceModel model{};
  std::unique_ptr<C2630> usbObj;
  win::Event stop{true, false};
};

TEST_F(C2630TransportTest, ShortLastBlockIsCompletedByOneMore) {
  std::vector<uint8_t> frame, stream;
  // 3 x block size: a third block 10 bytes short, then those 10 bytes, then the empty block.
  ASSERT_EQ(Grab(3 * kBs, {kBs, kBs, kBs - 10, 10, 0}, &frame, &stream), 1);
  EXPECT_EQ(frame, stream);
  EXPECT_EQ(usbObj->Retries(), 0u);

  // 2 x block size + 1000: 990, then 10.
  ASSERT_EQ(Grab(2 * kBs + 1000, {kBs, kBs, 990, 10, 0}, &frame, &stream), 1);
  EXPECT_EQ(frame, stream);
  // 968 is the shortest tail accepted.
  ASSERT_EQ(Grab(2 * kBs + 1000, {kBs, kBs, 968, 32, 0}, &frame, &stream), 1);
  EXPECT_EQ(frame, stream);

  // A tail that is a multiple of 16384 has no closing empty block, unless it came short.
  ASSERT_EQ(Grab(2 * kBs + 32768, {kBs, kBs, 32768}, &frame, &stream), 1);
  EXPECT_EQ(frame, stream);
  ASSERT_EQ(Grab(2 * kBs + 32768, {kBs, kBs, 32760, 8, 0}, &frame, &stream), 1);
  EXPECT_EQ(frame, stream);
  EXPECT_EQ(usbObj->Retries(), 0u);
  EXPECT_EQ(cam->PendingReads(), 0u);
}

TEST_F(C2630TransportTest, BadBlocksAreRejected) {
  struct Case {
    const char* what;
    uint32_t n;  // number of the judged block
    uint32_t got;
  };
  // Frame 2 x block size + 1000, judged block by block through the handler.
  for (const Case& c : {Case{"tail 33 short", 3, 967}, Case{"tail too long", 3, 1001}, Case{"short middle", 2, kBs - 1},
                        Case{"long middle", 1, kBs + 1}, Case{"data in the empty block", 4, 1}}) {
    std::vector<uint8_t> frame(2 * kBs + 1000);
    UsbGrabContext ctx;
    ctx.frame = frame.data();
    ctx.frameSize = uint32_t(frame.size());
    ctx.blockSize = kBs;
    uint32_t got[kUsbMaxSlots] = {};
    ctx.bytesTransferred = got;
    Calc2630(&ctx);
    for (uint32_t i = 1; i < c.n; ++i) {
      got[0] = i < 3 ? kBs : 1000;
      ASSERT_TRUE(usbObj->OnGrabPacket(&ctx, 0)) << c.what;
    }
    got[0] = c.got;
    EXPECT_FALSE(usbObj->OnGrabPacket(&ctx, 0)) << c.what;
    EXPECT_EQ(ctx.blocksDone.load(), c.n - 1) << c.what;
  }
}

TEST_F(C2630TransportTest, ARejectedFrameIsPlannedAgain) {
  std::vector<uint8_t> frame, stream;
  // 967 bytes is rejected; the frame restarts with a fresh plan and reads the next one.
  cam->QueueData(kFrameEp, BlockPattern(kBs, 1));
  cam->QueueData(kFrameEp, BlockPattern(kBs, 2));
  cam->QueueData(kFrameEp, BlockPattern(967, 3));
  cam->QueueZlp(kFrameEp);  // already requested for the first attempt
  ASSERT_EQ(Grab(2 * kBs + 1000, {kBs, kBs, 1000, 0}, &frame, &stream), 1);
  // The empty block of the first attempt became the first block of the second, which is
  // wrong for a first block: a second retry, then the clean frame.
  EXPECT_EQ(frame, stream);
  EXPECT_EQ(usbObj->Retries(), 2u);
  EXPECT_EQ(cam->PendingReads(), 0u);
}

TEST_F(C2630TransportTest, FpgaRepliesAreTakenWithoutTheirStatusByte) {
  cam->SetReg(0x0020, 0x0102);
  cam->SetFpgaStatus(0);
  uint16_t v = 0;
  ASSERT_EQ(usbObj->bReadFPGA(0x0020, &v), S_OK);
  EXPECT_EQ(v, 0x0102);
}

TEST_F(C2630TransportTest, StreamControl) {
  EXPECT_EQ(usbObj->bLegacyInit(0), S_FALSE);
  EXPECT_EQ(usbObj->bLegacyInit(1), S_FALSE);
  EXPECT_TRUE(cam->Requests().empty());

  ASSERT_EQ(usbObj->Set2630Format(1920, 1080), S_OK);
  auto f = cam->RequestsOf(0x11);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].setup.value, 1920);
  EXPECT_EQ(f[0].setup.index, 1080);

  cam->SetBulkStopAfter(3);
  ASSERT_EQ(usbObj->bLegacyInit(4), S_OK);
  EXPECT_EQ(cam->RequestsOf(0x37).size(), 4u);
  EXPECT_EQ(cam->RequestsOf(0x01).at(0).setup.index, 0x000F);

  // A stream that never stops is reported, not taken for stopped.
  cam->ClearRequests();
  cam->SetBulkStopAfter(-1);
  const uint64_t t0 = clock.NowMs();
  EXPECT_EQ(usbObj->bLegacyInit(4), HRESULT(0x8007001F));
  EXPECT_EQ(cam->RequestsOf(0x37).size(), 100u);
  EXPECT_EQ(clock.NowMs() - t0, 1000u);

  // A failed poll never reads as stopped.
  cam->FailRequest(0x37, usb::UsbStatus::Timeout, 2);  // the interface path sends a failed request twice
  const int r = bIsBulkStop(usbObj.get());
  EXPECT_EQ(r & 0xFF, 0);
  EXPECT_LT(r, 0);

  cam->ClearRequests();
  usbObj->bLegacyFini();
  EXPECT_EQ(cam->RequestsOf(0x17).size(), 1u);
  EXPECT_EQ(cam->RequestsOf(0x37).size(), 100u);
}

TEST_F(C2630TransportTest, OlderRevisionsWaitInsteadOfPolling) {
  auto old = NewCamera(1);
  C2630 u(nullptr, &model, nullptr, AddCamera(old).c_str());
  ASSERT_EQ(u.bNewOpen(true, false), S_OK);
  old->ClearRequests();
  struct Case {
    uint8_t mode;
    uint64_t ms;
  };
  for (const Case& c : {Case{2, 20}, Case{3, 10}, Case{4, 150}, Case{5, 0}}) {
    const uint64_t t0 = clock.NowMs();
    ASSERT_EQ(u.bLegacyInit(c.mode), S_OK);
    EXPECT_EQ(clock.NowMs() - t0, c.ms) << int(c.mode);
  }
  EXPECT_TRUE(old->RequestsOf(0x37).empty());
}

}  // namespace
