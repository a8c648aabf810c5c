// Cameras of the later Sony-family models (paged ports, bulk triples, sensor-pair bulks) on
// the simulated USB host: the family fixture plus frames pulled with their information, the
// decoded triples of the bulk path and the value of a register pair.
#pragma once

#include "tests/sdk/models/SonyModelFixture.h"

class BridgeModelTest : public SonyModelTest {
 protected:

  // A camera whose bridge answers `id` at idReg; the frame geometry follows a rule.
  Camera& PlugWith(uint16_t pid, Bus bus, uint16_t version, uint16_t idReg, uint16_t id, uint16_t versionReg = 0xFEFF) {
    Camera& c = Plug(pid, bus, version);
    if (versionReg != 0xFEFF) c.sensor->SetBridgeIdentity(versionReg, version);
    c.sensor->SetBridgeIdentity(idReg, id);
    return c;
  }
  // Pulls one live frame with its information and checks the image against what was served.
  FrameInfo PullChecked(Camera& c, uint32_t imageBytes) {
    std::vector<uint8_t> buf(imageBytes + 64, 0xEE);
    FrameInfo info{};
    if (!Pull(c, buf, false, &info)) {
      ADD_FAILURE() << "no frame";
      return info;
    }
    EXPECT_GE(c.frames->Match(buf.data(), imageBytes), 0);
    EXPECT_EQ(buf[imageBytes], 0xEE);
    return info;
  }
  // A still at resolution 0 taken from the running stream: it is one of the frames served at
  // full size, and the stream goes on at its own size afterwards.
  void ExpectStillAndBack(Camera& c, uint32_t stillBytes, uint32_t streamBytes) {
    ExpectFramesMatch(c, 1, streamBytes);
    ASSERT_EQ(Nembra_Snap(c.h, 0), S_OK);
    std::vector<uint8_t> still(stillBytes + 64, 0xEE);
    ASSERT_TRUE(Pull(c, still, true));
    EXPECT_GE(c.frames->Match(still.data(), stillBytes), 0);
    ExpectFramesMatch(c, 1, streamBytes);
  }
  // The time stamp the trailer of frame n carries, at a divisor.
  static uint64_t Stamp(uint32_t n, double divisor) { return uint64_t(double(1000003ull * (n + 1)) / divisor); }

  // Triples of the bulk path to one bus address (low byte of the device word), as pairs.
  Pairs Hw(Camera& c, uint8_t bus) {
    Pairs out;
    for (const auto& [reg, value] : c.sensor->Writes(Kind::Hw))
      if ((reg >> 16) == bus) out.push_back({reg & 0xFFFF, value});
    return out;
  }
  // A 32-bit value written as two bridge words, high then low.
  static uint32_t Wide(Camera& c, uint16_t high, uint16_t low) {
    return uint32_t(c.sensor->Bridge(high)) << 16 | c.sensor->Bridge(low);
  }
};
