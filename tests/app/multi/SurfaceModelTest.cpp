// The surface plot's arithmetic without a window: statistics, mesh arrays, normals, false
// colours, lighting, drag and wheel rules, layout and reset, ruler spacing and glyph levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "app/core/PackedDib.h"
#include "app/multi/AxisGlyphs.h"
#include "app/multi/Surface3D.h"
#include "app/multi/SurfaceModel.h"

namespace {

struct SurfaceDibDeleter {
  void operator()(PackedDib* d) const { PackedDib::Free(d); }
};
using SurfaceDib = std::unique_ptr<PackedDib, SurfaceDibDeleter>;

// A 24-bit image of one colour (bytes B, G, R), rows as stored.
SurfaceDib FlatSurfaceImage(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  SurfaceDib d(PackedDib::Create(w, h, 24));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = d->Bits() + size_t(y) * d->Stride() + size_t(x) * 3;
      p[0] = b, p[1] = g, p[2] = r;
    }
  return d;
}

void SetSurfacePixel(PackedDib* d, int r, int c, uint8_t b, uint8_t g, uint8_t red) {
  uint8_t* p = d->Bits() + size_t(r) * d->Stride() + size_t(c) * 3;
  p[0] = b, p[1] = g, p[2] = red;
}

void ExpectSurfaceVec(SurfaceVec v, float x, float y, float z, float tol = 1e-5f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

TEST(SurfaceModel, StatisticsTakeEveryByteAndTheTenPixelGrid) {
  SurfaceDib d = FlatSurfaceImage(23, 14, 40, 50, 60);
  SetSurfacePixel(d.get(), 5, 5, 250, 250, 250);  // off the grid: counts for the samples only
  SetSurfacePixel(d.get(), 10, 20, 0, 200, 0);    // on the grid
  const SurfaceStats st = ComputeSurfaceStats(d.get());
  EXPECT_EQ(st.minSample, 0);
  EXPECT_EQ(st.maxSample, 250);
  EXPECT_EQ(st.maxLuminance, SurfaceLuminance(0, 200, 0));
  EXPECT_EQ(SurfaceLuminance(0, 200, 0), 117);  // 117.4
  EXPECT_EQ(SurfaceLuminance(0, 1, 0), 1);      // 0.587 rounds up
  EXPECT_EQ(SurfaceLuminance(1, 0, 1), 0);      // 0.413 rounds down
  EXPECT_EQ(SurfaceLuminance(255, 255, 255), 255);
  // Not a 24-bit image: nothing to plot.
  SurfaceDib grey(PackedDib::Create(8, 8, 8));
  const SurfaceStats none = ComputeSurfaceStats(grey.get());
  EXPECT_EQ(none.maxSample, 0);
  EXPECT_EQ(none.maxLuminance, 0);
}

TEST(SurfaceModel, FlatNormalsPointDownInLineModeAndUpOtherwise) {
  SurfaceDib d = FlatSurfaceImage(25, 13, 90, 90, 90);
  SurfaceState s = MakeSurfaceState(d.get());
  struct Case {
    int rowStep, columnStep, r, c;
  } cases[] = {{10, 10, 0, 0}, {10, 10, 10, 20}, {1, 1, 12, 24}, {3, 7, 6, 14}, {10, 10, 10, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.rowStep << "x" << k.columnStep << " at " << k.r << "," << k.c);
    s.rowStep = k.rowStep, s.columnStep = k.columnStep;
    ExpectSurfaceVec(SurfaceNormal(d.get(), s, k.r, k.c, 0), 0, -1, 0);
    ExpectSurfaceVec(SurfaceNormal(d.get(), s, k.r, k.c, 1), 0, 1, 0);
    ExpectSurfaceVec(SurfaceNormal(d.get(), s, k.r, k.c, 2), 0, 1, 0);
  }
}

TEST(SurfaceModel, ASlopeTiltsTheNormalAgainstIt) {
  // Luminance rises with the column: the quad normal leans towards negative x.
  SurfaceDib d(PackedDib::Create(30, 30, 24));
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 30; ++c) SetSurfacePixel(d.get(), r, c, uint8_t(c * 5), uint8_t(c * 5), uint8_t(c * 5));
  SurfaceState s = MakeSurfaceState(d.get());
  s.rowStep = s.columnStep = 10;
  const SurfaceVec n = SurfaceNormal(d.get(), s, 10, 10, 1);
  // Rise 50 over a run of 10 on both sides: n ~ (-50, 10, 0) normalised.
  const float len = std::sqrt(50.0f * 50.0f + 10.0f * 10.0f);
  ExpectSurfaceVec(n, -50 / len, 10 / len, 0, 1e-4f);
}

TEST(SurfaceModel, FalseColourThresholdsAndTrueColour) {
  SurfaceState s;
  s.trueColour = false;
  struct Case {
    uint8_t b, g, r;
    float x, y, z;
  } cases[] = {
      {0, 0, 0, 0.2f, 0.2f, 0.2f},     {63, 10, 0, 0.2f, 0.2f, 0.2f},   {0, 64, 0, 0.0f, 0.2f, 0.7f},
      {84, 0, 0, 0.0f, 0.2f, 0.7f},    {0, 0, 85, 0.0f, 0.6f, 0.5f},    {127, 0, 0, 0.0f, 0.6f, 0.5f},
      {0, 128, 0, 1.0f, 0.0f, 0.0f},   {0, 0, 191, 1.0f, 0.0f, 0.0f},   {192, 0, 0, 1.0f, 1.0f, 0.0f},
      {255, 255, 255, 1.0f, 1.0f, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.b) << "," << int(k.g) << "," << int(k.r));
    // The factor does not reach the false colours.
    ExpectSurfaceVec(SurfaceColour(s, k.b, k.g, k.r, {3, 3, 3}), k.x, k.y, k.z);
  }
  s.trueColour = true;
  ExpectSurfaceVec(SurfaceColour(s, 51, 102, 255, {1, 1, 1}), 1.0f, 0.4f, 0.2f);
  ExpectSurfaceVec(SurfaceColour(s, 51, 102, 255, {0.5f, 2, 1}), 0.5f, 0.8f, 0.2f);
}

TEST(SurfaceModel, LightingFactorFromDiffuseAmbientAndSpecular) {
  SurfaceState s;  // ambient 1, diffuse 0.8, specular 1, shininess 1
  struct Case {
    SurfaceVec light, eye, c;
    float x, y, z;
  } cases[] = {
      // Light and eye straight above: full diffuse and a full highlight of the luminance.
      {{0, 10, 0}, {0, 10, 0}, {1, 1, 1}, 2.8f, 2.8f, 2.8f},
      {{0, 10, 0}, {0, 10, 0}, {1, 0, 0}, 1.8f + 0.299f, 0.299f, 0.299f},
      // Light grazing from the side, eye beside it: ambient only.
      {{5, 0, 0}, {5, 0, 0}, {0.5f, 0.25f, 1}, 0.5f, 0.25f, 1.0f},
      // Light at 45 degrees, eye on the mirror ray: diffuse cos 45, full highlight.
      {{3, 3, 0}, {-3, 3, 0}, {1, 1, 1}, 1 + 0.8f * std::sqrt(0.5f) + 1, 1 + 0.8f * std::sqrt(0.5f) + 1,
       1 + 0.8f * std::sqrt(0.5f) + 1},
  };
  for (const Case& k : cases) {
    s.light = k.light, s.eye = k.eye;
    ExpectSurfaceVec(SurfaceLightFactor(s, {0, 0, 0}, {0, 1, 0}, k.c), k.x, k.y, k.z, 1e-4f);
  }
  // Shininess shapes the highlight: eye off the mirror ray by 90 degrees gives none.
  s.light = {3, 3, 0}, s.eye = {3, 3, 0}, s.shininess = 0.5f;
  ExpectSurfaceVec(SurfaceLightFactor(s, {0, 0, 0}, {0, 1, 0}, {1, 1, 1}), 1 + 0.8f * std::sqrt(0.5f),
            1 + 0.8f * std::sqrt(0.5f), 1 + 0.8f * std::sqrt(0.5f), 1e-4f);
}

TEST(SurfaceModel, MeshArraysPerRenderMode) {
  struct Case {
    int w, h, rowStep, columnStep, mode;
    size_t vertices, indices, strips;
  } cases[] = {
      // Steps that do not divide the size: lines keep the last samples, cells stop at the last full one.
      {25, 13, 10, 10, 0, 6, 0, 2},
      {25, 13, 10, 10, 1, 6, 8, 0},
      {25, 13, 10, 10, 2, 6, 12, 0},
      {30, 30, 10, 10, 1, 9, 16, 0},
      // One row or one column: no cells.
      {30, 1, 1, 1, 0, 30, 0, 1},
      {30, 1, 1, 1, 1, 30, 0, 0},
      {1, 30, 1, 1, 2, 30, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " mode " << k.mode);
    SurfaceDib d = FlatSurfaceImage(k.w, k.h, 10, 20, 30);
    SurfaceState s = MakeSurfaceState(d.get());
    s.rowStep = k.rowStep, s.columnStep = k.columnStep, s.renderMode = k.mode;
    SurfaceArrays a;
    BuildSurfaceArrays(d.get(), s, a);
    EXPECT_EQ(a.VertexCount(), k.vertices);
    EXPECT_EQ(a.colours.size(), a.vertices.size());
    EXPECT_EQ(a.indices.size(), k.indices);
    EXPECT_EQ(a.stripFirst.size(), k.strips);
    for (uint32_t i : a.indices) EXPECT_LT(i, a.VertexCount());
  }
}

TEST(SurfaceModel, CellsRunCornerByCornerWithTheirOwnHeights) {
  SurfaceDib d = FlatSurfaceImage(21, 21, 0, 0, 0);
  SetSurfacePixel(d.get(), 10, 10, 0, 255, 0);  // one raised sample at (r 10, c 10)
  SurfaceState s = MakeSurfaceState(d.get());
  s.renderMode = 1;
  SurfaceArrays a;
  BuildSurfaceArrays(d.get(), s, a);
  ASSERT_EQ(a.indices.size(), 16u);
  auto vertex = [&](uint32_t i) { return SurfaceVec{a.vertices[3 * i], a.vertices[3 * i + 1], a.vertices[3 * i + 2]}; };
  // The first quad: (c, r), (c + step, r), (c + step, r + step), (c, r + step) with z = -r.
  ExpectSurfaceVec(vertex(a.indices[0]), 0, 0, 0);
  ExpectSurfaceVec(vertex(a.indices[1]), 10, 0, 0);
  ExpectSurfaceVec(vertex(a.indices[2]), 10, 150, -10);
  ExpectSurfaceVec(vertex(a.indices[3]), 0, 0, -10);
  // The raised sample's colour is its own pixel's.
  const uint32_t raised = a.indices[2];
  EXPECT_FLOAT_EQ(a.colours[3 * raised + 1], 1.0f);
  // Triangles: (c, r), (c + step, r), (c, r + step), then (c + step, r), (c, r + step), (c + step, r + step).
  s.renderMode = 2;
  BuildSurfaceArrays(d.get(), s, a);
  ASSERT_EQ(a.indices.size(), 24u);
  const SurfaceVec corners[6] = {{0, 0, 0}, {10, 0, 0}, {0, 0, -10}, {10, 0, 0}, {0, 0, -10}, {10, 150, -10}};
  for (int i = 0; i < 6; ++i) ExpectSurfaceVec(vertex(a.indices[size_t(i)]), corners[i].x, corners[i].y, corners[i].z);
}

TEST(SurfaceModel, BandsDrawTheSameCellsAsOnePass) {
  SurfaceDib d(PackedDib::Create(37, 29, 24));
  for (int r = 0; r < 29; ++r)
    for (int c = 0; c < 37; ++c) SetSurfacePixel(d.get(), r, c, uint8_t(r * 7), uint8_t(c * 5), uint8_t(r + c));
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    SurfaceState s = MakeSurfaceState(d.get());
    s.rowStep = 3, s.columnStep = 4, s.renderMode = mode, s.lighting = true;
    SurfaceArrays whole, band;
    BuildSurfaceArrays(d.get(), s, whole);
    // The cells as corner coordinates and colours, from the whole pass and from bands of 2 rows.
    auto cells = [](const SurfaceArrays& a, std::vector<float>& out) {
      if (a.indices.empty()) {
        out.insert(out.end(), a.vertices.begin(), a.vertices.end());
        out.insert(out.end(), a.colours.begin(), a.colours.end());
      }
      for (uint32_t i : a.indices)
        for (int k = 0; k < 3; ++k) out.push_back(a.vertices[3 * i + k]), out.push_back(a.colours[3 * i + k]);
    };
    std::vector<float> one, banded;
    cells(whole, one);
    const int rows = SurfaceSampleRows(s, 29);
    EXPECT_EQ(rows, 10);
    for (int first = 0; first < rows; first += 2) {
      BuildSurfaceArrays(d.get(), s, band, first, 2);
      cells(band, banded);
    }
    if (mode == 0) {
      // Lines: vertices first, then colours, per band; compare the vertex count only.
      EXPECT_EQ(banded.size(), one.size());
    } else {
      EXPECT_EQ(banded, one);
    }
  }
}

TEST(SurfaceModel, WindowMapPlacesSamplesAsMatrixAndViewportDo) {
  // Column-major matrices as a plot's paint makes them: a turned and tilted one with a shift, and
  // a plain scale.
  const float turned[16] = {8e-5f, 1e-5f, 3e-5f, 0, -2e-5f, 9e-5f, 1e-5f, 0, 5e-5f, -4e-5f, 7e-5f, 0, 0.05f, -0.1f, 0.2f, 1};
  const float scale[16] = {0.01f, 0, 0, 0, 0, 0.002f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 1};
  const struct {
    const float* m;
    int viewport[4], rowStep, columnStep;
  } cases[] = {{turned, {-3796, -2800, 8192, 6144}, 1, 1}, {turned, {0, 0, 320, 240}, 3, 4}, {scale, {10, 20, 600, 400}, 10, 7}};
  for (const auto& k : cases) {
    SurfaceState s;
    s.rowStep = k.rowStep, s.columnStep = k.columnStep;
    SurfaceWindowMap map;
    ASSERT_TRUE(SurfaceWindowMapOf(k.m, k.viewport, s, 320, 240, map));
    EXPECT_EQ(map.width, 320);
    EXPECT_EQ(map.height, 240);
    for (const auto& [i, j, h] : {std::tuple{0, 0, 0}, {7, 3, 255}, {2, 11, 90}}) {
      // The vertex of sample (i, j) is (j * columnStep, h, -i * rowStep).
      const double v[3] = {double(j) * k.columnStep, double(h), -double(i) * k.rowStep};
      double clip[2] = {k.m[12], k.m[13]};
      for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 3; ++c) clip[a] += double(k.m[c * 4 + a]) * v[c];
      const double x = k.viewport[0] + (clip[0] + 1) * k.viewport[2] / 2, y = k.viewport[1] + (clip[1] + 1) * k.viewport[3] / 2;
      EXPECT_NEAR(map.x0 + i * map.xr + j * map.xc + h * map.xh, x, 2e-3);
      EXPECT_NEAR(map.y0 + i * map.yr + j * map.yc + h * map.yh, y, 2e-3);
    }
  }
  // A perspective part: no map.
  float perspective[16];
  std::copy(scale, scale + 16, perspective);
  perspective[11] = -1;
  SurfaceWindowMap map;
  const int viewport[4] = {0, 0, 100, 100};
  EXPECT_FALSE(SurfaceWindowMapOf(perspective, viewport, SurfaceState{}, 100, 100, map));
}

// A one-cell grid whose cell spans [x, x + 0.2] and [y, y + 0.2] pixels in a 20 x 10 drawing.
size_t SurfaceCullOneCell(float x, float y) {
  SurfaceWindowMap m;
  m.x0 = x, m.xc = 0.2f, m.y0 = y, m.yr = 0.2f, m.width = 20, m.height = 10;
  const uint8_t heights[4] = {};
  uint32_t out[6];
  return CullSurfaceTriangles(heights, 1, 2, 2, 0, 1, m, 0, out);
}

TEST(SurfaceModel, CullKeepsACellWhoseBoundsHoldAPixelCentreOfTheDrawing) {
  // Pixel k's centre is k + 0.5; near misses within the margin stay.
  const struct {
    float x, y;
    size_t indices;
  } cases[] = {
      {10.3f, 4.4f, 6},  {10.5f, 4.5f, 6},  {10.52f, 4.4f, 6}, {10.6f, 4.4f, 0},  {10.3f, 4.6f, 0},
      {-0.7f, 4.4f, 0},  {0.4f, 4.4f, 6},   {19.4f, 4.4f, 6},  {19.6f, 4.4f, 0},  {10.3f, 9.4f, 6},
      {10.3f, 9.6f, 0},  {10.3f, -0.7f, 0}, {-4000, 4.4f, 0},  {4000, 4.4f, 0},
  };
  for (const auto& k : cases) EXPECT_EQ(SurfaceCullOneCell(k.x, k.y), k.indices) << k.x << ", " << k.y;
}

TEST(SurfaceModel, CullKeepsEveryTriangleThatCanColourAPixelInTheCellsOrder) {
  constexpr int kRows = 9, kColumns = 23, kFirstRow = 4;
  constexpr uint32_t kBase = 1000;
  std::vector<uint8_t> bytes(kRows * kColumns);
  std::vector<float> floats(3 * bytes.size());
  uint32_t seed = 7;
  for (size_t k = 0; k < bytes.size(); ++k) {
    seed = seed * 1664525u + 1013904223u;
    bytes[k] = uint8_t(seed >> 24);
    floats[3 * k + 1] = float(bytes[k]);
  }
  // Cells below a pixel (the large image's case), of several pixels, turned, tall and partly off the drawing.
  SurfaceWindowMap maps[4];
  maps[0] = {3.1f, 0.13f, 0.37f, 0.01f, 2.2f, 0.41f, -0.05f, 0.02f, 12, 9};
  maps[1] = {-5.3f, 0.9f, 2.3f, 0.003f, 40.7f, -3.1f, 0.6f, 0.05f, 50, 40};
  maps[2] = {100.2f, -0.21f, 0.16f, 0.0f, -3.4f, 0.11f, 0.12f, 0.3f, 110, 60};
  maps[3] = {0.27f, 0.05f, 0.07f, 0.0f, 1.8f, 0.04f, 0.0f, 0.004f, 3, 3};
  for (int mi = 0; mi < 4; ++mi)
    for (int mode : {1, 2})
      for (bool useFloats : {false, true}) {
        SCOPED_TRACE(testing::Message() << "map " << mi << ", mode " << mode << ", floats " << useFloats);
        const SurfaceWindowMap& m = maps[mi];
        std::vector<uint32_t> out(6 * (kRows - 1) * (kColumns - 1) + 1, 0xEEEEEEEE);
        const size_t n = useFloats ? CullSurfaceTriangles(floats.data() + 1, 3, kRows, kColumns, kFirstRow, mode, m, kBase, out.data())
                                   : CullSurfaceTriangles(bytes.data(), 1, kRows, kColumns, kFirstRow, mode, m, kBase, out.data());
        ASSERT_EQ(n % 3, 0u);
        ASSERT_LE(n, out.size() - 1);
        EXPECT_EQ(out.back(), 0xEEEEEEEEu);
        // Whether [lo, hi] widened by `pad` holds a centre k + 0.5 with 0 <= k < size.
        auto holds = [](double lo, double hi, double pad, int size) {
          const double k = std::floor(std::min(hi + pad - 0.5, size - 1.0));
          return k >= 0 && k >= lo - pad - 0.5;
        };
        size_t at = 0, must = 0, dropped = 0;
        for (int i = 0; i + 1 < kRows; ++i)
          for (int j = 0; j + 1 < kColumns; ++j) {
            const uint32_t a = uint32_t(i * kColumns + j), b = a + 1, d = a + kColumns, e = d + 1;
            const std::array<uint32_t, 3> triangles[2] = {{a, b, d}, {b, mode == 1 ? e : d, mode == 1 ? d : e}};
            for (const auto& t : triangles) {
              double x[3], y[3];
              for (int v = 0; v < 3; ++v) {
                const double r = kFirstRow + int(t[size_t(v)]) / kColumns, c = int(t[size_t(v)]) % kColumns, h = bytes[t[size_t(v)]];
                x[v] = m.x0 + r * m.xr + c * m.xc + h * m.xh;
                y[v] = m.y0 + r * m.yr + c * m.yc + h * m.yh;
              }
              const double x0 = *std::min_element(x, x + 3), x1 = *std::max_element(x, x + 3);
              const double y0 = *std::min_element(y, y + 3), y1 = *std::max_element(y, y + 3);
              const bool needed = holds(x0, x1, 0, m.width) && holds(y0, y1, 0, m.height);
              const bool useless = !holds(x0, x1, 0.07, m.width) || !holds(y0, y1, 0.07, m.height);
              const bool kept = at + 3 <= n && out[at] == t[0] + kBase && out[at + 1] == t[1] + kBase && out[at + 2] == t[2] + kBase;
              must += needed, dropped += useless;
              EXPECT_FALSE(needed && !kept) << "dropped " << t[0] << " " << t[1] << " " << t[2];
              EXPECT_FALSE(useless && kept) << "kept " << t[0] << " " << t[1] << " " << t[2];
              at += kept ? 3 : 0;
            }
          }
        // Every index written is one of the cells' triangles, in their order.
        EXPECT_EQ(at, n);
        EXPECT_GT(must, 0u);
        if (mi != 1) EXPECT_GT(dropped, 0u);
      }
}

TEST(SurfaceModel, MeshKeyLeavesOutTheViewAndUnusedLighting) {
  SurfaceDib d = FlatSurfaceImage(8, 8, 1, 2, 3);
  const SurfaceState base = MakeSurfaceState(d.get());
  const SurfaceMeshKey key = SurfaceMeshKeyOf(d.get(), base);
  SurfaceState view = base;
  view.turn = 30, view.tilt = -60, view.panX = 5, view.scale = 0.4f, view.polygonFill = false;
  view.light.x += 3;  // no lighting: the light makes no difference
  EXPECT_EQ(SurfaceMeshKeyOf(d.get(), view), key);
  const std::vector<std::function<void(SurfaceState&)>> changes = {
      [](SurfaceState& s) { s.rowStep = 2; },       [](SurfaceState& s) { s.columnStep = 3; },
      [](SurfaceState& s) { s.renderMode = 2; },    [](SurfaceState& s) { s.trueColour = false; },
      [](SurfaceState& s) { s.lighting = true; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SurfaceState s = base;
    changes[i](s);
    EXPECT_FALSE(SurfaceMeshKeyOf(d.get(), s) == key) << i;
  }
  SurfaceState lit = base;
  lit.lighting = true;
  SurfaceState moved = lit;
  moved.light.x += 3;
  EXPECT_FALSE(SurfaceMeshKeyOf(d.get(), moved) == SurfaceMeshKeyOf(d.get(), lit));
}

TEST(SurfaceModel, DragClampsTurnAndTiltAndPansByThePixel) {
  SurfaceState s;
  s.turn = 10, s.tilt = -44;
  s.rotating = true;
  s.lastRotateX = 100, s.lastRotateY = 100;
  struct Step {
    int x, y;
    float turn, tilt;
  } steps[] = {{90, 95, 20, -39}, {200, 300, -90, -90}, {400, 400, -90, -90}, {100, -500, 90, -10}, {100, -499, 90, -11}};
  for (const Step& k : steps) {
    DragSurface(s, k.x, k.y);
    EXPECT_FLOAT_EQ(s.turn, k.turn) << k.x;
    EXPECT_FLOAT_EQ(s.tilt, k.tilt) << k.y;
  }
  s.rotating = false;
  s.panning = true;
  s.lastPanX = 10, s.lastPanY = 10;
  DragSurface(s, 15, 2);
  DragSurface(s, 20, 0);
  EXPECT_EQ(s.panX, 10);
  EXPECT_EQ(s.panY, -10);
}

TEST(SurfaceModel, WheelStepsGetFinerBelowTheDefaultScale) {
  SurfaceState s;
  s.viewportWidth = 8192;
  struct Step {
    int delta;
    float scale;
    int zoom;
  } steps[] = {
      {-120, 0.05f, 1}, {-120, 0.025f, 2}, {120, 0.05f, 1}, {120, 0.075f, 0}, {120, 0.175f, 0}, {-120, 0.075f, 0},
  };
  for (const Step& k : steps) {
    SCOPED_TRACE(testing::Message() << k.delta << " to " << k.scale);
    EXPECT_TRUE(WheelSurface(s, k.delta, 400));
    EXPECT_NEAR(s.scale, k.scale, 1e-6);
    EXPECT_EQ(s.zoomLevel, k.zoom);
  }
  // Above the default a notch is 0.1 either way.
  for (auto [from, delta, to] : {std::tuple{0.1f, 120, 0.2f}, std::tuple{0.2f, -120, 0.1f}, std::tuple{1.5f, 120, 1.6f}}) {
    SurfaceState t;
    t.viewportWidth = 8192;
    t.scale = from;
    EXPECT_TRUE(WheelSurface(t, delta, 400));
    EXPECT_NEAR(t.scale, to, 1e-6) << from;
    EXPECT_EQ(t.zoomLevel, 0);
  }
  // Never below half the control's share of the viewport, never above 2.
  s.scale = 0.025f, s.zoomLevel = 2;
  EXPECT_TRUE(WheelSurface(s, -120, 400));
  EXPECT_NEAR(s.scale, 400.0 / (2 * 8192.0), 1e-7);
  s.scale = 1.95f;
  EXPECT_FALSE(WheelSurface(s, 120, 400));
  EXPECT_FLOAT_EQ(s.scale, 1.95f);
}

TEST(SurfaceModel, ResetAndLayoutBringBackTheStartingView) {
  SurfaceDib d = FlatSurfaceImage(200, 100, 10, 200, 30);
  SurfaceState s = MakeSurfaceState(d.get());
  ASSERT_TRUE(LayoutSurface(s, 200, 100, 400, 300));
  EXPECT_FALSE(LayoutSurface(s, 200, 100, 400, 300));  // once per reset
  EXPECT_FLOAT_EQ(s.turn, 10);
  EXPECT_FLOAT_EQ(s.tilt, -44);
  EXPECT_FLOAT_EQ(s.viewportWidth, 8192);
  EXPECT_FLOAT_EQ(s.viewportHeight, 4096);
  EXPECT_EQ(s.viewportX, -3896);
  EXPECT_EQ(s.viewportY, -1898);
  // Change everything a user can, then reset.
  s.turn = 50, s.tilt = -80, s.scale = 0.5f, s.rowStep = s.columnStep = 2, s.zoomLevel = 3, s.renderMode = 0;
  s.trueColour = s.polygonFill = false, s.lighting = s.axesShown = true, s.ambient = s.specular = s.shininess = 0.3f;
  s.panX = s.panY = 7, s.light = {1, 2, 3}, s.glyphsBuilt = true;
  ResetSurface(s, 200, 100);
  EXPECT_TRUE(s.layoutPending);
  EXPECT_FALSE(s.glyphsBuilt);
  EXPECT_TRUE(LayoutSurface(s, 200, 100, 400, 300));
  EXPECT_FLOAT_EQ(s.turn, 10);
  EXPECT_FLOAT_EQ(s.tilt, -44);
  EXPECT_FLOAT_EQ(s.scale, 0.1f);
  EXPECT_EQ(s.rowStep, 10);
  EXPECT_EQ(s.columnStep, 10);
  EXPECT_EQ(s.zoomLevel, 0);
  EXPECT_EQ(s.renderMode, 1);
  EXPECT_TRUE(s.trueColour && s.polygonFill);
  EXPECT_FALSE(s.lighting || s.axesShown);
  EXPECT_FLOAT_EQ(s.ambient, 1);
  EXPECT_FLOAT_EQ(s.specular, 1);
  EXPECT_FLOAT_EQ(s.shininess, 1);
  EXPECT_FLOAT_EQ(s.diffuse, 0.8f);
  EXPECT_EQ(s.panX, 0);
  ExpectSurfaceVec(s.light, 100, float(SurfaceLuminance(10, 200, 30)), 50);
  ExpectSurfaceVec(s.eye, 100, float(SurfaceLuminance(10, 200, 30)), 50);
}

TEST(SurfaceModel, ScaleRulerSpacingAndGlyphLevels) {
  // One sample value: a range of 1, not an infinite height.
  SurfaceDib flat = FlatSurfaceImage(40, 20, 9, 9, 9);
  SurfaceState s = MakeSurfaceState(flat.get());
  const SurfaceScale k = SurfaceScaleFactors(s, 40, 20);
  EXPECT_TRUE(std::isfinite(k.sy));
  EXPECT_FLOAT_EQ(k.sy, 0.1f / 2.0f);
  EXPECT_FLOAT_EQ(k.sx, 0.1f / 40);
  EXPECT_FLOAT_EQ(k.sz, 0.1f / 20);
  struct Spacing {
    int w, h, d;
  } spacings[] = {{2590, 100, 200}, {100, 1234, 100}, {640, 480, 60}, {99, 20, 9}, {100, 5, 10}, {5, 5, 0}};
  for (const Spacing& t : spacings) EXPECT_EQ(SurfaceTickSpacing(t.w, t.h), t.d) << t.w << "x" << t.h;
  struct Level {
    int level;
    int texel;
  } levels[] = {{0, 0}, {1, 4}, {32, 128}, {63, 252}, {64, 255}};
  for (const Level& l : levels) EXPECT_EQ(SurfaceGlyphLevel(l.level), l.texel) << l.level;
  EXPECT_FLOAT_EQ(SurfaceLabelTilt(-44), 26.25f + 16.5f);
}

TEST(SurfaceModel, GlyphTexelsHaveTheTableSizes) {
  for (char c : std::string("0123456789XYZ")) {
    SCOPED_TRACE(c);
    int w = 0, h = 0;
    const std::vector<uint8_t> t = SurfaceGlyphTexels(c, w, h);
    const std::optional<GlyphMetrics> m = AxisGlyph(c);
    ASSERT_TRUE(m);
    EXPECT_EQ(w, m->width);
    EXPECT_EQ(h, m->height);
    ASSERT_EQ(t.size(), size_t(w) * size_t(h));
    size_t lit = 0;
    for (uint8_t v : t) {
      lit += v != 0;
      EXPECT_TRUE(v == 255 || v % 4 == 0) << int(v);  // only the mapped levels
    }
    EXPECT_GT(lit, t.size() / 20);  // the glyph is there
  }
  int w = 1, h = 1;
  EXPECT_TRUE(SurfaceGlyphTexels('?', w, h).empty());
  EXPECT_EQ(w, 0);
}

}  // namespace
