// The cameras on the C2630 transport chip (K08, K19, K12, K27, K21, K10, K25) through the C
// interface only: frames in the chip's block plans, stills and regions as sensor
// re-initialisations around a stopped stream, and the models' register programming; and for
// them and the Q models on the chip, the time their sensors integrate.
#include <gtest/gtest.h>

#include "tests/sdk/models/CmosModelFixture.h"
#include "tests/sim/usb/SimExposure.h"
#include "tests/sim/usb/SimUsbModels.h"

namespace {

class C2630ModelsTest : public CmosModelTest {
 protected:
  static constexpr uint16_t kK08 = 0xC630, kK08Usb2 = 0xD630, kK19 = 0xF630, kK12 = 0xC612, kK12Usb2 = 0xD612,
                            kK27 = 0x3612, kK27Usb2 = 0x4612, kK21 = 0xF621, kK10 = 0xC610, kK10Usb2 = 0xD610,
                            kK25 = 0x3610, kK25Usb2 = 0x4610;
  static bool WideSensor(uint16_t pid) { return pid == kK08 || pid == kK08Usb2 || pid == kK19; }
  static const DeviceModel& Row(uint16_t pid) { return *ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, pid); }

  // The camera on the bus, its chip identifying itself at once. Frames flow between the stream
  // commands, in the size the chip was formatted for and in its block plan. Revision 2: the
  // chip's stops are polled, and closing waits for the bulk stop.
  Camera& PlugChip(uint16_t pid) {
    Camera& c = Plug(pid, Bus::Cmos, 0x0100, 0x0002);
    if (WideSensor(pid)) {
      c.sensor->SetSensorIdentity(0x0000, 0x0457);
    } else {
      c.sensor->SetSensorIdentity(0x0016, 0x0500);
      c.sensor->SetSensorIdentity(0x0017, 0x7700);
    }
    c.dev->SetStreamGate(true);
    Camera* self = &c;
    c.frames.reset();
    c.frames = std::make_unique<sim::SimFrameSource>(*c.dev, [self] {
      const auto [w, h] = self->sensor->ChipFormat();
      return Geometry{w, h, 1, 0};
    });
    c.frames->UseBlockPlan(uint32_t(Row(pid).usbblocksize));
    return c;
  }
  Camera& Stream(uint16_t pid, unsigned resolution = 0, int level = -1) {
    return OpenAndStart(PlugChip(pid), resolution, level);
  }
  // Stream commands (request 0x01 values) and formats (0x11) in the order sent.
  static std::vector<std::string> ChipCommands(Camera& c) {
    std::vector<std::string> out;
    for (const auto& r : c.dev->Requests()) {
      if (r.setup.request == 0x01) out.push_back("stream " + std::to_string(r.setup.value));
      if (r.setup.request == 0x11)
        out.push_back("format " + std::to_string(r.setup.value) + "x" + std::to_string(r.setup.index));
    }
    return out;
  }
  // An image event can outlive its frame: a region or size change restarts the stream and
  // discards the frames of the old one, whose events were already counted. A pull on such an
  // event answers "no frame yet", and frames are awaited until this real-time bound, which
  // only a broken stream reaches.
  static std::chrono::steady_clock::time_point Deadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(30);
  }
  // Pulls frames until one of the size arrives (frames begun before a change may still come).
  int64_t PullOfSize(Camera& c, uint32_t bytes) {
    std::vector<uint8_t> buf(std::max<size_t>(bytes, 3664 * 2748) + 64);
    for (const auto end = Deadline(); std::chrono::steady_clock::now() < end;) {
      if (!Pull(c, buf)) continue;
      const int64_t n = c.frames->Match(buf.data(), bytes);
      if (n >= 0) return n;
    }
    return -1;
  }
  // Kinds of the chip's plan from the block lengths of a served frame.
  static char Kind(const std::vector<uint32_t>& blocks, uint32_t blockSize) {
    if (blocks.empty()) return '?';
    if (blocks.back() != 0) return 'b';
    return blocks[blocks.size() - 2] == blockSize ? 'a' : 'c';
  }
};

TEST(C2630Rows, ProductIdsFlagsResolutionsAndFactories) {
  using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;
  const Sizes k08 = {{2592, 1944}, {1296, 972}, {648, 486}}, k12 = {{3664, 2748}, {1832, 1374}, {912, 686}},
                          k21 = {{3584, 2748}, {1792, 1374}, {896, 684}}, k10 = {{3328, 2548}, {1664, 1272}};
  const uint64_t base = FLAG_CMOS | FLAG_ROI_HARDWARE | FLAG_BIT24 | FLAG_RAW8;
  const struct {
    uint16_t pid;
    uint64_t flags;
    const Sizes& sizes;
    uint16_t maxgain;
    uint32_t minexpo;
  } rows[] = {
      {0xC630, base | FLAG_BINSKIP | FLAG_USB30, k08, 500, 50},
      {0xD630, base | FLAG_BINSKIP | FLAG_USB30_OVER_USB20, k08, 500, 50},
      {0xF630, base | FLAG_BINSKIP, k08, 500, 50},
      {0xC612, base | FLAG_USB30, k12, 5000, 200},
      {0xD612, base | FLAG_USB30_OVER_USB20, k12, 5000, 200},
      {0x3612, base | FLAG_USB30, k12, 5000, 200},
      {0x4612, base | FLAG_USB30_OVER_USB20, k12, 5000, 200},
      {0xF621, base, k21, 5000, 200},
      {0xC610, base | FLAG_USB30, k10, 5000, 200},
      {0xD610, base | FLAG_USB30_OVER_USB20, k10, 5000, 200},
      {0x3610, base | FLAG_USB30, k10, 5000, 200},
      {0x4610, base | FLAG_USB30_OVER_USB20, k10, 5000, 200},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.pid);
    const DeviceModel* m = ExpectCmosRow(r.pid, r.flags, r.sizes);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->maxspeed, 2u);
    EXPECT_EQ(m->maxgain, r.maxgain);
    EXPECT_EQ(m->minexpotime, r.minexpo);
    EXPECT_EQ(m->maxexpotime, 2000000u);
    EXPECT_EQ(m->defexpotime, 70000u);
  }
}

TEST_F(C2630ModelsTest, EachModelStreamsWholeFramesTakesStillsAndClosesAtTheBulkStop) {
  const struct {
    uint16_t pid;
    unsigned resolution;
  } cases[] = {{kK08, 0}, {kK08Usb2, 1}, {kK19, 2}, {kK12, 0},  {kK12Usb2, 2}, {kK27, 1},
               {kK27Usb2, 0}, {kK21, 2}, {kK10, 1}, {kK10Usb2, 0}, {kK25, 0}, {kK25Usb2, 1}};
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " size " << t.resolution);
    Camera& c = Stream(t.pid, t.resolution);
    const ResolutionSize s = Row(t.pid).res[t.resolution];
    const uint32_t bytes = s.width * s.height;
    EXPECT_EQ(c.sensor->ChipFormat(), std::make_pair(uint16_t(s.width), uint16_t(s.height)));
    ExpectFramesMatch(c, 1, bytes);
    // The still re-initialises the sensor at the still resolution between stream stop and resume.
    const unsigned still = t.resolution == 0 ? 1 : 0;
    const ResolutionSize ss = Row(t.pid).res[still];
    c.dev->ClearRequests();
    ASSERT_EQ(Nembra_Snap(c.h, still), S_OK);
    std::vector<uint8_t> buf(3664 * 2748 + 64, 0xEE);
    ASSERT_TRUE(Pull(c, buf, true));
    EXPECT_GE(c.frames->Match(buf.data(), ss.width * ss.height), 0);
    const std::vector<std::string> cmds = ChipCommands(c);
    const std::string format = "format " + std::to_string(ss.width) + "x" + std::to_string(ss.height);
    ASSERT_GE(cmds.size(), 4u);
    EXPECT_EQ((std::vector<std::string>{cmds.begin(), cmds.begin() + 4}),
              (std::vector<std::string>{"stream 4", format, "stream 2", "stream 3"}));
    EXPECT_GE(PullOfSize(c, bytes), 0);
    // Stopping leaves the sensor alone; the stream's close stops the chip's stream and waits
    // for its bulk stop.
    c.sensor->ClearLog();
    c.dev->ClearRequests();
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    EXPECT_TRUE(SensorWrites(c).empty());
    EXPECT_EQ(c.dev->RequestsOf(0x17).size(), 1u);
    EXPECT_FALSE(c.dev->RequestsOf(0x37).empty());
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

// Regions change the chip's format and the sensor window between a stream stop and resume;
// frames of the new size follow in the plan their size gives, also with a tail block split.
TEST_F(C2630ModelsTest, RegionsReinitialiseTheSensorAndFramesFollowInTheirPlans) {
  CaptureLog();
  for (uint16_t pid : {kK08, kK12}) {
    SCOPED_TRACE(testing::Message() << std::hex << pid);
    Camera& c = Stream(pid, 0);
    const uint32_t block = uint32_t(Row(pid).usbblocksize);
    ASSERT_EQ(block, 0x80000u);
    const ResolutionSize s = Row(pid).res[0];
    const int64_t whole = PullOfSize(c, s.width * s.height);
    ASSERT_GE(whole, 0);
    EXPECT_EQ(Kind(c.frames->Blocks(uint32_t(whole)), block), 'c');
    const struct {
      unsigned w, h;
      char kind;
    } regions[] = {{1024, 512, 'a'}, {1024, 528, 'b'}, {1000, 600, 'c'}};
    for (const auto& r : regions) {
      SCOPED_TRACE(r.kind);
      c.dev->ClearRequests();
      c.sensor->ClearLog();
      ASSERT_EQ(Nembra_put_Roi(c.h, 8, 10, r.w, r.h), S_OK);
      const std::vector<std::string> cmds = ChipCommands(c);
      const std::string format = "format " + std::to_string(r.w) + "x" + std::to_string(r.h);
      ASSERT_GE(cmds.size(), 4u);
      const auto at = std::find(cmds.begin(), cmds.end(), "stream 4");
      ASSERT_LE(at + 4, cmds.end());
      EXPECT_EQ((std::vector<std::string>{at, at + 4}),
                (std::vector<std::string>{"stream 4", format, "stream 2", "stream 3"}));
      // The sensor was set up afresh: its PLL again.
      EXPECT_EQ(Last(SensorWrites(c), pid == kK08 ? 0x0306 : 0x0307), pid == kK08 ? 0x785D : 0x5E);
      const int64_t n = PullOfSize(c, r.w * r.h);
      ASSERT_GE(n, 0);
      EXPECT_EQ(Kind(c.frames->Blocks(uint32_t(n)), block), r.kind);
    }
    // The tail block 10 bytes short and the rest in one more: the frame arrives whole. 33
    // bytes short is a bad block: that frame is dropped and the next one read. Frames stop
    // behind the one that must arrive, so it is the newest the host can pull.
    const struct {
      uint32_t cut;
      bool taken;
      const char* line;
    } cuts[] = {{10, true, "OnGrabPacket: blocknum + 1"}, {33, false, "OnGrabPacket: bad"}};
    for (const auto& k : cuts) {
      SCOPED_TRACE(k.cut);
      const size_t logged = LogLines(k.line).size();
      // The stream halts at the next frame boundary first, so the cut falls on the frame
      // counted here and no frame begins between the count and the cut.
      sim::SimFrameSource* frames = c.frames.get();
      c.dev->SetFrameGate([frames] { return !frames->BetweenFrames(); });
      const uint32_t cutFrame = uint32_t(c.frames->Served().size());
      const size_t limit = cutFrame + (k.taken ? 1 : 2);
      c.frames->CutTail(k.cut);
      c.dev->SetFrameGate([frames, limit] { return !frames->BetweenFrames() || frames->Served().size() < limit; });
      std::vector<uint8_t> buf(1000 * 600 + 64);
      const uint32_t want = k.taken ? cutFrame : cutFrame + 1;
      int64_t n = -1;
      // Events counted before the last region change can outlive their frames: such a pull
      // finds no frame and the next event is awaited.
      for (const auto end = Deadline(); n != int64_t(want) && std::chrono::steady_clock::now() < end;) {
        if (!Pull(c, buf)) continue;
        n = c.frames->Match(buf.data(), 1000 * 600);
        EXPECT_TRUE(k.taken || n != int64_t(cutFrame));
      }
      EXPECT_EQ(n, int64_t(want));
      const std::vector<uint32_t> b = c.frames->Blocks(cutFrame);
      ASSERT_GE(b.size(), 3u);
      EXPECT_EQ(b[b.size() - 2], k.cut);
      EXPECT_GT(LogLines(k.line).size(), logged);
      c.dev->SetFrameGate(nullptr);
    }
    Unplug(c);
  }
}

TEST_F(C2630ModelsTest, RegionWindows) {
  const struct {
    const char* name;
    uint16_t pid;
    unsigned resolution, x, y, w, h;
    std::pair<uint16_t, uint16_t> format;
    Pairs sensor;  // last values
  } cases[] = {
      // The horizontal offset counts from the right edge.
      {"K08 whole size", kK08, 0, 0, 0, 1000, 600, {1000, 600},
       {{0x0344, 1592 + 4}, {0x0348, 1000 + 1592 + 11}, {0x0346, 4}, {0x034C, 1008}, {0x034E, 608}, {0x300A, 748}}},
      // Grown to 320 x 32 towards the image.
      {"K08 at the corner", kK08, 0, 2400, 1936, 96, 8, {320, 32}, {{0x0344, 96 + 4}, {0x0346, 1912 + 4}}},
      {"K08 half size, binned", kK08, 1, 0, 0, 400, 200, {400, 200},
       {{0x0344, 2 * 896 + 4}, {0x3040, 0x48C3}, {0x300A, 274}, {0x034C, 404}}},
      // Offsets straight from the region; the output is 8 more each way.
      {"K12 whole size", kK12, 0, 8, 10, 1000, 600, {1000, 600},
       {{0x0344, 0}, {0x0345, 200}, {0x0346, 0}, {0x0347, 154}, {0x034C, 1008 >> 8}, {0x034D, 1008 & 0xFF},
        {0x034E, 608 >> 8}, {0x034F, 608 & 0xFF}}},
      {"K21 quarter size", kK21, 2, 8, 10, 400, 100, {400, 100},
       {{0x0344, (4 * 8 + 232) >> 8}, {0x0345, (4 * 8 + 232) & 0xFF}, {0x0349, (4 * 8 + 232 + 1631) & 0xFF}}},
      {"K10 half size", kK10, 1, 8, 10, 400, 100, {400, 100},
       {{0x0344, (2 * 8 + 360) >> 8}, {0x0345, (2 * 8 + 360) & 0xFF}, {0x0346, (2 * 10 + 244) >> 8},
        {0x0347, (2 * 10 + 244) & 0xFF}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Stream(t.pid, t.resolution, 2);
    c.sensor->ClearLog();
    ASSERT_EQ(Nembra_put_Roi(c.h, t.x, t.y, t.w, t.h), S_OK);
    EXPECT_EQ(c.sensor->ChipFormat(), t.format);
    EXPECT_EQ(c.sensor->Chip(0x2724) | c.sensor->Chip(0x2725) << 8, t.format.first);
    EXPECT_EQ(c.sensor->Chip(0x2726) | c.sensor->Chip(0x2727) << 8, t.format.second);
    const Pairs s = SensorWrites(c);
    for (const auto& [reg, v] : t.sensor) EXPECT_EQ(Last(s, reg), v) << std::hex << reg;
    Unplug(c);
  }
  // K08 skipping at half size: the mode reaches the sensor with the region write before the
  // next frame.
  Camera& c = Stream(kK08, 1, 2);
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_put_Mode(c.h, 1), S_OK);
  EXPECT_TRUE(Only(SensorWrites(c), {0x3040}).empty());
  EXPECT_GE(PullOfSize(c, 1296 * 972), 0);
  EXPECT_GE(PullOfSize(c, 1296 * 972), 0);
  EXPECT_EQ(Last(SensorWrites(c), 0x3040), 0x40C3);
}

TEST_F(C2630ModelsTest, K08ExposureLineLengthAndGain) {
  const struct {
    const char* name;
    uint16_t pid;
    unsigned resolution;
    unsigned short level;
    unsigned us;
    int lineLength;  // GetLineLength: the base line length
    Pairs writes;
  } cases[] = {
      {"whole, level 2", kK08, 0, 2, 10000, 5880, {{0x3012, 325}}},
      {"whole on USB 2", kK08Usb2, 0, 2, 10000, 5880, {{0x3012, 147}}},
      {"K19 whole", kK19, 0, 2, 10000, 5880, {{0x3012, 147}}},
      {"least exposure", kK08, 0, 2, 50, 5880, {{0x3012, 1}}},
      // 103418 lines: one halving, the line doubled before the count.
      {"half, 2 s", kK08, 1, 2, 2000000, 3700, {{0x300C, 7400}, {0x3012, 51709}}},
      {"K19 quarter", kK19, 2, 0, 10000, 1636, {{0x3012, uint16_t(10000 * 191.325 / (1636 * 44 / 10))}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Stream(t.pid, t.resolution, t.level);
    EXPECT_EQ(LineLength(c), t.lineLength);
    EXPECT_EQ(Expose(c, t.us), t.writes);
    Unplug(c);
  }
  // Level 0 on a USB 3 row: the sensor runs twice the base line.
  Camera& c = Stream(kK08, 0, 0);
  EXPECT_EQ(LineLength(c), 5880);
  EXPECT_EQ(Last(SensorWrites(c), 0x300C), 11760);
  const struct {
    unsigned short gain;
    uint16_t code;
  } gains[] = {{100, 0x2000}, {150, 0x2008}, {160, 0x2009}, {200, 0x2010}, {201, 0x2010}, {300, 0x3010}, {500, 0x5010}};
  for (const auto& g : gains) EXPECT_EQ(GainWrites(c, g.gain), (Pairs{{0x305E, g.code}})) << g.gain;
}

TEST_F(C2630ModelsTest, ByteSensorExposureShiftsAndGain) {
  auto exposure = [](uint16_t lines, uint32_t frame, uint16_t shift) {
    return Pairs{{0x0104, 1},
                 {0x0202, uint16_t(lines >> 8)},
                 {0x0203, uint16_t(lines & 0xFF)},
                 {0x0340, uint16_t(frame >> 8)},
                 {0x0341, uint16_t(frame & 0xFF)},
                 {0x3100, shift},
                 {0x3210, shift},
                 {0x0104, 0}};
  };
  const struct {
    const char* name;
    uint16_t pid;
    unsigned resolution;
    unsigned us;
    int lineLength;
    Pairs writes;
  } cases[] = {
      {"K12 whole", kK12, 0, 10000, 17296, exposure(242, 2808, 0)},
      {"K12 whole, 2 s", kK12, 0, 2000000, 17296, exposure(48566, 48588, 0)},
      {"K12 quarter, 2 s: halved twice", kK12, 2, 2000000, 4104, exposure(51169, 51175, 2)},
      {"K21 quarter, 2 s, rounded: halved once", kK21, 2, 2000000, 4292, exposure(39142, 39153, 1)},
      {"K27 least exposure: 8 lines", kK27, 0, 200, 17296, exposure(8, 2748 + 60, 0)},
      {"K12 on USB 2", kK12Usb2, 0, 10000, 18256, exposure(uint16_t(10000 * 168 / 18256), 2808, 0)},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Stream(t.pid, t.resolution, 2);
    EXPECT_EQ(LineLength(c), t.lineLength);
    EXPECT_EQ(Expose(c, t.us), t.writes);
    Unplug(c);
  }
  Camera& c = Stream(kK25, 0, 2);
  const struct {
    unsigned short gain;
    uint16_t code;
  } gains[] = {{100, 0}, {150, 341}, {200, 512}, {5000, 1003}};
  for (const auto& g : gains)
    EXPECT_EQ(GainWrites(c, g.gain),
              (Pairs{{0x0104, 1}, {0x0204, uint16_t(g.code >> 8)}, {0x0205, uint16_t(g.code & 0xFF)}, {0x0104, 0}}))
        << g.gain;
}

TEST_F(C2630ModelsTest, ByteSensorLineLengthsAndMinima) {
  const struct {
    const char* name;
    uint16_t pid;
    unsigned resolution;
    unsigned short level;
    unsigned roiWidth;  // 0: whole
    int lineLength;
  } cases[] = {
      {"K12 whole, level 0", kK12, 0, 0, 0, 34416},
      {"K12 whole, level 1", kK12, 0, 1, 0, 22944},
      {"K12 on USB 2, level 1", kK12Usb2, 0, 1, 0, 25584},
      {"K21 whole, level 1", kK21, 0, 1, 0, 25104},
      {"K10 whole, level 2", kK10, 0, 2, 0, 15952},
      {"K10 on USB 2, level 2", kK10Usb2, 0, 2, 0, 16912},
      {"K10 half on USB 2, level 0", kK10Usb2, 1, 0, 0, 5608},
      {"K10 half on USB 2, level 1", kK10Usb2, 1, 1, 0, 5608},
      {"K10 half on USB 2, level 2", kK10Usb2, 1, 2, 0, 9156},
      {"K25 half, level 0", kK25, 1, 0, 0, 10664},
      {"K25 half, level 1", kK25, 1, 1, 0, 7176},
      {"K25 half, level 2", kK25, 1, 2, 0, 5608},
      {"320 wide at quarter size: 2920 raised", kK12, 2, 2, 320, 3000},
      {"320 wide at whole size: 3920 raised", kK12, 0, 2, 320, 4600},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Stream(t.pid, t.resolution, t.level);
    if (t.roiWidth) {
      ASSERT_EQ(Nembra_put_Roi(c.h, 0, 0, t.roiWidth, 64), S_OK);
    }
    EXPECT_EQ(LineLength(c), t.lineLength);
    const Pairs s = SensorWrites(c);
    EXPECT_EQ(Last(s, 0x0342) << 8 | Last(s, 0x0343), t.lineLength);
    Unplug(c);
  }
}

TEST_F(C2630ModelsTest, ChipIdentificationTimesOut) {
  CaptureLog();
  {
    // K08: the value last read, after 2 s.
    Camera& c = PlugChip(kK08);
    c.sensor->SetSensorIdentity(0x0000, 0x0457, -1, 0x1234);
    ASSERT_NE(Open(c), nullptr);
    const uint64_t t0 = clock.NowMs();
    EXPECT_EQ(StartRaw(c), HRESULT(0x8007001F));
    EXPECT_GE(clock.NowMs() - t0, 2000u);
    EXPECT_LT(clock.NowMs() - t0, 2300u);
    EXPECT_EQ(LogLines("InitSensor: chipid timeout"),
              std::vector<std::string>{"InitSensor: chipid timeout, chipid = 0x1234"});
    Unplug(c);
  }
  {
    // K12 answering 0x0576: a mismatch line every 100 ms, then the time-out naming the id.
    Camera& c = PlugChip(kK12);
    c.sensor->SetSensorIdentity(0x0017, 0x7700, -1, 0x7600);
    ASSERT_NE(Open(c), nullptr);
    EXPECT_EQ(StartRaw(c), HRESULT(0x8007001F));
    const std::vector<std::string> mismatch = LogLines("InitSensor: chipid mismatch");
    ASSERT_GE(mismatch.size(), 19u);
    EXPECT_LE(mismatch.size(), 20u);
    EXPECT_EQ(mismatch[0], "InitSensor: chipid mismatch, chipid = 0x0576, id = 0x0577");
    EXPECT_EQ(LogLines("InitSensor: chipid timeout").back(), "InitSensor: chipid timeout, chipid = 0x0576, id = 0x0577");
    Unplug(c);
  }
  // Option bit 0x80000 starts the K12 family on whatever it reads.
  DllputPrivateFlag(0x80000, 0x80000);
  Camera& c = PlugChip(kK21);
  c.sensor->SetSensorIdentity(0x0016, 0x0500, -1, 0x0000);
  ASSERT_NE(Open(c), nullptr);
  const uint64_t t0 = clock.NowMs();
  ASSERT_EQ(StartRaw(c), S_OK);
  EXPECT_LT(clock.NowMs() - t0, 1000u);
  EXPECT_EQ(c.sensor->IdentityReads(0x0016), 1);
  ExpectFramesMatch(c, 1, 3584 * 2748);
}

// A region write whose chip does not come back reports the time-out; the stream stays
// stopped until the next start, which initialises the sensor again.
TEST_F(C2630ModelsTest, ARegionWriteWhoseChipTimesOutFails) {
  CaptureLog();
  for (uint16_t pid : {kK08, kK10}) {
    SCOPED_TRACE(testing::Message() << std::hex << pid);
    Camera& c = Stream(pid, 0);
    const ResolutionSize s = Row(pid).res[0];
    ExpectFramesMatch(c, 1, s.width * s.height);
    if (pid == kK08)
      c.sensor->SetSensorIdentity(0x0000, 0x0457, -1, 0x0001);
    else
      c.sensor->SetSensorIdentity(0x0016, 0x0500, -1, 0x0100);
    const size_t before = LogLines("InitSensor: chipid timeout").size();
    EXPECT_EQ(Nembra_put_Roi(c.h, 0, 0, 1024, 512), HRESULT(0x8007001F));
    EXPECT_EQ(LogLines("InitSensor: chipid timeout").size(), before + 1);
    EXPECT_TRUE(LogLines("InitSensor: chipid mismatch").empty());
    EXPECT_FALSE(c.dev->Streaming());
    // The chip answers again: the next start sets it up for the region.
    if (pid == kK08)
      c.sensor->SetSensorIdentity(0x0000, 0x0457);
    else
      c.sensor->SetSensorIdentity(0x0016, 0x0500);
    ASSERT_EQ(StartRaw(c), S_OK);
    EXPECT_EQ(c.sensor->ChipFormat(), std::make_pair(uint16_t(1024), uint16_t(512)));
    EXPECT_GE(PullOfSize(c, 1024 * 512), 0);
    Unplug(c);
  }
}

// The exposure the host sets is the time the sensor integrates, read back from the registers
// the model wrote the way the sensor takes them: at each resolution and speed level of every
// camera on the chip, kept through speed changes and a region, and long enough to double K08's line or shift
// the 8-bit-register sensor's count at the shorter lines. Within 1 %: a line is a few hundred
// microseconds at most. The long time is the row's longest (Q05's count of half lines has 16 bits,
// which its shortest line overflows above about 1.94 s).
TEST_F(C2630ModelsTest, TheSensorIntegratesTheExposureTheHostSets) {
  // K08's sensor (K08, K19, Q08, Q15, Q16), the 8-bit-register one (K12, K27, K21, K10, K25, Q10,
  // Q12, Q20) and Q05's.
  const uint16_t products[] = {kK08, kK08Usb2, kK19, 0x6108, 0x6115, 0x6215, 0x6116, 0x6216, kK12, kK12Usb2, kK27,
                               kK27Usb2, kK21, kK10, kK10Usb2, kK25, kK25Usb2, 0x6110, 0x6112, 0x6120, 0x6105};
  for (uint16_t pid : products) {
    SCOPED_TRACE(testing::Message() << "product " << std::hex << pid);
    const DeviceModel& row = Row(pid);
    std::unique_ptr<sim::SimModelCamera> cam = sim::MakeModelCamera(pid);
    ASSERT_TRUE(cam);
    host.Add(cam->dev);
    Camera c;
    c.dev = cam->dev;
    auto integrated = [&] {
      uint64_t us = 0;
      EXPECT_TRUE(sim::ExposureUs(pid, *cam->sensor, us));
      return double(us);
    };
    if (Open(c)) {
      for (unsigned res = 0; res < row.preview; ++res) {
        SCOPED_TRACE(testing::Message() << "resolution " << res);
        unsigned us = 50000;
        EXPECT_EQ(Nembra_put_ExpoTime(c.h, us), S_OK);
        EXPECT_EQ(Nembra_put_eSize(c.h, res), S_OK);
        EXPECT_EQ(StartRaw(c), S_OK);
        EXPECT_NEAR(integrated(), us, us / 100) << "as started";
        for (unsigned t : {row.maxexpotime, 50000u}) {
          us = t;
          EXPECT_EQ(Nembra_put_ExpoTime(c.h, us), S_OK);
          EXPECT_NEAR(integrated(), us, us / 100) << us << " us";
          for (unsigned level = 0; level <= row.maxspeed; ++level) {
            EXPECT_GE(Nembra_put_Speed(c.h, uint16_t(level)), S_OK);
            EXPECT_NEAR(integrated(), us, us / 100) << us << " us at level " << level;
          }
        }
        // The least region: the sensor starts afresh on the shortest lines.
        if (row.flag & FLAG_ROI_HARDWARE) {
          EXPECT_EQ(Nembra_put_Roi(c.h, 0, 0, 320, 64), S_OK);
          EXPECT_NEAR(integrated(), us, us / 100) << "in a region";
          us = row.maxexpotime;
          EXPECT_EQ(Nembra_put_ExpoTime(c.h, us), S_OK);
          EXPECT_NEAR(integrated(), us, us / 100) << us << " us in a region";
        }
        EXPECT_EQ(Nembra_Stop(c.h), S_OK);
      }
      Close(c);
    }
    host.Remove(cam->dev);
  }
}

}  // namespace
