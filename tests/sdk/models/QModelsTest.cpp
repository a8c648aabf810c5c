// The Q models (Q01 to Q20) through the C interface only: every model streams, takes a still
// and closes on the simulated camera; then the cases of their sensor programming: chip
// identification on the fake clock, FPGA generations and frame sizes, exposure, gain and
// speed examples, regions, and the hooks that must leave the device alone.
#include <gtest/gtest.h>

#include "tests/sdk/models/CmosModelFixture.h"
#include "tests/sdk/models/PrintedTables.h"

namespace {

class QModelsTest : public CmosModelTest {
 protected:
  static const DeviceModel& Row(uint16_t pid) { return *ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, pid); }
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
    if (pid == 0x6103) c.sensor->SetCmosCodes(18, 19);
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
    uint8_t status = 1;        // Q13's status bit: the variant
    uint16_t revision = 0x0002;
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
      {"Q13 variant", 0x6113, 2, 0, 0x0100, true},
      {"Q13 plain", 0x6113, 1, 0, 0x0100, false, 0},
      {"Q14", 0x6114, 2, 0, 0x0100, false},
      {"Q14 from revision 3: one more byte", 0x6114, 1, 1, 0x0100, false, 1, 0x0003},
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
    Camera& c = PlugQ(t.pid, t.trailer, t.version, t.revision);
    c.dev->SetStatusBit(t.status);
    const ResolutionSize s = Row(t.pid).res[t.resolution];
    c.geometry.width = s.width;
    c.geometry.height = s.height;
    OpenAndStart(c, t.resolution);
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

// Q04's sensor table A and the chip's bridge table A go out whole and in order, as printed.
TEST_F(QModelsTest, PrintedStartTablesGoOutWhole) {
  {
    Camera& c = RunQ(0x6104, 0);
    const Pairs w = SensorWrites(c);
    EXPECT_NE(std::search(w.begin(), w.end(), kPrintedInitA.begin(), kPrintedInitA.end()), w.end());
    Unplug(c);
  }
  for (uint16_t pid : {0x6105, 0x6108, 0x6115, 0x6116}) {
    SCOPED_TRACE(pid);
    Camera& c = RunQ(pid, 1);
    const Pairs w = c.sensor->Writes(Kind::Chip);
    EXPECT_NE(std::search(w.begin(), w.end(), kPrintedBridgeA.begin(), kPrintedBridgeA.end()), w.end());
    Unplug(c);
  }
}

// Q07's exposure rows: time x pixel clock over the line (twice the horizontal blanking plus
// the window width), rounded; the pixel clock by speed level at full size as printed.
TEST_F(QModelsTest, Q07ExposureRowsFollowThePixelClockOfEachLevel) {
  const uint32_t clocks[7] = {12, 14, 16, 18, 21, 24, 30};
  Camera& c = RunQ(0x6107, 0);
  const uint32_t width = Row(0x6107).res[0].width;
  for (unsigned level = 0; level < 7; ++level) {
    SCOPED_TRACE(level);
    ASSERT_GE(Nembra_put_Speed(c.h, uint16_t(level)), S_OK);
    const uint64_t line = 2ull * c.sensor->Sensor(0x05) + width;
    const Pairs w = ExposureWrites(c, 100000);
    EXPECT_EQ(Last(w, 0x09), uint16_t((100000ull * clocks[level] + line / 2) / line)) << "line " << line;
  }
  Unplug(c);
}

// The chip-identification forms on the fake clock: how long each waits, what it logs and what
// a failed read counts as.
TEST_F(QModelsTest, ChipIdentificationForms) {
  CaptureLog();
  DllputPrivateFlag(0x8300 | 0x0100, 0x8300 | 0x0100);
  const struct {
    const char* name;
    uint16_t pid;
    uint16_t reg, wrong;       // the identity register answering wrong (no read fails)
    uint8_t failRequest;       // else every read by this request fails
    uint64_t atLeastMs, belowMs;
    const char* timeoutLine;
    size_t mismatches;         // lines at the verbose level
  } cases[] = {
      {"Q01, poll A", 0x6101, 0x0000, 0x0051, 0, 3000, 3200, "InitSensor: chipid timeout, chipid = 0x0051", 0},
      {"Q01, failed reads", 0x6101, 0, 0, 10, 3000, 3200, "InitSensor: chipid timeout, chipid = 0xffff", 0},
      {"Q13, poll A'", 0x6113, 0x0000, 0x2F00, 0, 3000, 3200, "InitSensor: chipid timeout, chipid = 0x2f00", 0},
      {"Q08, poll C, failed reads", 0x6108, 0, 0, 10, 2000, 2300, "InitSensor: chipid timeout, chipid = 0x0000", 0},
      {"Q05, poll B", 0x6105, 0x3108, 0x1600, 0, 2000, 2300,
       "InitSensor: chipid timeout, chipid = 0xcb16, id = 0xcb17", 19},
      {"Q12, poll B", 0x6112, 0x0017, 0x7600, 0, 2000, 2300,
       "InitSensor: chipid timeout, chipid = 0x0576, id = 0x0577", 19},
      {"Q02, single read", 0x6102, 0x0000, 0x8244, 0, 0, 100, "InitSensor: chipid timeout, chipid = 0x8244", 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = PlugQ(t.pid);
    if (t.failRequest)
      c.dev->FailRequest(t.failRequest, usb::UsbStatus::Stall, -1);
    else
      c.sensor->SetSensorIdentity(t.reg, 0x0000, -1, t.wrong);
    ASSERT_NE(Open(c), nullptr);
    const size_t timeouts = LogLines("InitSensor: chipid timeout").size();
    const size_t mismatches = LogLines("InitSensor: chipid mismatch").size();
    const uint64_t t0 = clock.NowMs();
    EXPECT_EQ(StartRaw(c), HRESULT(0x8007001F));
    const uint64_t took = clock.NowMs() - t0;
    EXPECT_GE(took, t.atLeastMs);
    EXPECT_LT(took, t.belowMs);
    const std::vector<std::string> lines = LogLines("InitSensor: chipid timeout");
    ASSERT_EQ(lines.size(), timeouts + 1);
    EXPECT_EQ(lines.back(), t.timeoutLine);
    const size_t m = LogLines("InitSensor: chipid mismatch").size() - mismatches;
    EXPECT_GE(m, t.mismatches);
    EXPECT_LE(m, t.mismatches + 1);
    Unplug(c);
  }
  // The bounded form of Q09, Q11 and Q19: six reads 30 ms apart, and the start goes on.
  for (uint16_t pid : {0x6109, 0x6111, 0x6119}) {
    SCOPED_TRACE(testing::Message() << std::hex << pid);
    Camera& c = PlugQ(pid);
    c.sensor->SetSensorIdentity(0x0000, 0x2C00, -1, 0x2D00);
    c.geometry = Geometry{Row(pid).res[0].width, Row(pid).res[0].height, 1, 0};
    ASSERT_NE(Open(c), nullptr);
    const uint64_t t0 = clock.NowMs();
    ASSERT_EQ(StartRaw(c), S_OK);
    EXPECT_GE(clock.NowMs() - t0, 150u);
    EXPECT_EQ(c.sensor->IdentityReads(0x0000), 6);
    ExpectFramesMatch(c, 1, c.geometry.width * c.geometry.height);
    Unplug(c);
  }
  // Option bit 0x80000 takes any answer at the first attempt of the polls.
  DllputPrivateFlag(0x80000, 0x80000);
  for (uint16_t pid : {0x6105, 0x6101}) {
    SCOPED_TRACE(testing::Message() << std::hex << pid);
    Camera& c = PlugQ(pid, pid == 0x6101 ? 4 : 0);
    c.sensor->SetSensorIdentity(pid == 0x6105 ? 0x3107 : 0x0000, 0x0000, -1, 0x0100);
    c.geometry = Geometry{Row(pid).res[0].width, Row(pid).res[0].height, 1, pid == 0x6101 ? 4u : 0u};
    ASSERT_NE(Open(c), nullptr);
    const uint64_t t0 = clock.NowMs();
    ASSERT_EQ(StartRaw(c), S_OK);
    EXPECT_LT(clock.NowMs() - t0, 1000u);
    EXPECT_EQ(c.sensor->IdentityReads(pid == 0x6105 ? 0x3107 : 0x0000), 1);
    Unplug(c);
  }
  DllputPrivateFlag(0, 0x80000);
}

// Q01's FPGA generation and Q17's version word decide the bytes behind each frame and what
// the FPGA version query answers; the newer FPGA crops the window itself.
TEST_F(QModelsTest, FpgaGenerationsFrameBytesAndVersion) {
  const struct {
    const char* name;
    uint16_t pid, version;
    uint32_t trailer;
    const char* fpga;  // null: not implemented
  } cases[] = {
      {"Q01 0x0500: old", 0x6101, 0x0500, 4, nullptr},
      {"Q01 0x0501: new", 0x6101, 0x0501, 52, "5.1"},
      {"Q01 0x0FFF: new", 0x6201, 0x0FFF, 52, "15.255"},
      {"Q01 0x1000: old", 0x6101, 0x1000, 4, nullptr},
      {"Q17 variant 0x0500", 0x6417, 0x0500, 52, "5.0"},
      {"Q17 variant 0x1000", 0x6317, 0x1000, 0, nullptr},
      {"Q17 other product: no version read", 0x6117, 0x0500, 0, nullptr},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = RunQ(t.pid, 1, -1, t.trailer, t.version);
    const ResolutionSize s = Row(t.pid).res[1];
    ExpectFramesMatch(c, 1, s.width * s.height);
    char text[64] = {};
    const HRESULT hr = Nembra_get_FpgaVersion(c.h, text);
    if (t.fpga) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_STREQ(text, t.fpga);
    } else {
      EXPECT_EQ(hr, E_NOTIMPL);
    }
    if (t.pid == 0x6101 || t.pid == 0x6201) {
      // The newer FPGA takes the window size; the older one the line count in register 0.
      const Pairs fpga = BridgeWrites(c);
      const bool cropped = !Only(fpga, {0xA200}).empty();
      EXPECT_EQ(cropped, t.fpga != nullptr);
      if (!cropped) EXPECT_EQ(Last(fpga, 0), ((s.width + 4) >> 2) - 3);
    }
    Unplug(c);
  }
}

// A raw frame waits the exposure plus 3 s in free run (2.5 s: 5500 ms), and without a limit in
// trigger mode.
TEST_F(QModelsTest, FrameTimeOutFollowsTheExposure) {
  CaptureLog();
  DllputPrivateFlag(0x8300 | 0x8000, 0x8300 | 0x8000);
  Camera& c = RunQ(0x6101, 2, -1, 4, 0x0100);
  const uint32_t bytes = 1228 * 920;
  ExpectFramesMatch(c, 1, bytes);
  // The host pulls nothing more until every buffer is full and the stream stands still: no
  // frame is read until the host pulls again.
  ASSERT_TRUE(WaitForOption(c, 0x84, [](int overflows) { return overflows >= 1; }));
  EXPECT_EQ(Nembra_put_ExpoTime(c.h, 2500000), S_OK);
  const auto timeouts = [&](const std::string& t) {
    size_t n = 0;
    for (const std::string& l : LogLines("UsbGrabFrame:"))
      if (l.find("timeout = " + t + ",") != std::string::npos) ++n;
    return n;
  };
  // Frames read after the exposure reached the device wait 2500 + 3000 ms. The read of a frame
  // is logged before the frame arrives, so at the latest the first frame read after the change
  // shows it; the frames waiting in the buffers come first.
  std::vector<uint8_t> buf(bytes + 64, 0xEE);
  for (int pulled = 0; timeouts("5500") == 0 && pulled < 64; ++pulled) {
    ASSERT_TRUE(Pull(c, buf)) << "frame " << pulled;
    EXPECT_GE(c.frames->Match(buf.data(), bytes), 0) << "frame " << pulled;
  }
  // The frame thread reads on while the log is counted: stop it first, so that every count
  // sees the same lines.
  EXPECT_EQ(Nembra_Stop(c.h), S_OK);
  EXPECT_GT(timeouts("5500"), 0u);
  EXPECT_EQ(timeouts("5500") + timeouts("3050"), LogLines("UsbGrabFrame: blocksize").size());
}

TEST_F(QModelsTest, ExposureGainAndSpeedExamples) {
  {
    // Q01, old FPGA, sensor flag 1 (bit 13 of 0x3064), line 9000 at level 3.
    Camera& c = PlugQ(0x6101, 4, 0x0500);
    c.sensor->SetSensorIdentity(0x3064, 0x2000);
    c.geometry = Geometry{4912, 3684, 1, 4};
    OpenAndStart(c, 0, 3);
    EXPECT_EQ(LineLength(c), 9000);
    EXPECT_EQ(ExposureWrites(c, 1000), (Pairs{{0x3012, 23}}));
    EXPECT_EQ(Expose(c, 3000000), (Pairs{{0x300C, 18000}, {0x3012, 35000}}));
    EXPECT_EQ(Expose(c, 1000), (Pairs{{0x300C, 9000}, {0x3012, 23}}));
    // Gain under the hold: b = 11 g / 10 + 30.
    EXPECT_EQ(GainWrites(c, 100), (Pairs{{0x0104, 0x0100}, {0x305E, 140 * 64 / 100 * 128 + 9}, {0x0104, 0}}));
    EXPECT_EQ(GainWrites(c, 400), (Pairs{{0x0104, 0x0100}, {0x305E, 470 * 64 / 400 * 128 + 122}, {0x0104, 0}}));
    Unplug(c);
  }
  {
    // Q05 at level 2: the base line 2200 stays while the exposure fits its frame.
    Camera& c = RunQ(0x6105, 0, 2);
    const Pairs w = Expose(c, 10000);
    EXPECT_EQ(Last(w, 0x320C) << 8 | Last(w, 0x320D), 2200);
    EXPECT_EQ(Last(w, 0x322E) << 8 | Last(w, 0x322F), 1125);
    EXPECT_EQ(Last(w, 0x3E01), (2 * 168 >> 4) & 0xFF);
    EXPECT_EQ(GainWrites(c, 300), (Pairs{{0x3E08, 7}, {0x3E09, uint16_t((300 - 200) / 6.3 + 32)}}));
    Unplug(c);
  }
  {
    // Q08 at quarter size: 2 s needs more than 16 bits, the line doubles and stays doubled.
    Camera& c = RunQ(0x6108, 2, 2);
    EXPECT_EQ(Expose(c, 2000000), (Pairs{{0x300C, 7198}, {0x3012, 53160}}));
    EXPECT_EQ(Expose(c, 10000), (Pairs{{0x3012, uint16_t(10000 * 191.325 / 7198)}}));
    Unplug(c);
  }
  {
    // Q10 at quarter size: above 65000 rows the frame and the count halve once.
    Camera& c = RunQ(0x6110, 2, 2);
    EXPECT_EQ(LineLength(c), 2 * 816 + 2500);
    EXPECT_EQ(Expose(c, 2000000), (Pairs{{0x0104, 1}, {0x0202, 40658 >> 8}, {0x0203, 40658 & 0xFF},
                                         {0x0340, 40669 >> 8}, {0x0341, 40669 & 0xFF}, {0x3100, 1}, {0x3210, 1},
                                         {0x0104, 0}}));
    Unplug(c);
  }
  {
    // Q03: the clock by vendor request (index 2 at level 0, else 3), lines of 3352 or 1676.
    Camera& c = RunQ(0x6103, 0, 0);
    EXPECT_EQ(Only(VendorRequests(c), {0x0A0002, 0x0A0003}).back(), (std::pair<uint32_t, uint16_t>{0x0A0002, 0}));
    EXPECT_EQ(ExposureWrites(c, 10000), (Pairs{{0xF0, 0}, {0x09, uint16_t((240000 + 1676) / 3352)}}));
    ASSERT_GE(Nembra_put_Speed(c.h, 1), S_OK);
    EXPECT_EQ(Only(VendorRequests(c), {0x0A0002, 0x0A0003}).back(), (std::pair<uint32_t, uint16_t>{0x0A0003, 0}));
    EXPECT_EQ(ExposureWrites(c, 10000), (Pairs{{0xF0, 0}, {0x09, uint16_t((240000 + 838) / 1676)}}));
    Unplug(c);
  }
  {
    // Q02: colour gains by GainCodeA; 0x2C and 0x2D scaled.
    Camera& c = RunQ(0x6102, 0, 2);
    EXPECT_EQ(GainWrites(c, 100), (Pairs{{0x2B, 40}, {0x2C, 58}, {0x2D, 52}, {0x2E, 40}}));
    EXPECT_EQ(GainWrites(c, 1282), (Pairs{{0x2B, 512}, {0x2C, 40}, {0x2D, 40}, {0x2E, 512}}));
    Unplug(c);
  }
  {
    // Q06 and Q18: one code for all four colours.
    for (uint16_t pid : {0x6106, 0x6118}) {
      Camera& c = RunQ(pid, 0, 2);
      EXPECT_EQ(GainWrites(c, 100), (Pairs{{0x2B, 0x10F}, {0x2C, 0x10F}, {0x2D, 0x10F}, {0x2E, 0x10F}}));
      EXPECT_EQ(Last(GainWrites(c, 500), 0x2B), 0x100 + 75 / 2 + 64);
      Unplug(c);
    }
  }
}

// Q08's regions: aligned to 8 and widened to 320 on the side with room; the sensor's column
// offset counts from the right edge.
TEST_F(QModelsTest, Q08RegionsAndColumnStart) {
  const struct {
    unsigned x, w;
    uint16_t chipWidth, columnStart;
  } cases[] = {
      {100, 200, 320, uint16_t(2592 - 416 + 4)},  // 100..300 becomes 96..416
      {0, 400, 400, uint16_t(2592 - 400 + 4)},    // at the left edge: the largest offset
      {2192, 400, 400, 4},                        // at the right edge: none
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.x);
    Camera& c = RunQ(0x6108, 0, 2);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Roi(c.h, t.x, 10, t.w, 100), S_OK);
    EXPECT_EQ(c.sensor->ChipFormat().first, t.chipWidth);
    EXPECT_EQ(Last(SensorWrites(c), 0x0344), t.columnStart);
    Unplug(c);
  }
}

// Q02 to Q04 take stills as they stream: nothing reaches the sensor.
TEST_F(QModelsTest, StillsOfQ02ToQ04WriteNothing) {
  for (uint16_t pid : {0x6102, 0x6103, 0x6104}) {
    SCOPED_TRACE(testing::Message() << std::hex << pid);
    Camera& c = RunQ(pid, 0);
    const ResolutionSize s = Row(pid).res[0];
    ExpectFramesMatch(c, 1, s.width * s.height);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_Snap(c.h, 0), S_OK);
    std::vector<uint8_t> buf(s.width * s.height + 64);
    ASSERT_TRUE(Pull(c, buf, true));
    EXPECT_TRUE(Only(SensorWrites(c), {0x0D, 0x20, 0x0A, 0x0103, 0x0100, 0xF0, 0x01, 0x3208}).empty());
    Unplug(c);
  }
}

// The starts of Q06, Q09, Q11 and Q19 end with the stored region rewritten (their speed and
// bin/skip wait for it): the window of the whole frame and, on Q09 to Q19, its line length at
// the row's speed level 5.
TEST_F(QModelsTest, StartsRewriteTheRegion) {
  const struct {
    uint16_t pid;
    uint16_t reg, value;
    int line;  // 0: none kept
  } cases[] = {{0x6106, 0x02, 32, 0}, {0x6109, 0x0344, 232, 6968}, {0x6111, 0x0344, 120, 7416},
               {0x6119, 0x0344, 72, 7608}};
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid);
    Camera& c = RunQ(t.pid, 0);
    const Pairs s = SensorWrites(c);
    EXPECT_EQ(Last(s, t.reg), t.value);
    if (t.line) {
      EXPECT_EQ(Last(s, 0x300C), t.line);
      EXPECT_EQ(LineLength(c), t.line);
    }
    Unplug(c);
  }
}

// A pause row of a start table waits on the clock and sends nothing.
TEST_F(QModelsTest, PauseRowsWaitAndSendNothing) {
  Camera& c = RunQ(0x6102, 0);
  std::vector<uint64_t> resets;
  for (const auto& e : c.sensor->Log()) {
    EXPECT_NE(e.reg, 0xFFFFu);
    if (e.kind == Kind::Sensor && e.reg == 0x0D) resets.push_back(e.atMs);
  }
  ASSERT_GE(resets.size(), 2u);
  EXPECT_EQ(resets[1] - resets[0], 100u);
}

// Q13 writes 16 bits of rows: a longer exposure halves the count on a doubled line, as Q01 does,
// and the next short one returns to the level's line.
TEST_F(QModelsTest, Q13LongExposuresHalveTheCount) {
  Camera& c = PlugQ(0x6113);
  c.dev->SetStatusBit(0);
  c.geometry = Geometry{1024, 822, 1, 0};
  OpenAndStart(c, 2, 5);
  EXPECT_EQ(LineLength(c), 2200);
  EXPECT_EQ(Expose(c, 5000000), (Pairs{{0x300C, 4400}, {0x3012, 54545}}));
  EXPECT_EQ(Expose(c, 10000), (Pairs{{0x300C, 2200}, {0x3012, 218}}));
}

}  // namespace
