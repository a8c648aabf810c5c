// The Q models (Q01 to Q20) through the C interface only: every model streams, takes a still
// and closes on the simulated camera; then the cases of their sensor programming: chip
// identification on the fake clock, FPGA generations and frame sizes, exposure, gain and
// speed examples, regions, and the hooks that must leave the device alone.
#include <gtest/gtest.h>

#include "tests/sdk/models/CmosModelFixture.h"

namespace {

class QModelsTest : public CmosModelTest {
 protected:
  enum Chip { None, Direct, Bridge };
  struct Kind {
    uint16_t pid;
    Chip chip;
    uint8_t endpoint;
  };
  static const DeviceModel& Row(uint16_t pid) { return *ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, pid); }
  static bool OnChip(uint16_t pid) { return ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, pid)->flag & FLAG_BIT24 &&
                                            Row(pid).usbblocksize && IsChipModel(pid); }
  static bool IsChipModel(uint16_t pid) {
    for (uint16_t p : {0x6105, 0x6108, 0x6110, 0x6112, 0x6115, 0x6215, 0x6116, 0x6216, 0x6120})
      if (p == pid) return true;
    return false;
  }
  static uint8_t Endpoint(uint16_t pid) {
    for (uint16_t p : {0x6101, 0x6201, 0x6114, 0x3511, 0x6214, 0x4511, 0x6117, 0x6317, 0x6217, 0x6417})
      if (p == pid) return 0x81;
    return IsChipModel(pid) ? 0x81 : 0x82;
  }
  // Each model's chip answering right at once.
  static void Identify(Camera& c, uint16_t pid) {
    switch (pid) {
      case 0x6101: case 0x6201: c.sensor->SetSensorIdentity(0x0000, 0x0050); break;
      case 0x6102: case 0x6302: c.sensor->SetSensorIdentity(0x0000, 0x8243); break;
      case 0x6105:
        c.sensor->SetSensorIdentity(0x3107, 0xCB00);
        c.sensor->SetSensorIdentity(0x3108, 0x1700);
        break;
      case 0x6108: case 0x6115: case 0x6215: case 0x6116: case 0x6216: c.sensor->SetSensorIdentity(0x0000, 0x0457); break;
      case 0x6110: case 0x6112: case 0x6120:
        c.sensor->SetSensorIdentity(0x0016, 0x0500);
        c.sensor->SetSensorIdentity(0x0017, 0x7700);
        break;
      case 0x6109: case 0x6111: case 0x6119: case 0x6113: case 0x6117: case 0x6317: case 0x6217: case 0x6417:
        c.sensor->SetSensorIdentity(0x0000, pid == 0x6109 || pid == 0x6111 || pid == 0x6119 ? 0x2C00 : 0x2E00);
        break;
      default: break;
    }
  }
  // The camera on the bus: frames of w x h plus `trailer` bytes on its pipe; C2630 models in
  // the chip's block plan at the size it was formatted for, between its stream commands.
  Camera& PlugQ(uint16_t pid, uint32_t trailer = 0, uint16_t version = 0x0100, uint16_t revision = 0x0002) {
    Camera& c = Plug(pid, Bus::Cmos, version, revision);
    c.dev->SetReg(0xFEFF, version);
    Identify(c, pid);
    Camera* self = &c;
    c.frames.reset();
    if (IsChipModel(pid)) {
      c.dev->SetStreamGate(true);
      c.frames = std::make_unique<sim::SimFrameSource>(*c.dev, [self] {
        const auto [w, h] = self->sensor->ChipFormat();
        return Geometry{w, h, 1, 0};
      });
      c.frames->UseBlockPlan(uint32_t(Row(pid).usbblocksize));
    } else {
      c.geometry.trailer = trailer;
      c.frames = std::make_unique<sim::SimFrameSource>(
          *c.dev,
          [self] {
            Geometry g = self->rule ? self->rule() : self->geometry;
            return g;
          },
          Endpoint(pid));
    }
    return c;
  }
  // Opened and streaming raw frames at the resolution.
  Camera& RunQ(uint16_t pid, unsigned resolution, int level = -1, uint32_t trailer = 0, uint16_t version = 0x0100,
               uint16_t revision = 0x0002) {
    Camera& c = PlugQ(pid, trailer, version, revision);
    const ResolutionSize s = Row(pid).res[resolution];
    c.geometry.width = s.width;
    c.geometry.height = s.height;
    c.geometry.bytesPerSample = 1;
    return OpenAndStart(c, resolution, level);
  }
};

TEST_F(QModelsTest, EveryModelStreamsTakesAStillStopsAndCloses) {
  const struct {
    const char* name;
    uint16_t pid;
    unsigned resolution;
    uint32_t trailer;
    uint16_t version;
    bool twoReads;  // a still is the second of two frames
  } cases[] = {
      {"Q01 old FPGA", 0x6101, 1, 4, 0x0500, true},
      {"Q01 new FPGA, USB 2", 0x6201, 2, 52, 0x0501, true},
      {"Q02", 0x6102, 0, 0, 0x0100, false},
      {"Q03", 0x6103, 1, 0, 0x0100, false},
      {"Q04", 0x6104, 0, 0, 0x0100, false},
      {"Q05", 0x6105, 1, 0, 0x0100, false},
      {"Q06", 0x6106, 2, 0, 0x0100, false},
      {"Q07", 0x6107, 1, 0, 0x0100, false},
      {"Q08", 0x6108, 2, 0, 0x0100, false},
      {"Q09", 0x6109, 2, 0, 0x0100, false},
      {"Q10", 0x6110, 2, 0, 0x0100, false},
      {"Q11", 0x6111, 2, 0, 0x0100, false},
      {"Q12", 0x6112, 2, 0, 0x0100, false},
      {"Q13", 0x6113, 2, 0, 0x0100, false},
      {"Q14", 0x6114, 2, 0, 0x0100, false},
      {"Q14 USB 2, second product", 0x4511, 2, 0, 0x0100, false},
      {"Q15", 0x6115, 2, 0, 0x0100, false},
      {"Q16 USB 2", 0x6216, 2, 0, 0x0100, false},
      {"Q17 product variant, FPGA 0x0500", 0x6317, 2, 52, 0x0500, true},
      {"Q17 USB 2", 0x6217, 2, 0, 0x0500, true},
      {"Q18", 0x6118, 1, 0, 0x0100, false},
      {"Q19", 0x6119, 2, 0, 0x0100, false},
      {"Q20", 0x6120, 2, 0, 0x0100, false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = RunQ(t.pid, t.resolution, -1, t.trailer, t.version);
    const ResolutionSize s = Row(t.pid).res[t.resolution];
    const uint32_t bytes = s.width * s.height;
    ExpectFramesMatch(c, 2, bytes);
    const size_t before = c.frames->Served().size();
    ASSERT_EQ(Nembra_Snap(c.h, t.resolution), S_OK);
    std::vector<uint8_t> buf(bytes + 64, 0xEE);
    ASSERT_TRUE(Pull(c, buf, true));
    const int64_t n = c.frames->Match(buf.data(), bytes);
    EXPECT_GE(n, 0);
    if (t.twoReads) EXPECT_GE(n, int64_t(before) + 1);
    c.sensor->ClearLog();
    c.dev->ClearRequests();
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    // The chip's cameras leave the sensor alone at stop.
    if (IsChipModel(t.pid)) EXPECT_TRUE(SensorWrites(c).empty());
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

}  // namespace
