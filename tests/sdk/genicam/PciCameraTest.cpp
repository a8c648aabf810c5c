// A PCIe camera as a host reaches it: the PCIe backend enabled, the card's camera listed
// under its "|" id, opened by id, serial number or name, driven through its description's
// features, streamed frame by frame against the card's pattern, stopped (also while a read
// waits for a frame) and closed; the card hold between two openers and the card watch; the
// shut-down.
#include <dirent.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "platform/win/Utf.h"
#include "tests/sdk/genicam/CameraDescription.h"
#include "tests/sdk/genicam/PciHarness.h"
#include "tests/FakeClock.h"

namespace {

using namespace gtest_genicam;

// Memory commands of a kind (0x0800 read, 0x0802 write) the card saw for an address.
size_t Accesses(pcisim::SimCard& card, uint16_t command, uint64_t address) {
  size_t n = 0;
  for (const auto& c : card.Commands()) {
    if (c.size() < 24 || (c[10] << 8 | c[11]) != command) continue;
    uint64_t a = 0;
    for (int i = 16; i < 24; ++i) a = a << 8 | c[i];
    n += a == address;
  }
  return n;
}

// The threads of this process.
std::set<pid_t> Threads() {
  std::set<pid_t> out;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.insert(pid_t(std::atoi(e->d_name)));
    closedir(d);
  }
  return out;
}

// CPU time in seconds that these threads of the process have used (an ended one adds nothing).
double CpuSeconds(const std::vector<pid_t>& threads) {
  double sum = 0;
  for (pid_t tid : threads) {
    // The kernel's CPU clock of one thread, as pthread_getcpuclockid forms it from a thread id.
    const clockid_t clock = clockid_t((~unsigned(tid) << 3) | 6);
    timespec t{};
    if (clock_gettime(clock, &t) == 0) sum += double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  }
  return sum;
}

class PciCamera : public PciTest {
 protected:
  void SetUp() override {
    PciTest::SetUp();
    spec.cls = "PciCls";
    spec.userId = "Bench Left";
    spec.width = kStreamW;
    spec.height = kStreamH;
    spec.pixelFormats = {{"Mono8", 0}, {"Mono12", 2}};
    spec.tapGeometries = {{"Geometry_1X2_1Y", 0x12000000}};
  }
  CameraSpec spec;
};

TEST_F(PciCamera, ListsOpensStreamsThePatternAndCloses) {
  LogCapture log;
  auto card = AddCamera("inst0", spec);
  card->Put32(camreg::kMaxFrameRate, 1000);
  Listed();
  EXPECT_EQ(notifications.load(), 1);
  EXPECT_EQ(card->InfoRequests(), 1u);
  EXPECT_TRUE(log.Has("pcicam_init"));
  std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(std::u16string(l[0].id), CardId("inst0"));
  EXPECT_EQ(std::u16string(l[0].displayname), u"Test Model");
  ASSERT_NE(l[0].model, nullptr);

  for (const std::u16string& id : {CardId("inst0"), std::u16string(u"sn:SER0001"), std::u16string(u"name:Bench Left")}) {
    ICam* h = Open(id);
    ASSERT_NE(h, nullptr) << win::Utf16ToUtf8(id);
    EXPECT_EQ(OpenStatus(h), S_OK) << win::Utf16ToUtf8(id);
    Close(h);
  }
  EXPECT_EQ(Open(u"sn:SER0002"), nullptr);
  EXPECT_EQ(Open(u"name:"), nullptr);
  EXPECT_EQ(Open(u"|nocard"), nullptr);

  ICam* h = Open(CardId("inst0"));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Nembra_put_Option(h, 0x04, 1), S_OK);  // raw frames, to compare bytes
  ASSERT_GE(Nembra_put_AutoExpoEnable(h, 0), 0);
  ASSERT_GE(Nembra_put_Option(h, 0x2D, 100), 0);
  EXPECT_GE(Nembra_put_ExpoTime(h, 20000), 0);
  EXPECT_GE(Nembra_put_ExpoAGain(h, 300), 0);
  EXPECT_GE(Nembra_put_Option(h, 0x1A, 2), 0);  // 12 bits
  EXPECT_EQ(card->Reg32(camreg::kPixelFormat), 2u);
  EXPECT_GE(Nembra_put_Option(h, 0x1A, 0), 0);
  EXPECT_EQ(card->Reg32(camreg::kPixelFormat), 0u);

  card->ClearCommands();
  ASSERT_EQ(Nembra_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
  EXPECT_TRUE(card->StreamOpen());
  EXPECT_EQ(card->FpgaCommands(), std::vector<uint8_t>{14});
  const auto modes = card->Modes();
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].tap, 0x12000000u);  // the only geometry, sent without a device read
  EXPECT_EQ(modes[0].bits, 8);
  EXPECT_EQ(modes[0].cl, 0);
  EXPECT_EQ(card->Reg32(camreg::kWidth), kStreamW);
  EXPECT_EQ(card->Reg32(camreg::kHeight), kStreamH);
  EXPECT_EQ(card->Reg32(camreg::kExposure), 20000u);
  EXPECT_EQ(card->Memory(camreg::kGain, 2), std::string("\x01\x2C", 2));  // big-endian 300
  // Writes reach the card through its memory commands, and nothing is read back.
  EXPECT_GE(Accesses(*card, 0x0802, camreg::kExposure), 1u);
  EXPECT_EQ(Accesses(*card, 0x0800, camreg::kExposure), 0u);
  card->ClearCommands();
  EXPECT_GE(Nembra_put_ExpoTime(h, 30000), 0);
  EXPECT_EQ(card->Reg32(camreg::kExposure), 30000u);
  EXPECT_EQ(Accesses(*card, 0x0802, camreg::kExposure), 1u);
  EXPECT_EQ(Accesses(*card, 0x0800, camreg::kExposure), 0u);

  std::vector<uint8_t> buf(kStreamW * kStreamH);
  int wrong = 0;
  for (uint64_t k = 0; k < 50; ++k) {
    card->Deliver(1, kStreamW * kStreamH);
    FrameInfo info{};
    ASSERT_EQ(Nembra_WaitImageV4(h, 10000, buf.data(), 0, 0, 0, &info), S_OK) << "frame " << k;
    for (size_t i = 0; i < buf.size(); ++i)
      if (buf[i] != pcisim::FrameByte(k, i)) {
        ++wrong;
        break;
      }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(Backend(h).frames(), 50u);

  // A region written while streaming reaches the registers.
  EXPECT_GE(Nembra_put_Roi(h, 16, 4, 32, 16), 0);
  EXPECT_EQ(card->Reg32(camreg::kOffsetX), 16u);
  EXPECT_EQ(card->Reg32(camreg::kWidth), 32u);
  EXPECT_EQ(card->Reg32(camreg::kHeight), 16u);
  // The stream restarted around the change: frames of the new region keep coming.
  EXPECT_TRUE(card->StreamOpen());
  card->Deliver(1, 32 * 16);
  FrameInfo small{};
  ASSERT_EQ(Nembra_WaitImageV4(h, 10000, buf.data(), 0, 0, 0, &small), S_OK);
  EXPECT_EQ(small.width, 32u);
  EXPECT_EQ(small.height, 16u);

  EXPECT_EQ(Nembra_Stop(h), S_OK);
  EXPECT_FALSE(card->StreamOpen());
  // Stop and start around the region, then the stop (the first start's 14 was cleared above).
  EXPECT_EQ(card->FpgaCommands(), (std::vector<uint8_t>{12, 14, 12}));
  Close(h);
  EXPECT_TRUE(log.Has("release: id = 1e7a&0a01&00011e7a&01#inst0"));
  EXPECT_EQ(card->BadCommands(), 0u);
}

// With the log on, an open reports no lanes for a description without a Lane feature.
TEST_F(PciCamera, AnOpenWithTheLogOnReportsNoLanesWithoutALaneFeature) {
  LogCapture log;
  spec.cls = "PciNoLane";
  AddCamera("inst0", spec, genicam::sim::ZipBytes("desc.xml", CameraBuilder(spec).Xml()));
  Listed();
  ICam* h = Open(CardId("inst0"));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(OpenStatus(h), S_OK);
  EXPECT_TRUE(log.Has("log: lane, na"));
}

TEST_F(PciCamera, StopEndsAStreamReadThatNoFrameEnds) {
  LogCapture log;
  auto card = AddCamera("inst0", spec);
  Listed();
  ICam* h = Open(CardId("inst0"));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Nembra_put_Option(h, 0x04, 1), S_OK);  // raw frames
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Nembra_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
    ASSERT_TRUE(card->WaitReaderBlocked());
    EXPECT_EQ(Nembra_Stop(h), S_OK);
    EXPECT_FALSE(card->StreamOpen());
  }
  // A read that gives nothing hands its buffer back unfilled.
  ASSERT_EQ(Nembra_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
  card->Deliver(3, 0);
  card->Deliver(1, kStreamW * kStreamH);
  std::vector<uint8_t> buf(kStreamW * kStreamH);
  FrameInfo info{};
  ASSERT_EQ(Nembra_WaitImageV4(h, 10000, buf.data(), 0, 0, 0, &info), S_OK);
  EXPECT_EQ(buf[5], pcisim::FrameByte(3, 5));
  EXPECT_EQ(Backend(h).frames(), 1u);
  EXPECT_EQ(Nembra_Stop(h), S_OK);
  EXPECT_EQ(log.Count("loop: -->"), 4u);
}

// A host that does not pull leaves every buffer with the camera object: the stream thread
// then waits for one to come free instead of asking again and again. The card offers frames
// at a steady rate, and the frames offered mark out the time measured.
TEST_F(PciCamera, AStreamThatNoHostPullsWaitsWithoutSpinning) {
  auto card = AddCamera("inst0", spec);
  Listed();
  ICam* h = Open(CardId("inst0"));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Nembra_put_Option(h, 0x04, 1), S_OK);  // raw frames
  card->OfferFrames(1000, kStreamW * kStreamH);
  const std::set<pid_t> before = Threads();
  ASSERT_EQ(Nembra_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
  // Well past the ring: the card's frames stay queued from here on.
  ASSERT_TRUE(card->WaitOffered(card->Offered() + 300));
  const uint64_t served = card->FramesServed();
  ASSERT_LT(served, card->Offered());
  std::vector<pid_t> camera;
  for (pid_t t : Threads())
    if (!before.count(t)) camera.push_back(t);
  ASSERT_FALSE(camera.empty());
  const double cpu0 = CpuSeconds(camera);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(card->WaitOffered(card->Offered() + 500));
  const double cpu = CpuSeconds(camera) - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(card->FramesServed(), served);
  EXPECT_LT(cpu, 0.02 * wall) << cpu << " s of CPU in " << wall << " s";
  EXPECT_EQ(Nembra_Stop(h), S_OK);
  card->OfferFrames(0, 0);
}

TEST_F(PciCamera, AStreamFileThatDoesNotOpenFailsTheStart) {
  LogCapture log;
  auto card = AddCamera("inst0", spec);
  card->SetStreamOpenError(5);
  Listed();
  ICam* h = Open(CardId("inst0"));
  ASSERT_NE(h, nullptr);
  card->ClearCommands();
  Nembra_StartPullModeWithCallback(h, nullptr, nullptr);
  EXPECT_TRUE(log.Has("PciEng: errno = 5, 1e7a&0a01&00011e7a&01#inst0"));
  EXPECT_TRUE(log.Has("bEng: hr = 0x80070005"));
  EXPECT_FALSE(log.Has("loop: <--"));
  Nembra_Stop(h);
  EXPECT_EQ(card->FpgaCommands(), (std::vector<uint8_t>{14, 12}));
}

TEST_F(PciCamera, UnpluggingGivesOneNotificationAfterTheNextPass) {
  auto card = AddCamera("inst0", spec);
  Listed();
  ASSERT_EQ(List().size(), 1u);
  EXPECT_EQ(notifications.load(), 1);
  Pass();
  EXPECT_EQ(notifications.load(), 1);  // nothing changed
  card->SetCameraPresent(false);
  Pass();
  EXPECT_EQ(notifications.load(), 2);
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(Open(CardId("inst0")), nullptr);
  Pass();
  EXPECT_EQ(notifications.load(), 2);
  card->SetCameraPresent(true);
  Pass();
  EXPECT_EQ(notifications.load(), 3);
  ASSERT_EQ(List().size(), 1u);
}

TEST_F(PciCamera, ASecondOpenWaitsThreeSecondsAndLeavesTheFirstHoldInPlace) {
  LogCapture log;
  auto card = AddCamera("inst0", spec);
  Listed();
  ICam* first = Open(CardId("inst0"));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(OpenStatus(first), S_OK);
  win::FakeClock fake;
  win::SetDefaultClock(&fake);
  const uint64_t before = fake.NowMs();
  ICam* second = Open(CardId("inst0"));
  const uint64_t waited = fake.NowMs() - before;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(unsigned(OpenStatus(second)), 0x800700AAu);
  EXPECT_GE(waited, 3000u);
  EXPECT_LT(waited, 3100u);
  EXPECT_TRUE(log.Has("acquire: busy, id = 1e7a&0a01&00011e7a&01#inst0"));
  EXPECT_EQ(Nembra_StartPullModeWithCallback(second, nullptr, nullptr), HRESULT(0x800700AA));
  Close(second);
  // The failed open gave nothing back: the card is still held, so the watch leaves it alone.
  const unsigned probes = card->ProbeReads();
  win::SetDefaultClock(nullptr);
  Pass();
  EXPECT_EQ(card->ProbeReads(), probes);
  win::SetDefaultClock(&fake);
  ICam* third = Open(CardId("inst0"));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(unsigned(OpenStatus(third)), 0x800700AAu);
  Close(third);
  win::SetDefaultClock(nullptr);
  Close(first);
  ICam* again = Open(CardId("inst0"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(OpenStatus(again), S_OK);
}

TEST_F(PciCamera, AnOpenDuringAProbeWaitsForItAndSucceeds) {
  auto card = AddCamera("inst0", spec);
  ASSERT_EQ(Enable(), S_OK);
  FirstPass();
  ASSERT_EQ(List().size(), 1u);
  card->HoldNextProbe();
  clock.AdvanceMs(3000);
  ASSERT_TRUE(card->WaitProbeHeld());
  // The watch holds the card; the open waits on the clock until the probe ends.
  std::atomic<ICam*> h{nullptr};
  // Counted before the opener starts: it may block before this thread runs again.
  const uint64_t s = clock.Sleeps();
  std::thread opener([&] { h = Nembra_Open(CardId("inst0").c_str()); });
  ASSERT_TRUE(clock.WaitBlocked(s));
  card->ReleaseProbe();
  // Until the open has its answer: each step lets the opener's next try come.
  for (int i = 0; i < 250 && !h; ++i) {
    const uint64_t n = clock.Sleeps();
    clock.AdvanceMs(10);
    for (int spin = 0; spin < 1000000 && !h && clock.Sleeps() == n; ++spin) std::this_thread::yield();
  }
  clock.Release();
  opener.join();
  ASSERT_NE(h.load(), nullptr);
  EXPECT_EQ(OpenStatus(h), S_OK);
  Nembra_Close(h);
}

TEST_F(PciCamera, RegisterErrorsReachTheCaller) {
  auto card = AddCamera("inst0", spec);
  card->Put32(camreg::kTemperature, 215);
  Listed();
  ICam* h = Open(CardId("inst0"));
  ASSERT_NE(h, nullptr);
  short t = 0;
  ASSERT_EQ(Nembra_get_Temperature(h, &t), S_OK);
  EXPECT_EQ(t, 215);
  win::FakeClock fake;
  win::SetDefaultClock(&fake);
  struct Case {
    pcisim::AckMode ack;
    int replyBytes;
    HRESULT result;
  };
  const Case cases[] = {
      {pcisim::AckMode::None, -1, RPC_E_TIMEOUT},
      {pcisim::AckMode::OtherId, -1, RPC_E_TIMEOUT},
      {pcisim::AckMode::Normal, 0, HRESULT(0x800700EA)},
      {pcisim::AckMode::Normal, 16, HRESULT(0x800700EA)},
      {pcisim::AckMode::Normal, 18, HRESULT(0x800700EA)},  // 2 of 4 data bytes
  };
  for (const Case& c : cases) {
    card->SetAck(c.ack);
    card->SetReplyBytes(c.replyBytes);
    t = 7;
    EXPECT_EQ(Nembra_get_Temperature(h, &t), c.result) << int(c.ack) << " " << c.replyBytes;
    EXPECT_EQ(t, 7);
  }
  win::SetDefaultClock(nullptr);
  card->SetAck(pcisim::AckMode::Normal);
  card->SetReplyBytes(-1);
  ASSERT_EQ(Nembra_get_Temperature(h, &t), S_OK);
  EXPECT_EQ(t, 215);
}

TEST_F(PciCamera, NamedValuesFlushBinningAndASinglePixelFormat) {
  spec.pixelFormats = {{"Mono8", 0}};
  auto card = AddCamera("inst0", spec);
  Listed();
  ICam* h = Open(CardId("inst0"));
  ASSERT_NE(h, nullptr);
  pci::PciImpl& b = Backend(h);
  char out[64] = "untouched";
  EXPECT_EQ(b.GetNamedValue("revision", out, sizeof out), S_OK);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(b.GetNamedValue("vendor", out, sizeof out), E_NOTIMPL);
  EXPECT_EQ(b.GetNamedValue("ctipath", out, sizeof out), E_NOTIMPL);
  EXPECT_EQ(b.GetNamedValue("fpgaversion", out, sizeof out), S_OK);
  EXPECT_EQ(std::string(out), genicam::FormatFpgaVersion(spec.fpga));

  // One pixel format: nothing written for it, and the link set-up goes on with binning.
  card->ClearCommands();
  EXPECT_EQ(b.SetPixelFormat(), 1);
  EXPECT_TRUE(card->Commands().empty());
  card->Put32(camreg::kBinning, 0);
  card->Put32(camreg::kBinningMode, 9);
  EXPECT_EQ(Nembra_put_Binning(h, "2x2", "Average"), S_OK);
  EXPECT_EQ(card->Reg32(camreg::kBinning), 2u);
  EXPECT_EQ(card->Reg32(camreg::kBinningMode), 1u);
  card->Put32(camreg::kBinning, 0);
  EXPECT_EQ(b.ConfigureLink(), S_OK);
  EXPECT_EQ(card->Reg32(camreg::kBinning), 2u);
  EXPECT_TRUE(Accesses(*card, 0x0802, camreg::kPixelFormat) == 0);

  // Flush without a stream: only the Flush command, which this description lacks.
  EXPECT_EQ(b.Flush(), E_NOTIMPL);
  EXPECT_EQ(card->Flushes(), 0u);
  ASSERT_EQ(Nembra_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
  EXPECT_EQ(b.StartEngine(true), 28);  // the start command's bytes; a second start makes no second engine
  EXPECT_EQ(card->FpgaCommands(), std::vector<uint8_t>{14});
  EXPECT_EQ(b.Flush(), E_NOTIMPL);
  EXPECT_EQ(card->Flushes(), 1u);
  EXPECT_EQ(Nembra_Stop(h), S_OK);
}

TEST_F(PciCamera, ShutDownStopsTheWatchAndClosesTheCards) {
  LogCapture log;
  auto card = AddCamera("inst0", spec);
  Listed();
  ASSERT_TRUE(card->RegisterOpen());
  clock.Release();
  BackendsShutdown();
  EXPECT_TRUE(log.Has("pcicam_fini"));
  EXPECT_FALSE(card->RegisterOpen());
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(Open(CardId("inst0")), nullptr);
  // Enabling again in the same process does not start a second manager.
  EXPECT_EQ(Enable(), S_FALSE);
}

TEST_F(PciCamera, NoCardMeansNoWatchAndNoNotification) {
  ASSERT_EQ(Enable(), S_OK);
  EXPECT_EQ(Enable(), S_FALSE);
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(clock.Sleeps(), 0u);
  EXPECT_EQ(notifications.load(), 0);
}

}  // namespace

namespace {

using namespace gtest_genicam;

TEST_F(PciCamera, AnEngineDroppedFromItsOwnCallableLetsItsThreadGo) {
  LogCapture log;
  auto card = AddCamera("inst0", spec);
  Listed();
  ICam* h = Open(CardId("inst0"));
  ASSERT_NE(h, nullptr);
  std::shared_ptr<pci::PciCam> cam = pci::FindPciDevice(win::Utf16ToUtf8(CardId("inst0")));
  ASSERT_NE(cam, nullptr);
  std::vector<uint8_t> mem(4096);
  FrontBuffer fb;
  fb.frame.data = mem.data();
  fb.frame.capacity = uint32_t(mem.size());
  std::shared_ptr<pci::PciEng> eng;
  std::atomic<bool> dropped{false};
  eng = std::make_shared<pci::PciEng>(
      cam, &Backend(h), [&](FrontBuffer*) { return &fb; },
      [&](FrontBuffer*, bool filled) {
        EXPECT_FALSE(filled);
        eng.reset();  // on the stream thread itself
        dropped = true;
      });
  ASSERT_GE(eng->status(), 0);
  card->Deliver(1, 0);  // a read that delivers nothing hands the buffer back unfilled
  for (int i = 0; i < 2000000 && (!dropped || card->StreamOpen()); ++i) std::this_thread::yield();
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(card->StreamOpen());
  EXPECT_EQ(card->FpgaCommands(), (std::vector<uint8_t>{14, 12}));
  EXPECT_TRUE(log.Has("~PciEng: id = 1e7a&0a01&00011e7a&01#inst0"));
}

}  // namespace
