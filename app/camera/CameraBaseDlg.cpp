/*
 * Implements what the camera sections have in common: being created inside a pane group,
 * remembering where each anchored control started, and moving those controls when the width
 * changes. CreateSection builds the controls, records their rectangles as a fixed baseline, and
 * only then lets the derived section initialise and read the camera. Later width changes pass
 * through resizeEvent to Relayout, which applies LayoutAnchors to that baseline. Because nothing
 * is computed from the previous layout, repeated resizing does not accumulate rounding errors.
 */
#include "app/camera/CameraBaseDlg.h"

#include "app/camera/CameraPane.h"
#include "app/core/Dpi.h"
#include "platform/lokyra/Lokyra.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>

// The result has one entry per anchor in the same order, and Relayout depends on that to pair them
// by index. Flags are compared as whole values, so a combination of two flags counts as unknown.
// With an initial width of 200 and a current width of 260, dW is 60 and h is 30: a left-half
// control grows by 30, while a right-half control starts 30 further right and its right edge moves
// by 60.
std::vector<std::optional<RECT>> LayoutAnchors(const RECT& current, const RECT& initial,
                                               const std::vector<AnchorRecord>& anchors) {
  const int W = current.right - current.left;
  const int dW = current.right - initial.right;
  const int oW = initial.right - initial.left;
  const int h = W / 2 - oW / 2;
  const int mid = current.left + W / 2;
  std::vector<std::optional<RECT>> out;
  out.reserve(anchors.size());
  for (const AnchorRecord& r : anchors) {
    const RECT& a = r.rect;
    const int cw = a.right - a.left, ch = a.bottom - a.top;
    // An all-zero rectangle means that no control was found for the record at creation, so an
    // empty entry is kept in its place.
    if (cw == 0 && ch == 0 && a.left == 0 && a.top == 0) {
      out.emplace_back();
      continue;
    }
    RECT n = a;
    auto place = [&](int left, int width) { n.left = left, n.right = left + width, n.bottom = a.top + ch; };
    switch (r.flags) {
      case AnchorStretch: place(a.left, cw + dW); break;
      case AnchorRight: place(a.left + dW, cw); break;
      case AnchorCenter: place((W - cw) / 2, cw); break;
      case AnchorLeftHalf: place(a.left, cw + h); break;
      case AnchorRightHalf: place(a.left + h, a.right + dW - (a.left + h)); break;
      // Moves with the right edge but does not start left of the middle; when it would, it is cut
      // to begin at the middle and keeps its right margin.
      case AnchorRightHalfMin:
        if (a.left + dW < mid) place(mid, a.right + dW - mid);
        else place(a.left + dW, cw);
        break;
      case AnchorRightKeepSize: place(a.left + dW, cw); break;
      default: out.emplace_back(); continue;
    }
    out.emplace_back(n);
  }
  return out;
}

// A QDialog is a top-level window by default; the Widget flag lets it sit inside a pane group.
CCameraBaseDlg::CCameraBaseDlg(CameraControlState* s) : CVisualManagerDialog(nullptr), state(s) {
  setWindowFlags(Qt::Widget);
  setSizeGripEnabled(false);
}

CCameraBaseDlg::~CCameraBaseDlg() = default;

// Call this before CreateSection records the geometry, from BuildTemplate or OnCreated. A record
// added later keeps an empty rectangle and is not moved unless SetAnchorRect fills it.
void CCameraBaseDlg::AddAnchors(const AnchorPair* table, size_t count) {
  for (size_t i = 0; i < count; ++i) anchors_.push_back({table[i].controlId, table[i].flags, RECT{}});
}

// Returns a record with control id 0 when the id has no anchor.
AnchorRecord CCameraBaseDlg::FindAnchor(int32_t controlId) const {
  for (const AnchorRecord& r : anchors_)
    if (r.controlId == controlId) return r;
  return {};
}

void CCameraBaseDlg::SetAnchorRect(int32_t controlId, const RECT& rect) {
  for (AnchorRecord& r : anchors_)
    if (r.controlId == controlId) r.rect = rect;
}

QWidget* CCameraBaseDlg::Control(int id) const {
  return findChild<QWidget*>(QString::number(id));
}

// At 96 DPI the default section of 180 x 24 units becomes 270 x 39 pixels (180 * 6 / 4 and 24 * 13
// / 8).
QRect CCameraBaseDlg::DialogUnits(int x, int y, int w, int h) const {
  // The template font ("MS Shell Dlg" 8) measures 6 x 13 pixels at 96 DPI.
  const int bx = ScaleDpi(6), by = ScaleDpi(13);
  return QRect(MulDiv(x, bx, 4), MulDiv(y, by, 8), MulDiv(w, bx, 4), MulDiv(h, by, 8));
}

bool CCameraBaseDlg::Fbs() const {
  return state->backendKind == kBackendEngine && state->engineHandle && (state->familyFlags & kFamilyFbs);
}
bool CCameraBaseDlg::His() const {
  return state->backendKind == kBackendEngine && state->engineHandle && !Fbs() && (state->familyFlags & kFamilyHis);
}
bool CCameraBaseDlg::Sam() const {
  return state->backendKind == kBackendEngine && state->engineHandle && !Fbs() && !His() &&
         (state->familyFlags & kFamilySam);
}
bool CCameraBaseDlg::Uvc() const {
  return state->backendKind == kBackendEngine && state->engineHandle && !Fbs() && !His() && !Sam();
}

bool CCameraBaseDlg::BuildTemplate(int) {
  const QRect r = DialogUnits(0, 0, 180, 24);
  resize(r.size());
  return true;
}

bool CCameraBaseDlg::CreateSection(int templateId, QWidget* parent) {
  if (created_) {
    // Qt hides a widget when its parent changes, so the section has to be shown again afterwards.
    if (parent && parentWidget() != parent) setParent(parent);
    return true;
  }
  setParent(parent, Qt::Widget);
  if (!BuildTemplate(templateId)) return false;
  OnCreated();
  ThemeChildren(false);
  lokyra_dialog(this, GetTemplateName());
  initialRect_ = RECT{0, 0, width(), height()};
  lastWidth_ = width();
  for (AnchorRecord& r : anchors_)
    if (QWidget* c = Control(r.controlId)) {
      // QRect::right() is one less than left plus width, so the exclusive edges of a RECT are
      // computed from the size.
      const QRect g = c->geometry();
      r.rect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    }
  // Set before InitControls so that the section already counts as having a window there, yet after
  // the baseline is complete, because resizeEvent ignores sizes until this is true.
  created_ = true;
  InitControls();
  RefreshFromCamera();
  return true;
}

void CCameraBaseDlg::Relayout() {
  const RECT current{0, 0, width(), height()};
  const auto placed = LayoutAnchors(current, initialRect_, anchors_);
  setUpdatesEnabled(false);
  for (size_t i = 0; i < anchors_.size(); ++i) {
    if (!placed[i]) continue;
    if (QWidget* c = Control(anchors_[i].controlId)) {
      const RECT& n = *placed[i];
      c->setGeometry(n.left, n.top, n.right - n.left, n.bottom - n.top);
    }
  }
  setUpdatesEnabled(true);
  update();
}

void CCameraBaseDlg::NotifySection(CCameraBaseDlg* target, UINT message, LPARAM lParam) {
  if (!target && message == 1130 && pane) target = pane->FrameRateSectionInUse();
  if (target && target->HasWindow()) ui::Post(target, message, 0, lParam);
}

void CCameraBaseDlg::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: e->accept(); return;  // a section neither closes nor hides
    default: CVisualManagerDialog::keyPressEvent(e);
  }
}

void CCameraBaseDlg::resizeEvent(QResizeEvent* e) {
  CVisualManagerDialog::resizeEvent(e);
  // Returning without touching lastWidth_ while minimised means the next resize event still
  // notices a changed width.
  if (!created_ || (window() && window()->isMinimized())) return;
  if (width() != lastWidth_) {
    lastWidth_ = width();
    Relayout();
  }
}

bool CCameraBaseDlg::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  return CVisualManagerDialog::event(e);
}

void CCameraBaseDlg::setVisible(bool visible) {
  if (!visible) {
    // A hidden group keeps no control focused (Qt would move the focus to a sibling).
    QWidget* fw = QApplication::focusWidget();
    if (fw && (fw == this || isAncestorOf(fw))) fw->clearFocus();
  }
  CVisualManagerDialog::setVisible(visible);
}
