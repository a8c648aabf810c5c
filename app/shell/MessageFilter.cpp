#include "app/shell/MessageFilter.h"

#include "app/core/ColourComposites.h"
#include "app/core/ImageDocument.h"
#include "app/core/LayerSet.h"
#include "app/frame/Globals.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/shell/Splash.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QSlider>
#include <QToolBar>

namespace {

bool IsMouseOrKey(QEvent::Type t) {
  switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
      return true;
    default:
      return false;
  }
}

bool IsButtonDown(QEvent::Type t) {
  return t == QEvent::MouseButtonPress || t == QEvent::NonClientAreaMouseButtonPress;
}

}  // namespace

namespace {

// The view in which a measurement tool places a multi-click object: the one set by the tools, or
// the view of a still or the live window whose layer set is placing one.
QWidget* PlacementWindow() {
  if (g_placementWindow) return g_placementWindow;
  auto placing = [](CScopeView* v) {
    const core::LayerSet* layers = v ? v->Document().Layers() : nullptr;
    return layers && layers->PlacingObject();
  };
  for (CScopeView* v : OpenImageViews())
    if (placing(v)) return v;
  if (auto* live = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data()); live && placing(live->View()))
    return live->View();
  return nullptr;
}

// The colour composite dialog F8 applies.
QWidget* CompositeDialog() {
  const core::ColourComposites* composites = EnvService<core::ColourComposites>();
  return composites ? composites->CompositeDialog() : nullptr;
}

}  // namespace

bool CAppMessageFilter::HoldForPlacement(QWidget* target, QEvent* e) {
  if (astronomy_ || !IsMouseOrKey(e->type())) return false;
  QWidget* placement = PlacementWindow();
  if (!placement) return false;
  if (target == placement || placement->isAncestorOf(target)) {
    // Keys reach the view itself, past any shortcut.
    if (e->type() == QEvent::ShortcutOverride) e->accept();
    return false;
  }
  // The zoom box of the main toolbar stays usable.
  for (QWidget* w = target; w; w = w->parentWidget()) {
    if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->objectName() == "cmd_30980") return false;
    if (qobject_cast<QToolBar*>(w)) break;
  }
  if (IsButtonDown(e->type())) QApplication::beep();
  return true;
}

namespace {
bool g_spaceHeld = false;

QDialog* DialogOf(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    if (auto* dlg = qobject_cast<QDialog*>(p)) return dlg;
    if (p->isWindow()) break;
  }
  return nullptr;
}
}  // namespace

bool SpaceBarHeld() { return g_spaceHeld; }
void SetSpaceBarHeld(bool held) { g_spaceHeld = held; }

bool CAppMessageFilter::eventFilter(QObject* watched, QEvent* e) {
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w) return false;
  const QEvent::Type t = e->type();
  if ((t == QEvent::KeyPress || t == QEvent::KeyRelease) && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space &&
      !static_cast<QKeyEvent*>(e)->isAutoRepeat())
    g_spaceHeld = t == QEvent::KeyPress;
  if (t == QEvent::ApplicationDeactivate || t == QEvent::WindowDeactivate) g_spaceHeld = false;
  // Mouse wheel over a slider in a dialog: the dialog refreshes its preview. Layouts put sliders
  // inside group widgets, so the dialog is the nearest dialog above the slider (an embedded
  // section dialog counts as its own dialog).
  if (t == QEvent::Wheel) {
    if (auto* slider = qobject_cast<QSlider*>(w)) {
      if (auto* dlg = DialogOf(slider)) {
        QMetaObject::invokeMethod(slider, [slider, dlg = QPointer<QDialog>(dlg)] {
          if (dlg) ui::Post(dlg, msg::kSliderWheel, reinterpret_cast<WPARAM>(ui::HandleOf(slider)), slider->value());
        }, Qt::QueuedConnection);
      }
    }
  }
  if (t == QEvent::Paint || t == QEvent::UpdateRequest) return false;
  if (HoldForPlacement(w, e)) return true;
  // The splash window goes at the first key or mouse button.
  if (g_splash && (t == QEvent::KeyPress || IsButtonDown(t))) {
    const bool onSplash = w == g_splash.data();
    g_splash->Hide();
    if (onSplash) return true;
  }
  if (t == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F8)
    if (QWidget* composite = CompositeDialog()) {
      ui::Post(composite, msg::kCommand, 1175, 0);
      return true;
    }
  return false;
}
