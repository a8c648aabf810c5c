// The exposure that the S01, S02, S03, S05, S06 and S07 cameras and the 2448, 3072 and
// 4000-wide boards give their sensor, set through the C interface while streaming: at every
// resolution, every speed level, with 8-bit and wide samples (and binned or skipped where the row
// offers the choice), the time the simulated sensor integrates for, read back from the shutter,
// frame-length, line-length and readout registers the model wrote, is the time the host asked
// for, within about a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/sdk/models/SonyModelFixture.h"
#include "tests/sim/usb/SimExposure.h"
#include "tests/sim/usb/SimUsbModels.h"

namespace sony_readout_exposure {

class SonyReadoutExposureTest : public SonyModelTest {};

// Twins share a table row's sensor but not always its line lengths, so every product is run;
// S06 also on one of the fast bridges, which double its clock.
struct Product {
  uint16_t pid;
  uint16_t bridgeVersion = 0;  // 0: the simulated camera's own
};
const Product kProducts[] = {
    {0x110D}, {0x110E}, {0x11F8}, {0x11F9},                                  // S01, S02
    {0x1144}, {0x1145}, {0x4006}, {0x4007}, {0x4006, 0x0300},                // S03, S06
    {0x3723}, {0x4723}, {0x4008}, {0x4009},                                  // S05, S07
    {0x10A9}, {0x10AB}, {0x10A8}, {0x10AA}, {0x1172}, {0x1173}, {0x114C},    // 2448 wide
    {0x114D}, {0x111C}, {0x111D},                                            //
    {0x10F8}, {0x10F9}, {0x4000}, {0x4001}, {0x111A}, {0x111B},              // 3072 wide
    {0x4002}, {0x4003}, {0x1134}, {0x1135},                                  // 4000 wide
};

// A time inside every frame and one longer than any frame of these sensors, within the row.
std::vector<uint32_t> Exposures(const DeviceModel& row) {
  std::vector<uint32_t> out;
  for (uint32_t t : {20000u, 300000u}) out.push_back(std::clamp(t, row.minexpotime, row.maxexpotime));
  return out;
}

TEST_F(SonyReadoutExposureTest, TheSensorIntegratesTheHostsTimeAtEveryResolutionSpeedAndSampleWidth) {
  for (const auto& [pid, version] : kProducts) {
    SCOPED_TRACE(testing::Message() << "product " << std::hex << pid << " bridge " << version);
    const DeviceModel* row = ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, pid);
    ASSERT_NE(row, nullptr);
    std::unique_ptr<sim::SimModelCamera> sim = sim::MakeModelCamera(pid);
    ASSERT_TRUE(sim);
    if (version) {
      sim->dev->SetReg(0xFEFF, version);
      sim->sensor->SetBridgeIdentity(0xFEFF, version);
    }
    host.Add(sim->dev);
    Camera cam;
    cam.dev = sim->dev;
    ASSERT_NE(Open(cam), nullptr);
    Nembra_put_HZ(cam.h, 2);
    const int wide = row->flag & FLAG_RAW14 ? 3 : row->flag & FLAG_RAW12 ? 2 : 1;
    const bool binSkip = (row->flag & FLAG_BINSKIP) != 0;
    for (int format : {0, wide}) {
      for (unsigned res = 0; res < row->preview; ++res) {
        ASSERT_EQ(Nembra_put_eSize(cam.h, res), S_OK);
        ASSERT_EQ(StartRaw(cam, format), S_OK);
        std::vector<uint8_t> buf(size_t(row->res[res].width) * row->res[res].height * 2 + 4096);
        ASSERT_TRUE(Pull(cam, buf)) << "format " << format << " resolution " << res;
        for (int skip : binSkip && res != 0 ? std::vector<int>{0, 1} : std::vector<int>{-1}) {
          if (skip >= 0) {
            ASSERT_GE(Nembra_put_Mode(cam.h, skip), S_OK);
          }
          for (unsigned level = 0; level <= row->maxspeed; ++level) {
            ASSERT_GE(Nembra_put_Speed(cam.h, uint16_t(level)), S_OK);
            for (uint32_t t : Exposures(*row)) {
              ASSERT_EQ(Nembra_put_ExpoTime(cam.h, t), S_OK);
              uint64_t us = 0;
              ASSERT_TRUE(sim::ExposureUs(pid, *sim->sensor, us));
              // The longest line of these sensors (a wide USB 2 readout) lasts about half a
              // millisecond; a wrong clock, line length or frame length is off by far more.
              EXPECT_NEAR(double(us), double(t), 0.01 * t + 600)
                  << "format " << format << " resolution " << res << " skip " << skip << " speed " << level;
            }
          }
        }
        ASSERT_EQ(Nembra_Stop(cam.h), S_OK);
      }
    }
    Nembra_Close(cam.h);
    host.Remove(sim->dev);
  }
}

}  // namespace sony_readout_exposure
