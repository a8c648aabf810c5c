/*
 * Switches a push button between a flat label look and the ordinary button look. The mouse
 * handlers set or clear one hover flag and request a repaint, and paintEvent chooses the look
 * through ShowsAsLabel.
 */
#include "app/camera/ExposureButton.h"

#include "app/widgets/Styles.h"

#include <QEnterEvent>
#include <QPainter>

CHoverLabelButton::CHoverLabelButton(Qt::Alignment alignment, int maxChars, QWidget* parent)
    : QPushButton(parent), alignment_(alignment), maxChars_(maxChars) {
  // Move events now arrive without a pressed button, so a move can start the hover too.
  setMouseTracking(true);
  setAutoDefault(false);
}

void CHoverLabelButton::StartHover() {
  // Mouse moves come in streams; a repaint is requested for the first one.
  if (hover_) return;
  hover_ = true;
  update();
}

void CHoverLabelButton::mouseMoveEvent(QMouseEvent* e) {
  StartHover();
  QPushButton::mouseMoveEvent(e);
}

void CHoverLabelButton::enterEvent(QEnterEvent* e) {
  StartHover();
  QPushButton::enterEvent(e);
}

void CHoverLabelButton::leaveEvent(QEvent* e) {
  if (hover_) {
    hover_ = false;
    update();
  }
  QPushButton::leaveEvent(e);
}

void CHoverLabelButton::paintEvent(QPaintEvent* e) {
  if (!ShowsAsLabel()) {
    QPushButton::paintEvent(e);
    return;
  }
  QPainter p(this);
  p.fillRect(rect(), FromColorRef(GetStyleFaceColor()));
  const QString t = text().left(maxChars_);
  if (t.isEmpty()) return;
  if (parentWidget()) p.setFont(parentWidget()->font());
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  // One line, no mnemonic: '&' is drawn as it is.
  p.drawText(rect(), int(alignment_ | Qt::AlignVCenter) | Qt::TextSingleLine, t);
}
