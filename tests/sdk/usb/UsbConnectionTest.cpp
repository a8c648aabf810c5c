// Device handles, the shared handle table and the connection opening and closing.
#include <set>

#include "sdk/usb/C2630.h"
#include "sdk/usb/UsbHandleMap.h"
#include "tests/sdk/usb/UsbSimFixture.h"

namespace {

class UsbConnectionTest : public UsbSimTest {};

// Bare objects open shared and objects with a model open exclusively. The table keeps one entry
// per device, counts its users and allows a single exclusive one among them.
TEST_F(UsbConnectionTest, SharedOpensShareOneHandleAndExclusiveOpenIsBusy) {
  auto cam = NewCamera();
  const std::u16string id = AddCamera(cam);
  DeviceModel camera = MakeModel();

  CUsb a(nullptr, id.c_str());  // bare objects open shared
  CUsb b(nullptr, id.c_str());
  ASSERT_EQ(a.NewHandle(), S_OK);
  ASSERT_EQ(b.NewHandle(), S_OK);
  EXPECT_EQ(a.Device(), b.Device());
  EXPECT_EQ(cam->Opens(), 1);
  // The table key is the device id, a '#' and the text of the interface class. Both objects count
  // on the same entry.
  EXPECT_EQ(UsbHandleMap::Instance().references(id + u"#" + win::Utf8ToUtf16(usb::kUsbDeviceClassText)), 2);

  // A shared holder leaves the entry shareable: one exclusive holder may join.
  CUsb c(nullptr, 1, &camera, nullptr, id.c_str(), 4, false);
  ASSERT_EQ(c.NewHandle(), S_OK);
  CUsb d(nullptr, 1, &camera, nullptr, id.c_str(), 4, false);
  // A second exclusive opener gets the busy error and must be left without a handle, so that it
  // cannot release a reference it does not hold.
  EXPECT_EQ(d.NewHandle(), HRESULT(0x800700AA));
  EXPECT_FALSE(d.HasHandle());

  // When the exclusive holder leaves, a new exclusive open succeeds.
  c.DelHandle();
  // Only the exclusive claim was given up; the entry itself lived on through a and b.
  EXPECT_EQ(d.NewHandle(), S_OK);
  d.DelHandle();

  // The last release closes the device; a later open opens it anew.
  a.DelHandle();
  // The device closes with this release and not with the one before, as the count reaches 0 only
  // here.
  b.DelHandle();
  EXPECT_EQ(cam->Closes(), 1);
  EXPECT_EQ(UsbHandleMap::Instance().size(), 0u);
  ASSERT_EQ(a.NewHandle(), S_OK);
  EXPECT_EQ(cam->Opens(), 2);
}

// Short ids of the form number-hex go to a device file instead of the USB device path.
TEST_F(UsbConnectionTest, DriverIdsOpenTheDriverDeviceFile) {
  auto cam = NewCamera(5);
  host.AddDriver(cam, "kestrix-12-1a2b");

  CUsb a(nullptr, u"12-1a2b");
  ASSERT_EQ(a.NewHandle(), S_OK);
  EXPECT_TRUE(a.DriverPath());
  // The product id is the hexadecimal part of the id text, while vendor and revision have to be
  // asked from the device.
  EXPECT_EQ(a.ProductId(), 0x1A2B);
  EXPECT_EQ(a.VendorId(), kVid);  // from the device descriptor
  EXPECT_EQ(a.Revision(), 5);

  CUsb b(nullptr, u"12-1a2b");
  // Both objects are bare, yet the second is refused: a driver device file has one opener at a
  // time and is not shared through the table.
  EXPECT_EQ(b.NewHandle(), HRESULT(0x800700AA));
  a.DelHandle();  // closing frees the device file for the next opener
  EXPECT_EQ(b.NewHandle(), S_OK);

  struct Case {
    const char16_t* id;
    HRESULT hr;
  };
  // Text that does not parse gives the same file-not-found code as a missing device: no dash, no
  // digits after it, or five digits where four are the limit. Only the empty id gives E_FAIL.
  for (const Case& c : {Case{u"12", HRESULT(0x80070002)}, Case{u"12-", HRESULT(0x80070002)},
                        Case{u"12-1a2b3", HRESULT(0x80070002)}, Case{u"", E_FAIL},
                        Case{u"13-1a2b", HRESULT(0x80070002)},  // no such device
                        Case{u"\\\\?\\usb#vid_zz", HRESULT(0x80070002)}}) {
    CUsb x(nullptr, c.id);
    EXPECT_EQ(x.NewHandle(), c.hr) << win::Utf16ToUtf8(c.id);
    EXPECT_FALSE(x.HasHandle());
  }
}

TEST_F(UsbConnectionTest, HandshakeCarriesTheOpenWordAndTimesOut) {
  auto cam = NewCamera(0x0100);
  const std::u16string id = AddCamera(cam);
  DeviceModel m = MakeModel();

  cam->SetHandshakeReadyAfter(3);
  CUsb a(nullptr, 1, &m, nullptr, id.c_str(), 4, false);
  ASSERT_EQ(a.bNewOpen(true, false), S_OK);
  // Three polls that find the device not ready, then the fourth that succeeds.
  EXPECT_EQ(cam->HandshakePolls(), 4);
  EXPECT_EQ(cam->OpenWord(), a.OpenWord());
  EXPECT_EQ(cam->RequestsOf(0x87).size(), 1u);  // newer command set: start request
  for (uint32_t s = 0; s < 4; ++s) {
    ASSERT_NE(a.TransferBuffer(s), nullptr);
    // Each of the four slots asked for in the constructor has its own buffer, aligned to 256
    // bytes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.TransferBuffer(s)) % 256, 0u);
  }
  // CloseUSB ends the connection but keeps the handle; DelHandle then gives up the exclusive claim
  // so that b can open.
  a.CloseUSB();
  a.DelHandle();

  // With -1 the device stays unready, and the open has to give up after about 2000 ms of fake
  // time.
  cam->SetHandshakeReadyAfter(-1);
  const uint64_t t0 = clock.NowMs();
  CUsb b(nullptr, 1, &m, nullptr, id.c_str(), 4, false);
  EXPECT_EQ(b.bNewOpen(true, false), E_ACCESSDENIED);
  EXPECT_GE(clock.NowMs() - t0, 2000u);
  EXPECT_LT(clock.NowMs() - t0, 2400u);
  EXPECT_TRUE(b.HasHandle());  // left for the caller to close
}

TEST_F(UsbConnectionTest, OpenWordsDifferUnlessRequestsAreTraced) {
  auto cam = NewCamera();
  const std::u16string id = AddCamera(cam);
  DeviceModel m = MakeModel();
  CUsb a(nullptr, 1, &m, nullptr, id.c_str(), 4, false);
  // Single words may repeat by chance, so the test asks only for more than one distinct value in
  // four opens.
  std::set<uint16_t> words;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(a.bNewOpen(false, false), S_OK);
    words.insert(a.OpenWord());
  }
  EXPECT_GT(words.size(), 1u);

  g_privateFlag = LogTrace;
  CUsb b(nullptr, 1, &m, nullptr, id.c_str(), 4, false);
  for (int i = 0; i < 2; ++i) {
    // Both objects open exclusively, so a has to let go before b can succeed.
    a.DelHandle();
    ASSERT_EQ(b.bNewOpen(false, false), S_OK);
    // With tracing on, the word is fixed at 0, which makes the requests of separate runs
    // comparable.
    EXPECT_EQ(b.OpenWord(), 0);
    EXPECT_EQ(cam->OpenWord(), 0);
  }
}

// Revision 5 selects the older commands: 0x01 starts and stops and 0x17 ends the connection, where
// newer devices use 0x87 and 0x88.
TEST_F(UsbConnectionTest, OlderCommandSetStartsAndStopsWithLegacyRequests) {
  auto cam = NewCamera(5);
  const std::u16string id = AddCamera(cam);
  DeviceModel m = MakeModel();
  CUsb a(nullptr, 1, &m, nullptr, id.c_str(), 4, false);
  ASSERT_EQ(a.bNewOpen(true, false), S_OK);
  auto init = cam->RequestsOf(0x01);
  // The start is a sequence of on, off and on again, with the same index in the first request as
  // shown.
  ASSERT_EQ(init.size(), 3u);
  EXPECT_EQ(init[0].setup.value, 1);
  EXPECT_EQ(init[1].setup.value, 0);
  EXPECT_EQ(init[2].setup.value, 1);
  EXPECT_EQ(init[0].setup.index, 0x0F);
  EXPECT_TRUE(cam->RequestsOf(0x87).empty());

  // Set by hand because bNewOpen does not mark the connection as open, and CloseUSB sends its stop
  // requests only for one that is.
  a.openStatus_ = S_OK;
  cam->ClearRequests();
  a.CloseUSB();
  auto reqs = cam->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].setup.request, 0x01);
  EXPECT_EQ(reqs[0].setup.value, 0);
  EXPECT_EQ(reqs[1].setup.request, 0x17);
  EXPECT_EQ(reqs[1].setup.requestType, usb::kVendorOut);  // revision 5: no data stage
  EXPECT_EQ(a.TransferBuffer(0), nullptr);
  EXPECT_TRUE(a.HasHandle());

  // Closing a connection whose state is already closed sends nothing but still frees.
  ASSERT_EQ(a.bNewOpen(false, false), S_OK);
  // openStatus_ is no longer S_OK after the close above, and reopening did not change that.
  cam->ClearRequests();
  a.CloseUSB();
  EXPECT_TRUE(cam->Requests().empty());
  EXPECT_EQ(a.TransferBuffer(0), nullptr);
}

TEST_F(UsbConnectionTest, NewerCommandSetCloseSwitchesCoolerAndFan) {
  // Records the cooler and fan calls instead of sending them, so the requests counted below are
  // those of the close itself.
  struct Fans : CUsb {
    using CUsb::CUsb;
    HRESULT SetTecEnable(int on) override { tec.push_back(on); return S_OK; }
    HRESULT SetFan(int speed) override { fan.push_back(speed); return S_OK; }
    std::vector<int> tec, fan;
  };
  auto cam = NewCamera(0x0100);
  const std::u16string id = AddCamera(cam);
  for (uint8_t off : {uint8_t(1), uint8_t(0)}) {
    DeviceModel m = MakeModel(FLAG_TEC | FLAG_FAN);
    m.fanoffatclose = off;
    Fans a(nullptr, 1, &m, nullptr, id.c_str(), 4, false);
    ASSERT_EQ(a.bNewOpen(false, false), S_OK);
    a.openStatus_ = S_OK;
    cam->ClearRequests();
    const uint64_t t0 = clock.NowMs();
    a.CloseUSB();
    // The cooler is switched off in both rounds; the fan only when the model row asks for it.
    EXPECT_EQ(a.tec, std::vector<int>{0});
    EXPECT_EQ(a.fan, off ? std::vector<int>{0} : std::vector<int>{});
    // The close pauses for at least 50 ms of fake time.
    EXPECT_GE(clock.NowMs() - t0, 50u);
    EXPECT_EQ(cam->RequestsOf(0x88).size(), 1u);
  }
}

// The model passed in is an ordinary one; the boot loader is recognised by the device's own ids.
// The open then stops at the handle, with no request sent and no transfer buffers made.
TEST_F(UsbConnectionTest, BootloaderDeviceOpensWithoutConnection) {
  auto cam = std::make_shared<sim::SimUsbCamera>(kBootloaderVendorId, kBootloaderProductId, 0x0100);
  const std::u16string id = AddCamera(cam);
  DeviceModel m = MakeModel();
  CUsb a(nullptr, 1, &m, nullptr, id.c_str(), 4, false);
  EXPECT_EQ(a.bNewOpen(true, false), S_OK);
  EXPECT_TRUE(a.HasHandle());
  EXPECT_TRUE(cam->Requests().empty());
  EXPECT_EQ(a.TransferBuffer(0), nullptr);
}

TEST_F(UsbConnectionTest, RestartIntoBootloaderReenumerates) {
  auto cam = NewCamera(0x0100);
  const std::u16string id = AddCamera(cam);
  DeviceModel m = MakeModel();
  CUsb a(nullptr, 1, &m, nullptr, id.c_str(), 4, false);
  ASSERT_EQ(a.bNewOpen(false, false), S_OK);
  // The restart succeeds as a request even though it takes the device away: the old handle is dead
  // afterwards and the device comes back under the boot loader's ids.
  EXPECT_EQ(UsbVenWrite(&a, 0x83, 0, 0), S_OK);
  EXPECT_TRUE(a.Device()->IsRemoved());
  auto list = host.Enumerate(usb::kUsbDeviceClassText);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].vendorId, kBootloaderVendorId);
  EXPECT_EQ(list[0].productId, kBootloaderProductId);

  // The id is asked for anew, since the one from before the restart no longer names the device.
  CUsb boot(nullptr, win::Utf8ToUtf16(host.IdOf(*cam)).c_str());
  a.DelHandle();
  ASSERT_EQ(boot.bNewOpen(false, false), S_OK);
  EXPECT_TRUE(boot.IsBootloaderDevice());
  // Request 0xE0 leaves the boot loader, and the device is listed with its normal product id
  // again.
  EXPECT_EQ(boot.VenReq({kUsbOut, 0xE0, 0, 0}, nullptr, 0, nullptr, true), S_OK);
  EXPECT_EQ(host.Enumerate(usb::kUsbDeviceClassText)[0].productId, kPid);
}

TEST_F(UsbConnectionTest, C2630FamilyTellsTheHostVersion) {
  auto cam = NewCamera(2);
  const std::u16string id = AddCamera(cam);
  DeviceModel m = MakeModel(0, 65536);
  C2630 a(nullptr, &m, nullptr, id.c_str());
  ASSERT_EQ(a.bNewOpen(true, false), S_OK);
  auto os = cam->RequestsOf(0x23);
  ASSERT_EQ(os.size(), 1u);
  EXPECT_EQ(os[0].setup.value, 0x5749);
  // No slot count is passed to this constructor; the class arrives at 14 by itself.
  EXPECT_EQ(a.SlotCount(), 14u);
  // Its start requests with modes 1 and 0 send nothing.
  EXPECT_TRUE(cam->RequestsOf(0x01).empty());
}

TEST_F(UsbConnectionTest, DriverDevicesSelectTheirAlternateSetting) {
  auto cam = NewCamera(5);
  host.AddDriver(cam, "kestrix-1-1234");
  // Without the flag the open selects setting 1 and waits at least 30 ms; with it, setting 0 stays
  // and there is no wait. The object dies at the end of each round, which frees the device file
  // for the next.
  for (uint64_t flags : {uint64_t(0), FLAG_USB30}) {
    DeviceModel m = MakeModel(flags);
    CUsb a(nullptr, 1, &m, nullptr, u"1-1234", 4, false);
    const uint64_t t0 = clock.NowMs();
    ASSERT_EQ(a.bNewOpen(true, true), S_OK);
    EXPECT_EQ(a.Device()->AltSetting(), flags ? 0 : 1);
    EXPECT_EQ(clock.NowMs() - t0 >= 30, flags == 0);
  }
}

// On the driver path a general failure makes the object ask the driver whether the device is gone.
// Once the answer was yes it sticks, so later calls return true whatever the error code.
TEST_F(UsbConnectionTest, RemovalQueryAndPortResetBelongToTheDriverPath) {
  auto cam = NewCamera(5);
  host.AddDriver(cam, "kestrix-0-1234");
  CUsb a(nullptr, u"0-1234");
  ASSERT_EQ(a.NewHandle(), S_OK);
  EXPECT_FALSE(a.IsDeviceLost(ERROR_GEN_FAILURE));
  cam->SetRemovalAnswer(true);
  EXPECT_FALSE(a.IsDeviceLost(usb::kErrBadCommand));  // only general failures ask
  EXPECT_TRUE(a.IsDeviceLost(ERROR_GEN_FAILURE));
  EXPECT_TRUE(a.IsDeviceLost(0));  // remembered
  a.ResetPort();
  EXPECT_EQ(cam->PortResets(), 1);

  // The same answer is prepared on an ordinary USB path, but there it is not used, and ResetPort
  // has no effect.
  auto other = NewCamera();
  CUsb w(nullptr, AddCamera(other).c_str());
  ASSERT_EQ(w.NewHandle(), S_OK);
  other->SetRemovalAnswer(true);
  EXPECT_FALSE(w.IsDeviceLost(ERROR_GEN_FAILURE));
  w.ResetPort();
  EXPECT_EQ(other->PortResets(), 0);
}

TEST(UsbBlockSize, PercentageScalesTheModelDefault) {
  struct Case {
    uint32_t def, percent;
    bool unit1024;
    uint32_t expect;
  };
  // The share is rounded up to a multiple of 512 or 1024: 33 percent of 100000 is 33000, which
  // becomes 33 * 1024 = 33792. Percentages of 1 and 1001 are out of range and keep the default, as
  // does 10 percent of 4, which comes to 0 in whole numbers.
  for (const Case& c : {Case{65536, 50, false, 32768}, Case{65536, 1, false, 65536}, Case{65536, 100, false, 65536},
                        Case{65536, 1001, false, 65536}, Case{1000, 10, false, 512}, Case{1000, 10, true, 1024},
                        Case{300, 10, false, 512}, Case{4, 10, false, 4}, Case{100000, 33, true, 33792}}) {
    EXPECT_EQ(CUsb::ScaledBlockSize(c.def, c.percent, c.unit1024), c.expect) << c.def << " " << c.percent;
  }
}

}  // namespace
