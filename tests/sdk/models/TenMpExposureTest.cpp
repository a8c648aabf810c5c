// The exposure that the 10 MP and 14 MP cameras (K09, K24, K11, K26, K20, K13, K22, Q01, Q09,
// Q11, Q13, Q17, Q19 and their twins) give their sensor, set through the C interface while
// streaming: at every resolution, binned and skipped, at every speed level, up to the 2 s that
// doubles the line of the fastest readouts, the time the simulated sensor integrates for, read
// back from the row-count, line-length, readout-mode and clock registers the model wrote, is the
// time the host asked for, within about a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "tests/sdk/models/FramesBegun.h"
#include "tests/sdk/models/SonyModelFixture.h"
#include "tests/sim/usb/SimExposure.h"
#include "tests/sim/usb/SimUsbModels.h"

namespace ten_mp_exposure {

class TenMpExposureTest : public SonyModelTest {};

// Twins differ in line lengths and clocks, so every product runs; Q01 also with the sensor
// revision that keeps its clock. (K22's and Q13's boards are simulated in their second variant
// only: the device cuts the four extra columns of its window.)
struct Product {
  uint16_t pid;
  bool keepsClock = false;  // the sensor answers bit 13 of 0x3064 set
};
const Product kProducts[] = {
    {0xC850}, {0xD850}, {0x3850}, {0x4850},                  // K09, K24
    {0xC010}, {0xD010}, {0x3010}, {0x4010},                  // K11, K26
    {0xF010},                                                // K20
    {0xC014}, {0xD014}, {0xCB14}, {0xDB14},                  // K13
    {0xF014}, {0x6113},                                      // K22, Q13
    {0x6117}, {0x6217}, {0x6317}, {0x6417},                  // Q17
    {0x6109}, {0x6111}, {0x6119},                            // Q09, Q11, Q19
    {0x6101}, {0x6201}, {0x6101, true}, {0x6201, true},      // Q01
};

// A new speed level or bin/skip mode reaches these sensors with the next frame's window.
bool Deferred(uint16_t pid) { return pid == 0xF010 || pid == 0x6109 || pid == 0x6111 || pid == 0x6119; }

TEST_F(TenMpExposureTest, TheSensorIntegratesTheHostsTimeAtEveryResolutionModeAndSpeed) {
  for (const Product& p : kProducts) {
    SCOPED_TRACE(testing::Message() << "product " << std::hex << p.pid << " keeps clock " << p.keepsClock);
    const DeviceModel* row = ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, p.pid);
    ASSERT_NE(row, nullptr);
    sim_test::FramesBegun begun;  // outlives the camera, whose frames it counts
    std::unique_ptr<sim::SimModelCamera> sim = sim::MakeModelCamera(p.pid);
    ASSERT_TRUE(sim);
    Camera cam;
    cam.dev = sim->dev;
    if (p.keepsClock) sim->sensor->SetSensorIdentity(0x3064, 0x2000);
    begun.Attach(*sim->frames);
    // Two frames begun after a change (the second read after the grab came round again),
    // pulled as they come so that the library goes on reading.
    const auto nextFrames = [&](std::vector<uint8_t>& buf) {
      return begun.NextTwo([&] { return Pull(cam, buf); }, [] { return true; });
    };
    host.Add(sim->dev);
    ASSERT_NE(Open(cam), nullptr);
    Nembra_put_HZ(cam.h, 2);
    const std::vector<uint32_t> times = {std::clamp(20000u, row->minexpotime, row->maxexpotime),
                                         std::clamp(300000u, row->minexpotime, row->maxexpotime),
                                         std::min(2000000u, row->maxexpotime)};
    for (unsigned res = 0; res < row->preview; ++res) {
      ASSERT_EQ(Nembra_put_eSize(cam.h, res), S_OK);
      ASSERT_EQ(StartRaw(cam), S_OK);
      std::vector<uint8_t> buf(size_t(row->res[res].width + 8) * (row->res[res].height + 8) + 4096);
      ASSERT_TRUE(Pull(cam, buf)) << "resolution " << res;
      for (int skip : res != 0 ? std::vector<int>{0, 1} : std::vector<int>{-1}) {
        if (skip >= 0) {
          ASSERT_GE(Nembra_put_Mode(cam.h, skip), S_OK);
        }
        for (unsigned level = 0; level <= row->maxspeed; ++level) {
          ASSERT_GE(Nembra_put_Speed(cam.h, uint16_t(level)), S_OK);
          if (Deferred(p.pid)) {
            ASSERT_TRUE(nextFrames(buf)) << "resolution " << res << " skip " << skip << " speed " << level;
          }
          uint64_t longest = 0;
          for (uint32_t t : times) {
            ASSERT_EQ(Nembra_put_ExpoTime(cam.h, t), S_OK);
            uint64_t us = 0;
            ASSERT_TRUE(sim::ExposureUs(p.pid, *sim->sensor, us));
            // The longest line of these readouts lasts under 0.3 ms; a wrong clock, line
            // length or binned line time is off by a few percent at least.
            EXPECT_NEAR(double(us), double(t), 0.01 * t + 300)
                << "resolution " << res << " skip " << skip << " speed " << level;
            longest = std::max(longest, us);
          }
          // The row's longest exposure may be more than the registers hold; the sensor then
          // exposes as long as they allow, never less than for a shorter time asked.
          if (row->maxexpotime > times.back()) {
            ASSERT_EQ(Nembra_put_ExpoTime(cam.h, row->maxexpotime), S_OK);
            uint64_t us = 0;
            ASSERT_TRUE(sim::ExposureUs(p.pid, *sim->sensor, us));
            EXPECT_GE(us, longest) << "resolution " << res << " skip " << skip << " speed " << level << ": "
                                   << row->maxexpotime << " us asked";
            EXPECT_LE(double(us), 1.01 * row->maxexpotime + 300) << "resolution " << res;
          }
        }
      }
      ASSERT_EQ(Nembra_Stop(cam.h), S_OK);
    }
    Nembra_Close(cam.h);
    host.Remove(sim->dev);
  }
}

}  // namespace ten_mp_exposure
