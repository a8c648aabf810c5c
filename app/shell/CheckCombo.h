// A drop-down list whose items carry check boxes that a click toggles without closing the list,
// and an edit that tells its parent when editing ends (editing in place).
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QRect>

#include "platform/ui/Message.h"

// Notifications to the parent: WM_COMMAND with (code << 16 | control id) and the control's handle.
constexpr UINT kWmCommand = 0x0111;
constexpr int kCbnSelChange = 1;
constexpr int kCbnSelEndOk = 9;

class CCheckComboBox : public QComboBox {
 public:
  CCheckComboBox(int id, QWidget* parent);

  // Stores the check state as the item's data and repaints; the index, or -1 without that item.
  int SetCheck(int index, bool checked);
  bool GetCheck(int index) const;

  // Where a row draws its check box and its text.
  static QRect GlyphRect(const QRect& row);
  static QRect TextRect(const QRect& row);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Toggle(int index);

  int id_;
};

// Posts message 1174 to its parent on Enter (which inserts nothing) and when it loses the focus.
constexpr UINT kFocusEditDone = 1174;

class CFocusEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
};
