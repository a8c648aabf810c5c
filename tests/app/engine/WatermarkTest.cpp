// Drawing-file watermarks: the engine reads ASCII drawing exchange files and burns them into
// the live frames at the live size and the calibration it is given.
#include "app/engine/DxfDrawing.h"
#include "app/engine/Trelvo.h"
#include "tests/TempDir.h"
#include "tests/app/engine/TestApp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A drawing with a 20 mm line through the middle and a circle of radius 5 mm around it.
std::string LineAndCircle(int units) {
  return "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n" + std::to_string(units) +
         "\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
         "0\nLINE\n8\n0\n10\n-10.0\n20\n0.0\n30\n0.0\n11\n10.0\n21\n0.0\n31\n0.0\n"
         "0\nCIRCLE\n8\n0\n10\n0.0\n20\n0.0\n30\n0.0\n40\n5.0\n"
         "0\nENDSEC\n0\nEOF\n";
}

class Watermark : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    setenv("NEMBRA_REGISTRY_DIR", dir_.path.c_str(), 1);
    TrelvoInit init{};
    ASSERT_EQ(trelvo_init(&init), 0);
    // One black 64 x 48 grey frame.
    std::vector<uint8_t> b(178, 0);
    std::memcpy(b.data(), "LUCAM-RECORDER", 14);
    const int32_t fields[] = {0, 0, 64, 48, 8, 1};
    std::memcpy(b.data() + 18, fields, sizeof fields);
    b.resize(178 + 64 * 48, 0);
    video_ = Write("black.ser", std::string(b.begin(), b.end()));
  }
  void TearDown() override {
    trelvo_fini();
    unsetenv("NEMBRA_REGISTRY_DIR");
  }
  std::u16string Write(const char* name, const std::string& bytes) {
    const fs::path p = dir_.path / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.u16string();
  }
  // Grey level of the shown frame at each point (y from the top).
  std::vector<int> Levels(TrelvoSource* s, std::vector<POINT> points) {
    std::vector<uint16_t> rgb(3 * points.size());
    int full = 0;
    uint64_t number = 0;
    EXPECT_EQ(trelvo_get_pixels(s, points.data(), int(points.size()), rgb.data(), &full, &number), int(points.size()));
    std::vector<int> out;
    for (size_t i = 0; i < points.size(); ++i) out.push_back(rgb[3 * i + 1]);
    return out;
  }
  testutil::TempDir dir_;
  std::u16string video_;
};

TEST_F(Watermark, ALineAndACircleLandOnTheirPixelsAtTheCalibration) {
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, video_.c_str());
  ASSERT_NE(s, nullptr);
  // 2000 pixels a metre: 2 pixels a millimetre.
  ASSERT_EQ(trelvo_set_water(s, Write("mark.DXF", LineAndCircle(4)).c_str(), nullptr, 64, 48, 2000.0), 0);
  EXPECT_EQ(trelvo_water_can(s), 1);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(s, 0) != 0; }));
  // The line runs 40 pixels through the centre (32, 24); the circle's radius is 10 pixels.
  const auto on = Levels(s, {{14, 24}, {50, 24}, {32, 14}, {32, 34}, {22, 24}, {42, 24}});
  for (size_t i = 0; i < on.size(); ++i) EXPECT_GT(on[i], 60) << "drawn point " << i;
  const auto off = Levels(s, {{8, 24}, {56, 24}, {32, 30}, {38, 18}, {2, 2}, {32, 8}});
  for (size_t i = 0; i < off.size(); ++i) EXPECT_EQ(off[i], 0) << "empty point " << i;
  // Uncalibrated, one unit is one pixel: the line ends 10 pixels from the centre.
  ASSERT_EQ(trelvo_set_water(s, Write("b.dxf", LineAndCircle(4)).c_str(), nullptr, 64, 48, 0), 0);
  trelvo_put_state(s, 2);
  trelvo_put_pos(s, 0);
  trelvo_step(s);
  ASSERT_TRUE(WaitFor([&] { return Levels(s, {{14, 24}})[0] == 0; }));
  EXPECT_GT(Levels(s, {{23, 24}})[0], 60);
  EXPECT_EQ(trelvo_set_water(s, nullptr, nullptr, 64, 48, 0), 0);
  EXPECT_EQ(trelvo_water_can(s), 0);
  trelvo_free(s);
}

TEST_F(Watermark, FilesTheEngineCannotDrawAreRefused) {
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, video_.c_str());
  ASSERT_NE(s, nullptr);
  const std::string binary = std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + "\x00\x01\x02";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"binary.dxf", binary},
      {"drawing.dwg", LineAndCircle(4)},
      {"empty.dxf", ""},
      {"odd.dxf", "0\nSECTION\n2\n"},
      {"code.dxf", "x\nSECTION\n"},
      {"number.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\nabc\n20\n0\n0\nENDSEC\n"},
      {"nothing.dxf", "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(trelvo_set_water(s, Write(c.name, c.bytes).c_str(), nullptr, 64, 48, 0), E_INVALIDARG) << c.name;
  EXPECT_EQ(trelvo_set_water(s, (dir_.path / "absent.dxf").u16string().c_str(), nullptr, 64, 48, 0), E_INVALIDARG);
  EXPECT_EQ(trelvo_water_can(s), 0);
  trelvo_free(s);
}

TEST(Dxf, PolylinesVerticesArcsAndUnits) {
  const std::string text =
      "0\nSECTION\n2\nENTITIES\n"
      "0\nLWPOLYLINE\n90\n3\n70\n1\n10\n0\n20\n0\n10\n4\n20\n0\n10\n4\n20\n3\n"
      "0\nPOLYLINE\n66\n1\n0\nVERTEX\n10\n1\n20\n1\n0\nVERTEX\n10\n2\n20\n2\n0\nSEQEND\n"
      "0\nARC\n10\n0\n20\n0\n40\n2\n50\n0\n51\n90\n62\n1\n"
      "0\nENDSEC\n0\nEOF\n";
  trelvo::DxfDrawing d;
  ASSERT_TRUE(trelvo::ParseDxf(text, &d));
  ASSERT_EQ(d.shapes.size(), 3u);
  EXPECT_EQ(d.shapes[0].points.size(), 3u);
  EXPECT_TRUE(d.shapes[0].closed);
  EXPECT_EQ(d.shapes[0].points[2], QPointF(4, 3));
  EXPECT_EQ(d.shapes[1].points, (std::vector<QPointF>{{1, 1}, {2, 2}}));
  EXPECT_EQ(d.shapes[2].kind, trelvo::DxfShape::kArc);
  EXPECT_EQ(d.shapes[2].colour, 1);
  EXPECT_DOUBLE_EQ(trelvo::DxfMetresPerUnit(1), 0.0254);
  EXPECT_DOUBLE_EQ(trelvo::DxfMetresPerUnit(13), 1e-6);
  EXPECT_EQ(trelvo::DxfMetresPerUnit(0), 0);
  EXPECT_EQ(trelvo::DxfMetresPerUnit(99), 0);
  // A quarter arc of radius 2 (in the upper right, y up) drawn red, 1 unit a pixel.
  trelvo::DxfDrawing arc;
  arc.shapes.push_back(d.shapes[2]);
  const QImage img = trelvo::RenderDxf(arc, 21, 21, 0);
  ASSERT_FALSE(img.isNull());
  EXPECT_GT(qAlpha(img.pixel(11, 9)), 0) << "the arc's middle, up and right of the centre";
  EXPECT_GT(qRed(img.pixel(11, 9)), qBlue(img.pixel(11, 9)));
  EXPECT_EQ(qAlpha(img.pixel(8, 11)), 0) << "nothing down and left";
}

}  // namespace
