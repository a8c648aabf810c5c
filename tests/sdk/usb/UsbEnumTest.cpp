// The USB part of the device list, on the simulated bus and on the real one.
#include "platform/usb/LibusbDevice.h"
#include "sdk/usb/ModelTable.h"
#include "sdk/usb/UsbEnum.h"
#include "sdk/usb/UsbId.h"
#include "tests/sdk/usb/UsbSimFixture.h"

namespace {

// Fills simulated hosts with cameras and checks which of them the device list shows, in what order
// and under which ids, then turns to the real bus and to the error-code tables. The fixture takes
// the first row of the static model table and its first product id, and Ours() builds cameras from
// that pair, so the list has a model to match. The last two suites use no fixture: one asks libusb
// directly, the other compares pure conversions.
class UsbEnumTest : public UsbSimTest {
 protected:
  void SetUp() override {
    UsbSimTest::SetUp();
    // A fatal failure here also keeps the test body from running, so row is never null in a test.
    ASSERT_FALSE(ModelTable::StaticRows().empty());
    row = &ModelTable::StaticRows()[0];
    pid = row->pid[0];
  }
  std::shared_ptr<sim::SimUsbCamera> Ours() { return std::make_shared<sim::SimUsbCamera>(kMakerUsbVendorId, pid, 0x100); }
  const ModelRow* row = nullptr;
  uint16_t pid = 0;
};

TEST_F(UsbEnumTest, GenericClassIsScannedOnlyWhenNothingElseWasFound) {
  auto cam = Ours();
  host.Add(cam);                     // generic class
  host.Add(cam, kMakerUsbClassText);  // and the maker's class: the same device twice
  host.Add(std::make_shared<sim::SimUsbCamera>(0x1111, pid, 0x100));  // foreign vendor
  std::vector<DeviceListEntry> list;
  EnumUsbDevices(list);
  // Three registrations give one entry: the camera's second one adds nothing, and the foreign
  // camera stays out although its product id matches.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::u16string(list[0].displayname), row->name);
  EXPECT_EQ(win::Utf16ToUtf8(list[0].id), host.IdOf(*cam));
  EXPECT_EQ(list[0].model, ModelTable::Instance().FindByProductId(pid));

  // A device of the driver is listed first, and the generic class is then left alone.
  auto drv = Ours();
  char name[32];
  std::snprintf(name, sizeof name, "kestrix-3-%04x", pid);
  host.AddDriver(drv, name);
  // Emptied so that the count of 2 below belongs to the second scan alone.
  list.clear();
  EnumUsbDevices(list);
  ASSERT_EQ(list.size(), 2u);
  char id[16];
  // The listed id is the driver name without its "kestrix-" prefix, so pid 0x0012 would give
  // "3-0012".
  std::snprintf(id, sizeof id, "3-%04x", pid);
  EXPECT_EQ(win::Utf16ToUtf8(list[0].id), id);
  // Only the maker's class was scanned after it.
  EXPECT_EQ(win::Utf16ToUtf8(list[1].id).rfind("\\\\?\\usb#vid_", 0), 0u);
}

TEST_F(UsbEnumTest, ListedIdsOpenTheirDevice) {
  auto cam = Ours();
  host.Add(cam);
  std::vector<DeviceListEntry> list;
  EnumUsbDevices(list);
  ASSERT_EQ(list.size(), 1u);
  // The id from the list is all that this object gets to find its device.
  CUsb u(nullptr, list[0].id);
  EXPECT_EQ(u.NewHandle(), S_OK);
  EXPECT_EQ(u.VendorId(), kMakerUsbVendorId);
  EXPECT_EQ(u.ProductId(), pid);
}

TEST(LibusbHost, EnumeratesAndRefusesUnknownPaths) {
  // The real bus: whatever is attached, every listed path has the interface path form.
  for (const auto& d : usb::LibusbHost().Enumerate(usb::kUsbDeviceClassText)) {
    uint16_t v = 0, p = 0;
    // A path may fail to parse only if the device reports a zero vendor or product id. With
    // nothing attached the loop checks nothing.
    EXPECT_TRUE(DllParseToPidVid(win::Utf8ToUtf16(d.path).c_str(), &v, &p) || d.vendorId == 0 || d.productId == 0)
        << d.path;
  }
  EXPECT_TRUE(usb::LibusbHost().Enumerate(kMakerUsbClassText).empty());
  std::unique_ptr<usb::UsbDevice> dev;
  EXPECT_EQ(usb::LibusbHost().Open("\\\\?\\usb#vid_3e7a&pid_0001#99-9#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", &dev),
            usb::UsbStatus::NotFound);
  EXPECT_EQ(usb::LibusbHost().Open("\\\\.\\kestrix-0-0001", &dev), usb::UsbStatus::NotFound);
  EXPECT_FALSE(usb::LibusbHost().DriverDeviceExists("kestrix-0-0001"));
  // Neither failed open may have stored a device.
  EXPECT_EQ(dev, nullptr);
}

TEST(UsbStatusTable, ErrorsReachTheTransportsNumbers) {
  struct Case {
    usb::UsbStatus s;
    int libusbError;
    DWORD win32;
    HRESULT hr;
  };
  // The HRESULT mostly wraps the Win32 number, as 170 is 0xAA in 0x800700AA. Timeout is the
  // exception: Win32 121, but an HRESULT built on 31 (0x1F), the same as Stall and Io.
  for (const Case& c : {Case{usb::UsbStatus::Timeout, -7, 121, HRESULT(0x8007001F)},
                        Case{usb::UsbStatus::Stall, -9, 31, HRESULT(0x8007001F)},
                        Case{usb::UsbStatus::Io, -1, 31, HRESULT(0x8007001F)},
                        Case{usb::UsbStatus::NoDevice, -4, 22, HRESULT(0x80070016)},
                        Case{usb::UsbStatus::Busy, -6, 170, HRESULT(0x800700AA)},
                        Case{usb::UsbStatus::Access, -3, 5, HRESULT(0x80070005)},
                        Case{usb::UsbStatus::NotFound, -5, 2, HRESULT(0x80070002)}}) {
    EXPECT_EQ(usb::UsbStatusFromLibusbError(c.libusbError), c.s) << usb::UsbStatusName(c.s);
    EXPECT_EQ(usb::UsbStatusToWin32(c.s), c.win32) << usb::UsbStatusName(c.s);
    EXPECT_EQ(usb::UsbStatusToHr(c.s), c.hr) << usb::UsbStatusName(c.s);
  }
  EXPECT_EQ(usb::UsbStatusToWin32(usb::UsbStatus::Cancelled), 995u);
  // A code outside the table falls back to Io.
  EXPECT_EQ(usb::UsbStatusFromLibusbError(-99), usb::UsbStatus::Io);
  EXPECT_EQ(usb::UsbStatusFromLibusbTransfer(3), usb::UsbStatus::Cancelled);  // LIBUSB_TRANSFER_CANCELLED
  EXPECT_EQ(usb::UsbStatusToHr(usb::UsbStatus::Ok), S_OK);
}

}  // namespace
