// The exposure that the CMOS-family cameras (K01 to K07, K14 to K18, K23, Q02, Q03, Q04, Q06,
// Q07, Q14, Q18 and their twins) give their sensor, set through the C interface while streaming:
// at every resolution, binned and skipped where the row offers both, at every speed level, up to
// 2 s, and with a region at full size where the model windows its sensor or bridge, the time the
// simulated sensor integrates for, read back from the shutter, frame-length, line-length,
// readout-mode and clock registers the model wrote, is the time the host asked for, within about
// a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "tests/sdk/models/FramesBegun.h"
#include "tests/sdk/models/SonyModelFixture.h"
#include "tests/sim/usb/SimExposure.h"
#include "tests/sim/usb/SimUsbModels.h"

namespace cmos_exposure {

class CmosExposureTest : public SonyModelTest {};

struct Product {
  uint16_t pid;
  uint16_t bridgeVersion = 0;  // 0: the simulated board's own
};
const Product kProducts[] = {
    {0x110F}, {0x1106}, {0x1107}, {0x1381}, {0x1381, 0x0103},  // K01, K02, K03, K04 (old and new bridge)
    {0x1108},                                                  // K05
    {0xC310}, {0xD310}, {0x3310}, {0x4310},                    // K06, K23
    {0xC510}, {0xD510}, {0x6114}, {0x3511}, {0x6214}, {0x4511},  // K07, Q14
    {0xF510}, {0x6107}, {0x6307},                              // K18, Q07
    {0xF132}, {0xF130}, {0x6103}, {0x1207}, {0x6104},          // K14, K15, Q03, K16, Q04
    {0xF310}, {0x6106}, {0x6118},                              // K17, Q06, Q18
    {0x6102}, {0x6302},                                        // Q02
};

// A new speed level reaches these sensors with the next frame's window.
bool Deferred(uint16_t pid) { return pid == 0xF310 || pid == 0x6106; }

// The 5 MP sensor of K07 and Q14 runs its PLL at 24 MHz x M / 16 (M = 54, 56, 56, 58, 60, 62,
// 64 by speed level) while the model converts with 78, 81, 84, ... 96 MHz: at levels 0 and 1
// it integrates 78/81 and 81/84 of the time asked for.
double Integrated(uint16_t pid, unsigned level, double t) {
  static const uint16_t kFiveMp[] = {0xC510, 0xD510, 0x6114, 0x3511, 0x6214, 0x4511};
  if (std::find(std::begin(kFiveMp), std::end(kFiveMp), pid) == std::end(kFiveMp) || level > 1) return t;
  return level == 0 ? t * 78 / 81 : t * 81 / 84;
}

TEST_F(CmosExposureTest, TheSensorIntegratesTheHostsTimeAtEveryResolutionModeAndSpeed) {
  for (const Product& p : kProducts) {
    SCOPED_TRACE(testing::Message() << "product " << std::hex << p.pid << " bridge " << p.bridgeVersion);
    const DeviceModel* row = ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, p.pid);
    ASSERT_NE(row, nullptr);
    sim_test::FramesBegun begun;  // outlives the camera, whose frames it counts
    std::unique_ptr<sim::SimModelCamera> sim = sim::MakeModelCamera(p.pid);
    ASSERT_TRUE(sim);
    if (p.bridgeVersion) {
      sim->dev->SetReg(0xFEFF, p.bridgeVersion);
      sim->sensor->SetBridgeIdentity(0xFEFF, p.bridgeVersion);
    }
    Camera cam;
    cam.dev = sim->dev;
    begun.Attach(*sim->frames);
    // Two frames begun after a change, pulled as they come so that the library goes on reading
    // (a frame of the old window in flight when the region changes may fail its pull).
    const auto nextFrames = [&](std::vector<uint8_t>& buf) {
      return begun.NextTwo([&] { return Pull(cam, buf); }, [&] { return LastWaitTimedOut(); });
    };
    host.Add(sim->dev);
    ASSERT_NE(Open(cam), nullptr);
    Nembra_put_HZ(cam.h, 2);
    const std::vector<uint32_t> times = {std::clamp(20000u, row->minexpotime, row->maxexpotime),
                                         std::clamp(300000u, row->minexpotime, row->maxexpotime),
                                         std::min(2000000u, row->maxexpotime)};
    // Every speed level and time at the current readout.
    const auto everySpeed = [&](std::vector<uint8_t>& buf, const std::string& where, uint32_t longest = ~0u) {
      for (unsigned level = 0; level <= row->maxspeed; ++level) {
        ASSERT_GE(Nembra_put_Speed(cam.h, uint16_t(level)), S_OK);
        if (Deferred(p.pid)) {
          ASSERT_TRUE(nextFrames(buf)) << where << " speed " << level;
        }
        uint64_t shorter = 0;
        for (uint32_t t : times) {
          ASSERT_EQ(Nembra_put_ExpoTime(cam.h, t), S_OK);
          uint64_t us = 0;
          ASSERT_TRUE(sim::ExposureUs(p.pid, *sim->sensor, us));
          const double want = Integrated(p.pid, level, t);
          if (t > longest) {
            // More rows than the register holds: the longest it holds, never less than a
            // shorter time asked (a wrapped count would be a fraction of it).
            EXPECT_GE(us, shorter) << where << " speed " << level << " time " << t;
            EXPECT_LE(double(us), want * 1.01 + 300) << where << " speed " << level << " time " << t;
            continue;
          }
          // The longest line of these readouts lasts under 0.3 ms; a wrong clock, line
          // length, shutter count or readout mode is off by a few percent at least.
          EXPECT_NEAR(double(us), want, 0.01 * want + 300) << where << " speed " << level << " time " << t;
          shorter = us;
        }
      }
    };
    const bool binSkip = (row->flag & FLAG_BINSKIP) != 0;
    for (unsigned res = 0; res < row->preview; ++res) {
      ASSERT_EQ(Nembra_put_eSize(cam.h, res), S_OK);
      ASSERT_EQ(StartRaw(cam), S_OK);
      std::vector<uint8_t> buf(size_t(row->res[res].width + 8) * (row->res[res].height + 8) * 2 + 4096);
      ASSERT_TRUE(Pull(cam, buf)) << "resolution " << res;
      for (int skip : res != 0 && binSkip ? std::vector<int>{0, 1} : std::vector<int>{-1}) {
        if (skip >= 0) {
          ASSERT_GE(Nembra_put_Mode(cam.h, skip), S_OK);
        }
        everySpeed(buf, "resolution " + std::to_string(res) + " skip " + std::to_string(skip));
      }
      // A region chosen while streaming shortens the lines (and the frame) of the sensors
      // whose window it narrows.
      if (res == 0 && (row->flag & FLAG_ROI_HARDWARE)) {
        ASSERT_EQ(Nembra_put_Roi(cam.h, 64, 32, 640, 480), S_OK);
        ASSERT_TRUE(nextFrames(buf));
        // K17 and Q06 write 16 bits of rows: the short lines of a narrow window hold no more
        // than about 1.6 s at their fastest levels, which is then what they expose.
        const bool rows16 = p.pid == 0xF310 || p.pid == 0x6106;
        everySpeed(buf, "region 640 x 480", rows16 ? 300000 : ~0u);
        ASSERT_EQ(Nembra_put_Roi(cam.h, 0, 0, 0, 0), S_OK);
      }
      ASSERT_EQ(Nembra_Stop(cam.h), S_OK);
    }
    Nembra_Close(cam.h);
    host.Remove(sim->dev);
  }
}

}  // namespace cmos_exposure
