// The count engine as the views reach it: a run on a document's image, classes made from count
// classes, results with label rows from the bottom, picks by mode and sample size, and splits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/count/CountClass.h"
#include "app/count/SegmentationEngine.h"
#include "app/core/PackedDib.h"
#include "platform/florix/DibBlock.h"

namespace engine_test {

struct FreeDib {
  void operator()(PackedDib* d) const { florix::FreeBlock(d); }
};
using Dib = std::unique_ptr<PackedDib, FreeDib>;

Dib NewImage(int w, int h, unsigned bits) { return Dib(static_cast<PackedDib*>(florix::NewDib(w, h, bits))); }

// Sets pixel (x, y from the top) of a 24-bit image.
void Set(PackedDib* d, int x, int y, uint8_t b, uint8_t g, uint8_t r) {
  uint8_t* p = florix::DibRow(d, y) + 3 * x;
  p[0] = b, p[1] = g, p[2] = r;
}

void Fill(PackedDib* d, int x0, int y0, int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) Set(d, x, y, b, g, r);
}

count::CountClass OtsuBright() {
  count::CountClass c;
  c.params.method = count::kMethodOtsuBright;
  return c;
}

// Labels sit on the objects' centres with rows from the bottom: an object near the top of an
// image taller than wide comes back with a large y.
TEST(CountEngine, ResultsCountRowsFromTheBottom) {
  Dib image = NewImage(40, 100, 24);
  Fill(image.get(), 5, 10, 4, 6, 200, 200, 200);   // centre (6.5, 12.5) from the top
  Fill(image.get(), 30, 80, 3, 3, 200, 200, 200);  // centre (31, 81)
  count::SegmentationEngine engine;
  engine.UseSettings({0, 1, 0, 0}, {1, 2});
  EXPECT_EQ((std::array<int, 2>{1, 2}), engine.LabelSettings());
  std::unique_ptr<core::CountRun> run = engine.Start(image.get(), engine.GlobalSettings());
  ASSERT_TRUE(run);
  auto* segm = dynamic_cast<count::SegmentationRun*>(run.get());
  ASSERT_TRUE(segm);
  const count::CountClass cls = OtsuBright();
  const SegmClassParams p = count::CountClassToRenderParams(cls);
  const SegmClassOptions o = count::CountClassToRenderOptions(cls.colour, cls.options, 1);
  ASSERT_TRUE(segm->Process(image.get(), 1, &p, &o));
  const auto records = run->Results();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(1, records[0].id);
  EXPECT_FLOAT_EQ(6.5f, records[0].x);
  EXPECT_FLOAT_EQ(100 - 1 - 12.5f, records[0].y);
  EXPECT_EQ(24.0, records[0].area);
  EXPECT_EQ(2.0 * 3 + 2.0 * 5, records[0].measure);
  EXPECT_FLOAT_EQ(100 - 1 - 81.0f, records[1].y);
  // The output paints the objects in the class colour (red) over the original.
  EXPECT_EQ(0, florix::DibRow(image.get(), 12)[3 * 6 + 0]);
  EXPECT_EQ(255, florix::DibRow(image.get(), 12)[3 * 6 + 2]);
}

// Picks: mode 1 reads RGB over the sample size, mode 2 HSV; outside the image red is -1.
TEST(CountEngine, PositionByModeAndSampleSize) {
  Dib image = NewImage(10, 10, 24);
  Fill(image.get(), 0, 0, 10, 10, 0, 0, 90);
  Set(image.get(), 9, 9, 0, 0, 180);
  count::SegmentationEngine engine;
  auto run = engine.Start(image.get(), engine.GlobalSettings());
  ASSERT_TRUE(run);
  core::CountPixel px;
  run->Position(1, 9, 9, 0, px);
  EXPECT_EQ(180, px.red);
  run->Position(1, 9, 9, 1, px);  // 2 x 2 inside the image: (180 + 3 * 90) / 4
  EXPECT_EQ(113, px.red);
  run->Position(2, 0, 0, 0, px);
  EXPECT_EQ(90, px.red);      // value
  EXPECT_EQ(255, px.green);   // saturation
  EXPECT_EQ(0, px.blue);      // hue
  run->Position(1, 10, 0, 0, px);
  EXPECT_EQ(-1, px.red);
}

// A deep-colour image starts a run; a grey one is refused.
TEST(CountEngine, StartsOnColourImagesOnly) {
  count::SegmentationEngine engine;
  Dib deep = NewImage(8, 8, 36), grey = NewImage(8, 8, 8);
  EXPECT_TRUE(engine.Start(deep.get(), engine.GlobalSettings()));
  EXPECT_FALSE(engine.Start(grey.get(), engine.GlobalSettings()));
  EXPECT_FALSE(engine.Start(nullptr, engine.GlobalSettings()));
}

// A cut through the run's splits (image pixels, rows from the bottom) splits a blob; going back
// to the first split id joins it again, and forward again splits it.
TEST(CountEngine, SplitsThroughTheRun) {
  Dib image = NewImage(40, 30, 24);
  Fill(image.get(), 5, 10, 30, 8, 200, 200, 200);
  count::SegmentationEngine engine;
  auto run = engine.Start(image.get(), engine.GlobalSettings());
  auto* segm = dynamic_cast<count::SegmentationRun*>(run.get());
  ASSERT_TRUE(segm);
  const count::CountClass cls = OtsuBright();
  const SegmClassParams p = count::CountClassToRenderParams(cls);
  const SegmClassOptions o = count::CountClassToRenderOptions(cls.colour, cls.options, 1);
  ASSERT_TRUE(segm->Process(image.get(), 1, &p, &o));
  run->AddSplit(image.get(), 1, {});
  EXPECT_EQ(1u, run->Results().size());
  run->AddSplit(image.get(), 2, {QPoint(20, 30 - 1 - 5), QPoint(20, 30 - 1 - 25)});
  EXPECT_EQ(2u, run->Results().size());
  EXPECT_TRUE(run->SelectSplit(image.get(), 1));
  EXPECT_EQ(1u, run->Results().size());
  EXPECT_TRUE(run->SelectSplit(image.get(), 2));
  EXPECT_EQ(2u, run->Results().size());
  EXPECT_FALSE(run->SelectSplit(image.get(), 7));
}

}  // namespace engine_test
