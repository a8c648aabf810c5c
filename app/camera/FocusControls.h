// Small controls and entry dialogs of the focus sections: the slider mapping (maximum at the
// top), the value label that becomes a button under the mouse, the step button that repeats
// while held, and the distance, position and zoom entry dialogs.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QString>

#include <functional>

class CUpDownCtrl;
class QHBoxLayout;
class QLineEdit;

// A vertical slider over [min, max] shows the maximum at the top: value v stands at position
// min + max - v, and position p stands for the value min + max - p.
constexpr int SliderPosition(int value, int min, int max) { return min + max - value; }
constexpr int SliderValue(int position, int min, int max) { return min + max - position; }

// A value label: drawn as plain text, an ordinary push button while the mouse is over it.
class CAfButton : public QPushButton {
 public:
  enum Align { Left = 0, Center = 1, Right = 2 };
  CAfButton(Align align, QWidget* parent);
  bool Hovered() const { return hovered_; }
  Align align;

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  bool hovered_ = false;
};

// A step button that repeats while held: first after the section's initial delay, then at the
// desktop's keyboard repeat rate.
class CRepeatButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  void SetInitialDelay(int ms);
  // Every step handler calls this first: a held button repeats at the keyboard rate from now.
  void RearmRepeat();
};

// The repeat interval for a keyboard repeat rate in repeats per second; 250 ms when unknown.
int KeyboardRepeatIntervalMs(int repeatsPerSecond);

// The three entry dialogs: value in [min, max]; the caller reads value after OK.
class CFocusEntryDlg : public QDialog {
 public:
  QLineEdit* Edit() const { return edit_; }
  int max, min, value;

 protected:
  CFocusEntryDlg(int max, int min, int value, const char* templateName, const char* caption, const char* unit,
                 QWidget* parent);
  // A decimal number times `scale`, truncated toward zero, in [min, max]; otherwise the box
  // and false.
  bool ReadScaled(double scale);
  void Refuse(const char* key);
  QLineEdit* edit_;
  QHBoxLayout* row_;
};

// A distance in millimetres; value in micrometres, text "%.2fmm" after OK.
class CAf1Dlg : public CFocusEntryDlg {
 public:
  CAf1Dlg(int max, int min, int value, const QString& text, QWidget* parent = nullptr);
  void accept() override;
  QString text;
};

// A motor position (at most four characters).
class CAf2Dlg : public CFocusEntryDlg {
 public:
  CAf2Dlg(int max, int min, int value, QWidget* parent = nullptr);
  void accept() override;
  CUpDownCtrl* UpDown() const { return upDown_; }

 private:
  CUpDownCtrl* upDown_;
};

// A zoom factor; value in tenths.
class CZoomDlg : public CFocusEntryDlg {
 public:
  CZoomDlg(int max, int min, int value, QWidget* parent = nullptr);
  void accept() override;
};

// The active capture window's view marks a focus action (its focus-zone marker shows for a
// while); unset until the view offers it.
std::function<void()>& MarkFocusActionSeam();
void MarkFocusAction();
