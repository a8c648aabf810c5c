// An edit with its up-down control beside it, as the dialogs lay out their number fields.
#pragma once

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLineEdit;

// An up-down control paired with an edit: its position has a range, the arrows step it (and,
// with setsBuddy, write it into the edit as an integer), and a text typed into the edit that
// reads as a whole number becomes the position.
class CUpDownCtrl : public QWidget {
 public:
  CUpDownCtrl(QLineEdit* buddy, bool setsBuddy, QWidget* parent = nullptr);
  void SetRange(int minimum, int maximum);
  void SetPos(int position);
  int Pos() const { return pos_; }
  int Minimum() const { return min_; }
  int Maximum() const { return max_; }
  // One arrow click: +1 up, -1 down.
  void Step(int delta);
  // Called with the new position after an arrow click.
  std::function<void(int)> onScroll;

 private:
  QLineEdit* buddy_;
  bool setsBuddy_;
  int min_ = 0, max_ = 100, pos_ = 0;
};

// An up-down (object name `id`) that sets its edit: range [lo, hi], position from the edit.
CUpDownCtrl* AttachUpDown(QLineEdit* edit, int id, int lo, int hi);
// The edit with its up-down beside it.
QHBoxLayout* EditWithUpDown(QLineEdit* edit, CUpDownCtrl* upDown);
