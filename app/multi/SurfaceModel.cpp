/*
 * Computes what the surface plot shows without calling OpenGL: sample heights, normals, lit
 * colours, view changes from mouse and wheel, and the vertex and index arrays. A sample's height
 * is its luminance, and its position is (column, luminance, -row) in pixels of the image, whatever
 * the sampling step. Drags, wheel steps and layouts change a SurfaceState, which the drawing side
 * turns into a transform; that transform comes back as a linear window map, with which the culling
 * picks triangles four cells at a time using SSE2. Index lists, normals and culling share one
 * split of each cell, so these must change together.
 */
#include "app/multi/SurfaceModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <emmintrin.h>

#include "app/core/PackedDib.h"

namespace {

// A view of the image's pixels, not a copy. Null bits mean an unusable image, and the functions
// that read pixels test for that first.
struct SurfaceGrid {
  const uint8_t* bits = nullptr;
  size_t stride = 0;
  int width = 0, height = 0;
};

// Rows are padded to four bytes: a width of 5 needs 15 bytes and gets a stride of 16. Row 0 is the
// first stored row, whatever the sign of the height says about its place in the picture.
SurfaceGrid SurfGridOf(const PackedDib* image) {
  SurfaceGrid g;
  if (!image || image->biBitCount != 24 || image->biWidth <= 0 || image->biHeight == 0) return g;
  g.width = image->biWidth;
  g.height = std::abs(image->biHeight);
  // Rows as stored: the stride of 24-bit rows padded to four bytes.
  g.stride = ((size_t(g.width) * 24 + 31) / 8) & ~size_t(3);
  g.bits = image->Bits();
  return g;
}

inline const uint8_t* SurfPixelAt(const SurfaceGrid& g, int r, int c) { return g.bits + size_t(r) * g.stride + size_t(c) * 3; }

// The bytes of a 24-bit DIB pixel lie in the order blue, green, red, which is also the parameter
// order of SurfaceLuminance.
inline int SurfLumAt(const SurfaceGrid& g, int r, int c) {
  const uint8_t* p = SurfPixelAt(g, r, c);
  return SurfaceLuminance(p[0], p[1], p[2]);
}

inline SurfaceVec SurfSub(SurfaceVec a, SurfaceVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float SurfDot(SurfaceVec a, SurfaceVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline SurfaceVec SurfCross(SurfaceVec a, SurfaceVec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector comes back unchanged and not divided by zero, for instance when a sample lies
// exactly at the light.
inline SurfaceVec SurfUnit(SurfaceVec a) {
  const float len = std::sqrt(SurfDot(a, a));
  if (len == 0) return a;
  return {a.x / len, a.y / len, a.z / len};
}

// Sums the cross products of neighbouring edges around the sample, so larger faces weigh more, and
// makes the sum a unit vector. The mode picks the neighbours: four diagonal ones, the four beside
// the sample, or the six that share a triangle with it.
SurfaceVec SurfNormalIn(const SurfaceGrid& g, const SurfaceState& s, int r, int c, int mode) {
  const int rs = s.rowStep, cs = s.columnStep;
  // At the image's border a missing neighbour is replaced by the sample's own row or column, so no
  // read leaves the image.
  const int pr = r - rs < 0 ? r : r - rs;
  const int nr = r + rs < g.height ? r + rs : r;
  const int pc = c - cs < 0 ? c : c - cs;
  const int nc = c + cs < g.width ? c + cs : c;
  // A neighbour keeps its nominal x and z; only its height comes from the clamped sample.
  auto at = [&](int dr, int dc, int sr, int sc) {
    return SurfaceVec{float(c + dc), float(SurfLumAt(g, sr, sc)), float(-(r + dr))};
  };
  const SurfaceVec P{float(c), float(SurfLumAt(g, r, c)), float(-r)};
  SurfaceVec ring[6];
  int n = 0;
  if (mode == 0) {
    ring[n++] = at(-rs, -cs, pr, pc);
    ring[n++] = at(rs, -cs, nr, pc);
    ring[n++] = at(rs, cs, nr, nc);
    ring[n++] = at(-rs, cs, pr, nc);
  } else if (mode == 1) {
    ring[n++] = at(0, -cs, r, pc);
    ring[n++] = at(-rs, 0, pr, c);
    ring[n++] = at(0, cs, r, nc);
    ring[n++] = at(rs, 0, nr, c);
  } else {
    // These six follow the split of each cell along the diagonal from upper right to lower left,
    // as BuildSurfaceArrays writes it; another split would need another ring.
    ring[n++] = at(0, -cs, r, pc);
    ring[n++] = at(-rs, 0, pr, c);
    ring[n++] = at(-rs, cs, pr, nc);
    ring[n++] = at(0, cs, r, nc);
    ring[n++] = at(rs, 0, nr, c);
    ring[n++] = at(rs, -cs, nr, pc);
  }
  SurfaceVec sum;
  // The ring goes round the sample in order and the modulo closes it, pairing the last neighbour
  // with the first.
  for (int i = 0; i < n; ++i) {
    const SurfaceVec k = SurfCross(SurfSub(ring[i], P), SurfSub(ring[(i + 1) % n], P));
    sum.x += k.x, sum.y += k.y, sum.z += k.z;
  }
  return SurfUnit(sum);
}

// The colour of sample (r, c), lit with its normal when lighting is on.
SurfaceVec SurfVertexColourIn(const SurfaceGrid& g, const SurfaceState& s, int r, int c, int mode) {
  const uint8_t* p = SurfPixelAt(g, r, c);
  SurfaceVec factor{1, 1, 1};
  if (s.lighting) {
    const SurfaceVec P{float(c), float(SurfaceLuminance(p[0], p[1], p[2])), float(-r)};
    const SurfaceVec colour{p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f};
    factor = SurfaceLightFactor(s, P, SurfNormalIn(g, s, r, c, mode), colour);
  }
  return SurfaceColour(s, p[0], p[1], p[2], factor);
}

// Adds three floats to each list, which keeps positions and colours parallel. r and c are image
// pixels, not sample numbers, so the callers multiply by the steps first.
void SurfPushVertex(SurfaceArrays& out, const SurfaceGrid& g, const SurfaceState& s, int r, int c, int mode) {
  out.vertices.push_back(float(c));
  out.vertices.push_back(float(SurfLumAt(g, r, c)));
  out.vertices.push_back(float(-r));
  const SurfaceVec colour = SurfVertexColourIn(g, s, r, c, mode);
  out.colours.push_back(colour.x);
  out.colours.push_back(colour.y);
  out.colours.push_back(colour.z);
}

}  // namespace

// The weights add up to 1, so the result stays within 0 to 255; pure red gives 76.245 and so 76.
int SurfaceLuminance(uint8_t b, uint8_t g, uint8_t r) {
  return int(std::round(0.587 * g + 0.299 * r + 0.114 * b));
}

SurfaceStats ComputeSurfaceStats(const PackedDib* image) {
  SurfaceStats st;
  const SurfaceGrid g = SurfGridOf(image);
  if (!g.bits) return st;
  int lo = 255, hi = 0;
  for (int r = 0; r < g.height; ++r) {
    const uint8_t* row = g.bits + size_t(r) * g.stride;
    // Runs over single bytes, so the range covers the separate colour channels and not the
    // luminance; the padding at the row's end is left out.
    for (int i = 0; i < g.width * 3; ++i) lo = std::min<int>(lo, row[i]), hi = std::max<int>(hi, row[i]);
  }
  st.minSample = lo;
  st.maxSample = hi;
  // Looks at every tenth row and column only, so a single bright pixel at (5, 5) raises maxSample
  // but not maxLuminance.
  for (int r = 0; r < g.height; r += 10)
    for (int c = 0; c < g.width; c += 10) st.maxLuminance = std::max(st.maxLuminance, SurfLumAt(g, r, c));
  return st;
}

SurfaceState MakeSurfaceState(const PackedDib* image) {
  SurfaceState s;
  s.stats = ComputeSurfaceStats(image);
  const SurfaceGrid g = SurfGridOf(image);
  // Light and eye start at the same point, at the height of the brightest luminance found.
  s.light = s.eye = {g.width / 2.0f, float(s.stats.maxLuminance), g.height / 2.0f};
  return s;
}

// Everything returns to its default except the statistics, which depend on the image alone, and
// the viewport, which stays usable until the next layout replaces it.
void ResetSurface(SurfaceState& s, int width, int height) {
  const SurfaceStats stats = s.stats;
  const float vw = s.viewportWidth, vh = s.viewportHeight;
  const int vx = s.viewportX, vy = s.viewportY;
  s = SurfaceState{};
  s.stats = stats;
  s.viewportWidth = vw, s.viewportHeight = vh, s.viewportX = vx, s.viewportY = vy;
  s.light = s.eye = {width / 2.0f, float(stats.maxLuminance), height / 2.0f};
  s.layoutPending = true;
  s.glyphsBuilt = false;
}

bool LayoutSurface(SurfaceState& s, int imageWidth, int imageHeight, int clientRight, int clientBottom) {
  // Works once per request: a second run would add the turn and tilt steps below again.
  if (!s.layoutPending) return false;
  // A viewport far larger than the control, centred on it: one clip unit is 4096 pixels across.
  s.viewportWidth = 8192.0f;
  s.viewportHeight = imageWidth > 0 ? float(imageHeight) * 8192.0f / float(imageWidth) : 0.0f;
  // Half of what the viewport has beyond the control goes to each side: for a control 600 wide the
  // left edge is -3796, which puts clip 0 at pixel 300.
  s.viewportX = int(-(8192.0f - float(clientRight)) * 0.5f);
  s.viewportY = int(-(s.viewportHeight - float(clientBottom)) * 0.5f);
  s.layoutPending = false;
  s.turn += s.turnStepAtLayout;
  s.tilt += s.tiltStepAtLayout;
  return true;
}

void DragSurface(SurfaceState& s, int x, int y) {
  if (s.rotating) {
    // One pixel is one degree. The last position follows the mouse even at the limit, so turning
    // back takes effect at once: from 80, 30 pixels to the left stop at 90, and 5 back to the
    // right give 85.
    s.turn = std::clamp(s.turn + float(s.lastRotateX - x), -90.0f, 90.0f);
    s.tilt = std::clamp(s.tilt + float(s.lastRotateY - y), -90.0f, -10.0f);
    s.lastRotateX = x, s.lastRotateY = y;
  } else if (s.panning) {
    // Panning has no limit, and rotation takes precedence when both flags are set.
    s.panX += x - s.lastPanX;
    s.panY += y - s.lastPanY;
    s.lastPanX = x, s.lastPanY = y;
  }
}

bool WheelSurface(SurfaceState& s, int delta, int clientRight) {
  if (delta == 0) return false;
  const float base = s.wheelStepBase;
  // Single precision, so that the default scale 0.1 meets the first threshold.
  const float k = base / float(std::abs(delta));
  // At scale 1 the image's width covers one clip unit, or 4096 pixels. This floor therefore keeps
  // the untilted, unturned plot at a quarter of the control's width: 600 gives a scale of about
  // 0.037, or 150 pixels.
  const double minScale = s.viewportWidth > 0 ? double(clientRight) / (2.0 * s.viewportWidth) : 0.0;
  double step;
  // Small scales use finer steps, or one notch could take the scale to zero. With a base of 12 and
  // a delta of -120, scale 0.1 is at the threshold: the level becomes 1, the step 6, and the scale
  // 0.05. The step never falls below 3.
  if (s.scale <= k && delta < 0) {
    ++s.zoomLevel;
    step = std::max(double(base) / std::pow(2.0, s.zoomLevel), 3.0);
  } else if (s.scale <= k * 0.5f && delta > 0) {
    --s.zoomLevel;
    step = std::max(double(base) / std::pow(2.0, s.zoomLevel + 2), 3.0);
  } else {
    step = base;
  }
  const double next = std::max(double(s.scale) + step / double(delta), minScale);
  // A step past 2 is refused, not cut short: 1.95 plus 0.1 leaves the scale at 1.95.
  if (next > 2.0) return false;
  s.scale = float(next);
  return true;
}

SurfaceVec SurfaceColour(const SurfaceState& s, uint8_t b, uint8_t g, uint8_t r, SurfaceVec f) {
  if (s.trueColour) return {r / 255.0f * f.x, g / 255.0f * f.y, b / 255.0f * f.z};
  // Without true colour the brightest channel picks one of five fixed colours and the light factor
  // is ignored. The bounds are 25, 33, 50 and 75 percent of 255, so 127 is still in the third band
  // and 128 in the fourth.
  const int m = std::max({int(r), int(g), int(b)});
  if (m < 63.75) return {0.2f, 0.2f, 0.2f};
  if (m < 84.15) return {0.0f, 0.2f, 0.7f};
  if (m < 127.5) return {0.0f, 0.6f, 0.5f};
  if (m < 191.25) return {1.0f, 0.0f, 0.0f};
  return {1.0f, 1.0f, 0.0f};
}

// The Phong model: a diffuse part from the angle between normal and light, plus a highlight where
// the mirrored light points to the eye. Both expect n to be a unit vector.
SurfaceVec SurfaceLightFactor(const SurfaceState& s, SurfaceVec p, SurfaceVec n, SurfaceVec c) {
  const SurfaceVec l = SurfUnit(SurfSub(s.light, p));
  const SurfaceVec v = SurfUnit(SurfSub(s.eye, p));
  // A face turned away from the light gets no diffuse part, not a negative one, and is left with
  // the ambient share.
  const float d = std::max(0.0f, SurfDot(n, l));
  const SurfaceVec minusL{-l.x, -l.y, -l.z};
  const float nl = SurfDot(n, minusL);
  // Mirrors the light's direction of travel, which is -l, at the surface: r = i - 2 (n . i) n.
  const SurfaceVec q{-l.x - 2 * nl * n.x, -l.y - 2 * nl * n.y, -l.z - 2 * nl * n.z};
  const float sp = float(std::pow(double(std::max(0.0f, SurfDot(q, v))), double(s.shininess)));
  const float lum = 0.587f * c.y + 0.299f * c.x + 0.114f * c.z;
  const float w = d * s.diffuse + s.ambient;
  const float spec = sp * lum * s.specular;
  return {c.x * w + spec, c.y * w + spec, c.z * w + spec};
}

// The checked entry to SurfNormalIn: a position outside the image gives a default vector and no
// read.
SurfaceVec SurfaceNormal(const PackedDib* image, const SurfaceState& s, int r, int c, int mode) {
  const SurfaceGrid g = SurfGridOf(image);
  if (!g.bits || r < 0 || c < 0 || r >= g.height || c >= g.width) return {};
  return SurfNormalIn(g, s, r, c, mode);
}

SurfaceScale SurfaceScaleFactors(const SurfaceState& s, int width, int height) {
  // All samples equal: a range of 1 in place of an infinite vertical scale.
  const int range = std::max(1, s.stats.maxSample - s.stats.minSample);
  // Divides by the image's size so that the longest side does not matter: at scale 0.1 both a 400
  // and a 4000 pixel wide image span 0.1 clip units. The lower bound of 1 covers an empty image.
  return {s.scale / float(std::max(1, width)), s.scale / (float(range) * s.heightDivisor),
          s.scale / float(std::max(1, height))};
}

int SurfaceTickSpacing(int width, int height) {
  // Takes a tenth of the longer side and keeps its leading digit: 640 gives 64 and then 60, 1234
  // gives 123 and then 100. Below 10 pixels the result is 0, which the rulers take as no ticks.
  const int d = std::max(width, height) / 10;
  if (d <= 0) return 0;
  int unit = 1;
  while (d / unit >= 10) unit *= 10;
  return d - d % unit;
}

uint8_t SurfaceGlyphLevel(int level) {
  if (level <= 0) return 0;
  // The top level is set apart because 64 * 4 = 256 would wrap to 0 in a byte; 63 still gives 252.
  if (level >= 64) return 255;
  return uint8_t(level * 4);
}

// Rounds up, so the first row always counts and the last sample still lies inside: height 10 with
// step 4 gives 3 rows, at 0, 4 and 8.
int SurfaceSampleRows(const SurfaceState& s, int height) {
  return height <= 0 || s.rowStep <= 0 ? 0 : (height + s.rowStep - 1) / s.rowStep;
}

int SurfaceSampleColumns(const SurfaceState& s, int width) {
  return width <= 0 || s.columnStep <= 0 ? 0 : (width + s.columnStep - 1) / s.columnStep;
}

void BuildSurfaceArrays(const PackedDib* image, const SurfaceState& s, SurfaceArrays& out, int firstRow,
                        int rowCount) {
  // Cleared before any check, so after a failure the caller sees empty arrays and not those of the
  // previous band.
  out.Clear();
  const SurfaceGrid g = SurfGridOf(image);
  if (!g.bits || s.rowStep <= 0 || s.columnStep <= 0) return;
  const int rs = s.rowStep, cs = s.columnStep;
  const int rows = SurfaceSampleRows(s, g.height), cols = SurfaceSampleColumns(s, g.width);
  const int first = std::clamp(firstRow, 0, rows);
  // A negative rowCount means all rows from the first one on.
  const int last = rowCount < 0 ? rows : std::min(rows, first + rowCount);
  if (first >= last) return;
  if (s.renderMode == 0) {
    for (int i = first; i < last; ++i) {
      out.stripFirst.push_back(int(out.VertexCount()));
      for (int j = 0; j < cols; ++j) SurfPushVertex(out, g, s, i * rs, j * cs, 0);
      out.stripCount.push_back(cols);
    }
    return;
  }
  // Vertices of the band and of the row below it; cells stop at the last full cell.
  const int vertexLast = std::min(rows, last + 1);
  const size_t count = size_t(vertexLast - first) * size_t(cols);
  out.vertices.reserve(3 * count);
  out.colours.reserve(3 * count);
  out.indices.reserve(size_t(last - first) * size_t(cols) * (s.renderMode == 1 ? 4 : 6));
  for (int i = first; i < vertexLast; ++i)
    for (int j = 0; j < cols; ++j) SurfPushVertex(out, g, s, i * rs, j * cs, s.renderMode);
  for (int i = first; i < last; ++i) {
    // The last sample row and column start no cell, as there is nothing below or beside them.
    if (i * rs + rs >= g.height) break;
    for (int j = 0; j < cols; ++j) {
      if (j * cs + cs >= g.width) break;
      // The corners are a and b in the upper row, d and e below them, counted from the band's
      // first vertex. A quad goes round as a, b, e, d; the two triangles share the edge b-d.
      const uint32_t a = uint32_t((i - first) * cols + j), b = a + 1, d = a + uint32_t(cols), e = d + 1;
      if (s.renderMode == 1) {
        out.indices.insert(out.indices.end(), {a, b, e, d});
      } else {
        out.indices.insert(out.indices.end(), {a, b, d, b, d, e});
      }
    }
  }
}

// Holds what the vertex and index arrays depend on. Turn, tilt, pan and scale are left out on
// purpose, since they act through the matrices and must not cause an upload. The image goes in by
// its address, so pixels changed in place would go unnoticed.
SurfaceMeshKey SurfaceMeshKeyOf(const PackedDib* image, const SurfaceState& s) {
  SurfaceMeshKey k;
  k.image = image;
  k.rowStep = s.rowStep, k.columnStep = s.columnStep, k.renderMode = s.renderMode;
  k.trueColour = s.trueColour, k.lighting = s.lighting;
  // Without lighting the light and the material make no difference.
  if (s.lighting) {
    k.ambient = s.ambient, k.shininess = s.shininess, k.specular = s.specular, k.diffuse = s.diffuse;
    k.light[0] = s.light.x, k.light[1] = s.light.y, k.light[2] = s.light.z;
    k.eye[0] = s.eye.x, k.eye[1] = s.eye.y, k.eye[2] = s.eye.z;
  }
  return k;
}

bool SurfaceWindowMapOf(const float m[16], const int viewport[4], const SurfaceState& s, int width, int height,
                        SurfaceWindowMap& map) {
  // The last matrix row must be 0, 0, 0, 1: only without a perspective division are window
  // positions linear in column, row and height.
  if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1) return false;
  // Clip x = m0 x + m4 y + m8 z + m12 with x = j * columnStep, y = h, z = -i * rowStep.
  const float hx = viewport[2] * 0.5f, hy = viewport[3] * 0.5f;
  map.xc = m[0] * float(s.columnStep) * hx, map.xh = m[4] * hx, map.xr = -m[8] * float(s.rowStep) * hx;
  map.x0 = float(viewport[0]) + (m[12] + 1.0f) * hx;
  map.yc = m[1] * float(s.columnStep) * hy, map.yh = m[5] * hy, map.yr = -m[9] * float(s.rowStep) * hy;
  map.y0 = float(viewport[1]) + (m[13] + 1.0f) * hy;
  map.width = width, map.height = height;
  return true;
}

namespace {

// A pixel's centre lies half a pixel above its index. The margin is far above the rounding of
// single-precision window coordinates (and of the rasteriser's fixed point) in a drawing of some
// thousand pixels.
constexpr float kSurfaceCullMargin = 1.0f / 32;

// Whether an integer k with lo <= k <= hi lies in [0, top]; hi already shifted by the half
// pixel and the margin. Four lanes at once.
inline __m128 SurfHoldsCentre(__m128 lo, __m128 hi, __m128 top) {
  // Keeps the value within -1 to top before the conversion to integers: -1 marks an extent left of
  // or below the drawing, and huge coordinates cannot overflow.
  const __m128 h = _mm_max_ps(_mm_min_ps(hi, top), _mm_set1_ps(-1.0f));
  // Truncation is the floor for h + 1 >= 0.
  const __m128 k = _mm_sub_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_add_ps(h, _mm_set1_ps(1.0f)))), _mm_set1_ps(1.0f));
  return _mm_and_ps(_mm_cmpge_ps(k, _mm_setzero_ps()), _mm_cmpge_ps(k, lo));
}

// Flags of cells j of a row pair: bit 0 the first triangle, bit 1 the second. A and B are the
// window coordinates of the upper and lower sample rows, padded to whole lanes of cells.
void SurfCellFlags(const float* ax, const float* ay, const float* bx, const float* by, int cells, const SurfaceWindowMap& m,
                   uint8_t* flags) {
  // Shifting by half a pixel turns centres into whole numbers, and the margin widens the extent at
  // both ends. An extent of 10.6 to 11.4 becomes about 10.07 to 10.93, holds no whole number and
  // is dropped; 10.4 to 10.6 holds 10 and stays.
  const __m128 lm = _mm_set1_ps(-kSurfaceCullMargin - 0.5f), hm = _mm_set1_ps(kSurfaceCullMargin - 0.5f);
  const __m128 wtop = _mm_set1_ps(float(m.width - 1)), htop = _mm_set1_ps(float(m.height - 1));
  for (int j = 0; j < cells; j += 4) {
    // Reads four floats from j + 1 on, so the rows need one value more than the cells rounded up
    // to fours.
    const __m128 a_x = _mm_loadu_ps(ax + j), b_x = _mm_loadu_ps(ax + j + 1);
    const __m128 d_x = _mm_loadu_ps(bx + j), e_x = _mm_loadu_ps(bx + j + 1);
    const __m128 a_y = _mm_loadu_ps(ay + j), b_y = _mm_loadu_ps(ay + j + 1);
    const __m128 d_y = _mm_loadu_ps(by + j), e_y = _mm_loadu_ps(by + j + 1);
    // Both triangles hold b and d.
    const __m128 sx0 = _mm_min_ps(b_x, d_x), sx1 = _mm_max_ps(b_x, d_x);
    const __m128 sy0 = _mm_min_ps(b_y, d_y), sy1 = _mm_max_ps(b_y, d_y);
    // Tests the box around the triangle, not the triangle itself, in x and y separately. It may
    // keep one that colours nothing, but does not drop one that covers a centre.
    auto holds = [&](__m128 x, __m128 y) {
      return _mm_and_ps(
          SurfHoldsCentre(_mm_add_ps(_mm_min_ps(sx0, x), lm), _mm_add_ps(_mm_max_ps(sx1, x), hm), wtop),
          SurfHoldsCentre(_mm_add_ps(_mm_min_ps(sy0, y), lm), _mm_add_ps(_mm_max_ps(sy1, y), hm), htop));
    };
    const int first = _mm_movemask_ps(holds(a_x, a_y)), second = _mm_movemask_ps(holds(e_x, e_y));
    for (int q = 0; q < 4; ++q) flags[j + q] = uint8_t(((first >> q) & 1) | (((second >> q) & 1) << 1));
  }
}

template <typename H>
size_t SurfCull(const H* heights, size_t stride, int sampleRows, int columns, int firstRow, int mode,
                const SurfaceWindowMap& m, uint32_t base, uint32_t* out) {
  if (sampleRows < 2 || columns < 2 || m.width <= 0 || m.height <= 0) return 0;
  const int cells = columns - 1;
  // Rounded up to whole lanes; the padding repeats the last sample and its flags are not read.
  const size_t padded = size_t(cells + 3) / 4 * 4 + 1;
  std::vector<float> upper(2 * padded), lower(2 * padded);
  std::vector<uint8_t> flags(padded);
  auto project = [&](int r, std::vector<float>& w) {
    const H* h = heights + size_t(r) * size_t(columns) * stride;
    // The heights start at the band's first row, while the window map counts rows from the
    // image's, so firstRow is added here.
    const float i = float(firstRow + r);
    const float bx = m.x0 + i * m.xr, by = m.y0 + i * m.yr;
    float* x = w.data();
    float* y = w.data() + padded;
    for (int j = 0; j < columns; ++j) {
      const float z = float(h[size_t(j) * stride]);
      x[j] = bx + float(j) * m.xc + z * m.xh;
      y[j] = by + float(j) * m.yc + z * m.yh;
    }
    for (size_t j = size_t(columns); j < padded; ++j) x[j] = x[columns - 1], y[j] = y[columns - 1];
  };
  uint32_t* at = out;
  project(0, upper);
  for (int r = 0; r + 1 < sampleRows; ++r) {
    project(r + 1, lower);
    SurfCellFlags(upper.data(), upper.data() + padded, lower.data(), lower.data() + padded, cells, m, flags.data());
    const uint32_t row = base + uint32_t(r) * uint32_t(columns);
    for (int j = 0; j < cells; ++j) {
      const unsigned f = flags[size_t(j)];
      if (!f) continue;
      const uint32_t a = row + uint32_t(j), b = a + 1, d = a + uint32_t(columns), e = d + 1;
      // Writes first and then moves on by 3 or 0 depending on the flag, so a rejected triangle is
      // overwritten by the next one. Even for the last cell the writes stay within its six places.
      at[0] = a, at[1] = b, at[2] = d;
      at += 3 * (f & 1);
      at[0] = b;
      // In mode 1 the corner order follows the quad a, b, e, d that the triangles replace; in mode
      // 2 it is that of the index list.
      at[1] = mode == 1 ? e : d;
      at[2] = mode == 1 ? d : e;
      at += 3 * (f >> 1);
    }
    // The lower row is the upper row of the next cells, so each row is projected once.
    upper.swap(lower);
  }
  // The number of indices, three per triangle, as glDrawElements takes it.
  return size_t(at - out);
}

}  // namespace

// For the byte heights kept beside the buffers. The stride counts elements, not bytes, and base is
// added to each index to reach the band's place in the whole mesh.
size_t CullSurfaceTriangles(const uint8_t* heights, size_t stride, int sampleRows, int columns, int firstRow, int mode,
                            const SurfaceWindowMap& map, uint32_t base, uint32_t* out) {
  return SurfCull(heights, stride, sampleRows, columns, firstRow, mode, map, base, out);
}

// For heights taken straight from a vertex array, where a stride of 3 steps from one y to the
// next.
size_t CullSurfaceTriangles(const float* heights, size_t stride, int sampleRows, int columns, int firstRow, int mode,
                            const SurfaceWindowMap& map, uint32_t base, uint32_t* out) {
  return SurfCull(heights, stride, sampleRows, columns, firstRow, mode, map, base, out);
}
