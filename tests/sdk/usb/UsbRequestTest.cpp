// Vendor requests: command forms, scrambled register words, tables, bulk writes, failures
// and the operations of the backend built on them.
#include <thread>

#include "sdk/usb/Cmos.h"
#include "sdk/usb/RequestKey.h"
#include "sdk/usb/SonyCmos.h"
#include "tests/sdk/usb/UsbSimFixture.h"

namespace {

// Each test drives a backend and then compares what the simulated camera recorded: requests as
// sent, and registers after decoding. A second Open within a test points cam at a fresh camera, so
// later checks through cam concern the newest backend.
class UsbRequestTest : public UsbSimTest {
 protected:
  // An opened camera of the given revision (0x0100 and up: newer command set).
  template <class T = CUsb>
  std::unique_ptr<T> Open(uint16_t revision) {
    cam = NewCamera(revision);
    // The backend gets the address of this member; a local model would end with Open while the
    // backend lives on.
    model = MakeModel();
    auto u = std::make_unique<T>(nullptr, 1, &model, nullptr, AddCamera(cam).c_str(), 4, false);
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
    // function that returns a value.
    EXPECT_EQ(u->bNewOpen(false, false), S_OK);
    // Opening sends requests of its own; dropping them lets the tests count from zero.
    cam->ClearRequests();
    return u;
  }
  std::shared_ptr<sim::SimUsbCamera> cam;
  DeviceModel model{};
};

TEST_F(UsbRequestTest, CommandFormFollowsTheCommandSet) {
  for (uint16_t rev : {uint16_t(0x0100), uint16_t(0x0005)}) {
    auto u = Open(rev);
    ASSERT_EQ(UsbVenWrite(u.get(), 0x2A, 3, 4), S_OK);
    auto r = cam->RequestsOf(0x2A);
    ASSERT_EQ(r.size(), 1u);
    // The newer set sends an OUT request without data. The older one sends the same index and
    // value as an IN request that reads one byte back.
    EXPECT_EQ(r[0].setup.requestType, rev >= 0x100 ? usb::kVendorOut : usb::kVendorIn);
    EXPECT_EQ(r[0].setup.length, rev >= 0x100 ? 0 : 1);
    EXPECT_EQ(r[0].setup.index, 3);
    EXPECT_EQ(r[0].setup.value, 4);
  }
  // Models of the newer protocol use it whatever the revision says.
  auto u = Open(0x0005);
  EXPECT_FALSE(u->IsNewCommandSet());
  DeviceModel m = MakeModel(FLAG_USB32);
  // This backend is not opened, so its answer comes from the model flag and not from a device
  // revision.
  CUsb v(nullptr, 1, &m, nullptr, u"", 4, false);
  EXPECT_TRUE(v.IsNewCommandSet());
}

TEST_F(UsbRequestTest, ScrambledWritesDecodeToTheIntendedRegisters) {
  auto u = Open(0x0100);
  // With a zero key the XOR would change nothing and the check on the scrambled words below would
  // mean nothing.
  ASSERT_NE(u->RequestKey(), 0);
  // Pairs of register and value. 0xFFFF in the register place is a pause in milliseconds, here 20;
  // in the value place, as in the last pair, it is ordinary data. Four pairs therefore give three
  // writes.
  const uint16_t table[] = {0x1234, 5, 0xFFFF, 20, 0x2F03, 7, 0x0000, 0xFFFF};
  const uint64_t t0 = clock.NowMs();
  // The length counts words, not pairs: 8 words are 4 pairs.
  ASSERT_EQ(u->WriteRegTable(table, 8), S_OK);
  auto w = cam->RegWrites();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].reg, 0x1234);
  EXPECT_EQ(w[0].value, 5);
  EXPECT_EQ(w[1].reg, 0x2F03);
  EXPECT_EQ(w[1].value, 7);
  EXPECT_EQ(w[2].reg, 0x0000);
  EXPECT_EQ(w[2].value, 0xFFFF);
  EXPECT_EQ(w[1].atMs - w[0].atMs, 20u);  // the pause, on the injected clock
  EXPECT_EQ(clock.NowMs() - t0, 20u);
  // The words on the wire are not the plain register numbers.
  auto r = cam->RequestsOf(0x0B);
  EXPECT_EQ(r[0].setup.index, uint16_t(0x1234 ^ u->RequestKey()));
  EXPECT_NE(r[0].setup.index, 0x1234);

  // A table of one pause sleeps and sends nothing.
  cam->ClearRequests();
  const uint16_t pause[] = {0xFFFF, 20};
  ASSERT_EQ(u->WriteRegTable(pause, 2), S_OK);
  // t0 is still the start of the first table, so 20 ms from that one and 20 ms from this one make
  // 40.
  EXPECT_EQ(clock.NowMs() - t0, 40u);
  EXPECT_TRUE(cam->Requests().empty());

  // The key is the system's own mixing of the open word, shared with the device.
  EXPECT_EQ(u->RequestKey(), usbkey::RequestKey(cam->OpenWord()));
  EXPECT_NE(usbkey::RequestKey(1), usbkey::RequestKey(2));
}

TEST_F(UsbRequestTest, RegisterReadsAreSentTwiceAndReadBigEndian) {
  auto u = Open(0x0100);
  cam->SetReg(0x2E00, 0xBEEF);
  uint16_t v = 0;
  ASSERT_EQ(UsbVenRead(u.get(), 0x2E00, &v), S_OK);
  EXPECT_EQ(v, 0xBEEF);
  auto r = cam->RequestsOf(0x0A);
  ASSERT_EQ(r.size(), 2u);
  // The two sends lie one millisecond apart on the fake clock, and the key travels in the value
  // field.
  EXPECT_EQ(r[1].atMs - r[0].atMs, 1u);
  EXPECT_EQ(r[0].setup.value, u->RequestKey());
  ASSERT_EQ(u->WriteRegister(0x4000, 0x1357), S_OK);
  ASSERT_EQ(u->ReadReg(0x4000, &v), S_OK);
  // A register number above 16 bits is refused. The check after it still sees the 0x1357 read
  // before.
  EXPECT_EQ(u->WriteReg(0x10000, 1), E_INVALIDARG);
  EXPECT_EQ(v, 0x1357);
  cam->FailRequest(0x0A, usb::UsbStatus::Stall, 2);  // sent twice on the interface path
  EXPECT_EQ(UsbVenRead(u.get(), 0x4000, &v), HRESULT(0x8007001F));
}

TEST_F(UsbRequestTest, SensorRegistersOfBothFamilies) {
  auto u = Open(0x0100);
  const uint16_t list[] = {0x3012, 0x0456, 0xFFFF, 5, 0x30A2, 0x0001};
  ASSERT_EQ(u->WriteRegList(list, 6), S_OK);
  auto s = cam->SensorRegs();
  EXPECT_EQ(s[0x3012], 0x0456);
  EXPECT_EQ(s[0x30A2], 0x0001);
  // Each 16-bit sensor write takes two 0x0B requests, and the pause sends none: 2 writes x 2 = 4.
  EXPECT_EQ(cam->RequestsOf(0x0B).size(), 4u);

  // This backend writes sensor registers of 8 bits, which the simulated camera keeps in a separate
  // store from the 16-bit ones above.
  auto sony = Open<CSonyCmos>(0x0100);
  const uint16_t table[] = {0x3000, 0x12, 0x30F4, 0xAB};
  ASSERT_EQ(sony->WriteRegTable(table, 4), S_OK);
  auto s8 = cam->SensorRegs8();
  EXPECT_EQ(s8[0x3000], 0x12);
  EXPECT_EQ(s8[0x30F4], 0xAB);

  auto cmos = Open<CCmos>(0x0100);
  ASSERT_EQ(cmos->WriteReg(0x0202, 0x0077), S_OK);
  EXPECT_EQ(cam->Reg(0x0202), 0x0077);
}

TEST_F(UsbRequestTest, BulkRegisterWritesAreCutIntoChunks) {
  auto u = Open(0x0100);
  std::vector<uint16_t> pairs;
  for (uint16_t i = 0; i < 1250; ++i) pairs.insert(pairs.end(), {uint16_t(0x100 + i), uint16_t(i * 3)});
  ASSERT_EQ(u->bWriteRegBulk(pairs.data(), 1250), S_OK);
  auto r = cam->RequestsOf(0xDA);
  ASSERT_EQ(r.size(), 2u);
  // A pair is 4 bytes, so 1250 pairs are 5000 bytes: 4096 in the first chunk and 904 in the
  // second.
  EXPECT_EQ(r[0].setup.length, 4096);
  EXPECT_EQ(r[1].setup.length, 904);
  auto bulk = cam->BulkRegWrites();
  ASSERT_EQ(bulk.size(), 1250u);
  EXPECT_EQ(bulk[1249].first, 0x100 + 1249);
  EXPECT_EQ(bulk[1249].second, uint16_t(1249 * 3));

  std::vector<uint16_t> triples(700 * 3, 1);
  ASSERT_EQ(u->bWriteHwBulk(triples.data(), 700), S_OK);
  auto h = cam->RequestsOf(0x22);
  ASSERT_EQ(h.size(), 2u);
  // A triple is 6 bytes and is not split over two chunks. 4096 / 6 leaves room for 682 whole
  // triples, or 4092 bytes; the other 18 follow.
  EXPECT_EQ(h[0].setup.length, 4092);
  EXPECT_EQ(h[1].setup.length, 18 * 6);

  // HDR factors go out as one bulk write.
  ASSERT_EQ(u->SetHdrBK(10, 33), S_OK);
  // The first factor is not stored as given: 10 arrives as 12, while 33 arrives unchanged.
  EXPECT_EQ(cam->Reg(0x1F0C), 12);
  EXPECT_EQ(cam->Reg(0x1F0D), 33);
}

TEST_F(UsbRequestTest, FailuresMapToResultsAndCount) {
  auto u = Open(0x0100);
  struct Case {
    usb::UsbStatus st;
    HRESULT hr;
    uint32_t counted;
  };
  // Timeout and stall share one result and raise the failure counter. Busy and a lost device have
  // results of their own and leave it alone.
  for (const Case& c : {Case{usb::UsbStatus::Timeout, HRESULT(0x8007001F), 1},
                        Case{usb::UsbStatus::Stall, HRESULT(0x8007001F), 1},
                        Case{usb::UsbStatus::Busy, HRESULT(0x800700AA), 0},
                        Case{usb::UsbStatus::NoDevice, HRESULT(0x80070016), 0}}) {
    // The counter runs on over the cases, so each one checks the difference.
    const uint32_t before = u->RequestFailures();
    cam->FailRequest(0x92, c.st);
    EXPECT_EQ(u->SetHeartbeat(500), c.hr);
    EXPECT_EQ(u->RequestFailures() - before, c.counted);
  }
  // Not counted when the caller says so.
  cam->FailRequest(0x92, usb::UsbStatus::Timeout);
  EXPECT_EQ(u->VenReq({kUsbOut, 0x92, 1, 0}, nullptr, 0, nullptr, false), HRESULT(0x8007001F));
  // One for the timeout and one for the stall in the loop; the uncounted timeout just above adds
  // nothing.
  EXPECT_EQ(u->RequestFailures(), 2u);

  // A failed transfer with data is sent once more from a private copy.
  cam->ClearRequests();
  // Just one failure is queued, so the second send succeeds and WriteUart still reports all 3
  // bytes.
  cam->FailRequest(0xEC, usb::UsbStatus::Io, 1);
  const unsigned char text[3] = {'a', 'b', 'c'};
  EXPECT_EQ(u->WriteUart(text, 3), 3);
  EXPECT_EQ(cam->RequestsOf(0xEC).size(), 2u);

  u->DelHandle();
  // Without a handle the request ends in E_UNEXPECTED, not in one of the transfer results above.
  EXPECT_EQ(u->SetHeartbeat(1), E_UNEXPECTED);
}

TEST_F(UsbRequestTest, MultiRequestSequencesDoNotInterleave) {
  auto u = Open(0x0100);
  std::thread reader([&] {
    uint16_t v;
    for (int i = 0; i < 200; ++i) UsbVenRead(u.get(), 0x2000, &v);
  });
  // Both loops run at once on one backend, so a sequence that did not hold others off could be
  // split by a request of the other thread.
  for (int i = 0; i < 200; ++i) UsbWriteSensorReg(u.get(), 0x3012, uint16_t(i));
  reader.join();
  // Every read pair and every sensor write pair is contiguous on the wire.
  auto reqs = cam->Requests();
  const uint16_t key = u->RequestKey();
  for (size_t i = 0; i < reqs.size(); ++i) {
    const auto& s = reqs[i].setup;
    // XOR with the key recovers the register word. High byte 0x10 marks the first half of a sensor
    // write and 0x11 the second, so a first half must be followed directly by its partner.
    if (s.request == 0x0B && uint16_t(s.index ^ key) >> 8 == 0x10) {
      // Stops the test before the next index would run past the end of the list.
      ASSERT_LT(i + 1, reqs.size());
      EXPECT_EQ(reqs[i + 1].setup.request, 0x0B) << i;
      EXPECT_EQ(uint16_t(reqs[i + 1].setup.index ^ key) >> 8, 0x11) << i;
      // Skips the partner just checked, so that the second request of a read pair is not taken for
      // the start of a new one.
      ++i;
    } else if (s.request == 0x0A) {
      ASSERT_LT(i + 1, reqs.size());
      EXPECT_EQ(reqs[i + 1].setup.request, 0x0A) << i;
      ++i;
    }
  }
  EXPECT_EQ(cam->SensorRegs()[0x3012], 199);
}

TEST_F(UsbRequestTest, BackendOperationsSpeakTheirRequests) {
  auto u = Open(0x0100);
  ASSERT_EQ(u->ST4PlusGuide(2, 100), S_OK);
  auto g = cam->RequestsOf(0x84);
  ASSERT_EQ(g.size(), 1u);
  // Direction 2 goes out as 3, and the duration of 100 as 10, a tenth of it.
  EXPECT_EQ(g[0].setup.value, 3);
  EXPECT_EQ(g[0].setup.index, 10);
  EXPECT_EQ(u->ST4PlusGuide(5, 100), E_INVALIDARG);
  EXPECT_EQ(u->ST4PlusGuideState(), 0);

  ASSERT_EQ(u->SetHwEvent(0x4002, 7), S_OK);
  EXPECT_EQ(u->GetHwEvent(0x4002), 1);  // any non-zero byte
  EXPECT_EQ(u->GetHwEvent(0x4003), 0);

  uint32_t hb = 0;
  ASSERT_EQ(u->SetHeartbeat(1500), S_OK);
  ASSERT_EQ(u->GetHeartbeat(&hb), S_OK);
  EXPECT_EQ(hb, 1500);

  ASSERT_EQ(u->SetLEDState(1, 2, 500), S_OK);
  auto led = cam->RequestsOf(0xED);
  // The first argument fills the high byte and the second the low byte: 1 and 2 give 0x0102.
  EXPECT_EQ(led[0].setup.index, 0x0102);
  EXPECT_EQ(led[0].setup.value, 500);

  const uint64_t t0 = clock.NowMs();
  ASSERT_EQ(u->Flush(), S_OK);
  EXPECT_EQ(clock.NowMs() - t0, 32u);
  EXPECT_EQ(cam->Reg(0xB200), 0);
  EXPECT_EQ(cam->RequestsOf(0x2A).size(), 1u);

  ASSERT_EQ(u->Pause(1), S_OK);
  EXPECT_EQ(cam->RequestsOf(0x89)[0].setup.value, 1);
  auto old = Open(0x0005);
  // The older command set has no such request: the call succeeds with S_FALSE and puts nothing on
  // the wire. cam is the older camera from here on.
  EXPECT_EQ(old->Pause(1), S_FALSE);
  EXPECT_TRUE(cam->RequestsOf(0x89).empty());

  cam->SetReg(0x0010, 0xA1B2);
  uint16_t fpga = 0;
  ASSERT_EQ(old->bReadFPGA(0x0010, &fpga), S_OK);
  EXPECT_EQ(fpga, 0xA1B2);
  cam->SetFpgaStatus(0);  // not ready
  EXPECT_EQ(old->bReadFPGA(0x0010, &fpga), E_FAIL);
  EXPECT_TRUE(old->ReadStatusBit());
}

TEST_F(UsbRequestTest, SensorTemperatures) {
  auto u = Open<CSonyCmos>(0x0100);
  cam->SetSensorTemperatureRaw(0xFFE0);
  // The reading sits in the top 11 bits as a signed number of eighths of a degree: 0xFFE0 is -1
  // after the shift by 5, so -0.125, and 200 gives 25.
  EXPECT_FLOAT_EQ(u->ReadSensorTemperature(), -0.125f);
  cam->SetSensorTemperatureRaw(uint16_t(200 << 5));
  EXPECT_FLOAT_EQ(u->ReadSensorTemperature(), 25.0f);
  // Two failures are queued so that a repeated send fails as well; -2732 is then the answer in
  // place of a reading.
  cam->FailRequest(0x28, usb::UsbStatus::Timeout, 2);
  EXPECT_FLOAT_EQ(u->ReadSensorTemperature(), -2732.0f);

  cam->SetReg(0x0100, 0x0010);  // low byte 0x10
  cam->SetReg(0x0101, 0x0002);  // high byte 0x02: raw 0x0210 = 528
  // Two register and value pairs to write first, then the registers that hold the low and the high
  // byte.
  const uint16_t regs[6] = {0x0200, 1, 0x0201, 2, 0x0100, 0x0101};
  int16_t t = 0;
  ASSERT_EQ(u->ReadSensorTemperatureI2C(&t, regs), S_OK);
  // 0.304 x 528 is 160.512, which leaves about 85.8 degrees, returned in tenths.
  EXPECT_EQ(t, int16_t(10.0 * (246.312 - 0.304 * 528)));
  EXPECT_EQ(cam->Reg(0x0200), 1);
  // The largest raw word reads far below -3276.8 degrees: it saturates, never wraps.
  cam->SetReg(0x0100, 0x00FF);
  cam->SetReg(0x0101, 0x00FF);
  ASSERT_EQ(u->ReadSensorTemperatureI2C(&t, regs), S_OK);
  // Raw 0xFFFF gives about -19676 degrees, or -196763 tenths, far outside 16 bits.
  EXPECT_EQ(t, -32768);
}

TEST_F(UsbRequestTest, FanOffOfTheSonyFamily) {
  auto u = Open<CSonyCmos>(0x0100);
  const uint64_t t0 = clock.NowMs();
  ASSERT_EQ(u->SetFan(0), S_OK);
  // The pauses between the steps add up to 180 ms, all on the fake clock.
  EXPECT_EQ(clock.NowMs() - t0, 20u + 20 + 100 + 20 + 20);
  auto w = cam->RegWrites();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].reg, 0x2700);
  EXPECT_EQ(w[1].reg, 0xE000);
  EXPECT_EQ(w[2].reg, 0xF000);
  cam->ClearRequests();
  ASSERT_EQ(u->SetFan(3), S_OK);
  EXPECT_EQ(cam->RegWrites().at(0).reg, 0xB000);
}

TEST_F(UsbRequestTest, RegionWritesRaiseEvent11) {
  // Records the steps of WriteRoi instead of sending them, so this test needs no camera on the
  // bus.
  struct Roi : CUsb {
    using CUsb::CUsb;
    HRESULT WriteRoiRegs(const RealRoi& r) override { regions.push_back(r); return S_OK; }
    HRESULT bEnableLevelRange(int on, void*, const unsigned short*) override {
      calls.push_back(on ? "on" : "off");
      return S_OK;
    }
    HRESULT bWriteLevelRange(int mode, void*, const unsigned short*, const unsigned short*) override {
      calls.push_back(mode == 0xFFFF ? "rewrite" : "other");
      return S_OK;
    }
    std::vector<RealRoi> regions;
    std::vector<std::string> calls;
  };
  DeviceModel m = MakeModel(FLAG_LEVELRANGE_HARDWARE);
  Roi u(nullptr, 1, &m, nullptr, u"", 4, false);
  std::vector<unsigned> events;
  u.SetEventCallback([&](unsigned e, const void*, unsigned) { events.push_back(e); });
  ASSERT_EQ(u.WriteRoi(RealRoi{0, 0, 100, 50}), S_OK);
  // The level range is switched off, rewritten and switched on again around the region change, in
  // this order.
  EXPECT_EQ(u.calls, (std::vector<std::string>{"off", "rewrite", "on"}));
  EXPECT_EQ(events, std::vector<unsigned>{11});
  ASSERT_EQ(u.regions.size(), 1u);
  EXPECT_EQ(u.regions[0].x1, 100u);
}

TEST_F(UsbRequestTest, EventPipeMessagesAndStop) {
  auto cam2 = NewCamera(0x0100);
  DeviceModel m = MakeModel(FLAG_EVENT_HARDWARE);
  CUsb u(nullptr, 1, &m, nullptr, AddCamera(cam2).c_str(), 4, false);
  ASSERT_EQ(u.bNewOpen(false, false), S_OK);
  ASSERT_NE(u.PipeEvent(), nullptr);
  win::Event stop(true, false);
  cam2->PushEvent({3, 1, 2, 3});
  uint8_t buf[256] = {};
  // The result is the length of the message, 4 bytes, not the size of the buffer.
  EXPECT_EQ(u.ReadPipe(2, buf, sizeof buf, &stop), 4);
  EXPECT_EQ(buf[0], 3);

  // Stopping ends the read before the caller's buffer is handed back.
  std::thread t([&] {
    // Real time, unlike the fake clock: it gives the main thread a chance to be waiting in
    // ReadPipe when the stop comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop.Set();
  });
  EXPECT_EQ(u.ReadPipe(2, buf, sizeof buf, &stop), E_UNEXPECTED);
  t.join();
  // A read left pending could later write into buf, which lives on this test's stack.
  EXPECT_EQ(cam2->PendingReads(), 0u);

  EXPECT_EQ(u.WritePipe(3, "xy", 2), 2);
  EXPECT_EQ(cam2->Written(3).size(), 2u);
}

}  // namespace
