/*
 * Draws a 24-bit image as a relief through the fixed OpenGL pipeline, on a canvas child that hands
 * its OpenGL callbacks back to the plot window. A paint lays out the viewport if that is pending,
 * loads the matrices, draws the axes and then the mesh. The mesh code reads matrices and viewport
 * back from OpenGL to leave out triangles that reach no pixel, so it must run after
 * BeginSurfacePaint. Kept buffers serve paint after paint, and DrawSurfaceMesh steps in when there
 * are none. Both ways build the mesh in bands of sample rows in scratch arrays that the caller
 * owns.
 */
#include "app/multi/Surface3D.h"

#include <QFont>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QSurfaceFormat>
#include <QVBoxLayout>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "app/core/PackedDib.h"
#include "app/multi/AxisGlyphs.h"

namespace {

// The position of a character here is also its slot in glyphNames_, so the order and the count of
// 13 must match that array and the loop in BuildGlyphTextures.
constexpr char kSurfaceGlyphChars[] = "0123456789XYZ";
// Rows of the grid handed to OpenGL at once: bounds the arrays of a large image at step 1.
constexpr int kSurfaceBandRows = 256;

// strchr also finds the terminating zero, which would give slot 13, one past the texture names;
// the test of c turns that into -1.
int SurfaceGlyphIndex(char c) {
  const char* p = std::strchr(kSurfaceGlyphChars, c);
  return p && c ? int(p - kSurfaceGlyphChars) : -1;
}

// A character without metrics gets zeros, so DrawText gives it a quad without area and does not
// move the pen.
GlyphMetrics SurfaceGlyphOf(char c) { return AxisGlyph(c).value_or(GlyphMetrics{0, 0, 0, 0, 0, 0}); }

// The compatibility profile is needed for the matrix stack, glBegin and client-side arrays used
// throughout; the depth buffer lets near slopes hide far ones whatever the drawing order.
QSurfaceFormat SurfaceGlFormat() {
  QSurfaceFormat f = QSurfaceFormat::defaultFormat();
  f.setRenderableType(QSurfaceFormat::OpenGL);
  f.setProfile(QSurfaceFormat::CompatibilityProfile);
  f.setDepthBufferSize(24);
  return f;
}

// Whether the platform makes OpenGL contexts at all: a window with an OpenGL canvas on one that
// cannot fails inside the toolkit, so the plot is then left without a canvas.
bool SurfaceGlAvailable() {
  // Probed once per process, at the first plot window; later windows reuse the answer.
  static const bool available = [] {
    QOpenGLContext probe;
    probe.setFormat(SurfaceGlFormat());
    return probe.create();
  }();
  return available;
}

}  // namespace

// Keeps no drawing state of its own: both callbacks go to the owner, which is also its parent
// widget and so outlives it.
class SurfaceCanvas : public QOpenGLWidget {
 public:
  explicit SurfaceCanvas(C3DSurface* owner) : QOpenGLWidget(owner), owner_(owner) {
    // The format must be set before the widget creates its context, hence here and not in
    // initializeGL.
    setFormat(SurfaceGlFormat());
    setMouseTracking(true);
  }

 protected:
  void initializeGL() override { owner_->InitGl(); }
  void paintGL() override { owner_->PaintGl(); }

 private:
  C3DSurface* owner_;
};

std::vector<uint8_t> SurfaceGlyphTexels(char c, int& width, int& height) {
  width = height = 0;
  const std::optional<GlyphMetrics> m = AxisGlyph(c);
  // The area is computed in 64 bits so that large metrics cannot overflow before they meet the
  // limit. On failure width and height stay 0 along with the empty result.
  if (!m || m->width <= 0 || m->height <= 0 || int64_t(m->width) * m->height > 65535) return {};
  QImage box(m->width, m->height, QImage::Format_Grayscale8);
  box.fill(0);
  {
    // The inner block ends the painter before the pixels are read below.
    QPainter p(&box);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    font.setFamily("Sans Serif");
    font.setPixelSize(48);
    font.setWeight(QFont::Medium);
    p.setFont(font);
    p.setPen(Qt::white);
    // The box's origin lies bearingX right of the pen and bearingY above the baseline.
    p.drawText(QPointF(-m->bearingX, m->bearingY), QString(QChar(c)));
  }
  // Packed without row padding, unlike QImage's scan lines, which are aligned to four bytes;
  // BuildGlyphTextures sets the unpack alignment to match.
  std::vector<uint8_t> texels(size_t(m->width) * size_t(m->height));
  for (int y = 0; y < m->height; ++y) {
    // Grey 0..255 is first brought to 65 levels, 0..64, and then spread again by
    // SurfaceGlyphLevel: 255 gives 64 and so 255, while 128 gives 32 and so 128.
    const uchar* row = box.constScanLine(y);
    for (int x = 0; x < m->width; ++x)
      texels[size_t(y) * size_t(m->width) + size_t(x)] = SurfaceGlyphLevel((row[x] * 64 + 127) / 255);
  }
  width = m->width;
  height = m->height;
  return texels;
}

C3DSurface::C3DSurface(const PackedDib* image, QWidget* parent)
    : QWidget(parent), image_(image), state_(MakeSurfaceState(image)) {
  setObjectName("1679");
  setMouseTracking(true);
  if (SurfaceGlAvailable()) {
    // The layout makes the canvas fill the window without a margin, so positions in the two
    // widgets agree.
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    canvas_ = new SurfaceCanvas(this);
    box->addWidget(canvas_);
  }
}

// Textures and buffers can only be deleted with their context current. The canvas still exists
// here because child widgets go later, in the base class destructor.
C3DSurface::~C3DSurface() {
  if (haveContext_ && canvas_ && canvas_->context()) {
    canvas_->makeCurrent();
    DeleteGlyphTextures();
    mesh_.Release();
    canvas_->doneCurrent();
  }
}

void C3DSurface::Invalidate() {
  if (canvas_) canvas_->update();
  else update();
}

QWidget* C3DSurface::InputWidget() const { return canvas_ ? static_cast<QWidget*>(canvas_) : const_cast<C3DSurface*>(this); }

QImage C3DSurface::Grab() { return canvas_ ? canvas_->grabFramebuffer() : QImage(); }

// Any depth other than 24 bits counts as an empty image, the same test that PaintGl and the mesh
// code apply.
int C3DSurface::ImageWidth() const { return image_ && image_->biBitCount == 24 ? int(image_->biWidth) : 0; }
// A DIB height may be negative, which only tells the row order, so its absolute value is the size.
int C3DSurface::ImageHeight() const { return image_ && image_->biBitCount == 24 ? std::abs(int(image_->biHeight)) : 0; }

bool C3DSurface::HasContext() const { return haveContext_ && canvas_ && canvas_->context() && canvas_->context()->isValid(); }

void C3DSurface::Reset() {
  ResetSurface(state_, ImageWidth(), ImageHeight());
  Invalidate();
}

void C3DSurface::DragTo(int x, int y) {
  // With no drag on, a mouse move must not cause a repaint; mouse tracking reports moves without a
  // pressed button too.
  if (!state_.rotating && !state_.panning) return;
  DragSurface(state_, x, y);
  Invalidate();
}

// Called by the canvas when its context has been set up, before the first paint. The mesh object
// is replaced and not released, since its names belong to the former context and could mean other
// objects in the new one.
void C3DSurface::InitGl() {
  haveContext_ = canvas_->context() && canvas_->context()->isValid();
  // A new context holds none of the old one's buffers.
  mesh_ = SurfaceMeshBuffers{};
}

// Needs the context current. Names are zeroed as they go, so a second call does nothing.
void C3DSurface::DeleteGlyphTextures() {
  for (uint32_t& name : glyphNames_)
    if (name) {
      GLuint n = name;
      glDeleteTextures(1, &n);
      name = 0;
    }
}

void C3DSurface::BuildGlyphTextures() {
  // Made again after a reset: the old names go first.
  DeleteGlyphTextures();
  for (int i = 0; i < 13; ++i) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glyphNames_[size_t(i)] = name;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Glyph rows are tightly packed; with the default alignment of 4, a row 27 texels wide would
    // be read as 28 and the picture would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int w = 0, h = 0;
    const std::vector<uint8_t> texels = SurfaceGlyphTexels(kSurfaceGlyphChars[i], w, h);
    if (!texels.empty())
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }
}

void C3DSurface::PaintGl() {
  if (!haveContext_ || !image_ || image_->biBitCount != 24) return;
  const int width = ImageWidth(), height = ImageHeight();
  const qreal dpr = canvas_->devicePixelRatioF();
  // Layout waits for a paint because it needs the canvas size, and the glyph textures wait with it
  // because they need a current context.
  if (state_.layoutPending) {
    // OpenGL counts device pixels while the widget counts logical ones: a canvas 400 wide at a
    // ratio of 1.5 is laid out as 600.
    LayoutSurface(state_, width, height, int(canvas_->width() * dpr), int(canvas_->height() * dpr));
    if (!state_.glyphsBuilt) {
      BuildGlyphTextures();
      state_.glyphsBuilt = true;
    }
  }
  // The widget sets its own viewport before every paint: the layout's is set again here.
  glViewport(state_.viewportX, state_.viewportY, int(state_.viewportWidth), int(state_.viewportHeight));
  // Leaves one matrix pushed, which the glPopMatrix below takes off. The axes and the mesh are
  // both drawn in this image space: x the column, y the luminance, z the negative row.
  BeginSurfacePaint(state_, width, height);
  if (state_.axesShown && state_.glyphsBuilt) DrawAxes(width, height);
  // The drawing's pixels as the widget sizes them (rounded), never fewer.
  mesh_.Draw(image_, state_, arrays_, int(std::ceil(canvas_->width() * dpr)), int(std::ceil(canvas_->height() * dpr)));
  // A large image's arrays are not kept between paints (its buffers are).
  if (arrays_.vertices.capacity() > (size_t(1) << 22)) arrays_ = SurfaceArrays{};
  glPopMatrix();
  glFlush();
}

// The projection stays the identity, so the view is parallel, without perspective. A vertex meets
// the transforms in reverse order of the calls: scaled, centred, tilted, turned, then panned.
void BeginSurfacePaint(const SurfaceState& s, int width, int height) {
  glClearColor(s.background, s.background, s.background, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glPushMatrix();
  glEnable(GL_DEPTH_TEST);
  const SurfaceScale k = SurfaceScaleFactors(s, width, height);
  // Panning comes first in the calls and so acts last, which keeps it along the window's axes
  // whatever the rotation. The sign of panY flips because mouse y grows downwards and clip y
  // upwards.
  glTranslatef(s.panX * 0.5f * k.sx, -s.panY * 0.5f * k.sz, 0.0f);
  glRotatef(s.turn, 0, 1, 0);
  glRotatef(s.tilt, 1, 0, 0);
  // Moves the middle of the relief to the origin, so that it turns about its own centre. With
  // samples from 20 to 220 the height 120 lands on zero. The offsets carry the scale factors
  // because glScalef acts on the vertex before them.
  glTranslatef(-width * 0.5f * k.sx, -(s.stats.maxSample + s.stats.minSample) * 0.5f * k.sy, height * 0.5f * k.sz);
  glScalef(k.sx, k.sy, k.sz);
  glLineWidth(1.0f);
  glPolygonMode(GL_FRONT_AND_BACK, s.polygonFill ? GL_FILL : GL_LINE);
}

namespace {

// The map of the paint under way from the matrices and viewport OpenGL holds; false where pixels
// are not coloured by their centres alone (multisampling, smoothed polygons), or in outline.
bool CurrentSurfaceWindowMap(const SurfaceState& s, int width, int height, SurfaceWindowMap& map) {
  // Outline modes colour pixels along edges, where a test of pixel centres would drop visible
  // cells. A width or height of 0 means an unknown drawing size, which also rules culling out.
  if (!s.polygonFill || s.renderMode == 0 || width <= 0 || height <= 0 || glIsEnabled(GL_POLYGON_SMOOTH)) return false;
  GLint sampleBuffers = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  if (sampleBuffers > 0) return false;
  float model[16], projection[16], combined[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, model);
  glGetFloatv(GL_PROJECTION_MATRIX, projection);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      // OpenGL stores matrices column by column, so this is projection times model: entry (r, c)
      // sits at c * 4 + r.
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += projection[k * 4 + r] * model[c * 4 + k];
      combined[c * 4 + r] = sum;
    }
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  return SurfaceWindowMapOf(combined, viewport, s, width, height, map);
}

// Draws a band's cells that can colour a pixel as triangles (vertex arrays set up).
void DrawSurfaceTriangles(const SurfaceWindowMap& map, const uint8_t* bytes, const float* floats, size_t stride,
                          int sampleRows, int columns, int firstRow, int mode, uint32_t base, std::vector<uint32_t>& room) {
  if (sampleRows < 2 || columns < 2) return;
  // Room for the worst case, two triangles of three indices in each cell; the culling writes
  // without checking bounds. The vector only grows, which spares an allocation per band.
  const size_t need = size_t(sampleRows - 1) * size_t(columns - 1) * 6;
  if (room.size() < need) room.resize(need);
  // The heights come either as bytes from the kept buffers or as floats from the vertex array; the
  // pointer that is not null decides.
  const size_t n = bytes ? CullSurfaceTriangles(bytes, stride, sampleRows, columns, firstRow, mode, map, base, room.data())
                         : CullSurfaceTriangles(floats, stride, sampleRows, columns, firstRow, mode, map, base, room.data());
  if (n) glDrawElements(GL_TRIANGLES, GLsizei(n), GL_UNSIGNED_INT, room.data());
}

}  // namespace

void DrawSurfaceMesh(const PackedDib* image, const SurfaceState& s, SurfaceArrays& arrays, int width, int height) {
  if (!image || image->biBitCount != 24) return;
  SurfaceWindowMap map;
  const bool cull = CurrentSurfaceWindowMap(s, width, height, map);
  const int columns = SurfaceSampleColumns(s, image->biWidth);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  const int rows = SurfaceSampleRows(s, std::abs(int(image->biHeight)));
  for (int first = 0; first < rows; first += kSurfaceBandRows) {
    // Each call replaces the arrays, and their storage may move, so both pointers are set again
    // for every band. Indices count from the band's first vertex, which fits these pointers.
    BuildSurfaceArrays(image, s, arrays, first, kSurfaceBandRows);
    if (arrays.vertices.empty()) continue;
    glVertexPointer(3, GL_FLOAT, 0, arrays.vertices.data());
    glColorPointer(3, GL_FLOAT, 0, arrays.colours.data());
    if (s.renderMode == 0) {
      for (size_t i = 0; i < arrays.stripFirst.size(); ++i)
        glDrawArrays(GL_LINE_STRIP, arrays.stripFirst[i], arrays.stripCount[i]);
    } else if (cull) {
      // The heights are the y members of the vertices: start at element 1 and step by 3. The row
      // count comes from the vertices because a band may hold one extra row below its own.
      DrawSurfaceTriangles(map, nullptr, arrays.vertices.data() + 1, 3, int(arrays.VertexCount()) / columns, columns,
                           first, s.renderMode, 0, arrays.triangles);
    } else if (!arrays.indices.empty()) {
      glDrawElements(s.renderMode == 1 ? GL_QUADS : GL_TRIANGLES, GLsizei(arrays.indices.size()), GL_UNSIGNED_INT,
                     arrays.indices.data());
    }
  }
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

namespace {

// Null without a current context; the callers take that as a reason not to touch buffer objects.
QOpenGLFunctions* SurfaceGlFunctions() {
  QOpenGLContext* c = QOpenGLContext::currentContext();
  return c ? c->functions() : nullptr;
}

}  // namespace

bool SurfaceMeshBuffers::Upload(const PackedDib* image, const SurfaceState& s, SurfaceArrays& scratch, bool indexed) {
  QOpenGLFunctions* f = SurfaceGlFunctions();
  if (!f) return false;
  // The old buffers go before the new ones are made, so two meshes never occupy memory together.
  Release();
  const int height = std::abs(int(image->biHeight));
  rows_ = SurfaceSampleRows(s, height);
  columns_ = SurfaceSampleColumns(s, image->biWidth);
  vertexCount_ = size_t(rows_) * size_t(columns_);
  // The index lists as the arrays give them: triangle strips of the same triangles were tried and
  // shade a few edge pixels differently.
  uint64_t indexBytes = 0;
  // Counted per vertex, not per cell, so slightly more than the list needs. For 4000 x 3000
  // samples the vertices take 288,000,000 bytes and triangle indices as much again: the sum passes
  // the default limit of 536,870,912, though the vertices alone would fit.
  if (indexed) indexBytes = uint64_t(vertexCount_) * (s.renderMode == 1 ? 4 : 6) * 4;
  const uint64_t vertexBytes = uint64_t(vertexCount_) * 6 * sizeof(float);
  if (vertexCount_ == 0 || vertexBytes + indexBytes > limit_) return false;
  // Starts as zeros, so without an index list the second name stays 0, and that is how the class
  // marks a missing index buffer.
  GLuint names[2] = {};
  f->glGenBuffers(indexed ? 2 : 1, names);
  vertexBuffer_ = names[0];
  indexBuffer_ = names[1];
  // Positions first, then colours, one sample row after the other.
  f->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  // Only reserves the storage; the loop below fills it band by band, so the scratch arrays never
  // need to hold the whole mesh.
  f->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertexBytes), nullptr, GL_STATIC_DRAW);
  if (indexBuffer_) {
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    f->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexBytes), nullptr, GL_STATIC_DRAW);
  }
  const size_t rowBytes = size_t(columns_) * 3 * sizeof(float);
  const size_t coloursAt = vertexCount_ * 3 * sizeof(float);
  heights_.resize(vertexCount_);
  size_t indexAt = 0;
  for (int first = 0; first < rows_; first += kSurfaceBandRows) {
    BuildSurfaceArrays(image, s, scratch, first, kSurfaceBandRows);
    // The band's own rows; the row below it, which its cells also take, comes with the next band.
    const size_t bandRows = size_t(std::min(rows_, first + kSurfaceBandRows) - first);
    const size_t at = size_t(first) * rowBytes;
    f->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(at), GLsizeiptr(bandRows * rowBytes), scratch.vertices.data());
    f->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(coloursAt + at), GLsizeiptr(bandRows * rowBytes), scratch.colours.data());
    uint8_t* heights = heights_.data() + size_t(first) * size_t(columns_);
    // The y of a vertex is a whole luminance from 0 to 255, so a byte holds it exactly and culling
    // gets the same heights as from the floats.
    for (size_t k = 0; k < bandRows * size_t(columns_); ++k) heights[k] = uint8_t(scratch.vertices[3 * k + 1]);
    if (indexed && !scratch.indices.empty()) {
      // Band indices start at 0 but the buffer holds the whole mesh: with 100 columns, the band
      // starting at row 256 is shifted by 25,600.
      const uint32_t base = uint32_t(first) * uint32_t(columns_);
      for (uint32_t& i : scratch.indices) i += base;
      f->glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, GLintptr(indexAt * 4), GLsizeiptr(scratch.indices.size() * 4),
                         scratch.indices.data());
      indexAt += scratch.indices.size();
    }
  }
  indexCount_ = indexAt;
  // With a buffer still bound, OpenGL would take later client-side pointers as offsets into it.
  f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  f->glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

void SurfaceMeshBuffers::Draw(const PackedDib* image, const SurfaceState& s, SurfaceArrays& scratch, int width,
                              int height) {
  if (!image || image->biBitCount != 24) return;
  const SurfaceMeshKey key = SurfaceMeshKeyOf(image, s);
  SurfaceWindowMap map;
  const bool cull = CurrentSurfaceWindowMap(s, width, height, map);
  // The index list only for cells that all go: outlines, or where pixels are not found by centre.
  const bool indexed = s.renderMode != 0 && !cull;
  // Three reasons to upload: the mesh changed, nothing is kept yet and it was not refused before,
  // or an index list is wanted now that was not built. tooLarge_ stops a refused mesh from being
  // tried again at every paint until its key changes.
  if (key != key_ || (!Kept() && !tooLarge_) || (Kept() && indexed && !indexBuffer_)) {
    key_ = key;
    tooLarge_ = !Upload(image, s, scratch, indexed);
    if (tooLarge_) Release();
  }
  QOpenGLFunctions* f = SurfaceGlFunctions();
  // The client-side path needs no kept buffer and gives the same mesh, only rebuilt at each paint.
  if (!Kept() || !f) {
    DrawSurfaceMesh(image, s, scratch, width, height);
    return;
  }
  f->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  // With a buffer bound the pointer argument is a byte offset: positions start at 0, colours right
  // after the last position.
  glVertexPointer(3, GL_FLOAT, 0, nullptr);
  glColorPointer(3, GL_FLOAT, 0, reinterpret_cast<const void*>(vertexCount_ * 3 * sizeof(float)));
  if (s.renderMode == 0) {
    for (int r = 0; r < rows_; ++r) glDrawArrays(GL_LINE_STRIP, r * columns_, columns_);
  } else if (cull) {
    // Band by band, which bounds the index room; each band's last row starts the next band's cells.
    for (int first = 0; first + 1 < rows_; first += kSurfaceBandRows) {
      // A band takes one row more than its step so that the cells between two bands are drawn: of
      // 600 rows the first band reads 0 to 256 and the second starts at 256. The loop condition
      // skips a last band of a single row, which has no cells.
      const int sampleRows = std::min(rows_, first + kSurfaceBandRows + 1) - first;
      DrawSurfaceTriangles(map, heights_.data() + size_t(first) * size_t(columns_), nullptr, 1, sampleRows, columns_, first,
                           s.renderMode, uint32_t(first) * uint32_t(columns_), scratch.triangles);
    }
  } else if (indexCount_) {
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    glDrawElements(s.renderMode == 1 ? GL_QUADS : GL_TRIANGLES, GLsizei(indexCount_), GL_UNSIGNED_INT, nullptr);
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  f->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The key and tooLarge_ stay as they are, since Draw and Upload call this in the middle of setting
// them.
void SurfaceMeshBuffers::Release() {
  if (vertexBuffer_ || indexBuffer_) {
    if (QOpenGLFunctions* f = SurfaceGlFunctions()) {
      const GLuint names[2] = {vertexBuffer_, indexBuffer_};
      f->glDeleteBuffers(indexBuffer_ ? 2 : 1, names);
    }
  }
  vertexBuffer_ = indexBuffer_ = 0;
  vertexCount_ = indexCount_ = 0;
  heights_ = {};
}

void C3DSurface::DrawText(const char* text, float x, float y, float b, float c) {
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  // The glyph textures hold grey without alpha, so the colour itself serves as the blend weight:
  // black texels leave the picture behind untouched.
  glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
  for (const char* p = text; *p; ++p) {
    const GlyphMetrics m = SurfaceGlyphOf(*p);
    const int index = SurfaceGlyphIndex(*p);
    glBindTexture(GL_TEXTURE_2D, index >= 0 ? glyphNames_[size_t(index)] : 0);
    glColor3f(0.46875f, 0.46875f, 0.46875f);
    // Here y is the baseline: the bearing puts the box's top above it, and what is left of the
    // height hangs below. b scales across and c upwards.
    const float x0 = x + m.bearingX * b, x1 = x0 + m.width * b;
    const float top = y + m.bearingY * c, bottom = y - (m.height - m.bearingY) * c;
    glBegin(GL_QUADS);
    // Texture row 0 is the top row of the glyph picture, so coordinate 0 goes with the top edge.
    glTexCoord2f(0, 0), glVertex3f(x0, top, 0);
    glTexCoord2f(0, 1), glVertex3f(x0, bottom, 0);
    glTexCoord2f(1, 1), glVertex3f(x1, bottom, 0);
    glTexCoord2f(1, 0), glVertex3f(x1, top, 0);
    glEnd();
    // The advance is cut to whole units of 64 and shortened by a fifth: 1800 gives 28, so the pen
    // moves 22.4 * b.
    x += float(int(m.advance / 64)) * b * 0.8f;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
}

void C3DSurface::DrawRuler(float length, int d, char label, float b, float c) {
  glColor3f(0.46875f, 0.46875f, 0.46875f);
  glBegin(GL_QUADS);
  glVertex3f(0, 0, 0), glVertex3f(length, 0, 0), glVertex3f(length, -14, 0), glVertex3f(0, -14, 0);
  glEnd();
  glLineWidth(3.0f);
  glColor3f(0.90625f, 0.90625f, 0.90625f);
  glBegin(GL_LINES);
  if (d > 0) {
    // For d = 60 the full ticks stand at 0, 60, 120, the half ticks at 30, 90, and the short ones
    // at every 6 except multiples of 30, where a longer tick already stands.
    for (int v = 0; v < length; v += d) glVertex3f(float(v), 0, 0), glVertex3f(float(v), -14, 0);
    if (d / 2 > 0)
      for (int v = d / 2; v < length; v += d) glVertex3f(float(v), 0, 0), glVertex3f(float(v), -7, 0);
    // A spacing below 10 has no minor ticks (their step would be 0).
    if (d / 10 > 0)
      for (int v = 0; v < length; v += d / 10)
        if (d / 2 == 0 || v % (d / 2) != 0) glVertex3f(float(v), 0, 0), glVertex3f(float(v), -3, 0);
  }
  glEnd();
  const GlyphMetrics x = SurfaceGlyphOf('X');
  const char name[2] = {label, 0};
  DrawText(name, 3 * x.width * b, -30, b, c);
  if (d > 0)
    for (int v = 2 * d; v < length; v += 2 * d) {
      // Numbers stand at every second full tick and are moved left by half their digits, rounded
      // down, in widths of X: "120" moves by one width, "1200" by two.
      const std::string digits = std::to_string(v);
      DrawText(digits.c_str(), float(v - int(std::floor(double(digits.size() / 2)) * x.width * b)), -30, b, c);
    }
}

void C3DSurface::DrawAxes(int width, int height) {
  glEnable(GL_LINE_SMOOTH);
  glEnable(GL_POLYGON_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  const float a = SurfaceLabelTilt(state_.tilt);
  const int d = SurfaceTickSpacing(width, height);
  const GlyphMetrics gx = SurfaceGlyphOf('X');
  // Scales the glyphs so that an X is a tenth of the tick spacing wide and 9.8 units high; for d =
  // 60 and an X of width 30, b is 0.2 and the X spans 6 units. Missing metrics give 0, not a
  // division by zero.
  const float b = gx.width > 0 ? d * 0.1f / gx.width : 0.0f;
  const float c = gx.height > 0 ? 9.8f / gx.height : 0.0f;
  glPushMatrix();
  glTranslatef(0, 0, float(-height));
  glPushMatrix();
  glRotatef(a, 1, 0, 0);
  DrawRuler(float(width), d, 'X', b, c);
  glPopMatrix();
  glPushMatrix();
  glTranslatef(float(width), 0, 0);
  // Turning by -90 about y makes the ruler's own x run along +z, from -height back to 0, so the
  // same DrawRuler serves the second side.
  glRotatef(-90, 0, 1, 0);
  glRotatef(a, 1, 0, 0);
  DrawRuler(float(height), d, 'Z', b, c);
  glPopMatrix();
  glPushMatrix();
  // This ruler stands upright: after the turn about z its length runs along the height axis. It
  // covers the full 0 to 255, whatever range the image's samples have.
  glRotatef(90, 0, 0, 1);
  glRotatef(20, 1, 0, 0);
  const float q = d / 4.0f;
  glColor3f(0.46875f, 0.46875f, 0.46875f);
  glBegin(GL_QUADS);
  glVertex3f(0, 0, 0), glVertex3f(255, 0, 0), glVertex3f(255, q, 0), glVertex3f(0, q, 0);
  glEnd();
  glLineWidth(3.0f);
  glColor3f(0.90625f, 0.90625f, 0.90625f);
  glBegin(GL_LINES);
  for (int v = 0; v <= 255; v += 5) {
    // Multiples of 50 get the full length, other multiples of 25 half of it and the rest a
    // quarter: 15, 7.5 and 3.75 for d = 60.
    const float len = v % 50 == 0 ? q : v % 25 == 0 ? d / 8.0f : d / 16.0f;
    glVertex3f(float(v), 0, 0), glVertex3f(float(v), len, 0);
  }
  glEnd();
  // Across the ruler the text scales change places.
  DrawText("Y", 0, 2 * q + 2, c, b);
  DrawText("100", 100, 2 * q + 2, c, b);
  DrawText("200", 200, 2 * q + 2, c, b);
  glPopMatrix();
  glPopMatrix();
  glDisable(GL_LINE_SMOOTH);
  // Must be off before the mesh is drawn: with polygon smoothing on, CurrentSurfaceWindowMap
  // refuses and nothing would be culled.
  glDisable(GL_POLYGON_SMOOTH);
  glDisable(GL_BLEND);
  glLineWidth(1.0f);
  // The ruler strips needed filled polygons; the mesh that follows needs the mode
  // BeginSurfacePaint had set.
  const bool fill = state_.polygonFill;
  glPolygonMode(GL_FRONT_AND_BACK, fill ? GL_FILL : GL_LINE);
}
