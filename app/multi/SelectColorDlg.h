// How a channel gets its colour: the select colour dialog (hue slider, seven colour buttons and
// the dye list), its variant with a "Background" box, the colour swatch button and the hue bar.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSlider;

// A push button filled with a colour (inset by 3 pixels); a marked button shows the highlight.
class CExtraColorButton : public QPushButton {
 public:
  explicit CExtraColorButton(QWidget* parent = nullptr);
  void SetColor(uint32_t colour);
  uint32_t Color() const { return colour_; }
  void SetMarked(bool marked);
  bool Marked() const { return marked_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  uint32_t colour_ = 0xC0C0C0;
  bool marked_ = false;
};

// The hue bar: one column per x in the hue table entry min(359, x * 360 / width).
class CGradient : public QWidget {
 public:
  explicit CGradient(uint32_t base = 0x0000FF, QWidget* parent = nullptr);
  // The table entry at a slider position (0..359).
  uint32_t ColourAt(int position) const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  std::vector<uint32_t> table_;
};

// "R: 255, G: 000, B: 003" with the localised names.
QString ColourBytesText(uint32_t colour);

class CDialogSelectColor : public QDialog {
 public:
  enum ChoiceSource { kNone = 0, kHue = 1, kButton = 2, kDye = 3 };
  CDialogSelectColor(uint32_t colour, const QString& dyeName, QWidget* parent = nullptr);

  uint32_t chosen;
  uint32_t current;
  QString dyeName;
  int choiceSource = kNone;
  int huePosition = 0;
  int dyeIndex = -1;

  // The colour a colour button selects (two select another colour than they show).
  struct ButtonColour {
    int id;
    uint32_t drawn, selects;
  };
  static const ButtonColour kButtons[7];
  // The dye selected in the list becomes the dye name.
  void accept() override;

 protected:
  void UpdateView();
  std::vector<CExtraColorButton*> buttons_;
  QSlider* slider_ = nullptr;
  QComboBox* dyes_ = nullptr;

 private:
  CGradient* gradient_ = nullptr;
  CExtraColorButton *selectedSwatch_ = nullptr, *currentSwatch_ = nullptr, *dyeSwatch_ = nullptr;
  QLineEdit *selectedText_ = nullptr, *currentText_ = nullptr;
};

// The select colour dialog with a "Background" box (1059); a checked box disables the colour
// choice (the caller uses white for the background).
class CDialogAddImage : public CDialogSelectColor {
 public:
  CDialogAddImage(uint32_t colour, const QString& dyeName, bool backgroundAllowed, bool background,
                  QWidget* parent = nullptr);
  bool backgroundAllowed;
  bool background;

 private:
  void ApplyBox();
  QCheckBox* box_;
};

// The Dyeing command's dialog: the chosen colour with its dye name written to `dyeName` (when
// given), or -1 on cancel (the name stays).
int32_t SelectDyeColor(QWidget* parent, uint32_t colour, QString* dyeName);
