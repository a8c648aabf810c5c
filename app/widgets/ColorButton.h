// Colour choice: a button with a drop-down colour bar (automatic entry, a grid of colours and a
// button for the full colour dialog), a bar that can serve as a free-standing popup reporting
// to an owner, and the colour dialog with the program's own texts.
#pragma once

#include <QColorDialog>
#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/core/ColorRef.h"


// Told about a free-standing bar's choice, its end and its colour dialog.
class IColorBarOwner {
 public:
  virtual ~IColorBarOwner() = default;
  virtual void OnColorChosen(COLORREF color) = 0;
  virtual void OnBarDestroyed() = 0;
  virtual void OnColorDialog(bool opening) = 0;
};

// The colours offered when a button has none of its own: 40 colours in rows of 10.
const std::vector<COLORREF>& DefaultBarColors();

class CMFCColorDialogEx : public QColorDialog {
 public:
  explicit CMFCColorDialogEx(COLORREF initial, QWidget* parent = nullptr);
};

class CMFCColorBarEx : public QWidget {
 public:
  struct Setup {
    std::vector<COLORREF> colors;
    int columns = 10;
    QString automaticText;  // empty: no automatic entry
    COLORREF automatic = 0;
    QString otherText;      // empty: no entry for the colour dialog
    COLORREF current = 0;
  };
  CMFCColorBarEx(const Setup& setup, QWidget* parent);
  ~CMFCColorBarEx() override;

  IColorBarOwner* owner = nullptr;
  bool tornOff = false;
  // Where the button hears the choice (when the bar has no owner).
  std::function<void(COLORREF)> onChosen;

  // Runs the colour dialog; true with the chosen colour after OK.
  bool OpenColorDialog(COLORREF initial, COLORREF& chosen);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Choose(COLORREF color);
  Setup setup_;
};

// The popup window that holds a colour bar; closes on a click outside it.
class CMFCColorPopupMenuEx : public QFrame {
 public:
  CMFCColorPopupMenuEx(const CMFCColorBarEx::Setup& setup, QWidget* owner);
  CMFCColorBarEx* Bar() const { return bar_; }

 private:
  CMFCColorBarEx* bar_;
};

class CColorButton : public QToolButton {
 public:
  explicit CColorButton(COLORREF automatic, QWidget* parent = nullptr);

  COLORREF Color() const { return color_; }
  void SetColor(COLORREF color);
  // Opens the colour bar below the button, or closes it when it is open.
  void OnShowColorPopup();
  CMFCColorPopupMenuEx* Popup() const { return popup_; }
  std::vector<COLORREF> colors;  // empty: the default colours
  // Runs after the user picked a colour from the bar.
  std::function<void()> onPicked;
  // Told after the user chose a colour from the bar.
  std::function<void(COLORREF)> onColorChosen;
  // The automatic colour is shown (chosen or set).
  bool IsAutomatic() const { return color_ == automatic_; }
  COLORREF Automatic() const { return automatic_; }

 private:
  COLORREF automatic_;
  COLORREF color_;
  QPointer<CMFCColorPopupMenuEx> popup_;
};
