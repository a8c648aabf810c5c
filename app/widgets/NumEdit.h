// A line edit for one floating-point number with a range, a step and a number of decimals that
// only grows; edits that make the text invalid are undone. CNumSpinCtrl steps such an edit.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cfloat>
#include <cstdint>

class QToolButton;

class CNumEdit : public QLineEdit {
 public:
  // Classification of a text.
  enum Code { kValid = 0, kOutOfRange = 1, kNotANumber = 2, kSignOnly = 3 };

  explicit CNumEdit(QWidget* parent = nullptr);

  // value = GetValue() + n x step, clamped to the range, then SetValue.
  virtual void StepBy(double n);
  virtual float GetStep() const { return step_; }
  virtual void SetStep(float step) { step_ = step; }
  virtual void GetRange(float& minimum, float& maximum) const {
    minimum = min_;
    maximum = max_;
  }
  // Does not re-check the current text.
  virtual void SetRange(float minimum, float maximum) {
    min_ = minimum;
    max_ = maximum;
  }
  virtual bool GetShowErrors() const { return showErrors_; }
  virtual void SetShowErrors(bool show) { showErrors_ = show; }
  // Classifies a text (or the window text); with show errors on, codes 1 and 2 show a box.
  virtual int ValidateText(const QString& text);
  virtual int Validate() { return ValidateText(text()); }
  // False (text unchanged) outside the range.
  virtual bool SetValue(float value);
  // The number of the text, or the range minimum when the text is not valid.
  virtual float GetValue();
  // The printf format for the value ("%.2f"); raises the decimals to the value's.
  virtual QString FormatValue(float value);

  int Decimals() const { return decimals_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  // After a user edit: a text that is no number or out of range gives way to the value before it.
  void CheckEdit(const QString& before);

  uint8_t decimals_ = 0;
  bool showErrors_ = false;
  float step_ = 1;
  float min_ = -FLT_MAX;
  float max_ = FLT_MAX;
};

// Up and down arrows that step a CNumEdit buddy by its step.
class CNumSpinCtrl : public QWidget {
 public:
  explicit CNumSpinCtrl(QWidget* parent = nullptr);

  virtual void SetStep(float step);
  virtual float GetStep() const;
  // Makes the edit (or none) the buddy; a CNumEdit buddy is set to 0.
  virtual void SetBuddyEdit(QWidget* edit);
  virtual QWidget* GetBuddy() const { return buddy_; }
  virtual void GetRange(float& minimum, float& maximum) const;
  virtual void SetRange(float minimum, float maximum);
  virtual float GetValue() const;
  virtual bool SetValue(float value);

  // One arrow click: +1 up, -1 down.
  void Step(int delta);

 private:
  CNumEdit* Edit() const { return dynamic_cast<CNumEdit*>(buddy_.data()); }

  QPointer<QWidget> buddy_;
  QToolButton* up_;
  QToolButton* down_;
};

// Reads a whole text as a number the C way, whatever the user's locale: true when a number is
// followed by nothing but white space.
bool ReadCNumber(const QString& text, double& value);
