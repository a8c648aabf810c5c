/*
 * Draws the rulers at a frame's top and left edges, with ticks labelled in pixels or in the
 * current length unit, and builds the matching unit text for the status pane. The setters store
 * zoom, calibration or guide preview and ask for a repaint; PaintScale later turns the stored
 * values into a tick position function and a label step, which one common loop draws. Live kinds
 * read their zoom from g_captureSizes instead of the ruler's own fields. Mouse presses pass an
 * event filter that brings the frame's view to the front, and the right button opens a menu whose
 * choice is posted to the main frame.
 */
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/widgets/Resources.h"
#include "app/core/MulDiv.h"
#include "app/core/LengthUnits.h"
#include "app/shell/AppCommands.h"
#include "app/view/RulerSteps.h"
#include "app/core/Dpi.h"
#include "app/widgets/Styles.h"
#include "app/core/CaptureSizes.h"
#include "app/view/LiveRulerScale.h"
#include "app/view/RulerGuides.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"
#include "platform/win/Utf.h"

namespace {

// The smallest int, used as a marker: PaintScale draws no ticks while the origin holds it.
constexpr int kUnknownOrigin = int(0x80000000);

// Made by the first ruler, kept for the program's life.
struct RulerFonts {
  QFont label;
  QFont exponent;
};
const RulerFonts& Fonts() {
  // A local static is built at the first call rather than at program load. A font that cannot be
  // created stays a default QFont.
  static const RulerFonts fonts = [] {
    RulerFonts f;
    if (auto r = CreateRotatedGuiFont(ScaleDpi(12), 0)) f.label = r->font;
    if (auto r = CreateRotatedGuiFont(ScaleDpi(7), 0)) f.exponent = r->font;
    return f;
  }();
  return fonts;
}

// Null stands for pixels: index 0 is the pixel entry, and an index outside the table is treated
// the same way.
const LengthUnitRecord* CurrentUnit() {
  return currentLengthUnit > 0 && currentLengthUnit < kLengthUnitCount ? &lengthUnits[currentLengthUnit] : nullptr;
}

QString UnitName(const LengthUnitRecord& u) {
  return QString::fromUtf16(u.name, qsizetype(win::U16LenBounded(u.name, 64)));
}

bool IsLive(int kind) { return kind == 1 || kind == 2; }

// Fill colours of the four colour schemes of styles 3 to 6.
constexpr COLORREF kSchemeFill[4] = {0xFFDBBF, 0x535353, 0xD9CAC4, 0xDDD4D0};

}  // namespace

// Below four powers of ten the label is written out: v = 5 with e = 2 gives "500", with e = -2
// "0.05". From four on, labels carry the bare value and the zero tick alone states the factor, so
// e = 5 gives "3" at a tick and 0 with the power 5 at the origin.
RulerLabel RulerTickLabel(int64_t v, int e) {
  RulerLabel l;
  if (e == 0 || v == 0 || std::abs(e) >= 4) {
    l.text = QString::number(v);
    if (v == 0 && std::abs(e) >= 4) {
      l.text += "(" + LoText("ids_mul") + "10";
      l.exponent = QString::number(e);
      l.tail = ")";
    }
  } else if (e > 0) {
    l.text = QString::number(v * int64_t(PowerOfTen64(e)));
  } else {
    l.text = QString::number(double(v) / double(PowerOfTen64(-e)), 'f', -e);
  }
  return l;
}

CScopeRuler::CScopeRuler(int orientation, int kind, QWidget* parent)
    : QWidget(parent), orientation_(orientation), kind_(kind) {
  setObjectName(orientation ? "ruler_59650" : "ruler_59649");
  // Qt then leaves the background unerased, so paintEvent has to fill the whole exposed rectangle
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  Fonts();
}

// Zero or negative values are stored as they come; PaintScale refuses them.
void CScopeRuler::SetZoom(int num, int den) {
  num_ = num;
  den_ = den;
  update();
}

void CScopeRuler::SetCalibration(double pixelsPerMetre) {
  calibration_ = pixelsPerMetre;
  update();
}

// The strip is one pixel wider than the preview line on each side: a line at x = 40 gives columns
// 39 to 41.
QRect CScopeRuler::PreviewStrip(QPoint at) const {
  return orientation_ == 0 ? QRect(at.x() - 1, 0, 3, height()) : QRect(0, at.y() - 1, width(), 3);
}

// A zero x or a y that is not positive ends the preview; other positions move it.
void CScopeRuler::OnGuidePreview(int screenX, int screenY) {
  if (screenX != 0 && screenY > 0) {
    // The old strip is marked before preview_ changes, otherwise the former line would stay on
    // screen.
    if (previewShown_) update(PreviewStrip(preview_));
    preview_ = mapFromGlobal(QPoint(screenX, screenY));
    previewShown_ = true;
    update(PreviewStrip(preview_));
  } else if (previewShown_) {
    previewShown_ = false;
    update(PreviewStrip(preview_));
  }
}

void SetRulersCalibration(CScopeFrame* frame, double pixelsPerMetre) {
  if (!frame) return;
  for (int o = 0; o < 2; ++o)
    if (CScopeRuler* r = frame->Ruler(o)) r->SetCalibration(pixelsPerMetre);
}

// ---- painting -------------------------------------------------------------------------------

void CScopeRuler::paintEvent(QPaintEvent* e) {
  if (e->rect().isEmpty()) return;
  QPainter p(this);
  const int style = CurrentUiStyle();
  // Styles 3 to 6 index the table from 0, so style 5 takes entry 2; other styles use the general
  // face colour.
  p.fillRect(e->rect(), FromColorRef(style >= 3 && style <= 6 ? kSchemeFill[style - 3] : GetStyleFaceColor()));
  PaintScale(p, e->rect());
  const auto* frame = dynamic_cast<CScopeFrame*>(parentWidget());
  if (frame) PaintRulerGuideMarks(p, this, frame->View());
  const int R = CScopeFrame::RulerThickness();
  p.setPen(FromColorRef(GetStyleTextColor()));
  // The top ruler also spans the corner above the left ruler, so its edge line starts only at R -
  // 1.
  if (orientation_ == 0) p.drawLine(R - 1, height() - 1, width(), height() - 1);
  else p.drawLine(width() - 1, 0, width() - 1, height());
  if (previewShown_) {
    QPen dotted(Qt::red, 1, Qt::DotLine);
    p.setPen(dotted);
    if (orientation_ == 0) p.drawLine(preview_.x(), ScaleDpi(8), preview_.x(), height());
    else p.drawLine(ScaleDpi(8), preview_.y(), width(), preview_.y());
  }
}

void CScopeRuler::PaintScale(QPainter& p, const QRect& update) {
  const bool top = orientation_ == 0;
  const int R = CScopeFrame::RulerThickness();
  const int origin = top ? originX_ : originY_;
  if (origin == kUnknownOrigin) return;
  // The top ruler begins R pixels left of the view, hence the shift; the left ruler starts level
  // with it.
  const int base = origin + (top ? R : 0);  // image coordinate 0 along the ruler
  const int start = top ? R : 0, length = top ? width() : height();
  const bool live = IsLive(kind_);
  const CaptureSizeRecord& c = g_captureSizes;
  if (live && (c.previewWidth <= 0 || c.previewHeight <= 0)) return;

  // Tick k lies at base + position(k); its label value and exponent.
  std::function<double(int64_t)> position;
  int64_t labelStep = 0;  // label value of tick k: k * labelStep / labelDiv
  int64_t labelDiv = 1;
  int exponent = 0;
  const LengthUnitRecord* unit = CurrentUnit();
  const bool pixels = live ? LiveRulerInPixels(Env().astronomy) : (!unit || calibration_ <= 0);
  if (pixels) {
    const int num = live ? c.zoomNumerator : num_, den = live ? c.zoomDenominator : den_;
    if (num <= 0 || den <= 0) return;
    const int s = RulerTickDivisor(num, den);
    // Tick k marks image pixel k * s. With s = 10 at zoom 1/2, tick 10 stands for pixel 100 and
    // lies 50 screen pixels from base.
    position = [s, num, den](int64_t k) { return double(MulDiv(int(k * s), num, den)); };
    labelStep = s;
  } else if (live) {
    const int m = top ? ComputeLiveRulerStepX(exponent) : ComputeLiveRulerStepY(exponent);
    // Ten minor ticks make one labelled step: m = 2 with exponent 1 puts labels 20 units apart and
    // ticks 2 units apart.
    const double minor = m / 10.0 * std::pow(10.0, exponent);
    position = [minor, top](int64_t k) {
      return top ? LiveLengthToScreenX(double(k) * minor, 0) : LiveLengthToScreenY(double(k) * minor, 0);
    };
    labelStep = m, labelDiv = 10;
  } else {
    if (num_ <= 0 || den_ <= 0 || unit->ratio <= 0) return;
    const int m = ComputeRulerStep(num_, den_, calibration_, 1, exponent, *unit);
    const double minor = m / 10.0 * std::pow(10.0, exponent);
    // Units become metres through ratio, then image pixels, then screen pixels. With 0.1 unit per
    // tick, 1000 units to the metre, 100000 pixels per metre and zoom 1/2, a tick takes 5 pixels.
    const double scale = minor * num_ / den_ * calibration_ / unit->ratio;
    position = [scale](int64_t k) { return std::round(double(k) * scale); };
    labelStep = m, labelDiv = 10;
  }
  // Spacing of the minor ticks; a scale that cannot show separate ticks draws none.
  const double spacing = position(10) / 10.0;
  // The spacing divides just below and the loop ends when a tick passes the ruler's length, so
  // zero, negative and NaN must stop here.
  if (!std::isfinite(spacing) || spacing < 1) return;

  const QColor text = FromColorRef(GetStyleTextColor());
  p.save();
  p.setPen(QPen(text, 1, Qt::SolidLine));
  const int inset = ScaleDpi(5), minorEnd = ScaleDpi(15);
  const QFontMetrics metrics(Fonts().label), small(Fonts().exponent);
  // Ticks left of the visible start are skipped without walking through them.
  int64_t k = std::max<int64_t>(0, int64_t(std::floor((start - base) / spacing)) - 1);
  for (;; ++k) {
    const double at = position(k);
    if (!std::isfinite(at)) break;
    const int pos = base + int(std::lround(at));
    if (pos >= length) break;
    if (pos < start) continue;
    // k counts from image coordinate 0, not from the visible start, so major ticks keep their
    // places in the image while it scrolls.
    const bool major = k % 10 == 0;
    if (top) p.drawLine(pos, R - 1, pos, major ? 1 : minorEnd);
    else p.drawLine(R - 1, pos, major ? 1 : minorEnd, pos);
    if (!major) continue;
    // Major ticks are multiples of 10, so dividing by a labelDiv of 10 is exact: k = 30 with a
    // step of 2 gives 6.
    const RulerLabel label = RulerTickLabel(k * labelStep / labelDiv, exponent);
    const int w = metrics.horizontalAdvance(label.text), h = metrics.height();
    const int we = label.exponent.isEmpty() ? 0 : small.horizontalAdvance(label.exponent);
    const int wt = label.tail.isEmpty() ? 0 : metrics.horizontalAdvance(label.tail);
    const int total = w + we + wt;
    // On the left ruler the text is turned, so its height becomes the box's width.
    const QRect box = top ? QRect(pos + inset, 1, total, h) : QRect(1, pos + inset, h, total);
    if (!box.intersects(update)) continue;
    p.save();
    if (top) {
      p.translate(pos + inset, 1);
    } else {
      // The left ruler's labels run downwards.
      p.translate(1 + h, pos + inset);
      // The turn swings the text's height to the left, which is why the start point lies h to the
      // right: the label ends up from column 1 on.
      p.rotate(90);
    }
    p.setFont(Fonts().label);
    p.drawText(QRect(0, 0, w, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label.text);
    if (we) {
      p.setFont(Fonts().exponent);
      p.drawText(QRect(w, 0, we, small.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label.exponent);
      p.setFont(Fonts().label);
    }
    if (wt) p.drawText(QRect(w + we, 0, wt, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label.tail);
    p.restore();
  }
  p.restore();
}

// ---- mouse ------------------------------------------------------------------------------------

bool CScopeRuler::eventFilter(QObject* watched, QEvent* e) {
  // A click on a ruler keeps the frame's view the active view.
  if (watched == this && e->type() == QEvent::MouseButtonPress) {
    auto* frame = dynamic_cast<CScopeFrame*>(parentWidget());
    if (frame && frame->View()) {
      QMdiSubWindow* sub = frame->SubWindow();
      // Changing the active subwindow and re-activating the view are alternatives; the focus is
      // then set if neither moved it.
      if (sub && sub->mdiArea() && sub->mdiArea()->activeSubWindow() != sub) {
        sub->mdiArea()->setActiveSubWindow(sub);
      } else if (!frame->View()->hasFocus()) {
        // Already the active view with the focus elsewhere: it is activated again.
        frame->View()->OnActivateView(true);
      }
      if (!frame->View()->hasFocus()) frame->View()->setFocus(Qt::MouseFocusReason);
    }
  }
  // The press is passed on, so the ruler's own handler can still open its menu.
  return QWidget::eventFilter(watched, e);
}

void CScopeRuler::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    ShowContextMenu(e->position().toPoint());
    return;
  }
  QWidget::mousePressEvent(e);
}

void CScopeRuler::ShowContextMenu(QPoint at) {
  const bool astronomy = Env().astronomy;
  // The menu owns its actions, so the chosen command number must be read before this pointer goes
  // out of scope.
  std::unique_ptr<QMenu> menu(LoadPopupMenu(astronomy ? 461 : 221, this));
  if (!menu) return;
  menu->setObjectName(astronomy ? "menu_461" : "menu_221");
  lokyra_menu(menu.get());
  if (!astronomy && !menu->actions().isEmpty())
    if (QMenu* units = menu->actions().front()->menu()) FillUnitMenu(units);
  WatchPopupCommandStates(menu.get());
  QAction* chosen = menu->exec(mapToGlobal(at));
  // exec runs its own event loop, so the main frame is tested afterwards. An entry that merely
  // opens a submenu carries no command.
  if (chosen && !chosen->menu() && g_mainFrame)
    ui::Post(g_mainFrame.data(), msg::kCommand, WPARAM(chosen->data().toUInt()), 0);
}

// ---- status pane ------------------------------------------------------------------------------

QString RulerMultiplierText(const CScopeFrame& frame) {
  const QString pixel = UnitName(lengthUnits[0]);
  const LengthUnitRecord* unit = CurrentUnit();
  // The factor appears once the exponent reaches the threshold, 3 for stills and 4 for live kinds:
  // a still with e = 3 reads "name x1000", with e = -3 "name 1/1000", with e = 2 just the name.
  int e = 0, threshold = 3;
  if (IsLive(frame.Kind())) {
    if (LiveRulerInPixels(Env().astronomy) || !unit) return pixel;
    // Called for the exponent it writes to e; the step it returns is not needed.
    ComputeLiveRulerStepX(e);
    threshold = 4;
  } else {
    const CScopeRuler* top = frame.Ruler(0);
    if (!unit || !top || top->Calibration() <= 0) return pixel;
    ComputeRulerStep(top->ZoomNum(), top->ZoomDen(), top->Calibration(), 1, e, *unit);
  }
  const QString name = UnitName(*unit);
  if (std::abs(e) < threshold) return name;
  const qlonglong power = qlonglong(PowerOfTen64(std::abs(e)));
  return e > 0 ? QString("%1 x%2").arg(name).arg(power) : QString("%1 1/%2").arg(name).arg(power);
}
