/*
 * Gives a dialog and its buttons, group boxes and spin boxes a palette made from the current
 * style's face and text colours.
 */
#include "app/shell/ThemedDialog.h"

#include "app/widgets/Styles.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QGroupBox>

CVisualManagerDialog::CVisualManagerDialog(QWidget* parent) : QDialog(parent) {
  setAutoFillBackground(true);
  // No controls exist yet here, so this colours the dialog alone; a derived dialog calls
  // ThemeChildren again once its controls are made.
  ThemeChildren(false);
}

void CVisualManagerDialog::ThemeChildren(bool refresh) {
  QPalette p = QApplication::palette();
  const QColor face = FromColorRef(GetStyleFaceColor());
  const QColor text = FromColorRef(GetStyleTextColor());
  p.setColor(QPalette::Window, face);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::ButtonText, text);
  setPalette(p);
  // The search goes through nested children too.
  for (QWidget* w : findChildren<QWidget*>()) {
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)) {
      w->setPalette(p);
      if (refresh) w->update();
    }
  }
}

bool CVisualManagerDialog::EnableThemedWindow(QWidget* w, bool enable) {
  // Read before the change, so the caller learns the earlier state.
  const bool wasDisabled = !w->isEnabled();
  w->setEnabled(enable);
  if (IsDarkStyle()) w->update();
  return wasDisabled;
}
