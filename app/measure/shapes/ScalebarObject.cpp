/*
 * Draws, measures, hit-tests, stores and edits a scale bar: a line centred on an anchor point,
 * with optional ticks, a length text above and a magnification text below. Its length is fixed
 * either in image pixels or in metres, and BarLength turns both into pixels for the other methods.
 * Pen and font sizes are percentages tied to the image height, so they scale with the image and
 * not with the bar. Draw and GetPaintBounds both place the parts through LayOut, upright, and then
 * turn the result about the anchor. Hit tests reuse the text sizes left behind by the last
 * drawing, so painting has to come before the texts can be hit.
 */
#include "app/measure/shapes/ScalebarObject.h"

#include "app/core/Dpi.h"
#include "app/core/LengthUnits.h"
#include "app/core/MulDiv.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/ObjectRecord.h"
#include "app/measure/objects/PropertyRows.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/ui/ScalebarDialogs.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/win/Utf.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

// The threshold for a usable length, resolution or ratio. Tests are written as !(x > kBarEpsilon)
// so that NaN fails along with zero and negative values.
constexpr double kBarEpsilon = 2.220446049250313e-16;

// Takes the corners in either order, and points on the edges count as inside.
bool InsideGrown(const MRect& r, QPoint p, double minimum) {
  double l = std::min(r.left, r.right), rt = std::max(r.left, r.right);
  double t = std::min(r.top, r.bottom), b = std::max(r.top, r.bottom);
  if (rt - l < minimum) l -= (minimum - (rt - l)) / 2, rt += (minimum - (rt - l)) / 2;
  if (b - t < minimum) t -= (minimum - (b - t)) / 2, b += (minimum - (b - t)) / 2;
  return p.x() >= l && p.x() <= rt && p.y() >= t && p.y() <= b;
}

// Expects ordered corners; with left greater than right a positive dx would narrow the rectangle.
MRect Grow(MRect r, int dx, int dy) { return {r.left - dx, r.top - dy, r.right + dx, r.bottom + dy}; }

// A rectangle given for rotation 0 about the anchor, turned by quarter turns clockwise.
MRect TurnAbout(const MRect& r, QPoint a, uint32_t rotation) {
  // With y growing downwards, a clockwise quarter turn maps (dx, dy) to (-dy, dx): a point 10
  // right of the anchor lands 10 below it.
  const auto turn = [&](int x, int y) {
    const int dx = x - a.x(), dy = y - a.y();
    switch (rotation & 3) {
      case 1: return QPoint(a.x() - dy, a.y() + dx);
      case 2: return QPoint(a.x() - dx, a.y() - dy);
      case 3: return QPoint(a.x() + dy, a.y() - dx);
      default: return QPoint(x, y);
    }
  };
  // Two opposite corners are enough because quarter turns keep the sides parallel to the axes. The
  // turn can swap their order, hence Normalized.
  const QPoint p = turn(r.left, r.top), q = turn(r.right, r.bottom);
  return MRect{p.x(), p.y(), q.x(), q.y()}.Normalized();
}

// An index outside the unit table gives an empty string instead of reading past the table.
QString UnitAbbreviation(int unit) {
  if (unit < 0 || unit >= kLengthUnitCount) return {};
  return LengthUnitText(lengthUnits[unit].abbreviation, 16);
}

}  // namespace

// Text without a decimal point is left alone, otherwise "100" would become "1". "2.50" becomes
// "2.5" and "3.00" becomes "3".
void TrimTrailingZeros(QString& text) {
  if (!text.contains('.')) return;
  while (text.endsWith('0')) text.chop(1);
  if (text.endsWith('.')) text.chop(1);
}

// A negative unit selects the current one. The result is empty for an unknown unit, a ratio that
// is not positive or a length that is not positive, so callers have to expect no digits.
QString FormatScalebarLength(int unit, double metres) {
  if (unit < 0) unit = currentLengthUnit;
  if (unit < 0 || unit >= kLengthUnitCount) return {};
  const double ratio = lengthUnits[unit].ratio;
  if (!(ratio > kBarEpsilon) || !(metres > kBarEpsilon)) return {};
  // The ratio counts units per metre. Values below 1 are multiplied by ten until they reach 1,
  // with d counting the steps, so that the decimals go to significant digits: 0.00123 becomes 1.23
  // with d = 3, where plain two-decimal formatting would print 0.00.
  double v = ratio * metres;
  int d = 0;
  while (v + kBarEpsilon < 1) v *= 10, ++d;
  // Settings below two decimals are raised to two and settings above six are cut to six.
  const int decimals = std::clamp(measureDefaults.Decimal <= 2 ? 2 : measureDefaults.Decimal, 2, 6);
  QString digits = QString::number(v + kBarEpsilon, 'f', decimals);
  TrimTrailingZeros(digits);
  if (d == 0) return digits;
  // Undoes the scaling in the text itself: the point is dropped and d - 1 zeros go in front. For d
  // = 3, "1.23" becomes "123" and then "0.00123".
  digits.remove(digits.indexOf('.'), digits.contains('.') ? 1 : 0);
  return QStringLiteral("0.") + QString(d - 1, '0') + digits;
}

// Both corners of the base rectangle sit on the anchor, and SetKeyPoint keeps them together. The
// bar has no length of its own yet; the caller supplies it, as AddScaleBarToSet does.
Scalebar::Scalebar(QPoint anchor) : Mobj(15, MRect{anchor.x(), anchor.y(), anchor.x(), anchor.y()}) {
  const ScalebarDefaults& d = measureDefaults.SCALEBAR;
  logpen = d.logpen;
  fontPercent = uint32_t(d.fontsizePercent);
  textColour = d.color;
  backColour = d.bkcolor;
  // A tick style other than 0 or 2 sets no bit, which means full ticks on both sides of the line.
  style = (d.bkmode ? kBarTransparent : 0) | (d.mag ? kBarMagnification : 0) |
          (d.fnWeight == 1 ? kBarBold : d.fnWeight == 2 ? kBarHeavy : kBarNormal) |
          (d.hstyle == 0 ? kBarNoTicks : d.hstyle == 2 ? kBarHalfTicks : 0);
  rotation = uint32_t(d.rotate) & 3;
  labelMix = 0;
}

std::unique_ptr<Mobj> Scalebar::Create(uint32_t tag) {
  (void)tag;
  return std::make_unique<Scalebar>();
}

// The background's padding, taken in image pixels and therefore scaled with the zoom.
int Scalebar::Margin() const { return HANDLE_HALF_SIZE; }

int Scalebar::ImageHeight() const {
  const MRect img = ImageRect();
  return img.bottom - img.top;
}

// The pen's width field holds a percentage here, not pixels. 100 percent is 1/128 of the image
// height: for a height of 1024, 800 * 1024 / 102400 = 8 image pixels. The same height gives
// FontSize 16 at 100 percent.
int Scalebar::PenWidth() const { return MulDiv(int64_t(logpen.lopnWidth.x) * 8, ImageHeight(), 102400); }
int Scalebar::FontSize() const { return MulDiv(int64_t(fontPercent) * 16, ImageHeight(), 102400); }

// A positive pixel length wins over the metre length. Otherwise metres times pixels per metre is
// rounded to the nearest pixel: 0.00005 m at 2,000,000 pixels per metre gives 100. Fails without a
// resolution, or when the result rounds to zero.
bool Scalebar::BarLength(int& l) const {
  if (pixelLength > 0) return l = pixelLength, true;
  const CLayerSet* s = Set();
  const double res = s ? s->resolution : 0;
  if (!(length > kBarEpsilon) || !(res > kBarEpsilon)) return false;
  const double v = length * res + 0.5;
  // Converting a double beyond the int range is undefined, so this has to precede the cast; NaN
  // fails it too.
  if (!(v < 2147483647.0)) return false;
  l = int(v);
  return l > 0;
}

// The line's rectangle in image pixels, padded by half the pen on each side, without ticks or
// texts. For an odd length the extra pixel goes to the far end: 101 reaches from x - 50 to x + 51.
bool Scalebar::GetBarRect(MRect& out) const {
  int l = 0;
  if (!BarLength(l)) return false;
  const int x = rect.left, y = rect.top, h = l / 2, w = PenWidth() / 2;
  if (rotation == 1 || rotation == 3) out = MRect{x - w, y - h - w, x + w, y + (l - h) + w};
  else out = MRect{x - h - w, y - w, x + (l - h) + w, y + w};
  return true;
}

// The text is the layer set's name, so an unnamed set shows nothing even with the style bit on.
bool Scalebar::HasMagnificationText() const {
  const CLayerSet* s = Set();
  return (style & kBarMagnification) && s && !s->name.empty();
}

// The unit is read at each call, so switching the current unit changes the text of a metre bar but
// not its drawn length. On failure the text is left empty.
bool Scalebar::FormatText(QString& out) const {
  out.clear();
  const QString space = measureDefaults.DrawSize_Space ? QStringLiteral(" ") : QString();
  if (pixelLength > 0) {
    // Unit 0 is the pixel unit, whatever unit is current.
    out = QString::number(pixelLength) + space + UnitAbbreviation(0);
    return true;
  }
  const CLayerSet* s = Set();
  const int unit = currentLengthUnit;
  if (!(length > kBarEpsilon) || !s || !(s->resolution > kBarEpsilon) || unit < 0 || unit >= kLengthUnitCount ||
      !(lengthUnits[unit].ratio > 0))
    return false;
  out = FormatScalebarLength(-1, length) + space + UnitAbbreviation(unit);
  return true;
}

// Reports the bar's length as its perimeter, in the current unit.
bool Scalebar::GetPerimeter(double& v) const {
  const CLayerSet* s = Set();
  const double res = s ? s->resolution : 0;
  const int unit = currentLengthUnit;
  const double ratio = unit >= 0 && unit < kLengthUnitCount ? lengthUnits[unit].ratio : 0;
  if (pixelLength > 0) {
    // A pixel length is reported only while no conversion to a real unit is available.
    if (res > kBarEpsilon && ratio > 0) return false;
    return v = pixelLength, true;
  }
  if (unit != 0) {
    if (!(res > kBarEpsilon) || !(ratio > 0)) return false;
    return v = length * ratio, true;
  }
  // Rounds as BarLength does, but an uncalibrated bar reports 0 and still succeeds.
  v = length > kBarEpsilon && res > kBarEpsilon ? std::floor(length * res + 0.5) : 0;
  return true;
}

// Stays at 1 or more, so a thin pen at a small zoom keeps a visible width.
float Scalebar::GetZoomedPenWidth() const {
  const int w = PenWidth();
  if (w <= 0) return 1.0f;
  int num, den;
  Zoom(num, den);
  return std::max(1.0f, float(w) * float(num) / float(den));
}

// Works on a copy of the pen: the percentage in the width field is replaced by view pixels, and
// the object's own percentage must survive.
QPen Scalebar::CreateZoomedPen() const {
  int num, den;
  Zoom(num, den);
  LOGPEN pen = logpen;
  pen.lopnWidth.x = MulDiv(PenWidth(), num, den);
  return PenFromLogpen(pen);
}

// FontSize counts as points, so it is multiplied by dpi / 72 and the zoom: 16 at 96 dpi and 1:1
// gives 21 pixels. Below one pixel there is no font, and LayOut then leaves out both texts.
bool Scalebar::MakeFont(QFont& font) const {
  int num, den;
  Zoom(num, den);
  const int height = MulDiv(FontSize(), int64_t(ScreenDpiY()) * num, int64_t(den) * 72);
  if (height < 1) return false;
  const char16_t* face = measureDefaults.TEXT.logfont.lfFaceName;
  // The face name is a fixed array of 32 units, so the length search is bounded by it.
  font = QFont(QString::fromUtf16(face, qsizetype(win::U16LenBounded(face, 32))));
  font.setPixelSize(height);
  font.setWeight((style & kBarHeavy) ? QFont::Black : (style & kBarBold) ? QFont::Bold : QFont::Normal);
  return true;
}

// ---- drawing ----

void Scalebar::LayOut(QPoint a, const QString& text, bool hasText, BarLayout& out) const {
  int num, den;
  Zoom(num, den);
  int l = 0;
  // The result can be ignored because Draw and GetPaintBounds have both returned already if there
  // is no length.
  BarLength(l);
  const auto S = [&](int64_t v) { return MulDiv(v, num, den); };
  const int x = rect.left, y = rect.top, h = l / 2, W = PenWidth(), m = Margin();
  const int wz = S(W);
  out.wz = wz;
  // View positions relative to the anchor's view point `a`.
  const auto vx = [&](int64_t imageX) { return a.x() + S(imageX) - S(x); };
  // Absolute positions are scaled and then subtracted, not the offsets. As the callers pass the
  // scaled anchor as `a`, a part lands on the same rounded pixel as its image position scaled
  // directly.
  const auto vy = [&](int64_t imageY) { return a.y() + S(imageY) - S(y); };
  // The magnification text depends on this too: without a length text it is neither measured nor
  // drawn.
  out.fontOk = hasText && MakeFont(out.font);
  out.mag = HasMagnificationText() ? QString::fromStdU16String(Set()->name) : QString();
  out.textWidth = out.textHeight = out.magWidth = out.magHeight = 0;
  if (out.fontOk) {
    const QFontMetrics fm(out.font);
    out.textWidth = fm.horizontalAdvance(text), out.textHeight = fm.height();
    if (!out.mag.isEmpty()) out.magWidth = fm.horizontalAdvance(out.mag), out.magHeight = fm.height();
  }
  // The length text ends one pen width above the line and the magnification text starts one below
  // it, where the full ticks end. Both are centred on the anchor.
  out.textRect = QRect(QPoint(a.x() - out.textWidth / 2, vy(y - W) - out.textHeight), QSize(out.textWidth, out.textHeight));
  out.magRect = QRect(QPoint(a.x() - out.magWidth / 2, vy(y + W)), QSize(out.magWidth, out.magHeight));
  out.box = QRect();
  if (!(style & kBarTransparent)) {
    // Starts from the bar with its margin and then grows to take in the texts, which may be wider
    // than a short bar. The texts are padded sideways only.
    QRect box(QPoint(vx(x - h - W / 2 - m), vy(y - m - W)), QPoint(vx(x - h + l + W / 2 + m), vy(y + m + W)));
    if (out.fontOk) {
      box.adjust(-wz / 2, 0, wz / 2, 0);
      box = box.united(out.textRect.adjusted(-S(m), 0, S(m), 0));
      if (out.magWidth > 0) box = box.united(out.magRect.adjusted(-S(m), 0, S(m), 0));
    }
    out.box = box;
  }
  out.x0 = vx(x - h), out.x1 = vx(x - h + l), out.yb = vy(y);
  // Half ticks stop at the line; full ticks continue one pen width below it.
  out.top = vy(y - W), out.bottom = (style & kBarHalfTicks) ? out.yb : vy(y + W);
}

void Scalebar::DrawUnrotated(QPainter& painter, QPoint a, const QString& text, bool hasText) {
  BarLayout b;
  LayOut(a, text, hasText, b);
  // Kept in view pixels for HitTest and BoxedArea, which scale them back to image pixels.
  // GetPaintBounds measures for itself and does not touch them.
  textWidth = b.textWidth, textHeight = b.textHeight, magWidth = b.magWidth, magHeight = b.magHeight;
  // The background has to come first, or it would cover the line and texts.
  if (!(style & kBarTransparent)) painter.fillRect(b.box, ColourOf(backColour));
  painter.setPen(CreateZoomedPen());
  painter.drawLine(b.x0, b.yb, b.x1, b.yb);
  if (!(style & kBarNoTicks)) {
    // The ticks are moved inwards by half the pen so that they end flush with the line: with x0 =
    // 100 and a pen of 4, the tick is centred on 102.
    painter.drawLine(b.x0 + b.wz / 2, b.top, b.x0 + b.wz / 2, b.bottom);
    painter.drawLine(b.x1 - b.wz / 2, b.top, b.x1 - b.wz / 2, b.bottom);
  }
  if (b.fontOk) {
    painter.setFont(b.font);
    painter.setPen(ColourOf(textColour));
    const int flags = Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine;
    if (!b.textRect.isEmpty()) painter.drawText(b.textRect, flags, text);
    if (b.magWidth > 0 && !b.magRect.isEmpty()) painter.drawText(b.magRect, flags, b.mag);
  }
}

// Has to cover everything Draw paints, so it uses the same anchor, text and layout. A bar without
// a length gives an empty rectangle.
QRect Scalebar::GetPaintBounds() const {
  int l = 0;
  if (!BarLength(l)) return {};
  int num, den;
  Zoom(num, den);
  QString text;
  const bool hasText = FormatText(text);
  const QPoint a(MulDiv(rect.left, num, den), MulDiv(rect.top, num, den));
  BarLayout b;
  LayOut(a, text, hasText, b);
  // The bar with its ticks and their pen, the texts and the background box, upright.
  const int pen = std::max(1, b.wz) + 2;
  QRect upright = QRect(QPoint(std::min(b.x0, b.x1), std::min(b.top, b.yb)), QPoint(std::max(b.x0, b.x1), std::max(b.bottom, b.yb)))
                      .adjusted(-pen, -pen, pen, pen);
  if (b.fontOk) {
    if (!b.textRect.isEmpty()) upright |= b.textRect.adjusted(-2, -2, 2, 2);
    if (b.magWidth > 0 && !b.magRect.isEmpty()) upright |= b.magRect.adjusted(-2, -2, 2, 2);
  }
  if (!b.box.isEmpty()) upright |= b.box.adjusted(-1, -1, 1, 1);
  // Turned about the anchor as the drawing turns it.
  QTransform turn;
  // The last call acts on a point first: the anchor moves to the origin, the turn follows, then
  // the move back.
  turn.translate(a.x(), a.y());
  turn.rotate(90.0 * (rotation & 3));
  turn.translate(-a.x(), -a.y());
  return turn.mapRect(upright).adjusted(-1, -1, 1, 1);
}

void Scalebar::Draw(QPainter& painter, bool output) {
  (void)output;
  int l = 0;
  if (!BarLength(l)) return;
  int num, den;
  Zoom(num, den);
  QString text;
  const bool hasText = FormatText(text);
  const QPoint a(MulDiv(rect.left, num, den), MulDiv(rect.top, num, den));
  // Save and restore keep the turn, pen, font and render hint from leaking into whatever is
  // painted next.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  // A turned bar is the upright one turned about its anchor: the text of a half turn lies below
  // the bar, upside down.
  painter.translate(a);
  painter.rotate(90.0 * (rotation & 3));
  painter.translate(-a);
  DrawUnrotated(painter, a, text, hasText);
  painter.restore();
}

// ---- hit tests ----

bool Scalebar::HitTest(QPoint p) const {
  MRect bar;
  if (!GetBarRect(bar)) return false;
  int num, den;
  Zoom(num, den);
  // The point is in image pixels but the minimum distance is in view pixels, so it shrinks as the
  // zoom grows: at 2:1 it covers half as many image pixels.
  const double minimum = MIN_HIT_DISTANCE * den / num;
  const int W = PenWidth(), m = Margin();
  // With a background, the whole filled area counts as the bar, margins included.
  if (!(style & kBarTransparent)) {
    std::vector<MRect> parts;
    BoxedArea(parts);
    for (const MRect& r : parts)
      if (InsideGrown(r, p, minimum)) return true;
    return false;
  }
  (void)m;
  // GetBarRect already includes half the pen; another half reaches the ends of the full ticks.
  if (InsideGrown(Grow(bar, W / 2, W / 2), p, minimum)) return true;
  const QPoint a = Anchor();
  // Sizes from the last drawing, converted from view to image pixels. They are laid out upright as
  // in LayOut and then turned with the bar.
  const int tw = MulDiv(textWidth, den, num), th = MulDiv(textHeight, den, num);
  const int mw = MulDiv(magWidth, den, num), mh = MulDiv(magHeight, den, num);
  if (textWidth > 0 && textHeight > 0 &&
      InsideGrown(TurnAbout(MRect{a.x() - tw / 2, a.y() - W - th, a.x() - tw / 2 + tw, a.y() - W}, a, rotation), p, minimum))
    return true;
  if (HasMagnificationText() && magWidth > 0 && magHeight > 0 &&
      InsideGrown(TurnAbout(MRect{a.x() - mw / 2, a.y() + W, a.x() - mw / 2 + mw, a.y() + W + mh}, a, rotation), p, minimum))
    return true;
  return false;
}

// Appends the padded bar and text rectangles in image pixels, turned like the drawing. HitTest
// uses them for bars with a background, IsInsideRect for all bars. Fails only if the bar has no
// length.
bool Scalebar::BoxedArea(std::vector<MRect>& parts) const {
  MRect bar;
  if (!GetBarRect(bar)) return false;
  int num, den;
  Zoom(num, den);
  const int W = PenWidth(), m = Margin();
  parts.push_back(Grow(bar, m + W / 2, m + W / 2));
  // Without measured text the bar alone is the area, which is still a success.
  if (textWidth <= 0 || textHeight <= 0) return true;
  const QPoint a = Anchor();
  const int tw = MulDiv(textWidth, den, num), th = MulDiv(textHeight, den, num);
  parts.push_back(TurnAbout(MRect{a.x() - tw / 2 - m, a.y() - W - th, a.x() - tw / 2 + tw + m, a.y() - W}, a, rotation));
  if (HasMagnificationText() && magWidth > 0 && magHeight > 0) {
    const int mw = MulDiv(magWidth, den, num), mh = MulDiv(magHeight, den, num);
    parts.push_back(TurnAbout(MRect{a.x() - mw / 2 - m, a.y() + W, a.x() - mw / 2 + mw + m, a.y() + W + mh}, a, rotation));
  }
  return true;
}

// Each part must lie within the rectangle, margins included even if no background is drawn.
// Touching edges count as inside.
bool Scalebar::IsInsideRect(const MRect& r) const {
  std::vector<MRect> parts;
  if (!BoxedArea(parts)) return false;
  const MRect n = r.Normalized();
  for (const MRect& p : parts) {
    const MRect q = p.Normalized();
    if (q.left < n.left || q.right > n.right || q.top < n.top || q.bottom > n.bottom) return false;
  }
  return true;
}

// ---- records ----

bool Scalebar::Serialize(RecordWriter& out, int dx, int dy) const {
  // The order and width of the fields are the record format; Deserialize reads them in the same
  // sequence after the base.
  WriteBase(out, dx, dy);
  out.U32(fontPercent), out.U32(textColour), out.U32(backColour);
  out.F64(length);
  out.I32(pixelLength);
  out.U32(style), out.U32(rotation);
  return out.ok();
}

bool Scalebar::Deserialize(RecordReader& in, int version) {
  if (!ReadBase(in, version)) return false;
  in.U32(fontPercent), in.U32(textColour), in.U32(backColour);
  in.F64(length);
  in.I32(pixelLength);
  in.U32(style);
  // Records before version 7 have no rotation field; reading one would consume bytes that belong
  // to something else.
  if (version >= 7) in.U32(rotation);
  if (!in.ok()) return false;
  rotation &= 3;
  // A NaN or infinite length becomes 0, which BarLength rejects unless a pixel length is present.
  if (!std::isfinite(length)) length = 0;
  if (version < 8) {
    // Older blocks kept both sizes in image pixels.
    const int h = ImageHeight();
    // Inverts PenWidth and FontSize: a stored font size of 16 at image height 1024 gives 16 *
    // 102400 / (1024 * 16) = 100 percent. Results outside 25 to 400 fall back to 100 instead of
    // being clamped, as does an image without height.
    const auto percent = [&](int64_t stored, int64_t unit) {
      if (h < 1) return 100;
      const int v = MulDiv(stored, 102400, int64_t(h) * unit);
      return v < 25 || v > 400 ? 100 : v;
    };
    fontPercent = uint32_t(percent(fontPercent, 16));
    logpen.lopnWidth.x = percent(logpen.lopnWidth.x, 8);
  }
  return true;
}

// ---- property rows ----

bool Scalebar::FillPropertyRows(CPropertyRows& rows, uint32_t flag) {
  const ScalebarDefaults& d = measureDefaults.SCALEBAR;
  // Bit 1 asks for the property rows and bit 2 for the anchor's key point. The row numbers and
  // value codes have to match the cases in ApplyProperty.
  if (flag & 1) {
    rows.AddRangedValue(27, logpen.lopnWidth.x, 25, 400);
    rows.AddValueWithDefault(kRowPenColour, logpen.lopnColor, d.logpen.lopnColor);
    rows.AddRangedValue(18, fontPercent, 25, 400);
    // Heavy is tested before bold, in the same order as in MakeFont, so the row shows the weight
    // that is drawn.
    rows.AddRangedValue(22, (style & kBarHeavy) ? 2 : (style & kBarBold) ? 1 : 0, 0, 2);
    rows.AddValueWithDefault(9, textColour, d.color);
    rows.AddValue(21, (style & kBarTransparent) ? 1 : 0);
    rows.AddValueWithDefault(20, backColour, d.bkcolor);
    rows.AddValue(39, (style & kBarMagnification) ? 1 : 0);
    rows.AddRangedValue(26, rotation, 0, 3);
    // 0 is no ticks, 1 full ticks and 2 half ticks, the same coding as the default setting.
    rows.AddRangedValue(32, (style & kBarNoTicks) ? 0 : (style & kBarHalfTicks) ? 2 : 1, 0, 2);
    QString text;
    FormatText(text);
    rows.AddText(19, text);
  }
  if (flag & 2) rows.AddKeyPoint(LoText("ids_sheet7"), Anchor());
  return true;
}

// Returns true for a row it handles even if the value is the same; PropertyChanged runs only after
// a real change.
bool Scalebar::ApplyProperty(const PropertyRow& row) {
  bool changed = false;
  const auto setU = [&](uint32_t& field) {
    if (field != uint32_t(row.value)) field = uint32_t(row.value), changed = true;
  };
  const auto setFlags = [&](uint32_t next) {
    if (next != style) style = next, changed = true;
  };
  switch (row.id) {
    case 27:
      if (logpen.lopnWidth.x != int32_t(row.value)) logpen.lopnWidth.x = int32_t(row.value), changed = true;
      break;
    case 9: setU(textColour); break;
    case 18: setU(fontPercent); break;
    case 20: setU(backColour); break;
    case 26: setU(rotation); rotation &= 3; break;
    case 21: setFlags(row.value ? (style | kBarTransparent) : (style & ~kBarTransparent)); break;
    case 39: setFlags(row.value ? (style | kBarMagnification) : (style & ~kBarMagnification)); break;
    case 22:
      // All weight bits are cleared first. A leftover heavy bit would win over a new bold one in
      // MakeFont.
      setFlags((style & ~(kBarNormal | kBarBold | kBarHeavy)) | (row.value == 1 ? kBarBold : row.value == 2 ? kBarHeavy : kBarNormal));
      break;
    case 32:
      // Full ticks are the absence of both bits, so value 1 only clears.
      setFlags((style & ~(kBarNoTicks | kBarHalfTicks)) | (row.value == 0 ? kBarNoTicks : row.value == 2 ? kBarHalfTicks : 0));
      break;
    // Rows without a case here, such as the pen colour, go to ApplyPenRow, and its result is
    // returned directly.
    default: return ApplyPenRow(row);
  }
  if (changed) PropertyChanged();
  return true;
}

// The anchor is the only key point, index 0, and one axis is set per call. Returns false if the
// coordinate is unchanged, without notifying anyone.
bool Scalebar::SetKeyPoint(int index, const PropertyRow& row, int axis) {
  if (index != 0) return false;
  const int v = axis == 'X' ? row.point.x() : row.point.y();
  int32_t& a = axis == 'X' ? rect.left : rect.top;
  int32_t& b = axis == 'X' ? rect.right : rect.bottom;
  if (a == v) return false;
  // Both corners move together to keep the rectangle a single point.
  a = b = v;
  if (owner) owner->OnObjectChanged(this);
  OnGeometryChanged(false, true);
  return true;
}

bool Scalebar::EditWithDialog(QWidget* parent) {
  // The bar keeps its kind: one with a positive pixel length is asked for pixels, any other for
  // metres. A cancelled dialog or an unchanged value returns false and notifies no one.
  if (pixelLength < 1) {
    double v = length;
    if (!AskScalebarLength(parent, v) || v == length) return false;
    length = v;
  } else {
    int v = pixelLength;
    if (!AskScalebarPixels(parent, v) || v == pixelLength) return false;
    pixelLength = v;
  }
  PropertyChanged();
  return true;
}

// The length is asked for before the set is touched, so cancelling leaves no new layer behind. A
// calibrated set gets a metre bar, any other a pixel bar with 100 proposed.
bool AddScaleBarToSet(CLayerSet& set, QPoint at, QWidget* parent) {
  const int unit = currentLengthUnit;
  const bool calibrated = set.resolution > kBarEpsilon && unit >= 0 && unit < kLengthUnitCount && lengthUnits[unit].ratio > 0;
  double metres = 0;
  int pixels = 100;
  if (calibrated) {
    if (!AskScalebarLength(parent, metres) || !(metres > kBarEpsilon)) return false;
  } else if (!AskScalebarPixels(parent, pixels) || pixels <= 0) {
    return false;
  }
  // Without a current layer the first existing one is used, and a new one is added only to an
  // empty set.
  if (!set.CurrentLayer()) {
    if (set.LayerCount() == 0) set.AddLayer(nullptr);
    else set.SetCurrentLayer(0);
  }
  CLayer* layer = set.CurrentLayer();
  if (!layer) return false;
  auto bar = std::make_unique<Scalebar>(at);
  bar->length = calibrated ? metres : 0;
  // Only one of the two lengths is in use. The -1 makes BarLength fall through to metres, so the
  // bar follows later changes of the resolution.
  bar->pixelLength = calibrated ? -1 : pixels;
  bar->complete = true;
  // Ownership passes to the layer and `bar` is empty afterwards; the selection needs the returned
  // pointer.
  Mobj* added = layer->AddObject(std::move(bar));
  set.ViewState().SetSelection(added, true, false, false);
  set.CallChangeCallback();
  return true;
}
