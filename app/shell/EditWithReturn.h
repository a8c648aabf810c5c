// An edit that tells its owner when Return is pressed in it (message 1125, posted), so a typed
// value can be applied without a default button.
#pragma once

#include "platform/ui/Message.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

class CMFCEditWithReturn : public QLineEdit {
 public:
  static constexpr UINT kReturnMessage = 1125;
  CMFCEditWithReturn(QObject* owner, QWidget* parent) : QLineEdit(parent), owner_(owner) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && owner_) {
      ui::Post(owner_, kReturnMessage);
      e->accept();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }

 private:
  QPointer<QObject> owner_;
};
