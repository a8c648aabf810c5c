/*
 * Reads ASCII drawing exchange files into a list of shapes and paints that list onto a transparent
 * image. ReadDxf loads and screens the file, then ParseDxf splits the text into code/value pairs
 * and walks them once, collecting the unit and the shapes. RenderDxf makes two passes over the
 * shapes: one for the bounding box, which fixes the mapping to pixels, and one to draw. A failed
 * parse leaves the caller's drawing untouched.
 */
#include "app/engine/DxfDrawing.h"

#include <QPainter>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace trelvo {
namespace {

// 67108864 bytes; the whole file is held in memory, with a view for each line on top.
constexpr uint64_t kMaxDxfBytes = 64ull << 20;

// Also drops a trailing carriage return, as lines are split at the newline alone.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool ToInt(std::string_view s, int* v) {
  // The number must fill the whole text: "12x", an empty value and one too large for int all fail.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ToDouble(std::string_view s, double* v) {
  // strtod needs a terminating zero, which a view into the text does not have.
  const std::string copy(s);
  char* end = nullptr;
  *v = std::strtod(copy.c_str(), &end);
  // strtod accepts "inf" and "nan", so the finite check keeps them out of the coordinates.
  return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(*v);
}

struct Pair {
  int code;
  // Points into the text given to Pairs, so that text must outlive the pair.
  std::string_view value;
};

// The group pairs of the file: a code line, then a value line.
bool Pairs(const std::string& text, std::vector<Pair>* out) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(Trim(std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at)));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // An odd count means a code without its value.
  if (lines.size() % 2 != 0) return false;
  for (size_t i = 0; i < lines.size(); i += 2) {
    Pair p;
    if (!ToInt(lines[i], &p.code)) return false;
    p.value = lines[i + 1];
    out->push_back(p);
  }
  return true;
}

}  // namespace

double DxfMetresPerUnit(int units) {
  // Indexed by the unit code, so the order matters: 4 gives 0.001, 6 gives 1, and 21 is already
  // outside.
  static const double kMetres[] = {0,      0.0254, 0.3048, 1609.344, 0.001, 0.01,   1,      1000,
                                   2.54e-8, 2.54e-5, 0.9144, 1e-10,   1e-9,  1e-6,   0.1,    10,
                                   100,     1e9,     1.495978707e11, 9.4607304725808e15, 3.0856775814913673e16};
  return units > 0 && units < int(std::size(kMetres)) ? kMetres[units] : 0;
}

bool ParseDxf(const std::string& text, DxfDrawing* out) {
  std::vector<Pair> pairs;
  if (!Pairs(text, &pairs)) return false;
  DxfDrawing d;
  std::string section;
  DxfShape* polyline = nullptr;  // the classic polyline that takes VERTEX entities
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Pair& p = pairs[i];
    if (p.code == 0 && p.value == "SECTION" && i + 1 < pairs.size() && pairs[i + 1].code == 2) {
      // Takes the name pair too; the name then holds until the next SECTION.
      section = std::string(pairs[++i].value);
      continue;
    }
    if (section == "HEADER" && p.code == 9 && p.value == "$INSUNITS" && i + 1 < pairs.size()) {
      if (!ToInt(pairs[++i].value, &d.units)) return false;
      continue;
    }
    if (section != "ENTITIES" || p.code != 0) continue;
    // One entity: its groups up to the next code 0.
    const std::string_view kind = p.value;
    size_t end = i + 1;
    while (end < pairs.size() && pairs[end].code != 0) ++end;
    DxfShape s;
    // A coordinate the entity leaves out counts as 0.
    double x = 0, y = 0, x1 = 0, y1 = 0;
    int flags = 0;
    for (size_t k = i + 1; k < end; ++k) {
      const Pair& g = pairs[k];
      double v = 0;
      int n = 0;
      switch (g.code) {
        case 10:
          if (!ToDouble(g.value, &x)) return false;
          // Each code 10 opens a vertex and the following 20 completes it: 10=1, 20=2, 10=3, 20=4
          // gives (1,2) and (3,4).
          if (kind == "LWPOLYLINE") s.points.emplace_back(x, 0);
          break;
        case 20:
          if (!ToDouble(g.value, &y)) return false;
          if (kind == "LWPOLYLINE" && !s.points.empty()) s.points.back().setY(y);
          break;
        case 11: if (!ToDouble(g.value, &x1)) return false; break;
        case 21: if (!ToDouble(g.value, &y1)) return false; break;
        // Stored for any entity, but only circles and arcs use the radius.
        case 40: if (!ToDouble(g.value, &v)) return false; s.radius = v; break;
        case 50: if (!ToDouble(g.value, &v)) return false; s.startDegrees = v; break;
        case 51: if (!ToDouble(g.value, &v)) return false; s.endDegrees = v; break;
        case 62: if (!ToInt(g.value, &n)) return false; s.colour = n; break;
        case 70: if (!ToInt(g.value, &n)) return false; flags = n; break;
        default: break;
      }
    }
    // The loop's own increment then lands on the next code 0: with end at 16, i becomes 15 and the
    // next pass reads 16.
    i = end - 1;
    if (kind == "LINE") {
      s.kind = DxfShape::kLine;
      s.points = {QPointF(x, y), QPointF(x1, y1)};
      d.shapes.push_back(s);
    } else if (kind == "LWPOLYLINE" || kind == "POLYLINE") {
      s.kind = DxfShape::kPolyline;
      // Only the lowest bit closes the shape, so 129 counts as closed and 128 does not.
      s.closed = flags & 1;
      if (kind == "POLYLINE") s.points.clear();
      d.shapes.push_back(s);
      polyline = kind == "POLYLINE" ? &d.shapes.back() : nullptr;
    } else if (kind == "VERTEX" && polyline) {
      polyline->points.emplace_back(x, y);
    } else if (kind == "SEQEND") {
      polyline = nullptr;
    } else if ((kind == "CIRCLE" || kind == "ARC") && s.radius > 0) {
      s.kind = kind == "CIRCLE" ? DxfShape::kCircle : DxfShape::kArc;
      s.centre = QPointF(x, y);
      d.shapes.push_back(s);
    }
  }
  // Done last, because a classic polyline is stored before its vertices arrive.
  std::erase_if(d.shapes, [](const DxfShape& s) { return s.kind == DxfShape::kPolyline && s.points.size() < 2; });
  if (d.shapes.empty()) return false;
  *out = std::move(d);
  return true;
}

bool ReadDxf(const std::string& path, DxfDrawing* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  // A failed seek or tell gives -1, which the size check below rejects.
  const std::streamoff size = in.tellg();
  if (size <= 0 || uint64_t(size) > kMaxDxfBytes) return false;
  in.seekg(0);
  std::string text(size_t(size), '\0');
  if (!in.read(text.data(), size)) return false;
  // Binary drawing files, and anything else that is not text.
  if (text.find('\0') != std::string::npos) return false;
  return ParseDxf(text, out);
}

QImage RenderDxf(const DxfDrawing& drawing, int width, int height, double pixelsPerMetre) {
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return {};
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image;
  image.fill(Qt::transparent);
  // Starts inside out, so the first point sets all four edges.
  double left = std::numeric_limits<double>::max(), right = -left, bottom = left, top = -left;
  auto extend = [&](QPointF p, double r) {
    left = std::min(left, p.x() - r), right = std::max(right, p.x() + r);
    bottom = std::min(bottom, p.y() - r), top = std::max(top, p.y() + r);
  };
  for (const DxfShape& s : drawing.shapes) {
    for (const QPointF& p : s.points) extend(p, 0);
    // An arc counts as its full circle: a quarter arc of radius 10 around 0 spans -10 to 10.
    if (s.kind == DxfShape::kCircle || s.kind == DxfShape::kArc) extend(s.centre, s.radius);
  }
  const double metres = DxfMetresPerUnit(drawing.units);
  // Unit code 4 at 2000 pixels per metre gives 0.001 * 2000 = 2 pixels per unit.
  const double scale = pixelsPerMetre > 0 && std::isfinite(pixelsPerMetre) && metres > 0 ? metres * pixelsPerMetre : 1;
  const QPointF middle((left + right) / 2, (bottom + top) / 2);
  auto map = [&](QPointF p) {
    // Image y grows downwards, hence the minus: at 200 x 100, middle (50,20) and scale 2, point
    // (60,25) lands on (120,40).
    return QPointF(width / 2.0 + (p.x() - middle.x()) * scale, height / 2.0 - (p.y() - middle.y()) * scale);
  };
  // The basic colour indices; others draw white.
  static const QRgb kColours[] = {qRgb(255, 255, 255), qRgb(255, 0, 0),   qRgb(255, 255, 0), qRgb(0, 255, 0),
                                  qRgb(0, 255, 255),   qRgb(0, 0, 255),   qRgb(255, 0, 255), qRgb(255, 255, 255)};
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  for (const DxfShape& s : drawing.shapes) {
    // The sign is ignored: -1 draws red like 1.
    const int c = std::abs(s.colour);
    painter.setPen(QPen(QColor(kColours[c >= 1 && c <= 7 ? c : 0]), 1.0));
    switch (s.kind) {
      case DxfShape::kLine:
      case DxfShape::kPolyline: {
        QPolygonF poly;
        for (const QPointF& p : s.points) poly << map(p);
        if (s.closed) painter.drawPolygon(poly);
        else painter.drawPolyline(poly);
        break;
      }
      case DxfShape::kCircle:
      case DxfShape::kArc: {
        const double r = s.radius * scale;
        const QRectF box(map(s.centre) - QPointF(r, r), QSizeF(2 * r, 2 * r));
        if (s.kind == DxfShape::kCircle) {
          painter.drawEllipse(box);
        } else {
          // fmod keeps the sign, so 350 to 10 gives -340 and becomes 20; 0 to 360 gives 0 and
          // becomes a full turn.
          double span = std::fmod(s.endDegrees - s.startDegrees, 360.0);
          if (span <= 0) span += 360;
          // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so 90 degrees is
          // 1440.
          painter.drawArc(box, int(std::lround(s.startDegrees * 16)), int(std::lround(span * 16)));
        }
        break;
      }
    }
  }
  return image;
}

}  // namespace trelvo
