// The camera-side image processor: register values of matrix, gains and windows, tone-table
// chunks, the enabling sequence and the denoise weights.
#include <cmath>

#include "sdk/base/CameraConfig.h"
#include "sdk/usb/SonyCmos.h"
#include "tests/sdk/usb/UsbOpenFixture.h"

namespace {

// Calls the image-processor methods on an opened camera object and compares what reached the
// simulated camera. Writes() returns the register writes as address and value pairs in the order
// sent, while bulk register writes and tone-table uploads have logs of their own. The logs grow
// until ClearRequests(), so a test clears them between a setup step and the call it measures. The
// denoise test at the end needs no camera: it checks computed weight arrays only.
class UsbIspTest : public UsbOpenedTest {};

TEST_F(UsbIspTest, MatrixCoefficientsAreScaledAndTruncated) {
  auto u = Open();
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ASSERT_EQ(u->IspSetMatrix(identity), S_OK);
  Pairs want;
  // Nine registers lie 0x200 apart, from 0x6000 to 0x7000. Indexes 0, 4 and 8 are the diagonal,
  // where 1.0 becomes 1023.
  for (int i = 0; i < 9; ++i) want.push_back({uint16_t(0x6000 + 0x200 * i), uint16_t(i % 4 == 0 ? 1023 : 0)});
  EXPECT_EQ(Writes(), want);

  cam->ClearRequests();
  // With the factor 1023, -0.5 gives -511.5 and is cut to -511, 1.9999 gives 2045.9 and is cut to
  // 2045, and 0.0009 gives 0.92, which ends as 0.
  const double mixed[9] = {-0.5, 1.9999, -2.0, 0, 0, 0, 0, 0, 0.0009};
  ASSERT_EQ(u->IspSetMatrix(mixed), S_OK);
  auto w = Writes();
  ASSERT_EQ(w.size(), 9u);
  EXPECT_EQ(int16_t(w[0].second), -511);
  EXPECT_EQ(int16_t(w[1].second), 2045);  // truncated toward zero
  EXPECT_EQ(int16_t(w[2].second), -2046);
  EXPECT_EQ(w[8].second, 0);

  // Beyond the 16-bit range the words saturate as the network cameras' do; NaN writes 0.
  cam->ClearRequests();
  // 40.0 * 1023 = 40920 is above 32767 and is clamped, while 32.03 * 1023 = 32766.7 still fits and
  // is only truncated.
  const double wide[9] = {40.0, -40.0, 32.03, std::nan(""), 1e300, -1e300, 0, 0, 0};
  ASSERT_EQ(u->IspSetMatrix(wide), S_OK);
  w = Writes();
  ASSERT_EQ(w.size(), 9u);
  EXPECT_EQ(int16_t(w[0].second), 32767);
  EXPECT_EQ(int16_t(w[1].second), -32768);
  EXPECT_EQ(int16_t(w[2].second), 32766);  // in range: truncated, not wrapped
  EXPECT_EQ(int16_t(w[3].second), 0);
  EXPECT_EQ(int16_t(w[4].second), 32767);
  EXPECT_EQ(int16_t(w[5].second), -32768);
}

TEST_F(UsbIspTest, SwitchesGainsAndUnsupportedOperations) {
  auto u = Open();
  // The first gain does not fit into 16 bits; only its low word 0x2345 is written.
  const int gains[3] = {0x12345, 256, 300};
  ASSERT_EQ(u->IspEn(1), S_OK);
  ASSERT_EQ(u->IspEn(0), S_OK);
  ASSERT_EQ(u->IspEnMatrix(), S_OK);
  ASSERT_EQ(u->IspEnGamma(), S_OK);
  ASSERT_EQ(u->IspEnWB(), S_OK);
  ASSERT_EQ(u->IspSetBayer(2), S_OK);
  ASSERT_EQ(u->IspSetDebayer(3), S_OK);
  ASSERT_EQ(u->IspSetWB(gains), S_OK);
  EXPECT_EQ(Writes(), (Pairs{{0xF200, 1}, {0xF200, 0}, {0xF800, 1}, {0xFA00, 1}, {0xFC00, 1}, {0xF400, 2},
                             {0xF600, 3}, {0xD400, 0x2345}, {0xD600, 256}, {0xD800, 300}}));
  cam->ClearRequests();
  const short bb[3] = {1, 2, 3};
  EXPECT_EQ(u->IspSetBB(bb), E_NOTIMPL);
  EXPECT_EQ(u->IspSetABBRect(0, 8, 0, 8), E_NOTIMPL);
  // Unsupported operations must answer without any traffic to the camera.
  EXPECT_TRUE(cam->Requests().empty());
}

TEST_F(UsbIspTest, WindowsAsRegisterTableOrBulkByDeviceLevel) {
  auto u = Open();
  ASSERT_EQ(u->IspSetAWBRect(100, 640, 20, 480), S_OK);
  // The first two arguments are divided by 4 (100 to 25, 640 to 160), the last two go out as they
  // are. The registers take them in the order first, third, second, fourth.
  EXPECT_EQ(Writes(), (Pairs{{0x3200, 25}, {0x3400, 20}, {0x3600, 160}, {0x3800, 480}}));
  EXPECT_TRUE(cam->RequestsOf(0xDA).empty());

  cam->SetDeviceLevel(51);
  // Setting the level changes only the simulated camera; the object switches to the bulk form
  // after it has read the level itself.
  ASSERT_EQ(u->ReadDeviceLevel(), S_OK);
  cam->ClearRequests();
  ASSERT_EQ(u->IspSetAERect(8, 64, 3, 32), S_OK);
  EXPECT_TRUE(Writes().empty());
  auto r = cam->RequestsOf(0xDA);
  ASSERT_EQ(r.size(), 1u);
  // Four pairs of a 16-bit address and a 16-bit value make 16 bytes.
  EXPECT_EQ(r[0].setup.length, 16);
  EXPECT_EQ(cam->BulkRegWrites(), (Pairs{{0x7200, 2}, {0x7400, 3}, {0x7600, 16}, {0x7800, 32}}));
}

TEST_F(UsbIspTest, GammaChunksCarryTheirIndexWords) {
  struct Case {
    unsigned depth;
    size_t chunks;
    uint16_t first, last;
  };
  // A chunk holds 1024 entries, so 12 bits need 4 chunks and 16 bits need 64. The index word steps
  // by 0x200 at 12 bits (0x2200 + 3 * 0x200 = 0x2800) but by 1 at 16 bits (0x2200 + 63 = 0x223F).
  for (const Case& c : {Case{12, 4, 0x2200, 0x2800}, Case{16, 64, 0x2200, 0x223F}, Case{10, 1, 0x2200, 0x2200},
                        Case{8, 1, 0x2200, 0x2200}}) {
    SCOPED_TRACE(c.depth);
    auto u = Open();
    // Even 8 bits, with 256 values, send a full chunk, so the table must never have fewer than
    // 1024 entries.
    std::vector<uint16_t> table(std::max<size_t>(1024, size_t(1) << c.depth));
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint16_t(i * 7);
    ASSERT_EQ(u->IspSetGamma(table.data(), c.depth), S_OK);
    auto up = cam->Uploads();
    ASSERT_EQ(up.size(), c.chunks);
    EXPECT_EQ(up.front().first, c.first);
    EXPECT_EQ(up.back().first, c.last);
    for (size_t k = 0; k < up.size(); ++k) {
      ASSERT_EQ(up[k].second.size(), 2048u);
      // Bytes 2 and 3 are the chunk's second entry, low byte first. In chunk 1 that is
      // table[1025], 7175 or 0x1C07.
      EXPECT_EQ(up[k].second[2] | up[k].second[3] << 8, uint16_t((k * 1024 + 1) * 7));
    }
  }
  // The first failing chunk ends the upload.
  auto u = Open();
  std::vector<uint16_t> table(4096);
  cam->FailRequest(0xD9, usb::UsbStatus::Stall, 2);  // the request and its one repeat
  EXPECT_TRUE(FAILED(u->IspSetGamma(table.data(), 12)));
  // A 12-bit table has four chunks; exactly two requests show that none followed the failed one.
  EXPECT_EQ(cam->RequestsOf(0xD9).size(), 2u);
}

TEST_F(UsbIspTest, EnableAllFollowsIspEnableAndRawOption) {
  struct Case {
    int32_t ispenable;
    bool raw;
    uint16_t on;
  };
  // A negative ispenable forces the switch off and a positive one forces it on, whatever raw says.
  // Zero leaves the choice to raw: off for raw data, on otherwise.
  for (const Case& c : {Case{-1, false, 0}, Case{1, true, 1}, Case{0, true, 0}, Case{0, false, 1}}) {
    SCOPED_TRACE(c.ispenable);
    cam = NewCamera();
    model = MakeModel();
    CameraConfig* cfg = Implcfg(&model, nullptr);
    ASSERT_NE(cfg, nullptr);
    cfg->ispenable = c.ispenable;
    cfg->raw = c.raw;
    CSonyCmos u(nullptr, 1, &model, cfg, AddCamera(cam).c_str(), 4, false);
    ASSERT_EQ(u.bNewOpen(false, false), S_OK);
    cam->ClearRequests();
    ASSERT_EQ(u.IspEnableAll(1, 2), S_OK);
    // The matrix and white-balance switches, 0xF800 and 0xFC00, are not part of this sequence.
    EXPECT_EQ(Writes(), (Pairs{{0xF200, c.on}, {0xFA00, 1}, {0xF400, 1}, {0xF600, 2}}));
    delete cfg;
  }
}

TEST(DenoiseKernel, WidthsByLevel) {
  int16_t range[64], spatial[25];
  EXPECT_EQ(CalcDenoiseKernel(35, range, spatial), 0);
  EXPECT_EQ(std::vector<int16_t>(range, range + 4), (std::vector<int16_t>{15, 14, 13, 11}));
  EXPECT_EQ(std::vector<int16_t>(spatial, spatial + 3), (std::vector<int16_t>{15, 13, 9}));
  EXPECT_EQ(spatial[24], 0);
  // Filled with -1 so that entries which level 0 does not write can be told from weights.
  std::fill(range, range + 64, int16_t(-1));
  std::fill(spatial, spatial + 25, int16_t(-1));
  EXPECT_EQ(CalcDenoiseKernel(0, range, spatial), 8);
  EXPECT_EQ(range[0], 15);
  EXPECT_EQ(spatial[0], 15);
  EXPECT_EQ(range[1], -1);  // the rest is left alone
  // Level 5 (c = 1, s = 1) against level 200 (c = 40, s = 14).
  CalcDenoiseKernel(5, range, spatial);
  // The weight is 15 * exp(-i * i / (2 * c * c)), truncated. With c = 1, entry 1 is 9.1 and
  // becomes 9, and entry 3 is 0.17 and becomes 0.
  EXPECT_EQ(range[1], 9);
  EXPECT_EQ(range[3], 0);
  CalcDenoiseKernel(200, range, spatial);
  EXPECT_EQ(range[63], int16_t(15.0 * std::exp(-63.0 * 63.0 / 3200.0)));
  // The last of the 5 x 5 entries lies 4 steps away in both directions, so the squared distance is
  // 32; the divisor is 2 * 14 * 14 = 392.
  EXPECT_EQ(spatial[24], int16_t(15.0 * std::exp(-32.0 / 392.0)));
}

}  // namespace
