// A push button that looks like a label (the section's background, the parent's font, one
// line, vertically centred) until the mouse rests on it while it is enabled; then it is an
// ordinary push button until the mouse leaves. The value buttons of the exposure sections show
// a time or a gain this way and open an entry dialog when clicked.
#pragma once

#include <QPushButton>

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
