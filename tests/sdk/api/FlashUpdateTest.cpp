// Flash, firmware and FPGA access of the camera object and raw vendor requests: through the
// backend's flash actions on the simulated camera, and as USB vendor requests on a camera object
// over the simulated USB device.
#include <cstring>
#include <string>

#include "platform/win/Utf.h"
#include "sdk/usb/Usb.h"
#include "tests/sdk/api/BaseImplFixture.h"
#include "tests/sim/usb/SimFpgaBridge.h"
#include "tests/sim/usb/SimUsbCamera.h"
#include "tests/FakeClock.h"

namespace {

// ---- other backends: the flash actions of the simulated camera ----

class FlashSideTest : public BaseImplTest {
 protected:
  // Every call through the update interface goes through this query. A failed query is recorded as
  // a test failure but does not stop the test.
  IUpdate* Update() {
    void* p = nullptr;
    EXPECT_EQ(cam->QueryInterface(&IID_IUpdate, &p), S_OK);
    return static_cast<IUpdate*>(p);
  }
  // Picks the flash actions out of everything the backend logged, in call order, so unrelated
  // backend calls cannot disturb the counts and comparisons made on the result.
  std::vector<std::string> FlashCalls() {
    std::vector<std::string> v;
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    for (const auto& c : impl->calls)
      if (c.rfind("RwcFlash", 0) == 0) v.push_back(c);
    return v;
  }
  // Handed to Make by the erase tests, so that polling waits pass in simulated time and can be
  // measured exactly.
  win::FakeClock clock;
};

// On a network camera these requests have no counterpart. The empty call log at the end shows that
// they are turned down before the backend hears of them.
TEST_F(FlashSideTest, UsbOnlyRequestsAreNotImplemented) {
  Make(FLAG_GIGE_CLASS1);
  IUpdate* u = Update();
  uint8_t b[8] = {};
  EXPECT_EQ(u->FpgaSelect(1), E_NOTIMPL);
  EXPECT_EQ(u->Reboot(), E_NOTIMPL);
  EXPECT_EQ(u->bFWWrite(8, b), E_NOTIMPL);
  EXPECT_EQ(u->bFWRead(8, b), E_NOTIMPL);
  EXPECT_EQ(u->ProgramFpga(1, b, sizeof b, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(cam->VenReq(0, 0x50, 1, 0, 0, b, 1, nullptr), E_NOTIMPL);
  EXPECT_TRUE(impl->calls.empty());
}

TEST_F(FlashSideTest, FlashOperationsBecomeFlashActions) {
  Make(FLAG_GIGE_CLASS1);
  // Three zones of 128 KiB, so zone 2 is the last valid one and 1024 bytes at offset 2048 lie well
  // inside it.
  impl->flashZones.assign(3, std::vector<uint8_t>(1 << 17, 0xFF));
  IUpdate* u = Update();
  std::vector<uint8_t> page(1024, 0x5C), back(1024);
  EXPECT_EQ(u->WriteFlash(2, page.data(), 1024, 2048), 1024);
  EXPECT_EQ(u->FlashBusy(2), S_OK);
  EXPECT_EQ(u->ReadFlash(2, back.data(), 1024, 2048), 1024);
  EXPECT_EQ(back, page);
  EXPECT_EQ(u->DeviceReset(), S_OK);
  EXPECT_EQ(impl->resets, 1u);
  // The zone sits in the top byte of the action number and the operation in the low bits. 33554437
  // is 0x02000005, a write to zone 2; the same zone with 3 asks for the status and with 4 reads.
  // DeviceReset adds no entry here, since it is counted in resets instead.
  EXPECT_EQ(FlashCalls(), (std::vector<std::string>{"RwcFlash(33554437, 2048, 1024)", "RwcFlash(33554435, 0, 0)",
                                                    "RwcFlash(33554436, 2048, 1024)"}));
}

// Checks which requests start an erase. Zones 3 and 0xFF go out as one request with offset and
// length 0, for example 50331654 = 0x03000006. Zone 1 first asks for the block size with action 1
// and then erases a single block: block 2 of 65536 bytes starts at 131072.
TEST_F(FlashSideTest, EraseByZone) {
  struct Case {
    unsigned zone, block;
    std::vector<std::string> first;  // the calls before polling
  };
  const Case cases[] = {
      {3, 7, {"RwcFlash(50331654, 0, 0)"}},               // zone 3: all of it, whatever the block
      {0xFF, 1, {"RwcFlash(4278190086, 0, 0)"}},
      {1, 2, {"RwcFlash(1, 0, 0)", "RwcFlash(16777222, 131072, 65536)"}},
  };
  for (const Case& c : cases) {
    Make(FLAG_GIGE_CLASS1, &clock);
    // Action 1 answers the block size and action 84 the polling limit in milliseconds. Everything
    // else, including the status poll, succeeds at once.
    impl->flashHook = [](unsigned action, unsigned, unsigned) -> HRESULT {
      if (action == 1) return 65536;
      if (action == 84) return 3000;
      return S_OK;
    };
    EXPECT_EQ(Update()->EraseFlash(c.zone, c.block), S_OK) << c.zone;
    auto calls = FlashCalls();
    // The two extra calls are the limit query and a single status poll, which is enough because
    // the hook reports the erase as done straight away.
    ASSERT_EQ(calls.size(), c.first.size() + 2) << c.zone;
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + c.first.size()), c.first);
    EXPECT_EQ(calls[c.first.size()], "RwcFlash(84, 0, 0)");
    // Each case makes its own camera, so the present one is closed and forgotten before the next
    // Make.
    cam->Close();
    cam = nullptr;
  }
}

// Status polls are 100 ms apart and the first comes without a wait: three busy answers put the
// fourth poll at 300 ms. RPC_E_TIMEOUT from the device is tolerated until the limit from action 84
// has passed, so five of them followed by success still end well at 500 ms. Other failures are
// retried for kEraseFailWaitMs and then returned as they are. Endless E_PENDING is cut off at
// kEraseWaitMs and becomes RPC_E_TIMEOUT.
TEST_F(FlashSideTest, ErasePollingEndsOnTheClock) {
  // A failure that is neither E_PENDING nor RPC_E_TIMEOUT, so it takes the path for other errors.
  const HRESULT kGone = HRESULT(0x8007001F);
  struct Case {
    const char* what;
    std::function<HRESULT(int poll)> status;
    HRESULT limit;
    HRESULT result;
    // Where the end depends on a deadline, the upper bound leaves 200 ms, two polling steps, of
    // slack.
    uint64_t minMs, maxMs;  // time spent
  };
  const Case cases[] = {
      {"busy three polls", [](int n) { return n < 3 ? E_PENDING : S_OK; }, 3000, S_OK, 300, 300},
      {"time-out status past the limit", [](int) { return RPC_E_TIMEOUT; }, 1000, RPC_E_TIMEOUT, 1000, 1200},
      {"time-out then done", [](int n) { return n < 5 ? RPC_E_TIMEOUT : S_OK; }, 1000, S_OK, 500, 500},
      {"device gone", [=](int) { return kGone; }, 3000, kGone, UpdateSide::kEraseFailWaitMs,
       UpdateSide::kEraseFailWaitMs + 200},
      {"device gone, no limit either", [=](int) { return kGone; }, kGone, kGone, UpdateSide::kEraseFailWaitMs,
       UpdateSide::kEraseFailWaitMs + 200},
      {"busy for ever", [](int) { return E_PENDING; }, 3000, RPC_E_TIMEOUT, UpdateSide::kEraseWaitMs,
       UpdateSide::kEraseWaitMs + 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(FLAG_GIGE_CLASS1, &clock);
    int polls = 0;
    // The mask strips the zone from the action number: the status request for zone 3 is 0x03000003
    // and compares as 3. The poll counter rises only here, so status sees 0 on the first poll.
    impl->flashHook = [&](unsigned action, unsigned, unsigned) -> HRESULT {
      if (action == 84) return c.limit;
      if ((action & 0xFFFFFF) == 3) return c.status(polls++);
      return S_OK;
    };
    // Taken after Make, so time spent on opening the camera does not count.
    const uint64_t start = clock.NowMs();
    EXPECT_EQ(Update()->EraseFlash(3, 0), c.result);
    const uint64_t spent = clock.NowMs() - start;
    EXPECT_GE(spent, c.minMs);
    EXPECT_LE(spent, c.maxMs);
    cam->Close();
    cam = nullptr;
  }
}

TEST_F(FlashSideTest, FailedEraseRequestReturnsAtOnce) {
  Make(FLAG_GIGE_CLASS1, &clock);
  impl->flashHook = [](unsigned action, unsigned, unsigned) -> HRESULT {
    return (action & 0xFFFFFF) == 6 ? E_INVALIDARG : S_OK;
  };
  EXPECT_EQ(Update()->EraseFlash(3, 0), E_INVALIDARG);
  // The erase request itself is the only entry: after it fails, neither the limit query nor a
  // status poll follows.
  EXPECT_EQ(FlashCalls().size(), 1u);
}

// ---- USB cameras: vendor requests on the simulated device ----

class UsbImpl : public BaseImpl, public CUsb, public PlBase {
 public:
  // Joins the API object, the USB side and the platform base in one object, then points backend,
  // the Bind arguments and usbBackend_ back at it, so that calls on the interface end up in this
  // object's own CUsb. Only the address of resolution_ is passed to CUsb here, because the member
  // receives its 0 after the bases have been built.
  UsbImpl(const DeviceModel* m, CameraConfig* cfg, win::Clock* clock, const char16_t* id)
      : BaseImpl(m, cfg, clock), CUsb(&resolution_, 1, m, nullptr, id, 4, false), PlBase(m, cfg) {
    PlBase::backend = static_cast<Cam*>(this);
    Bind(static_cast<Cam*>(this), static_cast<PlBase*>(this));
    usbBackend_ = this;
  }
  // The overrides here answer without sending a request, so they add nothing to the device's
  // request log.
  HRESULT ApplyResolution(uint8_t, HRESULT) override { return S_OK; }
  void StopDevice() override {}
  HRESULT NewOpen() override { return S_OK; }
  // The high byte is the major and the low byte the minor number: the version test expects 0x0304
  // to come out as "3.4".
  HRESULT GetFpgaVersion(uint16_t* v) override {
    *v = 0x0304;
    return S_OK;
  }
  ICam* cam() { return static_cast<ICam*>(this); }
  uint8_t resolution_ = 0;
};

// Fixture for a camera object that talks to a simulated USB device. Tests call the API through
// usbImpl or update, then compare the setup packets that reached the device.
class UsbFlashTest : public BaseImplTest {
 protected:
  void SetUp() override {
    BaseImplTest::SetUp();
    // The fake clock becomes the default before anything else is set up, so code that asks for the
    // default clock gets simulated time from the start.
    win::SetDefaultClock(&clock);
    host.Install();
    device = std::make_shared<sim::SimUsbCamera>(0x5A5A, 0x1234, 0x0100);
    host.Add(device);
    model = SimImplModel();
    // Kept in a member because the camera object receives only a pointer to the characters.
    id = win::Utf8ToUtf16(host.IdOf(*device));
    usbImpl = new UsbImpl(&model, Implcfg(&model, u""), &clock, id.c_str());
    ASSERT_EQ(usbImpl->bNewOpen(false, false), S_OK);
    // Drops whatever opening the camera sent, so each test counts its requests from zero.
    device->ClearRequests();
    void* p = nullptr;
    ASSERT_EQ(usbImpl->cam()->QueryInterface(&IID_IUpdate, &p), S_OK);
    update = static_cast<IUpdate*>(p);
  }
  // Undoes SetUp backwards: the camera closes while its device is still reachable through the
  // host, and the default clock is reset before the fixture that owns it goes away.
  void TearDown() override {
    usbImpl->cam()->Close();
    host.Uninstall();
    win::SetDefaultClock(nullptr);
    BaseImplTest::TearDown();
  }
  // The five setup fields of a control request, without its data. The defaulted comparison lets
  // whole request lists be checked at once.
  struct Seen {
    uint8_t type, request;
    uint16_t value, index, length;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> Requests() {
    std::vector<Seen> v;
    for (const auto& r : device->Requests())
      v.push_back({r.setup.requestType, r.setup.request, r.setup.value, r.setup.index, r.setup.length});
    return v;
  }
  // Firmware pieces land in (and come from) a plain array by offset.
  void ServeFirmware() {
    // 128 KiB, enough for offsets that need a 17th bit. The hook does no range check, so a test
    // must keep its pieces inside this size.
    firmware.assign(1 << 17, 0);
    // i * 31 alone repeats every 256 bytes. Adding the upper half of the offset makes byte 65536 a
    // 1 where byte 0 is 0, so a read that lost the high half returns visibly wrong data.
    for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = uint8_t(i * 31 + (i >> 16));
    device->SetRequestHook([this](const usb::UsbSetup& s, std::vector<uint8_t>& bytes) {
      // The index carries the upper 16 bits of the offset and the value the lower 16: index 1 with
      // value 0 is byte 65536.
      const size_t at = size_t(s.index) << 16 | s.value;
      if (s.request == 0x29) std::copy(bytes.begin(), bytes.end(), firmware.begin() + at);
      else if (s.request == 0x28) std::copy_n(firmware.begin() + at, bytes.size(), bytes.begin());
      else return false;
      return true;
    });
  }

  win::FakeClock clock;
  sim::SimUsbHost host;
  std::shared_ptr<sim::SimUsbCamera> device;
  std::u16string id;
  UsbImpl* usbImpl = nullptr;
  IUpdate* update = nullptr;
  std::vector<uint8_t> firmware;
};

// Request types of the USB standard: both are vendor requests to the device, and the top bit of
// 0xC0 marks the data stage as device to host.
constexpr uint8_t kIn = 0xC0, kOut = 0x40;

// Each update call must produce exactly one request. The flash address travels in the index with
// value 0, and the zone argument 9 appears nowhere in the packet. Erase keeps only the low 8 bits
// of the block, so 0x105 becomes 5, and reads one byte back. A block write returns S_OK here,
// while a read returns its byte count.
TEST_F(UsbFlashTest, RequestsOfTheUpdateInterface) {
  std::vector<uint8_t> block(256, 0x3C), back(256);
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT result;
    Seen request;
  };
  const Case cases[] = {
      {"write block", [&] { return update->WriteFlash(9, block.data(), 256, 0x0123); }, S_OK,
       {kOut, 0x31, 0, 0x0123, 256}},
      {"read block", [&] { return HRESULT(update->ReadFlash(9, back.data(), 256, 0x0123)); }, 256,
       {kIn, 0x32, 0, 0x0123, 256}},
      {"busy", [&] { return update->FlashBusy(0); }, S_OK, {kIn, 0x34, 0, 0, 1}},
      {"select", [&] { return update->FpgaSelect(1); }, S_OK, {kOut, 0x35, 0, 1, 0}},
      {"erase", [&] { return update->EraseFlash(0, 0x105); }, S_OK, {kIn, 0x33, 0, 0x05, 1}},
      {"reset", [&] { return update->DeviceReset(); }, S_OK, {kOut, 0x30, 0, 0, 0}},
      {"reboot", [&] { return update->Reboot(); }, S_OK, {kOut, 0xFE, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case, so that comparing with a one-element list also rules out extra requests.
    device->ClearRequests();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(Requests(), std::vector<Seen>{c.request});
  }
  // The write and read cases use the same address, so the read must bring back what the write
  // stored; this relies on the order of the table.
  EXPECT_EQ(back, block);
}

// The address has to fit the 16-bit index. 0x10000 would be cut to 0 and hit the first block, so
// it is refused before a request goes out.
TEST_F(UsbFlashTest, BlockAddressesBeyondSixteenBitsAreRefused) {
  std::vector<uint8_t> block(256);
  EXPECT_EQ(update->WriteFlash(0, block.data(), 256, 0x10000), E_INVALIDARG);
  EXPECT_EQ(update->ReadFlash(0, block.data(), 256, 0x10000), E_INVALIDARG);
  EXPECT_TRUE(device->Requests().empty());
}

// A status query that fails counts as still busy, so a caller that polls does not take the flash
// for ready.
TEST_F(UsbFlashTest, BusyWhenTheRequestFails) {
  device->FailRequest(0x34, usb::UsbStatus::Stall, -1);
  EXPECT_EQ(update->FlashBusy(0), E_PENDING);
}

// The pause after the reboot request runs on the default clock, here the fake one, so at least 30
// ms pass without a real wait.
TEST_F(UsbFlashTest, RebootWaitsOnTheClock) {
  const uint64_t t = clock.NowMs();
  EXPECT_EQ(update->Reboot(), S_OK);
  EXPECT_GE(clock.NowMs() - t, 30u);
}

// 130 bytes go out as 64, 64 and 2, with the byte offset of each piece in the value. The return
// value is the number of bytes written.
TEST_F(UsbFlashTest, FirmwareInPiecesOf64) {
  ServeFirmware();
  std::vector<uint8_t> data(130);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(200 - i);
  EXPECT_EQ(update->bFWWrite(130, data.data()), 130);
  auto r = Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (Seen{kOut, 0x29, 0, 0, 64}));
  EXPECT_EQ(r[1], (Seen{kOut, 0x29, 64, 0, 64}));
  EXPECT_EQ(r[2], (Seen{kOut, 0x29, 128, 0, 2}));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), firmware.begin()));
  // Zero length succeeds even with a null pointer; a null pointer with a length is E_POINTER, as
  // the failing-piece test shows.
  EXPECT_EQ(update->bFWWrite(0, nullptr), 0);
}

TEST_F(UsbFlashTest, FirmwareBeyond64KiBKeepsItsPlace) {
  ServeFirmware();
  const std::vector<uint8_t> original = firmware;
  std::vector<uint8_t> read(70000);
  EXPECT_EQ(update->bFWRead(70000, read.data()), 70000);
  EXPECT_TRUE(std::equal(read.begin(), read.end(), original.begin()));
  auto r = Requests();
  // 70000 / 64 is 1093.75, so the last of the 1094 pieces is short. Piece 1024 starts at 1024 * 64
  // = 65536, the first offset with a non-zero high half.
  ASSERT_EQ(r.size(), 1094u);
  EXPECT_EQ(r[1024], (Seen{kIn, 0x28, 0, 1, 64}));

  // Writes carry the high half of the offset in the index as reads do.
  std::vector<uint8_t> image(70000);
  // A pattern unlike the one already served, so a piece that landed at the wrong offset leaves old
  // bytes behind and fails the comparison.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 1);
  device->ClearRequests();
  EXPECT_EQ(update->bFWWrite(70000, image.data()), 70000);
  EXPECT_EQ(Requests()[1024], (Seen{kOut, 0x29, 0, 1, 64}));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), firmware.begin()));
}

TEST_F(UsbFlashTest, FirmwareStopsAtTheFirstFailingPiece) {
  ServeFirmware();
  // The hook answers 0x29 itself, so it is taken out before that request is made to fail.
  device->SetRequestHook(nullptr);
  device->FailRequest(0x29, usb::UsbStatus::Stall, -1);
  std::vector<uint8_t> data(200);
  // A failed piece makes the whole write return a negative result instead of a byte count.
  EXPECT_LT(update->bFWWrite(200, data.data()), 0);
  EXPECT_EQ(update->bFWWrite(200, nullptr), E_POINTER);
}

// The first argument picks the direction, 0 for reading and 1 for writing. The third decides about
// the key: with 1, value and index go out as given, with 0 both are XORed with RequestKey. The
// index comes before the value in the argument list, the reverse of the order in Seen.
TEST_F(UsbFlashTest, RawVendorRequest) {
  const uint16_t key = usbImpl->RequestKey();
  uint8_t b[2] = {};
  // Starts at a value the call cannot plausibly return, so the 2 checked below must have been
  // written by it.
  unsigned got = 99;
  EXPECT_EQ(usbImpl->cam()->VenReq(0, 0x50, 1, 0x1111, 0x2222, b, 2, &got), S_OK);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(usbImpl->cam()->VenReq(1, 0x51, 0, 0x1111, 0x2222, nullptr, 0, nullptr), S_OK);
  auto r = Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (Seen{kIn, 0x50, 0x2222, 0x1111, 2}));
  EXPECT_EQ(r[1], (Seen{kOut, 0x51, uint16_t(0x2222 ^ key), uint16_t(0x1111 ^ key), 0}));
  // A raw request never counts as a device failure; the others do.
  const uint32_t failures = usbImpl->RequestFailures();
  device->FailRequest(0x52, usb::UsbStatus::Timeout, -1);
  EXPECT_LT(usbImpl->cam()->VenReq(0, 0x52, 0, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(usbImpl->RequestFailures(), failures);
  device->FailRequest(0x35, usb::UsbStatus::Timeout, -1);
  EXPECT_LT(update->FpgaSelect(0), 0);
  EXPECT_GT(usbImpl->RequestFailures(), failures);
}

TEST_F(UsbFlashTest, FpgaProgrammingGoesThroughTheBridge) {
  sim::SimFpgaBridge bridge(*device);
  bridge.idcode = 0x12345678;  // not the programmable part: nothing is programmed
  const std::vector<uint8_t> image(64, 0);
  EXPECT_EQ(update->ProgramFpga(1, image.data(), unsigned(image.size()), nullptr, nullptr), E_FAIL);
  // The bridge is selected once and released once even though programming fails on the part's id.
  EXPECT_EQ(bridge.Selects(), 1);
  EXPECT_EQ(bridge.Deselects(), 1);
  EXPECT_EQ(update->ProgramFpga(1, nullptr, 0, nullptr, nullptr), E_POINTER);
}

TEST_F(UsbFlashTest, FpgaImageLongerInItsHeaderThanInMemoryIsRefused) {
  sim::SimFpgaBridge bridge(*device);
  sim::FpgaImageSpec spec;
  spec.components = {2};
  const std::vector<uint8_t> whole = sim::BuildFpgaImage(spec);
  // Programs the intact image first, which shows that the bridge accepts it and gives a frame
  // count to compare with later.
  ASSERT_EQ(update->ProgramFpga(4, whole.data(), unsigned(whole.size()), nullptr, nullptr), S_OK);
  const size_t framesWhole = bridge.DataFrames().size();
  ASSERT_GT(framesWhole, 0u);
  // 64 bytes in hand whose header claims 64 KiB more: refused before a byte past them is read.
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + 64);
  const uint32_t claimed = 64 + 65536;
  // The length field sits at byte 25 of the header, an odd offset, so it is copied bytewise. It
  // now claims 65600 bytes where 64 are present.
  std::memcpy(cut.data() + 25, &claimed, 4);
  EXPECT_EQ(update->ProgramFpga(4, cut.data(), unsigned(cut.size()), nullptr, nullptr), E_FAIL);
  EXPECT_EQ(bridge.DataFrames().size(), framesWhole);  // nothing programmed from it
  EXPECT_FALSE(bridge.Selected());
}

TEST_F(UsbFlashTest, FpgaVersionAndStatisticsFromTheUsbBackend) {
  char text[32];
  // Filled with non-zero bytes, so the string comparison passes only if the call writes the
  // terminator as well.
  std::memset(text, 0x7E, sizeof text);
  EXPECT_EQ(usbImpl->cam()->ReadPtr("fpgaversion", text, 0), S_OK);
  EXPECT_STREQ(text, "3.4");
  uint32_t w[16];
  // With all bits set beforehand, the 0 expected in word 6 must come from the call.
  std::memset(w, 0xFF, sizeof w);
  EXPECT_EQ(usbImpl->cam()->ReadPtr("stat", w, 0), S_OK);
  EXPECT_EQ(w[4], usbImpl->Retries());
  EXPECT_EQ(w[5], usbImpl->BadBlocks());
  EXPECT_EQ(w[6], 0u);
}

}  // namespace
