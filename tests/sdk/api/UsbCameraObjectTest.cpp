// USB accessories and the firmware updater opened as whole camera objects through the
// library's device list and open calls, against simulated devices on a fake clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/win/Clock.h"
#include "platform/win/Utf.h"
#include "sdk/api/Enumerate.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/usb/Accessories.h"
#include "sdk/usb/ModelTable.h"
#include "sdk/usb/UsbEnum.h"
#include "tests/sdk/api/UsbHostFixture.h"
#include "tests/sim/usb/SimFirmwarePackage.h"
#include "tests/sim/usb/SimUsbCamera.h"


namespace {

namespace fs = std::filesystem;

class UsbCameraObjectTest : public UsbHostFixture {
 protected:
  // A simulated device with the product id of the model row of class cls.
  std::shared_ptr<sim::SimUsbCamera> Plug(const char* cls) {
    const DeviceModel* m = ModelTable::Instance().FindByClass(cls);
    EXPECT_NE(m, nullptr);
    auto dev = std::make_shared<sim::SimUsbCamera>(kMakerUsbVendorId, m ? m->pid[0] : 0, 0x0100);
    host.Add(dev);
    return dev;
  }
  // The id the library lists for dev; empty when it is not listed.
  std::u16string Listed(const sim::SimUsbCamera& dev) {
    std::vector<DeviceListEntry> list(kMaxDeviceList);
    list.resize(Nembra_EnumV2(list.data()));
    for (const DeviceListEntry& e : list)
      if (win::Utf16ToUtf8(e.id) == host.IdOf(dev)) return e.id;
    return {};
  }
  ICam* Open(const sim::SimUsbCamera& dev) {
    const std::u16string id = Listed(dev);
    EXPECT_FALSE(id.empty());
    return id.empty() ? nullptr : Nembra_Open(id.c_str());
  }
  using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;
  static Pairs Writes(const sim::SimUsbCamera& dev) {
    Pairs v;
    for (const auto& w : dev.RegWrites()) v.push_back({w.reg, w.value});
    return v;
  }

};

TEST_F(UsbCameraObjectTest, AccessoriesOpenAsCameraObjects) {
  const struct {
    const char* cls;
    uint16_t idReg, id;
  } cases[] = {{"LEDLIGHTSOURCE", 0xFFFF, 0x326A}, {"FwUpdater", 0xFF00, 0x331B}, {"FocuserAccessory", 0, 0},
               {"FILTERWHEEL", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls);
    auto dev = Plug(c.cls);
    if (c.id) dev->SetReg(c.idReg, c.id);
    ICam* h = Open(*dev);
    ASSERT_NE(h, nullptr);
    EXPECT_GT(dev->Opens(), dev->Closes());
    unsigned long long flags = 0;
    ASSERT_EQ(h->get_ModelFlags(&flags), S_OK);
    EXPECT_EQ(flags, ModelTable::Instance().FindByClass(c.cls)->flag);
    // Only the focuser takes focuser commands, only the wheel the wheel's options.
    int out = 0;
    EXPECT_EQ(Nembra_AAF(h, 2, 0, &out) == E_NOTIMPL, std::string(c.cls) != "FocuserAccessory");
    EXPECT_EQ(Nembra_get_Option(h, 0x48, &out) == E_NOTIMPL, std::string(c.cls) != "FILTERWHEEL");
    Nembra_Close(h);
    EXPECT_EQ(dev->Opens(), dev->Closes());
    host.Remove(dev);
  }
}

TEST_F(UsbCameraObjectTest, AnAccessoryThatNeverAnswersStillGivesAnObjectThatReportsIt) {
  auto dev = Plug("LEDLIGHTSOURCE");
  dev->SetReg(0xFFFF, 0x1111);  // wrong identity
  const uint64_t start = clock.NowMs();
  ICam* h = Open(*dev);
  ASSERT_NE(h, nullptr);
  EXPECT_GE(clock.NowMs() - start, 2000u);
  int v = 0;
  EXPECT_EQ(Nembra_get_Option(h, 59, &v), S_OK);
  EXPECT_EQ(HRESULT(v), HRESULT(0x8007001F));
  Nembra_Close(h);
}

TEST_F(UsbCameraObjectTest, FocuserThroughTheCInterface) {
  auto dev = Plug("FocuserAccessory");
  dev->SetReg(1, 100);
  ICam* h = Open(*dev);
  ASSERT_NE(h, nullptr);
  dev->SetReg(1, 100);
  dev->ClearRequests();
  ASSERT_EQ(Nembra_AAF(h, 1, 40, nullptr), S_OK);
  EXPECT_EQ(Writes(*dev), (Pairs{{4, 1}, {3, 60}, {7, 100}, {6, 0}, {2, 1}}));
  dev->SetReg(1, 777);
  int out = 0;
  ASSERT_EQ(Nembra_AAF(h, 2, 0, &out), S_OK);
  EXPECT_EQ(out, 777);
  EXPECT_EQ(Nembra_AAF(h, 1, 60001, nullptr), E_INVALIDARG);
  Nembra_Close(h);
}

TEST_F(UsbCameraObjectTest, FilterWheelThroughTheOptions) {
  auto dev = Plug("FILTERWHEEL");
  ICam* h = Open(*dev);
  ASSERT_NE(h, nullptr);
  int v = 0;
  ASSERT_EQ(Nembra_get_Option(h, 0x48, &v), S_OK);
  EXPECT_EQ(v, 7);
  ASSERT_EQ(Nembra_put_Option(h, 0x48, 5), S_OK);
  ASSERT_EQ(Nembra_get_Option(h, 0x48, &v), S_OK);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(Nembra_put_Option(h, 0x49, 5), E_INVALIDARG);  // slots 0..4
  dev->ClearRequests();
  ASSERT_EQ(Nembra_put_Option(h, 0x49, 0x103), S_OK);
  EXPECT_EQ(Writes(*dev), (Pairs{{3, 1}, {2, 3}}));
  dev->SetReg(1, 0x0300);
  ASSERT_EQ(Nembra_get_Option(h, 0x49, &v), S_OK);
  EXPECT_EQ(v, 3);
  dev->SetReg(1, 0xFFFF);
  ASSERT_EQ(Nembra_get_Option(h, 0x49, &v), S_OK);
  EXPECT_EQ(v, -1);  // moving
  Nembra_Close(h);

  // The slot count was kept in the wheel and comes back at the next open.
  h = Open(*dev);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Nembra_get_Option(h, 0x48, &v), S_OK);
  EXPECT_EQ(v, 5);
  Nembra_Close(h);
}

TEST_F(UsbCameraObjectTest, FirmwareUpdateEndToEnd) {
  auto dev = Plug("FwUpdater");
  dev->SetReg(0xFF00, 0x331B);
  sim::FwPackageBuilder b;
  const std::vector<uint8_t> fw = sim::Pattern(10000, 7);
  const uint32_t off = b.Add(fw);
  b.header = "MODEL FwUpdater\nFIRMWARE 1.2.3 " + std::to_string(off) + " " + std::to_string(fw.size()) + "\n";
  const std::string path = (dir / "fw.pkg").string();
  ASSERT_TRUE(b.Write(path));
  const std::u16string id = Listed(*dev);
  ASSERT_FALSE(id.empty());

  std::vector<int> reports;
  auto progress = [](int p, void* c) { static_cast<std::vector<int>*>(c)->push_back(p); };
  ASSERT_EQ(Nembra_Update(id.c_str(), win::Utf8ToUtf16(path).c_str(), progress, &reports), S_OK);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 100);
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1], reports[i]);
  // The firmware sits at the start of the flash, the rest of its last block padded.
  ASSERT_GE(dev->Flash().size(), 3 * 4096u);
  EXPECT_TRUE(std::equal(fw.begin(), fw.end(), dev->Flash().begin()));
  EXPECT_EQ(dev->Flash()[fw.size()], 0xFF);
  EXPECT_EQ(dev->RequestsOf(0x32).size(), 6u);  // each block after its write, then the whole region
  EXPECT_EQ(dev->Opens(), dev->Closes());

  // A flash that never reads back what was written fails the update.
  dev->SetRequestHook([](const usb::UsbSetup& s, std::vector<uint8_t>& bytes) {
    if (s.request != 0x32) return false;
    std::fill(bytes.begin(), bytes.end(), 0);
    return true;
  });
  reports.clear();
  EXPECT_EQ(Nembra_Update(id.c_str(), win::Utf8ToUtf16(path).c_str(), progress, &reports), HRESULT(0x80070017));
  EXPECT_TRUE(reports.empty() || reports.back() < 100);
  dev->SetRequestHook(nullptr);

  // A package for another model changes nothing.
  b.header = "MODEL OTHER\nFIRMWARE 1.2.3 " + std::to_string(off) + " " + std::to_string(fw.size()) + "\n";
  ASSERT_TRUE(b.Write(path));
  std::fill(dev->Flash().begin(), dev->Flash().end(), 0xFF);
  EXPECT_EQ(Nembra_Update(id.c_str(), win::Utf8ToUtf16(path).c_str(), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(dev->Flash()[0], 0xFF);
}

}  // namespace
