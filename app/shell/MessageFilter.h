// Program-wide input rules seen before any window: the wheel over a dialog's slider refreshes
// the dialog's preview, input is held to the view that places a measurement object, the splash
// window closes at the first key or click, and F8 applies the colour composite dialog.
#pragma once

#include <QObject>

// Whether the space bar is held down, as the key events the filter saw tell.
bool SpaceBarHeld();
void SetSpaceBarHeld(bool held);

class CAppMessageFilter : public QObject {
 public:
  explicit CAppMessageFilter(bool astronomy, QObject* parent = nullptr) : QObject(parent), astronomy_(astronomy) {}
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  bool HoldForPlacement(QWidget* target, QEvent* e);
  bool astronomy_;
};
