// Keys of the image view that come before scrolling and zoom: Ctrl/Shift + arrow move the
// calibration line's ends, and on a live source the engine's watermark and marker; Ctrl and
// Shift refresh the measuring cursor.
#include "app/view/ScopeView.h"

#include <QCursor>
#include <QKeyEvent>

#include "app/core/LayerSet.h"
#include "app/engine/Trelvo.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewModules.h"

namespace {

// Key symbols of the right-hand modifiers as the window system reports them.
constexpr quint32 kRightShiftSymbol = 0xFFE2, kRightControlSymbol = 0xFFE4;
constexpr uint8_t kLeftCtrl = 1, kRightCtrl = 2, kLeftShift = 4, kRightShift = 8;

// The step of an arrow key in image pixels (rows grow downwards); false for other keys.
bool ArrowStep(int key, int& dx, int& dy) {
  dx = key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : 0;
  dy = key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1 : 0;
  return dx != 0 || dy != 0;
}

}  // namespace

void CScopeView::TrackModifierSide(const QKeyEvent* e, bool pressed) {
  uint8_t bit = 0;
  if (e->key() == Qt::Key_Control) bit = e->nativeVirtualKey() == kRightControlSymbol ? kRightCtrl : kLeftCtrl;
  else if (e->key() == Qt::Key_Shift) bit = e->nativeVirtualKey() == kRightShiftSymbol ? kRightShift : kLeftShift;
  if (pressed) modifierSides_ |= bit;
  else modifierSides_ &= uint8_t(~bit);
  // A modifier let go while another window had the keys is not held any more.
  const Qt::KeyboardModifiers mods = e->modifiers();
  if (!(mods & Qt::ControlModifier) && e->key() != Qt::Key_Control) modifierSides_ &= uint8_t(~(kLeftCtrl | kRightCtrl));
  if (!(mods & Qt::ShiftModifier) && e->key() != Qt::Key_Shift) modifierSides_ &= uint8_t(~(kLeftShift | kRightShift));
}

bool CScopeView::CalibrationArrowKey(const QKeyEvent* e) {
  int dx = 0, dy = 0;
  const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
  if (!mods || !ArrowStep(e->key(), dx, dy) || !modules::CalibrationDialogOpen(this)) return false;
  // A left modifier moves the first end; only right ones the second. A side the window system
  // did not report counts as the left.
  const bool onlyRight = (modifierSides_ & (kRightCtrl | kRightShift)) && !(modifierSides_ & (kLeftCtrl | kLeftShift));
  MoveLinePoints(dx, dy, onlyRight ? 1 : 0, calibLine_);
  modules::SetCalibrationDialogLine(this, calibLine_);
  viewport()->update();
  return true;
}

bool CScopeView::LiveOverlayArrowKey(const QKeyEvent* e) {
  int dx = 0, dy = 0;
  const bool ctrl = e->modifiers() & Qt::ControlModifier, shift = e->modifiers() & Qt::ShiftModifier;
  if (!(ctrl || shift) || !IsLiveKind(kind_) || !ArrowStep(e->key(), dx, dy)) return false;
  TrelvoSource* s = frame_ ? frame_->EngineSource() : nullptr;
  if (!s) return false;
  const bool watermark = trelvo_water_can(s) != 0, marker = trelvo_markergeo_can(s) != 0;
  auto moveWatermark = [&] {
    int x = dx, y = dy;
    return trelvo_water_move(s, &x, &y) >= 0;
  };
  auto moveMarker = [&] { return trelvo_markergeo_move(s, dx, dy), true; };
  if (ctrl && shift) {
    // Left and right turn the watermark by a degree; up and down move the marker first.
    if (dx != 0 && watermark) return trelvo_water_rotate(s, dx * 1000), true;
    if (marker) return moveMarker();
    return watermark && moveWatermark();
  }
  if (ctrl) return marker && moveMarker();
  return watermark && moveWatermark();
}

bool CScopeView::MeasureModifierKey(const QKeyEvent* e) {
  if (e->key() != Qt::Key_Control && e->key() != Qt::Key_Shift) return false;
  if (Env().astronomy || toolMode_ != 2) return false;
  const core::LayerSet* layers = modules::Layers(this);
  if (!layers || !layers->HasCurrentLayer()) return false;
  // The cursor shows what the held keys make of a click: asked again as by a move that is not real.
  HandleMouseMove(false, e->modifiers(), viewport()->mapFromGlobal(QCursor::pos()));
  return true;
}

void CScopeView::keyReleaseEvent(QKeyEvent* e) {
  TrackModifierSide(e, false);
  MeasureModifierKey(e);
  QAbstractScrollArea::keyReleaseEvent(e);
}
