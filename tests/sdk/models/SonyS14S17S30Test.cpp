// Models S14, S17 and S30: paged sensor registers behind the bridge's ports, through the C
// interface only.
#include <gtest/gtest.h>

#include "tests/sdk/models/BridgeModelFixture.h"

namespace {

// The fixture builds a bridge with a chosen version and a frame layout of image plus trailer, then
// starts the camera in a given format and resolution. The bridge version decides much of what the
// tests expect: trailer length, time stamps, sharpening, denoising and frame slots. Tests either
// compare the last values left in registers or clear the log and compare the writes of one call.
class SonyS14S17S30Test : public BridgeModelTest {
 protected:
  static constexpr uint16_t kS14 = 0x1110, kS14Usb2 = 0x1111, kS17 = 0x1122, kS17Usb2 = 0x1123, kS30 = 0x1328,
                            kS30Usb2 = 0x1329, kS30C = 0x15D7, kS30CUsb2 = 0x15D8;
  // Indexed by resolution. The sizes must be looked up, not computed: half of 5440 would be 2720,
  // but the second width is 2736.
  static constexpr uint32_t kW[] = {5440, 2736, 1824}, kH[] = {3648, 1824, 1216};
  static constexpr unsigned kOptBandwidth = 0x2E, kOptSharpen = 0x1E, kOptDenoise = 0x35,
                            kOptBlackLevel = 0x15;

  // The geometry follows the bridge's readout register; bytes per sample the pixel format.
  Camera& PlugPaged(uint16_t pid, uint16_t version, uint32_t bytes, uint32_t trailer, uint32_t seqBack = 4) {
    Camera& c = PlugWith(pid, Bus::Ports, version, 0xFFFF, 0x183A);
    sim::SimUsbSensor* sensor = c.sensor.get();
    c.rule = [=] {
      // The register is read at each call, so a still changes the frame size while streaming. The
      // cap at 2 keeps an unexpected value from indexing past the three sizes.
      const unsigned r = std::min<unsigned>(sensor->Bridge(0x2000), 2);
      Geometry g{kW[r], kH[r], bytes, trailer};
      g.seqBack = seqBack;
      return g;
    };
    return c;
  }
  Camera& Run(uint16_t pid, uint16_t version, int format, unsigned resolution, uint32_t trailer, uint32_t seqBack = 4) {
    // Format 8 is RGB888 with three bytes per pixel, 0 is 8-bit, and other formats take two bytes.
    // The tests repeat this rule for the sizes they expect, so both must change together.
    const uint32_t bytes = format == 8 ? 3 : format ? 2 : 1;
    return Start(PlugPaged(pid, version, bytes, trailer, seqBack), format, resolution);
  }
  // Shutter (sensor 0.0B / 0.0C) and frame length (bridge 0x4000 / 0x5000) last written.
  static uint32_t Shutter(Camera& c) { return c.sensor->Sensor(0x0C) << 8 | c.sensor->Sensor(0x0B); }
  static uint32_t FrameLength(Camera& c) { return Wide(c, 0x4000, 0x5000); }
};

TEST_F(SonyS14S17S30Test, EachRowStreamsFramesAndTheStampedTrailersReachTheHost) {
  const struct {
    uint16_t pid, version;
    int format;
    unsigned resolution;
    uint32_t trailer, seqBack;
    // The divisor goes with the trailer: S17 stamps its frames with the 60-byte trailer but not
    // with the 52-byte one of bridge version 0x0200.
    double divisor;  // 0: frames carry no time stamp
  } cases[] = {
      {kS14, 0x0600, 0, 0, 4, 4, 0},           {kS14Usb2, 0x0600, 2, 2, 4, 4, 0},
      {kS17, 0x0600, 2, 1, 60, 4, 98.18},      {kS17Usb2, 0x0300, 0, 2, 60, 4, 85.092},
      {kS17, 0x0200, 0, 2, 52, 4, 0},          {kS30, 0x0600, 0, 1, 68, 20, 107.0},
      {kS30Usb2, 0x0700, 2, 2, 68, 20, 107.0}, {kS30C, 0x0700, 8, 2, 68, 20, 107.0},
      {kS30CUsb2, 0x0600, 8, 2, 68, 20, 107.0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " version " << t.version << std::dec << " format "
                                    << t.format << " size " << t.resolution);
    Camera& c = Run(t.pid, t.version, t.format, t.resolution, t.trailer, t.seqBack);
    const uint32_t bytes = t.format == 8 ? 3 : t.format ? 2 : 1;
    for (int i = 0; i < 2; ++i) {
      // The expected size is the image alone; the trailer is consumed on the way and must not be
      // counted.
      const FrameInfo info = PullChecked(c, kW[t.resolution] * kH[t.resolution] * bytes);
      if (t.divisor > 0) {
        // Both flag bits must be set before the sequence number and time stamp mean anything, and
        // the sequence number then serves as an index into the served frames.
        ASSERT_EQ(info.flag & 3, 3u);
        EXPECT_EQ(info.timestamp, Stamp(info.seq, t.divisor));
        EXPECT_EQ(c.frames->Served()[info.seq].first, info.seq);
      } else {
        EXPECT_EQ(info.flag & 3, 0u);
      }
    }
    // The run word is 0xFFFF while streaming and 0 after Stop, so it has to be read on both sides
    // of the call.
    EXPECT_EQ(c.sensor->Bridge(0x0A00), 0xFFFF);
    EXPECT_EQ(Nembra_Stop(c.h), S_OK);
    EXPECT_EQ(c.sensor->Bridge(0x0A00), 0);
    Unplug(c);
    EXPECT_EQ(c.dev->Opens(), c.dev->Closes());
  }
}

TEST_F(SonyS14S17S30Test, AStillSwitchesTheReadoutAndComesBackToTheStream) {
  Camera& c = Run(kS14, 0x0600, 0, 2, 4);
  // The buffer serves both the small stream frame and the full-size still, so it is sized for the
  // larger one.
  std::vector<uint8_t> buf(size_t(kW[0]) * kH[0] + 64, 0xEE);
  ASSERT_TRUE(Pull(c, buf));
  c.sensor->ClearLog();
  ASSERT_EQ(Nembra_Snap(c.h, 0), S_OK);
  ASSERT_TRUE(Pull(c, buf, true));
  EXPECT_GE(c.frames->Match(buf.data(), size_t(kW[0]) * kH[0]), 0);
  // Stop, standby, full-size rows, the restart table and the run word again.
  const Pairs sensor = c.sensor->Writes(Kind::Sensor);
  ASSERT_GE(sensor.size(), 2u);
  EXPECT_EQ(sensor.front(), (std::pair<uint32_t, uint16_t>{0x00, 0x03}));
  EXPECT_EQ(Last(sensor, 0x01), 0x11);
  const Pairs readout = Only(c.sensor->Writes(Kind::Bridge), {0x2000});
  // front() on an empty list is undefined, so the test must end here if no readout write was
  // logged.
  ASSERT_FALSE(readout.empty());
  EXPECT_EQ(readout.front().second, 0);
  EXPECT_EQ(c.sensor->Bridge(0x0A00), 0xFFFF);
  // The stream has to come back at its own size, 1824x1216, not at that of the still.
  ExpectFramesMatch(c, 1, kW[2] * kH[2]);
}

TEST_F(SonyS14S17S30Test, StillsOfS17AndS30) {
  const struct {
    uint16_t pid;
    int format;
    uint32_t trailer, seqBack;
  } cases[] = {{kS17, 2, 60, 4}, {kS30, 0, 68, 20}, {kS30C, 8, 68, 20}};
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid);
    Camera& c = Run(t.pid, 0x0700, t.format, 1, t.trailer, t.seqBack);
    const uint32_t bytes = t.format == 8 ? 3 : t.format ? 2 : 1;
    // An RGB888 still is 5440 x 3648 x 3 = 59535360 bytes, while the stream around it stays at the
    // second size.
    ExpectStillAndBack(c, kW[0] * kH[0] * bytes, kW[1] * kH[1] * bytes);
    // The readout register must be back at the stream's resolution index once the still is done.
    EXPECT_EQ(c.sensor->Bridge(0x2000), 1);
    Unplug(c);
  }
}

// The shutter is the frame length less the exposed lines, and 15 is the smallest value in the
// stretched case: 4137 + 15 = 4152. At the short end the exposure is at least 8 lines, so the 7
// lines of the S14 3x3 case also give 3744 - 8 = 3736.
TEST_F(SonyS14S17S30Test, ExposureShutterAndStretchedFrames) {
  const struct {
    const char* name;
    uint16_t pid;
    unsigned resolution;
    unsigned short level;
    int bandwidth;  // S30 only
    unsigned us;
    uint32_t shutter, frameLength;
  } cases[] = {
      // 2320 per line: (480000 - 209) / 2320 = 206 lines.
      {"S14 full size", kS14, 0, 2, 0, 10000, 3728 - 206, 3728},
      // 4137 lines reach the frame length minus 15: the frame stretches.
      {"S14 stretched", kS14, 0, 2, 0, 200000, 15, 4137 + 15},
      // USB 2, 3x3, level 0 (1632 per line): 7 lines.
      {"S14 short 3x3 exposure", kS14Usb2, 2, 0, 0, 264, 3736, 3744},
      {"S17 2x2, 8-bit pipeline: 340 per line", kS17, 1, 1, 0, 5000, 3713 - 705, 3713},
      // S30, USB 2, 3x3 at 10 %: 8160 per line, 1 line raised to 8; the maximum rate (15.0
      // frames per second) sets the frame length 480000000 / (150 x 8160) ... in tenths.
      {"S30 raised to 8 lines", kS30Usb2, 2, 0, 10, 264, 480000000 / (15 * 8160) - 8, 480000000 / (15 * 8160)},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, 0x0600, 0, t.resolution, t.pid == kS30Usb2 ? 68 : t.pid == kS17 ? 60 : 4,
                    t.pid == kS30Usb2 ? 20 : 4);
    // S30 sets its line length through the bandwidth option, the others through the speed level. A
    // bandwidth of 0 in the table means that the level applies.
    if (t.bandwidth)
      ASSERT_EQ(Nembra_put_Option(c.h, kOptBandwidth, t.bandwidth), S_OK);
    else
      ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us + 1000), S_OK);
    ASSERT_EQ(Nembra_put_ExpoTime(c.h, t.us), S_OK);
    // These helpers read the last value in each register, so the log needs no clearing between the
    // two exposures.
    EXPECT_EQ(Shutter(c), t.shutter);
    EXPECT_EQ(FrameLength(c), t.frameLength);
    Unplug(c);
  }
}

TEST_F(SonyS14S17S30Test, GainCodesInTheIntegerForm) {
  Camera& c = Run(kS30, 0x0600, 0, 0, 68, 20);
  const struct {
    unsigned short gain;
    // The codes are 2048 less the whole part of 204800 / gain. For 300 that is 2048 - 682 = 1366;
    // rounding down after the subtraction would give 1365 instead.
    uint16_t code;
  } cases[] = {{100, 0}, {300, 1366}, {5000, 2008}, {250, 1229}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.gain);
    ASSERT_EQ(Nembra_put_ExpoAGain(c.h, t.gain), S_OK);
    // The code is split into bytes: 1366 is 0x0556, so 0x09 holds 0x56 and 0x0A holds 5.
    EXPECT_EQ(c.sensor->Sensor(0x09), t.code & 0xFF);
    EXPECT_EQ(c.sensor->Sensor(0x0A), t.code >> 8);
  }
}

TEST_F(SonyS14S17S30Test, LineLengthsBySpeedLinkAndPipeline) {
  const struct {
    const char* name;
    uint16_t pid;
    int format;
    unsigned resolution;
    unsigned short level;
    int lineLength;
  } cases[] = {
      {"S14 USB 3, full, level 0", kS14, 0, 0, 0, 4800},
      {"S14 USB 2, wide, 2x2, level 1", kS14Usb2, 2, 1, 1, 2494 * 2},
      {"S17 USB 3, 16-bit pipeline, level 2", kS17, 2, 0, 2, 1700},
      {"S17 USB 3, 8-bit pipeline, 2x2, level 2", kS17, 0, 1, 2, 254},
      {"S17 USB 2, 8-bit, 3x3, level 0", kS17Usb2, 0, 2, 0, 1632},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, 0x0600, t.format, t.resolution, t.pid == kS17 || t.pid == kS17Usb2 ? 60 : 4);
    ASSERT_EQ(Nembra_put_Speed(c.h, t.level), S_OK);
    EXPECT_EQ(LineLength(c), t.lineLength);
    // The driver's own figure and the bridge register must agree, since the exposure lines are
    // worked out from this length.
    EXPECT_EQ(c.sensor->Bridge(0x8000), t.lineLength);
    Unplug(c);
  }
}

// The line at 100 % is divided by the bandwidth and rounded up to an even number: 640 x 100 / 3 =
// 21333.3 gives 21334. Results too large for the 16-bit register stop at 0xFFFE, the largest even
// value.
TEST_F(SonyS14S17S30Test, S30LineLengthFollowsTheBandwidthRoundedToEven) {
  const struct {
    const char* name;
    uint16_t pid;
    int format;
    unsigned resolution;
    int bandwidth;
    int lineLength;
  } cases[] = {
      {"USB 3, full, 8-bit, 100 %", kS30, 0, 0, 100, 640},
      {"USB 3, full, 8-bit, 3 %: 21333 rounds up", kS30, 0, 0, 3, 21334},
      {"USB 3, 2x2, RAW12, 50 %", kS30, 2, 1, 50, 1000},
      {"USB 2, full, wide, 20 %: past 0xFFFF", kS30Usb2, 2, 0, 20, 0xFFFE},
      {"RGB888 triples the line", kS30C, 8, 2, 100, 630},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Camera& c = Run(t.pid, 0x0600, t.format, t.resolution, 68, 20);
    // The 100 % rows set nothing and so also check that this is the value the camera starts with.
    if (t.bandwidth != 100) {
      ASSERT_EQ(Nembra_put_Option(c.h, kOptBandwidth, t.bandwidth), S_OK);
    }
    EXPECT_EQ(LineLength(c), t.lineLength);
    EXPECT_EQ(c.sensor->Bridge(0x8000), t.lineLength);
    // This register depends on the link alone: the USB 3 rows expect 3000 at 3, 50 and 100 %
    // alike.
    EXPECT_EQ(c.sensor->Bridge(0xEC28), t.pid == kS30Usb2 ? 30000 : 3000);
    Unplug(c);
  }
}

TEST_F(SonyS14S17S30Test, S30FrameGeometryByBridgeVersion) {
  {
    SCOPED_TRACE("older bridge: words of the line");
    Camera& c = Run(kS30, 0x0600, 0, 0, 68, 20);
    EXPECT_EQ(c.sensor->Bridge(0x5C00), (20 << 8) | 5);
    EXPECT_EQ(c.sensor->Bridge(0x5E00), uint16_t(3648 * 6));
    Unplug(c);
  }
  {
    SCOPED_TRACE("newer bridge: frame slots of RGB888 frames");
    Camera& c = Run(kS30C, 0x0700, 8, 0, 68, 20);
    // A slot is one RGB888 frame plus 4096 bytes, b = 59539456. Eight whole slots fit into
    // 512000000 and one is held back, so n = 7 and all = 416776192.
    const uint64_t b = 5440ull * 3648 * 3 + 4096, n = 512000000 / b - 1, all = n * b;
    EXPECT_EQ(c.sensor->Bridge(0x1FB6), n);
    // The low word of the slot size loses its three lowest bits. Here b splits into 908 and
    // 0x8000, so nothing is cut off.
    EXPECT_EQ(c.sensor->Bridge(0x1FB8), b & 0xFFF8);
    EXPECT_EQ(c.sensor->Bridge(0x1FBA), b >> 16);
    EXPECT_EQ(c.sensor->Bridge(0x1FBC), all & 0xFFFF);
    EXPECT_EQ(c.sensor->Bridge(0x1FBE), all >> 16);
    // This count uses pixels, not bytes, so RGB888 does not triple it: 19845120 / 16 + 4 =
    // 1240324. That is 19380 groups of 64 with 4 left over, and the remainder goes into the high
    // byte.
    const uint64_t k = 5440ull * 3648 / 16 + 4;
    EXPECT_EQ(c.sensor->Bridge(0x1F5A), (k % 64) << 8);
    EXPECT_EQ(Wide(c, 0x1F5E, 0x1F5C), k / 64);
    EXPECT_EQ(c.sensor->Bridge(0x1F01), 1);
    Unplug(c);
  }
}

// Support does not simply grow with the version: S30 sharpens in the bridge at 0x0600 and 0x0700
// but not at 0x0606. Version 0x0600 also limits the strength to 100, while 0x0700 takes the full
// 300.
TEST_F(SonyS14S17S30Test, HardwareSharpenAndDenoiseByBridgeVersion) {
  const struct {
    uint16_t pid, version;
    int sharpened;   // value at 0xBC00 after asking for 300; -1: sharpened in software
    bool denoise;
  } cases[] = {
      {kS30, 0x0600, 100, true}, {kS30, 0x0606, -1, false}, {kS30, 0x0700, 300, true},
      {kS17, 0x0600, 100, false}, {kS17, 0x0500, -1, false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.pid << " version " << t.version);
    Camera& c = Run(t.pid, t.version, 0, 0, t.pid == kS30 ? 68 : 60, t.pid == kS30 ? 20 : 4);
    c.sensor->ClearLog();
    EXPECT_EQ(Nembra_put_Option(c.h, kOptSharpen, 300), S_OK);
    const Pairs sharpen = Only(c.sensor->Writes(Kind::Bridge), {0xBC00, 0xBD00});
    if (t.sharpened < 0) {
      // The option returns S_OK in either case, so only the missing register writes show that
      // sharpening is left to software.
      EXPECT_TRUE(sharpen.empty());
    } else {
      EXPECT_EQ(sharpen, (Pairs{{0xBC00, t.sharpened}, {0xBD00, t.sharpened}}));
    }
    c.dev->ClearRequests();
    const HRESULT hr = Nembra_put_Option(c.h, kOptDenoise, 40);
    if (t.denoise) {
      EXPECT_EQ(hr, S_OK);
      const auto bulks = c.dev->RequestsOf(0xDA);
      // Denoising sends one bulk table of 29 x 4 = 116 bytes besides the strength in 0xC500. The
      // requests were cleared first, so a table sent at the start is not counted.
      ASSERT_EQ(bulks.size(), 1u);
      EXPECT_EQ(bulks[0].data.size(), 29u * 4);
      EXPECT_EQ(c.sensor->Bridge(0xC500), 40);
      EXPECT_EQ(c.sensor->Bridge(0x3000), 15);
    } else {
      EXPECT_EQ(hr, E_NOTIMPL);
    }
    Unplug(c);
  }
}

TEST_F(SonyS14S17S30Test, S17BlackLevelByTheSampleWidth) {
  const struct {
    int format, level;
    // The register lies between the two sample widths: an 8-bit level is multiplied by 4, 10 to
    // 40, and the wide level is divided by 4, 400 to 100.
    uint16_t reg;
  } cases[] = {{0, 10, 40}, {2, 400, 100}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.format);
    Camera& c = Run(kS17, 0x0600, t.format, 0, 60);
    ASSERT_EQ(Nembra_put_Option(c.h, kOptBlackLevel, t.level), S_OK);
    EXPECT_EQ(c.sensor->Sensor(0x45), t.reg);
    Unplug(c);
  }
}

TEST_F(SonyS14S17S30Test, ABridgeThatNeverIdentifiesItselfFailsTheOpenAfterTwoSeconds) {
  CaptureLog();
  Camera& c = PlugPaged(kS17, 0x0600, 1, 60);
  // This replaces the good identity given while plugging, so it must come before Open. The -1
  // keeps the bridge at the wrong answer 0x1252 for good.
  c.sensor->SetBridgeIdentity(0xFFFF, 0x183A, -1, 0x1252);
  ASSERT_NE(Open(c), nullptr);
  // Open still returns a handle, and the failed identification is reported when the stream is
  // asked for.
  EXPECT_EQ(StartRaw(c), HRESULT(0x8007001F));
  EXPECT_EQ(LogLines("OpenUSB: chipid timeout"),
            std::vector<std::string>{"OpenUSB: chipid timeout, chipid = 0x1252, id = 0x183a"});
}

}  // namespace
