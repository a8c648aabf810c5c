// A page of the preferences sheet: the sheet calls OnKillActive when leaving the page and
// OnApply on OK or Apply; the page marks itself modified when the user changes something.
#pragma once

#include <QWidget>

class CPropertyPage : public QWidget {
 public:
  using QWidget::QWidget;

  // False keeps the sheet open.
  virtual bool OnApply() {
    modified_ = false;
    return true;
  }
  virtual bool OnKillActive() { return true; }
  void SetModified(bool on = true) { modified_ = on; }
  bool IsModified() const { return modified_; }

 private:
  bool modified_ = false;
};
