/*
 * Turns the selected object of a view into pixel samples. GetProfileSamples takes the object from
 * SelectedObject, has WalkProfilePoints make integer points of its vertices, and reads the pixels
 * there: from the engine for a live view, straight from the rows of a deep colour image, or from a
 * converted picture otherwise. The scale it returns depends on which of these was used.
 */
#include "app/view/ProfileSamples.h"

#include <QImage>
#include <QRect>

#include <cstdlib>

#include "app/core/ImageDocument.h"
#include "app/core/LayerSet.h"
#include "app/core/PackedDib.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/engine/Trelvo.h"

namespace {

// The one selected object of the current layer, described by the document's layer set.
bool SelectedObject(const CScopeView* view, ProfileObject& object) {
  core::LayerSet* layers = view ? view->Document().Layers() : nullptr;
  if (!layers || !layers->HasCurrentLayer() || layers->SelectedCount() != 1) return false;
  layers->SetDescriptorIndex(0);
  core::MobjDescriptor d;
  if (layers->GetSelectedDescriptor(d) < 0 || !IsProfileKind(d.kind)) return false;
  object.kind = d.kind;
  object.vertices.clear();
  for (const QPointF& p : d.points) object.vertices.push_back(p.toPoint());
  return true;
}

// A digital differential walk from a to b that leaves out b, appending each point unless it
// repeats the last one.
void Walk(QPoint a, QPoint b, std::vector<QPoint>& out) {
  const int dx = std::abs(b.x() - a.x()), dy = std::abs(b.y() - a.y());
  const int sx = a.x() < b.x() ? 1 : -1, sy = a.y() < b.y() ? 1 : -1;
  // One point per step of the longer axis. From (0,0) to (4,2) err starts at 2, and the four steps
  // give (0,0), (1,0), (2,1), (3,1); the end (4,2) is left for the next side.
  const int steps = std::max(dx, dy);
  int x = a.x(), y = a.y();
  int err = (dx > dy ? dx : -dy) / 2;
  for (int i = 0; i < steps; ++i) {
    if (out.empty() || out.back() != QPoint(x, y)) out.emplace_back(x, y);
    const int e = err;
    if (e > -dx) {
      err -= dy;
      x += sx;
    }
    if (e < dy) {
      err += dx;
      y += sy;
    }
  }
}

}  // namespace

bool IsProfileKind(int kind) { return kind == 2 || kind == 6 || kind == 16 || kind == 17 || kind == 19 || kind == 26; }

bool IsProfileObjectSelected(const CScopeView* view) {
  ProfileObject o;
  return SelectedObject(view, o);
}

std::vector<QPoint> WalkProfilePoints(const ProfileObject& object) {
  std::vector<QPoint> points;
  const std::vector<QPoint>& v = object.vertices;
  if (v.size() < 2) return points;
  if (object.kind == 2) {
    Walk(v[0], v[1], points);
    return points;
  }
  for (size_t i = 0; i + 1 < v.size(); ++i) Walk(v[i], v[i + 1], points);
  if (object.kind == 6 || object.kind == 26) Walk(v.back(), v.front(), points);
  return points;
}

// Three channels share the bit count: 36 bits give 12 each, so 2^12 - 1 = 4095.
int ProfileFullScale(unsigned bitCount) {
  switch (bitCount) {
    case 30: return 1023;
    case 33: return 2047;
    case 36: return 4095;
    case 42: return 16383;
    case 48: return 65535;
    default: return 255;
  }
}

int GetProfileSamples(CScopeView* view, std::vector<COLORREF16>& samples, uint64_t& frameValue) {
  samples.clear();
  frameValue = 0;
  ProfileObject object;
  if (!SelectedObject(view, object)) return -1;
  // SelectedObject fails for a null view, so view can be used from here on.
  const bool live = IsLiveKind(view->Kind());
  if (!live && !view->HasImage()) return -1;
  const std::vector<QPoint> points = WalkProfilePoints(object);
  // A walk leaves out its end point, so a line between neighbouring pixels yields one point and
  // ends here.
  if (points.size() < 2) return -1;

  if (live) {
    TrelvoSource* source = view->Frame() ? view->Frame()->EngineSource() : nullptr;
    if (!source) return -1;
    std::vector<POINT> pts(points.size());
    for (size_t i = 0; i < points.size(); ++i) pts[i] = POINT{points[i].x(), points[i].y()};
    samples.resize(points.size());
    int fullScale = 0;
    // The engine fills the array as packed 16-bit triples starting at red, which relies on
    // COLORREF16 being 6 bytes.
    const int n = trelvo_get_pixels(source, pts.data(), int(pts.size()), &samples[0].red, &fullScale, &frameValue);
    if (n < 0) {
      samples.clear();
      return 0;
    }
    samples.resize(size_t(n));
    return n ? fullScale : 0;
  }

  const PackedDib* image = view->Image();
  const int width = image->biWidth, height = std::abs(image->biHeight);
  const unsigned bits = image->biBitCount;
  if (florix::IsDeepColourBits(bits)) {
    for (const QPoint& p : points) {
      if (p.x() < 0 || p.y() < 0 || p.x() >= width || p.y() >= height) continue;
      // Three 16-bit values per pixel, blue first, hence the reversed order below.
      const uint16_t* s = reinterpret_cast<const uint16_t*>(image->Row(p.y())) + 3 * p.x();
      samples.push_back({s[2], s[1], s[0]});
    }
    return samples.empty() ? 0 : ProfileFullScale(bits);
  }
  // Other images as the screen shows them: palettes through their table.
  QRect box;
  // Only the part of the image under the points is converted. Points outside it are skipped, so
  // there can be fewer samples than points.
  for (const QPoint& p : points) box |= QRect(p, QSize(1, 1));
  box &= QRect(0, 0, width, height);
  if (box.isEmpty()) return 0;
  const QImage picture = DibToQImage(image, box);
  if (picture.isNull()) return 0;
  for (const QPoint& p : points) {
    if (!box.contains(p)) continue;
    const QRgb c = picture.pixel(p - box.topLeft());
    samples.push_back({uint16_t(qRed(c)), uint16_t(qGreen(c)), uint16_t(qBlue(c))});
  }
  return samples.empty() ? 0 : 255;
}
