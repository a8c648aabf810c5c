// A push button that looks like a label (the section's background, the parent's font, one
// line, vertically centred) until the mouse rests on it while it is enabled; then it is an
// ordinary push button until the mouse leaves. The value buttons of the exposure sections show
// a time or a gain this way and open an entry dialog when clicked.
#pragma once

#include <QPushButton>

#include <functional>

class CHoverLabelButton : public QPushButton {
 public:
  CHoverLabelButton(Qt::Alignment alignment, int maxChars, QWidget* parent = nullptr);
  bool Hovered() const { return hover_; }
  // True while the button paints itself as a label.
  bool ShowsAsLabel() const { return !hover_ || !isEnabled(); }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  void StartHover();
  Qt::Alignment alignment_;
  int maxChars_;
  bool hover_ = false;
};

// The exposure sections' value button: right aligned, at most 128 characters.
class CExposureButton : public CHoverLabelButton {
 public:
  explicit CExposureButton(QWidget* parent = nullptr) : CHoverLabelButton(Qt::AlignRight, 128, parent) {}
};

// An up-down control paired with an edit: its position has a range, the arrows step it (and,
// with setsBuddy, write it into the edit as an integer), and a text typed into the edit that
// reads as a whole number becomes the position.
class CUpDownCtrl : public QWidget {
 public:
  CUpDownCtrl(class QLineEdit* buddy, bool setsBuddy, QWidget* parent = nullptr);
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
  class QLineEdit* buddy_;
  bool setsBuddy_;
  int min_ = 0, max_ = 100, pos_ = 0;
};
