#include "sdk/pipeline/DefectPixels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sdk/base/GlobalConfig.h"
#include "tests/sdk/pipeline/StageFixture.h"

namespace {

DefectEntry Pixel(int x, int y, int kind, std::vector<std::pair<int, int>> n = {}) {
  DefectEntry e{};
  e.x = static_cast<int16_t>(x);
  e.y = static_cast<int16_t>(y);
  e.kind = static_cast<uint8_t>(kind);
  for (size_t i = 0; i < n.size(); ++i) {
    e.dx[i] = static_cast<int8_t>(n[i].first);
    e.dy[i] = static_cast<int8_t>(n[i].second);
  }
  return e;
}

DefectEntry Segment(int kind, int first, int last, int line) {
  DefectEntry e = Pixel(first, last, kind);
  SetDefectLine(e, static_cast<int16_t>(line));
  return e;
}

StoredDefectTable Stored(std::vector<DefectEntry> entries) {
  StoredDefectTable t;
  t.count = static_cast<int32_t>(entries.size());
  t.entries = std::move(entries);
  return t;
}

TEST(DefectPixels, WorkingTableKinds) {
  DefectWorkTable w8, w16;
  const StoredDefectTable s = Stored({Pixel(0, 0, 0), Pixel(5, 5, 0), Pixel(3, 3, 5), Pixel(50, 50, 2, {{1, 0}, {60, 0}}),
                                      Segment(6, 10, 10, 4), Segment(6, 10, 20, 4), Pixel(1, 1, 9)});
  ASSERT_NE(CalDefect8(w8, s, 100, 100, nullptr), nullptr);
  ASSERT_EQ(w8.count, 4);
  EXPECT_EQ(w8.entries[0].kind, 2);  // corner, neighbours at distance 2
  EXPECT_EQ(w8.entries[0].dx[0], 2);
  EXPECT_EQ(w8.entries[0].dy[1], 2);
  EXPECT_EQ(w8.entries[1].kind, 5);
  EXPECT_EQ(w8.entries[2].kind, 1);  // the second neighbour lies outside
  EXPECT_EQ(w8.entries[2].dx[0], 1);
  EXPECT_EQ(w8.entries[3].kind, 6);
  ASSERT_NE(CalDefect16(w16, s, 100, 100, nullptr), nullptr);
  EXPECT_EQ(w16.entries[0].dx[0], 1);  // monochrome: distance 1
  EXPECT_EQ(w16.entries[0].dy[1], 1);
}

TEST(DefectPixels, WorkingTableSlots) {
  PlDefectState st;
  StoredDefectTable s = Stored({Pixel(5, 5, 0)});
  s.index = 31;
  s.raw = 1;
  DefectWorkTable* w = PlDefectWorkTable(st, s);
  ASSERT_EQ(w, &st.work[1][31]);
  ASSERT_NE(CalDefect8(*w, s, 100, 100, nullptr), nullptr);
  s.index = 32;
  EXPECT_EQ(PlDefectWorkTable(st, s), nullptr);
  PL_DefectClear(st);
  EXPECT_TRUE(st.work[1][31].entries.empty());
  EXPECT_EQ(st.work[1][31].count, 0);
}

TEST(DefectPixels, RegionTranslatesAndDrops) {
  DefectWorkTable w;
  const StoredDefectTable s = Stored({Pixel(99, 60, 0), Pixel(100, 50, 0)});
  const PlRect roi{100, 50, 200, 150};
  ASSERT_NE(CalDefect8(w, s, 640, 480, &roi), nullptr);
  ASSERT_EQ(w.count, 1);
  EXPECT_EQ(w.entries[0].x, 0);
  EXPECT_EQ(w.entries[0].y, 0);
}

// The table is rebuilt when the rectangle changes or the stored table grew.
TEST(DefectPixels, WorkingTableIsCachedAndGrows) {
  DefectWorkTable w;
  StoredDefectTable s = Stored({Pixel(5, 5, 0)});
  CalDefect8(w, s, 100, 100, nullptr);
  w.entries[0].kind = 1;  // marks the cached copy
  CalDefect8(w, s, 100, 100, nullptr);
  EXPECT_EQ(w.entries[0].kind, 1);
  s.entries.push_back(Pixel(7, 7, 0));
  s.entries.push_back(Pixel(9, 9, 0));
  s.count = 3;
  ASSERT_NE(CalDefect8(w, s, 100, 100, nullptr), nullptr);
  EXPECT_EQ(w.count, 3);
  EXPECT_GE(w.entries.size(), 3u);
  // A count larger than the entries really stored reads no further than they go.
  s.count = 1000;
  ASSERT_NE(CalDefect8(w, s, 90, 90, nullptr), nullptr);
  EXPECT_EQ(w.count, 3);
}

TEST(DefectPixels, RawTableFixes) {
  std::vector<uint16_t> f(8 * 8, 0);
  auto at = [&](int x, int y) -> uint16_t& { return f[y * 8 + x]; };
  at(2, 4) = 65535;
  at(6, 4) = 65535;
  at(4, 2) = 65535;
  at(4, 6) = 65535;
  DefectWorkTable t;
  t.rect = {0, 0, 8, 8};
  t.entries = {Pixel(4, 4, 5), Segment(6, 0, 7, 0), Segment(7, 1, 3, 7), Pixel(9, 9, 1, {{-1, 0}})};
  t.count = 4;
  at(0, 2) = 10;
  at(1, 2) = 20;
  at(5, 2) = 75;
  PlDefectListFix<uint16_t>(t, 8, 8, f.data(), 2);
  EXPECT_EQ(at(4, 4), 65535);  // four neighbours of 65535 do not overflow
  EXPECT_EQ(at(0, 0), 10);     // top row: copy of the row two below
  EXPECT_EQ(at(1, 0), 20);
  EXPECT_EQ(at(7, 2), 75);     // column segment at the right edge: copy of the column two left
}

// Segment entries reaching the RGB fix repair the segment from its neighbours instead of
// reading whatever their bytes point at.
TEST(DefectPixels, RgbFixBoundsSegments) {
  std::vector<uint8_t> f(4 * 3 * 3, 0);
  for (int x = 0; x < 4; ++x) {
    f[(0 * 4 + x) * 3 + 1] = 100;
    f[(2 * 4 + x) * 3 + 1] = 50;
    f[(1 * 4 + x) * 3 + 1] = 255;
  }
  DefectWorkTable t;
  t.rect = {0, 0, 4, 3};
  t.entries = {Segment(6, 0, 3, 1), Segment(7, 0, 2, 9)};
  t.count = 2;
  PlDefectFixRgb(t, f.data());
  for (int x = 0; x < 4; ++x) EXPECT_EQ(f[(4 + x) * 3 + 1], 75);
}

TEST(DefectPixels, YuvFixUsesFirstBytes) {
  std::vector<uint8_t> f(2 * 4 * 3, 0);  // 4 x 3 pixels of 2 bytes
  f[2 * 1] = 100;                        // above pixel (1, 1)
  f[2 * 4 * 2 + 2 * 1] = 50;             // below
  f[2 * 4 + 2 * 2 + 1] = 77;             // second byte of (2, 1) stays
  DefectWorkTable t;
  t.rect = {0, 0, 4, 3};
  t.entries = {Pixel(1, 1, 5), Pixel(2, 1, 5)};
  t.count = 2;
  f[2 * 4 + 2 * 1] = 255;
  PlDefectFixYuv(t, f.data());
  EXPECT_EQ(f[2 * 4 + 2 * 1], 75);
  EXPECT_EQ(f[2 * 4 + 2 * 2], (0 + 0 + 75 + 0) >> 2);
  EXPECT_EQ(f[2 * 4 + 2 * 2 + 1], 77);
}

struct DefectSwitch {
  uint8_t saved = g_cfg.EnableDefect.load();
  explicit DefectSwitch(uint8_t v) { g_cfg.EnableDefect = v; }
  ~DefectSwitch() { g_cfg.EnableDefect = saved; }
};

std::shared_ptr<HotPixelList> List(int w, int h, std::vector<uint16_t> xy) {
  auto l = std::make_shared<HotPixelList>();
  l->width = w;
  l->height = h;
  l->xy = std::move(xy);
  return l;
}

TEST(DefectPixels, HotPixelListFix) {
  DefectSwitch sw(3);
  auto pl = MakeStagePipeline<uint8_t>(8, 8);
  pl->flags = kPlFlagDefect;
  std::vector<uint8_t> f(64, 40);
  f[4 * 8 + 4] = 250;
  f[0] = 250;
  // (0, 0) and (7, 3) have neighbours outside the frame; (200, 300) is not in it at all.
  pl->stage.defects->defectList.Publish(List(8, 8, {4, 4, 0, 0, 7, 3, 200, 300}));
  PlListDefectFix<uint8_t>(8, 8, f.data(), *pl);
  EXPECT_EQ(f[4 * 8 + 4], 40);
  EXPECT_EQ(f[0], 250);
  // Switches: software bit and the pipeline's flag.
  f[4 * 8 + 4] = 250;
  {
    DefectSwitch hw(1);
    PlListDefectFix<uint8_t>(8, 8, f.data(), *pl);
    EXPECT_EQ(f[4 * 8 + 4], 250);
  }
  pl->flags = 0;
  PlListDefectFix<uint8_t>(8, 8, f.data(), *pl);
  EXPECT_EQ(f[4 * 8 + 4], 250);
}

// A list measured on the full frame is not applied to a region or a binned frame.
TEST(DefectPixels, HotPixelListOfAnotherFrameIsNotApplied) {
  DefectSwitch sw(2);
  auto pl = MakeStagePipeline<uint16_t>(64, 64);
  pl->flags = kPlFlagDefect;
  pl->stage.defects->defectList.Publish(List(64, 64, {40, 40, 60, 10}));
  std::vector<uint16_t> binned(32 * 32, 7);
  binned[10] = 9999;
  PlListDefectFix<uint16_t>(32, 32, binned.data(), *pl);
  EXPECT_EQ(binned[10], 9999);
  std::vector<uint8_t> rgb(32 * 32 * 3, 5);
  PlListDefectFixRgb<uint16_t>(32, 32, rgb.data(), *pl);
  EXPECT_EQ(rgb, std::vector<uint8_t>(32 * 32 * 3, 5));
}

// Fixing frames on one thread while another publishes new lists.
// A list replaced (or withdrawn) by another thread while frames are fixed: every frame is
// fixed with one whole list or none. The hot pixel at (8, 8), in every list, is repaired or
// left as it was; (3, 5) is hot only in the lists that name it, and no other pixel changes.
TEST(DefectPixels, ListSwapWhileFixing) {
  DefectSwitch sw(3);
  auto pl = MakeStagePipeline<uint16_t>(16, 16);
  pl->flags = kPlFlagDefect;
  auto& slot = pl->stage.defects->defectList;
  const auto both = List(16, 16, {3, 5, 8, 8}), one = List(16, 16, {8, 8});
  slot.Publish(both);
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    for (int i = 0; !stop; ++i) slot.Publish(i % 3 == 0 ? nullptr : i % 3 == 1 ? one : both);
  });
  std::vector<uint16_t> hot(256, 100);
  hot[8 * 16 + 8] = 4000;
  hot[5 * 16 + 3] = 3000;
  int fixedBoth = 0, fixedOne = 0, untouched = 0, frames = 0;
  // A publisher held off the processor just after withdrawing the list would leave every frame
  // untouched: go on until a list has been applied (bounded).
  for (; frames < 2000 || (fixedBoth + fixedOne == 0 && frames < 200000); ++frames) {
    std::vector<uint16_t> f = hot;
    PlListDefectFix<uint16_t>(16, 16, f.data(), *pl);
    const uint16_t a = f[8 * 16 + 8], b = f[5 * 16 + 3];
    if (a == 100 && b == 100) ++fixedBoth;
    else if (a == 100 && b == 3000) ++fixedOne;
    else if (a == 4000 && b == 3000) ++untouched;
    else ADD_FAILURE() << "a frame fixed by part of a list: " << a << ", " << b;
    f[8 * 16 + 8] = f[5 * 16 + 3] = 100;
    ASSERT_EQ(f, std::vector<uint16_t>(256, 100)) << "frame " << frames;
  }
  stop = true;
  publisher.join();
  EXPECT_GT(fixedBoth + fixedOne, 0);
  EXPECT_EQ(fixedBoth + fixedOne + untouched, frames);
}

TEST(DefectPixels, DynamicCorrection) {
  auto frame = [](int centre, int neighbour, int odd) {
    std::vector<uint8_t> f(5 * 5 * 4, 0);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x)
        for (int k = 0; k < 4; ++k) f[(y * 5 + x) * 4 + k] = static_cast<uint8_t>(k == 3 ? 33 : neighbour);
    f[(2 * 5 + 2) * 4 + 1] = static_cast<uint8_t>(centre);
    if (odd) f[(0 * 5 + 0) * 4 + 1] = static_cast<uint8_t>(odd);
    return f;
  };
  auto f = frame(200, 90, 0);
  PlDynDefect<uint8_t>(f.data(), 5, 5, 4, 0, 0);
  EXPECT_EQ(f[(2 * 5 + 2) * 4 + 1], 200);
  PlDynDefect<uint8_t>(f.data(), 5, 5, 4, 0, 50);
  EXPECT_EQ(f[(2 * 5 + 2) * 4 + 1], 90);
  EXPECT_EQ(f[(2 * 5 + 2) * 4 + 3], 33);
  f = frame(200, 90, 100);
  PlDynDefect<uint8_t>(f.data(), 5, 5, 4, 0, 50);
  EXPECT_EQ(f[(2 * 5 + 2) * 4 + 1], 200);
  f = frame(10, 40, 0);
  PlDynDefect<uint8_t>(f.data(), 5, 5, 4, 50, 0);
  EXPECT_EQ(f[(2 * 5 + 2) * 4 + 1], 40);
  // Pixel (1, 1) has three neighbours inside: (3, 1), (1, 3), (3, 3); the median of three.
  std::vector<uint16_t> g(5 * 3 * 5 + 5, 0);  // rows of 15 samples rounded to 16
  auto at = [&](int x, int y) -> uint16_t& { return g[y * 16 + x * 3]; };
  at(1, 1) = 1000;
  at(3, 1) = 10;
  at(1, 3) = 30;
  at(3, 3) = 20;
  PlDynDefect<uint16_t>(g.data(), 5, 5, 3, 0, 50);
  EXPECT_EQ(at(1, 1), 20);
}

}  // namespace

namespace {

// The 8-bit and 16-bit members agree on the same samples, with 3 and 4 samples per pixel.
TEST(DefectPixels, DynamicCorrectionSameInBothWidths) {
  for (int ch : {3, 4}) {
    const int w = 9, h = 7;
    const size_t s8 = (static_cast<size_t>(w) * ch + 3) & ~size_t(3), s16 = (static_cast<size_t>(w) * ch + 1) & ~size_t(1);
    std::vector<uint8_t> a(s8 * h);
    std::vector<uint16_t> b(s16 * h);
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y)
      for (size_t i = 0; i < static_cast<size_t>(w) * ch; ++i) {
        seed = seed * 1103515245 + 12345;
        const uint8_t v = static_cast<uint8_t>((seed >> 16) % 4 == 0 ? 250 : 60 + (seed >> 20) % 20);
        a[y * s8 + i] = v;
        b[y * s16 + i] = v;
      }
    PlDynDefect<uint8_t>(a.data(), w, h, ch, 30, 60);
    PlDynDefect<uint16_t>(b.data(), w, h, ch, 30, 60);
    for (int y = 0; y < h; ++y)
      for (size_t i = 0; i < static_cast<size_t>(w) * ch; ++i) ASSERT_EQ(a[y * s8 + i], b[y * s16 + i]) << ch;
  }
}

}  // namespace
