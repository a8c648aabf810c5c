// Aiming reticles over a live camera image: crosshairs, a circle, a circle with a hole. A screen
// overlay only; never burned into images.
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "app/core/CommandIds.h"
#include "app/core/MulDiv.h"
#include "app/core/Dpi.h"
#include "app/core/Profile.h"
#include "app/widgets/Styles.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"

namespace {

// Draws an aiming mark over a live view and handles the commands that switch, centre and store it.
// The shared state is reticleCentre_, kept in image pixels, so the mark stays on the same image
// spot when the view scrolls or zooms. A command changes that state and requests a repaint; the
// painters then convert the centre to screen pixels and skip a negative centre, which stands for
// none set.
QPen ReticlePen() {
  // The colour is a setting of the astronomy edition; the microscopy edition keeps red.
  int c = 255;
  if (Env().astronomy && Env().profile) c = Env().profile->GetInt("Ruler", "clrReticule", 255);
  return QPen(FromColorRef(COLORREF(c)), 0, Qt::SolidLine);
}

// Where the reticle centre lies on screen, in the painter's coordinates.
QPoint ReticleScreenCentre(QPoint centre, const QRect& imageRect) {
  // A zoom part that is not positive counts as 1. With zoom 1/2 and the image's left edge at 10,
  // image column 400 lands on 10 + 400 * 1 / 2 = 210.
  const CaptureSizeRecord& c = g_captureSizes;
  const int num = c.zoomNumerator > 0 ? c.zoomNumerator : 1, den = c.zoomDenominator > 0 ? c.zoomDenominator : 1;
  return {imageRect.left() + MulDiv(centre.x(), num, den), imageRect.top() + MulDiv(centre.y(), num, den)};
}

}  // namespace

// Inverse of the screen mapping, so denominator and numerator swap places. With a client 800 wide,
// scrolled by 100, image left at 0 and zoom 1/2, the result is (400 + 100) * 2 / 1 = 1000.
QPoint CScopeView::ClientMiddleInImage() const {
  const QRect r = GetImageRect();
  const QPoint s = ScrollPosition();
  const QSize client = viewport()->size();
  return {MulDiv(client.width() / 2 + s.x() - r.left(), GridZoomDen(), GridZoomNum()),
          MulDiv(client.height() / 2 + s.y() - r.top(), GridZoomDen(), GridZoomNum())};
}

void CScopeView::ToggleReticle(int style, int mode) {
  if (kind_ != kLive) return;
  // Choosing the active reticle again turns it off and hands the mouse back to the track tool.
  if (toolMode_ == mode) {
    reticleStyle_ = 0;
    OnToolCommand(cmd::kToolTrack);
  } else {
    SetToolMode(mode);
    if (reticleStyle_ != style) {
      reticleStyle_ = style;
      const QPoint c = reticleCentre_;
      // The old centre survives a change of style as long as it lies in the live image; in a 1280
      // wide image column 1279 still counts and 1280 does not. A negative, unset centre fails too
      // and is replaced by the middle of the window.
      const bool inside = c.x() >= 0 && c.y() >= 0 && c.x() < GetLiveImageWidth() && c.y() < GetLiveImageHeight();
      if (!inside) reticleCentre_ = ClientMiddleInImage();
    }
  }
  viewport()->update();
}

void CScopeView::OnReticleCrosshairs() { ToggleReticle(1, 3); }
void CScopeView::OnReticleCircle() { ToggleReticle(2, 4); }
void CScopeView::OnReticleCircleWithHole() { ToggleReticle(3, 5); }

void CScopeView::OnReticleCenter() {
  if (kind_ != kLive) return;
  reticleCentre_ = ClientMiddleInImage();
  viewport()->update();
}

bool CScopeView::OnReticleCommand(uint32_t id) {
  switch (id) {
    case cmd::kReticleCrosshairs: OnReticleCrosshairs(); return true;
    case cmd::kReticleCircle: OnReticleCircle(); return true;
    case cmd::kReticleCircleWithHole: OnReticleCircleWithHole(); return true;
    case cmd::kReticleCentre: OnReticleCenter(); return true;
    default: return false;
  }
}

bool CScopeView::ReticleCommandState(uint32_t id, CommandState& s) const {
  // The check mark follows the tool mode, so it goes out as soon as another tool takes over, even
  // though reticleStyle_ may keep its value.
  const bool live = kind_ == kLive;
  switch (id) {
    case cmd::kReticleCrosshairs: s = {live, toolMode_ == 3}; return true;
    case cmd::kReticleCircle: s = {live, toolMode_ == 4}; return true;
    case cmd::kReticleCircleWithHole: s = {live, toolMode_ == 5}; return true;
    case cmd::kReticleCentre: s = {live, false}; return true;
    default: return false;
  }
}

void CScopeView::StoreReticleCentre() const {
  if (kind_ != kLive || !Env().astronomy || !Env().profile) return;
  // An unset centre must not overwrite the position stored earlier.
  if (reticleCentre_.x() < 0 || reticleCentre_.y() < 0) return;
  Env().profile->WriteInt("Settings", "ptxDrawCrossCircle", reticleCentre_.x());
  Env().profile->WriteInt("Settings", "ptyDrawCrossCircle", reticleCentre_.y());
}

// ---- painters ------------------------------------------------------------------------------------

void CScopeView::DrawReticleCross(QPainter& p, const QRect& imageRect) const {
  if (reticleCentre_.x() < 0 || reticleCentre_.y() < 0) return;
  const QPoint c = ReticleScreenCentre(reticleCentre_, imageRect);
  const int X = c.x(), Y = c.y(), T = imageRect.top(), B = imageRect.top() + imageRect.height();
  const int g = ScaleDpi(3);
  p.save();
  p.setPen(ReticlePen());
  // Two parallel pairs of 45 degree lines leave a small diamond open around the target. With X
  // 200, Y 100, T 0, B 300 and side 3, the falling line runs from (103, 0) to (403, 300) and
  // passes (203, 100).
  for (int side : {-g, g}) {
    p.drawLine(T + X - Y + side, T, B + X - Y + side, B);  // falling
    p.drawLine(X + Y - T + side, T, X + Y - B + side, B);  // rising
  }
  p.restore();
}

namespace {

void DrawCircleReticle(QPainter& p, QPoint c, const QRect& imageRect, bool hole) {
  const int X = c.x(), Y = c.y(), W = imageRect.width(), H = imageRect.height();
  const int g = ScaleDpi(3);
  p.save();
  p.setPen(ReticlePen());
  p.setBrush(Qt::NoBrush);
  if (hole) {
    p.drawLine(X - W / 4, Y, X - g, Y);
    p.drawLine(X + g, Y, X + W / 4, Y);
    p.drawLine(X, Y - H / 4, X, Y - g);
    p.drawLine(X, Y + g, X, Y + H / 4);
  } else {
    p.drawLine(X - W / 4, Y, X + W / 4, Y);
    p.drawLine(X, Y - H / 4, X, Y + H / 4);
  }
  // Both radii come from the shorter side, so the rings fit either orientation: an image shown at
  // 1600 x 1200 gets radii 75 and 100, with arms of 400 and 300.
  const int m = std::min(W, H);
  for (int r : {m / 16, m / 12}) p.drawEllipse(QPoint(X, Y), r, r);
  p.restore();
}

}  // namespace

void CScopeView::DrawReticleCircle(QPainter& p, const QRect& imageRect) const {
  if (reticleCentre_.x() < 0 || reticleCentre_.y() < 0) return;
  DrawCircleReticle(p, ReticleScreenCentre(reticleCentre_, imageRect), imageRect, false);
}

void CScopeView::DrawReticleCircleWithHole(QPainter& p, const QRect& imageRect) const {
  if (reticleCentre_.x() < 0 || reticleCentre_.y() < 0) return;
  DrawCircleReticle(p, ReticleScreenCentre(reticleCentre_, imageRect), imageRect, true);
}
