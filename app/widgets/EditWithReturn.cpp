/*
 * Turns Return and the keypad's Enter into a message to an ancestor and accepts the key, so it
 * does not travel on to the dialog.
 */
#include "app/widgets/EditWithReturn.h"

#include <QKeyEvent>

void CMFCEditWithReturn::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    QWidget* target = parentWidget();
    if (!toParent && target) target = target->parentWidget();
    if (target) ui::Send(target, message_, 0, 0);
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}
