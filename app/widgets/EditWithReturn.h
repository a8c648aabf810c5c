// An edit control that sends its message (both parameters 0) to its parent, or to the
// grandparent when the parent flag is cleared, when Return is pressed; it takes every key.
#pragma once

#include "platform/ui/Message.h"

#include <QLineEdit>

class CMFCEditWithReturn : public QLineEdit {
 public:
  CMFCEditWithReturn(UINT message, QWidget* parent) : QLineEdit(parent), message_(message) {}
  bool toParent = true;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  UINT message_;
};
