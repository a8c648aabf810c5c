// The surface plot's state and arithmetic without a window: the sampled mesh of a 24-bit image
// (height = luminance), its normals, false colours and CPU lighting, the drag and wheel rules
// and the layout, filled into client-side arrays that the plot hands to OpenGL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PackedDib;

struct SurfaceVec {
  float x = 0, y = 0, z = 0;
};

// Image statistics taken once when the plot is made.
struct SurfaceStats {
  int minSample = 0, maxSample = 0;  // over every B, G and R byte
  int maxLuminance = 0;              // on a 10 x 10 pixel grid
};

struct SurfaceState {
  SurfaceStats stats;
  int rowStep = 10, columnStep = 10, zoomLevel = 0;
  float background = 1.0f, scale = 0.1f, heightDivisor = 2.0f;
  float ambient = 1.0f, shininess = 1.0f, specular = 1.0f, diffuse = 0.8f;
  float turn = 0, tilt = 0, turnStepAtLayout = 10.0f, tiltStepAtLayout = -44.0f;
  float viewportWidth = 0, viewportHeight = 0;
  int viewportX = 0, viewportY = 0;
  float wheelStepBase = 12.0f;
  bool trueColour = true, polygonFill = true, layoutPending = true, glyphsBuilt = false;
  bool rotating = false, panning = false, lighting = false, axesShown = false;
  int lastRotateX = 0, lastRotateY = 0, lastPanX = 0, lastPanY = 0;
  int panX = 0, panY = 0;
  SurfaceVec light, eye;
  int renderMode = 1;  // 0 lines, 1 quadrilaterals, 2 triangles
};

// Rounded luminance of a pixel (half away from zero).
int SurfaceLuminance(uint8_t b, uint8_t g, uint8_t r);
// Sample range and the largest luminance on the 10-pixel grid; zeros for null or non-24-bit.
SurfaceStats ComputeSurfaceStats(const PackedDib* image);
// A new plot's state for a 24-bit image (statistics, positions, defaults).
SurfaceState MakeSurfaceState(const PackedDib* image);
// Back to the defaults: turn and tilt 0, light and eye over the centre, layout pending.
void ResetSurface(SurfaceState& s, int width, int height);
// The layout a paint does first when pending: viewport for the client size, the layout
// steps added to turn and tilt. False when nothing was pending.
bool LayoutSurface(SurfaceState& s, int imageWidth, int imageHeight, int clientRight, int clientBottom);
// A mouse move to (x, y) while rotating or panning.
void DragSurface(SurfaceState& s, int x, int y);
// One wheel turn (signed delta); false when the new scale is refused (above 2).
bool WheelSurface(SurfaceState& s, int delta, int clientRight);

// Colour of a vertex from its pixel bytes and a factor (1, 1, 1 without lighting).
SurfaceVec SurfaceColour(const SurfaceState& s, uint8_t b, uint8_t g, uint8_t r, SurfaceVec factor);
// The lighting factor of a vertex at p with unit normal n and pixel colour c (0..1).
SurfaceVec SurfaceLightFactor(const SurfaceState& s, SurfaceVec p, SurfaceVec n, SurfaceVec c);

// Normal of sample (r, c) in a render mode (0: the diagonal ring, 1: four, 2: six neighbours).
SurfaceVec SurfaceNormal(const PackedDib* image, const SurfaceState& s, int r, int c, int mode);

// Vertex scale factors of a paint; an image of one sample value draws with a range of 1.
struct SurfaceScale {
  float sx, sy, sz;
};
SurfaceScale SurfaceScaleFactors(const SurfaceState& s, int width, int height);

// Tick spacing of the rulers: a tenth of the larger side, rounded down to its leading digit.
int SurfaceTickSpacing(int width, int height);
// Label tilt of the rulers.
inline float SurfaceLabelTilt(float tilt) { return 26.25f - tilt * 0.375f; }
// A glyph's 65 grey levels (0..64) to texture luminance: 0 stays 0, 64 is 255, others x 4.
uint8_t SurfaceGlyphLevel(int level);

// The mesh of one paint as client-side arrays: x, y, z and r, g, b per vertex; lines are
// strips (first vertex and count each), quadrilaterals and triangles are index lists.
struct SurfaceArrays {
  std::vector<float> vertices, colours;
  std::vector<uint32_t> indices;
  std::vector<int> stripFirst, stripCount;
  // Room for the triangles a paint keeps (CullSurfaceTriangles); only grows.
  std::vector<uint32_t> triangles;
  void Clear() {
    vertices.clear(), colours.clear(), indices.clear(), stripFirst.clear(), stripCount.clear();
  }
  size_t VertexCount() const { return vertices.size() / 3; }
};
// Fills the arrays for the sample rows [firstRow, firstRow + rowCount) of the grid (row indices
// in steps), all of them for rowCount < 0. Quadrilaterals and triangles also take the next
// sample row's vertices, for the cells that start in the band.
void BuildSurfaceArrays(const PackedDib* image, const SurfaceState& s, SurfaceArrays& out, int firstRow = 0,
                        int rowCount = -1);
// Number of sample rows and columns of the grid.
int SurfaceSampleRows(const SurfaceState& s, int height);
int SurfaceSampleColumns(const SurfaceState& s, int width);

// What a mesh's vertices and colours are made of: the image, the steps, the render mode, the
// colour choice and the lighting. The view's turn, tilt, pan and zoom are not part of it, so a
// mesh kept for one key draws every view of it.
struct SurfaceMeshKey {
  const PackedDib* image = nullptr;
  int rowStep = 0, columnStep = 0, renderMode = 0;
  bool trueColour = false, lighting = false;
  float ambient = 0, shininess = 0, specular = 0, diffuse = 0;
  float light[3] = {}, eye[3] = {};
  bool operator==(const SurfaceMeshKey&) const = default;
};
SurfaceMeshKey SurfaceMeshKeyOf(const PackedDib* image, const SurfaceState& s);

// Where a paint puts the samples in its drawing (pixels from the lower left): sample row i,
// column j at height h lands at x = x0 + i * xr + j * xc + h * xh, and y likewise.
struct SurfaceWindowMap {
  float x0 = 0, xr = 0, xc = 0, xh = 0;
  float y0 = 0, yr = 0, yc = 0, yh = 0;
  int width = 0, height = 0;  // the drawing's pixels
};
// The map of a paint from its combined matrix (column-major, as OpenGL gives it), its viewport
// (x, y, width, height) and the drawing's size; false when the matrix has a perspective part.
bool SurfaceWindowMapOf(const float matrix[16], const int viewport[4], const SurfaceState& s, int width, int height,
                        SurfaceWindowMap& map);

// The filled cells of a band of the grid as triangles, without those that cannot colour a pixel
// of the drawing: a triangle whose bounds (widened by a margin that covers the rounding of the
// transform) hold no pixel centre inside the drawing draws nothing. The band has `sampleRows`
// rows of `columns` samples, starting at grid row `firstRow`; the height of its sample k is
// heights[k * stride]. Cells run row by row as in the arrays, each cut into two triangles:
// (a, b, d), (b, e, d) for quadrilaterals (a, b, e, d), the index list's own for triangles. The
// indices are the band's vertex numbers plus `base`; `out` needs room for 6 per cell. Returns the
// number of indices written.
size_t CullSurfaceTriangles(const uint8_t* heights, size_t stride, int sampleRows, int columns, int firstRow, int mode,
                            const SurfaceWindowMap& map, uint32_t base, uint32_t* out);
size_t CullSurfaceTriangles(const float* heights, size_t stride, int sampleRows, int columns, int firstRow, int mode,
                            const SurfaceWindowMap& map, uint32_t base, uint32_t* out);
