// The surface plot window: draws a 24-bit image as a 3-D relief with the fixed OpenGL pipeline
// of a compatibility-profile context, the mesh kept in buffer objects between paints.
// Where the platform gives no OpenGL context the window stays empty.
#pragma once

#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

#include "app/multi/SurfaceModel.h"

struct PackedDib;

class QOpenGLWidget;

// The mesh kept in buffer objects of the current context: made and uploaded when its key
// changes, then drawn again as it is while the view turns, tilts, pans or zooms. Filled cells go
// as the triangles of the arrays' cells that can colour a pixel of the drawing, in their order
// (found again each paint from the kept heights); outlines and lines as the arrays give them, the
// index list made when first needed. A mesh above the byte limit is not kept and goes through
// client-side arrays as before.
class SurfaceMeshBuffers {
 public:
  explicit SurfaceMeshBuffers(uint64_t limitBytes = uint64_t(512) << 20) : limit_(limitBytes) {}
  // Draws the mesh (after BeginSurfacePaint) into a drawing of width x height pixels (0: the
  // size is unknown and every cell goes); the scratch arrays serve the upload and the culling.
  void Draw(const PackedDib* image, const SurfaceState& s, SurfaceArrays& scratch, int width, int height);
  // Frees the buffers; with the context current.
  void Release();
  bool Kept() const { return vertexBuffer_ != 0; }

 private:
  bool Upload(const PackedDib* image, const SurfaceState& s, SurfaceArrays& scratch, bool indexed);

  uint64_t limit_;
  SurfaceMeshKey key_;
  bool tooLarge_ = false;
  uint32_t vertexBuffer_ = 0, indexBuffer_ = 0;
  size_t vertexCount_ = 0, indexCount_ = 0;
  int rows_ = 0, columns_ = 0;
  std::vector<uint8_t> heights_;  // per sample, row by row
};

class C3DSurface : public QWidget {
 public:
  // The image stays the caller's and is never changed; it must outlive the window.
  explicit C3DSurface(const PackedDib* image, QWidget* parent = nullptr);
  ~C3DSurface() override;

  SurfaceState& State() { return state_; }
  const SurfaceState& State() const { return state_; }
  const PackedDib* Image() const { return image_; }
  int ImageWidth() const;
  int ImageHeight() const;

  // Defaults back, layout and glyph textures again at the next paint.
  void Reset();
  // Mouse move to (x, y) in the dialog's coordinates while a drag is on.
  void DragTo(int x, int y);
  // Whether a rendering context exists (false where the platform gives none).
  bool HasContext() const;
  // Draws again at the next chance.
  void Invalidate();
  // The widget that takes the mouse (the OpenGL canvas, or the window itself without one).
  QWidget* InputWidget() const;
  // The plot as drawn now (renders first); null without a context.
  QImage Grab();

 private:
  friend class SurfaceCanvas;
  void InitGl();
  void PaintGl();
  void BuildGlyphTextures();
  void DeleteGlyphTextures();
  void DrawAxes(int width, int height);
  void DrawRuler(float length, int d, char label, float b, float c);
  void DrawText(const char* text, float x, float y, float b, float c);

  const PackedDib* image_;
  SurfaceState state_;
  SurfaceArrays arrays_;
  SurfaceMeshBuffers mesh_;
  std::array<uint32_t, 13> glyphNames_{};
  bool haveContext_ = false;
  QOpenGLWidget* canvas_ = nullptr;
};

// The paint's steps without the window, on the current context: clear and the model transform
// (the matrix is pushed; pop it after drawing), then the mesh through client-side arrays, band by
// band (the arrays are scratch space kept by the caller), into a drawing of width x height
// pixels as SurfaceMeshBuffers::Draw.
void BeginSurfacePaint(const SurfaceState& s, int imageWidth, int imageHeight);
void DrawSurfaceMesh(const PackedDib* image, const SurfaceState& s, SurfaceArrays& arrays, int width, int height);

// The glyph picture of an axis label character at the metrics of the glyph table, as the
// texture's grey levels (box width x box height, top row first); empty for other characters.
std::vector<uint8_t> SurfaceGlyphTexels(char c, int& width, int& height);
