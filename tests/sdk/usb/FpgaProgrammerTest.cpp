#include <gtest/gtest.h>

#include <vector>

#include "sdk/usb/FpgaProgrammer.h"
#include "tests/sdk/usb/UsbSimFixture.h"
#include "tests/sim/usb/SimFpgaBridge.h"

namespace {

class FpgaTest : public UsbSimTest {
 protected:
  void SetUp() override {
    UsbSimTest::SetUp();
    cam = NewCamera(0x0100);
    model = MakeModel();
    usb = std::make_unique<CUsb>(nullptr, 1, &model, nullptr, AddCamera(cam).c_str(), 4, false);
    ASSERT_EQ(usb->bNewOpen(false, false), S_OK);
    bridge = std::make_unique<sim::SimFpgaBridge>(*cam);
  }
  void TearDown() override {
    bridge.reset();
    usb.reset();
    UsbSimTest::TearDown();
  }
  HRESULT Run(uint8_t action, const std::vector<uint8_t>& img) {
    percents.clear();
    return FpgaProgrammer::Program(usb.get(), action, img.data(), img.size(), &OnProgress, this);
  }
  static void OnProgress(int p, void* ctx) { static_cast<FpgaTest*>(ctx)->percents.push_back(p); }

  std::shared_ptr<sim::SimUsbCamera> cam;
  DeviceModel model{};
  std::unique_ptr<CUsb> usb;
  std::unique_ptr<sim::SimFpgaBridge> bridge;
  std::vector<int> percents;
};

TEST(Crc16Kermit, CheckValue) {
  const char* s = "123456789";
  EXPECT_EQ(Crc16Kermit(reinterpret_cast<const uint8_t*>(s), 9), 0x2189);
}

TEST_F(FpgaTest, ProgramsEveryFrameWithProgress) {
  sim::FpgaImageSpec spec;
  spec.components = {3, 2};
  const auto img = sim::BuildFpgaImage(spec);
  ASSERT_EQ(Run(4, img), S_OK);
  const auto data = bridge->DataFrames();
  ASSERT_EQ(data.size(), 5u);
  EXPECT_EQ(data[0][0], uint8_t(8 * 31));  // the first frame of block 8
  EXPECT_EQ(percents, (std::vector<int>{33, 66, 99, 49, 99}));
  EXPECT_EQ(bridge->Count(0x0B), 1);  // programming mode entered
  EXPECT_EQ(bridge->Count(0x0C), 1);  // and left
  EXPECT_EQ(bridge->Count(0x23), 2);  // device released
  EXPECT_EQ(bridge->Count(0xEB), 0);  // no key frames without the security bits
  EXPECT_FALSE(bridge->Selected());
}

TEST_F(FpgaTest, ManyFramesReportEachPercentOnce) {
  sim::FpgaImageSpec spec;
  spec.components = {150};
  ASSERT_EQ(Run(4, sim::BuildFpgaImage(spec)), S_OK);
  ASSERT_EQ(percents.size(), 99u);
  for (int i = 0; i < 99; ++i) EXPECT_EQ(percents[i], i + 1);
}

TEST_F(FpgaTest, EraseUsesTheEraseBlockAndKeysWhenAsked) {
  sim::FpgaImageSpec spec;
  spec.components = {2};
  spec.keys = true;
  bridge->security[7] = 0x06;
  ASSERT_EQ(Run(3, sim::BuildFpgaImage(spec)), S_OK);
  EXPECT_EQ(bridge->DataFrames().at(0)[0], uint8_t(9 * 31));
  EXPECT_EQ(bridge->Count(0xEB), 2);
  EXPECT_EQ(bridge->Count(0xA8), 1);
  EXPECT_EQ(bridge->Count(0xAA), 1);
  bridge->keyAnswer = 0x02;
  EXPECT_EQ(Run(3, sim::BuildFpgaImage(spec)), E_FAIL);
}

TEST_F(FpgaTest, RefusalsAndTheirResults) {
  sim::FpgaImageSpec spec;
  spec.components = {4};
  const auto good = sim::BuildFpgaImage(spec);

  // A foreign device: the image is never looked at, nothing is programmed.
  bridge->idcode = 0x0F8101C0;
  EXPECT_EQ(Run(4, good), E_FAIL);
  EXPECT_EQ(bridge->Count(0x0B), 0);
  bridge->idcode = 0x0F8101CF;

  // The image is for another device of the family.
  sim::FpgaImageSpec other = spec;
  other.idcode = 0x1F8101CF;
  EXPECT_EQ(Run(4, sim::BuildFpgaImage(other)), E_FAIL);

  // One changed byte: refused before programming mode, device released, port deselected.
  std::vector<uint8_t> bad = good;
  bad[bad.size() / 2] ^= 0x10;
  const int releases = bridge->Count(0x23);
  EXPECT_EQ(Run(4, bad), E_FAIL);
  EXPECT_EQ(bridge->Count(0x0B), 0);
  EXPECT_EQ(bridge->Count(0x23), releases + 2);
  EXPECT_FALSE(bridge->Selected());

  // An image longer than what was handed over is refused before the CRC reads past the end.
  std::vector<uint8_t> shortImg(good.begin(), good.end() - 10);
  EXPECT_EQ(Run(4, shortImg), E_FAIL);
  EXPECT_EQ(Run(4, std::vector<uint8_t>(good.begin(), good.begin() + 40)), E_FAIL);

  // Actions that program nothing, and unknown actions.
  EXPECT_EQ(Run(2, good), E_FAIL);
  EXPECT_EQ(Run(9, good), E_FAIL);
  EXPECT_EQ(bridge->Count(0x0B), 0);
  EXPECT_FALSE(bridge->Selected());
}

TEST_F(FpgaTest, DeviceErrorsDuringProgramming) {
  sim::FpgaImageSpec spec;
  spec.components = {6};
  const auto img = sim::BuildFpgaImage(spec);
  bridge->refuseData = true;
  EXPECT_EQ(Run(4, img), E_FAIL);
  EXPECT_EQ(bridge->DataFrames().size(), 2u);  // the refusal shows before the second frame
  EXPECT_EQ(bridge->Count(0xD8), 1);
  EXPECT_EQ(bridge->Count(0x0C), 1);  // programming mode is left on failure too
  EXPECT_FALSE(bridge->Selected());
  bridge.reset();
  bridge = std::make_unique<sim::SimFpgaBridge>(*cam);
  bridge->badStatusAfterFrames = 10;  // fails within the data frames
  EXPECT_EQ(Run(4, img), RPC_E_TIMEOUT);
  EXPECT_FALSE(bridge->Selected());
}

}  // namespace
