#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "platform/win/Clock.h"
#include "sdk/usb/FirmwareUpdate.h"
#include "tests/sim/usb/SimFirmwarePackage.h"

namespace {

// A flash behind the update interface: blocks by (area, address), with injected faults.
struct FlashUpdate : IUpdate {
  std::map<std::pair<unsigned, unsigned>, std::vector<uint8_t>> blocks;
  std::vector<std::pair<unsigned, unsigned>> writes;  // (address, length)
  std::vector<unsigned> erased;
  int corruptReads = 0;       // read-backs that come back damaged
  int busyPolls = 0;          // FlashBusy answers busy this many times
  int failEraseAt = -1;       // this sector fails to erase
  HRESULT writeResult = S_OK;

  HRESULT QueryInterface(const IID*, void**) override { return E_NOTIMPL; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT WriteFlash(unsigned zone, const void* data, unsigned length, unsigned address) override {
    if (FAILED(writeResult)) return writeResult;
    writes.push_back({address, length});
    auto* p = static_cast<const uint8_t*>(data);
    blocks[{zone, address}].assign(p, p + length);
    return S_OK;
  }
  HRESULT FlashBusy(unsigned) override { return busyPolls-- > 0 ? E_PENDING : S_OK; }
  HRESULT FpgaSelect(unsigned char) override { return S_OK; }
  HRESULT DeviceReset() override { return S_OK; }
  HRESULT Reboot() override { return S_OK; }
  int ReadFlash(unsigned zone, void* buffer, unsigned length, unsigned address) override {
    auto it = blocks.find({zone, address});
    if (it == blocks.end()) return 0;
    std::memcpy(buffer, it->second.data(), std::min<size_t>(length, it->second.size()));
    if (corruptReads > 0) {
      --corruptReads;
      static_cast<uint8_t*>(buffer)[0] ^= 0xFF;
    }
    return int(length);
  }
  HRESULT EraseFlash(unsigned, unsigned block) override {
    if (int(block) == failEraseAt) return HRESULT(0x8007001F);
    erased.push_back(block);
    return S_OK;
  }
  HRESULT bFWWrite(unsigned, const void*) override { return E_NOTIMPL; }
  HRESULT bFWRead(unsigned, void*) override { return E_NOTIMPL; }
  HRESULT ProgramFpga(unsigned, const void*, PPROGRESS_CALLBACK, void*) override { return E_NOTIMPL; }
};

class FirmwareFlashTest : public testing::Test {
 protected:
  void SetUp() override { win::SetDefaultClock(&clock); }
  void TearDown() override { win::SetDefaultClock(nullptr); }
  static void OnProgress(int p, void* ctx) { static_cast<std::vector<int>*>(ctx)->push_back(p); }
  win::FakeClock clock;
  FlashUpdate flash;
  std::vector<int> reports;
  FwProgress progress{&OnProgress, &reports};
};

TEST_F(FirmwareFlashTest, PlainCameraWritesPagesPadsAndReadsBack) {
  const auto fw = sim::Pattern(5000, 3);
  const FlashGeometry g = ChooseFlashGeometry(false, false);
  ASSERT_EQ(WriteFlashRegion(&flash, nullptr, g, false, false, 255, fw.data(), 5000, 20.0 / 10000, progress), S_OK);
  ASSERT_EQ(flash.writes.size(), 2u);
  EXPECT_EQ(flash.writes[1], (std::pair<unsigned, unsigned>{16, 4096}));  // page address, full block
  const auto& second = flash.blocks[{255, 16}];
  EXPECT_TRUE(std::equal(fw.begin() + 4096, fw.end(), second.begin()));
  EXPECT_EQ(second[904], 0xFF);
  EXPECT_EQ(second[4095], 0xFF);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 10);  // write and read-back take half of 20 each
}

TEST_F(FirmwareFlashTest, BlockRetriesThenGivesUp) {
  const auto data = sim::Pattern(100, 1);
  flash.corruptReads = 4;
  flash.busyPolls = 3;
  EXPECT_EQ(WriteVerifyFlashBlock(&flash, false, false, 255, data.data(), 100, 0, 512), S_OK);
  EXPECT_EQ(flash.writes.size(), 5u);
  flash.writes.clear();
  flash.corruptReads = 5;
  EXPECT_EQ(WriteVerifyFlashBlock(&flash, false, false, 255, data.data(), 100, 0, 512), HRESULT(0x80070017));
  EXPECT_EQ(flash.writes.size(), 5u);
  // Longer than a block: refused before anything is written.
  flash.writes.clear();
  EXPECT_EQ(WriteVerifyFlashBlock(&flash, false, false, 255, data.data(), 100, 0, 64), E_INVALIDARG);
  EXPECT_TRUE(flash.writes.empty());
  // A failing write is the result; the boot loader and reload skip the read-back.
  flash.corruptReads = 5;
  EXPECT_EQ(WriteVerifyFlashBlock(&flash, false, true, 255, data.data(), 100, 0, 512), S_OK);
  EXPECT_EQ(WriteVerifyFlashBlock(&flash, true, false, 255, data.data(), 100, 0, 512), S_OK);
  flash.writeResult = HRESULT(0x8007001F);
  EXPECT_EQ(WriteVerifyFlashBlock(&flash, false, false, 255, data.data(), 100, 0, 512), HRESULT(0x8007001F));
}

TEST_F(FirmwareFlashTest, RegionReadBackFailures) {
  const auto fw = sim::Pattern(3000, 9);
  const FlashGeometry g = ChooseFlashGeometry(true, false);  // 1024-byte blocks
  // Every block verifies, but the stored copy of block 1 changes before the region read-back.
  struct Drift : FlashUpdate {
    int reads = 0;
    int ReadFlash(unsigned zone, void* buffer, unsigned length, unsigned address) override {
      const int n = FlashUpdate::ReadFlash(zone, buffer, length, address);
      if (++reads > 3 && address == 1024) static_cast<uint8_t*>(buffer)[5] ^= 0x40;
      return n;
    }
  } drift;
  EXPECT_EQ(WriteFlashRegion(&drift, nullptr, g, false, false, 255, fw.data(), 3000, 0.001, progress),
            HRESULT(0x80070017));
}

TEST_F(FirmwareFlashTest, EraseCountsSectorsAndChecksEach) {
  EXPECT_EQ(EraseFlashRegion(&flash, false, 255, 100000, 10.0 / 100000, progress), S_OK);
  EXPECT_EQ(flash.erased, (std::vector<unsigned>{0, 1}));
  flash.erased.clear();
  EXPECT_EQ(EraseFlashRegion(&flash, false, 255, 65536, 0, progress), S_OK);
  EXPECT_EQ(flash.erased, (std::vector<unsigned>{0}));
  flash.failEraseAt = 2;
  EXPECT_EQ(EraseFlashRegion(&flash, false, 255, 300000, 0, progress), HRESULT(0x8007001F));
  flash.failEraseAt = 0;
  flash.erased.clear();
  EXPECT_EQ(EraseFlashRegion(&flash, true, 255, 300000, 0, progress), HRESULT(0x8007001F));
  EXPECT_TRUE(flash.erased.empty());
}

TEST(FirmwareMatch, ModelNamesAndOpenText) {
  FwPackage pkg;
  EXPECT_FALSE(MatchPackageModel("X1", pkg));
  pkg.models = {"A", "*"};
  EXPECT_TRUE(MatchPackageModel("anything", pkg));
  pkg.models = {"CAM1200C"};
  EXPECT_TRUE(MatchPackageModel("CAM 1200C (USB3.0)", pkg));
  EXPECT_TRUE(MatchPackageModel("CAM1200C(USB2.0)", pkg));
  EXPECT_FALSE(MatchPackageModel("cam1200c", pkg));
  EXPECT_FALSE(MatchPackageModel("CAM1200CX", pkg));

  EXPECT_EQ(UpdaterOpenText(u"usb-1"), u"usb-1;updatefw=");
  EXPECT_TRUE(UpdaterOpenText(u"usb-1;other=1").empty());
  EXPECT_TRUE(UpdaterOpenText(u"").empty());
  EXPECT_TRUE(UpdaterOpenText(nullptr).empty());
}

TEST(FirmwareProgress, ReportsIntegerPartCappedAt100) {
  std::vector<int> r;
  FwProgress p{[](int v, void* c) { static_cast<std::vector<int>*>(c)->push_back(v); }, &r};
  p.Add(10.7);
  p.Set(78);
  p.Add(30);
  EXPECT_EQ(r, (std::vector<int>{10, 78, 100}));
  FwProgress silent;
  silent.Add(5);  // no callback: nothing to report to
  EXPECT_DOUBLE_EQ(silent.total, 5);
}

}  // namespace
