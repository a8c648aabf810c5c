/*
 * Burns a watermark, a marker and a text block into live frames. The setters store their values
 * under one mutex and raise a version number. Apply takes the same mutex for each frame and
 * repaints the cached transparent drawing when the version, the frame size or the date text has
 * changed. Painting also notes for each row the span that holds visible pixels, so blending can
 * skip the rest. A new setting that affects the picture must raise the version too, or the old
 * drawing stays in use.
 */
#include "app/engine/Overlay.h"

#include "platform/win/Clock.h"
#include "platform/win/WinTypes.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <cstring>

namespace trelvo {
namespace {

// Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
QColor FromColorRef(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// T is the frame's sample type. On a little-endian machine the drawing's bytes lie in memory as B,
// G, R, A, the frame's own colour order, so channel c matches on both sides.
template <class T>
void BlendRows(Frame& f, const QImage& img, const std::vector<std::pair<int, int>>& spans) {
  const size_t stride = f.Stride();
  // Multiplying by 257 stretches 8 bits to 16 exactly: 255 becomes 65535.
  const uint32_t scale = sizeof(T) == 1 ? 1 : 257;
  for (int y = 0; y < f.height; ++y) {
    const auto [x0, x1] = spans[size_t(y)];
    if (x0 >= x1) continue;
    const uint8_t* src = img.constScanLine(y);
    // The drawing is top-down and the frame bottom-up, so drawing row 0 goes to the last stored
    // row.
    T* dst = reinterpret_cast<T*>(f.bits.data() + stride * size_t(f.height - 1 - y));
    for (int x = x0; x < x1; ++x) {
      const uint8_t* s = src + 4 * x;
      const uint32_t a = s[3];
      if (!a) continue;
      T* d = dst + 3 * x;
      // The drawing's colour is already multiplied by its alpha, so only the frame's sample is
      // weighted. With alpha 128, drawing 64 and frame 200: 64 + (200 * 127 + 127) / 255 = 164.
      for (int c = 0; c < 3; ++c) d[c] = T(s[c] * scale + (uint32_t(d[c]) * (255 - a) + 127) / 255);
    }
  }
}

}  // namespace

bool Overlay::SetWatermark(const void* bitmap) {
  if (!bitmap) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, bitmap, sizeof h);
  if (h.biSize != 40 || h.biBitCount != 32 || h.biWidth <= 0 || h.biHeight == 0) return false;
  // Widened before negating, since the lowest 32-bit height has no positive counterpart.
  const int64_t w = h.biWidth, ht = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
  if (w > 16384 || ht > 16384) return false;
  QImage img(int(w), int(ht), QImage::Format_ARGB32_Premultiplied);
  if (img.isNull()) return false;
  const auto* px = static_cast<const uint8_t*>(bitmap) + 40;
  for (int64_t y = 0; y < ht; ++y) {
    // A positive height stores the bottom row first.
    const int64_t row = h.biHeight > 0 ? ht - 1 - y : y;
    // Source rows are w * 4 bytes without padding. The caller must supply all ht of them after the
    // header, as the length cannot be checked here.
    std::memcpy(img.scanLine(int(y)), px + row * w * 4, size_t(w) * 4);
  }
  return SetWatermarkImage(std::move(img));
}

bool Overlay::SetWatermarkImage(QImage image) {
  if (image.isNull()) return false;
  std::lock_guard lock(mu_);
  water_ = std::move(image);
  ++version_;
  return true;
}

void Overlay::ClearWatermark() {
  std::lock_guard lock(mu_);
  water_ = QImage();
  ++version_;
}

bool Overlay::HasWatermark() {
  std::lock_guard lock(mu_);
  return !water_.isNull();
}

void Overlay::MoveWatermark(int* dx, int* dy) {
  std::lock_guard lock(mu_);
  // A null pointer leaves its axis where it is. From offset 10, a move of 5 hands back 15.
  waterX_ += dx ? *dx : 0;
  waterY_ += dy ? *dy : 0;
  if (dx) *dx = waterX_;
  if (dy) *dy = waterY_;
  ++version_;
}

int Overlay::RotateWatermark(int delta) {
  std::lock_guard lock(mu_);
  // The remainder keeps its sign: 350000 + 20000 gives 10000, while 0 - 10000 stays -10000. The
  // sum is taken in 64 bits so that a large delta cannot overflow.
  waterAngle_ = int((int64_t(waterAngle_) + delta) % 360000);
  ++version_;
  return waterAngle_;
}

void Overlay::SetMarkerGeo(const MarkerGeo& geo) {
  std::lock_guard lock(mu_);
  geo_ = geo;
  // Clamped in the stored copy, so the drawing can rely on a type of 0 to 5 and, below, on sizes
  // of at most 100 percent.
  geo_.type = std::clamp(geo_.type, 0, 5);
  for (auto& s : geo_.size) s = std::min<uint32_t>(s, 100);
  ++version_;
}

void Overlay::SetMarkerTxt(const MarkerTxt& txt) {
  std::lock_guard lock(mu_);
  txt_ = txt;
  // Weight, background and date type are stored as given; the drawing takes values outside their
  // lists as normal, transparent and no date.
  txt_.position = std::clamp(txt_.position, 1, 4);
  txt_.fontSize = std::clamp(txt_.fontSize, 0, 6);
  txt_.barSize = std::clamp(txt_.barSize, 0, 6);
  ++version_;
}

bool Overlay::HasMarker() {
  std::lock_guard lock(mu_);
  return geo_.type != 0;
}

void Overlay::MoveMarker(int dx, int dy, int* x, int* y) {
  std::lock_guard lock(mu_);
  // The sum is clamped, not the step: 45 + 10 stops at 50, and that is what the caller gets back.
  geo_.x = std::clamp(geo_.x + dx, -50, 50);
  geo_.y = std::clamp(geo_.y + dy, -50, 50);
  if (x) *x = geo_.x;
  if (y) *y = geo_.y;
  ++version_;
}

void Overlay::SetScale(int previewLength, std::u16string previewText, std::u16string objective) {
  std::lock_guard lock(mu_);
  barLength_ = std::max(0, previewLength);
  barText_ = std::move(previewText);
  objective_ = std::move(objective);
  ++version_;
}

void Overlay::SetTick(int spacing) {
  std::lock_guard lock(mu_);
  tick_ = std::max(0, spacing);
  ++version_;
}

// Takes no lock itself: Apply calls it with the mutex held, and a std::mutex must not be locked
// twice by one thread.
bool Overlay::Active() const {
  return !water_.isNull() || geo_.type != 0 || txt_.dateType != 0 || (txt_.barShown && barLength_ > 0);
}

std::u16string Overlay::DateText() const {
  if (txt_.dateType <= 0 || txt_.dateType > 5) return {};
  const win::WallTime t = win::LocalWallTime();
  char buf[64];
  // Short and long forms differ only in how much of the date is spelled out here.
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  const char* month = kMonths[std::clamp(t.month, 1, 12) - 1];
  switch (txt_.dateType) {
    case 1: std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", t.month, t.day, t.year, t.hour, t.minute, t.second); break;
    case 2: std::snprintf(buf, sizeof buf, "%s %d, %04d %02d:%02d:%02d", month, t.day, t.year, t.hour, t.minute, t.second); break;
    case 3: std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second); break;
    case 4: std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", t.month, t.day, t.year); break;
    default: std::snprintf(buf, sizeof buf, "%s %d, %04d", month, t.day, t.year); break;
  }
  return QString::fromLatin1(buf).toStdU16String();
}

void Overlay::Redraw(int w, int h, const std::u16string& dateText) {
  if (drawn_.width() != w || drawn_.height() != h) drawn_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
  spans_.assign(size_t(h), {0, 0});
  if (drawn_.isNull()) return;  // no memory for the drawing: the frame stays as it is
  drawn_.fill(Qt::transparent);
  QPainter p(&drawn_);
  p.setRenderHint(QPainter::Antialiasing, false);
  const int side = std::min(w, h);
  // Line width follows the shorter side: 1 pixel at 480, 3 at 1080.
  const int lw = std::max(1, side / 300);

  if (!water_.isNull()) {
    p.save();
    // The origin moves to the picture's centre so that it turns about itself. A 200 x 100 picture
    // at offset (10, 20) pivots on (110, 70).
    p.translate(waterX_ + water_.width() / 2.0, waterY_ + water_.height() / 2.0);
    p.rotate(waterAngle_ / 1000.0);
    p.drawImage(QPointF(-water_.width() / 2.0, -water_.height() / 2.0), water_);
    p.restore();
  }

  if (geo_.type != 0) {
    p.save();
    // An offset of 50 is a quarter of the frame: at width 800 the centre moves from 400 to 600.
    p.translate(w / 2.0 + geo_.x * w / 200.0, h / 2.0 + geo_.y * h / 200.0);
    if (geo_.type != 3) p.rotate(geo_.rotation / 1000.0);
    QPen pen(FromColorRef(geo_.colour), lw);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const bool cross = geo_.type == 1 || geo_.type == 4 || geo_.type == 5;
    if (cross) {
      const double cw = geo_.size[0] * w / 100.0, ch = geo_.size[1] * h / 100.0;
      p.drawLine(QPointF(-cw / 2, 0), QPointF(cw / 2, 0));
      p.drawLine(QPointF(0, -ch / 2), QPointF(0, ch / 2));
      if ((geo_.flags & 1) && tick_ > 0) {
        // Graduated scale: a tick every spacing pixels, every tenth one longer.
        const double t = 3.0 * lw;
        for (int k = 1; k * tick_ <= cw / 2; ++k) {
          // At line width 1 a tick reaches 3 pixels to each side, 4.5 at every fifth and 6 at
          // every tenth.
          const double len = k % 10 == 0 ? 2 * t : k % 5 == 0 ? 1.5 * t : t;
          p.drawLine(QPointF(k * tick_, -len), QPointF(k * tick_, len));
          p.drawLine(QPointF(-k * tick_, -len), QPointF(-k * tick_, len));
        }
        for (int k = 1; k * tick_ <= ch / 2; ++k) {
          const double len = k % 10 == 0 ? 2 * t : k % 5 == 0 ? 1.5 * t : t;
          p.drawLine(QPointF(-len, k * tick_), QPointF(len, k * tick_));
          p.drawLine(QPointF(-len, -k * tick_), QPointF(len, -k * tick_));
        }
      }
    }
    if (geo_.type == 2 || geo_.type == 4) {
      // A rectangle alone uses the first two sizes; beside a cross, which already takes those, it
      // uses the last two.
      const int iw = geo_.type == 2 ? 0 : 2;
      const double rw = geo_.size[iw] * w / 100.0, rh = geo_.size[iw + 1] * h / 100.0;
      p.drawRect(QRectF(-rw / 2, -rh / 2, rw, rh));
    }
    if (geo_.type == 3 || geo_.type == 5) {
      // The size is a diameter in percent of the shorter side, hence 200 for the radius: size 50
      // at side 480 gives 120.
      const double r = geo_.size[geo_.type == 3 ? 0 : 2] * side / 200.0;
      p.drawEllipse(QPointF(0, 0), r, r);
    }
    p.restore();
  }

  const bool bar = txt_.barShown && barLength_ > 0;
  if (bar || !dateText.empty()) {
    // The text block: the date line, then the bar with its text (and the objective's name).
    const int margin = std::max(4, side / 50);
    // At side 1080, bar size 2 gives 3 * 2 = 6 pixels.
    const int barThick = (txt_.barSize + 1) * std::max(1, side / 400);
    const bool fonts = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    // Fonts need the graphical application object; without it only the bar is drawn.
    std::optional<QFont> font;
    int lineH = 0;
    QString barLabel = QString::fromStdU16String(barText_);
    if (txt_.magnificationShown && !objective_.empty())
      barLabel += (barLabel.isEmpty() ? "" : "  ") + QString::fromStdU16String(objective_);
    const QString date = QString::fromStdU16String(dateText);
    const bool dateLine = fonts && !date.isEmpty();
    const bool barLine = fonts && bar && !barLabel.isEmpty();
    int blockW = bar ? barLength_ : 0;
    if (fonts) {
      font.emplace();
      // Font size 2 gives 16 pixels at side 480 and 36 at 1080, with 8 as the floor.
      font->setPixelSize(std::max(8, side * (10 + 3 * txt_.fontSize) / 480));
      font->setWeight(txt_.weight == 2 ? QFont::Black : txt_.weight == 1 ? QFont::Bold : QFont::Normal);
      p.setFont(*font);
      QFontMetrics fm(*font);
      lineH = fm.height();
      if (dateLine) blockW = std::max(blockW, fm.horizontalAdvance(date));
      if (barLine) blockW = std::max(blockW, fm.horizontalAdvance(barLabel));
    }
    // The block is measured before anything is drawn, because right and bottom positions and the
    // background need its full size. The 2 extra pixels leave one above and one below the bar.
    const int blockH = (dateLine ? lineH : 0) + (barLine ? lineH : 0) + (bar ? barThick + 2 : 0);
    const bool right = txt_.position == 2 || txt_.position == 4;
    const bool bottom = txt_.position == 3 || txt_.position == 4;
    const int x0 = right ? w - margin - blockW : margin;
    int y = bottom ? h - margin - blockH : margin;
    if (txt_.background == 1 || txt_.background == 2)
      p.fillRect(QRect(x0 - 2, y - 2, blockW + 4, blockH + 4), txt_.background == 1 ? Qt::black : Qt::white);
    if (dateLine) {
      p.setPen(FromColorRef(txt_.dateColour));
      p.drawText(QRect(x0, y, blockW, lineH), Qt::AlignLeft | Qt::AlignVCenter, date);
      y += lineH;
    }
    if (bar) {
      const QColor c = FromColorRef(txt_.barColour);
      if (barLine) {
        p.setPen(c);
        p.drawText(QRect(x0, y, blockW, lineH), Qt::AlignLeft | Qt::AlignVCenter, barLabel);
        y += lineH;
      }
      p.fillRect(QRect(x0, y + 1, barLength_, barThick), c);
    }
  }
  // Painting has to be finished before the pixels are read back below.
  p.end();

  for (int yy = 0; yy < h; ++yy) {
    const uint8_t* row = drawn_.constScanLine(yy);
    int a = 0, b = w;
    while (a < w && row[4 * a + 3] == 0) ++a;
    while (b > a && row[4 * (b - 1) + 3] == 0) --b;
    // The span is half-open. A fully transparent row ends as {w, w}, which blending skips.
    spans_[size_t(yy)] = {a, b};
  }
}

void Overlay::Apply(Frame& f) {
  std::lock_guard lock(mu_);
  if (!Active() || f.width <= 0 || f.height <= 0) return;
  // Built for every frame; with a time in it the text changes once a second, and so the drawing is
  // redone at most that often while settings and size hold.
  const std::u16string date = DateText();
  if (drawnVersion_ != version_ || drawn_.width() != f.width || drawn_.height() != f.height || date != drawnDate_) {
    Redraw(f.width, f.height, date);
    drawnVersion_ = version_;
    drawnDate_ = date;
  }
  // A failed allocation leaves a null image of width 0, which differs from the frame's width, so
  // the next frame tries again.
  if (drawn_.isNull()) return;
  if (f.bitsPerSample > 8) BlendRows<uint16_t>(f, drawn_, spans_);
  else BlendRows<uint8_t>(f, drawn_, spans_);
}

}  // namespace trelvo
