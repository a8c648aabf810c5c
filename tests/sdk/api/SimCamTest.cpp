// The simulated camera: frame patterns in every layout it renders, scripted grabs and timing,
// EEPROM and flash rules, and model registration with its factory.
#include <gtest/gtest.h>

#include <memory>

#include "sdk/base/CameraConfig.h"
#include "sdk/usb/ModelTable.h"
#include "tests/sim/ProbeCam.h"
#include "tests/sim/SimCam.h"
#include "tests/FakeClock.h"

namespace {

using namespace sim;

// Unpacks a rendered frame with the layouts the pipeline reads, independently of the renderer.
std::vector<uint16_t> Samples(const SimFrameFormat& f, const std::vector<uint8_t>& b) {
  // Widened before multiplying so that the product is not computed in 32 bits.
  const size_t n = size_t(f.width) * f.height;
  std::vector<uint16_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    switch (f.pixelFormat) {
      case kSimRaw8: s[i] = b[i]; break;
      case kSimRaw10Pack: {
        // Four samples share five bytes, with sample 0 in the last byte and the low two bits of
        // the one before it. Pixel 6, for example, is v[2] of the group that starts at byte 5.
        const uint8_t* p = &b[i / 4 * 5];
        const uint16_t v[4] = {uint16_t((p[3] & 0x03) * 256 + p[4]), uint16_t((p[2] & 0x0F) * 64 + (p[3] >> 2)),
                               uint16_t((p[1] & 0x3F) * 16 + (p[2] >> 4)), uint16_t(p[0] * 4 + (p[1] >> 6))};
        s[i] = v[i % 4];
        break;
      }
      case kSimRaw12Pack: {
        // Two samples share three bytes, low bits first. Bytes 0x34, 0x12, 0x56 give 0x234 for the
        // even pixel and 0x561 for the odd one.
        const uint8_t* p = &b[i / 2 * 3];
        s[i] = i % 2 ? uint16_t(p[2] * 16 + (p[1] >> 4)) : uint16_t((p[1] & 0x0F) * 256 + p[0]);
        break;
      }
      // The remaining layouts use two bytes per sample, low byte first.
      default: s[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8); break;
    }
  }
  return s;
}

TEST(SimCamFrames, EveryLayoutCarriesThePattern) {
  const struct {
    uint8_t format;
    uint64_t pixelBytes;  // for 16 x 6
  } layouts[] = {{kSimRaw8, 96}, {kSimRaw12, 192}, {kSimRaw16, 192}, {kSimRaw10Pack, 120}, {kSimRaw12Pack, 144}};
  // The sizes follow from 96 pixels: 96 / 4 * 5 = 120 for packed 10-bit data and 96 / 2 * 3 = 144
  // for packed 12-bit data.
  for (const auto& l : layouts) {
    for (bool mono : {false, true}) {
      SimFrameFormat f{16, 6, l.format, mono, 5};
      SimCam cam;
      cam.SetFormat(f);
      EXPECT_EQ(SimPixelBytes(f), l.pixelBytes);
      std::vector<uint8_t> buf(SimFrameBytes(f));
      FrameInfo info{};
      // Frame 0 is thrown away and frame 1 is compared, so a pattern that ignored the frame number
      // would fail.
      cam.GrabRaw(buf.data(), buf.size(), &info);  // frame 0
      ASSERT_EQ(cam.GrabRaw(buf.data(), buf.size(), &info), 1);
      EXPECT_EQ(info.seq, 1u);
      EXPECT_EQ(info.width, 16u);
      EXPECT_EQ(info.flag & 3u, 3u);
      const unsigned bits = SimBits(l.format);
      const auto s = Samples(f, buf);
      for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x)
          ASSERT_EQ(s[y * f.width + x], SimSample(x, y, 1, bits, mono)) << int(l.format) << " " << x << "," << y;
      // The trailing block follows the pixels (packed data: at a 16-byte boundary).
      const uint64_t at = SimPacked(l.format) ? (l.pixelBytes + 15) / 16 * 16 : l.pixelBytes;
      // Packed 10-bit data is padded from 120 to 128 bytes, for a total of 133. The 144 bytes of
      // packed 12-bit data already end on the boundary, for a total of 149.
      EXPECT_EQ(buf.size(), at + 5);
      for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(buf[at + i], SimTrailerByte(i, 1));
    }
  }
}

TEST(SimCamFrames, BayerCellsHaveFourDistinctColours) {
  EXPECT_EQ(SimSample(0, 0, 0, 8, false), 0);
  // The base value grows by 3 per column and 5 per row, and the colour cell adds a multiple of 64.
  // At (1, 1) that is 3 + 5 + 192; mono leaves out the colour part and gives 8.
  EXPECT_EQ(SimSample(1, 0, 0, 8, false), 3 + 64);
  EXPECT_EQ(SimSample(0, 1, 0, 8, false), 5 + 128);
  EXPECT_EQ(SimSample(1, 1, 0, 8, false), 8 + 192);
  EXPECT_EQ(SimSample(1, 1, 0, 8, true), 8);
  EXPECT_EQ(SimSample(100, 0, 0, 10, true), 300);  // stays within its bit depth
  // The plain sum, 3 * 1000 + 5 * 999 = 7995, is too large for 12 bits and must be brought back
  // into range.
  EXPECT_LE(SimSample(1000, 999, 77, 12, false), 4095);
}

TEST(SimCamGrab, ScriptedResultsAndTiming) {
  win::FakeClock clock;
  SimCam cam;
  cam.SetClock(&clock);
  cam.SetFramePeriodMs(20);
  // A step holds the value to return and the milliseconds to wait first. The waits run on the fake
  // clock, which makes the time differences exact.
  cam.Script({{0, 5}, {-2, 0}, {1, 10}, {-3, 1}});
  std::vector<uint8_t> buf(SimFrameBytes(cam.Format()));
  const uint64_t t0 = clock.NowMs();
  EXPECT_EQ(cam.GrabRaw(buf.data(), buf.size(), nullptr), 0);
  EXPECT_EQ(clock.NowMs() - t0, 5u);
  EXPECT_EQ(cam.GrabRaw(buf.data(), buf.size(), nullptr), -2);
  FrameInfo info{};
  EXPECT_EQ(cam.GrabRaw(buf.data(), buf.size(), &info), 1);
  EXPECT_EQ(info.seq, 0u);  // only delivered frames count
  EXPECT_EQ(info.timestamp, clock.NowUs());
  EXPECT_EQ(cam.GrabRaw(buf.data(), buf.size(), nullptr), -3);
  // Script done: a frame per period.
  const uint64_t t1 = clock.NowMs();
  EXPECT_EQ(cam.GrabRaw(buf.data(), buf.size(), nullptr), 1);
  EXPECT_EQ(clock.NowMs() - t1, 20u);
  // Four scripted calls and one after the script; calls that returned no frame are counted too.
  EXPECT_EQ(cam.GrabCalls(), 5u);
  // A set abort event ends the wait at once; a short buffer is an error.
  win::Event abort(true, true);
  // The event is created already set, so the call returns 0, meaning no frame, instead of waiting
  // out the period.
  EXPECT_EQ(cam.GrabRaw(buf.data(), buf.size(), nullptr, &abort), 0);
  EXPECT_EQ(cam.GrabRaw(buf.data(), buf.size() - 1, nullptr), -1);
  // Two frames were delivered, numbered 0 and 1. The aborted call and the one with a short buffer
  // used up no number.
  EXPECT_EQ(cam.NextSequence(), 2u);
}

TEST(SimCamMemory, EepromAndFlashFollowTheDeviceRules) {
  SimCam cam(nullptr, nullptr, 256);
  const uint8_t data[4] = {1, 2, 3, 4};
  uint8_t back[4] = {};
  EXPECT_EQ(cam.GetEEPROMLength(), 256);
  // 252 + 4 ends exactly at the length of 256 and is accepted; 253 + 4 is one byte too far.
  // Success is reported as the byte count, not as S_OK.
  EXPECT_EQ(cam.WriteEEPROM(252, data, 4), 4);
  EXPECT_EQ(cam.ReadEEPROM(252, back, 4), 4);
  EXPECT_EQ(std::memcmp(back, data, 4), 0);
  EXPECT_EQ(cam.WriteEEPROM(253, data, 4), E_INVALIDARG);
  // In 32 bits 0xFFFFFFFF + 4 wraps to 3, so checking the sum alone would let this address
  // through.
  EXPECT_EQ(cam.ReadEEPROM(0xFFFFFFFF, back, 4), E_INVALIDARG);

  // The number of polls with command 3 that answer E_PENDING after a write before one answers
  // S_OK.
  cam.flashBusyPolls = 2;
  std::vector<uint8_t> page(1024, 0x5A), read(1024);
  EXPECT_EQ(cam.RwcFlash(0, 0, 0, nullptr), 1 << 20);
  EXPECT_EQ(cam.RwcFlash(1, 0, 0, nullptr), 65536);
  EXPECT_EQ(cam.RwcFlash(2, 0, 0, nullptr), 1024);
  // The address is a multiple of the 1024 bytes reported by command 2, and a whole page is
  // written.
  EXPECT_EQ(cam.RwcFlash(5, 2048, 1024, page.data()), 1024);
  EXPECT_EQ(cam.RwcFlash(3, 0, 0, nullptr), E_PENDING);
  EXPECT_EQ(cam.RwcFlash(3, 0, 0, nullptr), E_PENDING);
  EXPECT_EQ(cam.RwcFlash(3, 0, 0, nullptr), S_OK);
  EXPECT_EQ(cam.RwcFlash(4, 2048, 1024, read.data()), 1024);
  EXPECT_EQ(read, page);
  for (auto bad : {std::array<unsigned, 3>{5, 100, 1024}, {5, 2048, 512}, {4, (1u << 20), 1024}, {6, 1024, 65536},
                   {7, 0, 0}, {(1u << 24) | 0, 0, 0}})
    EXPECT_EQ(cam.RwcFlash(bad[0], bad[1], bad[2], read.data()), E_INVALIDARG) << bad[0] << " " << bad[1];
  cam.flashBusyPolls = 0;
  // Erasing the block from 0 to 65535 also covers the page written at 2048, which then reads back
  // as 0xFF.
  EXPECT_EQ(cam.RwcFlash(6, 0, 65536, nullptr), S_OK);
  EXPECT_EQ(cam.RwcFlash(4, 2048, 1024, read.data()), 1024);
  EXPECT_EQ(read, std::vector<uint8_t>(1024, 0xFF));
}

TEST(SimCamRoi, HardwareRegionsAreEvenAndRaiseTheRegionEvent) {
  DeviceModel hw{};
  hw.flag = FLAG_ROI_HARDWARE;
  SimCam cam(&hw);
  // The edges move outward to even values, so the result still covers the request: 3 and 5 go down
  // to 2 and 4, 9 and 11 go up to 10 and 12. Without the hardware flag the result is empty.
  EXPECT_EQ(cam.AdjustRoi({3, 5, 9, 11}), (RealRoi{2, 4, 10, 12}));
  EXPECT_EQ(SimCam().AdjustRoi({3, 5, 9, 11}), RealRoi{});
  std::vector<unsigned> events;
  cam.SetEventCallback([&](unsigned e, const void*, unsigned) { events.push_back(e); });
  EXPECT_EQ(cam.WriteRoi({2, 4, 10, 12}), S_OK);
  EXPECT_EQ(cam.realRoi_, (RealRoi{2, 4, 10, 12}));
  EXPECT_EQ(events, std::vector<unsigned>{kEventRoiWritten});
}

TEST(SimModel, RegistersARecordWhoseFactoryBuildsTheCamera) {
  const DeviceModel* model = SimModelBuilder("SimTestCmos")
                                 .Name(u"Sim Test Camera")
                                 .ProductId(0x7F01)
                                 .Resolution(1920, 1080)
                                 .Resolution(960, 540)
                                 .Register();
  ASSERT_NE(model, nullptr);
  ModelTable& table = ModelTable::Instance();
  EXPECT_EQ(table.FindByProductId(0x7F01), model);
  // The two Resolution calls set this count, and the entries keep the order of the calls.
  EXPECT_EQ(model->preview, 2u);
  EXPECT_EQ(model->res[1].width, 960u);
  EXPECT_EQ(std::u16string(model->name), u"Sim Test Camera");
  const ModelSlot* slot = table.SlotOf(model);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->factory, &SimFactory);

  // Without a maker the factory builds nothing and frees the configuration (ASan checks).
  EXPECT_EQ(slot->factory(u"sim", Implcfg(model, nullptr), model), nullptr);

  ProbeCam probe;
  const DeviceModel* seen = nullptr;
  // The maker receives the configuration as its own, so it is held here and freed at the end of
  // the test.
  std::unique_ptr<CameraConfig> kept;
  EXPECT_EQ(SimModelBuilder("SimTestCmos")
                .Maker([&](const char16_t*, CameraConfig* cfg, const DeviceModel* m) -> ICam* {
                  kept.reset(cfg);
                  seen = m;
                  return &probe;
                })
                .Register(),
            model);  // the same record, with the new maker
  // The slot was looked up before the second registration, yet its factory already uses the new
  // maker.
  EXPECT_EQ(slot->factory(u"sim", Implcfg(model, u"wb=rgb"), model), static_cast<ICam*>(&probe));
  EXPECT_EQ(seen, model);
  ASSERT_TRUE(kept);
  // The option wb=rgb passed to Implcfg turns this setting off.
  EXPECT_FALSE(kept->temptint);
}

}  // namespace
